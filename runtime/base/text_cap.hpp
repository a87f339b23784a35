#pragma once
// Bounding a text that came from outside before it is copied into many
// places (labels of a catalogue, offers and their lower-cased forms).

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::text {

// The text when it has at most `max_bytes` bytes; otherwise its longest
// prefix of whole characters that leaves room for a "…" within `max_bytes`,
// then the "…" (the empty text when `max_bytes` is below the "…"'s 3 bytes).
// A text that is not UTF-8 is cut before a byte 10xxxxxx all the same.
inline std::string capped(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  constexpr std::string_view kEllipsis = "\u2026";
  if (max_bytes < kEllipsis.size()) return std::string();
  size_t end = max_bytes - kEllipsis.size();
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  std::string out(s.substr(0, end));
  out += kEllipsis;
  return out;
}

}  // namespace vesk::text
