#pragma once
// PhotosAction: the photo library's vocabulary of document changes. Every
// change a participant asks of the shared photo library travels as one value,
// written as JSON into an EncodedAction of the payload kind "photos.action".
// The values are plain data: they hold no state, touch no document and are
// freely copied; what applying each variant does, with its checks and its
// refusals, belongs to the apply rules.
//
// Variants are plain records (the structs of `action_variants`, also named
// PhotosAction::SetEdits and so on); the index of a variant in `Variant` is
// its number, 0 to 20. Every field is required; the only optional ones are
// RefreshImportedMetadata's captured_at and location, SetMetadata's folder and
// captured_at, and SetImageAnalysis's analysis.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/tagged_variant.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk::json {
class Reader;
}

namespace photos {

class LiveLibrary;

// The payload kind of an encoded action.
inline constexpr std::string_view kActionPayloadKind = "photos.action";

// What an internal fault stops the program with when an action could not be
// written (the writer cannot fail).
inline constexpr std::string_view kAlwaysSerializable = "PhotosAction is always serializable";

// The edit of one optional field of a photograph in SetMetadataBatch: leave
// it, clear it, or set it to the carried value (a text for folder and
// captured_at, a PhotoLocation for location).
// JSON: "Keep", "Clear", {"Set":value}; also read: {"Keep":null}, {"Clear":null}.
template <class T>
struct FieldEdit {
  VESK_UNIT_STRUCT(Keep)
  VESK_UNIT_STRUCT(Clear)
  struct Set {
    T value;
    bool operator==(const Set&) const = default;
  };
  // The index is the variant's number: Keep 0, Clear 1, Set 2.
  std::variant<Keep, Clear, Set> v;

  static FieldEdit keep() { return {Keep{}}; }
  static FieldEdit clear() { return {Clear{}}; }
  static FieldEdit set(T value) { return {Set{std::move(value)}}; }
  bool is_keep() const { return v.index() == 0; }
  bool is_clear() const { return v.index() == 1; }
  // The value to set, or none for Keep and Clear.
  const T* set_value() const {
    const Set* s = std::get_if<Set>(&v);
    return s ? &s->value : nullptr;
  }
  bool operator==(const FieldEdit&) const = default;
};

// The edit of a label list (people or tags) in SetMetadataBatch.
// JSON: "Keep", "Clear", {"Set":[...]}, {"Add":[...]}, {"Remove":[...]}; also
// read: {"Keep":null}, {"Clear":null}.
struct LabelListEdit {
  VESK_UNIT_STRUCT(Keep)
  VESK_UNIT_STRUCT(Clear)
  struct Set {
    std::vector<std::string> labels;  // replace the labels by these
    bool operator==(const Set&) const = default;
  };
  struct Add {
    std::vector<std::string> labels;
    bool operator==(const Add&) const = default;
  };
  struct Remove {
    std::vector<std::string> labels;
    bool operator==(const Remove&) const = default;
  };
  // The index is the variant's number: Keep 0, Clear 1, Set 2, Add 3, Remove 4.
  std::variant<Keep, Clear, Set, Add, Remove> v;

  static LabelListEdit keep() { return {Keep{}}; }
  static LabelListEdit clear() { return {Clear{}}; }
  static LabelListEdit set(std::vector<std::string> labels) { return {Set{std::move(labels)}}; }
  static LabelListEdit add(std::vector<std::string> labels) { return {Add{std::move(labels)}}; }
  static LabelListEdit remove(std::vector<std::string> labels) { return {Remove{std::move(labels)}}; }
  bool operator==(const LabelListEdit&) const = default;
};

// The variants, in declaration order (declared outside PhotosAction so they
// are complete, with their default values, wherever it is).
namespace action_variants {
// The editor state of the open image; applying accepts 0 to 3 quarter turns.
struct SetEdits {
  Rect01 crop;
  uint8_t rotate_quarters = 0;
  bool operator==(const SetEdits&) const = default;
};
// Add the photograph unless its id is there already, and open it.
struct ImportPhoto {
  LibraryPhoto photo;
  bool operator==(const ImportPhoto&) const = default;
};
// The capture time and file-derived location a re-index read from the file.
struct RefreshImportedMetadata {
  std::string photo_id;
  std::optional<std::string> captured_at;
  std::optional<PhotoLocation> location;
  bool operator==(const RefreshImportedMetadata&) const = default;
};
// Open that library photograph in the editor.
struct SelectPhoto {
  std::string photo_id;
  bool operator==(const SelectPhoto&) const = default;
};
struct RemovePhoto {
  std::string photo_id;
  bool operator==(const RemovePhoto&) const = default;
};
struct SetFavorite {
  std::string photo_id;
  bool favorite = false;
  bool operator==(const SetFavorite&) const = default;
};
struct SetFavorites {
  std::vector<std::string> photo_ids;
  bool favorite = false;
  bool operator==(const SetFavorites&) const = default;
};
// Replace one photograph's folder, people, tags and capture time.
struct SetMetadata {
  std::string photo_id;
  std::optional<std::string> folder;
  std::vector<std::string> people;
  std::vector<std::string> tags;
  std::optional<std::string> captured_at;
  bool operator==(const SetMetadata&) const = default;
};
// Edit the listed photographs field by field.
struct SetMetadataBatch {
  std::vector<std::string> photo_ids;
  FieldEdit<std::string> folder;
  LabelListEdit people;
  LabelListEdit tags;
  FieldEdit<std::string> captured_at;
  FieldEdit<PhotoLocation> location;
  bool operator==(const SetMetadataBatch&) const = default;
};
// Which photographs carry the person label.
struct SetPersonMembership {
  std::string person;
  std::vector<std::string> photo_ids;
  bool operator==(const SetPersonMembership&) const = default;
};
struct RenamePerson {
  std::string from;
  std::string to;
  bool operator==(const RenamePerson&) const = default;
};
struct RemovePerson {
  std::string person;
  bool operator==(const RemovePerson&) const = default;
};
// Replace the photograph's shared analysis; absent stands for none.
struct SetImageAnalysis {
  std::string photo_id;
  std::optional<ImageAnalysis> analysis;
  bool operator==(const SetImageAnalysis&) const = default;
};
// Merge an analysis result into the photograph's shared analysis.
struct MergeImageAnalysis {
  std::string photo_id;
  ImageAnalysis analysis;
  bool operator==(const MergeImageAnalysis&) const = default;
};
struct SetPhotoLocation {
  std::string photo_id;
  PhotoLocation location;
  bool operator==(const SetPhotoLocation&) const = default;
};
struct ClearPhotoLocation {
  std::string photo_id;
  bool operator==(const ClearPhotoLocation&) const = default;
};
struct CreateAlbum {
  std::string id;
  std::string name;
  bool operator==(const CreateAlbum&) const = default;
};
struct RenameAlbum {
  std::string id;
  std::string name;
  bool operator==(const RenameAlbum&) const = default;
};
struct RemoveAlbum {
  std::string id;
  bool operator==(const RemoveAlbum&) const = default;
};
// Set the photographs of an album.
struct SetAlbumMembership {
  std::string album_id;
  std::vector<std::string> photo_ids;
  bool operator==(const SetAlbumMembership&) const = default;
};
// An album's name and photographs in one step; `create` tells whether the
// album is to be created.
struct SaveAlbum {
  std::string id;
  std::string name;
  std::vector<std::string> photo_ids;
  bool create = false;
  bool operator==(const SaveAlbum&) const = default;
};
}  // namespace action_variants

using PhotosActionVariant =
    std::variant<action_variants::SetEdits, action_variants::ImportPhoto, action_variants::RefreshImportedMetadata,
                 action_variants::SelectPhoto, action_variants::RemovePhoto, action_variants::SetFavorite,
                 action_variants::SetFavorites, action_variants::SetMetadata, action_variants::SetMetadataBatch,
                 action_variants::SetPersonMembership, action_variants::RenamePerson, action_variants::RemovePerson,
                 action_variants::SetImageAnalysis, action_variants::MergeImageAnalysis,
                 action_variants::SetPhotoLocation, action_variants::ClearPhotoLocation, action_variants::CreateAlbum,
                 action_variants::RenameAlbum, action_variants::RemoveAlbum, action_variants::SetAlbumMembership,
                 action_variants::SaveAlbum>;

class PhotosAction : public vesk::TaggedVariant<PhotosActionVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using SetEdits = action_variants::SetEdits;
  using ImportPhoto = action_variants::ImportPhoto;
  using RefreshImportedMetadata = action_variants::RefreshImportedMetadata;
  using SelectPhoto = action_variants::SelectPhoto;
  using RemovePhoto = action_variants::RemovePhoto;
  using SetFavorite = action_variants::SetFavorite;
  using SetFavorites = action_variants::SetFavorites;
  using SetMetadata = action_variants::SetMetadata;
  using SetMetadataBatch = action_variants::SetMetadataBatch;
  using SetPersonMembership = action_variants::SetPersonMembership;
  using RenamePerson = action_variants::RenamePerson;
  using RemovePerson = action_variants::RemovePerson;
  using SetImageAnalysis = action_variants::SetImageAnalysis;
  using MergeImageAnalysis = action_variants::MergeImageAnalysis;
  using SetPhotoLocation = action_variants::SetPhotoLocation;
  using ClearPhotoLocation = action_variants::ClearPhotoLocation;
  using CreateAlbum = action_variants::CreateAlbum;
  using RenameAlbum = action_variants::RenameAlbum;
  using RemoveAlbum = action_variants::RemoveAlbum;
  using SetAlbumMembership = action_variants::SetAlbumMembership;
  using SaveAlbum = action_variants::SaveAlbum;

  // The variant's name as the JSON form and the debug text spell it.
  std::string_view name() const;

  // ---- JSON (payload kind "photos.action") ----
  // One compact object, {"Variant":{every field in declaration order}}: an
  // absent optional is null, a list is always written. Never fails.
  std::string serialize() const;
  void serialize_into(std::string& out) const;
  // One action from payload bytes: an object whose one member names the
  // variant and holds its fields as an object (any order, unknown members
  // skipped, a member given twice refused, the first missing field named) or
  // as an array of all of them in declaration order. Only white space may
  // follow. Errors give the line and column.
  static vesk::Result<PhotosAction> deserialize(std::span<const uint8_t> bytes);
  static vesk::Result<PhotosAction> deserialize(std::string_view text);
  // One action as deserialize reads it, from the reader's next value: for a
  // list of many inside a larger text, read in place.
  static vesk::Result<PhotosAction> read(vesk::json::Reader& r);

  // `SetFavorite { photo_id: "photos.photo:a", favorite: true }`; nested
  // records are written the same way. Nothing parses it.
  std::string debug_text() const;
  // The runtime's yes/no question of a decoded action; no for every variant.
  bool query_flag() const { return false; }

  // Carries the action out on the photos document inside its open
  // transaction; never commits. Gives success, or ActionError::Refused with
  // the fixed sentence of the check that failed, having written nothing.
  // Defined with the dispatch of the apply rules. The library is read
  // through `live`, the live reading of the document's library, brought up
  // to date with it first; without it, whole.
  vesk_actions::ActionStatus apply(crdt::Document& doc) const;
  vesk_actions::ActionStatus apply(crdt::Document& doc, LiveLibrary& live) const;

  bool operator==(const PhotosAction&) const = default;
};

// The 21 variant names in declaration order.
std::span<const std::string_view> photos_action_variant_names();

// A payload read as a PhotosAction; on failure the ActionError Decode that
// carries `kind` (the text the decoder was registered under) and the reader's
// error. Nothing else is checked: an unacceptable but well-formed action
// reads, and is refused when applied.
vesk::Result<PhotosAction, vesk_actions::ActionError> read_photos_action_payload(std::string_view kind,
                                                                                 std::span<const uint8_t> payload);

// The action written as the payload of an EncodedAction of the given kind;
// ActionError Encode should writing fail (it cannot).
vesk::Result<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_photos_action(std::string_view kind,
                                                                                          const PhotosAction& action);
// encode_photos_action with the kind "photos.action"; a failure to write
// stops the program with kAlwaysSerializable.
vesk_actions::EncodedAction photos_action_to_encoded(const PhotosAction& action);

}  // namespace photos
