#pragma once
// PhotosOperation: the requests the photos application carries out itself
// (views of the library, files, on-device analysis, copying, sharing and
// exporting the open photograph). They change no shared document here. This
// program only builds and writes them, as the payload of kind
// "photos.operation"; it never reads one back, so the JSON written here is
// the contract with the photos application.
//
// Variants are plain records (the structs of `operation_variants`, also named
// PhotosOperation::View and so on); the index of a variant in `Variant` is
// its number, 0 to 31. A variant without fields is written as the JSON string
// of its name; one with fields as {"Name":{every field in declaration order}},
// an absent optional as null.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "apps/photos/records.hpp"
#include "runtime/base/json_record.hpp"
#include "runtime/base/tagged_variant.hpp"

namespace photos {

// The payload kind of an encoded intent.
inline constexpr std::string_view kOperationPayloadKind = "photos.operation";

// Where the timeline opens: a capture month "YYYY-MM" or a capture day
// "YYYY-MM-DD". JSON: {"Month":{"month":"2026-07"}}, {"Day":{"day":"2026-07-12"}}.
struct TimelineAnchor {
  struct Month {
    std::string month;
    bool operator==(const Month&) const = default;
  };
  struct Day {
    std::string day;
    bool operator==(const Day&) const = default;
  };
  std::variant<Month, Day> v;

  static TimelineAnchor month(std::string month) { return {Month{std::move(month)}}; }
  static TimelineAnchor day(std::string day) { return {Day{std::move(day)}}; }
  bool operator==(const TimelineAnchor&) const = default;
};

// The variants, in declaration order. The place key, album id, folder,
// person, tag, object and pet texts are those of the catalogue's resources;
// `resource_id` is a photograph's resource id.
namespace operation_variants {
VESK_JSON_UNIT_STRUCT(View)  // bring the open photograph into view
VESK_JSON_UNIT_STRUCT(ViewLibrary)
struct ViewTimeline {
  std::optional<TimelineAnchor> anchor;
  bool operator==(const ViewTimeline&) const = default;
};
VESK_JSON_UNIT_STRUCT(ViewPeople)
VESK_JSON_UNIT_STRUCT(ManagePeopleRecognition)  // the local face-recognition model in settings
VESK_JSON_UNIT_STRUCT(EnablePeopleRecognition)  // allow it; nothing is scanned or shared yet
VESK_JSON_UNIT_STRUCT(AnalyzePeopleLibrary)     // a bounded local batch; suggestions stay private
VESK_JSON_UNIT_STRUCT(ViewLibraryAnalysis)
VESK_JSON_UNIT_STRUCT(AnalyzeLibrary)  // unprocessed photographs, with the verified local model
VESK_JSON_UNIT_STRUCT(PauseLibraryAnalysis)
VESK_JSON_UNIT_STRUCT(ResumeLibraryAnalysis)
VESK_JSON_UNIT_STRUCT(RetryLibraryAnalysisFailures)
VESK_JSON_UNIT_STRUCT(ViewFavorites)
VESK_JSON_UNIT_STRUCT(ViewAlbums)
VESK_JSON_UNIT_STRUCT(ViewPlaces)
struct ViewPlace {
  std::string place_key;
  bool operator==(const ViewPlace&) const = default;
};
struct ViewAlbum {
  std::string album_id;
  bool operator==(const ViewAlbum&) const = default;
};
struct ViewFolder {
  std::string folder;
  bool operator==(const ViewFolder&) const = default;
};
struct ViewPerson {
  std::string person;
  bool operator==(const ViewPerson&) const = default;
};
struct ViewTag {
  std::string tag;
  bool operator==(const ViewTag&) const = default;
};
struct ViewObject {
  std::string object;
  bool operator==(const ViewObject&) const = default;
};
struct ViewPet {
  std::string pet;
  bool operator==(const ViewPet&) const = default;
};
// Without a path the application lets the person pick the file.
struct Open {
  std::optional<std::string> path;
  bool operator==(const Open&) const = default;
};
// Without a path the application lets the person pick the folder;
// retain_exif_location keeps the positions read from each file's EXIF data.
struct ImportDirectory {
  std::optional<std::string> path;
  bool retain_exif_location = false;
  bool operator==(const ImportDirectory&) const = default;
};
struct ImportCameraMedia {
  std::string media_id;
  std::string name;
  bool operator==(const ImportCameraMedia&) const = default;
};
// Index an authorised local folder again; the path is always written.
struct ReindexDirectory {
  std::string path;
  bool retain_exif_location = false;
  bool operator==(const ReindexDirectory&) const = default;
};
VESK_JSON_UNIT_STRUCT(Copy)
struct ShareReference {
  std::string resource_id;
  bool operator==(const ShareReference&) const = default;
};
// Render the photograph with the crop and quarter turns into new content
// that a following step may consume, starting from `source_content`.
struct ExportEditedContent {
  std::string resource_id;
  std::string source_content;
  Edits edits;
  bool operator==(const ExportEditedContent&) const = default;
};
// Without a path the application uses its suggested save path.
struct Save {
  std::optional<std::string> path;
  bool operator==(const Save&) const = default;
};
// Recognise text on the device, in the given language.
struct AnalyzeText {
  std::string resource_id;
  std::string language;
  bool operator==(const AnalyzeText&) const = default;
};
// Describe the photograph and extract labels with the local model.
struct AnalyzeImage {
  std::string resource_id;
  bool operator==(const AnalyzeImage&) const = default;
};
}  // namespace operation_variants

using PhotosOperationVariant =
    std::variant<operation_variants::View, operation_variants::ViewLibrary, operation_variants::ViewTimeline,
                 operation_variants::ViewPeople, operation_variants::ManagePeopleRecognition,
                 operation_variants::EnablePeopleRecognition, operation_variants::AnalyzePeopleLibrary,
                 operation_variants::ViewLibraryAnalysis, operation_variants::AnalyzeLibrary,
                 operation_variants::PauseLibraryAnalysis, operation_variants::ResumeLibraryAnalysis,
                 operation_variants::RetryLibraryAnalysisFailures, operation_variants::ViewFavorites,
                 operation_variants::ViewAlbums, operation_variants::ViewPlaces, operation_variants::ViewPlace,
                 operation_variants::ViewAlbum, operation_variants::ViewFolder, operation_variants::ViewPerson,
                 operation_variants::ViewTag, operation_variants::ViewObject, operation_variants::ViewPet,
                 operation_variants::Open, operation_variants::ImportDirectory, operation_variants::ImportCameraMedia,
                 operation_variants::ReindexDirectory, operation_variants::Copy, operation_variants::ShareReference,
                 operation_variants::ExportEditedContent, operation_variants::Save, operation_variants::AnalyzeText,
                 operation_variants::AnalyzeImage>;

class PhotosOperation : public vesk::TaggedVariant<PhotosOperationVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using View = operation_variants::View;
  using ViewLibrary = operation_variants::ViewLibrary;
  using ViewTimeline = operation_variants::ViewTimeline;
  using ViewPeople = operation_variants::ViewPeople;
  using ManagePeopleRecognition = operation_variants::ManagePeopleRecognition;
  using EnablePeopleRecognition = operation_variants::EnablePeopleRecognition;
  using AnalyzePeopleLibrary = operation_variants::AnalyzePeopleLibrary;
  using ViewLibraryAnalysis = operation_variants::ViewLibraryAnalysis;
  using AnalyzeLibrary = operation_variants::AnalyzeLibrary;
  using PauseLibraryAnalysis = operation_variants::PauseLibraryAnalysis;
  using ResumeLibraryAnalysis = operation_variants::ResumeLibraryAnalysis;
  using RetryLibraryAnalysisFailures = operation_variants::RetryLibraryAnalysisFailures;
  using ViewFavorites = operation_variants::ViewFavorites;
  using ViewAlbums = operation_variants::ViewAlbums;
  using ViewPlaces = operation_variants::ViewPlaces;
  using ViewPlace = operation_variants::ViewPlace;
  using ViewAlbum = operation_variants::ViewAlbum;
  using ViewFolder = operation_variants::ViewFolder;
  using ViewPerson = operation_variants::ViewPerson;
  using ViewTag = operation_variants::ViewTag;
  using ViewObject = operation_variants::ViewObject;
  using ViewPet = operation_variants::ViewPet;
  using Open = operation_variants::Open;
  using ImportDirectory = operation_variants::ImportDirectory;
  using ImportCameraMedia = operation_variants::ImportCameraMedia;
  using ReindexDirectory = operation_variants::ReindexDirectory;
  using Copy = operation_variants::Copy;
  using ShareReference = operation_variants::ShareReference;
  using ExportEditedContent = operation_variants::ExportEditedContent;
  using Save = operation_variants::Save;
  using AnalyzeText = operation_variants::AnalyzeText;
  using AnalyzeImage = operation_variants::AnalyzeImage;

  // The variant's name as the JSON form spells it.
  std::string_view name() const;

  // The compact JSON of the intent, as UTF-8. Never fails.
  std::string serialize() const;
  void serialize_into(std::string& out) const;

  bool operator==(const PhotosOperation&) const = default;
};

// The 32 variant names in declaration order.
std::span<const std::string_view> photos_operation_variant_names();

}  // namespace photos
