/*
 * Checks the pure helpers that decide whether a paragraph addresses the agent, and the ones that
 * gather what an instruction refers to: bullets above it, table cells and heading candidates. Most
 * tests pass hand-built block lists, so indices in the expected values are positions in those
 * lists. Two tests build a real document instead and turn it into blocks by opening the model,
 * materializing it and collecting. The settle tests drive a map of pending entries with made-up
 * instants, so the order of calls within each of them matters: every step relies on the entry the
 * previous one left.
 */
#include "apps/agent/session/instructions.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/agent/doc_fixtures.hpp"

namespace vesk_agent {
namespace {

using testing::BlockSpec;

// Ids in these lists are plain labels; no document stands behind them. Attributes default to none,
// which is how a paragraph or list item usually appears here.
BlockView block(std::string id, std::string kind, std::string text, qdoc::Attrs attrs = {}) {
  return BlockView{std::move(id), std::move(kind), std::move(text), std::move(attrs)};
}

// An empty row or col leaves the key out of the attributes altogether, so a test can tell a
// missing position from an explicit 0.
BlockView cell(std::string id, std::string table, std::optional<int64_t> row, std::optional<int64_t> col) {
  qdoc::Attrs a{{"table", qdoc::AttrValue::str(std::move(table))}};
  if (row) a["row"] = qdoc::AttrValue::integer(*row);
  if (col) a["col"] = qdoc::AttrValue::integer(*col);
  return block(std::move(id), "cell", "", std::move(a));
}

TEST(InstructionPrefix, Table) {
  struct Case {
    std::string text;
    std::string name;
    // No value means the text does not address the name. An empty string means it does, but
    // nothing follows the colon. Callers must keep the two apart.
    std::optional<std::string> want;
  } cases[] = {
      {"  VADADE:  Turn the bullets into a table ", "Vadade", "turn the bullets into a table"},
      {"Vadade: do it", "Vadade", "do it"},
      {"vadade:do it", "Vadade", "do it"},
      {"Vadade:", "Vadade", ""},
      {"Vadade :  do it", "Vadade", std::nullopt},
      {"Hey Vadade: do it", "Vadade", std::nullopt},
      {"Vadad: do it", "Vadade", std::nullopt},
      {"\u00a0\tVadade:\u2003Bold THIS\u3000", "Vadade", "bold this"},
      // Full lower-casing on both sides: a dotted capital I becomes two characters.
      {"\u0130RIS: go", "\u0130ris", "go"},
      {"ΟΔΥΣΣΕΥΣ: Go", "Οδυσσευς", "go"},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_instruction_prefix(c.text, c.name), c.want) << c.text;
}

TEST(InstructionPrefix, OriginalCaseIsKeptNextToTheInstruction) {
  EXPECT_EQ(original_instruction_text("  VADADE:  Rename the album to \"Summer Trip\" ", "Vadade"),
            "Rename the album to \"Summer Trip\"");
  EXPECT_EQ(original_instruction_text("Vadade:", "Vadade"), "");
  EXPECT_EQ(original_instruction_text("Hey Vadade: x", "Vadade"), std::nullopt);
  EXPECT_EQ(original_instruction_text("\u0130RIS: Call Ada", "\u0130ris"), "Call Ada");
}

TEST(InstructionPrefix, PrefixRangeCountsCharacters) {
  using R = std::pair<uint64_t, uint64_t>;
  // The range is half-open and takes in the colon but not the space after it: two leading spaces
  // put the start at 2, and the seven characters of "Vadade:" end it at 9.
  EXPECT_EQ(addressed_prefix_range("  Vadade: x", "Vadade"), R(2, 9));
  EXPECT_EQ(addressed_prefix_range("\u00e9 Vadade: x", "Vadade"), std::nullopt);
  // U+2003 takes three bytes in UTF-8 but counts as one character, so the range starts at 1, not
  // 3.
  EXPECT_EQ(addressed_prefix_range("\u2003Vadade:x", "Vadade"), R(1, 8));
}

TEST(FindInstruction, OnlyParagraphsAndTheFirstOne) {
  std::vector<BlockView> blocks = {
      block("a", "list_item", "Vadade: not me"), block("b", "cell", "Vadade: nor me"),
      block("c", "paragraph", "Intro"),          block("d", "paragraph", "Vadade: Make a table"),
      block("e", "paragraph", "Vadade: second"),
  };
  // The index counts blocks of every kind, so the skipped list item and cell still move it: the
  // match is at 3. The returned text is the lower-cased form.
  EXPECT_EQ(find_instruction_block(blocks, "Vadade"), (FoundBlock{3, "make a table"}));
  EXPECT_EQ(find_instruction_block({block("x", "paragraph", "nothing")}, "Vadade"), std::nullopt);
  // A bare address is still a find, with empty text, and is not the same result as finding
  // nothing.
  EXPECT_EQ(find_instruction_block({block("x", "paragraph", "Vadade:")}, "Vadade"), (FoundBlock{0, ""}));
}

TEST(FindInstruction, HandledParagraphsAndRepliesDoNotHideALaterInstruction) {
  std::vector<BlockView> blocks = {
      block("reply", "paragraph", "Vadade: I couldn't do that - no table here"),
      block("done", "paragraph", "Vadade: bold the title"),
      block("new", "paragraph", "Vadade: add a heading"),
  };
  // Both sets hold block ids, not texts, so a paragraph with the same wording under another id
  // would still be open.
  std::set<std::string> handled = {"done"};
  std::set<std::string> replies = {"reply"};
  EXPECT_EQ(find_open_instruction(blocks, "Vadade", {&handled, &replies}), (FoundBlock{2, "add a heading"}));
  // Without the set of replies, the agent's own answer starts with the prefix and reads as a new
  // instruction. A null set excludes nothing.
  EXPECT_EQ(find_open_instruction(blocks, "Vadade", {&handled, nullptr}),
            (FoundBlock{0, "i couldn't do that - no table here"}));
  handled.insert("new");
  EXPECT_EQ(find_open_instruction(blocks, "Vadade", {&handled, &replies}), std::nullopt);
}

TEST(FindInstruction, RepliesAreKnownByTheAgentsAuthorMarkOnThePrefix) {
  auto d = testing::wp_doc(testing::paragraphs({
      "Vadade: I couldn't do that - nothing to do",  // the agent's reply
      "Vadade: a person's instruction, marked by someone else",
      "Vadade: marked only after the prefix",
      "Vadade: make the title bold",
  }));
  auto model = qdoc::model::open(d.doc);
  ASSERT_TRUE(model.has_value());
  {
    qdoc::DocMut mut(d.doc, *model, testing::test_ids(d.doc));
    // Offsets are characters with an exclusive end. 0 to 42 spans the whole first paragraph, and 0
    // to 10 below covers the prefix of the second with another author's name. The third mark
    // starts at 10, past the seven characters of "Vadade:", so the right author in the wrong place
    // does not make a reply.
    ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, d.ids[0], 0, 42, "author", std::string("Vadade")).has_value());
    ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, d.ids[1], 0, 10, "author", std::string("Ada")).has_value());
    ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, d.ids[2], 10, 20, "author", std::string("Vadade")).has_value());
  }
  auto tree = qdoc::model::materialize(d.doc, *model);
  ASSERT_TRUE(tree.has_value());
  std::vector<BlockView> blocks = collect_blocks(*tree);
  std::set<std::string> replies = agent_reply_blocks(d.doc, *model, blocks, "Vadade");
  EXPECT_EQ(replies, std::set<std::string>{d.ids[0]});
  std::set<std::string> handled;
  // Block 0 drops out as a reply and nothing is handled, so the search stops at block 1. Block 2
  // would be open as well, but comes later.
  EXPECT_EQ(find_open_instruction(blocks, "Vadade", {&handled, &replies}),
            (FoundBlock{1, "a person's instruction, marked by someone else"}));
  // An empty agent name matches no mark, so no block is taken for a reply.
  EXPECT_TRUE(agent_reply_blocks(d.doc, *model, blocks, "").empty());
}

TEST(CollectBlocks, BodyOnlyWithAttributesInOrder) {
  auto d = testing::wp_doc({{"heading", "Title", {{"level", int64_t{1}}}},
                            {"paragraph", "Body text"},
                            {"cell", "x", {{"table", std::string("t1")}, {"row", int64_t{0}}, {"col", int64_t{1}}}}});
  auto model = qdoc::model::open(d.doc);
  ASSERT_TRUE(model.has_value());
  {
    qdoc::DocMut mut(d.doc, *model, testing::test_ids(d.doc));
    // The header paragraph carries the prefix on purpose: it must not reach the collected blocks,
    // where it could be picked up as an instruction.
    auto h = mut.insert_block_in(qdoc::Region::Header, std::nullopt, "paragraph");
    ASSERT_TRUE(h.has_value());
    ASSERT_TRUE(mut.splice_text_in(qdoc::Region::Header, *h, 0, 0, "Vadade: header").has_value());
  }
  model = qdoc::model::open(d.doc);
  auto tree = qdoc::model::materialize(d.doc, *model);
  ASSERT_TRUE(tree.has_value());
  std::vector<BlockView> blocks = collect_blocks(*tree);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].id, d.ids[0]);
  EXPECT_EQ(blocks[0].kind, "heading");
  EXPECT_EQ(blocks[0].attrs.at("level"), qdoc::AttrValue::integer(1));
  EXPECT_EQ(blocks[1].text, "Body text");
  EXPECT_EQ(blocks[2].attrs.at("table"), qdoc::AttrValue::str("t1"));
}

// The settle functions accept this type although it is local to the test, so they work on any map
// entry with a text and a seen instant. The member order matters to the brace initializers below.
struct PendingEntry {
  std::string text;
  vesk::Instant seen;
};

TEST(Settle, ActsOnlyOnASightingOfTheSameTextAtLeastTheSettleTimeAfterThePrevious) {
  std::map<std::string, PendingEntry> pending;
  const vesk::Duration settle = vesk::millis(2000);
  // Counts milliseconds from a fixed zero, so the tests never wait or read a real clock.
  auto at = [](uint64_t ms) { return vesk::Instant{0} + vesk::millis(ms); };
  EXPECT_FALSE(settle_sighting(pending, "b", "Vadade: go", at(0), settle));
  EXPECT_FALSE(settle_sighting(pending, "b", "Vadade: go", at(1000), settle));  // too early: re-stamped
  EXPECT_EQ(pending.at("b").seen, at(1000));
  EXPECT_FALSE(settle_sighting(pending, "b", "Vadade: go", at(2500), settle));  // 1.5 s since the last
  // The 2500 ms sighting stamped the entry again, so 2500 ms have passed here, enough for the 2000
  // ms settle time. Acting also removes the entry, and the next sighting would start afresh.
  EXPECT_TRUE(settle_sighting(pending, "b", "Vadade: go", at(5000), settle));
  EXPECT_EQ(pending.count("b"), 0u);

  // A changed text starts over; a clock that went backwards counts as no time.
  EXPECT_FALSE(settle_sighting(pending, "c", "Vadade: g", at(0), settle));
  EXPECT_FALSE(settle_sighting(pending, "c", "Vadade: go", at(3000), settle));
  // The backward jump stamps the entry with 100. That is why 2100 succeeds next: exactly 2000 ms
  // have passed, and the limit is inclusive. Had the stamp stayed at 3000, it would fail.
  EXPECT_FALSE(settle_sighting(pending, "c", "Vadade: go", at(100), settle));
  EXPECT_TRUE(settle_sighting(pending, "c", "Vadade: go", at(2100), settle));

  // No settle time: at once, and any entry goes.
  pending["d"] = {"old", at(0)};
  EXPECT_TRUE(settle_sighting(pending, "d", "Vadade: now", at(0), vesk::Duration::zero()));
  EXPECT_TRUE(pending.empty());
}

// The same times as above, with only the first look a sighting: the others
// (the tick's revisit, edits elsewhere) never stamp the entry anew, so the
// paragraph is read once it has rested the settle time since it was seen.
TEST(Settle, ALookThatIsNoSightingActsOnceTheParagraphHasRestedAndStampsNothing) {
  std::map<std::string, PendingEntry> pending;
  const vesk::Duration settle = vesk::millis(2000);
  auto at = [](uint64_t ms) { return vesk::Instant{0} + vesk::millis(ms); };
  EXPECT_FALSE(settle_sighting(pending, "b", "Vadade: go", at(0), settle));
  EXPECT_FALSE(settle_due(pending, "b", "Vadade: go", at(1000), settle));
  EXPECT_EQ(pending.at("b").seen, at(0));  // not stamped anew
  // Contrast with the sighting test: the look at 1000 left the stamp at 0, so the full 2000 ms are
  // reached here.
  EXPECT_TRUE(settle_due(pending, "b", "Vadade: go", at(2000), settle));
  EXPECT_EQ(pending.count("b"), 0u);

  // Another text than the entry's, no entry, or a clock gone back: not yet.
  EXPECT_FALSE(settle_sighting(pending, "c", "Vadade: g", at(0), settle));
  EXPECT_FALSE(settle_due(pending, "c", "Vadade: go", at(3000), settle));
  EXPECT_FALSE(settle_due(pending, "e", "Vadade: go", at(3000), settle));
  pending["f"] = {"Vadade: go", at(5000)};
  EXPECT_FALSE(settle_due(pending, "f", "Vadade: go", at(4000), settle));
  // A look that answers "not yet" leaves the entry in place, so a later one can still succeed.
  EXPECT_EQ(pending.count("c") + pending.count("f"), 2u);

  // No settle time: at once.
  EXPECT_TRUE(settle_due(pending, "c", "Vadade: other", at(0), vesk::Duration::zero()));
  EXPECT_EQ(pending.count("c"), 0u);
}

// One separator is used for the whole line and the others stay as plain text. "Name: Ada, Role:
// Lead" is cut at the colons, which leaves "Ada, Role" as one cell. The colon in "12:30" has no
// space after it and does not split. Cells are trimmed, empty ones in the middle are kept, and a
// blank line still gives one empty cell.
TEST(SplitCells, Table) {
  using Cells = std::vector<std::string>;
  struct Case {
    std::string text;
    Cells want;
  } cases[] = {
      {"Lunch - 12:30 - Cafeteria", {"Lunch", "12:30", "Cafeteria"}},
      {"Name: Ada, Role: Lead", {"Name", "Ada, Role", "Lead"}},
      {"a, , b", {"a", "", "b"}},
      {"  Tea \u2014 4 pm \u2014 Hall  ", {"Tea", "4 pm", "Hall"}},
      {"2019 \u2013 2021 - a range", {"2019", "2021 - a range"}},
      {"just one", {"just one"}},
      {"  ", {""}},
      {"a - - b", {"a", "- b"}},  // occurrences do not overlap
  };
  for (const Case& c : cases) EXPECT_EQ(split_cells(c.text), c.want) << c.text;
}

TEST(TableRows, PaddedToTheLongestRow) {
  using Rows = std::vector<std::vector<std::string>>;
  // "B" has no separator and yields one cell, so an empty one is added to match the two cells of
  // "A - 1".
  EXPECT_EQ(table_rows_from_bullets({"A - 1", "B"}), (Rows{{"A", "1"}, {"B", ""}}));
  EXPECT_EQ(table_rows_from_bullets({}), Rows{});
}

TEST(BulletRunAbove, SkipsBlankParagraphsOnly) {
  std::vector<BlockView> blocks = {
      block("p", "paragraph", "Intro"), block("l1", "list_item", "a"),         block("l2", "list_item", "b"),
      block("e1", "paragraph", "  "),   block("e2", "paragraph", ""),          block("i", "paragraph", "Vadade: table"),
      block("l3", "list_item", "c"),    block("t", "paragraph", "text"),       block("i2", "paragraph", "Vadade: x"),
      block("img", "image", ""),        block("i3", "paragraph", "Vadade: y"),
  };
  // Going up from 5, the blanks at 4 and 3 are passed over, 2 and 1 are taken, and the text at 0
  // ends the run. The result is in document order, not in the order of the walk.
  EXPECT_EQ(bullet_run_above(blocks, 5), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(bullet_run_above(blocks, 8), std::vector<size_t>{});   // a paragraph with text in between
  // The image's text is empty too, but its kind is not paragraph, so it ends the search instead of
  // being skipped.
  EXPECT_EQ(bullet_run_above(blocks, 10), std::vector<size_t>{});  // an image directly above
  EXPECT_EQ(bullet_run_above(blocks, 0), std::vector<size_t>{});
  // The run stops at the paragraph at 5, so the bullets at 1 and 2 are not joined to it.
  EXPECT_EQ(bullet_run_above(blocks, 7), (std::vector<size_t>{6}));
}

TEST(Tables, IdsAndCellsInOrder) {
  std::vector<BlockView> blocks = {
      cell("c3", "t2", 1, 0),
      cell("c2", "t1", 0, 1),
      cell("c1", "t1", 0, 0),
      cell("c0", "t1", std::nullopt, std::nullopt),  // counts as row 0, column 0
      cell("cn", "t1", -1, 5),
      block("p", "paragraph", "", {{"table", qdoc::AttrValue::str("t9")}}),
      block("odd", "cell", "", {{"table", qdoc::AttrValue::str("t1")}, {"row", qdoc::AttrValue::str("2")}}),
  };
  // Sorted by id: "t2" appears first among the blocks but comes second here. "t9" is absent
  // because a paragraph carries it, not a cell.
  EXPECT_EQ(table_ids(blocks), (std::vector<std::string>{"t1", "t2"}));
  // Ordered by row, then column, then id. The id settles the tie at 0, 0, where "c0" precedes "c1"
  // although it comes later in the blocks. A negative row is kept and sorts first, and the row "2"
  // given as a string counts as 0.
  std::vector<TableCell> want = {{-1, 5, "cn"}, {0, 0, "c0"}, {0, 0, "c1"}, {0, 0, "odd"}, {0, 1, "c2"}};
  EXPECT_EQ(table_cells(blocks, "t1"), want);
  EXPECT_EQ(table_cells(blocks, "none"), std::vector<TableCell>{});
}

// The limits are inclusive: eight words and 60 characters pass, nine words or 61 characters do
// not. A closing full stop, question mark or comma rules a text out, as does blank text.
TEST(Headings, LooksLikeHeadingTable) {
  EXPECT_FALSE(looks_like_heading("Introduction."));
  EXPECT_FALSE(looks_like_heading("one two three four five six seven eight nine"));
  EXPECT_TRUE(looks_like_heading("one two three four five six seven eight"));
  EXPECT_TRUE(looks_like_heading("Results and discussion"));
  EXPECT_FALSE(looks_like_heading("   "));
  EXPECT_FALSE(looks_like_heading("Why?"));
  EXPECT_FALSE(looks_like_heading("Well,"));
  EXPECT_TRUE(looks_like_heading(std::string(60, 'x')));
  EXPECT_FALSE(looks_like_heading(std::string(61, 'x')));
}

TEST(Headings, CandidatesOverTitleIntroAndBody) {
  std::vector<BlockView> blocks = {
      block("title", "paragraph", "Title"),
      block("intro", "paragraph", "Intro"),
      block("body", "paragraph", "This is the body, and it is a longer sentence than the heading."),
      block("i", "paragraph", "Vadade: add headings"),
  };
  // The second argument is the instruction's index. The first listed block becomes the title and
  // is not repeated among the headings.
  EXPECT_EQ(heading_candidates(blocks, 3), (HeadingCandidates{"title", {"intro"}}));
  // The instruction, cells and blank blocks are not listed; the last listed block is never a heading.
  std::vector<BlockView> more = {
      block("c", "cell", "Cell"),   block("blank", "paragraph", " "), block("i", "paragraph", "Vadade: x"),
      block("a", "paragraph", "A"), block("b", "paragraph", "Short"), block("z", "paragraph", "Zz"),
  };
  // "b" is short and is not the last listed block, yet it is no candidate. Here a shorter
  // paragraph follows it, while "intro" above is followed by a long sentence.
  EXPECT_EQ(heading_candidates(more, 2), (HeadingCandidates{"a", {}}));
  EXPECT_EQ(heading_candidates({block("i", "paragraph", "Vadade: x")}, 0), HeadingCandidates{});
}

}  // namespace
}  // namespace vesk_agent
