#pragma once
// The photo library in the photos document: reading it into a PhotoLibrary and
// writing a PhotoLibrary back as a difference.
//
// Layout: ROOT "photos_library" is a map holding one map per photograph cell,
// keyed by photograph id, so that concurrent changes of different fields merge
// (the cells and what each holds: kPhotoCells, photo_cells.hpp; the label
// sets "photo_people" and "photo_tags" map a label to true while it belongs,
// older form a JSON list of strings); besides:
//   "photos"                 older layout, one map of plain scalars per
//                            photograph; read, never written
//   "albums"                 one map per album: "name" text, "photo_ids" JSON
//                            array (older form: a list of texts)
//   "removed_photos", "removed_albums"   true: removed (tombstones)
//   "photo_order", "album_order"         lists of ids in order of arrival
//   "metadata_folders", "metadata_people", "metadata_tags",
//   "metadata_objects", "metadata_pets"
//                            prefixed_label_hash(prefix, label) -> JSON
//                            MetadataIndexEntry counting the photographs' labels
// The oldest layout, the whole library as one JSON text at ROOT "library", is
// read while there is no library map and deleted once there is one.
//
// Nothing of a photograph is ever deleted: removing sets a tombstone, and
// writing the id again clears it. Conflicting values of a JSON cell resolve to
// the first readable one (the analysis and its parts to the greatest by JSON);
// conflicting library maps, and conflicting maps under any key of a library
// map, are all read, so no replica's cells are hidden.
//
// Nothing here keeps state or commits: writes go into the document's open
// transaction, and a failed write leaves part of a change there, which the
// caller drops (the action door rolls back on any error).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

// ---- loading ----

// The library merged from every conflicting library map; none when the
// document has no library map.
std::optional<PhotoLibrary> load_library(const crdt::Document& doc);
// load_library, else the older single text, else an empty library.
PhotoLibrary load_library_or_default(const crdt::Document& doc);
// The first readable PhotoLibrary of ROOT "library"; empty when there is none.
PhotoLibrary read_legacy_library(const crdt::Document& doc);
// The library one library map holds, its tombstoned entries left out. A map
// missing from it counts as empty.
PhotoLibrary read_library_object(const crdt::Document& doc, const crdt::ObjId& lib);
// Every value of ROOT "photos_library" that is a map object, in order.
std::vector<crdt::ObjId> photos_library_objects(const crdt::Document& doc);
// The order list's ids as they are (repeats included), then every key of the
// maps that is not among them, in byte order.
std::vector<std::string> ordered_ids(const crdt::Document& doc, std::span<const crdt::ObjId> maps,
                                     const std::vector<std::string>& order);

// ---- saving ----

// Writes the library, in shared form, as a difference against what the
// document holds: only cells whose value differs are written, so saving an
// unchanged library writes nothing. Migrates the older layouts and replaces
// conflicting library maps by one holding their merged library. An engine
// failure is returned as ActionError::engine; the transaction then holds part
// of the change and must be dropped.
// Taken by value: a library made for the save is moved, not copied, into its
// shared form.
vesk_actions::ActionStatus save_library(crdt::Document& doc, PhotoLibrary library);
// The one library map, made (and filled with the merged or older library) when
// there is none or there are several; the engine's error when it cannot be made.
vesk::Result<crdt::ObjId> ensure_library_schema(crdt::Document& doc);
// Writes `library` into `lib` as a difference against `stored`, the library
// `lib` was read as.
vesk::Status write_library(crdt::Document& doc, const crdt::ObjId& lib, const PhotoLibrary& stored,
                           const PhotoLibrary& library);

// ---- the library value ----

// Every photograph's image in shared form (OpenImage::for_sharing); albums unchanged.
PhotoLibrary library_for_sharing(PhotoLibrary library);
// The first photograph with exactly this id.
const LibraryPhoto* find_photo(const PhotoLibrary& library, std::string_view id);
LibraryPhoto* find_photo(PhotoLibrary& library, std::string_view id);
// Appends the photograph unless one with its id is there; whether it did.
bool insert_photo_if_missing(PhotoLibrary& library, LibraryPhoto photo);

}  // namespace photos
