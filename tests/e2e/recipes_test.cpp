// The built-in word-processor recipes and the agent's replies, from a
// person's instruction in the document to the document the room sees, in
// process against the real vesk-room.

#include <gtest/gtest.h>

#include "tests/e2e/execution_fixtures.hpp"

namespace vesk_e2e::exec {
namespace {

using Shape = std::vector<std::pair<std::string, std::string>>;

// Gives each text its own list_item spec, in order, so a bullet's position in the list is also its
// position among the blocks built from it.
std::vector<BlockSpec> bullets(const std::vector<std::string>& texts) {
  std::vector<BlockSpec> out;
  for (const std::string& t : texts) out.push_back({"list_item", t});
  return out;
}

// Lets a test spell its document as runs of paragraphs and bullets joined top to bottom. The left
// side is taken by value, so a chain of + appends to its own copy and leaves the operands as they
// were.
std::vector<BlockSpec> operator+(std::vector<BlockSpec> a, const std::vector<BlockSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tests here share one order: the room process is up before the session joins it, the writer
// then brings the document into the room, and run_once has the session take up an instruction from
// it. The session is joined in this process, which is why its blocks, runs and log lines can be
// read directly afterwards.
TEST(TableRecipe, BulletsBecomeAFilledTableAndTheInstructionGoes) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  // The ids follow the block order, and the log checks below rely on it: 0 is "Plan", 1 to 3 are
  // the bullets, 4 is the instruction and 5 is "After".
  auto d = wp_doc(paragraphs({"Plan"}) + bullets({"Lunch - Cafeteria", "Review - Library", "Retro - Room 2"}) +
                  paragraphs({"Vadade: turn the bullets into a table", "After"}));
  Writer writer(room, d);
  run_once(s);

  std::vector<BlockView> blocks = blocks_of(s);
  Shape shape;
  // Cells appear in this list row by row, between the paragraphs around the table. The exact
  // comparison therefore also proves that the three bullets and the instruction are gone and their
  // neighbours untouched.
  for (const BlockView& b : blocks) shape.emplace_back(b.kind, b.text);
  EXPECT_EQ(shape, (Shape{{"paragraph", "Plan"},
                          {"cell", "Lunch"},
                          {"cell", "Cafeteria"},
                          {"cell", "Review"},
                          {"cell", "Library"},
                          {"cell", "Retro"},
                          {"cell", "Room 2"},
                          {"paragraph", "After"}}));
  std::vector<std::string> tables = vesk_agent::table_ids(blocks);
  ASSERT_EQ(tables.size(), 1u);
  std::vector<vesk_agent::TableCell> cells = vesk_agent::table_cells(blocks, tables[0]);
  ASSERT_EQ(cells.size(), 6u);
  // Rows and columns count from zero, so the last cell of a 3x2 table is row 2, column 1.
  EXPECT_EQ(cells.back().row, 2);
  EXPECT_EQ(cells.back().col, 1);

  EXPECT_EQ(log.count("INFO vesk_agent::session: switched off block=" + d.ids[4] +
                      " asked=turn the bullets into a table steps=1 offers="),
            1u)
      << log.all();
  // The table is anchored to the last bullet, ids[3], and not to the instruction.
  EXPECT_EQ(log.count("INFO vesk_agent::session: applied insert table 3x2 block=" + d.ids[3]), 1u);
  EXPECT_EQ(log.count("INFO vesk_agent::session: applied splice text"), 6u);
  EXPECT_EQ(log.count("INFO vesk_agent::session: applied remove 3 block(s) block=" + d.ids[3]), 1u);
  EXPECT_EQ(log.count("INFO vesk_agent::session: applied remove 1 block(s) block=" + d.ids[4]), 1u);

  // The run, in the document's own history: who asked, how it was decided,
  // and one step per change.
  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].request, "turn the bullets into a table");
  EXPECT_EQ(runs[0].status, "switched off");
  EXPECT_EQ(runs[0].actor, crdt::ActorId("Vadade").to_hex_string());
  EXPECT_EQ(runs[0].assigned_by, std::optional<std::string>(crdt::ActorId("person").to_hex_string()));
  // One insert, six cell texts (3 rows of 2), one removal of the three bullets together and one
  // removal of the instruction: 1 + 6 + 1 + 1 = 9.
  ASSERT_EQ(runs[0].steps.size(), 9u);
  EXPECT_EQ(runs[0].steps.front().description, "insert table 3x2");
  EXPECT_EQ(runs[0].steps.front().application, kWordProcessor);
  EXPECT_EQ(runs[0].steps.front().entry_id, runs[0].steps.front().view_entry_id);
  EXPECT_EQ(runs[0].steps.back().description, "remove 1 block(s)");

  // Every change went to the room as it was made, the run record last; the
  // commits carry the run's change message.
  ASSERT_TRUE(room.wait_for_kind("Vadade", "DocumentData", 10));
  // Versions run oldest to newest. The last is the run record, so the newest change made for the
  // task is the one before it; the size check keeps that index in range.
  auto versions = qdoc::history::versions(s.document()->document);
  ASSERT_GE(versions.size(), 2u);
  EXPECT_EQ(versions[versions.size() - 2].message,
            std::optional<std::string>("Agent task: turn the bullets into a table (Agent, assigned by " +
                                       crdt::ActorId("person").to_hex_string() + ")"));
  EXPECT_FALSE(versions.back().message);  // the run record itself
  EXPECT_FALSE(s.document()->context);
}

// Who assigned a run is the newest author before the agent's own changes,
// however many of those an earlier run of the same reading left on top.
TEST(TableRecipe, ASecondInstructionIsAssignedByThePersonPastTheFirstRunsChanges) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  std::vector<std::string> first;
  // Each text splits at " - " into two cells, so these bullets ask for a table of 12 rows and 2
  // columns.
  for (int k = 0; k < 12; ++k) first.push_back("Item " + std::to_string(k) + " - " + std::to_string(k));
  auto d = wp_doc(bullets(first) + paragraphs({"Vadade: turn the bullets into a table"}) +
                  bullets({"Lunch - Cafeteria"}) + paragraphs({"Vadade: turn the bullets into a table"}));
  Writer writer(room, d);
  run_once(s);
  // Both instructions arrived with the same document. run_once dealt with the first, and this
  // further tick must report that it found work, with nothing new sent in between.
  auto again = s.tick(vesk::Duration::zero());
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_TRUE(*again);

  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 2u);
  // The first run's 12 rows took more than the newest sixteen changes.
  EXPECT_EQ(runs[0].steps.size(), 27u);
  // The first run takes 1 insert, 24 cell texts and 2 removals, 27 in all. The second sees only
  // the single bullet below the first table: 1 insert, 2 cell texts and 2 removals make 5.
  EXPECT_EQ(runs[1].steps.size(), 5u);
  for (const auto& run : runs)
    EXPECT_EQ(run.assigned_by, std::optional<std::string>(crdt::ActorId("person").to_hex_string()));
}

TEST(TableRecipe, MoreBulletsThanATableHoldsIsAnsweredBeforeAnythingIsWritten) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  std::vector<std::string> many;
  // 101 bullets is one row past the limit, while two columns are well within it, so the row count
  // alone causes the answer.
  for (int i = 0; i < 101; ++i) many.push_back("item " + std::to_string(i) + " - note");
  auto d = wp_doc(bullets(many) + paragraphs({"Vadade: turn the bullets into a table"}));
  Writer writer(room, d);
  run_once(s);

  std::vector<BlockView> blocks = blocks_of(s);
  // All 101 bullets remain, and the reply takes the place of the instruction's text in its own
  // paragraph, which keeps the total at 102.
  ASSERT_EQ(blocks.size(), 102u);
  EXPECT_TRUE(vesk_agent::table_ids(blocks).empty());
  EXPECT_EQ(blocks.back().text,
            "Vadade: I couldn't do that - a table holds at most 100 rows and 100 columns, and these bullets would "
            "make 101 row(s) of 2 column(s)");
  // The reply is the run's one step.
  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].steps.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the description is left open.
  EXPECT_EQ(runs[0].steps[0].description.rfind("splice text (+", 0), 0u);

  // The agent goes on: a later instruction is taken up.
  (void)d.doc.save_incremental();
  vesk_agent::testing::append_blocks(d.doc, paragraphs({"Vadade: caption the first image"}));
  // The save whose result was dropped above moved the save point forward, so this message carries
  // the appended paragraph and not the whole document again.
  ASSERT_TRUE(writer.manager().send(vesk_agent::messages::incremental_changes(d.doc.save_incremental())));
  run_once(s);
  EXPECT_EQ(blocks_of(s).back().text, "Vadade: there is no image in this document to caption.");
}

// The size is judged before any row is padded to the widest: thousands of
// bullets, one of them with a hundred thousand cells, are answered at once.
TEST(TableRecipe, ATableTooLargeIsAnsweredWhateverItsSize) {
  struct Case {
    size_t bullets;
    size_t widest;  // the cells of the last bullet
    std::string sizes;
  };
  // The first case breaks only the column limit, the second only the row limit, the third both.
  // Padding the third to its widest row would mean 3000 x 100000 = 300 million cells.
  const Case cases[] = {
      {3, 101, "3 row(s) of 101 column(s)"},
      {101, 1, "101 row(s) of 1 column(s)"},
      {3000, 100000, "3000 row(s) of 100000 column(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes);
    RoomProcess room;
    ASSERT_TRUE(room.started()) << room.failure();
    Session s = join(room);
    std::vector<std::string> many;
    // Makes one bullet fewer than the case asks for, as the wide one comes last. These texts hold
    // no separator and count as one cell each.
    for (size_t i = 0; i + 1 < c.bullets; ++i) many.push_back("item " + std::to_string(i));
    std::string wide = "c";
    // Starting from one "c", each pass adds a cell after a comma, so widest = 101 takes 100 passes
    // and widest = 1 takes none.
    for (size_t k = 1; k < c.widest; ++k) wide += ", c";
    many.push_back(wide);
    auto d = wp_doc(bullets(many) + paragraphs({"Vadade: turn the bullets into a table"}));
    Writer writer(room, d);
    run_once(s);

    std::vector<BlockView> blocks = blocks_of(s);
    ASSERT_EQ(blocks.size(), c.bullets + 1);
    EXPECT_TRUE(vesk_agent::table_ids(blocks).empty());
    // The wide bullet sits just before the reply and must come through whole, neither split nor
    // shortened.
    EXPECT_EQ(blocks[c.bullets - 1].text, wide);
    EXPECT_EQ(blocks.back().text,
              "Vadade: I couldn't do that - a table holds at most 100 rows and 100 columns, and these bullets would "
              "make " +
                  c.sizes);
  }
}

TEST(TableRecipe, NoBulletsAboveIsAnswered) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  auto d = wp_doc(paragraphs({"Just prose.", "Vadade: turn the bullets into a table"}));
  Writer writer(room, d);
  run_once(s);
  EXPECT_EQ(shape_of(s), (Shape{{"paragraph", "Just prose."},
                                {"paragraph", "Vadade: I looked for bullets above this line and found none."}}));
  // An instruction that ends in an answer still leaves a run in the document's history.
  EXPECT_EQ(runs_of(s).size(), 1u);
}

TEST(CaptionRecipe, CaptionsTheFirstImageOnly) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  auto d = wp_doc(std::vector<BlockSpec>{{"image", ""}, {"paragraph", "between"}, {"image", ""}} +
                  paragraphs({"Vadade: caption the first image"}));
  Writer writer(room, d);
  run_once(s);
  std::vector<BlockView> blocks = blocks_of(s);
  // Four blocks went in and four come out: the caption is added and the instruction removed.
  // Comparing ids shows that the images are the original blocks and not copies, and that nothing
  // follows the second one.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].id, d.ids[0]);
  EXPECT_EQ(blocks[1].kind, "paragraph");
  EXPECT_EQ(blocks[1].text, "Figure 1");
  EXPECT_EQ(blocks[2].text, "between");
  EXPECT_EQ(blocks[3].id, d.ids[2]);
}

TEST(CaptionRecipe, NoImageIsAnswered) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  auto d = wp_doc(paragraphs({"Vadade: caption the first image"}));
  Writer writer(room, d);
  run_once(s);
  // The paragraph is rewritten with the answer here, whereas an instruction that was carried out
  // is removed.
  EXPECT_EQ(shape_of(s), (Shape{{"paragraph", "Vadade: there is no image in this document to caption."}}));
}

TEST(HeadingRecipe, TheFirstLineBecomesTheTitleAndSectionLabelsHeadings) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  auto d =
      wp_doc(paragraphs({"Quarterly plan", "Goals", "We want to grow the team by two people this quarter.", "Risks",
                         "Hiring may be slow over the summer months.", "Vadade: give the draft its headings"}));
  Writer writer(room, d);
  run_once(s);

  std::vector<BlockView> blocks = blocks_of(s);
  ASSERT_EQ(blocks.size(), 5u) << log.all();
  // Yields 0 when the attribute is missing or is not an integer. No heading below expects 0, so
  // such a block fails its comparison instead of dereferencing an empty value.
  auto level = [](const BlockView& b) -> int64_t {
    auto it = b.attrs.find("level");
    return it != b.attrs.end() && it->second.as_int() ? *it->second.as_int() : 0;
  };
  EXPECT_EQ(blocks[0].kind, "heading");
  EXPECT_EQ(level(blocks[0]), 1);
  EXPECT_EQ(blocks[1].kind, "heading");
  EXPECT_EQ(level(blocks[1]), 2);
  EXPECT_EQ(blocks[2].kind, "paragraph");
  EXPECT_EQ(blocks[3].kind, "heading");
  EXPECT_EQ(level(blocks[3]), 2);
  EXPECT_EQ(blocks[4].kind, "paragraph");
  // The two sections are "Goals" and "Risks"; the title is not counted.
  EXPECT_EQ(log.count("INFO vesk_agent::session: made the draft a document sections=2"), 1u) << log.all();
}

TEST(Replies, AnInstructionWithNothingToDoIsAnsweredAndThePersonsParagraphStays) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  auto d = wp_doc(paragraphs({"Some text.", "Vadade:"}));
  Writer writer(room, d);
  run_once(s);
  std::vector<BlockView> blocks = blocks_of(s);
  ASSERT_EQ(blocks.size(), 2u);
  // The same id as before shows that the reply was written into the person's own paragraph, not
  // into a new block put in its place.
  EXPECT_EQ(blocks[1].id, d.ids[1]);
  EXPECT_EQ(blocks[1].text, "Vadade: " + std::string(vesk_agent::kNothingToDo));
  EXPECT_EQ(runs_of(s).size(), 1u);
}

TEST(Replies, SomethingTheAgentCannotDoIsRefusedWholeAndNothingIsTouched) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  // The first half could be done alone, since "a - b" would make a table of one row. That the
  // bullet survives shows the whole sequence is judged before its first step is applied.
  auto d = wp_doc(bullets({"a - b"}) + paragraphs({"Vadade: turn the bullets into a table and then fly to the moon"}));
  Writer writer(room, d);
  run_once(s);
  EXPECT_EQ(shape_of(s), (Shape{{"list_item", "a - b"},
                                {"paragraph", "Vadade: I can't \"fly to the moon\", so I haven't done any of it."}}))
      << log.all();
  EXPECT_EQ(log.count("WARN vesk_agent::session: refused a sequence whole; nothing was touched "
                      "what=fly to the moon steps=2"),
            1u)
      << log.all();
}

TEST(Replies, AReplyTheDocumentRefusesIsLoggedAndTheAgentGoesOn) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(room);
  LogLines log;
  // The refusal quotes the request, and a text that long is more than a
  // paragraph may take.
  const std::string wish = std::string(word_processor::kTextLimit - 20, 'z');
  // The instruction itself fits: 8 characters of "Vadade: " and the limit less 20 come to 12 under
  // the limit. A reply that quotes the wish has room for only 20 more characters, and the
  // refusal's wording needs more than that.
  auto d = wp_doc(paragraphs({"Vadade: " + wish}));
  Writer writer(room, d);
  run_once(s);
  std::vector<BlockView> blocks = blocks_of(s);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "Vadade: " + wish);
  EXPECT_EQ(log.count("WARN vesk_agent::session: the reply could not be written: apply SpliceText"), 1u)
      << log.all().substr(0, 2000);
  // The reply would have been the run's only step, so when it fails no run is recorded and the
  // paragraph keeps the person's text.
  EXPECT_TRUE(runs_of(s).empty());
}

}  // namespace
}  // namespace vesk_e2e::exec
