// The rules for photographs, their favourite mark, their metadata and the
// editor's state.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "apps/photos/apply.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/fixture_import.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace {

constexpr std::string_view kBadEdits =
    "photo edits must name a non-empty crop inside the image and a quarter turn from 0 to 3";
constexpr std::string_view kBadImport = "photo metadata must be canonical, portable, and bounded";
constexpr std::string_view kBadReindexTime = "reindexed capture time is not valid EXIF or ISO metadata";
constexpr std::string_view kBadReindex = "reindexed metadata must be valid local EXIF metadata";
constexpr std::string_view kBadFavorites = "favorite batch must contain unique, valid photograph ids";
constexpr std::string_view kSelectedGone = "a selected photograph is no longer in the library";
constexpr std::string_view kBadCaptureTime = "capture date/time must be a valid ISO 8601 value";
constexpr std::string_view kBadMetadata = "photo metadata must be short, non-empty labels without duplicates";
constexpr std::string_view kBadBatch = "metadata batch must contain unique, valid photograph ids";
constexpr std::string_view kBadBatchTime = "capture date/time must be a valid canonical ISO 8601 value";
constexpr std::string_view kBadBatchMetadata = "batch metadata must be short, valid, and free of duplicate labels";

constexpr size_t kMaxBatchIds = 256;
constexpr size_t kMaxImagePathChars = 4096;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 25;
constexpr size_t kContentIdChars = 64;

using rules::refuse;
using rules::Status;

// The capture time an action gives, in canonical form (none when it gives
// none); refused with `refusal` when it does not read as one.
vesk::Result<std::optional<std::string>, vesk_actions::ActionError> given_capture_time(
    const std::optional<std::string>& given, std::string_view refusal) {
  if (!given) return std::optional<std::string>();
  std::optional<std::string> captured = canonical_capture_time(*given);
  if (!captured) return refuse(refusal);
  return captured;
}

bool is_content_id(std::string_view text) {
  return text.size() == kContentIdChars &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool image_path_is_portable(std::string_view path) {
  return !vesk::text::trim(path).empty() && vesk::text::char_count(path) <= kMaxImagePathChars &&
         !has_control_char(path);
}

bool import_is_acceptable(const LibraryPhoto& p) {
  const OpenImage& image = p.image;
  if (p.id != LibraryPhoto::from_open_image(image).id) return false;
  if (!validate_photo_id(p.id)) return false;
  if (!validate_display_name(image.name)) return false;
  if (!image_path_is_portable(image.path)) return false;
  // Both factors fit 32 bits, so their product cannot overflow 64.
  if (image.width == 0 || image.height == 0 || uint64_t{image.width} * image.height > kMaxImagePixels) return false;
  if (!image.content || !is_content_id(*image.content)) return false;
  if (!validate_photo_metadata(p.folder, p.people, p.tags, p.captured_at)) return false;
  if (p.analysis && !p.analysis->validate()) return false;
  return !p.location || p.location->validate();
}

// A batch's ids: 1 to 256, each a valid photograph id, none twice.
bool batch_ids_are_valid(std::span<const std::string> ids) {
  if (ids.empty() || ids.size() > kMaxBatchIds) return false;
  for (const std::string& id : ids)
    if (!validate_photo_id(id)) return false;
  return photo_ids_are_distinct(ids);
}

// `own`: the photograph's value, an optional or one held out of line.
template <class T, class Own>
std::optional<T> edited(const FieldEdit<T>& edit, const Own& own) {
  if (edit.is_keep()) return std::optional<T>(own);
  if (const T* value = edit.set_value()) return *value;
  return std::nullopt;
}

}  // namespace

// The carried labels come from the caller and may be many: what is held or
// carried is looked up by hash, not searched for.
std::vector<std::string> apply_label_list_edit(std::span<const std::string> labels, const LabelListEdit& edit) {
  using E = LabelListEdit;
  return std::visit(
      [&](const auto& e) -> std::vector<std::string> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Keep>) {
          return {labels.begin(), labels.end()};
        } else if constexpr (std::is_same_v<T, E::Clear>) {
          return {};
        } else if constexpr (std::is_same_v<T, E::Set>) {
          return e.labels;
        } else if constexpr (std::is_same_v<T, E::Add>) {
          std::vector<std::string> out(labels.begin(), labels.end());
          // Views of the given lists, which do not move as `out` grows.
          std::unordered_set<std::string_view> held(labels.begin(), labels.end());
          for (const std::string& label : e.labels)
            if (held.insert(label).second) out.push_back(label);
          return out;
        } else {
          const std::unordered_set<std::string_view> carried(e.labels.begin(), e.labels.end());
          std::vector<std::string> out;
          for (const std::string& label : labels)
            if (!carried.contains(label)) out.push_back(label);
          return out;
        }
      },
      edit.v);
}

namespace rules {

bool all_photos_present(const PhotoLibrary& library, std::span<const std::string> ids) {
  // An album's membership names up to thousands of photographs: the library's
  // ids are hashed once instead of searched through for each of them.
  std::unordered_set<std::string_view> held;
  held.reserve(library.photos.size());
  for (const LibraryPhoto& photo : library.photos) held.insert(photo.id);
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return held.contains(id); });
}

bool all_photos_present(const LiveLibrary& library, std::span<const std::string> ids) {
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return library.find(id) != nullptr; });
}

Status set_edits(crdt::Document& doc, LiveLibrary&, const A::SetEdits& a) {
  if (!crop_is_valid(a.crop) || a.rotate_quarters >= 4) return refuse(kBadEdits);
  return write_edits(doc, Edits{a.crop, a.rotate_quarters});
}

Status import_photo(crdt::Document& doc, LiveLibrary& live, const A::ImportPhoto& a) {
  if (!import_is_acceptable(a.photo)) return refuse(kBadImport);
  const LiveLibrary& library = live.up_to_date(doc);
  // A photograph already there stays as it is, and it is the one opened.
  LibraryEdit edit;
  const LibraryPhoto* found = library.find(a.photo.id);
  if (!found) edit.photos.push_back(a.photo);
  const OpenImage image = found ? found->image : a.photo.image;
  if (Status saved = save_library_edit(doc, live, edit); !saved) return saved;
  return open_image(doc, live, image);
}

Status refresh_imported_metadata(crdt::Document& doc, LiveLibrary& live, const A::RefreshImportedMetadata& a) {
  auto given = given_capture_time(a.captured_at, kBadReindexTime);
  if (!given) return std::move(given).error();
  std::optional<std::string> captured = std::move(*given);
  if (!validate_photo_id(a.photo_id) || !validate_photo_metadata(std::nullopt, {}, {}, captured))
    return refuse(kBadReindex);
  if (a.location && (!a.location->validate() || a.location->provenance.source != "exif")) return refuse(kBadReindex);

  const LibraryPhoto* stored = live.up_to_date(doc).find(a.photo_id);
  if (!stored) return refuse(kPhotoGoneRefusal);
  LibraryEdit edit;
  LibraryPhoto& photo = edit.photos.emplace_back(*stored);
  // The file fills gaps only: a capture time someone set stays, and so does a
  // location a person chose; one read from the file before follows the file.
  if (!photo.captured_at) photo.captured_at = captured;
  if (!photo.location || photo.location->provenance.source == "exif") photo.location = a.location;
  return save_library_edit(doc, live, edit);
}

Status select_photo(crdt::Document& doc, LiveLibrary& live, const A::SelectPhoto& a) {
  if (Status valid = validate_photo_id(a.photo_id); !valid) return valid;
  const LibraryPhoto* photo = live.up_to_date(doc).find(a.photo_id);
  if (!photo) return refuse(kPhotoGoneRefusal);
  const OpenImage image = photo->image;
  return open_image(doc, live, image);
}

Status remove_photo(crdt::Document& doc, LiveLibrary& live, const A::RemovePhoto& a) {
  if (Status valid = validate_photo_id(a.photo_id); !valid) return valid;
  const LiveLibrary& library = live.up_to_date(doc);
  if (!library.find(a.photo_id)) return refuse(kPhotoGoneRefusal);
  LibraryEdit edit;
  edit.removed.push_back(a.photo_id);
  std::vector<Album> albums = library.library().albums;
  for (Album& album : albums) std::erase(album.photo_ids, a.photo_id);
  edit.albums = std::move(albums);
  if (Status saved = save_library_edit(doc, live, edit); !saved) return saved;
  std::optional<OpenImage> open = read_open_image(doc);
  if (open && LibraryPhoto::from_open_image(*open).id == a.photo_id) return open_image(doc, live, std::nullopt);
  return {};
}

Status set_favorite(crdt::Document& doc, LiveLibrary& live, const A::SetFavorite& a) {
  if (Status valid = validate_photo_id(a.photo_id); !valid) return valid;
  const LibraryPhoto* stored = live.up_to_date(doc).find(a.photo_id);
  if (!stored) return refuse(kPhotoGoneRefusal);
  LibraryEdit edit;
  edit.photos.emplace_back(*stored).favorite = a.favorite;
  return save_library_edit(doc, live, edit);
}

Status set_favorites(crdt::Document& doc, LiveLibrary& live, const A::SetFavorites& a) {
  if (!batch_ids_are_valid(a.photo_ids)) return refuse(kBadFavorites);
  const LiveLibrary& library = live.up_to_date(doc);
  if (!all_photos_present(library, a.photo_ids)) return refuse(kSelectedGone);
  LibraryEdit edit;
  for (const std::string& id : a.photo_ids) edit.photos.emplace_back(*library.find(id)).favorite = a.favorite;
  return save_library_edit(doc, live, edit);
}

Status set_metadata(crdt::Document& doc, LiveLibrary& live, const A::SetMetadata& a) {
  auto given = given_capture_time(a.captured_at, kBadCaptureTime);
  if (!given) return std::move(given).error();
  std::optional<std::string> captured = std::move(*given);
  if (!validate_photo_id(a.photo_id) || !validate_photo_metadata(a.folder, a.people, a.tags, captured))
    return refuse(kBadMetadata);
  const LibraryPhoto* stored = live.up_to_date(doc).find(a.photo_id);
  if (!stored) return refuse(kPhotoGoneRefusal);
  LibraryEdit edit;
  LibraryPhoto& photo = edit.photos.emplace_back(*stored);
  photo.folder = a.folder;
  photo.people = a.people;
  photo.tags = a.tags;
  photo.captured_at = std::move(captured);
  return save_library_edit(doc, live, edit);
}

Status set_metadata_batch(crdt::Document& doc, LiveLibrary& live, const A::SetMetadataBatch& a) {
  if (!batch_ids_are_valid(a.photo_ids)) return refuse(kBadBatch);
  const LiveLibrary& library = live.up_to_date(doc);
  if (!all_photos_present(library, a.photo_ids)) return refuse(kSelectedGone);

  FieldEdit<std::string> captured_edit = a.captured_at;
  if (const std::string* text = a.captured_at.set_value()) {
    std::optional<std::string> canonical = canonical_capture_time(*text);
    if (!canonical || !is_canonical_capture_time(*canonical)) return refuse(kBadBatchTime);
    captured_edit = FieldEdit<std::string>::set(std::move(*canonical));
  }

  struct Planned {
    const LibraryPhoto* photo;
    std::optional<std::string> folder;
    std::vector<std::string> people;
    std::vector<std::string> tags;
    std::optional<std::string> captured_at;
    std::optional<PhotoLocation> location;
  };
  // Every selected photograph is checked as it would be, kept values included,
  // before any of them changes.
  // In library order, as a whole write would check them.
  std::vector<const LibraryPhoto*> selected;
  for (const std::string& id : a.photo_ids) selected.push_back(library.find(id));
  std::sort(selected.begin(), selected.end());
  std::vector<Planned> planned;
  for (const LibraryPhoto* chosen : selected) {
    const LibraryPhoto& photo = *chosen;
    Planned p{&photo,
              edited(a.folder, photo.folder),
              apply_label_list_edit(photo.people, a.people),
              apply_label_list_edit(photo.tags, a.tags),
              edited(captured_edit, photo.captured_at),
              edited(a.location, photo.location)};
    if (!validate_photo_metadata(p.folder, p.people, p.tags, p.captured_at)) return refuse(kBadBatchMetadata);
    if (p.location && !p.location->validate()) return refuse(kBadBatchMetadata);
    planned.push_back(std::move(p));
  }
  LibraryEdit edit;
  for (Planned& p : planned) {
    LibraryPhoto& photo = edit.photos.emplace_back(*p.photo);
    if (!a.folder.is_keep()) photo.folder = std::move(p.folder);
    photo.people = std::move(p.people);
    photo.tags = std::move(p.tags);
    if (!captured_edit.is_keep()) photo.captured_at = std::move(p.captured_at);
    if (!a.location.is_keep()) photo.location = std::move(p.location);
  }
  return save_library_edit(doc, live, edit);
}

}  // namespace rules

// Beside the import rule, whose checks it shares (declared in fixture_import.hpp).
rules::Status import_photos(crdt::Document& doc, LiveLibrary& live, std::vector<PhotosAction::ImportPhoto> imports,
                            size_t& stopped) {
  for (size_t i = 0; i < imports.size(); ++i)
    if (!import_is_acceptable(imports[i].photo)) {
      stopped = i;
      return refuse(kBadImport);
    }
  // Photographs the library does not hold yet are gathered into one edit;
  // an import of one it holds writes what is gathered and is then imported
  // on its own, since opening a stored photograph may add another. Opening
  // each new one only to open the next would leave what opening the last
  // one leaves, so only the last is opened.
  LibraryEdit edit;
  edit.photos.reserve(imports.size());
  std::unordered_map<std::string, size_t> gathered;  // id -> place in edit.photos
  gathered.reserve(imports.size());
  std::optional<OpenImage> last;
  for (size_t i = 0; i < imports.size(); ++i) {
    stopped = i;
    LibraryPhoto& photo = imports[i].photo;
    if (auto it = gathered.find(photo.id); it != gathered.end()) {
      // Gathered already: importing it again opens what the first import
      // of it stored.
      last = edit.photos[it->second].image;
      continue;
    }
    if (live.up_to_date(doc).find(photo.id)) {
      if (!edit.photos.empty()) {
        if (Status saved = save_library_edit(doc, live, edit); !saved) return saved;
        edit.photos.clear();
        gathered.clear();
      }
      if (Status imported = rules::import_photo(doc, live, imports[i]); !imported) return imported;
      last.reset();
      continue;
    }
    last = photo.image;
    gathered.emplace(photo.id, edit.photos.size());
    edit.photos.push_back(std::move(photo));
  }
  if (!edit.photos.empty())
    if (Status saved = save_library_edit(doc, live, edit); !saved) return saved;
  if (last) return open_image(doc, live, *last);
  return {};
}

}  // namespace photos
