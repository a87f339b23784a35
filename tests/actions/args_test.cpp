/*
 * Checks how JSON arguments are bound to a list of action parameters, and how the bound values are
 * read back. A shared parameter list feeds a table of argument texts, where an empty expected
 * error means that the arguments bind and other text must match the error word for word. Smaller
 * tests with their own short lists cover array and text limits, secrets, unknown names and an
 * action without parameters. The last test binds once and then asks for arguments under right and
 * wrong types.
 */
#include "runtime/actions/args.hpp"

#include <gtest/gtest.h>

namespace va = vesk_actions;
using va::ActionParam;
using va::ParamType;
using vesk::json::Value;

namespace {

// The schema text is assembled by splicing the number between two raw literals, so an argument of
// 1 gives "minItems":1. Only the lower count varies; the limits of 256 items and 4096 characters
// an item stay fixed.
Value photo_ids_schema(uint64_t min_items) {
  return Value::parse(
      R"({"type":"array","minItems":)" + std::to_string(min_items) +
      R"(,"maxItems":256,"uniqueItems":true,"items":{"type":"string","minLength":1,"maxLength":4096}})");
}

// Order matters here: the expected text for an unknown argument lists the names in this sequence,
// so adding, renaming or moving a parameter means changing that row of the table too. Only `text`
// is required, which is why rows about other parameters carry it along.
std::vector<ActionParam> params() {
  return {
      ActionParam::text("text", "Replacement text", true),
      ActionParam("count", "how many", ParamType::Integer, false),
      ActionParam("latitude", "degrees", ParamType::Number, false),
      ActionParam("favorite", "mark", ParamType::Boolean, false),
      ActionParam("options", "more", ParamType::Object, false),
      ActionParam("photo_ids", "ids", ParamType::Array, false).with_schema(photo_ids_schema(1)),
      ActionParam("target", "a resource", ParamType::Resource, false),
      ActionParam("when", "a time", ParamType::DateTime, false),
      ActionParam("key", "an api key", ParamType::Secret, false),
      ActionParam::text("mode", "set, add, remove, or clear", false).with_choices({"set", "add", "remove", "clear"}),
      ActionParam("score", "0 to 10", ParamType::Number, false)
          .with_schema(Value::parse(R"({"minimum":0,"exclusiveMaximum":10})")),
  };
}

struct Case {
  const char* args;
  const char* error;  // "" when the arguments bind
};

// Every text here is the exact text a person or the model reads.
const Case kCases[] = {
    {R"({"text":"hi"})", ""},
    {R"({"text":""})", ""},
    {R"(null)", "missing required argument `text`"},
    {R"({})", "missing required argument `text`"},
    {R"({"text":null})", "missing required argument `text`"},
    {R"([1])", "arguments must be a JSON object, not an array"},
    {R"("hi")", "arguments must be a JSON object, not a text"},
    {R"({"text":"a","txt":"b"})",
     "unknown argument `txt`; this action takes `text`, `count`, `latitude`, `favorite`, `options`, "
     "`photo_ids`, `target`, `when`, `key`, `mode`, `score`"},
    {R"({"text":1})", "argument `text` must be a text, not a whole number"},
    {R"({"text":"a","count":2})", ""},
    {R"({"text":"a","count":2.0})", ""},
    {R"({"text":"a","count":2.5})", "argument `count` must be a whole number, not a fractional number"},
    {R"({"text":"a","count":"2"})", "argument `count` must be a whole number, not a text"},
    {R"({"text":"a","latitude":3})", ""},
    {R"({"text":"a","latitude":true})", "argument `latitude` must be a number, not true or false"},
    {R"({"text":"a","favorite":"true"})", "argument `favorite` must be true or false, not a text"},
    {R"({"text":"a","options":[]})", "argument `options` must be an object, not an array"},
    {R"({"text":"a","photo_ids":{}})", "argument `photo_ids` must be an array, not an object"},
    {R"({"text":"a","photo_ids":["p1","p2"]})", ""},
    {R"({"text":"a","photo_ids":[]})", "argument `photo_ids` must have at least 1 item"},
    {R"({"text":"a","photo_ids":["p1","p1"]})", "argument `photo_ids` must not repeat an item"},
    {R"({"text":"a","photo_ids":["p1",""]})", "argument `photo_ids` item 2 must be at least 1 character long"},
    {R"({"text":"a","photo_ids":["p1",7]})", "argument `photo_ids` item 2 must be a text, not a whole number"},
    {R"({"text":"a","target":"photos.photo:path:a"})", ""},
    {R"({"text":"a","target":""})", "argument `target` must be a resource id, not an empty text"},
    {R"({"text":"a","when":"2024-05-01T09:30:00Z"})", ""},
    {R"({"text":"a","when":"2024-05-01"})", ""},
    {R"({"text":"a","when":"2024-02-30"})", "argument `when` must be a date and time such as 2024-05-01T09:30:00Z"},
    {R"({"text":"a","when":"yesterday"})", "argument `when` must be a date and time such as 2024-05-01T09:30:00Z"},
    {R"({"text":"a","key":42})", "argument `key` must be a secret text, not a whole number"},
    {R"({"text":"a","mode":"add"})", ""},
    {R"({"text":"a","mode":"ADD"})", R"(argument `mode` must be one of "set", "add", "remove", "clear")"},
    {R"({"text":"a","score":0})", ""},
    {R"({"text":"a","score":-1})", "argument `score` must be at least 0"},
    {R"({"text":"a","score":10})", "argument `score` must be less than 10"},
};

// The table pins some edge choices: 2.0 binds to an integer parameter but 2.5 does not, an empty
// text satisfies a required text parameter while null counts as missing, and 2024-02-30 fails
// because February has no such day. The score range takes 0 and refuses 10, since its upper bound
// is exclusive.
TEST(BindJson, CaseTable) {
  auto ps = params();
  for (const auto& c : kCases) {
    auto bound = va::ActionArgs::bind_json(ps, Value::parse(c.args));
    // Wrapping in std::string compares the characters; comparing the pointer itself with "" would
    // test addresses.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(bound) << c.args << ": " << (bound ? "" : bound.error().display());
    } else {
      // Has to stop the test when the arguments bind, because error() is read on the next line and
      // only a failed result has one.
      ASSERT_FALSE(bound) << c.args;
      EXPECT_EQ(bound.error().display(), c.error) << c.args;
    }
  }
}

TEST(BindJson, NoParameters) {
  EXPECT_TRUE(va::ActionArgs::bind_json({}, Value::object()));
  auto r = va::ActionArgs::bind_json({}, Value::parse(R"({"value":"x"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown argument `value`; this action takes no arguments");
}

TEST(BindJson, SchemaBoundsOfPhotoIds) {
  std::vector<ActionParam> ps = {
      ActionParam("photo_ids", "ids", ParamType::Array, true).with_schema(photo_ids_schema(1))};
  Value many = Value::array();
  // 257 items is one over the limit, and the numbered names keep them distinct, so the ban on
  // repeats cannot be what fails.
  for (int i = 0; i < 257; ++i) many.push_back("p" + std::to_string(i));
  Value args = Value::object();
  args["photo_ids"] = many;
  EXPECT_EQ(va::ActionArgs::bind_json(ps, args).error().display(), "argument `photo_ids` must have at most 256 items");
  // A single item passes the count check, and its 4097 characters break the length limit by one.
  // The message counts items from 1.
  args["photo_ids"] = Value::array({std::string(4097, 'x')});
  EXPECT_EQ(va::ActionArgs::bind_json(ps, args).error().display(),
            "argument `photo_ids` item 1 must be at most 4096 characters long");
  // Exactly 4096 characters still bind, so the limit is inclusive.
  args["photo_ids"] = Value::array({std::string(4096, 'x')});
  EXPECT_TRUE(va::ActionArgs::bind_json(ps, args));
}

// The secret has 7 characters against a minimum of 40, so binding fails on its value, and the
// message has to give the reason without quoting it.
TEST(BindJson, ErrorsNeverEchoValues) {
  std::vector<ActionParam> ps = {
      ActionParam("key", "k", ParamType::Secret, true).with_schema(Value::parse(R"({"minLength":40})"))};
  auto r = va::ActionArgs::bind_json(ps, Value::parse(R"({"key":"hunter2"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().find("hunter2"), std::string::npos);
  EXPECT_EQ(r.error().debug(), "ArgError(\"argument `key` must be at least 40 characters long\")");
}

TEST(BindJson, UnknownNameShownSafely) {
  // Inside the raw literal the backslash and n are a JSON escape, so the parsed name holds a real
  // line break. The message has to show it as two visible characters again, which keeps the error
  // on one line.
  auto r = va::ActionArgs::bind_json({}, Value::parse(R"({"a\nb":1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unknown argument `a\\nb`; this action takes no arguments");
}

TEST(ActionArgsReaders, NothingForMissingOrMistyped) {
  auto ps = params();
  auto bound = va::ActionArgs::bind_json(
      ps, Value::parse(R"({"text":"hi","count":3,"latitude":1.5,"favorite":true,"photo_ids":["a"],"key":null})"));
  ASSERT_TRUE(bound);
  const va::ActionArgs& a = *bound;
  EXPECT_EQ(a.text("text"), "hi");
  EXPECT_FALSE(a.text("count"));
  EXPECT_FALSE(a.text("nothing"));
  EXPECT_EQ(a.number("count"), 3.0);
  EXPECT_EQ(a.number("latitude"), 1.5);
  EXPECT_FALSE(a.number("text"));
  EXPECT_EQ(a.integer("count"), 3);
  EXPECT_FALSE(a.integer("latitude"));
  EXPECT_EQ(a.boolean("favorite"), true);
  EXPECT_FALSE(a.boolean("text"));
  // An empty result must end the test here, since the next line dereferences it.
  ASSERT_TRUE(a.array("photo_ids"));
  EXPECT_EQ(a.array("photo_ids")->size(), 1u);
  EXPECT_FALSE(a.array("text"));
  EXPECT_FALSE(a.has("key"));  // null is absent
  // The null `key` leaves no trace in the stored values, so five members are written although six
  // were passed.
  EXPECT_EQ(vesk::json::write(a.values()),
            R"({"text":"hi","count":3,"latitude":1.5,"favorite":true,"photo_ids":["a"]})");
}

}  // namespace
