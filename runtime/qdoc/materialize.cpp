// The materialised document: every region's blocks, the review, notes,
// bookmarks, styles and meta read from the engine in one pass (materialize),
// and the readers the live tree and the point reads share (readers.hpp).

#include "runtime/qdoc/model.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

#include "runtime/base/clock.hpp"
#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/readers.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc::model {

using detail::child;
using detail::flag_at;
using detail::str_at;
using vesk::Result;

// ---- materialised values ----

namespace {

// The space goes before each block but the first, even when a text is empty: "a", "", "b" give "a
// b" with two spaces. No blocks give an empty string.
std::string join_texts(const std::vector<Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += ' ';
    out += blocks[i].text;
  }
  return out;
}

// The vector is a function-level static because `region` returns a reference, which must outlive
// the call. Callers share this one object, so it has to stay const.
const std::vector<Block>& empty_blocks() {
  static const std::vector<Block> empty;
  return empty;
}

}  // namespace

std::string Reply::text() const { return join_texts(blocks); }
std::string Comment::text() const { return join_texts(blocks); }
std::string Note::text() const { return join_texts(blocks); }
bool TrackedChange::is_insertion() const { return kind == schema::kInsertion; }

// The reference points into this object, so it lasts only as long as the Materialized does and its
// vector is left unchanged. A value outside the enum falls through to the shared empty vector.
const std::vector<Block>& Materialized::region(Region r) const {
  switch (r) {
    case Region::Body: return body;
    case Region::Header: return header;
    case Region::Footer: return footer;
  }
  return empty_blocks();
}

// Scans from the front, so the cost grows with the region. The pointer goes stale once the
// region's vector is changed or destroyed.
const Block* Materialized::find(Region r, std::string_view id) const {
  for (const Block& b : region(r)) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

// Copies id, kind and text out of the body, so the nodes stay usable after this object is gone.
// The header and footer are not part of the tree.
std::vector<Node> Materialized::tree() const {
  std::vector<Node> nodes;
  nodes.reserve(body.size());
  for (const Block& b : body) nodes.push_back(Node{b.id, b.kind, b.text, {}});
  return nodes;
}

// ---- readers ----

namespace readers {

// A model without this map gives an empty result, not an error, so callers handle a missing map
// and a missing entry with the same `if (!map)` check.
Result<std::optional<crdt::ObjId>> entry_map(const crdt::Document& doc, const std::optional<crdt::ObjId>& map,
                                             std::string_view key) {
  if (!map) return std::optional<crdt::ObjId>{};
  return child(doc, *map, key, crdt::ObjType::Map);
}

// Where a range sorts among others: by body position, start, then id; ranges
// outside the body after every one inside it.
using RangeKey = std::tuple<size_t, uint64_t, std::string>;

// A range starting at 5 in the block at position 2 gives (2, 5, id). With no range, or with a
// block `pos` does not know, the first two parts stay at their maximum, so such items come last
// and only the id orders them.
RangeKey range_key(const std::optional<TextRange>& range, const PositionOf& pos, const std::string& id) {
  size_t p = SIZE_MAX;
  uint64_t start = UINT64_MAX;
  if (range) {
    if (auto at = pos(range->block)) {
      p = *at;
      start = range->start;
    }
  }
  return std::make_tuple(p, start, id);
}

// Sorts by each item's key, worked out once per item; ids are unique, so the
// order is total.
template <class T, class KeyOf>
void sort_by_key(std::vector<T>& items, KeyOf&& key_of) {
  // The keys are worked out before any item is moved, since `key_of` reads ids and ranges that a
  // move would leave empty. The index beside each key tells where its item sits.
  std::vector<std::pair<RangeKey, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each index occurs in exactly one key, so no item is moved from twice. With keys ordered as
  // indices 2, 0, 1, the third item is moved out first.
  for (auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

// A map without a blocks map reads as having no blocks; only a failed read is an error.
Result<std::vector<Block>> blocks_under(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks, child(doc, map, schema::kBlocks, crdt::ObjType::Map));
  if (!blocks) return std::vector<Block>{};
  return detail::read_blocks(doc, *blocks);
}

// The order comes from `comment_reply_ids` and is kept as it stands; replies are not sorted
// afterwards as comments are.
Result<std::vector<Reply>> read_replies(const crdt::Document& doc, const Model& model, const std::string& comment) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> ids, comment_reply_ids(doc, model, comment));
  std::vector<Reply> replies;
  for (std::string& id : ids) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comment_replies, id));
    if (!map) continue;
    Reply reply;
    // `id` may be moved here because the lookup above was its last use; the reads below go through
    // `map`.
    reply.id = std::move(id);
    VESK_ASSIGN_OR_RETURN(auto author, str_at(doc, *map, schema::kAuthor));
    VESK_ASSIGN_OR_RETURN(auto date, str_at(doc, *map, schema::kDate));
    reply.author = author.value_or("");
    reply.date = date.value_or("");
    VESK_ASSIGN_OR_RETURN(reply.blocks, blocks_under(doc, *map));
    replies.push_back(std::move(reply));
  }
  return replies;
}

// Live comments by id; `sort_review` puts them in anchor order.
Result<std::vector<Comment>> read_comments(const crdt::Document& doc, const Model& model, std::set<std::string>* refs) {
  std::vector<Comment> comments;
  if (!model.comments) return comments;
  // One range reader over the body serves the whole loop; each comment asks it with its own block
  // and id.
  detail::MarkedRanges anchors(doc, model.body, schema::kCommentMark);
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.comments));
  for (std::string& id : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comments, id));
    if (!map) continue;
    VESK_ASSIGN_OR_RETURN(bool deleted, flag_at(doc, *map, schema::kDeleted));
    // A deleted comment is dropped before its replies and anchor are read, so it adds nothing to
    // `refs` either.
    if (deleted) continue;
    Comment c;
    VESK_ASSIGN_OR_RETURN(auto author, str_at(doc, *map, schema::kAuthor));
    VESK_ASSIGN_OR_RETURN(auto date, str_at(doc, *map, schema::kDate));
    c.author = author.value_or("");
    c.date = date.value_or("");
    VESK_ASSIGN_OR_RETURN(c.blocks, blocks_under(doc, *map));
    VESK_ASSIGN_OR_RETURN(c.replies, read_replies(doc, model, id));
    VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc, *map, schema::kAnchorBlock));
    if (block) {
      VESK_ASSIGN_OR_RETURN(c.anchor, anchors.range(*block, id));
      // The block is recorded whether or not a range was found, so a comment whose mark has gone
      // still counts as depending on that block. This must follow the range lookup, which reads
      // the string moved here.
      if (refs) refs->insert(std::move(*block));
    }
    // Moved last because the replies and the anchor are both looked up by this id.
    c.id = std::move(id);
    comments.push_back(std::move(c));
  }
  return comments;
}

// Tracked changes by id; `sort_review` puts them in range order.
Result<std::vector<TrackedChange>> read_changes(const crdt::Document& doc, const Model& model,
                                                std::set<std::string>* refs) {
  // Unlike comments and notes, changes are not checked for a deleted flag: each entry that is a
  // map is listed. If a read fails midway, `refs` keeps the blocks already inserted.
  std::vector<TrackedChange> changes;
  if (!model.changes) return changes;
  detail::MarkedRanges ranges(doc, model.body, schema::kChangeMark);
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.changes));
  for (std::string& id : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.changes, id));
    if (!map) continue;
    TrackedChange c;
    VESK_ASSIGN_OR_RETURN(auto author, str_at(doc, *map, schema::kAuthor));
    VESK_ASSIGN_OR_RETURN(auto date, str_at(doc, *map, schema::kDate));
    VESK_ASSIGN_OR_RETURN(auto kind, str_at(doc, *map, schema::kKind));
    c.author = author.value_or("");
    c.date = date.value_or("");
    // An entry without a kind gets an empty one, for which `is_insertion` is false.
    c.kind = kind.value_or("");
    VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc, *map, schema::kBlock));
    if (block) {
      VESK_ASSIGN_OR_RETURN(c.range, ranges.range(*block, id));
      if (refs) refs->insert(std::move(*block));
    }
    c.id = std::move(id);
    changes.push_back(std::move(c));
  }
  return changes;
}

// Notes stay in the order `doc.keys` gives, as no later step sorts them; bookmarks are handled the
// same way.
Result<std::vector<Note>> read_notes(const crdt::Document& doc, const Model& model) {
  std::vector<Note> notes;
  if (!model.notes) return notes;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.notes));
  for (std::string& id : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.notes, id));
    if (!map) continue;
    VESK_ASSIGN_OR_RETURN(bool deleted, flag_at(doc, *map, schema::kDeleted));
    if (deleted) continue;
    Note n;
    VESK_ASSIGN_OR_RETURN(auto marker, str_at(doc, *map, schema::kMarkerText));
    n.marker = marker.value_or("");
    VESK_ASSIGN_OR_RETURN(n.blocks, blocks_under(doc, *map));
    n.id = std::move(id);
    notes.push_back(std::move(n));
  }
  return notes;
}

Result<std::vector<Bookmark>> read_bookmarks(const crdt::Document& doc, const Model& model) {
  std::vector<Bookmark> marks;
  if (!model.bookmarks) return marks;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.bookmarks));
  for (std::string& name : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.bookmarks, name));
    if (!map) continue;
    Bookmark b;
    VESK_ASSIGN_OR_RETURN(auto block, str_at(doc, *map, schema::kBlock));
    VESK_ASSIGN_OR_RETURN(auto offset, detail::int_at(doc, *map, schema::kOffset));
    // A bookmark without a block is still listed, with an empty block id.
    b.block = block.value_or("");
    // The sign is checked before the cast because a negative number would wrap to a huge unsigned
    // one. A stored 7 stays 7; -3 or a missing offset becomes 0.
    b.offset = offset && *offset > 0 ? static_cast<uint64_t>(*offset) : 0;
    b.name = std::move(name);
    marks.push_back(std::move(b));
  }
  return marks;
}

// Properties of every conflicting map under a style id, the winner first, so
// that properties set on concurrently created maps all stay visible.
Result<std::optional<StyleProps>> read_style(const crdt::Document& doc, const crdt::ObjId& styles,
                                             std::string_view id) {
  VESK_ASSIGN_OR_RETURN(std::vector<crdt::Value> values, doc.get_all(styles, id));
  std::optional<StyleProps> props;
  for (const crdt::Value& v : values) {
    // Conflicting values that are not maps carry no properties and are skipped.
    const crdt::ObjId* map = v.object_of(crdt::ObjType::Map);
    if (!map) continue;
    // Set at the first map, even an empty one, so a style without properties differs from an id
    // with no map at all, which returns nothing.
    if (!props) props.emplace();
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*map));
    for (std::string& key : keys) {
      // Earlier maps take precedence. If the winner holds size 11 and a second map holds size 12
      // and bold true, the result is size 11 and bold true.
      if (props->count(key)) continue;
      VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(*map, key));
      if (value) props->emplace(std::move(key), AttrValue::from_value(*value));
    }
  }
  return props;
}

}  // namespace readers

// Reads the whole region afresh on each call; `materialize_all` uses it for all three regions.
Result<std::vector<Block>> materialize_region(const crdt::Document& doc, const Model& model, Region region) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return std::vector<Block>{};
  return detail::read_blocks(doc, *map);
}

namespace readers {

// The ids and anchors must be filled in already, as the sort key is built from them.
void sort_comments(std::vector<Comment>& comments, const PositionOf& pos) {
  sort_by_key(comments, [&](const Comment& c) { return range_key(c.anchor, pos, c.id); });
}

void sort_changes(std::vector<TrackedChange>& changes, const PositionOf& pos) {
  sort_by_key(changes, [&](const TrackedChange& c) { return range_key(c.range, pos, c.id); });
}

// Comments and tracked changes, unsorted: `sort_review` orders them once the
// blocks their ranges name are known.
vesk::Status read_review(const crdt::Document& doc, const Model& model, Materialized& m, std::set<std::string>* refs) {
  // Both readers add to the same `refs` set, so it ends up with the blocks of comments and changes
  // together. A null `refs` turns the collecting off.
  VESK_ASSIGN_OR_RETURN(m.comments, read_comments(doc, model, refs));
  VESK_ASSIGN_OR_RETURN(m.changes, read_changes(doc, model, refs));
  return vesk::ok();
}

// `pos` has to know the body blocks the ranges name; items in blocks it does not know are sorted
// to the end.
void sort_review(Materialized& m, const PositionOf& pos) {
  sort_comments(m.comments, pos);
  sort_changes(m.changes, pos);
}

Result<std::map<std::string, StyleProps>> read_styles(const crdt::Document& doc, const Model& model) {
  std::map<std::string, StyleProps> out;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> styles, style_ids(doc, model));
  for (std::string& id : styles) {
    // Dereferencing `model.styles` relies on `style_ids` giving no ids when the model has no
    // styles map. Keep that in mind when changing either function.
    VESK_ASSIGN_OR_RETURN(std::optional<StyleProps> props, read_style(doc, *model.styles, id));
    if (props) out.emplace(std::move(id), std::move(*props));
  }
  return out;
}

Result<std::map<std::string, std::string>> read_meta(const crdt::Document& doc, const Model& model) {
  std::map<std::string, std::string> out;
  if (!model.meta) return out;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.meta));
  for (std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<std::string> value, str_at(doc, *model.meta, key));
    // Entries for which `str_at` finds no text are left out of the result instead of appearing as
    // empty strings.
    if (value) out.emplace(std::move(key), std::move(*value));
  }
  return out;
}

// Everything; `refs` (if given) gets the body blocks the review parts read.
Result<Materialized> materialize_all(const crdt::Document& doc, const Model& model, std::set<std::string>* refs) {
  Materialized m;
  // The body is read before the review because ordering comments and changes needs the positions
  // of its blocks.
  VESK_ASSIGN_OR_RETURN(m.body, materialize_region(doc, model, Region::Body));
  VESK_ASSIGN_OR_RETURN(m.header, materialize_region(doc, model, Region::Header));
  VESK_ASSIGN_OR_RETURN(m.footer, materialize_region(doc, model, Region::Footer));
  VESK_TRY(read_review(doc, model, m, refs));
  // Without comments or changes there is nothing to order, so the position lookup is not built.
  if (!m.comments.empty() || !m.changes.empty()) {
    // The explicit return type makes this hand out a reference; without it the lambda would copy
    // each id. It points into `m.body`, which must not change while the sort runs.
    auto id_at = [&body = m.body](size_t i) -> const std::string& { return body[i].id; };
    sort_review(m, positions_of(m.body.size(), id_at, m.comments, m.changes));
  }
  VESK_ASSIGN_OR_RETURN(m.notes, read_notes(doc, model));
  VESK_ASSIGN_OR_RETURN(m.bookmarks, read_bookmarks(doc, model));
  VESK_ASSIGN_OR_RETURN(m.styles, read_styles(doc, model));
  VESK_ASSIGN_OR_RETURN(m.meta, read_meta(doc, model));
  return m;
}

}  // namespace readers

// A one-off reading has no later update to prepare for, so no `refs` are collected.
Result<Materialized> materialize(const crdt::Document& doc, const Model& model) {
  return readers::materialize_all(doc, model, nullptr);
}

}  // namespace qdoc::model
