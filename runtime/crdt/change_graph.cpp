// The change graph: the hashes and the index of changes by hash, the heads,
// and changes imported from a batch or another document in causal order.

#include "runtime/crdt/document_impl.hpp"

namespace crdt {

void Document::Impl::ensure_hashes() const {
  if (all_hashed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(cache_mu);
  if (hist.hashes.size() < hist.size()) {
    // A history's changes were checked when they came in; hashing them
    // cannot fail. The cast is safe: an Impl is never a const object.
    (void)hash_changes(const_cast<Store&>(hist));
  }
  all_hashed.store(true, std::memory_order_release);
}

uint32_t Document::Impl::find_change(const ChangeHash& h) const {
  ensure_hashes();
  if (indexed_all.load(std::memory_order_acquire) != hist.size()) {
    std::lock_guard<std::mutex> lock(cache_mu);
    for (; indexed < hist.size(); ++indexed) hash_index.insert(static_cast<uint32_t>(indexed), hist.hashes);
    indexed_all.store(indexed, std::memory_order_release);
  }
  return hash_index.find(h, hist.hashes);
}

void Document::Impl::reset_caches() {
  std::lock_guard<std::mutex> lock(cache_mu);
  hash_index.clear();
  indexed = 0;
  indexed_all.store(0, std::memory_order_release);
  all_hashed.store(hist.hashes.size() == hist.size(), std::memory_order_release);
}

void Document::Impl::replace_heads(uint32_t ci, std::span<const uint32_t> deps) {
  if (heads.size() <= kFewHeads) {
    if (!head_at.empty()) head_at = {};
    for (uint32_t d : deps) {
      auto h = std::find(heads.begin(), heads.end(), d);
      if (h != heads.end()) heads.erase(h);
    }
    heads.push_back(ci);
    return;
  }
  if (head_at.size() != heads.size()) {
    head_at = {};
    head_at.reserve(heads.size() * 2);
    for (uint32_t k = 0; k < heads.size(); ++k) head_at.emplace(heads[k], k);
  }
  for (uint32_t d : deps) {
    auto h = head_at.find(d);
    if (h == head_at.end()) continue;
    const uint32_t at = h->second;
    head_at.erase(h);
    if (at + 1 != heads.size()) {
      heads[at] = heads.back();
      head_at[heads[at]] = at;
    }
    heads.pop_back();
  }
  head_at.emplace(ci, static_cast<uint32_t>(heads.size()));
  heads.push_back(ci);
}

void Document::Impl::reindex_history() {
  heads.clear();
  for (auto& v : actor_changes) v.clear();
  actor_changes.resize(hist.actors.size());
  max_op = 0;
  ChangeHead h;
  for (uint32_t i = 0; i < hist.size(); ++i) {
    hist.read_head(i, h);
    register_change(i, h.deps);
  }
  reset_caches();
}

bool Document::Impl::move_view(const Store& src, ChangeView& v, Store& dst, const std::vector<uint32_t>& amap) {
  auto map_id = [&](PackedId id) -> PackedId { return id_ctr(id) ? pack_id(id_ctr(id), amap[id_actor(id)]) : 0; };
  v.actor = amap[v.actor];
  for (OpRec& op : v.ops) {
    op.obj = map_id(op.obj);
    if (action_has_key(op.action) && !dst.pool_add(src.pooled(op.a), &op.a)) return false;
    if (action_has_ref(op.action)) op.a = map_id(op.a);
    if (op.action != kMapInc && tag_is_pooled(op.vtag) && !dst.pool_add(src.pooled(op.val), &op.val)) return false;
  }
  for (PackedId& p : v.preds) p = map_id(p);
  for (MarkRec& m : v.marks) {
    m.start = map_id(m.start);
    m.end = map_id(m.end);
  }
  return true;
}

uint32_t Document::Impl::store_actor(Store& dst, StoreActors& index, const std::string& bytes) {
  if (index.seen == 0 && index.scanned < kScansPerIndex * dst.actors.size()) {
    index.scanned += dst.actors.size();
    for (uint32_t i = 0; i < dst.actors.size(); ++i)
      if (dst.actors[i] == bytes) return i;
    dst.actors.push_back(bytes);
    return static_cast<uint32_t>(dst.actors.size() - 1);
  }
  for (; index.seen < dst.actors.size(); ++index.seen)
    index.at.emplace(dst.actors[index.seen], static_cast<uint32_t>(index.seen));
  auto [it, added] = index.at.emplace(bytes, static_cast<uint32_t>(dst.actors.size()));
  if (added) {
    dst.actors.push_back(bytes);
    ++index.seen;
  }
  return it->second;
}

Status Document::Impl::copy_to_batch(const Store& src, uint32_t ci, Store& dst, StoreActors& index,
                                     std::vector<uint32_t>& amap, ChangeView& v) {
  src.read(ci, v);
  amap.resize(src.actors.size(), kNone);
  for_each_actor(v, [&](uint32_t a) {
    if (amap[a] == kNone) amap[a] = store_actor(dst, index, src.actors[a]);
  });
  for (uint32_t& d : v.deps) {
    dst.outside.push_back(src.dep_hash(d));
    d = kExternalDep | static_cast<uint32_t>(dst.outside.size() - 1);
  }
  if (!move_view(src, v, dst, amap) || !dst.append(v)) return err("document too large");
  dst.hashes.push_back(src.hashes[ci]);
  return {};
}

Status Document::Impl::append_and_apply(const ChangeView& v, const ChangeHash& hash) {
  uint32_t hi = static_cast<uint32_t>(hist.size());
  if (!hist.append(v)) return err("document too large");
  hist.hashes.push_back(hash);
  VESK_TRY(apply_view(v));
  register_change(hi, v.deps);
  return {};
}

Status Document::Impl::map_batch_actors(const Store& b, std::vector<uint32_t>& amap) {
  uint32_t a = static_cast<uint32_t>(amap.size());
  amap.resize(b.actors.size(), kNone);
  bool too_many = false;
  for (; a < b.actors.size(); ++a) {
    if (hist.actors.size() >= kMaxActors) {
      too_many = true;
      break;
    }
    amap[a] = intern_unranked(b.actors[a]);
  }
  amap.resize(a);
  rank_new_actors();
  if (too_many) return err("too many actors");
  return {};
}

Status Document::Impl::import_change(const Store& b, uint32_t ci, std::vector<uint32_t>& amap) {
  ChangeView& v = view;
  b.read(ci, v);
  if (amap.size() < b.actors.size()) VESK_TRY(map_batch_actors(b, amap));
  // Counters grow along every dep and along the actor's own sequence.
  uint64_t floor = 0;
  for (uint32_t& d : v.deps) {
    uint32_t h = find_change(b.dep_hash(d));
    if (h == kNone) return err("missing dependency");
    d = h;
    floor = std::max(floor, hist.rec(h).last_op());
  }
  const auto& own = actor_changes[amap[v.actor]];
  if (!own.empty()) floor = std::max(floor, hist.rec(own.back()).last_op());
  if (v.start_op <= floor) return err("change counters do not grow");
  if (v.start_op - floor > 1) return err(kCountersJump);
  if (own.size() + 1 != v.seq) return err("change out of sequence");
  if (!move_view(b, v, hist, amap)) return err("document too large");
  return append_and_apply(v, b.hashes[ci]);
}

Status Document::Impl::ingest(Store& batch) {
  if (batch.empty() && queue.empty()) return {};
  ensure_hashes();
  const HistMark mark = history_mark();
  if (!pend_ops.empty() && !batch.empty()) pend_pool_shared = true;
  Status st = queue.take(*this, batch);
  if (!st) {
    truncate_history(mark);
    rebuild_state(true);
    return st;
  }
  put_pending_back();
  return {};
}

Status Document::Impl::CausalQueue::take(Impl& doc, Store& batch) {
  Round r;
  r.cands.reserve(waiting_.size() + batch.size());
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
    if (doc.find_change(c.s->hashes[c.i]) != kNone) {
      c.done = true;
      continue;
    }
    c.s->read_head(c.i, head);
    for (uint32_t d : head.deps) {
      const ChangeHash& dh = c.s->dep_hash(d);
      if (doc.find_change(dh) == kNone) {
        ++c.missing;
        r.wait_hash[dh].push_back(ci);
      }
    }
    if (head.seq > 1) {
      if (c.s != last_store || head.actor != last_actor_src) {
        auto a = doc.actor_index.find(c.s->actors[head.actor]);
        last_actor = a == doc.actor_index.end() ? kNone : a->second;
        last_store = c.s;
        last_actor_src = head.actor;
      }
      size_t have = last_actor == kNone ? 0 : doc.actor_changes[last_actor].size();
      if (have + 1 < head.seq) {
        ++c.missing;
        r.wait_seq[{c.s->actors[head.actor], head.seq - 1}].push_back(ci);
      }
    }
    if (c.missing == 0) {
      VESK_TRY(apply_ready(doc, r, ci));
      last_store = nullptr;
    }
  }
  return keep_rest(doc, r, batch);
}

int Document::Impl::CausalQueue::known(const Impl& doc, const Cand& c, const ChangeHead& h) {
  auto a = doc.actor_index.find(c.s->actors[h.actor]);
  if (a == doc.actor_index.end()) return 0;
  const auto& own = doc.actor_changes[a->second];
  if (h.seq > own.size()) return 0;
  return doc.hist.hashes[own.at(h.seq - 1)] == c.s->hashes[c.i] ? 1 : -1;
}

Status Document::Impl::CausalQueue::apply_ready(Impl& doc, Round& r, uint32_t first) {
  r.ready.clear();
  r.ready.push_back(first);
  size_t next = 0;
  while (next < r.ready.size()) {
    Cand& c = r.cands[r.ready[next++]];
    if (c.done) continue;
    c.done = true;
    const ChangeHash& hash = c.s->hashes[c.i];
    if (doc.find_change(hash) != kNone) continue;
    c.s->read_head(c.i, r.head);
    const int seen = known(doc, c, r.head);
    if (seen < 0) return err("a change reuses an actor and sequence number with other content");
    if (seen > 0) continue;
    doc.take_pending_out();
    VESK_TRY(doc.import_change(*c.s, c.i, c.s == &waiting_ ? r.amap_q : r.amap_b));
    if (!r.wait_hash.empty()) {
      auto w = r.wait_hash.find(hash);
      if (w != r.wait_hash.end()) {
        for (uint32_t x : w->second)
          if (--r.cands[x].missing == 0) r.ready.push_back(x);
        r.wait_hash.erase(w);
      }
    }
    if (!r.wait_seq.empty()) {
      auto ws = r.wait_seq.find({c.s->actors[r.head.actor], r.head.seq});
      if (ws != r.wait_seq.end()) {
        for (uint32_t x : ws->second)
          if (--r.cands[x].missing == 0) r.ready.push_back(x);
        r.wait_seq.erase(ws);
      }
    }
  }
  return {};
}

Status Document::Impl::CausalQueue::keep_rest(Impl& doc, Round& r, Store& batch) {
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
      if (r.cands[ci].done || doc.find_change(h) != kNone || !kept.insert(h).second) continue;
      VESK_TRY(copy_to_batch(waiting_, ci, left, into_actors, amap_lq, cv));
    }
  } else {
    for (uint32_t ci = 0; ci < waiting_.size(); ++ci) kept.insert(waiting_.hashes[ci]);
  }
  for (uint32_t ci = static_cast<uint32_t>(waiting_.size()); ci < r.cands.size(); ++ci) {
    const Cand& c = r.cands[ci];
    const ChangeHash& h = c.s->hashes[c.i];
    if (c.done || doc.find_change(h) != kNone || !kept.insert(h).second) continue;
    VESK_TRY(copy_to_batch(batch, c.i, *into, into_actors, amap_lb, cv));
  }
  if (queue_moved) waiting_ = std::move(left);
  return {};
}

Status Document::Impl::merge_history(const Impl& o) {
  ensure_hashes();
  // The other's history is read twice, hashed and then imported: a log
  // not written yet is written once first, as reading it twice costs less
  // than decoding its chunk twice, and less than one pass that hashes and
  // imports each change in turn (the two steps' code and data then keep
  // crowding each other out).
  o.hist.ensure_log();
  o.ensure_hashes();
  const uint32_t n = static_cast<uint32_t>(o.hist.size());
  std::vector<uint32_t> at(n);  // where the other's change i is here
  bool lacking = false;
  for (uint32_t i = 0; i < n; ++i) {
    at[i] = find_change(o.hist.hashes[i]);
    lacking |= at[i] == kNone;
  }
  if (!lacking) return {};
  const HistMark mark = history_mark();
  const bool had_pending = !pend_ops.empty();
  if (had_pending) pend_pool_shared = true;
  // When the first actor new here comes, all of the other's actors not
  // here get their ranks at once (fresh_rank), and each takes its rank
  // when it comes; the room left for those that do not come (the merge
  // failed first) is closed at the end.
  std::vector<uint32_t> fresh_rank;       // by the other's actor
  size_t rank_bound = actor_rank.size();  // past every rank
  auto make_room = [&] {
    rank_new_actors();
    std::vector<uint32_t> fresh;  // the other's actors not here, in byte order
    for (uint32_t a = 0; a < o.hist.actors.size(); ++a)
      if (!actor_index.count(o.hist.actors[a])) fresh.push_back(a);
    std::sort(fresh.begin(), fresh.end(), [&](uint32_t x, uint32_t y) { return o.hist.actors[x] < o.hist.actors[y]; });
    rank_bound = actor_rank.size() + fresh.size();
    std::vector<uint32_t> at =
        make_rank_room(fresh.size(), [&](size_t j) -> const std::string& { return o.hist.actors[fresh[j]]; });
    fresh_rank.assign(o.hist.actors.size(), kNone);
    for (size_t j = 0; j < fresh.size(); ++j) fresh_rank[fresh[j]] = at[j];
  };
  auto fail = [&](Error e) -> Status {
    close_ranks(rank_bound);
    truncate_history(mark);
    rebuild_state(true);
    return e;
  };
  std::vector<uint32_t> amap(o.hist.actors.size(), kNone);
  ChangeView& v = view;
  take_pending_out();
  // Change i of the other's, read into v, this one lacks.
  auto import = [&](uint32_t i) -> Status {
    bool too_many = false;
    for_each_actor(v, [&](uint32_t a) {
      if (amap[a] != kNone) return;
      auto known = actor_index.find(o.hist.actors[a]);
      if (known != actor_index.end()) {
        amap[a] = known->second;
        return;
      }
      if (hist.actors.size() >= kMaxActors) {
        too_many = true;
        return;
      }
      if (fresh_rank.empty()) make_room();
      amap[a] = intern_unranked(o.hist.actors[a]);
      actor_rank.push_back(fresh_rank[a]);
    });
    if (too_many) return fail(err("too many actors"));
    // Not here by hash, yet its actor and seq are: other content.
    const auto& own = actor_changes[amap[v.actor]];
    if (v.seq <= own.size()) return fail(err("a change reuses an actor and sequence number with other content"));
    if (own.size() + 1 != v.seq) return fail(err("change out of sequence"));
    uint64_t floor = 0;
    for (uint32_t& d : v.deps) {
      if (at[d] == kNone) return fail(err("missing dependency"));
      d = at[d];
      floor = std::max(floor, hist.rec(d).last_op());
    }
    if (!own.empty()) floor = std::max(floor, hist.rec(own.back()).last_op());
    if (v.start_op <= floor) return fail(err("change counters do not grow"));
    if (v.start_op - floor > 1) return fail(err(kCountersJump));
    if (!move_view(o.hist, v, hist, amap)) return fail(err("document too large"));
    at[i] = static_cast<uint32_t>(hist.size());
    Status st = append_and_apply(v, o.hist.hashes[i]);
    if (!st) return fail(std::move(st).error());
    return {};
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (at[i] != kNone) continue;
    o.hist.read(i, v);
    VESK_TRY(import(i));
  }
  close_ranks(rank_bound);
  put_pending_back();
  return {};
}

}  // namespace crdt
