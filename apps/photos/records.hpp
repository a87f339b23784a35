#pragma once
// The plain records of the photo library: the library and its photographs and
// albums, the image file record, the editor state, a photograph's shared
// analysis and location, and the entries of the metadata indexes.
//
// Records own their texts and lists and hold nested records by value; they
// touch no document and are copied freely. Equality is field by field (texts
// byte by byte, lists in order, float64 as numbers: -0 equals 0 and NaN equals
// nothing). Their JSON form and debug text are in record_json.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/out_of_line.hpp"

namespace photos {

// A photograph's analysis and location are held out of line: most
// photographs carry neither, and a library of 100,000 holds them all at once.
template <class T>
using Boxed = vesk::OutOfLine<T>;

// Library ids: "photos.photo:{content}", or "photos.photo:path:{path}" for an
// image without a content identifier; "photos.album:{key}".
inline constexpr std::string_view kPhotoIdPrefix = "photos.photo:";
inline constexpr std::string_view kPathPhotoIdPrefix = "photos.photo:path:";
inline constexpr std::string_view kAlbumIdPrefix = "photos.album:";

// The prefixes of the metadata index keys (and of the catalogue's label
// resource ids), each followed by the label's hash.
inline constexpr std::string_view kFolderKeyPrefix = "photos.folder:";
inline constexpr std::string_view kPersonKeyPrefix = "photos.person:";
inline constexpr std::string_view kTagKeyPrefix = "photos.tag:";
inline constexpr std::string_view kObjectKeyPrefix = "photos.object:";
inline constexpr std::string_view kPetKeyPrefix = "photos.pet:";

// An image file as the editor opens it; also the image of every photograph.
struct OpenImage {
  std::string path;  // a photograph with a content identifier is shared with its name here
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> content;  // the content identifier of the image's bytes

  // The image as the shared document holds it: with a content identifier the
  // path is replaced by the name, so no local path is shared; unchanged otherwise.
  OpenImage for_sharing() const;

  bool operator==(const OpenImage&) const = default;
};

// A rectangle in coordinates normalised to the image: x and w are fractions
// of its width, y and h of its height. The whole image is 0, 0, 1, 1.
struct Rect01 {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Rect01&) const = default;
};

// The editor state of the open image.
struct Edits {
  Rect01 crop;
  uint8_t rotate_quarters = 0;  // a valid state holds 0 to 3
  bool operator==(const Edits&) const = default;
};

// Where an analysis comes from. The default is source "user", scope "shared".
struct AnalysisProvenance {
  std::string source = "user";  // "local-ocr", "local-vision", "local-description" or "user"
  std::string engine;
  std::string model_id;
  std::string model_revision;  // the model's revision digest
  std::string language;
  std::string content;  // the content identifier of the analysed image
  std::string scope = "shared";
  bool operator==(const AnalysisProvenance&) const = default;
};

// The recognised-text part of an analysis, stored apart.
struct OcrAnalysisComponent {
  std::string text;
  AnalysisProvenance provenance;
  bool operator==(const OcrAnalysisComponent&) const = default;
};

// The image-understanding part of an analysis, stored apart.
struct VisionAnalysisComponent {
  std::string description;
  std::vector<std::string> objects;
  std::vector<std::string> pets;
  AnalysisProvenance provenance;
  bool operator==(const VisionAnalysisComponent&) const = default;
};

// The shared analysis of one photograph. Every field has a default, so the
// default value is the empty analysis.
struct ImageAnalysis {
  std::string ocr_text;
  std::string description;
  std::vector<std::string> objects;
  std::vector<std::string> pets;
  std::vector<std::string> people;
  AnalysisProvenance provenance;                        // of the analysis as a whole
  std::optional<AnalysisProvenance> ocr_provenance;     // of ocr_text, when it has its own
  std::optional<AnalysisProvenance> vision_provenance;  // of description, objects and pets

  // The OCR part: present when ocr_provenance is or ocr_text is not empty;
  // its provenance is ocr_provenance, else provenance.
  std::optional<OcrAnalysisComponent> ocr_component() const;
  // The vision part: present when vision_provenance is or description,
  // objects or pets is not empty; its provenance is vision_provenance, else
  // provenance.
  std::optional<VisionAnalysisComponent> vision_component() const;

  // The value checks an action's analysis must pass (checks.cpp).
  bool validate() const;

  bool operator==(const ImageAnalysis&) const = default;
};

// Where a shared location comes from. The default is source "user", scope "shared".
struct LocationProvenance {
  std::string source = "user";  // "user", "map", "exif" or "device"
  std::string scope = "shared";
  bool operator==(const LocationProvenance&) const = default;
};

// A location that a person shared explicitly for a photograph (WGS-84 degrees).
struct PhotoLocation {
  double latitude = 0;   // -90 to 90
  double longitude = 0;  // -180 to 180
  std::optional<std::string> label;
  LocationProvenance provenance;

  // The value checks an action's location must pass (checks.cpp).
  bool validate() const;

  bool operator==(const PhotoLocation&) const = default;
};

// One photograph of the library.
struct LibraryPhoto {
  std::string id;
  OpenImage image;
  bool favorite = false;
  std::optional<std::string> folder;
  std::vector<std::string> people;
  std::vector<std::string> tags;
  std::optional<std::string> captured_at;  // ISO 8601 date, or date and time
  // Rarely set, and large: held out of line.
  Boxed<PhotoLocation> location;
  Boxed<ImageAnalysis> analysis;

  // The photograph an opened image becomes: id "photos.photo:{content}", or
  // "photos.photo:path:{path}" without content; nothing else set.
  static LibraryPhoto from_open_image(const OpenImage& image);

  bool operator==(const LibraryPhoto&) const = default;
};

// One album.
struct Album {
  std::string id;
  std::string name;
  std::vector<std::string> photo_ids;  // in album order
  bool operator==(const Album&) const = default;
};

// The whole library.
struct PhotoLibrary {
  std::vector<LibraryPhoto> photos;  // in library order
  std::vector<Album> albums;         // in album order
  bool operator==(const PhotoLibrary&) const = default;
};

// One entry of a metadata index (folders, people, tags, objects or pets).
struct MetadataIndexEntry {
  std::string label;
  uint64_t count = 0;
  bool operator==(const MetadataIndexEntry&) const = default;
};

// The key of a label in a metadata index, and the id of its catalogue
// resource: the prefix, then the hash text of the label's bytes as they are
// (no trimming, no change of case).
std::string prefixed_label_hash(std::string_view prefix, std::string_view label);

}  // namespace photos
