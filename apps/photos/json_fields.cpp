/*
 * Builds the wording for JSON error messages: a number as text, the length an array was expected
 * to have, and the variant names that would have been accepted.
 */
#include "apps/photos/json_fields.hpp"

#include <charconv>
#include <cmath>

namespace photos::detail {

std::string debug_f64(double v) {
  // JSON has no form for NaN or the infinities, so they are spelled out before append_f64 is
  // reached.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  vesk::json::append_f64(out, v);
  return out;
}

std::string array_expecting(std::string_view expecting, size_t fields) {
  return fmt::format("{} with {} element{}", expecting, fields, fields == 1 ? "" : "s");
}

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three names a, b and c give "one of" and then the three, quoted and comma-separated.
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

vesk::Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
}

}  // namespace photos::detail
