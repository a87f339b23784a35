// Hostile bytes for the broker wire: decoded as one frame, and cut as a
// stream into frames in uneven pieces. Every input must give frames or a
// frame error, never a crash, a hang or an allocation past the frame bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/collab/wire.hpp"

namespace {

constexpr size_t kMax = 1 << 20;

void decode(std::span<const uint8_t> bytes) {
  auto frame = vesk_collab::decode_frame(bytes, kMax);
  if (!frame) return;
  // What decodes must encode again into a frame that decodes.
  auto again = vesk_collab::encode_frame(*frame, kMax * 2);
  if (!again) return;
  if (!vesk_collab::decode_frame(*again, kMax * 2)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  decode(input);

  vesk_collab::FrameReader reader(kMax);
  size_t at = 0;
  size_t step = 1;
  while (at < size) {
    size_t n = std::min(step, size - at);
    reader.append(input.subspan(at, n));
    at += n;
    step = step * 3 % 4093 + 1;
    while (true) {
      auto next = reader.next();
      if (!next) return 0;
      if (!*next) break;
      decode(**next);
    }
  }
  (void)reader.at_end();
  return 0;
}
