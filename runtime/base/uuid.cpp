/*
 * Reads a UUID from text into 16 bytes, writes it back as lower-case hex and makes random ones.
 * Parsing takes off a URN or brace wrapper, picks the hyphenated or plain form by length alone,
 * and leaves the digits to one shared reader; the hyphenated output is cut from the plain one.
 */
#include "runtime/base/uuid.hpp"

#include <uuid/uuid.h>

namespace vesk {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  std::array<uint8_t, 16> out{};
  size_t byte = 0;
  for (size_t i = 0; i < s.size();) {
    // Hyphens are required at these four places and skipped singly; the digit groups between them
    // have even lengths, so a pair never straddles one.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_digit(s[i]);
    // A last digit without a partner gives -1 and is refused, without reading past the end.
    int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
    if (hi < 0 || lo < 0 || byte >= 16) return std::nullopt;
    out[byte++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  if (byte != 16) return std::nullopt;
  return Uuid(out);
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // 45 is the 9-character prefix plus 36, so a URN holds the hyphenated form. The prefix must be
  // lower case; the digits need not be.
  if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn) text.remove_prefix(kUrn.size());
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

Uuid Uuid::new_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) out[i] = raw[i];
  // Sets version 4 in the high half of byte 6 and the variant bits 10 in byte 8: 0xFF becomes 0x4F
  // and 0xBF.
  out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  return Uuid(out);
}

bool Uuid::is_nil() const {
  for (uint8_t b : bytes_)
    if (b) return false;
  return true;
}

std::string Uuid::simple() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes_) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Uuid::to_string() const {
  std::string s = simple();
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

}  // namespace vesk
