// The change graph: changes imported into the history, from a batch (with the
// causal queue) or straight from another document's history, in causal order.

#include "runtime/crdt/chunk_format.hpp"
#include "runtime/crdt/document_impl.hpp"

namespace crdt::detail {

Status Engine::append_and_apply(const ChangeView& v, const ChangeHash& hash) {
  uint32_t hi = static_cast<uint32_t>(hist.size());
  if (!hist.store.append(v)) return err("document too large");
  hist.store.hashes.push_back(hash);
  VESK_TRY(state.apply_change(hist, v));
  hist.register_change(hi, v.deps);
  return {};
}

Status Engine::map_batch_actors(const Store& b, std::vector<uint32_t>& amap) {
  uint32_t a = static_cast<uint32_t>(amap.size());
  amap.resize(b.actors.size(), kNone);
  bool too_many = false;
  for (; a < b.actors.size(); ++a) {
    if (hist.store.actors.size() >= kMaxActors) {
      too_many = true;
      break;
    }
    amap[a] = hist.intern_unranked(b.actors[a]);
  }
  amap.resize(a);
  hist.rank_new_actors();
  if (too_many) return err("too many actors");
  return {};
}

Status Engine::import_change(const Store& b, uint32_t ci, std::vector<uint32_t>& amap) {
  ChangeView& v = scratch->view;
  b.read(ci, v);
  if (amap.size() < b.actors.size()) VESK_TRY(map_batch_actors(b, amap));
  for (uint32_t& d : v.deps) {
    uint32_t h = hist.find_change(b.dep_hash(d));
    if (h == kNone) return err("missing dependency");
    d = h;
  }
  // Counters grow along every dep and along the actor's own sequence.
  const uint32_t actor = amap[v.actor];
  if (const char* fault = counters_fault(v.start_op, hist.counter_floor(v.deps, actor))) return err(fault);
  if (hist.actor_changes[actor].size() + 1 != v.seq) return err("change out of sequence");
  if (!move_view(b, v, hist.store, amap)) return err("document too large");
  return append_and_apply(v, b.hashes[ci]);
}

namespace {

// A change the causal queue lets go: the pending ops out of the state (before
// the first), then the change imported.
class QueueImport final : public CausalQueue::Import {
 public:
  explicit QueueImport(Engine& d) : d_(d) {}
  Status operator()(const Store& from, uint32_t change, std::vector<uint32_t>& amap) override {
    d_.take_pending_out();
    return d_.import_change(from, change, amap);
  }

 private:
  Engine& d_;
};

}  // namespace

Status Engine::ingest(Store& batch) {
  if (batch.empty() && queue.empty()) return {};
  hist.ensure_hashes();
  const History::Mark mark = hist.mark();
  if (!tx.empty() && !batch.empty()) tx.pool_shared = true;
  QueueImport import(*this);
  Status st = queue.take(hist, batch, import);
  if (!st) {
    hist.truncate(mark);
    rebuild_state(true);
    return st;
  }
  put_pending_back();
  return {};
}

namespace {

// The changes of a history loaded and not read since, handed over as they
// are read from its kept body (see Store::stream_deferred), each read into
// `v` and passed on with its hash: computed here when the history's hashes
// are not known yet (`hashes` then gets them), else the history's own.
template <class Take>
class MergeSink final : public ChangeSink {
 public:
  MergeSink(const Store& from, ChangeView& v, BigVec<ChangeHash>* hashes, Take& take)
      : from_(from), v_(v), hashes_(hashes), take_(take) {}

  ChangeView* own_view() override { return &v_; }
  Status take(uint32_t i, const ChangeView& c) override {
    if (&c != &v_) v_ = c;
    return pass_on(i);
  }
  Status take_run(uint32_t i, const ChangeRun& run) override {
    for (size_t k = 0; k < run.size; ++k) {
      set_run_change(v_, run, k);
      VESK_TRY(pass_on(i + static_cast<uint32_t>(k)));
    }
    return {};
  }

 private:
  Status pass_on(uint32_t i) {
    if (!hashes_) return take_(i, from_.hashes[i]);
    if (i != hashes_->size()) return Error("merge: changes out of order");
    deps_.clear();
    for (uint32_t d : v_.deps) deps_.push_back((*hashes_)[d]);
    std::sort(deps_.begin(), deps_.end());
    hashes_->push_back(change_hash(from_.actors, v_, deps_, v_.ops.data(), v_.ops.size(), v_.preds.data(),
                                   v_.marks.data(), from_.pool, w_));
    return take_(i, hashes_->back());
  }

  const Store& from_;
  ChangeView& v_;
  BigVec<ChangeHash>* hashes_;
  Take& take_;
  Writer w_;
  std::vector<ChangeHash> deps_;
};

}  // namespace

// A merge of another document's history into this one (merge_history): the
// other's history is read once, each change imported as soon as it is read
// when this one lacks it; the first failure takes this document back to
// where it was.
class Engine::HistoryMerge {
 public:
  HistoryMerge(Engine& d, const Engine& o)
      : d_(d), o_(o), n_(static_cast<uint32_t>(o.hist.size())), at_(n_, kNone), mark_(d.hist.mark()),
        rank_bound_(d.hist.actor_rank.size()), amap_(o.hist.store.actors.size(), kNone), v_(d.scratch->view) {}

  Status run() {
    // A history the other loaded and has not read since is read from its
    // kept body (and hashed as it is read, when its hashes are not known
    // yet: the other keeps them), else from its log.
    const Store& from = o_.hist.store;
    const bool from_body = from.log_deferred();
    if (!o_.hist.all_hashed() && (!from_body || n_ > from.deferred_count())) o_.hist.ensure_hashes();
    // Changes are looked for among those this one held before the merge
    // (those imported are the other's, each once): the index of those is
    // not grown as the history grows.
    d_.hist.index_hashes();
    uint32_t i = 0;
    if (from_body) VESK_TRY(take_body(&i));
    for (; i < n_; ++i) {
      from.read(i, v_);
      VESK_TRY(take(i, from.hashes[i]));
    }
    if (!began_) return {};
    d_.hist.close_ranks(rank_bound_);
    d_.put_pending_back();
    return {};
  }

 private:
  // The changes the other's kept body holds, up to *i.
  Status take_body(uint32_t* i) {
    const Store& from = o_.hist.store;
    const bool hashed = o_.hist.all_hashed();
    BigVec<ChangeHash> hashes;
    auto take = [this](uint32_t k, const ChangeHash& h) { return this->take(k, h); };
    MergeSink sink(from, v_, hashed ? nullptr : &hashes, take);
    Status st;
    *i = from.stream_deferred(sink, &st);
    if (!st) return began_ && !failed_ ? fail(std::move(st).error()) : st;
    // The other's history, hashed: it keeps the hashes, as its own first
    // read of them would have made them.
    if (!hashed && *i == n_) o_.hist.keep_hashes(std::move(hashes));
    if (*i < n_ && !o_.hist.all_hashed()) o_.hist.ensure_hashes();  // its log was written meanwhile
    return {};
  }

  // Change i of the other's, read into v_, whose hash is h. The pending ops
  // go out before the first one imported.
  Status take(uint32_t i, const ChangeHash& h) {
    at_[i] = d_.hist.find_indexed(h);
    if (at_[i] != kNone) return {};
    if (!began_) {
      began_ = true;
      if (!d_.tx.empty()) d_.tx.pool_shared = true;
      d_.take_pending_out();
    }
    Status st = import(i, h);  // rolled back when it fails
    failed_ = !st;
    return st;
  }

  // Change i of the other's, read into v_, this one lacks; its hash.
  Status import(uint32_t i, const ChangeHash& hash) {
    History& hist = d_.hist;
    if (!map_actors()) return fail(err("too many actors"));
    // Not here by hash, yet its actor and seq are: other content.
    const uint32_t actor = amap_[v_.actor];
    const uint32_t have = hist.actor_changes[actor].size();
    if (v_.seq <= have) return fail(err("a change reuses an actor and sequence number with other content"));
    if (have + 1 != v_.seq) return fail(err("change out of sequence"));
    for (uint32_t& d : v_.deps) {
      if (at_[d] == kNone) return fail(err("missing dependency"));
      d = at_[d];
    }
    if (const char* fault = counters_fault(v_.start_op, hist.counter_floor(v_.deps, actor))) return fail(err(fault));
    if (!move_view(o_.hist.store, v_, hist.store, amap_)) return fail(err("document too large"));
    at_[i] = static_cast<uint32_t>(hist.size());
    Status st = d_.append_and_apply(v_, hash);
    if (!st) return fail(std::move(st).error());
    return {};
  }

  // The other's actors v_ names, here: those new here interned, each with
  // the rank kept for it. False when there would be too many.
  bool map_actors() {
    History& hist = d_.hist;
    const std::vector<std::string>& actors = o_.hist.store.actors;
    bool too_many = false;
    for_each_actor(v_, [&](uint32_t a) {
      if (amap_[a] != kNone) return;
      auto known = hist.actor_index.find(actors[a]);
      if (known != hist.actor_index.end()) {
        amap_[a] = known->second;
        return;
      }
      if (hist.store.actors.size() >= kMaxActors) {
        too_many = true;
        return;
      }
      if (fresh_rank_.empty()) make_rank_room();
      amap_[a] = hist.intern_unranked(actors[a]);
      hist.actor_rank.push_back(fresh_rank_[a]);
    });
    return !too_many;
  }

  // When the first actor new here comes, all of the other's actors not
  // here get their ranks at once (fresh_rank_), and each takes its rank
  // when it comes; the room left for those that do not come (the merge
  // failed first) is closed at the end.
  void make_rank_room() {
    History& hist = d_.hist;
    const std::vector<std::string>& actors = o_.hist.store.actors;
    hist.rank_new_actors();
    std::vector<uint32_t> fresh;  // the other's actors not here, in byte order
    for (uint32_t a = 0; a < actors.size(); ++a)
      if (!hist.actor_index.count(actors[a])) fresh.push_back(a);
    std::sort(fresh.begin(), fresh.end(), [&](uint32_t x, uint32_t y) { return actors[x] < actors[y]; });
    rank_bound_ = hist.actor_rank.size() + fresh.size();
    std::vector<uint32_t> at =
        hist.make_rank_room(fresh.size(), [&](size_t j) -> const std::string& { return actors[fresh[j]]; });
    fresh_rank_.assign(actors.size(), kNone);
    for (size_t j = 0; j < fresh.size(); ++j) fresh_rank_[fresh[j]] = at[j];
  }

  Status fail(Error e) {
    d_.hist.close_ranks(rank_bound_);
    d_.hist.truncate(mark_);
    d_.rebuild_state(true);
    return e;
  }

  Engine& d_;
  const Engine& o_;
  const uint32_t n_;
  std::vector<uint32_t> at_;  // where the other's change i is here
  const History::Mark mark_;
  std::vector<uint32_t> fresh_rank_;  // by the other's actor
  size_t rank_bound_;                 // past every rank
  std::vector<uint32_t> amap_;        // the other's actors here
  ChangeView& v_;
  bool began_ = false, failed_ = false;
};

Status Engine::merge_history(const Engine& o) {
  hist.ensure_hashes();
  return HistoryMerge(*this, o).run();
}

}  // namespace crdt::detail
