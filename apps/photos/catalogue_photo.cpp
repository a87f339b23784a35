// The resources of one photograph, its shared analysis, and the open image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/photos/catalogue.hpp"
#include "apps/photos/decoders.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/local_vision.hpp"
#include "apps/photos/specs.hpp"
#include "runtime/actions/state_face.hpp"

namespace photos {

namespace va = vesk_actions;
using O = PhotosOperation;
using A = PhotosAction;

namespace {

// A middle dot in UTF-8 with a space on each side, four bytes in all.
constexpr std::string_view kDot = " \xC2\xB7 ";

// Four numbers from 0 to 1 separated by commas, spaces allowed around each.
constexpr std::string_view kRegionPattern =
    "^[[:space:]]*(0(\\.[0-9]+)?|1(\\.0+)?)[[:space:]]*,[[:space:]]*(0(\\.[0-9]+)?|1(\\.0+)?)[[:space:]]*,"
    "[[:space:]]*(0(\\.[0-9]+)?|1(\\.0+)?)[[:space:]]*,[[:space:]]*(0(\\.[0-9]+)?|1(\\.0+)?)[[:space:]]*$";

// Reads a character's length from the high bits of its first byte: 0xE2 masks to 0xE0 and gives 3.
// The following bytes are not looked at, so on cut-off text the width can reach past the end;
// callers that slice clamp it to what is left.
size_t utf8_width(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts on its own
}

// Hops from lead byte to lead byte, so the result counts code points, not bytes. A cut-off last
// character still counts once, as the jump past the end stops the loop.
size_t scalar_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += utf8_width(static_cast<unsigned char>(text[i]))) ++n;
  return n;
}

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// An empty spec adds nothing, so a caller can pass a builder's result straight in. Without a
// reason the spec keeps whatever explanation its builder gave it.
void add_optional(va::Resource& r, std::optional<va::ActionSpec> spec, std::optional<std::string_view> why = {}) {
  if (!spec) return;
  if (why) spec->with_explanation_str(*why);
  r.with_action(std::move(*spec));
}

// The separator goes in front of every item but the first, so an empty list gives an empty string.
// photo_resource relies on that to leave out a blank metadata child.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Turns a fraction of a side into whole pixels, never fewer than one: 0.001 of 300 rounds to 0 and
// comes back as 1.
uint32_t scaled_side(double fraction, uint32_t side) {
  double v = std::round(fraction * static_cast<double>(side));
  if (std::isnan(v)) return 1;
  v = std::max(1.0, v);
  // Converting a double that does not fit the integer type is undefined, so both NaN and large
  // values are dealt with before the cast.
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// The analysis actions ask whether a local model is ready, once per action.
va::Resource& add_vision_action(va::Resource& r, std::optional<va::ActionSpec> spec, std::string_view ready,
                                const agent_provider_config::ProviderConfig& config) {
  if (!spec) return r;
  // A returned reason means the model cannot run. The action is still listed, marked unavailable
  // with a code and the same reason its explanation shows, so a reader sees why it cannot be used
  // rather than finding it gone.
  if (auto why = local_vision_availability(config)) {
    spec->with_explanation(fmt::format("Unavailable: {}", *why));
    r.with_action(spec_unavailable_because(std::move(*spec), std::string(kLocalVisionUnavailableCode), *why));
  } else {
    spec->with_explanation_str(ready);
    r.with_action(std::move(*spec));
  }
  return r;
}

}  // namespace

// Shortens by bytes but cuts only between characters, keeping room for the three bytes of the
// ellipsis. With a limit of 10, eleven ASCII letters become the first seven plus the ellipsis,
// exactly 10 bytes. Text that already fits is returned unchanged.
std::string capped_label(std::string_view text) {
  if (text.size() <= kLabelBytes) return std::string(text);
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    // A malformed last character may claim more bytes than remain; the clamp keeps the position
    // inside the text.
    size_t n = std::min(utf8_width(static_cast<unsigned char>(text[i])), text.size() - i);
    if (i + n + kEllipsis.size() > kLabelBytes) break;
    i += n;
    end = i;
  }
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

bool index_label_is_listed(std::string_view label) {
  // Four bytes at most per character: most labels are decided by their size.
  if (label.size() <= kListedIndexLabelChars) return true;
  if (label.size() > 4 * kListedIndexLabelChars) return false;
  // Only labels between one and four times the limit in bytes get here, where the size alone
  // cannot tell how many characters there are.
  return scalar_count(label) <= kListedIndexLabelChars;
}

// Shared by the set-metadata, set-location and crop actions, whose arguments arrive as input and
// are read by the given decoder. All of them come out marked reversible.
va::ActionSpec catalogue_document_spec(std::string id, std::string label, std::string input_description,
                                       std::vector<va::ActionParam> params, PhotosArgDecoder decoder) {
  return new_photos_action_spec(std::move(id), std::move(label), std::move(input_description), std::move(params),
                                std::move(decoder))
      .reversible(true);
}

// Flattens the nested image into plain name, width and height. The braces fill PhotoSummary by
// position, so the order of the values has to follow its members.
PhotoSummary photo_summary(const LibraryPhoto& photo) {
  // Every member by name: a new one of LibraryPhoto stops the build here
  // until the summary copies it or says why not.
  const auto& [id, image, favorite, folder, people, tags, captured_at, location, analysis] = photo;
  // The image path and content identifier stay behind.
  return PhotoSummary{id,     image.name, image.width, image.height, favorite, folder,
                      people, tags,       captured_at, location,     analysis};
}

// Prefers the content identifier and falls back to the path. With an identifier, the same picture
// opened from two places gets the same id; without one, the id depends on where the file lies.
std::string image_resource_id(const OpenImage& image) {
  return fmt::format("photos.image:{}", image.content ? *image.content : image.path);
}

// Splits text greedily into byte ranges, each with its start included and its end excluded. The
// ranges touch and together cover the whole text, and no character is split. With a limit of 4,
// "abcé" has five bytes and gives (0,3) and (3,5), since the two bytes of the last letter no
// longer fit. Empty text gives no ranges.
std::vector<std::pair<size_t, size_t>> text_parts(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = 0;
  size_t sum = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = std::min(utf8_width(static_cast<unsigned char>(text[i])), text.size() - i);
    // The test for a non-empty part keeps a character wider than the limit from producing an empty
    // range; it gets a part of its own.
    if (sum > 0 && sum + n > kTextPartBytes) {
      parts.emplace_back(start, i);
      start = i;
      sum = 0;
    }
    sum += n;
    i += n;
  }
  if (start < text.size()) parts.emplace_back(start, text.size());
  return parts;
}

// The crop is measured against the unrotated image, so the sides are scaled first and swapped
// afterwards. A 4000 x 3000 image cropped to half its width and turned one quarter goes from 2000
// x 3000 to 3000 x 2000.
std::pair<uint32_t, uint32_t> edited_size(const OpenImage& image, const Edits& edits) {
  Rect01 c = clamp_rect(edits.crop);
  uint32_t w = scaled_side(c.w, image.width);
  uint32_t h = scaled_side(c.h, image.height);
  if (edits.rotate_quarters % 2 == 1) return {h, w};
  return {w, h};
}

// Compares the crop with a small tolerance, so rounding left over from arithmetic does not count
// as an edit. Four quarter turns are a full turn, hence the modulo.
bool edits_are_identity(const Edits& e) {
  constexpr double eps = 0.000001;
  return std::fabs(e.crop.x) < eps && std::fabs(e.crop.y) < eps && std::fabs(e.crop.w - 1) < eps &&
         std::fabs(e.crop.h - 1) < eps && e.rotate_quarters % 4 == 0;
}

// Gathers just the pieces that are present, such as "Folder: Trips · Tags: sea, sun", and returns
// an empty string when there are none. From the analysis it takes the description, objects and
// pets; recognized text and the people found by analysis are not part of this line.
std::string photo_metadata_summary(const PhotoSummary& s) {
  std::vector<std::string> pieces;
  if (s.folder) pieces.push_back(fmt::format("Folder: {}", *s.folder));
  if (!s.people.empty()) pieces.push_back(fmt::format("People: {}", join(s.people, ", ")));
  if (!s.tags.empty()) pieces.push_back(fmt::format("Tags: {}", join(s.tags, ", ")));
  if (s.captured_at) pieces.push_back(fmt::format("Captured: {}", *s.captured_at));
  if (s.location) pieces.push_back(fmt::format("Place: {}", default_location_label(*s.location)));
  if (s.analysis) {
    if (!s.analysis->description.empty()) pieces.push_back(fmt::format("Description: {}", s.analysis->description));
    if (!s.analysis->objects.empty()) pieces.push_back(fmt::format("Objects: {}", join(s.analysis->objects, ", ")));
    if (!s.analysis->pets.empty()) pieces.push_back(fmt::format("Pets: {}", join(s.analysis->pets, ", ")));
  }
  return join(pieces, kDot);
}

// The label reports the full number of characters and parts, while the children stop at
// kMaxTextParts, so a reader can tell when text was held back. Empty text reads "0 characters" and
// "0 parts" and has no children.
va::Resource text_part_resources(const std::string& id, const std::string& kind, std::string_view prefix,
                                 std::string_view text) {
  auto parts = text_parts(text);
  size_t chars = scalar_count(text);
  va::Resource r(id, kind,
                 fmt::format("{}{}{} character{}{}{} part{}", prefix, kDot, chars, plural(chars), kDot, parts.size(),
                             plural(parts.size())));
  for (size_t i = 0; i < parts.size() && i < kMaxTextParts; ++i) {
    auto [b, e] = parts[i];
    r.with_child(va::Resource(fmt::format("{}/{}", id, i), kind + ".part", std::string(text.substr(b, e - b))));
  }
  return r;
}

// As with text parts, the label counts the whole list even when fewer children follow. Child ids
// are positions in the list, so they shift when an earlier label is removed.
va::Resource label_resources(const std::string& id, const std::string& kind, std::string_view word,
                             const std::vector<std::string>& labels) {
  va::Resource r(id, kind, fmt::format("{} {}{}", labels.size(), word, plural(labels.size())));
  for (size_t i = 0; i < labels.size() && i < kMaxListedLabels; ++i) {
    r.with_child(va::Resource(fmt::format("{}/{}", id, i), kind + ".label", capped_label(labels[i])));
  }
  return r;
}

va::Resource provenance_resource(const std::string& id, std::string_view prefix, const AnalysisProvenance& p) {
  va::Resource r(id, "photos.analysis.provenance", fmt::format("{} provenance", prefix));
  // In each row the first name goes into the child's id and kind, the second is the word shown to
  // the reader. The pointers refer to the caller's record, which outlives this call.
  const std::pair<std::string_view, std::pair<std::string_view, const std::string*>> fields[] = {
      {"source", {"source", &p.source}},       {"engine", {"engine", &p.engine}},
      {"model", {"Model", &p.model_id}},       {"revision", {"Model revision", &p.model_revision}},
      {"language", {"language", &p.language}}, {"content", {"content", &p.content}},
      {"scope", {"scope", &p.scope}},
  };
  for (const auto& [field, shown] : fields) {
    // An empty field is still listed, so a missing value shows as such instead of the child
    // vanishing.
    std::string value = shown.second->empty() ? std::string("Not recorded") : *shown.second;
    std::string child_id = fmt::format("{}/{}", id, field);
    std::string kind = fmt::format("photos.analysis.provenance.{}", field);
    std::string label = fmt::format("{}: {}", shown.first, value);
    // A value that fits is one leaf. A longer one becomes a parent with text parts under the same
    // id and kind, so the field is found at the same place either way.
    if (label.size() <= kTextPartBytes) {
      r.with_child(va::Resource(std::move(child_id), std::move(kind), std::move(label)));
    } else {
      r.with_child(text_part_resources(child_id, kind, shown.first, value));
    }
  }
  return r;
}

// Builds two branches, one for recognized text and one for visual analysis, each with its own
// provenance and refresh action. The ids nest under the photograph's id, as in
// "#analysis/ocr/text", and both branches are complete before they are moved into the parent.
va::Resource analysis_resource(const std::string& photo_id, const ImageAnalysis& analysis,
                               const agent_provider_config::ProviderConfig& config) {
  std::string a = fmt::format("{}#analysis", photo_id);
  va::Resource r(a, "photos.analysis", "Shared image intelligence");

  std::string o = fmt::format("{}/ocr", a);
  va::Resource ocr(o, "photos.analysis.ocr", "Recognized text");
  ocr.with_child(
      text_part_resources(fmt::format("{}/text", o), "photos.analysis.ocr.text", "Recognized text", analysis.ocr_text));
  // The text's own provenance wins. The general record stands in only when there is text for it to
  // describe; otherwise no provenance child is added.
  const AnalysisProvenance* ocr_prov = nullptr;
  if (analysis.ocr_provenance) {
    ocr_prov = &*analysis.ocr_provenance;
  } else if (!analysis.ocr_text.empty()) {
    ocr_prov = &analysis.provenance;
  }
  if (ocr_prov) ocr.with_child(provenance_resource(fmt::format("{}/provenance", o), "OCR", *ocr_prov));
  // A repeated run keeps the language recorded for the earlier one, with "eng" used when none was
  // recorded.
  std::string language = ocr_prov && !ocr_prov->language.empty() ? ocr_prov->language : std::string("eng");
  add_optional(ocr, operation_view_spec("refresh", "Recognize text again locally", O::AnalyzeText{photo_id, language}),
               "Replace only the shared OCR component after a bounded local recognition job");

  std::string v = fmt::format("{}/vision", a);
  va::Resource vision(v, "photos.analysis.vision", "Visual analysis");
  vision.with_child(text_part_resources(fmt::format("{}/description", v), "photos.analysis.description", "Description",
                                        analysis.description));
  vision.with_child(
      label_resources(fmt::format("{}/objects", v), "photos.analysis.objects", "object", analysis.objects));
  vision.with_child(label_resources(fmt::format("{}/pets", v), "photos.analysis.pets", "pet", analysis.pets));
  vision.with_child(label_resources(fmt::format("{}/people", v), "photos.analysis.people", "person", analysis.people));
  const AnalysisProvenance* vision_prov = nullptr;
  if (analysis.vision_provenance) {
    vision_prov = &*analysis.vision_provenance;
  } else if (!analysis.description.empty() || !analysis.objects.empty() || !analysis.pets.empty()) {
    vision_prov = &analysis.provenance;
  }
  if (vision_prov) {
    vision.with_child(provenance_resource(fmt::format("{}/provenance", v), "Visual analysis", *vision_prov));
  }
  add_vision_action(vision, operation_view_spec("refresh", "Analyze image again locally", O::AnalyzeImage{photo_id}),
                    "Replace only the shared description and recognized-object components after a signed local "
                    "analysis job",
                    config);

  r.with_child(std::move(ocr));
  r.with_child(std::move(vision));
  // The empty second value stands for no analysis, so this one action clears the text and the
  // visual results together.
  if (auto spec = photos_action_spec("remove", "Remove all shared analysis", A::SetImageAnalysis{photo_id, {}})) {
    spec->destructive().reversible(true).with_explanation_str(
        "Remove recognized text, description, object and pet labels, and their provenance without changing the "
        "photograph");
    r.with_action(std::move(*spec));
  }
  return r;
}

// Adds the children that describe the photograph, then the actions on it. Whatever depends on a
// location or an analysis appears only if the summary has one.
va::Resource photo_resource(const PhotoSummary& s, const agent_provider_config::ProviderConfig& config) {
  va::Resource r(s.id, "photos.photo", capped_label(s.name));
  r.with_child(
      va::Resource(fmt::format("{}#size", s.id), "photos.size", fmt::format("{} x {} pixels", s.width, s.height)));
  if (std::string summary = photo_metadata_summary(s); !summary.empty()) {
    r.with_child(va::Resource(fmt::format("{}#metadata", s.id), "photos.metadata", capped_label(summary)));
  }
  if (s.analysis) r.with_child(analysis_resource(s.id, *s.analysis, config));
  if (s.location) {
    r.with_child(
        va::Resource(fmt::format("{}#location", s.id), "photos.location",
                     capped_label(fmt::format("{}{}explicitly shared from {}", default_location_label(*s.location),
                                              kDot, s.location->provenance.source))));
    add_optional(r, operation_view_spec("view-place", "View on map", O::ViewPlace{place_key(*s.location)}),
                 "Open the local Places view without sending this coordinate anywhere");
  }
  add_optional(r, photos_action_spec("open", "Open photograph", A::SelectPhoto{s.id}));
  // The action carries the opposite of the present state, so the value it will set is fixed when
  // the resource is built.
  if (auto spec = photos_action_spec("favorite", s.favorite ? "Remove favorite" : "Favorite",
                                     A::SetFavorite{s.id, !s.favorite})) {
    // The face holds the same target value as the action but the other wording. For a favorite,
    // the action is "Remove favorite" while the face has false, "Favorite" and the text "is
    // already favorite".
    va::with_state_face(*spec, {"favorite", !s.favorite, s.favorite ? "Favorite" : "Remove favorite",
                                r.label + (s.favorite ? " is already favorite" : " is not favorite")});
    r.with_action(std::move(spec->reversible(true)));
  }
  add_optional(r, operation_view_spec("share-reference", "Share photograph reference", O::ShareReference{s.id}),
               "Copy this library photograph's portable resource reference to the local clipboard");

  // All four arguments are optional, and the decoder is handed the photograph's present values
  // along with its id.
  HeldPhotoMetadata held{s.id, s.folder, s.people, s.tags, s.captured_at};
  r.with_action(catalogue_document_spec("set-metadata", "Set photo metadata", "Folder, people, tags, and capture date",
                                        {va::ActionParam::text("folder", "shared folder label", false),
                                         va::ActionParam::text("people", "comma-separated people", false),
                                         va::ActionParam::text("tags", "comma-separated tags", false),
                                         va::ActionParam::text("captured_at", "capture date or time", false)},
                                        PhotosArgDecoder::set_metadata(std::move(held)))
                    .with_explanation_str("Replace this photograph's shared folder, people, tags, and capture date"));
  // The two coordinates are required, the label and source are not. The stated ranges are
  // descriptions for the caller; PhotoLocation::validate tests the same bounds.
  r.with_action(catalogue_document_spec(
                    "set-location", "Set shared location", "Explicit WGS-84 coordinates and optional place label",
                    {va::ActionParam("latitude", "latitude from -90 to 90", va::ParamType::Number, true),
                     va::ActionParam("longitude", "longitude from -180 to 180", va::ParamType::Number, true),
                     va::ActionParam::text("label", "optional shared place label", false),
                     va::ActionParam::text("source", "user, exif, or device; defaults to user", false)},
                    PhotosArgDecoder::set_location(s.id))
                    .with_explanation_str(
                        "Explicitly share a compact location. Photos never uploads it for geocoding or map tiles."));
  if (s.location) {
    if (auto spec = photos_action_spec("clear-location", "Remove shared location", A::ClearPhotoLocation{s.id})) {
      spec->destructive().reversible(true).with_explanation_str(
          "Remove the explicit shared location from this photograph; no files or pixels are changed");
      r.with_action(std::move(*spec));
    }
  }
  // Starts with "eng" whatever was recorded before, unlike the refresh action under the analysis,
  // which reuses the recorded language.
  add_optional(r, operation_view_spec("recognize-text", "Recognize text locally", O::AnalyzeText{s.id, "eng"}),
               "Run local OCR and explicitly share only bounded text and provenance");
  add_vision_action(r, operation_view_spec("analyze-image", "Analyze image locally", O::AnalyzeImage{s.id}),
                    "Use the signed local model to describe this image, extract generic labels and recognize text; "
                    "explicitly share only the bounded result",
                    config);
  // The same operation as the "remove" action inside the analysis child, offered on the photograph
  // itself.
  if (s.analysis) {
    if (auto spec = photos_action_spec("remove-analysis", "Remove shared analysis", A::SetImageAnalysis{s.id, {}})) {
      r.with_action(std::move(spec->destructive().reversible(true)));
    }
  }
  if (auto spec = photos_action_spec("remove", "Remove from library", A::RemovePhoto{s.id})) {
    r.with_action(std::move(spec->destructive().reversible(true)));
  }
  return r;
}

// Describes the open image from one reading of the document's edits. The rotate, crop and export
// actions all carry values based on that reading, so the resource has to be built again after an
// edit.
va::Resource image_resource(const crdt::Document& doc, const OpenImage& image) {
  Edits current = read_edits(doc);
  std::string id = image_resource_id(image);
  va::Resource r(id, "photos.image", capped_label(image.name));
  add_optional(r, operation_view_spec("view", "View photograph", O::View{}), "Bring this photograph into view");
  // Each rotate action holds the complete resulting edits, keeping the crop. The modulo wraps the
  // last turn: 3 becomes 0.
  r.with_action(edit_action_spec("rotate-right", "Rotate right",
                                 Edits{current.crop, static_cast<uint8_t>((current.rotate_quarters + 1) % 4)})
                    .with_explanation_str("Turn the photograph a quarter turn clockwise"));
  // Adding three is one turn back without going negative: 0 becomes 3, where subtracting one would
  // store 255 in the unsigned byte.
  r.with_action(edit_action_spec("rotate-left", "Rotate left",
                                 Edits{current.crop, static_cast<uint8_t>((current.rotate_quarters + 3) % 4)})
                    .with_explanation_str("Turn the photograph a quarter turn anticlockwise"));
  // The pattern judges each number alone: "0.8,0,0.5,1" matches although 0.8 + 0.5 runs past the
  // right edge. That relation between numbers is what crop_is_valid tests.
  vesk::json::Value schema = vesk::json::Value::object();
  schema["type"] = "string";
  schema["pattern"] = std::string(kRegionPattern);
  // The region refers to the picture as now shown, already cropped and turned, so the decoder
  // needs the current edits to place it.
  r.with_action(catalogue_document_spec(
                    "crop", "Crop to a region", "0.25,0.25,0.5,0.5",
                    {va::ActionParam::text("region", "normalized x,y,width,height values between 0 and 1", true)
                         .with_schema(std::move(schema))},
                    PhotosArgDecoder::crop(current))
                    .with_explanation_str("Keep a region of what is currently shown, in normalized coordinates"));
  r.with_action(file_operation_spec("open", "Open another photograph", true));
  add_optional(r, operation_view_spec("copy", "Copy photograph", O::Copy{}));
  add_optional(r, operation_view_spec("share-reference", "Share photograph reference", O::ShareReference{id}));
  // The export names its source by content identifier, so an image without one does not get this
  // action.
  if (image.content) {
    if (auto spec = operation_view_spec("export-edited-content", "Produce edited image content",
                                        O::ExportEditedContent{id, *image.content, current})) {
      spec->returns(va::ResultKind::resource("vesk.content"))
          .with_explanation_str("Render this photograph's current crop and rotation into immutable PNG content");
      r.with_action(std::move(*spec));
    }
  }
  r.with_action(file_operation_spec("save", "Save edited photograph", false));
  // Offered only when there is a crop or rotation to undo.
  if (!edits_are_identity(current)) {
    r.with_action(edit_action_spec("reset", "Reset edits", Edits{Rect01{0, 0, 1, 1}, 0})
                      .with_explanation_str("Discard the crop and rotation, returning to the original"));
  }
  // The size shown is that of the edited picture, not of the file.
  auto [w, h] = edited_size(image, current);
  r.with_child(va::Resource(fmt::format("{}#size", id), "photos.size", fmt::format("{} x {} pixels", w, h)));
  return r;
}

}  // namespace photos
