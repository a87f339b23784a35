// Writing the photo library into the photos document as a difference: only
// cells whose value changed are written, removed entries get tombstones, and
// the metadata index follows the labels.

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "apps/photos/library_doc.hpp"
#include "apps/photos/library_internal.hpp"
#include "apps/photos/live_library.hpp"

namespace photos {

using namespace detail;

using vesk::Status;

Status detail::write_label_set(crdt::Document& doc, std::span<const crdt::ObjId> sets, std::string_view id,
                               const std::vector<std::string>& stored, const std::vector<std::string>& labels) {
  std::vector<crdt::ObjId> label_maps;
  for (const crdt::Value& v : values_in(doc, sets, id))
    if (const crdt::ObjId* map = v.object_of(crdt::ObjType::Map)) label_maps.push_back(*map);

  if (label_maps.empty()) {
    // No label map yet (none, or the older JSON list): one map with the labels.
    for (const crdt::ObjId& set : sets) VESK_TRY(doc.delete_key(set, id));
    return write_new_label_set(doc, sets.front(), id, labels);
  }

  // Every map of the set is written, so a replica's copy never keeps a label.
  std::unordered_set<std::string> now(labels.begin(), labels.end());
  std::unordered_set<std::string> before(stored.begin(), stored.end());
  std::unordered_set<std::string> done;
  for (const std::string& label : stored)
    if (!now.count(label) && done.insert(label).second)
      for (const crdt::ObjId& map : label_maps) VESK_TRY(doc.put(map, label, crdt::Scalar(false)));
  for (const std::string& label : labels)
    if (!before.count(label) && done.insert(label).second)
      for (const crdt::ObjId& map : label_maps) VESK_TRY(doc.put(map, label, crdt::Scalar(true)));
  return vesk::ok();
}

Status detail::write_new_label_set(crdt::Document& doc, const crdt::ObjId& set, std::string_view id,
                                   const std::vector<std::string>& labels) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, doc.put_object(set, id, crdt::ObjType::Map));
  std::unordered_set<std::string_view> done;
  for (const std::string& label : labels)
    if (done.insert(label).second) VESK_TRY(doc.put(map, label, crdt::Scalar(true)));
  return vesk::ok();
}

namespace {

enum class Write : uint8_t {
  New,         // a photograph the library did not have: its given fields
  Unheld,      // the same, no cell map holding anything under its id
  Difference,  // a stored photograph: the fields that differ from it
  Whole,       // every field: cells may hold a removed or unread photograph's values
};

Status write_photo_fields(crdt::Document& doc, const LibraryMaps& m, const LibraryPhoto* old, const LibraryPhoto& photo,
                          Write how) {
  static const LibraryPhoto kNone;  // what a new photograph's cells held
  for (size_t i = 0; i < kPhotoCellCount; ++i) {
    const PhotoCell& cell = kPhotoCells[i];
    switch (how) {
      case Write::New:
      case Write::Unheld:
        if (cell.given(photo)) VESK_TRY(cell.write(doc, m.cells[i], &kNone, photo, how == Write::Unheld));
        break;
      case Write::Whole: VESK_TRY(cell.write(doc, m.cells[i], nullptr, photo, false)); break;
      case Write::Difference:
        if (cell.differs(*old, photo)) VESK_TRY(cell.write(doc, m.cells[i], old, photo, false));
        break;
    }
  }
  return vesk::ok();
}

Status write_metadata_map(crdt::Document& doc, const crdt::ObjId& lib, const std::map<std::string, uint64_t>& counts,
                          std::string_view key, std::string_view prefix) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId m, ensure_map(doc, lib, key));
  std::map<std::string, MetadataIndexEntry> entries;  // by index key
  for (const auto& [label, count] : counts)
    entries.emplace(prefixed_label_hash(prefix, label), MetadataIndexEntry{label, count});
  auto keys = doc.keys(m);
  if (keys)
    for (const std::string& k : *keys)
      if (!entries.count(k)) VESK_TRY(doc.delete_key(m, k));
  for (const auto& [index_key, entry] : entries) {
    if (first_json_field<MetadataIndexEntry>(doc, m, index_key) == std::optional<MetadataIndexEntry>(entry)) continue;
    VESK_TRY(put_json_field(doc, m, index_key, entry));
  }
  return vesk::ok();
}

Status write_metadata_index(crdt::Document& doc, const crdt::ObjId& lib, const PhotoLibrary& library) {
  std::map<std::string, uint64_t> folders, people, tags, objects, pets;
  for (const LibraryPhoto& photo : library.photos) {
    if (photo.folder) ++folders[*photo.folder];
    for (const std::string& l : photo.people) ++people[l];
    for (const std::string& l : photo.tags) ++tags[l];
    if (photo.analysis) {
      for (const std::string& l : photo.analysis->objects) ++objects[l];
      for (const std::string& l : photo.analysis->pets) ++pets[l];
    }
  }
  VESK_TRY(write_metadata_map(doc, lib, folders, kMetadataFoldersKey, kFolderKeyPrefix));
  VESK_TRY(write_metadata_map(doc, lib, people, kMetadataPeopleKey, kPersonKeyPrefix));
  VESK_TRY(write_metadata_map(doc, lib, tags, kMetadataTagsKey, kTagKeyPrefix));
  VESK_TRY(write_metadata_map(doc, lib, objects, kMetadataObjectsKey, kObjectKeyPrefix));
  VESK_TRY(write_metadata_map(doc, lib, pets, kMetadataPetsKey, kPetKeyPrefix));
  return vesk::ok();
}

Status append_to(crdt::Document& doc, const crdt::ObjId& list, const std::string& id) {
  VESK_ASSIGN_OR_RETURN(uint64_t end, doc.length(list));
  return doc.insert(list, end, crdt::Scalar(id));
}

bool no_legacy_photos(const crdt::Document& doc, const LibraryMaps& m) {
  for (const crdt::ObjId& map : m.legacy_photos) {
    auto keys = doc.keys(map);
    if (!keys || !keys->empty()) return false;
  }
  return true;
}

// Whether no photograph map of the library map holds anything yet.
bool no_photo_cells(const crdt::Document& doc, const LibraryMaps& m) {
  auto empty = [&](const std::vector<crdt::ObjId>& maps) {
    return std::all_of(maps.begin(), maps.end(), [&](const crdt::ObjId& map) {
      auto n = doc.length(map);
      return n && *n == 0;
    });
  };
  return empty(m.legacy_photos) && empty(m.removed_photos) &&
         std::all_of(m.cells.begin(), m.cells.end(), [&](const auto& maps) { return empty(maps); });
}

// One photograph's cells as a write of the library writes them: a new one's
// given fields, or what changed of a stored one (none when nothing did).
// `unheld`: no photograph map holds anything under its id.
Status write_photo(crdt::Document& doc, const LibraryMaps& m, const LibraryPhoto* old, const LibraryPhoto& photo,
                   bool unheld = false) {
  if (unheld) return write_photo_fields(doc, m, nullptr, photo, Write::Unheld);
  if (!old) {
    const bool was_removed = is_removed(doc, m.removed_photos, photo.id);
    for (const crdt::ObjId& t : m.removed_photos) VESK_TRY(doc.delete_key(t, photo.id));
    // A removed photograph's cells still hold its values: write them all.
    return write_photo_fields(doc, m, nullptr, photo, was_removed ? Write::Whole : Write::New);
  }
  if (*old == photo) return vesk::ok();
  // A photograph read from the older per-photograph map has no image cell;
  // its first change carries all of it into the current layout.
  const bool current = first_readable<OpenImage>(values_in(doc, m.core(), photo.id)).has_value();
  return write_photo_fields(doc, m, old, photo, current ? Write::Difference : Write::Whole);
}

Status write_photos(crdt::Document& doc, const LibraryMaps& m, const PhotoLibrary& stored,
                    const PhotoLibrary& library) {
  std::unordered_map<std::string_view, const LibraryPhoto*> stored_by_id;
  for (const LibraryPhoto& p : stored.photos) stored_by_id.try_emplace(p.id, &p);
  std::vector<std::string> order = order_texts(doc, m.photo_order);
  const std::unordered_set<std::string> in_order(order.begin(), order.end());
  // The first write into an empty library puts every id into the order list
  // in one splice at its front; into a library map made for it, nothing is
  // under any id yet.
  const bool bulk = stored.photos.empty() && library.albums.empty() && no_legacy_photos(doc, m);
  const bool unheld = bulk && no_photo_cells(doc, m);
  std::vector<crdt::Scalar> front;

  std::unordered_set<std::string_view> written;
  written.reserve(library.photos.size());
  for (const LibraryPhoto& photo : library.photos) {
    if (!written.insert(photo.id).second) continue;  // a repeated id: find_photo's first one counts
    auto found = stored_by_id.find(photo.id);
    VESK_TRY(write_photo(doc, m, found == stored_by_id.end() ? nullptr : found->second, photo, unheld));
    // Each id comes here once: it goes into the order unless it was there.
    if (!in_order.contains(photo.id)) {
      if (bulk) front.emplace_back(photo.id);
      else VESK_TRY(append_to(doc, m.photo_order.front(), photo.id));
    }
  }
  if (!front.empty()) VESK_TRY(doc.splice(m.photo_order.front(), 0, 0, front));

  std::unordered_set<std::string_view> tombstoned;
  for (const LibraryPhoto& p : stored.photos)
    if (!written.count(p.id) && tombstoned.insert(p.id).second)
      VESK_TRY(doc.put(m.removed_photos.front(), p.id, crdt::Scalar(true)));
  return vesk::ok();
}

Status write_albums(crdt::Document& doc, const LibraryMaps& m, const std::vector<Album>& stored,
                    const std::vector<Album>& albums) {
  std::unordered_map<std::string_view, const Album*> stored_by_id;
  for (const Album& a : stored) stored_by_id.try_emplace(a.id, &a);
  std::vector<std::string> order = order_texts(doc, m.album_order);
  std::unordered_set<std::string> in_order(order.begin(), order.end());

  std::unordered_set<std::string_view> written;
  for (const Album& album : albums) {
    if (!written.insert(album.id).second) continue;
    auto found = stored_by_id.find(album.id);
    const Album* old = found == stored_by_id.end() ? nullptr : found->second;
    if (!old)
      for (const crdt::ObjId& t : m.removed_albums) VESK_TRY(doc.delete_key(t, album.id));
    // The album map readers look at first, made in the first albums map when missing.
    std::optional<crdt::ObjId> map;
    for (const crdt::Value& v : values_in(doc, m.albums, album.id))
      if (const crdt::ObjId* obj = v.object_of(crdt::ObjType::Map)) {
        map = *obj;
        break;
      }
    if (!map) {
      VESK_ASSIGN_OR_RETURN(crdt::ObjId made, doc.put_object(m.albums.front(), album.id, crdt::ObjType::Map));
      map = made;
    }
    if (!old || old->name != album.name) VESK_TRY(doc.put(*map, "name", crdt::Scalar(album.name)));
    if (!old || old->photo_ids != album.photo_ids) VESK_TRY(put_json_field(doc, *map, "photo_ids", album.photo_ids));
    if (in_order.insert(album.id).second) VESK_TRY(append_to(doc, m.album_order.front(), album.id));
  }

  std::unordered_set<std::string_view> tombstoned;
  for (const Album& a : stored)
    if (!written.count(a.id) && tombstoned.insert(a.id).second)
      VESK_TRY(doc.put(m.removed_albums.front(), a.id, crdt::Scalar(true)));
  return vesk::ok();
}

// Whether each map and list of a library map is there (the metadata index
// apart), so that ensure_schema_objects would make none.
bool has_every_map(const LibraryMaps& m) {
  auto there = [](const std::vector<crdt::ObjId>& objects) { return !objects.empty(); };
  return there(m.legacy_photos) && std::all_of(m.cells.begin(), m.cells.end(), there) && there(m.albums) &&
         there(m.removed_photos) && there(m.removed_albums) && there(m.photo_order) && there(m.album_order);
}

// What write_albums writes when the albums stay as they are: an album the
// album order does not name yet is appended to it (an album map made by
// hand); every album's map holds its name and photographs already.
Status list_albums(crdt::Document& doc, const LibraryMaps& m, const std::vector<Album>& albums) {
  std::vector<std::string> order = order_texts(doc, m.album_order);
  std::unordered_set<std::string> in_order(order.begin(), order.end());
  for (const Album& album : albums)
    if (in_order.insert(album.id).second) VESK_TRY(append_to(doc, m.album_order.front(), album.id));
  return vesk::ok();
}

// Every map and list a library map holds, in the order a new one gets them.
Status ensure_schema_objects(crdt::Document& doc, const crdt::ObjId& lib, bool with_metadata) {
  for (std::string_view key : kSchemaMaps) {
    if (!with_metadata && key.starts_with("metadata_")) continue;
    VESK_TRY(ensure_map(doc, lib, key));
  }
  for (std::string_view key : kSchemaLists) VESK_TRY(ensure_list(doc, lib, key));
  return vesk::ok();
}

Status delete_legacy_library(crdt::Document& doc) {
  if (string_cell(doc, crdt::ROOT, kLegacyLibraryKey)) VESK_TRY(doc.delete_key(crdt::ROOT, kLegacyLibraryKey));
  return vesk::ok();
}

}  // namespace

Status write_library(crdt::Document& doc, const crdt::ObjId& lib, const PhotoLibrary& stored,
                     const PhotoLibrary& library) {
  // Every map first, so a failure stops the write before any cell.
  VESK_TRY(ensure_schema_objects(doc, lib, false));
  LibraryMaps m = LibraryMaps::of(doc, lib);
  VESK_TRY(write_photos(doc, m, stored, library));
  VESK_TRY(write_albums(doc, m, stored.albums, library.albums));
  return write_metadata_index(doc, lib, library);
}

vesk::Result<crdt::ObjId> ensure_library_schema(crdt::Document& doc) {
  std::vector<crdt::ObjId> objects = photos_library_objects(doc);
  if (objects.size() == 1) {
    const crdt::ObjId& lib = objects.front();
    for (std::string_view key :
         {kMetadataFoldersKey, kMetadataPeopleKey, kMetadataTagsKey, kMetadataObjectsKey, kMetadataPetsKey}) {
      if (get_map_object(doc, lib, key)) continue;
      VESK_TRY(write_metadata_index(doc, lib, read_library_object(doc, lib)));
      break;
    }
    VESK_TRY(ensure_map(doc, lib, kOcrKey));
    VESK_TRY(ensure_map(doc, lib, kVisionKey));
    VESK_TRY(delete_legacy_library(doc));
    return lib;
  }

  // None yet, or several that replicas made at once: one new map holding the
  // older single text's library or the merge of all of them. Every map is
  // merged (a missing part counts as empty), so replacing them drops nothing
  // the library showed.
  PhotoLibrary content = objects.empty() ? read_legacy_library(doc) : load_library(doc).value_or(PhotoLibrary{});
  VESK_ASSIGN_OR_RETURN(crdt::ObjId lib, doc.put_object(crdt::ROOT, kLibraryKey, crdt::ObjType::Map));
  VESK_TRY(ensure_schema_objects(doc, lib, true));
  if (!content.photos.empty() || !content.albums.empty())
    VESK_TRY(write_library(doc, lib, PhotoLibrary{}, library_for_sharing(std::move(content))));
  VESK_TRY(delete_legacy_library(doc));
  return lib;
}

vesk_actions::ActionStatus save_library(crdt::Document& doc, PhotoLibrary library) {
  PhotoLibrary stored = load_library_or_default(doc);
  auto lib = ensure_library_schema(doc);
  if (!lib) return vesk_actions::ActionError::engine(std::move(lib).error().context("make the photo library map"));
  Status written = write_library(doc, *lib, stored, library_for_sharing(std::move(library)));
  if (!written) return vesk_actions::ActionError::engine(std::move(written).error().context("write the photo library"));
  return {};
}

// ---- writing an edit against the kept reading ----

struct LiveLibraryWriter {
  LiveLibrary& kept;

  // save_library into a document with no library yet (nor an older one),
  // of photographs without albums: the library map is made and the library
  // written whole, and the reading taken from what was written rather than
  // read back out of the document.
  vesk_actions::ActionStatus write_first(crdt::Document& doc, PhotoLibrary shared) {
    auto lib = ensure_library_schema(doc);
    Status written = lib ? write_library(doc, *lib, PhotoLibrary{}, shared) : Status(std::move(lib).error());
    if (!written) {
      kept.clear();
      return vesk_actions::ActionError::engine(
          std::move(written).error().context(lib ? "write the photo library" : "make the photo library map"));
    }
    kept.take_written(doc, std::move(shared));
    return {};
  }

  // Whether the edit can be written against the kept reading: one library
  // map with its whole metadata index, holding photographs already (the
  // first write into an empty library puts the order in one splice).
  bool can_write() const {
    if (!kept.single_ || kept.library_.photos.empty()) return false;
    return std::all_of(kept.index_maps_.begin(), kept.index_maps_.end(), [](const auto& m) { return m.has_value(); });
  }

  Status write(crdt::Document& doc, const crdt::ObjId& lib, const LibraryEdit& edit) {
    // The kept reading holds the library map's maps as they stand; only
    // when one is missing is it made and the maps looked up again.
    LibraryMaps made;
    const LibraryMaps* maps = &kept.maps_;
    if (!(lib == kept.lib_ && has_every_map(kept.maps_))) {
      VESK_TRY(ensure_schema_objects(doc, lib, false));
      made = LibraryMaps::of(doc, lib);
      maps = &made;
    }
    const LibraryMaps& m = *maps;
    const PhotoLibrary& stored = kept.library_;

    // The edit's photographs by id, a later one for the same id counting.
    std::unordered_map<std::string_view, const LibraryPhoto*> edited;
    std::vector<const LibraryPhoto*> added;
    for (const LibraryPhoto& photo : edit.photos) {
      auto [it, fresh] = edited.insert_or_assign(photo.id, &photo);
      if (fresh && !kept.has(photo.id)) added.push_back(&photo);
    }
    for (const LibraryPhoto*& photo : added) photo = edited.at(photo->id);
    const std::unordered_set<std::string_view> gone(edit.removed.begin(), edit.removed.end());

    // The stored photographs a whole write would write anything for, in
    // library order: those the edit changes, those whose image is not in
    // shared form yet, and those no order list names.
    std::set<size_t> visit;
    for (const auto& [id, photo] : edited)
      if (auto at = kept.position(id)) visit.insert(*at);
    for (const std::string& id : kept.unshared_)
      if (auto at = kept.position(id)) visit.insert(*at);
    for (const std::string& id : kept.rest_)
      if (auto at = kept.position(id)) visit.insert(*at);

    std::unordered_set<std::string_view> in_order;
    std::vector<std::string> appended;
    // What each photograph written now reads as: its cells hold what was
    // written and, where nothing was, what the kept reading read (the same
    // value). One whose image would not read back is left to be read, as an
    // older per-photograph map may then show it; so is a new one whose id
    // has cells already (a peer's, or those of an image that did not read),
    // which a new photograph's write leaves where it writes nothing.
    LiveLibrary::OwnWrite own;
    auto has_cells = [&](const std::string& id) {
      return std::any_of(m.cells.begin(), m.cells.end(),
                         [&](const std::vector<crdt::ObjId>& maps) { return !values_in(doc, maps, id).empty(); });
    };
    auto write_one = [&](const LibraryPhoto* old, const LibraryPhoto& given) -> Status {
      if (gone.contains(given.id)) return vesk::ok();
      LibraryPhoto photo = given;
      photo.image = photo.image.for_sharing();
      const bool taken_as_written = old || !has_cells(photo.id);
      VESK_TRY(write_photo(doc, m, old, photo));
      if (taken_as_written && (!old || !(*old == photo)))
        if (std::optional<LibraryPhoto> read = read_back_new_photo(LibraryPhoto(photo)))
          own.photos.insert_or_assign(photo.id, std::move(read));
      if (!kept.listed(photo.id) && in_order.insert(given.id).second) {
        VESK_TRY(append_to(doc, m.photo_order.front(), photo.id));
        appended.push_back(photo.id);
      }
      return vesk::ok();
    };
    for (size_t at : visit) {
      const LibraryPhoto& old = stored.photos[at];
      auto it = edited.find(old.id);
      VESK_TRY(write_one(&old, it == edited.end() ? old : *it->second));
    }
    for (const LibraryPhoto* photo : added) VESK_TRY(write_one(nullptr, *photo));

    std::set<size_t> removed;
    for (std::string_view id : gone)
      if (auto at = kept.position(id)) removed.insert(*at);
    for (size_t at : removed) {
      VESK_TRY(doc.put(m.removed_photos.front(), stored.photos[at].id, crdt::Scalar(true)));
      own.photos.insert_or_assign(stored.photos[at].id, std::nullopt);
    }

    if (edit.albums) VESK_TRY(write_albums(doc, m, stored.albums, *edit.albums));
    else VESK_TRY(list_albums(doc, m, stored.albums));
    VESK_TRY(write_index(doc, lib, edited, added, removed));
    if (!appended.empty()) kept.own_appends_ = LiveLibrary::OwnAppends{doc.state_mark(), std::move(appended)};
    own.after = doc.state_mark();
    kept.own_write_ = std::move(own);
    return vesk::ok();
  }

  // The metadata index entries the edit changes, and those that did not
  // match the labels before it, as write_metadata_index writes them.
  Status write_index(crdt::Document& doc, const crdt::ObjId& lib,
                     const std::unordered_map<std::string_view, const LibraryPhoto*>& edited,
                     const std::vector<const LibraryPhoto*>& added, const std::set<size_t>& removed) const {
    const PhotoLibrary& stored = kept.library_;
    std::array<std::map<std::string, int64_t>, LiveLibrary::kIndexes> delta;
    auto add = [&](const LibraryPhoto& photo, int64_t by) {
      for_each_index_label(photo, [&](size_t i, const std::string& label) { delta[i][label] += by; });
    };
    for (const auto& [id, photo] : edited) {
      auto at = kept.position(id);
      if (!at || removed.count(*at)) continue;
      add(stored.photos[*at], -1);
      add(*photo, 1);
    }
    for (const LibraryPhoto* photo : added) add(*photo, 1);
    for (size_t at : removed) add(stored.photos[at], -1);

    for (size_t i = 0; i < LiveLibrary::kIndexes; ++i) {
      VESK_ASSIGN_OR_RETURN(crdt::ObjId map, ensure_map(doc, lib, kIndexMapKeys[i]));
      // Index key -> the entry it should hold, none for a key to delete.
      std::map<std::string, std::optional<MetadataIndexEntry>> affected;
      for (const std::string& key : kept.stale_[i]) affected.emplace(key, kept.expected_entry(i, key));
      for (const auto& [label, by] : delta[i]) {
        if (by == 0) continue;
        auto held = kept.counts_[i].find(label);
        const int64_t now = (held == kept.counts_[i].end() ? 0 : static_cast<int64_t>(held->second)) + by;
        std::optional<MetadataIndexEntry> entry;
        if (now > 0) entry = MetadataIndexEntry{label, static_cast<uint64_t>(now)};
        affected.insert_or_assign(kept.index_key(i, label), std::move(entry));
      }
      for (const auto& [key, entry] : affected) {
        if (entry) continue;
        auto stored_value = doc.get(map, key);
        if (stored_value && stored_value->has_value()) VESK_TRY(doc.delete_key(map, key));
      }
      for (const auto& [key, entry] : affected) {
        if (!entry || first_json_field<MetadataIndexEntry>(doc, map, key) == entry) continue;
        VESK_TRY(put_json_field(doc, map, key, *entry));
      }
    }
    return vesk::ok();
  }
};

vesk_actions::ActionStatus save_library_edit(crdt::Document& doc, LiveLibrary& live, const LibraryEdit& edit) {
  live.update(doc);
  LiveLibraryWriter writer{live};
  if (!writer.can_write()) {
    PhotoLibrary library = edited_library(live.library(), edit);
    if (library.albums.empty() && photos_library_objects(doc).empty()) {
      const PhotoLibrary older = read_legacy_library(doc);
      if (older.photos.empty() && older.albums.empty())
        return writer.write_first(doc, library_for_sharing(std::move(library)));
    }
    return save_library(doc, std::move(library));
  }
  auto lib = ensure_library_schema(doc);
  if (!lib) return vesk_actions::ActionError::engine(std::move(lib).error().context("make the photo library map"));
  Status written = writer.write(doc, *lib, edit);
  if (!written) return vesk_actions::ActionError::engine(std::move(written).error().context("write the photo library"));
  return {};
}

}  // namespace photos
