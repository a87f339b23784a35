#pragma once
// Tables found by open addressing with linear probing over a power-of-two
// number of slots, each slot keeping the hash it was placed by.

#include <cstddef>
#include <vector>

namespace crdt::detail {

// Empties slot i, moving back the later slots of its run that may sit there,
// so that a lookup never meets a hole inside the run it walks.
template <class Slot, class IsEmpty>
void erase_slot(std::vector<Slot>& s, size_t i, IsEmpty is_empty) {
  const size_t mask = s.size() - 1;
  for (size_t j = (i + 1) & mask; !is_empty(s[j]); j = (j + 1) & mask) {
    const size_t home = s[j].hash & mask;
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    s[i] = s[j];
    i = j;
  }
  s[i] = Slot{};
}

}  // namespace crdt::detail
