// The formatting family on small documents: main paths and refusals.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "apps/word-processor/edit_ops.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// One header block goes with the three body paragraphs, so that a case can name a block the
// document has but in the wrong region.
TestDoc three_paragraphs() {
  DocBuilder b;
  b.paragraph("one").paragraph("two").paragraph("three");
  b.header("head");
  return b.build();
}

TEST(SetParagraphStyle, MainPathsAndRefusals) {
  // Each case holds a lambda because block ids are known only once a document has been built. The
  // flag after it says whether the action is to be accepted, and the text is the outline of the
  // body expected afterwards.
  run_cases(three_paragraphs,
            {
                {"two headings",
                 [](const TestDoc& d) {
                   // The ids come out of document order, 2 before 0, and the block between them
                   // must stay a plain paragraph.
                   return A::SetParagraphStyle{Region::Body, {d.id(2), d.id(0)}, "heading", 2, std::nullopt};
                 },
                 true, "## one\ntwo\n## three"},
                {"level 0",
                 [](const TestDoc& d) {
                   // Level 0 is accepted and is not the same as no level; ordered makes the
                   // outline show "1. " instead of "- ".
                   return A::SetParagraphStyle{Region::Body, {d.id(1)}, "list_item", 0, true};
                 },
                 true, "one\n1. two\nthree"},
                {"level 10",
                 [](const TestDoc& d) {
                   return A::SetParagraphStyle{Region::Body, {d.id(1)}, "heading", 10, {}};
                 },
                 false},
                {"level -1",
                 [](const TestDoc& d) {
                   return A::SetParagraphStyle{Region::Body, {d.id(1)}, "heading", -1, {}};
                 },
                 false},
                {"a block twice",
                 [](const TestDoc& d) {
                   // A repeated id refuses the whole action; it is not quietly applied once.
                   return A::SetParagraphStyle{Region::Body, {d.id(1), d.id(1)}, "quote", {}, {}};
                 },
                 false},
                {"no blocks",
                 [](const TestDoc&) {
                   // An empty list of blocks is a refusal, not an action that succeeds and does
                   // nothing.
                   return A::SetParagraphStyle{Region::Body, {}, "quote", {}, {}};
                 },
                 false},
                {"invalid kind",
                 [](const TestDoc& d) {
                   return A::SetParagraphStyle{Region::Body, {d.id(1)}, "a kind", {}, {}};
                 },
                 false},
                {"a header block in the body",
                 [](const TestDoc& d) {
                   // The id is real, but the action says Body and the block lies in the header.
                   // The same id is accepted below, where the region is Header.
                   return A::SetParagraphStyle{Region::Body, {d.header[0]}, "quote", {}, {}};
                 },
                 false},
            });
  auto d = three_paragraphs();
  ASSERT_TRUE(applies(d.doc, A::SetParagraphStyle{Region::Header, {d.header[0]}, "quote", std::nullopt, std::nullopt}));
  EXPECT_EQ(outline_of(d.doc, qdoc::Region::Header), "> head");
  // attr_of gives "-" for an attribute the block lacks, so a level left out must not turn up as 0.
  EXPECT_EQ(attr_of(d.doc, d.header[0], "level", qdoc::Region::Header), "-");
}

TEST(ApplyNamedStyle, MainPathsAndRefusals) {
  // A style name does not show in the outline, so "style only" expects unchanged text and the
  // attributes are read further down. The level 10 case gives no kind, so its level would not be
  // written anyway; its range is checked all the same.
  run_cases(
      three_paragraphs,
      {
          {"style only",
           [](const TestDoc& d) { return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "note", {}, 3, true}; }, true,
           "one\ntwo\nthree"},
          {"kind too",
           [](const TestDoc& d) { return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "note", "heading", 3, {}}; }, true,
           "### one\ntwo\nthree"},
          {"128 bytes with a space",
           [](const TestDoc& d) {
             // "my style" is 8 bytes and the 120 more make exactly 128, the longest name accepted
             // here. The space is allowed in a style name, while a kind such as "he ading" is
             // refused for it.
             return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "my style" + std::string(120, 'x'), {}, {}, {}};
           }},
          {"129 bytes",
           [](const TestDoc& d) {
             return A::ApplyNamedStyle{Region::Body, {d.id(0)}, std::string(129, 'x'), {}, {}, {}};
           },
           false},
          {"empty style", [](const TestDoc& d) { return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "", {}, {}, {}}; },
           false},
          {"invalid kind",
           [](const TestDoc& d) { return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "note", "he ading", {}, {}}; },
           false},
          {"level 10", [](const TestDoc& d) { return A::ApplyNamedStyle{Region::Body, {d.id(0)}, "note", {}, 10, {}}; },
           false},
      });
  auto d = three_paragraphs();
  ASSERT_TRUE(applies(d.doc, A::ApplyNamedStyle{Region::Body, {d.id(1), d.id(0)}, "note", std::nullopt, 3, true}));
  for (size_t i : {0, 1}) {
    EXPECT_EQ(attr_of(d.doc, d.id(i), "style"), "Str(\"note\")");
    EXPECT_EQ(attr_of(d.doc, d.id(i), "level"), "-");  // no kind, so neither level nor ordered
    EXPECT_EQ(attr_of(d.doc, d.id(i), "ordered"), "-");
  }
  // With a kind given the level is written too: level 1 indents the item by two spaces, and
  // ordered false gives the dash.
  ASSERT_TRUE(applies(d.doc, A::ApplyNamedStyle{Region::Body, {d.id(2)}, "note", "list_item", 1, false}));
  EXPECT_EQ(outline_of(d.doc), "one\ntwo\n  - three");
  EXPECT_EQ(attr_of(d.doc, d.id(2), "style"), "Str(\"note\")");
}

TEST(SetBlockAttr, KeysAndValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::string key;
    AttrValue value;
    bool accepted;
  };
  // The rows sit on both sides of each limit, for instance 10'000 and 10'000.5 for indent. The
  // type counts as much as the value: indent takes a float and refuses an integer, width does the
  // reverse. Only first_line_indent is shown going below zero, down to -10'000. The last three
  // rows are refused whatever their value, since kind and level have actions of their own.
  const Row rows[] = {
      {"align", AttrValue::str("center"), true},
      {"align", AttrValue::str("Center"), false},
      {"align", AttrValue::str("middle"), false},
      {"align", AttrValue::integer(1), false},
      {"indent", AttrValue::integer(10), false},
      {"indent", AttrValue::float64(10'000), true},
      {"indent", AttrValue::float64(10'000.5), false},
      {"indent", AttrValue::float64(-0.5), false},
      {"indent", AttrValue::float64(std::nan("")), false},
      {"line_spacing", AttrValue::float64(1.5), true},
      {"line_spacing", AttrValue::float64(inf), false},
      {"first_line_indent", AttrValue::float64(-10'000), true},
      {"first_line_indent", AttrValue::float64(-10'000.5), false},
      {"tab_stops", AttrValue::str(std::string(4096, '1')), true},
      {"tab_stops", AttrValue::str(std::string(4097, '1')), false},
      {"style", AttrValue::str("note"), true},
      {"page_break_before", AttrValue::boolean(true), true},
      {"page_break_before", AttrValue::integer(1), false},
      {"flip_h", AttrValue::boolean(false), true},
      {"flip_v", AttrValue::str("true"), false},
      {"width", AttrValue::integer(0), false},
      {"width", AttrValue::integer(1), true},
      {"height", AttrValue::integer(100'000), true},
      {"height", AttrValue::integer(100'001), false},
      {"width", AttrValue::float64(10), false},
      {"kind", AttrValue::str("heading"), false},
      {"level", AttrValue::integer(1), false},
      {"table", AttrValue::str("t"), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key + " " + debug(r.value));
    // A new document for each row, so an attribute written by one row cannot satisfy the next.
    auto d = three_paragraphs();
    // The last argument of applies is the expected outcome, so this also holds for a row that is
    // refused as it should be.
    EXPECT_TRUE(applies(d.doc, A::SetBlockAttr{Region::Body, {d.id(1), d.id(0)}, r.key, r.value}, r.accepted));
    if (r.accepted) {
      // The expected text is derived from the row's own value, by the conversion to a scalar and
      // then the model's debug form, so the table need not spell it out.
      std::string want = qdoc::AttrValue::from_value(crdt::Value{to_scalar(r.value)}).debug();
      EXPECT_EQ(attr_of(d.doc, d.id(0), r.key), want);
      EXPECT_EQ(attr_of(d.doc, d.id(1), r.key), want);
      // Block 2 was not named and must not have gained the attribute.
      EXPECT_EQ(attr_of(d.doc, d.id(2), r.key), "-");
    }
  }
  auto d = three_paragraphs();
  EXPECT_TRUE(applies(d.doc, A::SetBlockAttr{Region::Header, {d.header[0]}, "align", AttrValue::str("justify")}));
  EXPECT_EQ(attr_of(d.doc, d.header[0], "align", qdoc::Region::Header), "Str(\"justify\")");
  // Align is valid for a header block, as just shown, so the mismatch of region alone causes this
  // refusal.
  EXPECT_TRUE(applies(d.doc, A::SetBlockAttr{Region::Body, {d.header[0]}, "align", AttrValue::str("left")}, false));
}

TEST(SetPageMargins, RangeAndMetadataText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    A::SetPageMargins margins;
    bool accepted;
  };
  // The accepted row holds both ends of the range, 4 and 10'000. Each refused row has a single bad
  // value, and between them they put one in all four positions, so no side can go unchecked.
  const Row rows[] = {
      {{72, 25.4, 4, 10'000}, true},       {{3.9, 10, 10, 10}, false},      {{10, inf, 10, 10}, false},
      {{10, 10, std::nan(""), 10}, false}, {{10, 10, 10, 10'000.5}, false}, {{10, 10, 10, -inf}, false},
  };
  for (const auto& r : rows) {
    auto d = three_paragraphs();
    EXPECT_TRUE(applies(d.doc, r.margins, r.accepted));
  }
  auto d = three_paragraphs();
  // The four values are given in the order top, right, bottom, left. They differ from one another,
  // so a swapped pair would show in the metadata.
  ASSERT_TRUE(applies(d.doc, A::SetPageMargins{72, 25.4, 12.5, 10'000}));
  auto m = materialize(d.doc);
  // Margins are stored as text: a whole number has no ".0", and 10'000 has neither separator nor
  // exponent.
  EXPECT_EQ(m.meta["page_margin_top"], "72");
  EXPECT_EQ(m.meta["page_margin_right"], "25.4");
  EXPECT_EQ(m.meta["page_margin_bottom"], "12.5");
  EXPECT_EQ(m.meta["page_margin_left"], "10000");
}

// Blocks 0 and 2 carry "note" and block 1 carries "other", so a list of blocks can be right or
// wrong for a given style. The built-in styles are asked for as well, for the case that tries to
// delete one.
TestDoc styled() {
  DocBuilder b(qdoc::testing::BuilderOptions{.builtin_styles = true});
  b.paragraph("a", {{"style", crdt::Scalar(std::string("note"))}})
      .paragraph("b", {{"style", crdt::Scalar(std::string("other"))}})
      .paragraph("c", {{"style", crdt::Scalar(std::string("note"))}});
  b.style("note", {{"bold", crdt::Scalar(true)}, {"size", crdt::Scalar(12.0)}});
  b.style("other", {{"italic", crdt::Scalar(true)}});
  return b.build();
}

TEST(SetStyleProperty, KeysAndValues) {
  struct Row {
    std::string style;
    std::string key;
    AttrValue value;
    bool accepted;
  };
  // Each key has its own type and limits: size takes the float 6 but not 5.9, 200.1 or the integer
  // 12, and name takes 256 bytes but not 257. An unknown key such as "weight" is refused.
  // "brand-new" is not in the document and is still accepted, while "not valid" fails on its name.
  const Row rows[] = {
      {"note", "color", AttrValue::str("#12ab"), false},
      {"note", "color", AttrValue::str("#12abc"), false},
      {"note", "color", AttrValue::str("#zzzzzz"), true},
      {"note", "color", AttrValue::str("123456#"), false},
      {"note", "size", AttrValue::float64(5.9), false},
      {"note", "size", AttrValue::float64(200.1), false},
      {"note", "size", AttrValue::float64(6), true},
      {"note", "size", AttrValue::integer(12), false},
      {"note", "font", AttrValue::str("serif"), true},
      {"note", "font", AttrValue::str("Serif"), false},
      {"note", "name", AttrValue::str(std::string(256, 'n')), true},
      {"note", "name", AttrValue::str(std::string(257, 'n')), false},
      {"note", "bold", AttrValue::boolean(false), true},
      {"note", "italic", AttrValue::integer(1), false},
      {"note", "align", AttrValue::str("right"), true},
      {"note", "space_before", AttrValue::float64(10'000), true},
      {"note", "space_after", AttrValue::float64(-1), false},
      {"note", "indent", AttrValue::float64(0), true},
      {"note", "weight", AttrValue::integer(700), false},
      {"brand-new", "bold", AttrValue::boolean(true), true},
      {"not valid", "bold", AttrValue::boolean(true), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.style + " " + r.key + " " + debug(r.value));
    auto d = styled();
    EXPECT_TRUE(applies(d.doc, A::SetStyleProperty{r.style, r.key, r.value}, r.accepted));
  }
  // A property is added to those the style has.
  auto d = styled();
  ASSERT_TRUE(applies(d.doc, A::SetStyleProperty{"note", "italic", AttrValue::boolean(true)}));
  // Read after the write, to show that bold and size survive when italic is added.
  auto props = materialize(d.doc).styles["note"];
  EXPECT_EQ(props["bold"].debug(), "Bool(true)");
  EXPECT_EQ(props["italic"].debug(), "Bool(true)");
  EXPECT_EQ(props["size"].debug(), "Float(12.0)");
  // Setting a property on a style the document has never had creates that style.
  ASSERT_TRUE(applies(d.doc, A::SetStyleProperty{"fresh", "font", AttrValue::str("mono")}));
  EXPECT_EQ(materialize(d.doc).styles["fresh"]["font"].debug(), "Str(\"mono\")");
}

TEST(DeleteStyle, MainPathAndRefusals) {
  run_cases(styled, {
                        {"a built-in style",
                         [](const TestDoc&) {
                           return A::DeleteStyle{"heading1", {}};
                         },
                         false},
                        {"a style the document lacks",
                         [](const TestDoc&) {
                           return A::DeleteStyle{"missing", {}};
                         },
                         false},
                        {"an invalid name",
                         [](const TestDoc&) {
                           return A::DeleteStyle{"no te", {}};
                         },
                         false},
                        {"a fallback of another style",
                         [](const TestDoc& d) {
                           // Block 0 does carry "note" but block 1 carries "other", and one such
                           // block is enough to refuse the action.
                           return A::DeleteStyle{"note", {d.id(0), d.id(1)}};
                         },
                         false},
                        {"a fallback that is no block",
                         [](const TestDoc&) {
                           return A::DeleteStyle{"note", {"x"}};
                         },
                         false},
                        {"no fallback",
                         [](const TestDoc&) {
                           // Block 1 still carries "other", yet the empty list is accepted: the
                           // caller need not name the blocks that use the style.
                           return A::DeleteStyle{"other", {}};
                         }},
                    });
  auto d = styled();
  ASSERT_TRUE(applies(d.doc, A::DeleteStyle{"note", {d.id(2), d.id(0)}}));
  // A fallback block keeps its style attribute with an empty string as the value. It is not
  // removed, which attr_of would show as "-".
  EXPECT_EQ(attr_of(d.doc, d.id(0), "style"), "Str(\"\")");
  EXPECT_EQ(attr_of(d.doc, d.id(2), "style"), "Str(\"\")");
  EXPECT_EQ(attr_of(d.doc, d.id(1), "style"), "Str(\"other\")");
  EXPECT_EQ(materialize(d.doc).styles.count("note"), 0u);
  // Gone for good: neither deleted again nor given properties.
  EXPECT_TRUE(applies(d.doc, A::DeleteStyle{"note", {}}, false));
  // Unlike "fresh" in the test above, a deleted name is not created anew by setting a property on
  // it.
  EXPECT_TRUE(applies(d.doc, A::SetStyleProperty{"note", "bold", AttrValue::boolean(true)}, false));
}

// Deleting a style used by tens of thousands of blocks: each fallback block is
// found in one index of the body, not by a walk of it.
TEST(DeleteStyle, TensOfThousandsOfFallbackBlocks) {
  constexpr size_t kBlocks = 40'000;
  DocBuilder b;
  b.style("memo", {{"bold", crdt::Scalar(true)}});
  // Odd blocks carry "memo" and even ones "other", so half of the 40'000 become fallbacks and the
  // other half must come through unchanged.
  for (size_t i = 0; i < kBlocks; ++i)
    b.paragraph("p" + std::to_string(i), {{"style", crdt::Scalar(std::string(i % 2 ? "memo" : "other"))}});
  auto d = b.build();
  std::vector<std::string> fallback;
  // Counts down from 39'999 to 0. The comparison comes before the decrement, so the unsigned index
  // ends the loop at zero instead of wrapping into it. The list is thus in reverse document order,
  // which the action has to accept.
  for (size_t i = kBlocks; i-- > 0;)
    if (i % 2) fallback.push_back(d.id(i));
  // One block of another style among them refuses the whole action.
  std::vector<std::string> with_other = fallback;
  // Block 39'998 is even and so carries "other". It stands last in the list, where a check that
  // stopped early would miss it.
  with_other.push_back(d.id(kBlocks - 2));
  EXPECT_TRUE(applies(d.doc, A::DeleteStyle{"memo", with_other}, false));
  // Runs on the same document, so it also shows that the refused attempt left "memo" and its
  // blocks in place.
  ASSERT_TRUE(applies(d.doc, A::DeleteStyle{"memo", fallback}));
  const auto m = materialize(d.doc);
  ASSERT_EQ(m.body.size(), kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    // ASSERT ends the test at the first wrong block, where EXPECT could report tens of thousands.
    // Comparing ids as well shows that no block was moved or replaced.
    ASSERT_EQ(m.body[i].id, d.id(i));
    ASSERT_EQ(*m.body[i].attr("style")->as_str(), i % 2 ? "" : "other") << i;
  }
  EXPECT_EQ(m.styles.count("memo"), 0u);
}

}  // namespace
}  // namespace word_processor
