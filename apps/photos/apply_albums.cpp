// The rules for shared locations and for albums.

#include <algorithm>

#include "apps/photos/apply.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace {

// Applies shared-location changes to one photograph and edits to the album list. Each rule checks
// the action's own fields first, then looks in the up-to-date library and refuses if the
// photograph or album it needs is missing, or if a new album's id is taken. Changes are made on
// copies, either of the photograph or of the whole album list, and handed to save_library_edit,
// whose status is the rule's result. A refusal therefore comes before anything is passed on to be
// saved.
constexpr std::string_view kBadLocation =
    "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe provenance";
constexpr std::string_view kNoLocation = "that photograph does not have a shared location";
constexpr std::string_view kBadNewAlbum = "an album needs an id and a name";
constexpr std::string_view kBadAlbumName = "an album needs a name";
constexpr std::string_view kBadAlbumId = "that album id is invalid";
constexpr std::string_view kAlbumExists = "that album already exists";
constexpr std::string_view kAlbumGone = "that album is no longer in the library";
constexpr std::string_view kBadMembership = "album membership or stable id is invalid";
constexpr std::string_view kBadMembers = "album membership contains an unknown or duplicate photograph";

// The limit is inclusive: 4096 ids are accepted, 4097 refused. It is compared before the ids are
// looked up, so an oversized list costs no searches.
constexpr size_t kMaxAlbumPhotos = 4096;

using rules::all_photos_present;
using rules::refuse;
using rules::Status;

// Gives a pointer into the caller's own vector, or null when no album has the id. Adding to or
// erasing from that vector can leave the pointer dangling, so use it before the list changes size.
Album* find_album(std::vector<Album>& albums, std::string_view id) {
  auto it = std::find_if(albums.begin(), albums.end(), [&](const Album& a) { return a.id == id; });
  return it == albums.end() ? nullptr : &*it;
}

// A photograph's new value, made from the stored one.
template <class Change>
Status save_photo(crdt::Document& doc, LiveLibrary& live, const LibraryPhoto& stored, Change&& change) {
  LibraryEdit edit;
  // The stored photograph is copied first and only the copy is changed, so fields the change does
  // not touch keep their stored values.
  change(edit.photos.emplace_back(stored));
  return save_library_edit(doc, live, edit);
}

// The albums as an edit: the stored list, changed.
Status save_albums(crdt::Document& doc, LiveLibrary& live, std::vector<Album> albums) {
  // The list stands for all albums, not just the changed ones: remove_album deletes by leaving one
  // out. Callers must start from the full stored list.
  LibraryEdit edit;
  edit.albums = std::move(albums);
  return save_library_edit(doc, live, edit);
}

}  // namespace

namespace rules {

Status set_photo_location(crdt::Document& doc, LiveLibrary& live, const A::SetPhotoLocation& a) {
  if (!validate_photo_id(a.photo_id) || !a.location.validate()) return refuse(kBadLocation);
  const LibraryPhoto* photo = live.up_to_date(doc).find(a.photo_id);
  if (!photo) return refuse(kPhotoGoneRefusal);
  return save_photo(doc, live, *photo, [&](LibraryPhoto& p) { p.location = a.location; });
}

Status clear_photo_location(crdt::Document& doc, LiveLibrary& live, const A::ClearPhotoLocation& a) {
  if (Status valid = validate_photo_id(a.photo_id); !valid) return valid;
  const LibraryPhoto* photo = live.up_to_date(doc).find(a.photo_id);
  if (!photo) return refuse(kPhotoGoneRefusal);
  // Clearing a location that is not there is refused, not treated as done.
  if (!photo->location) return refuse(kNoLocation);
  return save_photo(doc, live, *photo, [](LibraryPhoto& p) { p.location.reset(); });
}

Status create_album(crdt::Document& doc, LiveLibrary& live, const A::CreateAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name)) return refuse(kBadNewAlbum);
  std::vector<Album> albums = live.up_to_date(doc).library().albums;
  // Ids must be unique, because find_album stops at the first match and a second album with the
  // same id could not be reached.
  if (find_album(albums, a.id)) return refuse(kAlbumExists);
  albums.push_back(Album{a.id, std::string(vesk::text::trim(a.name)), {}});
  return save_albums(doc, live, std::move(albums));
}

Status rename_album(crdt::Document& doc, LiveLibrary& live, const A::RenameAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name)) return refuse(kBadAlbumName);
  std::vector<Album> albums = live.up_to_date(doc).library().albums;
  Album* album = find_album(albums, a.id);
  if (!album) return refuse(kAlbumGone);
  album->name = a.name;  // as given: renaming keeps the spaces a person typed
  return save_albums(doc, live, std::move(albums));
}

Status remove_album(crdt::Document& doc, LiveLibrary& live, const A::RemoveAlbum& a) {
  if (!validate_album_id(a.id)) return refuse(kBadAlbumId);
  std::vector<Album> albums = live.up_to_date(doc).library().albums;
  // The number erased doubles as the existence check: zero means no album had this id.
  if (std::erase_if(albums, [&](const Album& album) { return album.id == a.id; }) == 0) return refuse(kAlbumGone);
  return save_albums(doc, live, std::move(albums));
}

Status set_album_membership(crdt::Document& doc, LiveLibrary& live, const A::SetAlbumMembership& a) {
  if (!validate_album_id(a.album_id) || a.photo_ids.size() > kMaxAlbumPhotos) return refuse(kBadMembership);
  const LiveLibrary& library = live.up_to_date(doc);
  if (!all_photos_present(library, a.photo_ids) || !photo_ids_are_distinct(a.photo_ids)) return refuse(kBadMembers);
  std::vector<Album> albums = library.library().albums;
  Album* album = find_album(albums, a.album_id);
  if (!album) return refuse(kAlbumGone);
  // Replaces the membership in the order given, with no merging: an album of a, b given c, a
  // becomes c, a. An empty list passes the checks and empties the album.
  album->photo_ids = a.photo_ids;
  return save_albums(doc, live, std::move(albums));
}

Status save_album(crdt::Document& doc, LiveLibrary& live, const A::SaveAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name) || a.photo_ids.size() > kMaxAlbumPhotos)
    return refuse(kBadNewAlbum);
  const LiveLibrary& library = live.up_to_date(doc);
  if (!photo_ids_are_distinct(a.photo_ids) || !all_photos_present(library, a.photo_ids)) return refuse(kBadMembers);
  std::vector<Album> albums = library.library().albums;
  Album* album = find_album(albums, a.id);
  // The create flag must agree with the library: creating needs a free id and updating needs a
  // taken one, so neither silently turns into the other.
  if (album && a.create) return refuse(kAlbumExists);
  if (!album && !a.create) return refuse(kAlbumGone);
  const std::string name(vesk::text::trim(a.name));
  if (album) {
    album->name = name;
    album->photo_ids = a.photo_ids;
  } else {
    // Reached only when find_album returned null, so growing the vector leaves no live pointer
    // into it.
    albums.push_back(Album{a.id, name, a.photo_ids});
  }
  return save_albums(doc, live, std::move(albums));
}

}  // namespace rules

}  // namespace photos
