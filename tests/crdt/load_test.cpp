// Loading a saved document into a fresh document (each change applied as it
// is decoded, typing taken as runs) reads the same as taking the same bytes
// the ordinary way, change by change, and saves the same bytes again.

#include <functional>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

// A document edited by `edit`, every keystroke its own change.
struct LoadCase {
  const char* name;
  std::function<void(std::vector<Document>&)> edit;  // replicas; the first is saved
};

void type_keys(Document& d, const ObjId& t, uint64_t at, std::string_view keys) {
  for (char c : keys) {
    ASSERT_OK(d.splice_text(t, at++, 0, std::string_view(&c, 1)));
    d.commit();
  }
}

void backspace(Document& d, const ObjId& t, uint64_t at, int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_OK(d.splice_text(t, --at, 1, ""));
    d.commit();
  }
}

ObjId load_case_text(Document& d) {
  auto t = d.put_object(ROOT, "text", ObjType::Text);
  EXPECT_TRUE(t.has_value());
  d.commit();
  return t ? *t : ROOT;
}

const LoadCase kLoadCases[] = {
    {"typing with backspaces and jumps",
     [](std::vector<Document>& r) {
       Document& d = r[0];
       ObjId t = load_case_text(d);
       type_keys(d, t, 0, "hello wrld");
       backspace(d, t, 10, 4);
       type_keys(d, t, 6, "orld");
       type_keys(d, t, 0, ">> ");
       type_keys(d, t, 8, ",");
       backspace(d, t, 3, 3);
       ASSERT_OK(d.splice_text(t, 2, 0, "\xc3\xa9\xf0\x9f\x98\x80 typed at once"));
       d.commit();
       type_keys(d, t, 4, "mid");
     }},
    {"two actors typing at one place, merged both ways",
     [](std::vector<Document>& r) {
       Document& a = r[0];
       ObjId t = load_case_text(a);
       type_keys(a, t, 0, "[]");
       r.push_back(a.fork());
       Document& b = r.back();
       b.set_actor(actor("bob"));
       type_keys(a, t, 1, "alice types on");
       type_keys(b, t, 1, "bob too");
       ASSERT_OK(a.merge(b));
       type_keys(a, t, 3, "xyz");
       ASSERT_OK(b.merge(a));
       type_keys(b, t, 5, "after the merge");
       ASSERT_OK(a.merge(b));
       // Deleting forwards over both actors' text, then backwards.
       for (int i = 0; i < 9; ++i) {
         ASSERT_OK(a.splice_text(t, 2, 1, ""));
         a.commit();
       }
       backspace(a, t, 12, 6);
       ASSERT_OK(a.splice_text(t, 1, 3, ""));  // several at once
       a.commit();
     }},
    {"typing among marks, lists and map writes",
     [](std::vector<Document>& r) {
       Document& d = r[0];
       ObjId t = load_case_text(d);
       type_keys(d, t, 0, "bold text");
       ASSERT_OK(d.mark(t, 0, 4, "bold", Scalar(true), ExpandMark::After));
       d.commit();
       type_keys(d, t, 4, "er");
       auto l = d.put_object(ROOT, "list", ObjType::List);
       ASSERT_TRUE(l.has_value());
       for (int i = 0; i < 5; ++i) {
         ASSERT_OK(d.insert(*l, static_cast<uint64_t>(i), Scalar(int64_t{i})));
         ASSERT_OK(d.put(ROOT, numbered("k", static_cast<uint64_t>(i % 2)), Scalar(int64_t{i})));
         d.commit();
         type_keys(d, t, 0, "ab");
       }
       ASSERT_OK(d.delete_at(*l, 1));
       d.commit();
       type_keys(d, t, 2, "z");
     }},
};

TEST(WholeLoad, ReadsAsTheOrdinaryLoadAndSavesTheSameBytes) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    std::vector<Document> replicas;
    replicas.reserve(4);
    replicas.push_back(doc_for("alice"));
    c.edit(replicas);
    const Document& orig = replicas[0];
    const Bytes saved = orig.save();

    auto loaded = Document::load(saved);
    ASSERT_OK(loaded);
    Document ordinary;
    ASSERT_OK(ordinary.load_incremental(saved));

    EXPECT_EQ(dump(*loaded), dump(orig));
    EXPECT_EQ(dump(*loaded), dump(ordinary));
    EXPECT_EQ(loaded->heads(), orig.heads());
    EXPECT_EQ(loaded->change_count(), orig.change_count());
    EXPECT_EQ(loaded->save(), saved);
    EXPECT_EQ(ordinary.save(), saved);

    // The loaded document goes on like the original.
    Document again = std::move(loaded).value();
    Document& o = replicas[0];
    again.set_actor(actor("alice"));
    ObjId t = get_obj(again, ROOT, "text");
    type_keys(again, t, 1, "on");
    type_keys(o, get_obj(o, ROOT, "text"), 1, "on");
    EXPECT_EQ(dump(again), dump(o));
  }
}

TEST(WholeLoad, WhatIsNoWholeHistoryLoadsTheOrdinaryWay) {
  Document d = doc_for("alice");
  ObjId t = load_case_text(d);
  type_keys(d, t, 0, "first");
  const Bytes first = d.save();
  type_keys(d, t, 5, " second");
  const Bytes second = d.save_incremental();

  // A chunk whose deps lie outside it: its changes wait for them.
  auto part = Document::load(second);
  ASSERT_OK(part);
  EXPECT_EQ(part->change_count(), 0u);
  EXPECT_EQ(part->missing_deps().size(), 1u);

  // Two chunks, in either order.
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  Bytes reversed = second;
  reversed.insert(reversed.end(), first.begin(), first.end());
  for (const Bytes* b : {&both, &reversed}) {
    auto full = Document::load(*b);
    ASSERT_OK(full);
    EXPECT_EQ(dump(*full), dump(d));
  }

  // A cut chunk fails as a whole.
  Bytes cut(first.begin(), first.end() - 1);
  auto bad = Document::load(cut);
  ASSERT_FALSE(bad.has_value());
  Document ordinary;
  auto bad2 = ordinary.load_incremental(cut);
  ASSERT_FALSE(bad2.has_value());
  EXPECT_EQ(bad.error().root_cause(), bad2.error().root_cause());
}

}  // namespace
}  // namespace crdt::testing
