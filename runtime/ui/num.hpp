#pragma once
// Number conversions for values read from documents and peers.

#include <cstddef>
#include <cstdint>

namespace vesk_ui::num {

// A count or offset stored as a signed integer, as an unsigned size: negative
// values count as 0 (a peer's -1 never becomes a huge size).
constexpr std::size_t usize_of_i64(int64_t value) {
  static_assert(sizeof(std::size_t) >= sizeof(int64_t), "sizes must hold every i64 >= 0");
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

}  // namespace vesk_ui::num
