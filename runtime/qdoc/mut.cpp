/*
 * Turns edits of blocks, text, marks, comments, tracked changes, notes and styles into writes on
 * one CRDT document. An edit first resolves the map it needs, through handles kept in the
 * context's own model copy, then checks its input and writes. Block inserts all meet in
 * insert_into, which picks an order key between two neighbours and keeps a sorted order cache up
 * to date; body, header and footer each have a lasting cache, while the blocks of comments,
 * replies and notes use a throwaway one. Comments and tracked changes live in two places, a mark
 * on the text and a record naming the block, and the methods that move or remove either must keep
 * the two in step. A step that fails returns at once, and what was written before it stays in the
 * open transaction.
 */
#include "runtime/qdoc/mut.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "runtime/base/text.hpp"
#include "runtime/qdoc/blobstore.hpp"
#include "runtime/qdoc/order.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc {

using detail::child;
using detail::str_at;
using vesk::Error;
using vesk::Result;
using vesk::Status;

namespace {

crdt::Scalar text_scalar(std::string_view s) { return crdt::Scalar(std::string(s)); }

crdt::ByteString byte_string(const crdt::Bytes& b) { return crdt::ByteString{std::string(b.begin(), b.end())}; }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// The model is copied, so the handles that ensure_map fills in later show up in model() and not in
// the caller's object. The document is held by reference and must outlive this context.
DocMut::DocMut(crdt::Document& doc, const model::Model& model, IdGen ids)
    : doc_(doc), model_(model), ids_(std::move(ids)) {}

// ---- maps ----

Result<crdt::ObjId> DocMut::ensure_map(std::optional<crdt::ObjId> model::Model::*field, std::string_view key) {
  // The member pointer picks which cached handle to use. Once it is set, no later call looks the
  // key up in the document again.
  if (model_.*field) return *(model_.*field);
  // A document made before this map existed: look again, then make it.
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> found, child(doc_, model_.root, key, crdt::ObjType::Map));
  // Only a key without a map gets a new one. Putting an object over an existing map would hide
  // what that map holds.
  if (!found) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(model_.root, key, crdt::ObjType::Map));
    found = made;
  }
  // Stored so that the next call takes the early return and model() shows the map.
  model_.*field = *found;
  return *found;
}

// `create` matters for the header and footer only; the body's map comes straight from the model.
// Readers pass false, so that asking about a missing header does not make one.
Result<crdt::ObjId> DocMut::region_map(Region region, bool create) {
  switch (region) {
    case Region::Body: return model_.body;
    case Region::Header:
      if (create) return ensure_map(&model::Model::header, schema::kHeader);
      if (model_.header) return *model_.header;
      break;
    case Region::Footer:
      if (create) return ensure_map(&model::Model::footer, schema::kFooter);
      if (model_.footer) return *model_.footer;
      break;
  }
  // Reached only for a header or footer that the model has no handle for and that the caller did
  // not ask to create. What is found here is returned but not kept in model_.
  if (auto found = model::region_obj(doc_, model_, region)) return *found;
  return Error("the document has no " + std::string(region_key(region)));
}

Result<crdt::ObjId> DocMut::block_map(Region region, std::string_view block) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, region_map(region, false));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> found, child(doc_, map, block, crdt::ObjType::Map));
  if (!found) return Error("no block " + in_quotes(block) + " in the " + std::string(region_key(region)));
  return *found;
}

// ---- blocks ----

Status DocMut::load(const crdt::ObjId& map, OrderCache& cache) {
  VESK_ASSIGN_OR_RETURN(std::vector<detail::OrderEntry> entries, detail::read_orders(doc_, map));
  // Replaces the entries but leaves last_inserted and the chain fields alone, so a reload in the
  // middle of a run of inserts does not end the run.
  cache.entries =
      std::set<detail::OrderEntry>(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  cache.loaded = true;
  return vesk::ok();
}

// Finds the keys on both sides of the gap, `lo` from the anchor and `hi` from the entry after it,
// makes a key between them and writes the block under a fresh id. A bad anchor is reported before
// anything is written or an id is minted.
Result<std::string> DocMut::insert_into(const crdt::ObjId& map, OrderCache& cache,
                                        const std::optional<std::string>& anchor, std::string_view kind) {
  if (!cache.loaded) VESK_TRY(load(map, cache));
  crdt::Bytes lo;
  std::optional<crdt::Bytes> hi;
  bool chained = false;
  if (anchor) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> anchor_map, child(doc_, map, *anchor, crdt::ObjType::Map));
    if (!anchor_map) return Error("no anchor block " + in_quotes(*anchor));
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Bytes> anchor_order, detail::order_of(doc_, *anchor_map));
    if (!anchor_order) return Error("the anchor block " + in_quotes(*anchor) + " has no order");
    // An entry is the order key together with the id, so an anchor whose key was rewritten by
    // another writer is not found here either, and the cache is read again.
    detail::OrderEntry entry{*anchor_order, *anchor};
    auto it = cache.entries.find(entry);
    if (it == cache.entries.end()) {
      // Written by someone else since the cache was filled.
      VESK_TRY(load(map, cache));
      it = cache.entries.find(entry);
      // The anchor does exist in the document, so it is added by hand if the reload did not list
      // it; the code below needs a position to step on from.
      if (it == cache.entries.end()) it = cache.entries.insert(entry).first;
    }
    lo = it->order;
    // With the anchor last in the order, `hi` stays unset and the new key has no upper bound.
    if (auto next = std::next(it); next != cache.entries.end()) hi = next->order;
    chained = cache.last_inserted == *anchor;
  } else if (!cache.entries.empty()) {
    // Without an anchor the block goes first: `lo` stays empty and the present first key is the
    // upper bound. In an empty map both ends are open.
    hi = cache.entries.begin()->order;
  }
  std::string id = ids_.mint();
  std::optional<crdt::ByteView> upper;
  if (hi) upper = crdt::ByteView(*hi);
  crdt::Bytes key;
  // Say A goes in after X, then B after A, then C after B. A is not chained and gets a key_for
  // key. B is chained, so A's key becomes the root and B gets number 1. C keeps that root and gets
  // number 2. The number goes up with each link while the root stays the same.
  if (chained) {
    // Continue the run of inserts that started after the chain's root.
    if (!cache.chain_root) {
      cache.chain_root = lo;
      cache.chain_n = 0;
    }
    key = order::chain_key(*cache.chain_root, ++cache.chain_n, id);
    // A chain key is built from the root and not from the present neighbours, so it has to be
    // checked against them. If it is not strictly between `lo` and `hi`, key_for makes one from
    // the real gap, and the next chained insert starts a new chain from that key.
    if (!(lo < key) || (hi && !(key < *hi))) {
      key = order::key_for(lo, upper, id);
      cache.chain_root.reset();
    }
  } else {
    key = order::key_for(lo, upper, id);
    cache.chain_root.reset();
  }
  VESK_ASSIGN_OR_RETURN(crdt::ObjId block, doc_.put_object(map, id, crdt::ObjType::Map));
  VESK_TRY(doc_.put(block, schema::kOrder, crdt::Scalar(byte_string(key))));
  VESK_TRY(doc_.put_object(block, schema::kText, crdt::ObjType::Text));
  VESK_TRY(doc_.put(block, schema::kKind, text_scalar(kind)));
  // Made together with the block because set_attr refuses to make it later.
  VESK_TRY(doc_.put_object(block, schema::kAttrs, crdt::ObjType::Map));
  // The cache is touched only after every write has succeeded, so it does not list a block that
  // was left half made. `key` may be moved from here because the document was given its own copy
  // above.
  cache.entries.insert(detail::OrderEntry{std::move(key), id});
  cache.last_inserted = id;
  return id;
}

Result<std::string> DocMut::insert_block(const std::optional<std::string>& anchor, std::string_view kind) {
  return insert_block_in(Region::Body, anchor, kind);
}

Result<std::string> DocMut::insert_block_in(Region region, const std::optional<std::string>& anchor,
                                            std::string_view kind) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, region_map(region, true));
  // The region's enum value is the index into orders_, which has three slots; a new region needs a
  // larger array.
  return insert_into(map, orders_[static_cast<size_t>(region)], anchor, kind);
}

Status DocMut::tombstone_block_in(Region region, std::string_view block) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, region_map(region, false));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  // Read before the delete, because the cache entry can only be erased with both the key and the
  // id, and the key goes away with the block.
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Bytes> order, detail::order_of(doc_, bm));
  VESK_TRY(doc_.delete_key(map, block));
  OrderCache& cache = orders_[static_cast<size_t>(region)];
  if (order) cache.entries.erase(detail::OrderEntry{*order, std::string(block)});
  // Ends the run of inserts if its last block is the one removed. Removing an earlier block, even
  // the one the chain started from, needs nothing here, since chain_root is a copy of the key's
  // bytes.
  if (cache.last_inserted == block) {
    cache.last_inserted.clear();
    cache.chain_root.reset();
  }
  return vesk::ok();
}

Status DocMut::set_kind(std::string_view block, std::string_view kind) {
  return set_kind_in(Region::Body, block, kind);
}

Status DocMut::set_kind_in(Region region, std::string_view block, std::string_view kind) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  return doc_.put(bm, schema::kKind, text_scalar(kind));
}

Status DocMut::set_attr(Region region, std::string_view block, std::string_view key, crdt::Scalar value) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> attrs, child(doc_, bm, schema::kAttrs, crdt::ObjType::Map));
  // Every block is made with its map. One is never made here: two replicas
  // making it at once would make two maps, and the attributes put into the
  // map that loses would be lost.
  if (!attrs) return Error("block " + in_quotes(block) + " has no attribute map");
  return doc_.put(*attrs, key, std::move(value));
}

Result<std::string> DocMut::split_block_in(Region region, std::string_view block, uint64_t at, std::string_view kind,
                                           std::span<const std::string> through) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> obj, child(doc_, bm, schema::kText, crdt::ObjType::Text));
  std::string text;
  std::vector<crdt::Mark> marks;
  uint64_t len = 0;
  if (obj) {
    // Text, marks and length are all read before the cut, so every offset below refers to the
    // uncut text.
    VESK_ASSIGN_OR_RETURN(text, doc_.text(*obj));
    VESK_ASSIGN_OR_RETURN(marks, doc_.marks(*obj));
    VESK_ASSIGN_OR_RETURN(len, doc_.length(*obj));
  }
  if (at > len) {
    return Error("offset " + std::to_string(at) + " is past the end of a text of " + std::to_string(len) +
                 " characters");
  }
  // `at` and `len` count characters, not bytes, so the tail is taken with char_slice and not with
  // substr.
  std::string tail(vesk::text::char_slice(text, at, len));
  if (obj && len > at) VESK_TRY(doc_.splice_text(*obj, at, len - at, ""));
  VESK_ASSIGN_OR_RETURN(std::string id,
                        insert_block_in(region, through.empty() ? std::string(block) : through.back(), kind));
  if (tail.empty()) return id;
  // The text has to be in place before the marks: put_mark clamps to the text's length and would
  // silently drop a mark on an empty block.
  VESK_TRY(splice_text_in(region, id, 0, 0, tail));
  // A comment or change anchored only in the moved text moves with it; one
  // that also covers the first part keeps its anchor there.
  std::set<std::pair<std::string, std::string>> anchored_in_head;
  // With a cut at 6, a comment marked on [2, 5) and again on [8, 10) is found here through its
  // first run, so the second run is not carried over and the comment stays with the old block.
  for (const crdt::Mark& m : marks) {
    const std::string* v = std::get_if<std::string>(&m.value);
    if (v && m.start < at && m.start < m.end) anchored_in_head.emplace(m.name, *v);
  }
  // Cut again at the end of each block it passes, the text would leave there
  // an anchor that block holds too; the first one that holds it keeps it.
  std::map<std::pair<std::string, std::string>, std::string> held;
  for (const std::string& passed : through) {
    auto passed_obj = region_text_obj(region, passed);
    if (!passed_obj) continue;
    VESK_ASSIGN_OR_RETURN(std::vector<crdt::Mark> passed_marks, doc_.marks(*passed_obj));
    for (const crdt::Mark& m : passed_marks) {
      const std::string* v = std::get_if<std::string>(&m.value);
      // try_emplace keeps the first block that holds an anchor, which is why `through` has to be
      // in document order.
      if (v && m.start < m.end) held.try_emplace({m.name, *v}, passed);
    }
  }
  // Each anchor that leaves the block, and the block it ends in.
  std::map<std::pair<std::string, std::string>, std::string> moved;
  for (crdt::Mark& m : marks) {
    bool anchor = m.name == schema::kCommentMark || m.name == schema::kChangeMark;
    if (anchor) {
      const std::string* v = std::get_if<std::string>(&m.value);
      if (!v || anchored_in_head.count({m.name, *v})) continue;
      // The anchor stays with a block passed on the way: its mark is not put on the new block, but
      // its record is still pointed at that block below.
      if (auto kept = held.find({m.name, *v}); kept != held.end()) {
        moved.emplace(kept->first, kept->second);
        continue;
      }
      moved.emplace(std::pair(m.name, *v), id);
    }
    // Clips the mark to the moved part and shifts it to the new block's start. With a text of 10
    // cut at 6, a mark on [4, 9) becomes [6, 9) and is put on [0, 3). A mark on [1, 4) gives start
    // 6 and end 4 and is skipped.
    uint64_t start = std::max(m.start, at);
    uint64_t end = std::min(m.end, len);
    if (start >= end) continue;
    // Comment, change and field marks must not grow when text is typed beside them; the other
    // marks take in what is typed at their end.
    crdt::ExpandMark expand = anchor || m.name == schema::kFieldMark ? crdt::ExpandMark::None : crdt::ExpandMark::After;
    VESK_TRY(put_mark(region, id, start - at, end - at, m.name, std::move(m.value), expand));
  }
  // The records have to follow the marks. settle_changes looks for a change's runs only in the
  // block its record names, and tombstone_comment does the same with the anchor block, so a stale
  // name would leave marks behind.
  for (const auto& [anchor, to] : moved) {
    const auto& [name, value] = anchor;
    bool comment = name == schema::kCommentMark;
    auto map = comment ? model_.comments : model_.changes;
    if (!map) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc_, *map, value, crdt::ObjType::Map));
    if (entry) {
      VESK_TRY(doc_.put(*entry, comment ? schema::kAnchorBlock : schema::kBlock, text_scalar(to)));
    }
  }
  return id;
}

Result<std::optional<std::string>> DocMut::last_block_in(Region region) {
  auto map = region_map(region, false);
  // A region without a map has no last block, which is an answer and not an error.
  if (!map) return std::optional<std::string>{};
  OrderCache& cache = orders_[static_cast<size_t>(region)];
  if (!cache.loaded) VESK_TRY(load(*map, cache));
  // Skip entries of blocks removed behind this context's back.
  for (auto it = cache.entries.rbegin(); it != cache.entries.rend(); ++it) {
    if (model::block_obj(doc_, *map, it->id)) return std::optional<std::string>(it->id);
  }
  return std::optional<std::string>{};
}

// ---- text and marks ----

Status DocMut::splice_block(const crdt::ObjId& bm, uint64_t at, uint64_t del, std::string_view text) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> obj, child(doc_, bm, schema::kText, crdt::ObjType::Text));
  if (!obj) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(bm, schema::kText, crdt::ObjType::Text));
    obj = made;
  }
  VESK_ASSIGN_OR_RETURN(uint64_t len, doc_.length(*obj));
  if (at > len) {
    return Error("offset " + std::to_string(at) + " is past the end of a text of " + std::to_string(len) +
                 " characters");
  }
  // Compared with what is left rather than by adding `at` and `del`, which could overflow. In a
  // text of 10 with `at` 3, any count above 7 becomes 7. The check above keeps `len - at` from
  // wrapping.
  del = std::min(del, len - at);
  if (del == 0 && text.empty()) return vesk::ok();
  return doc_.splice_text(*obj, at, del, text);
}

Status DocMut::splice_text(std::string_view block, uint64_t at, uint64_t del, std::string_view text) {
  return splice_text_in(Region::Body, block, at, del, text);
}

Status DocMut::splice_text_in(Region region, std::string_view block, uint64_t at, uint64_t del, std::string_view text) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  return splice_block(bm, at, del, text);
}

Result<crdt::ObjId> DocMut::text_obj(std::string_view block) { return region_text_obj(Region::Body, block); }

Result<crdt::ObjId> DocMut::region_text_obj(Region region, std::string_view block) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId bm, block_map(region, block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> obj, child(doc_, bm, schema::kText, crdt::ObjType::Text));
  if (!obj) return Error("the block " + in_quotes(block) + " has no text");
  return *obj;
}

Status DocMut::put_mark(Region region, std::string_view block, uint64_t start, uint64_t end, std::string_view name,
                        crdt::Scalar value, crdt::ExpandMark expand) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId obj, region_text_obj(region, block));
  VESK_ASSIGN_OR_RETURN(uint64_t len, doc_.length(obj));
  end = std::min(end, len);
  // A range that is empty after clamping, or that starts past the end, succeeds without writing.
  // Anchoring a comment or recording a change treats the same case as an error.
  if (start >= end) return vesk::ok();
  return doc_.mark(obj, start, end, name, std::move(value), expand);
}

Status DocMut::remove_mark(std::string_view block, uint64_t start, uint64_t end, std::string_view name) {
  return remove_mark_in(Region::Body, block, start, end, name);
}

Status DocMut::remove_mark_in(Region region, std::string_view block, uint64_t start, uint64_t end,
                              std::string_view name) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId obj, region_text_obj(region, block));
  VESK_ASSIGN_OR_RETURN(uint64_t len, doc_.length(obj));
  end = std::min(end, len);
  if (start >= end) return vesk::ok();
  return doc_.unmark(obj, start, end, name, crdt::ExpandMark::After);
}

Status DocMut::remove_mark_value_in(Region region, std::string_view block, std::string_view name,
                                    std::string_view value) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId obj, region_text_obj(region, block));
  VESK_ASSIGN_OR_RETURN(std::vector<crdt::Mark> marks, doc_.marks(obj));
  // Unmarking moves no characters, so the runs read once stay right through the whole loop.
  for (const auto& [start, end] : detail::mark_runs(marks, name, value)) {
    VESK_TRY(doc_.unmark(obj, start, end, name, crdt::ExpandMark::None));
  }
  return vesk::ok();
}

// ---- metadata, styles, blobs, fields ----

Status DocMut::set_meta_str(std::string_view key, std::string_view value) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId meta, ensure_map(&model::Model::meta, schema::kMeta));
  return doc_.put(meta, key, text_scalar(value));
}

Status DocMut::set_style(std::string_view style, const StyleValues& properties) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId styles, ensure_map(&model::Model::styles, schema::kStyles));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> props, child(doc_, styles, style, crdt::ObjType::Map));
  // An existing property map is reused, which is what leaves the properties not named here as they
  // are.
  if (!props) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(styles, style, crdt::ObjType::Map));
    props = made;
  }
  for (const auto& [key, value] : properties) VESK_TRY(doc_.put(*props, key, value));
  return vesk::ok();
}

Status DocMut::tombstone_style(std::string_view style) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId gone, ensure_map(&model::Model::style_tombstones, schema::kStyleTombstones));
  // Written whether or not the style is there, so a name this replica does not hold is tombstoned
  // as well.
  VESK_TRY(doc_.put(gone, style, crdt::Scalar(true)));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId styles, ensure_map(&model::Model::styles, schema::kStyles));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> current, doc_.get(styles, style));
  if (current) VESK_TRY(doc_.delete_key(styles, style));
  return vesk::ok();
}

Result<std::string> DocMut::put_blob(crdt::ByteView bytes) {
  if (bytes.empty()) return Error("an empty blob is not stored");
  // A blob of exactly kMaxBlobBytes is still accepted.
  if (bytes.size() > blobstore::kMaxBlobBytes) return Error("the blob is too large to store");
  std::string ref = blobstore::hash_bytes(bytes);
  VESK_ASSIGN_OR_RETURN(crdt::ObjId blobs, ensure_map(&model::Model::blobs, schema::kBlobs));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> held, doc_.get(blobs, ref));
  // The key is the hash of the content, so storing the same bytes twice writes once. A value under
  // the key that is not bytes is replaced.
  if (!held || !held->bytes()) {
    VESK_TRY(doc_.put(blobs, ref, crdt::Scalar(crdt::ByteString{std::string(bytes.begin(), bytes.end())})));
  }
  return ref;
}

Status DocMut::insert_page_number_field(Region region, std::string_view block, uint64_t at) {
  // The character has to go in first, since the mark needs something at [at, at + 1) to cover. An
  // offset past the end fails here, before any mark is put.
  VESK_TRY(splice_text_in(region, block, at, 0, schema::kFieldChar));
  return put_mark(region, block, at, at + 1, schema::kFieldMark, text_scalar(schema::kPageNumberField),
                  crdt::ExpandMark::None);
}

// ---- tracked changes ----

Result<std::string> DocMut::insert_tracked_change(std::string_view block, uint64_t start, uint64_t end,
                                                  std::string_view kind, std::string_view author,
                                                  std::string_view date) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId obj, text_obj(block));
  VESK_ASSIGN_OR_RETURN(uint64_t len, doc_.length(obj));
  end = std::min(end, len);
  // Checked before the changes map is made or an id is minted, so a refused change writes nothing.
  if (start >= end) return Error("a tracked change needs at least one character");
  VESK_ASSIGN_OR_RETURN(crdt::ObjId changes, ensure_map(&model::Model::changes, schema::kChanges));
  std::string id = ids_.mint();
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, doc_.put_object(changes, id, crdt::ObjType::Map));
  VESK_TRY(doc_.put(entry, schema::kAuthor, text_scalar(author)));
  VESK_TRY(doc_.put(entry, schema::kDate, text_scalar(date)));
  VESK_TRY(doc_.put(entry, schema::kKind, text_scalar(kind)));
  // This is how settle_changes finds the text again; the mark in turn carries the change id as its
  // value.
  VESK_TRY(doc_.put(entry, schema::kBlock, text_scalar(block)));
  VESK_TRY(doc_.mark(obj, start, end, schema::kChangeMark, text_scalar(id), crdt::ExpandMark::None));
  return id;
}

Status DocMut::settle_change(std::string_view change, bool accept) {
  const std::string id(change);
  VESK_ASSIGN_OR_RETURN(size_t settled, settle_changes(std::span(&id, 1), accept));
  if (settled == 0) return Error("no tracked change " + in_quotes(change));
  return vesk::ok();
}

// One change wins each character's change mark, so the runs of a block's
// changes never overlap: taken from the last back, none moves or cuts
// another, and together they do what settling the changes one by one does.
Result<size_t> DocMut::settle_changes(std::span<const std::string> changes, bool accept) {
  // Without a changes map there is nothing to settle, and none is made just to find that out.
  if (!model_.changes) return size_t{0};
  const crdt::ObjId records = *model_.changes;
  // The views here and in `seen` and `by_block` point into the caller's strings, which therefore
  // must stay unchanged during the call.
  std::vector<std::string_view> settled;  // the records to drop, in order
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> blocks;  // in the order first named
  // By block: each change there, and whether its text goes.
  std::unordered_map<std::string, std::unordered_map<std::string_view, bool>> by_block;
  for (const std::string& change : changes) {
    // An id named twice is settled and counted once, as the second time its record would already
    // be gone.
    if (!seen.insert(change).second) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc_, records, change, crdt::ObjType::Map));
    if (!entry) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<std::string> kind, str_at(doc_, *entry, schema::kKind));
    VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc_, *entry, schema::kBlock));
    // Counted even if the record names no block; then only the record is dropped.
    settled.push_back(change);
    if (!block) continue;
    auto [at, added] = by_block.try_emplace(*block);
    if (added) blocks.push_back(std::move(*block));
    // True means that the text goes: a deletion when accepting, an insertion when rejecting. Any
    // other kind, or a record without one, gives false both ways and just loses its mark.
    at->second.emplace(change, accept ? kind == schema::kDeletion : kind == schema::kInsertion);
  }
  struct Run {
    uint64_t start, end;
    bool drop_text;
  };
  std::vector<Run> runs;
  for (const std::string& block : blocks) {
    auto obj = text_obj(block);  // the block may be gone: then only the records go
    if (!obj) continue;
    const auto& drop = by_block[block];
    VESK_ASSIGN_OR_RETURN(std::vector<crdt::Mark> marks, doc_.marks(*obj));
    runs.clear();
    for (const crdt::Mark& m : marks) {
      if (m.name != schema::kChangeMark || m.start >= m.end) continue;
      const std::string* v = std::get_if<std::string>(&m.value);
      auto it = v ? drop.find(*v) : drop.end();
      if (it != drop.end()) runs.push_back({m.start, m.end, it->second});
    }
    // With dropped runs [2, 4) and [7, 9), taking [7, 9) first leaves the other where it was read.
    // Taken from the front, the second run would have slid to [5, 7) and the wrong characters
    // would go.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start > b.start; });
    for (const Run& r : runs) {
      if (r.drop_text) {
        VESK_TRY(doc_.splice_text(*obj, r.start, r.end - r.start, ""));
      } else {
        VESK_TRY(doc_.unmark(*obj, r.start, r.end, schema::kChangeMark, crdt::ExpandMark::None));
      }
    }
  }
  // The records go last, so if a text edit fails they are all still there to name their blocks.
  for (std::string_view change : settled) VESK_TRY(doc_.delete_key(records, change));
  return settled.size();
}

Status DocMut::accept_change(std::string_view change) { return settle_change(change, true); }
Status DocMut::reject_change(std::string_view change) { return settle_change(change, false); }

// ---- comments ----

Result<crdt::ObjId> DocMut::live_comment(std::string_view comment) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId comments, ensure_map(&model::Model::comments, schema::kComments));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc_, comments, comment, crdt::ObjType::Map));
  if (!entry) return Error("no comment " + in_quotes(comment));
  VESK_ASSIGN_OR_RETURN(bool deleted, detail::flag_at(doc_, *entry, schema::kDeleted));
  if (deleted) return Error("the comment " + in_quotes(comment) + " was deleted");
  return *entry;
}

Result<std::string> DocMut::insert_comment(std::string_view author, std::string_view date) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId comments, ensure_map(&model::Model::comments, schema::kComments));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId replies, ensure_map(&model::Model::comment_replies, schema::kCommentReplies));
  std::string id = ids_.mint();
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, doc_.put_object(comments, id, crdt::ObjType::Map));
  VESK_TRY(doc_.put(entry, schema::kAuthor, text_scalar(author)));
  VESK_TRY(doc_.put(entry, schema::kDate, text_scalar(date)));
  VESK_TRY(doc_.put_object(entry, schema::kBlocks, crdt::ObjType::Map));
  // The reply list is made with the comment, so that replies from two
  // replicas land in one list.
  VESK_TRY(doc_.put_object(replies, id, crdt::ObjType::List));
  return id;
}

Result<std::string> DocMut::insert_comment_block(std::string_view comment, const std::optional<std::string>& anchor,
                                                 std::string_view kind) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, live_comment(comment));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks, child(doc_, entry, schema::kBlocks, crdt::ObjType::Map));
  if (!blocks) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(entry, schema::kBlocks, crdt::ObjType::Map));
    blocks = made;
  }
  // The lasting caches belong to regions only. A fresh one makes insert_into read this comment's
  // block order on each call, and no run of inserts carries over to the next.
  OrderCache cache;
  return insert_into(*blocks, cache, anchor, kind);
}

Status DocMut::splice_comment_text(std::string_view comment, std::string_view block, uint64_t at, uint64_t del,
                                   std::string_view text) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, live_comment(comment));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks, child(doc_, entry, schema::kBlocks, crdt::ObjType::Map));
  if (!blocks) return Error("the comment " + in_quotes(comment) + " has no blocks");
  std::optional<crdt::ObjId> bm = model::block_obj(doc_, *blocks, block);
  if (!bm) return Error("no block " + in_quotes(block) + " in the comment " + in_quotes(comment));
  return splice_block(*bm, at, del, text);
}

Status DocMut::add_comment_mark(std::string_view block, uint64_t start, uint64_t end, std::string_view comment) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, live_comment(comment));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId obj, text_obj(block));
  VESK_ASSIGN_OR_RETURN(uint64_t len, doc_.length(obj));
  end = std::min(end, len);
  // An empty range is refused because a comment is found in the text only through its mark.
  if (start >= end) return Error("a comment needs at least one character to anchor to");
  VESK_TRY(doc_.mark(obj, start, end, schema::kCommentMark, text_scalar(comment), crdt::ExpandMark::None));
  // tombstone_comment reads this field to know which block to take the mark from.
  return doc_.put(entry, schema::kAnchorBlock, text_scalar(block));
}

Result<std::string> DocMut::add_comment_reply(std::string_view comment, std::string_view author, std::string_view date,
                                              std::string_view text) {
  // Called only for its check; the entry is not needed.
  VESK_TRY(live_comment(comment));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId replies, ensure_map(&model::Model::comment_replies, schema::kCommentReplies));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> list, child(doc_, replies, comment, crdt::ObjType::List));
  if (!list) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(replies, comment, crdt::ObjType::List));
    list = made;
  }
  std::string id = ids_.mint();
  // The replies map holds two sorts of entry side by side: a list of reply ids under each
  // comment's id, and a record under each reply's own id.
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, doc_.put_object(replies, id, crdt::ObjType::Map));
  VESK_TRY(doc_.put(entry, schema::kComment, text_scalar(comment)));
  VESK_TRY(doc_.put(entry, schema::kAuthor, text_scalar(author)));
  VESK_TRY(doc_.put(entry, schema::kDate, text_scalar(date)));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId blocks, doc_.put_object(entry, schema::kBlocks, crdt::ObjType::Map));
  OrderCache cache;
  VESK_ASSIGN_OR_RETURN(std::string block, insert_into(blocks, cache, std::nullopt, schema::kParagraph));
  if (auto bm = model::block_obj(doc_, blocks, block)) VESK_TRY(splice_block(*bm, 0, 0, text));
  VESK_ASSIGN_OR_RETURN(uint64_t n, doc_.length(*list));
  // The id joins the end of the list only once the reply is complete, so a failure on the way
  // leaves no half-made reply listed.
  VESK_TRY(doc_.insert(*list, n, text_scalar(id)));
  return id;
}

Status DocMut::tombstone_comment(std::string_view comment) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId comments, ensure_map(&model::Model::comments, schema::kComments));
  // Looked up directly rather than through live_comment, so deleting a comment a second time
  // succeeds.
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc_, comments, comment, crdt::ObjType::Map));
  if (!entry) return Error("no comment " + in_quotes(comment));
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc_, *entry, schema::kAnchorBlock));
  VESK_TRY(doc_.put(*entry, schema::kDeleted, crdt::Scalar(true)));
  // The anchor block may have been removed since. The comment then counts as deleted all the same,
  // instead of failing for want of a text to unmark.
  if (block && text_obj(*block)) {
    VESK_TRY(remove_mark_value_in(Region::Body, *block, schema::kCommentMark, comment));
  }
  return vesk::ok();
}

// ---- notes and bookmarks ----

Result<std::string> DocMut::insert_note(std::string_view marker, std::string_view text) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId notes, ensure_map(&model::Model::notes, schema::kNotes));
  std::string id = ids_.mint();
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, doc_.put_object(notes, id, crdt::ObjType::Map));
  VESK_TRY(doc_.put(entry, schema::kMarkerText, text_scalar(marker)));
  VESK_ASSIGN_OR_RETURN(crdt::ObjId blocks, doc_.put_object(entry, schema::kBlocks, crdt::ObjType::Map));
  OrderCache cache;
  // The note's text lives in an ordinary block, made first and filled after, the same way as a
  // reply's.
  VESK_ASSIGN_OR_RETURN(std::string block, insert_into(blocks, cache, std::nullopt, schema::kParagraph));
  if (auto bm = model::block_obj(doc_, blocks, block)) VESK_TRY(splice_block(*bm, 0, 0, text));
  return id;
}

Status DocMut::set_bookmark(std::string_view name, std::string_view block, uint64_t offset) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId marks, ensure_map(&model::Model::bookmarks, schema::kBookmarks));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc_, marks, name, crdt::ObjType::Map));
  // Setting a name that exists moves the bookmark by rewriting its fields in the same entry.
  if (!entry) {
    VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc_.put_object(marks, name, crdt::ObjType::Map));
    entry = made;
  }
  VESK_TRY(doc_.put(*entry, schema::kBlock, text_scalar(block)));
  // The offset is stored as a signed number. One above INT64_MAX, such as 2^63, would turn
  // negative in a plain cast, so it is held at INT64_MAX.
  int64_t off = offset > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(offset);
  return doc_.put(*entry, schema::kOffset, crdt::Scalar(off));
}

Status DocMut::remove_bookmark(std::string_view name) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId marks, ensure_map(&model::Model::bookmarks, schema::kBookmarks));
  // Asks for a value of any type, not just a map, so whatever sits under the name can be removed.
  // Unlike tombstone_style, a missing name is an error.
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> current, doc_.get(marks, name));
  if (!current) return Error("no bookmark " + in_quotes(name));
  return doc_.delete_key(marks, name);
}

}  // namespace qdoc
