// The text family: splicing, replacing a selection, marks, pasting, new
// paragraphs, removing blocks and replacing the body.

#include <algorithm>
#include <limits>
#include <tuple>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/markdown.hpp"
#include "runtime/qdoc/schema.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

constexpr size_t kMaxSpans = 10'000;
constexpr size_t kMaxClipBlocks = 10'000;
constexpr uint64_t kMaxDelete = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

qdoc::Region to_qdoc(Region r) { return static_cast<qdoc::Region>(r); }

// A range from (start_block, start) to (end_block, end) that runs forward
// within the region's blocks.
bool selection_ok(const CheckContext& c, Region region, const std::string& start_block, uint64_t start,
                  const std::string& end_block, uint64_t end) {
  auto first = block_in_region(c.mat, region, start_block);
  auto last = block_in_region(c.mat, region, end_block);
  if (!first || !last) return false;
  if (first->position > last->position) return false;
  if (first->position == last->position && start > end) return false;
  return start <= first->length && end <= last->length;
}

// What a mark value may be: a link must be a safe target given as text;
// another text value must be within the text limit.
bool mark_value_ok(std::string_view name, const std::optional<MarkValue>& value) {
  if (name == "link") {
    if (!value) return true;
    const std::string* target = value->as_str();
    return target && is_safe_link_target(*target);
  }
  if (value && value->as_str()) return within_text_limit(*value->as_str());
  return true;
}

bool check_splice_selection(const CheckContext& c, const A::ReplaceSelection& a) {
  return selection_ok(c, a.region, a.start_block, a.start, a.end_block, a.end) && within_text_limit(a.ins);
}

bool check_set_mark(const CheckContext& c, const A::SetMark& a) {
  if (!is_valid_name(a.name)) return false;
  for (const auto& n : a.also_clear)
    if (!is_valid_name(n)) return false;
  if (a.spans.empty() || a.spans.size() > kMaxSpans) return false;
  RegionBlocks blocks(c.mat, a.region);
  for (const auto& s : a.spans) {
    auto b = blocks.find(s.block);
    if (!b || s.start >= s.end || s.end > b->length) return false;
  }
  return mark_value_ok(a.name, a.value);
}

bool check_paste(const CheckContext& c, const A::PasteFragment& a) {
  if (!selection_ok(c, a.region, a.start_block, a.start, a.end_block, a.end)) return false;
  if (a.blocks.empty() || a.blocks.size() > kMaxClipBlocks) return false;
  for (const auto& clip : a.blocks) {
    if (!within_text_limit(clip.text) || !is_valid_name(clip.kind)) return false;
    if (clip.level && !in_range(*clip.level, int64_t{0}, int64_t{9})) return false;
    uint64_t length = vesk::text::char_count(clip.text);
    for (const auto& m : clip.marks) {
      if (!is_valid_name(m.name) || m.start >= m.end || m.end > length) return false;
      // Pasted marks pass the same value test as set ones, so no unsafe link
      // reaches the document through a paste.
      if (!mark_value_ok(m.name, m.value)) return false;
    }
  }
  return true;
}

void edit_set_mark(qdoc::DocMut& mut, const A::SetMark& a) {
  std::vector<Span> spans = a.spans;
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) {
    return std::tie(x.block, x.start, x.end) < std::tie(y.block, y.start, y.end);
  });
  for (const auto& s : spans) {
    if (s.start >= s.end) continue;
    for (const auto& n : a.also_clear) remove_text_mark(mut, a.region, s, n);
    remove_text_mark(mut, a.region, s, a.name);
    if (a.value) put_mark(mut, a.region, s, a.name, *a.value);
  }
}

// Each clip block after the first goes into a block of its own, the text
// after the paste point following the last. That text stays in the start
// block until the last block is made and moves there once: cut into every
// new block in turn, it was copied once a block (and left in each as
// deleted text).
vesk::Status edit_paste(qdoc::DocMut& mut, const A::PasteFragment& a) {
  splice_across_blocks(mut, a.region, a.start_block, a.start, a.end_block, a.end, "");
  std::string current = a.start_block;
  uint64_t offset = a.start;
  uint64_t rest_at = 0;              // where the text after the paste point starts
  std::vector<std::string> between;  // the blocks made before the last
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    const ClipBlock& clip = a.blocks[i];
    if (i > 0) {
      // The new block is where the rest goes.
      if (i + 1 < a.blocks.size()) {
        VESK_ASSIGN_OR_RETURN(current, mut.insert_block_in(to_qdoc(a.region), current, qdoc::schema::kParagraph));
        between.push_back(current);
      } else {
        VESK_ASSIGN_OR_RETURN(current,
                              split_block(mut, a.region, a.start_block, rest_at, qdoc::schema::kParagraph, between));
      }
      offset = 0;
    }
    if (!clip.text.empty())
      vesk_actions::pass_over(mut.splice_text_in(to_qdoc(a.region), current, offset, 0, clip.text));
    for (const auto& m : clip.marks)
      put_mark(mut, a.region, Span{current, sat_add(offset, m.start), sat_add(offset, m.end)}, m.name, m.value);
    if (i > 0 || a.adopt_first_style) {
      set_block_kind(mut, a.region, current, clip.kind);
      if (clip.level) put_block_attr(mut, a.region, current, "level", AttrValue::integer(*clip.level));
      if (clip.ordered) put_block_attr(mut, a.region, current, "ordered", AttrValue::boolean(*clip.ordered));
      if (clip.align) put_block_attr(mut, a.region, current, "align", AttrValue::str(*clip.align));
    }
    offset = sat_add(offset, vesk::text::char_count(clip.text));
    if (i == 0) rest_at = offset;
  }
  return {};
}

}  // namespace

bool quick_check_splice(const crdt::Document& doc, const qdoc::model::Model& model, const A::SpliceText& a) {
  auto map = region_map(doc, model, a.region);
  if (!map) return false;
  auto entry = doc.get(*map, a.block);
  if (!entry || !*entry) return false;
  const crdt::ObjId* block = (*entry)->object_of(crdt::ObjType::Map);
  if (!block) return false;
  auto order = doc.get(*block, qdoc::schema::kOrder);
  if (!order || !*order || !(*order)->bytes()) return false;
  uint64_t n = 0;
  auto text = doc.get(*block, qdoc::schema::kText);
  if (text && *text) {
    if (const crdt::ObjId* obj = (*text)->object_of(crdt::ObjType::Text)) {
      auto len = doc.length(*obj);
      if (!len) return false;
      n = *len;
    }
  }
  if (a.at > n || a.del > n - a.at) return false;
  return char_count_capped(a.ins, kTextLimit) <= kTextLimit;
}

bool check_text(const CheckContext& c, const A& action) {
  return visit_family<Family::Text>(
      action, false,
      FamilyRules{
          [&](const A::SpliceText& a) -> bool { return quick_check_splice(c.doc, c.model, a); },
          [&](const A::ReplaceSelection& a) -> bool { return check_splice_selection(c, a); },
          [&](const A::SetMark& a) -> bool { return check_set_mark(c, a); },
          [&](const A::PasteFragment& a) -> bool { return check_paste(c, a); },
          [&](const A::InsertParagraph& a) -> bool {
            return block_in_region(c.mat, Region::Body, a.after) && within_text_limit(a.text);
          },
          [&](const A::RemoveBlocks& a) -> bool { return blocks_in_region(c.mat, Region::Body, a.blocks); },
          [&](const A::ReplaceBody& a) -> bool { return within_text_limit(a.markdown); },
      });
}

vesk::Status edit_text(qdoc::DocMut& mut, const A& action) {
  return visit_family<Family::Text>(
      action, vesk::Status{},
      FamilyRules{
          [&](const A::SpliceText& a) -> vesk::Status {
            vesk_actions::pass_over(
                mut.splice_text_in(to_qdoc(a.region), a.block, a.at, std::min(a.del, kMaxDelete), a.ins));
            return {};
          },
          [&](const A::ReplaceSelection& a) -> vesk::Status {
            splice_across_blocks(mut, a.region, a.start_block, a.start, a.end_block, a.end, a.ins);
            return {};
          },
          [&](const A::SetMark& a) -> vesk::Status {
            edit_set_mark(mut, a);
            return {};
          },
          [&](const A::PasteFragment& a) -> vesk::Status { return edit_paste(mut, a); },
          [&](const A::InsertParagraph& a) -> vesk::Status {
            VESK_ASSIGN_OR_RETURN(std::string made, mut.insert_block(a.after, qdoc::schema::kParagraph));
            if (!a.text.empty()) vesk_actions::pass_over(mut.splice_text(made, 0, 0, a.text));
            return {};
          },
          [&](const A::RemoveBlocks& a) -> vesk::Status {
            for (const auto& id : sorted_ids(a.blocks))
              vesk_actions::pass_over(mut.tombstone_block_in(qdoc::Region::Body, id));
            return {};
          },
          [&](const A::ReplaceBody& a) -> vesk::Status {
            auto order = qdoc::model::blocks_in_order(mut.doc(), mut.model());
            if (order)
              for (const auto& id : *order) vesk_actions::pass_over(mut.tombstone_block_in(qdoc::Region::Body, id));
            // The new body's blocks are the change itself.
            VESK_TRY(qdoc::MarkdownCodec::import(a.markdown, mut));
            return {};
          },
      });
}

}  // namespace word_processor::detail
