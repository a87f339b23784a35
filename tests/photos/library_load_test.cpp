// Reading the photo library: the current layout with its conflicting cells,
// the older layouts, label sets, assembled analyses, tombstones, and library
// maps that replicas created concurrently.

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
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

// Keeps the library's order, so comparing the result checks the order and repeats as well as which
// photographs are there.
std::vector<std::string> ids_of(const PhotoLibrary& library) {
  std::vector<std::string> ids;
  for (const LibraryPhoto& p : library.photos) ids.push_back(p.id);
  return ids;
}

// A library map written by hand, as another program or an older version left it.
struct HandLibrary {
  // A reference, so the document must outlive this helper. It is also declared before the
  // library's id because the constructor uses it to create the map.
  crdt::Document& doc;
  ObjId lib;

  // Puts a new map under the root key, so a second helper on the same document would start over
  // instead of continuing the first one's library.
  explicit HandLibrary(crdt::Document& d) : doc(d), lib(d.put_object(ROOT, "photos_library", ObjType::Map).value()) {}
  // Looks before creating. Putting a map object each time would replace the existing one with an
  // empty map and lose the entries written by earlier calls.
  ObjId map(std::string_view key) {
    if (auto m = get_map_object(doc, lib, key)) return *m;
    return doc.put_object(lib, key, ObjType::Map).value();
  }
  // Stores the value as JSON text, the form of the current layout's cells.
  template <class T>
  void cell(std::string_view map_key, const std::string& id, const T& value) {
    ASSERT_TRUE(put_json_field(doc, map(map_key), id, value));
  }
  // Stores a scalar as it is, for values that are no JSON text, such as the boolean true of a
  // tombstone.
  void raw(std::string_view map_key, const std::string& id, Scalar value) {
    ASSERT_TRUE(doc.put(map(map_key), id, std::move(value)));
  }
  // Starts a new list on each call; inserting at index i then appends, because the list holds
  // exactly i items by that point.
  void order(const std::vector<std::string>& ids) {
    ObjId list = doc.put_object(lib, "photo_order", ObjType::List).value();
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(doc.insert(list, i, Scalar(ids[i])));
  }
  // An older per-photograph map of plain scalars.
  ObjId legacy(const std::string& id, const std::string& name) {
    // Goes under "photos", the key of the older layout, where the current one spreads a photograph
    // over several maps.
    ObjId m = doc.put_object(map("photos"), id, ObjType::Map).value();
    EXPECT_TRUE(doc.put(m, "name", Scalar(name)));
    return m;
  }
};

// load_library reports that there is no library, while load_library_or_default turns that into an
// empty one.
TEST(LoadLibrary, ANewDocumentHoldsNoLibrary) {
  crdt::Document doc = new_doc();
  EXPECT_FALSE(load_library(doc).has_value());
  EXPECT_EQ(load_library_or_default(doc), PhotoLibrary{});
}

TEST(LoadLibrary, TheOlderSingleTextIsReadAndMigratedByTheFirstSave) {
  crdt::Document doc = new_doc();
  LibraryPhoto a = photo("a");
  a.tags = {"sea"};
  LibraryPhoto b = photo("b");
  // With no content the id has to be the path form, the same rule that the library applies when an
  // image is opened.
  b.image.content.reset();
  b.id = "photos.photo:path:/home/u/b.jpg";
  PhotoLibrary legacy = library_of({a, b}, {Album{"photos.album:trip", "Trip", {a.id}}});
  ASSERT_TRUE(
      doc.put(ROOT, "library",
              Scalar(R"({"photos":[)" + to_json(a) + "," + to_json(b) +
                     R"(],"albums":[{"id":"photos.album:trip","name":"Trip","photo_ids":[")" + a.id + R"("]}]})")));
  commit(doc);
  // load_library looks at library maps only. The older text is picked up by
  // load_library_or_default, so code that must see an older document has to go through the latter.
  EXPECT_FALSE(load_library(doc).has_value());
  EXPECT_EQ(load_library_or_default(doc), legacy);

  save_ok(doc, load_library_or_default(doc));
  // The first save moves the library into a map and removes the text, so the two forms do not
  // remain side by side. Images come back in shared form: the first photograph's path is now just
  // its name, while the second, without content, keeps its path.
  EXPECT_FALSE(doc.get(ROOT, "library").value().has_value());
  EXPECT_EQ(load_library(doc), shared(legacy));
}

TEST(LoadLibrary, OlderPerPhotographMapsAreReadFieldByField) {
  crdt::Document doc = new_doc();
  HandLibrary h(doc);
  h.map("albums");
  ObjId m = h.legacy("photos.photo:path:/x/a.jpg", "a.jpg");
  // A fraction is cut off, so 4.9 reads as 4, and the negative height below reads as 0.
  ASSERT_TRUE(doc.put(m, "width", Scalar(4.9)));
  ASSERT_TRUE(doc.put(m, "height", Scalar(int64_t{-3})));
  ASSERT_TRUE(doc.put(m, "favorite", Scalar(true)));
  ASSERT_TRUE(doc.put(m, "folder", Scalar(std::string("Trips"))));
  ObjId tags = doc.put_object(m, "tags", ObjType::List).value();
  ASSERT_TRUE(doc.insert(tags, 0, Scalar(std::string("sea"))));
  ASSERT_TRUE(doc.insert(tags, 1, Scalar(int64_t{7})));  // not a text: passed over
  ASSERT_TRUE(doc.insert(tags, 2, Scalar(std::string("sun"))));
  PhotoLocation here{47, 8, "Lake", {}};
  ASSERT_TRUE(put_json_field(doc, m, "location", here));
  // Analysis text that does not parse costs only the analysis; the rest of the photograph is still
  // read.
  ASSERT_TRUE(doc.put(m, "analysis", Scalar(std::string("not json"))));
  h.legacy("photos.photo:path:/x/nameless.jpg", "n");
  ObjId nameless = get_map_object(doc, h.map("photos"), "photos.photo:path:/x/nameless.jpg").value();
  // The helper always writes a name, so it is taken out again here. A photograph without a name is
  // left out of the library altogether, which is why one remains.
  ASSERT_TRUE(doc.delete_key(nameless, "name"));
  commit(doc);

  PhotoLibrary library = load_library(doc).value();
  ASSERT_EQ(library.photos.size(), 1u);
  const LibraryPhoto& p = library.photos[0];
  // The path reads as the name, since no path cell was written; it is not recovered from the id.
  EXPECT_EQ(p.image, (OpenImage{"a.jpg", "a.jpg", 4, 0, std::nullopt}));
  EXPECT_TRUE(p.favorite);
  EXPECT_EQ(p.folder, "Trips");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"sea", "sun"}));
  EXPECT_EQ(p.location, here);
  EXPECT_FALSE(p.analysis.has_value());
}

TEST(LoadLibrary, AnOlderMapsSizeBeyondThirtyTwoBitsIsUnreadableNotNarrowed) {
  struct Row {
    Scalar stored;
    uint32_t width;
  };
  // The largest size accepted is 2^32 - 1 = 4294967295. Anything above reads as 0, whether it was
  // stored as a signed, unsigned or floating number. A counter is read by its value, but digits
  // held as text are not a number.
  const Row rows[] = {
      {Scalar(int64_t{40}), 40},
      {Scalar(uint64_t{4294967295u}), 4294967295u},
      {Scalar(int64_t{4294967301}), 0},  // 2^32 + 5, which narrowing would make 5
      {Scalar(std::numeric_limits<uint64_t>::max()), 0},
      {Scalar(5e9), 0},
      {Scalar(crdt::Counter{7}), 7},
      {Scalar(std::string("40")), 0},
  };
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    HandLibrary h(doc);
    h.map("albums");
    ObjId m = h.legacy("photos.photo:path:/x/a.jpg", "a.jpg");
    ASSERT_TRUE(doc.put(m, "width", row.stored));
    // An unreadable width leaves the photograph listed with width 0; at(0) would throw if it had
    // been dropped.
    EXPECT_EQ(load_library(doc).value().photos.at(0).image.width, row.width) << scalar_text(row.stored);
  }
}

TEST(LoadLibrary, APhotographOnlyInTheOlderMapIsListedBesideTheCurrentOnes) {
  crdt::Document doc = new_doc();
  HandLibrary h(doc);
  h.map("albums");
  LibraryPhoto p = photo("p");
  h.cell("photo_core", p.id, p.image);
  h.order({p.id});
  h.legacy("photos.photo:path:/x/q.jpg", "q.jpg");  // in no order list
  commit(doc);
  // Photographs named in the order list come first, and one that the list does not name follows
  // them instead of being lost.
  EXPECT_EQ(ids_of(load_library(doc).value()), (std::vector<std::string>{p.id, "photos.photo:path:/x/q.jpg"}));
}

TEST(LoadLibrary, LabelSetsInMapAndListForms) {
  crdt::Document doc = new_doc();
  save_ok(doc, library_of({photo("p"), photo("q")}));
  ObjId lib = the_library_map(doc);
  ObjId tags = map_at(doc, lib, "photo_tags");
  ObjId set = doc.put_object(tags, photo("p").id, ObjType::Map).value();
  // "gone" is first set to true and then overwritten with false below, which is how a label that
  // was taken away looks in the map.
  for (const char* label : {"banana", "apple", "Apple", "gone"}) ASSERT_TRUE(doc.put(set, label, Scalar(true)));
  ASSERT_TRUE(doc.put(set, "gone", Scalar(false)));
  ASSERT_TRUE(doc.put(set, "odd", Scalar(std::string("true"))));  // only the boolean true counts
  // The list form is a JSON array held as text in place of the map.
  ASSERT_TRUE(doc.put(tags, photo("q").id, Scalar(std::string(R"(["zeta","alpha"])"))));
  commit(doc);

  PhotoLibrary library = load_library(doc).value();
  // Labels of a map come in byte order, so the capital letter puts "Apple" before "apple". A list
  // keeps its stored order, which is why "zeta" stays ahead of "alpha".
  EXPECT_EQ(library.photos[0].tags, (std::vector<std::string>{"Apple", "apple", "banana"}));
  EXPECT_EQ(library.photos[1].tags, (std::vector<std::string>{"zeta", "alpha"}));
}

TEST(LoadLibrary, ConflictingLabelMapsOfOnePhotographAreReadTogether) {
  crdt::Document base = new_doc("base");
  save_ok(base, library_of({photo("p")}));
  crdt::Document a = replica(base, "a"), b = replica(base, "b");
  // Each replica gives the photograph its first tag, so each makes a label map.
  PhotoLibrary la = load_library_or_default(a);
  la.photos[0].tags = {"x"};
  save_ok(a, la);
  PhotoLibrary lb = load_library_or_default(b);
  lb.photos[0].tags = {"y"};
  save_ok(b, lb);
  merge_from(a, b);
  // Makes sure there really are two label maps in conflict under the one photograph. Reading only
  // the winner would show one of the two tags.
  ASSERT_EQ(values_in(a, std::vector<ObjId>{map_at(a, the_library_map(a), "photo_tags")}, photo("p").id).size(), 2u);
  EXPECT_EQ(load_library(a).value().photos[0].tags, (std::vector<std::string>{"x", "y"}));

  // Taking a label away writes into every copy.
  PhotoLibrary merged = load_library_or_default(a);
  // Leaves out "x", which the first replica's map still holds as true. Were it cleared in just one
  // map, a reader that joins the maps could bring it back.
  merged.photos[0].tags = {"y"};
  save_ok(a, merged);
  EXPECT_EQ(load_library(a).value().photos[0].tags, (std::vector<std::string>{"y"}));
}

TEST(LoadLibrary, AFolderWhoseFirstReadableValueIsNullHasNoFolder) {
  crdt::Document base = new_doc("base");
  save_ok(base, library_of({photo("p")}));
  crdt::Document a = replica(base, "a"), b = replica(base, "b");
  ObjId folder_a = map_at(a, the_library_map(a), "photo_folder");
  ObjId folder_b = map_at(b, the_library_map(b), "photo_folder");
  ASSERT_TRUE(put_json_field(a, folder_a, photo("p").id, std::optional<std::string>("Trips")));
  // Writes an explicit null, which is not the same as leaving the cell absent: it is a readable
  // value that says there is no folder.
  ASSERT_TRUE(put_json_field(b, folder_b, photo("p").id, std::optional<std::string>()));
  commit(a);
  commit(b);
  merge_from(a, b);
  // Equal counters: the greater actor's value comes first.
  auto values = a.get_all(folder_a, photo("p").id).value();
  ASSERT_EQ(values.size(), 2u);
  ASSERT_EQ(*values[0].str(), "null");
  // The null counts as an answer and the search stops there, so "Trips" is not used. The open
  // image follows another rule, where a null gives way to a readable value.
  EXPECT_EQ(load_library(a).value().photos[0].folder, std::nullopt);
}

TEST(LoadLibrary, AnalysisIsPutTogetherFromItsCells) {
  AnalysisProvenance ocr_prov;
  ocr_prov.source = "local-ocr";
  ImageAnalysis whole;
  whole.ocr_text = "EXIT";
  whole.description = "a door";
  whole.people = {"Ann"};

  struct Row {
    const char* name;
    // An absent cell and a cell holding null mean different things: the first falls back to the
    // whole analysis, the second says there is no OCR result.
    std::optional<std::string> ocr_cell;  // none: no cell
    std::optional<ImageAnalysis> expected;
  };
  ImageAnalysis from_whole = whole;
  // Parts taken from the whole analysis get a default provenance, since the whole was written
  // without any.
  from_whole.ocr_provenance = AnalysisProvenance{};
  from_whole.vision_provenance = AnalysisProvenance{};
  ImageAnalysis ocr_hidden = from_whole;
  // The null removes the text and its provenance only; the description and the people still come
  // from the whole.
  ocr_hidden.ocr_text.clear();
  ocr_hidden.ocr_provenance.reset();
  ImageAnalysis own_ocr = from_whole;
  // The component's own text replaces the whole's "EXIT" and brings its own provenance along.
  own_ocr.ocr_text = "OPEN";
  own_ocr.ocr_provenance = ocr_prov;
  const Row rows[] = {
      {"no component cells: both parts from the whole", std::nullopt, from_whole},
      {"a null OCR cell hides the whole's text", "null", ocr_hidden},
      {"an OCR cell of its own", to_json(OcrAnalysisComponent{"OPEN", ocr_prov}), own_ocr},
  };
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    LibraryPhoto p = photo("p");
    save_ok(doc, library_of({p}));
    ObjId lib = the_library_map(doc);
    ASSERT_TRUE(put_json_field(doc, map_at(doc, lib, "photo_analysis"), p.id, whole));
    // Written by hand and not through a save, so that the whole analysis stands in the document
    // without component cells beside it.
    if (row.ocr_cell) {
      ASSERT_TRUE(doc.put(map_at(doc, lib, "photo_analysis_ocr"), p.id, Scalar(*row.ocr_cell)));
    }
    EXPECT_EQ(load_library(doc).value().photos[0].analysis, row.expected) << row.name;
  }

  // Nothing left once put together: no analysis at all.
  crdt::Document doc = new_doc();
  LibraryPhoto p = photo("p");
  save_ok(doc, library_of({p}));
  ObjId lib = the_library_map(doc);
  ImageAnalysis only_text;
  only_text.ocr_text = "EXIT";
  ASSERT_TRUE(put_json_field(doc, map_at(doc, lib, "photo_analysis"), p.id, only_text));
  ASSERT_TRUE(doc.put(map_at(doc, lib, "photo_analysis_ocr"), p.id, Scalar(std::string("null"))));
  // The whole held nothing but OCR text and the null cell hides that, so the result is no
  // analysis, not an empty one.
  EXPECT_EQ(load_library(doc).value().photos[0].analysis, std::nullopt);
}

TEST(LoadLibrary, TombstonesRepeatedOrderIdsAndAlbumsOfUnknownPhotographs) {
  crdt::Document doc = new_doc();
  HandLibrary h(doc);
  LibraryPhoto p = photo("p"), q = photo("q");
  h.cell("photo_core", p.id, p.image);
  h.cell("photo_core", q.id, q.image);
  // The first id is listed twice and must still give one photograph.
  h.order({p.id, q.id, p.id});
  // The second photograph keeps its core cell and its place in the order; the tombstone alone has
  // to hide it.
  h.raw("removed_photos", q.id, Scalar(true));
  ObjId album = doc.put_object(h.map("albums"), "photos.album:a", ObjType::Map).value();
  ASSERT_TRUE(doc.put(album, "name", Scalar(std::string("A"))));
  // Of these three ids, the second is removed and the third was never in the library, so the album
  // reads back with just the first.
  ASSERT_TRUE(put_json_field(doc, album, "photo_ids", std::vector<std::string>{p.id, q.id, "photos.photo:nowhere"}));
  // The older album form: a list object of ids.
  ObjId older = doc.put_object(h.map("albums"), "photos.album:b", ObjType::Map).value();
  ASSERT_TRUE(doc.put(older, "name", Scalar(std::string("B"))));
  ObjId ids = doc.put_object(older, "photo_ids", ObjType::List).value();
  ASSERT_TRUE(doc.insert(ids, 0, Scalar(p.id)));
  ObjId gone = doc.put_object(h.map("albums"), "photos.album:c", ObjType::Map).value();
  ASSERT_TRUE(doc.put(gone, "name", Scalar(std::string("C"))));
  // The tombstone hides the album although its map and name are still there.
  h.raw("removed_albums", "photos.album:c", Scalar(true));
  h.map("photos");
  commit(doc);

  PhotoLibrary library = load_library(doc).value();
  EXPECT_EQ(ids_of(library), std::vector<std::string>{p.id});
  EXPECT_EQ(library.albums, (std::vector<Album>{{"photos.album:a", "A", {p.id}}, {"photos.album:b", "B", {p.id}}}));
}

// Two replicas each created the library while neither had one.
struct ConcurrentLibraries {
  crdt::Document a = new_doc("b-first");  // the greater actor: its map comes first
  crdt::Document b = new_doc("a-second");

  // Merges both ways so that both replicas hold the same changes. Each made its own map under the
  // same key, so the two remain as conflicting values until a save joins them.
  void merge() {
    merge_from(a, b);
    merge_from(b, a);
    ASSERT_EQ(photos_library_objects(a).size(), 2u);
  }
};

TEST(LoadLibrary, LibrariesTwoReplicasCreatedAtOnceAreMerged) {
  ConcurrentLibraries c;
  LibraryPhoto p = photo("p"), q = photo("q");
  LibraryPhoto pa = p;
  pa.people = {"A"};
  save_ok(c.a, library_of({pa, q}));
  LibraryPhoto pb = p;
  pb.favorite = true;
  pb.people = {"B"};
  pb.folder = "From B";
  save_ok(c.b, library_of({pb, q}));
  // The removal needs two saves. The first puts Q into this library, and the second, finding it
  // missing, leaves a tombstone. Had Q never been saved here, its absence would say nothing to the
  // other map.
  save_ok(c.b, library_of({pb}));  // B removes Q
  c.merge();
  // Checks the order that the expectation below rests on: the first map is the one that knows only
  // "A".
  ASSERT_EQ(read_library_object(c.a, photos_library_objects(c.a)[0]).photos[0].people, std::vector<std::string>{"A"});

  LibraryPhoto expected = pa;
  // A favourite mark in either map is enough, the people are joined in the maps' order, and the
  // folder comes from the only map that has one. Q is missing although the first map still lists
  // it, because the tombstone of one map works on all of them.
  expected.favorite = true;
  expected.people = {"A", "B"};
  expected.folder = "From B";
  const PhotoLibrary merged = shared(library_of({expected}));
  EXPECT_EQ(load_library(c.a), merged);
  EXPECT_EQ(load_library(c.b), merged);

  // The next save leaves one library map holding the merged library.
  save_ok(c.a, load_library_or_default(c.a));
  // Saving the merged library folds the maps into one, and the content read afterwards is
  // unchanged.
  EXPECT_EQ(photos_library_objects(c.a).size(), 1u);
  EXPECT_EQ(load_library(c.a), merged);
}

// Two long label lists of one photograph, made at once: the first replica's
// in its order, then what the second adds, each once.
TEST(LoadLibrary, LongLabelListsOfTwoLibrariesMadeAtOnceMergeInOrderEachOnce) {
  constexpr int kPeople = 20'000;
  ConcurrentLibraries c;
  LibraryPhoto pa = photo("p"), pb = photo("p");
  // Labels are kept in byte order: the numbers are padded to keep it theirs.
  auto person = [](int i) { return fmt::format("person {:05}", i); };
  for (int i = 0; i < kPeople; ++i) pa.people.push_back(person(i));
  // Runs from 10,000 to 29,999, so the first half repeats people that the first list has and the
  // second half is new.
  for (int i = kPeople / 2; i < kPeople + kPeople / 2; ++i) pb.people.push_back(person(i));
  // Repeats the very first person at the end of the input; it must not show up a second time.
  pb.people.push_back(person(0));
  save_ok(c.a, library_of({pa}));
  save_ok(c.b, library_of({pb}));
  c.merge();
  auto merged = load_library(c.a);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->photos.size(), 1u);
  const std::vector<std::string>& people = merged->photos[0].people;
  // 20,000 from the first list and 10,000 new ones from the second make 30,000.
  ASSERT_EQ(people.size(), static_cast<size_t>(kPeople + kPeople / 2));
  for (int i = 0; i < kPeople + kPeople / 2; ++i) ASSERT_EQ(people[i], person(i)) << i;
  EXPECT_EQ(load_library(c.b), merged);
}

// 4,000 replicas each created the library while none had one: each holds two
// photographs of its own, an album of them, and an album all of them share.
// Every third one also held and then removed its neighbour's first photograph,
// and the first removed the shared album, so those are gone from every map.
TEST(LoadLibrary, TombstonesOfManyLibraryMapsMadeAtOnceRemoveFromAll) {
  constexpr int kReplicas = 4000;
  // The replica's number is part of the key, so no two replicas hold the same photograph unless
  // one takes its neighbour's.
  auto own = [](int j, int i) { return photo(std::to_string(j) + "-" + std::to_string(i)); };
  const crdt::Document base = new_doc("base");
  crdt::Document doc = replica(base, "reader");
  std::set<std::string> photos_gone;
  for (int j = 0; j < kReplicas; ++j) {
    crdt::Document r = replica(base, fmt::format("replica {:05}", j));
    // Wraps round at the end: replica 3999 has replica 0 as its neighbour.
    const LibraryPhoto neighbour = own((j + 1) % kReplicas, 0);
    PhotoLibrary library = library_of({own(j, 0), own(j, 1)});
    library.albums = {Album{fmt::format("photos.album:r{}", j), "Own", {own(j, 0).id, own(j, 1).id}},
                      Album{"photos.album:common", "Common", {own(j, 0).id}}};
    if (j % 3 == 0) {
      // Copied before the shared album is dropped below, so replica 0 saves that album once and
      // then saves without it. That pair of saves is what leaves the tombstones, for the album as
      // for the neighbour's photograph.
      PhotoLibrary before = library;
      before.photos.push_back(neighbour);
      before.albums[0].photo_ids.push_back(neighbour.id);
      save_ok(r, before);
      photos_gone.insert(neighbour.id);
    }
    // Works only because 0 is also divisible by 3 and has therefore saved the album already;
    // otherwise the save would have nothing to remove.
    if (j == 0) library.albums.pop_back();
    save_ok(r, library);
    merge_from(doc, r);
  }
  const std::vector<ObjId> maps = photos_library_objects(doc);
  // No replica saw another's map, so all of them survive as conflicting values of one key.
  ASSERT_EQ(maps.size(), static_cast<size_t>(kReplicas));

  // What each map holds on its own, in the maps' order, each entry once and
  // without those a tombstone anywhere removes.
  std::vector<std::string> photo_ids;
  std::vector<Album> albums;
  std::set<std::string> seen_photos, seen_albums;
  for (const ObjId& lib : maps) {
    const PhotoLibrary one = read_library_object(doc, lib);
    // The expected result is built from single-map reads, with the tombstones applied by hand, so
    // it does not depend on the merging that load_library does.
    for (const LibraryPhoto& p : one.photos)
      if (!photos_gone.count(p.id) && seen_photos.insert(p.id).second) photo_ids.push_back(p.id);
    for (const Album& a : one.albums)
      if (a.id != "photos.album:common" && seen_albums.insert(a.id).second) albums.push_back(a);
  }
  // An album outlives its photographs: replica 0 removed photograph "1-0", so replica 1's album
  // keeps only "1-1".
  for (Album& a : albums) std::erase_if(a.photo_ids, [&](const std::string& id) { return photos_gone.count(id) > 0; });
  // Every third of 4,000 replicas, from 0 to 3999, is 1,334 replicas, each removing a different
  // photograph: 8,000 - 1,334 = 6,666 remain.
  ASSERT_EQ(photo_ids.size(), size_t{2 * kReplicas} - photos_gone.size());

  const PhotoLibrary merged = load_library(doc).value();
  EXPECT_EQ(ids_of(merged), photo_ids);
  // Compared inside a plain truth check, so a failure does not print thousands of albums.
  EXPECT_TRUE(merged.albums == albums);
}

TEST(LoadLibrary, ALibraryMapMissingItsPhotosOrAlbumsMapIsMergedNotDropped) {
  ConcurrentLibraries c;
  LibraryPhoto p = photo("p"), q = photo("q");
  save_ok(c.a, library_of({p}, {Album{"photos.album:x", "X", {p.id}}}));
  {
    HandLibrary h(c.b);  // a library map with neither "photos" nor "albums"
    h.cell("photo_core", q.id, q.image.for_sharing());
    h.order({q.id});
    commit(c.b);
  }
  // The map is readable by itself: with no "albums" the library has no albums, and the photograph
  // comes from its core cell and the order list.
  EXPECT_EQ(load_library(c.b), shared(library_of({q})));
  c.merge();
  // The first replica's map leads, so its photograph stands before the other's.
  const PhotoLibrary both = shared(library_of({p, q}, {Album{"photos.album:x", "X", {p.id}}}));
  EXPECT_EQ(load_library(c.a), both);

  save_ok(c.a, load_library_or_default(c.a));
  EXPECT_EQ(photos_library_objects(c.a).size(), 1u);
  EXPECT_EQ(load_library(c.a), both);
}

TEST(LoadLibrary, PerPhotographMapsMadeTwiceAtOnceAreAllRead) {
  // An older library map without "photo_favorite": each replica makes one
  // when it first marks a favourite.
  crdt::Document base = new_doc("base");
  save_ok(base, library_of({photo("p"), photo("q")}));
  // Takes away the map that the save made, so that each replica has to create its own.
  ASSERT_TRUE(base.delete_key(the_library_map(base), "photo_favorite"));
  commit(base);
  crdt::Document a = replica(base, "a"), b = replica(base, "b");
  PhotoLibrary la = load_library_or_default(a);
  la.photos[0].favorite = true;
  save_ok(a, la);
  PhotoLibrary lb = load_library_or_default(b);
  lb.photos[1].favorite = true;
  save_ok(b, lb);
  merge_from(a, b);
  // Two maps now share the key, each with a different photograph's mark. A reader that took only
  // the winning map would lose one of the favourites.
  ASSERT_EQ(map_objects_at(a, the_library_map(a), "photo_favorite").size(), 2u);

  PhotoLibrary merged = load_library(a).value();
  EXPECT_TRUE(merged.photos[0].favorite);
  EXPECT_TRUE(merged.photos[1].favorite);

  // A change lands where the reader looks first, and an unchanged save writes nothing.
  merged.photos[1].favorite = false;
  save_ok(a, merged);
  EXPECT_EQ(load_library(a), merged);
  // The save has to compare with what all the maps give together. Judged by one map alone, a mark
  // held in the other would look missing and be written again at each save.
  EXPECT_EQ(save_cost(a, merged), 0u);
}

}  // namespace
}  // namespace photos
