// Loaders facing truncated, corrupted, oversized and inconsistent bytes.

#include <map>
#include <random>

#include "runtime/crdt/codec.hpp"
#include "tests/crdt/run_chunk.hpp"
#include "tests/crdt/test_util.hpp"
#include "tests/support/crafted_change.hpp"
#include "tests/support/expanding_snapshot.hpp"

namespace crdt::testing {
namespace {

// n empty changes by one actor, seq 1 to n: run-length coded into a few
// bytes however many.
Bytes empty_changes(uint64_t n) {
  return changes_on(n, [](uint64_t) { return std::vector<uint64_t>{}; });
}

Bytes sample(bool big) {
  Document d = doc_for("a");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  EXPECT_OK(d.splice_text(t, 0, 0, big ? std::string(600, 'x') : std::string("hi")));
  EXPECT_OK(d.mark(t, 0, 2, "b", true, ExpandMark::After));
  EXPECT_OK(d.put(ROOT, "n", int64_t{5}));
  d.commit(CommitOptions{"m", 1});
  Document e = d.fork();
  e.set_actor(actor("e"));
  EXPECT_OK(e.splice_text(t, 1, 1, "\xc3\xa9"));
  EXPECT_OK(e.put(ROOT, "n", 2.0));
  e.commit();
  EXPECT_OK(d.merge(e));
  return d.save();
}

void expect_no_crash(const Bytes& b) {
  auto r = Document::load(b);
  if (r) {
    (void)r->save();
    Document d;
    (void)d.load_incremental(b);
  }
}

TEST(Hostile, EveryTruncationFails) {
  for (bool big : {false, true}) {
    Bytes good = sample(big);
    ASSERT_OK(Document::load(good));
    for (size_t n = 1; n < good.size(); ++n) {
      Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
      EXPECT_FALSE(Document::load(cut)) << n;
    }
  }
}

TEST(Hostile, FlippedBytesNeverCrash) {
  for (bool big : {false, true}) {
    Bytes good = sample(big);
    for (size_t i = 0; i < good.size(); ++i)
      for (uint8_t mask : {0x01, 0x80, 0xff}) {
        Bytes b = good;
        b[i] ^= mask;
        expect_no_crash(b);
      }
  }
  std::mt19937 rng(1);
  for (int i = 0; i < 2000; ++i) {
    Bytes b(rng() % 64);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (b.size() >= 6 && i % 2) {
      b[0] = 'v';
      b[1] = 'k';
      b[2] = 'c';
      b[3] = 'd';
      b[4] = 1;
      b[5] = static_cast<uint8_t>(rng() % 2);
    }
    expect_no_crash(b);
  }
}

TEST(Hostile, HugeCountsAndLengthsAreRefusedBeforeAllocating) {
  {
    detail::Writer body;
    body.uvar(uint64_t{1} << 40);  // actors
    EXPECT_FALSE(Document::load(chunk(body)));
  }
  {
    detail::Writer body;
    body.uvar(0);
    body.uvar(uint64_t{1} << 60);  // changes
    body.uvar(0);
    body.uvar(0);
    body.uvar(0);
    EXPECT_FALSE(Document::load(chunk(body)));
  }
  {
    // A hundred thousand empty changes, run-length coded into a few bytes, stop at
    // the limits the caller sets.
    Bytes b = empty_changes(100000);
    EXPECT_LT(b.size(), 100u);
    LoadLimits small;
    small.max_changes = 1000;
    EXPECT_FALSE(Document::load(b, small));
    auto ok = Document::load(b);
    ASSERT_OK(ok);
    EXPECT_EQ(ok->changes().size(), 100000u);
  }
  {
    // A deflated body claiming far more than it holds.
    detail::Writer w;
    w.raw("vkcd", 4);
    w.u8(1);
    w.u8(1);
    Bytes z = detail::deflate_bytes(Bytes(10, 0));
    detail::Writer head;
    head.uvar(uint64_t{1} << 40);
    w.uvar(head.size() + z.size());
    w.raw(head.out().data(), head.size());
    w.raw(z.data(), z.size());
    EXPECT_FALSE(Document::load(w.out()));
  }
  LoadLimits tiny;
  tiny.max_input_bytes = 10;
  EXPECT_FALSE(Document::load(sample(false), tiny));
}

// Columns of one change by actor "x" (or `actor_name`) with `n` ops, each op given by the
// column values `op` writes for it; deflated like a save.
template <class OpColumns>
Bytes one_change(uint64_t n, const OpColumns& op, const char* actor_name = "x") {
  detail::Writer body;
  body.uvar(1);
  body.str(actor_name);
  body.uvar(1);
  body.uvar(n);
  body.uvar(0);
  body.uvar(1);
  auto col = [&](uint8_t id, const Bytes& b) {
    body.uvar(id);
    body.uvar(b.size());
    body.raw(b.data(), b.size());
  };
  auto rle = [](uint64_t v) {
    detail::RleWriter w;
    w.put(v);
    return w.finish();
  };
  auto delta = [](int64_t v) {
    detail::DeltaWriter w;
    w.put(v);
    return w.finish();
  };
  col(1, rle(0));
  col(2, delta(1));
  col(3, delta(1));
  col(4, delta(0));
  col(5, rle(0));
  col(7, rle(0));
  col(10, rle(n));
  std::map<uint8_t, detail::RleWriter> cols;
  for (uint64_t i = 0; i < n; ++i)
    for (const auto& [id, v] : op(i)) cols[id].put(v);
  for (auto& [id, w] : cols) col(id, w.finish());
  detail::Writer keys;
  keys.str("k");
  col(40, keys.out());
  Bytes z = detail::deflate_bytes(body.out());
  detail::Writer head;
  head.uvar(body.size());
  detail::Writer w;
  w.raw("vkcd", 4);
  w.u8(1);
  w.u8(1);
  w.uvar(head.size() + z.size());
  w.raw(head.out().data(), head.size());
  w.raw(z.data(), z.size());
  return w.out();
}

// `n` puts of 0 at distinct keys would need a key table; `n` puts of the root
// key "k", each replacing the one before, need only a few bytes.
Bytes replacing_puts(uint64_t n) {
  return one_change(n, [](uint64_t i) {
    std::vector<std::pair<uint8_t, uint64_t>> c = {{16, 0}, {17, 0}, {18, 0}, {19, 0}, {23, i ? 1 : 0}};
    if (i) c.insert(c.end(), {{24, 1}, {25, 2}});  // pred: the previous op, counter i (delta 1, zig-zagged)
    c.insert(c.end(), {{26, 1}});                  // false
    return c;
  });
}

// One op deleting `width` elements of a text that does not exist: refused
// when applied, or by its counters before that.
Bytes wide_delete(uint64_t width) {
  return one_change(1, [width](uint64_t) {
    return std::vector<std::pair<uint8_t, uint64_t>>{{16, 4}, {17, 1}, {18, 2}, {20, 1}, {21, 2}, {22, width}};
  });
}

TEST(LoadLimits, WhatExpandsPastTheFrameLimitsIsRefusedAsSuch) {
  const size_t frame = 64 * 1024;
  const LoadLimits limits = LoadLimits::for_frame(frame);
  EXPECT_EQ(limits.max_input_bytes, frame);
  EXPECT_EQ(limits.max_inflated_bytes, frame);
  EXPECT_EQ(limits.max_counters, frame);
  EXPECT_EQ(limits.max_ops, frame / 16);
  EXPECT_EQ(limits.max_changes, frame / 16);
  struct Case {
    const char* what;
    Bytes bytes;
    bool loads_without_limits;
    const char* names;
  } cases[] = {
      // A text of 100,000 characters in a few hundred bytes.
      {"a deflated text", vesk_testing::expanding_snapshot(100000), true, " inflated bytes, at most 65536"},
      {"run-length coded changes", empty_changes(frame / 16 + 1), true, "4097 changes, at most 4096"},
      {"run-length coded ops", replacing_puts(frame / 16 + 1), true, "4097 ops, at most 4096"},
      {"an op's counters", wide_delete(frame + 1), false, "65537 op counters, at most 65536"},
      {"the input itself", Bytes(frame + 1, 0), false, "65537 input bytes, at most 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto loaded = Document::load(c.bytes, limits);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(past_load_limits(loaded.error())) << loaded.error().display();
    EXPECT_NE(loaded.error().display().find(c.names), std::string::npos) << loaded.error().display();
    auto decoded = ChangeBatch::decode(c.bytes, limits);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(past_load_limits(decoded.error()));
    Document d;
    auto taken = d.load_incremental(c.bytes, limits);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(past_load_limits(taken.error()));
    // Without the limits they are documents, or fail as malformed.
    auto plain = Document::load(c.bytes);
    EXPECT_EQ(plain.has_value(), c.loads_without_limits) << (plain ? "" : plain.error().display());
    if (!plain) {
      EXPECT_FALSE(past_load_limits(plain.error()));
    }
  }
  // Just within them, the same kinds of documents load.
  EXPECT_OK(Document::load(vesk_testing::expanding_snapshot(60000), limits));
  EXPECT_OK(Document::load(empty_changes(frame / 16), limits));
  EXPECT_OK(Document::load(replacing_puts(frame / 16), limits));
  EXPECT_OK(Document::load(sample(true), limits));
  // Malformed input is not a limit's business.
  Bytes cut = sample(true);
  cut.resize(cut.size() / 2);
  auto bad = Document::load(cut, limits);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(past_load_limits(bad.error()));
}

TEST(LoadLimits, AnExpandingTextIsAValidDocument) {
  auto d = Document::load(vesk_testing::expanding_snapshot(1000));
  ASSERT_OK(d);
  EXPECT_EQ(text_of(*d, get_obj(*d, ROOT, "t")), std::string(1000, 'a'));
}

TEST(ChangeBatch, TellsWhatItBuildsOnAndAppliesAsTheBytesWould) {
  Document d = doc_for("a");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  d.commit();
  Bytes first = d.save_incremental();
  EXPECT_OK(d.splice_text(t, 0, 0, "hi"));
  d.commit();
  EXPECT_OK(d.splice_text(t, 2, 0, "!"));
  d.commit();
  Bytes later = d.save_incremental();
  std::vector<ChangeInfo> all = d.changes();
  ASSERT_EQ(all.size(), 3u);

  auto whole = ChangeBatch::decode(d.save());
  ASSERT_OK(whole);
  EXPECT_EQ(whole->size(), 3u);
  EXPECT_TRUE(whole->outside_deps().empty());
  EXPECT_EQ(whole->roots(), std::vector<ChangeHash>{all[0].hash});

  auto tail = ChangeBatch::decode(later);
  ASSERT_OK(tail);
  EXPECT_EQ(tail->hashes(), (std::vector<ChangeHash>{all[1].hash, all[2].hash}));
  EXPECT_EQ(tail->outside_deps(), std::vector<ChangeHash>{all[0].hash});
  EXPECT_TRUE(tail->roots().empty());
  // Two chunks in one input: the second's dep on the first is not outside.
  Bytes both = first;
  both.insert(both.end(), later.begin(), later.end());
  auto joined = ChangeBatch::decode(both);
  ASSERT_OK(joined);
  EXPECT_TRUE(joined->outside_deps().empty());

  Document e = doc_for("e");
  ASSERT_OK(e.load_incremental(std::move(*tail)));
  EXPECT_EQ(e.missing_deps(), std::vector<ChangeHash>{all[0].hash});  // queued, as the bytes would be
  auto head = ChangeBatch::decode(first);
  ASSERT_OK(head);
  ASSERT_OK(e.load_incremental(std::move(*head)));
  EXPECT_EQ(e.heads(), d.heads());
  EXPECT_EQ(text_of(e, t), "hi!");
  EXPECT_FALSE(ChangeBatch::decode(Bytes{1, 2, 3}));
}

// A change's first counter is one past the greatest counter of what it
// builds on: one that starts further on would leave every later writer
// fewer counters, and one near 2^40 none at all. An incremental load and a
// whole load refuse it whole, and the document can still be written.
TEST(Hostile, AChangeWhoseCountersJumpIsRefusedWhole) {
  Document base = doc_for("base");
  EXPECT_OK(base.put(ROOT, "a", int64_t{1}));
  base.commit();
  const uint64_t next = base.changes().back().start_op + 1;
  const struct {
    const char* name;
    uint64_t start;
    bool taken;
  } cases[] = {
      {"right after", next, true},
      {"one further", next + 1, false},
      {"just below the limit", (uint64_t{1} << 40) - 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes change = vesk_testing::crafted_change("x", 1, c.start, base.heads(), "k");
    Bytes both = base.save();
    both.insert(both.end(), change.begin(), change.end());
    Document incremental = base.fork();
    auto st = incremental.load_incremental(change);
    EXPECT_EQ(st.has_value(), c.taken);
    auto whole = Document::load(both);
    EXPECT_EQ(whole.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(incremental.heads(), whole->heads());
      Document merged = base.fork();
      EXPECT_OK(merged.merge(*whole));
    } else {
      EXPECT_THAT(st.error().display(), ::testing::HasSubstr("change counters jump past what the change builds on"));
      EXPECT_THAT(whole.error().display(), ::testing::HasSubstr("change counters jump past what the change builds on"));
      EXPECT_EQ(incremental.heads(), base.heads());
    }
    // What is written next starts right after what the document holds.
    const uint64_t top = incremental.changes().back().start_op;
    EXPECT_OK(incremental.put(ROOT, "after", int64_t{2}));
    incremental.commit();
    EXPECT_EQ(incremental.changes().back().start_op, top + 1);
  }
}

TEST(Hostile, UnsupportedVersionIsNamed) {
  Bytes b = sample(false);
  b[4] = 9;
  auto r = Document::load(b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("version 9"), std::string::npos);
}

// The hashes of the last n changes of d, in byte order (as heads() gives).
std::vector<ChangeHash> last_hashes(const Document& d, size_t n) {
  std::vector<ChangeHash> out;
  for (const ChangeInfo& c : d.last_changes(n)) out.push_back(c.hash);
  std::sort(out.begin(), out.end());
  return out;
}

// Two changes by "y": an empty one, then one deleting from a text that is
// not there; taken after others, the first is applied and the second fails,
// so the history is rolled back to before them and indexed again.
Bytes failing_pair() {
  detail::Writer body;
  body.uvar(1);
  body.str("y");
  body.uvar(2);
  body.uvar(1);
  body.uvar(0);
  body.uvar(1);
  auto col = [&](uint8_t id, const Bytes& b) {
    body.uvar(id);
    body.uvar(b.size());
    body.raw(b.data(), b.size());
  };
  auto rle = [](std::vector<uint64_t> v) {
    detail::RleWriter w;
    for (uint64_t x : v) w.put(x);
    return w.finish();
  };
  detail::DeltaWriter seq, start;
  for (int64_t i : {1, 2}) {
    seq.put(i);
    start.put(i);
  }
  col(1, rle({0, 0}));
  col(2, seq.finish());
  col(3, start.finish());
  col(4, rle({0, 0}));
  col(5, rle({0, 0}));
  col(7, rle({0, 1}));
  col(8, rle({1}));
  col(10, rle({0, 1}));
  // A delete (4) in y@1 of y@1, which never made anything.
  col(16, rle({4}));
  col(17, rle({1}));
  col(18, rle({2}));
  col(20, rle({1}));
  col(21, rle({2}));
  col(22, rle({1}));
  detail::Writer keys;
  keys.str("k");
  col(40, keys.out());
  return chunk(body);
}

// The heads of `bytes` loaded in one piece, loaded the ordinary way (an
// empty chunk after them), and taken by an empty document; then after a
// failing load rolls the last back. All the same, and `want`.
void expect_heads(const Bytes& bytes, size_t want_count) {
  auto whole = Document::load(bytes);
  ASSERT_OK(whole);
  Bytes two = with_empty_chunk(bytes);
  auto ordinary = Document::load(two);
  ASSERT_OK(ordinary);
  Document taken;
  ASSERT_OK(taken.load_incremental(bytes));
  const std::vector<ChangeHash> want = last_hashes(*whole, want_count);
  EXPECT_EQ(whole->heads(), want);
  EXPECT_EQ(ordinary->heads(), want);
  EXPECT_EQ(taken.heads(), want);
  EXPECT_EQ(ordinary->save(), whole->save());
  EXPECT_EQ(taken.save(), whole->save());
  {
    auto failed = taken.load_incremental(failing_pair());
    ASSERT_FALSE(failed);
    // Refused when applied: the history had the first change of the pair.
    EXPECT_NE(failed.error().display().find("unknown"), std::string::npos) << failed.error().display();
  }
  EXPECT_EQ(taken.heads(), want);
  EXPECT_EQ(taken.change_count(), whole->change_count());
  EXPECT_EQ(taken.save(), whole->save());
  // A copy goes on from the same heads: a change of its own is on all of them.
  Document copy = taken.fork();
  copy.set_actor(actor("z"));
  ASSERT_OK(copy.put(ROOT, "k", int64_t{1}));
  copy.commit();
  const std::vector<ChangeHash> last = last_hashes(copy, 1);
  EXPECT_EQ(copy.heads(), last);
  EXPECT_EQ(copy.last_changes(1)[0].deps, want);
}

// A peer's chunk can hold very many changes on nothing, each a head, and
// then a change on all of them, or changes each merging two: a head looked
// for among them all, or taken out from among them, would not finish.
TEST(Hostile, VeryManyHeadsGoAtTheCostOfTheirDeps) {
  constexpr uint64_t kRoots = 100'000;
  {
    SCOPED_TRACE("one change on all");
    expect_heads(changes_on(kRoots + 1,
                            [&](uint64_t i) {
                              std::vector<uint64_t> d;
                              if (i == kRoots)
                                for (uint64_t back = 1; back <= kRoots; ++back) d.push_back(back);
                              return d;
                            }),
                 1);
  }
  {
    // Change kRoots + j merges roots 2j and 2j + 1, the oldest heads left.
    SCOPED_TRACE("each on two");
    constexpr uint64_t kMerges = kRoots / 2;
    expect_heads(changes_on(kRoots + kMerges,
                            [&](uint64_t i) {
                              std::vector<uint64_t> d;
                              if (i >= kRoots) {
                                const uint64_t j = i - kRoots;
                                d = {i - 2 * j, i - 2 * j - 1};
                              }
                              return d;
                            }),
                 kMerges);
  }
  {
    // The same, merging the newest roots, and then the merges in pairs
    // down to one: the heads go from many to few again.
    SCOPED_TRACE("a tree of merges");
    constexpr uint64_t kLeaves = 1 << 16;
    expect_heads(changes_on(2 * kLeaves - 1,
                            [&](uint64_t i) {
                              std::vector<uint64_t> d;
                              if (i >= kLeaves) {
                                // Node i merges nodes 2(i - kLeaves) and 2(i - kLeaves) + 1.
                                const uint64_t a = 2 * (i - kLeaves);
                                d = {i - a - 1, i - a};
                              }
                              return d;
                            }),
                 1);
  }
  {
    SCOPED_TRACE("roots only");
    expect_heads(changes_on(kRoots, [](uint64_t) { return std::vector<uint64_t>{}; }), kRoots);
  }
}

// Values of the root key "k" from one change by `actor_name`: `n` puts of
// uint from + i, each on nothing (all of them conflicting).
Bytes conflicting_puts(uint64_t n, const char* actor_name = "x", uint64_t from = 0) {
  return one_change(
      n,
      [from](uint64_t i) {
        return std::vector<std::pair<uint8_t, uint64_t>>{{16, 0}, {17, 0}, {18, 0},       {19, 0},
                                                         {23, 0}, {26, 4}, {28, from + i}};
      },
      actor_name);
}

std::optional<uint64_t> get_uint(const Document& d, std::string_view key) {
  auto v = d.get(ROOT, key);
  EXPECT_TRUE(v.has_value());
  if (!v || !v->has_value()) return std::nullopt;
  return (*v)->uint64();
}

std::vector<uint64_t> all_uints(const Document& d, std::string_view key) {
  std::vector<uint64_t> out;
  auto all = d.get_all(ROOT, key);
  EXPECT_TRUE(all.has_value());
  if (all)
    for (const Value& v : *all) out.push_back(v.uint64().value_or(~uint64_t{0}));
  return out;
}

// One key put very many times: each put goes after the values before it
// (the largest id), and hides them by binary search on their ids.
TEST(Hostile, OneKeyPutVeryManyTimes) {
  constexpr uint64_t kPuts = 300'000;
  {
    SCOPED_TRACE("in one change");
    Document d = doc_for("a");
    for (uint64_t i = 0; i < kPuts; ++i) ASSERT_OK(d.put(ROOT, "k", i));
    EXPECT_EQ(get_uint(d, "k"), kPuts - 1);
    EXPECT_EQ(all_uints(d, "k"), std::vector<uint64_t>{kPuts - 1});
    d.commit();
    for (uint64_t i = 0; i < kPuts; ++i) ASSERT_OK(d.put(ROOT, "k", kPuts + i));
    EXPECT_EQ(get_uint(d, "k"), 2 * kPuts - 1);
    EXPECT_EQ(d.rollback(), kPuts);
    EXPECT_EQ(get_uint(d, "k"), kPuts - 1);
    EXPECT_EQ(all_uints(d, "k"), std::vector<uint64_t>{kPuts - 1});
    const Bytes saved = d.save();
    auto loaded = Document::load(saved);
    ASSERT_OK(loaded);
    EXPECT_EQ(get_uint(*loaded, "k"), kPuts - 1);
    EXPECT_EQ(all_uints(*loaded, "k"), std::vector<uint64_t>{kPuts - 1});
    EXPECT_EQ(loaded->save(), saved);
    EXPECT_EQ(dump(*loaded), dump(d));
    // A counter over all those values, increased very many times.
    ASSERT_OK(d.put(ROOT, "k", Counter{10}));
    constexpr uint64_t kIncrements = 100'000;
    for (uint64_t i = 0; i < kIncrements; ++i) ASSERT_OK(d.increment(ROOT, "k", 2));
    auto c = d.get_all(ROOT, "k");
    ASSERT_OK(c);
    ASSERT_EQ(c->size(), 1u);
    const Counter* counter = (*c)[0].scalar() ? std::get_if<Counter>((*c)[0].scalar()) : nullptr;
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->value, static_cast<int64_t>(10 + 2 * kIncrements));
    d.rollback();
    EXPECT_EQ(all_uints(d, "k"), std::vector<uint64_t>{kPuts - 1});
    EXPECT_FALSE(d.increment(ROOT, "k", 1));
  }
  {
    SCOPED_TRACE("across changes");
    constexpr uint64_t kChanges = 100'000;
    Document d = doc_for("a");
    for (uint64_t i = 0; i < kChanges; ++i) {
      ASSERT_OK(d.put(ROOT, "k", i));
      d.commit();
    }
    EXPECT_EQ(all_uints(d, "k"), std::vector<uint64_t>{kChanges - 1});
    const Bytes saved = d.save();
    Bytes two = with_empty_chunk(saved);
    for (const Bytes* b : {&saved, static_cast<const Bytes*>(&two)}) {
      auto loaded = Document::load(*b);
      ASSERT_OK(loaded);
      EXPECT_EQ(all_uints(*loaded, "k"), std::vector<uint64_t>{kChanges - 1});
      EXPECT_EQ(loaded->save(), saved);
      EXPECT_EQ(loaded->heads(), d.heads());
    }
  }
  {
    SCOPED_TRACE("each replacing the one before, loaded");
    const Bytes b = replacing_puts(kPuts);
    Bytes two = with_empty_chunk(b);
    for (const Bytes* bytes : {&b, static_cast<const Bytes*>(&two)}) {
      auto d = Document::load(*bytes);
      ASSERT_OK(d);
      auto all = d->get_all(ROOT, "k");
      ASSERT_OK(all);
      ASSERT_EQ(all->size(), 1u);
      EXPECT_EQ((*all)[0].boolean(), false);
      d->set_actor(actor("b"));
      ASSERT_OK(d->put(ROOT, "k", uint64_t{7}));
      EXPECT_EQ(all_uints(*d, "k"), std::vector<uint64_t>{7});
      d->rollback();
      all = d->get_all(ROOT, "k");
      ASSERT_OK(all);
      ASSERT_EQ(all->size(), 1u);
      EXPECT_EQ((*all)[0].boolean(), false);
    }
  }
  {
    // One op then hides them all: its preds are found among them by id.
    SCOPED_TRACE("conflicting, loaded");
    constexpr uint64_t kValues = 100'000;
    std::vector<uint64_t> all(kValues);
    for (uint64_t i = 0; i < kValues; ++i) all[i] = kValues - 1 - i;  // the latest first
    const Bytes b = conflicting_puts(kValues);
    Bytes two = with_empty_chunk(b);
    for (const Bytes* bytes : {&b, static_cast<const Bytes*>(&two)}) {
      auto d = Document::load(*bytes);
      ASSERT_OK(d);
      EXPECT_EQ(get_uint(*d, "k"), kValues - 1);
      EXPECT_EQ(all_uints(*d, "k"), all);
      d->set_actor(actor("b"));
      ASSERT_OK(d->put(ROOT, "k", uint64_t{kValues}));
      EXPECT_EQ(all_uints(*d, "k"), std::vector<uint64_t>{kValues});
      d->rollback();
      EXPECT_EQ(all_uints(*d, "k"), all);
      ASSERT_OK(d->delete_key(ROOT, "k"));
      EXPECT_EQ(all_uints(*d, "k"), std::vector<uint64_t>{});
      d->rollback();
      EXPECT_EQ(all_uints(*d, "k"), all);
      ASSERT_OK(d->put(ROOT, "k", uint64_t{kValues}));
      d->commit();
      EXPECT_EQ(all_uints(*d, "k"), std::vector<uint64_t>{kValues});
      const Bytes saved = d->save();
      auto again = Document::load(saved);
      ASSERT_OK(again);
      EXPECT_EQ(all_uints(*again, "k"), std::vector<uint64_t>{kValues});
      EXPECT_EQ(again->save(), saved);
    }
  }
  {
    // Other actors' values of the same counters come in among them: "w"'s
    // after each of "x"'s, "z"'s before.
    SCOPED_TRACE("conflicting, interleaved");
    constexpr uint64_t kValues = 3000;
    constexpr uint64_t kW = 1'000'000, kZ = 2'000'000;
    std::vector<uint64_t> all;
    for (uint64_t c = kValues; c-- > 0;) all.insert(all.end(), {kZ + c, c, kW + c});
    auto d = Document::load(conflicting_puts(kValues));
    ASSERT_OK(d);
    ASSERT_OK(d->load_incremental(conflicting_puts(kValues, "w", kW)));
    ASSERT_OK(d->load_incremental(conflicting_puts(kValues, "z", kZ)));
    EXPECT_EQ(get_uint(*d, "k"), kZ + kValues - 1);
    EXPECT_EQ(all_uints(*d, "k"), all);
    const Bytes saved = d->save();
    auto again = Document::load(saved);
    ASSERT_OK(again);
    EXPECT_EQ(all_uints(*again, "k"), all);
    EXPECT_EQ(again->save(), saved);
    Document other = Document::load(conflicting_puts(kValues, "z", kZ)).value();
    ASSERT_OK(other.merge(*d));
    EXPECT_EQ(all_uints(other, "k"), all);
    d->set_actor(actor("b"));
    ASSERT_OK(d->put(ROOT, "k", uint64_t{1}));
    EXPECT_EQ(all_uints(*d, "k"), std::vector<uint64_t>{1});
    d->rollback();
    EXPECT_EQ(all_uints(*d, "k"), all);
  }
}

}  // namespace
}  // namespace crdt::testing
