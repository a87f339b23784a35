// Keeping the photo library read: the whole library at first, then only the
// photographs, albums and metadata index entries under what changed.

#include "apps/photos/live_library.hpp"

#include <algorithm>
#include <utility>

#include "apps/photos/groups.hpp"
#include "apps/photos/library_doc.hpp"

namespace photos {

using namespace detail;

namespace {

// Deeper than any object of the library's layout: a change this far down is
// taken as touching everything rather than walked further.
constexpr size_t kMaxDepth = 32;

std::optional<size_t> index_of_map_key(std::string_view key) {
  for (size_t i = 0; i < std::size(kIndexMapKeys); ++i)
    if (key == kIndexMapKeys[i]) return i;
  return std::nullopt;
}

bool keyed_in(const crdt::Document& doc, const LibraryMaps& maps, std::string_view id) {
  return !values_in(doc, maps.core(), id).empty() || !values_in(doc, maps.legacy_photos, id).empty();
}

}  // namespace

void LiveLibrary::clear() { *this = LiveLibrary{}; }

const LibraryPhoto* LiveLibrary::find(std::string_view id) const {
  std::optional<size_t> at = position(id);
  return at ? &library_.photos[*at] : nullptr;
}

std::optional<size_t> LiveLibrary::position(std::string_view id) const {
  return at_.find(id, [this](size_t i) -> std::string_view { return library_.photos[i].id; });
}

bool LiveLibrary::list(std::string id) {
  if (!listed_.add(id, listed_order_.size(), [this](size_t i) -> std::string_view { return listed_order_[i]; }))
    return false;
  listed_order_.push_back(std::move(id));
  return true;
}

void detail::PlaceIndex::reserve(size_t n) {
  size_t slots = 16;
  while (slots * 7 < n * 10) slots *= 2;
  if (slots <= slots_.size()) return;
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = home(slot);
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = slot;
  }
}

namespace {

void tally(std::map<std::string, uint64_t>& counts, std::string key, int64_t by) {
  if (by > 0) {
    ++counts[std::move(key)];
    return;
  }
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

std::string LiveLibrary::place_label(const std::string& key, const Place& place) const {
  if (place.unlabelled == 0) return place.label;
  if (place.labelled == 0) return default_location_label(PhotoLocation{});
  // Both kinds under one key (no label, and an empty one): the first decides.
  for (const LibraryPhoto& p : library_.photos)
    if (p.location && p.location->validate() && place_key(*p.location) == key)
      return default_location_label(*p.location);
  return place.label;
}

void LiveLibrary::count(const LibraryPhoto& photo, int64_t by, std::array<std::set<std::string>, kIndexes>* changed) {
  auto step = [by](uint64_t& n) { by > 0 ? ++n : --n; };
  if (photo.favorite) step(tallies_.favorites);
  if (photo.captured_at)
    if (std::optional<std::string> day = captured_date(*photo.captured_at)) {
      tally(tallies_.months, day->substr(0, 7), by);
      tally(tallies_.days, std::move(*day), by);
    }
  if (photo.location && photo.location->validate()) {
    step(tallies_.located);
    const std::string key = place_key(*photo.location);
    Place& place = tallies_.places[key];
    uint64_t& kind = photo.location->label ? place.labelled : place.unlabelled;
    step(kind);
    if (photo.location->label) place.label = *photo.location->label;
    if (place.labelled == 0 && place.unlabelled == 0) tallies_.places.erase(key);
  }
  for_each_index_label(photo, [&](size_t i, const std::string& label) {
    std::map<std::string, uint64_t>& counts = counts_[i];
    if (by > 0) {
      auto [it, fresh] = counts.try_emplace(label, 0);
      if (fresh) {
        std::string key = prefixed_label_hash(kIndexKeyPrefixes[i], label);
        label_of_key_[i].emplace(key, label);
        key_of_label_[i].emplace(label, std::move(key));
      }
      ++it->second;
    } else {
      auto it = counts.find(label);
      if (it == counts.end()) return;
      if (--it->second == 0) {
        if (auto key = key_of_label_[i].find(label); key != key_of_label_[i].end()) {
          label_of_key_[i].erase(key->second);
          key_of_label_[i].erase(key);
        }
        counts.erase(it);
      }
    }
    if (changed) (*changed)[i].insert(label);
  });
}

std::string LiveLibrary::index_key(size_t index, const std::string& label) const {
  auto key = key_of_label_[index].find(label);
  if (key != key_of_label_[index].end()) return key->second;
  return prefixed_label_hash(kIndexKeyPrefixes[index], label);
}

std::optional<MetadataIndexEntry> LiveLibrary::expected_entry(size_t index, const std::string& key) const {
  auto label = label_of_key_[index].find(key);
  if (label == label_of_key_[index].end()) return std::nullopt;
  return MetadataIndexEntry{label->second, counts_[index].at(label->second)};
}

void LiveLibrary::check_index_key(const crdt::Document& doc, size_t index, const std::string& key) {
  if (!index_maps_[index]) return;
  const crdt::ObjId& m = *index_maps_[index];
  std::optional<MetadataIndexEntry> expected = expected_entry(index, key);
  bool stale = false;
  if (expected) {
    stale = first_json_field<MetadataIndexEntry>(doc, m, key) != expected;
  } else {
    auto stored = doc.get(m, key);
    stale = stored && stored->has_value();
  }
  if (stale) stale_[index].insert(key);
  else stale_[index].erase(key);
}

void LiveLibrary::read_albums(const crdt::Document& doc, const std::set<std::string>* dirty, bool photos_changed) {
  if (dirty)
    for (const std::string& id : *dirty) stored_albums_.erase(id);
  else stored_albums_.clear();
  // An album read before keeps the photographs it showed while the library's
  // photographs stay the same: an album of hundreds is not looked up again
  // for each change of another album.
  std::unordered_map<std::string, Album*> shown;
  if (!photos_changed)
    for (Album& album : library_.albums) shown.emplace(album.id, &album);
  // As read_albums_of: the order list's albums, then the rest in byte
  // order, each once, not removed, with only the photographs there are.
  std::vector<Album> albums;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ordered_ids(doc, maps_.albums, detail::order_texts(doc, maps_.album_order))) {
    if (!seen.insert(id).second) continue;
    if (detail::is_removed(doc, maps_.removed_albums, id)) continue;
    auto [at, fresh] = stored_albums_.try_emplace(id);
    if (fresh) at->second = detail::read_album(doc, maps_.albums, id);
    if (!at->second) continue;
    if (auto kept = shown.find(id); !fresh && kept != shown.end()) {
      albums.push_back(std::move(*kept->second));
      continue;
    }
    Album album = *at->second;
    std::erase_if(album.photo_ids, [&](const std::string& pid) { return !has(pid); });
    albums.push_back(std::move(album));
  }
  library_.albums = std::move(albums);
}

void LiveLibrary::rebuild_all_at_once(const crdt::Document& doc) {
  library_ = load_library_or_default(doc);
  at_.reserve(library_.photos.size());
  for (size_t i = 0; i < library_.photos.size(); ++i) add_place(i);
}

bool LiveLibrary::start_reading(const crdt::Document& doc) {
  clear();
  have_ = true;
  read_all_ = true;
  mark_ = doc.state_mark();
  std::vector<crdt::ObjId> objects = photos_library_objects(doc);
  if (objects.size() != 1) {
    rebuild_all_at_once(doc);
    return false;
  }
  single_ = true;
  lib_ = objects.front();
  maps_ = LibraryMaps::of(doc, lib_);
  for (size_t i = 0; i < kIndexes; ++i) index_maps_[i] = get_map_object(doc, lib_, kIndexMapKeys[i]);
  return true;
}

void LiveLibrary::finish_reading(const crdt::Document& doc) {
  for (const LibraryPhoto& photo : library_.photos) {
    count(photo, 1, nullptr);
    if (photo.image != photo.image.for_sharing()) unshared_.insert(photo.id);
  }
  read_albums(doc, nullptr, true);

  for (size_t i = 0; i < kIndexes; ++i) {
    if (!index_maps_[i]) continue;
    std::set<std::string> keys;
    if (auto stored = doc.keys(*index_maps_[i])) keys.insert(stored->begin(), stored->end());
    for (const auto& [key, label] : label_of_key_[i]) keys.insert(key);
    for (const std::string& key : keys) check_index_key(doc, i, key);
  }
}

void LiveLibrary::rebuild(const crdt::Document& doc) {
  if (!start_reading(doc)) return;
  // The order's ids move into the kept list, which has room for all of them.
  std::vector<std::string> order = order_texts(doc, maps_.photo_order);
  listed_order_.reserve(order.size());
  for (std::string& id : order) list(std::move(id));
  // The keys of the image and older photograph maps, each list in byte
  // order, looked through while the photographs are read.
  std::vector<std::vector<std::string>> keyed_lists;
  size_t keyed_count = 0;
  for (const std::vector<crdt::ObjId>* maps : {&maps_.core(), &std::as_const(maps_.legacy_photos)})
    for (const crdt::ObjId& map : *maps) {
      auto keys = doc.keys(map);
      if (!keys) continue;
      for (const std::string& key : *keys)
        if (!listed(key)) rest_.insert(key);
      keyed_count += keys->size();
      keyed_lists.push_back(std::move(*keys));
    }
  auto keyed_in_maps = [&](const std::string& id) {
    return std::any_of(keyed_lists.begin(), keyed_lists.end(), [&](const std::vector<std::string>& keys) {
      return std::binary_search(keys.begin(), keys.end(), id);
    });
  };

  // An id the order names that no image or older photograph map holds has no
  // photograph to read.
  auto take = [&](const std::string& id) {
    if (has(id) || unread_keyed_.contains(id) || !keyed_in_maps(id)) return;
    std::optional<LibraryPhoto> photo = read_photo_entry(doc, maps_, id);
    if (!photo) {
      unread_keyed_.insert(id);
      return;
    }
    library_.photos.push_back(std::move(*photo));
    add_place(library_.photos.size() - 1);
  };
  // Room for every photograph at once: a vector of large records that
  // doubles as it grows holds them twice over at its last move.
  library_.photos.reserve(keyed_count);
  at_.reserve(keyed_count);
  for (const std::string& id : listed_order_) take(id);
  for (const std::string& id : rest_) take(id);
  finish_reading(doc);
}

void LiveLibrary::take_written(const crdt::Document& doc, PhotoLibrary written) {
  if (!start_reading(doc)) return;
  // As rebuild reads it: the write made the library map, put each id into
  // the order once, in library order, and an image cell under each (a
  // repeated id's first photograph is the one written), and wrote nothing
  // else under them.
  library_.photos.reserve(written.photos.size());
  at_.reserve(written.photos.size());
  listed_order_.reserve(written.photos.size());
  listed_.reserve(written.photos.size());
  for (LibraryPhoto& given : written.photos) {
    if (!list(given.id)) continue;
    std::optional<LibraryPhoto> photo = read_back_new_photo(std::move(given));
    if (!photo) {
      unread_keyed_.insert(listed_order_.back());  // the id just listed
      continue;
    }
    library_.photos.push_back(std::move(*photo));
    add_place(library_.photos.size() - 1);
  }
  finish_reading(doc);
}

bool LiveLibrary::same_layout(const crdt::Document& doc) const {
  std::vector<crdt::ObjId> objects = photos_library_objects(doc);
  if (objects.size() != 1 || objects.front() != lib_ || !(LibraryMaps::of(doc, lib_) == maps_)) return false;
  for (size_t i = 0; i < kIndexes; ++i)
    if (get_map_object(doc, lib_, kIndexMapKeys[i]) != index_maps_[i]) return false;
  return true;
}

std::optional<LiveLibrary::Touches> LiveLibrary::sort_touched(const crdt::Document& doc,
                                                              const std::vector<crdt::Touched>& touched) const {
  Touches out;
  for (const crdt::Touched& t : touched) {
    vesk::Result<std::optional<crdt::KeyPath>> at = doc.path_of(t, kMaxDepth);
    if (!at) return std::nullopt;
    const std::optional<crdt::KeyPath>& path = *at;
    if (!path || path->empty() || path->front() != kLibraryKey) continue;
    if (path->size() < 2) return std::nullopt;
    const std::string key = (*path)[1].value_or(std::string());
    if (key == kPhotoOrderKey) {
      out.order = true;
    } else if (key == kAlbumsKey || key == kAlbumOrderKey || key == kRemovedAlbumsKey) {
      out.albums = true;
      // Under an albums map, the album it names is read anew; an albums map
      // itself touched without a key reads them all.
      if (key == kAlbumsKey && path->size() >= 3) out.dirty_albums.insert((*path)[2].value_or(std::string()));
      else if (key == kAlbumsKey) out.dirty_albums.insert(std::string());
    } else if (path->size() < 3) {
      continue;  // the maps themselves were compared by same_layout
    } else if (is_photo_cell_key(key)) {
      out.photos.insert((*path)[2].value_or(std::string()));
    } else if (std::optional<size_t> i = index_of_map_key(key)) {
      out.index_keys[*i].insert((*path)[2].value_or(std::string()));
    }
  }
  return out;
}

void LiveLibrary::follow_order(const crdt::Document& doc, bool touched, Placing& placing) {
  // Only this reading's own appends changed the order: nothing touched an
  // order list after them.
  std::optional<OwnAppends> own = std::move(own_appends_);
  own_appends_.reset();
  if (touched && own && own->after >= mark_) {
    if (auto since = doc.touched_since(own->after)) {
      const bool untouched = std::none_of(since->begin(), since->end(), [&](const crdt::Touched& t) {
        return std::find(maps_.photo_order.begin(), maps_.photo_order.end(), t.obj) != maps_.photo_order.end();
      });
      if (untouched) touched = false;
    } else {
      own.reset();
    }
  } else {
    own.reset();
  }

  placing.listed_before = listed_order_.size();
  placing.rest_was_empty = rest_.empty();
  if (own) {
    for (const std::string& id : own->ids)
      if (list(id) && rest_.erase(id)) placing.reorder = true;
  }
  if (touched) reread_order(doc, placing);
}

void LiveLibrary::reread_order(const crdt::Document& doc, Placing& placing) {
  std::vector<std::string> now_order;
  detail::PlaceIndex now_listed;
  for (std::string& id : order_texts(doc, maps_.photo_order))
    if (now_listed.add(id, now_order.size(), [&](size_t i) -> std::string_view { return now_order[i]; }))
      now_order.push_back(std::move(id));
  if (now_order == listed_order_) return;
  // Grown at its end only, the order's new ids are the new photographs'
  // places; anything else places every photograph again.
  const bool appended = now_order.size() >= listed_order_.size() &&
                        std::equal(listed_order_.begin(), listed_order_.end(), now_order.begin());
  if (!appended || !placing.rest_was_empty) placing.reorder = true;
  listed_order_ = std::move(now_order);
  listed_ = std::move(now_listed);
  rest_.clear();
  for (const LibraryPhoto& photo : library_.photos)
    if (!listed(photo.id)) rest_.insert(photo.id);
  for (const std::string& id : unread_keyed_)
    if (!listed(id)) rest_.insert(id);
}

std::optional<LiveLibrary::OwnWrite> LiveLibrary::own_write_standing(const crdt::Document& doc) {
  std::optional<OwnWrite> own = std::move(own_write_);
  own_write_.reset();
  if (!own || own->after < mark_) return std::nullopt;
  std::optional<std::vector<crdt::Touched>> since = doc.touched_since(own->after);
  if (!since) return std::nullopt;
  if (since->empty()) return own;
  std::optional<Touches> later = sort_touched(doc, *since);
  if (!later) return std::nullopt;
  for (const std::string& id : later->photos) own->photos.erase(id);
  return own;
}

LiveLibrary::Reread LiveLibrary::reread_photos(const crdt::Document& doc, const std::set<std::string>& ids,
                                               OwnWrite* own, Placing& placing,
                                               std::array<std::set<std::string>, kIndexes>& changed_labels) {
  Reread fresh;
  fresh.reserve(ids.size());
  for (const std::string& id : ids) {
    // As this reading's own write left it: its cells are there, and read as
    // the write made them.
    auto written = own ? own->photos.find(id) : decltype(own->photos)::iterator{};
    const bool taken = own && written != own->photos.end();
    const bool keyed = taken || keyed_in(doc, maps_, id);
    if (!keyed) rest_.erase(id);
    else if (!listed(id)) rest_.insert(id);
    std::optional<LibraryPhoto> now = taken   ? std::move(written->second)
                                      : keyed ? read_photo_entry(doc, maps_, id)
                                              : std::nullopt;
    if (keyed && !now) unread_keyed_.insert(id);
    else unread_keyed_.erase(id);
    const LibraryPhoto* before = find(id);
    if (before) count(*before, -1, &changed_labels);
    if (now) count(*now, 1, &changed_labels);
    if (before && !now) placing.reorder = true;
    if (!before && now) placing.appearing = true;
    if (now && now->image != now->image.for_sharing()) unshared_.insert(id);
    else unshared_.erase(id);
    fresh.emplace_back(&id, std::move(now));
  }

  // New photographs whose ids the order gained at its end, with no
  // photograph outside the order before or after, go at the end.
  if (placing.appearing && !placing.reorder && placing.rest_was_empty && rest_.empty()) {
    std::unordered_set<std::string_view> tail;
    for (size_t i = placing.listed_before; i < listed_order_.size(); ++i) tail.insert(listed_order_[i]);
    for (const auto& [id, now] : fresh)
      if (now && !has(*id) && !tail.contains(*id)) placing.reorder = true;
  } else if (placing.appearing) {
    placing.reorder = true;
  }
  return fresh;
}

void LiveLibrary::place_in_step(Reread& fresh, const Placing& placing) {
  for (auto& [id, now] : fresh)
    if (now)
      if (std::optional<size_t> at = position(*id)) library_.photos[*at] = std::move(*now);
  if (!placing.appearing) return;
  std::unordered_map<std::string_view, std::optional<LibraryPhoto>*> by_id;
  for (auto& [id, now] : fresh) by_id.emplace(*id, &now);
  for (size_t i = placing.listed_before; i < listed_order_.size(); ++i) {
    auto d = by_id.find(listed_order_[i]);
    if (d == by_id.end() || !*d->second || has(listed_order_[i])) continue;
    library_.photos.push_back(std::move(**d->second));
    add_place(library_.photos.size() - 1);
  }
}

void LiveLibrary::place_all_again(Reread& fresh) {
  std::unordered_map<std::string_view, std::optional<LibraryPhoto>*> by_id;
  for (auto& [id, now] : fresh) by_id.emplace(*id, &now);
  std::vector<LibraryPhoto> photos;
  photos.reserve(library_.photos.size() + fresh.size());
  detail::PlaceIndex at;
  at.reserve(library_.photos.size() + fresh.size());
  auto id_at = [&photos](size_t i) -> std::string_view { return photos[i].id; };
  // Each id comes once (the order's, then the rest); a photograph moved out
  // of library_ leaves an empty id behind, which no lookup matches.
  auto take = [&](const std::string& id) {
    if (at.find(id, id_at)) return;
    if (auto d = by_id.find(id); d != by_id.end()) {
      if (!*d->second) return;
      photos.push_back(std::move(**d->second));
    } else {
      std::optional<size_t> old = position(id);
      if (!old) return;
      photos.push_back(std::move(library_.photos[*old]));
    }
    at.add(id, photos.size() - 1, id_at);
  };
  for (const std::string& id : listed_order_) take(id);
  for (const std::string& id : rest_) take(id);
  library_.photos = std::move(photos);
  at_ = std::move(at);
}

const PhotoLibrary& LiveLibrary::update(const crdt::Document& doc) {
  if (!have_) {
    rebuild(doc);
    return library_;
  }
  std::optional<std::vector<crdt::Touched>> touched = doc.touched_since(mark_);
  if (!touched) {
    rebuild(doc);
    return library_;
  }
  read_all_ = false;
  if (touched->empty()) return library_;
  const crdt::StateMark mark = doc.state_mark();
  std::optional<Touches> changes;
  // The layout is what the root's library key and the library map hold:
  // untouched, it stands as it was.
  const bool layout_touched = std::any_of(touched->begin(), touched->end(), [&](const crdt::Touched& t) {
    return t.obj == lib_ || (t.obj == crdt::ROOT && (!t.key || *t.key == kLibraryKey));
  });
  if (single_ && (!layout_touched || same_layout(doc))) changes = sort_touched(doc, *touched);
  if (!changes) {
    rebuild(doc);
    return library_;
  }

  Placing placing;
  follow_order(doc, changes->order, placing);
  std::array<std::set<std::string>, kIndexes> changed_labels;
  std::optional<OwnWrite> own = own_write_standing(doc);
  Reread fresh = reread_photos(doc, changes->photos, own ? &*own : nullptr, placing, changed_labels);
  if (placing.reorder) place_all_again(fresh);
  else place_in_step(fresh, placing);
  if (changes->albums || placing.reorder || placing.appearing)
    read_albums(doc, changes->dirty_albums.contains(std::string()) ? nullptr : &changes->dirty_albums,
                placing.reorder || placing.appearing);

  for (size_t i = 0; i < kIndexes; ++i) {
    for (const std::string& label : changed_labels[i]) changes->index_keys[i].insert(index_key(i, label));
    for (const std::string& key : changes->index_keys[i]) check_index_key(doc, i, key);
  }
  mark_ = mark;
  return library_;
}

PhotoLibrary edited_library(const PhotoLibrary& stored, const LibraryEdit& edit) {
  // Room for every photograph at once: the first import of a large library
  // appends all of them, and a vector of large records that doubles as it
  // grows copies them over and over.
  PhotoLibrary library;
  library.photos.reserve(stored.photos.size() + edit.photos.size());
  library.photos.insert(library.photos.end(), stored.photos.begin(), stored.photos.end());
  library.albums = stored.albums;
  std::unordered_map<std::string, size_t> at;
  at.reserve(library.photos.capacity());
  for (size_t i = 0; i < library.photos.size(); ++i) at.try_emplace(library.photos[i].id, i);
  for (const LibraryPhoto& photo : edit.photos) {
    if (auto it = at.find(photo.id); it != at.end()) {
      library.photos[it->second] = photo;
    } else {
      library.photos.push_back(photo);
      at.emplace(library.photos.back().id, library.photos.size() - 1);
    }
  }
  if (!edit.removed.empty()) {
    const std::unordered_set<std::string_view> gone(edit.removed.begin(), edit.removed.end());
    std::erase_if(library.photos, [&](const LibraryPhoto& p) { return gone.contains(p.id); });
  }
  if (edit.albums) library.albums = *edit.albums;
  return library;
}

}  // namespace photos
