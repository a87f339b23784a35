#include "tools/vesk-room/photos_peer.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "apps/photos/action.hpp"
#include "apps/photos/claims.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/fixture_import.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/base/json.hpp"
#include "runtime/qdoc/history.hpp"

namespace vesk_room {

namespace {

using namespace vesk_collab;
using vesk::Error;
using vesk::json::Value;

// Each action of the fixture, read where it stands in the text (a fixture of
// many photographs is never held as a whole JSON tree), as the photo library
// applies it, with its checks; one it refuses is a mistake in the fixture,
// named by its place and the library's own sentence. A run of imports goes
// to the library as one, which leaves what importing them one by one leaves.
vesk::Status apply_actions(crdt::Document& doc, photos::LiveLibrary& live, std::string_view fixture) {
  using Import = photos::PhotosAction::ImportPhoto;
  auto at = [](size_t i) { return "photos.actions[" + std::to_string(i) + "]: "; };
  auto fault = [](const Error& e) { return Error("photos: " + e.display()); };
  std::vector<Import> run;
  size_t run_start = 0;
  auto import_run = [&]() -> vesk::Status {
    if (run.empty()) return vesk::ok();
    size_t stopped = 0;
    auto st = photos::import_photos(doc, live, std::move(run), stopped);
    run.clear();
    if (!st) return Error(at(run_start + stopped) + st.error().display());
    return vesk::ok();
  };

  vesk::json::Reader r(fixture);
  auto token = r.peek();
  if (!token) return fault(token.error());
  if (*token != vesk::json::Token::Object) return Error("photos: expected an object");
  if (auto st = r.begin_object(); !st) return fault(st.error());
  for (;;) {
    auto key = r.next_key();
    if (!key) return fault(key.error());
    if (!*key) break;
    if (**key != "actions") return Error("photos: unknown member \"" + **key + "\"");
    auto list = r.peek();
    if (!list) return fault(list.error());
    if (*list != vesk::json::Token::Array) return Error("photos.actions: expected an array");
    if (auto st = r.begin_array(); !st) return fault(st.error());
    for (size_t i = 0;; ++i) {
      auto more = r.next_element();
      if (!more) return fault(more.error());
      if (!*more) break;
      auto action = photos::PhotosAction::read(r);
      if (!action) return Error(at(i) + action.error().display());
      if (auto* import = std::get_if<Import>(&action->v)) {
        if (run.empty()) run_start = i;
        run.push_back(std::move(*import));
        continue;
      }
      VESK_TRY(import_run());
      if (auto st = action->apply(doc, live); !st) return Error(at(i) + st.error().display());
    }
    VESK_TRY(import_run());
  }
  if (auto st = r.finish(); !st) return fault(st.error());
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

// The photo library, read through its live reading from the fixture's first
// action to the last print: a participant's change is read where it touched
// the library.
class PhotosApp final : public HeldApp {
 public:
  PhotosApp() : HeldApp(kPhotosApp, "the photo library") {}
  vesk::Status build(crdt::Document& doc, std::string_view fixture) override;
  std::string as_text(const crdt::Document& doc) override;
  std::string summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed) override;

 private:
  photos::LiveLibrary live_;
};

vesk::Status PhotosApp::build(crdt::Document& doc, std::string_view fixture) {
  // An actor of its own: the library's history and the other documents'
  // never share one.
  doc.set_actor(crdt::ActorId("vesk-room-photos"));
  VESK_TRY(apply_actions(doc, live_, fixture));
  // The editor state is what makes a document the photo library's, so a
  // fixture that opens no image still gives one.
  if (photos::lacks_photos_edit_state(doc)) {
    if (auto st = photos::write_edits(doc, photos::identity_edits()); !st)
      return Error("photos: the editor state was not written: " + st.error().display());
  }
  qdoc::history::commit_stamped_with_message(doc, "the photo library fixture");
  return vesk::ok();
}

std::string PhotosApp::as_text(const crdt::Document& doc) {
  const photos::PhotoLibrary& library = live_.update(doc);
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

std::string PhotosApp::summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed) {
  const photos::LiveLibrary& live = live_.up_to_date(doc);
  const photos::PhotoLibrary& library = live.library();
  if (library.photos.size() <= kWholePrintRecords) return std::string();
  size_t favourites = 0;
  for (const photos::LibraryPhoto& p : library.photos) favourites += p.favorite;
  std::string out = std::to_string(library.photos.size()) + " photograph(s), " + std::to_string(favourites) +
                    " favourite(s), " + std::to_string(library.albums.size()) + " album(s): too many to print each\n";
  if (!changed) return out;
  // The photographs and albums the change touched, each once, as the whole
  // print shows them: the library's cells are keyed by their id.
  std::set<std::string> photo_ids;
  bool albums = false;
  for (const crdt::Touched& t : *changed) {
    auto at = doc.path_of(t, 8);
    if (!at || !*at) continue;
    const crdt::KeyPath& keys = **at;
    if (keys.size() < 2 || keys[0] != "photos_library" || !keys[1]) continue;
    if (*keys[1] == "albums" || *keys[1] == "album_order" || *keys[1] == "removed_albums") albums = true;
    else if (keys[1]->starts_with("photo_") && keys.size() >= 3 && keys[2]) photo_ids.insert(*keys[2]);
  }
  for (const std::string& id : photo_ids) {
    const photos::LibraryPhoto* p = live.find(id);
    if (!p) continue;
    out += "  " + shown(p->image.name);
    if (p->favorite) out += " (favourite)";
    if (!p->tags.empty()) out += " tags: " + joined(p->tags);
    if (!p->people.empty()) out += " people: " + joined(p->people);
    out += "\n";
  }
  if (albums) {
    out += "Albums\n";
    for (const photos::Album& a : library.albums)
      out += "  " + shown(a.name) + ": " + std::to_string(a.photo_ids.size()) + " photograph(s)\n";
  }
  return out;
}

}  // namespace

vesk::Result<std::unique_ptr<LocalPeer>> make_photos_peer(const std::string& fixture_path, vesk::Uuid workspace) {
  return make_held_peer(std::make_unique<PhotosApp>(), fixture_path, workspace);
}

}  // namespace vesk_room
