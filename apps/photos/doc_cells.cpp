/*
 * Finds, creates and rewrites values under keys of the document, allowing for a key that holds
 * several values at once. The object readers and the `ensure_` functions rest on `objects_at`,
 * which keeps the engine's order, so taking the first match gives the same choice wherever that
 * order is the same. `values_in` and `put_json_text_in` work over several maps standing for one
 * record, and both depend on the order of the maps passed in.
 */
#include "apps/photos/doc_cells.hpp"

#include <cmath>
#include <limits>

namespace photos {

namespace {

std::vector<crdt::ObjId> objects_at(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key,
                                    crdt::ObjType type) {
  std::vector<crdt::ObjId> out;
  auto values = doc.get_all(object, key);
  if (!values) return out;
  // Values of another kind are skipped without ending the search: for a text, map A, a list and
  // map B, asking for maps gives A, B.
  for (const crdt::Value& v : *values)
    if (const crdt::ObjId* id = v.object_of(type)) out.push_back(*id);
  return out;
}

// An existing object is reused because putting a new one would set an empty object in place of its
// contents.
vesk::Result<crdt::ObjId> ensure_object(crdt::Document& doc, const crdt::ObjId& object, std::string_view key,
                                        crdt::ObjType type) {
  std::vector<crdt::ObjId> found = objects_at(doc, object, key, type);
  if (!found.empty()) return found.front();
  return doc.put_object(object, key, type);
}

}  // namespace

std::vector<crdt::ObjId> map_objects_at(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  return objects_at(doc, object, key, crdt::ObjType::Map);
}

std::vector<crdt::ObjId> list_objects_at(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  return objects_at(doc, object, key, crdt::ObjType::List);
}

std::optional<crdt::ObjId> get_map_object(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  std::vector<crdt::ObjId> found = map_objects_at(doc, object, key);
  if (found.empty()) return std::nullopt;
  return found.front();
}

vesk::Result<crdt::ObjId> ensure_map(crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  return ensure_object(doc, object, key, crdt::ObjType::Map);
}

vesk::Result<crdt::ObjId> ensure_list(crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  return ensure_object(doc, object, key, crdt::ObjType::List);
}

std::vector<std::string> read_string_list(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  std::vector<std::string> out;
  std::vector<crdt::ObjId> lists = list_objects_at(doc, object, key);
  if (lists.empty()) return out;
  auto items = doc.list_items(lists.front());
  if (!items) return out;
  // Items that are not text are dropped, so a position in the result may differ from the list's:
  // "a", 3, "b" gives "b" index 1, not 2.
  for (const crdt::Value& v : *items)
    if (const std::string* text = v.str()) out.push_back(*text);
  return out;
}

std::vector<crdt::Value> values_in(const crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key) {
  std::vector<crdt::Value> out;
  for (const crdt::ObjId& map : maps) {
    auto values = doc.get_all(map, key);
    if (!values) continue;
    for (crdt::Value& v : *values) out.push_back(std::move(v));
  }
  return out;
}

// With maps A, B and C where B and C hold the key, both are rewritten and A is left alone, so
// `values_in` meets the new text first. If a put fails, the function returns at once and maps
// already written keep the new text.
vesk::Status put_json_text_in(crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key,
                              const std::string& json) {
  bool written = false;
  for (const crdt::ObjId& map : maps) {
    auto value = doc.get(map, key);
    if (!value || !*value) continue;
    VESK_TRY(doc.put(map, key, crdt::Scalar(json)));
    written = true;
  }
  if (!written && !maps.empty()) VESK_TRY(doc.put(maps.front(), key, crdt::Scalar(json)));
  return vesk::ok();
}

}  // namespace photos
