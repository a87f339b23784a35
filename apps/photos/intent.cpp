// The JSON form of PhotosOperation: only ever written, as the contract with
// the photos application that carries the intents out.

#include "apps/photos/intent.hpp"

#include "apps/photos/json_fields.hpp"

namespace photos {

// Written only.
VESK_JSON_FIELDS(TimelineAnchor::Month, "Month", "Month", detail::kRecordTexts,
                 VESK_WRITTEN_FIELD(TimelineAnchor::Month, month))
VESK_JSON_FIELDS(TimelineAnchor::Day, "Day", "Day", detail::kRecordTexts, VESK_WRITTEN_FIELD(TimelineAnchor::Day, day))
void json_write(std::string& out, const TimelineAnchor& anchor) { vesk::json::write_tagged_variant(out, anchor.v); }

using O = PhotosOperation;

namespace operation_variants {

// `#V` makes the struct's identifier its JSON name, so renaming a struct changes what the photos
// application receives. The macro is for variants with fields; those without are declared by
// `VESK_JSON_UNIT_STRUCT` in the header and need no entry here.
#define PHOTOS_INTENT(V, ...) VESK_JSON_FIELDS(O::V, #V, #V, detail::kRecordTexts, __VA_ARGS__)

// The anchor is itself a tagged variant, so its name nests inside this one: a month gives
// {"ViewTimeline":{"anchor":{"Month":{"month":"2026-07"}}}}, and no anchor gives
// {"ViewTimeline":{"anchor":null}}.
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

// The span views a table with static storage, so callers may keep it but do not own it.
std::span<const std::string_view> photos_operation_variant_names() { return vesk::json::variant_names<O::Variant>; }

// The table is indexed by the variant's position, so `ViewPlace`, at index 15, finds its own name
// there. `v` must hold a value: a variant left valueless by an exception has an index outside the
// table.
std::string_view PhotosOperation::name() const { return vesk::json::variant_names<O::Variant>[v.index()]; }

// Writes into a string the caller supplies, which suits an intent placed inside a larger JSON
// text; `serialize` returns a string of its own.
void PhotosOperation::serialize_into(std::string& out) const { vesk::json::write_tagged_variant(out, v); }

std::string PhotosOperation::serialize() const { return vesk::json::tagged_variant_json(v); }

}  // namespace photos
