/*
 * Pins down what the JSON layer accepts, what it writes and the exact text and position of its
 * errors. Declared records and tagged variants are read through a Reader held over the input text,
 * while parse builds a whole value and applies stricter rules, such as refusing repeated members.
 * The append functions are held to the bytes of the compact writer. Most tests are tables whose
 * null error marks an input that must read, so a new rule usually means a new row.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "runtime/base/json.hpp"
#include "runtime/base/json_record.hpp"

namespace vesk::json {
namespace {

// Shape of the record under test. The first two members must be given, while note falls back to
// its default when it is left out.
struct App {
  std::string id;
  std::string label;
  std::optional<std::string> note;
};
// The field order here is also the order of the array form, so ["a","b"] fills id and then label.
// Swapping two entries would change what arrays mean while objects still read the same. With
// FirstMissing, the one-element array ["a"] is reported by its own length, as invalid length 1.
VESK_JSON_FIELDS(App, "App", "struct App", RecordTexts{.short_array = ShortArray::FirstMissing},
                 VESK_FIELD(App, id, Required), VESK_FIELD(App, label, Required), VESK_FIELD(App, note, Default))

Result<App> read_app(std::string_view text) {
  App app;
  Reader r(text);
  VESK_TRY(read_record(r, app));
  // Reading the record stops after its closing bracket, so this call is what turns the x after a
  // complete object into a trailing characters error.
  VESK_TRY(r.finish());
  return app;
}

TEST(JsonRecord, ReadsObjectsArraysAndRefusesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    const char* id;
  };
  // The columns show when each check runs. A repeated name is reported once it has been read: in
  // the first duplicate case the second id ends at column 14. A value of the wrong type is
  // reported before it is consumed, so the integer in {"id":1,...} gives column 6, the colon. A
  // missing field is known only at the closing brace, column 10 for {"id":"a"}.
  const Case cases[] = {
      {R"({"id":"a","label":"b"})", nullptr, "a"},
      {R"({"label":"b","id":"a","extra":{"x":[1,2]}})", nullptr, "a"},  // any order, unknown skipped
      {R"(["a","b"])", nullptr, "a"},                                   // array form, default for note
      {R"(["a","b",null])", nullptr, "a"},
      {R"({"id":"a","id":"b","label":"c"})", "duplicate field `id` at line 1 column 14", nullptr},
      {R"({"note":null,"id":"a","label":"b","note":"x"})", "duplicate field `note` at line 1 column 40", nullptr},
      // Members that name no field are skipped however often they come, and
      // whatever repeats they hold.
      {R"({"x":1,"id":"a","x":2,"label":"b","x":3})", nullptr, "a"},
      {R"({"id":"a","label":"b","extra":{"k":1,"k":{"j":0,"j":0}},"more":[{"k":1,"k":2}]})", nullptr, "a"},
      {R"({"id":"a"})", "missing field `label` at line 1 column 10", nullptr},
      {R"(["a"])", "invalid length 1, expected struct App with 3 elements at line 1 column 5", nullptr},
      {R"(["a","b",null,4])", "invalid length 4, expected fewer elements in array at line 1 column 16", nullptr},
      {R"({"id":"a","label":"b"} x)", "trailing characters at line 1 column 24", nullptr},
      {R"({"id":1,"label":"b"})", "invalid type: integer `1`, expected a string at line 1 column 6", nullptr},
      {"{\"id\":\"\xff\",\"label\":\"b\"}", "invalid UTF-8 in string at line 1 column 8", nullptr},
      {R"({"id":"a",})", "trailing comma at line 1 column 11", nullptr},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9", nullptr},
      {"", "EOF while parsing a value at line 1 column 0", nullptr},
      {"5", "invalid type: integer `5`, expected struct App at line 1 column 0", nullptr},
  };
  for (const auto& c : cases) {
    auto got = read_app(c.text);
    if (c.error) {
      // This has to be fatal, because the next line calls error(), which needs a result that holds
      // one.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->id, c.id);
    }
  }
}

// A variant of each kind of alternative: a unit, a record, a newtype over a
// struct's one member and a newtype over a plain value, named by a list.
struct Dot {};
struct Line {
  uint64_t from = 0;
  uint64_t to = 0;
};
// Has no field declaration of its own, so its variant carries the bare string, as in
// {"Label":"hi"}, and not an object with a text member.
struct Label {
  std::string text;
};
VESK_JSON_UNIT(Dot, "Dot")
VESK_JSON_FIELDS(Line, "Line", "struct variant Shape::Line", RecordTexts{}, VESK_FIELD(Line, from, Required),
                 VESK_FIELD(Line, to, Required))
using Shape = std::variant<Dot, Line, Label, int64_t>;
// Names are matched to the alternatives of Shape by position: index 3 is int64_t, so it is called
// Count. Reordering either list alone would give a value the wrong name in reading, writing and
// showing alike.
constexpr std::string_view kShapeNames[] = {"Dot", "Line", "Label", "Count"};

TEST(JsonVariant, ReadsWritesAndShowsUnitsRecordsAndNewtypes) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused with `error`
    // Holds the debug form when written is set and the error message when it is null.
    const char* shown_or_error;
  };
  // Several inputs lead to one written form: a unit given as {"Dot":null} is written back as a
  // plain string, and a record given as the array [1,2] comes back as an object with its members
  // in declared order. The bare name is accepted for a unit only, since Line and Count need a
  // value.
  const Case cases[] = {
      {R"("Dot")", R"("Dot")", "Dot"},
      {R"({"Dot":null})", R"("Dot")", "Dot"},
      {R"({"Line":{"to":2,"from":1}})", R"({"Line":{"from":1,"to":2}})", "Line { from: 1, to: 2 }"},
      {R"({"Line":[1,2]})", R"({"Line":{"from":1,"to":2}})", "Line { from: 1, to: 2 }"},
      {R"({"Label":"a\"b"})", R"({"Label":"a\"b"})", R"(Label("a\"b"))"},
      {R"({"Count":-3})", R"({"Count":-3})", "Count(-3)"},
      {R"({"Dot":{}})", nullptr, "invalid type: map, expected unit at line 1 column 7"},
      {R"("Line")", nullptr, "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("Count")", nullptr, "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("Ring")", nullptr,
       "unknown variant `Ring`, expected one of `Dot`, `Line`, `Label`, `Count` at line 1 column 6"},
      {R"({})", nullptr, "invalid type: empty map, expected enum Shape at line 1 column 2"},
      {R"({"Dot":null,"Count":1})", nullptr, "expected `}` after the variant's value at line 1 column 20"},
      {R"({"Count":1.5})", nullptr, "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      {"5", nullptr, "invalid type: integer `5`, expected enum Shape at line 1 column 0"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    Shape shape;
    Status read = read_tagged_variant(r, EnumTexts{}, "enum Shape", shape, kShapeNames);
    if (!c.written) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.shown_or_error) << c.text;
      // After a refusal there is no value to check, so writing and showing are skipped.
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    std::string written, shown;
    write_tagged_variant(written, shape, kShapeNames);
    show_variant(shown, shape, kShapeNames);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(shown, c.shown_or_error) << c.text;
  }
}

// The texts a form may give instead of the common ones: only the name as a
// string, a unit never as an object, its own unknown-name text.
TEST(JsonVariant, TakesAFormsOwnTexts) {
  // Each callback supplies one error in place of the common text, and its column shows when it is
  // called. The not_enum callback runs before anything is consumed, hence column 0, while unknown
  // runs after the name, hence column 6 for the six characters of "Ring" with its quotes.
  constexpr EnumTexts names_only{
      .not_enum = [](Reader& r, std::string_view) { return r.invalid_type("a name"); },
      .unknown = [](Reader& r, std::string_view name,
                    std::span<const std::string_view>) { return r.error(fmt::format("no shape {}", name)); },
      .names_only = true,
  };
  // Called only for a unit written as an object, once the name and colon are read, which is column
  // 7 in {"Dot":null}. Variants that carry a value are untouched, so {"Count":2} still reads.
  constexpr EnumTexts no_unit_objects{.unit_as_object = [](Reader& r, std::string_view, std::string_view name) {
    return r.error(fmt::format("`{}` is only a name", name));
  }};
  struct Case {
    const EnumTexts* texts;
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {&names_only, R"("Dot")", nullptr},
      {&names_only, R"({"Dot":null})", "invalid type: map, expected a name at line 1 column 0"},
      {&names_only, R"("Ring")", "no shape Ring at line 1 column 6"},
      {&no_unit_objects, R"({"Dot":null})", "`Dot` is only a name at line 1 column 7"},
      {&no_unit_objects, R"({"Count":2})", nullptr},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    Shape shape;
    Status read = read_tagged_variant(r, *c.texts, "enum Shape", shape, kShapeNames);
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    } else {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message();
    }
  }
}

TEST(JsonParse, StrictDocumentRules) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Both strings are balanced, so depth is the only thing that can be wrong with them. 128 nested
  // arrays read, and the 129th bracket is refused before it is consumed, which gives column 128.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  std::string ok_deep(128, '[');
  ok_deep += std::string(128, ']');
  const Case cases[] = {
      {ok_deep, nullptr},
      {deep, "recursion limit exceeded at line 1 column 128"},
      // A value read whole could hold only one of them.
      {R"({"a":{"b":1,"b":2}})", "duplicate field `b` at line 1 column 15"},
      {R"({"a":{"b":1},"c":{"b":2}})", nullptr},
      {"[1,2]\n  ]", "trailing characters at line 2 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"({"k":"\u00e9\ud83d\ude00","n":-3,"u":18446744073709551615,"f":2.5e3})", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    if (c.error) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    } else {
      EXPECT_TRUE(got) << c.text << ": " << got.error().message();
    }
  }
}

TEST(JsonParse, KeepsMemberOrderAndNumberKindsAndWritesCompact) {
  auto v = parse(R"( { "z" : 1 , "a" : [ -2 , 3.5 , true , null ] , "m" : "é" } )");
  ASSERT_TRUE(v);
  // The spaces between tokens are gone, and z stays ahead of a, which a writer that sorted its
  // members would not give.
  EXPECT_EQ(write(*v), R"({"z":1,"a":[-2,3.5,true,null],"m":"é"})");
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
  EXPECT_TRUE((*v)["a"][1].is_number_float());
}

TEST(JsonReader, IntegerRanges) {
  struct Case {
    const char* text;
    bool u64_ok;
    const char* error;
  };
  // A number of the right form but out of range is an invalid value, while a fraction, an exponent
  // or a string is an invalid type. The written form decides, so 1.0 is refused although it equals
  // 1. The value one above the u64 maximum is quoted with all its digits, so the message cannot
  // come from a converted number.
  const Case cases[] = {
      {"18446744073709551615", true, nullptr},
      {"18446744073709551616", false,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"-1", false, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.0", false, "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"1e2", false, "invalid type: floating point `1e2`, expected u64 at line 1 column 3"},
      {"\"1\"", false, "invalid type: string \"1\", expected u64 at line 1 column 0"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto got = r.read_u64();
    EXPECT_EQ(got.has_value(), c.u64_ok) << c.text;
    if (!got) {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // The reverse direction is allowed: integer text is accepted where a floating point number is
  // wanted.
  Reader r("2");
  auto f = r.read_f64();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 2.0);
}

// A narrow unsigned field: the u64 reader's rules and texts, the field's own
// type named, the range checked on the number as written.
TEST(JsonReader, NarrowUnsignedIntegers) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
    const char* error;
  };
  // The u32 maximum reads and the next number does not. A number too large even for u64 still
  // names u32, and -0 is refused for its sign although its value would fit.
  const Case cases[] = {
      {"0", 0, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"18446744073709551616", std::nullopt,
       "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 20"},
      {"-0", std::nullopt, "invalid value: integer `-0`, expected u32 at line 1 column 2"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"2.0", std::nullopt, "invalid type: floating point `2.0`, expected u32 at line 1 column 3"},
      {"null", std::nullopt, "invalid type: null, expected u32 at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader r(c.text);
    // The caller passes the largest allowed value together with the type name that errors should
    // show. The result stays 64 bits wide.
    auto got = r.read_uint_in(UINT32_MAX, "u32");
    // A mismatch must end the test here, since the lines below dereference the expected value
    // whenever the read gave one.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) EXPECT_EQ(*got, *c.value);
    else EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(JsonAppend, WritesStringsAndNumbersAsTheCompactWriterDoes) {
  // The explicit length of 8 keeps the bytes after the embedded NUL, where a plain literal would
  // end. The last text holds a byte that is not UTF-8, and both writers must treat it alike.
  const std::string texts[] = {"plain", "q\"b\\s/", std::string("\b\f\n\r\t\x00\x1f\x7f", 8),
                               "\xC3\xA9\xF0\x9F\x93\xB7", "bad \xFF byte"};
  for (const auto& t : texts) {
    std::string out;
    append_string(out, t);
    EXPECT_EQ(out, write(Value(t))) << out;
  }
  std::string out;
  append_string(out, std::string("\x01\x1f", 2));
  EXPECT_EQ(out, R"("\u0001\u001f")");
  struct Number {
    double v;
    const char* text;
  };
  // A whole number keeps its .0, so it reads back as floating point, and small exponents have two
  // digits. NaN and infinity have no JSON form and become null.
  const Number numbers[] = {{1, "1.0"},      {-0.0, "-0.0"},     {0.1, "0.1"},           {1e-7, "1e-07"},
                            {1e21, "1e+21"}, {5e-324, "5e-324"}, {std::nan(""), "null"}, {HUGE_VAL, "null"}};
  for (const auto& n : numbers) {
    std::string s;
    append_f64(s, n.v);
    EXPECT_EQ(s, n.text);
  }
  std::string u;
  append_u64(u, UINT64_MAX);
  EXPECT_EQ(u, "18446744073709551615");
}

}  // namespace
}  // namespace vesk::json
