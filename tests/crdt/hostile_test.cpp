// Loaders facing truncated, corrupted, oversized and inconsistent bytes.

#include <random>

#include "runtime/crdt/codec.hpp"
#include "tests/crdt/test_util.hpp"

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

TEST(Hostile, UnsupportedVersionIsNamed) {
  Bytes b = sample(false);
  b[4] = 9;
  auto r = Document::load(b);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("version 9"), std::string::npos);
}

}  // namespace
}  // namespace crdt::testing
