// Saving, loading, incremental exchange, queues of changes whose deps are
// missing, merging and forking.

#include <gmock/gmock.h>

#include <map>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

// One document holding every kind of value, object and history feature.
Document rich_document() {
  Document d = doc_for("rich");
  EXPECT_OK(d.put(ROOT, "null", std::monostate{}));
  EXPECT_OK(d.put(ROOT, "t", true));
  EXPECT_OK(d.put(ROOT, "f", false));
  EXPECT_OK(d.put(ROOT, "int", int64_t{-1234567890123}));
  EXPECT_OK(d.put(ROOT, "uint", uint64_t{18446744073709551615u}));
  EXPECT_OK(d.put(ROOT, "float", -0.125));
  EXPECT_OK(d.put(ROOT, "counter", Counter{3}));
  EXPECT_OK(d.put(ROOT, "time", Timestamp{-5}));
  EXPECT_OK(d.put(ROOT, "str", std::string("\xe2\x82\xac uro")));
  EXPECT_OK(d.put(ROOT, "bytes", ByteString{std::string("\x00\x01\x02", 3)}));
  EXPECT_OK(d.put(ROOT, "", std::string("empty key")));
  d.commit(CommitOptions{"scalars", 1700000000000});
  EXPECT_OK(d.increment(ROOT, "counter", 4));
  auto m = *d.put_object(ROOT, "map", ObjType::Map);
  auto l = *d.put_object(m, "list", ObjType::List);
  EXPECT_OK(d.insert(l, 0, int64_t{1}));
  EXPECT_OK(d.insert(l, 1, std::string("x")));
  auto t = *d.insert_object(l, 2, ObjType::Text);
  EXPECT_OK(d.splice_text(t, 0, 0, "hello world"));
  EXPECT_OK(d.mark(t, 0, 5, "bold", true, ExpandMark::After));
  EXPECT_OK(d.mark(t, 6, 11, "link", std::string("https://example.org"), ExpandMark::None));
  d.commit(CommitOptions{std::nullopt, 5});
  EXPECT_OK(d.splice_text(t, 2, 2, ""));
  EXPECT_OK(d.delete_key(ROOT, "f"));
  EXPECT_OK(d.set_at(l, 0, 2.5));
  d.commit(CommitOptions{"", 6});
  Document other = d.fork();
  other.set_actor(actor("other"));
  EXPECT_OK(d.put(ROOT, "conflict", int64_t{1}));
  EXPECT_OK(other.put(ROOT, "conflict", int64_t{2}));
  d.commit();
  other.commit();
  EXPECT_OK(d.merge(other));
  return d;
}

TEST(Save, RoundTripOfEveryValueKindAndTheHistory) {
  Document d = rich_document();
  Bytes saved = d.save();
  auto re = Document::load(saved);
  ASSERT_OK(re);
  EXPECT_EQ(dump(*re), dump(d));
  EXPECT_EQ(re->heads(), d.heads());
  auto a = d.changes();
  auto b = re->changes();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].hash, b[i].hash);
    EXPECT_EQ(a[i].message, b[i].message);
    EXPECT_EQ(a[i].time_millis, b[i].time_millis);
    EXPECT_EQ(a[i].deps, b[i].deps);
  }
  EXPECT_EQ(*(**re->get(ROOT, "uint")).uint64(), 18446744073709551615u);
  EXPECT_EQ(std::get<Counter>(*(**re->get(ROOT, "counter")).scalar()).value, 7);
  EXPECT_EQ(re->get_all(ROOT, "conflict")->size(), 2u);
  EXPECT_EQ(a[2].message, std::string());  // an empty message is kept apart from none
  // Saving what was loaded gives the same document again.
  auto again = Document::load(re->save());
  ASSERT_OK(again);
  EXPECT_EQ(dump(*again), dump(d));
}

TEST(Save, CommitMessageOfInvalidUtf8StillLoads) {
  // Loads refuse a message that is not UTF-8, so the commit must not store one.
  Document d = doc_for("msg");
  EXPECT_OK(d.put(ROOT, "k", int64_t{1}));
  d.commit(CommitOptions{std::string("caf\xc3 \x89!"), 0});
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  EXPECT_EQ(re->heads(), d.heads());
  EXPECT_EQ(re->changes().at(0).message, "caf\xef\xbf\xbd \xef\xbf\xbd!");
  EXPECT_EQ(d.changes().at(0).message, re->changes().at(0).message);
}

TEST(Save, EmptyDocumentsAndConcatenations) {
  auto empty = Document::load({});
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->heads().empty());
  Document e;
  auto re = Document::load(e.save());
  ASSERT_OK(re);
  EXPECT_TRUE(re->changes().empty());
  // A saved document followed by change chunks loads as one.
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  Bytes all = a.save();
  ASSERT_OK(a.put(ROOT, "y", int64_t{2}));
  a.commit();
  Bytes inc = a.save_incremental();
  all.insert(all.end(), inc.begin(), inc.end());
  auto both = Document::load(all);
  ASSERT_OK(both);
  EXPECT_EQ(dump(*both), dump(a));
}

TEST(Incremental, SinceTheLastSaveFromAnyOrigin) {
  Document a = doc_for("a");
  Document b = doc_for("b");
  EXPECT_TRUE(a.save_incremental().empty());
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  Bytes c1 = a.save_incremental();
  EXPECT_FALSE(c1.empty());
  EXPECT_TRUE(a.save_incremental().empty());
  ASSERT_OK(b.load_incremental(c1));
  // Received changes are part of b's next incremental save.
  Bytes relay = b.save_incremental();
  EXPECT_FALSE(relay.empty());
  ASSERT_OK(b.put(ROOT, "y", int64_t{2}));
  b.commit();
  Bytes own = b.save_incremental();
  Document c;
  ASSERT_OK(c.load_incremental(relay));
  ASSERT_OK(c.load_incremental(own));
  EXPECT_EQ(dump(c), dump(b));
  // A loaded document starts with nothing to send; so does one just saved.
  auto loaded = Document::load(b.save());
  ASSERT_OK(loaded);
  EXPECT_TRUE(loaded->save_incremental().empty());
  (void)b.save();
  EXPECT_TRUE(b.save_incremental().empty());
  // Loading the same changes again changes nothing.
  auto heads = c.heads();
  ASSERT_OK(c.load_incremental(own));
  EXPECT_EQ(c.heads(), heads);
}

TEST(Incremental, ChangesWaitForMissingDeps) {
  Document a = doc_for("a");
  std::vector<Bytes> chunks;
  std::vector<ChangeHash> hashes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(a.put(ROOT, numbered("k", static_cast<uint64_t>(i)), int64_t{i}));
    hashes.push_back(*a.commit());
    chunks.push_back(a.save_incremental());
  }
  Document b = doc_for("b");
  ASSERT_OK(b.load_incremental(chunks[2]));
  EXPECT_TRUE(b.heads().empty());
  EXPECT_TRUE(b.keys(ROOT)->empty());
  EXPECT_THAT(b.missing_deps(), ::testing::ElementsAre(hashes[1]));
  ASSERT_OK(b.load_incremental(chunks[1]));
  EXPECT_THAT(b.missing_deps(), ::testing::ElementsAre(hashes[0]));
  EXPECT_FALSE(b.change_by_hash(hashes[1]).has_value());
  // Heads asked about are reported when unknown.
  std::vector<ChangeHash> ask = {hashes[2]};
  EXPECT_THAT(b.missing_deps(ask), ::testing::ElementsAre(hashes[0], hashes[2]));
  ASSERT_OK(b.load_incremental(chunks[0]));
  EXPECT_TRUE(b.missing_deps().empty());
  EXPECT_EQ(b.heads(), std::vector<ChangeHash>{hashes[2]});
  EXPECT_EQ(dump(b), dump(a));
  // A probe document tells which deps a chunk lacks.
  Document probe;
  ASSERT_OK(probe.load_incremental(chunks[1]));
  EXPECT_THAT(probe.missing_deps(), ::testing::ElementsAre(hashes[0]));
}

TEST(Incremental, AConflictingSequenceNumberIsRefusedAndNothingIsTaken) {
  Document a = doc_for("same");
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  Document impostor = doc_for("same");
  ASSERT_OK(impostor.put(ROOT, "x", int64_t{666}));
  impostor.commit();
  Document other = doc_for("other");
  ASSERT_OK(other.put(ROOT, "y", int64_t{2}));
  other.commit();

  Document b = doc_for("b");
  ASSERT_OK(b.load_incremental(a.save()));
  auto before = dump(b);
  auto heads = b.heads();
  Bytes mixed = other.save();
  Bytes bad = impostor.save();
  mixed.insert(mixed.end(), bad.begin(), bad.end());
  auto st = b.load_incremental(mixed);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().display(), ::testing::HasSubstr("sequence"));
  EXPECT_EQ(dump(b), before);
  EXPECT_EQ(b.heads(), heads);
  EXPECT_FALSE(b.merge(impostor));
  EXPECT_EQ(dump(b), before);
  // The good part still loads on its own.
  ASSERT_OK(b.load_incremental(other.save()));
  EXPECT_EQ((**b.get(ROOT, "y")).int64(), 2);
}

TEST(Incremental, BadBytesLeaveTheDocumentAsItWas) {
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  Bytes good = a.save();
  Bytes broken = good;
  broken.push_back(0x01);
  Document b = doc_for("b");
  ASSERT_OK(b.put(ROOT, "mine", true));
  EXPECT_FALSE(b.load_incremental(broken));
  EXPECT_FALSE(b.get(ROOT, "x")->has_value());
  EXPECT_EQ(b.pending_ops(), 1u);
  EXPECT_TRUE((**b.get(ROOT, "mine")).boolean());
  EXPECT_FALSE(Document::load(broken));
}

TEST(Actors, ContinueTheirSequenceAfterLoading) {
  Document a = doc_for("me");
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  ASSERT_OK(a.put(ROOT, "x", int64_t{2}));
  a.commit();
  auto re = Document::load(a.save());
  ASSERT_OK(re);
  re->set_actor(actor("me"));
  ASSERT_OK(re->put(ROOT, "x", int64_t{3}));
  auto h = *re->commit();
  EXPECT_EQ(re->change_by_hash(h)->seq, 3u);
  EXPECT_EQ(re->change_by_hash(h)->start_op, 3u);
  ASSERT_OK(a.merge(*re));
  EXPECT_EQ((**a.get(ROOT, "x")).int64(), 3);
}

TEST(Merge, ForkAndMergeBothWays) {
  Document a = doc_for("a");
  auto t = *a.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(a.splice_text(t, 0, 0, "abc"));
  a.commit();
  Document b = a.fork();
  EXPECT_EQ(b.actor(), a.actor());
  b.set_actor(actor("b"));
  ASSERT_OK(a.splice_text(t, 3, 0, "X"));
  ASSERT_OK(b.splice_text(t, 0, 0, "Y"));
  a.commit();
  b.commit();
  EXPECT_EQ(text_of(b, t), "Yabc");
  ASSERT_OK(a.merge(b));
  ASSERT_OK(b.merge(a));
  EXPECT_EQ(text_of(a, t), "YabcX");
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(a.heads(), b.heads());
  EXPECT_EQ(a.heads().size(), 2u);
  auto hs = a.heads();
  EXPECT_TRUE(std::is_sorted(hs.begin(), hs.end()));
  ASSERT_OK(a.merge(a));
  // A fork leaves out the open transaction.
  ASSERT_OK(a.put(ROOT, "pending", true));
  Document f = a.fork();
  EXPECT_FALSE(f.get(ROOT, "pending")->has_value());
  EXPECT_EQ(f.pending_ops(), 0u);
}

TEST(Merge, WithAnOpenTransactionKeepsItsEditsAndHandles) {
  Document a = doc_for("a");
  auto t = *a.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(a.splice_text(t, 0, 0, "base"));
  a.commit();
  Document b = a.fork();
  b.set_actor(actor("b"));
  // b races ahead with many ops while a keeps a transaction open.
  for (int i = 0; i < 5; ++i) {
    ASSERT_OK(b.splice_text(t, 0, 0, "b"));
    b.commit();
  }
  auto m = *a.put_object(ROOT, "m", ObjType::Map);
  ASSERT_OK(a.put(m, "k", int64_t{1}));
  ASSERT_OK(a.splice_text(t, 4, 0, "!"));
  ASSERT_OK(a.merge(b));
  EXPECT_EQ(text_of(a, t), "bbbbbbase!");
  ASSERT_OK(a.put(m, "k2", int64_t{2}));  // the handle still works
  auto h = a.commit();
  ASSERT_TRUE(h);
  auto info = a.change_by_hash(*h);
  EXPECT_GT(info->start_op, 7u);
  ASSERT_OK(b.merge(a));
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(b.keys(get_obj(b, ROOT, "m"))->size(), 2u);
}

TEST(History, OrderIsCausalAndTheSameEverywhere) {
  Document a = doc_for("a");
  Document b = doc_for("b");
  ASSERT_OK(a.put(ROOT, "x", int64_t{1}));
  a.commit();
  ASSERT_OK(b.merge(a));
  ASSERT_OK(a.put(ROOT, "x", int64_t{2}));
  ASSERT_OK(b.put(ROOT, "y", int64_t{3}));
  a.commit();
  b.commit();
  ASSERT_OK(b.put(ROOT, "z", int64_t{4}));
  b.commit();
  Document c;
  ASSERT_OK(c.load_incremental(b.save()));
  ASSERT_OK(c.load_incremental(a.save()));
  ASSERT_OK(a.merge(b));
  auto ha = a.changes(), hc = c.changes();
  ASSERT_EQ(ha.size(), 4u);
  ASSERT_EQ(hc.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ha[i].hash, hc[i].hash);
  // Every dep comes before its dependant.
  for (size_t i = 0; i < ha.size(); ++i)
    for (const auto& dep : ha[i].deps) {
      bool before = false;
      for (size_t j = 0; j < i; ++j) before |= ha[j].hash == dep;
      EXPECT_TRUE(before);
    }
}

// ---- very many actors at once: in one batch, one merge, one queue ----

// The name of the i-th of n actors: the names come in an order their bytes
// do not sort in. `tag` goes after the number: names tagged "+" sort right
// after the untagged ones of the same number.
std::string many_name(uint64_t i, uint64_t n, std::string_view tag = "") {
  std::string s = numbered("w", (i * 7919) % n);
  s += tag;
  return s;
}

// Actor i puts its name on key "k<i % kGroups>" of the root: the puts on a
// key are concurrent, each the first op of its actor, so they are ordered
// by the actors' bytes alone.
constexpr uint64_t kGroups = 128;

struct Put {
  std::string key, name;
};

struct ManyChanges {
  std::vector<Bytes> chunks;       // each actor's change as a chunk
  std::vector<ChangeHash> hashes;  // of those changes
  std::vector<Put> puts;           // their puts on the shared keys
  // Chunks [from, to) one after another.
  Bytes joined(size_t from = 0, size_t to = SIZE_MAX) const {
    Bytes out;
    for (size_t i = from; i < std::min(to, chunks.size()); ++i)
      out.insert(out.end(), chunks[i].begin(), chunks[i].end());
    return out;
  }
};

// One change by each of n actors: its put on a shared key and one on a key
// of its own. With a base, each actor's document is a fork of it, and its
// change depends on the base's heads.
ManyChanges many_changes(uint64_t n, std::string_view tag, const Document* base = nullptr) {
  ManyChanges out;
  for (uint64_t i = 0; i < n; ++i) {
    const std::string name = many_name(i, n, tag);
    const std::string key = numbered("k", i % kGroups);
    Document d = base ? base->fork() : Document();
    d.set_actor(actor(name));
    EXPECT_OK(d.put(ROOT, key, name));
    EXPECT_OK(d.put(ROOT, name, int64_t(i)));
    auto h = d.commit();
    EXPECT_TRUE(h.has_value());
    if (h) out.hashes.push_back(*h);
    out.chunks.push_back(d.save_incremental());
    out.puts.push_back(Put{key, name});
  }
  return out;
}

// Every shared key holds the values put on it, by descending op id: for
// ops of one counter, by descending actor bytes.
void expect_ordered(const Document& d, const std::vector<Put>& puts) {
  std::map<std::string, std::vector<std::string>> want;
  for (const Put& p : puts) want[p.key].push_back(p.name);
  for (auto& [key, names] : want) {
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::string> got;
    auto all = d.get_all(ROOT, key);
    ASSERT_TRUE(all.has_value()) << key;
    for (const Value& v : *all) got.push_back(v.str() ? *v.str() : std::string("?"));
    ASSERT_EQ(got, names) << key;
    EXPECT_EQ(*(**d.get(ROOT, key)).str(), names[0]) << key;
  }
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint64_t kManyActors = 20000;

TEST(ManyActors, InOneBatch) {
  const ManyChanges first = many_changes(kManyActors, "");
  Document d = doc_for("reader");
  ASSERT_OK(d.load_incremental(first.joined()));
  EXPECT_TRUE(d.heads() == sorted(first.hashes));
  expect_ordered(d, first.puts);
  EXPECT_EQ(d.keys(ROOT)->size(), kManyActors + kGroups);
  // A second batch of as many actors, each sorting right after one of the
  // first batch's.
  const ManyChanges second = many_changes(kManyActors, "+");
  ASSERT_OK(d.load_incremental(second.joined()));
  EXPECT_TRUE(d.heads() == sorted(joined(first.hashes, second.hashes)));
  expect_ordered(d, joined(first.puts, second.puts));
  // A local put, made on them all, replaces them all.
  ASSERT_OK(d.put(ROOT, "k0", std::string("mine")));
  auto mine = d.commit();
  ASSERT_TRUE(mine);
  EXPECT_EQ(d.heads(), std::vector<ChangeHash>{*mine});
  EXPECT_EQ(*(**d.get(ROOT, "k0")).str(), "mine");
}

TEST(ManyActors, OneBatchReadsAsABatchPerChange) {
  // Fewer: a batch per change ranks the actors once per batch.
  const ManyChanges many = many_changes(2000, "");
  Document together = doc_for("reader");
  ASSERT_OK(together.load_incremental(many.joined()));
  Document apart = doc_for("reader");
  for (const Bytes& c : many.chunks) ASSERT_OK(apart.load_incremental(c));
  EXPECT_EQ(dump(apart), dump(together));
  EXPECT_EQ(apart.heads(), together.heads());
  EXPECT_EQ(apart.save(), together.save());
  expect_ordered(apart, many.puts);
}

TEST(ManyActors, InOneMerge) {
  const ManyChanges first = many_changes(kManyActors, "");
  const ManyChanges second = many_changes(kManyActors, "+");
  Document b = doc_for("b");
  ASSERT_OK(b.load_incremental(first.joined()));
  Document c = doc_for("c");
  ASSERT_OK(c.load_incremental(second.joined()));
  // A history of its own: the merge imports the other's changes one by one.
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "k0", std::string("a")));
  auto own = a.commit();
  ASSERT_TRUE(own);
  const Bytes own_chunk = a.save_incremental();
  const std::vector<Put> own_puts = {Put{"k0", "a"}};
  ASSERT_OK(a.merge(b));
  EXPECT_TRUE(a.heads() == sorted(joined(first.hashes, {*own})));
  expect_ordered(a, joined(first.puts, own_puts));
  // As many again, each sorting among the ones there.
  ASSERT_OK(a.merge(c));
  EXPECT_TRUE(a.heads() == sorted(joined(joined(first.hashes, second.hashes), {*own})));
  expect_ordered(a, joined(joined(first.puts, second.puts), own_puts));
  // Merged or loaded, the same document.
  Document loaded = b.fork();
  ASSERT_OK(loaded.load_incremental(second.joined()));
  ASSERT_OK(loaded.load_incremental(own_chunk));
  EXPECT_TRUE(loaded.heads() == a.heads());
  EXPECT_TRUE(dump(loaded) == dump(a));
}

TEST(ManyActors, AMergeThatFailsAfterManyNewActorsLeavesTheOrderRight) {
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "k0", std::string("a")));
  a.commit();
  // Many actors new to `a`, then a change reusing a's actor and seq.
  const ManyChanges first = many_changes(kManyActors, "");
  Document bad = doc_for("bad");
  ASSERT_OK(bad.load_incremental(first.joined()));
  Document impostor = doc_for("a");
  ASSERT_OK(impostor.put(ROOT, "k0", std::string("impostor")));
  impostor.commit();
  ASSERT_OK(bad.merge(impostor));
  const std::string before = dump(a);
  const auto heads = a.heads();
  auto st = a.merge(bad);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().display(), ::testing::HasSubstr("sequence"));
  EXPECT_EQ(dump(a), before);
  EXPECT_EQ(a.heads(), heads);
  // The actors it took in are ranked with the rest: a later merge of some
  // of them and of others sorting among them reads in order.
  const ManyChanges second = many_changes(kManyActors, "+");
  Document good = doc_for("good");
  ASSERT_OK(good.load_incremental(second.joined(0, kManyActors / 2)));
  ASSERT_OK(good.load_incremental(first.joined(kManyActors / 2)));
  ASSERT_OK(a.merge(good));
  std::vector<Put> puts = {Put{"k0", "a"}};
  puts.insert(puts.end(), second.puts.begin(), second.puts.begin() + kManyActors / 2);
  puts.insert(puts.end(), first.puts.begin() + kManyActors / 2, first.puts.end());
  expect_ordered(a, puts);
  EXPECT_EQ(a.heads().size(), kManyActors + 1);
}

TEST(ManyActors, WaitingForTheirDeps) {
  // Two bases; the even actors build on the first, the odd on the second.
  Document base1 = doc_for("base1");
  ASSERT_OK(base1.put(ROOT, "base1", true));
  auto h1 = base1.commit();
  Document base2 = doc_for("base2");
  ASSERT_OK(base2.put(ROOT, "base2", true));
  auto h2 = base2.commit();
  ASSERT_TRUE(h1 && h2);
  ManyChanges on1 = many_changes(kManyActors / 2, "", &base1);
  ManyChanges on2 = many_changes(kManyActors / 2, "+", &base2);
  // Interleaved, in four batches.
  std::vector<Bytes> batches(4);
  std::vector<Put> puts;
  std::vector<ChangeHash> hashes;
  for (size_t i = 0; i < kManyActors / 2; ++i) {
    for (const ManyChanges* m : {&on1, &on2}) {
      Bytes& b = batches[(hashes.size() * 4) / kManyActors];
      b.insert(b.end(), m->chunks[i].begin(), m->chunks[i].end());
      puts.push_back(m->puts[i]);
      hashes.push_back(m->hashes[i]);
    }
  }
  Document d = doc_for("reader");
  for (const Bytes& b : batches) ASSERT_OK(d.load_incremental(b));
  EXPECT_TRUE(d.heads().empty());
  EXPECT_TRUE(d.keys(ROOT)->empty());
  EXPECT_EQ(d.missing_deps(), sorted(std::vector<ChangeHash>{*h1, *h2}));
  // Half of them go; the rest wait on.
  ASSERT_OK(d.load_incremental(base1.save()));
  EXPECT_EQ(d.missing_deps(), std::vector<ChangeHash>{*h2});
  EXPECT_TRUE(d.heads() == sorted(on1.hashes));
  expect_ordered(d, on1.puts);
  ASSERT_OK(d.load_incremental(base2.save()));
  EXPECT_TRUE(d.missing_deps().empty());
  EXPECT_TRUE(d.heads() == sorted(hashes));
  expect_ordered(d, puts);
  EXPECT_EQ(d.keys(ROOT)->size(), kManyActors + kGroups + 2);
  // A merge into a document whose own queue waits: the other's changes go
  // through the queue too.
  Document copy = doc_for("copy");
  ASSERT_OK(copy.load_incremental(batches[1]));
  ASSERT_OK(copy.load_incremental(batches[3]));
  EXPECT_EQ(copy.missing_deps(), sorted(std::vector<ChangeHash>{*h1, *h2}));
  ASSERT_OK(copy.merge(d));
  EXPECT_TRUE(copy.missing_deps().empty());
  EXPECT_TRUE(copy.heads() == d.heads());
  EXPECT_TRUE(dump(copy) == dump(d));
  expect_ordered(copy, puts);
}

}  // namespace
}  // namespace crdt::testing
