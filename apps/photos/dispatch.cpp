/*
 * Turns a payload into an action that can be applied, and turns an applied action into a call of
 * one rule. Decoding goes through `read_photos_action_payload`, wrapped by `action_decoder`,
 * whether it is called directly or through a registry. Applying visits the variant held by the
 * action and passes it, with the document and a `LiveLibrary`, to the matching function in
 * `rules`. The reading is either supplied by the caller and shared between actions, or made for a
 * single call.
 */
#include "apps/photos/dispatch.hpp"

#include <string>
#include <utility>

#include "apps/photos/apply.hpp"
#include "apps/photos/live_library.hpp"

namespace photos {

namespace va = vesk_actions;

// The reading made here lasts for this one call, so nothing learned about the library carries over
// to the next action. A caller applying many actions to one document should use the overload below
// with a reading it keeps.
va::ActionStatus PhotosAction::apply(crdt::Document& doc) const {
  LiveLibrary live;
  return apply(doc, live);
}

// The branch is chosen at compile time for each alternative of `v`, and the rule's status is
// returned unchanged. The condition of the final `static_assert` depends on `T`, so it is
// evaluated only for a type that no branch matched: adding an alternative without a branch here
// stops the build instead of being ignored at run time.
va::ActionStatus PhotosAction::apply(crdt::Document& doc, LiveLibrary& live) const {
  using A = PhotosAction;
  return std::visit(
      [&](const auto& a) -> va::ActionStatus {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::SetEdits>) return rules::set_edits(doc, live, a);
        else if constexpr (std::is_same_v<T, A::ImportPhoto>) return rules::import_photo(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RefreshImportedMetadata>)
          return rules::refresh_imported_metadata(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SelectPhoto>) return rules::select_photo(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RemovePhoto>) return rules::remove_photo(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetFavorite>) return rules::set_favorite(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetFavorites>) return rules::set_favorites(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetMetadata>) return rules::set_metadata(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetMetadataBatch>) return rules::set_metadata_batch(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetPersonMembership>) return rules::set_person_membership(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RenamePerson>) return rules::rename_person(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RemovePerson>) return rules::remove_person(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetImageAnalysis>) return rules::set_image_analysis(doc, live, a);
        else if constexpr (std::is_same_v<T, A::MergeImageAnalysis>) return rules::merge_image_analysis(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetPhotoLocation>) return rules::set_photo_location(doc, live, a);
        else if constexpr (std::is_same_v<T, A::ClearPhotoLocation>) return rules::clear_photo_location(doc, live, a);
        else if constexpr (std::is_same_v<T, A::CreateAlbum>) return rules::create_album(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RenameAlbum>) return rules::rename_album(doc, live, a);
        else if constexpr (std::is_same_v<T, A::RemoveAlbum>) return rules::remove_album(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SetAlbumMembership>) return rules::set_album_membership(doc, live, a);
        else if constexpr (std::is_same_v<T, A::SaveAlbum>) return rules::save_album(doc, live, a);
        else static_assert(sizeof(T) == 0, "every photos action has its rule");
      },
      v);
}

namespace {

vesk::Result<PhotosAction, va::ActionError> read_action(std::span<const uint8_t> payload) {
  return read_photos_action_payload(kActionPayloadKind, payload);
}

}  // namespace

vesk::Result<va::DecodedAction, va::ActionError> decode_photos_action(std::string_view kind,
                                                                      std::span<const uint8_t> payload) {
  // The lambda holds `kind` as a view, not a copy. That suffices because the decoder built from it
  // is called within the same statement, while the caller's text still exists. A decoder kept in a
  // registry uses `read_action` instead, which depends only on the constant kind.
  auto read = [kind](std::span<const uint8_t> bytes) { return read_photos_action_payload(kind, bytes); };
  return va::action_decoder(std::string(kind), read)(payload);
}

void register_photos_action_decoder(va::ActionRegistry& registry) {
  registry.insert(std::string(kActionPayloadKind), va::action_decoder(std::string(kActionPayloadKind), read_action));
}

// `live` is handed on by reference, so actions decoded through this registration share one reading
// instead of each making its own.
void register_photos_action_decoder(va::ActionRegistry& registry, LiveLibrary& live) {
  registry.insert(std::string(kActionPayloadKind),
                  va::action_decoder(std::string(kActionPayloadKind), read_action, live));
}

}  // namespace photos
