#pragma once
// A fuzz target's input read front to back, in the pieces the targets' byte
// codes are spelt in (their seed writers spell the same). A spent input reads
// as zeros, so every input is a valid script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_input {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  size_t remaining() const { return n_; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // One of `count` (0 when there is nothing to choose); always takes a byte.
  size_t choose(size_t count) {
    uint8_t b = byte();
    return count == 0 ? 0 : b % count;
  }
  bool flag() { return (byte() & 1) != 0; }
  // Numbers are little-endian.
  uint16_t u16() {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (uint16_t{byte()} << 8));
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t{byte()} << (8 * k);
    return v;
  }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  // A text of a two-byte length and that many bytes.
  std::string text() { return take(u16()); }
  // A text of a one-byte length, at most `max`, and that many bytes.
  std::string str(size_t max) { return take(std::min<size_t>(byte(), max)); }

 private:
  // The next `len` bytes, or what is left when fewer are.
  std::string take(size_t len) {
    len = std::min(len, n_);
    std::string out(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    n_ -= len;
    return out;
  }

  const uint8_t* p_;
  size_t n_;
};

}  // namespace fuzz_input
