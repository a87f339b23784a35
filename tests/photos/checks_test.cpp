// The value checks, each limit at and past its bound, and the capture-time
// forms.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/checks.hpp"

namespace photos {
namespace {

// `n` copies of `unit`; "é" makes texts whose characters are two bytes each.
std::string rep(size_t n, std::string_view unit = "a") {
  // The count is of units, not bytes: 4096 copies of "é" are 4096 characters in 8192 bytes. A
  // limit that counted bytes would refuse a text the tests expect to pass.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Gives "label0", "label1" and so on. The entries must differ, because a repeated label is refused
// by itself and would hide whether the limit on the count works.
std::vector<std::string> distinct(size_t n, std::string_view stem = "label") {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

// One row of a table: `passes` is the result of a check that has already run, `expected` is what
// it should have been, and `what` names the row when the two differ.
struct Case {
  const char* what;
  bool passes;
  bool expected;
};

// The checks run while the table is being built, before this function starts. A mismatch does not
// stop the loop, so one run reports every wrong row. Failures all point at the line below, so
// `what` has to tell the rows apart.
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.passes, c.expected) << c.what;
}

// The other checks give a bool, but this one gives a result that carries an error. The table needs
// only whether there is a value; the error itself is tested separately.
bool photo_id_ok(std::string_view id) { return validate_photo_id(id).has_value(); }

TEST(ValueChecks, TextsAndLabels) {
  // The bytes are written out in UTF-8 because these characters lie past ASCII: a check that
  // looked at single bytes below 0x20 and at DEL would miss the first two.
  const std::string nel = "\xC2\x85";   // U+0085, a control character that is also white space
  const std::string csi = "\xC2\x9B";   // U+009B
  const std::string nbsp = "\xC2\xA0";  // U+00A0, white space but no control
  // The limits count characters: 4096 for a photo id, 256 for a display name and 128 for a photo
  // label. An empty text passes validate_label, while a photo id must hold more than white space.
  // A person label is measured after trimming, so 128 letters with spaces around them pass. U+0085
  // at its end is still refused: it is white space too, so trimming before the control check would
  // hide it.
  expect_cases({
      {"photo id of 4096 characters", photo_id_ok(rep(4096)), true},
      {"photo id of 4097 characters", photo_id_ok(rep(4097)), false},
      {"photo id of 4096 two-byte characters", photo_id_ok(rep(4096, "\xC3\xA9")), true},
      {"photo id of 4097 two-byte characters", photo_id_ok(rep(4097, "\xC3\xA9")), false},
      {"photo id of spaces", photo_id_ok("   "), false},
      {"empty photo id", photo_id_ok(""), false},
      {"photo id with a TAB", photo_id_ok("photos.photo:a\tb"), false},
      {"photo id with DEL", photo_id_ok("photos.photo:\x7f"), false},
      {"photo id with U+0085", photo_id_ok("photos.photo:" + nel), false},
      {"photo id with a no-break space", photo_id_ok("photos.photo:a" + nbsp + "b"), true},

      {"display name of 256", validate_display_name(rep(256)), true},
      {"display name of 257", validate_display_name(rep(257)), false},
      {"display name of white space", validate_display_name(" \t" + nbsp), false},
      {"display name with a line feed", validate_display_name("Trip\n2026"), false},
      {"display name with U+009B", validate_display_name("Trip" + csi), false},

      {"empty label", validate_label("", 16), true},
      {"label at its limit", validate_label(rep(16, "\xC3\xA9"), 16), true},
      {"label past its limit", validate_label(rep(17), 16), false},
      {"label with a control character", validate_label("en\x01", 16), false},

      {"photo label of 128", label_is_short(rep(128)), true},
      {"photo label of 129", label_is_short(rep(129)), false},
      {"photo label of 128 two-byte characters", label_is_short(rep(128, "\xC3\xA9")), true},
      {"photo label of white space", label_is_short("  "), false},
      // Control characters are refused in folder, person and tag labels too.
      {"photo label with U+0001", label_is_short("tag\x01"), false},
      {"photo label with ESC", label_is_short("\x1b[31mred"), false},
      {"photo label with DEL", label_is_short("tag\x7f"), false},
      {"photo label with U+009B", label_is_short("tag" + csi), false},
      {"photo label with a no-break space", label_is_short("a" + nbsp + "b"), true},

      {"person label of white space", validate_person_label(" \n "), false},
      {"person label of 128 once trimmed", validate_person_label("  " + rep(128) + " "), true},
      {"person label of 129 once trimmed", validate_person_label(rep(129)), false},
      {"person label with ESC", validate_person_label("Zoe\x1b"), false},
      {"person label ending in U+0085", validate_person_label("Zoe" + nel), false},
  });
}

TEST(ValueChecks, RefusalOfAPhotoIdCarriesItsSentence) {
  // A single space is well within the length limit, so it is refused for being blank.
  auto refused = validate_photo_id(" ");
  // Must stop the test here: the error may be read only when there is no value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), vesk_actions::ActionError::Kind::Refused);
  // One sentence covers both a bad id and one that is too long, so a blank id gets it too. The
  // text is compared in full, and a change of wording fails here.
  EXPECT_EQ(refused.error().message(), "photograph resource id is invalid or too long");
}

TEST(ValueChecks, LabelListsIdsAndAlbumIds) {
  // The repeat is not next to its first copy, so a check that compared neighbours would miss it.
  std::vector<std::string> dup = {"Anna", "Zoe", "Anna"};
  // Labels that differ in case are different labels, so this list is valid.
  std::vector<std::string> cased = {"Anna", "anna"};
  // In this list and the next two the bad entry comes second, after a good one, so checking the
  // first entry alone would not be enough.
  std::vector<std::string> one_long = {"a", rep(129)};
  std::vector<std::string> one_control = {"a", "b\x01"};
  std::vector<std::string> one_blank = {"a", " "};
  std::vector<std::string> analysis_128 = {rep(128)};
  std::vector<std::string> analysis_129 = {rep(129)};
  std::vector<std::string> ids = {"photos.photo:a", "photos.photo:A"};
  // Again the repeat is kept apart from its first copy. The list above differs in case alone and
  // counts as distinct.
  std::vector<std::string> repeated_ids = {"photos.photo:a", "photos.photo:b", "photos.photo:a"};
  // A photograph takes up to 32 labels in a list and an analysis up to 64, with 128 characters a
  // label in both. The limit for an album id includes its prefix: "photos.album:" has 13
  // characters, so 147 more make 160 and pass, and 148 make 161. The prefix must match by case,
  // and the key takes ASCII letters, digits, "-", "." and "_".
  expect_cases({
      {"32 people", photo_label_list_is_valid(distinct(32)), true},
      {"33 people", photo_label_list_is_valid(distinct(33)), false},
      {"no people", photo_label_list_is_valid({}), true},
      {"a person twice", photo_label_list_is_valid(dup), false},
      {"Anna and anna", photo_label_list_is_valid(cased), true},
      {"a photo label of 129 in a list", photo_label_list_is_valid(one_long), false},
      {"a photo label with a control character in a list", photo_label_list_is_valid(one_control), false},

      {"64 analysis labels", label_list_is_valid(distinct(64)), true},
      {"65 analysis labels", label_list_is_valid(distinct(65)), false},
      {"analysis label of 128", label_list_is_valid(analysis_128), true},
      {"analysis label of 129", label_list_is_valid(analysis_129), false},
      {"blank analysis label", label_list_is_valid(one_blank), false},
      {"analysis label with a control character", label_list_is_valid(one_control), false},
      {"an analysis label twice", label_list_is_valid(dup), false},

      {"distinct ids", photo_ids_are_distinct(ids), true},
      {"an id twice", photo_ids_are_distinct(repeated_ids), false},
      {"no ids", photo_ids_are_distinct({}), true},

      {"album id without a key", validate_album_id("photos.album:"), false},
      {"album id of letters, digits, - . _", validate_album_id("photos.album:trip-2026_a.b"), true},
      {"album id with a space", validate_album_id("photos.album:trip 2026"), false},
      {"album id with a slash", validate_album_id("photos.album:a/b"), false},
      {"album id with a non-ASCII letter", validate_album_id("photos.album:\xC3\xA9t\xC3\xA9"), false},
      {"album id with another prefix", validate_album_id("Photos.album:x"), false},
      {"album id of 160", validate_album_id("photos.album:" + rep(147)), true},
      {"album id of 161", validate_album_id("photos.album:" + rep(148)), false},
  });
}

TEST(ValueChecks, Crop) {
  // Every ordering comparison with NaN is false, so a check that only looked for values out of
  // range would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rectangle must have some width and height and stay within 0 to 1, with no tolerance: 0.5 +
  // 0.5000001 is already refused. At x = 1 even a width of 1e-9 passes the edge. Negative zero
  // compares equal to zero and is therefore accepted.
  expect_cases({
      {"the whole image", crop_is_valid({0, 0, 1, 1}), true},
      {"a quarter", crop_is_valid({0.5, 0.5, 0.5, 0.5}), true},
      {"zero width", crop_is_valid({0, 0, 0, 1}), false},
      {"zero height", crop_is_valid({0, 0, 1, 0}), false},
      {"x + w past 1", crop_is_valid({0.5, 0, 0.6, 1}), false},
      {"y + h past 1", crop_is_valid({0, 0.5, 1, 0.5000001}), false},
      {"x below 0", crop_is_valid({-1e-9, 0, 0.5, 1}), false},
      {"negative zero x", crop_is_valid({-0.0, 0, 1, 1}), true},
      {"x at 1 leaves no width", crop_is_valid({1, 0, 1e-9, 1}), false},
      {"NaN", crop_is_valid({nan, 0, 1, 1}), false},
      {"infinite height", crop_is_valid({0, 0, 1, inf}), false},
  });
}

TEST(ValueChecks, PhotoMetadata) {
  // Stands for empty people and tags, which are valid, so a row can go wrong in one field at a
  // time.
  std::vector<std::string> none;
  std::vector<std::string> people = {"Zoe", "anna"};
  // The arguments are the folder, the people, the tags and the capture time, in that order; people
  // and tags share a type, so swapping them would compile.
  auto ok = [&](std::optional<std::string> folder, const std::vector<std::string>& p, const std::vector<std::string>& t,
                std::optional<std::string> captured) { return validate_photo_metadata(folder, p, t, captured); };
  // Each refused row spoils a single field and leaves the others empty, so the refusal belongs to
  // that field. "2026-07-12 10:30:00" is a readable time, but this check wants the canonical form,
  // with a "T", and does not convert it.
  expect_cases({
      {"nothing given", ok(std::nullopt, none, none, std::nullopt), true},
      {"everything valid", ok("Holidays", people, people, "2026-07-12T10:30:00Z"), true},
      {"folder of 129", ok(rep(129), none, none, std::nullopt), false},
      {"blank folder", ok(" ", none, none, std::nullopt), false},
      {"folder with a control character", ok("Holidays\x07", none, none, std::nullopt), false},
      {"capture time not canonical", ok(std::nullopt, none, none, "2026-07-12 10:30:00"), false},
      {"capture time not a time", ok(std::nullopt, none, none, "yesterday"), false},
      {"33 people", ok(std::nullopt, distinct(33), none, std::nullopt), false},
      {"a tag twice", ok(std::nullopt, none, {"sea", "sea"}, std::nullopt), false},
  });
}

TEST(ValueChecks, SharedLocations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Label and provenance default to none given, which is valid, so the coordinate rows test the
  // coordinates alone.
  auto at = [](double lat, double lon, std::optional<std::string> label = std::nullopt, LocationProvenance prov = {}) {
    return PhotoLocation{lat, lon, std::move(label), prov}.validate();
  };
  // The bounds themselves are allowed: 90 and 180 pass in both signs, and a millionth of a degree
  // more does not. No label is fine, but a label that is given must not be empty or blank.
  expect_cases({
      {"latitude 90, longitude -180", at(90, -180), true},
      {"latitude -90, longitude 180", at(-90, 180), true},
      {"latitude 90.000001", at(90.000001, 0), false},
      {"latitude -90.000001", at(-90.000001, 0), false},
      {"longitude 180.000001", at(0, 180.000001), false},
      {"NaN longitude", at(0, nan), false},
      {"infinite latitude", at(std::numeric_limits<double>::infinity(), 0), false},
      {"label of 256", at(1, 1, rep(256)), true},
      {"label of 257", at(1, 1, rep(257)), false},
      {"empty label", at(1, 1, ""), false},
      {"blank label", at(1, 1, "  "), false},
      {"label with a line feed", at(1, 1, "Lake\n"), false},
      {"source map", at(1, 1, std::nullopt, {"map", "shared"}), true},
      {"source exif", at(1, 1, std::nullopt, {"exif", "shared"}), true},
      {"source device", at(1, 1, std::nullopt, {"device", "shared"}), true},
      {"source gps", at(1, 1, std::nullopt, {"gps", "shared"}), false},
      {"scope private", at(1, 1, std::nullopt, {"user", "private"}), false},
  });
}

// A complete local vision provenance. The default revision has 40 hexadecimal digits, so it is
// valid as it stands, and a row can pass another revision to test just that.
AnalysisProvenance vision(std::string revision = std::string(40, 'a')) {
  // In order: source, engine, model id, model revision, language, content, scope. Language and
  // content may stay empty.
  return {"local-vision", "vesk-vision", "vision-model", std::move(revision), "", "", "shared"};
}

TEST(ValueChecks, Provenance) {
  // Starts from the default provenance, which the first row shows to be valid, and changes one
  // field. This suits the rules that hold for any source.
  auto with = [](auto change) {
    AnalysisProvenance p;
    change(p);
    return validate_provenance(p);
  };
  // Starts from local vision instead, where engine, model id and revision are all required. From
  // the default these rows would not show that.
  auto v = [](auto change) {
    AnalysisProvenance p = vision();
    change(p);
    return validate_provenance(p);
  };
  // A revision has 40 or 64 hexadecimal digits in either case; 39 and 41 close in on the first
  // length, and "g" is the first letter past the digits. Content is stricter, with 64 digits in
  // lower case only. Engine and model id stop at 128 characters and language at 16.
  expect_cases({
      {"the default", validate_provenance({}), true},
      {"local vision with a 40-digit revision", validate_provenance(vision()), true},
      {"local vision with a 64-digit upper-case revision", validate_provenance(vision(std::string(64, 'F'))), true},
      {"local vision without a revision", validate_provenance(vision("")), false},
      {"local vision with another engine", v([](auto& p) { p.engine = "other"; }), false},
      {"local vision without a model id", v([](auto& p) { p.model_id.clear(); }), false},
      {"revision of 39 digits", with([](auto& p) { p.model_revision = std::string(39, '0'); }), false},
      {"revision of 41 digits", with([](auto& p) { p.model_revision = std::string(41, '0'); }), false},
      {"revision that is not hexadecimal", with([](auto& p) { p.model_revision = std::string(40, 'g'); }), false},
      {"content of 64 lower-case digits", with([](auto& p) { p.content = std::string(64, 'c'); }), true},
      {"content of 64 upper-case digits", with([](auto& p) { p.content = std::string(64, 'C'); }), false},
      {"content of 63 digits", with([](auto& p) { p.content = std::string(63, 'c'); }), false},
      {"scope private", with([](auto& p) { p.scope = "private"; }), false},
      {"source cloud", with([](auto& p) { p.source = "cloud"; }), false},
      {"source local-ocr", with([](auto& p) { p.source = "local-ocr"; }), true},
      {"source local-description", with([](auto& p) { p.source = "local-description"; }), true},
      {"engine of 128", with([](auto& p) { p.engine = rep(128); }), true},
      {"engine of 129", with([](auto& p) { p.engine = rep(129); }), false},
      {"model id of 129", with([](auto& p) { p.model_id = rep(129); }), false},
      {"model id with a control character", with([](auto& p) { p.model_id = "m\x01"; }), false},
      {"language of 16", with([](auto& p) { p.language = rep(16); }), true},
      {"language of 17", with([](auto& p) { p.language = rep(17); }), false},
  });
}

TEST(ValueChecks, ImageAnalyses) {
  // Calls the change on a small valid analysis and returns the verdict, so a refused row fails
  // through its own change.
  auto check = [](auto change) {
    ImageAnalysis a;
    // Needed because an analysis with no content and no component provenance is refused. Without
    // it most rows would fail for that reason instead of their own.
    a.description = "a lake";
    change(a);
    return a.validate();
  };
  // Recognized text may hold TAB, LF and CR, since it can span lines; a description may not. The
  // text limit counts characters, so 32768 two-byte ones, 65536 bytes, pass. Provenances are
  // checked too, even when the analysis has content.
  expect_cases({
      {"a description alone", check([](auto&) {}), true},
      {"no content, no component provenance", check([](auto& a) { a.description.clear(); }), false},
      {"no content, an OCR provenance", check([](auto& a) {
         // Takes away the only content, so the provenance set next is all that makes the analysis
         // valid. A component that ran and found nothing can thus be recorded.
         a.description.clear();
         a.ocr_provenance = AnalysisProvenance{};
       }),
       true},
      {"no content, a vision provenance", check([](auto& a) {
         // The same for the vision part: its provenance alone is enough, with no description or
         // labels.
         a.description.clear();
         a.vision_provenance = vision();
       }),
       true},
      {"OCR text with TAB, LF and CR", check([](auto& a) { a.ocr_text = "a\tb\nc\r"; }), true},
      {"OCR text with U+0085", check([](auto& a) { a.ocr_text = "a\xC2\x85"; }), false},
      {"OCR text with U+0001", check([](auto& a) { a.ocr_text = "a\x01"; }), false},
      {"OCR text of 32768", check([](auto& a) { a.ocr_text = rep(32768, "\xC3\xA9"); }), true},
      {"OCR text of 32769", check([](auto& a) { a.ocr_text = rep(32769); }), false},
      {"description of 1024", check([](auto& a) { a.description = rep(1024); }), true},
      {"description of 1025", check([](auto& a) { a.description = rep(1025); }), false},
      {"description with a line feed", check([](auto& a) { a.description = "a\nb"; }), false},
      {"64 objects", check([](auto& a) { a.objects = distinct(64); }), true},
      {"65 objects", check([](auto& a) { a.objects = distinct(65); }), false},
      {"a pet twice", check([](auto& a) {
         // The analysis applies the rules of label lists to its own lists, so a repeat is refused
         // here as well.
         a.pets = {"cat", "cat"};
       }),
       false},
      {"a blank person", check([](auto& a) { a.people = {" "}; }), false},
      {"an invalid provenance", check([](auto& a) { a.provenance.scope = "private"; }), false},
      {"OCR provenance from local-description",
       check([](auto& a) { a.ocr_provenance = AnalysisProvenance{"local-description", "", "", "", "", "", "shared"}; }),
       false},
      {"OCR provenance from local-vision", check([](auto& a) { a.ocr_provenance = vision(); }), true},
      {"an invalid OCR provenance", check([](auto& a) { a.ocr_provenance = vision(""); }), false},
      {"vision provenance from local-description", check([](auto& a) {
         // The source "local-description" is accepted for the vision part but refused for
         // recognized text in the row above; "local-vision" may stand in both.
         a.vision_provenance = AnalysisProvenance{"local-description", "", "", "", "", "", "shared"};
       }),
       true},
      {"an invalid vision provenance", check([](auto& a) { a.vision_provenance = vision("xyz"); }), false},
  });
}

TEST(CaptureTimes, Dates) {
  // The text must be exactly ten characters, four, two and two digits with "-" between them. Leap
  // years follow the full rule: 1900 divides by 100 but not by 400 and has no 29 February, 2000
  // has one. The year 0000 is allowed, month 00 and day 00 are not. "+026" has the right length,
  // so a number reader that takes a sign would let it pass.
  expect_cases({
      {"2024-02-29", is_valid_date("2024-02-29"), true},
      {"2023-02-29", is_valid_date("2023-02-29"), false},
      {"1900-02-29", is_valid_date("1900-02-29"), false},
      {"2000-02-29", is_valid_date("2000-02-29"), true},
      {"2026-02-28", is_valid_date("2026-02-28"), true},
      {"2026-04-30", is_valid_date("2026-04-30"), true},
      {"2026-04-31", is_valid_date("2026-04-31"), false},
      {"2026-12-31", is_valid_date("2026-12-31"), true},
      {"2026-12-32", is_valid_date("2026-12-32"), false},
      {"2026-13-01", is_valid_date("2026-13-01"), false},
      {"2026-00-10", is_valid_date("2026-00-10"), false},
      {"2026-01-00", is_valid_date("2026-01-00"), false},
      {"0000-01-01", is_valid_date("0000-01-01"), true},
      {"2026/01/01", is_valid_date("2026/01/01"), false},
      {"2026-1-01", is_valid_date("2026-1-01"), false},
      {"+026-01-01", is_valid_date("+026-01-01"), false},
      {"2026-0a-01", is_valid_date("2026-0a-01"), false},
      {"2026-01-01 with a space after", is_valid_date("2026-01-01 "), false},
  });

  struct Digits {
    std::string text;
    // Empty when the text is refused, which keeps a refusal apart from the valid value 0.
    std::optional<uint32_t> value;
  };
  // 4294967295 is the largest 32-bit value; one more must be refused, not wrap round to 0. Forty
  // zeros before a 1 still give 1, so overflow has to be judged by the value and not by the number
  // of digits. Signs and spaces are refused.
  const Digits digits[] = {
      {"", std::nullopt},
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {rep(40, "0") + "1", 1u},
  };
  // The quotes in the message make an empty text or a leading space visible.
  for (const auto& d : digits) EXPECT_EQ(parse_decimal_digits(d.text), d.value) << "\"" << d.text << "\"";
}

TEST(CaptureTimes, CanonicalForms) {
  struct Row {
    std::string text;
    // The canonical text, or empty when the input cannot be read as a capture time.
    std::optional<std::string> canonical;
  };
  const std::optional<std::string> none;
  // "2026:07:12 10:30:00" becomes "2026-07-12T10:30:00": the date's colons turn into dashes and
  // the space into "T", but mixed separators are refused. An offset of zero in either sign becomes
  // "Z", while others such as "+02:00" are kept and the time is not moved to UTC. A fraction has
  // one to nine digits and keeps them as written. Second 60 is refused, and so is a zone after a
  // time without seconds.
  const Row rows[] = {
      // the camera form and a space before the time
      {"2026:07:12 10:30:00", "2026-07-12T10:30:00"},
      {"2026:07:12", "2026-07-12"},
      {"2026:07-12", none},
      {"2026-07-12 10:30:00Z", "2026-07-12T10:30:00Z"},
      // dates alone
      {"2026-07-12", "2026-07-12"},
      {"2026-02-30", none},
      // zones
      {"2026-07-12T10:30:00Z", "2026-07-12T10:30:00Z"},
      {"2026-07-12T10:30:00+00:00", "2026-07-12T10:30:00Z"},
      {"2026-07-12T10:30:00-00:00", "2026-07-12T10:30:00Z"},
      {"2026-07-12T10:30:00+02:00", "2026-07-12T10:30:00+02:00"},
      {"2026-07-12T10:30:00-23:59", "2026-07-12T10:30:00-23:59"},
      {"2026-07-12T10:30:00+24:00", none},
      {"2026-07-12T10:30:00+02:60", none},
      {"2026-07-12T10:30:00+0a:00", none},
      {"2026-07-12T10:30:00+0200", none},
      {"2026-07-12T10:30:00z", none},
      // fractions
      {"2026-07-12T10:30:00.25+02:00", "2026-07-12T10:30:00.25+02:00"},
      {"2026-07-12T10:30:00.123456789Z", "2026-07-12T10:30:00.123456789Z"},
      {"2026-07-12T10:30:00.1234567890", none},
      {"2026-07-12T10:30:00.", none},
      {"2026-07-12T10:30:00.5a", none},
      {"2026-07-12T10:30:00.5.5", none},
      // minutes without seconds, only without a zone
      {"2026-07-12T10:30", "2026-07-12T10:30"},
      {"2026-07-12T10:30.5", "2026-07-12T10:30.5"},
      {"2026-07-12T10:30+02:00", none},
      {"2026-07-12T10:30Z", none},
      // the time's fields
      {"2026-07-12T23:59:59", "2026-07-12T23:59:59"},
      {"2026-07-12T24:00:00", none},
      {"2026-07-12T10:60:00", none},
      {"2026-07-12T10:30:60", none},
      {"2026-07-12T1a:30:00", none},
      {"2026-07-12T10-30-00", none},
      {"2026-07-12t10:30:00", none},
      {"2026-07-12T10:30:0", none},
      {"2026-07-12T10:30:00 ", none},
      {"2026-07-12T", none},
      // what the text may hold at all
      {"2026-07-12T10:30:00\xC2\xA0", none},
      {"2026-07-12\n", none},
      {rep(129), none},
      {"", none},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(canonical_capture_time(row.text), row.canonical) << "\"" << row.text << "\"";
    // A text is canonical exactly when conversion returns it unchanged. An empty optional never
    // equals a string, so the refused rows expect false here, and rows that get rewritten do too.
    EXPECT_EQ(is_canonical_capture_time(row.text), row.canonical == row.text) << "\"" << row.text << "\"";
  }
  // Both outcomes once more with the answer written out, since the loop derives its expectation
  // from the table.
  EXPECT_TRUE(is_canonical_capture_time("2026-07-12T10:30:00Z"));
  EXPECT_FALSE(is_canonical_capture_time("2026-07-12 10:30:00Z"));
}

}  // namespace
}  // namespace photos
