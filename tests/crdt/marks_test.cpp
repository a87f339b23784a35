// Marks over text: expand rules, removal, overlaps, concurrent edits.

#include <gmock/gmock.h>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

struct Fixture {
  Document d = doc_for("m");
  ObjId t;
  Fixture(const std::string& text) {
    t = *d.put_object(ROOT, "t", ObjType::Text);
    EXPECT_OK(d.splice_text(t, 0, 0, text));
    d.commit();
  }
  std::vector<Mark> marks() const { return *d.marks(t); }
};

std::string show(const std::vector<Mark>& ms) {
  std::string out;
  for (const Mark& m : ms) {
    out += m.name + "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ")";
    if (const auto* s = std::get_if<std::string>(&m.value)) out += "=" + *s;
    out += " ";
  }
  return out;
}

TEST(Marks, ExpandRulesAtBothEdges) {
  struct Case {
    ExpandMark expand;
    std::string after_typing_at_start;
    std::string after_typing_at_end;
  };
  // "hello world", bold over "llo" (2..5); typing "X" at 2 or at 5.
  std::vector<Case> cases = {
      {ExpandMark::None, "b[3,6) ", "b[2,5) "},
      {ExpandMark::Before, "b[2,6) ", "b[2,5) "},
      {ExpandMark::After, "b[3,6) ", "b[2,6) "},
      {ExpandMark::Both, "b[2,6) ", "b[2,6) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.expand));
    {
      Fixture f("hello world");
      ASSERT_OK(f.d.mark(f.t, 2, 5, "b", true, c.expand));
      ASSERT_OK(f.d.splice_text(f.t, 2, 0, "X"));
      EXPECT_EQ(show(f.marks()), c.after_typing_at_start);
    }
    {
      Fixture f("hello world");
      ASSERT_OK(f.d.mark(f.t, 2, 5, "b", true, c.expand));
      ASSERT_OK(f.d.splice_text(f.t, 5, 0, "X"));
      EXPECT_EQ(show(f.marks()), c.after_typing_at_end);
    }
  }
}

TEST(Marks, ExpandAfterAtTheEndOfTheText) {
  Fixture f("abc");
  ASSERT_OK(f.d.mark(f.t, 0, 3, "author", std::string("Vadade"), ExpandMark::After));
  ASSERT_OK(f.d.splice_text(f.t, 3, 0, "de"));
  ASSERT_OK(f.d.splice_text(f.t, 0, 0, ">"));
  EXPECT_EQ(show(f.marks()), "author[1,6)=Vadade ");
}

TEST(Marks, UnmarkOverlapsAndSpans) {
  Fixture f("hello world");
  ASSERT_OK(f.d.mark(f.t, 0, 11, "bold", true, ExpandMark::None));
  ASSERT_OK(f.d.unmark(f.t, 3, 6, "bold", ExpandMark::None));
  ASSERT_OK(f.d.mark(f.t, 4, 9, "link", std::string("a"), ExpandMark::None));
  ASSERT_OK(f.d.mark(f.t, 6, 8, "link", std::string("b"), ExpandMark::None));
  EXPECT_EQ(show(f.marks()), "bold[0,3) link[4,6)=a bold[6,11) link[6,8)=b link[8,9)=a ");
  auto spans = *f.d.spans(f.t);
  std::vector<std::string> texts;
  for (const auto& s : spans) texts.push_back(s.text);
  EXPECT_THAT(texts, ::testing::ElementsAre("hel", "l", "o ", "wo", "r", "ld"));
  ASSERT_EQ(spans[3].marks.size(), 2u);
  EXPECT_EQ(spans[3].marks[0].first, "bold");
  EXPECT_EQ(spans[3].marks[1].first, "link");
  EXPECT_EQ(std::get<std::string>(spans[3].marks[1].second), "b");
  EXPECT_TRUE(spans[1].marks.empty());
  // Errors and empty ranges.
  EXPECT_FALSE(f.d.mark(f.t, 5, 12, "bold", true, ExpandMark::None));
  EXPECT_FALSE(f.d.mark(f.t, 6, 5, "bold", true, ExpandMark::None));
  EXPECT_FALSE(f.d.mark(f.t, 0, 1, "", true, ExpandMark::None));
  size_t before = f.d.pending_ops();
  EXPECT_OK(f.d.mark(f.t, 4, 4, "bold", true, ExpandMark::None));
  EXPECT_EQ(f.d.pending_ops(), before);
  auto m = *f.d.put_object(ROOT, "map", ObjType::Map);
  EXPECT_FALSE(f.d.marks(m));
}

TEST(Marks, DeletedTextTakesItsMarkAlong) {
  Fixture f("hello world");
  ASSERT_OK(f.d.mark(f.t, 2, 5, "b", true, ExpandMark::After));
  ASSERT_OK(f.d.splice_text(f.t, 2, 1, ""));  // the first marked character
  EXPECT_EQ(show(f.marks()), "b[2,4) ");
  ASSERT_OK(f.d.splice_text(f.t, 1, 4, ""));  // the rest and around it
  EXPECT_EQ(show(f.marks()), "");
  EXPECT_EQ(text_of(f.d, f.t), "hworld");
}

TEST(Marks, ConcurrentEditsAndMarksMerge) {
  Fixture f("hello world");
  Document b = f.d.fork();
  b.set_actor(actor("other"));
  // One side marks "hello" (expand after), the other types at its end and start.
  ASSERT_OK(f.d.mark(f.t, 0, 5, "bold", true, ExpandMark::After));
  ASSERT_OK(b.splice_text(f.t, 5, 0, "!!"));
  ASSERT_OK(b.splice_text(f.t, 0, 0, "> "));
  f.d.commit();
  b.commit();
  Document a2 = f.d.fork();
  ASSERT_OK(f.d.merge(b));
  ASSERT_OK(b.merge(a2));
  EXPECT_EQ(text_of(f.d, f.t), "> hello!! world");
  EXPECT_EQ(show(f.marks()), "bold[2,9) ");
  EXPECT_EQ(show(*b.marks(f.t)), "bold[2,9) ");
  // Concurrent values of one mark name: the same winner everywhere.
  Document c = f.d.fork();
  c.set_actor(actor("zzz"));
  ASSERT_OK(f.d.mark(f.t, 0, 4, "link", std::string("x"), ExpandMark::None));
  ASSERT_OK(c.mark(f.t, 2, 6, "link", std::string("y"), ExpandMark::None));
  f.d.commit();
  c.commit();
  ASSERT_OK(b.merge(f.d));
  ASSERT_OK(b.merge(c));
  ASSERT_OK(c.merge(f.d));
  EXPECT_EQ(show(*b.marks(f.t)), show(*c.marks(f.t)));
  EXPECT_THAT(show(*c.marks(f.t)), ::testing::HasSubstr("link[2,6)=y"));
  auto re = Document::load(c.save());
  ASSERT_OK(re);
  EXPECT_EQ(show(*re->marks(f.t)), show(*c.marks(f.t)));
  EXPECT_EQ(dump(*re), dump(c));
}

}  // namespace
}  // namespace crdt::testing
