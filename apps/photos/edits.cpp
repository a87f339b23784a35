#include "apps/photos/edits.hpp"

#include <cmath>

#include "apps/photos/doc_cells.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"

namespace photos {

namespace {

constexpr std::string_view kImageKey = "image";
constexpr std::string_view kEditsMapKey = "photos_edits";
constexpr std::string_view kLegacyEditsKey = "edits";
constexpr std::string_view kCropKey = "crop";
constexpr std::string_view kRotationKey = "rotate_quarters";

// The older ROOT "edits": its first readable state that changes the image.
std::optional<Edits> legacy_edits(const crdt::Document& doc) {
  for (Edits& e : get_json_field<Edits>(doc, crdt::ROOT, kLegacyEditsKey))
    if (!is_identity(e)) {
      e.rotate_quarters %= 4;
      return e;
    }
  return std::nullopt;
}

vesk::Status delete_legacy_edits(crdt::Document& doc) {
  if (string_cell(doc, crdt::ROOT, kLegacyEditsKey)) return doc.delete_key(crdt::ROOT, kLegacyEditsKey);
  return vesk::ok();
}

}  // namespace

Edits identity_edits() { return Edits{Rect01{0, 0, 1, 1}, 0}; }

bool is_full_image(const Rect01& c) {
  constexpr double kEps = 1e-6;
  return std::fabs(c.x) < kEps && std::fabs(c.y) < kEps && std::fabs(c.w - 1) < kEps && std::fabs(c.h - 1) < kEps;
}

bool is_identity(const Edits& e) { return is_full_image(e.crop) && (e.rotate_quarters & 3) == 0; }

std::optional<OpenImage> read_open_image(const crdt::Document& doc) {
  // A null value stands for no image and does not read as one.
  return first_json_field<OpenImage>(doc, crdt::ROOT, kImageKey);
}

std::vector<crdt::ObjId> photos_edits_objects(const crdt::Document& doc) {
  return map_objects_at(doc, crdt::ROOT, kEditsMapKey);
}

Edits read_edits(const crdt::Document& doc) {
  std::vector<crdt::ObjId> maps = photos_edits_objects(doc);
  if (maps.empty()) return legacy_edits(doc).value_or(identity_edits());

  // Crop and rotation are resolved apart and may come from different maps.
  Edits edits = identity_edits();
  for (const Rect01& crop : readable_values<Rect01>(values_in(doc, maps, kCropKey)))
    if (!is_full_image(crop)) {
      edits.crop = crop;
      break;
    }
  for (uint8_t quarters : readable_values<uint8_t>(values_in(doc, maps, kRotationKey)))
    if (quarters % 4 != 0) {
      edits.rotate_quarters = quarters % 4;
      break;
    }
  return edits;
}

vesk::Result<crdt::ObjId> ensure_photos_edits(crdt::Document& doc) {
  std::vector<crdt::ObjId> maps = photos_edits_objects(doc);
  if (maps.size() == 1) {
    VESK_TRY(delete_legacy_edits(doc));
    return maps.front();
  }
  // Several maps (replicas made them at once) resolve to one state, which the
  // older ROOT "edits" cannot override; with none the older state carries over.
  Edits keep = maps.empty() ? legacy_edits(doc).value_or(identity_edits()) : read_edits(doc);
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, doc.put_object(crdt::ROOT, kEditsMapKey, crdt::ObjType::Map));
  VESK_TRY(put_json_field(doc, map, kCropKey, keep.crop));
  VESK_TRY(put_json_field(doc, map, kRotationKey, keep.rotate_quarters));
  VESK_TRY(delete_legacy_edits(doc));
  return map;
}

vesk_actions::ActionStatus write_edits(crdt::Document& doc, const Edits& edits) {
  auto map = ensure_photos_edits(doc);
  if (!map) return vesk_actions::ActionError::engine(std::move(map).error().context("make the photo edit state"));
  // Compared with what the one map holds now, not with older or merged copies.
  Edits current = read_edits(doc);
  if (!(current.crop == edits.crop)) VESK_ACTION_TRY(put_json_field(doc, *map, kCropKey, edits.crop));
  if (current.rotate_quarters != edits.rotate_quarters)
    VESK_ACTION_TRY(put_json_field(doc, *map, kRotationKey, edits.rotate_quarters));
  return {};
}

vesk_actions::ActionStatus open_image(crdt::Document& doc, const std::optional<OpenImage>& image) {
  LiveLibrary live;
  return open_image(doc, live, image);
}

vesk_actions::ActionStatus open_image(crdt::Document& doc, LiveLibrary& live, const std::optional<OpenImage>& image) {
  if (!image) {
    VESK_ACTION_TRY(put_json_field(doc, crdt::ROOT, kImageKey, std::optional<OpenImage>{}));
    return write_edits(doc, identity_edits());
  }
  OpenImage shared = image->for_sharing();
  VESK_ACTION_TRY(put_json_field(doc, crdt::ROOT, kImageKey, shared));
  if (auto reset = write_edits(doc, identity_edits()); !reset) return reset;
  // Looked up in the live reading: a fixture or a script opens each image it
  // imports, and reading the whole library for each would cost its square.
  LibraryPhoto photo = LibraryPhoto::from_open_image(shared);
  if (live.up_to_date(doc).find(photo.id)) return {};
  LibraryEdit edit;
  edit.photos.push_back(std::move(photo));
  return save_library_edit(doc, live, edit);
}

bool lacks_photos_edit_state(const crdt::Document& doc) {
  auto edits_map = doc.get(crdt::ROOT, kEditsMapKey);
  if (edits_map && *edits_map && (*edits_map)->object_of(crdt::ObjType::Map)) return false;
  // Any scalar under the older key, whatever it holds, marks a photos document.
  auto older = doc.get(crdt::ROOT, kLegacyEditsKey);
  if (older && *older && !(*older)->is_object()) return false;
  return true;
}

}  // namespace photos
