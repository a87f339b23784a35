// Styles, comments, tracked changes, notes and bookmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "runtime/qdoc/qdoc.hpp"
#include "tests/qdoc/edit_session.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace qdoc {
namespace {

using testing::DocBuilder;
using testing::replica;
using testing::Session;

crdt::Scalar S(const char* s) { return crdt::Scalar(std::string(s)); }

TEST(Styles, SetOnePropertyKeepsTheOthersAndTombstonesStayDeleted) {
  auto d = DocBuilder().style("note", {{"font", S("mono")}, {"size", crdt::Scalar(9.0)}}).build();
  Session s(d.doc);
  // Names only bold, so font and size from the builder must still be there below.
  ASSERT_TRUE(s.mut.set_style("note", {{"bold", crdt::Scalar(true)}}));
  ASSERT_TRUE(s.mut.set_style("Zed", {{"italic", crdt::Scalar(true)}}));  // made on first use
  ASSERT_TRUE(s.mut.set_style("aside", {{"name", S("Aside")}}));
  auto props = s.read().styles.at("note");
  EXPECT_EQ(props.at("font"), AttrValue::str("mono"));
  EXPECT_EQ(props.at("size"), AttrValue::float64(9.0));
  EXPECT_EQ(props.at("bold"), AttrValue::boolean(true));
  // Upper case letters come before lower case in byte order, so "Zed" leads although it was made
  // after "note".
  EXPECT_EQ(*model::style_ids(d.doc, s.mut.model()), (std::vector<std::string>{"Zed", "aside", "note"}));

  EXPECT_FALSE(*model::style_is_tombstoned(d.doc, s.mut.model(), "aside"));
  // False means only that there is no tombstone, not that the style exists.
  EXPECT_FALSE(*model::style_is_tombstoned(d.doc, s.mut.model(), "never-made"));
  ASSERT_TRUE(s.mut.tombstone_style("aside"));
  EXPECT_TRUE(*model::style_is_tombstoned(d.doc, s.mut.model(), "aside"));
  EXPECT_EQ(*model::style_ids(d.doc, s.mut.model()), (std::vector<std::string>{"Zed", "note"}));
  EXPECT_FALSE(s.read().styles.count("aside"));
}

TEST(Styles, ConcurrentEditsMergeOnBothReplicas) {
  auto d = DocBuilder().style("body", {{"size", crdt::Scalar(11.0)}}).build();
  crdt::Document a = replica(d.doc, "alice");
  crdt::Document b = replica(d.doc, "bob");
  {
    Session s(a);
    ASSERT_TRUE(s.mut.set_style("body", {{"bold", crdt::Scalar(true)}}));
    // Neither side has seen the other's "fresh". Both properties must survive the merge, so two
    // styles made under one id may not end as one replacing the other.
    ASSERT_TRUE(s.mut.set_style("fresh", {{"font", S("serif")}}));  // made on both sides
    ASSERT_TRUE(s.mut.set_style("doomed", {{"font", S("sans")}}));
    history::commit_stamped(a);
  }
  {
    Session s(b);
    ASSERT_TRUE(s.mut.set_style("body", {{"color", S("#112233")}}));
    ASSERT_TRUE(s.mut.set_style("fresh", {{"size", crdt::Scalar(14.0)}}));
    history::commit_stamped(b);
  }
  // This sync brings "doomed" to the second replica, so the deletion and the later change meet on
  // a style both sides have.
  testing::sync(a, b);
  {
    Session s(b);  // deleting wins over a concurrent property change
    ASSERT_TRUE(s.mut.tombstone_style("doomed"));
    history::commit_stamped(b);
  }
  {
    Session s(a);
    // The first replica has not seen the deletion, so its change still succeeds here and loses
    // only after the next sync.
    ASSERT_TRUE(s.mut.set_style("doomed", {{"bold", crdt::Scalar(true)}}));
    history::commit_stamped(a);
  }
  testing::sync(a, b);
  for (crdt::Document* doc : {&a, &b}) {
    Session s(*doc);
    auto styles = s.read().styles;
    // Of the three styles, body and fresh remain; doomed is left out of the read but still answers
    // as tombstoned, on both replicas.
    ASSERT_EQ(styles.size(), 2u);
    const auto& body = styles.at("body");
    EXPECT_EQ(body.at("size"), AttrValue::float64(11.0));
    EXPECT_EQ(body.at("bold"), AttrValue::boolean(true));
    EXPECT_EQ(body.at("color"), AttrValue::str("#112233"));
    const auto& fresh = styles.at("fresh");
    EXPECT_EQ(fresh.at("font"), AttrValue::str("serif"));
    EXPECT_EQ(fresh.at("size"), AttrValue::float64(14.0));
    EXPECT_TRUE(*model::style_is_tombstoned(*doc, s.model, "doomed"));
  }
}

TEST(Comments, CarryAuthorDateBlocksRepliesAndAnchors) {
  auto d = DocBuilder()
               .paragraph("The quick brown fox")
               .paragraph("Second")
               .comment(0, 4, 9, "Ada", "Which quick?")
               .reply("Bob", "The fast one")
               .reply("Ada", "Thanks")
               .comment(1, 0, 6, "Cy", "Unanchored soon")
               .build();
  auto m = d.materialize();
  ASSERT_EQ(m.comments.size(), 2u);
  const model::Comment& c = m.comments[0];
  EXPECT_EQ(c.id, d.comments[0]);
  EXPECT_EQ(c.author, "Ada");
  EXPECT_EQ(c.date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(c.text(), "Which quick?");
  EXPECT_EQ(c.anchor, (TextRange{d.id(0), 4, 9}));
  ASSERT_EQ(c.replies.size(), 2u);
  EXPECT_EQ(c.replies[0].author, "Bob");
  EXPECT_EQ(c.replies[0].text(), "The fast one");
  EXPECT_EQ(c.replies[1].id, d.replies[1]);
  EXPECT_EQ(*model::comment_reply_ids(d.doc, d.model, c.id), d.replies);
  EXPECT_EQ(*model::comment_range(d.doc, d.model, d.comments[1]), (TextRange{d.id(1), 0, 6}));

  // The anchor follows edits of the text.
  Session s(d.doc);
  // Four characters go in before the anchor, so it moves from 4-9 to 8-13 and still covers
  // "quick".
  ASSERT_TRUE(s.mut.splice_text(d.id(0), 0, 0, "Oh, "));
  EXPECT_EQ(*model::comment_range(d.doc, s.model, c.id), (TextRange{d.id(0), 8, 13}));
  // Comments in other states are refused.
  EXPECT_FALSE(s.mut.add_comment_reply("missing", "x", "", "y"));
  EXPECT_FALSE(s.mut.insert_comment_block("missing", std::nullopt, "paragraph"));
}

TEST(Comments, TombstoningRemovesOnlyTheCommentsOwnMark) {
  auto d = DocBuilder()
               .paragraph("alpha beta gamma")
               .comment(0, 0, 5, "Ada", "first")
               .comment(0, 6, 16, "Bob", "second")
               .build();
  Session s(d.doc);
  // Both comments mark the same block, so the removal has to pick the mark by the comment's id;
  // clearing comment marks by name alone would take the other one too.
  ASSERT_TRUE(s.mut.tombstone_comment(d.comments[0]));
  auto m = s.read();
  ASSERT_EQ(m.comments.size(), 1u);
  EXPECT_EQ(m.comments[0].id, d.comments[1]);
  EXPECT_EQ(m.comments[0].anchor, (TextRange{d.id(0), 6, 16}));
  EXPECT_FALSE(*model::comment_range(d.doc, s.model, d.comments[0]));
  EXPECT_FALSE(s.mut.add_comment_reply(d.comments[0], "x", "", "y"));  // deleted
}

TEST(Comments, ConcurrentCommentsAndRepliesMerge) {
  auto d = DocBuilder().paragraph("shared text here").comment(0, 0, 6, "Ada", "thread").build();
  crdt::Document a = replica(d.doc, "alice");
  crdt::Document b = replica(d.doc, "bob");
  {
    Session s(a);
    ASSERT_TRUE(s.mut.add_comment_reply(d.comments[0], "alice", "d1", "from a"));
    // A new comment takes four steps: its record, a block inside it, the text of that block, and
    // last the mark on the body text. The later steps need the ids returned by the earlier ones.
    // Characters 7 to 11 are the word "text".
    auto c = s.mut.insert_comment("alice", "d1");
    ASSERT_TRUE(c);
    auto block = s.mut.insert_comment_block(*c, std::nullopt, "paragraph");
    ASSERT_TRUE(block);
    ASSERT_TRUE(s.mut.splice_comment_text(*c, *block, 0, 0, "a's note"));
    ASSERT_TRUE(s.mut.add_comment_mark(d.id(0), 7, 11, *c));
    history::commit_stamped(a);
  }
  {
    Session s(b);
    ASSERT_TRUE(s.mut.add_comment_reply(d.comments[0], "bob", "d2", "from b"));
    history::commit_stamped(b);
  }
  testing::sync(a, b);
  // Puts authors, texts, anchor starts and replies into one string, so that a single comparison
  // covers both replicas. It reads the anchor without a check, so each comment must still be
  // anchored.
  auto summary = [](crdt::Document& doc) {
    Session s(doc);
    std::string out;
    for (const auto& c : s.read().comments) {
      out += c.author + ":" + c.text() + "@" + std::to_string(c.anchor->start) + "[";
      for (const auto& r : c.replies) out += r.author + "=" + r.text() + ";";
      out += "]";
    }
    return out;
  };
  std::string merged = summary(a);
  EXPECT_EQ(merged, summary(b));
  // The comments have a fixed order because their anchors start at 0 and 7. The two replies were
  // written without knowledge of each other, so either may come first, as long as both replicas
  // agree.
  EXPECT_TRUE(merged == "Ada:thread@0[alice=from a;bob=from b;]alice:a's note@7[]" ||
              merged == "Ada:thread@0[bob=from b;alice=from a;]alice:a's note@7[]")
      << merged;
}

TEST(TrackedChanges, AcceptAndRejectSettleTheText) {
  struct Case {
    const char* kind;
    bool accept;
    const char* text_after;
  };
  // Accepting an insertion and rejecting a deletion both keep the word; the other two remove it.
  // The deletion covers "brave" without the space after it, so accepting it leaves two spaces.
  const Case cases[] = {
      {"insertion", true, "Hello brave world"},
      {"insertion", false, "Hello world"},
      {"deletion", true, "Hello  world"},
      {"deletion", false, "Hello brave world"},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    // An insertion starts from the text without the word, since the builder puts it in; a deletion
    // needs it there already.
    b.paragraph(std::string(c.kind) == "insertion" ? "Hello world" : "Hello brave world");
    if (std::string(c.kind) == "insertion") {
      b.insertion(0, 6, "brave ", "Ada");
    } else {
      b.deletion(0, 6, 11, "Ada");
    }
    auto d = b.build();
    auto m = d.materialize();
    ASSERT_EQ(m.changes.size(), 1u) << c.kind;
    EXPECT_EQ(m.changes[0].author, "Ada");
    EXPECT_EQ(m.changes[0].kind, c.kind);
    EXPECT_EQ(m.changes[0].is_insertion(), std::string(c.kind) == "insertion");
    EXPECT_EQ(m.changes[0].range, (TextRange{d.id(0), 6, std::string(c.kind) == "insertion" ? 12u : 11u}));
    EXPECT_EQ(*model::change_ids(d.doc, d.model), d.changes);
    EXPECT_EQ(*model::change_range(d.doc, d.model, d.changes[0]), m.changes[0].range);

    Session s(d.doc);
    ASSERT_TRUE(c.accept ? s.mut.accept_change(d.changes[0]) : s.mut.reject_change(d.changes[0]));
    auto after = s.read();
    EXPECT_EQ(after.body[0].text, c.text_after) << c.kind << " " << c.accept;
    EXPECT_TRUE(after.changes.empty());
    EXPECT_TRUE(model::change_ids(d.doc, s.model)->empty());
    EXPECT_FALSE(s.mut.accept_change(d.changes[0]));  // already settled
  }
}

TEST(TrackedChanges, ListedInBodyOrder) {
  auto d = DocBuilder()
               .paragraph("first paragraph")
               .paragraph("second paragraph")
               .deletion(1, 0, 6, "Bob")
               .deletion(0, 6, 15, "Ada")
               .build();
  auto ids = *model::change_ids(d.doc, d.model);
  // The change in the second paragraph was made first, so listing in order of creation would give
  // the reverse.
  EXPECT_EQ(ids, (std::vector<std::string>{d.changes[1], d.changes[0]}));
}

// One block under thousands of comments and proposed deletions: each anchor
// and range is the one its own reading gives, and the block's marks are not
// read again for each of them.
TEST(Review, ThousandsOfCommentsAndChangesOnOneBlockHaveTheirOwnRanges) {
  constexpr uint64_t kEach = 5'000;
  DocBuilder b;
  // The last deletion starts at 2 * 4,999 = 9,998 and ends at 10,001, so the 10,010 characters
  // hold all the ranges.
  b.paragraph(std::string(2 * kEach + 10, 'x'));
  for (uint64_t i = 0; i < kEach; ++i) b.comment(0, i, i + 1, "Ada", "c");
  // Three characters long and two apart, neighbours overlap by one: 0 to 3 and 2 to 5 share
  // character 2. A reading that joined overlapping marks of one name would give wrong ranges.
  for (uint64_t i = 0; i < kEach; ++i) b.deletion(0, 2 * i, 2 * i + 3, "Bo");
  auto d = b.build();
  const model::Materialized m = d.materialize();
  ASSERT_EQ(m.comments.size(), kEach);
  ASSERT_EQ(m.changes.size(), kEach);
  for (uint64_t i = 0; i < kEach; ++i) ASSERT_EQ(m.comments[i].anchor, (TextRange{d.id(0), i, i + 1})) << i;
  auto model = model::open(d.doc);
  ASSERT_TRUE(model);
  // Steps of 97 give 52 samples, each compared with the range read for that id alone.
  for (uint64_t i = 0; i < kEach; i += 97) {
    EXPECT_EQ(m.comments[i].anchor, *model::comment_range(d.doc, *model, m.comments[i].id)) << i;
    EXPECT_EQ(m.changes[i].range, *model::change_range(d.doc, *model, m.changes[i].id)) << i;
  }
}

// Settling many changes at once reads each block's marks once; what it does
// must be what settling them one by one does, whatever the overlaps between
// changes, their kinds and order, and changes whose block is gone.
TEST(TrackedChanges, SettlingManyAtOnceDoesWhatSettlingEachInTurnDoes) {
  using MarkKey = std::tuple<std::string, std::string, uint64_t, uint64_t>;
  // Lists marks block by block, in the order the engine returns them. A value that is not text
  // becomes an empty string, so for those only name and range are compared.
  auto marks_of = [](Session& s) {
    std::vector<std::vector<MarkKey>> out;
    for (const model::Block& b : s.read().body) {
      auto& block = out.emplace_back();
      const std::vector<crdt::Mark> marks = *model::block_marks(s.doc, s.mut.model(), Region::Body, b.id);
      for (const crdt::Mark& m : marks) {
        const std::string* v = std::get_if<std::string>(&m.value);
        block.emplace_back(m.name, v ? *v : "", m.start, m.end);
      }
    }
    return out;
  };
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // Gives 0 up to n - 1. n must not be 0: the subtraction would wrap to the largest value.
    auto below = [&rng](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
    DocBuilder builder;
    for (char c : {'a', 'b', 'c'}) builder.paragraph(std::string(20 + below(20), c));
    builder.comment(below(3), 2, 6 + below(10), "Ada", "keeps its mark");
    auto d = builder.build();
    std::vector<std::string> ids;
    {
      Session s(d.doc);
      for (size_t k = 1 + below(12); k > 0; --k) {
        const std::string& block = d.id(below(3));
        // Starts go up to 17, inside the shortest paragraph of 20 characters; ends go up to 29.
        // With as many as 12 changes over three blocks, ranges can overlap, nest or meet.
        const uint64_t start = below(18), end = start + 1 + below(12);
        // On average a quarter of the changes are "format"; the rest split evenly, three eighths
        // each, between insertions and deletions.
        const char* kind = below(4) == 0 ? "format" : below(2) == 0 ? "insertion" : "deletion";
        if (std::string_view(kind) == "insertion") {
          // Three characters are put in, while the marked range runs for 1 to 12, so an insertion
          // can cover part of the new text or old text after it as well.
          ASSERT_TRUE(s.mut.splice_text(block, start, 0, "XYZ"));
        }
        auto id = s.mut.insert_tracked_change(block, start, end, kind, "Ann", "2026-01-01");
        ASSERT_TRUE(id) << seed;
        ids.push_back(*id);
      }
      // In about one seed of five, a block is taken out of the body from under its changes, whose
      // ids stay in the list to be settled.
      if (below(5) == 0) {
        ASSERT_TRUE(d.doc.delete_key(s.mut.model().body, d.id(below(3))));
      }
      history::commit_stamped(d.doc);
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    if (below(4) == 0) ids.push_back(ids.front());  // named twice: settled once
    for (bool accept : {true, false}) {
      crdt::Document at_once = replica(d.doc, "once");
      crdt::Document in_turn = replica(d.doc, "turn");
      Session a(at_once), b(in_turn);
      ASSERT_TRUE(a.mut.settle_changes(ids, accept)) << seed;
      // Single results are ignored: an id named twice is refused the second time, as it is already
      // settled, while the call with the whole list must succeed.
      for (const std::string& id : ids) (void)(accept ? b.mut.accept_change(id) : b.mut.reject_change(id));
      const model::Materialized settled = a.read();
      EXPECT_TRUE(settled.changes.empty()) << seed;
      EXPECT_EQ(settled, b.read()) << seed << " " << accept;
      EXPECT_EQ(marks_of(a), marks_of(b)) << seed << " " << accept;
      // The comment is still listed when its block was the one removed; it then has no anchor.
      ASSERT_EQ(settled.comments.size(), 1u);
    }
  }
}

TEST(Review, CommentsAndChangesFollowTheBodyOrderOnEveryPath) {
  auto d = DocBuilder()
               .paragraph("zero zero")
               .paragraph("one one")
               .paragraph("two two")
               .comment(2, 0, 3, "A", "in the last block")
               .comment(0, 5, 9, "B", "later in the first")
               .comment(0, 0, 4, "C", "first in the first")
               .comment(1, 0, 3, "D", "its block goes")
               .deletion(2, 0, 3, "E")
               .deletion(0, 0, 4, "F")
               .build();
  // Takes the block away directly, leaving the comment on it without a text to point at.
  ASSERT_TRUE(d.doc.delete_key(d.model.body, d.id(1)));
  d.doc.commit();
  // Anchored ones by (block position, start); one whose block is gone last.
  const std::vector<std::string> comments = {d.comments[2], d.comments[1], d.comments[0], d.comments[3]};
  const std::vector<std::string> changes = {d.changes[1], d.changes[0]};
  auto ids_of = [](const auto& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
  };

  auto m = model::materialize(d.doc, d.model);
  ASSERT_TRUE(m);
  EXPECT_EQ(ids_of(m->comments), comments);
  EXPECT_EQ(ids_of(m->changes), changes);
  EXPECT_FALSE(m->comments.back().anchor);
  EXPECT_EQ(*model::change_ids(d.doc, d.model), changes);

  model::LiveTree live;
  ASSERT_TRUE(live.update(d.doc, d.model));
  Session s(d.doc);
  ASSERT_TRUE(s.mut.splice_text(d.id(2), 0, 0, "x"));  // read again through the live path
  d.doc.commit();
  auto again = live.update(d.doc, d.model);
  ASSERT_TRUE(again);
  // The second update must not be one that counts everything as changed, or the checks below would
  // only repeat the full read.
  EXPECT_FALSE(live.last_changes().all);
  EXPECT_EQ(ids_of((*again)->comments), comments);
  EXPECT_EQ(ids_of((*again)->changes), changes);
}

TEST(NotesAndBookmarks, AreRead) {
  auto d = DocBuilder()
               .paragraph("Text")
               .paragraph("More")
               .note("1", "A footnote")
               .note("*", "")
               .bookmark("intro", 1, 2)
               .bookmark("alpha", 0)
               .build();
  auto m = d.materialize();
  ASSERT_EQ(m.notes.size(), 2u);
  std::map<std::string, std::string> notes;
  for (const auto& n : m.notes) notes[n.marker] = n.text();
  EXPECT_EQ(notes["1"], "A footnote");
  EXPECT_EQ(notes["*"], "");
  ASSERT_EQ(m.bookmarks.size(), 2u);
  // "alpha" was added last but sits in the first block and also sorts first by name, so this does
  // not tell which of the two decides.
  EXPECT_EQ(m.bookmarks[0].name, "alpha");
  EXPECT_EQ(m.bookmarks[1].name, "intro");
  EXPECT_EQ(m.bookmarks[1].block, d.id(1));
  EXPECT_EQ(m.bookmarks[1].offset, 2u);
  Session s(d.doc);
  ASSERT_TRUE(s.mut.remove_bookmark("alpha"));
  // A second removal finds nothing and reports it.
  EXPECT_FALSE(s.mut.remove_bookmark("alpha"));
  EXPECT_EQ(s.read().bookmarks.size(), 1u);
}

}  // namespace
}  // namespace qdoc
