// Marks over text: expand rules, removal, overlaps, concurrent edits.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>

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

// ---- marks and spans against a model that paints character by character

// A value as text, a float by its bits (so that -0.0, 0.0 and NaN all differ).
std::string repr(const Scalar& v) {
  std::string out = std::to_string(v.index()) + ":";
  switch (v.index()) {
    case 1: out += std::get<bool>(v) ? "t" : "f"; break;
    case 2: out += std::to_string(std::get<int64_t>(v)); break;
    case 3: out += std::to_string(std::get<uint64_t>(v)); break;
    case 4: {
      uint64_t bits;
      double d = std::get<double>(v);
      std::memcpy(&bits, &d, 8);
      out += std::to_string(bits);
      break;
    }
    case 7: out += std::get<std::string>(v); break;
    default: break;
  }
  return out;
}

std::string show_all(const std::vector<Mark>& ms) {
  std::string out;
  for (const Mark& m : ms)
    out += m.name + "[" + std::to_string(m.start) + "," + std::to_string(m.end) + ")=" + repr(m.value) + " ";
  return out;
}

std::string show_spans(const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& s : spans) {
    out += "'" + s.text + "'{";
    for (const auto& [name, v] : s.marks) out += name + "=" + repr(v) + ",";
    out += "} ";
  }
  return out;
}

// The model: the text as characters that keep their identity, each mark as
// the characters it was put on (marks here are only made before the text
// around them is deleted, never before an insert, so that this is the set it
// covers). A mark of a name wins where it covers a character by the greater
// key: the op's counter, then the actor's bytes.
struct RefMark {
  std::string name;
  Scalar value;  // std::monostate: an unmark
  std::pair<uint64_t, int> key;
  std::set<uint64_t> chars;
};

struct Ref {
  std::vector<std::pair<uint64_t, std::string>> text;  // identity, the character
  std::vector<RefMark> marks;
  uint64_t next_char = 0;

  void splice(uint64_t at, uint64_t del, const std::vector<std::string>& ins) {
    text.erase(text.begin() + static_cast<ptrdiff_t>(at), text.begin() + static_cast<ptrdiff_t>(at + del));
    for (size_t i = 0; i < ins.size(); ++i)
      text.insert(text.begin() + static_cast<ptrdiff_t>(at + i), {next_char++, ins[i]});
  }
  void mark(uint64_t b, uint64_t e, const std::string& name, Scalar v, std::pair<uint64_t, int> key) {
    RefMark m{name, std::move(v), key, {}};
    for (uint64_t i = b; i < e; ++i) m.chars.insert(text[i].first);
    marks.push_back(std::move(m));
  }

  // Per character, the winning mark of each name; -1: none.
  std::vector<std::map<std::string, int>> winners() const {
    std::vector<std::map<std::string, int>> w(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      for (size_t k = 0; k < marks.size(); ++k) {
        if (!marks[k].chars.count(text[i].first)) continue;
        auto [it, fresh] = w[i].emplace(marks[k].name, static_cast<int>(k));
        if (!fresh && marks[k].key > marks[it->second].key) it->second = static_cast<int>(k);
      }
    return w;
  }

  // Where a mark starts or ends: stretches between these are read as one
  // (a value that equals nothing, NaN, starts a new span and mark at each).
  std::vector<bool> cuts() const {
    std::vector<bool> cut(text.size() + 1, false);
    cut[0] = cut[text.size()] = true;
    for (const RefMark& m : marks) {
      std::vector<size_t> at;
      for (size_t i = 0; i < text.size(); ++i)
        if (m.chars.count(text[i].first)) at.push_back(i);
      if (at.empty()) continue;
      EXPECT_EQ(at.back() - at.front() + 1, at.size()) << "a mark covers one stretch";
      cut[at.front()] = cut[at.back() + 1] = true;
    }
    return cut;
  }

  std::vector<std::pair<std::string, Scalar>> shown(const std::map<std::string, int>& w) const {
    std::vector<std::pair<std::string, Scalar>> out;
    for (const auto& [name, k] : w)
      if (marks[k].value.index() != 0) out.emplace_back(name, marks[k].value);
    return out;
  }

  std::vector<TextSpan> spans() const {
    auto w = winners();
    auto cut = cuts();
    std::vector<TextSpan> out;
    for (size_t i = 0; i < text.size(); ++i) {
      auto ms = shown(w[i]);
      if (i > 0 && !cut[i]) {
        EXPECT_EQ(w[i], w[i - 1]) << "no mark starts or ends inside a stretch";
        out.back().text += text[i].second;
      } else if (i > 0 && out.back().marks == ms) {
        out.back().text += text[i].second;
      } else {
        out.push_back(TextSpan{text[i].second, std::move(ms)});
      }
    }
    return out;
  }

  std::vector<Mark> marks_read() const {
    auto w = winners();
    auto cut = cuts();
    std::vector<Mark> out;
    std::map<std::string, size_t> open;
    for (size_t i = 0; i < text.size(); ++i) {
      std::map<std::string, size_t> now;
      for (auto& [name, v] : shown(w[i])) {
        auto o = open.find(name);
        if (o != open.end() && (!cut[i] || out[o->second].value == v)) {
          out[o->second].end = i + 1;
          now[name] = o->second;
        } else {
          now[name] = out.size();
          out.push_back(Mark{name, v, i, i + 1});
        }
      }
      open = std::move(now);
    }
    std::stable_sort(out.begin(), out.end(), [](const Mark& x, const Mark& y) {
      return x.start != y.start ? x.start < y.start : x.name < y.name;
    });
    return out;
  }
};

struct Replica {
  Document d;
  Ref ref;
  int rank = 0;      // of its actor's bytes among the test's actors
  uint64_t ops = 0;  // marks made since the counter was last set
  uint64_t base = 0;
};

void expect_same(const Document& d, const ObjId& t, const Ref& ref, const std::string& where) {
  SCOPED_TRACE(where);
  auto ms = d.marks(t);
  auto ss = d.spans(t);
  ASSERT_OK(ms);
  ASSERT_OK(ss);
  EXPECT_EQ(show_all(*ms), show_all(ref.marks_read()));
  EXPECT_EQ(show_spans(*ss), show_spans(ref.spans()));
}

TEST(Marks, RandomOverlapsMatchAPaintPerCharacter) {
  const std::vector<std::string> glyphs = {"a", "b", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"};
  const std::vector<std::string> names = {"b", "bo", "bold", "link", "\xc3\x9f"};
  const std::vector<Scalar> values = {true,
                                      false,
                                      int64_t{1},
                                      uint64_t{1},
                                      std::string("x"),
                                      std::string("y"),
                                      0.0,
                                      -0.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::monostate{},
                                      std::monostate{}};
  const ExpandMark expands[] = {ExpandMark::None, ExpandMark::Before, ExpandMark::After, ExpandMark::Both};
  for (uint32_t seed = 1; seed <= 250; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    Replica a{doc_for("m"), {}, 1};
    ObjId t = *a.d.put_object(ROOT, "t", ObjType::Text);
    auto random_text = [&](size_t n) {
      std::vector<std::string> cs;
      for (size_t i = 0; i < n; ++i) cs.push_back(glyphs[pick(glyphs.size())]);
      return cs;
    };
    auto splice = [&](Replica& r, uint64_t at, uint64_t del, const std::vector<std::string>& cs) {
      std::string s;
      for (const auto& c : cs) s += c;
      ASSERT_OK(r.d.splice_text(t, at, del, s));
      r.ref.splice(at, del, cs);
    };
    auto mark = [&](Replica& r) {
      uint64_t len = r.ref.text.size();
      if (len == 0) return;
      uint64_t b = pick(len), e = b + 1 + pick(std::min<uint64_t>(len - b, pick(3) ? 6 : len));
      const std::string& name = names[pick(names.size())];
      const Scalar& v = values[pick(values.size())];
      ExpandMark x = expands[pick(4)];
      if (v.index() == 0) {
        ASSERT_OK(r.d.unmark(t, b, e, name, x));
      } else {
        ASSERT_OK(r.d.mark(t, b, e, name, v, x));
      }
      r.ref.mark(b, e, name, v, {r.base + r.ops++, r.rank});
    };
    auto del = [&](Replica& r) {
      uint64_t len = r.ref.text.size();
      if (len == 0) return;
      uint64_t at = pick(len);
      splice(r, at, 1 + pick(std::min<uint64_t>(len - at, 4)), {});
    };
    // The text, edited before it is marked.
    splice(a, 0, 0, random_text(pick(40)));
    for (int i = 0, n = static_cast<int>(pick(4)); i < n; ++i) {
      splice(a, pick(a.ref.text.size() + 1), 0, random_text(1 + pick(5)));
      del(a);
    }
    a.d.commit();
    // One actor: marks and unmarks, deletes after them, some of it pending.
    for (int i = 0, n = static_cast<int>(pick(30)); i < n; ++i) {
      if (pick(6) == 0) {
        del(a);
      } else {
        mark(a);
      }
      if (pick(8) == 0) a.d.commit();
    }
    expect_same(a.d, t, a.ref, "one actor, pending");
    a.d.commit();
    expect_same(a.d, t, a.ref, "one actor");
    // Three actors marking at once: their n-th marks share a counter, and the
    // actor's bytes break the tie ("a" < "m" < "zzz").
    uint64_t base = a.ops + 1;
    Replica b{a.d.fork(), a.ref, 2}, c{a.d.fork(), a.ref, 0};
    b.d.set_actor(actor("zzz"));
    c.d.set_actor(actor("a"));
    for (Replica* r : {&a, &b, &c}) {
      r->base = base;
      r->ops = 0;
    }
    size_t shared = a.ref.marks.size();
    for (Replica* r : {&a, &b, &c}) {
      for (int i = 0, n = static_cast<int>(pick(20)); i < n; ++i) mark(*r);
      r->d.commit();
      expect_same(r->d, t, r->ref, "concurrent, before the merge");
    }
    Ref all = a.ref;
    for (const Replica* r : {&b, &c})
      all.marks.insert(all.marks.end(), r->ref.marks.begin() + static_cast<ptrdiff_t>(shared), r->ref.marks.end());
    // Merged in different orders: each replica holds the marks in its own order.
    Document c_alone = c.d.fork();
    ASSERT_OK(a.d.merge(b.d));
    ASSERT_OK(a.d.merge(c.d));
    ASSERT_OK(c.d.merge(b.d));
    ASSERT_OK(c.d.merge(a.d));
    ASSERT_OK(b.d.merge(c_alone));
    ASSERT_OK(b.d.merge(a.d));
    for (Replica* r : {&a, &b, &c}) {
      r->ref = all;
      expect_same(r->d, t, all, "merged");
    }
    auto loaded = Document::load(b.d.save());
    ASSERT_OK(loaded);
    expect_same(*loaded, t, all, "loaded");
    // After the merge: more marks over all of them, and deletes.
    a.base = base + 1000;
    a.ops = 0;
    for (int i = 0, n = static_cast<int>(pick(15)); i < n; ++i) {
      if (pick(4) == 0) {
        del(a);
      } else {
        mark(a);
      }
    }
    a.d.commit();
    expect_same(a.d, t, a.ref, "after the merge");
    ASSERT_OK(c.d.merge(a.d));
    expect_same(c.d, t, a.ref, "after the merge, on another replica");
    if (::testing::Test::HasFailure()) break;
  }
}

// Marks that cut a text into many stretches and marks over all of it, as many
// of each: reading them is a sweep over their ends, not every mark written into
// every stretch it covers (a hundred thousand times a hundred thousand; that
// read took 29 s for 20,000 of each under one name, and 2 GB for 5,000 names
// and past 16 GB for 20,000).
constexpr uint64_t kMany = 100000;

ObjId many_cuts(Document& d) {
  ObjId t = *d.put_object(ROOT, "t", ObjType::Text);
  EXPECT_OK(d.splice_text(t, 0, 0, std::string(kMany, 'a')));
  d.commit();
  for (uint64_t i = 0; i < kMany; ++i) EXPECT_OK(d.mark(t, i, i + 1, "cut", static_cast<int64_t>(i), ExpandMark::None));
  return t;
}

TEST(Marks, ManyCutsUnderManyMarksOfOneName) {
  Document d = doc_for("m");
  ObjId t = many_cuts(d);
  // Over all of it, one name: the last wins; an unmark before it hides nothing.
  for (uint64_t j = 0; j < kMany; ++j) {
    if (j + 2 == kMany) {
      EXPECT_OK(d.unmark(t, 0, kMany, "all", ExpandMark::None));
    } else {
      EXPECT_OK(d.mark(t, 0, kMany, "all", static_cast<int64_t>(j), ExpandMark::Both));
    }
  }
  d.commit();
  auto ms = d.marks(t);
  auto ss = d.spans(t);
  ASSERT_OK(ms);
  ASSERT_OK(ss);
  ASSERT_EQ(ms->size(), kMany + 1);
  const std::string n = std::to_string(kMany), last = std::to_string(kMany - 1);
  EXPECT_EQ(show_all({(*ms)[0], (*ms)[1], (*ms)[2], ms->back()}),
            "all[0," + n + ")=2:" + last + " cut[0,1)=2:0 cut[1,2)=2:1 cut[" + last + "," + n + ")=2:" + last + " ");
  ASSERT_EQ(ss->size(), kMany);
  EXPECT_EQ(show_spans({(*ss)[0], (*ss)[kMany * 7 / 9]}),
            "'a'{all=2:" + last + ",cut=2:0,} 'a'{all=2:" + last + ",cut=2:" + std::to_string(kMany * 7 / 9) + ",} ");
  // Unmarked over all of it last: only the cuts are left.
  EXPECT_OK(d.unmark(t, 0, kMany, "all", ExpandMark::None));
  ms = d.marks(t);
  ASSERT_OK(ms);
  ASSERT_EQ(ms->size(), kMany);
  EXPECT_EQ(show_all({(*ms)[0], ms->back()}), "cut[0,1)=2:0 cut[" + last + "," + n + ")=2:" + last + " ");
}

TEST(Marks, ManyCutsUnderManyNamesOverAll) {
  Document d = doc_for("m");
  ObjId t = many_cuts(d);
  // A hundred thousand names, each over all of it: one mark each, read as
  // such, not a hundred thousand entries in each of the stretches.
  for (uint64_t j = 0; j < kMany; ++j) EXPECT_OK(d.mark(t, 0, kMany, numbered("name", j), true, ExpandMark::None));
  d.commit();
  auto ms = d.marks(t);
  ASSERT_OK(ms);
  ASSERT_EQ(ms->size(), 2 * kMany);
  // At 0 by name ("cut" before "name..."), then the cuts.
  const std::string n = std::to_string(kMany), last = std::to_string(kMany - 1);
  EXPECT_EQ(show_all({(*ms)[0], (*ms)[1], (*ms)[2], (*ms)[kMany], (*ms)[kMany + 1], ms->back()}),
            "cut[0,1)=2:0 name0[0," + n + ")=1:t name1[0," + n + ")=1:t name" + last + "[0," + n +
                ")=1:t cut[1,2)=2:1 cut[" + last + "," + n + ")=2:" + last + " ");
}

}  // namespace
}  // namespace crdt::testing
