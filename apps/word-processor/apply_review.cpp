// The review family: settling tracked changes, and adding, answering and
// resolving comments anchored to body text.

#include <algorithm>
#include <limits>
#include <tuple>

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
  std::vector<std::string> ids = id ? std::vector<std::string>{*id} : change_settle_order(mut.doc(), mut.model());
  for (const auto& change : ids) (void)(accept ? mut.accept_change(change) : mut.reject_change(change));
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

std::vector<std::string> change_settle_order(const crdt::Document& doc, const qdoc::model::Model& model) {
  auto ids = qdoc::model::change_ids(doc, model);
  if (!ids) return {};
  auto order = qdoc::model::blocks_in_order(doc, model);
  std::vector<std::string> body = order ? *order : std::vector<std::string>{};
  constexpr uint64_t kNowhere = std::numeric_limits<uint64_t>::max();
  using Key = std::tuple<uint64_t, uint64_t, std::string>;
  std::vector<Key> keys;
  for (const auto& id : *ids) {
    uint64_t position = kNowhere;
    uint64_t start = kNowhere;
    auto range = qdoc::model::change_range(doc, model, id);
    if (range && *range) {
      auto it = std::find(body.begin(), body.end(), (*range)->block);
      if (it != body.end()) {
        position = static_cast<uint64_t>(it - body.begin());
        start = (*range)->start;
      }
    }
    keys.emplace_back(position, start, id);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> out;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.push_back(std::get<2>(*it));
  return out;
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
