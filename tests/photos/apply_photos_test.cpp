// Applying the actions on photographs: the editor's edit state, importing,
// re-indexed metadata, selecting and removing, favourites and metadata, each
// family as a table of its main path, its refusals and its edge cases.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/apply.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/fixture_import.hpp"
#include "tests/photos/apply_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::apply_testing;
using Doc = const crdt::Document&;
using Labels = std::vector<std::string>;

// Answer of the select, remove and single favourite actions. Batches and the metadata actions
// report a bad id with a sentence of their own, so their rows expect a different text.
const std::string kInvalidId = "photograph resource id is invalid or too long";
const std::string kPhotoGone = "that photograph is no longer in the library";

// The ids differ from one another, so a row of 257 cannot be refused for a repeated id. They are
// not in the base library either, so these rows also show that a batch looks at its ids before it
// looks for the photographs.
std::vector<std::string> many_ids(size_t n) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back("photos.photo:n" + std::to_string(i));
  return ids;
}

Labels numbered_labels(const std::string& stem, size_t n) {
  Labels out;
  for (size_t i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// The base library with A's and B's photograph changed.
std::function<crdt::Document()> base_with(std::function<void(PhotoLibrary&)> change, Layout layout = Layout::Current) {
  // change and layout are copied into the closure, which may run after this function returns, and
  // the library is built anew on each run so that rows do not share state.
  return [change, layout] {
    PhotoLibrary library = base_library();
    change(library);
    return library_doc(library, layout);
  };
}

// The oldest layout can hold a photograph twice: A twice and no B.
crdt::Document doubled_a_without_b() {
  PhotoLibrary library = base_library();
  library.photos = {library.photos[0], library.photos[0], library.photos[2]};
  // The albums go too, because base albums name B, which this library no longer holds.
  library.albums.clear();
  return library_doc(library, Layout::Legacy);
}

// The edits treat repeats differently: set takes its list as it is, repeats included; add appends
// what is absent, once, in the order given; remove drops matches and ignores labels that are not
// there. Refusing a repeated label is left to the actions' own checks.
TEST(ApplyLabelListEdit, EachEditMakesANewList) {
  const Labels labels = {"a", "b", "c"};
  struct Case {
    LabelListEdit edit;
    Labels expected;
  };
  // For the add of d, b, d, e: d is appended, b is already there, the second d now is too, and e
  // is appended, giving a, b, c, d, e.
  const Case cases[] = {
      {LabelListEdit::keep(), {"a", "b", "c"}},
      {LabelListEdit::clear(), {}},
      {LabelListEdit::set({"z", "z", "a"}), {"z", "z", "a"}},
      {LabelListEdit::add({"d", "b", "d", "e"}), {"a", "b", "c", "d", "e"}},
      {LabelListEdit::remove({"b", "x", "a"}), {"c"}},
      {LabelListEdit::add({"A"}), {"a", "b", "c", "A"}},  // exact texts: case counts
  };
  for (const Case& c : cases) EXPECT_EQ(apply_label_list_edit(labels, c.edit), c.expected);
  EXPECT_EQ(labels, (Labels{"a", "b", "c"}));
}

// Add and Remove as the rule says, one label at a time.
Labels edited_by_rule(const Labels& labels, bool add, const Labels& carried) {
  // Linear search by exact text: slow, but simple enough to serve as the yardstick for the real
  // function on short lists.
  auto in = [](const Labels& list, const std::string& label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  Labels out;
  if (add) {
    out = labels;
    // The search runs over the growing out, not over labels, so a label carried twice is added
    // once. Repeats that labels held from the start stay.
    for (const std::string& label : carried)
      if (!in(out, label)) out.push_back(label);
  } else {
    // Every copy of a carried label is dropped, and the rest keep their order.
    for (const std::string& label : labels)
      if (!in(carried, label)) out.push_back(label);
  }
  return out;
}

TEST(ApplyLabelListEdit, AddAndRemoveAsTheRuleSaysOverRandomLists) {
  // Seven words for lists of up to eleven make repeats and overlaps common. With both a and A
  // present, a comparison that ignored case would show up.
  const Labels words = {"a", "b", "c", "A", "", "long label of some length", "d"};
  // A fixed start makes each run draw the same lists, so a failing round can be repeated.
  uint64_t state = 0x2545F4914F6CDD1Du;
  auto next = [&](size_t n) {
    // A linear congruential step; the unsigned product wraps modulo 2 to the 64th. The low bits of
    // such a sequence repeat quickly, so the draw below uses the top 31.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<size_t>((state >> 33) % n);
  };
  auto random_list = [&] {
    Labels out(next(12));
    for (std::string& label : out) label = words[next(words.size())];
    return out;
  };
  for (int round = 0; round < 500; ++round) {
    const Labels labels = random_list();
    const Labels carried = random_list();
    EXPECT_EQ(apply_label_list_edit(labels, LabelListEdit::add(carried)), edited_by_rule(labels, true, carried))
        << "round " << round;
    EXPECT_EQ(apply_label_list_edit(labels, LabelListEdit::remove(carried)), edited_by_rule(labels, false, carried))
        << "round " << round;
  }
}

// 100,000 labels carried, each given twice, against a list holding every
// other one of them.
TEST(ApplyLabelListEdit, ManyCarriedLabels) {
  // At this size a search through the whole list for each carried label would take billions of
  // comparisons. For the same reason the expected lists are put together directly here and not
  // with edited_by_rule.
  constexpr size_t kLabels = 100000;
  const Labels all = numbered_labels("label ", kLabels);
  Labels carried = all;
  carried.insert(carried.end(), all.begin(), all.end());
  Labels even, odd;
  for (size_t i = 0; i < kLabels; ++i) (i % 2 ? odd : even).push_back(all[i]);

  // The even labels are there already and keep their place. The odd ones are appended in carried
  // order, and the second half of carried adds nothing.
  Labels even_then_odd = even;
  even_then_odd.insert(even_then_odd.end(), odd.begin(), odd.end());
  EXPECT_EQ(apply_label_list_edit(even, LabelListEdit::add(carried)), even_then_odd);
  // Both x stay, since add does not remove repeats from the list it is given: 2 + 100,000 =
  // 100,002.
  EXPECT_EQ(apply_label_list_edit(Labels{"x", "x"}, LabelListEdit::add(carried)).size(), kLabels + 2);
  EXPECT_TRUE(apply_label_list_edit(even, LabelListEdit::remove(carried)).empty());
  EXPECT_EQ(apply_label_list_edit(even, LabelListEdit::remove(odd)), even);
  Labels even_and_x = even;
  even_and_x.push_back("x");
  EXPECT_EQ(apply_label_list_edit(even_and_x, LabelListEdit::remove(all)), Labels{"x"});
}

// A crop is a start and a size in fractions of the image: 0.6 + 0.5 = 1.1 runs past the edge, and
// a width of 0 is empty. Not-a-number has its own row because comparisons with it are false, so a
// check that looked for values out of range would let it pass.
TEST(ApplyPhotos, SetEdits) {
  const std::string bad = "photo edits must name a non-empty crop inside the image and a quarter turn from 0 to 3";
  run_rows({
      {"full crop, three turns, no image open", A::SetEdits{{0, 0, 1, 1}, 3}, "",
       [](Doc d) {
         EXPECT_EQ(read_edits(d), (Edits{{0, 0, 1, 1}, 3}));
         // The edits are stored though no image is open, and storing them does not open one.
         EXPECT_FALSE(read_open_image(d));
       },
       [] { return library_doc(base_library(), Layout::Current, std::nullopt); }},
      {"a crop", A::SetEdits{{0.1, 0.2, 0.5, 0.5}, 0}, "",
       [](Doc d) {
         EXPECT_EQ(read_edits(d), (Edits{{0.1, 0.2, 0.5, 0.5}, 0}));
       }},
      {"four turns", A::SetEdits{{0, 0, 1, 1}, 4}, bad},
      {"empty crop", A::SetEdits{{0.5, 0.5, 0, 0.5}, 0}, bad},
      {"crop past the edge", A::SetEdits{{0.6, 0, 0.5, 1}, 0}, bad},
      {"crop not a number", A::SetEdits{{std::nan(""), 0, 1, 1}, 0}, bad},
  });
}

// A photograph the import accepts, and the base for the refusals: those spoil a copy of it in one
// respect, so the refusal can be put down to that change.
LibraryPhoto new_photo() {
  LibraryPhoto d = content_photo('d', "d");
  d.image.width = 4096;
  d.image.height = 8192;  // exactly 2 to the 25th pixels
  d.favorite = true;
  d.people = {"Dee"};
  d.captured_at = "2025-01-02T03:04:05Z";
  d.location = location(1, 2, std::nullopt, "exif");
  return d;
}

LibraryPhoto changed_new_photo(std::function<void(LibraryPhoto&)> change) {
  LibraryPhoto d = new_photo();
  change(d);
  return d;
}

TEST(ApplyPhotos, ImportPhoto) {
  const std::string bad = "photo metadata must be canonical, portable, and bounded";
  auto refused = [&](std::string name, std::function<void(LibraryPhoto&)> change) {
    return Row{std::move(name), A::ImportPhoto{changed_new_photo(std::move(change))}, bad};
  };
  // Has the id of the stored A but another folder and a favourite mark, so the check can tell
  // which of the two was kept.
  LibraryPhoto a_again = content_photo('a', "a");
  a_again.favorite = true;
  a_again.folder = "Elsewhere";
  run_rows({
      {"a new photograph is added and opened", A::ImportPhoto{new_photo()}, "",
       [](Doc d) {
         PhotoLibrary library = load_library_or_default(d);
         ASSERT_EQ(library.photos.size(), 4u);
         EXPECT_EQ(library.photos.back(), library_for_sharing(PhotoLibrary{{new_photo()}, {}}).photos[0]);
         EXPECT_EQ(read_open_image(d), new_photo().image.for_sharing());
         EXPECT_EQ(read_edits(d), identity_edits());
       },
       [] {
         crdt::Document doc = base_doc();
         // Starts with a half-size crop and one turn; with untouched edits the check for a reset
         // would pass even if the import left them alone.
         EXPECT_TRUE(write_edits(doc, Edits{{0, 0, 0.5, 0.5}, 1}));
         doc.commit();
         return doc;
       }},
      {"an id already there keeps the stored photograph and opens it", A::ImportPhoto{a_again}, "",
       [](Doc d) {
         EXPECT_EQ(photo_in(d, kA)->folder, "Trips");
         EXPECT_FALSE(photo_in(d, kA)->favorite);
         EXPECT_EQ(load_library_or_default(d).photos.size(), 3u);
         // The import opens the photograph even though it was not new. The document started with
         // no image open, so this one was opened by the action.
         EXPECT_EQ(read_open_image(d), base_library().photos[0].image.for_sharing());
       },
       [] { return library_doc(base_library(), Layout::Current, std::nullopt); }},
      refused("a path id for an image with content",
              [](LibraryPhoto& p) { p.id = std::string(kPathPhotoIdPrefix) + p.image.path; }),
      refused("no content id",
              [](LibraryPhoto& p) {
                // Without content the id is rebuilt from the path, so id and image agree and what
                // is refused is the missing content.
                p.image.content.reset();
                p.id = std::string(kPathPhotoIdPrefix) + p.image.path;
              }),
      refused("an id naming other content", [](LibraryPhoto& p) { p.id = kA; }),
      refused("4097 by 8192 pixels", [](LibraryPhoto& p) { p.image.width = 4097; }),
      refused("no width", [](LibraryPhoto& p) { p.image.width = 0; }),
      refused("no height", [](LibraryPhoto& p) { p.image.height = 0; }),
      refused("a huge image whose pixels overflow 32 bits",
              [](LibraryPhoto& p) {
                // The product is 2^64 - 2^33 + 1, whose low 32 bits are 1: counted in 32 bits,
                // this would pass as an image of one pixel.
                p.image.width = 0xFFFFFFFF;
                p.image.height = 0xFFFFFFFF;
              }),
      refused("upper-case content",
              [](LibraryPhoto& p) {
                // The id follows the content, so the two match and the upper case is what remains
                // to refuse.
                p.image.content = std::string(64, 'D');
                p.id = std::string(kPhotoIdPrefix) + *p.image.content;
              }),
      refused("short content",
              [](LibraryPhoto& p) {
                p.image.content = std::string(63, 'd');
                p.id = std::string(kPhotoIdPrefix) + *p.image.content;
              }),
      refused("a blank name", [](LibraryPhoto& p) { p.image.name = "  "; }),
      refused("a blank path", [](LibraryPhoto& p) { p.image.path = " \t"; }),
      refused("a control character in the path", [](LibraryPhoto& p) { p.image.path = "/home/u/\x1b.jpg"; }),
      refused("a path of 4097 characters", [](LibraryPhoto& p) { p.image.path = "/" + std::string(4096, 'p'); }),
      refused("a folder of 129 characters", [](LibraryPhoto& p) { p.folder = std::string(129, 'f'); }),
      refused("a person twice",
              [](LibraryPhoto& p) {
                p.people = {"Dee", "Dee"};
              }),
      refused("a capture time not in canonical form", [](LibraryPhoto& p) { p.captured_at = "2025:01:02 03:04:05"; }),
      refused("an analysis with nothing in it", [](LibraryPhoto& p) { p.analysis = ImageAnalysis{}; }),
      refused("a location off the globe", [](LibraryPhoto& p) { p.location = location(95, 0, std::nullopt, "exif"); }),
  });
  // A path of exactly 4096 characters passes.
  run_rows({{"a path of 4096 characters",
             A::ImportPhoto{changed_new_photo([](LibraryPhoto& p) { p.image.path = "/" + std::string(4095, 'p'); })},
             "", [](Doc d) { EXPECT_TRUE(photo_in(d, id_of('d'))); }}});
}

// What a photos document holds: its photographs and albums, the open image,
// the edit state and every metadata index entry.
std::string held(const crdt::Document& doc) {
  // One text for the whole state, so two documents can be compared in one go and a difference
  // shows in the failure message. Photographs and albums are written in the order loaded, so a
  // change of order counts as a difference.
  const PhotoLibrary library = load_library_or_default(doc);
  std::string out;
  for (const LibraryPhoto& p : library.photos) out += to_json(p) + "\n";
  for (const Album& a : library.albums) out += a.id + " " + a.name + " " + to_json(a.photo_ids) + "\n";
  if (auto open = read_open_image(doc)) out += to_json(*open) + "\n";
  out += to_json(read_edits(doc)) + "\n";
  // The indexes are read from the stored maps of each library object in the document, not through
  // the loaded library. An index or entry that is absent adds no text.
  for (const crdt::ObjId& lib : photos_library_objects(doc))
    for (const char* key :
         {"metadata_folders", "metadata_people", "metadata_tags", "metadata_objects", "metadata_pets"})
      if (auto map = get_map_object(doc, lib, key))
        for (const std::string& k : doc.keys(*map).value_or(std::vector<std::string>{}))
          if (auto entry = first_json_field<MetadataIndexEntry>(doc, *map, k)) out += k + " " + to_json(*entry) + "\n";
  return out;
}

// Imports in one go leave what importing them one after another leaves:
// new ones, one given twice, one the library holds between new ones, one
// removed before, into each layout and into a document with no library.
TEST(ApplyPhotos, ImportPhotosLeavesWhatImportingOneByOneLeaves) {
  auto imported = [](char c, Labels tags) {
    LibraryPhoto p = content_photo(c, std::string(1, c));
    p.tags = std::move(tags);
    return A::ImportPhoto{p};
  };
  struct Case {
    std::string name;
    std::vector<A::ImportPhoto> imports;
  };
  // In the second case the later d has other tags, which must not replace the first. The a that
  // the library holds comes between new ones in the third case and last in the fourth, where it
  // decides which image is open at the end.
  const std::vector<Case> cases = {
      {"new ones", {imported('d', {"sea"}), imported('e', {}), imported('f', {"sea", "sun"})}},
      {"one given twice", {imported('d', {"sea"}), imported('e', {}), imported('d', {"other"})}},
      {"one the library holds", {imported('d', {}), imported('a', {"other"}), imported('e', {"sea"})}},
      {"one the library holds last", {imported('d', {}), imported('a', {})}},
      {"one removed before", {imported('b', {"back"}), imported('d', {})}},
  };
  for (Layout layout : {Layout::Current, Layout::Legacy, Layout::Conflicting})
    for (bool fresh : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ", " + (fresh ? "no library" : layout_name(layout)));
        crdt::Document start;
        if (fresh) {
          start.set_actor(crdt::ActorId("person"));
        } else {
          start = library_doc(base_library(), layout);
          // B is taken out first, so that importing b meets a photograph that was removed and not
          // one that is held.
          ASSERT_TRUE(A(A::RemovePhoto{kB}).apply(start));
        }
        ASSERT_TRUE(write_edits(start, Edits{{0, 0, 0.5, 0.5}, 1}));
        // Committed before forking, so both copies start from the same state and differ just in
        // how the imports are made.
        start.commit();
        crdt::Document one_by_one = start.fork();
        crdt::Document together = start.fork();
        // Each document has its own LiveLibrary; the one-by-one side hands the same one from
        // import to import.
        LiveLibrary one_by_one_live, together_live;
        for (const A::ImportPhoto& a : c.imports) ASSERT_TRUE(rules::import_photo(one_by_one, one_by_one_live, a));
        size_t stopped = 99;
        ASSERT_TRUE(import_photos(together, together_live, c.imports, stopped));
        EXPECT_EQ(held(together), held(one_by_one));
      }

  // Each is checked before any is written: a refused one is named by its place.
  crdt::Document doc = base_doc();
  std::vector<A::ImportPhoto> imports = {imported('d', {}), imported('e', {}), imported('f', {})};
  // The middle import of three is spoiled, so there is a good one before it that must not be
  // written either.
  imports[1].photo.image.width = 0;
  // 99 is no place in the list, so the 1 expected below must have been set by the call.
  size_t stopped = 99;
  LiveLibrary live;
  EXPECT_EQ(refusal_of(import_photos(doc, live, imports, stopped)),
            "photo metadata must be canonical, portable, and bounded");
  EXPECT_EQ(stopped, 1u);
  // d passed its check, yet no operation is pending, so nothing of it was written.
  EXPECT_EQ(doc.pending_ops(), 0u);
}

// A capture time from the file just fills a gap. A location follows the file where the stored one
// came from a file or is missing, while one set on the map stays. The capture time is judged
// before the id.
TEST(ApplyPhotos, RefreshImportedMetadata) {
  const std::string bad_time = "reindexed capture time is not valid EXIF or ISO metadata";
  const std::string bad = "reindexed metadata must be valid local EXIF metadata";
  const PhotoLocation exif = location(10, 20, "From file", "exif");
  run_rows({
      {"a capture time stays; a location from the file follows the file",
       A::RefreshImportedMetadata{kA, "2026:07:12 10:30:00", exif}, "",
       [&](Doc d) {
         // A keeps the date it had, although the file offers another.
         EXPECT_EQ(photo_in(d, kA)->captured_at, "2024-05-01");
         EXPECT_EQ(photo_in(d, kA)->location, exif);
       }},
      {"a missing capture time is filled in; a map location stays",
       A::RefreshImportedMetadata{kB, "2026:07:12 10:30:00", exif}, "",
       [](Doc d) {
         EXPECT_EQ(photo_in(d, kB)->captured_at, "2026-07-12T10:30:00");
         // The file's location was offered here too, and is passed over.
         EXPECT_EQ(photo_in(d, kB)->location, base_library().photos[1].location);
       }},
      {"no location in the file removes the one read from it",
       A::RefreshImportedMetadata{kA, std::nullopt, std::nullopt}, "",
       [](Doc d) { EXPECT_FALSE(photo_in(d, kA)->location); }},
      {"a photograph without a location gets the file's", A::RefreshImportedMetadata{kC, std::nullopt, exif}, "",
       [&](Doc d) {
         EXPECT_EQ(photo_in(d, kC)->location, exif);
         EXPECT_FALSE(photo_in(d, kC)->captured_at);
       }},
      {"an unreadable capture time", A::RefreshImportedMetadata{kA, "yesterday", exif}, bad_time},
      {"the time is checked before the id", A::RefreshImportedMetadata{"", "yesterday", std::nullopt}, bad_time},
      {"a location a person set", A::RefreshImportedMetadata{kC, std::nullopt, location(1, 2, std::nullopt, "user")},
       bad},
      {"a location off the globe", A::RefreshImportedMetadata{kC, std::nullopt, location(95, 2, std::nullopt, "exif")},
       bad},
      {"an invalid id gets the rule's own sentence", A::RefreshImportedMetadata{" ", std::nullopt, std::nullopt}, bad},
      {"a photograph that is gone", A::RefreshImportedMetadata{kGone, "2026-07-12", std::nullopt}, kPhotoGone},
  });
}

// Removal reaches beyond the photograph: its album entries go with it, and the editor is cleared
// if it was the open one. Selecting resets the edits, so one image's crop does not carry over to
// the next.
TEST(ApplyPhotos, SelectAndRemovePhoto) {
  auto with_edits = [] {
    crdt::Document doc = base_doc();
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which a lambda
    // that returns a document does not allow.
    EXPECT_TRUE(write_edits(doc, Edits{{0, 0, 0.5, 0.5}, 2}));
    doc.commit();
    return doc;
  };
  run_rows({
      {"select opens the photograph and resets the edits", A::SelectPhoto{kB}, "",
       [](Doc d) {
         EXPECT_EQ(read_open_image(d), base_library().photos[1].image.for_sharing());
         EXPECT_EQ(read_edits(d), identity_edits());
       },
       with_edits},
      {"select an invalid id", A::SelectPhoto{""}, kInvalidId},
      {"select a photograph that is gone", A::SelectPhoto{kGone}, kPhotoGone},
      {"removing the open photograph clears the editor and every album entry", A::RemovePhoto{kA}, "",
       [](Doc d) {
         EXPECT_FALSE(photo_in(d, kA));
         EXPECT_EQ(load_library_or_default(d).photos.size(), 2u);
         EXPECT_EQ(album_in(d, kTrip)->photo_ids, Labels{kB});
         // This album held A twice and B; both entries of A go.
         EXPECT_EQ(album_in(d, kTwice)->photo_ids, Labels{kB});
         EXPECT_FALSE(read_open_image(d));
         EXPECT_EQ(read_edits(d), identity_edits());
       },
       with_edits},
      {"removing another photograph leaves the editor", A::RemovePhoto{kB}, "",
       [](Doc d) {
         EXPECT_FALSE(photo_in(d, kB));
         // The same album with B removed: A's two entries stay, so removal leaves repeats of other
         // photographs alone.
         EXPECT_EQ(album_in(d, kTwice)->photo_ids, (Labels{kA, kA}));
         EXPECT_EQ(read_open_image(d), base_library().photos[0].image.for_sharing());
       }},
      {"remove an invalid id", A::RemovePhoto{"photos.photo:\x07"}, kInvalidId},
      {"remove a photograph that is gone", A::RemovePhoto{kGone}, kPhotoGone},
  });
}

// The single action and the batch answer a missing photograph with different sentences, and a
// batch must name at least one id. The same id given twice is refused, but one id whose photograph
// is stored twice is accepted.
TEST(ApplyPhotos, Favorites) {
  const std::string bad = "favorite batch must contain unique, valid photograph ids";
  const std::string selected_gone = "a selected photograph is no longer in the library";
  std::vector<std::string> too_many = many_ids(257);
  run_rows({
      {"one favourite", A::SetFavorite{kB, true}, "",
       [](Doc d) {
         EXPECT_TRUE(photo_in(d, kB)->favorite);
         EXPECT_FALSE(photo_in(d, kA)->favorite);
       }},
      {"one favourite taken back", A::SetFavorite{kA, false}, "",
       [](Doc d) { EXPECT_FALSE(photo_in(d, kA)->favorite); },
       base_with([](PhotoLibrary& l) { l.photos[0].favorite = true; })},
      {"favourite of an invalid id", A::SetFavorite{std::string(4097, 'x'), true}, kInvalidId},
      {"favourite of a photograph that is gone", A::SetFavorite{kGone, true}, kPhotoGone},
      {"a batch", A::SetFavorites{{kC, kA}, true}, "",
       [](Doc d) {
         // C is listed before A, but both are set; B, not listed, keeps what it had.
         EXPECT_TRUE(photo_in(d, kA)->favorite);
         EXPECT_FALSE(photo_in(d, kB)->favorite);
         EXPECT_TRUE(photo_in(d, kC)->favorite);
       }},
      {"an empty batch", A::SetFavorites{{}, true}, bad},
      {"257 ids", A::SetFavorites{too_many, true}, bad},
      {"an id twice", A::SetFavorites{{kA, kB, kA}, true}, bad},
      {"an invalid id", A::SetFavorites{{kA, ""}, true}, bad},
      {"one photograph gone", A::SetFavorites{{kA, kGone}, true}, selected_gone},
      // Counting would take the second A for B.
      {"a photograph stored twice does not stand in for a missing one",
       A::SetFavorites{{kA, kB}, true},
       selected_gone,
       {},
       doubled_a_without_b},
      {"a photograph stored twice is found", A::SetFavorites{{kA}, true}, "",
       [](Doc d) { EXPECT_TRUE(photo_in(d, kA)->favorite); }, doubled_a_without_b},
  });
}

// Unlike the batch, this action replaces folder, people, tags and time together: what is left
// empty is cleared, not kept. Location is not among its fields and stays.
TEST(ApplyPhotos, SetMetadata) {
  const std::string bad_time = "capture date/time must be a valid ISO 8601 value";
  const std::string bad = "photo metadata must be short, non-empty labels without duplicates";
  run_rows({
      {"every field is replaced; a camera time is stored canonically",
       A::SetMetadata{kA, std::nullopt, {}, {"x", "y"}, "2026:07:12 10:30:00"}, "",
       [](Doc d) {
         LibraryPhoto a = *photo_in(d, kA);
         EXPECT_FALSE(a.folder);
         EXPECT_TRUE(a.people.empty());
         EXPECT_EQ(a.tags, (Labels{"x", "y"}));
         EXPECT_EQ(a.captured_at, "2026-07-12T10:30:00");
         EXPECT_EQ(a.location, base_library().photos[0].location);
       }},
      {"labels are stored as given", A::SetMetadata{kC, " Home ", {" Zoe"}, {}, std::nullopt}, "",
       [](Doc d) {
         // The spaces stay, whereas the actions on people trim the label they are given.
         EXPECT_EQ(photo_in(d, kC)->folder, " Home ");
         EXPECT_EQ(photo_in(d, kC)->people, Labels{" Zoe"});
       }},
      {"an unreadable time", A::SetMetadata{kA, std::nullopt, {}, {}, "noon"}, bad_time},
      {"the time is checked before the id", A::SetMetadata{"", std::nullopt, {}, {}, "noon"}, bad_time},
      {"a person twice", A::SetMetadata{kA, std::nullopt, {"x", "x"}, {}, std::nullopt}, bad},
      {"33 tags", A::SetMetadata{kA, std::nullopt, {}, numbered_labels("t", 33), std::nullopt}, bad},
      {"a folder of 129 characters", A::SetMetadata{kA, std::string(129, 'f'), {}, {}, std::nullopt}, bad},
      {"a blank tag", A::SetMetadata{kA, std::nullopt, {}, {" "}, std::nullopt}, bad},
      {"an invalid id gets the rule's own sentence", A::SetMetadata{"", std::nullopt, {}, {}, std::nullopt}, bad},
      {"a photograph that is gone", A::SetMetadata{kGone, std::nullopt, {}, {}, std::nullopt}, kPhotoGone},
  });
}

// Starts with Keep for all five fields, so a row spells out just what it edits.
A::SetMetadataBatch batch(std::vector<std::string> ids) {
  return A::SetMetadataBatch{std::move(ids),        FieldEdit<std::string>::keep(), LabelListEdit::keep(),
                             LabelListEdit::keep(), FieldEdit<std::string>::keep(), FieldEdit<PhotoLocation>::keep()};
}

A::SetMetadataBatch batch_with(std::vector<std::string> ids, std::function<void(A::SetMetadataBatch&)> change) {
  A::SetMetadataBatch b = batch(std::move(ids));
  change(b);
  return b;
}

// The batch checks its ids first, then that the photographs are there, then the time. The result
// of the edits is checked for the listed photographs with kept values included, and one failure
// refuses the batch.
TEST(ApplyPhotos, SetMetadataBatch) {
  const std::string bad_ids = "metadata batch must contain unique, valid photograph ids";
  const std::string selected_gone = "a selected photograph is no longer in the library";
  const std::string bad_time = "capture date/time must be a valid canonical ISO 8601 value";
  // 32 tags added to a photograph that has one already make 33, a number that SetMetadata refuses
  // too.
  const std::string bad = "batch metadata must be short, valid, and free of duplicate labels";
  run_rows({
      {"every field edited",
       batch_with({kA, kB},
                  [](A::SetMetadataBatch& b) {
                    b.folder = FieldEdit<std::string>::set("Box");
                    // A has Ann, so Cy alone is added; B has Ann and Bo and gets Cy at the end.
                    b.people = LabelListEdit::add({"Cy", "Ann"});
                    b.tags = LabelListEdit::remove({"sea"});
                    b.captured_at = FieldEdit<std::string>::set("2026:07:12 10:30:00");
                    b.location = FieldEdit<PhotoLocation>::clear();
                  }),
       "",
       [](Doc d) {
         for (const std::string& id : {kA, kB}) {
           LibraryPhoto p = *photo_in(d, id);
           EXPECT_EQ(p.folder, "Box");
           EXPECT_TRUE(p.tags.empty());
           EXPECT_EQ(p.captured_at, "2026-07-12T10:30:00");
           EXPECT_FALSE(p.location);
         }
         EXPECT_EQ(photo_in(d, kA)->people, (Labels{"Ann", "Cy"}));
         EXPECT_EQ(photo_in(d, kB)->people, (Labels{"Ann", "Bo", "Cy"}));
         // C was not listed and must equal the base photograph in full.
         EXPECT_EQ(*photo_in(d, kC), base_library().photos[2]);
       }},
      {"clear and set the rest",
       batch_with({kA},
                  [](A::SetMetadataBatch& b) {
                    b.folder = FieldEdit<std::string>::clear();
                    b.people = LabelListEdit::clear();
                    b.tags = LabelListEdit::set({"z"});
                    b.captured_at = FieldEdit<std::string>::clear();
                    // A location with the source user is accepted here, though a refresh from the
                    // file refuses it.
                    b.location = FieldEdit<PhotoLocation>::set(location(1, 1, "Here", "user"));
                  }),
       "",
       [](Doc d) {
         LibraryPhoto a = *photo_in(d, kA);
         EXPECT_FALSE(a.folder);
         EXPECT_TRUE(a.people.empty());
         EXPECT_EQ(a.tags, Labels{"z"});
         EXPECT_FALSE(a.captured_at);
         EXPECT_EQ(a.location, location(1, 1, "Here", "user"));
       }},
      {"every edit Keep changes nothing", batch({kA, kB, kC}), "",
       [](Doc d) { EXPECT_EQ(load_library_or_default(d), library_for_sharing(base_library())); }},
      {"no ids", batch({}), bad_ids},
      {"257 ids", batch(many_ids(257)), bad_ids},
      {"an id twice", batch({kA, kA}), bad_ids},
      {"an invalid id", batch({kA, "\x01"}), bad_ids},
      {"one photograph gone", batch({kB, kGone}), selected_gone},
      {"a photograph stored twice does not stand in for a missing one",
       batch({kB, kA}),
       selected_gone,
       {},
       doubled_a_without_b},
      {"presence is checked before the time",
       batch_with({kGone}, [](A::SetMetadataBatch& b) { b.captured_at = FieldEdit<std::string>::set("soon"); }),
       selected_gone},
      {"an unreadable time",
       batch_with({kA}, [](A::SetMetadataBatch& b) { b.captured_at = FieldEdit<std::string>::set("soon"); }), bad_time},
      {"a tag added that takes one photograph to 33 is refused for all",
       batch_with({kB, kA}, [](A::SetMetadataBatch& b) { b.tags = LabelListEdit::add(numbered_labels("t", 32)); }),
       bad},
      {"a label set twice",
       batch_with({kA},
                  [](A::SetMetadataBatch& b) {
                    // LabelListEdit::set keeps the repeat, so it reaches the check on the edited
                    // metadata and is refused there.
                    b.people = LabelListEdit::set({"x", "x"});
                  }),
       bad},
      {"a location off the globe",
       batch_with({kA},
                  [](A::SetMetadataBatch& b) {
                    // Longitude ends at 180; latitude 0 is in range, so 181 is the fault.
                    b.location = FieldEdit<PhotoLocation>::set(location(0, 181, std::nullopt, "user"));
                  }),
       bad},
      {"a folder of 129 characters",
       batch_with({kA}, [](A::SetMetadataBatch& b) { b.folder = FieldEdit<std::string>::set(std::string(129, 'f')); }),
       bad},
      {"kept values are checked too: a stored folder of 200 characters",
       batch({kA, kB}),
       bad,
       {},
       base_with([](PhotoLibrary& l) { l.photos[1].folder = std::string(200, 'f'); })},
  });
}

}  // namespace
}  // namespace photos
