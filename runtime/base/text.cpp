/*
 * Decodes, slices, trims, lowercases and escapes UTF-8 text, tolerating malformed bytes. The
 * decoding loops advance through next_char, which reports a bad sequence as U+FFFD and moves one
 * byte, so they make progress and their byte offsets still fit the original string. ICU supplies
 * character properties and non-ASCII lowercasing. Slices, trimmed text and words are views into
 * the caller's buffer, which must outlive them.
 */
#include "runtime/base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace vesk::text {

// Needs i below s.size(). Decodes one character and moves i past it; "é" (C3 A9) gives 3 << 6 |
// 0x29 = 0xE9 and moves i by two. After a fault i moves by one byte, so a valid character right
// behind the bad one is not swallowed.
char32_t next_char(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a character, such
  // as a stray continuation byte.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Smallest code point for each length, which refuses overlong forms: C0 AF would decode to 0x2F,
  // below the 0x80 that two bytes require.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

// The value is not checked, so the caller must pass a valid code point. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Malformed bytes become U+FFFD, so from_u32 restores the original bytes only for valid input.
std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_char(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t before = i;
    char32_t c = next_char(s, i);
    // A genuine U+FFFD in the text occupies three bytes, EF BF BD, whereas a decoding failure
    // consumes one; the width tells them apart.
    if (c == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// Counts the bytes that are not continuation bytes, without decoding. This agrees with next_char's
// steps on valid UTF-8; a stray continuation byte counts as nothing here but as one step there.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// An index past the last character gives s.size(), which keeps char_slice within bounds.
size_t byte_offset(std::string_view s, uint64_t index) {
  size_t i = 0;
  for (uint64_t k = 0; k < index && i < s.size(); ++k) next_char(s, i);
  return i;
}

// Positions are in characters, end exclusive, and a reversed range gives an empty slice. For
// "héllo" from 1 to 3, b is 1 and the next two characters take three bytes, so e is 4 and the
// result is "él".
std::string_view char_slice(std::string_view s, uint64_t start, uint64_t end) {
  if (end < start) end = start;
  size_t b = byte_offset(s, start);
  size_t e = b + byte_offset(s.substr(b), end - start);
  return s.substr(b, e - b);
}

bool is_white_space(char32_t c) {
  // The White_Space characters below U+0080 are U+0009 to U+000D and U+0020;
  // most text is ASCII, and asking ICU costs a property lookup per character.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_numeric(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_white_space(next_char(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes to a possible lead byte, then decodes forwards from
    // there.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t j = start;
    char32_t c = next_char(s, j);
    // If decoding stops short of end, the tail is malformed and must stay. In "a \x80" the step
    // back lands on the space; without this test the stray byte would be cut off with it.
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    bool ws = is_white_space(next_char(s, i));
    if (ws && word_start != std::string_view::npos) {
      out.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!ws && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that runs to the end has no white space after it to close it in the loop.
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii &= c < 0x80;
  if (ascii) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the host's language settings, such as Turkish
  // rules for "I".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Bytes of multi-byte characters lie outside A to Z, so UTF-8 text passes through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so differing sizes settle the answer at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// Characters the debug form shows as escapes: controls, format characters,
// separators other than the plain space, and unassigned or private ones.
bool shown_escaped(char32_t c) {
  // The plain space is itself a space separator, so it must be let through before the switch.
  if (c == ' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE: return true;
    default: return false;
  }
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_char(s, i);
    // One byte consumed means malformed input, shown as its raw value, such as \xff; a real U+FFFD
    // takes three and is handled below.
    if (c == 0xFFFD && i - at == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[at]));
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(c)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else out.append(s.substr(at, i - at));
    }
  }
  out += '"';
  return out;
}

std::string debug_optional(const std::optional<std::string>& s) { return s ? "Some(" + debug_quote(*s) + ")" : "None"; }

// Unlike debug_quote, leaves quotes, backslashes and malformed bytes as they are. U+2028 and
// U+2029 are escaped too, since they are line and paragraph breaks in Unicode.
std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_char(s, i);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    else out.append(s.substr(at, i - at));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading bytes as unsigned keeps the table index between 0 and 15 for values above 0x7F.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Accepts both letter cases. Odd length or a non-digit gives no value, while empty input gives an
// empty string.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" becomes 4 * 16 + 10 = 74, the letter J.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace vesk::text
