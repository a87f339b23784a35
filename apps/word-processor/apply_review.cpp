// The review family: settling tracked changes, and adding, answering and
// resolving comments anchored to body text.

#include <algorithm>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/schema.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

// A name of blanks alone is refused, but the length is taken from the untrimmed text, so blanks
// around the name count towards the 256.
bool author_ok(const std::string& author) {
  return !vesk::text::trim(author).empty() && char_count_capped(author, 256) <= 256;
}
// Only the length is limited. The form of the date is not looked at, and an empty one passes.
bool date_ok(const std::string& date) { return char_count_capped(date, 128) <= 128; }

bool has_change(const CheckContext& c, const std::string& id) {
  for (const auto& ch : c.mat.changes)
    if (ch.id == id) return true;
  return false;
}

bool has_comment(const CheckContext& c, const std::string& id) {
  for (const auto& k : c.mat.comments)
    if (k.id == id) return true;
  return false;
}

// With an id, just that change is settled. Without one, all changes go to settle_changes in a
// single call, in the order change_settle_order gives. The flag picks accepting or rejecting in
// both cases.
void settle(qdoc::DocMut& mut, const std::optional<std::string>& id, bool accept) {
  if (id) vesk_actions::pass_over(accept ? mut.accept_change(*id) : mut.reject_change(*id));
  else vesk_actions::pass_over(mut.settle_changes(change_settle_order(mut.doc(), mut.model()), accept));
}

// Removes a comment together with its mark in the body and its entries in the reply map. The range
// may be missing because the read failed or because the comment has no place in the text; then, as
// with an empty range, the mark step is skipped and the rest still runs.
void resolve(qdoc::DocMut& mut, const std::string& id) {
  auto& doc = mut.doc();
  // Read what belongs to the comment before it goes.
  auto range = qdoc::model::comment_range(doc, mut.model(), id);
  auto replies = qdoc::model::comment_reply_ids(doc, mut.model(), id);
  vesk_actions::pass_over(mut.tombstone_comment(id));
  // Only this comment's own mark goes: an overlapping comment keeps its anchor.
  if (range && *range && (*range)->start < (*range)->end)
    vesk_actions::pass_over(
        mut.remove_mark_value_in(qdoc::Region::Body, (*range)->block, qdoc::schema::kCommentMark, id));
  // A document may have no reply map, and then there are no entries to delete.
  if (const auto& map = mut.model().comment_replies) {
    // If the replies could not be read the list is empty, and only the comment's own key is
    // deleted below.
    std::vector<std::string> reply_ids = replies ? *replies : std::vector<std::string>{};
    // Sorting makes the deletions run in the same order however the ids were listed.
    std::sort(reply_ids.begin(), reply_ids.end());
    for (const auto& r : reply_ids) vesk_actions::pass_over(doc.delete_key(*map, r));
    // The comment's own id may be a key as well, when it was itself recorded as a reply.
    vesk_actions::pass_over(doc.delete_key(*map, id));
  }
}

// The comment and its first block are what its text and anchor hang on.
vesk::Status add_comment(qdoc::DocMut& mut, const A::AddComment& a) {
  // Each step needs the one before: the block goes into the comment with this id, the text goes
  // into that block, and the mark on the body text carries the id. A failure of either insertion
  // ends the edit.
  VESK_ASSIGN_OR_RETURN(std::string id, mut.insert_comment(a.author, a.date));
  VESK_ASSIGN_OR_RETURN(std::string first, mut.insert_comment_block(id, std::nullopt, qdoc::schema::kParagraph));
  vesk_actions::pass_over(mut.splice_comment_text(id, first, 0, 0, a.text));
  vesk_actions::pass_over(mut.add_comment_mark(a.block, a.start, a.end, id));
  return {};
}

}  // namespace

// The changes by their place in the document, the last first: the model
// lists them from the first.
std::vector<std::string> change_settle_order(const crdt::Document& doc, const qdoc::model::Model& model) {
  // A failed read gives an empty list, so settling all changes then settles none.
  auto ids = qdoc::model::change_ids(doc, model);
  if (!ids) return {};
  // Going from the end back keeps earlier places valid. With changes at 2 to 5 and 10 to 14,
  // removing the later text leaves the earlier change where it was, while removing the earlier
  // text first would shift the later one by 3.
  std::reverse(ids->begin(), ids->end());
  // Moves the list out of the result instead of copying it.
  return std::move(ids).value();
}

// Accepting or rejecting without an id passes even when the document has no changes, and the edit
// then has nothing to settle. A given id must still exist.
bool check_review(const CheckContext& c, const A& action) {
  return visit_family<Family::Review>(
      action, false,
      FamilyRules{
          [&](const A::AcceptChanges& a) -> bool { return !a.id || has_change(c, *a.id); },
          [&](const A::RejectChanges& a) -> bool { return !a.id || has_change(c, *a.id); },
          [&](const A::ResolveComment& a) -> bool { return !a.id.empty() && has_comment(c, a.id); },
          [&](const A::AddComment& a) -> bool {
            auto b = block_in_region(c.mat, Region::Body, a.block);
            // The range must hold at least one character and may reach the end of the block: with
            // a length of 10, 0 to 10 passes and 4 to 4 is refused.
            return b && a.start < a.end && a.end <= b->length && author_ok(a.author) && date_ok(a.date) &&
                   within_text_limit(a.text);
          },
          [&](const A::ReplyToComment& a) -> bool {
            // A reply hangs on a comment and not on body text, so there is no block or range to
            // test.
            return has_comment(c, a.comment) && author_ok(a.author) && date_ok(a.date) && within_text_limit(a.text);
          },
      });
}

vesk::Status edit_review(qdoc::DocMut& mut, const A& action) {
  return visit_family<Family::Review>(action, vesk::Status{},
                                      FamilyRules{
                                          [&](const A::AcceptChanges& a) -> vesk::Status {
                                            settle(mut, a.id, true);
                                            return {};
                                          },
                                          [&](const A::RejectChanges& a) -> vesk::Status {
                                            settle(mut, a.id, false);
                                            return {};
                                          },
                                          [&](const A::ResolveComment& a) -> vesk::Status {
                                            resolve(mut, a.id);
                                            return {};
                                          },
                                          [&](const A::AddComment& a) -> vesk::Status { return add_comment(mut, a); },
                                          [&](const A::ReplyToComment& a) -> vesk::Status {
                                            // This one call is the whole change, so its failure is
                                            // returned and not passed over.
                                            VESK_TRY(mut.add_comment_reply(a.comment, a.author, a.date, a.text));
                                            return {};
                                          },
                                      });
}

}  // namespace word_processor::detail
