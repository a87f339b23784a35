#pragma once
// A small photo library for the apply tests, in each layout a document can
// hold it in, and the two checks every rule table makes: a refused action
// leaves the document exactly as it was (with the caller's own pending change
// in place), and an applied one reads back as expected from a replica loaded
// from the saved document.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/action.hpp"
#include "apps/photos/apply.hpp"
#include "apps/photos/doc_cells.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/record_json.hpp"
#include "runtime/crdt/document.hpp"
#include "tests/photos/doc_fixtures.hpp"

namespace photos::apply_testing {

using A = PhotosAction;

// 64 lower-case hexadecimal digits, all `c`.
inline std::string content_id(char c) { return std::string(64, c); }
// Appended in place: gcc 12 at -O1 warns, wrongly, about the temporary that
// `prefix + text` would make.
inline std::string id_of(char c) {
  std::string id(kPhotoIdPrefix);
  id.append(64, c);
  return id;
}

// The three photographs of the library and two ids that name nothing.
inline const std::string kA = id_of('a');
inline const std::string kB = id_of('b');
inline const std::string kC = "photos.photo:path:/home/u/c.jpg";  // no content id
inline const std::string kGone = id_of('e');
inline const std::string kTrip = "photos.album:trip";
inline const std::string kTwice = "photos.album:twice";
inline const std::string kEmpty = "photos.album:empty";

inline LibraryPhoto content_photo(char c, const std::string& name) {
  LibraryPhoto p;
  p.image = OpenImage{"/home/u/" + name + ".jpg", name + ".jpg", 400, 300, content_id(c)};
  p.id = id_of(c);
  return p;
}

inline PhotoLocation location(double lat, double lon, std::optional<std::string> label, std::string source) {
  return PhotoLocation{lat, lon, std::move(label), LocationProvenance{std::move(source), "shared"}};
}

// A: in a folder, with Ann, a tag, a capture date and a location read from
// the file; B: Ann and Bo, a location a person picked on the map; C: a path
// photograph without metadata. Albums: trip (A, B), twice (A, B, A), empty.
inline PhotoLibrary base_library() {
  LibraryPhoto a = content_photo('a', "a");
  a.folder = "Trips";
  a.people = {"Ann"};
  a.tags = {"sea"};
  a.captured_at = "2024-05-01";
  a.location = location(47, 8, "Lake", "exif");
  LibraryPhoto b = content_photo('b', "b");
  b.people = {"Ann", "Bo"};
  b.location = location(46, 7, std::nullopt, "map");
  LibraryPhoto c;
  c.image = OpenImage{"/home/u/c.jpg", "c.jpg", 10, 10, std::nullopt};
  c.id = kC;
  return PhotoLibrary{
      {a, b, c}, {Album{kTrip, "Trip", {kA, kB}}, Album{kTwice, "Twice", {kA, kB, kA}}, Album{kEmpty, "Empty", {}}}};
}

// The library as one JSON text, the oldest layout.
inline std::string legacy_json(const PhotoLibrary& library) {
  std::string out = R"({"photos":[)";
  for (size_t i = 0; i < library.photos.size(); ++i) out += (i ? "," : "") + to_json(library.photos[i]);
  out += R"(],"albums":[)";
  for (size_t i = 0; i < library.albums.size(); ++i) {
    const Album& album = library.albums[i];
    out += (i ? "," : "") + std::string(R"({"id":)") + to_json(album.id) + R"(,"name":)" + to_json(album.name) +
           R"(,"photo_ids":)" + to_json(album.photo_ids) + "}";
  }
  return out + "]}";
}

enum class Layout {
  Current,      // one library map
  Legacy,       // the whole library as one JSON text at ROOT "library"
  Conflicting,  // two library maps that replicas made at once
};

inline const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::Current: return "current";
    case Layout::Legacy: return "legacy";
    case Layout::Conflicting: return "conflicting";
  }
  return "?";
}

// A committed photos document holding the library, with `open` (A's image by
// default) open in the editor and the identity edit state.
inline crdt::Document library_doc(const PhotoLibrary& library, Layout layout = Layout::Current,
                                  std::optional<OpenImage> open = base_library().photos[0].image) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("person"));
  switch (layout) {
    case Layout::Current: EXPECT_TRUE(save_library(doc, library)); break;
    case Layout::Legacy: EXPECT_TRUE(doc.put(crdt::ROOT, "library", crdt::Scalar(legacy_json(library)))); break;
    case Layout::Conflicting: {
      crdt::Document other = doc.fork();
      other.set_actor(crdt::ActorId("peer"));
      EXPECT_TRUE(save_library(doc, library));
      EXPECT_TRUE(save_library(other, library));
      doc.commit();
      other.commit();
      EXPECT_TRUE(doc.merge(other));
      EXPECT_EQ(photos_library_objects(doc).size(), 2u);
      break;
    }
  }
  // The image cell and the edit state written directly, so opening touches no
  // library layout.
  EXPECT_TRUE(put_json_field(doc, crdt::ROOT, "image", open ? std::optional(open->for_sharing()) : std::nullopt));
  EXPECT_TRUE(write_edits(doc, identity_edits()));
  doc.commit();
  return doc;
}

inline crdt::Document base_doc(Layout layout = Layout::Current) { return library_doc(base_library(), layout); }

inline std::string refusal_of(const vesk_actions::ActionStatus& status) {
  if (status) return "<applied>";
  if (status.error().kind() != vesk_actions::ActionError::Kind::Refused) return "<" + status.error().debug() + ">";
  return status.error().message();
}

// Applies a refused action on top of a pending change of the caller's own and
// checks the sentence and that the document, its heads and its pending
// operations are as they were.
inline void expect_refused(crdt::Document& doc, const PhotosAction& action, std::string_view sentence) {
  ASSERT_TRUE(doc.put(crdt::ROOT, "caller_note", crdt::Scalar(std::string("pending"))));
  const auto heads = doc.heads();
  const size_t pending = doc.pending_ops();
  const std::string before = photos::testing::dump(doc);
  EXPECT_EQ(refusal_of(action.apply(doc)), sentence);
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(doc.pending_ops(), pending);
  EXPECT_EQ(photos::testing::dump(doc), before);
}

// Applies the action, commits, and gives a replica loaded from the saved
// document, which is what the room would see.
inline crdt::Document applied(crdt::Document doc, const PhotosAction& action) {
  auto status = action.apply(doc);
  EXPECT_TRUE(status) << refusal_of(status);
  doc.commit();
  auto replica = crdt::Document::load(doc.save());
  EXPECT_TRUE(replica.has_value());
  return replica ? std::move(*replica) : crdt::Document{};
}

inline std::optional<LibraryPhoto> photo_in(const crdt::Document& doc, std::string_view id) {
  PhotoLibrary library = load_library_or_default(doc);
  if (const LibraryPhoto* p = find_photo(library, id)) return *p;
  return std::nullopt;
}

inline std::optional<Album> album_in(const crdt::Document& doc, std::string_view id) {
  for (Album& album : load_library_or_default(doc).albums)
    if (album.id == id) return album;
  return std::nullopt;
}

// One row of a rule table: the action on the base document (or on the
// document `doc` makes), and either the sentence it is refused with or what
// the replica must show after it applied.
struct Row {
  std::string name;
  PhotosAction action;
  std::string refusal = {};  // empty: the action applies
  std::function<void(const crdt::Document&)> then = {};
  std::function<crdt::Document()> doc = {};
};

// Runs the rows. A row on the base document is run in each layout: a refusal
// must leave every layout untouched, and an applied action must read back the
// same from each.
inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const std::vector<Layout> layouts = row.doc
                                            ? std::vector<Layout>{Layout::Current}
                                            : std::vector<Layout>{Layout::Current, Layout::Legacy, Layout::Conflicting};
    for (Layout layout : layouts) {
      SCOPED_TRACE(row.name + (row.doc ? " (its own document)" : std::string(" (") + layout_name(layout) + " layout)"));
      crdt::Document doc = row.doc ? row.doc() : base_doc(layout);
      if (!row.refusal.empty()) {
        expect_refused(doc, row.action, row.refusal);
      } else {
        crdt::Document replica = applied(std::move(doc), row.action);
        ASSERT_TRUE(row.then) << "an applied row says what it changed";
        row.then(replica);
      }
    }
  }
}

}  // namespace photos::apply_testing
