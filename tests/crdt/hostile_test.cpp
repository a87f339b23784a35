// Loaders facing truncated, corrupted, oversized and inconsistent bytes.

#include <map>
#include <random>

#include "runtime/crdt/codec.hpp"
#include "tests/crdt/test_util.hpp"
#include "tests/support/expanding_snapshot.hpp"

namespace crdt::testing {
namespace {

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
      b[0] = 'v'; b[1] = 'k'; b[2] = 'c'; b[3] = 'd'; b[4] = 1; b[5] = static_cast<uint8_t>(rng() % 2);
    }
    expect_no_crash(b);
  }
}

// A chunk body in the raw (not deflated) form, from its parts.
Bytes chunk(const detail::Writer& body) {
  detail::Writer w;
  w.raw("vkcd", 4);
  w.u8(1);
  w.u8(0);
  w.uvar(body.size());
  w.raw(body.out().data(), body.size());
  return w.out();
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
    detail::Writer body;
    body.uvar(1);
    body.str("x");
    body.uvar(100000);
    body.uvar(0);
    body.uvar(0);
    body.uvar(0);
    auto col = [&](uint8_t id, const Bytes& b) {
      body.uvar(id);
      body.uvar(b.size());
      body.raw(b.data(), b.size());
    };
    detail::RleWriter actor, zero;
    detail::DeltaWriter seq, start;
    for (int i = 0; i < 100000; ++i) {
      actor.put(0);
      zero.put(0);
      seq.put(i + 1);
      start.put(i + 1);
    }
    col(1, actor.finish());
    col(2, seq.finish());
    col(3, start.finish());
    Bytes z = zero.finish();
    col(4, z);
    col(5, z);
    col(7, z);
    col(10, z);
    Bytes b = chunk(body);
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

// Columns of one change by actor "x" with `n` ops, each op given by the
// column values `op` writes for it; deflated like a save.
template <class OpColumns>
Bytes one_change(uint64_t n, const OpColumns& op) {
  detail::Writer body;
  body.uvar(1);
  body.str("x");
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
    c.insert(c.end(), {{26, 1}});                   // false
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

Bytes empty_changes(uint64_t n) {
  detail::Writer body;
  body.uvar(1);
  body.str("x");
  body.uvar(n);
  body.uvar(0);
  body.uvar(0);
  body.uvar(0);
  auto col = [&](uint8_t id, const Bytes& b) {
    body.uvar(id);
    body.uvar(b.size());
    body.raw(b.data(), b.size());
  };
  detail::RleWriter actor_col, zero;
  detail::DeltaWriter seq, start;
  for (uint64_t i = 0; i < n; ++i) {
    actor_col.put(0);
    zero.put(0);
    seq.put(static_cast<int64_t>(i + 1));
    start.put(static_cast<int64_t>(i + 1));
  }
  col(1, actor_col.finish());
  col(2, seq.finish());
  col(3, start.finish());
  Bytes z = zero.finish();
  col(4, z);
  col(5, z);
  col(7, z);
  col(10, z);
  return chunk(body);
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

TEST(Hostile, UnsupportedVersionIsNamed) {
  Bytes b = sample(false);
  b[4] = 9;
  auto r = Document::load(b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("version 9"), std::string::npos);
}

}  // namespace
}  // namespace crdt::testing
