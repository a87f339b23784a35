// The kept reading of the library against a full reading, and the writes of
// an edit against a whole save, after random local and remote edits, merges,
// rollbacks and cells a peer wrote by hand.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/catalogue.hpp"
#include "apps/photos/library_internal.hpp"
#include "apps/photos/live_library.hpp"
#include "tests/photos/doc_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::testing;

constexpr int64_t kTime = 1700000000000;

struct Script {
  std::mt19937 rng;
  int next_photo = 0;

  explicit Script(uint32_t seed) : rng(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

  std::vector<std::string> labels(std::initializer_list<const char*> pool) {
    std::vector<std::string> out;
    for (const char* l : pool)
      if (chance(30)) out.emplace_back(l);
    return out;
  }

  // Few places, some without a label and some with an empty one.
  PhotoLocation place() {
    PhotoLocation l{47.0 + static_cast<double>(below(2)), 8.0, std::nullopt, {}};
    if (const size_t kind = below(3); kind == 1) l.label = "";
    else if (kind == 2) l.label = "Lake";
    return l;
  }

  LibraryPhoto new_photo() {
    LibraryPhoto p = photo(std::to_string(next_photo++));
    if (chance(50)) p.tags = labels({"sea", "sun", "snow"});
    if (chance(30)) p.folder = chance(50) ? "Trips" : "Home";
    if (chance(40)) p.location = place();
    if (chance(40)) p.captured_at = "2024-0" + std::to_string(1 + below(9)) + "-1" + std::to_string(below(9));
    return p;
  }

  // An edit of the library as it stands: what one action would change.
  LibraryEdit edit(const PhotoLibrary& library) {
    LibraryEdit e;
    const size_t kind = library.photos.empty() ? 0 : below(8);
    auto some = [&]() -> const LibraryPhoto& { return library.photos[below(library.photos.size())]; };
    switch (kind) {
      case 0: e.photos.push_back(new_photo()); break;
      case 1: e.photos.emplace_back(some()).favorite ^= true; break;
      case 2: {
        LibraryPhoto& p = e.photos.emplace_back(some());
        p.folder = chance(30) ? std::nullopt : std::optional<std::string>(chance(50) ? "Trips" : "Work");
        p.people = labels({"Ann", "Bo", "Cy"});
        p.tags = labels({"sea", "sun", "snow"});
        p.captured_at =
            chance(50) ? std::optional<std::string>("2024-0" + std::to_string(1 + below(9)) + "-01") : std::nullopt;
        p.location = chance(50) ? std::optional<PhotoLocation>(place()) : std::nullopt;
        break;
      }
      case 3: {
        LibraryPhoto& p = e.photos.emplace_back(some());
        ImageAnalysis a;
        a.objects = labels({"boat", "tree"});
        a.pets = labels({"dog"});
        a.vision_provenance = AnalysisProvenance{};
        p.analysis = chance(20) ? std::nullopt : std::optional<ImageAnalysis>(a);
        break;
      }
      case 4: {
        const std::string id = some().id;
        e.removed.push_back(id);
        std::vector<Album> albums = library.albums;
        for (Album& album : albums) std::erase(album.photo_ids, id);
        e.albums = std::move(albums);
        break;
      }
      case 5: {
        std::vector<Album> albums = library.albums;
        if (albums.empty() || chance(30)) {
          albums.push_back(Album{"photos.album:a" + std::to_string(below(4)), "Album", {}});
        } else {
          Album& album = albums[below(albums.size())];
          album.photo_ids.clear();
          for (const LibraryPhoto& p : library.photos)
            if (chance(20)) album.photo_ids.push_back(p.id);
        }
        e.albums = std::move(albums);
        break;
      }
      case 6:  // several at once, one of them twice
        for (int i = 0; i < 3; ++i) e.photos.emplace_back(some()).tags = labels({"sea", "sun"});
        e.photos.push_back(e.photos.front());
        break;
      default:  // a photograph removed before comes back
        e.photos.push_back(photo(std::to_string(below(next_photo + 1))));
        break;
    }
    return e;
  }

  // Cells a peer writes by hand: an image not in shared form, a metadata
  // entry that does not match the labels, an order the library does not
  // name, a tombstone, a detail under the id the next photograph takes,
  // which has no image yet.
  void hand_write(crdt::Document& doc) {
    const crdt::ObjId lib = photos_library_objects(doc).front();
    const PhotoLibrary library = load_library_or_default(doc);
    switch (below(5)) {
      case 4:
        if (auto captured = get_map_object(doc, lib, "photo_captured_at"))
          ASSERT_TRUE(put_json_field(doc, *captured, photo(std::to_string(next_photo)).id, std::string("2020-02-02")));
        break;
      case 0:
        if (!library.photos.empty()) {
          const LibraryPhoto& p = library.photos[below(library.photos.size())];
          OpenImage image = p.image;
          image.path = "/peer/" + image.name;
          ASSERT_TRUE(put_json_field(doc, *get_map_object(doc, lib, detail::kCoreKey), p.id, image));
        }
        break;
      case 1: {
        const char* label = chance(50) ? "sea" : "nowhere";
        ASSERT_TRUE(put_json_field(doc, *get_map_object(doc, lib, detail::kMetadataTagsKey),
                                   prefixed_label_hash(kTagKeyPrefix, label), MetadataIndexEntry{label, 1 + below(5)}));
        break;
      }
      case 2: {
        LibraryPhoto p = new_photo();
        p.image = p.image.for_sharing();
        ASSERT_TRUE(put_json_field(doc, *get_map_object(doc, lib, detail::kCoreKey), p.id, p.image));
        break;
      }
      default:
        if (!library.photos.empty()) {
          ASSERT_TRUE(doc.put(*get_map_object(doc, lib, detail::kRemovedPhotosKey),
                              library.photos[below(library.photos.size())].id, crdt::Scalar(true)));
        }
        break;
    }
  }
};

// What the catalogue counts, from the kept tallies and from the library.
void expect_same_counts(const LiveLibrary& live, const PhotoLibrary& library) {
  if (!live.incremental()) return;
  const LiveLibrary::Tallies& t = live.tallies();
  uint64_t favorites = 0, located = 0;
  for (const LibraryPhoto& p : library.photos) {
    favorites += p.favorite ? 1 : 0;
    located += p.location && p.location->validate() ? 1 : 0;
  }
  EXPECT_EQ(t.favorites, favorites);
  EXPECT_EQ(t.located, located);
  std::vector<PlaceGroup> places;
  for (const auto& [key, place] : t.places)
    places.push_back({key, live.place_label(key, place), place.labelled + place.unlabelled});
  EXPECT_EQ(places, place_groups(library));
  const TimelineProjection timeline = timeline_projection(library);
  auto listed = [](const std::map<std::string, uint64_t>& m) {
    std::vector<LabelCount> out;
    for (const auto& [label, count] : m) out.push_back({label, count});
    return out;
  };
  EXPECT_EQ(listed(t.months), timeline.months);
  EXPECT_EQ(listed(t.days), timeline.days);
  const MetadataIndexGroups groups = metadata_index_groups(library);
  EXPECT_EQ(listed(live.label_counts(0)), groups.folders);
  EXPECT_EQ(listed(live.label_counts(1)), groups.people);
  EXPECT_EQ(listed(live.label_counts(2)), groups.tags);
  EXPECT_EQ(listed(live.label_counts(3)), groups.objects);
  EXPECT_EQ(listed(live.label_counts(4)), groups.pets);
}

crdt::CommitOptions at_time() { return crdt::CommitOptions{std::nullopt, kTime}; }

TEST(LiveLibrary, ReadsAndWritesWhatTheWholeLibraryReadsAndWrites) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Script script(seed);
    crdt::Document doc = new_doc("a");
    PhotoLibrary first;
    for (int i = 0; i < 12; ++i) first.photos.push_back(script.new_photo());
    save_ok(doc, first);
    crdt::Document peer = replica(doc, "b");
    // The reading edits are written against, and one that only follows.
    LiveLibrary writing, live;

    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE(step);
      const size_t what = script.below(10);
      if (what < 5) {
        // A local edit, written against the live reading and, on a copy, as
        // a whole save; both write the same change.
        const LibraryEdit edit = script.edit(writing.update(doc));
        crdt::Document whole = doc.fork();
        auto saved = save_library_edit(doc, writing, edit);
        ASSERT_TRUE(saved) << saved.error().display();
        ASSERT_TRUE(save_library(whole, edited_library(load_library_or_default(whole), edit)));
        ASSERT_EQ(doc.pending_ops(), whole.pending_ops());
        if (script.chance(20)) {
          doc.rollback();
        } else {
          doc.commit(at_time());
          whole.commit(at_time());
          ASSERT_EQ(doc.heads(), whole.heads()) << "the edit wrote other cells than a whole save";
        }
      } else if (what < 8) {
        // A peer's change, by a whole save or by hand, then merged.
        if (script.chance(60)) {
          const LibraryEdit edit = script.edit(load_library_or_default(peer));
          ASSERT_TRUE(save_library(peer, edited_library(load_library_or_default(peer), edit)));
        } else {
          script.hand_write(peer);
        }
        peer.commit();
        merge_from(doc, peer);
      } else if (what < 9) {
        merge_from(peer, doc);
      } else {
        // Written, read, then dropped: the reading follows the rollback.
        script.hand_write(doc);
        live.update(doc);
        doc.rollback();
      }
      const PhotoLibrary full = load_library_or_default(doc);
      ASSERT_EQ(live.update(doc), full);
      expect_same_counts(live, full);
    }
    EXPECT_FALSE(live.read_all()) << "the last update read the whole library";
  }
}

// The first write of a whole library into a document without one takes its
// reading from what it wrote; that reading is the one the document gives,
// for every kind of field and what the write makes of it (labels sorted and
// held once, an analysis put together from its parts or none, a text that
// is not UTF-8 or a number that is not finite read back as nothing), and
// the writes after it are those of a whole save.
TEST(LiveLibrary, TakesTheFirstWholeWriteAsTheDocumentReadsIt) {
  auto with = [](const std::string& key, auto change) {
    LibraryPhoto p = photo(key);
    change(p);
    return p;
  };
  AnalysisProvenance local;
  local.source = "local-ocr";
  local.engine = "ocr";
  std::vector<LibraryPhoto> photos = {
      photo("plain"),
      with("marked", [](LibraryPhoto& p) { p.favorite = true; }),
      with("folder", [](LibraryPhoto& p) { p.folder = "Trips"; }),
      with("empty-folder", [](LibraryPhoto& p) { p.folder = ""; }),
      with("labels",
           [](LibraryPhoto& p) {
             p.people = {"Bo", "Ann", "Bo"};
             p.tags = {"sea", "Sea", "", "sea"};
           }),
      with("taken", [](LibraryPhoto& p) { p.captured_at = "2024-03-01T10:00:00Z"; }),
      with("placed",
           [](LibraryPhoto& p) {
             p.location = PhotoLocation{47.5, -0.0, "Lake", {"map", "shared"}};
           }),
      with("unnamed-place",
           [](LibraryPhoto& p) {
             p.location = PhotoLocation{47.5, 8.25, std::nullopt, {}};
           }),
      with("empty-place",
           [](LibraryPhoto& p) {
             p.location = PhotoLocation{1e-300, 180, "", {}};
           }),
      with("nowhere",
           [](LibraryPhoto& p) {
             p.location = PhotoLocation{std::nan(""), 8, "x", {}};
           }),
      with("empty-analysis", [](LibraryPhoto& p) { p.analysis = ImageAnalysis{}; }),
      with("people-analysis", [](LibraryPhoto& p) { p.analysis.emplace().people = {"Cy"}; }),
      with("ocr",
           [&](LibraryPhoto& p) {
             p.analysis.emplace().ocr_text = "EXIT";
             p.analysis->ocr_provenance = local;
           }),
      with("vision",
           [](LibraryPhoto& p) {
             ImageAnalysis& a = p.analysis.emplace();
             a.description = "a boat";
             a.objects = {"boat", "tree", "boat"};
             a.pets = {"dog"};
             a.provenance.engine = "whole";
           }),
      with("both",
           [&](LibraryPhoto& p) {
             ImageAnalysis& a = p.analysis.emplace();
             a.ocr_text = "STOP";
             a.description = "a sign";
             a.vision_provenance = local;
             a.people = {"Ann"};
           }),
      with("bad-folder", [](LibraryPhoto& p) { p.folder = "\xFF"; }),
      with("bad-analysis", [](LibraryPhoto& p) { p.analysis.emplace().description = "\xC3"; }),
      with("bad-name", [](LibraryPhoto& p) { p.image.name = "\xC3("; }),
      with("control", [](LibraryPhoto& p) { p.image.name = "tab\there\x7F"; }),
      with("path",
           [](LibraryPhoto& p) {
             p.image.content.reset();
             p.id = "photos.photo:path:" + p.image.path;
           }),
      with("plain", [](LibraryPhoto& p) { p.favorite = true; }),  // an edit's repeated id: the later one counts
  };
  LibraryEdit edit;
  edit.photos = photos;

  crdt::Document doc = new_doc("a"), whole = new_doc("a");
  LiveLibrary live;
  live.update(doc);
  ASSERT_TRUE(save_library_edit(doc, live, edit));
  ASSERT_TRUE(save_library(whole, edited_library(PhotoLibrary{}, edit)));
  ASSERT_EQ(doc.pending_ops(), whole.pending_ops());
  const PhotoLibrary full = load_library_or_default(doc);
  ASSERT_EQ(live.library(), full);
  expect_same_counts(live, full);
  EXPECT_EQ(full.photos.size(), photos.size() - 1) << "the repeated id is read once";
  // What the write makes of what it was given.
  EXPECT_EQ(live.find("photos.photo:c-labels")->people, (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_EQ(live.find("photos.photo:c-labels")->tags, (std::vector<std::string>{"", "Sea", "sea"}));
  EXPECT_FALSE(live.find("photos.photo:c-nowhere")->location);
  EXPECT_FALSE(live.find("photos.photo:c-empty-analysis")->analysis);
  EXPECT_TRUE(live.find("photos.photo:c-vision")->analysis->vision_provenance);
  EXPECT_NE(live.find("photos.photo:c-bad-name")->image.name, "\xC3(");
  EXPECT_EQ(live.find("photos.photo:c-folder")->image.path, "folder.jpg");

  doc.commit(at_time());
  whole.commit(at_time());
  ASSERT_EQ(doc.heads(), whole.heads());
  live.update(doc);
  EXPECT_FALSE(live.read_all());
  // Edits after it write what a whole save writes, the index entries the
  // first write counted otherwise than the reading included.
  for (const char* key : {"labels", "vision", "plain"}) {
    SCOPED_TRACE(key);
    LibraryEdit next;
    next.photos.push_back(*live.find("photos.photo:c-" + std::string(key)));
    next.photos.back().tags = {"sun"};
    crdt::Document copy = doc.fork();
    ASSERT_TRUE(save_library_edit(doc, live, next));
    ASSERT_TRUE(save_library(copy, edited_library(load_library_or_default(copy), next)));
    ASSERT_EQ(doc.pending_ops(), copy.pending_ops());
    doc.commit(at_time());
    copy.commit(at_time());
    ASSERT_EQ(doc.heads(), copy.heads());
    ASSERT_EQ(live.update(doc), load_library_or_default(doc));
  }
}

TEST(LiveLibrary, ReadsAgainOnlyWhenItMust) {
  crdt::Document doc = new_doc("a");
  save_ok(doc, library_of({photo("1"), photo("2")}));
  LiveLibrary live;
  live.update(doc);
  EXPECT_TRUE(live.read_all());

  LibraryEdit edit;
  edit.photos.push_back(*live.find("photos.photo:c-1"));
  edit.photos.back().favorite = true;
  ASSERT_TRUE(save_library_edit(doc, live, edit));
  doc.commit();
  live.update(doc);
  EXPECT_FALSE(live.read_all());
  EXPECT_TRUE(live.find("photos.photo:c-1")->favorite);

  // A second library map made by another replica: everything is read again.
  crdt::Document other = new_doc("b");
  save_ok(other, library_of({photo("3")}));
  merge_from(doc, other);
  EXPECT_EQ(live.update(doc), load_library_or_default(doc));
  EXPECT_TRUE(live.read_all());
  EXPECT_FALSE(live.incremental());
}

}  // namespace
}  // namespace photos

namespace photos {
namespace {

using namespace photos::testing;

// A peer's long texts reach the catalogue as labels of at most 480 bytes; a
// label no action takes is counted but not listed.
TEST(CatalogueCaps, LongTextsFromTheLibraryAreCut) {
  crdt::Document doc = new_doc("a");
  LibraryPhoto named = photo("1");
  named.image.name = std::string(30'000, 'n') + "\xC3\xA9";
  named.tags = {std::string(129, 't'), "sea"};
  save_ok(doc, library_of({named}));

  std::vector<vesk_actions::Resource> tree = catalogue_resources(doc, agent_provider_config::ProviderConfig{});
  ASSERT_EQ(tree.size(), 1u);
  const vesk_actions::Resource* shown = nullptr;
  std::vector<std::string> tags;
  for (const vesk_actions::Resource& r : tree.front().children) {
    if (r.id == named.id) shown = &r;
    if (r.kind == "photos.tag") tags.push_back(r.label);
    EXPECT_LE(r.label.size(), kLabelBytes) << r.id;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->label, std::string(477, 'n') + "\xE2\x80\xA6");
  EXPECT_EQ(tags, std::vector<std::string>{"sea"});

  struct Case {
    std::string text;
    std::string label;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(480, 'a'), std::string(480, 'a')},
      {std::string(481, 'a'), std::string(477, 'a') + "\xE2\x80\xA6"},
      // A two-byte character that would end past the cut is left out whole.
      {std::string(476, 'a') + "\xC3\xA9" + std::string(10, 'z'), std::string(476, 'a') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(capped_label(c.text), c.label) << c.text.size();
  EXPECT_TRUE(index_label_is_listed(std::string(128, 'x')));
  EXPECT_FALSE(index_label_is_listed(std::string(129, 'x')));
}

}  // namespace
}  // namespace photos
