// Agents' work records: their exact JSON, what their readers accept and
// refuse, and their debug text.

#include <gtest/gtest.h>

#include "apps/chat/work_record.hpp"

namespace chat {
namespace {

using State = AgentWorkState;
using Outcome = AgentStepOutcome;

// The resource and label are the same for every step built here, so the expected JSON and debug
// text repeat them and the steps differ only in id, sequence and outcome.
AgentStep make_step(std::string id, uint64_t sequence, Outcome outcome) {
  return AgentStep{std::move(id), sequence, "chat.channel:c1", "post", std::move(outcome)};
}

// Pairs one record with the one text it must be written as. The pair is checked in both
// directions, so the text has to be exact to the byte, key order and lack of spaces included.
struct Sample {
  const char* what;
  AgentWork work;
  std::string json;
};

// Between them the samples fix what the writer leaves out. An absent reasoning, an empty trace, an
// empty step id and a step sequence of 0 produce no key at all, while a `since` of 0 and an empty
// `why` inside a reasoning are still written. A change that drops empty values everywhere, or
// nowhere, breaks one of these.
std::vector<Sample> samples() {
  return {
      {"bare state, no reasoning, empty trace", AgentWork{State{State::Taken{}}, 5, std::nullopt, {}},
       R"({"state":{"state":"taken"},"since":5})"},
      {"waiting", AgentWork{State{State::Waiting{"zz.vesk.photos"}}, -1, std::nullopt, {}},
       R"({"state":{"state":"waiting","app":"zz.vesk.photos"},"since":-1})"},
      {"doing with reasoning",
       AgentWork{State{State::Doing{"posted", "the \"plan\"\n"}},
                 1700000000,
                 AgentReasoning{ReasoningRoute::Model, "asked the model"},
                 {}},
       R"({"state":{"state":"doing","did":"posted","about":"the \"plan\"\n"},"since":1700000000,)"
       R"("reasoning":{"route":"model","why":"asked the model"}})"},
      {"done with a trace of every outcome",
       AgentWork{State{State::Done{"all"}},
                 9,
                 AgentReasoning{ReasoningRoute::Floor, ""},
                 {make_step("a", 1, Outcome{Outcome::Asked{}}), make_step("b", 2, Outcome{Outcome::Applied{}}),
                  make_step("c", 3, Outcome{Outcome::NoChange{}}), make_step("d", 4, Outcome{Outcome::Refused{"no"}})}},
       R"({"state":{"state":"done","did":"all"},"since":9,"reasoning":{"route":"floor","why":""},"trace":[)"
       R"({"id":"a","sequence":1,"resource":"chat.channel:c1","label":"post","outcome":{"outcome":"asked"}},)"
       R"({"id":"b","sequence":2,"resource":"chat.channel:c1","label":"post","outcome":{"outcome":"applied"}},)"
       R"({"id":"c","sequence":3,"resource":"chat.channel:c1","label":"post","outcome":{"outcome":"no_change"}},)"
       R"({"id":"d","sequence":4,"resource":"chat.channel:c1","label":"post","outcome":{"outcome":"refused",)"
       R"("why":"no"}}]})"},
      {"a step without id and sequence",
       AgentWork{State{State::Refused{}}, 0, std::nullopt, {make_step("", 0, Outcome{Outcome::Applied{}})}},
       R"({"state":{"state":"refused"},"since":0,"trace":[{"resource":"chat.channel:c1","label":"post",)"
       R"("outcome":{"outcome":"applied"}}]})"},
  };
}

TEST(WorkRecordJson, WritesTheExactFormAndReadsItBack) {
  for (const auto& s : samples()) {
    EXPECT_EQ(s.work.serialize(), s.json) << s.what;
    // Reads the expected text rather than what was just serialized, so a fault in the writer can't
    // hide or cause one in the reader.
    auto back = AgentWork::deserialize(s.json);
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(back) << s.what << ": " << back.error().message();
    EXPECT_EQ(*back, s.work) << s.what;
  }
}

// The state is an object of its own under the key `state`, and its tag is also called `state`. Its
// members are not merged with `since`, which would make the two keys collide.
TEST(WorkRecordJson, TheStoredTransitionNestsTheState) {
  StoredAgentTransition t{State{State::Doing{"x", "y"}}, 12};
  EXPECT_EQ(t.serialize(), R"({"state":{"state":"doing","did":"x","about":"y"},"since":12})");
  auto back = StoredAgentTransition::deserialize(t.serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // `since` has no default: leaving it out is an error, not a 0.
  EXPECT_FALSE(StoredAgentTransition::deserialize(R"({"state":{"state":"taken"}})"));
  EXPECT_FALSE(StoredAgentTransition::deserialize(""));
}

// Inside a work record an absent reasoning simply has no key, but standing alone it must still be
// a JSON value, so it is written as `null`.
TEST(WorkRecordJson, OptionalReasoningIsNullWhenAbsent) {
  EXPECT_EQ(serialize_reasoning(std::nullopt), "null");
  EXPECT_EQ(serialize_reasoning(AgentReasoning{ReasoningRoute::Floor, "rules"}), R"({"route":"floor","why":"rules"})");
  auto none = deserialize_reasoning("null");
  // Two layers are checked here: the read succeeded, and what it gave is an empty optional. A
  // failed read would stop at this line.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A route may also come as an object with the variant as its one key and `null` as the value.
  // The missing `why` reads as an empty string.
  auto some = deserialize_reasoning(R"({"route":{"model":null}})");
  ASSERT_TRUE(some) << some.error().message();
  // The first star opens the result, the second the optional within it.
  EXPECT_EQ(**some, (AgentReasoning{ReasoningRoute::Model, ""}));
  EXPECT_EQ(Outcome{Outcome::Refused{"x"}}.serialize(), R"({"outcome":"refused","why":"x"})");
}

TEST(WorkRecordJson, ReadsWhatTheRulesAllow) {
  struct Case {
    const char* text;
    AgentWork want;
  };
  // The three expected records share this base, so each case shows only what its own text adds to
  // it.
  const AgentWork taken{State{State::Taken{}}, 3, std::nullopt, {}};
  AgentWork reasoned = taken;
  reasoned.reasoning = AgentReasoning{ReasoningRoute::Model, ""};
  AgentWork traced = taken;
  // An empty id and a sequence of 0 are what a step gets when its text omits them, so the keyed
  // form without them and the array form spelling them out must give this same step.
  traced.trace = {AgentStep{"", 0, "r", "l", Outcome{Outcome::Asked{}}}};
  // A null reasoning or an empty trace equals a missing one, and keys may come in any order.
  // Unknown keys are skipped whatever their value: `about` belongs to another state, so its 7 is
  // no type error under `taken`. Records may also be arrays in field order, where `[state, 3]` may
  // stop before reasoning and trace.
  const Case cases[] = {
      {R"({"state":{"state":"taken"},"since":3,"reasoning":null})", taken},
      {R"({"since":3,"state":{"state":"taken"},"trace":[]})", taken},
      {R"({"state":{"state":"taken","about":7,"extra":[1]},"since":3,"x":{"y":null}})", taken},
      {R"([{"state":"taken"},3])", taken},
      {R"([{"state":"taken"},3,null,[]])", taken},
      {R"({"state":{"state":"taken"},"since":3,"reasoning":{"route":"model"}})", reasoned},
      {R"({"state":{"state":"taken"},"since":3,"reasoning":{"route":{"model":null},"why":""}})", reasoned},
      {R"({"state":{"state":"taken"},"since":3,"reasoning":["model"]})", reasoned},
      {R"({"state":{"state":"taken"},"since":3,"trace":[{"resource":"r","label":"l","outcome":{"outcome":"asked"}}]})",
       traced},
      {R"({"state":{"state":"taken"},"since":3,"trace":[["",0,"r","l",{"outcome":"asked"}]]})", traced},
      {" \n{\"state\":{\"state\":\"taken\"},\"since\":3}\t\r\n", taken},
  };
  for (const auto& c : cases) {
    auto got = AgentWork::deserialize(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(WorkRecordJson, RefusesWhatBreaksTheRules) {
  struct Case {
    const char* text;
    const char* names;  // what the error must mention
  };
  // Some refusals are near misses of accepted forms. Variant names are case-sensitive; `1e3` is
  // refused though its value is whole; `trace` may not be null although `reasoning` may; a
  // sequence of -1 fails while a `since` of -1 is valid. As an array a record needs two to four
  // elements, hence the lengths 1 and 5.
  const Case cases[] = {
      {R"({"state":{"state":"sleeping"},"since":1})", "unknown variant `sleeping`"},
      {R"({"state":{"state":"doing","did":"x"},"since":1})", "missing field `about`"},
      {R"({"state":{"state":"doing","did":"x","about":5},"since":1})", "field `about`"},
      {R"({"state":{"state":"waiting"},"since":1})", "missing field `app`"},
      {R"({"state":{"did":"x"},"since":1})", "missing field `state`"},
      {R"({"state":{"state":"Taken"},"since":1})", "unknown variant `Taken`"},
      {R"({"state":{"state":5},"since":1})", "expected the tag"},
      {R"({"state":"taken","since":1})", "internally tagged enum AgentWorkState"},
      {R"({"state":["taken"],"since":1})", "internally tagged enum AgentWorkState"},
      {R"({"state":{"state":"taken","state":"done"},"since":1})", "duplicate field `state`"},
      {R"({"state":{"state":"taken"}})", "missing field `since`"},
      {R"({"state":{"state":"taken"},"since":1.5})", "floating point `1.5`"},
      {R"({"state":{"state":"taken"},"since":1e3})", "floating point `1e3`"},
      {R"({"state":{"state":"taken"},"since":"1"})", "expected i64"},
      {R"({"state":{"state":"taken"},"since":1,"since":2})", "duplicate field `since`"},
      {R"({"state":{"state":"taken"},"since":1,"trace":null})", "expected a sequence"},
      {R"({"state":{"state":"taken"},"since":1,"reasoning":{"route":"Model"}})", "unknown variant `Model`"},
      {R"({"state":{"state":"taken"},"since":1,"reasoning":{"route":{"model":1}}})", "expected unit"},
      {R"({"state":{"state":"taken"},"since":1,"reasoning":{"why":"x"}})", "missing field `route`"},
      {R"({"state":{"state":"taken"},"since":1,"trace":[{"sequence":-1,"resource":"r","label":"l",)"
       R"("outcome":{"outcome":"asked"}}]})",
       "expected u64"},
      {R"({"state":{"state":"taken"},"since":1,"trace":[{"resource":"r","label":"l",)"
       R"("outcome":{"outcome":"refused"}}]})",
       "missing field `why`"},
      {R"({"state":{"state":"taken"},"since":1,"trace":[{"resource":"r","label":"l","outcome":"applied"}]})",
       "internally tagged enum AgentStepOutcome"},
      {R"({"state":{"state":"taken"},"since":1,"trace":[{"resource":"r","outcome":{"outcome":"asked"}}]})",
       "missing field `label`"},
      {R"([{"state":"taken"}])", "invalid length 1"},
      {R"([{"state":"taken"},1,null,[],5])", "invalid length 5"},
      {R"({"state":{"state":"taken"},"since":1} x)", "trailing characters"},
      {R"("taken")", "struct AgentWork"},
  };
  for (const auto& c : cases) {
    auto got = AgentWork::deserialize(c.text);
    ASSERT_FALSE(got) << c.text;
    // Looks for a fragment only, so the wording around it is free to change.
    EXPECT_NE(got.error().message().find(c.names), std::string::npos) << c.text << " gave " << got.error().message();
    EXPECT_NE(got.error().message().find(" at line 1 column "), std::string::npos) << got.error().message();
  }
}

// Structs print their type name, but a state or outcome prints only its case name, and a present
// reasoning is wrapped in `Some(...)`.
TEST(WorkRecordDebug, NamesTheTypeTheCasesAndTheFields) {
  AgentWork w{State{State::Doing{"a", "b"}},
              4,
              AgentReasoning{ReasoningRoute::Floor, "w"},
              {make_step("s", 1, Outcome{Outcome::Refused{"r"}})}};
  EXPECT_EQ(w.debug_text(),
            R"(AgentWork { state: Doing { did: "a", about: "b" }, since: 4, )"
            R"(reasoning: Some(AgentReasoning { route: Floor, why: "w" }), trace: [AgentStep { id: "s", )"
            R"(sequence: 1, resource: "chat.channel:c1", label: "post", outcome: Refused { why: "r" } }] })");
  // A case without fields has no braces. The debug name also differs from the JSON tag: `NoChange`
  // here, `no_change` there.
  EXPECT_EQ(State{State::Taken{}}.debug_text(), "Taken");
  EXPECT_EQ(Outcome{Outcome::NoChange{}}.debug_text(), "NoChange");
  EXPECT_EQ(reasoning_route_debug(ReasoningRoute::Model), "Model");
}

// Length and content both count: seven or nine digits fail as well as eight characters ending in a
// letter, even one that would be a hex digit.
TEST(WorkRecordKeys, OnlyEightAsciiDigitsAreALegacyKey) {
  EXPECT_TRUE(is_legacy_step_key("00000007"));
  EXPECT_FALSE(is_legacy_step_key("0000007"));
  EXPECT_FALSE(is_legacy_step_key("000000007"));
  EXPECT_FALSE(is_legacy_step_key("0000000a"));
  EXPECT_FALSE(is_legacy_step_key(""));
}

}  // namespace
}  // namespace chat
