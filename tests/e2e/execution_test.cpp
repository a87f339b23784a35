// Catalogue actions carried out from an instruction: on the agent's own
// replica (a word-processor action the keyword planner chose) and through an
// action host in the room (scripted by vesk-room), in process. What a person
// sees of a failure is a reply written over the paragraph as it is when the
// answer comes.

#include <gtest/gtest.h>

#include "tests/e2e/album_script.hpp"
#include "tests/e2e/execution_fixtures.hpp"

namespace vesk_e2e::exec {
namespace {

using word_processor::WordProcessorAction;

// A table of rows x cols after the block, made the way the word processor makes one.
void add_table(WpDoc& d, const std::string& after, uint64_t rows, uint64_t cols) {
  ASSERT_TRUE(WordProcessorAction::insert_table(after, rows, cols).apply(d.doc));
  qdoc::history::commit_stamped(d.doc);
}

// The album host fails every request: its service is down.
Json album_service_down() {
  return album_script(Json{{"Failed", {{"code", "busy"}, {"message", "the album service is down"}}}});
}

TEST(LocalCatalogueAction, TheKeywordPlannersChoiceIsInvokedOnTheReplicaAndRecorded) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  auto d = wp_doc(paragraphs({"Seating"}));
  add_table(d, d.ids[0], 2, 2);
  d.ids = vesk_agent::testing::append_blocks(d.doc, paragraphs({"Vadade: add a row to the table"}));
  Writer writer(room, d);
  run_once(s);

  std::vector<BlockView> blocks = blocks_of(s);
  std::vector<std::string> tables = vesk_agent::table_ids(blocks);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(vesk_agent::table_cells(blocks, tables[0]).size(), 6u) << log.all();
  const std::string id = "word-processor.table:" + tables[0] + "#append-row";
  EXPECT_EQ(log.count("INFO vesk_agent::session: performed a discovered operation id=" + id), 1u) << log.all();
  // The instruction is gone: the plan was carried out to its end.
  EXPECT_EQ(block_by_id(blocks, d.ids[0]), nullptr);

  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].steps.size(), 2u);
  EXPECT_EQ(runs[0].steps[0].description, "Add row");
  EXPECT_EQ(runs[0].steps[0].application, kWordProcessor);
  EXPECT_EQ(runs[0].steps[1].description, "remove 1 block(s)");
}

// Every step of a plan reads the document as the steps before it left it; a
// long document and a plan of thousands of steps do not make that a copy of
// the document per step. The repeats of the one step are skipped, each said.
TEST(LocalCatalogueAction, ThousandsOfRepeatsOfOneStepInALongDocumentRunItOnce) {
  constexpr size_t kLines = 20000;
  constexpr size_t kRepeats = 3000;
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  std::vector<std::string> lines;
  for (size_t k = 0; k < kLines; ++k) lines.push_back("Line " + std::to_string(k));
  lines.push_back("Seating");
  auto d = wp_doc(paragraphs(lines));
  add_table(d, d.ids.back(), 2, 2);
  std::string instruction = "Vadade: add a row to the table";
  for (size_t k = 1; k < kRepeats; ++k) instruction += " and add a row to the table";
  d.ids = vesk_agent::testing::append_blocks(d.doc, paragraphs({instruction}));
  Writer writer(room, d);
  run_once(s);

  std::vector<BlockView> blocks = blocks_of(s);
  ASSERT_EQ(blocks.size(), kLines + 1 + 6);
  EXPECT_EQ(blocks.front().text, "Line 0");
  EXPECT_EQ(blocks[kLines].text, "Seating");
  std::vector<std::string> tables = vesk_agent::table_ids(blocks);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(vesk_agent::table_cells(blocks, tables[0]).size(), 6u);
  EXPECT_EQ(block_by_id(blocks, d.ids[0]), nullptr);
  const std::string id = "word-processor.table:" + tables[0] + "#append-row";
  EXPECT_EQ(log.count("INFO vesk_agent::session: performed a discovered operation id=" + id), 1u);
  EXPECT_EQ(log.count("INFO vesk_agent::session: skipped a step the plan repeats id=" + id), kRepeats - 1);

  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].steps.size(), 2u);
  EXPECT_EQ(runs[0].steps[0].description, "Add row");
  EXPECT_EQ(runs[0].steps[1].description, "remove 1 block(s)");
}

TEST(BrokeredAction, OneThatFinishesIsFollowedToItsEnd) {
  RoomProcess room(RoomOptions::with_script(album_script(
      "Admitted", Json::array({Json{{"Running", {{"progress", {{"done", 1}}}, {"message", "half"}}}},
                               Json{{"Completed", {{"output", {{"value", 3}, {"resources", Json::array()}}}}}}}))));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  auto d = wp_doc(paragraphs({"Holiday photos", "Vadade: create an album"}));
  Writer writer(room, d);
  run_once(s);

  EXPECT_EQ(shape_of(s), (std::vector<std::pair<std::string, std::string>>{{"paragraph", "Holiday photos"}}))
      << log.all();
  EXPECT_EQ(log.count("INFO vesk_agent::session: broker action completed id=broker:7:photos.library#create-album"), 1u)
      << log.all();
  auto requests = sent(room, "ActionRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sent(room, "OutcomeQuery").size(), 2u);
  // The host's work adds no step of the agent's; removing the instruction does.
  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].steps.size(), 1u);
  EXPECT_EQ(runs[0].steps[0].description, "remove 1 block(s)");
}

TEST(BrokeredAction, OneThatFailsIsAnswered) {
  RoomProcess room(RoomOptions::with_script(album_service_down()));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  auto d = wp_doc(paragraphs({"Vadade: create an album"}));
  Writer writer(room, d);
  run_once(s);
  EXPECT_EQ(shape_of(s), (std::vector<std::pair<std::string, std::string>>{
                             {"paragraph", "Vadade: I couldn't do that - the album service is down"}}));
  EXPECT_EQ(runs_of(s).size(), 1u);
}

// The writer's edit of its own copy, as the change bytes it sends.
crdt::Bytes edit(WpDoc& d, const std::function<void(WpDoc&)>& change) {
  (void)d.doc.save_incremental();
  change(d);
  return d.doc.save_incremental();
}

vesk_collab::CollabEvent from_writer(crdt::Bytes changes) {
  vesk_collab::Sender sender;
  sender.broker = false;
  sender.participant_id = "writer";
  sender.participant_kind = "app";
  sender.route = vesk_collab::Route{kWordProcessor, std::nullopt, workspace()};
  return vesk_collab::CollabEvent{sender, vesk_collab::DocumentEvent{1, std::move(changes)}};
}

TEST(BrokeredAction, AnInstructionChangedWhileTheAgentDecidedIsReadAgainOnceItRestsAndAnsweredWhole) {
  RoomProcess room(RoomOptions::with_script(album_service_down()));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  auto d = wp_doc(paragraphs({"Vadade: create an album"}));
  Writer writer(room, d);
  // The person goes on typing while the agent decides: the words reach it
  // before it acts.
  crdt::Bytes typed = edit(d, [](WpDoc& w) {
    vesk_agent::testing::set_block_text(w.doc, w.ids[0], "Vadade: create an album for the trip, please");
  });
  bool put = false;
  s.set_instruction_handler([&](Session& self, const vesk_agent::FoundInstruction& found) {
    if (!put) self.room().put_back_events({from_writer(typed)});
    put = true;
    return self.carry_out_instruction(found);
  });
  run_once(s);
  // Nothing was done on what the agent first read; the whole paragraph, as
  // the person left it, was read again and answered.
  EXPECT_EQ(log.count("INFO vesk_agent::session: the paragraph changed while the agent decided; it is read again "
                      "once it rests"),
            1u)
      << log.all();
  EXPECT_NE(log.all().find(" asked=create an album for the trip, please steps=1 "), std::string::npos) << log.all();
  EXPECT_EQ(sent(room, "ActionRequest").size(), 1u);
  EXPECT_EQ(shape_of(s), (std::vector<std::pair<std::string, std::string>>{
                             {"paragraph", "Vadade: I couldn't do that - the album service is down"}}));
  EXPECT_EQ(runs_of(s).size(), 1u);
}

// The deletion reaches the agent before its step: a run takes in the edits
// that arrived before each step.
TEST(BrokeredAction, AParagraphDeletedBeforeTheStepGetsNoStepNoReplyAndTheAgentGoesOn) {
  RoomProcess room(RoomOptions::with_script(album_service_down()));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  auto d = wp_doc(paragraphs({"Keep me", "Vadade: create an album"}));
  Writer writer(room, d);
  crdt::Bytes deleted = edit(d, [](WpDoc& w) {
    ASSERT_TRUE(WordProcessorAction{WordProcessorAction::RemoveBlocks{{w.ids[1]}}}.apply(w.doc));
    qdoc::history::commit_stamped(w.doc);
  });
  s.set_instruction_handler([&](Session& self, const vesk_agent::FoundInstruction& found) {
    self.room().put_back_events({from_writer(deleted)});
    return self.carry_out_instruction(found);
  });
  run_once(s);
  EXPECT_EQ(shape_of(s), (std::vector<std::pair<std::string, std::string>>{{"paragraph", "Keep me"}}));
  EXPECT_TRUE(sent(room, "ActionRequest").empty()) << log.all();
  // Nothing of the agent's changed the document, so there is no run to record.
  EXPECT_TRUE(runs_of(s).empty());
  EXPECT_FALSE(s.run());
}

}  // namespace
}  // namespace vesk_e2e::exec
