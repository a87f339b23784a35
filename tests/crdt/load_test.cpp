// Loading a saved document into a fresh document (each change applied as it
// is decoded, typing taken as runs) reads the same as taking the same bytes
// the ordinary way, change by change, and saves the same bytes again.

#include <algorithm>
#include <functional>
#include <thread>

#include "runtime/crdt/store.hpp"
#include "tests/crdt/run_chunk.hpp"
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

// The saved bytes of a document as one chunk whose body is not deflated, so
// that changing a byte changes what the columns say.
Bytes plain_chunk(const Bytes& saved) {
  detail::Reader r(saved);
  r.take(5);
  const uint8_t flags = r.u8();
  ByteView body = r.take(r.uvar());
  Bytes raw(body.begin(), body.end());
  if (flags & 1) {
    detail::Reader br(body);
    const uint64_t n = br.uvar();
    auto inflated = detail::inflate_bytes(br.take(br.remaining()), n);
    EXPECT_TRUE(inflated.has_value());
    raw = inflated.value_or(Bytes{});
  }
  return chunk(raw);
}

// A whole load decodes long stretches of typing together; whatever it is
// given, it keeps or refuses what the ordinary load does. The ordinary load
// is what the same bytes followed by an empty chunk get.
TEST(WholeLoad, ChangedBytesLoadOrFailAsTheOrdinaryLoadDoes) {
  Document d = doc_for("alice");
  ObjId t = load_case_text(d);
  // Past the first stretch of changes decoded together, typing by one
  // actor, among a paste, backspaces, a mark, a message and a second actor.
  type_keys(d, t, 0, std::string(1100, 'a'));
  backspace(d, t, 1100, 3);
  ASSERT_OK(d.splice_text(t, 5, 0, "pasted \xc3\xa9"));
  d.commit(CommitOptions{"paste", 7});
  ASSERT_OK(d.mark(t, 0, 4, "bold", Scalar(true), ExpandMark::After));
  ASSERT_OK(d.put(ROOT, "n", int64_t{3}));
  d.commit();
  Document b = d.fork();
  b.set_actor(actor("bob"));
  type_keys(b, t, 2, "bob");
  ASSERT_OK(d.merge(b));
  type_keys(d, t, 0, std::string(600, 'z'));
  const Bytes good = plain_chunk(d.save());

  auto same = [&](const Bytes& bytes) {
    auto whole = Document::load(bytes);
    Bytes two = with_empty_chunk(bytes);
    auto ordinary = Document::load(two);
    ASSERT_EQ(whole.has_value(), ordinary.has_value());
    if (!whole) {
      EXPECT_EQ(whole.error().display(), ordinary.error().display());
      return;
    }
    EXPECT_EQ(dump(*whole), dump(*ordinary));
    EXPECT_EQ(whole->heads(), ordinary->heads());
  };
  same(good);
  ASSERT_OK(Document::load(good));
  EXPECT_EQ(dump(*Document::load(good)), dump(d));
  // Every byte of the body but those inside the typed text's long runs of
  // letters, which only say what was typed.
  size_t body = 6;
  while (good[body] & 0x80) ++body;
  for (size_t i = body + 1; i < good.size(); ++i) {
    const bool typed = (good[i] == 'a' || good[i] == 'z') && good[i - 1] == good[i];
    if (typed) continue;
    for (uint8_t mask : {0x01, 0x80, 0xff}) {
      Bytes bad = good;
      bad[i] ^= mask;
      SCOPED_TRACE(::testing::Message() << i << " ^ " << int{mask});
      same(bad);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(WholeLoad, ChangesDecodedTogetherAreCheckedAsOneByOne) {
  const RunCase cases[] = {
      {.name = "typing's shape"},
      {.name = "starts two apart", .dstart = 2, .loads = false},
      {.name = "an actor not in the table", .actor = 1, .loads = false},
      {.name = "a message not there", .msg = 1, .loads = false},
      {.name = "a flag past one", .msg = 2, .loads = false},
      {.name = "no deps", .ndeps = 0},
      {.name = "the same dep twice", .ndeps = 2, .loads = false},
      {.name = "a dep outside", .dep = 0, .loads = false},
      {.name = "a dep further back", .dep = 2},
      {.name = "a dep before the first change", .dep = 600, .loads = false},
      {.name = "ops the columns lack", .nops = 1, .loads = false},
      {.name = "a seq repeated", .dseq = 0, .loads = false},
      {.name = "a seq skipped (not a whole history)", .dseq = 2},
      {.name = "starts repeated", .dstart = 0, .loads = false},
      {.name = "starts going back", .dstart = -1, .loads = false},
      {.name = "starts past the counters", .dstart = int64_t{1} << 32, .loads = false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = two_run_chunk(c);
    auto whole = Document::load(b);
    Bytes two = with_empty_chunk(b);
    auto ordinary = Document::load(two);
    ASSERT_EQ(whole.has_value(), c.loads) << (whole ? "" : whole.error().display());
    ASSERT_EQ(ordinary.has_value(), c.loads);
    if (!c.loads) {
      EXPECT_EQ(whole.error().display(), ordinary.error().display());
      continue;
    }
    EXPECT_EQ(whole->heads(), ordinary->heads());
    EXPECT_EQ(whole->change_count(), ordinary->change_count());
    EXPECT_EQ(whole->missing_deps(), ordinary->missing_deps());
    EXPECT_EQ(whole->save(), ordinary->save());
  }
}

// Changes whose actor skips a number wait for the change it skipped, which no
// hash names: they are counted, and a replica can drop them and go on.
TEST(WholeLoad, ChangesAfterASkippedNumberWaitAndCanBeDropped) {
  const Bytes gap = two_run_chunk({.name = "a seq skipped", .dseq = 2});
  auto doc = Document::load(gap);
  ASSERT_OK(doc);
  EXPECT_EQ(doc->change_count(), 512u);
  EXPECT_EQ(doc->waiting_changes(), 600u);
  EXPECT_TRUE(doc->missing_deps().empty());
  const Bytes saved = doc->save();
  doc->drop_waiting();
  EXPECT_EQ(doc->waiting_changes(), 0u);
  EXPECT_EQ(doc->save(), saved);
  // The document goes on as before.
  ASSERT_OK(doc->put(ROOT, "after", int64_t{1}));
  doc->commit();
  EXPECT_EQ(doc->change_count(), 513u);
  EXPECT_EQ(doc->waiting_changes(), 0u);

  Document fresh;
  ASSERT_OK(fresh.load_incremental(gap));
  EXPECT_EQ(fresh.waiting_changes(), 600u);
}

// Empty changes by one actor, each on the one before, and a last one on all
// of them: its deps listed nearest first, the furthest back listed again
// instead of the nearest when `repeat` is set.
Bytes one_on_all_chunk(uint64_t n, bool repeat) {
  return changes_on(n, [n, repeat](uint64_t i) {
    if (i == 0) return std::vector<uint64_t>{};
    if (i + 1 < n) return std::vector<uint64_t>{1};
    std::vector<uint64_t> all;
    for (uint64_t back = 1; back < n; ++back) all.push_back(repeat && back == 1 ? n - 1 : back);
    return all;
  });
}

// A peer's chunk can give one change as many deps as it has changes; checking
// them for repeats pair by pair would not finish.
TEST(WholeLoad, AChangeOnHundredsOfThousandsOfChangesIsCheckedForRepeats) {
  constexpr uint64_t kChanges = 300'000;
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "one dep twice" : "every dep once");
    const Bytes b = one_on_all_chunk(kChanges, repeat);
    Bytes two = with_empty_chunk(b);
    for (const Bytes* bytes : {&b, static_cast<const Bytes*>(&two)}) {
      auto doc = Document::load(*bytes);
      ASSERT_EQ(doc.has_value(), !repeat) << (doc ? "" : doc.error().display());
      if (repeat) EXPECT_NE(doc.error().display().find("repeated dep"), std::string::npos) << doc.error().display();
      else EXPECT_EQ(doc->change_count(), kChanges);
    }
  }
}

// A plain chunk (see plain_chunk) with column `id` replaced by `col`.
Bytes with_column(const Bytes& plain, uint64_t id, const Bytes& col) {
  detail::Reader r(plain);
  r.take(6);
  detail::Reader b(r.take(r.uvar()));
  detail::Writer out;
  const uint64_t n_actors = b.uvar();
  out.uvar(n_actors);
  for (uint64_t i = 0; i < n_actors; ++i) out.str(b.str());
  for (int i = 0; i < 2; ++i) out.uvar(b.uvar());  // changes, ops
  const uint64_t n_ext = b.uvar();
  out.uvar(n_ext);
  ByteView ext = b.take(32 * n_ext);
  out.raw(ext.data(), ext.size());
  out.uvar(b.uvar());  // keys
  while (!b.done()) {
    const uint64_t c = b.uvar();
    ByteView v = b.take(b.uvar());
    const Bytes& bytes = c == id ? col : Bytes(v.begin(), v.end());
    out.uvar(c);
    out.uvar(bytes.size());
    out.raw(bytes.data(), bytes.size());
  }
  EXPECT_TRUE(b.ok());
  return chunk(out);
}

// Backspaces decoded together whose widths outgrow their counters: each
// change's counters must pass the last op of the one before.
TEST(WholeLoad, ChangesDecodedTogetherKeepTheirCountersGrowing) {
  Document d = doc_for("alice");
  ObjId t = load_case_text(d);
  type_keys(d, t, 0, std::string(1200, 'a'));
  backspace(d, t, 1200, 600);
  const Bytes plain = plain_chunk(d.save());
  // Changes 1 to 1800 have one insert or delete each; from change 1536 on
  // (a stretch decoded together) each deletes two.
  for (uint64_t wide : {1, 2}) {
    detail::Writer width;
    width.uvar(1535 << 1);
    width.uvar(1);
    width.uvar(265 << 1);
    width.uvar(wide);
    const Bytes b = with_column(plain, 22, width.out());
    Bytes two = with_empty_chunk(b);
    auto whole = Document::load(b);
    auto ordinary = Document::load(two);
    ASSERT_EQ(whole.has_value(), wide == 1);
    ASSERT_EQ(ordinary.has_value(), wide == 1);
    if (whole) {
      EXPECT_EQ(dump(*whole), dump(d));
    } else {
      EXPECT_EQ(whole.error().display(), ordinary.error().display());
    }
  }
}

// ---- the history of a loaded document, read after the load ----
// A whole load writes the history's log when it is first read; every way of
// reading or going on from there gives what a document that took the same
// bytes change by change gives.

// Two actors typing, merged, with a message, a mark and map writes. With
// `long_notes` alice first writes a long note, which makes the saved body
// come deflated.
std::vector<Document> after_load_replicas(bool long_notes = false) {
  std::vector<Document> r;
  r.reserve(2);
  r.push_back(doc_for("alice"));
  Document& a = r[0];
  ObjId t = load_case_text(a);
  if (long_notes) {
    for (int i = 0; i < 40; ++i)
      EXPECT_OK(a.put(ROOT, "note " + std::to_string(i), Scalar(std::string("the same long note, again and again"))));
    a.commit();
  }
  type_keys(a, t, 0, "shared start");
  r.push_back(a.fork());
  Document& b = r[1];
  b.set_actor(actor("bob"));
  type_keys(a, t, 6, " alice");
  type_keys(b, t, 0, "bob: ");
  EXPECT_OK(b.put(ROOT, "title", Scalar(std::string("notes"))));
  b.commit(CommitOptions{std::string("a title"), 1234});
  EXPECT_OK(a.merge(b));
  EXPECT_OK(a.mark(t, 0, 3, "bold", Scalar(true), ExpandMark::After));
  a.commit();
  backspace(a, t, 8, 2);
  return r;
}

std::string after_load_info(const ChangeInfo& c) {
  std::string s = c.hash.to_hex() + " " + std::string(c.actor.bytes()) + " " + std::to_string(c.seq) + " " +
                  std::to_string(c.start_op) + " " + std::to_string(c.time_millis) + " " +
                  (c.message ? *c.message : std::string("-")) + " " + std::to_string(c.op_count);
  for (const ChangeHash& d : c.deps) s += " <" + d.to_hex();
  return s + "\n";
}

// Every reading of the history, as one text.
std::string after_load_history(const Document& d) {
  std::string s = "count " + std::to_string(d.change_count()) + "\n";
  for (const ChangeInfo& c : d.changes()) s += after_load_info(c);
  s += "last\n";
  for (const ChangeInfo& c : d.last_changes(3)) s += after_load_info(c);
  s += "heads\n";
  for (const ChangeHash& h : d.heads()) {
    auto c = d.change_by_hash(h);
    s += c ? after_load_info(*c) : std::string("none\n");
  }
  return s;
}

std::string after_load_bytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct AfterLoadCase {
  const char* name;
  // What the step reads; `others` are the replicas the history came from.
  std::function<std::string(Document&, std::vector<Document>& others)> step;
};

const AfterLoadCase kAfterLoadCases[] = {
    {"the changes first", [](Document& d, auto&) { return after_load_history(d); }},
    {"heads and a change by hash first",
     [](Document& d, auto&) {
       std::string s;
       for (const ChangeHash& h : d.heads()) s += h.to_hex() + after_load_info(*d.change_by_hash(h));
       return s;
     }},
    {"the last changes first",
     [](Document& d, auto&) {
       std::string s;
       for (const ChangeInfo& c : d.last_changes(2)) s += after_load_info(c);
       return s;
     }},
    {"saved again first", [](Document& d, auto&) { return after_load_bytes(d.save()); }},
    {"an incremental save first, then a new change",
     [](Document& d, auto&) {
       std::string s = after_load_bytes(d.save_incremental());
       d.set_actor(actor("carol"));
       EXPECT_OK(d.put(ROOT, "k", Scalar(int64_t{7})));
       d.commit(CommitOptions{std::nullopt, 99});
       return s + "|" + after_load_bytes(d.save_incremental());
     }},
    {"merged into a document with a change of its own",
     [](Document& d, auto&) {
       Document m = doc_for("reader");
       EXPECT_OK(m.put(ROOT, "reader", Scalar(true)));
       m.commit(CommitOptions{std::nullopt, 5});
       EXPECT_OK(m.merge(d));
       return dump(m) + after_load_history(m) + after_load_bytes(m.save());
     }},
    {"merged into a replica that holds part of it, with ops not committed",
     [](Document& d, std::vector<Document>& others) {
       // Only the changes bob lacks are imported; his pending op goes back
       // on top with counters past them.
       Document& b = others[1];
       ObjId t = get_obj(b, ROOT, "text");
       EXPECT_OK(b.splice_text(t, 0, 0, "!"));
       EXPECT_OK(b.merge(d));
       b.commit(CommitOptions{std::nullopt, 11});
       return dump(b) + after_load_history(b) + after_load_bytes(b.save()) + after_load_history(d);
     }},
    {"merged into a document whose change reuses an actor and seq, which refuses it",
     [](Document& d, auto&) {
       Document m = doc_for("bob");
       EXPECT_OK(m.put(ROOT, "other", Scalar(true)));
       m.commit(CommitOptions{std::nullopt, 5});
       const Bytes before = m.save();
       auto st = m.merge(d);
       EXPECT_FALSE(st.has_value());
       std::string s = st ? std::string("merged\n") : st.error().display() + "\n";
       EXPECT_EQ(m.save(), before);
       return s + dump(m) + after_load_history(m) + after_load_history(d) + after_load_bytes(d.save());
     }},
    {"hashed first, then merged twice and saved again",
     [](Document& d, auto&) {
       // The body, dropped after the first whole read, is inflated again
       // for each later one.
       std::string s;
       for (const ChangeHash& h : d.heads()) s += h.to_hex() + "\n";
       for (int i = 0; i < 2; ++i) {
         Document m = doc_for("reader");
         EXPECT_OK(m.merge(d));
         s += after_load_history(m) + after_load_bytes(m.save());
       }
       return s + after_load_bytes(d.save()) + after_load_history(d);
     }},
    {"merged into an empty document",
     [](Document& d, auto&) {
       Document m = doc_for("reader");
       EXPECT_OK(m.merge(d));
       return after_load_history(m) + after_load_bytes(m.save()) + after_load_history(d);
     }},
    {"taking a merge of newer changes",
     [](Document& d, std::vector<Document>& others) {
       Document& b = others[1];
       type_keys(b, get_obj(b, ROOT, "text"), 0, "later ");
       EXPECT_OK(d.merge(b));
       return dump(d) + after_load_history(d);
     }},
    {"forked first, then both read",
     [](Document& d, auto&) {
       Document f = d.fork();
       std::string s = after_load_history(f) + after_load_bytes(f.save());
       return s + after_load_history(d);
     }},
    {"a new change first, then the history",
     [](Document& d, auto&) {
       d.set_actor(actor("alice"));
       type_keys(d, get_obj(d, ROOT, "text"), 2, "new");
       return dump(d) + after_load_history(d) + after_load_bytes(d.save());
     }},
    {"an incremental load first",
     [](Document& d, std::vector<Document>& others) {
       Document& b = others[1];
       (void)b.save_incremental();
       type_keys(b, get_obj(b, ROOT, "text"), 1, "xy");
       EXPECT_OK(d.load_incremental(b.save_incremental()));
       return dump(d) + after_load_history(d);
     }},
    {"an incremental load that fails, after a new change",
     [](Document& d, std::vector<Document>& others) {
       d.set_actor(actor("dave"));
       EXPECT_OK(d.put(ROOT, "d", Scalar(int64_t{1})));
       d.commit(CommitOptions{std::nullopt, 7});
       // A good change, then one of bob's whose seq the history holds with
       // other contents.
       Document& b = others[1];
       (void)b.save_incremental();
       type_keys(b, get_obj(b, ROOT, "text"), 0, "q");
       Bytes bad = b.save_incremental();
       Document e = doc_for("erin");
       EXPECT_OK(e.put(ROOT, "e", Scalar(int64_t{2})));
       e.commit(CommitOptions{std::nullopt, 8});
       Bytes both = e.save();
       Document stray = Document::load(d.save()).value();
       stray.set_actor(actor("bob"));
       EXPECT_OK(stray.put(ROOT, "stray", Scalar(true)));
       stray.commit(CommitOptions{std::nullopt, 9});
       Bytes clash = stray.save_incremental();
       both.insert(both.end(), clash.begin(), clash.end());
       both.insert(both.end(), bad.begin(), bad.end());
       std::string s = d.load_incremental(both).has_value() ? "taken\n" : "refused\n";
       return s + dump(d) + after_load_history(d) + after_load_bytes(d.save());
     }},
};

TEST(WholeLoad, TheHistoryReadsTheSameWhicheverWayItIsFirstRead) {
  for (const bool deflated : {false, true})
    for (const AfterLoadCase& c : kAfterLoadCases) {
      SCOPED_TRACE(std::string(c.name) + (deflated ? ", deflated" : ""));
      // The same step on a loaded document, on one whose history was read
      // right after the load, and on one that took the bytes change by change.
      std::vector<Document> loaded_src = after_load_replicas(deflated);
      std::vector<Document> read_src = after_load_replicas(deflated);
      std::vector<Document> ordinary_src = after_load_replicas(deflated);
      const Bytes saved = loaded_src[0].save();
      ASSERT_EQ(saved, ordinary_src[0].save());
      // A deflated body is kept as it came once the history was read whole.
      ASSERT_EQ(saved.size() > 5 && (saved[5] & 1), deflated);
      auto loaded = Document::load(saved);
      ASSERT_OK(loaded);
      auto read = Document::load(saved);
      ASSERT_OK(read);
      Document ordinary;
      ASSERT_OK(ordinary.load_incremental(saved));
      const std::string history = after_load_history(*read);
      EXPECT_EQ(history, after_load_history(ordinary));

      const std::string got = c.step(*loaded, loaded_src);
      EXPECT_EQ(got, c.step(*read, read_src));
      (void)c.step(ordinary, ordinary_src);
      for (const Document* d : {&*read, &ordinary}) {
        EXPECT_EQ(after_load_history(*loaded), after_load_history(*d));
        EXPECT_EQ(loaded->save(), d->save());
        EXPECT_EQ(dump(*loaded), dump(*d));
      }
    }
}

TEST(WholeLoad, TwoThreadsReadingTheHistoryFirstReadTheSame) {
  std::vector<Document> src = after_load_replicas();
  const Bytes saved = src[0].save();
  Document ordinary;
  ASSERT_OK(ordinary.load_incremental(saved));
  const std::string history = after_load_history(ordinary);
  for (int round = 0; round < 20; ++round) {
    auto loaded = Document::load(saved);
    ASSERT_OK(loaded);
    const Document& d = *loaded;
    std::string h1, h2, fork_history;
    Bytes b2;
    std::thread t1([&] { h1 = after_load_history(d); });
    std::thread t2([&] {
      if (round % 3 == 2) {
        // A merge writes the other's log first (under its lock), then reads it.
        Document m = doc_for("reader");
        EXPECT_OK(m.put(ROOT, "reader", Scalar(true)));
        m.commit(CommitOptions{std::nullopt, 5});
        EXPECT_OK(m.merge(d));
        EXPECT_EQ(m.change_count(), d.change_count() + 1);
        b2 = d.save();
        h2 = after_load_history(d);
      } else if (round % 3 == 1) {
        b2 = d.save();
        h2 = after_load_history(d);
      } else {
        Document f = d.fork();
        fork_history = after_load_history(f);
        b2 = f.save();
        h2 = after_load_history(d);
      }
    });
    t1.join();
    t2.join();
    EXPECT_EQ(h1, history);
    EXPECT_EQ(h2, history);
    if (round % 3 == 0) {
      EXPECT_EQ(fork_history, history);
    }
    EXPECT_EQ(b2, saved);
  }
}

// The store of a whole load, against one that decoded the same bytes with
// its log written at once: changes appended after the load (their entries
// then sit before the loaded ones' until those are written) and truncations
// to before and after the loaded changes read the same.
struct AfterLoadSink final : detail::ChangeSink {
  Status take(uint32_t, const detail::ChangeView&) override { return {}; }
};

std::string after_load_store_text(const detail::Store& s) {
  std::string out;
  detail::ChangeView v;
  for (uint32_t i = 0; i < s.size(); ++i) {
    s.read(i, v);
    out += std::to_string(v.actor) + "/" + std::to_string(v.seq) + "/" + std::to_string(v.start_op) + "/" +
           std::to_string(v.time) + "/" + v.message + "/";
    for (uint32_t d : v.deps) out += std::to_string(d) + ",";
    for (const detail::OpRec& op : v.ops)
      out += "[" + std::to_string(op.action) + " " + std::to_string(op.obj) + " " + std::to_string(op.a) + " " +
             std::to_string(op.width) + " " + std::to_string(op.val) + "]";
    out += "\n";
  }
  return out;
}

// A loaded history is hashed when first needed, a change of more ops than
// the loader takes at a time as its ops are read: its other actors taken to
// be the change before's, and the change read again when its ops name
// others. Whatever the case, the hashes are those the changes were made
// with, for the heads, for a change made on them and for a merge.
TEST(WholeLoad, LargeChangesHashAsTheyWereMade) {
  constexpr int kOps = 5000;  // past a batch's slice of ops
  struct Case {
    const char* name;
    std::function<void(Document& a, Document& b)> edit;  // a and b: replicas of alice and bob
  };
  auto bob_types = [](Document& a, Document& b) {
    ObjId t = get_obj(b, ROOT, "text");
    for (int i = 0; i < kOps; ++i) ASSERT_OK(b.splice_text(t, static_cast<uint64_t>(i), 0, "b"));
    b.commit(CommitOptions{std::nullopt, 2});
    ASSERT_OK(a.merge(b));
  };
  const Case cases[] = {
      {"ops naming no other actor",
       [](Document& a, Document&) {
         ObjId t = get_obj(a, ROOT, "text");
         for (int i = 0; i < kOps; ++i) ASSERT_OK(a.splice_text(t, static_cast<uint64_t>(i % 7), 0, "a"));
         a.commit(CommitOptions{std::string("alone"), 3});
       }},
      {"deletes and marks on another's text",
       [&](Document& a, Document& b) {
         bob_types(a, b);
         ObjId t = get_obj(a, ROOT, "text");
         for (int i = 0; i < kOps / 2; ++i) ASSERT_OK(a.splice_text(t, static_cast<uint64_t>(i), 1, ""));
         ASSERT_OK(a.mark(t, 3, 9, "bold", true, ExpandMark::Both));
         a.commit(CommitOptions{std::nullopt, 3});
       }},
      {"values over another's, then a large change naming none",
       [&](Document& a, Document& b) {
         for (int i = 0; i < kOps; ++i) ASSERT_OK(b.put(ROOT, numbered("k", static_cast<uint64_t>(i)), int64_t{i}));
         b.commit(CommitOptions{std::nullopt, 2});
         ASSERT_OK(a.merge(b));
         for (int i = 0; i < kOps; ++i) ASSERT_OK(a.put(ROOT, numbered("k", static_cast<uint64_t>(i)), true));
         a.commit(CommitOptions{std::nullopt, 3});
         Document c = a.fork();
         c.set_actor(actor("carol"));
         for (int i = 0; i < kOps; ++i) ASSERT_OK(c.put(ROOT, numbered("c", static_cast<uint64_t>(i)), int64_t{i}));
         c.commit(CommitOptions{std::nullopt, 4});
         ASSERT_OK(a.merge(c));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document a = doc_for("alice");
    ASSERT_OK(a.put_object(ROOT, "text", ObjType::Text));
    a.commit(CommitOptions{std::nullopt, 1});
    Document b = a.fork();
    b.set_actor(actor("bob"));
    c.edit(a, b);
    const Bytes saved = a.save();
    auto heads = Document::load(saved);
    ASSERT_OK(heads);
    EXPECT_EQ(heads->heads(), a.heads());
    EXPECT_EQ(heads->changes().back().hash, a.changes().back().hash);
    auto on = Document::load(saved);
    ASSERT_OK(on);
    on->set_actor(actor("dave"));
    ASSERT_OK(on->put(ROOT, "d", true));
    on->commit(CommitOptions{std::nullopt, 9});
    EXPECT_EQ(on->last_changes(1)[0].deps, a.heads());
    Document m = doc_for("m");
    ASSERT_OK(m.put(ROOT, "m", true));
    m.commit(CommitOptions{std::nullopt, 9});
    auto other = Document::load(saved);
    ASSERT_OK(other);
    ASSERT_OK(m.merge(*other));
    EXPECT_EQ(other->heads(), a.heads());  // hashed by the merge, kept by it
    ASSERT_OK(m.merge(a));                 // nothing new
    EXPECT_EQ(m.change_count(), a.change_count() + 1);
    EXPECT_EQ(dump(m), dump(*Document::load(m.save())));
  }
}

TEST(WholeLoad, AStoreWritesItsLogAfterLaterChangesAndTruncationsAsAtOnce) {
  std::vector<Document> src = after_load_replicas();
  const Bytes saved = src[0].save();
  enum Step { kAppend, kTruncateAppended, kTruncateLoaded };
  for (Step step : {kAppend, kTruncateAppended, kTruncateLoaded}) {
    SCOPED_TRACE(static_cast<int>(step));
    AfterLoadSink sink;
    detail::Store later, now;
    bool whole = false;
    ASSERT_OK(detail::decode_chunks(saved, {}, later, &whole, &sink));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(later.log_deferred());
    ASSERT_OK(detail::decode_chunks(saved, {}, now, &whole));
    ASSERT_FALSE(now.log_deferred());
    const uint32_t n = static_cast<uint32_t>(now.size());
    const detail::Store::Mark loaded = now.mark();
    // Again the last two changes, as changes of their own (the pools are
    // alike, so their spans hold for both stores).
    detail::ChangeView v;
    for (uint32_t i = n - 2; i < n; ++i) {
      now.read(i, v);
      v.deps = {static_cast<uint32_t>(now.size() - 1)};
      ASSERT_TRUE(later.append(v));
      ASSERT_TRUE(now.append(v));
    }
    if (step == kTruncateAppended) {
      later.truncate(detail::Store::Mark{n + 1, loaded.pool, loaded.keys});
      now.truncate(detail::Store::Mark{n + 1, loaded.pool, loaded.keys});
    }
    if (step == kTruncateLoaded) {
      detail::Store::Mark half{n / 2, loaded.pool, loaded.keys};
      later.truncate(half);
      now.truncate(half);
    }
    EXPECT_TRUE(later.log_deferred() == (step != kTruncateLoaded));
    const detail::Store copy = later;
    EXPECT_EQ(after_load_store_text(later), after_load_store_text(now));
    EXPECT_FALSE(later.log_deferred());
    EXPECT_EQ(after_load_store_text(copy), after_load_store_text(now));
    EXPECT_EQ(later.size(), now.size());
  }
}

// ---- chunks naming hundreds of thousands of actors ----

// The name of the chunk's actor i: distinct, and their byte order far from
// the table's ("31676" before "7919").
std::string many_actor_name(uint64_t i) { return numbered("", i * 7919 % 1000003); }

// A chunk of `n` actors, n < 1000003: actors 1 .. n-1 each put false at a
// root key of their own ("k<i-1>"), one change each, each change on the one
// before (one head throughout); with `last`, actor 0 then deletes every one
// of those keys in one change, each delete's pred another actor's put.
// `past` names, in the last delete's pred, an actor past the table.
Bytes many_actor_chunk(uint64_t n, bool last, bool past = false) {
  const uint64_t puts = n - 1;
  detail::Writer body;
  body.uvar(n);
  for (uint64_t i = 0; i < n; ++i) body.str(many_actor_name(i));
  body.uvar(last ? n : puts);         // changes
  body.uvar(last ? 2 * puts : puts);  // ops
  body.uvar(0);                       // outside deps
  body.uvar(puts);                    // keys
  detail::RleWriter ch_actor, ch_msg, ch_ndeps, ch_deps, ch_nops;
  detail::RleWriter action, obja, key, npred, preda, vtag;
  detail::DeltaWriter ch_seq, ch_start, ch_time, objc, predc;
  for (uint64_t i = 0; i < puts; ++i) {
    ch_actor.put(i + 1);
    ch_seq.put(1);
    ch_start.put(static_cast<int64_t>(i + 1));
    ch_time.put(0);
    ch_msg.put(0);
    ch_ndeps.put(i ? 1 : 0);
    if (i) ch_deps.put(1);
    ch_nops.put(1);
    action.put(0);  // put
    obja.put(0);
    objc.put(0);
    key.put(i);
    npred.put(0);
    vtag.put(1);  // false
  }
  if (last) {
    ch_actor.put(0);
    ch_seq.put(1);
    ch_start.put(static_cast<int64_t>(n));
    ch_time.put(0);
    ch_msg.put(0);
    ch_ndeps.put(1);
    ch_deps.put(1);
    ch_nops.put(puts);
    for (uint64_t i = 0; i < puts; ++i) {
      action.put(1);  // delete
      obja.put(0);
      objc.put(0);
      key.put(i);
      npred.put(1);
      preda.put(past && i + 1 == puts ? n + 1 : i + 2);  // actor i + 1, one-based
      predc.put(static_cast<int64_t>(i + 1));
    }
  }
  auto col = [&](uint8_t id, const Bytes& b) {
    if (b.empty()) return;
    body.uvar(id);
    body.uvar(b.size());
    body.raw(b.data(), b.size());
  };
  col(1, ch_actor.finish());
  col(2, ch_seq.finish());
  col(3, ch_start.finish());
  col(4, ch_time.finish());
  col(5, ch_msg.finish());
  col(7, ch_ndeps.finish());
  col(8, ch_deps.finish());
  col(10, ch_nops.finish());
  col(16, action.finish());
  col(17, obja.finish());
  col(18, objc.finish());
  col(19, key.finish());
  col(23, npred.finish());
  col(24, preda.finish());
  col(25, predc.finish());
  col(26, vtag.finish());
  detail::Writer keys;
  for (uint64_t i = 0; i < puts; ++i) keys.str(numbered("k", i));
  col(40, keys.out());
  return chunk(body);
}

// The hashes of many_actor_chunk's changes in its order, from their
// canonical bytes written out here (docs/crdt-encoding.md): the last
// change lists the other actors by their bytes and names each by its place
// among them.
std::vector<ChangeHash> many_actor_hashes(uint64_t n, bool last) {
  const uint64_t puts = n - 1;
  std::vector<ChangeHash> out;
  detail::Writer w;
  for (uint64_t i = 0; i < puts; ++i) {
    w.clear();
    w.u8('V');
    w.u8(1);
    w.str(many_actor_name(i + 1));
    w.uvar(1);          // seq
    w.uvar(i + 1);      // start op
    w.svar(0);          // time
    w.u8(0);            // no message
    w.uvar(i ? 1 : 0);  // deps
    if (i) w.raw(out.back().bytes.data(), 32);
    w.uvar(0);  // other actors
    w.uvar(1);  // ops
    w.u8(0);    // put
    w.uvar(0);  // at the root
    w.str(numbered("k", i));
    w.uvar(0);  // preds
    w.u8(1);    // false
    out.push_back(detail::sha256(w.view()));
  }
  if (!last) return out;
  std::vector<uint64_t> others(puts);  // by bytes
  for (uint64_t i = 0; i < puts; ++i) others[i] = i + 1;
  std::sort(others.begin(), others.end(),
            [](uint64_t x, uint64_t y) { return many_actor_name(x) < many_actor_name(y); });
  std::vector<uint64_t> ref(n);  // by table index: place among the others, from 1
  for (uint64_t r = 0; r < puts; ++r) ref[others[r]] = r + 1;
  w.clear();
  w.u8('V');
  w.u8(1);
  w.str(many_actor_name(0));
  w.uvar(1);
  w.uvar(n);
  w.svar(0);
  w.u8(0);
  w.uvar(1);
  w.raw(out.back().bytes.data(), 32);
  w.uvar(puts);
  for (uint64_t a : others) w.str(many_actor_name(a));
  w.uvar(puts);
  for (uint64_t i = 0; i < puts; ++i) {
    w.u8(1);  // delete
    w.uvar(0);
    w.str(numbered("k", i));
    w.uvar(1);           // one pred:
    w.uvar(i + 1);       // counter i + 1
    w.uvar(ref[i + 1]);  // of actor i + 1
  }
  out.push_back(detail::sha256(w.view()));
  return out;
}

// A chunk of many actors' changes: its hashes as decoded, and the document
// it loads to the whole-history way and, behind an empty chunk, the ordinary
// way, each with `changes` changes and the last hash as its head.
std::vector<Document> decoded_and_loaded(const Bytes& b, const std::vector<ChangeHash>& hashes, uint64_t changes) {
  std::vector<Document> out;
  auto batch = ChangeBatch::decode(b);
  EXPECT_TRUE(batch.has_value());
  if (batch) {
    EXPECT_TRUE(batch->hashes() == hashes);
  }
  for (const Bytes& bytes : {b, with_empty_chunk(b)}) {
    auto doc = Document::load(bytes);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    EXPECT_EQ(doc->change_count(), changes);
    EXPECT_TRUE(doc->heads() == std::vector<ChangeHash>{hashes.back()});
    out.push_back(std::move(doc).value());
  }
  return out;
}

// A peer's chunk can list as many actors as its bytes hold; matching each
// against all those listed before it would not finish.
TEST(ManyActors, AChunkListingAHundredThousandActorsLoads) {
  constexpr uint64_t kActors = 100'000;
  const Bytes b = many_actor_chunk(kActors, false);
  const std::vector<ChangeHash> hashes = many_actor_hashes(kActors, false);
  // Read the ordinary way too (two chunks are no whole load's).
  const std::vector<Document> docs = decoded_and_loaded(b, hashes, kActors - 1);
  ASSERT_EQ(docs.size(), 2u);
  for (const Document& doc : docs) {
    auto keys = doc.keys(ROOT);
    ASSERT_OK(keys);
    EXPECT_EQ(keys->size(), kActors - 1);
    auto v = doc.get(ROOT, "k12345");
    ASSERT_OK(v);
    ASSERT_TRUE(v->has_value());
    auto info = doc.change_by_hash(hashes[12345]);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->actor, ActorId(many_actor_name(12346)));
  }

  // The same chunk twice in one input: its actors are found again, none
  // added twice, and every change is decoded with the same actors.
  Bytes twice = b;
  twice.insert(twice.end(), b.begin(), b.end());
  detail::Store s;
  ASSERT_OK(detail::decode_chunks(twice, {}, s));
  ASSERT_EQ(s.actors.size(), kActors);
  for (uint64_t i = 0; i < kActors; ++i) ASSERT_EQ(s.actors[i], many_actor_name(i));
  ASSERT_EQ(s.size(), 2 * (kActors - 1));
  for (uint32_t i = 0; i < kActors - 1; ++i) {
    ASSERT_EQ(s.rec(i).actor(), i + 1);
    ASSERT_EQ(s.rec(static_cast<uint32_t>(kActors - 1) + i).actor(), i + 1);
  }
  auto again = ChangeBatch::decode(twice);
  ASSERT_OK(again);
  std::vector<ChangeHash> both(hashes);
  both.insert(both.end(), hashes.begin(), hashes.end());
  EXPECT_TRUE(again->hashes() == both);
}

// One change whose ops name hundreds of thousands of other actors: its
// canonical form lists them by their bytes and names each by its place in
// that list; finding that place by looking through the list for each id
// would not finish.
TEST(ManyActors, AChangeNamingAHundredThousandActorsHashesAsItsBytesSay) {
  constexpr uint64_t kActors = 100'000;
  const Bytes b = many_actor_chunk(kActors, true);
  const std::vector<ChangeHash> hashes = many_actor_hashes(kActors, true);
  const std::vector<Document> docs = decoded_and_loaded(b, hashes, kActors);
  ASSERT_EQ(docs.size(), 2u);
  for (const Document& doc : docs) {
    auto keys = doc.keys(ROOT);
    ASSERT_OK(keys);
    EXPECT_TRUE(keys->empty());
  }
  // Saved and loaded again: the same change, the same hash.
  auto reloaded = Document::load(docs[0].save());
  ASSERT_OK(reloaded);
  EXPECT_TRUE(reloaded->heads() == docs[0].heads());
  EXPECT_EQ(reloaded->change_count(), kActors);

  // An actor past the table in the last pred is refused as such.
  auto bad = Document::load(many_actor_chunk(kActors, true, true));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().display().find("op pred"), std::string::npos) << bad.error().display();
}

}  // namespace
}  // namespace crdt::testing
