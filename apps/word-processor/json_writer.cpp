/*
 * Appends JSON strings and numbers to a caller's string and formats floats for debug text. Both
 * float writers deal with infinities and NaN themselves and leave finite values to one shared
 * formatter, so the two forms agree on ordinary numbers.
 */
#include "apps/word-processor/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "runtime/base/text.hpp"

namespace word_processor::detail {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_char(std::string& out, char32_t c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20) {
    out += "\\u00";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
    return;
  }
  vesk::text::append_char(out, c);
}

// The shortest round-trip digits, with ".0" added to a whole number written
// without an exponent so the text still reads as a float.
std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Without this, 2.0 would be written as "2" and read as an integer; "1e+300" contains an e and
  // stays as it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    // Flushes the plain bytes gathered so far before the special one is handled; run then restarts
    // after it.
    out.append(s.substr(run, i - run));
    if (b < 0x80) {
      append_escaped_char(out, b);
      ++i;
    } else {
      size_t at = i;
      char32_t c = vesk::text::next_char(s, i);
      // U+FFFD properly encoded takes three bytes, so getting it after a step of one byte means
      // the byte could not be decoded. A real U+FFFD is copied through the other branch.
      if (c == 0xFFFD && i - at == 1)
        vesk::text::append_char(out, 0xFFFD);  // an invalid byte
      else
        out.append(s.substr(at, i - at));
    }
    run = i;
  }
  out.append(s.substr(run));
  out += '"';
}

void write_u64(std::string& out, uint64_t v) {
  // The longest uint64_t has 20 digits, and the longest int64_t 20 characters with its sign, so 24
  // bytes are enough here and in write_i64 and the error code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_i64(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_json_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += shortest(v);
}

std::string debug_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return shortest(v);
}

}  // namespace word_processor::detail
