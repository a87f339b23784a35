#pragma once
// The argument decoders of the photos catalogue: from the arguments bound for
// one invocation to the payload that carries the requested change (a
// PhotosAction under "photos.action") or intent (a PhotosOperation under
// "photos.operation"). Each decoder holds at most the value the catalogue gave
// it when it was built (an album, a person, a photograph, the editor state, a
// mode) and keeps no state between calls.
//
// Decoders of document changes never refuse: odd arguments make an action
// that applying refuses with its own sentence. The only refusals here, as
// "vesk.invalid_arguments" payloads, are a path a file or folder intent must
// not carry and an unknown people or tags mode of the metadata batch.
// docs/photos-catalogue.md lists the readings argument by argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/photos/action.hpp"
#include "apps/photos/intent.hpp"
#include "apps/photos/records.hpp"
#include "runtime/actions/resource.hpp"

namespace photos {

// ---- payloads ----

// The intent written as compact JSON into an EncodedAction of `kind`;
// ActionError Encode should writing fail (it cannot).
vesk::Result<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_photos_operation(
    std::string_view kind, const PhotosOperation& operation);

// ---- sentences of the invalid-arguments payloads ----

inline constexpr std::string_view kPathHasControlChars = "the path must not contain control characters";
inline constexpr std::string_view kPathNotAbsolute = "the path must be an absolute path";
inline constexpr std::string_view kPathHasParentSegment = "the path must not contain a `..` segment";
// "photos file operation could not be serialized: {}" and the folder form.
std::string file_operation_failure(std::string_view cause);
std::string directory_operation_failure(std::string_view cause);
// "`{mode name}` must be one of set, add, remove or clear".
std::string unknown_label_mode(std::string_view mode_name);

// Why a planner-chosen path may not be carried by an intent, or none: a
// control character, a path that does not start with "/", or a ".." segment
// (checked in that order, on the path exactly as it would be carried).
std::optional<std::string_view> path_refusal(std::string_view path);

// The coordinate a metadata batch writes for the one of latitude and
// longitude that was not given: finite (so the payload reads) and outside
// both ranges (so applying refuses the batch whole, with nothing changed).
inline constexpr double kMissingCoordinate = 1000.0;

// ---- crop geometry (rectangles in normalised coordinates) ----

// A decimal number: an optional sign, one or more digits, optionally "." and
// one or more digits, optionally "e" or "E", an optional sign and one or more
// digits; nothing else (so ".5", "5.", "inf" and "0x1" are not numbers, "+0.5"
// is). None as well when the value does not fit a double.
std::optional<double> parse_decimal_number(std::string_view text);
// "x,y,w,h": four numbers, each trimmed of Unicode white space, all finite,
// x and y within [0, 1], w and h above 0, x + w and y + h at most 1.
std::optional<Rect01> parse_region(std::string_view text);
// Inside the unit square: x and y pulled into [0, 1] (a NaN stays), then w
// into [0, 1 - x] and h into [0, 1 - y], the bounds taken as fmax/fmin do, so
// a NaN operand yields the other one.
Rect01 clamp_rect(const Rect01& r);
// A region given in the frame of the photograph as shown, turned by `quarters`
// quarter turns, in the frame of the unturned image: clamped, turned back
// (quarters mod 4) times by (x, y, w, h) -> (y, 1 - (x + w), h, w), clamped.
Rect01 unrotate_region(const Rect01& region, uint8_t quarters);
// A region relative to the crop `c`, as a crop of the whole image (both
// clamped first, the result clamped).
Rect01 compose_crop(const Rect01& c, const Rect01& region);
// The editor state with the region (in the shown frame) applied to its crop;
// the quarter turns are kept, reduced modulo 4.
Edits crop_to_region(const Edits& current, const Rect01& region);

// ---- decoders ----

// What "set-metadata" keeps for an argument that is not given: the
// photograph's metadata when the catalogue was built, as the SetMetadata that
// would write it back unchanged.
using HeldPhotoMetadata = PhotosAction::SetMetadata;

using vesk_actions::ActionArgs;
using vesk_actions::EncodedAction;

// Intents. "path" must pass path_refusal when one is carried.
// Open or Save: "path" untrimmed when it holds more than white space, else none.
EncodedAction args_to_file_operation(bool opens, const ActionArgs& args);
// ImportDirectory or ReindexDirectory: "path" trimmed (Import: none when
// empty; Reindex: always written), "retain_exif_location" true unless given
// as false.
EncodedAction args_to_directory_operation(bool reindex, const ActionArgs& args);

// Document changes.
// SetEdits with the crop_to_region of "region" (the held state when the
// region is absent or not a region) and the held turns modulo 4.
EncodedAction args_to_crop(const Edits& current, const ActionArgs& args);
EncodedAction args_to_set_location(const std::string& photo_id, const ActionArgs& args);
// SetMetadata: each of "folder", "people", "tags", "captured_at" that is
// given replaces the held value; one that is not given keeps it.
EncodedAction args_to_set_metadata(const HeldPhotoMetadata& held, const ActionArgs& args);
EncodedAction args_to_metadata_batch(const ActionArgs& args);
EncodedAction args_to_set_favorites(const ActionArgs& args);
EncodedAction args_to_create_album(const ActionArgs& args);
// SaveAlbum (create false): "photo_ids" when given, else the album's
// membership when the catalogue was built.
EncodedAction args_to_save_album(const std::string& album_id, const std::vector<std::string>& current_photo_ids,
                                 const ActionArgs& args);
EncodedAction args_to_rename_album(const std::string& album_id, const ActionArgs& args);
EncodedAction args_to_album_membership(const std::string& album_id, const ActionArgs& args);
EncodedAction args_to_rename_person(const std::string& person, const ActionArgs& args);
EncodedAction args_to_person_membership(const std::string& person, const ActionArgs& args);
EncodedAction args_to_set_person_membership(const ActionArgs& args);

// One argument decoder of the catalogue with the value it holds: the member
// decides which decoder runs, and whether it is an intent (the file and
// folder members) or a document change.
class PhotosArgDecoder {
 public:
  struct FileIntent {
    bool opens = true;
  };
  struct FolderIntent {
    bool reindex = false;
  };
  struct SaveAlbum {
    std::string album_id;
    std::vector<std::string> current_photo_ids;
  };
  struct RenameAlbum {
    std::string album_id;
  };
  struct CreateAlbum {};
  struct RenamePerson {
    std::string person;
  };
  struct SetFavorites {};
  struct Crop {
    Edits current;
  };
  struct SetLocation {
    std::string photo_id;
  };
  struct SetMetadata {
    HeldPhotoMetadata held;
  };
  struct AlbumMembership {
    std::string album_id;
  };
  struct PersonMembership {
    std::string person;
  };
  struct MetadataBatch {};
  struct SetPersonMembership {};
  using Member =
      std::variant<FileIntent, FolderIntent, SaveAlbum, RenameAlbum, CreateAlbum, RenamePerson, SetFavorites, Crop,
                   SetLocation, SetMetadata, AlbumMembership, PersonMembership, MetadataBatch, SetPersonMembership>;

  static PhotosArgDecoder file_intent(bool opens) { return {FileIntent{opens}}; }
  static PhotosArgDecoder folder_intent(bool reindex) { return {FolderIntent{reindex}}; }
  static PhotosArgDecoder save_album(std::string album_id, std::vector<std::string> current_photo_ids) {
    return {SaveAlbum{std::move(album_id), std::move(current_photo_ids)}};
  }
  static PhotosArgDecoder rename_album(std::string album_id) { return {RenameAlbum{std::move(album_id)}}; }
  static PhotosArgDecoder create_album() { return {CreateAlbum{}}; }
  static PhotosArgDecoder rename_person(std::string person) { return {RenamePerson{std::move(person)}}; }
  static PhotosArgDecoder set_favorites() { return {SetFavorites{}}; }
  static PhotosArgDecoder crop(Edits current) { return {Crop{current}}; }
  static PhotosArgDecoder set_location(std::string photo_id) { return {SetLocation{std::move(photo_id)}}; }
  static PhotosArgDecoder set_metadata(HeldPhotoMetadata held) { return {SetMetadata{std::move(held)}}; }
  static PhotosArgDecoder album_membership(std::string album_id) { return {AlbumMembership{std::move(album_id)}}; }
  static PhotosArgDecoder person_membership(std::string person) { return {PersonMembership{std::move(person)}}; }
  static PhotosArgDecoder metadata_batch() { return {MetadataBatch{}}; }
  static PhotosArgDecoder set_person_membership() { return {SetPersonMembership{}}; }

  Member member;

  // The file and folder members.
  bool is_intent() const;
  EncodedAction operator()(const ActionArgs& args) const;
};

}  // namespace photos
