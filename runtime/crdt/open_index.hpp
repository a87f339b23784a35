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

// Makes the table n slots (a power of two, room for every kept slot), each
// kept slot placed again by the hash it keeps: growing reads no key again.
template <class Slot, class IsEmpty>
void resize_slots(std::vector<Slot>& s, size_t n, IsEmpty is_empty) {
  std::vector<Slot> old(n, Slot{});
  old.swap(s);
  const size_t mask = n - 1;
  for (const Slot& k : old) {
    if (is_empty(k)) continue;
    size_t i = k.hash & mask;
    while (!is_empty(s[i])) i = (i + 1) & mask;
    s[i] = k;
  }
}

}  // namespace crdt::detail
