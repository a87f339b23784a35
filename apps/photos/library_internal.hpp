#pragma once
// Inside the photos adapter: the keys of the library map, the maps one library
// map holds, and the cell readers that loading and saving share.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/doc_cells.hpp"
#include "apps/photos/photo_cells.hpp"
#include "apps/photos/records.hpp"

namespace photos::detail {

inline constexpr std::string_view kLibraryKey = "photos_library";
inline constexpr std::string_view kLegacyLibraryKey = "library";

inline constexpr std::string_view kLegacyPhotosKey = "photos";
inline constexpr std::string_view kAlbumsKey = "albums";
inline constexpr std::string_view kRemovedPhotosKey = "removed_photos";
inline constexpr std::string_view kRemovedAlbumsKey = "removed_albums";
inline constexpr std::string_view kPhotoOrderKey = "photo_order";
inline constexpr std::string_view kAlbumOrderKey = "album_order";
inline constexpr std::string_view kMetadataFoldersKey = "metadata_folders";
inline constexpr std::string_view kMetadataPeopleKey = "metadata_people";
inline constexpr std::string_view kMetadataTagsKey = "metadata_tags";
inline constexpr std::string_view kMetadataObjectsKey = "metadata_objects";
inline constexpr std::string_view kMetadataPetsKey = "metadata_pets";

// The maps of a library map in the order a new one is made: the older
// per-photograph maps, the photograph's cells (photo_cells.hpp), then the
// albums, the tombstones and the metadata index; then its lists.
inline constexpr auto kSchemaMaps = [] {
  constexpr std::string_view after_cells[] = {kAlbumsKey,          kRemovedPhotosKey,  kRemovedAlbumsKey,
                                              kMetadataFoldersKey, kMetadataPeopleKey, kMetadataTagsKey,
                                              kMetadataObjectsKey, kMetadataPetsKey};
  std::array<std::string_view, 1 + kPhotoCellCount + std::size(after_cells)> keys{};
  size_t n = 0;
  keys[n++] = kLegacyPhotosKey;
  for (const PhotoCell& cell : kPhotoCells) keys[n++] = cell.key;
  for (std::string_view key : after_cells) keys[n++] = key;
  return keys;
}();
inline constexpr std::string_view kSchemaLists[] = {kPhotoOrderKey, kAlbumOrderKey};

// The keys of a library map whose entries are keyed by photograph id.
constexpr bool is_photo_cell_key(std::string_view key) {
  return key == kLegacyPhotosKey || key == kRemovedPhotosKey || is_cell_key(key);
}

// Every map (or list) object under each key of one library map, in order.
// Where two replicas made a missing map at once a key holds several; all are
// read, and writes go where readers look first.
struct LibraryMaps {
  std::vector<crdt::ObjId> legacy_photos;
  std::array<std::vector<crdt::ObjId>, kPhotoCellCount> cells;  // in the order of kPhotoCells
  std::vector<crdt::ObjId> albums, removed_photos, removed_albums;
  std::vector<crdt::ObjId> photo_order, album_order;

  const std::vector<crdt::ObjId>& core() const { return cells[kCoreCell]; }

  static LibraryMaps of(const crdt::Document& doc, const crdt::ObjId& lib);
  bool operator==(const LibraryMaps&) const = default;
};

// The metadata index maps and the prefixes of their keys, in the order they
// are written: folders, people, tags, objects, pets.
inline constexpr std::string_view kIndexMapKeys[] = {kMetadataFoldersKey, kMetadataPeopleKey, kMetadataTagsKey,
                                                     kMetadataObjectsKey, kMetadataPetsKey};
inline constexpr std::string_view kIndexKeyPrefixes[] = {kFolderKeyPrefix, kPersonKeyPrefix, kTagKeyPrefix,
                                                         kObjectKeyPrefix, kPetKeyPrefix};

// Calls f(index, label) for each label of the photograph the metadata index
// counts, repeats included, in the order of kIndexMapKeys.
template <class F>
void for_each_index_label(const LibraryPhoto& photo, F&& f) {
  if (photo.folder) f(size_t{0}, *photo.folder);
  for (const std::string& l : photo.people) f(size_t{1}, l);
  for (const std::string& l : photo.tags) f(size_t{2}, l);
  if (photo.analysis) {
    for (const std::string& l : photo.analysis->objects) f(size_t{3}, l);
    for (const std::string& l : photo.analysis->pets) f(size_t{4}, l);
  }
}

// The photograph one library map holds under the id, as read_library_object
// reads it; none when it is removed or unreadable.
std::optional<LibraryPhoto> read_photo_entry(const crdt::Document& doc, const LibraryMaps& maps, std::string_view id);
// The albums as read_library_object reads them, their photograph ids kept to
// those `present` says are in the library.
std::vector<Album> read_albums_of(const crdt::Document& doc, const LibraryMaps& maps,
                                  const std::function<bool(const std::string&)>& present);

// The ids of every order list, one list after the other.
std::vector<std::string> order_texts(const crdt::Document& doc, std::span<const crdt::ObjId> lists);
// True when one of the maps holds the boolean true under the key, among its
// conflicting values.
bool holds_true(const crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key);
// True when one of the tombstone maps holds the boolean true for the id.
bool is_removed(const crdt::Document& doc, std::span<const crdt::ObjId> tombstones, std::string_view id);
// The photograph as its current-layout cells hold it; none without a readable image.
std::optional<LibraryPhoto> read_library_photo(const crdt::Document& doc, const LibraryMaps& maps, std::string_view id);
// The photograph as an older per-photograph map holds it; none without a name.
std::optional<LibraryPhoto> read_legacy_photo(const crdt::Document& doc, std::span<const crdt::ObjId> photos,
                                              std::string_view id);
std::optional<Album> read_album(const crdt::Document& doc, std::span<const crdt::ObjId> albums, std::string_view id);

// Of several candidates, the one whose compact JSON is greatest in byte order,
// the later one among equal texts: the same pick on every replica.
template <class T>
std::optional<T> greatest_by_json(std::span<const T> candidates) {
  const T* best = nullptr;
  std::string best_text;
  for (const T& c : candidates) {
    std::string text = to_json(c);
    if (!best || text >= best_text) {
      best = &c;
      best_text = std::move(text);
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace photos::detail
