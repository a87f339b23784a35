// The rules for shared locations and for albums.

#include <algorithm>

#include "apps/photos/apply.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/library_doc.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace {

constexpr std::string_view kBadLocation =
    "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe provenance";
constexpr std::string_view kNoLocation = "that photograph does not have a shared location";
constexpr std::string_view kPhotoGone = "that photograph is no longer in the library";
constexpr std::string_view kBadNewAlbum = "an album needs an id and a name";
constexpr std::string_view kBadAlbumName = "an album needs a name";
constexpr std::string_view kBadAlbumId = "that album id is invalid";
constexpr std::string_view kAlbumExists = "that album already exists";
constexpr std::string_view kAlbumGone = "that album is no longer in the library";
constexpr std::string_view kBadMembership = "album membership or stable id is invalid";
constexpr std::string_view kBadMembers = "album membership contains an unknown or duplicate photograph";

constexpr size_t kMaxAlbumPhotos = 4096;

using rules::all_photos_present;
using rules::refuse;
using rules::Status;

Album* find_album(PhotoLibrary& library, std::string_view id) {
  auto it = std::find_if(library.albums.begin(), library.albums.end(), [&](const Album& a) { return a.id == id; });
  return it == library.albums.end() ? nullptr : &*it;
}

}  // namespace

namespace rules {

Status set_photo_location(crdt::Document& doc, const A::SetPhotoLocation& a) {
  if (!validate_photo_id(a.photo_id) || !a.location.validate()) return refuse(kBadLocation);
  PhotoLibrary library = load_library_or_default(doc);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  photo->location = a.location;
  return save_library(doc, library);
}

Status clear_photo_location(crdt::Document& doc, const A::ClearPhotoLocation& a) {
  if (Status valid = validate_photo_id(a.photo_id); !valid) return valid;
  PhotoLibrary library = load_library_or_default(doc);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (!photo) return refuse(kPhotoGone);
  if (!photo->location) return refuse(kNoLocation);
  photo->location.reset();
  return save_library(doc, library);
}

Status create_album(crdt::Document& doc, const A::CreateAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name)) return refuse(kBadNewAlbum);
  PhotoLibrary library = load_library_or_default(doc);
  if (find_album(library, a.id)) return refuse(kAlbumExists);
  library.albums.push_back(Album{a.id, std::string(vesk::text::trim(a.name)), {}});
  return save_library(doc, library);
}

Status rename_album(crdt::Document& doc, const A::RenameAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name)) return refuse(kBadAlbumName);
  PhotoLibrary library = load_library_or_default(doc);
  Album* album = find_album(library, a.id);
  if (!album) return refuse(kAlbumGone);
  album->name = a.name;  // as given: renaming keeps the spaces a person typed
  return save_library(doc, library);
}

Status remove_album(crdt::Document& doc, const A::RemoveAlbum& a) {
  if (!validate_album_id(a.id)) return refuse(kBadAlbumId);
  PhotoLibrary library = load_library_or_default(doc);
  if (std::erase_if(library.albums, [&](const Album& album) { return album.id == a.id; }) == 0)
    return refuse(kAlbumGone);
  return save_library(doc, library);
}

Status set_album_membership(crdt::Document& doc, const A::SetAlbumMembership& a) {
  if (!validate_album_id(a.album_id) || a.photo_ids.size() > kMaxAlbumPhotos) return refuse(kBadMembership);
  PhotoLibrary library = load_library_or_default(doc);
  if (!all_photos_present(library, a.photo_ids) || !photo_ids_are_distinct(a.photo_ids)) return refuse(kBadMembers);
  Album* album = find_album(library, a.album_id);
  if (!album) return refuse(kAlbumGone);
  album->photo_ids = a.photo_ids;
  return save_library(doc, library);
}

Status save_album(crdt::Document& doc, const A::SaveAlbum& a) {
  if (!validate_album_id(a.id) || !validate_display_name(a.name) || a.photo_ids.size() > kMaxAlbumPhotos)
    return refuse(kBadNewAlbum);
  PhotoLibrary library = load_library_or_default(doc);
  if (!photo_ids_are_distinct(a.photo_ids) || !all_photos_present(library, a.photo_ids)) return refuse(kBadMembers);
  Album* album = find_album(library, a.id);
  if (album && a.create) return refuse(kAlbumExists);
  if (!album && !a.create) return refuse(kAlbumGone);
  const std::string name(vesk::text::trim(a.name));
  if (album) {
    album->name = name;
    album->photo_ids = a.photo_ids;
  } else {
    library.albums.push_back(Album{a.id, name, a.photo_ids});
  }
  return save_library(doc, library);
}

}  // namespace rules

}  // namespace photos
