#pragma once
// Cursor awareness for the room tests: a cursor at an offset in block "b" is
// what a peer says, and the offset is what the test reads back from an event.

#include <cstdint>
#include <variant>

#include "runtime/collab/types.hpp"

namespace vesk_collab_test {

inline vesk_collab::Awareness cursor(uint64_t n) {
  return vesk_collab::Awareness{vesk_collab::AwarenessPath{{"wp_block", "b"}}, vesk_collab::CursorAt{n}};
}

// The cursor's offset; 0 for any other event.
inline uint64_t cursor_of(const vesk_collab::CollabEvent& e) {
  const auto* a = e.get<vesk_collab::AwarenessEvent>();
  if (!a) return 0;
  const auto* c = std::get_if<vesk_collab::CursorAt>(&a->awareness.body);
  return c ? c->offset : 0;
}

}  // namespace vesk_collab_test
