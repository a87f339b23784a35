// Applying the actions on shared locations and albums, each a table of its
// main path, its refusals and its edge cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/photos/apply_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::apply_testing;
using Doc = const crdt::Document&;
using Ids = std::vector<std::string>;

// Refusals are compared word for word, so rewording either sentence in the rules breaks every row
// that expects it.
const std::string kPhotoGoneText = "that photograph is no longer in the library";
const std::string kAlbumGoneText = "that album is no longer in the library";

// Keeps stored order and repeated ids, so comparing against it checks an album's position and
// count as well as its presence.
Ids album_ids(Doc d) {
  Ids out;
  for (const Album& a : load_library_or_default(d).albums) out.push_back(a.id);
  return out;
}

// Gives distinct, well-formed ids from n0 to n(n-1). None of them is in the base library, so a
// list built here that is refused for its length shows that the length is checked before the
// photographs are looked up.
Ids ids_up_to(size_t n) {
  Ids out;
  for (size_t i = 0; i < n; ++i) out.push_back("photos.photo:n" + std::to_string(i));
  return out;
}

TEST(ApplyPlaces, SetAndClearPhotoLocation) {
  // Every malformed argument gets this one sentence, including an empty photograph id, so the
  // sentence alone does not tell which part was wrong.
  const std::string bad =
      "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe provenance";
  const std::string none = "that photograph does not have a shared location";
  // A valid location. The two copies below each change one provenance field, so their refusals can
  // only come from that field.
  const PhotoLocation home = location(-33.9, 151.2, "Home", "device");
  PhotoLocation private_scope = home;
  private_scope.provenance.scope = "private";
  PhotoLocation unknown_source = home;
  unknown_source.provenance.source = "guess";
  run_rows({
      {"a location for a photograph without one", A::SetPhotoLocation{kC, home}, "",
       [&](Doc d) { EXPECT_EQ(photo_in(d, kC)->location, home); }},
      {"a location replaces the earlier one", A::SetPhotoLocation{kB, home}, "",
       [&](Doc d) { EXPECT_EQ(photo_in(d, kB)->location, home); }},
      {"latitude past the pole", A::SetPhotoLocation{kC, location(90.5, 0, std::nullopt, "user")}, bad},
      {"longitude not a number", A::SetPhotoLocation{kC, location(0, std::nan(""), std::nullopt, "user")}, bad},
      {"a private scope", A::SetPhotoLocation{kC, private_scope}, bad},
      {"an unknown source", A::SetPhotoLocation{kC, unknown_source}, bad},
      {"a blank label", A::SetPhotoLocation{kC, location(0, 0, " ", "user")}, bad},
      {"an invalid id gets the rule's own sentence", A::SetPhotoLocation{"", home}, bad},
      {"set on a photograph that is gone", A::SetPhotoLocation{kGone, home}, kPhotoGoneText},
      {"clear", A::ClearPhotoLocation{kA}, "",
       [](Doc d) {
         // The base library gives both A and B a location. Checking B as well shows that the clear
         // reaches only the photograph it names.
         EXPECT_FALSE(photo_in(d, kA)->location);
         EXPECT_TRUE(photo_in(d, kB)->location);
       }},
      {"clear where there is none", A::ClearPhotoLocation{kC}, none},
      {"clear an invalid id", A::ClearPhotoLocation{"\n"}, "photograph resource id is invalid or too long"},
      {"clear on a photograph that is gone", A::ClearPhotoLocation{kGone}, kPhotoGoneText},
  });

  // A second clear after a successful one is refused.
  crdt::Document doc = applied(base_doc(), A::ClearPhotoLocation{kB});
  // The document here is the replica reloaded after the first clear, so the refusal rests on what
  // was saved and not on state left in memory.
  expect_refused(doc, A::ClearPhotoLocation{kB}, none);
}

// The refused id of 161 characters is the 13 of "photos.album:" plus 148 letters. Create answers a
// bad id and a bad name with one sentence, and rename answers a bad id with the sentence about
// names.
TEST(ApplyAlbums, CreateRenameRemove) {
  const std::string bad_new = "an album needs an id and a name";
  const std::string bad_name = "an album needs a name";
  const std::string exists = "that album already exists";
  run_rows({
      {"create: appended, its name trimmed", A::CreateAlbum{"photos.album:new-1", "  New  "}, "",
       [](Doc d) {
         // The new album goes behind the three base albums, whose order does not change.
         EXPECT_EQ(album_ids(d), (Ids{kTrip, kTwice, kEmpty, "photos.album:new-1"}));
         EXPECT_EQ(album_in(d, "photos.album:new-1")->name, "New");
         EXPECT_TRUE(album_in(d, "photos.album:new-1")->photo_ids.empty());
       }},
      {"create without the prefix", A::CreateAlbum{"album:new", "New"}, bad_new},
      {"create with a space in the key", A::CreateAlbum{"photos.album:a b", "New"}, bad_new},
      {"create with an id of 161 characters", A::CreateAlbum{"photos.album:" + std::string(148, 'k'), "New"}, bad_new},
      {"create with a blank name", A::CreateAlbum{"photos.album:new", " "}, bad_new},
      {"create with a name of 257 characters", A::CreateAlbum{"photos.album:new", std::string(257, 'n')}, bad_new},
      {"create an album that exists", A::CreateAlbum{kTrip, "Again"}, exists},
      {"rename keeps the name as given", A::RenameAlbum{kTrip, " Road trip "}, "",
       [](Doc d) {
         // Rename stores the spaces around the name, where create strips them: "  New  " became
         // "New" above, but " Road trip " stays as it is.
         EXPECT_EQ(album_in(d, kTrip)->name, " Road trip ");
         EXPECT_EQ(album_in(d, kTrip)->photo_ids, (Ids{kA, kB}));
       }},
      {"rename with a bad id", A::RenameAlbum{"photos.album:", "Name"}, bad_name},
      {"rename with a blank name", A::RenameAlbum{kTrip, ""}, bad_name},
      {"rename an album that is gone", A::RenameAlbum{"photos.album:gone", "Name"}, kAlbumGoneText},
      {"remove: the photographs stay", A::RemoveAlbum{kTrip}, "",
       [](Doc d) {
         EXPECT_EQ(album_ids(d), (Ids{kTwice, kEmpty}));
         // Trip held A and B, and both must still be counted here, so removing an album drops only
         // the grouping.
         EXPECT_EQ(load_library_or_default(d).photos.size(), 3u);
       }},
      {"remove an album listed twice removes both", A::RemoveAlbum{kTrip}, "",
       [](Doc d) { EXPECT_EQ(album_ids(d), (Ids{kEmpty})); },
       [] {
         // Builds the album list trip, empty, trip. The braces copy the three albums before the
         // vector is assigned, so reading library.albums on the right still sees the old list.
         PhotoLibrary library = base_library();
         library.albums = {library.albums[0], library.albums[2], library.albums[0]};
         // The legacy layout writes the albums as a plain JSON array, one entry per element, so
         // the repeated id reaches the document as two entries.
         return library_doc(library, Layout::Legacy);
       }},
      {"remove with a bad id", A::RemoveAlbum{"photos.photo:x"}, "that album id is invalid"},
      {"remove an album that is gone", A::RemoveAlbum{"photos.album:gone"}, kAlbumGoneText},
  });
}

// The refusals fix the order of the checks: the album id and the number of ids first, then the
// photographs, then whether the album exists. A caller with several mistakes sees the earliest
// one.
TEST(ApplyAlbums, Membership) {
  const std::string bad = "album membership or stable id is invalid";
  const std::string bad_members = "album membership contains an unknown or duplicate photograph";
  Ids four_thousand_and_ninety_seven = ids_up_to(4097);
  run_rows({
      {"the photographs in the given order", A::SetAlbumMembership{kEmpty, {kC, kA}}, "",
       [](Doc d) {
         // C before A is the reverse of library order, so a rule that sorted the ids or followed
         // the library would fail here.
         EXPECT_EQ(album_in(d, kEmpty)->photo_ids, (Ids{kC, kA}));
       }},
      {"no photographs", A::SetAlbumMembership{kTwice, {}}, "",
       [](Doc d) { EXPECT_TRUE(album_in(d, kTwice)->photo_ids.empty()); }},
      {"4097 ids", A::SetAlbumMembership{kTrip, four_thousand_and_ninety_seven}, bad},
      {"a bad album id", A::SetAlbumMembership{"trip", {kA}}, bad},
      {"a photograph twice", A::SetAlbumMembership{kTrip, {kA, kA}}, bad_members},
      {"a photograph that is gone", A::SetAlbumMembership{kTrip, {kA, kGone}}, bad_members},
      {"photographs are checked before the album", A::SetAlbumMembership{"photos.album:gone", {kGone}}, bad_members},
      {"an album that is gone", A::SetAlbumMembership{"photos.album:gone", {kA}}, kAlbumGoneText},
  });
}

// A library of 100,000 photographs and memberships of up to 4096 ids, the
// most an album takes, from its end where a search from the front is longest.
TEST(ApplyAlbums, MembershipIdsAreFoundInALargeLibrary) {
  constexpr size_t kPhotos = 100000;
  PhotoLibrary library;
  // One more than the loop adds, for the repeated photograph appended after it.
  library.photos.reserve(kPhotos + 1);
  // Adding 1000000 keeps the number at seven digits for every index used, so all ids have the same
  // length. They share their first 61 characters and differ only in the digits at the end, so
  // comparing two of them has to read nearly the whole string.
  auto numbered = [](size_t i) { return "photos.photo:" + std::string(48, '0') + std::to_string(1000000 + i); };
  for (size_t i = 0; i < kPhotos; ++i) {
    LibraryPhoto p;
    p.id = numbered(i);
    library.photos.push_back(std::move(p));
  }
  library.photos.push_back(library.photos.front());  // one stored twice
  Ids last;
  // Indexes 95904 to 99999, which is 4096 ids.
  for (size_t i = kPhotos - 4096; i < kPhotos; ++i) last.push_back(numbered(i));
  Ids last_but_gone = last;
  // The library's indexes stop at kPhotos - 1, so this id is absent. In last place it is reached
  // only after 4095 ids that are present, and gone_first puts an absent id at the other end.
  last_but_gone.back() = numbered(kPhotos);
  Ids gone_first = last;
  gone_first.front() = numbered(kPhotos + 1);
  Ids twice = last;
  // The list now has 4098 ids with numbered(0) twice. The function under test answers only whether
  // each id is present, so neither the repeat nor the length may turn the answer to false.
  twice.push_back(numbered(0));
  twice.push_back(numbered(0));

  const struct {
    const char* name;
    // A reference avoids copying thousands of strings per row. The lists it points to are locals
    // declared before the table and outlive it.
    const Ids& ids;
    bool present;
  } rows[] = {
      {"the last 4096", last, true},
      {"the last 4095 and one that is gone", last_but_gone, false},
      {"one that is gone, then 4095", gone_first, false},
      {"an id given twice, of a photograph stored twice", twice, true},
  };
  for (const auto& row : rows) EXPECT_EQ(rules::all_photos_present(library, row.ids), row.present) << row.name;
  // An empty list has no id that could be missing, so the answer is true.
  EXPECT_TRUE(rules::all_photos_present(library, Ids{}));
  EXPECT_FALSE(rules::all_photos_present(PhotoLibrary{}, last));
  EXPECT_TRUE(rules::all_photos_present(library, Ids{numbered(7)}));
  // Dropping the first letter leaves a suffix of a stored id, which must not count as a match.
  EXPECT_FALSE(rules::all_photos_present(library, Ids{numbered(7).substr(1)}));
}

// The last argument of the action picks the mode: true creates and refuses an album that exists,
// false replaces and refuses one that is gone. Photographs are checked before either, so creating
// trip again with a missing photograph reports the photograph.
TEST(ApplyAlbums, SaveAlbum) {
  const std::string bad = "an album needs an id and a name";
  const std::string bad_members = "album membership contains an unknown or duplicate photograph";
  run_rows({
      {"create with photographs", A::SaveAlbum{"photos.album:best", " Best ", {kB, kC}, true}, "",
       [](Doc d) {
         EXPECT_EQ(album_ids(d).back(), "photos.album:best");
         EXPECT_EQ(album_in(d, "photos.album:best")->name, "Best");
         EXPECT_EQ(album_in(d, "photos.album:best")->photo_ids, (Ids{kB, kC}));
       }},
      {"replace an album's name and photographs", A::SaveAlbum{kTrip, " Trip 2 ", {kC}, false}, "",
       [](Doc d) {
         // Replacing keeps the album at its place in the list; it is not removed and appended
         // again.
         EXPECT_EQ(album_ids(d), (Ids{kTrip, kTwice, kEmpty}));
         // Saving trims the name in both modes, unlike a rename.
         EXPECT_EQ(album_in(d, kTrip)->name, "Trip 2");
         // The given ids take the place of A and B and are not added to them.
         EXPECT_EQ(album_in(d, kTrip)->photo_ids, Ids{kC});
       }},
      {"replace with an album that is gone", A::SaveAlbum{"photos.album:gone", "Gone", {}, false}, kAlbumGoneText},
      {"create an album that exists", A::SaveAlbum{kTrip, "Trip", {}, true}, "that album already exists"},
      {"a photograph twice", A::SaveAlbum{kTrip, "Trip", {kA, kA}, false}, bad_members},
      {"a photograph that is gone", A::SaveAlbum{kTrip, "Trip", {kGone}, false}, bad_members},
      {"photographs are checked before the album", A::SaveAlbum{kTrip, "Trip", {kGone}, true}, bad_members},
      {"a bad id", A::SaveAlbum{"photos.album:x/y", "Name", {}, true}, bad},
      {"a blank name", A::SaveAlbum{"photos.album:new", "\t", {}, true}, bad},
      {"4097 ids", A::SaveAlbum{"photos.album:new", "New", ids_up_to(4097), true}, bad},
  });
}

}  // namespace
}  // namespace photos
