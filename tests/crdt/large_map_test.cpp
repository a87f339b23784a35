// Maps with many keys and documents with many objects read the same however
// they got there: keys and objects added in a transaction and rolled back,
// copies by fork and by load, and remote changes merged in between.

#include <algorithm>
#include <map>
#include <random>
#include <vector>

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
        case 0:
          ASSERT_TRUE(d.put_object(*blocks, block_key(n), rng() % 2 ? ObjType::Map : ObjType::Text).has_value());
          break;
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

// What a map reads as, checked against the model of what it should hold:
// keys() and entries() in byte order, entries_unordered() as the same set,
// get() and length().
void expect_map_reads(const Document& d, const ObjId& map, const std::map<std::string, int64_t>& want) {
  auto keys = d.keys(map);
  ASSERT_OK(keys);
  std::vector<std::string> want_keys;
  for (const auto& [k, v] : want) want_keys.push_back(k);
  ASSERT_EQ(*keys, want_keys);
  auto entries = d.entries(map);
  ASSERT_OK(entries);
  ASSERT_EQ(entries->size(), want.size());
  auto w = want.begin();
  for (const auto& [k, v] : *entries) {
    ASSERT_EQ(k, w->first);
    ASSERT_EQ(v.int64(), w->second) << k;
    ++w;
  }
  auto unordered = d.entries_unordered(map);
  ASSERT_OK(unordered);
  std::map<std::string, int64_t> seen;
  for (const auto& [k, v] : *unordered) {
    ASSERT_TRUE(v.int64().has_value()) << k;
    ASSERT_TRUE(seen.emplace(k, *v.int64()).second) << "twice: " << k;
  }
  ASSERT_EQ(seen, want);
  auto len = d.length(map);
  ASSERT_OK(len);
  ASSERT_EQ(*len, want.size());
}

// Random puts, deletes, commits and rollbacks over key spaces of several
// sizes, so that the map grows past the size where it is kept by hash and
// shrinks below it again when a rollback takes back the keys it made; after
// each step every read matches a plain ordered model.
TEST(LargeMap, RandomEditsReadAsAnOrderedModel) {
  std::mt19937 rng(11);
  Document d = doc_for("a");
  auto map = d.put_object(ROOT, "m", ObjType::Map);
  ASSERT_OK(map);
  d.commit();
  std::map<std::string, int64_t> committed;
  std::map<std::string, int64_t> model;
  // Short keys and long ones sharing a prefix, some a prefix of others.
  auto key_of = [](uint64_t n) { return n % 3 == 0 ? numbered("k", n) : numbered("a2182bd52d6ecd2f-", n); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint64_t space = round % 3 == 0 ? 12 : round % 3 == 1 ? 60 : 900;
    const int edits = 1 + static_cast<int>(rng() % 300);
    for (int k = 0; k < edits; ++k) {
      const std::string key = key_of(rng() % space);
      if (rng() % 4 == 0) {
        ASSERT_OK(d.delete_key(*map, key));
        model.erase(key);
      } else {
        const auto v = static_cast<int64_t>(rng() % 1000);
        ASSERT_OK(d.put(*map, key, Scalar(v)));
        model[key] = v;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    if (rng() % 2 == 0) {
      d.rollback();
      model = committed;
    } else {
      d.commit();
      committed = model;
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    if (round % 10 == 9) {
      Document copy = d.fork();
      ASSERT_NO_FATAL_FAILURE(expect_map_reads(copy, *map, model));
      auto loaded = Document::load(d.save());
      ASSERT_OK(loaded);
      ASSERT_NO_FATAL_FAILURE(expect_map_reads(*loaded, *map, model));
    }
  }
}

// A copy of a document with thousands of texts, some never written (they
// share the one empty sequence) and some made with their first character
// after others: each text of the copy reads as its own, and the copy and the
// original go their own ways.
TEST(LargeMap, ThousandsOfTextsCopiedReadAsTheirOwn) {
  Document d = doc_for("a");
  auto texts = d.put_object(ROOT, "texts", ObjType::Map);
  ASSERT_OK(texts);
  std::vector<ObjId> ids;
  for (uint64_t i = 0; i < 3000; ++i) {
    auto t = d.put_object(*texts, numbered("t", i), ObjType::Text);
    ASSERT_OK(t);
    ids.push_back(*t);
  }
  d.commit();
  // Written in another order than made, every third left empty.
  std::map<size_t, std::string> want;
  for (size_t k = 0; k < ids.size(); ++k) {
    const size_t i = (k * 7) % ids.size();
    if (i % 3 == 0) continue;
    ASSERT_OK(d.splice_text(ids[i], 0, 0, numbered("text ", i)));
    want[i] = numbered("text ", i);
  }
  d.commit();
  Document copy = d.fork();
  copy.set_actor(actor("b"));
  for (size_t i = 0; i < ids.size(); i += 5) {
    ASSERT_OK(copy.splice_text(ids[i], 0, 0, "b:"));
    ASSERT_OK(d.splice_text(ids[i], 0, 0, "a:"));
  }
  copy.commit();
  d.commit();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string was = want.count(i) ? want[i] : std::string();
    ASSERT_EQ(text_of(copy, ids[i]), (i % 5 == 0 ? "b:" : "") + was) << i;
    ASSERT_EQ(text_of(d, ids[i]), (i % 5 == 0 ? "a:" : "") + was) << i;
  }
}

// Keys of 64 KiB and more, which a map keeps apart from its entries, among
// short ones: put, read, overwritten, deleted, taken back, copied and
// loaded, a map of a few keys and one of many.
TEST(LargeMap, KeysOfSixtyFourKibibytesAndMoreReadAsTheOthers) {
  const std::vector<std::string> long_keys = {std::string(65534, 'k'), std::string(65535, 'k'),
                                              std::string(65535, 'j') + "x", std::string(70000, 'a')};
  for (const size_t others : {size_t{3}, size_t{100}}) {
    SCOPED_TRACE(others);
    Document d = doc_for("a");
    auto map = d.put_object(ROOT, "m", ObjType::Map);
    ASSERT_OK(map);
    std::map<std::string, int64_t> model;
    for (size_t i = 0; i < others; ++i) {
      ASSERT_OK(d.put(*map, numbered("k", i), Scalar(int64_t(i))));
      model[numbered("k", i)] = int64_t(i);
    }
    d.commit();
    const std::map<std::string, int64_t> before = model;
    for (int64_t v = 0; v < 2; ++v) {
      for (const std::string& k : long_keys) {
        ASSERT_OK(d.put(*map, k, Scalar(v)));
        model[k] = v;
      }
      ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
      auto got = d.get(*map, long_keys[3]);
      ASSERT_OK(got);
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->int64(), v);
    }
    d.rollback();
    model = before;
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    for (const std::string& k : long_keys) {
      ASSERT_OK(d.put(*map, k, Scalar(int64_t{7})));
      model[k] = 7;
    }
    d.commit();
    // Most of the short keys deleted, the long ones still there.
    for (size_t i = 1; i < others; ++i) {
      ASSERT_OK(d.delete_key(*map, numbered("k", i)));
      model.erase(numbered("k", i));
    }
    d.commit();
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d.fork(), *map, model));
    auto loaded = Document::load(d.save());
    ASSERT_OK(loaded);
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(*loaded, *map, model));
    for (const std::string& k : long_keys) {
      ASSERT_OK(d.delete_key(*map, k));
      model.erase(k);
    }
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    d.commit();
    ASSERT_OK(d.put(*map, long_keys[1], Scalar(int64_t{8})));
    model[long_keys[1]] = 8;
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
  }
}

// A map made fresh in a transaction, grown large and taken back: the keys it
// made are gone whichever way it grew, and the map can grow again.
TEST(LargeMap, KeysMadeAndTakenBackInEveryOrder) {
  for (int which = 0; which < 3; ++which) {  // ascending, descending, shuffled
    SCOPED_TRACE(which);
    std::vector<uint64_t> order(700);
    for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    if (which == 1) std::reverse(order.begin(), order.end());
    if (which == 2) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    Document d = doc_for("a");
    auto map = d.put_object(ROOT, "m", ObjType::Map);
    ASSERT_OK(map);
    std::map<std::string, int64_t> model;
    for (uint64_t i = 0; i < 10; ++i) {
      ASSERT_OK(d.put(*map, numbered("base-", i), Scalar(int64_t(i))));
      model[numbered("base-", i)] = int64_t(i);
    }
    d.commit();
    for (int again = 0; again < 2; ++again) {
      for (uint64_t n : order) ASSERT_OK(d.put(*map, numbered("a2182bd52d6ecd2f-", n), Scalar(int64_t(n))));
      d.rollback();
      ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
    }
    for (uint64_t n : order) {
      ASSERT_OK(d.put(*map, numbered("a2182bd52d6ecd2f-", n), Scalar(int64_t(n))));
      model[numbered("a2182bd52d6ecd2f-", n)] = int64_t(n);
    }
    d.commit();
    ASSERT_NO_FATAL_FAILURE(expect_map_reads(d, *map, model));
  }
}

}  // namespace
}  // namespace crdt::testing
