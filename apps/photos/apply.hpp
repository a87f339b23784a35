#pragma once
// Applying photos actions to the photos document: the pure helpers the rules
// share, and the rules themselves, one per PhotosAction variant.
//
// Every rule checks the action's values first, then loads the library (or
// reads the open image), and either refuses with one fixed sentence or writes
// its change into the document's open transaction. No rule writes before its
// last check, so a refusal leaves the document exactly as it was, whatever the
// caller's transaction already held; nothing here commits. Besides refusals
// the only error is the document engine's own (ActionError::engine) when a
// write fails, which leaves part of a change for the caller to drop.
//
// PhotosAction::apply (action.hpp) hands each variant to its rule, with the
// library's live reading (LiveLibrary), which each rule brings up to date
// with the document before it reads the library through it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/action.hpp"
#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

class LiveLibrary;

// ---- helpers ----

// A new list: Keep copies `labels`; Clear is empty; Set is the carried labels
// as they are (repeats kept); Add is `labels` followed by each carried label
// not in the result yet, in carried order; Remove is the labels not carried.
// Labels compare as exact texts.
std::vector<std::string> apply_label_list_edit(std::span<const std::string> labels, const LabelListEdit& edit);

// Yes when the photograph has a content id and the content of the analysis's
// provenance, and of its OCR and vision provenances where present, equals it
// (an empty content fails).
bool analysis_names_photo_content(const LibraryPhoto& photo, const ImageAnalysis& analysis);

// Yes when the provenance names no content, or names `content_id`.
bool component_matches_content(std::string_view content_id, const AnalysisProvenance& provenance);

// What MergeImageAnalysis makes of a photograph's analysis (none: the empty
// one) and one analyzer's result, before the result is checked: the stored
// parts whose provenance names other content are dropped, the parts keep
// their own provenance, and the incoming analysis replaces the part its
// analyzer produces ("local-ocr": the recognised text; "local-vision" and
// "local-description": the description, objects and pets, and for
// "local-vision" also the text unless it came from "local-ocr" or "user").
// The people never come from the incoming analysis, and an incoming analysis
// of any other source brings no part.
ImageAnalysis merged_image_analysis(const std::optional<ImageAnalysis>& stored, std::string_view content_id,
                                    const ImageAnalysis& incoming);

// ---- the rules ----

namespace rules {

using Status = vesk_actions::ActionStatus;
using A = PhotosAction;

// Photographs, favourites, metadata and the editor (apply_photos.cpp).
Status set_edits(crdt::Document& doc, LiveLibrary& live, const A::SetEdits& a);
Status import_photo(crdt::Document& doc, LiveLibrary& live, const A::ImportPhoto& a);
Status refresh_imported_metadata(crdt::Document& doc, LiveLibrary& live, const A::RefreshImportedMetadata& a);
Status select_photo(crdt::Document& doc, LiveLibrary& live, const A::SelectPhoto& a);
Status remove_photo(crdt::Document& doc, LiveLibrary& live, const A::RemovePhoto& a);
Status set_favorite(crdt::Document& doc, LiveLibrary& live, const A::SetFavorite& a);
Status set_favorites(crdt::Document& doc, LiveLibrary& live, const A::SetFavorites& a);
Status set_metadata(crdt::Document& doc, LiveLibrary& live, const A::SetMetadata& a);
Status set_metadata_batch(crdt::Document& doc, LiveLibrary& live, const A::SetMetadataBatch& a);

// People (apply_people.cpp).
Status set_person_membership(crdt::Document& doc, LiveLibrary& live, const A::SetPersonMembership& a);
Status rename_person(crdt::Document& doc, LiveLibrary& live, const A::RenamePerson& a);
Status remove_person(crdt::Document& doc, LiveLibrary& live, const A::RemovePerson& a);

// Image analysis (apply_analysis.cpp).
Status set_image_analysis(crdt::Document& doc, LiveLibrary& live, const A::SetImageAnalysis& a);
Status merge_image_analysis(crdt::Document& doc, LiveLibrary& live, const A::MergeImageAnalysis& a);

// Places and albums (apply_albums.cpp).
Status set_photo_location(crdt::Document& doc, LiveLibrary& live, const A::SetPhotoLocation& a);
Status clear_photo_location(crdt::Document& doc, LiveLibrary& live, const A::ClearPhotoLocation& a);
Status create_album(crdt::Document& doc, LiveLibrary& live, const A::CreateAlbum& a);
Status rename_album(crdt::Document& doc, LiveLibrary& live, const A::RenameAlbum& a);
Status remove_album(crdt::Document& doc, LiveLibrary& live, const A::RemoveAlbum& a);
Status set_album_membership(crdt::Document& doc, LiveLibrary& live, const A::SetAlbumMembership& a);
Status save_album(crdt::Document& doc, LiveLibrary& live, const A::SaveAlbum& a);

// ActionError::refused with the sentence.
inline vesk_actions::ActionError refuse(std::string_view sentence) {
  return vesk_actions::ActionError::refused(std::string(sentence));
}

// Whether every id names a photograph of the library, each looked up on its
// own: a photograph stored twice cannot stand in for a missing one.
bool all_photos_present(const PhotoLibrary& library, std::span<const std::string> ids);
bool all_photos_present(const LiveLibrary& library, std::span<const std::string> ids);

}  // namespace rules

}  // namespace photos
