// The history's actors (their indices and their ranks, which order op ids),
// its heads, and the hashes and the index of its changes by them.

#include "runtime/crdt/history.hpp"

namespace crdt::detail {

// ---- actors ----

uint32_t History::intern_unranked(std::string_view bytes) {
  auto it = actor_index.find(std::string(bytes));
  if (it != actor_index.end()) return it->second;
  uint32_t idx = static_cast<uint32_t>(store.actors.size());
  store.actors.emplace_back(bytes);
  actor_index.emplace(std::string(bytes), idx);
  // Kept as long as store.actors, so an actor's index works in both. actor_rank is left shorter on
  // purpose: its length tells rank_new_actors where the unranked actors start.
  actor_changes.emplace_back();
  return idx;
}

void History::rerank() {
  std::vector<uint32_t> order(store.actors.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return store.actors[a] < store.actors[b]; });
  actor_rank.assign(order.size(), 0);
  // Turns the sorted order inside out: actors c, a, b give order 1, 2, 0 and so ranks 2, 0, 1.
  for (uint32_t r = 0; r < order.size(); ++r) actor_rank[order[r]] = r;
}

void History::rank_new_actors() {
  const uint32_t from = static_cast<uint32_t>(actor_rank.size());
  const uint32_t n = static_cast<uint32_t>(store.actors.size());
  if (from >= n) return;
  std::vector<uint32_t> fresh(n - from);
  for (uint32_t i = 0; i < fresh.size(); ++i) fresh[i] = from + i;
  std::sort(fresh.begin(), fresh.end(), [&](uint32_t a, uint32_t b) { return store.actors[a] < store.actors[b]; });
  std::vector<uint32_t> at =
      make_rank_room(fresh.size(), [&](size_t j) -> const std::string& { return store.actors[fresh[j]]; });
  // Only now, since make_rank_room takes the length of actor_rank as the number of ranked actors.
  // With b and d ranked 0 and 1, and c and a new, b and d move to 1 and 3, and a and c get 0 and
  // 2.
  actor_rank.resize(n);
  for (size_t j = 0; j < fresh.size(); ++j) actor_rank[fresh[j]] = at[j];
}

void History::close_ranks(size_t bound) {
  // Ranks are distinct and below the bound, so as many actors as the bound leave no gap to close.
  if (bound == actor_rank.size()) return;
  std::vector<uint32_t> by_rank(bound, kNone);
  // Ranks 0, 3, 1 with bound 4 give by_rank 0, 2, kNone, 1; skipping the gap, the ranks become 0,
  // 2, 1.
  for (uint32_t i = 0; i < actor_rank.size(); ++i) by_rank[actor_rank[i]] = i;
  uint32_t r = 0;
  for (uint32_t a : by_rank)
    if (a != kNone) actor_rank[a] = r++;
}

// ---- heads ----

void History::replace_heads(uint32_t ci, std::span<const uint32_t> deps) {
  std::unordered_map<uint32_t, uint32_t>& at = *head_at;
  if (heads.size() <= kFewHeads) {
    // A map left from an earlier time of many heads must go: the size check below would trust it
    // if its size happened to match again.
    if (!at.empty()) at = {};
    for (uint32_t d : deps) {
      auto h = std::find(heads.begin(), heads.end(), d);
      if (h != heads.end()) heads.erase(h);
    }
    heads.push_back(ci);
    return;
  }
  if (at.size() != heads.size()) {
    at = {};
    at.reserve(heads.size() * 2);
    for (uint32_t k = 0; k < heads.size(); ++k) at.emplace(heads[k], k);
  }
  for (uint32_t d : deps) {
    auto h = at.find(d);
    // A dep that an earlier change already replaced, or one given twice, is no head and is
    // skipped.
    if (h == at.end()) continue;
    const uint32_t place = h->second;
    at.erase(h);
    // When the head that goes is itself the last, writing its place would put the erased entry
    // back into the map.
    if (place + 1 != heads.size()) {
      heads[place] = heads.back();
      at[heads[place]] = place;
    }
    heads.pop_back();
  }
  at.emplace(ci, static_cast<uint32_t>(heads.size()));
  heads.push_back(ci);
}

void History::reindex() {
  heads.clear();
  for (auto& v : actor_changes) v.clear();
  actor_changes.resize(store.actors.size());
  max_op = 0;
  ChangeHead h;
  for (uint32_t i = 0; i < store.size(); ++i) {
    store.read_head(i, h);
    register_change(i, h.deps);
  }
  // Comes after the store has its final size, which the hash flag is set from.
  reset_caches();
}

void History::adopt(Store&& s) {
  store = std::move(s);
  store.outside.clear();
  for (uint32_t i = 0; i < store.actors.size(); ++i) actor_index.emplace(store.actors[i], i);
  // The lists start empty, and heads and max_op are not filled here: they come from registering
  // each change afterwards.
  actor_changes.assign(store.actors.size(), {});
  rerank();
  reset_caches();
}

// ---- hashes ----

void History::ensure_hashes() const {
  if (all_hashed()) return;
  std::lock_guard<std::mutex> lock(cache_mu_);
  // Looked at again under the lock, as another thread may have hashed while this one waited.
  if (store.hashes.size() < store.size()) {
    // A history's changes were checked when they came in; hashing them
    // cannot fail. The cast is safe: a History is never a const object.
    (void)hash_changes(const_cast<Store&>(store));
  }
  cache_.all_hashed.store(true, std::memory_order_release);
}

uint32_t History::find_change(const ChangeHash& h) const {
  index_hashes();
  return cache_.index.find(h, store.hashes);
}

void History::index_hashes() const {
  // Before the lock below, because it may take the same mutex, which is not recursive; the inserts
  // also read the hashes.
  ensure_hashes();
  if (cache_.indexed_all.load(std::memory_order_acquire) != store.size()) {
    std::lock_guard<std::mutex> lock(cache_mu_);
    // Goes on from where the last call stopped: with 100 of 103 changes indexed, it adds 100, 101
    // and 102.
    for (; cache_.indexed < store.size(); ++cache_.indexed)
      cache_.index.insert(static_cast<uint32_t>(cache_.indexed), store.hashes);
    cache_.indexed_all.store(cache_.indexed, std::memory_order_release);
  }
}

void History::keep_hashes(BigVec<ChangeHash>&& hashes) const {
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (!store.hashes.empty()) return;
  // As in ensure_hashes: a History is never a const object.
  const_cast<Store&>(store).hashes = std::move(hashes);
  // Set without comparing sizes, so the caller must hand over one hash per change, in history
  // order.
  cache_.all_hashed.store(true, std::memory_order_release);
}

void History::reset_caches() {
  std::lock_guard<std::mutex> lock(cache_mu_);
  cache_.index.clear();
  cache_.indexed = 0;
  cache_.indexed_all.store(0, std::memory_order_release);
  // An empty store counts as fully hashed, 0 being equal to 0.
  cache_.all_hashed.store(store.hashes.size() == store.size(), std::memory_order_release);
}

}  // namespace crdt::detail
