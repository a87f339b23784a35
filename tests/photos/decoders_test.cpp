// The catalogue's argument decoders: bound arguments to the exact payload,
// the crop geometry in the rotation frame, the region number grammar, and
// the paths that file and folder intents refuse to carry.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/action.hpp"
#include "apps/photos/decoders.hpp"
#include "runtime/base/json.hpp"

namespace photos {
namespace {

namespace va = vesk_actions;
using D = PhotosArgDecoder;

// Each decoder call in these tests gets its arguments from JSON text through this helper. The text
// need not have the shape a decoder wants: one row puts the number 7 among photo_ids, and the
// decoder itself has to turn it into something.
va::ActionArgs args(const char* json) { return va::ActionArgs::unchecked(vesk::json::Value::parse(json)); }

// NaN compares unequal even to itself, so rows holding this value have to be compared with
// expect_rect and not with a plain ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Marks the rows whose payload is the text of a PhotosAction. The read-back test picks its rows by
// this kind, so a new row with it is also parsed and serialized again.
const char* kAction = "photos.action";
// File and folder intents that are accepted carry this kind. Their payloads are compared as text
// only and are not handed to PhotosAction::deserialize.
const char* kOperation = "photos.operation";
// Under this kind the payload is a plain refusal message and not JSON.
const char* kInvalid = "vesk.invalid_arguments";

// One decoder with its bound values, the arguments it is called with and the outcome. The outcome
// is compared as text, so key order and number form count: a longitude given as 8 has to come out
// as 8.0.
struct PayloadRow {
  const char* what;
  // Already holds its bound values, such as the album id or the held photograph. The test then
  // calls it with the parsed args, and the payload combines both.
  D decoder;
  const char* args;
  const char* kind;
  // An owned string and not a pointer, because some rows join their text at run time from
  // batch_keep_all or build it from one of the refusal constants.
  std::string payload;
};

// Bound state for the set-metadata rows, in the order photo id, folder, people, tags, capture
// time. An absent argument leaves the held value in the payload, while a blank one replaces it
// with null or an empty list. Two people and one tag make it visible which list was kept.
HeldPhotoMetadata held_photo() { return {"photos.photo:p1", "Trips", {"Ann", "Bo"}, {"sea"}, "2024-05-01"}; }

// Builds the table afresh on every call, once for each test that walks it. The braced list is
// copied into the vector, so the decoder type has to stay copyable.
std::vector<PayloadRow> payload_rows() {
  // The four fields between photo_ids and location, in the order they are serialized. The piece
  // has no comma at either end, so a row using it supplies the one before "location" itself.
  const std::string batch_keep_all = R"("folder":"Keep","people":"Keep","tags":"Keep","captured_at":"Keep")";
  // Some rows differ on purpose. File paths are carried untrimmed unless they hold only spaces,
  // while folder paths are trimmed, so a leading space makes a file path relative but does a
  // folder path no harm. Label text such as "a, b,,a" is split at commas, trimmed and freed of
  // empty pieces, with repeats kept: a, b, a. A batch location lacking one coordinate gets 1000.0
  // in its place, whereas set-location writes null there.
  return {
      // ---- file intents ----
      {"open without a path asks the picker", D::file_intent(true), "{}", kOperation, R"({"Open":{"path":null}})"},
      {"open keeps the path untrimmed", D::file_intent(true), R"({"path":"/home/a/My Photo.jpg "})", kOperation,
       R"({"Open":{"path":"/home/a/My Photo.jpg "}})"},
      {"a path of spaces only is no path", D::file_intent(false), R"({"path":"   "})", kOperation,
       R"({"Save":{"path":null}})"},
      {"save with a path", D::file_intent(false), R"({"path":"/tmp/out.png"})", kOperation,
       R"({"Save":{"path":"/tmp/out.png"}})"},
      {"a relative path is refused", D::file_intent(true), R"({"path":"photos/a.jpg"})", kInvalid,
       std::string(kPathNotAbsolute)},
      {"leading spaces make the carried path relative", D::file_intent(true), R"({"path":" /tmp/a.jpg"})", kInvalid,
       std::string(kPathNotAbsolute)},
      {"a home-relative path is refused", D::file_intent(false), R"({"path":"~/a.jpg"})", kInvalid,
       std::string(kPathNotAbsolute)},
      {"a .. segment is refused", D::file_intent(false), R"({"path":"/home/a/../b/.bashrc"})", kInvalid,
       std::string(kPathHasParentSegment)},
      {"a trailing .. segment is refused", D::file_intent(true), R"({"path":"/tmp/.."})", kInvalid,
       std::string(kPathHasParentSegment)},
      {"a control character is refused", D::file_intent(true), R"({"path":"/tmp/a\njpg"})", kInvalid,
       std::string(kPathHasControlChars)},
      {"dots inside a name are no segment", D::file_intent(true), R"({"path":"/tmp/a..b/..c"})", kOperation,
       R"({"Open":{"path":"/tmp/a..b/..c"}})"},
      // ---- folder intents ----
      {"import without a path asks the picker, EXIF kept", D::folder_intent(false), "{}", kOperation,
       R"({"ImportDirectory":{"path":null,"retain_exif_location":true}})"},
      {"import of a blank path writes null", D::folder_intent(false), R"({"path":"  ","retain_exif_location":false})",
       kOperation, R"({"ImportDirectory":{"path":null,"retain_exif_location":false}})"},
      {"import trims the path", D::folder_intent(false), R"({"path":"  /srv/photos  "})", kOperation,
       R"({"ImportDirectory":{"path":"/srv/photos","retain_exif_location":true}})"},
      {"reindex always writes the path", D::folder_intent(true), "{}", kOperation,
       R"({"ReindexDirectory":{"path":"","retain_exif_location":true}})"},
      {"reindex of a relative folder is refused", D::folder_intent(true), R"({"path":"Pictures"})", kInvalid,
       std::string(kPathNotAbsolute)},
      {"import of a .. folder is refused", D::folder_intent(false), R"({"path":"/srv/../etc"})", kInvalid,
       std::string(kPathHasParentSegment)},
      {"a control character in a folder is refused", D::folder_intent(true), R"({"path":"/srv/\u0007x"})", kInvalid,
       std::string(kPathHasControlChars)},
      // ---- albums ----
      {"create album trims id and name", D::create_album(),
       R"({"id":" photos.album:h ","name":" Holiday ","photo_ids":["a"]})", kAction,
       R"({"SaveAlbum":{"id":"photos.album:h","name":"Holiday","photo_ids":["a"],"create":true}})"},
      {"create album without an id keeps it empty", D::create_album(), R"({"name":"X"})", kAction,
       R"({"SaveAlbum":{"id":"","name":"X","photo_ids":[],"create":true}})"},
      {"save album without photo_ids keeps the membership", D::save_album("photos.album:h", {"a", "b"}),
       R"({"name":"Renamed"})", kAction,
       R"({"SaveAlbum":{"id":"photos.album:h","name":"Renamed","photo_ids":["a","b"],"create":false}})"},
      {"save album with an empty list empties it", D::save_album("photos.album:h", {"a", "b"}),
       R"({"name":"N","photo_ids":[]})", kAction,
       R"({"SaveAlbum":{"id":"photos.album:h","name":"N","photo_ids":[],"create":false}})"},
      {"rename album", D::rename_album("photos.album:h"), R"({"name":"  Summer "})", kAction,
       R"({"RenameAlbum":{"id":"photos.album:h","name":"Summer"}})"},
      {"album membership keeps order and repeats", D::album_membership("photos.album:h"),
       R"({"photo_ids":["b","a","b"]})", kAction,
       R"({"SetAlbumMembership":{"album_id":"photos.album:h","photo_ids":["b","a","b"]}})"},
      {"a non-string id becomes NUL", D::album_membership("photos.album:h"), R"({"photo_ids":["a",7]})", kAction,
       R"({"SetAlbumMembership":{"album_id":"photos.album:h","photo_ids":["a","\u0000"]}})"},
      // ---- people ----
      {"rename person", D::rename_person("Ann"), R"({"name":" Anna "})", kAction,
       R"({"RenamePerson":{"from":"Ann","to":"Anna"}})"},
      {"person membership", D::person_membership("Ann"), R"({"photo_ids":[" a "]})", kAction,
       R"({"SetPersonMembership":{"person":"Ann","photo_ids":[" a "]}})"},
      {"set person membership by name", D::set_person_membership(), R"({"name":" Zoe","photo_ids":[]})", kAction,
       R"({"SetPersonMembership":{"person":"Zoe","photo_ids":[]}})"},
      // ---- favourites ----
      {"set favorites", D::set_favorites(), R"({"photo_ids":["a"],"favorite":true})", kAction,
       R"({"SetFavorites":{"photo_ids":["a"],"favorite":true}})"},
      {"favorite absent is false", D::set_favorites(), R"({"photo_ids":["a"]})", kAction,
       R"({"SetFavorites":{"photo_ids":["a"],"favorite":false}})"},
      // ---- one photograph's metadata ----
      {"set-metadata with nothing keeps every held value", D::set_metadata(held_photo()), "{}", kAction,
       R"({"SetMetadata":{"photo_id":"photos.photo:p1","folder":"Trips","people":["Ann","Bo"],"tags":["sea"],"captured_at":"2024-05-01"}})"},
      {"set-metadata with only tags keeps folder, people and time", D::set_metadata(held_photo()),
       R"({"tags":"a, b,,a"})", kAction,
       R"({"SetMetadata":{"photo_id":"photos.photo:p1","folder":"Trips","people":["Ann","Bo"],"tags":["a","b","a"],"captured_at":"2024-05-01"}})"},
      {"set-metadata given blanks clears them", D::set_metadata(held_photo()),
       R"({"folder":" ","people":"","captured_at":""})", kAction,
       R"({"SetMetadata":{"photo_id":"photos.photo:p1","folder":null,"people":[],"tags":["sea"],"captured_at":null}})"},
      // ---- location ----
      {"set-location defaults the source to user", D::set_location("photos.photo:p1"),
       R"({"latitude":47.5,"longitude":8,"label":" Lake "})", kAction,
       R"({"SetPhotoLocation":{"photo_id":"photos.photo:p1","location":{"latitude":47.5,"longitude":8.0,"label":"Lake","provenance":{"source":"user","scope":"shared"}}}})"},
      {"set-location keeps a given source", D::set_location("photos.photo:p1"),
       R"({"latitude":1,"longitude":2,"source":"map"})", kAction,
       R"({"SetPhotoLocation":{"photo_id":"photos.photo:p1","location":{"latitude":1.0,"longitude":2.0,"label":null,"provenance":{"source":"map","scope":"shared"}}}})"},
      {"set-location without latitude writes null", D::set_location("photos.photo:p1"), R"({"longitude":2})", kAction,
       R"({"SetPhotoLocation":{"photo_id":"photos.photo:p1","location":{"latitude":null,"longitude":2.0,"label":null,"provenance":{"source":"user","scope":"shared"}}}})"},
      // ---- metadata batch ----
      {"batch with every flag absent keeps everything", D::metadata_batch(),
       R"({"photo_ids":["a"],"folder":"F","people":"x","latitude":1,"longitude":2})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all + R"(,"location":"Keep"}})"},
      {"batch folder absent or blank clears", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_folder":true,"apply_captured_at":true,"captured_at":" "})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Clear","people":"Keep","tags":"Keep","captured_at":"Clear","location":"Keep"}})"},
      {"batch sets folder and time trimmed", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_folder":true,"folder":" F ","apply_captured_at":true,"captured_at":"2024-01-02"})",
       kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":{"Set":"F"},"people":"Keep","tags":"Keep","captured_at":{"Set":"2024-01-02"},"location":"Keep"}})"},
      {"batch people with no labels and no mode clears", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_people":true,"people":""})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Keep","people":"Clear","tags":"Keep","captured_at":"Keep","location":"Keep"}})"},
      {"batch add without labels keeps the empty list", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_people":true,"people_mode":"add"})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Keep","people":{"Add":[]},"tags":"Keep","captured_at":"Keep","location":"Keep"}})"},
      {"batch mode is trimmed and read without ASCII case", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_people":true,"people":"a, b,,a","people_mode":" ADD ","apply_tags":true,"tags":"t","tags_mode":"Remove"})",
       kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Keep","people":{"Add":["a","b","a"]},"tags":{"Remove":["t"]},"captured_at":"Keep","location":"Keep"}})"},
      {"batch clear drops the labels", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_tags":true,"tags":"t","tags_mode":"Clear"})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Keep","people":"Keep","tags":"Clear","captured_at":"Keep","location":"Keep"}})"},
      {"batch blank mode means set", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_tags":true,"tags":"t","tags_mode":" "})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],"folder":"Keep","people":"Keep","tags":{"Set":["t"]},"captured_at":"Keep","location":"Keep"}})"},
      {"batch unknown people mode is refused", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_people":true,"people":"x","people_mode":"append"})", kInvalid,
       "`people_mode` must be one of set, add, remove or clear"},
      {"batch unknown tags mode is refused", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_tags":true,"tags":"x","tags_mode":"replace"})", kInvalid,
       "`tags_mode` must be one of set, add, remove or clear"},
      {"an unknown mode is not read while its flag is off", D::metadata_batch(),
       R"({"photo_ids":["a"],"tags_mode":"replace"})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all + R"(,"location":"Keep"}})"},
      {"batch location with both coordinates", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_location":true,"latitude":10,"longitude":-20.5,"place":" Pier "})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all +
           R"(,"location":{"Set":{"latitude":10.0,"longitude":-20.5,"label":"Pier","provenance":{"source":"user","scope":"shared"}}}}})"},
      {"batch location with neither coordinate clears", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_location":true})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all + R"(,"location":"Clear"}})"},
      {"batch location with only latitude is no clear", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_location":true,"latitude":10})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all +
           R"(,"location":{"Set":{"latitude":10.0,"longitude":1000.0,"label":null,"provenance":{"source":"user","scope":"shared"}}}}})"},
      {"batch location with only longitude is no clear", D::metadata_batch(),
       R"({"photo_ids":["a"],"apply_location":true,"longitude":10})", kAction,
       R"({"SetMetadataBatch":{"photo_ids":["a"],)" + batch_keep_all +
           R"(,"location":{"Set":{"latitude":1000.0,"longitude":10.0,"label":null,"provenance":{"source":"user","scope":"shared"}}}}})"},
      // ---- crop (the geometry has its own table) ----
      {"crop without a region keeps the state", D::crop(Edits{{0.5, 0.5, 0.5, 0.5}, 1}), "{}", kAction,
       R"({"SetEdits":{"crop":{"x":0.5,"y":0.5,"w":0.5,"h":0.5},"rotate_quarters":1}})"},
      {"crop writes stored turns modulo 4", D::crop(Edits{{0, 0, 1, 1}, 6}), R"({"region":"nonsense"})", kAction,
       R"({"SetEdits":{"crop":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"rotate_quarters":2}})"},
  };
}

TEST(PhotosDecoders, GiveTheExactPayload) {
  for (const auto& row : payload_rows()) {
    SCOPED_TRACE(row.what);
    // A refusal comes back the same way as a success, as an EncodedAction whose kind and text tell
    // them apart, so one pair of checks serves every row.
    va::EncodedAction e = row.decoder(args(row.args));
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.payload_text(), row.payload);
  }
}

// Takes the expected texts themselves, not fresh decoder output, and reads them as actions.
// Together with the test above, this shows that what the decoders write is also what the action
// type reads and writes.
TEST(PhotosDecoders, ActionPayloadsReadBackSaveTheMissingCoordinate) {
  for (const auto& row : payload_rows()) {
    // One side is made a std::string so that the characters are compared. Two const char* operands
    // would compare addresses.
    if (std::string(row.kind) != kAction) continue;
    SCOPED_TRACE(row.what);
    auto back = PhotosAction::deserialize(row.payload);
    // Looks for latitude only, which fits the table: the single row with a null coordinate is the
    // one that omits latitude. A null label is allowed and must not match here. A row that writes
    // a null longitude would need that key searched for as well.
    bool null_coordinate = row.payload.find("\"latitude\":null") != std::string::npos;
    // Checks both directions: a null coordinate must make reading fail, and each other action row
    // must be readable, including the batch rows that carry 1000.0.
    EXPECT_EQ(back.has_value(), !null_coordinate);
    if (back) {
      // Serializing again must give the same characters, so key order, nulls and forms such as
      // 47.5 and 8.0 all survive the round trip.
      EXPECT_EQ(back->serialize(), row.payload);
    }
  }
}

// Follows the filled-in 1000.0 one step further than the payload table does. A batch with half a
// location must neither clear the stored locations nor pass as a valid place.
TEST(PhotosDecoders, BatchWithOneCoordinateCarriesALocationNoCheckAccepts) {
  for (const char* a : {R"({"apply_location":true,"latitude":10})", R"({"apply_location":true,"longitude":10})"}) {
    // The first pair of parentheses builds the decoder and the second runs it. No photo_ids are
    // given, and the payload must be readable even so.
    auto action = PhotosAction::deserialize(D::metadata_batch()(args(a)).payload_text());
    ASSERT_TRUE(action);
    // The pointer is null when the action is of another kind, so it is asserted before use.
    const auto* batch = action->get<PhotosAction::SetMetadataBatch>();
    ASSERT_NE(batch, nullptr);
    // A non-null value means the change is a Set. With Keep or Clear there would be no location to
    // examine.
    ASSERT_NE(batch->location.set_value(), nullptr);
    // 1000 lies far outside the 90 degrees of latitude and the 180 of longitude, so validate has
    // to fail whichever coordinate was left out.
    EXPECT_FALSE(batch->location.set_value()->validate());
  }
}

// The answer belongs to the decoder itself and is asked before any arguments exist. It matches the
// payload table, where accepted intents give operations and the other decoders give actions.
TEST(PhotosDecoders, MembersTellIntentsFromDocumentChanges) {
  EXPECT_TRUE(D::file_intent(true).is_intent());
  EXPECT_TRUE(D::folder_intent(true).is_intent());
  EXPECT_FALSE(D::crop({}).is_intent());
  EXPECT_FALSE(D::metadata_batch().is_intent());
}

// ---- crop geometry ----

struct CropRow {
  const char* what;
  // The crop before the region is applied, in the frame of the unturned photograph. The expected
  // rectangle uses the same frame; only region is given in the frame as shown.
  Rect01 held;
  // The stored count of quarter turns, which may be above 3. The geometry uses it modulo 4, so 5
  // acts as 1.
  uint8_t quarters;
  // Pasted between quotes into a JSON text without escaping, so a row must not contain a quote, a
  // backslash or a raw control character.
  const char* region;
  Rect01 expected;
  // The reduced count, from 0 to 3: a stored 4 comes back as 0.
  uint8_t expected_quarters;
};

// Compares within 1e-12, since scaling a region into a crop can leave rounding errors in the last
// digits. The check is not fatal, so a loop over rows carries on after a mismatch, and the message
// prints both rectangles.
void expect_rect(const Rect01& got, const Rect01& want) {
  // Any difference with NaN is NaN and fails the < test, so a pair of NaNs needs its own case. NaN
  // on one side only still counts as a mismatch.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) < 1e-12; };
  EXPECT_TRUE(same(got.x, want.x) && same(got.y, want.y) && same(got.w, want.w) && same(got.h, want.h))
      << "got " << got.x << "," << got.y << "," << got.w << "," << got.h << " want " << want.x << "," << want.y << ","
      << want.w << "," << want.h;
}

TEST(PhotosCrop, RegionsComposeInTheShownFrame) {
  const Rect01 whole{0, 0, 1, 1};
  // Turn the region back first, then scale it into the held crop. For one turn, region x,y,w,h
  // becomes y, 1-x-w, h, w: "0,0,1,0.5" gives 0,0,0.5,1. Inside the crop 0.5,0,0.5,1 the x is 0.5
  // + 0*0.5 = 0.5 and the width 0.5*0.5 = 0.25. Without a turn, 0.25 inside a crop that starts at
  // 0.5 with width 0.5 lands on 0.5 + 0.25*0.5 = 0.625.
  const std::vector<CropRow> rows = {
      {"no turn, whole crop", whole, 0, "0.25,0.25,0.5,0.5", {0.25, 0.25, 0.5, 0.5}, 0},
      {"no turn, relative to the crop", {0.5, 0.5, 0.5, 0.5}, 0, "0.25,0.25,0.5,0.5", {0.625, 0.625, 0.25, 0.25}, 0},
      {"one turn: left half shown is the bottom half", whole, 1, "0 , 0 , 0.5 , 1", {0, 0.5, 1, 0.5}, 1},
      {"five turns act as one", whole, 5, "0 , 0 , 0.5 , 1", {0, 0.5, 1, 0.5}, 1},
      {"two turns: top-left shown is bottom-right", whole, 2, "0,0,0.25,0.5", {0.75, 0.5, 0.25, 0.5}, 2},
      {"three turns: top strip shown is the right strip", whole, 3, "0,0,1,0.25", {0.75, 0, 0.25, 1}, 3},
      {"four turns act as none", whole, 4, "0.1,0.2,0.3,0.4", {0.1, 0.2, 0.3, 0.4}, 0},
      {"one turn inside a crop", {0.5, 0, 0.5, 1}, 1, "0,0,1,0.5", {0.5, 0, 0.25, 1}, 1},
      {"a held crop out of bounds is clamped first", {-0.5, 0.5, 2, 2}, 0, "0,0,0.5,0.5", {0, 0.5, 0.5, 0.25}, 0},
      {"a NaN x stays and bounds ignore it", {kNaN, 0, 0.5, 1}, 0, "0,0,1,1", {kNaN, 0, 0.5, 1}, 0},
      {"a NaN width becomes 0", {0, 0, kNaN, 1}, 0, "0,0,1,1", {0, 0, 0, 1}, 0},
      {"signs and exponents are numbers", whole, 0, "+0.5, 0e0, 5e-1, 1E0", {0.5, 0, 0.5, 1}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Runs the whole path: region text, decoder, payload, and back to an action. The result may be
    // empty for the row with a NaN x, so it is not touched until that row has been dealt with
    // below.
    auto action = PhotosAction::deserialize(
        D::crop(Edits{row.held, row.quarters})(args((std::string(R"({"region":")") + row.region + "\"}").c_str()))
            .payload_text());
    // Testing x alone is enough. The row with a NaN width expects 0 there, which JSON can hold, so
    // it takes the ordinary path.
    if (std::isnan(row.expected.x)) {
      // Not a number has no JSON form: check the geometry directly.
      Edits e = crop_to_region(Edits{row.held, row.quarters}, *parse_region(row.region));
      expect_rect(e.crop, row.expected);
      EXPECT_EQ(e.rotate_quarters, row.expected_quarters);
      continue;
    }
    // A failed assertion leaves the whole test, so the rows after it do not run. It has to come
    // before the pointer is used.
    ASSERT_TRUE(action);
    const auto* set = action->get<PhotosAction::SetEdits>();
    ASSERT_NE(set, nullptr);
    expect_rect(set->crop, row.expected);
    EXPECT_EQ(set->rotate_quarters, row.expected_quarters);
  }
}

// A region that cannot be used is not refused as an invalid argument. The decoder still gives a
// SetEdits action, carrying the crop and turns it was built with.
TEST(PhotosCrop, UnusableRegionsKeepTheHeldState) {
  // The crop lies inside the bounds and the turns are below 4, so neither clamping nor the modulo
  // can alter the state, and the payload must match it exactly.
  const Edits held{{0.1, 0.2, 0.3, 0.4}, 3};
  // Each text breaks one rule: exactly four pieces, all of them finite numbers, no negative start,
  // a size above zero, and an end no further than 1. For "0.6,0,0.5,0.5" the right edge would be
  // 0.6 + 0.5 = 1.1. An end at exactly 1 is allowed, as the table above shows.
  for (const char* region : {"0.25,0.25,0.5", "0,0,0,0.5", "0.6,0,0.5,0.5", "0,,0.5,0.5", "a,b,c,d", "0,0,0.5,0.5,0.1",
                             "", "-0.1,0,0.5,0.5", "0,0,1.5,0.5", "0,0,nan,1", "0,0,inf,1", "0,0,1e999,1"}) {
    SCOPED_TRACE(region);
    // Checked on its own first, so a failure shows whether the parser accepted the text or the
    // decoder changed the state.
    EXPECT_FALSE(parse_region(region));
    auto action = PhotosAction::deserialize(
        D::crop(held)(args((std::string(R"({"region":")") + region + "\"}").c_str())).payload_text());
    ASSERT_TRUE(action);
    // Exact equality, without the tolerance used for computed crops, because nothing is calculated
    // here. The outer parentheses keep the macro from splitting its arguments at the comma inside
    // the braces.
    EXPECT_EQ(*action->get<PhotosAction::SetEdits>(), (PhotosAction::SetEdits{held.crop, 3}));
  }
}

// The position is limited to 0..1 first, and then the size to what is left. With x 1.5 and width
// 0.5, x becomes 1 and the width min(0.5, 1-1) = 0. fmin and fmax return the other operand when
// one is NaN: a NaN width raised to at least 0 gives 0, and a width of 5 limited by 1-NaN stays 5.
// A NaN position itself is kept.
TEST(PhotosCrop, ClampFollowsFminFmax) {
  struct Row {
    Rect01 in, out;
  };
  for (const Row& r : std::vector<Row>{
           {{0.5, 0.5, 0.8, 0.2}, {0.5, 0.5, 0.5, 0.2}},
           {{1.5, -1, 0.5, 0.5}, {1, 0, 0, 0.5}},
           {{0, 0, -3, 2}, {0, 0, 0, 1}},
           {{kNaN, kNaN, 5, 5}, {kNaN, kNaN, 5, 5}},
           {{0.25, 0.25, kNaN, kNaN}, {0.25, 0.25, 0, 0}},
       })
    expect_rect(clamp_rect(r.in), r.out);
}

// ---- the number grammar of a region's pieces ----

TEST(PhotosRegion, NumberGrammar) {
  struct Row {
    const char* text;
    // Empty means the text is refused. It differs from 0.0, which is a valid result.
    std::optional<double> value;
  };
  // The grammar is narrower than strtod, which would take ".5", "5.", "inf", "nan", "0x1" and "
  // 1". Here a point needs digits on both sides, an exponent needs at least one digit, and only
  // ASCII digits count. Leading zeros are plain decimal, so "007" is 7. "1e999" overflows a double
  // and is refused, not turned into infinity. Spaces are refused because parse_region trims each
  // piece beforehand.
  for (const Row& r : std::vector<Row>{
           {"0", 0.0},
           {"1", 1.0},
           {"0.25", 0.25},
           {"+0.5", 0.5},
           {"-0", -0.0},
           {"5e-1", 0.5},
           {"5E-1", 0.5},
           {"2.5e+0", 2.5},
           {"007", 7.0},
           {"1e999", std::nullopt},
           {".5", std::nullopt},
           {"5.", std::nullopt},
           {"+", std::nullopt},
           {"", std::nullopt},
           {"1e", std::nullopt},
           {"1e+", std::nullopt},
           {"++1", std::nullopt},
           {"inf", std::nullopt},
           {"nan", std::nullopt},
           {"0x1", std::nullopt},
           {"1,5", std::nullopt},
           {" 1", std::nullopt},
           {"1 ", std::nullopt},
           {"½", std::nullopt},
           {"١", std::nullopt},
           {"1.5.2", std::nullopt},
       }) {
    SCOPED_TRACE(r.text);
    // The accepted values can be compared exactly, as 0.25, 0.5 and 2.5 have exact binary forms.
    // Since -0.0 equals 0.0, the "-0" row shows that the text is accepted but not which sign comes
    // back.
    EXPECT_EQ(parse_decimal_number(r.text), r.value);
  }
}

TEST(PhotosRegion, PiecesAreTrimmedOfUnicodeWhiteSpace) {
  auto r = parse_region("\u00a00.5\t,\u2003 0 ,0.5\n, 1 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Rect01{0.5, 0, 0.5, 1}));
  // One bad piece makes the whole region unusable. The leading plus is fine, as the number table
  // shows; it is ".5" that fails here, and "5." in the next check.
  EXPECT_EQ(parse_region("+0.5,0,.5,1"), std::nullopt);
  EXPECT_EQ(parse_region("0.5,0,5.,1"), std::nullopt);
}

// ---- paths ----

TEST(PhotosPaths, PlannerPathsAreChecked) {
  struct Row {
    const char* path;
    // Empty means the path may be carried; otherwise it holds the one refusal constant expected.
    std::optional<std::string_view> refusal;
  };
  for (const Row& r : std::vector<Row>{
           {"/home/ann/Pictures/a.jpg", std::nullopt},
           {"/", std::nullopt},
           {"/a/./b", std::nullopt},
           {"/a/...", std::nullopt},
           {"a.jpg", kPathNotAbsolute},
           {"./a.jpg", kPathNotAbsolute},
           {"file:///etc/passwd", kPathNotAbsolute},
           {"/..", kPathHasParentSegment},
           {"/a/../../etc/shadow", kPathHasParentSegment},
           {"/a//..//b", kPathHasParentSegment},
           {"/a/b\x7f", kPathHasControlChars},
           {"/a/\xc2\x85", kPathHasControlChars},
           {"../x\n", kPathHasControlChars},
       }) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(path_refusal(r.path), r.refusal);
  }
}

}  // namespace
}  // namespace photos
