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

bool author_ok(const std::string& author) {
  return !vesk::text::trim(author).empty() && char_count_capped(author, 256) <= 256;
}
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

void settle(qdoc::DocMut& mut, const std::optional<std::string>& id, bool accept) {
  if (id)
    (void)(accept ? mut.accept_change(*id) : mut.reject_change(*id));
  else
    (void)mut.settle_changes(change_settle_order(mut.doc(), mut.model()), accept);
}

void resolve(qdoc::DocMut& mut, const std::string& id) {
  auto& doc = mut.doc();
  // Read what belongs to the comment before it goes.
  auto range = qdoc::model::comment_range(doc, mut.model(), id);
  auto replies = qdoc::model::comment_reply_ids(doc, mut.model(), id);
  (void)mut.tombstone_comment(id);
  // Only this comment's own mark goes: an overlapping comment keeps its anchor.
  if (range && *range && (*range)->start < (*range)->end)
    (void)mut.remove_mark_value_in(qdoc::Region::Body, (*range)->block, qdoc::schema::kCommentMark, id);
  if (const auto& map = mut.model().comment_replies) {
    std::vector<std::string> reply_ids = replies ? *replies : std::vector<std::string>{};
    std::sort(reply_ids.begin(), reply_ids.end());
    for (const auto& r : reply_ids) (void)doc.delete_key(*map, r);
    (void)doc.delete_key(*map, id);
  }
}

void add_comment(qdoc::DocMut& mut, const A::AddComment& a) {
  auto id = mut.insert_comment(a.author, a.date);
  if (!id) return;
  auto first = mut.insert_comment_block(*id, std::nullopt, qdoc::schema::kParagraph);
  if (!first) return;
  (void)mut.splice_comment_text(*id, *first, 0, 0, a.text);
  (void)mut.add_comment_mark(a.block, a.start, a.end, *id);
}

}  // namespace

// The changes by their place in the document, the last first: the model
// lists them from the first.
std::vector<std::string> change_settle_order(const crdt::Document& doc, const qdoc::model::Model& model) {
  auto ids = qdoc::model::change_ids(doc, model);
  if (!ids) return {};
  std::reverse(ids->begin(), ids->end());
  return std::move(ids).value();
}

bool check_review(const CheckContext& c, const A& action) {
  return std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::AcceptChanges> || std::is_same_v<T, A::RejectChanges>) {
          return !a.id || has_change(c, *a.id);
        } else if constexpr (std::is_same_v<T, A::ResolveComment>) {
          return !a.id.empty() && has_comment(c, a.id);
        } else if constexpr (std::is_same_v<T, A::AddComment>) {
          auto b = block_in_region(c.mat, Region::Body, a.block);
          return b && a.start < a.end && a.end <= b->length && author_ok(a.author) && date_ok(a.date) &&
                 within_text_limit(a.text);
        } else if constexpr (std::is_same_v<T, A::ReplyToComment>) {
          return has_comment(c, a.comment) && author_ok(a.author) && date_ok(a.date) && within_text_limit(a.text);
        } else {
          return false;
        }
      },
      action.v);
}

void edit_review(qdoc::DocMut& mut, const A& action) {
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::AcceptChanges>) {
          settle(mut, a.id, true);
        } else if constexpr (std::is_same_v<T, A::RejectChanges>) {
          settle(mut, a.id, false);
        } else if constexpr (std::is_same_v<T, A::ResolveComment>) {
          resolve(mut, a.id);
        } else if constexpr (std::is_same_v<T, A::AddComment>) {
          add_comment(mut, a);
        } else if constexpr (std::is_same_v<T, A::ReplyToComment>) {
          (void)mut.add_comment_reply(a.comment, a.author, a.date, a.text);
        }
      },
      action.v);
}

}  // namespace word_processor::detail
