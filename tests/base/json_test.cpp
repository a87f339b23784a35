#include <cmath>

#include <gtest/gtest.h>

#include "runtime/base/json.hpp"

namespace vesk::json {
namespace {

struct App {
  std::string id;
  std::string label;
  std::optional<std::string> note;
};

Result<App> read_app(std::string_view text) {
  App app;
  Reader r(text);
  Field fields[] = {
      {"id", into(app.id)},
      {"label", into(app.label)},
      {"note", into(app.note), [&] { app.note.reset(); }},
  };
  VESK_TRY(read_record(r, "struct App", fields));
  VESK_TRY(r.finish());
  return app;
}

TEST(JsonRecord, ReadsObjectsArraysAndRefusesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    const char* id;
  };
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
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->id, c.id);
    }
  }
}

TEST(JsonParse, StrictDocumentRules) {
  struct Case {
    std::string text;
    const char* error;
  };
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
    auto got = r.read_uint_in(UINT32_MAX, "u32");
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) EXPECT_EQ(*got, *c.value);
    else EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(JsonAppend, WritesStringsAndNumbersAsTheCompactWriterDoes) {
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
