// A whole history taken in at once: a saved document adopted as decoded, or
// applied change by change while its chunk is decoded.

#include "runtime/crdt/document_impl.hpp"

namespace crdt::detail {

Status Engine::adopt(Store&& b) {
  hist.adopt(std::move(b));
  state.reset();
  // A fresh state (a new epoch): nothing to log.
  TouchLog::Quiet quiet(state.touches);
  ChangeView& v = scratch->view;
  for (uint32_t i = 0; i < hist.size(); ++i) {
    hist.store.read(i, v);
    if (const char* fault = counters_fault(v.start_op, hist.counter_floor(v.deps, v.actor))) return err(fault);
    VESK_TRY(state.apply_change(hist, v));
    hist.register_change(i, v.deps);
  }
  return {};
}

class Engine::WholeLoader final : public ChangeSink {
 public:
  explicit WholeLoader(Engine& d) : d_(d) {}
  // Room for the elements the ops can insert (text: at most a character
  // per byte; lists: one per op), so the tables are not copied as they
  // grow. Room reserved is not touched until an entry is written.
  void expect(size_t ops, size_t text_bytes) override {
    State& s = d_.state;
    s.list_elem_leaf.reserve(std::min(s.list_elem_leaf.size() + ops, State::kMaxElems));
    s.text_elem_leaf.reserve(std::min(s.text_elem_leaf.size() + text_bytes, State::kMaxElems));
  }
  Status take(uint32_t i, const ChangeView& v) override {
    if (!take_one(i, v.actor, v.start_op, v.last_op(), v.deps, v.ops.data(), v.ops.size(), v.preds.data(),
                  v.marks.data()))
      return std::move(failed_);
    return {};
  }
  Status take_run(uint32_t i, const ChangeRun& run) override {
    if (run.chain && run.size > 0 && take_chain(i, run)) return {};
    if (!failed_.has_value()) return std::move(failed_);
    for (size_t k = 0; k < run.size; ++k) {
      const RunChange& c = run.changes[k];
      if (!take_one(i + static_cast<uint32_t>(k), c.actor, c.start_op, c.last_op(),
                    std::span<const uint32_t>(run.deps + c.dep_off, c.n_deps), run.ops + c.op_off, c.n_ops, run.preds,
                    run.marks))
        return std::move(failed_);
    }
    return {};
  }

  // A run of one actor's changes, each after the one before (its only
  // dep): each change's floor is the last op of the one before, and the
  // head and the actor's changes move once for them all. False with
  // failed_ ok when the history so far is not as the run needs (the run
  // is then taken change by change), or with the error.
  bool take_chain(uint32_t i, const ChangeRun& run) {
    Engine& d = d_;
    const uint32_t actor = run.changes[0].actor;
    if (d.hist.store.actors.size() != actors_ || i == 0 || d.hist.heads.size() != 1 || d.hist.heads[0] != i - 1)
      return false;
    uint64_t floor = std::max(prev_last_, actor_last_[actor]);
    for (size_t k = 0; k < run.size; ++k) {
      const RunChange& c = run.changes[k];
      if (const char* fault = counters_fault(c.start_op, floor)) return fail(err(fault));
      floor = c.last_op();
      if (!take_ops(actor, c.start_op, run.ops + c.op_off, c.n_ops, run.preds, run.marks)) return false;
    }
    prev_last_ = floor;
    actor_last_[actor] = floor;
    const uint32_t last = i + static_cast<uint32_t>(run.size) - 1;
    d.hist.heads[0] = last;
    d.hist.actor_changes[actor].push_range(i, static_cast<uint32_t>(run.size));
    d.hist.max_op = std::max(d.hist.max_op, floor);
    return true;
  }

  // One change: its ops' preds and marks are those of `preds` and `marks`.
  // False on an error, which goes to failed_ (no status made and dropped
  // for each change).
  [[gnu::always_inline]] bool take_one(uint32_t i, uint32_t actor, uint64_t start_op, uint64_t last,
                                       std::span<const uint32_t> deps, const OpRec* ops, size_t n_ops,
                                       const PackedId* preds, const MarkRec* marks) {
    Engine& d = d_;
    if (d.hist.store.actors.size() != actors_) {
      for (uint32_t a = actors_; a < d.hist.store.actors.size(); ++a) {
        d.hist.actor_index.emplace(d.hist.store.actors[a], a);
        d.hist.actor_changes.emplace_back();
      }
      actors_ = static_cast<uint32_t>(d.hist.store.actors.size());
      actor_last_.resize(actors_, 0);
      d.hist.rerank();
    }
    // The last ops of the change before and of the actor's last change
    // are known here; read back from the records just written, they wait
    // for those stores.
    uint64_t floor = 0;
    for (uint32_t dep : deps) floor = std::max(floor, dep + 1 == i ? prev_last_ : d.hist.store.rec(dep).last_op());
    floor = std::max(floor, actor_last_[actor]);  // 0: none yet
    if (const char* fault = counters_fault(start_op, floor)) return fail(err(fault));
    prev_last_ = last;
    actor_last_[actor] = last;
    if (!take_ops(actor, start_op, ops, n_ops, preds, marks)) return false;
    d.hist.register_change(i, deps, actor, last);
    return true;
  }

  // A change's ops, in order.
  [[gnu::always_inline]] bool take_ops(uint32_t actor, uint64_t start_op, const OpRec* ops, size_t n_ops,
                                       const PackedId* preds, const MarkRec* marks) {
    Engine& d = d_;
    uint64_t ctr = start_op;
    for (size_t k = 0; k < n_ops; ++k) {
      const OpRec& op = ops[k];
      const PackedId id = pack_id(ctr, actor);
      ctr += op.width;
      if (op.action == kSeqIns && op.vtag == kChars) {
        if (run_len_ > 0 && run_.action == kSeqIns && op.obj == run_.obj &&
            op.a == run_id_ + ((run_len_ - 1) << kActorBits) && id == run_id_ + (run_len_ << kActorBits) &&
            span_off(op.val) == uint64_t{span_off(run_.val)} + run_bytes_ && run_len_ + op.width < kMaxRun) {
          run_len_ += op.width;
          run_bytes_ += span_len(op.val);
          continue;
        }
        if (!passed(flush())) return false;
        start_run(op, id);
        run_bytes_ = span_len(op.val);
        continue;
      }
      if (op.action == kSeqDel) {
        if (run_len_ > 0 && run_.action == kSeqDel && op.obj == run_.obj && id_actor(op.a) == id_actor(run_.a) &&
            run_len_ + op.width < kMaxRun) {
          const uint64_t lo = id_ctr(run_.a), t = id_ctr(op.a);
          if (t + op.width == lo) {  // deleting backwards
            run_.a = op.a;
            run_len_ += op.width;
            continue;
          }
          if (t == lo + run_len_) {  // deleting forwards
            run_len_ += op.width;
            continue;
          }
        }
        if (!passed(flush())) return false;
        start_run(op, id);
        continue;
      }
      if (!passed(flush()) || !passed(d.state.apply_op(d.hist, op, preds, marks, id))) return false;
    }
    return true;
  }
  bool fail(Status st) {
    failed_ = std::move(st);
    return false;
  }
  bool passed(Status st) { return st ? true : fail(std::move(st)); }

  // Applies the run held back so far (see `run_`).
  Status flush() {
    if (run_len_ == 0) return {};
    run_.width = static_cast<uint32_t>(run_len_);
    if (run_.action == kSeqIns) run_.val = span_pack(span_off(run_.val), static_cast<uint32_t>(run_bytes_));
    run_len_ = 0;
    return d_.state.apply_op(d_.hist, run_, nullptr, nullptr, run_id_);
  }

 private:
  void start_run(const OpRec& op, PackedId id) {
    run_ = op;
    run_id_ = id;
    run_len_ = op.width;
  }

  // Runs of sequence ops are applied as one op:
  // - text inserts that each go right after the one before (typing), with
  //   consecutive ids and their characters one after another in the pool:
  //   the sequence rule places each of them right after the one before,
  //   which is where one insert of them all puts them;
  // - deletes of consecutive elements of one actor's (deleting backwards
  //   or forwards), which hide what one delete of them all hides. The run
  //   is checked with the id of its first op: all its targets are older
  //   than that (nothing was inserted in between).
  // A run that fails would fail op by op too, or the ordinary load that
  // follows tells.
  static constexpr uint64_t kMaxRun = uint64_t{1} << 24;
  Engine& d_;
  uint32_t actors_ = 0;
  uint64_t prev_last_ = 0;            // the last op of the change taken before
  std::vector<uint64_t> actor_last_;  // per actor: the last op of its last change
  OpRec run_;                         // its first op (a delete: its lowest target)
  PackedId run_id_ = 0;               // the first op's id
  uint64_t run_len_ = 0;
  uint64_t run_bytes_ = 0;
  Status failed_;
};

bool Engine::load_whole(ByteView bytes, const LoadLimits& limits) {
  if (!hist.empty() || !tx.empty() || !queue.empty() || !single_chunk(bytes)) return false;
  WholeLoader sink(*this);
  bool whole = false;
  Status st;
  {
    TouchLog::Quiet quiet(state.touches);
    st = decode_chunks(bytes, limits, hist.store, &whole, &sink);
    if (st && whole) st = sink.flush();
  }
  if (!st || !whole) return false;
  hist.store.outside.clear();
  hist.reset_caches();
  return true;
}

}  // namespace crdt::detail
