// Work records on chat messages: the current layout and the two older ones
// read back, the differential writer, and SetAgentWork writing nothing when
// the message already holds the record.

#include <gtest/gtest.h>

#include "apps/chat/layout.hpp"
#include "apps/chat/work_store.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

// Whether the writer changed the document; a failed write fails the test.
bool changed_by(const vesk::Result<bool>& applied) {
  // ADD_FAILURE marks the test as failed but does not stop it, so the function still returns false
  // here. A failed write therefore cannot pass for "nothing changed" inside
  // EXPECT_FALSE(changed_by(...)).
  if (!applied) ADD_FAILURE() << applied.error().display();
  return applied && *applied;
}

using testing::chat_doc;
using State = AgentWorkState;
using Outcome = AgentStepOutcome;

const Outcome kApplied{Outcome::Applied{}};
const Outcome kAsked{Outcome::Asked{}};

// The resource is fixed, so two steps from this helper differ just by the arguments passed. A test
// that needs another resource sets it on the step afterwards.
AgentStep step(std::string id, uint64_t sequence, Outcome outcome = kApplied, std::string label = "post") {
  return AgentStep{std::move(id), sequence, "chat.channel:c1", std::move(label), std::move(outcome)};
}

// A channel "c1" whose message "m1" carries `work` (a JSON value of the
// fixture description) and whose text is `text`.
std::string with_work(std::string_view work, std::string_view text = "") {
  // Both arguments go into the JSON as they are, without escaping. `work` must be a complete JSON
  // value, so a record kept as text has to arrive already quoted, while `text` must not contain
  // quotes or backslashes. The "$text" wrapper makes a text object, unlike a plain string, which
  // the writer does not fill.
  return std::string(
             R"({"channels":{"c1":{"name":"general"}},"messages":{"c1":[{"id":"m0"},{"id":"m1","text":{"$text":")") +
         std::string(text) + R"("}, "work":)" + std::string(work) + "}]}}";
}

// Gives nullopt when the message holds no readable record. A missing message also gives nullopt
// but fails the test as well, so a test that expects no record cannot pass because its fixture
// lacks "m1".
std::optional<AgentWork> stored(const crdt::Document& doc) {
  auto m = find_message(doc, "c1", "m1");
  EXPECT_TRUE(m);
  return m ? read_message_work(doc, *m) : std::nullopt;
}

// Looks up the raw entry by its key in the document, not by the id a reader would give the step.
// Entries hidden with "present": false are found too, which lets tests look at what stays behind
// after a step is removed.
std::optional<crdt::ObjId> trace_entry(const crdt::Document& doc, std::string_view key) {
  auto m = find_message(doc, "c1", "m1");
  if (!m) return std::nullopt;
  auto work = child_map(doc, *m, "work");
  if (!work) return std::nullopt;
  auto trace = child_map(doc, *work, "trace");
  if (!trace) return std::nullopt;
  return child_map(doc, *trace, key);
}

// ---- reading the three layouts ----

TEST(WorkStoreRead, TheCurrentLayout) {
  // In this layout the transition, the reasoning and each outcome are JSON text inside a string
  // cell, while the trace is a real map with one map for each step. The entries below mix good
  // steps with ones the reader must skip: "gone" is not present, "bad" has an unknown outcome,
  // "scalar" is no map and "nopresent" lacks the flag.
  auto doc = chat_doc(with_work(R"({
    "transition": "{\"state\":{\"state\":\"doing\",\"did\":\"post\",\"about\":\"c1\"},\"since\":42}",
    "reasoning": "{\"route\":\"floor\",\"why\":\"no model\"}",
    "trace": {
      "b": {"present": true, "sequence": 2, "resource": "r", "label": "lb", "outcome": "{\"outcome\":\"asked\"}"},
      "z": {"present": true, "sequence": 1, "resource": "r", "label": "lz", "outcome": "{\"outcome\":\"applied\"}"},
      "a": {"present": true, "sequence": 1, "resource": "r", "label": "la", "outcome": "{\"outcome\":\"no_change\"}"},
      "gone": {"present": false, "sequence": 0, "resource": "r", "label": "l", "outcome": "{\"outcome\":\"asked\"}"},
      "neg": {"present": true, "sequence": -3, "outcome": "refused", "why": "blocked"},
      "bad": {"present": true, "sequence": 0, "outcome": "{\"outcome\":\"maybe\"}"},
      "scalar": "junk",
      "nopresent": {"sequence": 0, "outcome": "applied"},
      "0000007": {"present": true, "sequence": 9, "outcome": "applied"}
    }
  })"));
  auto got = stored(doc);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, (State{State::Doing{"post", "c1"}}));
  EXPECT_EQ(got->since, 42);
  EXPECT_EQ(got->reasoning, (AgentReasoning{ReasoningRoute::Floor, "no model"}));
  // Steps come back by sequence and then by id, not in the order of the map: "neg" (0), "a" and
  // "z" (both 1), "b" (2), "0000007" (9). That last key has seven digits, so it counts as an
  // ordinary id; a key of exactly eight digits would be renamed as an older step.
  std::vector<std::string> ids;
  for (const auto& s : got->trace) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"neg", "a", "z", "b", "0000007"}));
  // A sequence of -3 reads as 0, and a missing resource and label read as empty strings. The
  // outcome is the bare word "refused" with its reason in a "why" cell beside it, a form the
  // reader accepts in a record of the current layout as well.
  EXPECT_EQ(got->trace[0], (AgentStep{"neg", 0, "", "", Outcome{Outcome::Refused{"blocked"}}}));
  EXPECT_EQ(got->trace[1], (AgentStep{"a", 1, "r", "la", Outcome{Outcome::NoChange{}}}));
}

TEST(WorkStoreRead, AWholeRecordAsJsonText) {
  AgentWork work{State{State::Waiting{"zz.vesk.photos"}}, 3, std::nullopt, {step("s", 1)}};
  // Writing the serialized record as a JSON string value adds the quotes and escapes, so the
  // fixture gets one string cell and not a map.
  std::string quoted = vesk::json::write(vesk::json::Value(work.serialize()));
  auto doc = chat_doc(with_work(quoted));
  EXPECT_EQ(stored(doc), work);
}

// Here the state and the reasoning are nested maps and the outcome is a bare word with an optional
// "why" cell. Fields left out, such as "about" and the reasoning's "why", read as empty strings.
TEST(WorkStoreRead, TheOlderMapLayout) {
  auto doc = chat_doc(with_work(R"({
    "state": {"kind": "doing", "did": "post"},
    "since": 17,
    "reasoning": {"present": true, "route": "model"},
    "trace": {
      "00000007": {"present": true, "sequence": 2, "resource": "r", "label": "l", "outcome": "refused", "why": "no"},
      "00000008": {"present": false, "sequence": 1, "outcome": "applied"},
      "0000000a": {"present": true, "sequence": 1, "outcome": "asked"},
      "000000009": {"present": true, "sequence": 1, "outcome": "no_change"}
    }
  })"));
  auto got = stored(doc);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, (State{State::Doing{"post", ""}}));
  EXPECT_EQ(got->since, 17);
  EXPECT_EQ(got->reasoning, (AgentReasoning{ReasoningRoute::Model, ""}));
  // Four entries go in and three come out, as "00000008" is not present. Only "00000007" is
  // renamed with the legacy_step_ prefix: "0000000a" contains a letter and "000000009" has nine
  // digits, so both keep their keys as ids. Those two share sequence 1 and are ordered by id,
  // where '0' sorts before 'a' at the eighth character.
  ASSERT_EQ(got->trace.size(), 3u);
  EXPECT_EQ(got->trace[0].id, "000000009");
  EXPECT_EQ(got->trace[1].id, "0000000a");
  EXPECT_EQ(got->trace[2], (AgentStep{"legacy_step_00000007", 2, "r", "l", Outcome{Outcome::Refused{"no"}}}));
}

TEST(WorkStoreRead, WhatGivesNoRecordOrNoReasoning) {
  struct Case {
    const char* work;
    bool record;
    bool reasoning;
  };
  // A record stands or falls with its state: without a readable transition or older state there is
  // none, even if the trace holds a good step. Broken reasoning costs just the reasoning. Route
  // names are case-sensitive, so "Model" gives none, and reasoning written as JSON text is read
  // even beside an older state map.
  const Case cases[] = {
      {R"("")", false, false},
      {R"("not json")", false, false},
      {R"(5)", false, false},
      {R"([])", false, false},
      {R"({"transition": "{}", "trace": {"s": {"present": true, "outcome": "applied"}}})", false, false},
      {R"({"state": {"kind": "sleeping"}})", false, false},
      {R"({"state": {}})", false, false},
      {R"({"state": "doing"})", false, false},
      {R"({"state": {"kind": "taken"}})", true, false},
      {R"({"state": {"kind": "taken"}, "reasoning": {"present": false, "route": "model"}})", true, false},
      {R"({"state": {"kind": "taken"}, "reasoning": {"present": true, "route": "Model"}})", true, false},
      {R"({"state": {"kind": "taken"}, "reasoning": "null"})", true, false},
      {R"({"state": {"kind": "taken"}, "reasoning": "{\"route\":1}"})", true, false},
      {R"({"state": {"kind": "taken"}, "reasoning": "{\"route\":\"model\"}"})", true, true},
      {R"({"transition": "{\"state\":{\"state\":\"refused\"},\"since\":1}", "state": {"kind": "taken"}})", true, false},
  };
  for (const auto& c : cases) {
    auto doc = chat_doc(with_work(c.work));
    auto got = stored(doc);
    EXPECT_EQ(got.has_value(), c.record) << c.work;
    if (got) {
      EXPECT_EQ(got->reasoning.has_value(), c.reasoning) << c.work;
    }
  }
  // A message with no "work" key at all, as opposed to one whose value cannot be read.
  auto doc = chat_doc(R"({"messages":{"c1":[{"id":"m1"}]}})");
  EXPECT_FALSE(stored(doc));
  // The transition wins over an older state beside it.
  auto both = chat_doc(
      with_work(R"({"transition": "{\"state\":{\"state\":\"refused\"},\"since\":1}", "state": {"kind": "taken"}})"));
  EXPECT_EQ(stored(both)->state, State{State::Refused{}});
}

// ---- writing ----

TEST(WorkStoreWrite, ANewRecordInTheCurrentLayout) {
  auto doc = chat_doc(with_work(R"(null)"));
  auto m = find_message(doc, "c1", "m1");
  ASSERT_TRUE(m);
  AgentWork work{
      State{State::Done{"all"}}, 8, std::nullopt, {step("s1", 0, Outcome{Outcome::Refused{"x"}}), step("", 1)}};
  // The result converts to true when the write succeeded, whether or not the document changed.
  // Tests that care about the difference pass the result through changed_by.
  EXPECT_TRUE(write_agent_work(doc, *m, work));
  auto map = child_map(doc, *m, "work");
  ASSERT_TRUE(map);
  EXPECT_EQ(string_cell(doc, *map, "transition"), R"({"state":{"state":"done","did":"all"},"since":8})");
  EXPECT_EQ(string_cell(doc, *map, "reasoning"), "null");
  auto entry = trace_entry(doc, "s1");
  ASSERT_TRUE(entry);
  // The key list has no "why": the reason of a refusal goes inside the outcome text, so an outcome
  // can change with a single write.
  EXPECT_EQ(*doc.keys(*entry), (std::vector<std::string>{"label", "outcome", "present", "resource", "sequence"}));
  EXPECT_EQ(bool_cell(doc, *entry, "present"), true);
  EXPECT_EQ(doc_get_number(doc, *entry, "sequence"), 0);
  EXPECT_EQ(string_cell(doc, *entry, "outcome"), R"({"outcome":"refused","why":"x"})");
  // The step without an id is not kept.
  EXPECT_EQ(doc.keys(*child_map(doc, *map, "trace"))->size(), 1u);
  // Drop the step with the empty id from the expected record, since the writer skipped it; the
  // rest must read back equal.
  work.trace.pop_back();
  EXPECT_EQ(stored(doc), work);
}

struct Start {
  const char* what;
  std::string description;
};

// The forms a message's work can have before a write: null, the current layout, one JSON text, the
// older maps and a value of the wrong kind. The writer has to bring each of them to the same
// result. The older layout also comes with a text, so there the "say" argument adds nothing and a
// change must come from the work itself.
std::vector<Start> starts() {
  return {
      {"no record", with_work("null", "")},
      {"current layout",
       with_work(R"({"transition": "{\"state\":{\"state\":\"taken\"},\"since\":1}", "reasoning": "null",
                     "trace": {"old": {"present": true, "sequence": 5, "resource": "r", "label": "l",
                               "outcome": "{\"outcome\":\"asked\"}"}}})")},
      {"record as text", with_work(R"("{\"state\":{\"state\":\"taken\"},\"since\":1}")")},
      {"older layout", with_work(R"({"state": {"kind": "waiting", "app": "photos"}, "since": 1,
                     "reasoning": {"present": true, "route": "floor", "why": "w"},
                     "trace": {"00000003": {"present": true, "sequence": 3, "resource": "r", "label": "l",
                                            "outcome": "applied"},
                               "keep": {"present": true, "sequence": 1, "resource": "r", "label": "l",
                                        "outcome": "no_change"}}})",
                                 "has text")},
      {"work of the wrong kind", with_work(R"(["x"])")},
  };
}

// The records put the writer's comparison under strain: an empty trace that must hide the steps
// already there, steps out of order, the largest 64-bit sequence, a refusal with an empty reason,
// and an id that the reader makes up from the older key "00000003".
std::vector<AgentWork> records() {
  return {
      AgentWork{State{State::Taken{}}, 1, std::nullopt, {}},
      AgentWork{State{State::Doing{"post", "c1"}},
                2,
                AgentReasoning{ReasoningRoute::Model, "m"},
                {step("b", 2), step("a", 1, kAsked)}},
      // Unsorted, a huge sequence, the older step kept as read.
      AgentWork{State{State::Waiting{"photos"}},
                1,
                AgentReasoning{ReasoningRoute::Floor, "w"},
                {step("z", 18446744073709551615ull), step("legacy_step_00000003", 3, kApplied, "l"),
                 step("y", 0, Outcome{Outcome::Refused{""}})}},
  };
}

TEST(WorkStoreWrite, TheSameSetAgentWorkTwiceWritesNothingTheSecondTime) {
  for (const auto& start : starts()) {
    for (const auto& work : records()) {
      // Each of the 15 pairs gets a fresh document. The first record has the same state and time
      // as the text start; even there the first call counts as a change, because it also fills the
      // empty message text with "On it".
      auto doc = chat_doc(start.description);
      EXPECT_TRUE(changed_by(apply_set_agent_work(doc, "c1", "m1", work, "On it")))
          << start.what << " " << work.debug_text();
      // Committing empties the count of pending operations, so the zero below speaks for the
      // second call alone.
      doc.commit();
      EXPECT_FALSE(changed_by(apply_set_agent_work(doc, "c1", "m1", work, "On it")));
      EXPECT_EQ(doc.pending_ops(), 0u) << start.what << " " << work.debug_text();
      auto back = stored(doc);
      ASSERT_TRUE(back) << start.what;
      // The parts are compared one by one, and the trace by size, because reading sorts the steps.
      // The second record is given as "b" (2), "a" (1) and comes back as "a", "b", so comparing
      // whole records would fail.
      EXPECT_EQ(back->state, work.state);
      EXPECT_EQ(back->reasoning, work.reasoning);
      EXPECT_EQ(back->trace.size(), work.trace.size()) << start.what << " " << back->debug_text();
    }
  }
}

TEST(WorkStoreWrite, WrittenRecordsReadBackEqual) {
  for (const auto& start : starts()) {
    auto doc = chat_doc(start.description);
    AgentWork work = records()[1];
    EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", work, std::nullopt));
    std::swap(work.trace[0], work.trace[1]);  // read back sorted: a (1), b (2)
    EXPECT_EQ(stored(doc), work) << start.what;
  }
}

TEST(WorkStoreWrite, OnlyWhatChangedIsWritten) {
  // The steps are already in sequence order, so the stored record can be compared with the changed
  // one directly.
  const AgentWork base{
      State{State::Doing{"post", "c1"}}, 2, AgentReasoning{ReasoningRoute::Model, "m"}, {step("a", 1), step("b", 2)}};
  struct Case {
    const char* what;
    // Takes the base by value and returns the altered copy, so one case never affects the next.
    // The lambdas capture nothing and therefore convert to this plain function pointer.
    AgentWork (*change)(AgentWork);
    size_t ops;
  };
  const Case cases[] = {
      {"state",
       [](AgentWork w) {
         w.state = State{State::Done{"post"}};
         return w;
       },
       1},
      {"since",
       [](AgentWork w) {
         // The state and the time share the transition text, so changing either one, or both,
         // costs one write.
         w.since = 3;
         return w;
       },
       1},
      {"reasoning",
       [](AgentWork w) {
         // Absent reasoning is stored as the text "null", so clearing it overwrites one cell.
         w.reasoning.reset();
         return w;
       },
       1},
      {"outcome",
       [](AgentWork w) {
         w.trace[0].outcome = kAsked;
         return w;
       },
       1},
      {"label",
       [](AgentWork w) {
         w.trace[0].label = "edit";
         return w;
       },
       1},
      {"resource",
       [](AgentWork w) {
         w.trace[0].resource = "chat.channel:c2";
         return w;
       },
       1},
      {"sequence",
       [](AgentWork w) {
         // Going down to 0 keeps "a" ahead of "b", which has 2. A sequence above 2 would make the
         // reader return them the other way round, and the final comparison would fail.
         w.trace[0].sequence = 0;
         return w;
       },
       1},
      {"a step fewer",
       [](AgentWork w) {
         // Removing a step sets its "present" cell to false and leaves the other cells alone,
         // hence one write however many cells the entry has.
         w.trace.pop_back();
         return w;
       },
       1},
      {"state and a step",
       [](AgentWork w) {
         // The new time rewrites the transition and the new label one cell of step "b", which
         // makes two writes.
         w.since = 9;
         w.trace[1].label = "x";
         return w;
       },
       2},
  };
  for (const auto& c : cases) {
    auto doc = chat_doc(with_work("null"));
    EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", base, std::nullopt));
    doc.commit();
    AgentWork changed = c.change(base);
    EXPECT_TRUE(changed_by(apply_set_agent_work(doc, "c1", "m1", changed, std::nullopt))) << c.what;
    EXPECT_EQ(doc.pending_ops(), c.ops) << c.what;
    auto back = stored(doc);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, changed) << c.what << ": " << back->debug_text();
  }
}

TEST(WorkStoreWrite, ATraceShrinksAndGrowsAgain) {
  auto doc = chat_doc(with_work("null"));
  AgentWork two{State{State::Taken{}}, 1, std::nullopt, {step("a", 1), step("b", 2)}};
  AgentWork one{State{State::Taken{}}, 1, std::nullopt, {step("a", 1)}};
  EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", two, std::nullopt));
  EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", one, std::nullopt));
  EXPECT_EQ(stored(doc), one);
  // The entry of the dropped step is still in the map, just hidden. Its other cells keep their
  // values, so bringing back the same step later needs no more than the flag.
  EXPECT_EQ(bool_cell(doc, *trace_entry(doc, "b"), "present"), false);
  doc.commit();
  EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", two, std::nullopt));
  EXPECT_EQ(doc.pending_ops(), 1u);  // only "present" comes back
  EXPECT_EQ(stored(doc), two);
}

// Steps read from eight-digit keys carry made-up ids, and a write stores them under those ids. The
// old entries must then be hidden: if "00000003" stayed present, the step would be read twice,
// from its old key and from its new one.
TEST(WorkStoreWrite, OlderStepsMoveUnderTheirIdsBeforeTheirEntriesAreHidden) {
  auto doc = chat_doc(with_work(R"({"state": {"kind": "taken"}, "since": 1, "trace": {
      "00000003": {"present": true, "sequence": 3, "resource": "r", "label": "l", "outcome": "refused", "why": "no"},
      "00000004": {"present": true, "sequence": 4, "resource": "r", "label": "l", "outcome": "applied"}}})"));
  auto read = stored(doc);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->trace.size(), 2u);
  // The state changes; the first older step stays as read, the second goes.
  AgentWork next = *read;
  next.state = State{State::Done{"d"}};
  next.trace.pop_back();
  EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", next, std::nullopt));
  EXPECT_EQ(stored(doc), next);
  auto moved = trace_entry(doc, "legacy_step_00000003");
  ASSERT_TRUE(moved);
  // The move also converts the outcome: the bare word and its "why" cell become one JSON text.
  EXPECT_EQ(string_cell(doc, *moved, "outcome"), R"({"outcome":"refused","why":"no"})");
  EXPECT_EQ(bool_cell(doc, *trace_entry(doc, "00000003"), "present"), false);
  EXPECT_EQ(bool_cell(doc, *trace_entry(doc, "00000004"), "present"), false);
}

// An id of eight digits would be taken for an older step on reading and come back as
// "legacy_step_12345678", and an empty id is not kept either. The write still succeeds without
// these steps, leaving an empty trace.
TEST(WorkStoreWrite, AStepWhoseIdTheLayoutCannotKeepIsLeftOut) {
  auto doc = chat_doc(with_work("null"));
  auto m = find_message(doc, "c1", "m1");
  EXPECT_TRUE(
      write_agent_work(doc, *m, AgentWork{State{State::Taken{}}, 1, std::nullopt, {step("12345678", 1), step("", 2)}}));
  EXPECT_FALSE(trace_entry(doc, "12345678"));
  EXPECT_TRUE(stored(doc)->trace.empty());
}

// An equal record is not converted just because it is in an older form; the string cell stays. The
// first real difference, here the time going from 1 to 2, replaces the string with a map in the
// current layout.
TEST(WorkStoreWrite, ARecordTextEqualToTheNewOneIsLeftAsItIs) {
  AgentWork work{State{State::Taken{}}, 1, std::nullopt, {}};
  auto doc = chat_doc(with_work(vesk::json::write(vesk::json::Value(work.serialize()))));
  EXPECT_FALSE(changed_by(apply_set_agent_work(doc, "c1", "m1", work, std::nullopt)));
  EXPECT_EQ(doc.pending_ops(), 0u);
  work.since = 2;
  EXPECT_TRUE(changed_by(apply_set_agent_work(doc, "c1", "m1", work, std::nullopt)));
  auto m = find_message(doc, "c1", "m1");
  EXPECT_TRUE(child_map(doc, *m, "work"));
  EXPECT_EQ(stored(doc), work);
}

TEST(WorkStoreSay, FillsOnlyAnEmptyTextOfAMessageThatExists) {
  const AgentWork work{State{State::Taken{}}, 1, std::nullopt, {}};
  struct Case {
    const char* what;
    std::string description;
    std::optional<std::string> say;
    std::string text_after;
  };
  const Case cases[] = {
      {"empty text", with_work("null", ""), "On it", "On it"},
      {"text kept", with_work("null", "question"), "On it", "question"},
      {"empty say", with_work("null", ""), "", ""},
      {"no say", with_work("null", ""), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto doc = chat_doc(c.description);
    // The work is written in each case, so success here says nothing about the text, which is
    // checked separately below.
    EXPECT_TRUE(apply_set_agent_work(doc, "c1", "m1", work, c.say));
    auto m = find_message(doc, "c1", "m1");
    EXPECT_EQ(doc_get_text(doc, *m, "text"), c.text_after) << c.what;
  }
  // A text that is a scalar is no text object to fill.
  auto scalar = chat_doc(R"({"messages":{"c1":[{"id":"m1","text":""}]}})");
  EXPECT_TRUE(apply_set_agent_work(scalar, "c1", "m1", work, "On it"));
  // The call succeeds and writes the work, but the plain string is left empty and is not turned
  // into a text object.
  EXPECT_EQ(string_cell(scalar, *find_message(scalar, "c1", "m1"), "text"), "");
  // A message that is not in the channel gets neither work nor text.
  for (const char* channel : {"c1", "c2"}) {
    auto doc = chat_doc(with_work("null"));
    // "c1" is tried with an unknown message and "c2" with a message that exists in "c1" alone.
    // Both must come back as success without a change, since changed_by would fail the test on an
    // error.
    EXPECT_FALSE(
        changed_by(apply_set_agent_work(doc, channel, channel == std::string("c1") ? "m9" : "m1", work, "On it")));
    EXPECT_EQ(doc.pending_ops(), 0u) << channel;
  }
}

}  // namespace
}  // namespace chat
