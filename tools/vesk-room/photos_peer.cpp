#include "tools/vesk-room/photos_peer.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "apps/photos/action.hpp"
#include "apps/photos/claims.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/library_doc.hpp"
#include "runtime/base/json.hpp"
#include "runtime/qdoc/history.hpp"

namespace vesk_room {

namespace {

using namespace vesk_collab;
using vesk::Error;
using vesk::json::Value;

// Each action as the photo library applies it, with its checks; one it
// refuses is a mistake in the fixture, named by its place and the library's
// own sentence.
vesk::Status apply_actions(crdt::Document& doc, const Value& list) {
  if (!list.is_array()) return Error("photos.actions: expected an array");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = "photos.actions[" + std::to_string(i) + "]: ";
    auto action = photos::PhotosAction::deserialize(vesk::json::write(list[i]));
    if (!action) return Error(at + action.error().display());
    if (auto st = action->apply(doc); !st) return Error(at + st.error().display());
  }
  return vesk::ok();
}

// A name or label as printed: on one line, and at most a line's worth of it,
// so a participant's 30 MB name prints as the start of it.
std::string shown(std::string_view text) {
  constexpr size_t kMaxBytes = 200;
  if (text.size() <= kMaxBytes) return one_line(text);
  size_t end = kMaxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return one_line(text.substr(0, end)) + "\xE2\x80\xA6";
}

std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + shown(l);
  return out;
}

}  // namespace

vesk::Result<crdt::Document> build_photos_document(std::string_view fixture) {
  auto root = vesk::json::parse(fixture);
  if (!root) return Error("photos: " + root.error().display());
  if (!root->is_object()) return Error("photos: expected an object");
  for (auto it = root->begin(); it != root->end(); ++it)
    if (it.key() != "actions") return Error("photos: unknown member \"" + it.key() + "\"");
  crdt::Document doc;
  // An actor of its own: the library's history and the other documents'
  // never share one.
  doc.set_actor(crdt::ActorId("vesk-room-photos"));
  if (auto it = root->find("actions"); it != root->end()) VESK_TRY(apply_actions(doc, *it));
  // The editor state is what makes a document the photo library's, so a
  // fixture that opens no image still gives one.
  if (photos::lacks_photos_edit_state(doc)) {
    if (auto st = photos::write_edits(doc, photos::identity_edits()); !st)
      return Error("photos: the editor state was not written: " + st.error().display());
  }
  qdoc::history::commit_stamped_with_message(doc, "the photo library fixture");
  return doc;
}

std::string photos_as_text(const crdt::Document& doc) {
  const photos::PhotoLibrary library = photos::load_library_or_default(doc);
  std::map<std::string, std::string> names;
  for (const photos::LibraryPhoto& p : library.photos) names.emplace(p.id, p.image.name);
  std::string out = "Photographs\n";
  for (const photos::LibraryPhoto& p : library.photos) {
    out += "  " + shown(p.image.name);
    if (p.favorite) out += " (favourite)";
    if (!p.tags.empty()) out += " tags: " + joined(p.tags);
    if (!p.people.empty()) out += " people: " + joined(p.people);
    out += "\n";
  }
  out += "Albums\n";
  for (const photos::Album& a : library.albums) {
    std::vector<std::string> members;
    for (const std::string& id : a.photo_ids) {
      auto it = names.find(id);
      members.push_back(it != names.end() ? it->second : id);
    }
    out += "  " + shown(a.name) + ": " + (members.empty() ? "(empty)" : joined(members)) + "\n";
  }
  if (auto open = photos::read_open_image(doc)) {
    out += "Open in the editor: " + shown(open->name);
    // What the editor shows of it, when that is not the whole picture upright.
    const photos::Edits edits = photos::read_edits(doc);
    if (!photos::is_identity(edits))
      out += fmt::format(" (crop {},{},{},{}; {} quarter turn{})", edits.crop.x, edits.crop.y, edits.crop.w,
                         edits.crop.h, edits.rotate_quarters, edits.rotate_quarters == 1 ? "" : "s");
    out += "\n";
  }
  return out;
}

vesk::Result<std::unique_ptr<LocalPeer>> make_photos_peer(const std::string& fixture_path, vesk::Uuid workspace) {
  static const HeldApp app{kPhotosApp, "the photo library", build_photos_document, photos_as_text};
  return make_held_peer(app, fixture_path, workspace);
}

}  // namespace vesk_room
