// The JSON form of PhotosOperation: only ever written, as the contract with
// the photos application that carries the intents out.

#include "apps/photos/intent.hpp"

#include <array>

#include "apps/photos/json_fields.hpp"

namespace photos {

namespace detail {

template <>
struct Codec<TimelineAnchor> {
  static void write(std::string& out, const TimelineAnchor& anchor) {
    if (const auto* month = std::get_if<TimelineAnchor::Month>(&anchor.v)) {
      begin_tagged(out, "Month");
      out += R"({"month":)";
      vesk::json::append_string(out, month->month);
    } else {
      const auto& day = std::get<TimelineAnchor::Day>(anchor.v);
      begin_tagged(out, "Day");
      out += R"({"day":)";
      vesk::json::append_string(out, day.day);
    }
    out += "}}";
  }
};

using O = PhotosOperation;

#define PHOTOS_INTENT(V, ...) PHOTOS_RECORD(O::V, #V, #V, InvalidLength, __VA_ARGS__)

PHOTOS_INTENT(ViewTimeline, PHOTOS_WRITTEN_FIELD(O::ViewTimeline, anchor))
PHOTOS_INTENT(ViewPlace, PHOTOS_WRITTEN_FIELD(O::ViewPlace, place_key))
PHOTOS_INTENT(ViewAlbum, PHOTOS_WRITTEN_FIELD(O::ViewAlbum, album_id))
PHOTOS_INTENT(ViewFolder, PHOTOS_WRITTEN_FIELD(O::ViewFolder, folder))
PHOTOS_INTENT(ViewPerson, PHOTOS_WRITTEN_FIELD(O::ViewPerson, person))
PHOTOS_INTENT(ViewTag, PHOTOS_WRITTEN_FIELD(O::ViewTag, tag))
PHOTOS_INTENT(ViewObject, PHOTOS_WRITTEN_FIELD(O::ViewObject, object))
PHOTOS_INTENT(ViewPet, PHOTOS_WRITTEN_FIELD(O::ViewPet, pet))
PHOTOS_INTENT(Open, PHOTOS_WRITTEN_FIELD(O::Open, path))
PHOTOS_INTENT(ImportDirectory, PHOTOS_WRITTEN_FIELD(O::ImportDirectory, path),
              PHOTOS_WRITTEN_FIELD(O::ImportDirectory, retain_exif_location))
PHOTOS_INTENT(ImportCameraMedia, PHOTOS_WRITTEN_FIELD(O::ImportCameraMedia, media_id),
              PHOTOS_WRITTEN_FIELD(O::ImportCameraMedia, name))
PHOTOS_INTENT(ReindexDirectory, PHOTOS_WRITTEN_FIELD(O::ReindexDirectory, path),
              PHOTOS_WRITTEN_FIELD(O::ReindexDirectory, retain_exif_location))
PHOTOS_INTENT(ShareReference, PHOTOS_WRITTEN_FIELD(O::ShareReference, resource_id))
PHOTOS_INTENT(ExportEditedContent, PHOTOS_WRITTEN_FIELD(O::ExportEditedContent, resource_id),
              PHOTOS_WRITTEN_FIELD(O::ExportEditedContent, source_content),
              PHOTOS_WRITTEN_FIELD(O::ExportEditedContent, edits))
PHOTOS_INTENT(Save, PHOTOS_WRITTEN_FIELD(O::Save, path))
PHOTOS_INTENT(AnalyzeText, PHOTOS_WRITTEN_FIELD(O::AnalyzeText, resource_id),
              PHOTOS_WRITTEN_FIELD(O::AnalyzeText, language))
PHOTOS_INTENT(AnalyzeImage, PHOTOS_WRITTEN_FIELD(O::AnalyzeImage, resource_id))

#undef PHOTOS_INTENT

constexpr std::array<std::string_view, O::kVariantCount> kOperationNames = {
    "View",
    "ViewLibrary",
    "ViewTimeline",
    "ViewPeople",
    "ManagePeopleRecognition",
    "EnablePeopleRecognition",
    "AnalyzePeopleLibrary",
    "ViewLibraryAnalysis",
    "AnalyzeLibrary",
    "PauseLibraryAnalysis",
    "ResumeLibraryAnalysis",
    "RetryLibraryAnalysisFailures",
    "ViewFavorites",
    "ViewAlbums",
    "ViewPlaces",
    "ViewPlace",
    "ViewAlbum",
    "ViewFolder",
    "ViewPerson",
    "ViewTag",
    "ViewObject",
    "ViewPet",
    "Open",
    "ImportDirectory",
    "ImportCameraMedia",
    "ReindexDirectory",
    "Copy",
    "ShareReference",
    "ExportEditedContent",
    "Save",
    "AnalyzeText",
    "AnalyzeImage",
};

}  // namespace detail

std::span<const std::string_view> photos_operation_variant_names() { return detail::kOperationNames; }

std::string_view PhotosOperation::name() const { return detail::kOperationNames[v.index()]; }

void PhotosOperation::serialize_into(std::string& out) const {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_empty_v<S>) {
          vesk::json::append_string(out, name());
        } else {
          static_assert(detail::Fields<S>::name.size() > 0);
          detail::begin_tagged(out, name());
          detail::write_fields(out, s);
          out += '}';
        }
      },
      v);
}

std::string PhotosOperation::serialize() const {
  std::string out;
  serialize_into(out);
  return out;
}

}  // namespace photos
