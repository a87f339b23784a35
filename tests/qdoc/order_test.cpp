/*
 * Checks the byte-string keys that put blocks in order, on plain values without a document. A key
 * from between() must fit between two neighbours, key_for() also takes an id, and chain_key()
 * numbers a run of keys from one root. Fixed edge cases come first, then long series of inserts
 * whose order, and for chains length, must hold.
 */
#include "runtime/qdoc/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace qdoc::order {
namespace {

using crdt::Bytes;
using crdt::ByteView;

Bytes B(std::initializer_list<uint8_t> b) { return Bytes(b); }

Bytes with_suffix(Bytes key, std::string_view suffix) {
  key.insert(key.end(), suffix.begin(), suffix.end());
  return key;
}

TEST(OrderKeys, NewKeysLieStrictlyBetweenWhateverFollowsThem) {
  struct Case {
    Bytes lo;
    std::optional<Bytes> hi;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{}, B({1})},
      {{}, B({0, 1})},
      {{}, B({0, 0, 7})},
      {B({10}), B({11})},
      {B({10}), B({12})},
      {B({10, 255, 255}), B({11})},
      {B({255}), std::nullopt},
      {B({255, 255}), std::nullopt},
      {B({10}), B({10, 1})},
      {B({10, 3}), B({10, 3, 0, 1})},
  };
  for (const Case& c : cases) {
    {
      std::optional<ByteView> hi;
      if (c.hi) hi = ByteView(*c.hi);
      Bytes k = between(c.lo, hi);
      // Whatever is appended to a key must not carry it past hi: for {10} and {10, 1} the result
      // has to stay below {10, 1} with each suffix.
      for (std::string_view suffix : {"", "\x01", "ffffffffffffffff-99"}) {
        Bytes full = with_suffix(k, suffix);
        EXPECT_LT(c.lo, full);
        if (c.hi) {
          EXPECT_LT(full, *c.hi);
        }
      }
      ASSERT_FALSE(k.empty());
      // A key ending in zero could leave no room below it: nothing lies between {5} and {5, 0}.
      EXPECT_NE(k.back(), 0);
    }
  }
}

TEST(OrderKeys, RandomInsertsKeepEveryKeyInItsPlace) {
  std::mt19937 rng(7);
  std::vector<Bytes> keys;  // sorted
  for (int i = 0; i < 3000; ++i) {
    size_t at = keys.empty() ? 0 : rng() % (keys.size() + 1);  // insert before index `at`
    Bytes lo = at == 0 ? Bytes{} : keys[at - 1];
    std::optional<ByteView> hi;
    if (at < keys.size()) hi = ByteView(keys[at]);
    Bytes key = key_for(lo, hi, "id" + std::to_string(i));
    keys.insert(keys.begin() + static_cast<ptrdiff_t>(at), key);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Sorted order alone would let equal keys through.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// A 100 by 100 table is 10,000 inserts, each after the previous one and
// before the same next block: the keys stay short and in order.
TEST(OrderKeys, ARunOfInsertsStaysShortAndInOrder) {
  Bytes root = key_for({}, std::nullopt, "0000000000000000-1");
  Bytes hi = key_for(root, std::nullopt, "0000000000000000-2");
  Bytes prev = root;
  for (uint64_t n = 1; n <= 70000; ++n) {
    Bytes key = chain_key(root, n, "0123456789abcdef-" + std::to_string(n));
    ASSERT_LT(prev, key);
    ASSERT_LT(key, hi);
    ASSERT_LT(key.size(), root.size() + 30);
    prev = key;
  }
}

TEST(OrderKeys, KeysOnlyAPeerCouldWriteGetAResultAfterTheLowerOne) {
  // Equal neighbours, neighbours out of order, an upper key of zeros.
  for (auto [lo, hi] : {std::pair{B({5}), B({5})}, std::pair{B({9}), B({3})}, std::pair{Bytes{}, B({0, 0})}}) {
    // Only the lower bound is checked, as these pairs promise nothing about the upper one.
    Bytes k = between(lo, ByteView(hi));
    EXPECT_LT(lo, k);
  }
}

}  // namespace
}  // namespace qdoc::order
