#pragma once
// Unicode text helpers. Texts are UTF-8; positions and lengths that people or
// peers give count Unicode scalar values ("characters"), never bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::text {

// Decodes the scalar at byte `i`, advancing `i`; an invalid sequence yields
// U+FFFD and advances one byte.
char32_t next_char(std::string_view s, size_t& i);
void append_char(std::string& out, char32_t c);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

bool is_valid_utf8(std::string_view s);
size_t char_count(std::string_view s);
// Byte offset of character `index` (the size when past the end).
size_t byte_offset(std::string_view s, uint64_t index);
// Characters [start, end) clamped to the text.
std::string_view char_slice(std::string_view s, uint64_t start, uint64_t end);

bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);
bool is_control(char32_t c);  // general category Cc

std::string_view trim(std::string_view s);  // White_Space at both ends
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::vector<std::string_view> words(std::string_view s);  // split on White_Space runs

// Full Unicode lower-casing (multi-character mappings and final sigma included).
std::string to_lower(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

// The debug form of a text: double-quoted, with quotes, backslashes, control and
// other invisible characters escaped ("\n", "\u{7f}").
std::string debug_quote(std::string_view s);
// `Some("...")` or `None`.
std::string debug_optional(const std::optional<std::string>& s);

// Control characters escaped so a text stays on one line.
std::string escape_controls(std::string_view s);

std::string to_hex(std::string_view bytes);  // lower case
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace vesk::text
