// The JSON form of PhotosOperation: only ever written, as the contract with
// the photos application that carries the intents out.

#include "apps/photos/intent.hpp"

#include <array>

#include "apps/photos/json_fields.hpp"

namespace photos {

// Written only.
void json_write(std::string& out, const TimelineAnchor& anchor) {
  if (const auto* month = std::get_if<TimelineAnchor::Month>(&anchor.v)) {
    vesk::json::begin_tagged(out, "Month");
    out += R"({"month":)";
    vesk::json::append_string(out, month->month);
  } else {
    const auto& day = std::get<TimelineAnchor::Day>(anchor.v);
    vesk::json::begin_tagged(out, "Day");
    out += R"({"day":)";
    vesk::json::append_string(out, day.day);
  }
  out += "}}";
}

using O = PhotosOperation;

namespace operation_variants {

#define PHOTOS_INTENT(V, ...) VESK_JSON_FIELDS(O::V, #V, #V, detail::kRecordTexts, __VA_ARGS__)

PHOTOS_INTENT(ViewTimeline, VESK_WRITTEN_FIELD(O::ViewTimeline, anchor))
PHOTOS_INTENT(ViewPlace, VESK_WRITTEN_FIELD(O::ViewPlace, place_key))
PHOTOS_INTENT(ViewAlbum, VESK_WRITTEN_FIELD(O::ViewAlbum, album_id))
PHOTOS_INTENT(ViewFolder, VESK_WRITTEN_FIELD(O::ViewFolder, folder))
PHOTOS_INTENT(ViewPerson, VESK_WRITTEN_FIELD(O::ViewPerson, person))
PHOTOS_INTENT(ViewTag, VESK_WRITTEN_FIELD(O::ViewTag, tag))
PHOTOS_INTENT(ViewObject, VESK_WRITTEN_FIELD(O::ViewObject, object))
PHOTOS_INTENT(ViewPet, VESK_WRITTEN_FIELD(O::ViewPet, pet))
PHOTOS_INTENT(Open, VESK_WRITTEN_FIELD(O::Open, path))
PHOTOS_INTENT(ImportDirectory, VESK_WRITTEN_FIELD(O::ImportDirectory, path),
              VESK_WRITTEN_FIELD(O::ImportDirectory, retain_exif_location))
PHOTOS_INTENT(ImportCameraMedia, VESK_WRITTEN_FIELD(O::ImportCameraMedia, media_id),
              VESK_WRITTEN_FIELD(O::ImportCameraMedia, name))
PHOTOS_INTENT(ReindexDirectory, VESK_WRITTEN_FIELD(O::ReindexDirectory, path),
              VESK_WRITTEN_FIELD(O::ReindexDirectory, retain_exif_location))
PHOTOS_INTENT(ShareReference, VESK_WRITTEN_FIELD(O::ShareReference, resource_id))
PHOTOS_INTENT(ExportEditedContent, VESK_WRITTEN_FIELD(O::ExportEditedContent, resource_id),
              VESK_WRITTEN_FIELD(O::ExportEditedContent, source_content),
              VESK_WRITTEN_FIELD(O::ExportEditedContent, edits))
PHOTOS_INTENT(Save, VESK_WRITTEN_FIELD(O::Save, path))
PHOTOS_INTENT(AnalyzeText, VESK_WRITTEN_FIELD(O::AnalyzeText, resource_id),
              VESK_WRITTEN_FIELD(O::AnalyzeText, language))
PHOTOS_INTENT(AnalyzeImage, VESK_WRITTEN_FIELD(O::AnalyzeImage, resource_id))

#undef PHOTOS_INTENT

}  // namespace operation_variants

namespace detail {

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
          static_assert(vesk::json::record_of<S>.name.size() > 0);
          vesk::json::begin_tagged(out, name());
          vesk::json::write_record(out, s);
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
