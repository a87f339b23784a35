#pragma once
// Where the writers find, or make, the maps and lists they write into. Only an
// absent key gets a new object: a key holding a value of another kind (a peer's
// newer layout, a stray write) is left alone and the writer does nothing,
// rather than replacing, say, a channel's whole message list with an empty one.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// Whether the path of keys below `from` can hold objects: every key on it, in
// turn, is absent (and so is everything after it) or holds a map, the last
// one an object of kind `last`. A failed read counts as blocked.
bool object_path_usable(const crdt::Document& doc, const crdt::ObjId& from,
                        std::initializer_list<std::string_view> keys, crdt::ObjType last);

// The object at the end of the path, with the absent keys on the way created
// (maps, the last one of kind `last`); nothing when the path is not usable, and
// then nothing was written. The engine refusing to create an object here is an
// internal fault (layout.hpp): "put map" on the way, `fault` for the last one.
vesk::Result<std::optional<crdt::ObjId>> object_path(crdt::Document& doc, const crdt::ObjId& from,
                                                     std::initializer_list<std::string_view> keys, crdt::ObjType last,
                                                     std::string_view fault);

// The map at the path, made where absent ("put map" when the engine refuses).
inline vesk::Result<std::optional<crdt::ObjId>> map_path(crdt::Document& doc, const crdt::ObjId& from,
                                                         std::initializer_list<std::string_view> keys) {
  return object_path(doc, from, keys, crdt::ObjType::Map, "put map");
}

}  // namespace chat
