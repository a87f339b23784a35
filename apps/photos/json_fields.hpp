#pragma once
// Inside the photos adapter: what its JSON form takes from the record toolkit
// (runtime/base/json_record.hpp) and what is its own. Its own are the field
// tables (record_json.cpp, action_json.cpp, intent.cpp) and two sets of error
// texts: a short array reports the elements read, a missing field does not
// name its record, and a long array is "invalid length N, expected fewer
// elements in array" for the records but "trailing characters" for the
// actions' variants.

#include "apps/photos/records.hpp"
#include "runtime/base/json_record.hpp"

namespace photos {

namespace detail {

using vesk::Result;
using vesk::Status;
using vesk::json::Reader;
using vesk::json::Token;

inline constexpr vesk::json::RecordTexts kRecordTexts{};
inline constexpr vesk::json::RecordTexts kActionTexts{.long_array = vesk::json::LongArray::TrailingCharacters};

}  // namespace detail

// The records other records and the actions hold, defined with their field
// tables in record_json.cpp.
VESK_JSON_RECORD_HOOKS(OpenImage)
VESK_JSON_RECORD_HOOKS(Rect01)
VESK_JSON_RECORD_HOOKS(Edits)
VESK_JSON_RECORD_HOOKS(LibraryPhoto)
VESK_JSON_RECORD_HOOKS(Album)
VESK_JSON_RECORD_HOOKS(PhotoLibrary)
VESK_JSON_RECORD_HOOKS(ImageAnalysis)
VESK_JSON_RECORD_HOOKS(OcrAnalysisComponent)
VESK_JSON_RECORD_HOOKS(VisionAnalysisComponent)
VESK_JSON_RECORD_HOOKS(AnalysisProvenance)
VESK_JSON_RECORD_HOOKS(PhotoLocation)
VESK_JSON_RECORD_HOOKS(LocationProvenance)
VESK_JSON_RECORD_HOOKS(MetadataIndexEntry)

}  // namespace photos
