/*
 * Feeds JSON plans to parse_plan and checks either the accepted plan's operations, arguments, why
 * and then, or the exact error text. A plan is judged against a set of listed operation ids, so
 * the tests build that set with new_listed_ids before parsing and insert the ids they want
 * accepted. The last test looks at the set itself and at the tool definition, which must offer the
 * same ids in the same order.
 */
#include "apps/agent/planning/plan_format.hpp"

#include <gtest/gtest.h>

namespace vesk_agent {
namespace {

using vesk::json::Value;

// Text that does not parse fails the test and yields a default Value, so the caller goes on
// without reading an empty result.
Value json_of(std::string_view text) {
  auto v = vesk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A "steps" array of `n` steps naming `op`; with `extra`, that step text
// follows them, then `more` steps naming `op` again.
std::string steps_of(size_t n, std::string_view op = "a#b", std::string_view extra = "", size_t more = 0) {
  std::vector<std::string> items;
  // The operation name goes in unescaped, so it must not hold quotes, backslashes or control
  // characters; inputs that need those are written out in the table.
  for (size_t k = 0; k < n; ++k) items.push_back(R"({"operation":")" + std::string(op) + R"(","arguments":{}})");
  // This text is added as it stands, so it can be a step of a different shape. An empty string
  // means no such step.
  if (!extra.empty()) items.emplace_back(extra);
  for (size_t k = 0; k < more; ++k) items.push_back(R"({"operation":")" + std::string(op) + R"(","arguments":{}})");
  std::string s = "[";
  for (size_t k = 0; k < items.size(); ++k) s += (k ? "," : "") + items[k];
  return s + "]";
}

TEST(ParsePlan, Table) {
  // The set starts with "none" already in it, which is why the second input below passes without
  // that id being inserted.
  ListedOperationIds listed = new_listed_ids();
  listed.insert("a#b");
  listed.insert("c#d");
  struct Case {
    std::string input;
    std::string expect;  // "ok" or the error text
  };
  // Eight steps pass and nine fail, and "why" and "then" may be left out. A missing or non-array
  // "steps", or a root that is not an object, is told apart from an empty array. Ids match by
  // exact case, so "A#b" is unlisted, and the error quotes an id with its special characters
  // escaped. The last input has 2 + 1 + 7 = 10 steps, over the limit, yet the error is about e#f.
  const Case cases[] = {
      {R"({"steps":[{"operation":"a#b","arguments":{"x":1}}],"why":"w","then":null})", "ok"},
      {R"({"steps":[{"operation":"none","arguments":{}}],"why":"w","then":null})", "ok"},
      {R"({"steps":)" + steps_of(8) + "}", "ok"},
      {R"({"steps":)" + steps_of(9) + "}",
       "named 9 operations, more than the 8 one instruction may be read as asking for"},
      {R"({"why":"w"})", "the plan named no steps"},
      {R"({"steps":{}})", "the plan named no steps"},
      {R"([1,2])", "the plan named no steps"},
      {R"("plan")", "the plan named no steps"},
      {R"({"steps":[]})", "the plan named nothing to do"},
      {R"({"steps":[5]})", "a step named no operation"},
      {R"({"steps":[{"arguments":{}}]})", "a step named no operation"},
      {R"({"steps":[{"operation":7,"arguments":{}}]})", "a step named no operation"},
      {R"({"steps":[{"operation":"A#b","arguments":{}}]})",
       "named \"A#b\", which no listing in this conversation returned"},
      {R"({"steps":[{"operation":"x\"y\n","arguments":{}}]})",
       "named \"x\\\"y\\n\", which no listing in this conversation returned"},
      {R"({"steps":[{"operation":"a#b","arguments":null}]})", "step \"a#b\" supplied no argument object"},
      {R"({"steps":[{"operation":"a#b"}]})", "step \"a#b\" supplied no argument object"},
      {R"({"steps":[{"operation":"a#b","arguments":[]}]})", "step \"a#b\" supplied no argument object"},
      // The steps are checked before their count: an unlisted third step fails
      // on that step however many there are.
      {R"({"steps":)" + steps_of(2, "a#b", R"({"operation":"e#f","arguments":{}})", 7) + "}",
       "named \"e#f\", which no listing in this conversation returned"},
  };
  for (const auto& c : cases) {
    auto plan = parse_plan(json_of(c.input), listed, kPlanStepLimit);
    EXPECT_EQ(plan ? std::string("ok") : plan.error(), c.expect) << c.input;
  }
}

TEST(ParsePlan, WhyAndThen) {
  ListedOperationIds listed = new_listed_ids();
  std::string step = R"("steps":[{"operation":"none","arguments":{"k":[1,true,null]}}])";
  // The rest is glued on after the steps, so it has to begin with a comma.
  auto parse = [&](std::string rest) { return parse_plan(json_of("{" + step + rest + "}"), listed, kPlanStepLimit); };

  auto plan = parse(R"(,"why":"  because  ","then":"  open photos, then crop  ")");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->operations, (std::vector<std::string>{"none"}));
  EXPECT_EQ(plan->arguments, (std::vector<Value>{json_of(R"({"k":[1,true,null]})")}));
  // Spaces around "why" are kept, while those around "then" are trimmed.
  EXPECT_EQ(plan->why, "  because  ");
  EXPECT_EQ(plan->then, "open photos, then crop");

  std::string long_why;
  // This makes 300 characters in 600 bytes. A limit of 200 counted in bytes would keep just 100 of
  // them, so the check below tells the two ways of counting apart.
  for (int k = 0; k < 300; ++k) long_why += "é";
  plan = parse(R"(,"why":")" + long_why + R"(","then":"   ")");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->why, long_why.substr(0, 400));  // 200 characters of two bytes
  // A "then" of nothing but spaces counts as none.
  EXPECT_EQ(plan->then, std::nullopt);

  // Trimming comes before the cut to 240 characters: cutting first would spend two on the leading
  // spaces and leave 238. A "why" that is not a string becomes empty and does not fail the plan.
  std::string long_then(300, 'x');
  plan = parse(R"(,"why":5,"then":"  )" + long_then + R"( ")");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->why, "");
  EXPECT_EQ(plan->then, std::string(240, 'x'));

  plan = parse(R"(,"then":null)");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->then, std::nullopt);
  plan = parse(R"(,"then":["x"])");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->then, std::nullopt);
}

// The order is that of unsigned bytes: capital Z comes before the small letters, and 0xC3 comes
// last, where a signed comparison would put it first.
TEST(ListedIds, StartWithNoneAndSortByBytes) {
  ListedOperationIds listed = new_listed_ids();
  listed.insert("word-processor.document#x");
  listed.insert("broker:1:a#b");
  listed.insert("\xC3\xA9#x");  // a byte above every ASCII byte
  listed.insert("Z#z");
  std::vector<std::string> order(listed.begin(), listed.end());
  EXPECT_EQ(order,
            (std::vector<std::string>{"Z#z", "broker:1:a#b", "none", "word-processor.document#x", "\xC3\xA9#x"}));
  Value tool = plan_tool_definition(listed, 8);
  EXPECT_EQ(tool["input_schema"]["properties"]["steps"]["items"]["properties"]["operation"]["enum"], Value(order));
}

}  // namespace
}  // namespace vesk_agent
