// Three replicas edit concurrently at random and exchange their changes in
// every way the engine offers; afterwards every read and the heads agree.

#include <algorithm>
#include <random>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

// Drives several documents through random edits and then compares them whole, by their dumps,
// heads and change hashes. The documents share one starting save, so the ids of the map, list and
// text held beside them name the same objects in each. A run goes in rounds: each replica edits
// and commits on its own, then one randomly chosen kind of exchange passes some changes around,
// and only after the last round is everything merged everywhere and checked. One generator, passed
// by reference, makes the draws of a run, so a seed picks both the edits and the exchanges. A last
// test has no exchanges and feeds one replica's changes to another, newest first.
struct Replicas {
  std::vector<Document> docs;
  ObjId map, list, text;
};

// Only the first document creates the objects. Were each replica to create its own, the ids would
// differ and the edits would not meet in the same objects.
Replicas start(const std::vector<std::string>& names) {
  Replicas r;
  Document first = doc_for(names[0]);
  r.map = *first.put_object(ROOT, "m", ObjType::Map);
  r.list = *first.put_object(ROOT, "l", ObjType::List);
  r.text = *first.put_object(ROOT, "t", ObjType::Text);
  EXPECT_OK(first.splice_text(r.text, 0, 0, "seed text"));
  first.commit();
  Bytes saved = first.save();
  r.docs.push_back(std::move(first));
  for (size_t i = 1; i < names.size(); ++i) {
    auto d = Document::load(saved);
    // EXPECT, as a fatal ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(d.has_value());
    d->set_actor(actor(names[i]));
    r.docs.push_back(std::move(*d));
  }
  return r;
}

Scalar random_scalar(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return std::monostate{};
    case 1: return static_cast<bool>(rng() % 2);
    case 2: return static_cast<int64_t>(rng() % 100) - 50;
    case 3: return static_cast<uint64_t>(rng());
    // Eighths are exact in binary, so no rounding enters the values compared.
    case 4: return static_cast<double>(rng() % 1000) / 8.0;
    case 5: return Timestamp{static_cast<int64_t>(rng())};
    case 6: return ByteString{std::string(1, static_cast<char>(rng()))};
    default: return numbered("v", rng() % 10);
  }
}

void random_edit(Document& d, const Replicas& r, std::mt19937& rng, bool with_marks) {
  // Five keys for all replicas, so that concurrent writes often meet on one key.
  const std::string key = numbered("k", rng() % 5);
  const ObjId& map = rng() % 2 ? ROOT : r.map;
  uint64_t tlen = *d.length(r.text);
  uint64_t llen = *d.length(r.list);
  // Without marks the draw is 0 to 8 and never reaches the default; with them 9 and 10 both do, so
  // 2 draws in 11 are mark edits.
  switch (rng() % (with_marks ? 11 : 9)) {
    case 0: EXPECT_OK(d.put(map, key, random_scalar(rng))); break;
    case 1: EXPECT_OK(d.delete_key(map, key)); break;
    case 2: {
      auto sub = d.put_object(r.map, key, rng() % 2 ? ObjType::Map : ObjType::List);
      EXPECT_TRUE(sub.has_value());
      break;
    }
    case 3: {
      auto v = *d.get(r.map, "counter");
      // Increments only what this replica reads as a counter now; otherwise it puts a new one, so
      // replicas that have not yet met can put rival counters.
      if (v && kind_of(*v) == ValueKind::Counter)
        EXPECT_OK(d.increment(r.map, "counter", static_cast<int64_t>(rng() % 7) - 3));
      else EXPECT_OK(d.put(r.map, "counter", Counter{1}));
      break;
    }
    case 4: EXPECT_OK(d.insert(r.list, rng() % (llen + 1), random_scalar(rng))); break;
    case 5:
      if (llen) EXPECT_OK(d.delete_at(r.list, rng() % llen));
      break;
    case 6:
      if (llen) EXPECT_OK(d.set_at(r.list, rng() % llen, random_scalar(rng)));
      break;
    case 7: {
      static const char* words[] = {"a", "bc", "\xc3\xa9t\xc3\xa9", " ", "xyz", "\xf0\x9f\x98\x80"};
      EXPECT_OK(d.splice_text(r.text, rng() % (tlen + 1), 0, words[rng() % 6]));
      break;
    }
    case 8:
      if (tlen) {
        // The count may run past the end: with tlen 5 and at 4, a count of 3 has one element left
        // to delete, and the splice must still succeed.
        uint64_t at = rng() % tlen;
        EXPECT_OK(d.splice_text(r.text, at, 1 + rng() % 3, rng() % 3 ? "" : "Q"));
      }
      break;
    default:
      if (tlen > 1) {
        uint64_t a = rng() % tlen, b = rng() % tlen;
        // Ordered, the draws give a range that is never empty and ends within the text: with tlen
        // 5, draws 4 and 1 become 1 to 5, end exclusive.
        if (a > b) std::swap(a, b);
        static const char* names[] = {"bold", "link", "comment"};
        auto expand = static_cast<ExpandMark>(rng() % 4);
        if (rng() % 4 == 0) EXPECT_OK(d.unmark(r.text, a, b + 1, names[rng() % 3], expand));
        else EXPECT_OK(d.mark(r.text, a, b + 1, names[rng() % 3], random_scalar(rng), expand));
      }
      break;
  }
}

void exchange(Replicas& r, std::mt19937& rng) {
  auto& d = r.docs;
  switch (rng() % 4) {
    case 0:  // merges, both ways
      for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = 0; j < d.size(); ++j)
          if (i != j && rng() % 2) ASSERT_OK(d[i].merge(d[j]));
      break;
    case 1: {  // incremental chunks, delivered in a shuffled order
      std::vector<std::pair<size_t, Bytes>> chunks;
      // Every chunk is taken before the first delivery, so none holds what this exchange itself
      // brings.
      for (size_t i = 0; i < d.size(); ++i) chunks.emplace_back(i, d[i].save_incremental());
      std::vector<std::pair<size_t, size_t>> deliveries;
      for (size_t c = 0; c < chunks.size(); ++c)
        for (size_t j = 0; j < d.size(); ++j)
          if (j != chunks[c].first) deliveries.emplace_back(c, j);
      std::shuffle(deliveries.begin(), deliveries.end(), rng);
      for (auto [c, j] : deliveries) ASSERT_OK(d[j].load_incremental(chunks[c].second));
      break;
    }
    case 2: {  // whole saves
      size_t i = rng() % d.size(), j = rng() % d.size();
      if (i != j) ASSERT_OK(d[j].load_incremental(d[i].save()));
      break;
    }
    default: {  // through a relay document loaded from a save
      // The next replica round, so never i itself while there are two or more.
      size_t i = rng() % d.size(), j = (i + 1) % d.size();
      auto relay = Document::load(d[i].save());
      ASSERT_OK(relay);
      ASSERT_OK(d[j].merge(*relay));
      break;
    }
  }
}

void full_sync_and_check(Replicas& r) {
  auto& d = r.docs;
  // In the first pass d[0] merges all the others and they then merge d[0], so the second pass
  // mostly merges what is already held, which must do no harm.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < d.size(); ++i)
      for (size_t j = 0; j < d.size(); ++j)
        if (i != j) ASSERT_OK(d[i].merge(d[j]));
  const std::string expect = dump(d[0]);
  for (size_t i = 1; i < d.size(); ++i) {
    EXPECT_EQ(dump(d[i]), expect) << "replica " << i;
    EXPECT_EQ(d[i].heads(), d[0].heads()) << "replica " << i;
  }
  for (auto& x : d) EXPECT_TRUE(x.missing_deps().empty());
  auto fresh = Document::load(d[1].save());
  ASSERT_OK(fresh);
  EXPECT_EQ(dump(*fresh), expect);
  EXPECT_EQ(fresh->heads(), d[0].heads());
  // Needs at least three replicas. Hashes are compared place by place, so the histories must agree
  // in order as well as in content.
  auto hist0 = d[0].changes(), hist2 = d[2].changes();
  ASSERT_EQ(hist0.size(), hist2.size());
  for (size_t k = 0; k < hist0.size(); ++k) EXPECT_EQ(hist0[k].hash, hist2[k].hash);
}

void run(uint32_t seed, bool with_marks) {
  std::mt19937 rng(seed);
  Replicas r = start({"alice", "bob", "carol"});
  for (int round = 0; round < 25; ++round) {
    for (auto& d : r.docs) {
      int commits = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < commits; ++c) {
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) random_edit(d, r, rng, with_marks);
        d.commit();
      }
    }
    exchange(r, rng);
  }
  full_sync_and_check(r);
}

TEST(Convergence, MapsListsAndText) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    run(seed, false);
  }
}

TEST(Convergence, WithMarks) {
  // Seeds apart from those of the test without marks.
  for (uint32_t seed = 100; seed <= 111; ++seed) {
    SCOPED_TRACE(seed);
    run(seed, true);
  }
}

TEST(Convergence, ChangesArrivingOneByOneInReverse) {
  Replicas r = start({"alice", "bob"});
  std::mt19937 rng(5);
  std::vector<Bytes> singles;
  for (int i = 0; i < 30; ++i) {
    random_edit(r.docs[0], r, rng, true);
    r.docs[0].commit();
    // Saved after each commit, so that each chunk carries just the latest step.
    singles.push_back(r.docs[0].save_incremental());
  }
  std::reverse(singles.begin(), singles.end());
  for (size_t i = 0; i < singles.size(); ++i) {
    ASSERT_OK(r.docs[1].load_incremental(singles[i]));
    // Until the oldest chunk comes last, at i = 29, those already loaded wait for a change they
    // build on; its arrival must release them all.
    if (i + 1 < singles.size()) {
      EXPECT_FALSE(r.docs[1].missing_deps().empty());
    }
  }
  EXPECT_TRUE(r.docs[1].missing_deps().empty());
  EXPECT_EQ(dump(r.docs[1]), dump(r.docs[0]));
  EXPECT_EQ(r.docs[1].heads(), r.docs[0].heads());
}

}  // namespace
}  // namespace crdt::testing
