/*
 * Probes two root keys in turn, the map first, so a failed read just falls through to the next
 * test.
 */
#include "apps/photos/claims.hpp"

namespace photos {

bool lacks_photos_edit_state(const crdt::Document& doc) {
  auto edits_map = doc.get(crdt::ROOT, "photos_edits");
  if (edits_map && *edits_map && (*edits_map)->object_of(crdt::ObjType::Map)) return false;
  auto older = doc.get(crdt::ROOT, "edits");
  if (older && *older && !(*older)->is_object()) return false;
  return true;
}

}  // namespace photos
