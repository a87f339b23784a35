// The open image and its edit state: reading each stored form, conflicts
// between replicas, writing only what differs, opening an image into the
// library, and the probe that tells a photos document.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/claims.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/record_json.hpp"
#include "tests/photos/doc_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::testing;
using crdt::ObjId;
using crdt::ObjType;
using crdt::ROOT;
using crdt::Scalar;

// Both fields differ from the identity, so a reset that misses either one shows up in the tests
// below.
const Edits kCropped{Rect01{0.1, 0.1, 0.5, 0.5}, 1};

// Counts the operations one write adds. The first commit empties the transaction, so that earlier
// puts are not counted; the last one leaves the document committed, ready to be forked or merged.
size_t write_cost(crdt::Document& doc, const Edits& edits) {
  doc.commit();
  auto written = write_edits(doc, edits);
  EXPECT_TRUE(written) << (written ? "" : written.error().display());
  size_t n = doc.pending_ops();
  doc.commit();
  return n;
}

// Expects exactly one edits map. The check is non-fatal because a function that returns a value
// cannot use the fatal form; with no map it falls back to the root so the caller can go on.
ObjId edits_map(const crdt::Document& doc) {
  auto maps = photos_edits_objects(doc);
  EXPECT_EQ(maps.size(), 1u);
  return maps.empty() ? ROOT : maps.front();
}

// Reading cannot tell a missing edit state from a stored identity, as both give the identity. The
// probe is what separates them.
TEST(EditState, ANewDocumentHasTheIdentityAndIsNoPhotosDocument) {
  crdt::Document doc = new_doc();
  EXPECT_EQ(read_edits(doc), identity_edits());
  EXPECT_FALSE(read_open_image(doc).has_value());
  EXPECT_TRUE(lacks_photos_edit_state(doc));
}

TEST(EditState, WritingStoresTheCellsAndWritesOnlyWhatDiffers) {
  crdt::Document doc = new_doc();
  write_cost(doc, kCropped);
  ObjId m = edits_map(doc);
  EXPECT_EQ(string_cell(doc, m, "crop"), R"({"x":0.1,"y":0.1,"w":0.5,"h":0.5})");
  EXPECT_EQ(string_cell(doc, m, "rotate_quarters"), "1");
  EXPECT_FALSE(lacks_photos_edit_state(doc));
  EXPECT_EQ(read_edits(doc), kCropped);
  // Each cell is compared before it is written: the same edits cost nothing, and going from one
  // quarter to two costs a single put. A needless put of the crop could conflict with a crop that
  // another replica changes at the same time.
  EXPECT_EQ(write_cost(doc, kCropped), 0u);
  EXPECT_EQ(write_cost(doc, Edits{kCropped.crop, 2}), 1u);

  // The identity on a new document makes the map with the identity and nothing more.
  crdt::Document fresh = new_doc();
  EXPECT_EQ(write_cost(fresh, identity_edits()), 3u);  // the map and its two cells
  EXPECT_EQ(string_cell(fresh, edits_map(fresh), "crop"), R"({"x":0.0,"y":0.0,"w":1.0,"h":1.0})");
  EXPECT_EQ(string_cell(fresh, edits_map(fresh), "rotate_quarters"), "0");
}

TEST(EditState, StoredRotationsAreReadModuloFour) {
  struct Row {
    std::string stored;
    uint8_t quarters;
  };
  // Numbers are reduced to what is left after whole turns: 5 gives 1, and 255 = 63 * 4 + 3 gives
  // 3. A negative number and a quoted one read as 0, no rotation.
  const Row rows[] = {{"1", 1}, {"4", 0}, {"5", 1}, {"255", 3}, {"256", 0}, {"-1", 0}, {"\"1\"", 0}};
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    // The identity is written first only to create the map; the put below then replaces its
    // rotation cell with the raw text, going round the writer.
    write_cost(doc, identity_edits());
    ASSERT_TRUE(doc.put(edits_map(doc), "rotate_quarters", Scalar(row.stored)));
    EXPECT_EQ(read_edits(doc).rotate_quarters, row.quarters) << row.stored;
  }
  // The older form too.
  crdt::Document doc = new_doc();
  // Here both fields sit in one text directly under the root. The rotation 6 reads as 2, and whole
  // numbers are accepted for the crop.
  ASSERT_TRUE(doc.put(ROOT, "edits", Scalar(std::string(R"({"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":6})"))));
  EXPECT_EQ(read_edits(doc), (Edits{Rect01{0, 0, 1, 1}, 2}));
}

// Two replicas of a document that each write a cell of one edits map.
TEST(EditState, ConflictingCellsResolveToTheValueThatChangesTheImage) {
  const Rect01 offset{0.2, 0, 0.8, 1};
  for (bool full_first : {true, false}) {
    SCOPED_TRACE(full_first ? "full image first" : "offset first");
    crdt::Document base = new_doc("base");
    // The starting crop must differ from both crops written below. Were it the full image, writing
    // the identity would change nothing, put no operation, and leave no conflict to resolve.
    write_cost(base, Edits{Rect01{0, 0, 0.5, 0.5}, 0});
    crdt::Document a = replica(base, "a"), b = replica(base, "b");  // b's value comes first
    // The replica that gets the full image is swapped between the rounds, so each value comes
    // first once and the result cannot rest on the engine's order.
    write_cost(full_first ? b : a, identity_edits());
    write_cost(full_first ? a : b, Edits{offset, 0});
    merge_from(a, b);
    auto values = a.get_all(edits_map(a), "crop").value();
    ASSERT_EQ(values.size(), 2u);
    // Confirms that the setup gave the intended order before the reading is judged.
    ASSERT_EQ(*values[0].str() == to_json(Rect01{0, 0, 1, 1}), full_first);
    // The full image means no crop, so it yields to the offset crop even when it comes first.
    EXPECT_EQ(read_edits(a).crop, offset);
  }
}

TEST(EditState, ConflictingMapsResolveApartAndTheNextWriteKeepsOne) {
  // Two replicas make the map at once; a third still writes the older form.
  crdt::Document base = new_doc("base");
  crdt::Document a = replica(base, "a"), b = replica(base, "b"), old = replica(base, "c");
  // Each map changes one field and leaves the other at its identity value: this one holds a crop
  // without rotation, the next a rotation of 3 with the full image.
  write_cost(a, Edits{Rect01{0.2, 0, 0.8, 1}, 0});
  write_cost(b, Edits{Rect01{0, 0, 1, 1}, 3});
  ASSERT_TRUE(old.put(ROOT, "edits", Scalar(to_json(Edits{Rect01{0.5, 0.5, 0.5, 0.5}, 2}))));
  commit(old);
  merge_from(a, b);
  merge_from(a, old);
  ASSERT_EQ(photos_edits_objects(a).size(), 2u);
  // The crop comes from the first map and the rotation from the second, a pair that neither
  // replica wrote. The older text's crop and its rotation of 2 take no part.
  const Edits resolved{Rect01{0.2, 0, 0.8, 1}, 3};
  EXPECT_EQ(read_edits(a), resolved);

  // The maps' state wins over the older text, and a write changes only what
  // differs from the map that replaces them.
  auto one = ensure_photos_edits(a);
  // Folds both maps into one that holds the resolved state and deletes the older key, so what is
  // read before and after stays the same.
  ASSERT_TRUE(one);
  EXPECT_EQ(photos_edits_objects(a).size(), 1u);
  EXPECT_FALSE(a.get(ROOT, "edits").value().has_value());
  EXPECT_EQ(read_edits(a), resolved);
  // Only the rotation differs from the resolved state; the crop cell checked below is the one
  // carried over.
  const Edits next{Rect01{0.2, 0, 0.8, 1}, 1};
  ASSERT_TRUE(write_edits(a, next));
  EXPECT_EQ(read_edits(a), next);
  EXPECT_EQ(string_cell(a, edits_map(a), "crop"), to_json(resolved.crop));
}

TEST(EditState, TheOlderFormIsReadThenCarriedIntoAMap) {
  crdt::Document doc = new_doc();
  const Edits older{Rect01{0, 0, 0.5, 1}, 3};
  ASSERT_TRUE(doc.put(ROOT, "edits", Scalar(to_json(older))));
  commit(doc);
  EXPECT_EQ(read_edits(doc), older);
  EXPECT_FALSE(lacks_photos_edit_state(doc));

  // The map starts from the older state, so only the rotation is written anew.
  const Edits next{Rect01{0, 0, 0.5, 1}, 0};
  // The write itself does the migration: it makes the map, moves the older state in and removes
  // the older key, with no separate call needed.
  ASSERT_TRUE(write_edits(doc, next));
  EXPECT_FALSE(doc.get(ROOT, "edits").value().has_value());
  EXPECT_EQ(read_edits(doc), next);
  EXPECT_EQ(string_cell(doc, edits_map(doc), "crop"), to_json(older.crop));
}

TEST(OpenImage, OpeningStoresTheSharedImageResetsEditsAndAddsThePhotograph) {
  crdt::Document doc = new_doc();
  const OpenImage with_content{"/home/u/a.jpg", "a.jpg", 40, 30, "c-a"};
  const OpenImage local{"/home/u/b.jpg", "b.jpg", 4, 3, std::nullopt};
  // Gives the document edits that are not the identity, so the check after opening proves a reset.
  ASSERT_TRUE(write_edits(doc, kCropped));
  ASSERT_TRUE(open_image(doc, with_content));
  commit(doc);
  // An image whose content is known is stored with its name in place of its path, so
  // "/home/u/a.jpg" becomes "a.jpg" and the directory stays out of the shared document.
  EXPECT_EQ(string_cell(doc, ROOT, "image"), to_json(OpenImage{"a.jpg", "a.jpg", 40, 30, "c-a"}));
  EXPECT_EQ(read_open_image(doc), with_content.for_sharing());
  EXPECT_EQ(read_edits(doc), identity_edits());
  EXPECT_EQ(load_library(doc), library_of({LibraryPhoto::from_open_image(with_content.for_sharing())}));
  EXPECT_EQ(load_library(doc).value().photos[0].id, "photos.photo:c-a");

  // Again: the same photograph is not added twice.
  ASSERT_TRUE(open_image(doc, with_content));
  EXPECT_EQ(load_library(doc).value().photos.size(), 1u);

  ASSERT_TRUE(open_image(doc, local));
  // Without content the path is kept as it is, and the photograph's id is built from that path.
  EXPECT_EQ(read_open_image(doc), local);
  EXPECT_EQ(load_library(doc).value().photos.at(1).id, "photos.photo:path:/home/u/b.jpg");

  // Closing: null under "image", the edits reset, the library kept.
  ASSERT_TRUE(write_edits(doc, kCropped));
  ASSERT_TRUE(open_image(doc, std::nullopt));
  // Closing stores the JSON text null and keeps the key, yet it reads back as no open image.
  EXPECT_EQ(string_cell(doc, ROOT, "image"), "null");
  EXPECT_FALSE(read_open_image(doc).has_value());
  EXPECT_EQ(read_edits(doc), identity_edits());
  EXPECT_EQ(load_library(doc).value().photos.size(), 2u);
}

TEST(OpenImage, ANullConflictingImageHidesNoReadableOne) {
  const OpenImage image{"a.jpg", "a.jpg", 4, 3, "c-a"};
  for (bool null_first : {true, false}) {
    crdt::Document base = new_doc("base");
    crdt::Document a = replica(base, "a"), b = replica(base, "b");  // b's value comes first
    // The empty optional is written as a JSON null, the same cell that closing an image leaves.
    ASSERT_TRUE(put_json_field(null_first ? b : a, ROOT, "image", std::optional<OpenImage>()));
    ASSERT_TRUE(put_json_field(null_first ? a : b, ROOT, "image", image));
    commit(a);
    commit(b);
    merge_from(a, b);
    ASSERT_EQ(a.get_all(ROOT, "image").value().size(), 2u);
    // A null gives way to a readable image in either order, so closing on one replica does not
    // hide an image opened on another at the same time.
    EXPECT_EQ(read_open_image(a), image) << null_first;
  }
}

// The path holds a byte that is not valid UTF-8. With no content the id is made from the path, so
// the byte reaches the engine and the failure comes back as an error of kind Engine.
TEST(OpenImage, AnEngineFailureIsReported) {
  crdt::Document doc = new_doc();
  // The image cell is JSON, but the photograph's id enters the order list as text.
  auto opened = open_image(doc, OpenImage{"/x/\xff.jpg", "x.jpg", 1, 1, std::nullopt});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), vesk_actions::ActionError::Kind::Engine);
}

TEST(ClaimProbe, APhotosDocumentHasAnEditsMapOrAnOlderEditsScalar) {
  struct Row {
    const char* name;
    void (*build)(crdt::Document&);
    bool lacks;
  };
  // The two keys follow different rules. Under "photos_edits" only a map counts, even one with no
  // cells. Under "edits" a scalar of the tried types counts, null and unparseable text included,
  // while a list or map does not.
  const Row rows[] = {
      {"nothing", [](crdt::Document&) {}, true},
      {"an edits map", [](crdt::Document& d) { (void)d.put_object(ROOT, "photos_edits", ObjType::Map); }, false},
      {"an empty edits map after a write", [](crdt::Document& d) { (void)write_edits(d, identity_edits()); }, false},
      {"an edits list", [](crdt::Document& d) { (void)d.put_object(ROOT, "photos_edits", ObjType::List); }, true},
      {"an edits text object", [](crdt::Document& d) { (void)d.put_object(ROOT, "photos_edits", ObjType::Text); },
       true},
      {"a text under the edits map's key",
       [](crdt::Document& d) { (void)d.put(ROOT, "photos_edits", Scalar(std::string("{}"))); }, true},
      {"an older edits text that is no JSON",
       [](crdt::Document& d) { (void)d.put(ROOT, "edits", Scalar(std::string("garbage"))); }, false},
      {"an older edits number", [](crdt::Document& d) { (void)d.put(ROOT, "edits", Scalar(int64_t{3})); }, false},
      {"an older edits null", [](crdt::Document& d) { (void)d.put(ROOT, "edits", Scalar()); }, false},
      {"an older edits list", [](crdt::Document& d) { (void)d.put_object(ROOT, "edits", ObjType::List); }, true},
      {"an older edits map", [](crdt::Document& d) { (void)d.put_object(ROOT, "edits", ObjType::Map); }, true},
      {"a library but no edit state", [](crdt::Document& d) { (void)save_library(d, library_of({photo("p")})); }, true},
      {"an edits list beside an older edits scalar",
       [](crdt::Document& d) {
         (void)d.put_object(ROOT, "photos_edits", ObjType::List);
         (void)d.put(ROOT, "edits", Scalar(false));
       },
       false},
  };
  for (const Row& row : rows) {
    crdt::Document doc = new_doc();
    row.build(doc);
    EXPECT_EQ(lacks_photos_edit_state(doc), row.lacks) << row.name;
  }
}

TEST(ClaimProbe, OnlyThePlainReadOfTheEditsKeyCounts) {
  // A map that lost to a concurrent list does not make a photos document.
  for (bool map_wins : {true, false}) {
    crdt::Document base = new_doc("base");
    crdt::Document a = replica(base, "a"), b = replica(base, "b");  // b's value wins
    ASSERT_TRUE((map_wins ? b : a).put_object(ROOT, "photos_edits", ObjType::Map));
    ASSERT_TRUE((map_wins ? a : b).put_object(ROOT, "photos_edits", ObjType::List));
    commit(a);
    commit(b);
    merge_from(a, b);
    // Both replicas write the same key, and only the winning value decides. This is narrower than
    // photos_edits_objects, which also returns maps that are in conflict with each other.
    EXPECT_EQ(lacks_photos_edit_state(a), !map_wins);
  }
}

}  // namespace
}  // namespace photos
