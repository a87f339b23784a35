#include "runtime/qdoc/order.hpp"

namespace qdoc::order {
namespace {

using crdt::Bytes;
using crdt::ByteView;

// Appends a tail that compares above `rest` with nothing bounding it above.
void append_after(Bytes& out, ByteView rest) {
  for (uint8_t b : rest) {
    if (b < 255) {
      out.push_back(static_cast<uint8_t>(b + (256 - b) / 2));
      return;
    }
    out.push_back(255);
  }
  out.push_back(128);
}

// Appends a non-empty tail below `rest` that is no prefix of it and does not
// end in 0; false when `rest` is all zeros (nothing fits).
bool append_before(Bytes& out, ByteView rest) {
  for (uint8_t b : rest) {
    if (b >= 2) {
      out.push_back(static_cast<uint8_t>(b / 2));
      return true;
    }
    if (b == 1) {
      out.push_back(0);
      out.push_back(128);
      return true;
    }
    out.push_back(0);
  }
  return false;
}

Bytes after(ByteView lo) {
  Bytes out;
  append_after(out, lo);
  return out;
}

}  // namespace

Bytes between(ByteView lo, std::optional<ByteView> hi) {
  if (!hi) return after(lo);
  Bytes out;
  size_t i = 0;
  while (i < lo.size() && i < hi->size() && lo[i] == (*hi)[i]) {
    out.push_back(lo[i]);
    ++i;
  }
  if (i == lo.size()) {
    if (i < hi->size() && append_before(out, hi->subspan(i))) return out;
    return after(lo);  // equal keys, or `hi` is `lo` followed by zeros
  }
  if (i == hi->size() || lo[i] > (*hi)[i]) return after(lo);  // out of order
  int a = lo[i];
  int b = (*hi)[i];
  if (b - a >= 2) {
    out.push_back(static_cast<uint8_t>(a + (b - a) / 2));
    return out;
  }
  out.push_back(static_cast<uint8_t>(a));
  append_after(out, lo.subspan(i + 1));
  return out;
}

Bytes key_for(ByteView lo, std::optional<ByteView> hi, std::string_view id) {
  Bytes key = between(lo, hi);
  key.insert(key.end(), id.begin(), id.end());
  return key;
}

Bytes chain_key(ByteView root, uint64_t n, std::string_view id) {
  Bytes key(root.begin(), root.end());
  // n as its byte count, then its bytes big-endian: longer numbers sort later.
  uint8_t len = 0;
  for (uint64_t v = n; v != 0; v >>= 8) ++len;
  key.push_back(len);
  for (int i = len - 1; i >= 0; --i) key.push_back(static_cast<uint8_t>(n >> (8 * i)));
  key.insert(key.end(), id.begin(), id.end());
  return key;
}

}  // namespace qdoc::order
