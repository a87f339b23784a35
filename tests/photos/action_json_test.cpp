// PhotosAction's JSON both ways, in both forms of every variant, the refusals
// of its reader, the payload's decode error and the debug text.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/action.hpp"
#include "apps/photos/record_json.hpp"
#include "runtime/base/json.hpp"

namespace photos {
namespace {

using A = PhotosAction;

// The text is compared character by character with what serialize gives, so member order, spacing
// and number format are part of what a sample fixes.
struct Sample {
  A action;
  std::string json;
};

// What a default LocationProvenance is written as. The SetPhotoLocation sample passes {} for its
// provenance and still expects this text, so the defaults are written out and not skipped.
const std::string kProv = R"({"source":"user","scope":"shared"})";
// The same for a default AnalysisProvenance: the empty strings are written too. A change to the
// defaults of either type shows up here first.
const std::string kAnalysisProv =
    R"({"source":"user","engine":"","model_id":"","model_revision":"","language":"","content":"","scope":"shared"})";

// The source "map" differs from the default "user", so a reader that dropped the provenance and
// filled in the default would fail the comparison. Both coordinates are exact in binary, which
// keeps their text short.
PhotoLocation lake() { return {47.25, 8.5, "Lake", LocationProvenance{"map", "shared"}}; }
const std::string kLake =
    R"({"latitude":47.25,"longitude":8.5,"label":"Lake","provenance":{"source":"map","scope":"shared"}})";

// Folder, people, location and analysis stay unset on purpose of the sample: its text shows unset
// optionals written as null and an empty list written as [].
LibraryPhoto photo() {
  LibraryPhoto p;
  p.id = "photos.photo:c1";
  p.image = OpenImage{"a.jpg", "a.jpg", 640, 480, "c1"};
  p.favorite = true;
  p.tags = {"sea"};
  p.captured_at = "2026-07-12";
  return p;
}

// Setting vision_provenance to a default value makes it present, and the SetImageAnalysis text
// then has that member. The MergeImageAnalysis sample leaves it unset, and there the member is
// missing altogether, not null as other unset optionals are.
ImageAnalysis analysis() {
  ImageAnalysis a;
  a.description = "dog";
  a.pets = {"dog"};
  a.vision_provenance = AnalysisProvenance{};
  return a;
}

// One action per variant (and more for the batch edits), each with the exact
// text it is written as.
std::vector<Sample> samples() {
  // Floats keep a fraction when written, so a crop height of 1 becomes 1.0, while the integer
  // rotate_quarters stays 1. The three SetMetadataBatch samples together go through Keep, Clear
  // and Set, and also Add and Remove for label lists. Non-ASCII names are expected as plain UTF-8
  // bytes; those bytes sit in ordinary literals between the raw ones, because a raw literal would
  // keep \xC3 as four characters.
  return {
      {A::SetEdits{Rect01{0.1, 0, 0.5, 1}, 1},
       R"({"SetEdits":{"crop":{"x":0.1,"y":0.0,"w":0.5,"h":1.0},"rotate_quarters":1}})"},
      {A::ImportPhoto{photo()},
       R"({"ImportPhoto":{"photo":{"id":"photos.photo:c1","image":{"path":"a.jpg","name":"a.jpg","width":640,)"
       R"("height":480,"content":"c1"},"favorite":true,"folder":null,"people":[],"tags":["sea"],)"
       R"("captured_at":"2026-07-12","location":null,"analysis":null}}})"},
      {A::RefreshImportedMetadata{"photos.photo:c1", "2026-07-12T10:30:00Z", lake()},
       R"({"RefreshImportedMetadata":{"photo_id":"photos.photo:c1","captured_at":"2026-07-12T10:30:00Z","location":)" +
           kLake + "}}"},
      {A::RefreshImportedMetadata{"photos.photo:c1", std::nullopt, std::nullopt},
       R"({"RefreshImportedMetadata":{"photo_id":"photos.photo:c1","captured_at":null,"location":null}})"},
      {A::SelectPhoto{"photos.photo:path:/p/\"a\".jpg"},
       R"({"SelectPhoto":{"photo_id":"photos.photo:path:/p/\"a\".jpg"}})"},
      {A::RemovePhoto{"photos.photo:c1"}, R"({"RemovePhoto":{"photo_id":"photos.photo:c1"}})"},
      {A::SetFavorite{"photos.photo:c1", true}, R"({"SetFavorite":{"photo_id":"photos.photo:c1","favorite":true}})"},
      {A::SetFavorites{{"photos.photo:a", "photos.photo:b"}, false},
       R"({"SetFavorites":{"photo_ids":["photos.photo:a","photos.photo:b"],"favorite":false}})"},
      {A::SetFavorites{{}, true}, R"({"SetFavorites":{"photo_ids":[],"favorite":true}})"},
      {A::SetMetadata{"photos.photo:c1", "Trips", {"Zo\xC3\xAB"}, {}, std::nullopt},
       R"({"SetMetadata":{"photo_id":"photos.photo:c1","folder":"Trips","people":["Zo)"
       "\xC3\xAB"
       R"("],"tags":[],"captured_at":null}})"},
      {A::SetMetadataBatch{{"photos.photo:a"},
                           FieldEdit<std::string>::keep(),
                           LabelListEdit::clear(),
                           LabelListEdit::set({"sea", "sun"}),
                           FieldEdit<std::string>::clear(),
                           FieldEdit<PhotoLocation>::set(lake())},
       R"({"SetMetadataBatch":{"photo_ids":["photos.photo:a"],"folder":"Keep","people":"Clear",)"
       R"("tags":{"Set":["sea","sun"]},"captured_at":"Clear","location":{"Set":)" +
           kLake + "}}}"},
      {A::SetMetadataBatch{{},
                           FieldEdit<std::string>::set("Trips"),
                           LabelListEdit::add({"Zoe"}),
                           LabelListEdit::remove({"old"}),
                           FieldEdit<std::string>::set("2026-07-12"),
                           FieldEdit<PhotoLocation>::keep()},
       R"({"SetMetadataBatch":{"photo_ids":[],"folder":{"Set":"Trips"},"people":{"Add":["Zoe"]},)"
       R"("tags":{"Remove":["old"]},"captured_at":{"Set":"2026-07-12"},"location":"Keep"}})"},
      {A::SetMetadataBatch{{},
                           FieldEdit<std::string>::clear(),
                           LabelListEdit::keep(),
                           LabelListEdit::set({}),
                           FieldEdit<std::string>::keep(),
                           FieldEdit<PhotoLocation>::clear()},
       R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Clear","people":"Keep","tags":{"Set":[]},)"
       R"("captured_at":"Keep","location":"Clear"}})"},
      {A::SetPersonMembership{"Zoe", {"photos.photo:a"}},
       R"({"SetPersonMembership":{"person":"Zoe","photo_ids":["photos.photo:a"]}})"},
      {A::RenamePerson{"Zoe", "Zo\xC3\xAB"}, R"({"RenamePerson":{"from":"Zoe","to":"Zo)"
                                             "\xC3\xAB"
                                             R"("}})"},
      {A::RemovePerson{"Zoe"}, R"({"RemovePerson":{"person":"Zoe"}})"},
      {A::SetImageAnalysis{"photos.photo:c1", std::nullopt},
       R"({"SetImageAnalysis":{"photo_id":"photos.photo:c1","analysis":null}})"},
      {A::SetImageAnalysis{"photos.photo:c1", analysis()},
       R"({"SetImageAnalysis":{"photo_id":"photos.photo:c1","analysis":{"ocr_text":"","description":"dog",)"
       R"("objects":[],"pets":["dog"],"people":[],"provenance":)" +
           kAnalysisProv + R"(,"vision_provenance":)" + kAnalysisProv + "}}}"},
      {A::MergeImageAnalysis{"photos.photo:c1", ImageAnalysis{}},
       R"({"MergeImageAnalysis":{"photo_id":"photos.photo:c1","analysis":{"ocr_text":"","description":"",)"
       R"("objects":[],"pets":[],"people":[],"provenance":)" +
           kAnalysisProv + "}}}"},
      {A::SetPhotoLocation{"photos.photo:c1", PhotoLocation{-90, 180, std::nullopt, {}}},
       R"({"SetPhotoLocation":{"photo_id":"photos.photo:c1","location":{"latitude":-90.0,"longitude":180.0,)"
       R"("label":null,"provenance":)" +
           kProv + "}}}"},
      {A::ClearPhotoLocation{"photos.photo:c1"}, R"({"ClearPhotoLocation":{"photo_id":"photos.photo:c1"}})"},
      {A::CreateAlbum{"photos.album:trip", "Trip"}, R"({"CreateAlbum":{"id":"photos.album:trip","name":"Trip"}})"},
      {A::RenameAlbum{"photos.album:trip", "Trip \\ 2"},
       R"({"RenameAlbum":{"id":"photos.album:trip","name":"Trip \\ 2"}})"},
      {A::RemoveAlbum{"photos.album:trip"}, R"({"RemoveAlbum":{"id":"photos.album:trip"}})"},
      {A::SetAlbumMembership{"photos.album:trip", {"photos.photo:b", "photos.photo:a"}},
       R"({"SetAlbumMembership":{"album_id":"photos.album:trip","photo_ids":["photos.photo:b","photos.photo:a"]}})"},
      {A::SaveAlbum{"photos.album:trip", "Trip", {"photos.photo:a"}, true},
       R"({"SaveAlbum":{"id":"photos.album:trip","name":"Trip","photo_ids":["photos.photo:a"],"create":true}})"},
  };
}

// Each sample goes through two round trips, one as text and one as an encoded payload, and both
// must carry the same JSON. A new variant needs an entry in samples(), or the coverage check after
// the loop fails.
TEST(ActionJson, EveryVariantWritesItsFormAndReadsBack) {
  // One flag per variant, set by the action's index. Several samples may share a variant, so
  // counting samples would not prove coverage.
  std::vector<bool> covered(A::kVariantCount, false);
  for (const auto& s : samples()) {
    covered[s.action.index()] = true;
    EXPECT_EQ(s.action.serialize(), s.json);
    // Equality of the text alone would miss a field that is written but ignored on reading, so the
    // action read back is compared as a value too.
    auto back = A::deserialize(s.json);
    ASSERT_TRUE(back) << s.json << ": " << back.error().message();
    EXPECT_EQ(*back, s.action) << s.json;
    EXPECT_FALSE(back->query_flag());

    // The payload is read back from its bytes under the kind constant, so this also checks that
    // writer and reader agree on the encoding of the payload.
    auto encoded = photos_action_to_encoded(s.action);
    EXPECT_EQ(encoded.kind, "photos.action");
    EXPECT_EQ(encoded.payload_text(), s.json);
    auto decoded = read_photos_action_payload(kActionPayloadKind, encoded.payload);
    ASSERT_TRUE(decoded) << decoded.error().debug();
    EXPECT_EQ(*decoded, s.action);
  }
  // The names are looked up by the same index as the flags, so a failure says which variant has no
  // sample. This holds as long as the name list follows the order of the variants.
  for (size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << photos_action_variant_names()[i];
  // The count and both ends of the list are pinned, so adding a variant, or putting another one
  // first or last, has to be matched here.
  ASSERT_EQ(photos_action_variant_names().size(), 21u);
  EXPECT_EQ(photos_action_variant_names().front(), "SetEdits");
  EXPECT_EQ(photos_action_variant_names().back(), "SaveAlbum");
}

// Which fields of each variant may be left out of an object (the optional
// ones); every other field is required.
bool is_optional_field(std::string_view variant, std::string_view field) {
  // Being optional belongs to the variant and the field together: location may be left out of
  // RefreshImportedMetadata but not of SetPhotoLocation, and captured_at may be left out of
  // SetMetadata but not of SetMetadataBatch, where an unchanged value has to be given as "Keep". A
  // variant that gains an optional field needs an entry here, or the test below expects a missing
  // field error for it.
  return (variant == "RefreshImportedMetadata" && (field == "captured_at" || field == "location")) ||
         (variant == "SetMetadata" && (field == "folder" || field == "captured_at")) ||
         (variant == "SetImageAnalysis" && field == "analysis");
}

// The written object turned into the other forms the reader must take or refuse.
TEST(ActionJson, EveryVariantReadsBothFormsAndRefusesWhatIsMissing) {
  using vesk::json::Value;
  // The other forms are derived from the written text, so a new sample is tested in them without
  // further work. The array form depends on the JSON value giving its members in the order they
  // were written: for SetFavorite that is photo_id and then favorite, and sorted members would put
  // the boolean first.
  for (const auto& s : samples()) {
    Value outer = *vesk::json::parse(s.json);
    const std::string name = outer.begin().key();
    // A reference into outer, which therefore has to outlive the uses of fields below.
    const Value& fields = outer.begin().value();
    // The name is pasted in without escaping, which is enough because variant names are plain
    // identifiers.
    auto wrap = [&](const Value& content) { return R"({")" + name + R"(":)" + vesk::json::write(content) + "}"; };
    auto reads_as_sample = [&](const std::string& text) {
      // The failure is checked with EXPECT and the value only looked at under the if, so a refused
      // text is reported without touching a value that is not there, and the remaining forms are
      // still tried.
      auto r = A::deserialize(text);
      EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
      if (r) {
        EXPECT_EQ(*r, s.action) << text;
      }
    };
    auto refused_with = [&](const std::string& text, const std::string& error) {
      auto r = A::deserialize(text);
      // An ASSERT inside a lambda leaves the lambda and not the test, so it guards the use of
      // error() while the loop goes on.
      ASSERT_FALSE(r) << text;
      EXPECT_NE(r.error().message().find(error), std::string::npos) << text << "\n  gave: " << r.error().message();
    };

    // Array form: every field in declaration order.
    Value array = Value::array();
    // SetFavorite, for example, becomes ["photos.photo:c1",true].
    for (const auto& [key, value] : fields.items()) array.push_back(value);
    reads_as_sample(wrap(array));
    Value longer = array;
    // One element too many is reported as trailing characters and not as a wrong length, because
    // the reader has all its fields by then and expects the closing bracket.
    longer.push_back(0);
    refused_with(wrap(longer), "trailing characters");
    Value shorter = array;
    // In array form even an optional last field has to be there: RefreshImportedMetadata with two
    // of its three elements is refused, although its object form may omit location. The length in
    // the message is the number of elements found, so SetFavorite gives "invalid length 1" and
    // "with 2 elements". A variant of one field is left with [], length 0, and the singular
    // "element".
    shorter.erase(shorter.size() - 1);
    refused_with(wrap(shorter), "invalid length " + std::to_string(shorter.size()) +
                                    ", expected struct variant PhotosAction::" + name + " with " +
                                    std::to_string(array.size()) + " element" + (array.size() == 1 ? "" : "s"));

    // Object form: members in any order, unknown members skipped.
    Value reversed = Value::object();
    // Going backwards puts the last declared field first, so a reader that counted on declaration
    // order would fail.
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) reversed[it.key()] = it.value();
    // The unknown value is nested, so skipping it means passing over a whole object with an array
    // inside, not just one token.
    reversed["unknown"] = Value::parse(R"({"a":[1,{"b":null}]})");
    reads_as_sample(wrap(reversed));

    // Each field left out: an optional one reads as absent, a required one is
    // named (the first missing in declaration order).
    for (const auto& [key, value] : fields.items()) {
      // Works on a copy, because erasing from fields would disturb the loop that walks it.
      Value without = fields;
      without.erase(key);
      if (is_optional_field(name, key)) {
        // Success is the whole check here. The result need not equal the sample: SetMetadata
        // without its folder reads as no folder, while the sample has "Trips".
        auto r = A::deserialize(wrap(without));
        EXPECT_TRUE(r) << wrap(without);
      } else {
        refused_with(wrap(without), "missing field `" + key + "`");
      }
    }
    // With several fields missing at once the first declared one is reported: an empty SetFavorite
    // names photo_id and not favorite.
    Value empty = Value::object();
    if (!fields.empty() && !is_optional_field(name, fields.begin().key()))
      refused_with(wrap(empty), "missing field `" + fields.begin().key() + "`");
  }
}

// The error is looked for inside the message, so a row can leave out the line and column that the
// reader adds, or spell them out where the position is the point.
struct Refused {
  std::string input;
  std::string error;  // a part of the error text
};

// Each row is built to break one rule, and the expected text ties the refusal to that rule, so an
// input refused for another reason fails as well.
TEST(ActionJson, RefusesWhatIsNotAnAction) {
  // A valid crop, with integers accepted where floats are stored. The SetEdits rows that use it
  // can therefore fail only on what comes after it.
  const std::string crop = R"({"x":0,"y":0,"w":1,"h":1})";
  // The rows go from the outer shape of the text to field types, integer ranges, the edit values,
  // nested records and finally the end of the input. For u8, 256 is one too large and -1 too
  // small, while 1.0 and 1e0 are refused for being floating point even though they are whole; the
  // message quotes them as spelled. Columns count from 1: in the row ending in " x" the action
  // takes 32 characters and the space is skipped, so the error points at column 34.
  const Refused rows[] = {
      {R"({"Frobnicate":{}})",
       "unknown variant `Frobnicate`, expected one of `SetEdits`, `ImportPhoto`, `RefreshImportedMetadata`, "
       "`SelectPhoto`, `RemovePhoto`, `SetFavorite`, `SetFavorites`, `SetMetadata`, `SetMetadataBatch`, "
       "`SetPersonMembership`, `RenamePerson`, `RemovePerson`, `SetImageAnalysis`, `MergeImageAnalysis`, "
       "`SetPhotoLocation`, `ClearPhotoLocation`, `CreateAlbum`, `RenameAlbum`, `RemoveAlbum`, "
       "`SetAlbumMembership`, `SaveAlbum`"},
      {R"({"selectPhoto":{"photo_id":"p"}})", "unknown variant `selectPhoto`"},
      {R"("SelectPhoto")", "invalid type: unit variant, expected struct variant PhotosAction::SelectPhoto"},
      {R"("Frobnicate")", "unknown variant `Frobnicate`"},
      {R"({"SelectPhoto":{"photo_id":"p"},"RemovePhoto":{"photo_id":"p"}})", "expected `}` after the variant's value"},
      {R"({})", "empty map"},
      {"42", "invalid type: integer `42`, expected enum PhotosAction"},
      {"null", "expected enum PhotosAction"},
      {R"([{"SelectPhoto":{"photo_id":"p"}}])", "invalid type: sequence, expected enum PhotosAction"},
      {R"({"SelectPhoto":null})", "invalid type: null, expected struct variant PhotosAction::SelectPhoto"},
      {R"({"SetFavorite":{"photo_id":"p"}})", "missing field `favorite`"},
      {R"({"SetFavorite":{"photo_id":"p","photo_id":"q","favorite":true}})", "duplicate field `photo_id`"},
      {R"({"SetFavorite":{"photo_id":"p","favorite":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"({"SetFavorite":{"photo_id":7,"favorite":true}})", "invalid type: integer `7`, expected a string"},
      {R"({"SetFavorites":{"photo_ids":null,"favorite":true}})", "invalid type: null, expected a sequence"},
      {R"({"SetMetadata":{"photo_id":"p","people":[],"tags":null}})", "expected a sequence"},
      {R"({"SetEdits":[)" + crop + "]}",
       "invalid length 1, expected struct variant PhotosAction::SetEdits with 2 elements"},
      {R"({"SetEdits":[)" + crop + ",1,2]}", "trailing characters"},
      {R"({"SetEdits":{"crop":)" + crop + R"(,"rotate_quarters":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"SetEdits":{"crop":)" + crop + R"(,"rotate_quarters":-1}})", "invalid value: integer `-1`, expected u8"},
      {R"({"SetEdits":{"crop":)" + crop + R"(,"rotate_quarters":1.0}})", "floating point `1.0`, expected u8"},
      {R"({"SetEdits":{"crop":)" + crop + R"(,"rotate_quarters":1e0}})", "floating point `1e0`"},
      {R"({"SetEdits":{"crop":{"x":null,"y":0,"w":1,"h":1},"rotate_quarters":0}})", "expected f64"},
      {R"({"RefreshImportedMetadata":["p",null]})",
       "invalid length 2, expected struct variant PhotosAction::RefreshImportedMetadata with 3 elements"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":"Keep","tags":"Keep","captured_at":"Keep"}})",
       "missing field `location`"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Set","people":"Keep","tags":"Keep","captured_at":"Keep",)"
       R"("location":"Keep"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":"Add","tags":"Keep","captured_at":"Keep",)"
       R"("location":"Keep"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Drop","people":"Keep","tags":"Keep","captured_at":"Keep",)"
       R"("location":"Keep"}})",
       "unknown variant `Drop`, expected one of `Keep`, `Clear`, `Set`"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":{"Drop":[]},"tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "unknown variant `Drop`, expected one of `Keep`, `Clear`, `Set`, `Add`, `Remove`"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":{"Keep":1},"people":"Keep","tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":{"Set":null},"people":"Keep","tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "invalid type: null, expected a string"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":{"Set":"Zoe"},"tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "invalid type: string \"Zoe\", expected a sequence"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":{"Set":[],"Add":[]},"tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "expected `}` after the variant's value"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":{},"people":"Keep","tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "invalid type: empty map, expected enum FieldEdit"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":7,"people":"Keep","tags":"Keep",)"
       R"("captured_at":"Keep","location":"Keep"}})",
       "invalid type: integer `7`, expected enum FieldEdit"},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Keep","people":"Keep","tags":"Keep",)"
       R"("captured_at":"Keep","location":{"Set":{"latitude":1}}}})",
       "missing field `longitude`"},
      {R"({"SetPhotoLocation":{"photo_id":"p","location":{"latitude":null,"longitude":8}}})",
       "invalid type: null, expected f64"},
      {R"({"ImportPhoto":{"photo":{"id":"p"}}})", "missing field `image`"},
      {R"({"SetImageAnalysis":{"photo_id":"p","analysis":{"objects":null}}})", "expected a sequence"},
      {"{\"SelectPhoto\":{\"photo_id\":\"\xFF\"}}", "invalid UTF-8 in string"},
      {R"({"SelectPhoto":{"photo_id":"p"}} x)", "trailing characters at line 1 column 34"},
      {"{\"SelectPhoto\":{\"photo_id\":\"p\"}}\n}", "trailing characters at line 2 column 1"},
      {R"({"SelectPhoto":{"photo_id":"p")", "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& row : rows) {
    auto r = A::deserialize(row.input);
    // An accepted row ends the test, since there is no error to look at; a wrong message is
    // reported and the next row still runs.
    ASSERT_FALSE(r) << row.input;
    EXPECT_NE(r.error().message().find(row.error), std::string::npos)
        << row.input << "\n  gave: " << r.error().message();
  }
}

// Inputs that differ from what serialize writes but must still be accepted. There is no text round
// trip to lean on, so each row states the expected action by hand.
TEST(ActionJson, ReadsWhatTheRulesAllow) {
  struct Row {
    std::string input;
    A expected;
  };
  const std::string crop = R"({"x":0,"y":0,"w":1,"h":1})";
  // Nested records are more lenient than the action itself in array form: a location of [1,2]
  // leaves label and provenance at their defaults, and a photo may stop after its image, whereas
  // an action's own array must be complete. An edit without content may be a plain string or an
  // object holding null, so "Clear" and {"Clear":null} mean the same. The reader also keeps
  // rotate_quarters as given: 7 and 255 come back unchanged and are not reduced to a single turn.
  const Row rows[] = {
      {R"({"SelectPhoto":{"extra":{"a":[1]},"photo_id":"p","more":[1,2],"n":-3.5e2}})", A::SelectPhoto{"p"}},
      {R"({"RefreshImportedMetadata":{"photo_id":"p"}})", A::RefreshImportedMetadata{"p", std::nullopt, std::nullopt}},
      {R"({"RefreshImportedMetadata":["p",null,null]})", A::RefreshImportedMetadata{"p", std::nullopt, std::nullopt}},
      {R"({"SetImageAnalysis":{"photo_id":"p","analysis":null}})", A::SetImageAnalysis{"p", std::nullopt}},
      {R"({"SetImageAnalysis":{"photo_id":"p","analysis":{}}})", A::SetImageAnalysis{"p", ImageAnalysis{}}},
      {R"({"SetEdits":[)" + crop + ",1]}", A::SetEdits{Rect01{0, 0, 1, 1}, 1}},
      {R"({"SetEdits":{"rotate_quarters":7,"crop":[0,0,1,1]}})", A::SetEdits{Rect01{0, 0, 1, 1}, 7}},
      {R"({"SetEdits":{"crop":)" + crop + R"(,"rotate_quarters":255}})", A::SetEdits{Rect01{0, 0, 1, 1}, 255}},
      {R"({"SetMetadataBatch":{"photo_ids":[],"folder":{"Clear":null},"people":{"Keep":null},"tags":{"Clear":null},)"
       R"("captured_at":{"Keep":null},"location":{"Set":[1,2]}}})",
       A::SetMetadataBatch{{},
                           FieldEdit<std::string>::clear(),
                           LabelListEdit::keep(),
                           LabelListEdit::clear(),
                           FieldEdit<std::string>::keep(),
                           FieldEdit<PhotoLocation>::set(PhotoLocation{1, 2, {}, {}})}},
      {" \t\r\n{\"RemovePerson\":{\"person\":\"Zoe\"}} \n\t ", A::RemovePerson{"Zoe"}},
      {R"({"ImportPhoto":{"photo":["p",["a","a",1,1]]}})",
       A::ImportPhoto{LibraryPhoto{"p", OpenImage{"a", "a", 1, 1, std::nullopt}, false, {}, {}, {}, {}, {}, {}}}},
  };
  for (const auto& row : rows) {
    auto r = A::deserialize(row.input);
    // Stops at the first refused row, because the comparison after it needs a value.
    ASSERT_TRUE(r) << row.input << ": " << r.error().message();
    EXPECT_EQ(*r, row.expected) << row.input;
  }
}

// JSON has no number for NaN, so writing it loses the value without an error from serialize. The
// loss shows on reading, where null is refused for a required f64 instead of turning into 0.
TEST(ActionJson, ANonFiniteCoordinateIsWrittenAsNullAndDoesNotReadBack) {
  A action = A::SetPhotoLocation{"p", PhotoLocation{std::nan(""), 8, std::nullopt, {}}};
  // The longitude of 8 is finite, so the latitude alone is what makes this text unreadable.
  std::string json = action.serialize();
  EXPECT_NE(json.find(R"("latitude":null)"), std::string::npos) << json;
  EXPECT_FALSE(A::deserialize(json));
}

TEST(ActionJson, NestingBeyondTheReadersLimitIsAnError) {
  // The brackets are balanced and sit under an unknown member, so depth is the sole reason to
  // refuse the text. It shows that the limit also holds for values that are skipped and not
  // stored.
  std::string deep =
      R"({"SelectPhoto":{"photo_id":"p","x":)" + std::string(10000, '[') + std::string(10000, ']') + "}}";
  auto r = A::deserialize(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
}

// A failed read has to keep both the payload's kind and the JSON reader's own message with its
// position, since the caller sees this error and not the one underneath.
TEST(ActionPayload, AnUnreadablePayloadIsADecodeErrorNamingTheKind) {
  std::string text = R"({"Frobnicate":{}})";
  // The payload reader takes bytes and not a string, so the text is copied over as it is, without
  // a terminating zero.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  auto r = read_photos_action_payload(kActionPayloadKind, bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), vesk_actions::ActionError::Kind::Decode);
  EXPECT_EQ(r.error().payload_kind(), "photos.action");
  EXPECT_NE(r.error().message().find("unknown variant `Frobnicate`"), std::string::npos);
  EXPECT_NE(r.error().message().find("at line 1 column"), std::string::npos) << r.error().message();

  // The kind passed in labels the result and has no effect on the JSON, which is the plain form of
  // the action. Unlike photos_action_to_encoded, this call returns a result that may hold an
  // error, so it is checked before use.
  auto other = encode_photos_action("photos.other", A::RemoveAlbum{"photos.album:a"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, "photos.other");
  EXPECT_EQ(other->payload_text(), R"({"RemoveAlbum":{"id":"photos.album:a"}})");
}

// The debug text is a format of its own, apart from the JSON: field names are unquoted, an unset
// optional is None, and an edit shows its content in parentheses.
TEST(ActionDebug, NamesTheVariantAndEachField) {
  // The wrapping A(...) turns the variant's struct into a PhotosAction, which is the type that has
  // debug_text.
  EXPECT_EQ(A(A::SetFavorite{"photos.photo:a", true}).debug_text(),
            R"(SetFavorite { photo_id: "photos.photo:a", favorite: true })");
  // Goes through edits with and without content, and down into a nested record: the integers 1 and
  // 2 given as coordinates print as 1.0 and 2.0, and the default provenance is spelled out in
  // full.
  EXPECT_EQ(A(A::SetMetadataBatch{{"p"},
                                  FieldEdit<std::string>::set("Trips"),
                                  LabelListEdit::add({"Zoe"}),
                                  LabelListEdit::keep(),
                                  FieldEdit<std::string>::clear(),
                                  FieldEdit<PhotoLocation>::set(PhotoLocation{1, 2, std::nullopt, {}})})
                .debug_text(),
            R"(SetMetadataBatch { photo_ids: ["p"], folder: Set("Trips"), people: Add(["Zoe"]), tags: Keep, )"
            R"(captured_at: Clear, location: Set(PhotoLocation { latitude: 1.0, longitude: 2.0, label: None, )"
            R"(provenance: LocationProvenance { source: "user", scope: "shared" } }) })");
  EXPECT_EQ(A(A::SetImageAnalysis{"p", std::nullopt}).debug_text(),
            R"(SetImageAnalysis { photo_id: "p", analysis: None })");
  // name() gives the bare variant name, the same word that is the key in the JSON.
  EXPECT_EQ(A(A::SelectPhoto{"p"}).name(), "SelectPhoto");
}

}  // namespace
}  // namespace photos
