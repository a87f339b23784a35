#pragma once
// The photo library's live reading: the library kept from one reading of a
// document to the next by whoever holds the document (the agent's replica,
// vesk-room's held library), and the writes that change a few photographs or
// the albums of it.
//
// A library of many photographs costs its size to read; an action or a
// catalogue reads it many times, and between two readings a change touches a
// photograph or two. The kept reading asks the document what changed since it
// last looked (Document::touched_since) and reads again only the photographs,
// albums and metadata index entries under what changed; it gives exactly what
// load_library_or_default gives. It reads everything when it has to: at
// first, for another document, when the library map or one of the maps under
// it is made, replaced or in conflict, after the engine rebuilt its state, or
// after more changes than the engine keeps a list of. With no library map, or
// several, it reads the whole library again after any change.
//
// save_library_edit writes what save_library would write for the kept library
// with the edit applied, cell for cell and in the same order, at the cost of
// what the edit changes: the kept reading also holds the label counts the
// metadata index follows and the index entries that do not match them.
//
// What its own writes leave it does not read back: the first save of a whole
// library into a document without one gives the reading of what it wrote
// (each value as its JSON reads back), and a photograph an edit wrote is
// taken as the write left it unless a later change touched it. It holds each
// photograph's rarely set analysis and location out of line and each id
// once, found through the places of the photographs and the order.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/photos/library_internal.hpp"
#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

namespace detail {

// Where each of many ids stands in a vector that holds them (the kept
// photographs, the order's ids), found by hash through that vector: eight
// bytes a slot rather than a copy of each id. Places are only added, or all
// dropped at once.
class PlaceIndex {
 public:
  void clear() { *this = PlaceIndex{}; }
  void reserve(size_t n);
  size_t size() const { return size_; }
  // The place of `id`; `id_at(place)` gives the id a place holds.
  template <class IdAt>
  std::optional<size_t> find(std::string_view id, const IdAt& id_at) const {
    if (slots_.empty()) return std::nullopt;
    const uint64_t h = hash(id);
    for (size_t i = home(h); slots_[i] != 0; i = (i + 1) & mask())
      if ((slots_[i] >> 32) == (h >> 32) && id_at(place_of(slots_[i])) == id) return place_of(slots_[i]);
    return std::nullopt;
  }
  // Adds `place` for `id` unless the id has one; whether it was added.
  template <class IdAt>
  bool add(std::string_view id, size_t place, const IdAt& id_at) {
    if (find(id, id_at)) return false;
    if ((size_ + 1) * 10 > slots_.size() * 7) reserve(std::max<size_t>(size_ + 1, 2 * size_));
    const uint64_t h = hash(id);
    size_t i = home(h);
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = (h & ~uint64_t{0xFFFFFFFF}) | (place + 1);
    ++size_;
    return true;
  }

 private:
  static uint64_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  static size_t place_of(uint64_t slot) { return static_cast<size_t>((slot & 0xFFFFFFFF) - 1); }
  size_t mask() const { return slots_.size() - 1; }
  // From the hash's high half, which a slot keeps, so a larger table places
  // the slots again without their ids.
  size_t home(uint64_t h) const { return static_cast<size_t>(h >> 32) & mask(); }

  std::vector<uint64_t> slots_;  // the hash's high half, then the place + 1; 0: empty
  size_t size_ = 0;
};

}  // namespace detail

class LiveLibrary {
 public:
  // Brings the reading up to date with `doc`; never fails (what cannot be
  // read is left out, as load_library_or_default leaves it out).
  const PhotoLibrary& update(const crdt::Document& doc);
  // The same, for reading the library through this reading.
  const LiveLibrary& up_to_date(const crdt::Document& doc) {
    update(doc);
    return *this;
  }
  // The library of the last update.
  const PhotoLibrary& library() const { return library_; }
  // The photograph with this id, looked up by hash.
  const LibraryPhoto* find(std::string_view id) const;
  // Its place in library().photos.
  std::optional<size_t> position(std::string_view id) const;
  // Whether the last update kept one library map's reading, which edits are
  // written against without reading the library again.
  bool incremental() const { return single_; }
  // Whether the last update read everything.
  bool read_all() const { return read_all_; }
  void clear();

  // What the catalogue counts over the photographs, kept up to date with
  // them while incremental(): favourites, located photographs, place groups
  // by key, capture months and days, and (label_counts) the folder, person,
  // tag, object and pet labels in the order of kIndexMapKeys.
  struct Place {
    std::string label;        // the label of the photographs that have one
    uint64_t labelled = 0;    // photographs with a label
    uint64_t unlabelled = 0;  // and without
  };
  struct Tallies {
    uint64_t favorites = 0;
    uint64_t located = 0;
    std::map<std::string, Place> places;
    std::map<std::string, uint64_t> months, days;
  };
  const Tallies& tallies() const { return tallies_; }
  const std::map<std::string, uint64_t>& label_counts(size_t index) const { return counts_[index]; }
  // A place group's label: that of its first photograph in library order.
  std::string place_label(const std::string& key, const Place& place) const;

 private:
  friend struct LiveLibraryWriter;
  static constexpr size_t kIndexes = 5;  // folders, people, tags, objects, pets

  void rebuild(const crdt::Document& doc);
  void rebuild_all_at_once(const crdt::Document& doc);
  // What rebuild does before and after it reads the photographs; false when
  // the library was read at once (not one library map).
  bool start_reading(const crdt::Document& doc);
  void finish_reading(const crdt::Document& doc);
  // The reading rebuild would make right after `written` (in shared form,
  // without albums) was written whole into a document that had no library:
  // taken from what was written, not read back out of the document.
  void take_written(const crdt::Document& doc, PhotoLibrary written);
  // The album list again, each album read anew only when it is not kept or
  // `dirty` names it (what the changes touched under the albums maps; none:
  // all), and its photographs looked up again only then or when the
  // library's photographs may have changed.
  void read_albums(const crdt::Document& doc, const std::set<std::string>* dirty, bool photos_changed);
  void count(const LibraryPhoto& photo, int64_t by, std::array<std::set<std::string>, kIndexes>* changed);

  // The steps of an update that reads only what changed.
  // What the changes touched, by the part of the library they belong to.
  struct Touches {
    std::set<std::string> photos;        // ids with a changed cell in a photograph map
    bool order = false;                  // the order lists
    bool albums = false;                 // the albums, their order or the removed ones
    std::set<std::string> dirty_albums;  // albums whose cells changed; "": all of them
    std::array<std::set<std::string>, kIndexes> index_keys;
  };
  // How the photographs are to be placed: where the order stood before and
  // whether anything stood outside it, whether every photograph is placed
  // again, and whether one appears that was not in the library.
  struct Placing {
    size_t listed_before = 0;
    bool rest_was_empty = true;
    bool reorder = false;
    bool appearing = false;
  };
  struct OwnWrite;  // below
  // Each id read again, with what it reads now (none: no photograph).
  using Reread = std::vector<std::pair<const std::string*, std::optional<LibraryPhoto>>>;
  // Whether the library map, the maps under it and the index maps are the
  // ones this reading holds.
  bool same_layout(const crdt::Document& doc) const;
  // None when the changes call for reading everything.
  std::optional<Touches> sort_touched(const crdt::Document& doc, const std::vector<crdt::Touched>& touched) const;
  // The order lists with this reading's own appends, read again when
  // `touched` and anything else touched them.
  void follow_order(const crdt::Document& doc, bool touched, Placing& placing);
  void reread_order(const crdt::Document& doc, Placing& placing);
  // The photographs of `ids` read again, counted and kept or not, and
  // whether they can be placed in step.
  Reread reread_photos(const crdt::Document& doc, const std::set<std::string>& ids, OwnWrite* own, Placing& placing,
                       std::array<std::set<std::string>, kIndexes>& changed_labels);
  // Each read again where it stands, the new ones appended in the order.
  void place_in_step(Reread& fresh, const Placing& placing);
  // Every photograph placed again: the order's, then the rest in byte order.
  void place_all_again(Reread& fresh);
  void check_index_key(const crdt::Document& doc, size_t index, const std::string& key);
  std::optional<MetadataIndexEntry> expected_entry(size_t index, const std::string& key) const;

  bool have_ = false;
  bool single_ = false;
  bool read_all_ = true;
  crdt::StateMark mark_;
  crdt::ObjId lib_;
  detail::LibraryMaps maps_;
  std::array<std::optional<crdt::ObjId>, kIndexes> index_maps_;

  // The ids a library holds are many and long: each is held once, in its
  // photograph and in the order, and found through the places of those.
  bool has(std::string_view id) const { return position(id).has_value(); }
  void add_place(size_t place) {
    at_.add(library_.photos[place].id, place, [this](size_t i) -> std::string_view { return library_.photos[i].id; });
  }
  bool listed(std::string_view id) const {
    return listed_.find(id, [this](size_t i) -> std::string_view { return listed_order_[i]; }).has_value();
  }
  // Appends the id to the order's unless it is there; whether it was.
  bool list(std::string id);

  PhotoLibrary library_;
  detail::PlaceIndex at_;                  // photograph id -> place in library_.photos
  std::vector<std::string> listed_order_;  // the order lists' ids, each once
  detail::PlaceIndex listed_;              // the same, by hash
  // The ids an image or older photograph map holds a cell under are the
  // kept photographs' and these, which have none (removed, unreadable).
  std::unordered_set<std::string> unread_keyed_;
  std::set<std::string> rest_;  // keyed ids no order list names, byte order
  // Each album as its maps hold it (its photographs not yet checked to be in
  // the library), by id; none for one with nothing readable.
  std::unordered_map<std::string, std::optional<Album>> stored_albums_;
  std::set<std::string> unshared_;  // photographs whose stored image is not in shared form

  // The labels the photographs carry, with how many carry each (what the
  // metadata index should hold), each label's index key, and the index keys
  // whose stored entry differs from what the counts say.
  std::array<std::map<std::string, uint64_t>, kIndexes> counts_;
  std::array<std::unordered_map<std::string, std::string>, kIndexes> label_of_key_;
  std::array<std::unordered_map<std::string, std::string>, kIndexes> key_of_label_;  // the same the other way
  // A label's index key, kept for a label the photographs carry (the hash
  // is not cheap, and each change asks again for the labels it touched).
  std::string index_key(size_t index, const std::string& label) const;
  std::array<std::set<std::string>, kIndexes> stale_;
  Tallies tallies_;

  // What the last edit written against this reading appended to the order,
  // and the state right after it: while nothing else touched the order
  // since, the appended ids are taken without reading the order again.
  struct OwnAppends {
    crdt::StateMark after;
    std::vector<std::string> ids;
  };
  std::optional<OwnAppends> own_appends_;
  // The photographs the last edit written against this reading wrote, as
  // their cells now read (none: removed), and the state right after it: one
  // that nothing touched since is taken as it is rather than read again.
  struct OwnWrite {
    crdt::StateMark after;
    std::unordered_map<std::string, std::optional<LibraryPhoto>> photos;
  };
  std::optional<OwnWrite> own_write_;
  // The photographs of the last own write that stand as it left them.
  std::optional<OwnWrite> own_write_standing(const crdt::Document& doc);
};

// What an action changes in the library: new values of stored photographs
// (each replaces the stored one where it stands) and new photographs
// (appended in this order), the ids of stored photographs to remove, and the
// whole new album list when the albums change.
struct LibraryEdit {
  std::vector<LibraryPhoto> photos;
  std::vector<std::string> removed;
  std::optional<std::vector<Album>> albums;
};

// The kept library with the edit applied: what save_library_edit writes.
PhotoLibrary edited_library(const PhotoLibrary& stored, const LibraryEdit& edit);

// save_library(doc, edited_library(live's library, edit)), writing only what
// the edit changes, `live` brought up to date with `doc` first. An engine
// failure leaves part of the change in the transaction.
vesk_actions::ActionStatus save_library_edit(crdt::Document& doc, LiveLibrary& live, const LibraryEdit& edit);

}  // namespace photos
