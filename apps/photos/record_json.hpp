#pragma once
// The JSON form and the debug text of the photo library's records, and of the
// plain values that the photos document keeps in JSON cells.
//
// Writing is compact JSON, members in declaration order: an absent optional is
// null (except ImageAnalysis's ocr_provenance and vision_provenance, which are
// left out when absent), a list is always written, a float64 that is not
// finite is null. Writing never fails.
//
// Reading takes exactly one JSON value, white space around it allowed. A
// record is an object (members in any order, unknown members skipped, a member
// given twice refused, the first missing required field named) or an array of
// its fields in declaration order (it may end once the required fields are
// given; more elements than fields is refused). Defaulted fields that are
// given must hold their type: null is only an optional's "absent". Errors name
// the line and column; nesting deeper than the reader's limit is an error.
//
// The types served, for to_json and debug_text: OpenImage, Rect01, Edits,
// LibraryPhoto, ImageAnalysis, OcrAnalysisComponent, VisionAnalysisComponent,
// AnalysisProvenance, PhotoLocation, LocationProvenance, MetadataIndexEntry;
// for from_json also Album and PhotoLibrary (which have no writer, as the
// document never writes them as one text). For the document's cells all three
// also serve bool, std::string, uint8_t, std::vector<std::string> and
// std::optional of std::string, OpenImage, ImageAnalysis,
// OcrAnalysisComponent, VisionAnalysisComponent and PhotoLocation, and
// Boxed of ImageAnalysis and PhotoLocation (null being the absent value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/records.hpp"
#include "runtime/base/error.hpp"

namespace photos {

template <class T>
std::string to_json(const T& value);
template <class T>
void write_json(std::string& out, const T& value);
template <class T>
vesk::Result<T> from_json(std::string_view text);
// `OpenImage { path: "a.jpg", name: "a", width: 4, height: 3, content: None }`.
template <class T>
std::string debug_text(const T& value);

// The types served, once: VALUE(T) has all four, READ_ONLY(T) from_json only.
#define PHOTOS_JSON_TYPES(VALUE, READ_ONLY)     \
  VALUE(OpenImage)                              \
  VALUE(Rect01)                                 \
  VALUE(Edits)                                  \
  VALUE(LibraryPhoto)                           \
  VALUE(ImageAnalysis)                          \
  VALUE(OcrAnalysisComponent)                   \
  VALUE(VisionAnalysisComponent)                \
  VALUE(AnalysisProvenance)                     \
  VALUE(PhotoLocation)                          \
  VALUE(LocationProvenance)                     \
  VALUE(MetadataIndexEntry)                     \
  READ_ONLY(Album)                              \
  READ_ONLY(PhotoLibrary)                       \
  VALUE(bool)                                   \
  VALUE(std::string)                            \
  VALUE(uint8_t)                                \
  VALUE(std::vector<std::string>)               \
  VALUE(std::optional<std::string>)             \
  VALUE(std::optional<OpenImage>)               \
  VALUE(std::optional<ImageAnalysis>)           \
  VALUE(std::optional<OcrAnalysisComponent>)    \
  VALUE(std::optional<VisionAnalysisComponent>) \
  VALUE(std::optional<PhotoLocation>)           \
  VALUE(Boxed<ImageAnalysis>)                   \
  VALUE(Boxed<PhotoLocation>)

#define PHOTOS_JSON_VALUE(T)                                      \
  extern template std::string to_json<T>(const T&);               \
  extern template void write_json<T>(std::string&, const T&);     \
  extern template vesk::Result<T> from_json<T>(std::string_view); \
  extern template std::string debug_text<T>(const T&);
#define PHOTOS_JSON_READ_ONLY(T) extern template vesk::Result<T> from_json<T>(std::string_view);
PHOTOS_JSON_TYPES(PHOTOS_JSON_VALUE, PHOTOS_JSON_READ_ONLY)
#undef PHOTOS_JSON_READ_ONLY
#undef PHOTOS_JSON_VALUE

}  // namespace photos
