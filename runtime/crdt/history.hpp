#pragma once
// The history: every change a document holds, in the order it took them (a
// Store), and what finding and ordering them needs: each actor's index and
// rank (op ids order by counter, then by actor bytes), each actor's changes
// by seq, the heads, and the index of changes by hash. Defined in
// history.cpp. The state is built from it (state.hpp); the document's
// imports and merges grow it (change_graph.cpp).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

// A change's first counter is one past the greatest counter of what it builds
// on (its deps and its actor's previous change), which is what this engine
// gives it; anything further would let one change use up the counters of
// every later one.
inline constexpr const char* kCountersJump = "change counters jump past what the change builds on";

// Why a change starting at `start_op` may not follow what it builds on,
// whose greatest counter is `floor`; null when it may.
inline const char* counters_fault(uint64_t start_op, uint64_t floor) {
  if (start_op <= floor) return "change counters do not grow";
  if (start_op - floor > 1) return kCountersJump;
  return nullptr;
}

// Change indices by hash (open addressing over the history's hash table).
class HashIndex {
 public:
  using Hashes = BigVec<ChangeHash>;
  uint32_t find(const ChangeHash& h, const Hashes& hs) const {
    if (slots_.empty()) return kNone;
    size_t mask = slots_.size() - 1;
    for (size_t i = key(h) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == kNone) return kNone;
      if (hs[s] == h) return s;
    }
  }
  void insert(uint32_t idx, const Hashes& hs) {
    if ((count_ + 1) * 2 > slots_.size()) {
      BigVec<uint32_t> old = std::move(slots_);
      slots_.assign(std::max<size_t>(64, old.size() * 2), kNone);
      for (uint32_t s : old)
        if (s != kNone) place(s, hs);
    }
    place(idx, hs);
    ++count_;
  }
  size_t count() const { return count_; }
  void clear() {
    slots_.reset();
    count_ = 0;
  }

 private:
  static uint64_t key(const ChangeHash& h) {
    uint64_t k;
    std::memcpy(&k, h.bytes.data(), 8);
    return k;
  }
  void place(uint32_t idx, const Hashes& hs) {
    size_t mask = slots_.size() - 1;
    size_t i = key(hs[idx]) & mask;
    while (slots_[i] != kNone) i = (i + 1) & mask;
    slots_[i] = idx;
  }
  BigVec<uint32_t> slots_;
  size_t count_ = 0;
};

// The changes of one actor by seq, as runs of consecutive change indices.
class ActorChanges {
 public:
  uint32_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // The change with seq k + 1.
  uint32_t at(uint32_t k) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), k, [](uint32_t v, const Run& r) { return v < r.first; });
    --it;
    return it->change + (k - it->first);
  }
  uint32_t back() const { return runs_.back().change + (n_ - 1 - runs_.back().first); }
  [[gnu::always_inline]] void push(uint32_t change) {
    if (n_ > 0 && back() + 1 == change) {
      ++n_;
      return;
    }
    push_run(change);
  }
  // The same as pushing first, first + 1, ..., first + n - 1.
  void push_range(uint32_t first, uint32_t n) {
    if (n == 0) return;
    if (!(n_ > 0 && back() + 1 == first)) runs_.push_back(Run{n_, first});
    n_ += n;
  }
  void push_run(uint32_t change) {
    runs_.push_back(Run{n_, change});
    ++n_;
  }
  void clear() {
    runs_.clear();
    n_ = 0;
  }

 private:
  struct Run {
    uint32_t first;   // seq - 1 of its first change
    uint32_t change;  // index of its first change
  };
  std::vector<Run> runs_;
  uint32_t n_ = 0;
};

// The history's tables, which a copy takes as they are (History adds the
// index of changes by hash, and copies both under its lock).
struct HistoryTables {
  Store store;
  std::unordered_map<std::string, uint32_t> actor_index;
  std::vector<uint32_t> actor_rank;
  std::vector<ActorChanges> actor_changes;  // per actor, by seq
  std::vector<uint32_t> heads;
  uint64_t max_op = 0;
  // Where save_incremental starts: the changes before it were handed out.
  size_t save_cursor = 0;
  // Each head's place in `heads`, once there are many (see replace_heads).
  NotCopied<std::unordered_map<uint32_t, uint32_t>> head_at;
};

class History : public HistoryTables {
 public:
  History() = default;
  // Copies under the other's lock: its hashes and their index are filled
  // when first needed, also in const calls of another thread.
  History(const History& o) : History(o, std::unique_lock<std::mutex>(o.cache_mu_)) {}
  History& operator=(const History&) = delete;

  size_t size() const { return store.size(); }
  bool empty() const { return store.empty(); }

  // ---- actors: indices, ranks, op id order (history.cpp) ----

  // An actor's index, made and ranked when it is new.
  uint32_t intern_actor(std::string_view bytes) {
    uint32_t idx = intern_unranked(bytes);
    rank_new_actors();
    return idx;
  }

  // The same with no rank for a new actor: many are interned so and then
  // ranked together (rank_new_actors), or given the rank kept for them
  // (make_rank_room). Nothing may compare op ids before that.
  uint32_t intern_unranked(std::string_view bytes);

  // The ranks of all actors by their bytes, sorted anew.
  void rerank();

  // Ranks the actors interned unranked, those past actor_rank, as rerank
  // would: they are sorted among themselves and placed among the ranked
  // ones, which are ranked 0, 1, ... (make_rank_room). What a sort of all
  // gives, for the cost of a pass over the ranked ones.
  void rank_new_actors();

  // Makes room among the ranks for k actors with no rank (interned unranked,
  // or yet to come), none of them a ranked one, given by bytes_of(0 .. k - 1)
  // in byte order: the ranked actors, ranked 0 .. m - 1, move up past the
  // new ones before them. Gives the rank of each new one: the ranks are
  // then 0 .. m + k - 1, the new ones' included. Ranks with room left
  // unused still order the actors as their bytes do; close_ranks makes
  // them 0, 1, ... again.
  template <class BytesOf>
  std::vector<uint32_t> make_rank_room(size_t k, BytesOf&& bytes_of) {
    if (k == 0) return {};
    const uint32_t m = static_cast<uint32_t>(actor_rank.size());
    std::vector<uint32_t> order(m);  // the ranked actors in byte order
    for (uint32_t i = 0; i < m; ++i) order[actor_rank[i]] = i;
    // New actor j goes before order[at[j]] (m: after them all).
    std::vector<uint32_t> at(k);
    auto from = order.begin();
    for (size_t j = 0; j < k; ++j) {
      const std::string& b = bytes_of(j);
      from =
          std::lower_bound(from, order.end(), b, [&](uint32_t a, const std::string& x) { return store.actors[a] < x; });
      at[j] = static_cast<uint32_t>(from - order.begin());
    }
    size_t j = 0;
    for (uint32_t r = at[0]; r < m; ++r) {
      while (j < k && at[j] <= r) ++j;
      actor_rank[order[r]] = r + static_cast<uint32_t>(j);
    }
    for (size_t i = 0; i < k; ++i) at[i] += static_cast<uint32_t>(i);
    return at;
  }

  // Ranks 0, 1, ... again, in the same order, after room made for actors
  // that did not come. `bound`: past every rank.
  void close_ranks(size_t bound);

  // Op id order: counter, then actor bytes.
  bool greater(PackedId x, PackedId y) const {
    uint64_t cx = id_ctr(x), cy = id_ctr(y);
    if (cx != cy) return cx > cy;
    return actor_rank[id_actor(x)] > actor_rank[id_actor(y)];
  }

  // The greatest counter a change of `actor` on `deps` builds on: that of
  // its deps and of the actor's last change.
  uint64_t counter_floor(std::span<const uint32_t> deps, uint32_t actor) const {
    uint64_t floor = 0;
    for (uint32_t d : deps) floor = std::max(floor, store.rec(d).last_op());
    const ActorChanges& own = actor_changes[actor];
    if (!own.empty()) floor = std::max(floor, store.rec(own.back()).last_op());
    return floor;
  }

  // ---- heads (history.cpp) ----

  void register_change(uint32_t ci, const std::vector<uint32_t>& deps) {
    const ChangeRec& r = store.rec(ci);
    register_change(ci, deps, r.actor(), r.last_op());
  }
  // The same with the change's actor and last op given.
  // Inline: a load registers every change, mostly one after another.
  [[gnu::always_inline]] void register_change(uint32_t ci, std::span<const uint32_t> deps, uint32_t actor,
                                              uint64_t last_op) {
    if (deps.size() == 1 && heads.size() == 1 && heads[0] == deps[0]) {
      heads[0] = ci;  // one change after another
    } else {
      replace_heads(ci, deps);
    }
    actor_changes[actor].push(ci);
    max_op = std::max(max_op, last_op);
  }

  // Where the history stood; truncate goes back there.
  using Mark = Store::Mark;
  Mark mark() const { return store.mark(); }
  void truncate(const Mark& m) {
    store.truncate(m);
    save_cursor = std::min(save_cursor, m.changes);
    reindex();
  }

  // The heads, each actor's changes and max_op anew from the store (and
  // the index of changes by hash dropped).
  void reindex();

  // A whole history taken as the store (see Document load): the actors
  // indexed and ranked; nothing registered yet.
  void adopt(Store&& s);

  // ---- hashes and the index of changes by them (history.cpp) ----

  // The hashes a loaded history lacks, computed in one pass when first needed.
  void ensure_hashes() const;

  // The change of hash h, or kNone.
  uint32_t find_change(const ChangeHash& h) const;
  // The same among the changes the index covers, with no change to it: a
  // merge asks so for those the history held before it began.
  uint32_t find_indexed(const ChangeHash& h) const { return cache_.index.find(h, store.hashes); }
  // Makes the index of changes by hash cover the whole history.
  void index_hashes() const;

  // Whether every change has its hash.
  bool all_hashed() const { return cache_.all_hashed.load(std::memory_order_acquire); }
  // Takes hashes computed elsewhere for every change (by a merge that read
  // this history from its kept body), unless it has them by now.
  void keep_hashes(BigVec<ChangeHash>&& hashes) const;

  // Drops the index of changes by hash (the store changed under it).
  void reset_caches();

 private:
  History(const History& o, std::unique_lock<std::mutex>&&) : HistoryTables(o), cache_(o.cache_) {}

  // Change ci, on `deps`, takes the place of those of them that are heads.
  // A few heads are looked for one by one, and keep the order they came in.
  // Past kFewHeads (a peer's very many changes on nothing, say), `head_at`
  // gives each head's place in `heads`, and a head that goes is replaced by
  // the last one: no dep costs a walk or a move of them all. Nothing reads
  // their order: heads() and commit sort them by hash, and the rest look
  // for a lone head. heads grow past kFewHeads only here, one at a time, so
  // head_at is dropped while there are few and built when they become
  // many; a copy of the document, which starts without it, builds it when
  // its size is not theirs.
  static constexpr size_t kFewHeads = 16;
  void replace_heads(uint32_t ci, std::span<const uint32_t> deps);

  // Filled when first needed, also from const methods: the hashes of a
  // loaded history (store.hashes) and the index of changes by hash, which
  // covers the first `indexed` changes.
  struct HashCache {
    HashIndex index;
    size_t indexed = 0;
    CopiedAtomic<size_t> indexed_all{0};  // `indexed`, for lock-free readers
    CopiedAtomic<bool> all_hashed{true};
  };
  mutable std::mutex cache_mu_;
  mutable HashCache cache_;
};

}  // namespace crdt::detail
