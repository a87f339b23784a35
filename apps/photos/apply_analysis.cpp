// The rules for a photograph's shared analysis: replacing it as a whole, and
// merging in one local analyzer's result part by part, each part keeping the
// provenance of the analyzer that produced it.

#include "apps/photos/apply.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"

namespace photos {

namespace {

// Stores or clears a photograph's whole analysis, or merges one local analyzer's result into what
// is stored. Both rules validate the action, find the photograph and compare the content ids in
// the provenances with the photograph's own before saving an edited copy. Merging goes through
// merged_image_analysis, which drops parts about other content, gives the remaining parts their
// own provenance, takes in the incoming part and then chooses the overall provenance again. That
// order matters, because the overall provenance stands in for a part that has none of its own.
constexpr std::string_view kBadAnalysis =
    "image analysis must be compact, explicitly shared, and carry safe provenance";
constexpr std::string_view kForeignProvenance = "analysis provenance does not name this photograph's content";
constexpr std::string_view kBadMerge =
    "image analysis must be compact, explicitly shared, and carry analyzer provenance";
constexpr std::string_view kForeignComponents = "analysis components do not name this photograph's content";
constexpr std::string_view kBadMerged = "merged image analysis is invalid or exceeds a shared-data bound";

using rules::refuse;
using rules::Status;

// Description, objects and pets count as one part: they share vision_provenance and are cleared or
// replaced together.
bool has_vision_part(const ImageAnalysis& a) { return !a.description.empty() || !a.objects.empty() || !a.pets.empty(); }

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view v : allowed)
    if (value == v) return true;
  return false;
}

// Every provenance that names content names the photograph's.
bool named_contents_match(const LibraryPhoto& photo, const ImageAnalysis& a) {
  auto fits = [&](const AnalysisProvenance& p) {
    // An empty content id passes, but a filled one needs a photograph with the same id. A
    // photograph without a content id therefore fails any provenance that names one.
    return p.content.empty() || (photo.image.content && p.content == *photo.image.content);
  };
  return fits(a.provenance) && (!a.ocr_provenance || fits(*a.ocr_provenance)) &&
         (!a.vision_provenance || fits(*a.vision_provenance));
}

}  // namespace

// The strict check: the photograph must have a content id and the overall provenance must name it.
// The OCR and vision provenances may be absent, but if present they must name it too; an empty id
// fails here, unlike in named_contents_match.
bool analysis_names_photo_content(const LibraryPhoto& photo, const ImageAnalysis& analysis) {
  if (!photo.image.content) return false;
  const std::string& content = *photo.image.content;
  auto names = [&](const AnalysisProvenance& p) { return !p.content.empty() && p.content == content; };
  return names(analysis.provenance) && (!analysis.ocr_provenance || names(*analysis.ocr_provenance)) &&
         (!analysis.vision_provenance || names(*analysis.vision_provenance));
}

// An empty content id counts as a match, so a stored part that never named its content is kept
// during a merge.
bool component_matches_content(std::string_view content_id, const AnalysisProvenance& provenance) {
  return provenance.content.empty() || provenance.content == content_id;
}

ImageAnalysis merged_image_analysis(const std::optional<ImageAnalysis>& stored, std::string_view content_id,
                                    const ImageAnalysis& incoming) {
  // Works on a copy, so the stored analysis is unchanged; with nothing stored, the merge starts
  // from an empty one.
  ImageAnalysis merged = stored.value_or(ImageAnalysis{});

  // Parts that describe other content (an earlier version of the image) go.
  if (!merged.ocr_text.empty() &&
      !component_matches_content(content_id, merged.ocr_provenance.value_or(merged.provenance))) {
    merged.ocr_text.clear();
    merged.ocr_provenance.reset();
  }
  if (has_vision_part(merged) &&
      !component_matches_content(content_id, merged.vision_provenance.value_or(merged.provenance))) {
    merged.description.clear();
    merged.objects.clear();
    merged.pets.clear();
    merged.vision_provenance.reset();
  }
  // What is left gets its own provenance, so taking in one part cannot
  // relabel another.
  if (!merged.ocr_provenance && !merged.ocr_text.empty()) merged.ocr_provenance = merged.provenance;
  // Only sources listed here are taken as the origin of the vision part. If the overall source is
  // local-ocr, the part stays unlabelled instead of being credited to the OCR engine.
  if (!merged.vision_provenance && has_vision_part(merged) &&
      is_one_of(merged.provenance.source, {"local-vision", "local-description", "user"}))
    merged.vision_provenance = merged.provenance;

  const std::string& source = incoming.provenance.source;
  if (source == "local-ocr") {
    // Replaced even when the incoming text is empty, so a new OCR run that finds nothing clears
    // the old text.
    merged.ocr_text = incoming.ocr_text;
    merged.ocr_provenance = incoming.ocr_provenance.value_or(incoming.provenance);
  } else if (source == "local-vision" || source == "local-description") {
    merged.description = incoming.description;
    merged.objects = incoming.objects;
    merged.pets = incoming.pets;
    // A vision model's text never replaces text from the OCR engine or a person.
    if (source == "local-vision" &&
        (!merged.ocr_provenance || !is_one_of(merged.ocr_provenance->source, {"local-ocr", "user"}))) {
      // Any text still held at this point has an OCR provenance, so a missing one means there is
      // no text to lose.
      merged.ocr_text = incoming.ocr_text;
      if (incoming.ocr_provenance) merged.ocr_provenance = incoming.ocr_provenance;
      else if (!merged.ocr_text.empty()) merged.ocr_provenance = incoming.provenance;
      else merged.ocr_provenance.reset();
    }
    merged.vision_provenance = incoming.vision_provenance.value_or(incoming.provenance);
  }

  // Vision comes before OCR. Merging local-ocr into a stored local-vision result leaves the
  // overall source as local-vision, while ocr_provenance names local-ocr.
  if (merged.vision_provenance) merged.provenance = *merged.vision_provenance;
  else if (merged.ocr_provenance) merged.provenance = *merged.ocr_provenance;
  else merged.provenance = incoming.provenance;
  return merged;
}

namespace rules {

Status set_image_analysis(crdt::Document& doc, LiveLibrary& live, const A::SetImageAnalysis& a) {
  if (!validate_photo_id(a.photo_id) || (a.analysis && !a.analysis->validate())) return refuse(kBadAnalysis);
  const LibraryPhoto* photo = live.up_to_date(doc).find(a.photo_id);
  if (!photo) return refuse(kPhotoGoneRefusal);
  // A missing analysis skips the provenance checks and clears the stored one. For a given
  // analysis, sources starting with "local-" must also pass the strict check, so they cannot leave
  // the content id empty; other sources may.
  if (a.analysis) {
    if (!named_contents_match(*photo, *a.analysis)) return refuse(kForeignProvenance);
    if (a.analysis->provenance.source.starts_with("local-") && !analysis_names_photo_content(*photo, *a.analysis))
      return refuse(kForeignProvenance);
  }
  LibraryEdit edit;
  edit.photos.emplace_back(*photo).analysis = a.analysis;
  return save_library_edit(doc, live, edit);
}

Status merge_image_analysis(crdt::Document& doc, LiveLibrary& live, const A::MergeImageAnalysis& a) {
  if (!validate_photo_id(a.photo_id) || !a.analysis.validate() ||
      !is_one_of(a.analysis.provenance.source, {"local-ocr", "local-vision", "local-description"}))
    return refuse(kBadMerge);
  const LibraryPhoto* photo = live.up_to_date(doc).find(a.photo_id);
  if (!photo) return refuse(kPhotoGoneRefusal);
  if (!analysis_names_photo_content(*photo, a.analysis)) return refuse(kForeignComponents);
  // The content id can be dereferenced because analysis_names_photo_content has already refused
  // photographs without one.
  ImageAnalysis merged = merged_image_analysis(photo->analysis, *photo->image.content, a.analysis);
  // Checked again after merging, since two analyses that are each valid can break a bound once
  // their parts are combined.
  if (!merged.validate()) return refuse(kBadMerged);
  LibraryEdit edit;
  edit.photos.emplace_back(*photo).analysis = std::move(merged);
  return save_library_edit(doc, live, edit);
}

}  // namespace rules

}  // namespace photos
