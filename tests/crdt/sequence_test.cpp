// Lists and text against a plain reference model, including deep trees.

#include <random>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

// UTF-8 of a code point.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
  return s;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += utf8(c);
  return out;
}

TEST(Text, PositionsCountUnicodeScalarValues) {
  Document d = doc_for("a");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(d.splice_text(t, 0, 0, "a\xc3\xa9\xf0\x9f\x98\x80z"));  // a é 😀 z
  EXPECT_EQ(*d.length(t), 4u);
  ASSERT_OK(d.splice_text(t, 2, 1, "\xe2\x82\xac"));  // replace 😀 by €
  EXPECT_EQ(text_of(d, t), "a\xc3\xa9\xe2\x82\xacz");
  EXPECT_EQ(*(**d.get_at(t, 2)).str(), "\xe2\x82\xac");
  EXPECT_EQ(d.list_items(t)->size(), 4u);
  EXPECT_FALSE(d.splice_text(t, 5, 0, "x"));
  EXPECT_OK(d.splice_text(t, 4, 0, "!"));
  EXPECT_FALSE(d.splice_text(t, 0, 0, "\xc3"));
  // A deletion count past the end stops at the end.
  ASSERT_OK(d.splice_text(t, 3, uint64_t{1} << 63, ""));
  EXPECT_EQ(text_of(d, t), "a\xc3\xa9\xe2\x82\xac");
}

TEST(Text, RandomEditsMatchAReferenceAndSurviveReload) {
  std::mt19937 rng(7);
  Document d = doc_for("writer");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  std::u32string ref;
  const char32_t alphabet[] = {U'a', U'b', U' ', U'\u00e9', U'\u20ac', U'\U0001F600'};
  for (int step = 0; step < 3000; ++step) {
    size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
    int kind = static_cast<int>(rng() % 10);
    if (kind < 6 || ref.empty()) {
      std::u32string ins;
      size_t n = 1 + rng() % (kind == 0 ? 20 : 3);
      for (size_t i = 0; i < n; ++i) ins += alphabet[rng() % 6];
      ASSERT_OK(d.splice_text(t, pos, 0, utf8(ins)));
      ref.insert(pos, ins);
    } else {
      size_t del = std::min<size_t>(1 + rng() % 4, ref.size() - std::min(pos, ref.size()));
      if (pos == ref.size()) continue;
      ASSERT_OK(d.splice_text(t, pos, del, kind == 9 ? "xy" : ""));
      ref.erase(pos, del);
      if (kind == 9) ref.insert(pos, U"xy");
    }
    if (step % 7 == 0) d.commit();
    if (step % 500 == 0) {
      ASSERT_EQ(text_of(d, t), utf8(ref));
    }
  }
  d.commit();
  ASSERT_EQ(text_of(d, t), utf8(ref));
  ASSERT_EQ(*d.length(t), ref.size());
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  EXPECT_EQ(text_of(*re, t), utf8(ref));
}

// An insert's elements are found through ranges of at most 2^24 - 1 each:
// one longer insert takes two, found on either side of their boundary,
// taken back whole and typed on after a reload.
TEST(Text, AnInsertLongerThanOneRangeIsFoundOnBothSidesAndTakenBack) {
  constexpr size_t kRange = (size_t{1} << 24) - 1;
  Document d = doc_for("w");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(d.splice_text(t, 0, 0, "ab"));
  d.commit();
  std::string ref = "ab";
  const std::string big(kRange + 6, 'x');
  ASSERT_OK(d.splice_text(t, 1, 0, big));
  d.rollback();
  EXPECT_EQ(text_of(d, t), ref);
  ASSERT_OK(d.splice_text(t, 1, 0, big));
  ref.insert(1, big);
  d.commit();
  auto edits = [&](Document& x, std::string& r) {
    // Deletes around the ranges' boundary, an insert after an element of
    // each range.
    ASSERT_OK(x.splice_text(t, kRange - 1, 4, ""));
    r.erase(kRange - 1, 4);
    ASSERT_OK(x.splice_text(t, kRange + 1, 0, "Q"));
    r.insert(kRange + 1, "Q");
    ASSERT_OK(x.splice_text(t, 3, 0, "P"));
    r.insert(3, "P");
  };
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  re->set_actor(actor("r"));
  std::string rref = ref;
  edits(d, ref);
  edits(*re, rref);
  EXPECT_TRUE(text_of(d, t) == ref);
  EXPECT_TRUE(text_of(*re, t) == rref);
  d.rollback();
  EXPECT_EQ(text_of(d, t).size(), kRange + 8);
}

TEST(Text, DeepTreeOfScatteredInserts) {
  // Inserts at scattered places make one run each: enough runs for a tree of
  // several levels.
  std::mt19937 rng(11);
  Document d = doc_for("w");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  std::string ref;
  for (int i = 0; i < 40000; ++i) {
    size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
    char c = static_cast<char>('a' + rng() % 26);
    ASSERT_OK(d.splice_text(t, pos, 0, std::string(1, c)));
    ref.insert(ref.begin() + static_cast<long>(pos), c);
  }
  for (int i = 0; i < 10000; ++i) {
    size_t pos = rng() % ref.size();
    ASSERT_OK(d.splice_text(t, pos, 1, ""));
    ref.erase(pos, 1);
  }
  EXPECT_EQ(text_of(d, t), ref);
  for (int i = 0; i < 200; ++i) {
    size_t pos = rng() % ref.size();
    EXPECT_EQ(*(**d.get_at(t, pos)).str(), std::string(1, ref[pos]));
  }
  d.commit();
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  EXPECT_EQ(text_of(*re, t), ref);
}

TEST(Text, RunsSplitAnywhereInFullLeaves) {
  // Many runs of a few characters, then deletes and inserts inside runs:
  // runs split at every place a leaf can hold them, first and last included.
  std::mt19937 rng(21);
  Document d = doc_for("w");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  std::string ref;
  for (int i = 0; i < 6000; ++i) {
    size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
    std::string run(1 + rng() % 6, static_cast<char>('a' + rng() % 26));
    ASSERT_OK(d.splice_text(t, pos, 0, run));
    ref.insert(pos, run);
    if (i % 50 == 0) d.commit();
  }
  for (int i = 0; i < 6000; ++i) {
    size_t pos = rng() % ref.size();
    size_t del = std::min<size_t>(1 + rng() % 3, ref.size() - pos);
    std::string ins = rng() % 3 ? "" : "XY";
    ASSERT_OK(d.splice_text(t, pos, del, ins));
    ref.replace(pos, del, ins);
    if (i % 40 == 0) d.commit();
  }
  EXPECT_EQ(text_of(d, t), ref);
  d.commit();
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  EXPECT_EQ(text_of(*re, t), ref);
}

// A lone leaf starts short and gets room as runs come: texts and lists of
// each size around those steps (and past a full leaf) read the same after
// a rollback of more runs, in a fork, and after a reload.
TEST(Sequences, ShortFirstLeafAtEveryRoom) {
  for (size_t runs :
       {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{31}, size_t{32}, size_t{33}, size_t{70}}) {
    SCOPED_TRACE(runs);
    Document d = doc_for("w");
    auto t = *d.put_object(ROOT, "t", ObjType::Text);
    auto l = *d.put_object(ROOT, "l", ObjType::List);
    std::string ref;
    std::vector<std::string> items;
    // Each insert goes before the last one: a run of its own.
    for (size_t i = 0; i < runs; ++i) {
      std::string run(1 + i % 3, static_cast<char>('a' + i % 26));
      ASSERT_OK(d.splice_text(t, 0, 0, run));
      ref.insert(0, run);
      std::string value = numbered("a value long enough to need room of its own ", i);
      ASSERT_OK(d.insert(l, 0, Scalar(value)));
      items.insert(items.begin(), value);
    }
    d.commit();
    // More runs, and a split inside the first, all taken back.
    for (int i = 0; i < 6; ++i) {
      ASSERT_OK(d.splice_text(t, 0, 0, "zz"));
      ASSERT_OK(d.insert(l, 0, Scalar(std::string("gone"))));
    }
    if (ref.size() > 1) ASSERT_OK(d.splice_text(t, 1, 0, "q"));
    d.rollback();
    auto reads_as_made = [&](const Document& x) {
      EXPECT_EQ(text_of(x, t), ref);
      auto got = x.list_items(l);
      ASSERT_OK(got);
      ASSERT_EQ(got->size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(*(*got)[i].str(), items[i]);
    };
    reads_as_made(d);
    reads_as_made(d.fork());
    auto re = Document::load(d.save());
    ASSERT_OK(re);
    reads_as_made(*re);
    // Splits of every run after the reload grow the leaf the same way.
    for (size_t pos = ref.size(); pos-- > 1;) {
      ASSERT_OK(re->splice_text(t, pos, 0, "-"));
      ref.insert(pos, "-");
    }
    EXPECT_EQ(text_of(*re, t), ref);
  }
}

// The texts and lists of a state are kept apart from their objects, in
// chunks: a fork edits its own copies (across a chunk's end too), and texts
// made and rolled back leave the ones made after them in their place.
TEST(Sequences, EachObjectKeepsItsOwnSequenceAcrossForkAndRollback) {
  for (size_t texts : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{2100}}) {
    SCOPED_TRACE(texts);
    Document d = doc_for("w");
    std::vector<ObjId> ids;
    for (size_t i = 0; i < texts; ++i) {
      // Maps in between: sequences and objects are not numbered alike.
      if (i % 3 == 0) ASSERT_OK(d.put_object(ROOT, numbered("m", i), ObjType::Map));
      auto t = d.put_object(ROOT, numbered("t", i), i % 2 ? ObjType::Text : ObjType::List);
      ASSERT_OK(t);
      ids.push_back(*t);
      if (i % 2) ASSERT_OK(d.splice_text(*t, 0, 0, numbered("x", i)));
      else ASSERT_OK(d.insert(*t, 0, Scalar(numbered("x", i))));
    }
    d.commit();
    // Made and taken back, then made again with other contents.
    for (size_t i = 0; i < 5; ++i) ASSERT_OK(d.put_object(ROOT, numbered("gone", i), ObjType::Text));
    d.rollback();
    auto late = d.put_object(ROOT, "late", ObjType::Text);
    ASSERT_OK(late);
    ASSERT_OK(d.splice_text(*late, 0, 0, "late"));
    d.commit();

    Document f = d.fork();
    for (size_t i = 0; i < texts; ++i) {
      if (i % 2) ASSERT_OK(f.splice_text(ids[i], 0, 0, "f"));
      else ASSERT_OK(f.insert(ids[i], 0, Scalar(std::string("f"))));
    }
    ASSERT_OK(f.splice_text(*late, 0, 0, "f"));
    auto reads = [&](const Document& x, const std::string& front) {
      for (size_t i = 0; i < texts; ++i) {
        if (i % 2) {
          ASSERT_EQ(text_of(x, ids[i]), front + numbered("x", i));
        } else {
          auto items = x.list_items(ids[i]);
          ASSERT_OK(items);
          ASSERT_EQ(items->size(), front.empty() ? 1u : 2u);
          ASSERT_EQ(*items->back().str(), numbered("x", i));
        }
      }
      EXPECT_EQ(text_of(x, *late), front + "late");
    };
    reads(d, "");
    reads(f, "f");
    f.rollback();
    reads(f, "");
  }
}

// A text of one leaf leaves the element table alone, and the split that
// gives it a second leaf writes the entries of all it holds: a text whose
// runs took the atoms of a long text rolled back (their entries written, and
// stale), grown past one leaf after many short texts and a long list (a
// chat's shape), finds every element, across a rollback of more runs, in a
// fork and after a reload.
TEST(Sequences, ATextGrownPastOneLeafAmongShortOnesFindsEveryElement) {
  Document d = doc_for("w");
  auto channel = *d.put_object(ROOT, "channel", ObjType::List);
  d.commit();
  auto gone = *d.put_object(ROOT, "gone", ObjType::Text);
  for (int i = 0; i < 100; ++i) ASSERT_OK(d.splice_text(gone, 0, 0, "g"));
  d.rollback();

  auto grow = *d.put_object(ROOT, "grow", ObjType::Text);
  std::string ref;
  // A run at the end, one of its own: an op comes between.
  auto type_on = [&](size_t runs) {
    for (size_t i = 0; i < runs; ++i) {
      std::string run(1, static_cast<char>('a' + ref.size() % 26));
      ASSERT_OK(d.splice_text(grow, ref.size(), 0, run));
      ref += run;
      ASSERT_OK(d.put(ROOT, "typed", static_cast<int64_t>(ref.size())));
    }
  };
  type_on(31);
  d.commit();
  std::vector<ObjId> shorts;
  for (size_t i = 0; i < 200; ++i) {
    auto t = *d.put_object(ROOT, numbered("m", i), ObjType::Text);
    ASSERT_OK(d.splice_text(t, 0, 0, numbered("a short message ", i)));
    shorts.push_back(t);
    ASSERT_OK(d.insert(channel, i, Scalar(numbered("id", i))));
  }
  d.commit();
  const std::string before = ref;
  type_on(10);
  d.rollback();
  ref = before;
  EXPECT_EQ(text_of(d, grow), ref);
  type_on(10);
  d.commit();

  // Every element found by its id: a delete of every third character, an
  // insert after each of the others.
  auto edit_everywhere = [&](Document& x, std::string& r) {
    for (size_t pos = r.size(); pos-- > 0;) {
      if (pos % 3 == 0) {
        ASSERT_OK(x.splice_text(grow, pos, 1, ""));
        r.erase(pos, 1);
      } else {
        ASSERT_OK(x.splice_text(grow, pos + 1, 0, "+"));
        r.insert(pos + 1, "+");
      }
    }
  };
  auto reads = [&](const Document& x, const std::string& r) {
    EXPECT_EQ(text_of(x, grow), r);
    for (size_t i = 0; i < shorts.size(); ++i) ASSERT_EQ(text_of(x, shorts[i]), numbered("a short message ", i));
    auto items = x.list_items(channel);
    ASSERT_OK(items);
    ASSERT_EQ(items->size(), shorts.size());
    for (size_t i = 0; i < shorts.size(); ++i) ASSERT_EQ(*(*items)[i].str(), numbered("id", i));
  };
  Document f = d.fork();
  std::string fref = ref;
  edit_everywhere(f, fref);
  reads(f, fref);
  reads(d, ref);
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  re->set_actor(actor("r"));
  std::string dref = ref;
  edit_everywhere(d, dref);
  edit_everywhere(*re, ref);
  reads(d, dref);
  reads(*re, ref);
}

TEST(Lists, InsertSetDeleteSpliceAndNesting) {
  Document d = doc_for("a");
  auto l = *d.put_object(ROOT, "l", ObjType::List);
  ASSERT_OK(d.insert(l, 0, int64_t{1}));
  ASSERT_OK(d.insert(l, 1, std::string("two")));
  ASSERT_OK(d.insert(l, 0, 0.5));
  std::vector<Scalar> more = {true, std::monostate{}, uint64_t{9}};
  ASSERT_OK(d.splice(l, 1, 1, more));  // 0.5 true null 9 two
  ASSERT_OK(d.set_at(l, 4, std::string("TWO")));
  ASSERT_OK(d.delete_at(l, 0));
  auto inner = *d.insert_object(l, 0, ObjType::Map);
  ASSERT_OK(d.put(inner, "k", int64_t{5}));
  auto items = *d.list_items(l);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(*items[0].object_of(ObjType::Map), inner);
  EXPECT_EQ(items[1].boolean(), true);
  EXPECT_TRUE(items[2].is_null());
  EXPECT_EQ(items[3].uint64(), 9u);
  EXPECT_EQ(*items[4].str(), "TWO");
  EXPECT_EQ(*d.length(l), 5u);
  EXPECT_FALSE(d.get_at(l, 5)->has_value());
  EXPECT_FALSE(d.set_at(l, 5, int64_t{0}));
  EXPECT_FALSE(d.delete_at(l, 5));
  EXPECT_FALSE(d.splice_text(l, 0, 0, "x"));
  d.commit();
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  EXPECT_EQ(dump(*re), dump(d));
}

TEST(Lists, RandomEditsMatchAReference) {
  std::mt19937 rng(3);
  Document d = doc_for("a");
  auto l = *d.put_object(ROOT, "l", ObjType::List);
  std::vector<int64_t> ref;
  for (int step = 0; step < 2000; ++step) {
    int kind = static_cast<int>(rng() % 4);
    if (kind <= 1 || ref.empty()) {
      size_t pos = rng() % (ref.size() + 1);
      int64_t v = step;
      ASSERT_OK(d.insert(l, pos, v));
      ref.insert(ref.begin() + static_cast<long>(pos), v);
    } else if (kind == 2) {
      size_t pos = rng() % ref.size();
      ASSERT_OK(d.delete_at(l, pos));
      ref.erase(ref.begin() + static_cast<long>(pos));
    } else {
      size_t pos = rng() % ref.size();
      ASSERT_OK(d.set_at(l, pos, int64_t{-step}));
      ref[pos] = -step;
    }
    if (step % 3 == 0) d.commit();
  }
  auto items = *d.list_items(l);
  ASSERT_EQ(items.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(items[i].int64(), ref[i]);
}

}  // namespace
}  // namespace crdt::testing
