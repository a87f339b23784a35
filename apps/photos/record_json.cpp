// The field tables of the photo library's records, and the JSON and debug
// entry points over them.

#include "apps/photos/record_json.hpp"

#include "apps/photos/json_fields.hpp"

namespace photos {

// The tables name the members of each record one by one, so a member added to a record needs a row
// here too. LibraryPhoto has nine rows: the id and the eight members that the cells in
// photo_cells.hpp keep. ImageAnalysis lists ocr_provenance and vision_provenance as omitted; the
// provenance of each component is a Required field of OcrAnalysisComponent and
// VisionAnalysisComponent.
VESK_JSON_FIELDS(OpenImage, "OpenImage", "struct OpenImage", detail::kRecordTexts,
                 VESK_FIELD(OpenImage, path, Required), VESK_FIELD(OpenImage, name, Required),
                 VESK_FIELD(OpenImage, width, Required), VESK_FIELD(OpenImage, height, Required),
                 VESK_FIELD(OpenImage, content, Default))
VESK_JSON_FIELDS(Rect01, "Rect01", "struct Rect01", detail::kRecordTexts, VESK_FIELD(Rect01, x, Required),
                 VESK_FIELD(Rect01, y, Required), VESK_FIELD(Rect01, w, Required), VESK_FIELD(Rect01, h, Required))
VESK_JSON_FIELDS(Edits, "Edits", "struct Edits", detail::kRecordTexts, VESK_FIELD(Edits, crop, Required),
                 VESK_FIELD(Edits, rotate_quarters, Required))
VESK_JSON_FIELDS(LibraryPhoto, "LibraryPhoto", "struct LibraryPhoto", detail::kRecordTexts,
                 VESK_FIELD(LibraryPhoto, id, Required), VESK_FIELD(LibraryPhoto, image, Required),
                 VESK_FIELD(LibraryPhoto, favorite, Default), VESK_FIELD(LibraryPhoto, folder, Default),
                 VESK_FIELD(LibraryPhoto, people, Default), VESK_FIELD(LibraryPhoto, tags, Default),
                 VESK_FIELD(LibraryPhoto, captured_at, Default), VESK_FIELD(LibraryPhoto, location, Default),
                 VESK_FIELD(LibraryPhoto, analysis, Default))
VESK_JSON_FIELDS(Album, "Album", "struct Album", detail::kRecordTexts, VESK_FIELD(Album, id, Required),
                 VESK_FIELD(Album, name, Required), VESK_FIELD(Album, photo_ids, Default))
VESK_JSON_FIELDS(PhotoLibrary, "PhotoLibrary", "struct PhotoLibrary", detail::kRecordTexts,
                 VESK_FIELD(PhotoLibrary, photos, Default), VESK_FIELD(PhotoLibrary, albums, Default))
VESK_JSON_FIELDS(ImageAnalysis, "ImageAnalysis", "struct ImageAnalysis", detail::kRecordTexts,
                 VESK_FIELD(ImageAnalysis, ocr_text, Default), VESK_FIELD(ImageAnalysis, description, Default),
                 VESK_FIELD(ImageAnalysis, objects, Default), VESK_FIELD(ImageAnalysis, pets, Default),
                 VESK_FIELD(ImageAnalysis, people, Default), VESK_FIELD(ImageAnalysis, provenance, Default),
                 VESK_OMITTED_FIELD(ImageAnalysis, ocr_provenance),
                 VESK_OMITTED_FIELD(ImageAnalysis, vision_provenance))
VESK_JSON_FIELDS(OcrAnalysisComponent, "OcrAnalysisComponent", "struct OcrAnalysisComponent", detail::kRecordTexts,
                 VESK_FIELD(OcrAnalysisComponent, text, Required),
                 VESK_FIELD(OcrAnalysisComponent, provenance, Required))
VESK_JSON_FIELDS(VisionAnalysisComponent, "VisionAnalysisComponent", "struct VisionAnalysisComponent",
                 detail::kRecordTexts, VESK_FIELD(VisionAnalysisComponent, description, Required),
                 VESK_FIELD(VisionAnalysisComponent, objects, Required),
                 VESK_FIELD(VisionAnalysisComponent, pets, Required),
                 VESK_FIELD(VisionAnalysisComponent, provenance, Required))
VESK_JSON_FIELDS(AnalysisProvenance, "AnalysisProvenance", "struct AnalysisProvenance", detail::kRecordTexts,
                 VESK_FIELD(AnalysisProvenance, source, Default), VESK_FIELD(AnalysisProvenance, engine, Default),
                 VESK_FIELD(AnalysisProvenance, model_id, Default),
                 VESK_FIELD(AnalysisProvenance, model_revision, Default),
                 VESK_FIELD(AnalysisProvenance, language, Default), VESK_FIELD(AnalysisProvenance, content, Default),
                 VESK_FIELD(AnalysisProvenance, scope, Default))
VESK_JSON_FIELDS(PhotoLocation, "PhotoLocation", "struct PhotoLocation", detail::kRecordTexts,
                 VESK_FIELD(PhotoLocation, latitude, Required), VESK_FIELD(PhotoLocation, longitude, Required),
                 VESK_FIELD(PhotoLocation, label, Default), VESK_FIELD(PhotoLocation, provenance, Default))
VESK_JSON_FIELDS(LocationProvenance, "LocationProvenance", "struct LocationProvenance", detail::kRecordTexts,
                 VESK_FIELD(LocationProvenance, source, Default), VESK_FIELD(LocationProvenance, scope, Default))
VESK_JSON_FIELDS(MetadataIndexEntry, "MetadataIndexEntry", "struct MetadataIndexEntry", detail::kRecordTexts,
                 VESK_FIELD(MetadataIndexEntry, label, Required), VESK_FIELD(MetadataIndexEntry, count, Required))

VESK_JSON_RECORD_CODEC(OpenImage)
VESK_JSON_RECORD_CODEC(Rect01)
VESK_JSON_RECORD_CODEC(Edits)
VESK_JSON_RECORD_CODEC(LibraryPhoto)
VESK_JSON_RECORD_CODEC(Album)
VESK_JSON_RECORD_CODEC(PhotoLibrary)
VESK_JSON_RECORD_CODEC(ImageAnalysis)
VESK_JSON_RECORD_CODEC(OcrAnalysisComponent)
VESK_JSON_RECORD_CODEC(VisionAnalysisComponent)
VESK_JSON_RECORD_CODEC(AnalysisProvenance)
VESK_JSON_RECORD_CODEC(PhotoLocation)
VESK_JSON_RECORD_CODEC(LocationProvenance)
VESK_JSON_RECORD_CODEC(MetadataIndexEntry)

template <class T>
void write_json(std::string& out, const T& value) {
  // The caller supplies the buffer; to_json below makes the same codec call on a fresh string, so
  // both give a value the same JSON form.
  vesk::json::Codec<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  vesk::json::Codec<T>::write(out, value);
  return out;
}

// The first step that fails ends the read with its error, so callers must test the result before
// taking the value; json_read_back in photo_cells.hpp turns such a failure into an empty optional.
template <class T>
vesk::Result<T> from_json(std::string_view text) {
  vesk::json::Reader r(text);
  // Value-initialised, so that a member the codec does not set holds its default and not an
  // indeterminate value. T must therefore be default-constructible.
  T value{};
  VESK_TRY(vesk::json::Codec<T>::read(r, value));
  // A value that read well is not yet a success: finish has the last word on the reader, and a
  // failure there discards the value already filled.
  VESK_TRY(r.finish());
  return value;
}

// Goes through the codec's show and not its write, so the result need not match to_json and must
// not be stored in its place.
template <class T>
std::string debug_text(const T& value) {
  std::string out;
  vesk::json::Codec<T>::show(out, value);
  return out;
}

// The template bodies stand in this source file, so code elsewhere can link only to the
// instantiations made here. A type listed as a value gets all four functions.
#define PHOTOS_JSON_VALUE(T)                               \
  template std::string to_json<T>(const T&);               \
  template void write_json<T>(std::string&, const T&);     \
  template vesk::Result<T> from_json<T>(std::string_view); \
  template std::string debug_text<T>(const T&);
// A type listed as read-only gets from_json alone; calling to_json for it from another source file
// would compile against a declaration and then fail at link time.
#define PHOTOS_JSON_READ_ONLY(T) template vesk::Result<T> from_json<T>(std::string_view);

// Stands below the template bodies because an explicit instantiation needs their definitions in
// view. The list has to cover plain member types as well as records: json_read_back calls to_json
// and from_json on a single member's value, such as the boolean kept under photo_favorite.
PHOTOS_JSON_TYPES(PHOTOS_JSON_VALUE, PHOTOS_JSON_READ_ONLY)

#undef PHOTOS_JSON_READ_ONLY
#undef PHOTOS_JSON_VALUE

}  // namespace photos
