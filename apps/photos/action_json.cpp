// The JSON form and the debug text of PhotosAction and of the two edits that
// only its batch variant carries, and the payload entry points over them.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "apps/photos/action.hpp"
#include "apps/photos/json_fields.hpp"

namespace photos {

namespace {

using vesk::Result;
using vesk::Status;
using vesk::json::Carries;
using vesk::json::Reader;

// Converts a PhotosAction to JSON and back, and to debug text. Field lists declared through one
// macro describe each variant, and the variant helpers pick the list by the name in the JSON or by
// the index held. Payload bytes pass through deserialize and read into a Reader, while encoding
// runs from serialize into an EncodedAction. The name tables are matched to their variants by
// position, here Keep 0, Clear 1, Set 2.
constexpr std::string_view kFieldEditNames[] = {"Keep", "Clear", "Set"};
// Must keep the order of LabelListEdit::v. Set, Add and Remove carry the same kind of list, so
// swapping two names here would still compile, yet turn an addition into a removal.
constexpr std::string_view kLabelListEditNames[] = {"Keep", "Clear", "Set", "Add", "Remove"};
// The default texts suffice for the edits, whose Keep and Clear are legal as bare names; the
// action enum further down overrides one of them.
constexpr vesk::json::EnumTexts kEditTexts{};

}  // namespace

// One template serves both the text edits and the location edit of SetMetadataBatch. It sits in
// namespace photos, beside FieldEdit, so that argument-dependent lookup finds it when the batch's
// fields are read.
template <class T>
Status json_read(Reader& r, FieldEdit<T>& out) {
  return vesk::json::read_tagged_variant(r, kEditTexts, "enum FieldEdit", out.v, kFieldEditNames);
}
// Setting a folder to "Trips" writes {"Set":"Trips"}, while keeping it writes just "Keep".
template <class T>
void json_write(std::string& out, const FieldEdit<T>& e) {
  vesk::json::write_tagged_variant(out, e.v, kFieldEditNames);
}
template <class T>
void json_show(std::string& out, const FieldEdit<T>& e) {
  vesk::json::show_variant(out, e.v, kFieldEditNames);
}

// For example, {"Remove":["beach"]} selects index 4 and fills that alternative's labels.
Status json_read(Reader& r, LabelListEdit& out) {
  return vesk::json::read_tagged_variant(r, kEditTexts, "enum LabelListEdit", out.v, kLabelListEditNames);
}
void json_write(std::string& out, const LabelListEdit& e) {
  vesk::json::write_tagged_variant(out, e.v, kLabelListEditNames);
}
void json_show(std::string& out, const LabelListEdit& e) { vesk::json::show_variant(out, e.v, kLabelListEditNames); }

using A = PhotosAction;

// Beside the variants, where lookup by argument finds them.
namespace action_variants {

// V serves both as the type and, stringified, as the JSON name, so renaming a variant struct
// changes the payload format and stops older payloads from being read.
#define PHOTOS_VARIANT(V, ...) \
  VESK_JSON_FIELDS(A::V, #V, "struct variant PhotosAction::" #V, detail::kActionTexts, __VA_ARGS__)

// The order of the fields is part of the format: it is the order written and the one the array
// form is read by, so ["photos.photo:a",true] is a SetFavorite. Values are not range-checked here;
// rotate_quarters 7 reads and is left for the apply rule to refuse.
PHOTOS_VARIANT(SetEdits, VESK_FIELD(A::SetEdits, crop, Required), VESK_FIELD(A::SetEdits, rotate_quarters, Required))
PHOTOS_VARIANT(ImportPhoto, VESK_FIELD(A::ImportPhoto, photo, Required))
PHOTOS_VARIANT(RefreshImportedMetadata, VESK_FIELD(A::RefreshImportedMetadata, photo_id, Required),
               VESK_FIELD(A::RefreshImportedMetadata, captured_at, Optional),
               VESK_FIELD(A::RefreshImportedMetadata, location, Optional))
PHOTOS_VARIANT(SelectPhoto, VESK_FIELD(A::SelectPhoto, photo_id, Required))
PHOTOS_VARIANT(RemovePhoto, VESK_FIELD(A::RemovePhoto, photo_id, Required))
PHOTOS_VARIANT(SetFavorite, VESK_FIELD(A::SetFavorite, photo_id, Required),
               VESK_FIELD(A::SetFavorite, favorite, Required))
PHOTOS_VARIANT(SetFavorites, VESK_FIELD(A::SetFavorites, photo_ids, Required),
               VESK_FIELD(A::SetFavorites, favorite, Required))
PHOTOS_VARIANT(SetMetadata, VESK_FIELD(A::SetMetadata, photo_id, Required),
               VESK_FIELD(A::SetMetadata, folder, Optional), VESK_FIELD(A::SetMetadata, people, Required),
               VESK_FIELD(A::SetMetadata, tags, Required), VESK_FIELD(A::SetMetadata, captured_at, Optional))
PHOTOS_VARIANT(SetMetadataBatch, VESK_FIELD(A::SetMetadataBatch, photo_ids, Required),
               VESK_FIELD(A::SetMetadataBatch, folder, Required), VESK_FIELD(A::SetMetadataBatch, people, Required),
               VESK_FIELD(A::SetMetadataBatch, tags, Required), VESK_FIELD(A::SetMetadataBatch, captured_at, Required),
               VESK_FIELD(A::SetMetadataBatch, location, Required))
PHOTOS_VARIANT(SetPersonMembership, VESK_FIELD(A::SetPersonMembership, person, Required),
               VESK_FIELD(A::SetPersonMembership, photo_ids, Required))
PHOTOS_VARIANT(RenamePerson, VESK_FIELD(A::RenamePerson, from, Required), VESK_FIELD(A::RenamePerson, to, Required))
PHOTOS_VARIANT(RemovePerson, VESK_FIELD(A::RemovePerson, person, Required))
PHOTOS_VARIANT(SetImageAnalysis, VESK_FIELD(A::SetImageAnalysis, photo_id, Required),
               VESK_FIELD(A::SetImageAnalysis, analysis, Optional))
PHOTOS_VARIANT(MergeImageAnalysis, VESK_FIELD(A::MergeImageAnalysis, photo_id, Required),
               VESK_FIELD(A::MergeImageAnalysis, analysis, Required))
PHOTOS_VARIANT(SetPhotoLocation, VESK_FIELD(A::SetPhotoLocation, photo_id, Required),
               VESK_FIELD(A::SetPhotoLocation, location, Required))
PHOTOS_VARIANT(ClearPhotoLocation, VESK_FIELD(A::ClearPhotoLocation, photo_id, Required))
PHOTOS_VARIANT(CreateAlbum, VESK_FIELD(A::CreateAlbum, id, Required), VESK_FIELD(A::CreateAlbum, name, Required))
PHOTOS_VARIANT(RenameAlbum, VESK_FIELD(A::RenameAlbum, id, Required), VESK_FIELD(A::RenameAlbum, name, Required))
PHOTOS_VARIANT(RemoveAlbum, VESK_FIELD(A::RemoveAlbum, id, Required))
PHOTOS_VARIANT(SetAlbumMembership, VESK_FIELD(A::SetAlbumMembership, album_id, Required),
               VESK_FIELD(A::SetAlbumMembership, photo_ids, Required))
PHOTOS_VARIANT(SaveAlbum, VESK_FIELD(A::SaveAlbum, id, Required), VESK_FIELD(A::SaveAlbum, name, Required),
               VESK_FIELD(A::SaveAlbum, photo_ids, Required), VESK_FIELD(A::SaveAlbum, create, Required))

#undef PHOTOS_VARIANT

}  // namespace action_variants

namespace {

// A reference, so name() and photos_action_variant_names() share one table.
constexpr auto& kVariantNames = vesk::json::variant_names<A::Variant>;

// {"Variant":content}, and nothing else in the object.
constexpr vesk::json::EnumTexts kActionEnumTexts{
    .unit_of_carrying = [](Reader& r, std::string_view, std::string_view name, Carries) {
      // Every action variant has fields, so a bare "RemovePhoto" is an error, worded to name the
      // variant whose fields were expected.
      return r.error(fmt::format("invalid type: unit variant, expected struct variant PhotosAction::{}", name));
    }};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const std::string_view> photos_action_variant_names() { return kVariantNames; }

// SetFavorite, for instance, is index 5.
std::string_view PhotosAction::name() const { return kVariantNames[v.index()]; }

// No name table is passed, unlike for the edits: the names come from the field lists above.
void PhotosAction::serialize_into(std::string& out) const { vesk::json::write_tagged_variant(out, v); }

std::string PhotosAction::serialize() const { return vesk::json::tagged_variant_json(v); }

vesk::Result<PhotosAction> PhotosAction::read(Reader& r) {
  // Starts as a default SetEdits, which is never handed out on failure because the next line
  // returns the error first.
  PhotosAction action;
  VESK_TRY(vesk::json::read_tagged_variant(r, kActionEnumTexts, "enum PhotosAction", action.v));
  return action;
}

vesk::Result<PhotosAction> PhotosAction::deserialize(std::string_view text) {
  Reader r(text);
  VESK_ASSIGN_OR_RETURN(PhotosAction action, read(r));
  // Only whole-text reading checks the end. read() leaves this out because its action may be
  // followed by further list items.
  VESK_TRY(r.finish());
  return action;
}

vesk::Result<PhotosAction> PhotosAction::deserialize(std::span<const uint8_t> bytes) {
  // The bytes are viewed in place, without a copy or a terminating null. The action owns its
  // strings, so it may outlive the payload.
  return deserialize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string PhotosAction::debug_text() const { return vesk::json::variant_debug_text(v); }

vesk::Result<PhotosAction, vesk_actions::ActionError> read_photos_action_payload(std::string_view kind,
                                                                                 std::span<const uint8_t> payload) {
  auto action = PhotosAction::deserialize(payload);
  // The two Results differ in error type, so the reader's error is turned into text and wrapped by
  // hand.
  if (!action) return vesk_actions::ActionError::decode(std::string(kind), action.error().display());
  // Moved, since an action may carry long id lists.
  return std::move(*action);
}

vesk::Result<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_photos_action(std::string_view kind,
                                                                                          const PhotosAction& action) {
  // The kind is taken as given and not compared with kActionPayloadKind.
  return vesk_actions::EncodedAction::from_text(std::string(kind), action.serialize());
}

vesk_actions::EncodedAction photos_action_to_encoded(const PhotosAction& action) {
  auto encoded = encode_photos_action(kActionPayloadKind, action);
  if (!encoded) {
    // A string_view promises no terminating null, hence the explicit length.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kAlwaysSerializable.size()), kAlwaysSerializable.data());
    // The return type has no place for an error, so the program stops instead of passing on an
    // empty result.
    std::abort();
  }
  return std::move(*encoded);
}

}  // namespace photos
