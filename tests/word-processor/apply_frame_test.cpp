// The apply frame, the shared checks and the shared write operations.

#include <gtest/gtest.h>

#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

TEST(ApplyFrame, EveryVariantIsRefusedWhereTheModelDoesNotOpen) {
  // Two documents that are not Quillet ones: the first has no content at all, the second has a key
  // of something else.
  crdt::Document empty;
  empty.set_actor(crdt::ActorId("agent"));
  crdt::Document chat;
  chat.set_actor(crdt::ActorId("chat"));
  ASSERT_TRUE(chat.put(crdt::ROOT, "seeded", crdt::Scalar(true)));
  // The commit gives the document a head, and the edit after it leaves an operation pending, so
  // both comparisons in the loop have something to lose.
  chat.commit();
  ASSERT_TRUE(chat.put(crdt::ROOT, "pending", crdt::Scalar(int64_t{1})));  // an edit in the open transaction

  for (crdt::Document* doc : {&empty, &chat}) {
    for (const A& action : one_action_per_variant()) {
      // Taken again before each action, so a failure points at the action that changed the
      // document.
      auto heads = doc->heads();
      size_t pending = doc->pending_ops();
      // Called directly and not through applies, because the kind and the text of the error are
      // checked here.
      auto got = action.apply(*doc);
      // ASSERT, since the lines below read the error, which exists only if the action was refused.
      ASSERT_FALSE(got) << action.debug_text();
      EXPECT_EQ(got.error().kind(), vesk_actions::ActionError::Kind::Refused);
      EXPECT_EQ(got.error().message(), "Quillet document is unavailable or has not been initialized");
      EXPECT_EQ(doc->heads(), heads);
      EXPECT_EQ(doc->pending_ops(), pending);
    }
  }
}

TEST(ApplyFrame, EveryVariantRefusedOnStaleTargetsLeavesTheTransactionAsItWas) {
  // Every sample names blocks the document lacks; the document also holds
  // uncommitted edits, which must stay exactly as they are.
  auto d = build_doc("First\nSecond");
  ASSERT_TRUE(applies(d.doc, A::InsertParagraph{d.id(0), "pending"}));
  // Without pending edits the test would pass without showing that a refusal keeps them.
  ASSERT_GT(d.doc.pending_ops(), 0u);
  size_t refused = 0;
  for (const A& action : one_action_per_variant()) {
    if (action.get<A::SetPageMargins>() || action.get<A::SetStyleProperty>() || action.get<A::ReplaceBody>() ||
        action.get<A::AcceptChanges>() || action.get<A::RejectChanges>())
      continue;  // these name no block, so they are not stale here
    EXPECT_TRUE(applies(d.doc, action, false));
    ++refused;
  }
  // The count guards the skip list: a sample added to one_action_per_variant changes it, and
  // whoever adds one has to decide whether it names a block.
  EXPECT_EQ(refused, 23u);
}

TEST(ApplyFrame, RefusalTextAndAcceptedEditsStayPending) {
  auto d = build_doc("Hello");
  // "Hello" has five characters, so 5 is the end and still a place to insert, as below, while 6 is
  // past it.
  auto got = A(A::SpliceText{Region::Body, d.id(0), 6, 0, "x"}).apply(d.doc);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), vesk_actions::ActionError::Kind::Refused);
  EXPECT_EQ(got.error().message(), "action targets are stale or its arguments are outside Quillet's safe limits");

  auto heads = d.doc.heads();
  ASSERT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 5, 0, "!"}));
  EXPECT_GT(d.doc.pending_ops(), 0u);
  EXPECT_EQ(d.doc.heads(), heads);  // never committed by apply
  EXPECT_EQ(outline_of(d.doc), "Hello!");
}

TEST(ApplyFrame, OffsetsCountCharacters) {
  // Three characters, six bytes.
  auto d = build_doc("a\xC3\xA9\xF0\x9F\x98\x80");
  // There are three characters, so 4 is past the end, although the text has more bytes than that.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 4, 0, "x"}, false));
  // The start is valid, but removing 2 characters from 2 would reach 4; the end of the range is
  // checked as well.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 2, 2, "x"}, false));
  // Replaces the last character whole, all four bytes of it, and the next line inserts at 3, still
  // the end.
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 2, 1, "o"}));
  EXPECT_TRUE(applies(d.doc, A::SpliceText{Region::Body, d.id(0), 3, 0, "!"}));
  EXPECT_EQ(outline_of(d.doc), "a\xC3\xA9o!");
}

TEST(SharedChecks, ValidNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A name has 1 to 128 characters, drawn from ASCII letters, digits, '-' and '_', and may begin
  // with either sign. The accented letters show that being a letter is not enough.
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {"-x", true},
      {"_", true},
      {"Heading-2_x", true},
      {"a/b", false},
      {"link", true},
      {"a\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_name(c.name), c.valid) << c.name;
}

TEST(SharedChecks, LinkTargets) {
  struct Case {
    std::string target;
    bool safe;
  };
  // Three forms pass: a fragment, an https address and a mailto address. The scheme may be in
  // capitals, but spaces are not trimmed off. Port 99999 is above the highest possible, 65535, and
  // mailto needs text on both sides of the '@'. In the last two rows the prefix is 14 bytes long,
  // so the totals are exactly 2048 and 2049.
  const Case cases[] = {
      {"#intro", true},
      {"#", false},
      {"#a b", false},
      {"https://example.org/a?b#c", true},
      {"HTTPS://Example.org", true},
      {" https://example.org", false},
      {"https://example.org ", false},
      {"http://example.org", false},
      {"https://user@example.org", false},
      {"https://:secret@example.org", false},
      {"https://@example.org", true},
      {"https://", false},
      {"https:///path", false},
      {"https://example.org:99999", false},
      {"https://example.org:8443/x", true},
      {"https://exa mple.org", false},
      {"https://example.org\\@evil", false},
      {"https://ex\nample.org", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"mailto:ann@example.org", true},
      {"mailto:@example.org", false},
      {"mailto:ann@", false},
      {"mailto:ann", false},
      {"mailto:ann@example.org?subject=x@", true},
      {"example.org", false},
      {"", false},
      {"https://e.org/" + std::string(2048 - 14, 'a'), true},
      {"https://e.org/" + std::string(2049 - 14, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_link_target(c.target), c.safe) << c.target;
}

TEST(SharedChecks, TextLimitCountsCharacters) {
  EXPECT_TRUE(within_text_limit(std::string(1'000'000, 'a')));
  EXPECT_FALSE(within_text_limit(std::string(1'000'001, 'a')));
  std::string wide;
  for (int i = 0; i < 1'000'000; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(within_text_limit(wide));  // two million bytes, one million characters
  EXPECT_FALSE(within_text_limit(wide + "a"));
  // A result above the cap means the text is too long: 3 against a cap of 2 here, while "ab" just
  // fits with 2.
  EXPECT_EQ(char_count_capped("abc", 2), 3u);
  EXPECT_EQ(char_count_capped("ab", 2), 2u);
}

TEST(SharedChecks, MarginTextAndWordsAndBuiltinStyles) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{72.0, "72"},
                        {12.5, "12.5"},
                        {25.4, "25.4"},
                        {4, "4"},
                        {10000, "10000"},
                        {0.1, "0.1"},
                        {1e21, "1000000000000000000000"}};
  // Whole numbers get no decimal point, and even 1e21 is written out in full without an exponent.
  for (const auto& c : cases) EXPECT_EQ(margin_text(c.value), c.text);

  // The no-break space separates words like any other space, and runs of spaces leave no empty
  // words.
  EXPECT_EQ(text_words("  a\u00A0b \n c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(text_words(" \t ").empty());

  // The names are compared exactly, so "Body" is not built in, and the headings end at 3.
  for (const char* s : {"body", "heading1", "heading2", "heading3", "list", "quote"}) EXPECT_TRUE(is_builtin_style(s));
  for (const char* s : {"Body", "heading4", "custom", ""}) EXPECT_FALSE(is_builtin_style(s));
}

TEST(SharedChecks, BlocksInRegionAndWithStyle) {
  DocBuilder b;
  b.paragraph("a", {{"style", crdt::Scalar(std::string("note"))}})
      .paragraph("b")
      .paragraph("c", {{"style", crdt::Scalar(std::string("note"))}});
  b.header("h");
  auto d = b.build();
  auto m = d.materialize();
  EXPECT_TRUE(blocks_in_region(m, Region::Body, {d.id(0), d.id(2)}));
  EXPECT_FALSE(blocks_in_region(m, Region::Body, {}));
  EXPECT_FALSE(blocks_in_region(m, Region::Body, {d.id(0), d.id(0)}));
  EXPECT_FALSE(blocks_in_region(m, Region::Body, {d.header[0]}));
  EXPECT_TRUE(blocks_in_region(m, Region::Header, {d.header[0]}));
  // Matches come back in document order, without the plain block between them.
  EXPECT_EQ(blocks_with_style(m, "note"), (std::vector<std::string>{d.id(0), d.id(2)}));
  EXPECT_TRUE(blocks_with_style(m, "other").empty());
  auto found = block_in_region(m, Region::Body, d.id(1));
  ASSERT_TRUE(found);
  // The position counts from zero within the region, and the length is that of the text "b".
  EXPECT_EQ(found->position, 1u);
  EXPECT_EQ(found->length, 1u);
}

// The write operations, through an edit context of their own.
struct Editing {
  // The order of the members matters: mut is built on the document and the model, so both come
  // before it and are destroyed after it.
  qdoc::testing::TestDoc d;
  qdoc::model::Model model;
  // Optional because it can be built only in the constructor body, once the model has been opened.
  std::optional<qdoc::DocMut> mut;
  explicit Editing(std::string_view description) : d(build_doc(description)) {
    model = *qdoc::model::open(d.doc);
    mut.emplace(d.doc, model, *qdoc::model::seeded_id_gen(d.doc, model));
  }
};

TEST(SharedEdits, SpliceAcrossBlocks) {
  {
    Editing e("Hello world");
    // Both ends lie in one block: characters 6 to 11, "world", give way to the new text.
    splice_across_blocks(*e.mut, Region::Body, e.d.id(0), 6, e.d.id(0), 11, "there");
    EXPECT_EQ(outline_of(e.d.doc), "Hello there");
  }
  {
    Editing e("one two\nmiddle\nthree four\nafter");
    // Keeps "one " from the first block and "four" from the third, whose first 6 characters are
    // "three ". The new text goes between them, the block in the middle disappears, and the two
    // ends become one block.
    splice_across_blocks(*e.mut, Region::Body, e.d.id(0), 4, e.d.id(2), 6, "2 3 ");
    EXPECT_EQ(outline_of(e.d.doc), "one 2 3 four\nafter");
  }
}

TEST(SharedEdits, SplitAtTheEndMakesAnEmptyBlock) {
  Editing e("Hello");
  auto made = split_block(*e.mut, Region::Body, e.d.id(0), 5, "list_item");
  ASSERT_TRUE(made);
  EXPECT_EQ(outline_of(e.d.doc), "Hello\n- ");
  // Splits the first block again. The new block goes directly after it, ahead of the list item
  // made earlier.
  auto middle = split_block(*e.mut, Region::Body, e.d.id(0), 2, "paragraph");
  ASSERT_TRUE(middle);
  EXPECT_EQ(outline_of(e.d.doc), "He\nllo\n- ");
}

TEST(SharedEdits, SplitCarriesTheMarksOfTheMovedText) {
  DocBuilder b;
  b.paragraph("Hello world");
  b.mark(0, 3, 8, "bold", crdt::Scalar(true));
  b.comment(0, 7, 11, "Ann", "on world");
  auto d = b.build();
  // Cuts "Hello world" at 6, inside the bold range 3..8 but before the comment at 7..11. Bold is
  // divided into 3..6 and, less the 6 characters left behind, 0..2. The comment moves whole and
  // becomes 1..5.
  ASSERT_TRUE(applies(d.doc, A::InsertPageBreak{Region::Body, d.id(0), 6}));
  auto m = materialize(d.doc);
  ASSERT_EQ(m.body.size(), 2u);
  EXPECT_EQ(marks_of(d.doc, d.id(0)), (std::vector<std::string>{"bold=Bool(true)@3..6"}));
  EXPECT_EQ(marks_of(d.doc, m.body[1].id),
            (std::vector<std::string>{"bold=Bool(true)@0..2", "comment=Str(\"" + d.comments[0] + "\")@1..5"}));
  ASSERT_EQ(m.comments.size(), 1u);
  ASSERT_TRUE(m.comments[0].anchor);
  // The anchor must name the new block as well as the new offsets, or the comment would point into
  // text that has moved away.
  EXPECT_EQ(*m.comments[0].anchor, (qdoc::TextRange{m.body[1].id, 1, 5}));
}

TEST(SharedEdits, TextMarkCoversWhatWasMarkedOnly) {
  Editing e("Hello");
  put_text_mark(*e.mut, Span{e.d.id(0), 1, 3}, "author", "Vadade");
  EXPECT_EQ(marks_of(e.d.doc, e.d.id(0)), (std::vector<std::string>{"author=Str(\"Vadade\")@1..3"}));
  // What somebody types at either end is not the marked author's.
  ASSERT_TRUE(e.mut->splice_text(e.d.id(0), 3, 0, "x"));
  ASSERT_TRUE(e.mut->splice_text(e.d.id(0), 1, 0, "y"));
  EXPECT_EQ(marks_of(e.d.doc, e.d.id(0)), (std::vector<std::string>{"author=Str(\"Vadade\")@2..4"}));
  // The range is the whole text, now 7 characters, and wider than the mark; removal does not need
  // the mark's exact bounds.
  remove_text_mark(*e.mut, Region::Body, Span{e.d.id(0), 0, 7}, "author");
  EXPECT_TRUE(marks_of(e.d.doc, e.d.id(0)).empty());
}

TEST(SharedEdits, BlockAttributesAndKindsInEveryRegion) {
  qdoc::testing::DocBuilder b;
  b.paragraph("body");
  b.header("head").footer("foot");
  auto d = b.build();
  auto model = *qdoc::model::open(d.doc);
  qdoc::DocMut mut(d.doc, model, *qdoc::model::seeded_id_gen(d.doc, model));
  put_block_attr(mut, Region::Header, d.header[0], "align", AttrValue::str("right"));
  set_block_kind(mut, Region::Footer, d.footer[0], "quote");
  put_block_attr(mut, Region::Body, "missing", "align", AttrValue::str("right"));  // nothing, no error
  EXPECT_EQ(attr_of(d.doc, d.header[0], "align", qdoc::Region::Header), "Str(\"right\")");
  EXPECT_EQ(outline_of(d.doc, qdoc::Region::Footer), "> foot");
  ASSERT_TRUE(region_map(d.doc, model, Region::Header));
  // For the body, region_map gives the very map the model holds.
  EXPECT_EQ(*region_map(d.doc, model, Region::Body), model.body);
}

}  // namespace
}  // namespace word_processor
