// Saved documents across versions of the engine. The format did not change
// when deflate's effort did (level 9 before, level 6 with shorter chains
// now): documents saved by the engine before load now with the same heads
// and contents, and what it saves now is the same chunk but for the deflate
// stream, which any inflater reads whatever the level that wrote it. So the
// bodies compared here, inflated, are byte for byte the ones the engine
// before wrote and read, and the ordinary decoder (load_incremental,
// ChangeBatch::decode), which did not change, reads the new bytes too.

#include <string>
#include <vector>

#include "runtime/crdt/codec.hpp"
#include "tests/crdt/saved_documents.hpp"
#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

struct SavedBefore {
  const char* name;
  Bytes bytes;
  Bytes more;  // changes after `bytes`, saved incrementally (or none)
  std::vector<std::string> heads;
  size_t changes;
};

#include "tests/crdt/saved_before.inc"

// A chunk's flags and its body, inflated when it is deflated.
struct Body {
  uint8_t flags = 0xff;
  Bytes raw;
  bool operator==(const Body&) const = default;
};

Body body_of(ByteView chunk) {
  detail::Reader r(chunk);
  (void)r.take(5);  // magic, version
  Body b;
  b.flags = r.u8();
  ByteView body = r.take(r.uvar());
  EXPECT_TRUE(r.ok() && r.done());
  if (!(b.flags & 1)) {
    b.raw.assign(body.begin(), body.end());
    return b;
  }
  detail::Reader br(body);
  const uint64_t len = br.uvar();
  auto raw = detail::inflate_bytes(br.take(br.remaining()), len);
  EXPECT_TRUE(raw && raw->size() == len);
  if (raw) b.raw = std::move(*raw);
  return b;
}

std::vector<std::string> hex_heads(const Document& d) {
  std::vector<std::string> out;
  for (const ChangeHash& h : d.heads()) out.push_back(h.to_hex());
  return out;
}

Document remade(const std::string& name) {
  if (name == "text") return saved::text();
  if (name == "maps") return saved::maps();
  if (name == "tiny") return saved::tiny();
  auto [base, more] = saved::incremental();
  Document d = Document::load(base).value();
  EXPECT_OK(d.load_incremental(more));
  return d;
}

TEST(SavedBefore, LoadsWithTheSameHeadsAndSavesTheSameBody) {
  for (const SavedBefore& f : kSavedBefore) {
    SCOPED_TRACE(f.name);
    Bytes all = f.bytes;
    all.insert(all.end(), f.more.begin(), f.more.end());
    auto whole = Document::load(all);
    ASSERT_OK(whole);
    auto in_steps = Document::load(f.bytes);
    ASSERT_OK(in_steps);
    if (!f.more.empty()) ASSERT_OK(in_steps->load_incremental(f.more));
    Document ordinary;
    ASSERT_OK(ordinary.load_incremental(all));
    for (const Document* d : {&*whole, &*in_steps, &ordinary}) {
      EXPECT_EQ(hex_heads(*d), f.heads);
      EXPECT_EQ(d->change_count(), f.changes);
    }
    // Made again now: the same history, state and body.
    Document now = remade(f.name);
    EXPECT_EQ(hex_heads(now), f.heads);
    EXPECT_EQ(dump(now), dump(*whole));
    const Bytes saved = now.save();
    EXPECT_EQ(body_of(saved), body_of(Document::load(all)->save()));
    if (f.more.empty()) {
      EXPECT_EQ(body_of(saved), body_of(f.bytes));
      // Only the deflate stream may differ from the bytes of before.
      if (!(body_of(f.bytes).flags & 1)) {
        EXPECT_EQ(saved, f.bytes);
      }
    } else {
      EXPECT_EQ(body_of(Document::load(f.bytes)->save()), body_of(f.bytes));
      // A small incremental save is not deflated: the very bytes of before.
      EXPECT_EQ(saved::incremental().second, f.more);
    }
    // And what is saved now loads, the whole way and the ordinary way (the
    // decoder of before, unchanged), as a batch too, with the same heads.
    auto back = Document::load(saved);
    ASSERT_OK(back);
    EXPECT_EQ(hex_heads(*back), f.heads);
    EXPECT_EQ(dump(*back), dump(now));
    Document back_ordinary;
    ASSERT_OK(back_ordinary.load_incremental(saved));
    EXPECT_EQ(hex_heads(back_ordinary), f.heads);
    auto batch = ChangeBatch::decode(saved);
    ASSERT_OK(batch);
    EXPECT_EQ(batch->size(), f.changes);
  }
}

// The saved bodies are deflated a column at a time, never joined: the stream
// must be the one the engine before made of the body joined, small bodies and
// those past the default search's 512 KiB alike.
TEST(SavedNow, DeflatesTheBodyAsTheBodyJoined) {
  Document big;
  big.set_actor(ActorId("aa"));
  auto t = big.put_object(ROOT, "text", ObjType::Text);
  ASSERT_OK(t);
  std::string words;
  for (int i = 0; words.size() < (size_t{700} << 10); ++i) words += "word " + std::to_string(i * 7919 % 100003) + " ";
  ASSERT_OK(big.splice_text(*t, 0, 0, words));
  big.commit();
  for (const Bytes& saved : {saved::text().save(), saved::maps().save(), big.save()}) {
    detail::Reader r(saved);
    (void)r.take(5);
    ASSERT_EQ(r.u8(), 1);  // deflated
    detail::Reader body(r.take(r.uvar()));
    const uint64_t len = body.uvar();
    const ByteView z = body.take(body.remaining());
    auto raw = detail::inflate_bytes(z, len);
    ASSERT_TRUE(raw && raw->size() == len);
    EXPECT_EQ(detail::deflate_bytes(*raw), Bytes(z.begin(), z.end()));
  }
  EXPECT_GT(body_of(big.save()).raw.size(), size_t{512} << 10);
}

}  // namespace
}  // namespace crdt::testing
