// The photo library's records: their exact JSON, what the strict reader takes
// and refuses in both forms, round trips, and the label keys.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "apps/photos/record_json.hpp"
#include "apps/photos/records.hpp"

namespace photos {
namespace {

// The JSON of an AnalysisProvenance nobody has filled in: source and scope have defaults, the
// other five are empty. Several expectations below splice it in, so a changed default or field
// order shows up in all of them.
const std::string kDefaultProvenance =
    R"({"source":"user","engine":"","model_id":"","model_revision":"","language":"","content":"","scope":"shared"})";

// Whole texts are compared, so these fix the field order, the lack of white space and the way
// absent values are written: content, folder, location and the like stay in the record as null.
TEST(RecordJson, WritesTheExactCompactForms) {
  EXPECT_EQ(to_json(OpenImage{"/p/a.jpg", "a.jpg", 4000, 3000, std::nullopt}),
            R"({"path":"/p/a.jpg","name":"a.jpg","width":4000,"height":3000,"content":null})");
  EXPECT_EQ(to_json(LocationProvenance{}), R"({"source":"user","scope":"shared"})");
  EXPECT_EQ(to_json(AnalysisProvenance{}), kDefaultProvenance);
  EXPECT_EQ(to_json(MetadataIndexEntry{"Lake", 3}), R"({"label":"Lake","count":3})");
  // An empty analysis still writes its whole provenance, but says nothing of the OCR and vision
  // provenances, which are left out when absent.
  EXPECT_EQ(
      to_json(ImageAnalysis{}),
      R"({"ocr_text":"","description":"","objects":[],"pets":[],"people":[],"provenance":)" + kDefaultProvenance + "}");
  LibraryPhoto bare;
  bare.id = "photos.photo:path:/p/a.jpg";
  bare.image = OpenImage{"/p/a.jpg", "a.jpg", 1, 2, std::nullopt};
  EXPECT_EQ(to_json(bare),
            R"({"id":"photos.photo:path:/p/a.jpg","image":{"path":"/p/a.jpg","name":"a.jpg","width":1,"height":2,)"
            R"("content":null},"favorite":false,"folder":null,"people":[],"tags":[],"captured_at":null,)"
            R"("location":null,"analysis":null})");
  EXPECT_EQ(to_json(Edits{Rect01{0.1, 0.1, 0.5, 0.5}, 1}),
            R"({"crop":{"x":0.1,"y":0.1,"w":0.5,"h":0.5},"rotate_quarters":1})");
}

// These two fields are the exception to writing null for an absent optional. Each is tried without
// the other, to show that the comma and the key come and go together.
TEST(RecordJson, ComponentProvenancesAreWrittenOnlyWhenPresent) {
  ImageAnalysis a;
  a.ocr_text = "EXIT";
  a.ocr_provenance = AnalysisProvenance{"local-ocr", "e", "", "", "en", "", "shared"};
  EXPECT_EQ(to_json(a), R"({"ocr_text":"EXIT","description":"","objects":[],"pets":[],"people":[],"provenance":)" +
                            kDefaultProvenance +
                            R"(,"ocr_provenance":{"source":"local-ocr","engine":"e","model_id":"",)"
                            R"("model_revision":"","language":"en","content":"","scope":"shared"}})");
  a.ocr_provenance.reset();
  a.vision_provenance = AnalysisProvenance{};
  EXPECT_EQ(to_json(a), R"({"ocr_text":"EXIT","description":"","objects":[],"pets":[],"people":[],"provenance":)" +
                            kDefaultProvenance + R"(,"vision_provenance":)" + kDefaultProvenance + "}");
}

TEST(RecordJson, TextEscapesAndNumberForms) {
  struct Row {
    std::string text;
    std::string json;
  };
  const Row texts[] = {
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f a/b \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x93\xB7", "\"\x7f a/b \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x93\xB7\""},
  };
  for (const auto& row : texts) EXPECT_EQ(to_json(row.text), row.json);

  struct Number {
    double value;
    std::string json;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A float keeps a mark of being one, so 47 is written 47.0, and the sign of negative zero
  // survives. The digits are enough to get the same double back, as 0.30000000000000004 shows.
  // JSON has no form for NaN or the infinities, so they become null.
  const Number numbers[] = {{0.1, "0.1"},    {47, "47.0"},      {-0.0, "-0.0"},
                            {1e-7, "1e-07"}, {1e300, "1e+300"}, {0.30000000000000004, "0.30000000000000004"},
                            {nan, "null"},   {inf, "null"},     {-inf, "null"}};
  for (const auto& n : numbers) {
    // The value goes in as the first member of a Rect01, so the text around it is the same for
    // each row.
    EXPECT_EQ(to_json(Rect01{n.value, 0, 1, 1}), R"({"x":)" + n.json + R"(,"y":0.0,"w":1.0,"h":1.0})") << n.json;
  }
}

// Writing and reading aren't symmetric here: NaN is written as null, but a latitude must be a
// number, so the reader refuses the whole location instead of inventing a coordinate.
TEST(RecordJson, ANumberThatIsNotFiniteDoesNotReadBack) {
  PhotoLocation at{std::numeric_limits<double>::quiet_NaN(), 8, std::nullopt, {}};
  std::string json = to_json(at);
  EXPECT_EQ(json, R"({"latitude":null,"longitude":8.0,"label":null,"provenance":{"source":"user","scope":"shared"}})");
  auto back = from_json<PhotoLocation>(json);
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().message().find("invalid type: null, expected f64"), std::string::npos)
      << back.error().message();
}

// ---- reading ----

template <class T>
std::string refusal(std::string_view text) {
  // A text that is read gives "<read>", which matches none of the expected errors, so a row that
  // should have been refused fails and says why.
  auto r = from_json<T>(text);
  return r ? std::string("<read>") : r.error().message();
}

// One row of the refusal table. Each instance of refusal has the same signature whatever its
// record type, so a plain function pointer lets a single table cover them all.
struct Refused {
  std::string (*read)(std::string_view);
  std::string input;
  std::string error;  // a part of the error text
};

TEST(RecordJson, RefusesWhatIsNotARecordOfItsType) {
  // Some rows sit just past a limit: 4294967296 is 2^32 for a u32, 256 for a u8, and
  // 18446744073709551616 is 2^64 for a u64. Of several missing fields the first declared is named:
  // with only height and path given, that is name, not width. Positions count from one, and a
  // missing field is reported at the closing brace, column 15 of {"latitude":47}. An array too
  // short for its required fields is told the full number of fields, though trailing defaulted
  // ones may be left out.
  const Refused rows[] = {
      // missing fields, named in declaration order
      {&refusal<PhotoLocation>, R"({"latitude":47})", "missing field `longitude` at line 1 column 15"},
      {&refusal<PhotoLocation>, R"({"Latitude":47,"longitude":8})", "missing field `latitude`"},
      {&refusal<OpenImage>, R"({})", "missing field `path`"},
      {&refusal<OpenImage>, R"({"height":1,"path":"a"})", "missing field `name`"},
      {&refusal<LibraryPhoto>, R"({"image":{"path":"a","name":"a","width":1,"height":1}})", "missing field `id`"},
      {&refusal<OcrAnalysisComponent>, R"({"text":""})", "missing field `provenance`"},
      {&refusal<VisionAnalysisComponent>, R"({"description":"","objects":[],"provenance":{}})", "missing field `pets`"},
      {&refusal<Album>, R"({"id":"photos.album:a"})", "missing field `name`"},
      // a field given twice (a member that names no field may repeat: see the reading test)
      {&refusal<MetadataIndexEntry>, R"({"label":"x","label":"y","count":1})", "duplicate field `label`"},
      {&refusal<MetadataIndexEntry>, R"({"label":"x","count":1,"count":2})", "duplicate field `count`"},
      // unsigned integers
      {&refusal<OpenImage>, R"({"path":"a","name":"a","width":4294967296,"height":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {&refusal<OpenImage>, R"({"path":"a","name":"a","width":-1,"height":1})",
       "invalid value: integer `-1`, expected u32"},
      {&refusal<OpenImage>, R"({"path":"a","name":"a","width":1.0,"height":1})",
       "invalid type: floating point `1.0`, expected u32"},
      {&refusal<OpenImage>, R"({"path":"a","name":"a","width":1e2,"height":1})", "floating point `1e2`"},
      {&refusal<OpenImage>, R"({"path":"a","name":"a","width":"1","height":1})",
       "invalid type: string \"1\", expected u32"},
      {&refusal<Edits>, R"({"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":256})",
       "invalid value: integer `256`, expected u8"},
      {&refusal<MetadataIndexEntry>, R"({"label":"x","count":18446744073709551616})", "expected u64"},
      {&refusal<MetadataIndexEntry>, R"({"label":"x","count":-0})", "expected u64"},
      // floats
      {&refusal<PhotoLocation>, R"({"latitude":"47","longitude":8})", "invalid type: string \"47\", expected f64"},
      {&refusal<PhotoLocation>, R"({"latitude":1e400,"longitude":8})", "number out of range"},
      {&refusal<Rect01>, R"({"x":null,"y":0,"w":1,"h":1})", "invalid type: null, expected f64"},
      // defaulted fields given as null; only an optional takes null
      {&refusal<LibraryPhoto>, R"(["i",["a","a",1,1],null])", "invalid type: null, expected a boolean"},
      {&refusal<LibraryPhoto>, R"({"id":"i","image":["a","a",1,1],"people":null})",
       "invalid type: null, expected a sequence"},
      {&refusal<AnalysisProvenance>, R"({"source":null})", "invalid type: null, expected a string"},
      {&refusal<ImageAnalysis>, R"({"provenance":null})", "expected struct AnalysisProvenance"},
      {&refusal<LibraryPhoto>, R"({"id":"i","image":["a","a",1,1],"tags":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      // the array form's lengths
      {&refusal<OpenImage>, R"(["a","a",1])", "invalid length 3, expected struct OpenImage with 5 elements"},
      {&refusal<OpenImage>, R"(["a","a",1,1,null,0])", "invalid length 6, expected fewer elements in array"},
      {&refusal<Rect01>, R"([0,0,1])", "invalid length 3, expected struct Rect01 with 4 elements"},
      {&refusal<Edits>, R"([[0,0,1,1]])", "invalid length 1, expected struct Edits with 2 elements"},
      {&refusal<LibraryPhoto>, R"(["i"])", "invalid length 1, expected struct LibraryPhoto with 9 elements"},
      {&refusal<LibraryPhoto>, R"(["i",["a","a",1,1],false,null,[],[],null,null,null,1])",
       "invalid length 10, expected fewer elements in array"},
      {&refusal<Album>, R"(["photos.album:a"])", "invalid length 1, expected struct Album with 3 elements"},
      {&refusal<OcrAnalysisComponent>, R"([""])",
       "invalid length 1, expected struct OcrAnalysisComponent with 2 elements"},
      {&refusal<VisionAnalysisComponent>, R"(["",[],[]])",
       "invalid length 3, expected struct VisionAnalysisComponent with 4 elements"},
      {&refusal<PhotoLocation>, R"([47])", "invalid length 1, expected struct PhotoLocation with 4 elements"},
      {&refusal<MetadataIndexEntry>, R"(["x"])",
       "invalid length 1, expected struct MetadataIndexEntry with 2 elements"},
      {&refusal<MetadataIndexEntry>, R"(["x",3,4])", "invalid length 3, expected fewer elements in array"},
      {&refusal<PhotoLibrary>, R"([[],[],[]])", "invalid length 3, expected fewer elements in array"},
      {&refusal<AnalysisProvenance>, R"(["","","","","","","",""])", "invalid length 8"},
      {&refusal<LocationProvenance>, R"(["user","shared",""])", "invalid length 3"},
      {&refusal<ImageAnalysis>, R"(["","",[],[],[],{},null,null,0])", "invalid length 9"},
      // the wrong kind of JSON value, named against the record
      {&refusal<OpenImage>, R"("a.jpg")", "invalid type: string \"a.jpg\", expected struct OpenImage"},
      {&refusal<Rect01>, "1", "invalid type: integer `1`, expected struct Rect01"},
      {&refusal<Edits>, "true", "invalid type: boolean `true`, expected struct Edits"},
      {&refusal<LibraryPhoto>, "null", "invalid type: null, expected struct LibraryPhoto"},
      {&refusal<Album>, "0.5", "invalid type: floating point `0.5`, expected struct Album"},
      {&refusal<PhotoLibrary>, R"("")", "expected struct PhotoLibrary"},
      {&refusal<ImageAnalysis>, "null", "expected struct ImageAnalysis"},
      {&refusal<OcrAnalysisComponent>, "null", "expected struct OcrAnalysisComponent"},
      {&refusal<VisionAnalysisComponent>, "null", "expected struct VisionAnalysisComponent"},
      {&refusal<AnalysisProvenance>, "null", "expected struct AnalysisProvenance"},
      {&refusal<PhotoLocation>, "null", "expected struct PhotoLocation"},
      {&refusal<LocationProvenance>, "null", "expected struct LocationProvenance"},
      {&refusal<MetadataIndexEntry>, "null", "expected struct MetadataIndexEntry"},
      {&refusal<PhotoLibrary>, R"({"photos":{}})", "invalid type: map, expected a sequence"},
      // one value and nothing after it but white space
      {&refusal<LocationProvenance>, "{} x", "trailing characters at line 1 column 4"},
      {&refusal<LocationProvenance>, "{}{}", "trailing characters"},
      {&refusal<LocationProvenance>, "", "EOF while parsing a value"},
      {&refusal<LocationProvenance>, "\n {", "EOF while parsing an object at line 2 column 2"},
      // texts
      {&refusal<LocationProvenance>, "{\"source\":\"a\xFF\"}", "invalid UTF-8 in string"},
      {&refusal<LocationProvenance>, "{\"source\":\"a\xC3\"}", "invalid UTF-8 in string"},
      {&refusal<LocationProvenance>, R"({"source":"\ud800"})", "unexpected end of hex escape"},
      {&refusal<LocationProvenance>, R"({"source":"\udc00"})", "lone leading surrogate"},
      {&refusal<LocationProvenance>, "{\"source\":\"a\tb\"}", "control character"},
      {&refusal<LocationProvenance>, R"({"source":"\q"})", "invalid escape"},
      // skipped members must still be well-formed
      {&refusal<MetadataIndexEntry>, R"({"label":"x","count":1,"extra":[1,}]})", "expected value"},
      {&refusal<MetadataIndexEntry>, R"({"label":"x","count":1,"extra":tru})", "expected ident"},
  };
  for (const auto& row : rows) {
    std::string error = row.read(row.input);
    // Only a part of the message has to match, so rows can leave out the position. On failure the
    // input and the full message are both shown.
    EXPECT_NE(error.find(row.error), std::string::npos) << row.input << "\n  gave: " << error;
  }
}

// The nesting sits in a member that names no field, so skipping a value has to count depth too.
// Five thousand levels must end in an error, not in an exhausted stack. The hundred levels below
// must still pass; the exact limit between the two isn't fixed here.
TEST(RecordJson, NestingBeyondTheReadersLimitIsAReadingError) {
  std::string deep = R"({"label":"x","count":1,"extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  auto r = from_json<MetadataIndexEntry>(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
  std::string fine = R"({"label":"x","count":1,"extra":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(from_json<MetadataIndexEntry>(fine));
}

// Defaulted fields may be missing in both forms. The object form takes its members in any order,
// while the array form fills fields from the front and may stop once the required ones are there.
TEST(RecordJson, ReadsDefaultsSkippedMembersAndBothForms) {
  auto analysis = from_json<ImageAnalysis>("{}");
  ASSERT_TRUE(analysis);
  EXPECT_EQ(*analysis, ImageAnalysis{});
  EXPECT_FALSE(analysis->ocr_provenance);
  // Reading "{}" must not bring the OCR and vision provenances into being, or the analysis would
  // be written back with members it never had.
  EXPECT_EQ(to_json(*analysis), R"({"ocr_text":"","description":"","objects":[],"pets":[],"people":[],"provenance":)" +
                                    kDefaultProvenance + "}");
  EXPECT_EQ(*from_json<ImageAnalysis>("[]"), ImageAnalysis{});
  EXPECT_EQ(*from_json<AnalysisProvenance>("{}"), AnalysisProvenance{});
  EXPECT_EQ(from_json<AnalysisProvenance>("{}")->source, "user");
  EXPECT_EQ(from_json<AnalysisProvenance>("{}")->scope, "shared");
  EXPECT_EQ(*from_json<LocationProvenance>(" {} "), (LocationProvenance{"user", "shared"}));
  EXPECT_EQ(*from_json<PhotoLibrary>("{}"), PhotoLibrary{});
  EXPECT_EQ(*from_json<PhotoLibrary>("[]"), PhotoLibrary{});

  // The reading the next three inputs must share: object, array, and an object in another order.
  const PhotoLocation lake{47.0, 8.0, std::nullopt, LocationProvenance{"user", "shared"}};
  EXPECT_EQ(*from_json<PhotoLocation>(R"({"latitude":47,"longitude":8})"), lake);
  EXPECT_EQ(*from_json<PhotoLocation>(R"([47,8])"), lake);
  // Field names match by case, so "Latitude" is a member that names no field. It is skipped, and
  // the latitude stays 47 instead of becoming 1.
  EXPECT_EQ(*from_json<PhotoLocation>(R"({"longitude":8,"latitude":47,"label":null,"Latitude":1})"), lake);
  // Defaults apply inside a nested record as well: the provenance gives only its source, and the
  // scope is filled in as "shared".
  EXPECT_EQ(*from_json<PhotoLocation>(R"([47,8,"Lake",{"source":"map"}])"),
            (PhotoLocation{47, 8, "Lake", LocationProvenance{"map", "shared"}}));

  const OpenImage image{"a", "a", 1, 1, std::nullopt};
  EXPECT_EQ(*from_json<OpenImage>(R"({"path":"a","name":"a","width":1,"height":1})"), image);
  EXPECT_EQ(*from_json<OpenImage>(R"({"path":"a","name":"a","width":1,"height":1,"content":null})"), image);
  EXPECT_EQ(*from_json<OpenImage>(R"(["a","a",1,1])"), image);
  // 4294967295 is the largest u32, one below the value the refusal table rejects.
  EXPECT_EQ(*from_json<OpenImage>(R"(["a","a",4294967295,0,"c"])"), (OpenImage{"a", "a", 4294967295u, 0, "c"}));

  // 255 is the largest u8. The reader checks that the number fits its type, not that it makes
  // sense as a count of quarter turns.
  EXPECT_EQ(from_json<Edits>(R"({"crop":[0,0,1,1],"rotate_quarters":255})")->rotate_quarters, 255);
  EXPECT_EQ(*from_json<MetadataIndexEntry>(R"({"label":"x","count":1,"extra":{"a":[1,2]}})"),
            (MetadataIndexEntry{"x", 1}));
  // A member that names no field is skipped however often it comes.
  EXPECT_EQ(*from_json<MetadataIndexEntry>(R"({"label":"x","n":1,"count":1,"n":{"a":1,"a":2}})"),
            (MetadataIndexEntry{"x", 1}));
  EXPECT_EQ(*from_json<MetadataIndexEntry>(R"(["x",3])"), (MetadataIndexEntry{"x", 3}));
  // The largest u64, 2^64 - 1. A reader that went through a double would lose it, since a double
  // has 53 bits of precision and would round it to 2^64.
  EXPECT_EQ(from_json<MetadataIndexEntry>(R"(["x",18446744073709551615])")->count,
            std::numeric_limits<uint64_t>::max());

  // Two elements are enough for a photograph, since the other seven fields have defaults. The
  // image inside it is in array form too, so the forms nest.
  auto photo = from_json<LibraryPhoto>(R"(["photos.photo:path:a",["a","a",1,1]])");
  ASSERT_TRUE(photo);
  LibraryPhoto expected;
  expected.id = "photos.photo:path:a";
  expected.image = image;
  EXPECT_EQ(*photo, expected);
  // Writing the defaults out gives the same record as leaving them out, and the outer object can
  // hold an image in array form.
  EXPECT_EQ(*from_json<LibraryPhoto>(R"({"id":"photos.photo:path:a","image":["a","a",1,1],"folder":null,)"
                                     R"("tags":[],"favorite":false})"),
            expected);

  auto album = from_json<Album>(R"(["photos.album:trip","Trip"])");
  ASSERT_TRUE(album);
  EXPECT_EQ(*album, (Album{"photos.album:trip", "Trip", {}}));
  EXPECT_EQ(from_json<std::string>(R"("\u00e9\ud83d\udcf7\/")").value(), "\xC3\xA9\xF0\x9F\x93\xB7/");
  // White space is allowed around the value and between its elements. A float field also takes
  // whole numbers and exponents, so 1e0 and 1 both read as 1.
  EXPECT_EQ(*from_json<Rect01>(" \t\r\n[0, 0.25 ,1e0,\n1]\n"), (Rect01{0, 0.25, 1, 1}));
}

// ---- round trips ----

AnalysisProvenance vision_provenance() {
  // The seven values all differ, so a field read into another one's place breaks the comparison.
  return {"local-vision", "vesk-vision", "m-1", std::string(40, 'a'), "en", std::string(64, 'c'), "shared"};
}

// Fills every field. The texts hold quotes, a newline, a tab and two-byte characters, so the
// escapes are tried in both directions, and the OCR provenance differs from the vision one, so the
// two can't be swapped unseen.
ImageAnalysis full_analysis() {
  ImageAnalysis a;
  a.ocr_text = "EXIT \"7\"\n\tline";
  a.description = "a dog on a \xC3\xA9t\xC3\xA9 beach";
  a.objects = {"dog", "ball"};
  a.pets = {"dog"};
  a.people = {"Zoe"};
  a.provenance = vision_provenance();
  a.ocr_provenance = AnalysisProvenance{"local-ocr", "ocr", "", "", "fr", "", "shared"};
  a.vision_provenance = vision_provenance();
  return a;
}

LibraryPhoto full_photo() {
  LibraryPhoto p;
  // The id ends in the same 64 characters as the image's content below, the form from_open_image
  // gives a photograph that has content.
  p.id = "photos.photo:" + std::string(64, 'c');
  p.image = OpenImage{"beach.jpg", "beach.jpg", 4032, 3024, std::string(64, 'c')};
  p.favorite = true;
  p.folder = "Holidays/2026";
  // Neither sorted nor alike in case, so a reader that sorted the names or merged Anna with anna
  // would fail the round trip.
  p.people = {"Zoe", "anna", "Anna"};
  // The length 4 covers the control byte and the three letters after it.
  p.tags = {"sea", std::string("\x01odd", 4)};
  // The capture time is kept as text, so its fraction and offset have to come back unchanged.
  p.captured_at = "2026-07-12T10:30:00.25+02:00";
  p.location = PhotoLocation{-33.865143, 151.2099, "Harbour", LocationProvenance{"exif", "shared"}};
  p.analysis = full_analysis();
  return p;
}

// Writes, reads and writes again. It can't be used for a record holding NaN, which is written as
// null and wouldn't equal itself anyway.
template <class T>
void expect_round_trip(const T& value) {
  std::string json = to_json(value);
  auto back = from_json<T>(json);
  // This has to be fatal, since the lines below use the value. The error text is put together only
  // on failure, when there is an error to ask for.
  ASSERT_TRUE(back) << json << ": " << back.error().message();
  EXPECT_EQ(*back, value) << json;
  // Catches what equality lets through: -0.0 equals 0.0, but the two are written differently.
  EXPECT_EQ(to_json(*back), json);
}

TEST(RecordJson, EveryWrittenRecordReadsBackEqual) {
  expect_round_trip(OpenImage{"/home/z/a b.png", "a b.png", 0, 4294967295u, std::nullopt});
  expect_round_trip(OpenImage{"x", "x", 1, 1, "c0ffee"});
  // One third needs nearly all the digits a double has, and 5e-324 is the smallest positive
  // double, so a writer that shortened too far or a reader that flushed to zero would fail.
  expect_round_trip(Rect01{0.1, 1.0 / 3.0, 0.5, 5e-324});
  expect_round_trip(Edits{Rect01{0, 0, 1, 1}, 3});
  expect_round_trip(full_photo());
  LibraryPhoto bare;
  bare.id = "photos.photo:path:a";
  bare.image = OpenImage{"a", "a", 1, 1, std::nullopt};
  expect_round_trip(bare);
  expect_round_trip(full_analysis());
  expect_round_trip(ImageAnalysis{});
  // The full analysis has OCR and vision contents, so both components are there to be taken out.
  expect_round_trip(*full_analysis().ocr_component());
  expect_round_trip(*full_analysis().vision_component());
  expect_round_trip(vision_provenance());
  expect_round_trip(AnalysisProvenance{});
  expect_round_trip(PhotoLocation{90, -180, std::nullopt, {}});
  expect_round_trip(LocationProvenance{"device", "private"});
  expect_round_trip(MetadataIndexEntry{"Zo\xC3\xAB", std::numeric_limits<uint64_t>::max()});
  // the plain values of the document's cells
  expect_round_trip(true);
  expect_round_trip(std::string("Holidays \"26\""));
  expect_round_trip(uint8_t{7});
  expect_round_trip(std::vector<std::string>{"photos.photo:a", "photos.photo:b"});
  // The type is spelled out because an empty optional carries no value to show what it could hold;
  // the same text, null, has to read back as an empty optional of each type.
  expect_round_trip(std::optional<std::string>{});
  expect_round_trip(std::optional<std::string>{"2026-07-12"});
  expect_round_trip(std::optional<OpenImage>{});
  expect_round_trip(std::optional<ImageAnalysis>{full_analysis()});
  expect_round_trip(std::optional<OcrAnalysisComponent>{});
  expect_round_trip(std::optional<VisionAnalysisComponent>{full_analysis().vision_component()});
  expect_round_trip(std::optional<PhotoLocation>{PhotoLocation{1, 2, "x", {}}});
  // A round trip shows only that writing and reading agree, so the text itself is fixed here.
  EXPECT_EQ(to_json(std::optional<PhotoLocation>{}), "null");
}

TEST(RecordJson, ReadsAWholeLibraryInEitherForm) {
  LibraryPhoto p = full_photo();
  // Mixes the forms on purpose: an object on the outside, the album as an array, the photograph as
  // an object.
  std::string json = R"({"albums":[["photos.album:a","A",[")" + p.id + R"("]]],"photos":[)" + to_json(p) + "]}";
  auto library = from_json<PhotoLibrary>(json);
  ASSERT_TRUE(library) << library.error().message();
  // The albums came first in the text, but the struct lists photos first, so members are placed by
  // name and not by position.
  EXPECT_EQ(*library, (PhotoLibrary{{p}, {Album{"photos.album:a", "A", {p.id}}}}));
}

// Floats compare by value, not by bits: the two zeros are equal, and NaN differs even from itself,
// so a location holding NaN isn't equal to its own copy. A test that compares whole libraries must
// keep NaN out of them. The order of an album's photographs counts as well.
TEST(Records, EqualityComparesFloatsAsNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ((Rect01{-0.0, 0, 1, 1}), (Rect01{0.0, 0, 1, 1}));
  EXPECT_NE((Rect01{nan, 0, 1, 1}), (Rect01{nan, 0, 1, 1}));
  PhotoLocation a{nan, 8, std::nullopt, {}};
  EXPECT_NE(a, a);
  EXPECT_NE((Album{"a", "A", {"p", "q"}}), (Album{"a", "A", {"q", "p"}}));
  EXPECT_NE((MetadataIndexEntry{"a", 1}), (MetadataIndexEntry{"a", 2}));
  EXPECT_NE(*full_analysis().ocr_component(), (OcrAnalysisComponent{"EXIT", {}}));
}

// This form isn't the JSON: type names are written out, optionals show as None or Some(...), and
// text is quoted and escaped, so a newline in a label can't break up a failure message.
TEST(Records, DebugTextNamesTheRecordAndItsFields) {
  EXPECT_EQ(debug_text(OpenImage{"a.jpg", "a", 4, 3, std::nullopt}),
            R"(OpenImage { path: "a.jpg", name: "a", width: 4, height: 3, content: None })");
  EXPECT_EQ(debug_text(PhotoLocation{47, 8.5, "L\"ake\n", {}}),
            R"(PhotoLocation { latitude: 47.0, longitude: 8.5, label: Some("L\"ake\n"), )"
            R"(provenance: LocationProvenance { source: "user", scope: "shared" } })");
  // NaN is named here, where the JSON writes null, so a message can tell it from a missing value.
  EXPECT_EQ(debug_text(Rect01{std::numeric_limits<double>::quiet_NaN(), 0, 1, 1}),
            "Rect01 { x: NaN, y: 0.0, w: 1.0, h: 1.0 }");
}

// With content to identify it, a shared image drops its directory and keeps the name alone.
// Without content the path is the only reference there is, so sharing leaves the image unchanged.
TEST(Records, SharingComponentsAndLibraryIds) {
  OpenImage with_content{"/home/z/a.jpg", "a.jpg", 1, 1, "cid"};
  EXPECT_EQ(with_content.for_sharing().path, "a.jpg");
  OpenImage local{"/home/z/a.jpg", "a.jpg", 1, 1, std::nullopt};
  EXPECT_EQ(local.for_sharing(), local);
  // The content decides the id when there is one, so copies of an image under different paths get
  // the same id; otherwise the id is made from the path, marked with "path:".
  EXPECT_EQ(LibraryPhoto::from_open_image(with_content).id, "photos.photo:cid");
  LibraryPhoto from_path = LibraryPhoto::from_open_image(local);
  EXPECT_EQ(from_path.id, "photos.photo:path:/home/z/a.jpg");
  EXPECT_EQ(from_path.image, local);
  EXPECT_FALSE(from_path.favorite);
  EXPECT_FALSE(from_path.analysis);

  ImageAnalysis a;
  EXPECT_FALSE(a.ocr_component());
  EXPECT_FALSE(a.vision_component());
  // People belong to neither component, so an analysis that names only people has nothing to give
  // to either.
  a.people = {"Zoe"};
  EXPECT_FALSE(a.ocr_component());
  EXPECT_FALSE(a.vision_component());
  a.pets = {"cat"};
  ASSERT_TRUE(a.vision_component());
  // No vision provenance was set, yet the component still has one, here equal to the default.
  EXPECT_EQ(a.vision_component()->provenance, AnalysisProvenance{});
  // A provenance is enough by itself: the OCR text is still empty, but the component now exists,
  // which keeps a run that found no text apart from no run at all.
  a.ocr_provenance = vision_provenance();
  ASSERT_TRUE(a.ocr_component());
  EXPECT_EQ(*a.ocr_component(), (OcrAnalysisComponent{"", vision_provenance()}));
}

// Nothing is trimmed or folded in case before hashing, so Beach, beach and " Beach" are three
// labels with three keys. The full keys are fixed because documents store index entries under
// them: another hash would no longer find the entries already written.
TEST(Records, LabelKeysHashTheLabelsBytesAsTheyAre) {
  EXPECT_EQ(prefixed_label_hash(kTagKeyPrefix, "Beach"),
            "photos.tag:c1624a26107e1a301a54e536e1313c121b4db310913fe9c653caf352645821a2");
  EXPECT_EQ(prefixed_label_hash(kTagKeyPrefix, "beach"),
            "photos.tag:ab36e84344729d2bc762ee67e55bb3ceb69fdcfd7585a792b220c2a7cd1e6c0d");
  EXPECT_NE(prefixed_label_hash(kTagKeyPrefix, " Beach"), prefixed_label_hash(kTagKeyPrefix, "Beach"));
  // The prefix is 14 characters long, colon included. It sets a person apart from a tag with the
  // same label.
  EXPECT_EQ(prefixed_label_hash(kPersonKeyPrefix, "Beach").substr(0, 14), "photos.person:");
}

}  // namespace
}  // namespace photos
