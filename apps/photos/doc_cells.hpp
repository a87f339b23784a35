#pragma once
// The cells of the photos document: maps, lists and scalars under a key, and
// JSON cells (a text scalar holding a record's compact JSON).
//
// Readers never fail: an engine error while reading counts as no value. After
// concurrent writes a key holds several values; "every value" means all of
// them in the engine's order (the winner first, the same order on every
// replica), and where two replicas created an object under one key at once the
// key holds several objects, all of which the "every object" readers see.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/record_json.hpp"
#include "runtime/actions/cells.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

// ---- objects under a key ----

// Every value of the key that is a map object, in order; empty when there is
// none or the key cannot be read.
std::vector<crdt::ObjId> map_objects_at(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
// The same for list objects.
std::vector<crdt::ObjId> list_objects_at(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
// The first map object among the key's values.
std::optional<crdt::ObjId> get_map_object(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
// The first map object among the key's values; when there is none (no value,
// only other kinds, or a read error) a new empty map put at the key. The
// engine's error when that put fails.
vesk::Result<crdt::ObjId> ensure_map(crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
// The same for a list object.
vesk::Result<crdt::ObjId> ensure_list(crdt::Document& doc, const crdt::ObjId& object, std::string_view key);

// ---- scalars (the key's winning value) ----

// As every adapter reads them (runtime/actions/cells.hpp); an unsigned
// integer above the signed range reads clamped.
using vesk_actions::bool_cell;
using vesk_actions::number_cell;
using vesk_actions::scalar_cell;
using vesk_actions::string_cell;
// The text scalars of the first list object at the key, in list order; empty
// when the key holds no list.
std::vector<std::string> read_string_list(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);

// ---- values of a key across several maps ----

// Every value of the key in each map, the maps in order and each key's values
// in order.
std::vector<crdt::Value> values_in(const crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key);

// ---- JSON cells ----

// The values that are text scalars reading as T, in order; others are passed over.
template <class T>
std::vector<T> readable_values(std::span<const crdt::Value> values) {
  std::vector<T> out;
  for (const crdt::Value& v : values)
    if (const std::string* text = v.str())
      if (auto read = from_json<T>(*text)) out.push_back(std::move(read).value());
  return out;
}
template <class T>
std::optional<T> first_readable(std::span<const crdt::Value> values) {
  for (const crdt::Value& v : values)
    if (const std::string* text = v.str())
      if (auto read = from_json<T>(*text)) return std::move(read).value();
  return std::nullopt;
}

// The readable values of one JSON cell.
template <class T>
std::vector<T> get_json_field(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  const crdt::ObjId maps[] = {object};
  return readable_values<T>(values_in(doc, maps, key));
}
template <class T>
std::optional<T> first_json_field(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  const crdt::ObjId maps[] = {object};
  return first_readable<T>(values_in(doc, maps, key));
}

// Puts the value's JSON text at the key.
template <class T>
vesk::Status put_json_field(crdt::Document& doc, const crdt::ObjId& object, std::string_view key, const T& value) {
  return doc.put(object, key, crdt::Scalar(to_json(value)));
}

// Puts a JSON text under the key into every map that holds the key, or into
// the first map when none does, so that no other map's older value is read
// before it. Nothing when there is no map.
vesk::Status put_json_text_in(crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key,
                              const std::string& json);
template <class T>
vesk::Status put_json_in(crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key, const T& value) {
  return put_json_text_in(doc, maps, key, to_json(value));
}

}  // namespace photos
