// The review family: settling tracked changes and the life of comments.

#include <gtest/gtest.h>

#include "apps/word-processor/apply_internal.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// Checks how tracked changes are accepted or rejected and how comments are added, answered and
// resolved. The shared document has a pending insertion in the first paragraph, a pending deletion
// in the second and two overlapping comments on the first, the earlier one with two replies. The
// tests address these through the ids the builder collected in order of creation: changes[0] is
// the insertion, changes[1] the deletion, and both replies belong to comments[0]. Case tables
// cover outcomes and limits, then direct calls read the materialized document to see what was
// removed and what stayed.
TestDoc reviewed() {
  DocBuilder b;
  b.paragraph("first paragraph").paragraph("second paragraph");
  b.header("head");
  b.insertion(0, 5, " added", "Ann");
  b.deletion(1, 0, 7, "Bob");
  b.comment(0, 0, 5, "Ann", "Look here");
  b.reply("Bob", "Seen");
  b.reply("Cy", "Me too");
  b.comment(0, 2, 9, "Cy", "Overlaps");
  return b.build();
}

TEST(SettleChanges, MainPathsAndRefusals) {
  // Pending text counts as text: an insertion shows before it is accepted, and deleted text shows
  // until its deletion is. Accepting only the deletion therefore still gives "first added
  // paragraph", and rejecting only the insertion leaves "second paragraph" whole.
  run_cases(
      reviewed,
      {
          {"accept one", [](const TestDoc& d) { return A::AcceptChanges{d.changes[1]}; }, true,
           "first added paragraph\nparagraph"},
          {"reject one", [](const TestDoc& d) { return A::RejectChanges{d.changes[0]}; }, true,
           "first paragraph\nsecond paragraph"},
          {"accept all", [](const TestDoc&) { return A::AcceptChanges{}; }, true, "first added paragraph\nparagraph"},
          {"reject all", [](const TestDoc&) { return A::RejectChanges{}; }, true, "first paragraph\nsecond paragraph"},
          {"accept an unknown change", [](const TestDoc&) { return A::AcceptChanges{"nope"}; }, false},
          {"reject a comment id", [](const TestDoc& d) { return A::RejectChanges{d.comments[0]}; }, false},
      });
  auto d = reviewed();
  ASSERT_TRUE(applies(d.doc, A::RejectChanges{}));
  // The outline can't tell a settled change from a pending one with the same text, so the list of
  // changes is checked too.
  EXPECT_TRUE(materialize(d.doc).changes.empty());

  // Without changes, settling all passes and writes nothing.
  DocBuilder plain;
  plain.paragraph("x");
  auto p = plain.build();
  ASSERT_TRUE(applies(p.doc, A::AcceptChanges{}));
  EXPECT_EQ(p.doc.pending_ops(), 0u);
}

TEST(SettleChanges, LaterChangesGoFirst) {
  DocBuilder b;
  b.paragraph("aaaa").paragraph("bbbb");
  b.insertion(0, 1, "x", "Ann");
  b.insertion(1, 1, "y", "Ann");
  // With "x" already in place the paragraph is "axaaa", and this makes it "axazaa". Removing "x"
  // first would shift "z" from 3 to 2; going from the end keeps the offsets of the changes still
  // to come.
  b.insertion(0, 3, "z", "Ann");
  auto d = b.build();
  auto model = *qdoc::model::open(d.doc);
  // The second paragraph's change, then the first paragraph's from its end.
  EXPECT_EQ(detail::change_settle_order(d.doc, model),
            (std::vector<std::string>{d.changes[1], d.changes[2], d.changes[0]}));
  ASSERT_TRUE(applies(d.doc, A::RejectChanges{}));
  EXPECT_EQ(outline_of(d.doc), "aaaa\nbbbb");
}

// Thousands of changes in one paragraph, settled all at once: its marks are
// read once for them all, not once a change.
TEST(SettleChanges, ThousandsInOneParagraph) {
  constexpr size_t kEach = 10'000;
  std::string pairs;
  for (size_t i = 0; i < kEach; ++i) pairs += "ab";
  for (bool accept : {true, false}) {
    DocBuilder b;
    b.paragraph(pairs);
    // Marks every "b" as deleted. A pending deletion removes no text, so the offsets 2i+1 to 2i+2
    // hold through the whole loop.
    for (size_t i = 0; i < kEach; ++i) b.deletion(0, 2 * i + 1, 2 * i + 2, "Bob");
    // Comes after the loop because it shifts all the text by one character.
    b.insertion(0, 0, "X", "Ann");
    auto d = b.build();
    // The two actions are different types, so each branch wraps its own in A to give the
    // conditional a single type.
    ASSERT_TRUE(applies(d.doc, accept ? A{A::AcceptChanges{}} : A{A::RejectChanges{}}));
    const auto m = materialize(d.doc);
    EXPECT_TRUE(m.changes.empty());
    // Accepting keeps the "X" and drops every "b"; rejecting drops the "X" and brings back the
    // original text.
    EXPECT_EQ(m.body.at(0).text, accept ? "X" + std::string(kEach, 'a') : pairs) << accept;
  }
}

TEST(ResolveComment, MainPathsAndRefusals) {
  // A tracked change has an id as well, but it is no comment and can't be resolved as one.
  run_cases(reviewed, {
                          {"an empty id", [](const TestDoc&) { return A::ResolveComment{""}; }, false},
                          {"an unknown id", [](const TestDoc&) { return A::ResolveComment{"nope"}; }, false},
                          {"a change id", [](const TestDoc& d) { return A::ResolveComment{d.changes[0]}; }, false},
                      });
  auto d = reviewed();
  const std::string first = d.comments[0];
  const std::string second = d.comments[1];
  ASSERT_TRUE(applies(d.doc, A::ResolveComment{first}));

  auto m = materialize(d.doc);
  ASSERT_EQ(m.comments.size(), 1u);
  EXPECT_EQ(m.comments[0].id, second);
  // The overlapping comment keeps its anchor; the resolved one's mark is gone.
  ASSERT_TRUE(m.comments[0].anchor);
  // Resolving removes no text, so the offsets of the other comment stay as they were.
  EXPECT_EQ(m.comments[0].anchor->start, 2u);
  EXPECT_EQ(m.comments[0].anchor->end, 9u);
  for (const auto& mark : marks_of(d.doc, d.id(0))) EXPECT_EQ(mark.find(first), std::string::npos) << mark;

  // Its replies and its own entry are gone from the reply map.
  auto model = *qdoc::model::open(d.doc);
  // The reply map is optional in the model and must be there before it is read below.
  ASSERT_TRUE(model.comment_replies);
  for (const std::string& key : {first, d.replies[0], d.replies[1]}) {
    // The read itself must succeed and find no value. A failed read is not taken as proof that the
    // entry is gone.
    auto entry = d.doc.get(*model.comment_replies, key);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->has_value()) << key;
  }
  // Once resolved it is no longer a target.
  EXPECT_TRUE(applies(d.doc, A::ResolveComment{first}, false));
  EXPECT_TRUE(applies(d.doc, A::ReplyToComment{first, "Ann", "", "late"}, false));
}

TEST(AddComment, MainPathsAndRefusals) {
  // The target is "second paragraph", 16 characters long with the part pending deletion included,
  // so an end of 16 passes and 17 does not. An empty range is refused like a reversed one. The
  // length of an author is counted before trimming: 255 letters and a space make 256 and pass, a
  // space and 256 letters make 257 and fail. A date may be empty and is held to a length, not a
  // format: 128 digits pass.
  auto add = [](std::string author, std::string date, uint64_t start = 0, uint64_t end = 5) {
    // Captures by copy, since the arguments are gone by the time the case runs.
    return [=](const TestDoc& d) { return A::AddComment{d.id(1), start, end, author, date, "Nice"}; };
  };
  run_cases(reviewed,
            {
                {"a comment", add("Ann", "2026-01-02")},
                {"start equal to end", add("Ann", "", 3, 3), false},
                {"start after end", add("Ann", "", 4, 3), false},
                {"end past the text", add("Ann", "", 0, 17), false},
                {"end at the text's end", add("Ann", "", 0, 16)},
                {"author of spaces", add("   ", ""), false},
                {"author of 256 characters", add(std::string(255, 'a') + " ", "")},
                {"author of 257 characters, spaces counted", add(" " + std::string(256, 'a'), ""), false},
                {"date of 128 characters", add("Ann", std::string(128, '1'))},
                {"date of 129 characters", add("Ann", std::string(129, '1')), false},
                {"on a header block", [](const TestDoc& d) { return A::AddComment{d.header[0], 0, 2, "Ann", "", "x"}; },
                 false},
                {"text over the limit",
                 [](const TestDoc& d) { return A::AddComment{d.id(1), 0, 2, "Ann", "", std::string(1'000'001, 'x')}; },
                 false},
            });

  auto d = reviewed();
  // 7 to 16 is the word "paragraph", up to the very end of the text.
  ASSERT_TRUE(applies(d.doc, A::AddComment{d.id(1), 7, 16, "Dee", "2026-02-03", "Why?"}));
  auto m = materialize(d.doc);
  ASSERT_EQ(m.comments.size(), 3u);
  const qdoc::model::Comment* added = nullptr;
  // Searched by author, so the test does not depend on the order in which comments are listed.
  for (const auto& c : m.comments)
    if (c.author == "Dee") added = &c;
  ASSERT_TRUE(added);
  EXPECT_EQ(added->date, "2026-02-03");
  EXPECT_EQ(added->text(), "Why?");
  ASSERT_TRUE(added->anchor);
  EXPECT_EQ(*added->anchor, (qdoc::TextRange{d.id(1), 7, 16}));
}

TEST(ReplyToComment, MainPathsAndRefusals) {
  auto reply = [](std::string author, std::string date, std::string text = "ok") {
    // Replies go to comments[1], which starts without any, so the count of 1 below is the new
    // reply alone.
    return [=](const TestDoc& d) { return A::ReplyToComment{d.comments[1], author, date, text}; };
  };
  run_cases(reviewed, {
                          {"a reply", reply("Ann", "2026-01-02")},
                          {"author of 256 characters", reply(std::string(256, 'a'), "")},
                          {"date of 128 characters", reply("Ann", std::string(128, '1'))},
                          {"an unknown comment",
                           [](const TestDoc&) {
                             return A::ReplyToComment{"nope", "Ann", "", "x"};
                           },
                           false},
                          {"a reply id",
                           [](const TestDoc& d) {
                             // Replies hang on a comment only; a reply can't be answered in turn.
                             return A::ReplyToComment{d.replies[0], "Ann", "", "x"};
                           },
                           false},
                          {"author of spaces", reply("\t \n", ""), false},
                          {"author of 257 characters", reply(std::string(257, 'a'), ""), false},
                          {"date of 129 characters", reply("Ann", std::string(129, '1')), false},
                          {"text over the limit", reply("Ann", "", std::string(1'000'001, 'x')), false},
                      });
  auto d = reviewed();
  ASSERT_TRUE(applies(d.doc, A::ReplyToComment{d.comments[1], "Ann", "2026-03-04", "Agreed"}));
  auto m = materialize(d.doc);
  // Two comments exist, so if the one at index 1 is not the target, the one at 0 is.
  const auto& replies = m.comments[1].id == d.comments[1] ? m.comments[1].replies : m.comments[0].replies;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].author, "Ann");
  EXPECT_EQ(replies[0].date, "2026-03-04");
  EXPECT_EQ(replies[0].text(), "Agreed");
}

}  // namespace
}  // namespace word_processor
