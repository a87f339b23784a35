#pragma once
// UUIDs: parsing the usual text forms, display, and random version-4 ids.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}

  // Hyphenated, 32 plain hex digits, braced ("{...}") or URN ("urn:uuid:..."),
  // in either case.
  static std::optional<Uuid> parse(std::string_view text);
  static Uuid new_v4();

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;
  std::string to_string() const;  // hyphenated, lower case
  std::string simple() const;     // 32 lower-case hex digits

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace vesk
