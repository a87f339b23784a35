// Writing the photo library as a difference: the first save's layout, what a
// change costs, tombstones and re-adding, label sets, the metadata index, the
// bulk first write, migration, replicas that edit apart, and engine failures.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/library_doc.hpp"
#include "apps/photos/record_json.hpp"
#include "tests/photos/doc_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::testing;
using crdt::ObjId;
using crdt::ObjType;
using crdt::ROOT;
using crdt::Scalar;

// Returns nullopt when the named map is absent, so an expectation on a missing map fails as an
// ordinary mismatch instead of ending the test.
std::optional<std::string> cell(const crdt::Document& doc, std::string_view map_key, std::string_view id) {
  auto m = get_map_object(doc, the_library_map(doc), map_key);
  if (!m) return std::nullopt;
  return string_cell(doc, *m, id);
}

// Reads the stored list itself, not the order of a loaded library, so an id listed twice would be
// visible here.
std::vector<std::string> photo_order(const crdt::Document& doc) {
  return read_string_list(doc, the_library_map(doc), "photo_order");
}

// Each value is already in the form a load gives back, so whole libraries can be compared with ==.
// No OCR text is set: the first-save test relies on that to see a null OCR cell beside a filled
// vision cell.
LibraryPhoto rich_photo(const std::string& key) {
  LibraryPhoto p = photo(key);
  p.favorite = true;
  p.folder = "Trips";
  p.people = {"Ann"};
  p.tags = {"sea", "sun"};  // as a label set reads back: in byte order
  p.captured_at = "2024-05-01";
  p.location = PhotoLocation{47, 8, "Lake", {}};
  ImageAnalysis a;
  a.description = "a boat";
  a.objects = {"boat"};
  a.pets = {"dog"};
  a.vision_provenance = AnalysisProvenance{};  // as the parts read back
  p.analysis = a;
  return p;
}

// Checks the raw cells first and the loaded library last, so a layout change that still
// round-trips is caught too.
TEST(SaveLibrary, TheFirstSaveLaysOutTheWholeLibraryMap) {
  crdt::Document doc = new_doc();
  LibraryPhoto p = rich_photo("p");
  save_ok(doc, library_of({p}));

  EXPECT_EQ(doc.keys(ROOT).value(), std::vector<std::string>{"photos_library"});
  ObjId lib = the_library_map(doc);
  const std::vector<std::string> maps = {
      "albums",        "metadata_folders", "metadata_objects",   "metadata_people",       "metadata_pets",
      "metadata_tags", "photo_analysis",   "photo_analysis_ocr", "photo_analysis_vision", "photo_captured_at",
      "photo_core",    "photo_favorite",   "photo_folder",       "photo_location",        "photo_people",
      "photo_tags",    "photos",           "removed_albums",     "removed_photos"};
  // If the library map came back as the root, the key list stays empty and the size assertion
  // below stops the test, rather than the root's own keys being counted.
  std::vector<std::string> keys = lib.is_root() ? std::vector<std::string>{} : doc.keys(lib).value();
  // The 19 maps above plus photo_order and album_order make 21. With each name looked up below, an
  // equal count also proves there is no unexpected key.
  ASSERT_EQ(keys.size(), 21u);
  for (const std::string& k : maps) EXPECT_TRUE(get_map_object(doc, lib, k).has_value()) << k;
  for (const char* k : {"photo_order", "album_order"}) EXPECT_EQ(list_objects_at(doc, lib, k).size(), 1u) << k;

  EXPECT_EQ(photo_order(doc), std::vector<std::string>{p.id});
  // The image cell holds the for_sharing() form, not the image as given, which is why loaded
  // libraries are compared with shared(...) further down.
  EXPECT_EQ(cell(doc, "photo_core", p.id), to_json(p.image.for_sharing()));
  EXPECT_EQ(cell(doc, "photo_favorite", p.id), "true");
  // Cells hold JSON text, so the folder carries its own quotes.
  EXPECT_EQ(cell(doc, "photo_folder", p.id), R"("Trips")");
  // An absent part is written as JSON null, not left out, so a missing cell and an empty value
  // stay distinguishable.
  EXPECT_EQ(cell(doc, "photo_analysis_ocr", p.id), "null");
  EXPECT_EQ(cell(doc, "photo_analysis_vision", p.id), to_json(p.analysis->vision_component()));
  // Labels are not one JSON cell: each photograph has a nested map under its id, with one key for
  // each label.
  ObjId tags = get_map_object(doc, map_at(doc, lib, "photo_tags"), p.id).value();
  EXPECT_EQ(doc.keys(tags).value(), (std::vector<std::string>{"sea", "sun"}));

  // One index entry for each distinct label.
  struct Index {
    const char* map;
    const char* prefix;
    std::vector<std::string> labels;
  };
  const Index index[] = {{"metadata_folders", "photos.folder:", {"Trips"}},
                         {"metadata_people", "photos.person:", {"Ann"}},
                         {"metadata_tags", "photos.tag:", {"sun", "sea"}},
                         {"metadata_objects", "photos.object:", {"boat"}},
                         {"metadata_pets", "photos.pet:", {"dog"}}};
  for (const Index& i : index) {
    ObjId m = map_at(doc, lib, i.map);
    // The length check rules out extra entries, and the lookups by hashed key below then make
    // order irrelevant: "sun" may be listed before "sea".
    EXPECT_EQ(doc.length(m).value(), i.labels.size()) << i.map;
    for (const std::string& label : i.labels)
      EXPECT_EQ(string_cell(doc, m, prefixed_label_hash(i.prefix, label)), to_json(MetadataIndexEntry{label, 1}))
          << i.map << " " << label;
  }
  EXPECT_EQ(load_library(doc), shared(library_of({p})));
}

TEST(SaveLibrary, ChangingOneFavouriteWritesOneCell) {
  crdt::Document doc = new_doc();
  save_ok(doc, library_of({photo("p"), photo("q")}));
  PhotoLibrary library = load_library_or_default(doc);
  // The edit starts from a loaded library, so the difference holds this flag alone. Favourites are
  // not part of the metadata index, hence a cost of exactly one.
  library.photos[1].favorite = true;
  const std::string before = dump(doc);
  EXPECT_EQ(save_cost(doc, library), 1u);
  EXPECT_EQ(cell(doc, "photo_favorite", photo("q").id), "true");
  // Shows that save_cost applies the save to this document and does not merely measure it.
  EXPECT_NE(dump(doc), before);
  EXPECT_EQ(load_library(doc), library);
}

// A save must recognise its own output. If a loaded value differed in form from its stored cell,
// opening and saving would write again each time.
TEST(SaveLibrary, SavingWhatWasLoadedWritesNothing) {
  struct Row {
    const char* name;
    std::vector<PhotoLibrary> saves;  // saved one after the other first
  };
  // No content and a path-based id: the variant of a photograph that the other rows do not cover.
  LibraryPhoto bare = photo("bare");
  bare.image.content.reset();
  bare.id = "photos.photo:path:/home/u/bare.jpg";
  // Only OCR text, the mirror image of rich_photo, whose analysis has only the vision part.
  ImageAnalysis ocr_only;
  ocr_only.ocr_text = "EXIT";
  LibraryPhoto read = photo("read");
  read.analysis = ocr_only;
  const Row rows[] = {
      {"one photograph", {library_of({photo("p")})}},
      {"every field and an album",
       {library_of({rich_photo("p"), bare, read}, {Album{"photos.album:a", "A", {"photos.photo:c-p"}}})}},
      {"after a removal and a label taken away", {library_of({rich_photo("p"), photo("q")}), library_of({photo("p")})}},
  };
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    // In the last row the second save drops "q" and clears the fields of "p". That leaves a
    // tombstone and labels marked false, which loading hides, and the next save must not write
    // them again.
    for (const PhotoLibrary& l : row.saves) save_ok(doc, l);
    EXPECT_EQ(save_cost(doc, load_library_or_default(doc)), 0u) << row.name;
  }
}

TEST(SaveLibrary, RemovingSetsATombstoneAndReAddingWritesEveryField) {
  // Run once with "p" as the only photograph, so that its removal leaves no photographs at all,
  // and once with "q" remaining.
  for (bool others : {false, true}) {
    SCOPED_TRACE(others ? "with another photograph" : "alone");
    crdt::Document doc = new_doc();
    LibraryPhoto p = rich_photo("p");
    std::vector<LibraryPhoto> rest;
    if (others) rest.push_back(photo("q"));
    std::vector<LibraryPhoto> all = rest;
    all.insert(all.begin(), p);
    save_ok(doc, library_of(all, {Album{"photos.album:a", "A", {p.id}}}));

    // The album still names the removed photograph in what is saved. The expectation on photo_ids
    // below shows that loading filters such ids out.
    save_ok(doc, library_of(rest, {Album{"photos.album:a", "A", {p.id}}}));
    ObjId removed = map_at(doc, the_library_map(doc), "removed_photos");
    EXPECT_EQ(scalar_cell(doc, removed, p.id), Scalar(true));
    // Because the old cells survive the removal, re-adding cannot write only the fields that are
    // set: a skipped empty field would bring back the old favourite, folder or analysis.
    EXPECT_EQ(cell(doc, "photo_core", p.id), to_json(p.image.for_sharing()));  // the cells stay
    PhotoLibrary loaded = load_library(doc).value();
    EXPECT_EQ(find_photo(loaded, p.id), nullptr);
    EXPECT_TRUE(loaded.albums.at(0).photo_ids.empty());

    // Back as a bare photograph: nothing of the removed one returns.
    ASSERT_TRUE(insert_photo_if_missing(loaded, photo("p")));
    save_ok(doc, loaded);
    // Re-adding deletes the tombstone key, it does not set it to false.
    EXPECT_FALSE(scalar_cell(doc, removed, p.id).has_value());
    // Defaults are written out as "false" and "null" over the values left by rich_photo, such as
    // "Trips" in the folder cell.
    EXPECT_EQ(cell(doc, "photo_favorite", p.id), "false");
    EXPECT_EQ(cell(doc, "photo_folder", p.id), "null");
    EXPECT_EQ(cell(doc, "photo_location", p.id), "null");
    EXPECT_EQ(cell(doc, "photo_analysis", p.id), "null");
    EXPECT_EQ(cell(doc, "photo_analysis_vision", p.id), "null");
    PhotoLibrary back = load_library(doc).value();
    LibraryPhoto bare = photo("p");
    bare.image = bare.image.for_sharing();
    ASSERT_NE(find_photo(back, p.id), nullptr);
    EXPECT_EQ(*find_photo(back, p.id), bare);
    std::vector<std::string> order = photo_order(doc);
    // The id must not be appended a second time when the photograph returns.
    EXPECT_EQ(std::count(order.begin(), order.end(), p.id), 1);
  }
}

TEST(SaveLibrary, RemovingTheOnlyAlbumSetsItsTombstone) {
  crdt::Document doc = new_doc();
  save_ok(doc, library_of({}, {Album{"photos.album:a", "A", {}}}));
  // An entirely empty library is still a difference against the stored album, so the save has to
  // write the tombstone and not return early.
  save_ok(doc, PhotoLibrary{});
  EXPECT_EQ(scalar_cell(doc, map_at(doc, the_library_map(doc), "removed_albums"), "photos.album:a"), Scalar(true));
  EXPECT_EQ(load_library(doc), PhotoLibrary{});
}

TEST(SaveLibrary, LabelSetsAreRewrittenInTheirMapForm) {
  crdt::Document doc = new_doc();
  LibraryPhoto p = photo("p");
  p.tags = {"sea", "sun"};
  save_ok(doc, library_of({p, photo("q")}));
  ObjId tags = map_at(doc, the_library_map(doc), "photo_tags");

  // Taking a label away puts false under it.
  PhotoLibrary library = load_library_or_default(doc);
  library.photos[0].tags = {"sun"};
  // "sun" keeps its count of one, so its index entry costs nothing. "sea" was only on this
  // photograph, so its entry goes.
  EXPECT_EQ(save_cost(doc, library), 2u);  // the label's false, and its index entry's delete
  ObjId set = get_map_object(doc, tags, p.id).value();
  EXPECT_EQ(scalar_cell(doc, set, "sea"), Scalar(false));
  EXPECT_EQ(load_library(doc).value().photos[0].tags, std::vector<std::string>{"sun"});

  // The older JSON list: read as it is, replaced by a label map once changed.
  ASSERT_TRUE(doc.put(tags, photo("q").id, Scalar(std::string(R"(["b","a"])"))));
  commit(doc);
  library = load_library_or_default(doc);
  // The list's own order survives loading, while a label map reads back in byte order. The same
  // photograph therefore gives b, a here and a, b, c after the rewrite.
  EXPECT_EQ(library.photos[1].tags, (std::vector<std::string>{"b", "a"}));
  library.photos[1].tags = {"b", "a", "c"};
  save_ok(doc, library);
  ObjId rewritten = get_map_object(doc, tags, photo("q").id).value();
  // The two labels from the list have to be carried into the new map along with the added "c",
  // since the map replaces the list.
  EXPECT_EQ(doc.keys(rewritten).value(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(load_library(doc).value().photos[1].tags, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SaveLibrary, TheMetadataIndexFollowsTheLabels) {
  crdt::Document doc = new_doc();
  LibraryPhoto p = photo("p"), q = photo("q");
  p.tags = {"sea", "sun"};
  q.tags = {"sea"};
  save_ok(doc, library_of({p, q}));
  ObjId index = map_at(doc, the_library_map(doc), "metadata_tags");
  const std::string sea = prefixed_label_hash("photos.tag:", "sea"), sun = prefixed_label_hash("photos.tag:", "sun");
  // The number in an entry counts the photographs with that label: "p" and "q" both have "sea".
  EXPECT_EQ(string_cell(doc, index, sea), to_json(MetadataIndexEntry{"sea", 2}));

  // A key the labels do not give is deleted even when nothing else changed.
  ASSERT_TRUE(doc.put(index, "photos.tag:planted", Scalar(std::string("{}"))));
  EXPECT_EQ(save_cost(doc, load_library_or_default(doc)), 1u);
  EXPECT_FALSE(scalar_cell(doc, index, "photos.tag:planted").has_value());

  // "sun" leaves the library and "sea" loses one photograph: one delete, one
  // rewrite, and the tags cell itself.
  PhotoLibrary library = load_library_or_default(doc);
  library.photos[0].tags = {};
  // The first pair is a false for each of "sea" and "sun" in the label map of "p". The second pair
  // is the index: "sun" deleted, "sea" rewritten from 2 to 1.
  EXPECT_EQ(save_cost(doc, library), 2u + 2u);
  EXPECT_FALSE(scalar_cell(doc, index, sun).has_value());
  EXPECT_EQ(string_cell(doc, index, sea), to_json(MetadataIndexEntry{"sea", 1}));

  // A missing index map is rebuilt from the library on the next save.
  ASSERT_TRUE(doc.delete_key(the_library_map(doc), "metadata_tags"));
  commit(doc);
  save_ok(doc, load_library_or_default(doc));
  ObjId rebuilt = map_at(doc, the_library_map(doc), "metadata_tags");
  EXPECT_EQ(string_cell(doc, rebuilt, sea), to_json(MetadataIndexEntry{"sea", 1}));
}

TEST(SaveLibrary, TheBulkFirstWriteEqualsTheIncrementalOne) {
  std::vector<LibraryPhoto> photos = {rich_photo("p"), photo("q"), rich_photo("r")};
  // Makes the index counts differ: "sea" ends at 2 and "sun" at 1. The one-by-one document has to
  // raise "sea" from 1 to 2 with the third save, where the bulk write can store 2 at once.
  photos[2].tags = {"sea"};
  crdt::Document bulk = new_doc(), one_by_one = new_doc();
  save_ok(bulk, library_of(photos));
  // Saves the first one, then two, then all three photographs, so each save adds one to what is
  // stored.
  for (size_t n = 1; n <= photos.size(); ++n)
    save_ok(one_by_one, library_of(std::vector<LibraryPhoto>(photos.begin(), photos.begin() + n)));
  // Compares the stored contents, not just the loaded libraries, so a cell or index entry that
  // only one of the two paths writes would show.
  EXPECT_EQ(dump(bulk), dump(one_by_one));
  EXPECT_EQ(load_library(bulk), shared(library_of(photos)));
  EXPECT_EQ(photo_order(bulk), (std::vector<std::string>{photos[0].id, photos[1].id, photos[2].id}));
}

TEST(SaveLibrary, APhotographOnlyInTheOlderMapMovesToTheCurrentLayoutOnItsFirstChange) {
  crdt::Document doc = new_doc();
  save_ok(doc, library_of({photo("p")}));
  ObjId lib = the_library_map(doc);
  const std::string q = "photos.photo:path:/x/q.jpg";
  ObjId older = doc.put_object(map_at(doc, lib, "photos"), q, ObjType::Map).value();
  // Fields in the older map are plain strings, without the JSON quoting of the current cells.
  ASSERT_TRUE(doc.put(older, "name", Scalar(std::string("q.jpg"))));
  ASSERT_TRUE(doc.put(older, "path", Scalar(std::string("/x/q.jpg"))));
  ASSERT_TRUE(doc.put(older, "folder", Scalar(std::string("Trips"))));
  // A cell an earlier change left without an image cell to go with it.
  ASSERT_TRUE(put_json_field(doc, map_at(doc, lib, "photo_captured_at"), q, std::optional<std::string>("1999-01-01")));
  commit(doc);
  PhotoLibrary library = load_library_or_default(doc);
  // "q" loads although its id is not yet in photo_order. The next save adds it there.
  ASSERT_EQ(library.photos.size(), 2u);
  // Without a photo_core cell the photograph is read from the older map alone, so the stray 1999
  // date is ignored.
  EXPECT_EQ(library.photos[1].captured_at, std::nullopt);
  // Unchanged, so it stays where it is; only its id joins the order list and
  // its folder the index.
  EXPECT_EQ(save_cost(doc, library), 2u);

  library.photos[1].favorite = true;
  // Writing photo_core makes the separate cells count for "q". The save must therefore also
  // overwrite the stray date, or 1999-01-01 would appear on the next load.
  save_ok(doc, library);
  EXPECT_TRUE(cell(doc, "photo_core", q).has_value());
  EXPECT_EQ(load_library(doc), library);  // the folder came along, the stray date did not

  library.photos[1].favorite = false;
  // Now that every field is in the current layout, a further change costs a single cell again.
  EXPECT_EQ(save_cost(doc, library), 1u);
  EXPECT_EQ(load_library(doc), library);
}

// A replica's random edits, all on its own photographs and album.
void edit_apart(crdt::Document& doc, std::mt19937& rng, const std::vector<std::string>& mine,
                const std::string& album_id, int steps) {
  // Both replicas draw from the same labels, so although their photographs are separate, they do
  // touch the same metadata index entries.
  const std::vector<std::string> labels = {"a", "b", "c", "Lake"};
  for (int step = 0; step < steps; ++step) {
    // Each step loads, makes at most one edit and saves, so every edit goes through the difference
    // code on its own.
    PhotoLibrary library = load_library_or_default(doc);
    const std::string& id = mine[rng() % mine.size()];
    // Null once the photograph has been removed. The field edits below then do nothing, and case 1
    // can bring it back.
    LibraryPhoto* p = find_photo(library, id);
    switch (rng() % 9) {
      case 0:
        // id refers into mine and not into the library, so it stays valid while elements are
        // erased. p must not be used after this.
        if (p) std::erase_if(library.photos, [&](const LibraryPhoto& x) { return x.id == id; });
        break;
      case 1:
        // Recovers the fixture key from the id: "photos.photo:c-p0" gives "p0", from which photo()
        // builds the same id again.
        if (!p) library.photos.push_back(photo(id.substr(id.find("c-") + 2)));
        break;
      case 2:
        if (p) p->favorite = !p->favorite;
        break;
      case 3:
        if (p) p->folder = rng() % 2 ? std::optional<std::string>(labels[rng() % labels.size()]) : std::nullopt;
        break;
      case 4:
        if (p) {
          const std::string& l = labels[rng() % labels.size()];
          // Toggles the label, so a run covers adding, taking away and adding again a label
          // already marked false.
          auto at = std::find(p->tags.begin(), p->tags.end(), l);
          if (at == p->tags.end()) p->tags.push_back(l);
          else p->tags.erase(at);
        }
        break;
      case 5:
        if (p) p->people = {labels[rng() % labels.size()]};
        break;
      case 6:
        if (p) {
          ImageAnalysis a;
          a.objects = {labels[rng() % labels.size()]};
          a.ocr_text = rng() % 2 ? "EXIT" : "";
          // Clears the analysis in about one case of three, and otherwise replaces it whole, with
          // or without OCR text.
          p->analysis = rng() % 3 ? std::optional<ImageAnalysis>(a) : std::nullopt;
        }
        break;
      case 7:
        if (p) p->location = PhotoLocation{double(rng() % 90), 8, std::nullopt, {}};
        break;
      case 8: {
        Album* album = nullptr;
        for (Album& a : library.albums)
          if (a.id == album_id) album = &a;
        if (!album) {
          // Skips the 13 characters of "photos.album:", so "photos.album:from-a" is named
          // "from-a".
          library.albums.push_back(Album{album_id, album_id.substr(13), {}});
        } else if (p && std::find(album->photo_ids.begin(), album->photo_ids.end(), id) == album->photo_ids.end()) {
          album->photo_ids.push_back(id);
        } else {
          // Reached when the photograph is gone or already in the album, so this case always
          // changes something.
          album->name += "!";
        }
        break;
      }
    }
    save_ok(doc, library);
  }
}

TEST(SaveLibrary, TwoForksEditedApartConvergeOnBothEditsOfEach) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    crdt::Document base = new_doc("base");
    std::vector<LibraryPhoto> photos;
    for (const char* k : {"p0", "p1", "p2", "p3", "p4", "p5"}) photos.push_back(rich_photo(k));
    // The shared album holds one photograph from each half. Neither side edits it directly, but
    // either may remove its photograph.
    save_ok(base, library_of(photos, {Album{"photos.album:shared", "Shared", {photos[0].id, photos[5].id}}}));

    crdt::Document a = replica(base, "a"), b = replica(base, "b");
    std::mt19937 rng_a(seed), rng_b(seed * 7919);
    edit_apart(a, rng_a, {photos[0].id, photos[1].id, photos[2].id}, "photos.album:from-a", 12);
    edit_apart(b, rng_b, {photos[3].id, photos[4].id, photos[5].id}, "photos.album:from-b", 12);
    // Taken before any merge, as the record of what each replica meant to keep.
    const PhotoLibrary own_a = load_library_or_default(a), own_b = load_library_or_default(b);

    // Merging into forks leaves a and b untouched, so both directions start from the same two
    // states.
    crdt::Document ab = a.fork(), ba = b.fork();
    merge_from(ab, b);
    merge_from(ba, a);
    const PhotoLibrary merged = load_library_or_default(ab);
    EXPECT_EQ(load_library_or_default(ba), merged);

    // Each photograph and each replica's own album is as that replica left it.
    struct Side {
      const PhotoLibrary* own;
      std::vector<std::string> ids;
      std::string album;
    };
    const Side sides[] = {{&own_a, {photos[0].id, photos[1].id, photos[2].id}, "photos.album:from-a"},
                          {&own_b, {photos[3].id, photos[4].id, photos[5].id}, "photos.album:from-b"}};
    for (const Side& side : sides) {
      for (const std::string& id : side.ids) {
        const LibraryPhoto* want = find_photo(*side.own, id);
        const LibraryPhoto* got = find_photo(merged, id);
        // A photograph its owner removed must be gone after the merge too. This has to be an
        // ASSERT, because got is dereferenced next.
        ASSERT_EQ(want == nullptr, got == nullptr) << id;
        if (want) {
          EXPECT_EQ(*got, *want) << id;
        }
      }
      auto album_in = [&](const PhotoLibrary& l) {
        auto at = std::find_if(l.albums.begin(), l.albums.end(), [&](const Album& x) { return x.id == side.album; });
        // An optional lets "absent on both sides" compare equal, for a run in which a replica
        // never created its album.
        return at == l.albums.end() ? std::optional<Album>() : std::optional<Album>(*at);
      };
      EXPECT_EQ(album_in(merged), album_in(*side.own)) << side.album;
    }
    // The merged library saves and reads back unchanged on either side.
    save_ok(ab, merged);
    // The two sides may have counted the same label differently, so this save may still have index
    // entries to correct. It must not alter the library itself.
    EXPECT_EQ(load_library_or_default(ab), merged);
  }
}

TEST(SaveLibrary, ConcurrentChangesOfOneCellResolveAlikeOnEveryReplica) {
  crdt::Document base = new_doc("base");
  save_ok(base, library_of({photo("p")}));
  crdt::Document a = replica(base, "a"), b = replica(base, "b");
  PhotoLibrary la = load_library_or_default(a), lb = load_library_or_default(b);
  la.photos[0].folder = "From A";
  lb.photos[0].folder = "From B";
  ImageAnalysis x, y;
  x.description = "x";
  y.description = "y";
  la.photos[0].analysis = x;
  lb.photos[0].analysis = y;
  save_ok(a, la);
  save_ok(b, lb);
  crdt::Document ab = a.fork(), ba = b.fork();
  merge_from(ab, b);
  merge_from(ba, a);
  const PhotoLibrary merged = load_library_or_default(ab);
  EXPECT_EQ(load_library_or_default(ba), merged);
  // Folder and analysis follow different rules. Replica "b" wins here by its actor, whatever the
  // text says.
  EXPECT_EQ(merged.photos[0].folder, "From B");            // the first value: the greater actor's
  // The two analyses differ only in the description, so the one with "y" is the greater text.
  EXPECT_EQ(merged.photos[0].analysis->description, "y");  // the greatest JSON
}

TEST(SaveLibrary, EngineFailuresAreReportedNotPassedOver) {
  // The engine stores no text that is not UTF-8. JSON cells never carry one
  // (the writer replaces such bytes), but ids and names go in as they are.
  const std::string bad = "\xff\xfe";
  struct Row {
    const char* name;
    PhotoLibrary first;  // saved beforehand, when it has photographs
    PhotoLibrary library;
  };
  LibraryPhoto bad_id = photo("q");
  bad_id.id = "photos.photo:" + bad;
  const Row rows[] = {
      {"the first save's order list", {}, library_of({bad_id})},
      {"a later save's order list", library_of({photo("p")}), library_of({photo("p"), bad_id})},
      {"an album name", library_of({photo("p")}), library_of({photo("p")}, {Album{"photos.album:a", bad, {}}})},
      {"the album order", library_of({photo("p")}), library_of({photo("p")}, {Album{"photos.album:" + bad, "A", {}}})},
  };
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    if (!row.first.photos.empty()) save_ok(doc, row.first);
    // Calls save_library directly, since save_ok expects success.
    auto saved = save_library(doc, row.library);
    ASSERT_FALSE(saved) << row.name;
    EXPECT_EQ(saved.error().kind(), vesk_actions::ActionError::Kind::Engine) << row.name;
    // The engine's own reason has to reach the caller, not just the error kind.
    EXPECT_NE(saved.error().message().find("utf-8"), std::string::npos) << saved.error().message();
  }
}

}  // namespace
}  // namespace photos
