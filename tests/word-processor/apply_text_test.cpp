// The text family on small documents: each action's main path and refusals.

#include <random>

#include <gtest/gtest.h>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/text.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// The document comes from a factory because each case must start from the same text: "append at
// the end" leaves "Hello!", yet "replace inside" still begins from "Hello". The flag says whether
// the action must be accepted, and the string, where there is one, is the body outline expected
// afterwards.
TEST(SpliceText, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("Hello").paragraph("second");
    b.header("Head");
    return b.build();
  };
  std::string big(1'000'000, 'x');
  run_cases(make, {
                      {"append at the end",
                       [](const TestDoc& d) {
                         return A::SpliceText{Region::Body, d.id(0), 5, 0, "!"};
                       },
                       true, "Hello!\nsecond"},
                      {"replace inside",
                       [](const TestDoc& d) {
                         // Position 1 and a deletion of 4 take out "ello", so "H" plus "i" gives
                         // "Hi".
                         return A::SpliceText{Region::Body, d.id(0), 1, 4, "i"};
                       },
                       true, "Hi\nsecond"},
                      {"one past the end",
                       [](const TestDoc& d) {
                         // "Hello" has 5 characters, so position 5 is the last valid place to
                         // insert and 6 is the first one refused.
                         return A::SpliceText{Region::Body, d.id(0), 6, 0, "!"};
                       },
                       false},
                      {"deletes past the end",
                       [](const TestDoc& d) {
                         // The start is valid, but 2 + 4 = 6 runs past the 5 characters. The
                         // action must be refused whole, not shortened to what is there.
                         return A::SpliceText{Region::Body, d.id(0), 2, 4, ""};
                       },
                       false},
                      {"huge deletion",
                       [](const TestDoc& d) {
                         // In unsigned 64-bit arithmetic 1 + UINT64_MAX wraps to 0, so a bounds
                         // check that simply adds position and count would let this through. The
                         // case pins the refusal for counts that overflow.
                         return A::SpliceText{Region::Body, d.id(0), 1, UINT64_MAX, ""};
                       },
                       false},
                      {"a header block in the header",
                       [](const TestDoc& d) {
                         return A::SpliceText{Region::Header, d.header[0], 4, 0, "er"};
                       },
                       true},
                      {"a header block named in the body",
                       [](const TestDoc& d) {
                         // The block exists and the position is valid, so the wrong region alone
                         // causes the refusal: a block is looked up only in the region that the
                         // action names.
                         return A::SpliceText{Region::Body, d.header[0], 0, 0, "x"};
                       },
                       false},
                      {"no footer",
                       [](const TestDoc& d) {
                         return A::SpliceText{Region::Footer, d.id(0), 0, 0, "x"};
                       },
                       false},
                      {"unknown block",
                       [](const TestDoc&) {
                         return A::SpliceText{Region::Body, "nope", 0, 0, "x"};
                       },
                       false},
                      {"a million characters",
                       [&](const TestDoc& d) {
                         // All six characters of "second" are deleted, so the text put in and the
                         // block that results are both exactly one million characters long, which
                         // is still accepted.
                         return A::SpliceText{Region::Body, d.id(1), 0, 6, big};
                       },
                       true},
                      {"one more than a million",
                       [&](const TestDoc& d) {
                         return A::SpliceText{Region::Body, d.id(1), 0, 0, big + "x"};
                       },
                       false},
                  });
}

// Builds blocks by hand, below the level of the editing actions, to fix which raw shapes count as
// an editable target. The action has to cope with such blocks instead of assuming that each one
// has the fields a normal paragraph has.
TEST(SpliceText, QuickCheckReadsTheRawBlock) {
  DocBuilder b;
  b.paragraph("Hello");
  auto d = b.build();
  auto model = *qdoc::model::open(d.doc);
  // A block without a text object, one whose "order" is missing, and one
  // whose "order" is a text.
  auto add = [&](std::string_view id, std::optional<crdt::Scalar> order) {
    // An ASSERT in this lambda leaves only the lambda, not the test, so a failed setup step is
    // reported while the checks below still run.
    auto block = d.doc.put_object(model.body, id, crdt::ObjType::Map);
    ASSERT_TRUE(block);
    if (order) {
      auto put = d.doc.put(*block, "order", *order);
      ASSERT_TRUE(put) << put.error().display();
    }
    // All three blocks get a valid kind, so a refusal further down can only come from the order or
    // the text.
    ASSERT_TRUE(d.doc.put(*block, "kind", crdt::Scalar(std::string("paragraph"))));
  };
  // This block has an order of the right type, bytes, so the text object is the only thing it
  // lacks.
  add("textless", crdt::Scalar(crdt::ByteString{"\x90"}));
  add("orderless", std::nullopt);
  add("textorder", crdt::Scalar(std::string("a0")));
  d.doc.commit();

  // A block without a text object counts as having length 0, so inserting at 1 is out of range,
  // and so is deleting one character from 0 on the next line.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, "textless", 1, 0, "x"}, false));
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, "textless", 0, 1, ""}, false));
  // Position 0 with nothing deleted would fit any text, so the missing order is what makes this
  // block no target.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, "orderless", 0, 0, "x"}, false));
  // Having an order is not enough: it must be bytes, and one stored as a text is refused like a
  // missing one.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, "textorder", 0, 0, "x"}, false));
  // The only valid edit on the hand-made blocks comes after the refusals because it may change the
  // document they share. Inserting at 0 works even though the block had no text object before.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, "textless", 0, 0, "x"}));

  // A removed block is no longer a target.
  EXPECT_TRUE(applies(d.doc, A::RemoveBlocks{{d.id(0)}}));
  // Position 0 was valid while the block existed, so the refusal shows that its id no longer
  // resolves after the removal.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 0, 0, "x"}, false));
}

TEST(ReplaceSelection, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("one two").paragraph("middle").paragraph("three four").paragraph("after");
    b.header("head one").header("head two");
    return b.build();
  };
  // In "across blocks" the start block keeps "one ", the end block keeps "four" from position 6
  // on, and the new text lands between them in the start block; "middle" and the end block
  // disappear. An end equal to its block's length is valid (6 in "middle"), while 7 is refused.
  // Equal start and end make a plain insertion, but an end before the start is refused, both
  // inside one block and across blocks.
  run_cases(
      make,
      {
          {"across blocks",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(0), 4, d.id(2), 6, "2 3 "}; }, true,
           "one 2 3 four\nafter"},
          {"to the end of the end block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(0), 3, d.id(1), 6, ""}; }, true,
           "one\nthree four\nafter"},
          {"an insertion in one block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(1), 3, d.id(1), 3, "-"}; }, true,
           "one two\nmid-dle\nthree four\nafter"},
          {"within one block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(1), 0, d.id(1), 3, ""}; }, true,
           "one two\ndle\nthree four\nafter"},
          {"backwards in one block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(1), 3, d.id(1), 2, ""}; }, false},
          {"end block first",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(2), 0, d.id(0), 1, ""}; }, false},
          {"start beyond its block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(0), 8, d.id(1), 1, ""}; }, false},
          {"end beyond its block",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(0), 0, d.id(1), 7, ""}; }, false},
          {"a block of another region",
           [](const TestDoc& d) { return A::ReplaceSelection{Region::Body, d.id(0), 0, d.header[0], 1, ""}; }, false},
          {"text over the limit",
           [](const TestDoc& d) {
             // The selection is empty and valid, so only the length of the new text, one character
             // over a million, can cause the refusal.
             return A::ReplaceSelection{Region::Body, d.id(0), 0, d.id(0), 0, std::string(1'000'001, 'a')};
           },
           false},
      });
  // In the header.
  auto d = make();
  // Keeps "head " from the first header block and "two" from the second, with "and " between them,
  // so the two blocks become one.
  ASSERT_TRUE(applies(d.doc, A::ReplaceSelection{Region::Header, d.header[0], 5, d.header[1], 5, "and "}));
  EXPECT_EQ(outline_of(d.doc, qdoc::Region::Header), "head and two");
}

// Covers what a mark action may carry (value type, link scheme, number of spans, ranges, names)
// and then, on one document, how clearing and setting combine. Cases without a flag are expected
// to be accepted.
TEST(SetMark, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("Hello world").paragraph("link here");
    // This link covers only "link", positions 0 to 4 of the second block. It is there for the
    // clearing step near the end of the test.
    b.mark(1, 0, 4, "link", crdt::Scalar(std::string("https://old.example")));
    b.header("Head");
    return b.build();
  };
  auto span0 = [](const TestDoc& d, uint64_t s, uint64_t e) { return std::vector<Span>{Span{d.id(0), s, e}}; };
  run_cases(
      make,
      {
          {"bold",
           [&](const TestDoc& d) {
             return A::SetMark{Region::Body, span0(d, 0, 5), "bold", MarkValue::boolean(true), {}};
           }},
          {"safe link",
           [&](const TestDoc& d) {
             return A::SetMark{Region::Body, span0(d, 0, 5), "link", MarkValue::str("https://x.org"), {}};
           }},
          {"link clear",
           [&](const TestDoc& d) {
             // A mark without a value means removal. Nothing in this span carries a link, and the
             // action is still accepted, so clearing needs no existing mark.
             return A::SetMark{Region::Body, span0(d, 0, 5), "link", std::nullopt, {}};
           }},
          {"link as a boolean",
           [&](const TestDoc& d) {
             // A boolean is a fine value for "bold" but not for "link": the value types allowed
             // depend on the name, and a link must be a text.
             return A::SetMark{Region::Body, span0(d, 0, 5), "link", MarkValue::boolean(true), {}};
           },
           false},
          {"link as a number",
           [&](const TestDoc& d) {
             return A::SetMark{Region::Body, span0(d, 0, 5), "link", MarkValue::integer(1), {}};
           },
           false},
          {"plain http link",
           [&](const TestDoc& d) {
             // Differs from the accepted link above only in its scheme: https passes and http does
             // not.
             return A::SetMark{Region::Body, span0(d, 0, 5), "link", MarkValue::str("http://x.org"), {}};
           },
           false},
          {"no spans",
           [](const TestDoc&) {
             return A::SetMark{Region::Body, {}, "bold", MarkValue::boolean(true), {}};
           },
           false},
          {"10,001 spans",
           [](const TestDoc& d) {
             // The spans are all the same valid one, so only their number, one over the limit, can
             // cause the refusal. The next case sends 10,000 of them and is accepted, which also
             // shows that repeated spans are allowed.
             return A::SetMark{
                 Region::Body, std::vector<Span>(10'001, Span{d.id(0), 0, 1}), "bold", MarkValue::boolean(true), {}};
           },
           false},
          {"10,000 spans",
           [](const TestDoc& d) {
             return A::SetMark{
                 Region::Body, std::vector<Span>(10'000, Span{d.id(0), 0, 1}), "bold", MarkValue::boolean(true), {}};
           }},
          {"empty span",
           [&](const TestDoc& d) {
             // Start equals end, so the span covers no character. A selection in ReplaceSelection
             // may be empty, but a span to be marked may not.
             return A::SetMark{Region::Body, span0(d, 2, 2), "bold", MarkValue::boolean(true), {}};
           },
           false},
          {"past the end",
           [&](const TestDoc& d) {
             // "Hello world" has 11 characters, so an end of 11 would be the last valid one and 12
             // is refused.
             return A::SetMark{Region::Body, span0(d, 2, 12), "bold", MarkValue::boolean(true), {}};
           },
           false},
          {"invalid name",
           [&](const TestDoc& d) {
             return A::SetMark{Region::Body, span0(d, 0, 1), "bo ld", MarkValue::boolean(true), {}};
           },
           false},
          {"invalid name to clear",
           [&](const TestDoc& d) {
             // The names to clear go through a name check as well. "bold" and "italic" are
             // accepted elsewhere in this test, so "x.y" alone makes the whole action fail.
             return A::SetMark{Region::Body, span0(d, 0, 1), "bold", MarkValue::boolean(true), {"italic", "x.y"}};
           },
           false},
          {"text value over the limit",
           [&](const TestDoc& d) {
             // The limit of a million characters holds for a mark's text value too, not just for
             // text put into a block.
             return A::SetMark{Region::Body, span0(d, 0, 1), "note", MarkValue::str(std::string(1'000'001, 'a')), {}};
           },
           false},
          {"header block in the body",
           [](const TestDoc& d) {
             return A::SetMark{Region::Body, {Span{d.header[0], 0, 1}}, "bold", MarkValue::boolean(true), {}};
           },
           false},
          {"in the header",
           [](const TestDoc& d) {
             return A::SetMark{Region::Header, {Span{d.header[0], 0, 4}}, "bold", MarkValue::boolean(true), {}};
           }},
      });

  // Over each span: the names to clear go, then the mark itself, then the new value.
  auto d = make();
  ASSERT_TRUE(applies(d.doc, A::SetMark{Region::Body, {Span{d.id(0), 0, 11}}, "bold", MarkValue::boolean(true), {}}));
  // The spans are given out of document order on purpose. Bold covers 0 to 11 beforehand; clearing
  // it over 6 to 11 and 0 to 2 leaves bold on 2 to 6, with italic on the two cleared ranges. The
  // expected list is in text order, not in the order of the spans.
  ASSERT_TRUE(applies(
      d.doc,
      A::SetMark{
          Region::Body, {Span{d.id(0), 6, 11}, Span{d.id(0), 0, 2}}, "italic", MarkValue::boolean(true), {"bold"}}));
  EXPECT_EQ(marks_of(d.doc, d.id(0)),
            (std::vector<std::string>{"italic=Bool(true)@0..2", "bold=Bool(true)@2..6", "italic=Bool(true)@6..11"}));
  // The span covers all 9 characters of "link here" although the link ends at 4: a range to clear
  // may be wider than the mark it removes.
  ASSERT_TRUE(applies(d.doc, A::SetMark{Region::Body, {Span{d.id(1), 0, 9}}, "link", std::nullopt, {}}));
  EXPECT_TRUE(marks_of(d.doc, d.id(1)).empty());
  ASSERT_TRUE(
      applies(d.doc, A::SetMark{Region::Header, {Span{d.header[0], 0, 4}}, "bold", MarkValue::boolean(true), {}}));
  EXPECT_EQ(marks_of(d.doc, d.header[0], qdoc::Region::Header), (std::vector<std::string>{"bold=Bool(true)@0..4"}));
}

// The most spans over a paragraph at the text limit: each span's block is
// found and its length counted once for them all, not once a span.
TEST(SetMark, TenThousandSpansOverALongParagraph) {
  // 500,000 characters of two bytes make 1,000,000 bytes, so byte offsets and character offsets
  // differ by a factor of two and mixing them up shows in the results.
  constexpr uint64_t kChars = 500'000;  // two bytes each
  std::string text;
  for (uint64_t i = 0; i < kChars; ++i) text += "\xc3\xa9";
  DocBuilder b;
  b.paragraph("before").paragraph(text).paragraph("after");
  auto d = b.build();
  std::vector<Span> spans;
  std::vector<std::string> want;
  // Spans of 3 characters start 40 apart, so no two touch and each stays a separate mark in the
  // expected list. The last one here is 399,920 to 399,923, well inside the text.
  for (uint64_t i = 0; i < 9'999; ++i) {
    spans.push_back(Span{d.id(1), 40 * i, 40 * i + 3});
    want.push_back("bold=Bool(true)@" + std::to_string(40 * i) + ".." + std::to_string(40 * i + 3));
  }
  // Counted in characters: a span to the last byte is past the end.
  spans.push_back(Span{d.id(1), kChars - 1, kChars + 1});
  // The other 9,999 spans are valid, so this shows that a single bad span refuses the whole
  // action.
  EXPECT_TRUE(applies(d.doc, A::SetMark{Region::Body, spans, "bold", MarkValue::boolean(true), {}}, false));
  // Replacing the bad span instead of adding another keeps the count at exactly 10,000, the most
  // that is accepted, and the new one ends exactly at the end of the text.
  spans.back() = Span{d.id(1), kChars - 1, kChars};
  want.push_back("bold=Bool(true)@" + std::to_string(kChars - 1) + ".." + std::to_string(kChars));
  ASSERT_TRUE(applies(d.doc, A::SetMark{Region::Body, spans, "bold", MarkValue::boolean(true), {}}));
  EXPECT_EQ(marks_of(d.doc, d.id(1)), want);
  EXPECT_TRUE(marks_of(d.doc, d.id(0)).empty());
  EXPECT_TRUE(marks_of(d.doc, d.id(2)).empty());
}

// Shortens building a clip: the optional parts default to absent, and absent differs from a set
// value, since only attributes that a clip has are written to its block. Texts and marks are taken
// by value and moved into the result.
ClipBlock clip(std::string kind, std::string text, std::vector<MarkSpan> marks = {}, std::optional<int64_t> level = {},
               std::optional<bool> ordered = {}, std::optional<std::string> align = {}) {
  return ClipBlock{std::move(kind), std::move(text), std::move(marks), level, ordered, std::move(align)};
}

TEST(PasteFragment, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("Hello world", {{"align", crdt::Scalar(std::string("right"))}}).paragraph("next");
    return b.build();
  };
  // Replaces the single space of "Hello world", positions 5 to 6, so "Hello" stays before the
  // clips and "world" follows the last one.
  auto paste = [](const TestDoc& d, std::vector<ClipBlock> blocks, bool adopt = false) {
    return A::PasteFragment{Region::Body, d.id(0), 5, d.id(0), 6, std::move(blocks), adopt};
  };
  // The cases fix who decides a block's kind: the start block keeps its own unless the paste
  // adopts the first clip's style, and later clips bring theirs. Levels 1 and 2 pass while -1 and
  // 10 are refused, as are an empty list of clips and one of 10,001.
  run_cases(
      make,
      {
          {"one clip keeps the block's own kind",
           [&](const TestDoc& d) { return paste(d, {clip("heading", "-", {}, 1)}); }, true, "Hello-world\nnext"},
          {"one clip adopted", [&](const TestDoc& d) { return paste(d, {clip("heading", "-", {}, 2)}, true); }, true,
           "## Hello-world\nnext"},
          {"three clips",
           [&](const TestDoc& d) {
             // The first clip joins the start block as "HelloA", the second becomes a heading of
             // its own, and the third becomes a quote that receives the rest, "Cworld".
             return paste(d, {clip("paragraph", "A"), clip("heading", "B", {}, 2), clip("quote", "C")});
           },
           true, "HelloA\n## B\n> Cworld\nnext"},
          {"across blocks",
           [](const TestDoc& d) {
             return A::PasteFragment{Region::Body, d.id(0), 5, d.id(1), 2, {clip("paragraph", "|")}, false};
           },
           true, "Hello|xt"},
          {"no clips", [&](const TestDoc& d) { return paste(d, {}); }, false},
          {"10,001 clips",
           [&](const TestDoc& d) { return paste(d, std::vector<ClipBlock>(10'001, clip("paragraph", ""))); }, false},
          {"level 10", [&](const TestDoc& d) { return paste(d, {clip("heading", "x", {}, 10)}); }, false},
          {"level -1", [&](const TestDoc& d) { return paste(d, {clip("heading", "x", {}, -1)}); }, false},
          {"invalid kind", [&](const TestDoc& d) { return paste(d, {clip("my kind", "x")}); }, false},
          {"mark past its text",
           [&](const TestDoc& d) {
             // Offsets of a clip's marks count within the clip's own text, not within the block it
             // lands in, so 3 is past the end of "ab" even though the target block is longer.
             return paste(d, {clip("paragraph", "ab", {MarkSpan{0, 3, "bold", MarkValue::boolean(true)}})});
           },
           false},
          {"empty mark",
           [&](const TestDoc& d) {
             return paste(d, {clip("paragraph", "ab", {MarkSpan{1, 1, "bold", MarkValue::boolean(true)}})});
           },
           false},
          {"invalid mark name",
           [&](const TestDoc& d) {
             return paste(d, {clip("paragraph", "ab", {MarkSpan{0, 1, "", MarkValue::boolean(true)}})});
           },
           false},
          {"unsafe pasted link",
           [&](const TestDoc& d) {
             // Links that arrive with pasted content must meet a rule on their scheme just as
             // links set by SetMark do; otherwise a paste would be a way around it.
             return paste(d,
                          {clip("paragraph", "ab", {MarkSpan{0, 2, "link", MarkValue::str("javascript:alert(1)")}})});
           },
           false},
          {"pasted link that is not a text",
           [&](const TestDoc& d) {
             return paste(d, {clip("paragraph", "ab", {MarkSpan{0, 2, "link", MarkValue::integer(3)}})});
           },
           false},
          {"selection backwards",
           [](const TestDoc& d) {
             return A::PasteFragment{Region::Body, d.id(1), 0, d.id(0), 1, {clip("paragraph", "x")}, false};
           },
           false},
      });

  // Properties and marks of the pasted blocks.
  auto d = make();
  // Two clips whose marks, attributes and kinds differ, pasted without adopting the first style,
  // so the checks below can tell what the start block keeps from what the new block gets.
  ASSERT_TRUE(
      applies(d.doc, paste(d, {clip("paragraph", "ab", {MarkSpan{0, 1, "bold", MarkValue::boolean(true)}}),
                               clip("list_item", "cd", {MarkSpan{1, 2, "link", MarkValue::str("https://x.org")}}, 1,
                                    true, "center")})));
  auto m = materialize(d.doc);
  // The start block, one new block for the second clip, and the untouched "next".
  ASSERT_EQ(m.body.size(), 3u);
  EXPECT_EQ(m.body[0].text, "Helloab");
  EXPECT_EQ(m.body[0].kind, "paragraph");
  EXPECT_EQ(m.body[0].attr("align")->debug(), "Str(\"right\")");  // not adopted: its own stays
  // The clip's mark at 0 to 1 moves by the 5 characters of "Hello" and ends up at 5 to 6.
  EXPECT_EQ(marks_of(d.doc, d.id(0)), (std::vector<std::string>{"bold=Bool(true)@5..6"}));
  EXPECT_EQ(m.body[1].text, "cdworld");
  EXPECT_EQ(m.body[1].kind, "list_item");
  EXPECT_EQ(m.body[1].attr("level")->debug(), "Int(1)");
  EXPECT_EQ(m.body[1].attr("ordered")->debug(), "Bool(true)");
  EXPECT_EQ(m.body[1].attr("align")->debug(), "Str(\"center\")");
  // In a new block the clip's text starts at 0, so its marks keep their offsets. The link also
  // stops at 2 and does not spread over the "world" that follows.
  EXPECT_EQ(marks_of(d.doc, m.body[1].id), (std::vector<std::string>{"link=Str(\"https://x.org\")@1..2"}));
}

// What pasting did when the text after the paste point was cut into each
// new block in turn: the plain way, to compare the paste with.
void paste_block_by_block(qdoc::DocMut& mut, const A::PasteFragment& a) {
  // Deletes the selection first with an empty replacement, which joins the end block's remainder
  // to the start block. From here on there is a single paste point, the start block at the start
  // offset.
  splice_across_blocks(mut, a.region, a.start_block, a.start, a.end_block, a.end, "");
  std::string current = a.start_block;
  uint64_t offset = a.start;
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    const ClipBlock& c = a.blocks[i];
    // The first clip is written into the start block itself. Each later one splits the current
    // block just after the previous clip's text, which carries everything behind that point into
    // the new block, where writing restarts at 0.
    if (i > 0) {
      auto made = split_block(mut, a.region, current, offset, "paragraph");
      ASSERT_TRUE(made);
      current = *made;
      offset = 0;
    }
    if (!c.text.empty()) {
      ASSERT_TRUE(mut.splice_text_in(static_cast<qdoc::Region>(a.region), current, offset, 0, c.text));
    }
    // Must run before the offset moves on, because the clip's mark positions are relative to where
    // its text was just written.
    for (const auto& m : c.marks)
      put_mark(mut, a.region, Span{current, offset + m.start, offset + m.end}, m.name, m.value);
    // A block made by the split starts as a plain paragraph and always takes its clip's kind and
    // attributes; the start block does so only when the paste adopts the first style.
    if (i > 0 || a.adopt_first_style) {
      set_block_kind(mut, a.region, current, c.kind);
      if (c.level) put_block_attr(mut, a.region, current, "level", AttrValue::integer(*c.level));
      if (c.ordered) put_block_attr(mut, a.region, current, "ordered", AttrValue::boolean(*c.ordered));
      if (c.align) put_block_attr(mut, a.region, current, "align", AttrValue::str(*c.align));
    }
    // Steps past the text just written, counted in characters as the splice positions are, so the
    // next split cuts directly behind it.
    offset += vesk::text::char_count(c.text);
  }
}

// Every block's marks as (name, value, start, end), in the engine's order.
std::vector<std::vector<std::string>> all_marks(const crdt::Document& doc) {
  std::vector<std::vector<std::string>> out;
  for (const auto& b : materialize(doc).body) out.push_back(marks_of(doc, b.id));
  return out;
}

// The text after the paste point moves to the last new block once. What that
// leaves must be what cutting it into each new block in turn left: texts,
// kinds, attributes, marks, where comments and changes are anchored, block
// ids and orders, and how the marks grow when text is typed at either end
// of every block afterwards. Clips carry comment and change marks of the
// document's own anchors, which keep an anchor where a block passed holds it.
TEST(PasteFragment, MovingTheRestOnceDoesWhatCuttingItIntoEachBlockDid) {
  // The seeds are fixed, so each run builds the same 300 documents, and the trace names the seed
  // of a failing one.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Draws from 0 to n - 1. The argument must be at least 1, since n - 1 wraps around for 0; the
    // callers below keep to that.
    auto below = [&rng](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    DocBuilder b;
    for (char c : {'a', 'b', 'c'}) b.paragraph(std::string(12 + below(12), c));
    for (size_t k = below(5); k > 0; --k) {
      const uint64_t start = below(10);
      b.mark(below(3), start, start + 1 + below(10), below(2) ? "bold" : "link",
             below(2) ? crdt::Scalar(true) : crdt::Scalar(std::string("https://x.example/") + char('a' + below(3))));
    }
    // At least one comment is always made, so the list of anchors further down is not empty when a
    // clip picks from it.
    for (size_t k = 1 + below(3); k > 0; --k) {
      const uint64_t start = below(10);
      b.comment(below(3), start, start + 1 + below(10), "Ann", "c");
    }
    for (size_t k = below(3); k > 0; --k) b.deletion(below(3), below(6), 6 + below(5), "Bob");
    if (below(2)) b.insertion(1, below(10), "INS", "Cy");
    TestDoc d = b.build();
    if (below(3) == 0) {
      auto model = *qdoc::model::open(d.doc);
      qdoc::DocMut mut(d.doc, model, *qdoc::model::seeded_id_gen(d.doc, model));
      ASSERT_TRUE(mut.insert_page_number_field(qdoc::Region::Body, d.id(1), below(10)));
      qdoc::testing::commit(d.doc);
    }
    // Read only after the insertion and the page number field have been added, because the offsets
    // drawn below depend on how long the blocks are by now.
    const auto before = materialize(d.doc);
    const std::string& start_block = d.id(1);
    const uint64_t length = vesk::text::char_count(before.body[1].text);
    // The + 1 makes the full length a possible result, so some pastes happen at the very end of
    // the block, with no text left to move.
    const uint64_t start = below(length + 1);
    std::string end_block = start_block;
    uint64_t end = std::min(start + below(3), length);
    // About one seed in five lets the selection reach into the third block; the others delete at
    // most two characters inside the start block.
    if (below(5) == 0) {
      end_block = d.id(2);
      end = below(vesk::text::char_count(before.body[2].text) + 1);
    }
    std::vector<std::string> anchors;
    for (const auto& k : before.comments) anchors.push_back("comment:" + k.id);
    for (const auto& k : before.changes) anchors.push_back("change:" + k.id);
    std::vector<ClipBlock> clips;
    for (size_t k = 1 + below(6); k > 0; --k) {
      ClipBlock& c = clips.emplace_back();
      c.kind = below(3) ? "paragraph" : "heading";
      if (below(2)) c.level = static_cast<int64_t>(below(4));
      if (below(3) == 0) c.align = "center";
      // About one clip in five has no text, so the rest also has to pass through empty blocks. The
      // others hold one repeated ASCII letter, so the size in bytes is also the number of
      // characters.
      c.text = below(5) ? std::string(1 + below(8), char('p' + below(5))) : "";
      for (size_t m = c.text.empty() ? 0 : below(4); m > 0; --m) {
        MarkSpan& s = c.marks.emplace_back();
        s.start = below(c.text.size());
        // Keeps the mark non-empty and inside the clip: with 5 characters and a start of 4, the
        // end can only be 5.
        s.end = s.start + 1 + below(c.text.size() - s.start);
        const std::string& pick = anchors[below(anchors.size())];
        switch (below(4)) {
          case 0: s.name = "bold", s.value = MarkValue::boolean(true); break;
          case 1: s.name = "link", s.value = MarkValue::str("https://x.example/a"); break;
          // Two of the four draws land here, so about half of the marks reuse an anchor. The entry
          // is cut at its first colon, giving the mark's name before it and the id after it.
          default: s.name = pick.substr(0, pick.find(':')); s.value = MarkValue::str(pick.substr(pick.find(':') + 1));
        }
      }
    }
    const A::PasteFragment paste{Region::Body, start_block, start, end_block, end, clips, below(2) == 0};
    crdt::Document once = qdoc::testing::replica(d.doc, "once");
    crdt::Document cut = qdoc::testing::replica(d.doc, "cut");
    for (auto* doc : {&once, &cut}) {
      auto model = *qdoc::model::open(*doc);
      // Both copies get the same fixed prefix. The comparison covers block ids, so ids drawn at
      // random would make two equal pastes look different.
      qdoc::DocMut mut(*doc, model, qdoc::IdGen::with_prefix(doc->actor().to_hex_string(), "00112233aabbccdd"));
      if (doc == &once) ASSERT_TRUE(detail::edit_text(mut, A{paste}));
      else paste_block_by_block(mut, paste);
    }
    // Stops the test on a difference right after the paste, so a failure in the later comparison
    // points to how marks grow and not to the paste itself.
    ASSERT_EQ(materialize(once), materialize(cut));
    ASSERT_EQ(all_marks(once), all_marks(cut));
    for (auto* doc : {&once, &cut}) {
      auto model = *qdoc::model::open(*doc);
      qdoc::DocMut mut(*doc, model, qdoc::IdGen::with_prefix(doc->actor().to_hex_string(), "44556677eeff0011"));
      for (const auto& blk : materialize(*doc).body) {
        // The end is typed at first because its position comes from the text as it was read before
        // the loop: with 5 characters, a "^" put at 0 first would push the end to 6, and position
        // 5 would fall inside the text.
        ASSERT_TRUE(mut.splice_text(blk.id, vesk::text::char_count(blk.text), 0, "$"));
        ASSERT_TRUE(mut.splice_text(blk.id, 0, 0, "^"));
      }
    }
    EXPECT_EQ(materialize(once), materialize(cut));
    EXPECT_EQ(all_marks(once), all_marks(cut));
  }
}

// Ten thousand blocks pasted before a long marked text: the text moves to the
// last block once, instead of once through every block.
TEST(PasteFragment, TenThousandBlocksBeforeALongText) {
  constexpr size_t kClips = 10'000;
  std::string rest;
  for (int i = 0; i < 25'000; ++i) rest += "rest";
  DocBuilder b;
  b.paragraph("head|" + rest).paragraph("after");
  // Each mark covers four characters, 400 apart, starting right behind "head|". The last is 79,605
  // to 79,609, inside the 100,000 characters of the rest.
  for (uint64_t i = 0; i < 200; ++i) b.mark(0, 5 + 400 * i, 9 + 400 * i, "bold", crdt::Scalar(true));
  b.comment(0, 7, 60'000, "Ann", "on the rest");
  // Starts before the paste point at 5 and ends after it, whereas the other comment lies wholly in
  // the text that moves.
  b.comment(0, 2, 6, "Bob", "across the cut");
  auto d = b.build();
  std::vector<ClipBlock> clips;
  for (size_t i = 0; i < kClips; ++i) clips.push_back(clip("paragraph", "c" + std::to_string(i)));
  ASSERT_TRUE(applies(d.doc, A::PasteFragment{Region::Body, d.id(0), 5, d.id(0), 5, clips, false}));
  const auto m = materialize(d.doc);
  // 10,000 clips create only 9,999 new blocks, since the first goes into the start block; that
  // block and "after" bring the total to 10,001.
  ASSERT_EQ(m.body.size(), kClips + 1);
  EXPECT_EQ(m.body[0].text, "head|c0");
  for (size_t i = 1; i + 1 < kClips; ++i) ASSERT_EQ(m.body[i].text, "c" + std::to_string(i));
  const std::string last = "c" + std::to_string(kClips - 1);
  EXPECT_EQ(m.body[kClips - 1].text, last + rest);
  EXPECT_EQ(m.body[kClips].text, "after");
  std::vector<std::string> bold;
  for (uint64_t i = 0; i < 200; ++i)
    bold.push_back("bold=Bool(true)@" + std::to_string(last.size() + 400 * i) + ".." +
                   std::to_string(last.size() + 400 * i + 4));
  std::vector<std::string> got = marks_of(d.doc, m.body[kClips - 1].id);
  // The comment on the rest also lies in this block and may be listed with its marks, so
  // everything but bold is dropped before comparing.
  std::erase_if(got, [](const std::string& s) { return s.rfind("bold=", 0) != 0; });
  EXPECT_EQ(got, bold);
  ASSERT_EQ(m.comments.size(), 2u);
  for (const auto& k : m.comments) {
    ASSERT_TRUE(k.anchor);
    if (k.author == "Ann") {
      EXPECT_EQ(k.anchor->block, m.body[kClips - 1].id);
      // The comment began at 7, which is 2 characters behind the cut at 5, so it now begins 2
      // characters behind the last clip's own text.
      EXPECT_EQ(k.anchor->start, last.size() + 2);
      EXPECT_EQ(k.anchor->end, last.size() + 60'000 - 5);
    } else {
      // The first clip's text went inside its range, which keeps the part
      // before the cut.
      EXPECT_EQ(k.anchor->block, d.id(0));
      EXPECT_EQ(k.anchor->start, 2u);
      // Of the old range 2 to 6, the part up to the cut at 5 remains, and the two characters of
      // "c0" written inside it extend the end to 7.
      EXPECT_EQ(k.anchor->end, 7u);
    }
  }
  // The text was written once into the last block, not once into each.
  EXPECT_LT(d.doc.pending_ops(), 1'000'000u);
}

TEST(InsertParagraphRemoveBlocksReplaceBody, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("one").paragraph("two").paragraph("three");
    b.header("head");
    return b.build();
  };
  // These actions name no region, and header blocks are refused as targets for inserting after and
  // for removing. The empty paragraph shows only as the line break that ends its outline. Removing
  // no blocks is refused, yet replacing the body with nothing is accepted. In the markdown case
  // the emphasis does not appear in the outline, just its text.
  run_cases(make, {
                      {"insert after the first",
                       [](const TestDoc& d) {
                         return A::InsertParagraph{d.id(0), "new"};
                       },
                       true, "one\nnew\ntwo\nthree"},
                      {"insert an empty paragraph",
                       [](const TestDoc& d) {
                         return A::InsertParagraph{d.id(2), ""};
                       },
                       true, "one\ntwo\nthree\n"},
                      {"insert after a header block",
                       [](const TestDoc& d) {
                         return A::InsertParagraph{d.header[0], "x"};
                       },
                       false},
                      {"insert text over the limit",
                       [](const TestDoc& d) {
                         return A::InsertParagraph{d.id(0), std::string(1'000'001, 'a')};
                       },
                       false},
                      {"remove two",
                       [](const TestDoc& d) {
                         // The ids come in reverse document order, and both blocks still go, so
                         // the list needs no sorting by the caller.
                         return A::RemoveBlocks{{d.id(2), d.id(0)}};
                       },
                       true, "two"},
                      {"remove none", [](const TestDoc&) { return A::RemoveBlocks{{}}; }, false},
                      {"remove one twice",
                       [](const TestDoc& d) {
                         // A repeated id refuses the whole action; it is not quietly treated as
                         // one removal.
                         return A::RemoveBlocks{{d.id(1), d.id(1)}};
                       },
                       false},
                      {"remove a header block", [](const TestDoc& d) { return A::RemoveBlocks{{d.header[0]}}; }, false},
                      {"replace the body",
                       [](const TestDoc&) { return A::ReplaceBody{"# Title\n\nSome *text*.\n\n- a\n- b"}; }, true,
                       "# Title\nSome text.\n- a\n- b"},
                      {"replace the body with nothing", [](const TestDoc&) { return A::ReplaceBody{""}; }, true},
                      {"markdown over the limit",
                       [](const TestDoc&) { return A::ReplaceBody{std::string(1'000'001, 'a')}; }, false},
                  });
  auto d = make();
  // Empty markdown leaves a body with no blocks at all, not one with a single empty paragraph, and
  // the header stays as it was.
  ASSERT_TRUE(applies(d.doc, A::ReplaceBody{""}));
  EXPECT_TRUE(materialize(d.doc).body.empty());
  EXPECT_EQ(outline_of(d.doc, qdoc::Region::Header), "head");
}

}  // namespace
}  // namespace word_processor
