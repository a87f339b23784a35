// The actors of a document: their indices and their ranks, which order op ids.

#include "runtime/crdt/document_impl.hpp"

namespace crdt {

// A new actor gets an index but no rank: `actor_rank` stays shorter than `hist.actors` until a
// ranking pass runs.
uint32_t Document::Impl::intern_unranked(std::string_view bytes) {
  auto it = actor_index.find(std::string(bytes));
  if (it != actor_index.end()) return it->second;
  uint32_t idx = static_cast<uint32_t>(hist.actors.size());
  hist.actors.emplace_back(bytes);
  actor_index.emplace(std::string(bytes), idx);
  // These tables grow in step with `hist.actors`, so one index serves them all.
  actor_changes.emplace_back();
  ranges.emplace_back();
  return idx;
}

void Document::Impl::rerank() {
  std::vector<uint32_t> order(hist.actors.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return hist.actors[a] < hist.actors[b]; });
  actor_rank.assign(order.size(), 0);
  // Inverts the sorted order: actors "b", "c", "a" sort as indices 2, 0, 1, giving ranks 1, 2, 0.
  for (uint32_t r = 0; r < order.size(); ++r) actor_rank[order[r]] = r;
}

void Document::Impl::rank_new_actors() {
  // Indices are handed out in order, so the unranked actors are exactly the tail past
  // `actor_rank`.
  const uint32_t from = static_cast<uint32_t>(actor_rank.size());
  const uint32_t n = static_cast<uint32_t>(hist.actors.size());
  if (from >= n) return;
  std::vector<uint32_t> fresh(n - from);
  for (uint32_t i = 0; i < fresh.size(); ++i) fresh[i] = from + i;
  std::sort(fresh.begin(), fresh.end(), [&](uint32_t a, uint32_t b) { return hist.actors[a] < hist.actors[b]; });
  std::vector<uint32_t> at =
      make_rank_room(fresh.size(), [&](size_t j) -> const std::string& { return hist.actors[fresh[j]]; });
  actor_rank.resize(n);
  for (size_t j = 0; j < fresh.size(); ++j) actor_rank[fresh[j]] = at[j];
}

// Squeezes out unused ranks, keeping the order: 0, 5, 3 with bound 6 become 0, 2, 1. Ranks must be
// distinct and below `bound`.
void Document::Impl::close_ranks(size_t bound) {
  if (bound == actor_rank.size()) return;
  std::vector<uint32_t> by_rank(bound, kNone);
  for (uint32_t i = 0; i < actor_rank.size(); ++i) by_rank[actor_rank[i]] = i;
  uint32_t r = 0;
  for (uint32_t a : by_rank)
    if (a != kNone) actor_rank[a] = r++;
}

Status Document::Impl::ensure_actor() {
  if (actor_idx == kNone) {
    // Failing here leaves `actor_idx` at kNone, so a later call tries again.
    if (hist.actors.size() >= kMaxActors) return err("too many actors");
    actor_idx = intern_actor(actor.bytes());
  }
  return {};
}

}  // namespace crdt
