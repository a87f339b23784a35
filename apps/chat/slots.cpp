/*
 * Walks a path of keys down from a given object, either just to judge it or to create what is
 * absent. Both walks classify each key they read through the same helper, so they agree on what
 * blocks a path. The creating walk reads up to the first absent key and from there on only writes.
 */
#include "apps/chat/slots.hpp"

#include "apps/chat/layout.hpp"

namespace chat {

namespace {

enum class SlotState { Absent, Holds, Blocked };

// What `key` of the map `parent` holds, judged against the wanted kind.
SlotState slot_state(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key, crdt::ObjType type,
                     crdt::ObjId* found) {
  auto got = doc.get(parent, key);
  // Calling this Absent would let object_path put a new object over a value it could not read.
  if (!got) return SlotState::Blocked;
  if (!*got) return SlotState::Absent;
  const crdt::ObjId* obj = (*got)->object_of(type);
  if (!obj) return SlotState::Blocked;
  *found = *obj;
  return SlotState::Holds;
}

}  // namespace

bool object_path_usable(const crdt::Document& doc, const crdt::ObjId& from,
                        std::initializer_list<std::string_view> keys, crdt::ObjType last) {
  crdt::ObjId at = from;
  size_t i = 0;
  for (std::string_view key : keys) {
    // With two keys, i becomes 1, then 2: the first must hold a map, the second the kind `last`.
    crdt::ObjType type = ++i == keys.size() ? last : crdt::ObjType::Map;
    crdt::ObjId next;
    switch (slot_state(doc, at, key, type, &next)) {
      case SlotState::Absent: return true;
      case SlotState::Blocked: return false;
      case SlotState::Holds: at = next; break;
    }
  }
  return true;
}

vesk::Result<std::optional<crdt::ObjId>> object_path(crdt::Document& doc, const crdt::ObjId& from,
                                                     std::initializer_list<std::string_view> keys, crdt::ObjType last,
                                                     std::string_view fault) {
  crdt::ObjId at = from;
  bool creating = false;
  size_t i = 0;
  for (std::string_view key : keys) {
    const bool is_last = ++i == keys.size();
    crdt::ObjType type = is_last ? last : crdt::ObjType::Map;
    if (!creating) {
      crdt::ObjId next;
      switch (slot_state(doc, at, key, type, &next)) {
        // The continue moves on to the next key, past the creation below; the break for Absent
        // leaves only the switch and so reaches it.
        case SlotState::Holds: at = next; continue;
        case SlotState::Blocked: return std::optional<crdt::ObjId>{};  // nothing written so far
        case SlotState::Absent: creating = true; break;
      }
    }
    // Below a new object every key is absent, so the rest cannot be blocked.
    auto made = doc.put_object(at, key, type);
    if (!made) return internal_fault(is_last ? fault : std::string_view("put map"), made.error());
    at = *made;
  }
  return std::optional<crdt::ObjId>(at);
}

}  // namespace chat
