// The insertion family: page breaks, splitting a block, page-number fields
// and the generated table of contents.

#include <set>
#include <string>

#include <fmt/format.h>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/schema.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

constexpr size_t kMaxTocEntries = 10'000;

// The end of the block is a valid offset: with a length of 5, offsets 0 to 5 pass and 6 is
// refused. A block missing from the region fails too.
bool offset_ok(const CheckContext& c, Region region, const std::string& block, uint64_t at) {
  auto b = block_in_region(c.mat, region, block);
  return b && at <= b->length;
}

bool check_toc(const CheckContext& c, const A::GenerateToc& a) {
  // An empty list is refused, since the edit would then only remove the old table. Exactly 10,000
  // entries still pass.
  if (a.entries.empty() || a.entries.size() > kMaxTocEntries) return false;
  // The set holds views into a.entries, which outlives it, so no heading id is copied. A second
  // entry for the same heading makes insert report false and refuses the action.
  std::set<std::string_view> headings;
  for (const auto& e : a.entries)
    if (!headings.insert(e.heading).second) return false;
  RegionBlocks body(c.mat, Region::Body);
  for (const auto& e : a.entries) {
    if (!in_range(e.level, int64_t{1}, int64_t{9}) || !within_text_limit(e.text)) return false;
    if (e.page && *e.page > 100'000) return false;
    auto b = body.find(e.heading);
    // The target must still be a heading in the body. One that was deleted or turned into a
    // paragraph since the entries were gathered refuses the whole table.
    if (!b || b->block->kind != "heading") return false;
  }
  return true;
}

// Replaces the table as a whole: lines marked by an earlier run are tombstoned, then new ones are
// built. The body is read before the first new line exists, so the cleanup cannot catch lines made
// in this run.
vesk::Status edit_toc(qdoc::DocMut& mut, const A::GenerateToc& a) {
  auto mat = qdoc::model::materialize(mut.doc(), mut.model());
  if (mat)
    for (const auto& b : mat->body) {
      const auto* toc = b.attr("toc");
      if (toc && toc->as_bool() && *toc->as_bool())
        vesk_actions::pass_over(mut.tombstone_block_in(qdoc::Region::Body, b.id));
    }
  // Starts empty, which puts the first line at the top of the body. Each later line is anchored on
  // the one before it, so the lines keep the order of the entries.
  std::optional<std::string> previous;
  for (const auto& e : a.entries) {
    VESK_ASSIGN_OR_RETURN(std::string line, mut.insert_block(previous, qdoc::schema::kParagraph));
    previous = line;
    // The next run finds the lines it must remove by this mark. Without it the old table would
    // stay beside the new one.
    put_block_attr(mut, Region::Body, line, "toc", AttrValue::boolean(true));
    put_block_attr(mut, Region::Body, line, "toc_level", AttrValue::integer(e.level));
    put_block_attr(mut, Region::Body, line, "toc_heading", AttrValue::str(e.heading));
    vesk_actions::pass_over(mut.splice_text(line, 0, 0, toc_line(e)));
  }
  return {};
}

}  // namespace

std::string toc_line(const TocTarget& entry) {
  std::string indent;
  // Level 1 gets no indent. Level 3 with the text " Scope " and page 12 gives "    Scope
  // .......... 12", and without a page just "    Scope".
  for (int64_t i = 1; i < entry.level; ++i) indent += "  ";
  std::string_view text = vesk::text::trim(entry.text);
  if (entry.page) return fmt::format("{}{} .......... {}", indent, text, *entry.page);
  return fmt::format("{}{}", indent, text);
}

bool check_insertion(const CheckContext& c, const A& action) {
  return visit_family<Family::Insertion>(
      action, false,
      FamilyRules{
          [&](const A::InsertPageBreak& a) -> bool { return offset_ok(c, a.region, a.block, a.at); },
          [&](const A::SplitBlock& a) -> bool {
            // The kind names the new block made by the split, and these two are the only ones
            // accepted.
            return offset_ok(c, a.region, a.block, a.at) && (a.kind == "paragraph" || a.kind == "list_item");
          },
          [&](const A::InsertField& a) -> bool {
            return offset_ok(c, a.region, a.block, a.at) && a.field == qdoc::schema::kPageNumberField;
          },
          [&](const A::GenerateToc& a) -> bool { return check_toc(c, a); },
      });
}

vesk::Status edit_insertion(qdoc::DocMut& mut, const A& action) {
  return visit_family<Family::Insertion>(
      action, vesk::Status{},
      FamilyRules{
          [&](const A::InsertPageBreak& a) -> vesk::Status {
            // A page break is not a block of its own: the block is cut at the offset, and the new
            // second part is told to start a page.
            VESK_ASSIGN_OR_RETURN(std::string made,
                                  split_block(mut, a.region, a.block, a.at, qdoc::schema::kParagraph));
            put_block_attr(mut, a.region, made, "page_break_before", AttrValue::boolean(true));
            return {};
          },
          [&](const A::SplitBlock& a) -> vesk::Status {
            VESK_ASSIGN_OR_RETURN(std::string made, split_block(mut, a.region, a.block, a.at, a.kind));
            // Only the new block gets the flag; the block that was split is not written here.
            if (a.ordered) put_block_attr(mut, a.region, made, "ordered", AttrValue::boolean(*a.ordered));
            return {};
          },
          [&](const A::InsertField& a) -> vesk::Status {
            // The cast carries the plain number from one Region enum to the other, so the values
            // of the two must stay in step.
            vesk_actions::pass_over(mut.insert_page_number_field(static_cast<qdoc::Region>(a.region), a.block, a.at));
            return {};
          },
          [&](const A::GenerateToc& a) -> vesk::Status { return edit_toc(mut, a); },
      });
}

}  // namespace word_processor::detail
