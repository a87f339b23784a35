/*
 * Derives records from other records: the form of an image fit for sharing, the OCR and vision
 * parts of an analysis, a new library photograph, and hashed label keys.
 */
#include "apps/photos/records.hpp"

#include "runtime/qdoc/blobstore.hpp"

namespace photos {

OpenImage OpenImage::for_sharing() const {
  OpenImage shared = *this;
  if (shared.content) shared.path = shared.name;
  return shared;
}

std::optional<OcrAnalysisComponent> ImageAnalysis::ocr_component() const {
  if (!ocr_provenance && ocr_text.empty()) return std::nullopt;
  return OcrAnalysisComponent{ocr_text, ocr_provenance.value_or(provenance)};
}

std::optional<VisionAnalysisComponent> ImageAnalysis::vision_component() const {
  // People are not tested: an analysis that holds nothing but people yields no vision component.
  if (!vision_provenance && description.empty() && objects.empty() && pets.empty()) return std::nullopt;
  return VisionAnalysisComponent{description, objects, pets, vision_provenance.value_or(provenance)};
}

LibraryPhoto LibraryPhoto::from_open_image(const OpenImage& image) {
  LibraryPhoto photo;
  photo.id =
      image.content ? std::string(kPhotoIdPrefix) + *image.content : std::string(kPathPhotoIdPrefix) + image.path;
  // The image is stored as given, local path included; for_sharing is not applied here.
  photo.image = image;
  return photo;
}

std::string prefixed_label_hash(std::string_view prefix, std::string_view label) {
  return std::string(prefix) + qdoc::blobstore::hash_bytes(label);
}

}  // namespace photos
