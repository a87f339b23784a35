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
#include "runtime/qdoc/schema.hpp"

namespace qdoc::model {

using detail::child;
using detail::flag_at;
using detail::str_at;
using vesk::Result;

std::optional<crdt::ObjId> Model::region(Region r) const {
  switch (r) {
    case Region::Body: return body;
    case Region::Header: return header;
    case Region::Footer: return footer;
  }
  return std::nullopt;
}

// ---- open and create ----

ModelResult<Model> open(const crdt::Document& doc, const crdt::ObjId& root) {
  auto marker = doc.get(root, schema::kMarker);
  if (!marker) return DocModelError::engine(marker.error());
  if (!*marker) return DocModelError::load();
  AttrValue version = AttrValue::from_value(**marker);
  if (!version.as_int()) return DocModelError::invalid("the schema marker is not an integer");
  if (*version.as_int() != schema::kVersion) {
    return DocModelError::invalid("unknown schema version " + std::to_string(*version.as_int()));
  }
  Model model;
  model.root = root;
  auto map_at = [&](std::string_view key) -> ModelResult<std::optional<crdt::ObjId>> {
    auto r = child(doc, root, key, crdt::ObjType::Map);
    if (!r) return DocModelError::engine(r.error());
    return *r;
  };
  auto body = map_at(schema::kBody);
  if (!body) return std::move(body).error();
  if (!*body) return DocModelError::invalid("the body is not a map");
  model.body = **body;
  struct Optional {
    std::string_view key;
    std::optional<crdt::ObjId> Model::*field;
  };
  static constexpr Optional kOptional[] = {
      {schema::kHeader, &Model::header},
      {schema::kFooter, &Model::footer},
      {schema::kCommentReplies, &Model::comment_replies},
      {schema::kComments, &Model::comments},
      {schema::kChanges, &Model::changes},
      {schema::kNotes, &Model::notes},
      {schema::kBookmarks, &Model::bookmarks},
      {schema::kStyles, &Model::styles},
      {schema::kStyleTombstones, &Model::style_tombstones},
      {schema::kMeta, &Model::meta},
      {schema::kBlobs, &Model::blobs},
  };
  for (const Optional& o : kOptional) {
    auto id = map_at(o.key);
    if (!id) return std::move(id).error();
    model.*o.field = *id;
  }
  return model;
}

namespace {

struct BuiltinStyle {
  std::string_view id;
  std::string_view name;
  std::string_view font;
  double size;
  bool bold;
  bool italic;
  double indent;
};

constexpr BuiltinStyle kBuiltinStyles[] = {
    {"body", "Body", "serif", 11, false, false, 0},
    {"heading1", "Heading 1", "sans", 20, true, false, 0},
    {"heading2", "Heading 2", "sans", 16, true, false, 0},
    {"heading3", "Heading 3", "sans", 13, true, false, 0},
    {"list", "List", "serif", 11, false, false, 18},
    {"quote", "Quote", "serif", 11, false, true, 24},
};

vesk::Status write_schema(crdt::Document& doc, const CreateOptions& options) {
  VESK_TRY(doc.put(crdt::ROOT, schema::kMarker, crdt::Scalar(schema::kVersion)));
  for (std::string_view key :
       {schema::kBody, schema::kHeader, schema::kFooter, schema::kComments,
        schema::kCommentReplies, schema::kChanges, schema::kNotes, schema::kBookmarks,
        schema::kStyles, schema::kStyleTombstones, schema::kMeta, schema::kBlobs}) {
    VESK_TRY(doc.put_object(crdt::ROOT, key, crdt::ObjType::Map));
  }
  if (!options.builtin_styles) return vesk::ok();
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> styles,
                        child(doc, crdt::ROOT, schema::kStyles, crdt::ObjType::Map));
  if (!styles) return vesk::Error("the styles map is missing");
  for (const BuiltinStyle& s : kBuiltinStyles) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId props, doc.put_object(*styles, s.id, crdt::ObjType::Map));
    VESK_TRY(doc.put(props, "name", crdt::Scalar(std::string(s.name))));
    VESK_TRY(doc.put(props, "font", crdt::Scalar(std::string(s.font))));
    VESK_TRY(doc.put(props, "size", crdt::Scalar(s.size)));
    VESK_TRY(doc.put(props, "bold", crdt::Scalar(s.bold)));
    VESK_TRY(doc.put(props, "italic", crdt::Scalar(s.italic)));
    if (s.indent > 0) VESK_TRY(doc.put(props, "indent", crdt::Scalar(s.indent)));
  }
  return vesk::ok();
}

}  // namespace

ModelResult<Model> create(crdt::Document& doc, const CreateOptions& options) {
  auto marker = doc.get(crdt::ROOT, schema::kMarker);
  if (!marker) return DocModelError::engine(marker.error());
  if (*marker) return DocModelError::invalid("the document already has a qdoc schema");
  if (doc.pending_ops() != 0) {
    return DocModelError::invalid("the document has uncommitted edits");
  }
  if (auto written = write_schema(doc, options); !written) {
    doc.rollback();
    return DocModelError::engine(written.error());
  }
  history::commit_stamped_with_message(doc, std::string(history::kSchemaGenesisMessage));
  return open(doc, crdt::ROOT);
}

// ---- materialised values ----

const AttrValue* Block::attr(std::string_view key) const {
  auto it = attrs.find(key);
  return it == attrs.end() ? nullptr : &it->second;
}

namespace {

std::string join_texts(const std::vector<Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += ' ';
    out += blocks[i].text;
  }
  return out;
}

const std::vector<Block>& empty_blocks() {
  static const std::vector<Block> empty;
  return empty;
}

}  // namespace

std::string Reply::text() const { return join_texts(blocks); }
std::string Comment::text() const { return join_texts(blocks); }
std::string Note::text() const { return join_texts(blocks); }
bool TrackedChange::is_insertion() const { return kind == schema::kInsertion; }

const std::vector<Block>& Materialized::region(Region r) const {
  switch (r) {
    case Region::Body: return body;
    case Region::Header: return header;
    case Region::Footer: return footer;
  }
  return empty_blocks();
}

const Block* Materialized::find(Region r, std::string_view id) const {
  for (const Block& b : region(r)) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

std::vector<Node> Materialized::tree() const {
  std::vector<Node> nodes;
  nodes.reserve(body.size());
  for (const Block& b : body) nodes.push_back(Node{b.id, b.kind, b.text, {}});
  return nodes;
}

// ---- readers ----

namespace {

// Where a body block stands in document order; none outside the body.
using PositionOf = std::function<std::optional<size_t>(const std::string&)>;

// The positions of the body blocks that the review's ranges name, found in
// one walk of the body ids (`id_at(i)` for i below `n`) that stops once all
// are found. Only those few ids are kept: a map of every body block would
// cost an entry per block, for a review that names a handful or none.
template <class IdAt>
PositionOf positions_of(size_t n, IdAt&& id_at, const std::vector<Comment>& comments,
                        const std::vector<TrackedChange>& changes) {
  constexpr size_t kNone = SIZE_MAX;
  auto pos = std::make_shared<std::unordered_map<std::string, size_t>>();
  for (const Comment& c : comments)
    if (c.anchor) pos->emplace(c.anchor->block, kNone);
  for (const TrackedChange& c : changes)
    if (c.range) pos->emplace(c.range->block, kNone);
  size_t left = pos->size();
  for (size_t i = 0; i < n && left > 0; ++i) {
    auto it = pos->find(id_at(i));
    if (it != pos->end() && it->second == kNone) {
      it->second = i;
      --left;
    }
  }
  return [pos](const std::string& id) -> std::optional<size_t> {
    auto it = pos->find(id);
    if (it == pos->end() || it->second == kNone) return std::nullopt;
    return it->second;
  };
}

Result<std::optional<crdt::ObjId>> entry_map(const crdt::Document& doc,
                                             const std::optional<crdt::ObjId>& map,
                                             std::string_view key) {
  if (!map) return std::optional<crdt::ObjId>{};
  return child(doc, *map, key, crdt::ObjType::Map);
}

// Where a range sorts among others: by body position, start, then id; ranges
// outside the body after every one inside it.
using RangeKey = std::tuple<size_t, uint64_t, std::string>;

RangeKey range_key(const std::optional<TextRange>& range, const PositionOf& pos,
                   const std::string& id) {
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
  std::vector<std::pair<RangeKey, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
  std::sort(keys.begin(), keys.end());
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

Result<std::vector<Block>> blocks_under(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks,
                        child(doc, map, schema::kBlocks, crdt::ObjType::Map));
  if (!blocks) return std::vector<Block>{};
  return detail::read_blocks(doc, *blocks);
}

Result<std::vector<Reply>> read_replies(const crdt::Document& doc, const Model& model,
                                        const std::string& comment) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> ids, comment_reply_ids(doc, model, comment));
  std::vector<Reply> replies;
  for (std::string& id : ids) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comment_replies, id));
    if (!map) continue;
    Reply reply;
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
Result<std::vector<Comment>> read_comments(const crdt::Document& doc, const Model& model,
                                           std::set<std::string>* refs) {
  std::vector<Comment> comments;
  if (!model.comments) return comments;
  detail::MarkedRanges anchors(doc, model.body, schema::kCommentMark);
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.comments));
  for (std::string& id : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comments, id));
    if (!map) continue;
    VESK_ASSIGN_OR_RETURN(bool deleted, flag_at(doc, *map, schema::kDeleted));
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
      if (refs) refs->insert(std::move(*block));
    }
    c.id = std::move(id);
    comments.push_back(std::move(c));
  }
  return comments;
}

// Tracked changes by id; `sort_review` puts them in range order.
Result<std::vector<TrackedChange>> read_changes(const crdt::Document& doc, const Model& model,
                                                std::set<std::string>* refs) {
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
    b.block = block.value_or("");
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
    const crdt::ObjId* map = v.object_of(crdt::ObjType::Map);
    if (!map) continue;
    if (!props) props.emplace();
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*map));
    for (std::string& key : keys) {
      if (props->count(key)) continue;
      VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(*map, key));
      if (value) props->emplace(std::move(key), AttrValue::from_value(*value));
    }
  }
  return props;
}

}  // namespace

Result<std::vector<Block>> materialize_region(const crdt::Document& doc, const Model& model,
                                              Region region) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return std::vector<Block>{};
  return detail::read_blocks(doc, *map);
}

namespace {

void sort_comments(std::vector<Comment>& comments, const PositionOf& pos) {
  sort_by_key(comments, [&](const Comment& c) { return range_key(c.anchor, pos, c.id); });
}

void sort_changes(std::vector<TrackedChange>& changes, const PositionOf& pos) {
  sort_by_key(changes, [&](const TrackedChange& c) { return range_key(c.range, pos, c.id); });
}

// Comments and tracked changes, unsorted: `sort_review` orders them once the
// blocks their ranges name are known.
vesk::Status read_review(const crdt::Document& doc, const Model& model, Materialized& m,
                         std::set<std::string>* refs) {
  VESK_ASSIGN_OR_RETURN(m.comments, read_comments(doc, model, refs));
  VESK_ASSIGN_OR_RETURN(m.changes, read_changes(doc, model, refs));
  return vesk::ok();
}

void sort_review(Materialized& m, const PositionOf& pos) {
  sort_comments(m.comments, pos);
  sort_changes(m.changes, pos);
}

Result<std::map<std::string, StyleProps>> read_styles(const crdt::Document& doc, const Model& model) {
  std::map<std::string, StyleProps> out;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> styles, style_ids(doc, model));
  for (std::string& id : styles) {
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
    if (value) out.emplace(std::move(key), std::move(*value));
  }
  return out;
}

// Everything; `refs` (if given) gets the body blocks the review parts read.
Result<Materialized> materialize_all(const crdt::Document& doc, const Model& model,
                                     std::set<std::string>* refs) {
  Materialized m;
  VESK_ASSIGN_OR_RETURN(m.body, materialize_region(doc, model, Region::Body));
  VESK_ASSIGN_OR_RETURN(m.header, materialize_region(doc, model, Region::Header));
  VESK_ASSIGN_OR_RETURN(m.footer, materialize_region(doc, model, Region::Footer));
  VESK_TRY(read_review(doc, model, m, refs));
  if (!m.comments.empty() || !m.changes.empty()) {
    auto id_at = [&body = m.body](size_t i) -> const std::string& { return body[i].id; };
    sort_review(m, positions_of(m.body.size(), id_at, m.comments, m.changes));
  }
  VESK_ASSIGN_OR_RETURN(m.notes, read_notes(doc, model));
  VESK_ASSIGN_OR_RETURN(m.bookmarks, read_bookmarks(doc, model));
  VESK_ASSIGN_OR_RETURN(m.styles, read_styles(doc, model));
  VESK_ASSIGN_OR_RETURN(m.meta, read_meta(doc, model));
  return m;
}

}  // namespace

Result<Materialized> materialize(const crdt::Document& doc, const Model& model) {
  return materialize_all(doc, model, nullptr);
}

// ---- the live tree ----

namespace {

bool block_before(const Block& a, const crdt::Bytes& order, std::string_view id) {
  if (a.order != order) return a.order < order;
  return a.id < id;
}

}  // namespace

// What a change touched, sorted by the part of the tree it belongs to.
struct LiveTree::Dirty {
  bool all = false;
  bool header = false, footer = false, review = false, notes = false, bookmarks = false,
       styles = false, meta = false;
  std::set<std::string> body;
};

namespace {

// The keys from the root down to what a touched entry names; none when the
// object is gone (what made it was undone, and that is listed too).
std::optional<std::vector<std::string>> path_of(const crdt::Document& doc, const crdt::Touched& t) {
  std::vector<std::string> up;
  if (t.key) up.push_back(*t.key);
  crdt::ObjId at = t.obj;
  while (!at.is_root()) {
    std::optional<crdt::Placement> p = doc.placement(at);
    if (!p) return std::nullopt;
    up.push_back(p->key.value_or(std::string()));
    at = std::move(p->parent);
  }
  std::reverse(up.begin(), up.end());
  return up;
}

Result<std::optional<Block>> read_body_block(const crdt::Document& doc, const Model& model,
                                             const std::string& id) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(model.body, id));
  if (!value) return std::optional<Block>{};
  const crdt::ObjId* map = value->object_of(crdt::ObjType::Map);
  if (!map) return std::optional<Block>{};
  return detail::read_block(doc, *map, id);
}

}  // namespace

LiveTree::Dirty LiveTree::classify(const crdt::Document& doc, const std::vector<crdt::Touched>& touched) {
  Dirty d;
  for (const crdt::Touched& t : touched) {
    std::optional<std::vector<std::string>> path = path_of(doc, t);
    if (!path) continue;
    if (path->size() < 2) {
      // The root itself: the model may be another one.
      d.all = true;
      return d;
    }
    const std::string& top = path->front();
    if (top == schema::kBody) {
      d.body.insert((*path)[1]);
    } else if (top == schema::kHeader) {
      d.header = true;
    } else if (top == schema::kFooter) {
      d.footer = true;
    } else if (top == schema::kComments || top == schema::kCommentReplies || top == schema::kChanges) {
      d.review = true;
    } else if (top == schema::kNotes) {
      d.notes = true;
    } else if (top == schema::kBookmarks) {
      d.bookmarks = true;
    } else if (top == schema::kStyles || top == schema::kStyleTombstones) {
      d.styles = true;
    } else if (top == schema::kMeta) {
      d.meta = true;
    }
  }
  return d;
}

void LiveTree::clear() {
  tree_.reset();
  order_.clear();
  refs_.clear();
  changes_ = Changes{};
  reset_prefixes();
}

std::optional<size_t> LiveTree::body_index(std::string_view id) const {
  if (!tree_) return std::nullopt;
  auto it = order_.find(std::string(id));
  if (it == order_.end()) return std::nullopt;
  const std::vector<Block>& body = tree_->body;
  auto at = std::lower_bound(body.begin(), body.end(), id, [&](const Block& b, std::string_view want) {
    return block_before(b, it->second, want);
  });
  if (at == body.end() || at->id != id) return std::nullopt;
  return static_cast<size_t>(at - body.begin());
}

const Block* LiveTree::body_block(std::string_view id) const {
  std::optional<size_t> i = body_index(id);
  return i ? &tree_->body[*i] : nullptr;
}

vesk::Result<const Materialized*> LiveTree::rebuild(const crdt::Document& doc, const Model& model) {
  Changes changes;
  if (tree_) changes.before_all = std::move(tree_->body);
  clear();
  const crdt::StateMark mark = doc.state_mark();
  std::set<std::string> refs;
  VESK_ASSIGN_OR_RETURN(Materialized m, materialize_all(doc, model, &refs));
  order_.reserve(m.body.size());
  for (const Block& b : m.body) order_.emplace(b.id, b.order);
  tree_ = std::move(m);
  refs_ = std::move(refs);
  model_ = model;
  mark_ = mark;
  changes.all = true;
  changes_ = std::move(changes);
  return &*tree_;
}

vesk::Result<const Materialized*> LiveTree::update(const crdt::Document& doc, const Model& model) {
  if (!tree_ || !(model == model_)) return rebuild(doc, model);
  std::optional<std::vector<crdt::Touched>> touched = doc.touched_since(mark_);
  if (!touched) return rebuild(doc, model);
  const crdt::StateMark mark = doc.state_mark();
  Dirty dirty = classify(doc, *touched);
  if (dirty.all) return rebuild(doc, model);
  auto read = apply(doc, model, dirty);
  if (!read) {
    // Half brought up to date is not a tree: start over next time.
    clear();
    return std::move(read).error();
  }
  mark_ = mark;
  return &*tree_;
}

vesk::Status LiveTree::apply(const crdt::Document& doc, const Model& model, const Dirty& dirty) {
  Materialized& m = *tree_;
  Changes changes;
  changes.all = false;

  // The body: each touched block read again, taken out where it stood and put
  // back where its order says.
  std::vector<std::optional<Block>> fresh;
  fresh.reserve(dirty.body.size());
  for (const std::string& id : dirty.body) {
    VESK_ASSIGN_OR_RETURN(std::optional<Block> b, read_body_block(doc, model, id));
    fresh.push_back(std::move(b));
  }
  bool review = dirty.review;
  size_t k = 0;
  std::vector<size_t> gone;      // positions taken out
  std::vector<Block> arriving;  // blocks to put in
  for (const std::string& id : dirty.body) {
    std::optional<Block>& now = fresh[k++];
    if (refs_.count(id)) review = true;
    BodyChange change;
    change.id = id;
    std::optional<size_t> at = body_index(id);
    if (at) change.before = m.body[*at].text;
    if (at && now && now->order == m.body[*at].order) {
      m.body[*at] = std::move(*now);
    } else {
      if (at) {
        gone.push_back(*at);
        order_.erase(id);
      }
      if (now) {
        order_[id] = now->order;
        arriving.push_back(std::move(*now));
      }
    }
    changes.body.push_back(std::move(change));
  }
  if (!gone.empty() || !arriving.empty()) {
    std::sort(gone.begin(), gone.end());
    std::sort(arriving.begin(), arriving.end(), [](const Block& a, const Block& b) {
      return block_before(a, b.order, b.id);
    });
    std::vector<Block>& body = m.body;
    if (gone.size() + arriving.size() <= 8) {
      for (size_t i = gone.size(); i-- > 0;) body.erase(body.begin() + static_cast<ptrdiff_t>(gone[i]));
      for (Block& b : arriving) {
        auto at = std::lower_bound(body.begin(), body.end(), b, [](const Block& x, const Block& y) {
          return block_before(x, y.order, y.id);
        });
        body.insert(at, std::move(b));
      }
    } else {
      // Many at once: one pass instead of one shift per block.
      std::vector<Block> merged;
      merged.reserve(body.size() - gone.size() + arriving.size());
      size_t g = 0, a = 0;
      for (size_t i = 0; i < body.size(); ++i) {
        if (g < gone.size() && gone[g] == i) {
          ++g;
          continue;
        }
        while (a < arriving.size() && block_before(arriving[a], body[i].order, body[i].id))
          merged.push_back(std::move(arriving[a++]));
        merged.push_back(std::move(body[i]));
      }
      while (a < arriving.size()) merged.push_back(std::move(arriving[a++]));
      body = std::move(merged);
    }
  }

  if (dirty.header) {
    VESK_ASSIGN_OR_RETURN(m.header, materialize_region(doc, model, Region::Header));
  }
  if (dirty.footer) {
    VESK_ASSIGN_OR_RETURN(m.footer, materialize_region(doc, model, Region::Footer));
  }
  if (review) {
    std::set<std::string> refs;
    PositionOf pos = [this](const std::string& id) { return body_index(id); };
    VESK_TRY(read_review(doc, model, m, &refs));
    sort_review(m, pos);
    refs_ = std::move(refs);
  }
  if (dirty.notes) {
    VESK_ASSIGN_OR_RETURN(m.notes, read_notes(doc, model));
  }
  if (dirty.bookmarks) {
    VESK_ASSIGN_OR_RETURN(m.bookmarks, read_bookmarks(doc, model));
  }
  if (dirty.styles) {
    VESK_ASSIGN_OR_RETURN(m.styles, read_styles(doc, model));
  }
  if (dirty.meta) {
    VESK_ASSIGN_OR_RETURN(m.meta, read_meta(doc, model));
  }
  VESK_TRY(update_prefixes(doc, model, dirty));
  changes_ = std::move(changes);
  return vesk::ok();
}

Result<std::string> block_text_in(const crdt::Document& doc, const Model& model, Region region,
                                  std::string_view block) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return vesk::Error("the document has no " + std::string(region_key(region)));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map,
                        child(doc, *map, block, crdt::ObjType::Map));
  if (!block_map) return vesk::Error("no block " + std::string(block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text,
                        child(doc, *block_map, schema::kText, crdt::ObjType::Text));
  if (!text) return std::string();
  return doc.text(*text);
}

Result<std::string> block_text(const crdt::Document& doc, const Model& model,
                               std::string_view block) {
  return block_text_in(doc, model, Region::Body, block);
}

Result<std::vector<std::string>> blocks_in_order_in(const crdt::Document& doc, const Model& model,
                                                    Region region) {
  std::optional<crdt::ObjId> map = model.region(region);
  std::vector<std::string> ids;
  if (!map) return ids;
  VESK_ASSIGN_OR_RETURN(std::vector<detail::OrderEntry> entries, detail::read_orders(doc, *map));
  ids.reserve(entries.size());
  for (auto& e : entries) ids.push_back(std::move(e.id));
  return ids;
}

Result<std::vector<std::string>> blocks_in_order(const crdt::Document& doc, const Model& model) {
  return blocks_in_order_in(doc, model, Region::Body);
}

Result<std::vector<crdt::Mark>> block_marks(const crdt::Document& doc, const Model& model,
                                            Region region, std::string_view block) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return std::vector<crdt::Mark>{};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map,
                        child(doc, *map, block, crdt::ObjType::Map));
  if (!block_map) return vesk::Error("no block " + std::string(block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text,
                        child(doc, *block_map, schema::kText, crdt::ObjType::Text));
  if (!text) return std::vector<crdt::Mark>{};
  return doc.marks(*text);
}

Result<bool> style_is_tombstoned(const crdt::Document& doc, const Model& model,
                                 std::string_view style) {
  if (!model.style_tombstones) return false;
  return flag_at(doc, *model.style_tombstones, style);
}

Result<std::vector<std::string>> style_ids(const crdt::Document& doc, const Model& model) {
  std::vector<std::string> ids;
  if (!model.styles) return ids;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.styles));
  for (std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(bool gone, style_is_tombstoned(doc, model, key));
    if (gone) continue;
    VESK_ASSIGN_OR_RETURN(std::vector<crdt::Value> values, doc.get_all(*model.styles, key));
    bool is_map = std::any_of(values.begin(), values.end(), [](const crdt::Value& v) {
      return v.object_of(crdt::ObjType::Map) != nullptr;
    });
    if (is_map) ids.push_back(std::move(key));
  }
  return ids;
}

Result<std::optional<StyleProps>> style(const crdt::Document& doc, const Model& model,
                                        std::string_view id) {
  if (!model.styles) return std::optional<StyleProps>{};
  VESK_ASSIGN_OR_RETURN(bool gone, style_is_tombstoned(doc, model, id));
  if (gone) return std::optional<StyleProps>{};
  return read_style(doc, *model.styles, id);
}

Result<std::vector<std::string>> change_ids(const crdt::Document& doc, const Model& model) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> order, blocks_in_order(doc, model));
  VESK_ASSIGN_OR_RETURN(std::vector<TrackedChange> changes, read_changes(doc, model, nullptr));
  auto id_at = [&order](size_t i) -> const std::string& { return order[i]; };
  sort_changes(changes, positions_of(order.size(), id_at, {}, changes));
  std::vector<std::string> ids;
  ids.reserve(changes.size());
  for (auto& c : changes) ids.push_back(std::move(c.id));
  return ids;
}

Result<std::optional<TextRange>> change_range(const crdt::Document& doc, const Model& model,
                                              std::string_view change) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.changes, change));
  if (!map) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc, *map, schema::kBlock));
  if (!block) return std::optional<TextRange>{};
  return detail::marked_range(doc, model.body, *block, schema::kChangeMark, change);
}

Result<std::optional<TextRange>> comment_range(const crdt::Document& doc, const Model& model,
                                               std::string_view comment) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comments, comment));
  if (!map) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> block,
                        str_at(doc, *map, schema::kAnchorBlock));
  if (!block) return std::optional<TextRange>{};
  return detail::marked_range(doc, model.body, *block, schema::kCommentMark, comment);
}

Result<std::vector<std::string>> comment_reply_ids(const crdt::Document& doc, const Model& model,
                                                   std::string_view comment) {
  std::vector<std::string> ids;
  if (!model.comment_replies) return ids;
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> list,
                        child(doc, *model.comment_replies, comment, crdt::ObjType::List));
  if (!list) return ids;
  VESK_ASSIGN_OR_RETURN(std::vector<crdt::Value> items, doc.list_items(*list));
  std::set<std::string> seen;
  for (const crdt::Value& item : items) {
    const std::string* id = item.str();
    if (!id || !seen.insert(*id).second) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> reply,
                          child(doc, *model.comment_replies, *id, crdt::ObjType::Map));
    if (reply) ids.push_back(*id);
  }
  return ids;
}

std::optional<crdt::ObjId> region_obj(const crdt::Document& doc, const Model& model,
                                      Region region) {
  if (auto known = model.region(region)) return known;
  auto found = child(doc, model.root, region_key(region), crdt::ObjType::Map);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<crdt::ObjId> block_obj(const crdt::Document& doc, const crdt::ObjId& region_map,
                                     std::string_view block) {
  auto found = child(doc, region_map, block, crdt::ObjType::Map);
  if (!found) return std::nullopt;
  return *found;
}

Result<std::optional<std::string>> meta_str(const crdt::Document& doc, const Model& model,
                                            std::string_view key) {
  if (!model.meta) return std::optional<std::string>{};
  return str_at(doc, *model.meta, key);
}

Result<std::optional<crdt::Bytes>> blob_bytes(const crdt::Document& doc, const Model& model,
                                              std::string_view ref) {
  if (!model.blobs) return std::optional<crdt::Bytes>{};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(*model.blobs, ref));
  if (value) {
    if (const crdt::ByteString* b = value->bytes()) {
      return std::optional<crdt::Bytes>(crdt::Bytes(b->bytes.begin(), b->bytes.end()));
    }
  }
  return std::optional<crdt::Bytes>{};
}

// ---- ids ----

namespace {

void note_prefix(std::set<std::string, std::less<>>& used, std::string_view id) {
  std::string_view p = IdGen::prefix_of(id);
  if (!p.empty()) used.emplace(p);
}

vesk::Status note_keys(const crdt::Document& doc, const std::optional<crdt::ObjId>& map,
                       std::set<std::string, std::less<>>& used, bool with_blocks) {
  if (!map) return vesk::ok();
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*map));
  for (const std::string& key : keys) {
    note_prefix(used, key);
    if (!with_blocks) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc, *map, key, crdt::ObjType::Map));
    if (!entry) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks,
                          child(doc, *entry, schema::kBlocks, crdt::ObjType::Map));
    if (!blocks) continue;
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> block_ids, doc.keys(*blocks));
    for (const std::string& b : block_ids) note_prefix(used, b);
  }
  return vesk::ok();
}

// The prefixes of the ids outside the body: header and footer blocks,
// comments, replies and notes with their own blocks, tracked changes.
vesk::Status note_other_prefixes(const crdt::Document& doc, const Model& model,
                                 std::set<std::string, std::less<>>& used) {
  VESK_TRY(note_keys(doc, model.header, used, false));
  VESK_TRY(note_keys(doc, model.footer, used, false));
  VESK_TRY(note_keys(doc, model.comments, used, true));
  VESK_TRY(note_keys(doc, model.comment_replies, used, true));
  VESK_TRY(note_keys(doc, model.changes, used, false));
  VESK_TRY(note_keys(doc, model.notes, used, true));
  return vesk::ok();
}

// What one body key adds: the prefix of the key and that of the table id
// its block carries (each empty when none).
Result<std::pair<std::string, std::string>> body_key_prefixes(const crdt::Document& doc, const Model& model,
                                                              const std::string& key) {
  std::pair<std::string, std::string> out{std::string(IdGen::prefix_of(key)), std::string()};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block, child(doc, model.body, key, crdt::ObjType::Map));
  if (!block) return out;
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> attrs, child(doc, *block, schema::kAttrs, crdt::ObjType::Map));
  if (!attrs) return out;
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> table, str_at(doc, *attrs, "table"));
  if (table) out.second = std::string(IdGen::prefix_of(*table));
  return out;
}

Result<std::set<std::string, std::less<>>> used_prefixes(const crdt::Document& doc,
                                                         const Model& model) {
  std::set<std::string, std::less<>> used;
  VESK_TRY(note_other_prefixes(doc, model, used));
  // Body blocks, and the table ids their cells carry.
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(model.body));
  for (const std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(auto p, body_key_prefixes(doc, model, key));
    if (!p.first.empty()) used.insert(std::move(p.first));
    if (!p.second.empty()) used.insert(std::move(p.second));
  }
  return used;
}

constexpr int kPrefixDraws = 8;

template <class Used>
ModelResult<IdGen> draw_unused(const crdt::Document& doc, Used&& used) {
  std::string actor_hex = doc.actor().to_hex_string();
  for (int i = 0; i < kPrefixDraws; ++i) {
    std::string prefix = IdGen::draw_prefix(actor_hex);
    auto taken = used(prefix);
    if (!taken) return DocModelError::engine(taken.error());
    if (!*taken) return IdGen::with_prefix(actor_hex, std::move(prefix));
  }
  return DocModelError::id_namespace_exhausted();
}

}  // namespace

ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model) {
  auto used = used_prefixes(doc, model);
  if (!used) return DocModelError::engine(used.error());
  return draw_unused(doc, [&](const std::string& p) -> Result<bool> { return used->count(p) > 0; });
}

ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model, const LiveTree& tree) {
  return draw_unused(doc, [&](const std::string& p) { return tree.prefix_used(doc, model, p); });
}

// ---- the live tree's id prefixes ----

struct LiveTree::Prefixes {
  bool ready = false;
  std::unordered_map<std::string, std::pair<std::string, std::string>> body;  // key -> its prefixes
  std::map<std::string, size_t, std::less<>> body_counts;
  std::set<std::string, std::less<>> others;

  void add(const std::string& p, int by) {
    if (p.empty()) return;
    size_t& n = body_counts[p];
    n = static_cast<size_t>(static_cast<int64_t>(n) + by);
    if (n == 0) body_counts.erase(p);
  }
  vesk::Status set_key(const crdt::Document& doc, const Model& model, const std::string& key, bool present) {
    if (auto it = body.find(key); it != body.end()) {
      add(it->second.first, -1);
      add(it->second.second, -1);
      body.erase(it);
    }
    if (!present) return vesk::ok();
    VESK_ASSIGN_OR_RETURN(auto p, body_key_prefixes(doc, model, key));
    add(p.first, 1);
    add(p.second, 1);
    body.emplace(key, std::move(p));
    return vesk::ok();
  }
};

LiveTree::LiveTree() = default;
void LiveTree::reset_prefixes() { prefixes_.reset(); }
LiveTree::Prefixes& LiveTree::prefixes() const {
  if (!prefixes_) prefixes_ = std::make_unique<Prefixes>();
  return *prefixes_;
}
LiveTree::~LiveTree() = default;
LiveTree::LiveTree(LiveTree&&) noexcept = default;
LiveTree& LiveTree::operator=(LiveTree&&) noexcept = default;

vesk::Result<bool> LiveTree::prefix_used(const crdt::Document& doc, const Model& model,
                                         std::string_view prefix) const {
  Prefixes& p = prefixes();
  if (!p.ready) {
    // Worked out once, then kept up to date with each update.
    Prefixes fresh;
    VESK_TRY(note_other_prefixes(doc, model, fresh.others));
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(model.body));
    for (const std::string& key : keys) VESK_TRY(fresh.set_key(doc, model, key, true));
    fresh.ready = true;
    p = std::move(fresh);
  }
  return p.others.count(prefix) > 0 || p.body_counts.count(prefix) > 0;
}

vesk::Status LiveTree::update_prefixes(const crdt::Document& doc, const Model& model, const Dirty& dirty) {
  Prefixes& p = prefixes();
  if (!p.ready) return vesk::ok();
  for (const std::string& key : dirty.body) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(model.body, key));
    VESK_TRY(p.set_key(doc, model, key, value.has_value()));
  }
  if (dirty.header || dirty.footer || dirty.review || dirty.notes) {
    std::set<std::string, std::less<>> others;
    VESK_TRY(note_other_prefixes(doc, model, others));
    p.others = std::move(others);
  }
  return vesk::ok();
}

}  // namespace qdoc::model
