/*
 * Derives the texts by which photographs are grouped, from a location or a capture time, without
 * reading or changing the document.
 */
#include "apps/photos/groups.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "apps/photos/checks.hpp"

namespace photos {

namespace {

int32_t saturating_scaled(double degrees) {
  double v = std::round(degrees * 10000.0);
  // NaN fails both comparisons below, so it must be caught before the cast, which is undefined for
  // NaN and for values outside the int32 range.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

// Latitude 48.85837 and longitude 2.294481 with label "Tower" give "488584:22945:Tower".
std::string place_key(const PhotoLocation& location) {
  return fmt::format("{}:{}:{}", saturating_scaled(location.latitude), saturating_scaled(location.longitude),
                     location.label.value_or(""));
}

std::string default_location_label(const PhotoLocation& location) {
  return location.label ? *location.label : std::string("Shared location");
}

std::optional<std::string> captured_date(std::string_view t) {
  if (t.size() < 10) return std::nullopt;
  // A continuation byte here means the cut after ten bytes would split a UTF-8 character.
  if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return std::nullopt;
  if (!is_valid_date(t.substr(0, 10))) return std::nullopt;
  return std::string(t.substr(0, 10));
}

}  // namespace photos
