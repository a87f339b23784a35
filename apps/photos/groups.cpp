#include "apps/photos/groups.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace photos {

namespace {

int32_t saturating_scaled(double degrees) {
  double v = std::round(degrees * 10000.0);
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string place_key(const PhotoLocation& location) {
  return fmt::format("{}:{}:{}", saturating_scaled(location.latitude), saturating_scaled(location.longitude),
                     location.label.value_or(""));
}

std::string default_location_label(const PhotoLocation& location) {
  return location.label ? *location.label : std::string("Shared location");
}

std::optional<std::string> captured_date(std::string_view t) {
  if (t.size() < 10) return std::nullopt;
  if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return std::nullopt;
  for (size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? t[i] != '-' : (t[i] < '0' || t[i] > '9')) return std::nullopt;
  }
  auto num = [&](size_t b, size_t n) {
    int v = 0;
    for (size_t i = b; i < b + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  if (month < 1 || month > 12) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = month == 2 && leap(year) ? 29 : kDays[month - 1];
  if (day < 1 || day > last) return std::nullopt;
  return std::string(t.substr(0, 10));
}

}  // namespace photos
