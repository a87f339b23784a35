// Maps with many keys and documents with many objects read the same however
// they got there: keys and objects added in a transaction and rolled back,
// copies by fork and by load, and remote changes merged in between.

#include <random>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

// Keys sharing a long prefix, as block ids do.
std::string block_key(uint64_t n) { return numbered("a2182bd52d6ecd2f-", n); }

TEST(LargeMap, KeysAndObjectsTakenBackReadAsNeverMade) {
  std::mt19937 rng(7);
  Document d = doc_for("a");
  auto blocks = d.put_object(ROOT, "blocks", ObjType::Map);
  ASSERT_OK(blocks);
  for (uint64_t i = 0; i < 300; ++i) {
    auto b = d.put_object(*blocks, block_key(i), ObjType::Map);
    ASSERT_OK(b);
    ASSERT_OK(d.put(*b, "kind", Scalar(std::string("paragraph"))));
  }
  d.commit();
  Document peer = d.fork();
  peer.set_actor(actor("b"));

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string before = dump(d);
    // New keys (and objects under them), overwrites and deletions, all
    // taken back; some rounds make enough objects to outgrow the tables.
    const int edits = round % 4 == 0 ? 1500 : 20;
    for (int k = 0; k < edits; ++k) {
      const uint64_t n = rng() % (round % 4 == 0 ? 3000 : 600);
      switch (rng() % 3) {
        case 0: ASSERT_TRUE(d.put_object(*blocks, block_key(n), rng() % 2 ? ObjType::Map : ObjType::Text).has_value()); break;
        case 1: ASSERT_OK(d.put(*blocks, block_key(n), Scalar(int64_t(n)))); break;
        case 2: ASSERT_OK(d.delete_key(*blocks, block_key(n))); break;
      }
    }
    d.rollback();
    ASSERT_EQ(dump(d), before);

    // Committed edits from both sides, merged; the copies read alike.
    for (int k = 0; k < 5; ++k) {
      ASSERT_TRUE(d.put_object(*blocks, block_key(300 + rng() % 300), ObjType::Map).has_value());
      ASSERT_OK(peer.delete_key(*blocks, block_key(rng() % 600)));
    }
    d.commit();
    peer.commit();
    ASSERT_OK(d.merge(peer));
    ASSERT_OK(peer.merge(d));
    ASSERT_EQ(dump(d), dump(peer));
    auto loaded = Document::load(d.save());
    ASSERT_OK(loaded);
    ASSERT_EQ(dump(*loaded), dump(d));
    ASSERT_EQ(dump(d.fork()), dump(d));
  }
}

}  // namespace
}  // namespace crdt::testing
