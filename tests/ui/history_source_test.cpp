/*
 * Checks the conversion between change hashes and entry ids, and the recording of runs in a
 * document. The run tests write through record_run_with_details and read back through read_runs,
 * after a save and load or after a merge. Recording leaves its operations pending, so each test
 * that reads runs back commits first.
 */
#include "runtime/ui/history_source.hpp"

#include <gtest/gtest.h>

#include "runtime/base/clock.hpp"

namespace hs = vesk_ui::history_source;

namespace {

// Fills the hash with one repeated byte, so different arguments give different hashes with
// predictable hex.
crdt::ChangeHash hash_of(uint8_t b) {
  crdt::ChangeHash h;
  h.bytes.fill(b);
  return h;
}

TEST(EntryId, FromHashAndBack) {
  auto h = hash_of(0xab);
  std::string id = hs::entry_id_from_hash(h);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(id, "change:" + hex);
  EXPECT_EQ(hs::hash_from_entry_id(id), h);
  // Three ids that must be refused: bare hex without the prefix, the right length in upper case,
  // and too few digits.
  EXPECT_FALSE(hs::hash_from_entry_id(h.to_hex()));
  EXPECT_FALSE(hs::hash_from_entry_id("change:" + std::string(64, 'A')));
  EXPECT_FALSE(hs::hash_from_entry_id("change:abc"));
}

TEST(RecordRun, WritesIntoTheOpenTransactionOnly) {
  // Fixes the time for the test; the second number is the one expected back as recorded_at_millis.
  vesk::ManualClock clock(vesk::Instant{1'000'000'000}, 1'700'000'000'000);
  vesk::ScopedClock scoped(clock);
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("Vadade"));
  // Taken before recording, to show later that the run was left uncommitted: operations are
  // pending while the heads stay the same.
  auto heads = doc.heads();
  std::string e1 = hs::entry_id_from_hash(hash_of(1));
  std::string e2 = hs::entry_id_from_hash(hash_of(2));
  std::vector<hs::RunStep> steps = {
      {"zz.vesk.word-processor", "", "insert table 3x2", e1, e1},
      {"zz.vesk.word-processor", "", "remove 3 block(s)", e2, e2},
  };
  auto id = hs::runs::record_run_with_details(doc, "turn the bullets into a table", doc.actor().to_hex_string(), "Ann",
                                              "turn the bullets into a table", "decided by keywords", steps);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->rfind("run:", 0), 0u);
  // The 4 characters of "run:" and 32 more.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_GT(doc.pending_ops(), 0u);
  EXPECT_EQ(doc.heads(), heads);  // the caller commits

  // A second run appends; both read back in order, after a save and load.
  ASSERT_TRUE(hs::runs::record_run_with_details(doc, "second", "00", std::nullopt, "second request", "s",
                                                std::vector<hs::RunStep>{steps[0]}));
  doc.commit({});
  auto loaded = crdt::Document::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error().display();
  auto runs = hs::runs::read_runs(*loaded);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, *id);
  EXPECT_EQ(runs[0].title, "turn the bullets into a table");
  EXPECT_EQ(runs[0].request, "turn the bullets into a table");
  EXPECT_EQ(runs[0].actor, crdt::ActorId("Vadade").to_hex_string());
  EXPECT_EQ(runs[0].assigned_by, "Ann");
  EXPECT_EQ(runs[0].status, "decided by keywords");
  EXPECT_EQ(runs[0].recorded_at_millis, 1'700'000'000'000);
  EXPECT_EQ(runs[0].steps, steps);
  EXPECT_EQ(runs[1].title, "second");
  EXPECT_FALSE(runs[1].assigned_by);

  auto keys = loaded->keys(crdt::ROOT);
  ASSERT_TRUE(keys);
  // Runs must add just one key at the root of the document.
  EXPECT_EQ(*keys, std::vector<std::string>{"history_runs"});
}

TEST(RecordRun, NoStepsRecordsNothing) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("Vadade"));
  EXPECT_FALSE(hs::runs::record_run_with_details(doc, "x", "00", std::nullopt, "x", "s", {}));
  // Not even an empty container may be left behind for the caller's next commit.
  EXPECT_EQ(doc.pending_ops(), 0u);
}

TEST(RecordRun, ConcurrentRunsOnTwoReplicasAreAllKept) {
  crdt::Document a;
  a.set_actor(crdt::ActorId("a"));
  crdt::Document b;
  b.set_actor(crdt::ActorId("b"));
  std::vector<hs::RunStep> steps = {{"app", "", "did a thing", "change:x", "change:x"}};
  ASSERT_TRUE(hs::runs::record_run_with_details(a, "from a", "61", std::nullopt, "from a", "s", steps));
  a.commit({});
  // b records before it has seen anything from a, so both replicas create their run storage
  // concurrently. If the merge kept only one side's storage, the other side's run would vanish and
  // the sizes below would be 1.
  ASSERT_TRUE(hs::runs::record_run_with_details(b, "from b", "62", std::nullopt, "from b", "s", steps));
  b.commit({});
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  auto ra = hs::runs::read_runs(a);
  auto rb = hs::runs::read_runs(b);
  ASSERT_EQ(ra.size(), 2u);
  ASSERT_EQ(rb.size(), 2u);
  // Both replicas must list the runs in the same order; which run comes first is left open.
  EXPECT_EQ(ra[0].title, rb[0].title);
  EXPECT_EQ(ra[1].title, rb[1].title);
}

}  // namespace
