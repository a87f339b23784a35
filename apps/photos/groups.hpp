#pragma once
// How the library groups its photographs: by the place they were taken (the
// key and label of a place group) and by the day of their capture. The
// catalogue lists these groups; the live reading counts them as photographs
// change.

#include <optional>
#include <string>
#include <string_view>

#include "apps/photos/records.hpp"

namespace photos {

// "{lat}:{lon}:{label}" with the coordinates times 10000, rounded half away
// from zero into a saturating int32 (NaN: 0).
std::string place_key(const PhotoLocation& location);
// The label when present (even empty), else "Shared location".
std::string default_location_label(const PhotoLocation& location);
// The first ten characters when they are a real calendar date "YYYY-MM-DD".
std::optional<std::string> captured_date(std::string_view text);

}  // namespace photos
