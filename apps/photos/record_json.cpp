// The field tables of the photo library's records, and the JSON and debug
// entry points over them.

#include "apps/photos/record_json.hpp"

#include "apps/photos/json_fields.hpp"

namespace photos {

namespace detail {

PHOTOS_RECORD(OpenImage, "OpenImage", "struct OpenImage", InvalidLength,
              PHOTOS_FIELD(OpenImage, path, Required), PHOTOS_FIELD(OpenImage, name, Required),
              PHOTOS_FIELD(OpenImage, width, Required), PHOTOS_FIELD(OpenImage, height, Required),
              PHOTOS_FIELD(OpenImage, content, Default))
PHOTOS_RECORD(Rect01, "Rect01", "struct Rect01", InvalidLength, PHOTOS_FIELD(Rect01, x, Required),
              PHOTOS_FIELD(Rect01, y, Required), PHOTOS_FIELD(Rect01, w, Required), PHOTOS_FIELD(Rect01, h, Required))
PHOTOS_RECORD(Edits, "Edits", "struct Edits", InvalidLength, PHOTOS_FIELD(Edits, crop, Required),
              PHOTOS_FIELD(Edits, rotate_quarters, Required))
PHOTOS_RECORD(LibraryPhoto, "LibraryPhoto", "struct LibraryPhoto", InvalidLength,
              PHOTOS_FIELD(LibraryPhoto, id, Required), PHOTOS_FIELD(LibraryPhoto, image, Required),
              PHOTOS_FIELD(LibraryPhoto, favorite, Default), PHOTOS_FIELD(LibraryPhoto, folder, Default),
              PHOTOS_FIELD(LibraryPhoto, people, Default), PHOTOS_FIELD(LibraryPhoto, tags, Default),
              PHOTOS_FIELD(LibraryPhoto, captured_at, Default), PHOTOS_FIELD(LibraryPhoto, location, Default),
              PHOTOS_FIELD(LibraryPhoto, analysis, Default))
PHOTOS_RECORD(Album, "Album", "struct Album", InvalidLength, PHOTOS_FIELD(Album, id, Required),
              PHOTOS_FIELD(Album, name, Required), PHOTOS_FIELD(Album, photo_ids, Default))
PHOTOS_RECORD(PhotoLibrary, "PhotoLibrary", "struct PhotoLibrary", InvalidLength,
              PHOTOS_FIELD(PhotoLibrary, photos, Default), PHOTOS_FIELD(PhotoLibrary, albums, Default))
PHOTOS_RECORD(ImageAnalysis, "ImageAnalysis", "struct ImageAnalysis", InvalidLength,
              PHOTOS_FIELD(ImageAnalysis, ocr_text, Default), PHOTOS_FIELD(ImageAnalysis, description, Default),
              PHOTOS_FIELD(ImageAnalysis, objects, Default), PHOTOS_FIELD(ImageAnalysis, pets, Default),
              PHOTOS_FIELD(ImageAnalysis, people, Default), PHOTOS_FIELD(ImageAnalysis, provenance, Default),
              PHOTOS_OMITTED_FIELD(ImageAnalysis, ocr_provenance),
              PHOTOS_OMITTED_FIELD(ImageAnalysis, vision_provenance))
PHOTOS_RECORD(OcrAnalysisComponent, "OcrAnalysisComponent", "struct OcrAnalysisComponent", InvalidLength,
              PHOTOS_FIELD(OcrAnalysisComponent, text, Required),
              PHOTOS_FIELD(OcrAnalysisComponent, provenance, Required))
PHOTOS_RECORD(VisionAnalysisComponent, "VisionAnalysisComponent", "struct VisionAnalysisComponent", InvalidLength,
              PHOTOS_FIELD(VisionAnalysisComponent, description, Required),
              PHOTOS_FIELD(VisionAnalysisComponent, objects, Required),
              PHOTOS_FIELD(VisionAnalysisComponent, pets, Required),
              PHOTOS_FIELD(VisionAnalysisComponent, provenance, Required))
PHOTOS_RECORD(AnalysisProvenance, "AnalysisProvenance", "struct AnalysisProvenance", InvalidLength,
              PHOTOS_FIELD(AnalysisProvenance, source, Default), PHOTOS_FIELD(AnalysisProvenance, engine, Default),
              PHOTOS_FIELD(AnalysisProvenance, model_id, Default),
              PHOTOS_FIELD(AnalysisProvenance, model_revision, Default),
              PHOTOS_FIELD(AnalysisProvenance, language, Default), PHOTOS_FIELD(AnalysisProvenance, content, Default),
              PHOTOS_FIELD(AnalysisProvenance, scope, Default))
PHOTOS_RECORD(PhotoLocation, "PhotoLocation", "struct PhotoLocation", InvalidLength,
              PHOTOS_FIELD(PhotoLocation, latitude, Required), PHOTOS_FIELD(PhotoLocation, longitude, Required),
              PHOTOS_FIELD(PhotoLocation, label, Default), PHOTOS_FIELD(PhotoLocation, provenance, Default))
PHOTOS_RECORD(LocationProvenance, "LocationProvenance", "struct LocationProvenance", InvalidLength,
              PHOTOS_FIELD(LocationProvenance, source, Default), PHOTOS_FIELD(LocationProvenance, scope, Default))
PHOTOS_RECORD(MetadataIndexEntry, "MetadataIndexEntry", "struct MetadataIndexEntry", InvalidLength,
              PHOTOS_FIELD(MetadataIndexEntry, label, Required), PHOTOS_FIELD(MetadataIndexEntry, count, Required))

#define PHOTOS_DEFINE_CODEC(T)                                                               \
  Status Codec<T>::read(Reader& r, T& out) { return RecordCodec<T>::read(r, out); }          \
  void Codec<T>::write(std::string& out, const T& v) { RecordCodec<T>::write(out, v); }      \
  void Codec<T>::show(std::string& out, const T& v) { RecordCodec<T>::show(out, v); }
PHOTOS_DEFINE_CODEC(OpenImage)
PHOTOS_DEFINE_CODEC(Rect01)
PHOTOS_DEFINE_CODEC(Edits)
PHOTOS_DEFINE_CODEC(LibraryPhoto)
PHOTOS_DEFINE_CODEC(Album)
PHOTOS_DEFINE_CODEC(PhotoLibrary)
PHOTOS_DEFINE_CODEC(ImageAnalysis)
PHOTOS_DEFINE_CODEC(OcrAnalysisComponent)
PHOTOS_DEFINE_CODEC(VisionAnalysisComponent)
PHOTOS_DEFINE_CODEC(AnalysisProvenance)
PHOTOS_DEFINE_CODEC(PhotoLocation)
PHOTOS_DEFINE_CODEC(LocationProvenance)
PHOTOS_DEFINE_CODEC(MetadataIndexEntry)
#undef PHOTOS_DEFINE_CODEC

}  // namespace detail

template <class T>
void write_json(std::string& out, const T& value) {
  detail::Codec<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  detail::Codec<T>::write(out, value);
  return out;
}

template <class T>
vesk::Result<T> from_json(std::string_view text) {
  detail::Reader r(text);
  T value{};
  VESK_TRY(detail::Codec<T>::read(r, value));
  VESK_TRY(r.finish());
  return value;
}

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  detail::Codec<T>::show(out, value);
  return out;
}

#define PHOTOS_JSON_VALUE(T)                                \
  template std::string to_json<T>(const T&);                \
  template void write_json<T>(std::string&, const T&);      \
  template vesk::Result<T> from_json<T>(std::string_view);  \
  template std::string debug_text<T>(const T&);
#define PHOTOS_JSON_READ_ONLY(T) template vesk::Result<T> from_json<T>(std::string_view);

PHOTOS_JSON_VALUE(OpenImage)
PHOTOS_JSON_VALUE(Rect01)
PHOTOS_JSON_VALUE(Edits)
PHOTOS_JSON_VALUE(LibraryPhoto)
PHOTOS_JSON_VALUE(ImageAnalysis)
PHOTOS_JSON_VALUE(OcrAnalysisComponent)
PHOTOS_JSON_VALUE(VisionAnalysisComponent)
PHOTOS_JSON_VALUE(AnalysisProvenance)
PHOTOS_JSON_VALUE(PhotoLocation)
PHOTOS_JSON_VALUE(LocationProvenance)
PHOTOS_JSON_VALUE(MetadataIndexEntry)
PHOTOS_JSON_READ_ONLY(Album)
PHOTOS_JSON_READ_ONLY(PhotoLibrary)
PHOTOS_JSON_VALUE(bool)
PHOTOS_JSON_VALUE(std::string)
PHOTOS_JSON_VALUE(uint8_t)
PHOTOS_JSON_VALUE(std::vector<std::string>)
PHOTOS_JSON_VALUE(std::optional<std::string>)
PHOTOS_JSON_VALUE(std::optional<OpenImage>)
PHOTOS_JSON_VALUE(std::optional<ImageAnalysis>)
PHOTOS_JSON_VALUE(std::optional<OcrAnalysisComponent>)
PHOTOS_JSON_VALUE(std::optional<VisionAnalysisComponent>)
PHOTOS_JSON_VALUE(std::optional<PhotoLocation>)

#undef PHOTOS_JSON_READ_ONLY
#undef PHOTOS_JSON_VALUE

}  // namespace photos
