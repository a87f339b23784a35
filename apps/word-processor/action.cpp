/*
 * Builds the word processor's actions from plain arguments and describes them in short text. The
 * factories move their arguments into the matching alternative of the action and do not check
 * them, so block ids, ranges and names arrive as the caller gave them; splice_text alone computes
 * a field, turning an end into a length. Two free helpers build on these factories for links and
 * alignment, and describe_step reads a finished action back.
 */
#include "apps/word-processor/action.hpp"

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace word_processor {

using Action = WordProcessorAction;

// Stores a length instead of an end: start 5 and end 9 give a deletion of 4. A reversed range,
// such as start 5 and end 3, gives 0 and so becomes a pure insertion at start; without the test
// the unsigned subtraction would wrap to a huge length.
Action Action::splice_text(Region region, std::string block, uint64_t start, uint64_t end, std::string ins) {
  return SpliceText{region, std::move(block), start, end < start ? 0 : end - start, std::move(ins)};
}

// Keeps both ends as positions, since they may lie in different blocks and no single length could
// describe the range. Reversed ends are passed on unchanged.
Action Action::replace_selection(Region region, std::string start_block, uint64_t start, std::string end_block,
                                 uint64_t end, std::string ins) {
  return ReplaceSelection{region, std::move(start_block), start, std::move(end_block), end, std::move(ins)};
}

Action Action::set_mark(Region region, std::vector<Span> spans, std::string name, std::optional<MarkValue> value,
                        std::vector<std::string> also_clear) {
  return SetMark{region, std::move(spans), std::move(name), std::move(value), std::move(also_clear)};
}

Action Action::set_paragraph_style(Region region, std::vector<std::string> blocks, std::string kind,
                                   std::optional<int64_t> level, std::optional<bool> ordered) {
  return SetParagraphStyle{region, std::move(blocks), std::move(kind), level, ordered};
}

Action Action::set_block_attr(Region region, std::vector<std::string> blocks, std::string key, AttrValue value) {
  return SetBlockAttr{region, std::move(blocks), std::move(key), std::move(value)};
}

Action Action::set_style_property(std::string style, std::string key, AttrValue value) {
  return SetStyleProperty{std::move(style), std::move(key), std::move(value)};
}

Action Action::delete_style(std::string style, std::vector<std::string> fallback_blocks) {
  return DeleteStyle{std::move(style), std::move(fallback_blocks)};
}

Action Action::set_image_crop(std::string block, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return SetImageCrop{std::move(block), left, top, right, bottom};
}

Action Action::set_image_placement(std::string block, std::string anchor, std::string wrap, int64_t x, int64_t y,
                                   int64_t page) {
  return SetImagePlacement{std::move(block), std::move(anchor), std::move(wrap), x, y, page};
}

Action Action::insert_table(std::string after, uint64_t rows, uint64_t cols) {
  return InsertTable{std::move(after), rows, cols};
}

Action Action::edit_table(std::string table, TableEdit edit) { return EditTable{std::move(table), std::move(edit)}; }

Action Action::insert_image(std::string block, uint64_t at, std::vector<uint8_t> bytes, std::optional<int64_t> width,
                            std::optional<int64_t> height) {
  return InsertImage{std::move(block), at, std::move(bytes), width, height};
}

// The region is fixed to Body, so this factory cannot address another region.
Action Action::insert_page_break(std::string block, uint64_t at) {
  return InsertPageBreak{Region::Body, std::move(block), at};
}

Action Action::insert_paragraph(std::string after, std::string text) {
  return InsertParagraph{std::move(after), std::move(text)};
}

Action Action::add_comment(std::string block, uint64_t start, uint64_t end, std::string author, std::string date,
                           std::string text) {
  return AddComment{std::move(block), start, end, std::move(author), std::move(date), std::move(text)};
}

Action Action::reply_to_comment(std::string comment, std::string author, std::string date, std::string text) {
  return ReplyToComment{std::move(comment), std::move(author), std::move(date), std::move(text)};
}

// Surrounding white space is trimmed from the target. A blank target becomes an empty string
// value, which is still a value and not the absent one that set_mark also accepts.
Action set_hyperlink_action(Region region, std::vector<Span> spans, std::string_view target) {
  return Action::set_mark(region, std::move(spans), "link", MarkValue::str(std::string(vesk::text::trim(target))), {});
}

// Applies to body blocks; the alignment text is passed on unchecked.
Action align_blocks_action(std::vector<std::string> blocks, std::string alignment) {
  return Action::set_block_attr(Region::Body, std::move(blocks), "align", AttrValue::str(std::move(alignment)));
}

namespace steps {

// Tries a few alternatives in turn and falls back to the action's debug text for the rest, so a
// new action type works without a branch here.
std::string describe_step(const Action& action) {
  // The plus figure counts the characters of the inserted text, not its bytes, and the minus
  // figure is the stored length: inserting "abc" over 5 to 9 reads "splice text (+3 -4)".
  if (auto* s = action.get<Action::SpliceText>())
    return fmt::format("splice text (+{} -{})", vesk::text::char_count(s->ins), s->del);
  if (auto* s = action.get<Action::SetParagraphStyle>()) return fmt::format("set style {}", s->kind);
  if (auto* s = action.get<Action::InsertTable>()) return fmt::format("insert table {}x{}", s->rows, s->cols);
  if (action.get<Action::InsertParagraph>()) return "insert paragraph";
  // Gives the number of blocks, not their ids, so the text stays short for a large removal.
  if (auto* s = action.get<Action::RemoveBlocks>()) return fmt::format("remove {} block(s)", s->blocks.size());
  return action.debug_text();
}

}  // namespace steps

}  // namespace word_processor
