/*
 * Builds the texts that the record and enum templates share: number and debug forms, and the
 * wording of decoding errors. The error builders take the reader because its current position
 * supplies the line and column, so when they are called decides where the error points. Name
 * lookup turns a variant's name into the index that the enum readers work with.
 */
#include "runtime/base/json_record.hpp"

#include <charconv>
#include <cmath>

#include "runtime/base/text.hpp"

namespace vesk::json {

std::string debug_f64(double v) {
  // Non-finite values are handled first because append_f64 would write null for them.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  append_f64(out, v);
  return out;
}

void append_i64(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every int64
  // to_chars writes no terminating zero, so the end pointer bounds the text.
  out.append(buf, end);
}

void Codec<std::string>::show(std::string& out, const std::string& v) { out += text::debug_quote(v); }

std::string array_expecting(std::string_view expecting, size_t min, size_t max) {
  // Equal bounds give one count, as in "with 1 element" or "with 2 elements".
  if (min == max) return fmt::format("{} with {} element{}", expecting, max, max == 1 ? "" : "s");
  return fmt::format("{} with {} to {} elements", expecting, min, max);
}

// read_record calls this after the object's end, so the position is past the whole object, not at
// a member.
Error missing_field(Reader& r, std::string_view name, const RecordTexts& texts, std::string_view expecting) {
  if (texts.missing_names_record) return r.error(fmt::format("missing field `{}`, expected {}", name, expecting));
  return r.error(fmt::format("missing field `{}`", name));
}

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached with three or more names, or with none, which leaves the list empty.
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
}

// The first match wins. read_unit_enum casts this index to the enumeration, so the names must
// follow its order.
std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// read_enum returns earlier for Carries::Nothing, so anything but Value here means Fields.
Error EnumTexts::unit_of_carrying_default(Reader& r, std::string_view, std::string_view, Carries what) {
  return r.error(fmt::format("invalid type: unit variant, expected {}",
                             what == Carries::Value ? "newtype variant" : "struct variant"));
}
Error EnumTexts::not_enum_default(Reader& r, std::string_view expecting) { return r.invalid_type(expecting); }
Error EnumTexts::empty_object_default(Reader& r, std::string_view expecting) {
  // The object has already been opened and found empty, so invalid_type would describe whatever
  // follows it.
  return r.error(fmt::format("invalid type: empty map, expected {}", expecting));
}
Error EnumTexts::second_member_default(Reader& r, std::string_view, std::string_view) {
  return r.error("expected `}` after the variant's value");
}

}  // namespace vesk::json
