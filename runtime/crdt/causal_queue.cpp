// Changes waiting for what they build on: each taken as soon as it can go,
// the rest kept once each.

#include "runtime/crdt/causal_queue.hpp"

#include <unordered_set>

namespace crdt::detail {

namespace {

// The candidates waiting on `key` lack one thing less: those that now lack
// nothing are ready.
template <class Waits, class Key, class Cands>
void release(Waits& waits, const Key& key, Cands& cands, std::vector<uint32_t>& ready) {
  // Each waiter is listed once for each thing counted in its `missing`, so the two must stay in
  // step. The entry is erased after use, so no waiter is counted down twice for it.
  auto w = waits.find(key);
  if (w == waits.end()) return;
  for (uint32_t x : w->second)
    if (--cands[x].missing == 0) ready.push_back(x);
  waits.erase(w);
}

}  // namespace

Status CausalQueue::take(const History& hist, Store& batch, Import& import) {
  Round& r = *round_;
  r.clear();
  r.cands.reserve(waiting_.size() + batch.size());
  // The queue's changes take the first numbers and the batch's follow: with 2 waiting and 3 in the
  // batch, candidates 2 to 4 are the batch's 0 to 2. keep_rest relies on this order.
  for (uint32_t i = 0; i < waiting_.size(); ++i) r.cands.push_back(Cand{&waiting_, i});
  for (uint32_t i = 0; i < batch.size(); ++i) r.cands.push_back(Cand{&batch, i});

  // In input order: what can go now goes at once; the rest waits on what
  // it lacks and goes when that arrives.
  uint32_t last_actor_src = kNone;
  const Store* last_store = nullptr;
  uint32_t last_actor = kNone;
  ChangeHead head;
  for (uint32_t ci = 0; ci < r.cands.size(); ++ci) {
    Cand& c = r.cands[ci];
    if (c.done) continue;
    if (hist.find_change(c.s->hashes[c.i]) != kNone) {
      // Already in the history: marked done so that keep_rest drops it.
      c.done = true;
      continue;
    }
    c.s->read_head(c.i, head);
    for (uint32_t d : head.deps) {
      const ChangeHash& dh = c.s->dep_hash(d);
      if (hist.find_change(dh) == kNone) {
        ++c.missing;
        r.wait_hash[dh].push_back(ci);
      }
    }
    if (head.seq > 1) {
      // Neighbouring changes often share an actor, so the last lookup is kept. Actor numbers
      // belong to one store, hence both are compared.
      if (c.s != last_store || head.actor != last_actor_src) {
        auto a = hist.actor_index.find(c.s->actors[head.actor]);
        last_actor = a == hist.actor_index.end() ? kNone : a->second;
        last_store = c.s;
        last_actor_src = head.actor;
      }
      size_t have = last_actor == kNone ? 0 : hist.actor_changes[last_actor].size();
      // With 3 changes of the actor here, seq 5 waits for seq 4, while seq 4 can go. A seq of 3 or
      // less passes too, and apply_ready then settles it through known().
      if (have + 1 < head.seq) {
        ++c.missing;
        r.wait_seq[{c.s->actors[head.actor], head.seq - 1}].push_back(ci);
      }
    }
    if (c.missing == 0) {
      // An error leaves before keep_rest, so waiting_ is still as it was.
      VESK_TRY(apply_ready(hist, import, r, ci));
      // The import may have added an actor that was remembered as kNone.
      last_store = nullptr;
    }
  }
  return keep_rest(hist, r, batch);
}

int CausalQueue::known(const History& hist, const Cand& c, const ChangeHead& h) {
  auto a = hist.actor_index.find(c.s->actors[h.actor]);
  if (a == hist.actor_index.end()) return 0;
  const auto& own = hist.actor_changes[a->second];
  if (h.seq > own.size()) return 0;
  // Seqs count from 1, so seq 3 is at index 2 of the actor's changes.
  return hist.store.hashes[own.at(h.seq - 1)] == c.s->hashes[c.i] ? 1 : -1;
}

Status CausalQueue::apply_ready(const History& hist, Import& import, Round& r, uint32_t first) {
  r.ready.clear();
  r.ready.push_back(first);
  size_t next = 0;
  // release appends to `ready` during this loop, so a long chain is worked off without recursion.
  while (next < r.ready.size()) {
    Cand& c = r.cands[r.ready[next++]];
    if (c.done) continue;
    c.done = true;
    const ChangeHash& hash = c.s->hashes[c.i];
    // A second copy of a change imported in this take ends here, already marked done.
    if (hist.find_change(hash) != kNone) continue;
    c.s->read_head(c.i, r.head);
    const int seen = known(hist, c, r.head);
    if (seen < 0) return err("a change reuses an actor and sequence number with other content");
    if (seen > 0) continue;
    VESK_TRY(import(*c.s, c.i, c.s == &waiting_ ? r.amap_q : r.amap_b));
    if (!r.wait_hash.empty()) release(r.wait_hash, hash, r.cands, r.ready);
    // The key copies the actor's name, which the check for an empty map avoids.
    if (!r.wait_seq.empty()) release(r.wait_seq, std::pair{c.s->actors[r.head.actor], r.head.seq}, r.cands, r.ready);
  }
  return {};
}

Status CausalQueue::keep_rest(const History& hist, Round& r, Store& batch) {
  // The waiting changes are copied anew only when some of them went;
  // otherwise the batch's leftovers join them.
  bool queue_moved = false;
  for (uint32_t ci = 0; ci < waiting_.size(); ++ci) queue_moved |= r.cands[ci].done;
  std::unordered_set<ChangeHash, HashOf> kept;
  Store left;
  Store* into = &waiting_;
  StoreActors into_actors;
  std::vector<uint32_t> amap_lq, amap_lb;
  ChangeView cv;
  if (queue_moved) {
    into = &left;
    for (uint32_t ci = 0; ci < waiting_.size(); ++ci) {
      const ChangeHash& h = waiting_.hashes[ci];
      if (r.cands[ci].done || hist.find_change(h) != kNone || !kept.insert(h).second) continue;
      VESK_TRY(copy_to_batch(waiting_, ci, left, into_actors, amap_lq, cv));
    }
  } else {
    for (uint32_t ci = 0; ci < waiting_.size(); ++ci) kept.insert(waiting_.hashes[ci]);
  }
  // The start is fixed before the loop, as waiting_ itself grows when `into` points to it.
  for (uint32_t ci = static_cast<uint32_t>(waiting_.size()); ci < r.cands.size(); ++ci) {
    const Cand& c = r.cands[ci];
    const ChangeHash& h = c.s->hashes[c.i];
    // The insert comes last, so only hashes of changes that are kept get noted.
    if (c.done || hist.find_change(h) != kNone || !kept.insert(h).second) continue;
    VESK_TRY(copy_to_batch(batch, c.i, *into, into_actors, amap_lb, cv));
  }
  // Replaced only once every copy has succeeded.
  if (queue_moved) waiting_ = std::move(left);
  return {};
}

}  // namespace crdt::detail
