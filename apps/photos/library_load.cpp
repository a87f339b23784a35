// Reading the photo library out of the photos document: the current layout,
// the older per-photograph maps and single text, and the merge of library maps
// that replicas created concurrently.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "apps/photos/library_doc.hpp"
#include "apps/photos/library_internal.hpp"
#include "runtime/base/json_record.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace detail {

// Gathers object ids only, not contents, so that the readers below need not look up the library
// map's keys again for each photograph. The result describes the maps present at the time of the
// call; one created afterwards is not in it.
LibraryMaps LibraryMaps::of(const crdt::Document& doc, const crdt::ObjId& lib) {
  LibraryMaps m;
  m.legacy_photos = map_objects_at(doc, lib, kLegacyPhotosKey);
  // The index into cells is the index into kPhotoCells, which is what makes cells[kCoreCell] or
  // cells[kOcrCell] name the right maps.
  for (size_t i = 0; i < kPhotoCellCount; ++i) m.cells[i] = map_objects_at(doc, lib, kPhotoCells[i].key);
  m.albums = map_objects_at(doc, lib, kAlbumsKey);
  m.removed_photos = map_objects_at(doc, lib, kRemovedPhotosKey);
  m.removed_albums = map_objects_at(doc, lib, kRemovedAlbumsKey);
  m.photo_order = list_objects_at(doc, lib, kPhotoOrderKey);
  m.album_order = list_objects_at(doc, lib, kAlbumOrderKey);
  return m;
}

// An unreadable list and an item that is not text are skipped rather than failing the load.
// Repeats stay in, within a list and between lists, so whoever walks the result must drop them, as
// the loops over ordered_ids do with their "seen" sets.
std::vector<std::string> order_texts(const crdt::Document& doc, std::span<const crdt::ObjId> lists) {
  std::vector<std::string> out;
  for (const crdt::ObjId& list : lists) {
    auto items = doc.list_items(list);
    if (!items) continue;
    for (const crdt::Value& v : *items)
      if (const std::string* text = v.str()) out.push_back(*text);
  }
  return out;
}

// True beats a conflicting false, and a value that is not a boolean counts as neither. For
// tombstones this means that a removal still standing beside a concurrent restore wins.
bool holds_true(const crdt::Document& doc, std::span<const crdt::ObjId> maps, std::string_view key) {
  for (const crdt::Value& v : values_in(doc, maps, key))
    if (v.boolean() == std::optional<bool>(true)) return true;
  return false;
}

bool is_removed(const crdt::Document& doc, std::span<const crdt::ObjId> tombstones, std::string_view id) {
  return holds_true(doc, tombstones, id);
}

std::vector<std::string> read_label_set(const crdt::Document& doc, std::span<const crdt::ObjId> sets,
                                        std::string_view id) {
  // The map form takes precedence: once one conflicting value is a map, values in the older list
  // form are ignored.
  std::vector<crdt::Value> values = values_in(doc, sets, id);
  std::vector<crdt::ObjId> label_maps;
  for (const crdt::Value& v : values)
    if (const crdt::ObjId* map = v.object_of(crdt::ObjType::Map)) label_maps.push_back(*map);
  // Only the older form is left here. Its labels come back in the list's own order, not sorted as
  // those of the map form are.
  if (label_maps.empty()) return first_readable<std::vector<std::string>>(values).value_or(std::vector<std::string>{});

  std::set<std::string> candidates;  // byte order
  for (const crdt::ObjId& map : label_maps) {
    auto keys = doc.keys(map);
    if (keys) candidates.insert(keys->begin(), keys->end());
  }
  // Each label is asked of all the maps together, so one replica's true is enough. With {beach:
  // true, dog: false} and {dog: true} the result is beach, dog; a label that is false everywhere
  // is left out.
  std::vector<std::string> labels;
  for (const std::string& label : candidates)
    if (holds_true(doc, label_maps, label)) labels.push_back(label);
  return labels;
}

namespace {

// The parts each replica's cells give, put together: the greatest whole
// analysis gives the people and stands in for a part no part cell holds; a
// part cell holding null removes that part.
std::optional<ImageAnalysis> assemble_analysis(std::vector<ImageAnalysis> candidates,
                                               std::vector<std::optional<OcrAnalysisComponent>> stored_ocr,
                                               std::vector<std::optional<VisionAnalysisComponent>> stored_vision) {
  // The base is a copy, so the candidates stay whole for the part lookups below. With no candidate
  // it is an empty analysis, which lets the part cells make up an analysis by themselves.
  ImageAnalysis base = greatest_by_json<ImageAnalysis>(candidates).value_or(ImageAnalysis{});

  // Picks one part, OCR or vision. An empty "stored" means no part cell was readable, and the
  // whole analyses are asked instead; an empty optional inside "stored" means a removal. So {}
  // falls back to the candidates, while {part, null} gives no part, whichever of the two comes
  // first.
  auto component = [&](auto& stored, auto part_of) {
    using Component = typename decltype(part_of(base))::value_type;
    std::vector<Component> parts;
    if (stored.empty()) {
      for (const ImageAnalysis& c : candidates)
        if (auto part = part_of(c)) parts.push_back(std::move(*part));
    } else {
      for (auto& s : stored) {
        if (!s) return std::optional<Component>{};  // a removed part hides the whole analysis's
        parts.push_back(std::move(*s));
      }
    }
    return greatest_by_json<Component>(parts);
  };
  std::optional<OcrAnalysisComponent> ocr =
      component(stored_ocr, [](const ImageAnalysis& a) { return a.ocr_component(); });
  std::optional<VisionAnalysisComponent> vision =
      component(stored_vision, [](const ImageAnalysis& a) { return a.vision_component(); });

  // The base keeps its people and its general provenance. Everything belonging to a part is
  // cleared first, since a removed part would otherwise show through from the base.
  ImageAnalysis a = std::move(base);
  a.ocr_text.clear();
  a.description.clear();
  a.objects.clear();
  a.pets.clear();
  a.ocr_provenance.reset();
  a.vision_provenance.reset();
  if (ocr) {
    a.ocr_text = std::move(ocr->text);
    a.ocr_provenance = std::move(ocr->provenance);
  }
  if (vision) {
    a.description = std::move(vision->description);
    a.objects = std::move(vision->objects);
    a.pets = std::move(vision->pets);
    a.vision_provenance = std::move(vision->provenance);
  }
  // The general provenance follows the vision part, then the OCR part. When neither brings one,
  // the base's stays.
  if (a.vision_provenance) a.provenance = *a.vision_provenance;
  else if (a.ocr_provenance) a.provenance = *a.ocr_provenance;
  // The general provenance is not asked about: an analysis with nothing else in it counts as no
  // analysis.
  if (a.ocr_text.empty() && a.description.empty() && a.objects.empty() && a.pets.empty() && a.people.empty() &&
      !a.ocr_provenance && !a.vision_provenance)
    return std::nullopt;
  return a;
}

}  // namespace

// Here "own" holds the maps of the whole-analysis cell, while the two part cells are reached
// through "all", so this one reader covers three cells. The parts are read as optionals to keep a
// stored null, which means removed, apart from a cell that holds nothing. It returns true even
// without an analysis, because false would make read_library_photo give up the whole photograph.
bool read_analysis(const crdt::Document& doc, std::span<const crdt::ObjId> own, const LibraryMaps& all,
                   std::string_view id, LibraryPhoto& photo) {
  photo.analysis = assemble_analysis(
      readable_values<ImageAnalysis>(values_in(doc, own, id)),
      readable_values<std::optional<OcrAnalysisComponent>>(values_in(doc, all.cells[kOcrCell], id)),
      readable_values<std::optional<VisionAnalysisComponent>>(values_in(doc, all.cells[kVisionCell], id)));
  return true;
}

// Gives what read_analysis would find after "written" is stored in fresh cells, without touching
// the document. Both go through assemble_analysis, so a change to how parts combine reaches both.
// A value that does not read back is left out, as if its cell were absent.
bool analysis_read_back(const LibraryPhoto& written, LibraryPhoto& photo) {
  photo.analysis.reset();
  if (!written.analysis) return true;  // no analysis cell written
  std::vector<ImageAnalysis> candidates;
  if (auto whole = json_read_back(*written.analysis)) candidates.push_back(std::move(*whole));
  std::vector<std::optional<OcrAnalysisComponent>> ocr;
  if (auto part = json_read_back(ocr_part(written))) ocr.push_back(std::move(*part));
  std::vector<std::optional<VisionAnalysisComponent>> vision;
  if (auto part = json_read_back(vision_part(written))) vision.push_back(std::move(*part));
  photo.analysis = assemble_analysis(std::move(candidates), std::move(ocr), std::move(vision));
  return true;
}

namespace {

// Whether the photograph's JSON cells read back as they were written, every
// text being UTF-8 and every number finite (the writer escapes the rest and
// writes a number that is not finite as null); then its members need not go
// through their JSON. Every text and number of the records is named here,
// which the counts below hold to their members.
bool text_reads_back(std::string_view text) { return vesk::text::is_valid_utf8(text); }
// Needed for plain strings: a std::string converts equally well to a string_view and to an
// optional string, so without this overload such a call would be ambiguous.
bool text_reads_back(const std::string& text) { return text_reads_back(std::string_view(text)); }
bool text_reads_back(const std::optional<std::string>& text) {
  return !text || text_reads_back(std::string_view(*text));
}
bool texts_read_back(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return text_reads_back(t); });
}
bool reads_back(const AnalysisProvenance& p) {
  return text_reads_back(p.source) && text_reads_back(p.engine) && text_reads_back(p.model_id) &&
         text_reads_back(p.model_revision) && text_reads_back(p.language) && text_reads_back(p.content) &&
         text_reads_back(p.scope);
}
// An absent value has no text that could change, so it passes.
bool reads_back(const std::optional<AnalysisProvenance>& p) { return !p || reads_back(*p); }
bool reads_back(const ImageAnalysis& a) {
  return text_reads_back(a.ocr_text) && text_reads_back(a.description) && texts_read_back(a.objects) &&
         texts_read_back(a.pets) && texts_read_back(a.people) && reads_back(a.provenance) &&
         reads_back(a.ocr_provenance) && reads_back(a.vision_provenance);
}
// The location's provenance is tested member by member here, as LocationProvenance has no overload
// of its own.
bool reads_back(const PhotoLocation& l) {
  return std::isfinite(l.latitude) && std::isfinite(l.longitude) && text_reads_back(l.label) &&
         text_reads_back(l.provenance.source) && text_reads_back(l.provenance.scope);
}
// The photograph's id, people and tags are not tested: they serve as map keys in the current
// layout, not as JSON text. The favorite flag and the image's width and height hold neither text
// nor floating-point numbers.
bool reads_back(const LibraryPhoto& p) {
  return text_reads_back(p.image.path) && text_reads_back(p.image.name) && text_reads_back(p.image.content) &&
         text_reads_back(p.folder) && text_reads_back(p.captured_at) && (!p.location || reads_back(*p.location)) &&
         (!p.analysis || reads_back(*p.analysis));
}
template <class S, size_t N>
constexpr bool has_members() {
  // The call stands inside decltype, so it is only type-checked and no record is made.
  return decltype(vesk::json::record_binds_to_one_name_per_row<N>(std::declval<S&>()))::value;
}
// LibraryPhoto's nine, for example, are id, image, favorite, folder, people, tags, captured_at,
// location and analysis. When a count no longer matches, bring reads_back up to date before
// changing the number; otherwise the quick path below could return a text that its cell would not
// give back.
static_assert(has_members<OpenImage, 5>() && has_members<LibraryPhoto, 9>() && has_members<PhotoLocation, 4>() &&
                  has_members<LocationProvenance, 2>() && has_members<ImageAnalysis, 8>() &&
                  has_members<AnalysisProvenance, 7>(),
              "a member added to a record is named in reads_back");

}  // namespace

// Predicts the photograph that loading would give for one just written. The quick path moves
// "written" and applies only the changes the readers make; the other sends each cell's value
// through its own read_back. Both must agree with read_library_photo, or the value returned here
// would differ from the next load.
std::optional<LibraryPhoto> read_back_new_photo(LibraryPhoto&& written) {
  if (reads_back(written)) {
    // What the cells' readers make of values that read back unchanged: the
    // label sets in byte order, each label once, and the analysis put
    // together from its three cells.
    LibraryPhoto photo = std::move(written);
    // Sorting must come first, as std::unique drops only neighbouring repeats: sea, dog, sea
    // becomes dog, sea. The order of std::string is the byte order that read_label_set gets from
    // its std::set.
    for (std::vector<std::string>* labels : {&photo.people, &photo.tags}) {
      std::sort(labels->begin(), labels->end());
      labels->erase(std::unique(labels->begin(), labels->end()), labels->end());
    }
    if (photo.analysis) {
      // Both parts are taken out before the analysis is moved from in the call below.
      std::optional<OcrAnalysisComponent> ocr = photo.analysis->ocr_component();
      std::optional<VisionAnalysisComponent> vision = photo.analysis->vision_component();
      // Each part is passed as a list of one even when it is absent. The empty optional then reads
      // as a removed part, whereas an empty list would send the lookup back to the whole analysis.
      // The result can be none, when the analysis holds nothing.
      photo.analysis = assemble_analysis({std::move(*photo.analysis)}, {std::move(ocr)}, {std::move(vision)});
    }
    return photo;
  }
  // Starts from defaults and the id; the cells' read_back functions fill in the rest. One that
  // fails leaves no photograph at all rather than a partial one.
  LibraryPhoto photo;
  photo.id = written.id;
  for (const PhotoCell& cell : kPhotoCells)
    if (cell.read_back && !cell.read_back(written, photo)) return std::nullopt;
  return photo;
}

// Runs the readers in the order of kPhotoCells, each filling its own members of the same
// photograph. The first to return false ends the reading and discards what was filled so far. Each
// gets its own maps and the full set, since the analysis also needs the part cells.
std::optional<LibraryPhoto> read_library_photo(const crdt::Document& doc, const LibraryMaps& maps,
                                               std::string_view id) {
  LibraryPhoto photo;
  photo.id = std::string(id);
  for (size_t i = 0; i < kPhotoCellCount; ++i)
    if (kPhotoCells[i].read && !kPhotoCells[i].read(doc, maps.cells[i], maps, id, photo)) return std::nullopt;
  return photo;
}

namespace {

// A stored width or height: a negative or missing value is 0, and so is one
// beyond 32 bits, which no image has; narrowing it would make up a size.
uint32_t legacy_dimension(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
  // The bounds are checked in 64 bits before the cast: 4294967295 is kept, while 4294967296 and -5
  // both give 0.
  std::optional<int64_t> n = number_cell(doc, map, key);
  if (!n || *n < 0 || *n > int64_t{UINT32_MAX}) return 0;
  return static_cast<uint32_t>(*n);
}

}  // namespace

std::optional<LibraryPhoto> read_legacy_photo(const crdt::Document& doc, std::span<const crdt::ObjId> photos,
                                              std::string_view id) {
  // The first conflicting value that is a map with a name supplies the whole photograph; fields
  // are not mixed from several maps.
  for (const crdt::Value& v : values_in(doc, photos, id)) {
    const crdt::ObjId* map = v.object_of(crdt::ObjType::Map);
    if (!map) continue;
    std::optional<std::string> name = string_cell(doc, *map, "name");
    if (!name) continue;
    LibraryPhoto photo;
    photo.id = std::string(id);
    // The name stands in for a missing path, so this must run before the next line moves the name
    // away.
    photo.image.path = string_cell(doc, *map, "path").value_or(*name);
    photo.image.name = std::move(*name);
    photo.image.width = legacy_dimension(doc, *map, "width");
    photo.image.height = legacy_dimension(doc, *map, "height");
    photo.image.content = string_cell(doc, *map, "content");
    // A missing flag counts as not favorite.
    photo.favorite = bool_cell(doc, *map, "favorite") == std::optional<bool>(true);
    photo.folder = string_cell(doc, *map, "folder");
    photo.people = read_string_list(doc, *map, "people");
    photo.tags = read_string_list(doc, *map, "tags");
    photo.captured_at = string_cell(doc, *map, "captured_at");
    // The older layout keeps the analysis in one piece, so it is taken as stored, without
    // assemble_analysis.
    photo.analysis = first_json_field<ImageAnalysis>(doc, *map, "analysis");
    photo.location = first_json_field<PhotoLocation>(doc, *map, "location");
    return photo;
  }
  return std::nullopt;
}

// The name and the photograph ids are looked up separately, each from the first map that has it,
// so they can come from different conflicting maps. The id lists of several maps are not joined
// here.
std::optional<Album> read_album(const crdt::Document& doc, std::span<const crdt::ObjId> albums, std::string_view id) {
  std::vector<crdt::ObjId> album_maps;
  for (const crdt::Value& v : values_in(doc, albums, id))
    if (const crdt::ObjId* map = v.object_of(crdt::ObjType::Map)) album_maps.push_back(*map);
  std::optional<std::string> name;
  for (const crdt::ObjId& map : album_maps)
    if ((name = string_cell(doc, map, "name"))) break;
  if (!name) return std::nullopt;
  Album album{std::string(id), std::move(*name), {}};
  for (const crdt::ObjId& map : album_maps) {
    // A readable but empty array also ends the search: the album then has no photographs, and
    // later maps are not asked.
    if (auto ids = first_json_field<std::vector<std::string>>(doc, map, "photo_ids")) {
      album.photo_ids = std::move(*ids);
      break;
    }
    // Tests for the list itself, not for items in it, so an empty older list ends the search just
    // as an empty array does.
    if (!list_objects_at(doc, map, "photo_ids").empty()) {
      album.photo_ids = read_string_list(doc, map, "photo_ids");
      break;
    }
  }
  return album;
}

}  // namespace detail

using namespace detail;

std::vector<crdt::ObjId> photos_library_objects(const crdt::Document& doc) {
  return map_objects_at(doc, crdt::ROOT, kLibraryKey);
}

// For the order b, a, b and maps with the keys a, c and B, the result is b, a, b, B, c. Ids in the
// order list are not checked against the maps; one without an entry drops out when the caller
// fails to read it.
std::vector<std::string> ordered_ids(const crdt::Document& doc, std::span<const crdt::ObjId> maps,
                                     const std::vector<std::string>& order) {
  std::vector<std::string> ids = order;
  std::unordered_set<std::string> listed(order.begin(), order.end());
  std::set<std::string> rest;  // byte order, each once
  for (const crdt::ObjId& map : maps) {
    auto keys = doc.keys(map);
    if (!keys) continue;
    for (std::string& key : *keys)
      if (!listed.count(key)) rest.insert(std::move(key));
  }
  // The byte order of the set places unlisted entries alike on replicas holding the same keys,
  // whatever order the maps give them in.
  ids.insert(ids.end(), rest.begin(), rest.end());
  return ids;
}

namespace detail {

// The tombstone is asked first because a removed photograph's cells are still there and would read
// as a live one. The older map is tried only when the current cells give no photograph, and then
// supplies all of it; the two layouts are not combined field by field.
std::optional<LibraryPhoto> read_photo_entry(const crdt::Document& doc, const LibraryMaps& maps, std::string_view id) {
  if (is_removed(doc, maps.removed_photos, id)) return std::nullopt;
  std::optional<LibraryPhoto> photo = read_library_photo(doc, maps, id);
  if (!photo) photo = read_legacy_photo(doc, maps.legacy_photos, id);
  return photo;
}

std::vector<Album> read_albums_of(const crdt::Document& doc, const LibraryMaps& maps,
                                  const std::function<bool(const std::string&)>& present) {
  std::vector<Album> albums;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ordered_ids(doc, maps.albums, order_texts(doc, maps.album_order))) {
    // The order list may name an album twice; the first place counts.
    if (!seen.insert(id).second) continue;
    if (is_removed(doc, maps.removed_albums, id)) continue;
    std::optional<Album> album = read_album(doc, maps.albums, id);
    if (!album) continue;
    // Only the value returned is trimmed. The stored album keeps the id, so a photograph whose
    // tombstone is cleared shows up in it again.
    std::erase_if(album->photo_ids, [&](const std::string& pid) { return !present(pid); });
    albums.push_back(std::move(*album));
  }
  return albums;
}

}  // namespace detail

PhotoLibrary read_library_object(const crdt::Document& doc, const crdt::ObjId& lib) {
  LibraryMaps maps = LibraryMaps::of(doc, lib);
  PhotoLibrary library;

  // A photograph held only in the older per-photograph maps is listed too,
  // whether or not the order list names it.
  std::vector<crdt::ObjId> photo_maps = maps.core();
  // Ids come from the core cells and the older maps only. An entry in another cell, such as a
  // label set, does not by itself put a photograph on the list.
  photo_maps.insert(photo_maps.end(), maps.legacy_photos.begin(), maps.legacy_photos.end());
  std::unordered_set<std::string> seen;
  for (const std::string& id : ordered_ids(doc, photo_maps, order_texts(doc, maps.photo_order))) {
    if (!seen.insert(id).second) continue;  // listed twice: the same cells
    if (std::optional<LibraryPhoto> photo = read_photo_entry(doc, maps, id))
      library.photos.push_back(std::move(*photo));
  }

  // Photographs must be read before albums: this set holds the ids actually read, not those merely
  // listed, and the albums are trimmed to it.
  std::unordered_set<std::string> photo_ids;
  for (const LibraryPhoto& p : library.photos) photo_ids.insert(p.id);
  library.albums = read_albums_of(doc, maps, [&](const std::string& pid) { return photo_ids.count(pid) > 0; });
  return library;
}

// A peer's lists can be long: what is held is looked up by hash, not searched for.
void detail::append_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
  if (from.empty()) return;
  // Nothing moves once room is made, so the views stay valid.
  into.reserve(into.size() + from.size());
  // The views point into the strings of "into", and a short string keeps its characters inside
  // itself, so growth without the reserve above would leave them dangling. Added texts join the
  // set as well: a, b with b, c, c gives a, b, c.
  std::unordered_set<std::string_view> held(into.begin(), into.end());
  for (const std::string& s : from)
    if (!held.contains(s)) held.insert(into.emplace_back(s));
}

namespace {

// Folds one library map's library into the merged one: a photograph or album
// seen before keeps its image or name and gains what the newcomer adds.
void merge_into(PhotoLibrary& merged, std::unordered_map<std::string, size_t>& photo_at,
                std::unordered_map<std::string, size_t>& album_at, PhotoLibrary&& from) {
  for (LibraryPhoto& photo : from.photos) {
    // The size before the push is the index the newcomer will get. The map stores indices rather
    // than pointers because the vector may move its elements as it grows.
    auto [it, added] = photo_at.try_emplace(photo.id, merged.photos.size());
    if (added) {
      merged.photos.push_back(std::move(photo));
      continue;
    }
    LibraryPhoto& kept = merged.photos[it->second];
    // Each cell decides how its own members combine. The photograph keeps the place it got from
    // the earlier library map.
    for (const PhotoCell& cell : kPhotoCells)
      if (cell.merge) cell.merge(kept, photo);
  }
  for (Album& album : from.albums) {
    auto [it, added] = album_at.try_emplace(album.id, merged.albums.size());
    if (added) {
      merged.albums.push_back(std::move(album));
      continue;
    }
    // An album holding p1, p2 in one library map and p2, p3 in the next ends with p1, p2, p3 under
    // the first one's name.
    append_missing(merged.albums[it->second].photo_ids, album.photo_ids);
  }
}

// The ids that one of the tombstone maps holds true for (is_removed of each),
// every map's entries read once.
std::unordered_set<std::string> removed_ids(const crdt::Document& doc, std::span<const crdt::ObjId> tombstones) {
  std::unordered_set<std::string> out;
  for (const crdt::ObjId& map : tombstones) {
    auto keys = doc.keys(map);
    if (!keys) continue;
    // Asking this one map is enough: an id held true in another map is found when that map's turn
    // comes. A key whose tombstone was cleared to false is not collected.
    const std::span<const crdt::ObjId> one(&map, 1);
    for (std::string& key : *keys)
      if (!out.contains(key) && holds_true(doc, one, key)) out.insert(std::move(key));
  }
  return out;
}

}  // namespace

std::optional<PhotoLibrary> load_library(const crdt::Document& doc) {
  std::vector<crdt::ObjId> objects = photos_library_objects(doc);
  if (objects.empty()) return std::nullopt;
  // With a single library map there is nothing to merge, and read_library_object has already
  // applied its tombstones.
  if (objects.size() == 1) return read_library_object(doc, objects.front());

  PhotoLibrary merged;
  std::unordered_map<std::string, size_t> photo_at, album_at;
  std::vector<crdt::ObjId> removed_photos, removed_albums;
  // Each library is read with its own tombstones only, so a photograph removed in one map still
  // arrives from another where it is live. The tombstone maps are therefore collected here and
  // applied after the merge.
  for (const crdt::ObjId& lib : objects) {
    merge_into(merged, photo_at, album_at, read_library_object(doc, lib));
    for (const crdt::ObjId& m : map_objects_at(doc, lib, kRemovedPhotosKey)) removed_photos.push_back(m);
    for (const crdt::ObjId& m : map_objects_at(doc, lib, kRemovedAlbumsKey)) removed_albums.push_back(m);
  }
  // A tombstone in any of the maps removes the entry from all of them. The
  // tombstones are gathered once: asking every map about every entry would
  // cost the number of library maps for each photograph.
  const std::unordered_set<std::string> photos_gone = removed_ids(doc, removed_photos);
  const std::unordered_set<std::string> albums_gone = removed_ids(doc, removed_albums);
  std::erase_if(merged.photos, [&](const LibraryPhoto& p) { return photos_gone.contains(p.id); });
  std::erase_if(merged.albums, [&](const Album& a) { return albums_gone.contains(a.id); });
  // The albums are trimmed a second time: an album from one map can list p1, live there, while
  // another map's tombstone has just removed p1 from the merged library.
  std::unordered_set<std::string> photo_ids;
  for (const LibraryPhoto& p : merged.photos) photo_ids.insert(p.id);
  for (Album& album : merged.albums)
    std::erase_if(album.photo_ids, [&](const std::string& pid) { return !photo_ids.count(pid); });
  return merged;
}

PhotoLibrary read_legacy_library(const crdt::Document& doc) {
  // A missing or unreadable text gives an empty library, so a caller cannot tell the two from a
  // stored empty one.
  return first_json_field<PhotoLibrary>(doc, crdt::ROOT, kLegacyLibraryKey).value_or(PhotoLibrary{});
}

PhotoLibrary load_library_or_default(const crdt::Document& doc) {
  // A library map decides even when it is empty: the older text is read only when there is no map
  // at all.
  if (std::optional<PhotoLibrary> library = load_library(doc)) return std::move(*library);
  return read_legacy_library(doc);
}

// Works on its own copy or moved-in value, so a caller that passes an lvalue keeps its images as
// they were.
PhotoLibrary library_for_sharing(PhotoLibrary library) {
  for (LibraryPhoto& photo : library.photos) photo.image = photo.image.for_sharing();
  return library;
}

// A linear search, so calling it for every photograph costs the square of their number. The
// pointer refers into library.photos and is valid only until that vector grows or loses elements.
const LibraryPhoto* find_photo(const PhotoLibrary& library, std::string_view id) {
  for (const LibraryPhoto& photo : library.photos)
    if (photo.id == id) return &photo;
  return nullptr;
}

LibraryPhoto* find_photo(PhotoLibrary& library, std::string_view id) {
  for (LibraryPhoto& photo : library.photos)
    if (photo.id == id) return &photo;
  return nullptr;
}

// Only the id is compared: a photograph already there stays as it is, even if the new one differs.
// Adding may move the vector's elements, so pointers obtained earlier from find_photo must be
// looked up again.
bool insert_photo_if_missing(PhotoLibrary& library, LibraryPhoto photo) {
  if (find_photo(library, photo.id)) return false;
  library.photos.push_back(std::move(photo));
  return true;
}

}  // namespace photos
