/*
 * Checks that splice_text_diffed reaches the new text with few operations and leaves marks on
 * untouched text alone, and that usize_of_i64 turns negative numbers into zero. text_with commits
 * the initial text, so pending_ops afterwards counts only what the splice under test added.
 */
#include "runtime/ui/doc.hpp"

#include <gtest/gtest.h>

#include "runtime/ui/num.hpp"

namespace vesk_ui {
namespace {

crdt::ObjId text_with(crdt::Document& doc, std::string_view initial) {
  auto obj = doc.put_object(crdt::ROOT, "text", crdt::ObjType::Text);
  EXPECT_TRUE(obj);
  EXPECT_TRUE(doc.splice_text(*obj, 0, 0, initial));
  doc.commit();
  return *obj;
}

TEST(SpliceTextDiffed, WritesOnlyTheChangedMiddle) {
  struct Case {
    std::string before;
    std::string after;
    size_t ops_at_most;  // what a splice of the middle costs, not a rewrite
  };
  // The bounds count characters removed plus inserted: "brave " costs 6, and swapping one emoji
  // costs 2. The two emoji share their leading UTF-8 bytes, so a diff that cut between bytes would
  // split a character.
  const Case cases[] = {
      {"hello world", "hello brave world", 6},
      {"hello world", "hello", 6},
      {"hello", "hello", 0},
      {"", "new", 3},
      {"old", "", 3},
      {"aaa", "aaaa", 1},
      {"grüße", "grüßen", 1},
      {"a😀b", "a😃b", 2},
  };
  for (const Case& c : cases) {
    crdt::Document doc;
    doc.set_actor(crdt::ActorId("t"));
    crdt::ObjId text = text_with(doc, c.before);
    ASSERT_TRUE(doc::splice_text_diffed(doc, text, c.after)) << c.before;
    EXPECT_EQ(*doc.text(text), c.after) << c.before;
    EXPECT_LE(doc.pending_ops(), c.ops_at_most) << c.before << " -> " << c.after;
  }
}

TEST(SpliceTextDiffed, KeepsMarksOnTheUnchangedText) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("t"));
  crdt::ObjId text = text_with(doc, "bold then plain");
  ASSERT_TRUE(doc.mark(text, 0, 4, "bold", crdt::Scalar(true), crdt::ExpandMark::After));
  doc.commit();
  // Only "then" changes to "and", so the mark over characters 0 to 4 must survive; rewriting the
  // whole text could lose it.
  ASSERT_TRUE(doc::splice_text_diffed(doc, text, "bold and plain"));
  auto marks = doc.marks(text);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ((*marks)[0].start, 0u);
  EXPECT_EQ((*marks)[0].end, 4u);
}

TEST(Num, UsizeOfI64) {
  EXPECT_EQ(num::usize_of_i64(0), 0u);
  EXPECT_EQ(num::usize_of_i64(42), 42u);
  EXPECT_EQ(num::usize_of_i64(-1), 0u);
  EXPECT_EQ(num::usize_of_i64(INT64_MIN), 0u);
  EXPECT_EQ(num::usize_of_i64(INT64_MAX), static_cast<size_t>(INT64_MAX));
  static_assert(num::usize_of_i64(-5) == 0);
}

}  // namespace
}  // namespace vesk_ui
