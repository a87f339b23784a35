// The agent's own changes to a replica: applying a word-processor action,
// invoking a catalogue action, what each commits and gives back, and what a
// word-processor step reports to the room.

#include <gtest/gtest.h>

#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/history.hpp"
#include "tests/agent/doc_fixtures.hpp"

namespace vesk_agent {
namespace {

using testing::paragraphs;
using testing::wp_doc;
using word_processor::Region;
using word_processor::WordProcessorAction;
using A = WordProcessorAction;
namespace vc = vesk_collab;

// Loads the replica from saved bytes, so it shares no state with the fixture. Edits to the replica
// leave d.doc as it was, and text_after relies on that to play a peer that has not seen them. Pass
// an empty name to get a replica that leaves no author mark.
Replica replica_of(const testing::WpDoc& d, const std::string& name = "Vadade") {
  auto r = Replica::load(APP_ADAPTERS[0], d.save(), name, name);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return std::move(r).value();
}

// Holds the parts from which the commit message is built. The title, purpose, app label and
// assigned-by facet become "Agent task: turn the bullets into a table (Agent, assigned by ada)";
// the group does not show in that text.
vesk_actions::ActionContext run_context() {
  vesk_actions::ActionContext c("Agent task",
                                vesk_actions::ActionResource{"active document", "document", "active document"});
  c.with_app({"zz.vesk.word-processor", "Agent"});
  c.with_purpose("turn the bullets into a table");
  c.with_group({"agent-run:b1", "agent-run", "turn the bullets into a table"});
  c.with_facet("assigned-by", "ada");
  return c;
}

// The peer's view after taking the agent's change bytes.
std::string text_after(const testing::WpDoc& d, const crdt::Bytes& change, const std::string& id) {
  // The peer is copied from the fixture, not from the replica, so new text can reach it only
  // through the change bytes. A change that left out something it depends on would show up here as
  // missing text.
  crdt::Document peer = testing::copy_of(d.doc, "peer");
  EXPECT_TRUE(peer.load_incremental(crdt::ByteView(change.data(), change.size())));
  return testing::block_text(peer, id);
}

TEST(ApplyAction, CommitsOnceStampedWithTheRunsMessageAndGivesTheChange) {
  auto d = wp_doc(paragraphs({"Vadade: shout", "hello"}));
  Replica r = replica_of(d);
  r.set_context(run_context());
  // "hello" has 5 characters, so the empty range 5 to 5 is an insertion at its end.
  auto applied = r.apply_action(A::splice_text(Region::Body, d.ids[1], 5, 5, " world"));
  ASSERT_TRUE(applied) << applied.error().display();
  // There are two layers to look through: the outer result tells success from refusal, and the
  // inner optional holds bytes when the document really changed.
  ASSERT_TRUE(applied->has_value());
  // No operations may be left pending, as they would slip into the next commit and go out under
  // that commit's message.
  EXPECT_EQ(r.document.pending_ops(), 0u);
  EXPECT_EQ(text_after(d, **applied, d.ids[1]), "hello world");

  auto versions = qdoc::history::versions(r.document);
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.back().message,
            std::optional<std::string>("Agent task: turn the bullets into a table (Agent, assigned by ada)"));
  EXPECT_EQ(versions.back().actor_hex, r.actor.to_hex_string());
}

TEST(ApplyAction, MarksWhatTheAgentWroteAndNothingWithoutAName) {
  // The second pass uses an empty name: the edit must still go in, but with no author mark.
  for (const std::string name : {"Vadade", ""}) {
    auto d = wp_doc(paragraphs({"hello"}));
    Replica r = replica_of(d, name);
    r.actor = crdt::ActorId("agent");
    ASSERT_TRUE(r.apply_action(A::splice_text(Region::Body, d.ids[0], 5, 5, " there")));
    EXPECT_EQ(testing::block_text(r.document, d.ids[0]), "hello there");
    auto model = qdoc::model::open(r.document);
    ASSERT_TRUE(model);
    auto marks = qdoc::model::block_marks(r.document, *model, qdoc::Region::Body, d.ids[0]);
    ASSERT_TRUE(marks);
    bool marked = false;
    for (const crdt::Mark& m : *marks) marked |= m.name == kAuthorMark;
    // Ties the mark to the name in both directions: present when there is a name, absent when
    // there is none.
    EXPECT_EQ(marked, !name.empty()) << "name " << name;
  }
}

TEST(ApplyAction, AReplyIsMarkedOverWhatItWroteNotOverTheWordsBesideIt) {
  auto d = wp_doc(paragraphs({"Vadade: do it Ann's note"}));
  Replica r = replica_of(d);
  // The replaced range 0 to 13 is exactly "Vadade: do it", and the reply "Vadade: done." is also
  // 13 characters long. Ann's words therefore still start at 13, just past the end of the mark.
  ASSERT_TRUE(r.apply_action(A::splice_text(Region::Body, d.ids[0], 0, 13, "Vadade: done.")));
  EXPECT_EQ(testing::block_text(r.document, d.ids[0]), "Vadade: done. Ann's note");
  auto model = qdoc::model::open(r.document);
  ASSERT_TRUE(model);
  auto marks = qdoc::model::block_marks(r.document, *model, qdoc::Region::Body, d.ids[0]);
  ASSERT_TRUE(marks);
  std::vector<std::pair<uint64_t, uint64_t>> authored;
  for (const crdt::Mark& m : *marks)
    if (m.name == kAuthorMark) authored.emplace_back(m.start, m.end);
  // One span is expected, with an exclusive end. A mark reaching past 13 would credit the agent
  // with Ann's note.
  EXPECT_EQ(authored, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 13}}));
}

// Compares the text a run read with the text there now. The head counts the characters both share
// from the start, the tail those they share at the end once the head is taken, and the length is
// that of the current text. For "insert a big table" the head is 17 and the tail 5 out of 26, so 4
// characters, "big ", were typed by someone else.
TEST(ReadParts, WhatIsLeftOfTheTextARunRead) {
  struct Case {
    const char* read;
    const char* now;
    uint64_t head, tail;
    bool else_;
  };
  const Case cases[] = {
      {"Vadade: insert a table", "Vadade: insert a table", 22, 0, false},
      {"Vadade: insert a table", "Vadade: insert a tableAnn was here", 22, 0, true},
      {"Vadade: insert a table", "Ann: Vadade: insert a table", 0, 22, true},
      {"Vadade: insert a table", "Vadade: insert a big table", 17, 5, true},
      // Never overlapping, however much start and end look alike.
      {"aa", "aaa", 2, 0, true},
      {"aaa", "aa", 2, 0, false},
      {"Vadade: x", "", 0, 0, false},
      {"", "typed", 0, 0, true},
      // Characters, not bytes.
      {"Vadade: caf\u00e9", "Vadade: caf\u00e9 ok", 12, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " / " + c.now);
    ReadParts p = read_parts(c.read, c.now);
    EXPECT_EQ(p.head, c.head);
    EXPECT_EQ(p.tail, c.tail);
    EXPECT_EQ(p.length, vesk::text::char_count(c.now));
    // In these cases the answer is true exactly when head and tail together are shorter than the
    // current text. Text that was merely deleted does not count: "aaa" cut to "aa" has a head of 2
    // and a length of 2.
    EXPECT_EQ(p.anything_else(), c.else_);
  }
}

TEST(ApplyAction, AnActionThatChangesNothingGivesNoBytes) {
  auto d = wp_doc(paragraphs({"hello"}));
  Replica r = replica_of(d);
  auto before = r.document.heads();
  // Inserting an empty string over an empty range succeeds but changes nothing, so the result
  // holds no bytes. Callers must check the inner optional before they send anything.
  auto applied = r.apply_action(A::splice_text(Region::Body, d.ids[0], 2, 2, ""));
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_FALSE(applied->has_value());
  // Unchanged heads show that no empty commit was recorded either.
  EXPECT_EQ(r.document.heads(), before);
}

TEST(ApplyAction, ARefusalSaysWhatWasRefusedAndLeavesNothingPending) {
  auto d = wp_doc(paragraphs({"hello"}));
  Replica r = replica_of(d);
  // The block exists, but 101 rows is one more than the hundred that table_too_large allows.
  const A table = A::insert_table(d.ids[0], 101, 2);
  auto applied = r.apply_action(table);
  ASSERT_FALSE(applied);
  // The message wraps the reason with the action's debug form, which helps in a log, while
  // root_cause gives the bare reason. Code that compares reasons has to use the latter.
  EXPECT_EQ(applied.error().message(),
            "apply " + table.debug_text() + ": Refused(\"" + std::string(word_processor::kStaleRefusal) + "\")");
  EXPECT_EQ(applied.error().root_cause(), word_processor::kStaleRefusal);
  EXPECT_EQ(r.document.pending_ops(), 0u);

  // The next change carries only its own edit.
  auto next = r.apply_action(A::splice_text(Region::Body, d.ids[0], 0, 0, "oh "));
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ(text_after(d, **next, d.ids[0]), "oh hello");
}

// A decoded action that writes, then fails half way.
class HalfWayAction final : public vesk_actions::DocumentAction {
 public:
  explicit HalfWayAction(std::string block) : block_(std::move(block)) {}
  std::string debug_text() const override { return "HalfWay"; }
  // Leaves its write in the document when it returns the refusal. It does not roll back, so
  // cleaning up falls to whoever called it, which is what the test using it checks.
  vesk_actions::ActionStatus apply(crdt::Document& doc) override {
    auto model = qdoc::model::open(doc);
    if (!model) return vesk_actions::ActionError::refused("no model");
    qdoc::DocMut mut(doc, *model, testing::test_ids(doc));
    (void)mut.splice_text(block_, 0, 0, "HALF ");
    return vesk_actions::ActionError::refused("it broke half way");
  }
  // Returning false leaves the commit to the caller, so the written text is still pending when the
  // refusal comes back.
  bool commits_itself() const override { return false; }

 private:
  std::string block_;
};

TEST(InvokeAction, ACatalogueActionIsDecodedAppliedAndCommittedWithTheMessage) {
  auto d = wp_doc(paragraphs({"Vadade: centre this", "a line"}));
  Replica r = replica_of(d);
  r.set_context(run_context());
  AgentView view;
  // The view supplies the place to act on, as the action id "align-center" does not name a block
  // itself.
  view.target_blocks = {d.ids[1]};
  view.caret_block = d.ids[1];
  // The resource and action ids select an entry in the catalogue, its payload is decoded through
  // the registry, and the decoded action is applied and committed like one passed to apply_action,
  // with the same message.
  auto invoked = r.invoke_action(view, "word-processor.document", "align-center", vesk::json::Value::object(),
                                 build_action_registry());
  ASSERT_TRUE(invoked) << invoked.error().display();
  ASSERT_TRUE(invoked->has_value());
  EXPECT_EQ(r.document.pending_ops(), 0u);
  EXPECT_EQ(qdoc::history::versions(r.document).back().message,
            std::optional<std::string>("Agent task: turn the bullets into a table (Agent, assigned by ada)"));
}

TEST(InvokeAction, AFailureHalfWayLeavesNothingForTheNextCommit) {
  auto d = wp_doc(paragraphs({"Vadade: do it", "a line"}));
  Replica r = replica_of(d);
  // This registry holds a single decoder, placed under the word processor's real payload kind. The
  // invocation thus takes its normal path up to decoding, where the payload bytes are ignored and
  // the failing action is returned in place of the alignment.
  vesk_actions::ActionRegistry registry;
  const std::string block = d.ids[1];
  registry.insert(
      std::string(word_processor::kActionPayloadKind),
      [block](std::span<const uint8_t>) -> vesk::Result<vesk_actions::DecodedAction, vesk_actions::ActionError> {
        return vesk_actions::DecodedAction(std::make_unique<HalfWayAction>(block));
      });
  AgentView view;
  view.target_blocks = {block};
  view.caret_block = block;
  auto invoked =
      r.invoke_action(view, "word-processor.document", "align-center", vesk::json::Value::object(), registry);
  ASSERT_FALSE(invoked);
  EXPECT_EQ(invoked.error().display(), "it broke half way");
  EXPECT_EQ(r.document.pending_ops(), 0u);

  // Offset 6 is the end of "a line". Had "HALF " survived the failure, the same edit would give
  // "HALF a! line", so the expected text proves both that the write was undone and that it is not
  // in the bytes sent on.
  auto next = r.apply_action(A::splice_text(Region::Body, block, 6, 6, "!"));
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ(text_after(d, **next, block), "a line!");
}

TEST(InvokeAction, AnOperationTheApplicationCarriesOutChangesNothingHere) {
  auto d = wp_doc(paragraphs({"Vadade: zoom in", "a line"}));
  Replica r = replica_of(d);
  auto before = r.document.heads();
  // Zooming belongs to the application's window and not to the document, so the call succeeds with
  // no bytes. That makes it different from a refusal, which would be an error, and the unchanged
  // heads show nothing was committed.
  auto invoked = r.invoke_action(AgentView{}, "word-processor.document", "zoom-in", vesk::json::Value::object(),
                                 build_action_registry());
  ASSERT_TRUE(invoked) << invoked.error().display();
  EXPECT_FALSE(invoked->has_value());
  EXPECT_EQ(r.document.heads(), before);
}

// ---- what a step reports ----

TEST(ActivityTarget, ByVariant) {
  using vc::NoTarget, vc::TextList, vc::TextSpans;
  struct Case {
    A action;
    vc::ActivityTarget target;
  };
  // A splice reports the span that covers both the old range and the new text: 4 to 6 replaced by
  // "héllo" ends at max(6, 4 + 5) = 9, counting characters, while 2 to 12 replaced by "x" keeps
  // 12. A selection across two blocks reports just its two end points, as empty spans. Actions on
  // whole blocks, styles, tracked changes or comments list ids, and those with no particular
  // place, such as page margins, report no target.
  const std::vector<Case> cases = {
      {A::splice_text(Region::Body, "b1", 4, 6, "héllo"), TextSpans{"document", {{"b1", 4, 9}}}},
      {A::splice_text(Region::Body, "b1", 2, 12, "x"), TextSpans{"document", {{"b1", 2, 12}}}},
      {A::replace_selection(Region::Body, "b1", 1, "b1", 3, "x"), TextSpans{"document", {{"b1", 1, 3}}}},
      {A::replace_selection(Region::Body, "b1", 1, "b2", 3, "x"), TextSpans{"document", {{"b1", 1, 1}, {"b2", 3, 3}}}},
      {A::set_mark(Region::Body, {{"b1", 0, 2}, {"b2", 1, 4}}, "bold", std::nullopt, {}),
       TextSpans{"document", {{"b1", 0, 2}, {"b2", 1, 4}}}},
      {A{A::SplitBlock{Region::Body, "b1", 3, "paragraph", std::nullopt}}, TextSpans{"document", {{"b1", 3, 3}}}},
      {A::add_comment("b1", 2, 5, "ada", "", "hm"), TextSpans{"document", {{"b1", 2, 5}}}},
      {A::set_paragraph_style(Region::Body, {"b1", "b2"}, "heading", 2, std::nullopt), TextList{{"b1", "b2"}}},
      {A{A::RemoveBlocks{{"b1", "b2"}}}, TextList{{"b1", "b2"}}},
      {A::insert_table("b3", 3, 2), TextList{{"b3"}}},
      {A::insert_paragraph("b3", "Figure 1"), TextList{{"b3"}}},
      {A::delete_style("quote", {}), TextList{{"quote"}}},
      {A::set_image_crop("img", 1, 1, 1, 1), TextList{{"img"}}},
      {A::insert_page_break("b1", 0), TextList{{"b1"}}},
      {A{A::AcceptChanges{std::string("c1")}}, TextList{{"c1"}}},
      {A{A::RejectChanges{std::nullopt}}, NoTarget{}},
      {A{A::ResolveComment{"k1"}}, TextList{{"k1"}}},
      {A::reply_to_comment("k2", "ada", "", "yes"), TextList{{"k2"}}},
      {A{A::SetPageMargins{1, 2, 3, 4}}, NoTarget{}},
      {A{A::ReplaceBody{"# x"}}, NoTarget{}},
  };
  // The debug text names the failing action, since the cases carry no label of their own.
  for (const Case& c : cases) EXPECT_EQ(activity_target(c.action), c.target) << c.action.debug_text();
}

TEST(WordProcessorDescriptor, FillsTheRecordAsTheRoomShowsIt) {
  AgentOptions o;
  o.app = "zz.vesk.word-processor";
  o.name = "Vadade";
  const auto invocation = vc::InvocationId::create();
  const vc::GroupLabel group{"agent-run:b1", "turn the bullets into a table", "agent-run"};
  // The record combines who acts, from the options, with what is done, from the action. The state,
  // group, invocation id and report number are passed in by the caller and appear unchanged.
  vc::ActivityRecord r =
      word_processor_descriptor(o, A::insert_table("b3", 3, 2), vc::ActivityWaiting{}, group, invocation, 0);
  EXPECT_EQ(r.target, vc::ActivityTarget(vc::TextList{{"b3"}}));
  EXPECT_EQ(r.state, vc::ActivityState(vc::ActivityWaiting{}));
  EXPECT_EQ(r.actor_name, "Vadade");
  EXPECT_TRUE(r.actor_is_agent);
  EXPECT_EQ(r.action_id, "word-processor.edit");
  // The label has the same short form that describe_step gives for this action.
  EXPECT_EQ(r.action_label, "insert table 3x2");
  EXPECT_EQ(r.application, (std::optional<vc::IdLabel>(vc::IdLabel{"zz.vesk.word-processor", "Word Processor"})));
  EXPECT_EQ(r.resource, (vc::ResourceLabel{"word-processor.document", "word-processor.document", "Open document"}));
  EXPECT_EQ(r.group, std::optional<vc::GroupLabel>(group));
  EXPECT_EQ(r.invocation_id, invocation);
  EXPECT_EQ(r.report_number, 0u);
  EXPECT_EQ(r.format, 1u);

  o.record = "file:/home/ada/plan.md";
  // The second report on the same step keeps the invocation id and raises the number from 0 to 1,
  // so the two can be matched and put in order.
  r = word_processor_descriptor(o, A::insert_table("b3", 3, 2), vc::ActivityDone{}, std::nullopt, invocation, 1);
  // A record set in the options replaces the general label "Open document", so the room sees which
  // document is meant.
  EXPECT_EQ(r.resource.label, "file:/home/ada/plan.md");
  EXPECT_FALSE(r.group);
  EXPECT_EQ(r.report_number, 1u);
}

// ---- descriptions and limits ----

TEST(DescribeStep, TheShortFormsAndTheDebugFormForTheRest) {
  // The counts are characters inserted and characters removed: "héllo" adds 5, though it takes 6
  // bytes in UTF-8, and the range 0 to 3 removes 3.
  EXPECT_EQ(vesk_agent::describe_step(A::splice_text(Region::Body, "b", 0, 3, "héllo")), "splice text (+5 -3)");
  EXPECT_EQ(vesk_agent::describe_step(A{A::RemoveBlocks{{"a", "b"}}}), "remove 2 block(s)");
  EXPECT_EQ(vesk_agent::describe_step(A::insert_table("b", 3, 2)), "insert table 3x2");
  EXPECT_EQ(vesk_agent::describe_step(A::insert_paragraph("b", "Figure 1")), "insert paragraph");
  EXPECT_EQ(vesk_agent::describe_step(A::set_paragraph_style(Region::Body, {"b"}, "heading", 1, std::nullopt)),
            "set style heading");
  const A crop = A::set_image_crop("img", 1, 2, 3, 4);
  // An action without a short form falls back to its full debug text, so a step is not left
  // without a description.
  EXPECT_EQ(vesk_agent::describe_step(crop), crop.debug_text());
  EXPECT_EQ(wp_block_ref("p7"), vc::AwarenessSubject(vc::AwarenessPath{{"wp_block", "p7"}}));
  // The run id is derived from the block id alone, so the same block gives the same run id each
  // time.
  EXPECT_EQ(run_id_for("p7"), "agent-run:p7");
}

TEST(TableRecipeLimit, UpToAHundredRowsAndColumns) {
  // The limit is inclusive: 100 by 100 passes and gives no message. A returned text means the
  // table is refused and says why.
  EXPECT_FALSE(table_too_large(100, 100));
  EXPECT_FALSE(table_too_large(1, 1));
  EXPECT_EQ(table_too_large(101, 2),
            std::optional<std::string>(
                "a table holds at most 100 rows and 100 columns, and these bullets would make 101 row(s) of 2 "
                "column(s)"));
  // Columns are checked separately from rows, so 3 rows do not make up for 101 columns.
  EXPECT_TRUE(table_too_large(3, 101));
}

}  // namespace
}  // namespace vesk_agent
