#pragma once
// The image open in the photo editor and its edit state (crop and quarter
// turns), beside the library in the photos document.
//
// Layout at the root:
//   "image"         JSON OpenImage in shared form, or JSON null for no image
//   "photos_edits"  map: "crop" JSON Rect01, "rotate_quarters" JSON integer
//   "edits"         older form, JSON Edits; read while no "photos_edits" map
//                   exists, carried into one and deleted on the next write
// Conflicting values (and conflicting "photos_edits" maps) resolve to the
// first one that changes the image, so an edit made on one replica wins over
// a concurrent reset on another.

#include <optional>
#include <vector>

#include "apps/photos/claims.hpp"
#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

class LiveLibrary;

// The crop 0, 0, 1, 1 and no quarter turn.
Edits identity_edits();
// Within 1e-6 of 0, 0, 1, 1 in each of x, y, w and h.
bool is_full_image(const Rect01& crop);
// The full image and a rotation that is a multiple of four quarter turns.
bool is_identity(const Edits& edits);

// The first readable image of ROOT "image", null values passed over.
std::optional<OpenImage> read_open_image(const crdt::Document& doc);
// The edit state; the identity when nothing is stored. Quarter turns are given
// modulo 4, so a peer's 5 reads as 1.
Edits read_edits(const crdt::Document& doc);
// Every value of ROOT "photos_edits" that is a map object, in order.
std::vector<crdt::ObjId> photos_edits_objects(const crdt::Document& doc);
// The one "photos_edits" map. With none or several, a new one holding the
// state they (or the older ROOT "edits") resolve to. The engine's error when
// it cannot be made.
vesk::Result<crdt::ObjId> ensure_photos_edits(crdt::Document& doc);
// Stores the edit state, writing only the cells that differ from what the map
// holds. The caller checks the state first. An engine failure is returned as
// ActionError::engine.
vesk_actions::ActionStatus write_edits(crdt::Document& doc, const Edits& edits);
// Opens the image (none: closes it): stores it in shared form, resets the edit
// state, and adds its photograph to the library unless its id is there (the
// library read through its live reading `live`, or whole).
vesk_actions::ActionStatus open_image(crdt::Document& doc, const std::optional<OpenImage>& image);
vesk_actions::ActionStatus open_image(crdt::Document& doc, LiveLibrary& live, const std::optional<OpenImage>& image);

}  // namespace photos
