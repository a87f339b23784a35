// Point reads: one block's text or marks, the blocks in order, a style, a
// change, a comment, an object or a blob, read from the engine without
// materialising the document.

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
using namespace readers;

// Walks from the region map to the block map to its text object. A missing region or block is an
// error, while a block that has no text object reads as an empty string.
Result<std::string> block_text_in(const crdt::Document& doc, const Model& model, Region region,
                                  std::string_view block) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return vesk::Error("the document has no " + std::string(region_key(region)));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map, child(doc, *map, block, crdt::ObjType::Map));
  if (!block_map) return vesk::Error("no block " + std::string(block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text, child(doc, *block_map, schema::kText, crdt::ObjType::Text));
  if (!text) return std::string();
  return doc.text(*text);
}

Result<std::string> block_text(const crdt::Document& doc, const Model& model, std::string_view block) {
  return block_text_in(doc, model, Region::Body, block);
}

// Fetches only the order entries of the region, not the blocks' contents, and keeps the sequence
// they come in. A region the model does not have gives an empty list, not an error.
Result<std::vector<std::string>> blocks_in_order_in(const crdt::Document& doc, const Model& model, Region region) {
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

// Follows the same path as block_text_in(), but a missing region simply has no marks. An unknown
// block in an existing region is still an error, so the two cases can be told apart.
Result<std::vector<crdt::Mark>> block_marks(const crdt::Document& doc, const Model& model, Region region,
                                            std::string_view block) {
  std::optional<crdt::ObjId> map = model.region(region);
  if (!map) return std::vector<crdt::Mark>{};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map, child(doc, *map, block, crdt::ObjType::Map));
  if (!block_map) return vesk::Error("no block " + std::string(block));
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text, child(doc, *block_map, schema::kText, crdt::ObjType::Text));
  if (!text) return std::vector<crdt::Mark>{};
  return doc.marks(*text);
}

Result<bool> style_is_tombstoned(const crdt::Document& doc, const Model& model, std::string_view style) {
  // Without a tombstone map no style can have been tombstoned.
  if (!model.style_tombstones) return false;
  return flag_at(doc, *model.style_tombstones, style);
}

// Lists the styles that can be used: a tombstone hides a style even while its key is still
// present, and a key counts only if it holds a map.
Result<std::vector<std::string>> style_ids(const crdt::Document& doc, const Model& model) {
  std::vector<std::string> ids;
  if (!model.styles) return ids;
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*model.styles));
  for (std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(bool gone, style_is_tombstoned(doc, model, key));
    if (gone) continue;
    // A key can hold several values at once, and one map among them is enough. A key with both a
    // plain value and a map is therefore still listed.
    VESK_ASSIGN_OR_RETURN(std::vector<crdt::Value> values, doc.get_all(*model.styles, key));
    bool is_map = std::any_of(values.begin(), values.end(),
                              [](const crdt::Value& v) { return v.object_of(crdt::ObjType::Map) != nullptr; });
    if (is_map) ids.push_back(std::move(key));
  }
  return ids;
}

// A missing styles map and a tombstoned style both give an empty optional. The tombstone is
// checked before reading, so the properties still stored under a tombstoned id are not returned.
Result<std::optional<StyleProps>> style(const crdt::Document& doc, const Model& model, std::string_view id) {
  if (!model.styles) return std::optional<StyleProps>{};
  VESK_ASSIGN_OR_RETURN(bool gone, style_is_tombstoned(doc, model, id));
  if (gone) return std::optional<StyleProps>{};
  return read_style(doc, *model.styles, id);
}

// Gives the change ids in the order sort_changes() puts them, using each block's index in the body
// as its position. With blocks p, q, r, a change in q is placed by index 1. Only the block ids are
// needed for this, so the blocks themselves are not read.
Result<std::vector<std::string>> change_ids(const crdt::Document& doc, const Model& model) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> order, blocks_in_order(doc, model));
  VESK_ASSIGN_OR_RETURN(std::vector<TrackedChange> changes, read_changes(doc, model, nullptr));
  // Returns references into order, which therefore has to outlive the sort below.
  auto id_at = [&order](size_t i) -> const std::string& { return order[i]; };
  sort_changes(changes, positions_of(order.size(), id_at, {}, changes));
  std::vector<std::string> ids;
  ids.reserve(changes.size());
  for (auto& c : changes) ids.push_back(std::move(c.id));
  return ids;
}

// Goes in two steps: the change's record names its block, then that block's text is searched for
// the mark carrying the change id. An unknown change, or a record that names no block, gives an
// empty optional.
Result<std::optional<TextRange>> change_range(const crdt::Document& doc, const Model& model, std::string_view change) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.changes, change));
  if (!map) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc, *map, schema::kBlock));
  if (!block) return std::optional<TextRange>{};
  return detail::marked_range(doc, model.body, *block, schema::kChangeMark, change);
}

// Works like change_range(), except that a comment's record names its block under the anchor key
// and the text carries the comment mark.
Result<std::optional<TextRange>> comment_range(const crdt::Document& doc, const Model& model,
                                               std::string_view comment) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> map, entry_map(doc, model.comments, comment));
  if (!map) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> block, str_at(doc, *map, schema::kAnchorBlock));
  if (!block) return std::optional<TextRange>{};
  return detail::marked_range(doc, model.body, *block, schema::kCommentMark, comment);
}

// One map serves two purposes here: under a comment's id it holds the list of reply ids, and under
// a reply's id the map of that reply. Both lookups ask for the expected type, so an id of the
// other kind is not mistaken for a match.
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
    // Keeps the first occurrence of each id and drops items that are not strings: a list of a, b,
    // a gives a, b.
    if (!id || !seen.insert(*id).second) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> reply,
                          child(doc, *model.comment_replies, *id, crdt::ObjType::Map));
    // A listed id whose reply map is absent is left out.
    if (reply) ids.push_back(*id);
  }
  return ids;
}

// Uses the object the model already knows and otherwise looks under the root, so a region the
// model does not hold can still be found. A failed read and an absent region both come back as
// nullopt.
std::optional<crdt::ObjId> region_obj(const crdt::Document& doc, const Model& model, Region region) {
  if (auto known = model.region(region)) return known;
  auto found = child(doc, model.root, region_key(region), crdt::ObjType::Map);
  if (!found) return std::nullopt;
  return *found;
}

// As with region_obj(), a failed read looks the same as an absent block; use block_text_in() or
// block_marks() where the difference matters.
std::optional<crdt::ObjId> block_obj(const crdt::Document& doc, const crdt::ObjId& region_map, std::string_view block) {
  auto found = child(doc, region_map, block, crdt::ObjType::Map);
  if (!found) return std::nullopt;
  return *found;
}

Result<std::optional<std::string>> meta_str(const crdt::Document& doc, const Model& model, std::string_view key) {
  if (!model.meta) return std::optional<std::string>{};
  return str_at(doc, *model.meta, key);
}

// A missing blobs map, an unknown reference and a value that is not bytes all give an empty
// optional. The bytes are copied out, so the result does not depend on the value read here.
Result<std::optional<crdt::Bytes>> blob_bytes(const crdt::Document& doc, const Model& model, std::string_view ref) {
  if (!model.blobs) return std::optional<crdt::Bytes>{};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(*model.blobs, ref));
  if (value) {
    if (const crdt::ByteString* b = value->bytes()) {
      return std::optional<crdt::Bytes>(crdt::Bytes(b->bytes.begin(), b->bytes.end()));
    }
  }
  return std::optional<crdt::Bytes>{};
}

}  // namespace qdoc::model
