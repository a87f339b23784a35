// The canonical bytes of a change, which its hash covers, and the hashing of
// a store's changes.

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "runtime/crdt/chunk_format.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt::detail {

namespace {

Error bad(const char* what) { return Error(std::string("malformed change data: ") + what); }

// ---- canonical form ----

// The actors a change's ids name besides its own, as its canonical form
// lists them: sorted by their bytes, each referenced by its place in that
// order from 1 on (0: the change's own actor). A change mostly names a few,
// kept in a short list looked through in place. One can name millions (an op
// on an element of each of millions of actors), and looking through them for
// each id would not finish: past a few, the names are gathered as they come,
// their repeats dropped by sorting them by number, and each is found by
// number in a copy sorted so (`ranks`). Either way `others` holds the same
// actors in the same order, so the canonical bytes do not change.
struct ActorRefs {
  static constexpr size_t kFew = 8;
  explicit ActorRefs(uint32_t s = 0) : self(s) {}
  uint32_t self;
  std::vector<uint32_t> others;  // sorted by bytes once finished
  bool many = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranks;  // many: (actor, ref), by actor

  // Starts over for a change of actor s (the lists keep their room).
  void reset(uint32_t s) {
    self = s;
    others.clear();
    many = false;
    ranks.clear();
  }
  uint64_t ref(uint32_t actor) const {
    if (actor == self) return 0;
    if (!many) {
      for (size_t i = 0; i < others.size(); ++i)
        if (others[i] == actor) return i + 1;
      return 0;
    }
    auto it = std::lower_bound(ranks.begin(), ranks.end(), std::pair<uint32_t, uint32_t>{actor, 0});
    return it != ranks.end() && it->first == actor ? it->second : 0;
  }
  void note(PackedId id) {
    if (id_ctr(id) == 0) return;
    uint32_t a = id_actor(id);
    if (a == self) return;
    if (many) {
      if (a != others.back()) others.push_back(a);  // repeats go when finished
      return;
    }
    for (uint32_t o : others)
      if (o == a) return;
    others.push_back(a);
    many = others.size() > kFew;
  }
  // Every id of an op.
  void note_op(const OpRec& op, const PackedId* preds, const MarkRec* marks) {
    note(op.obj);
    if (action_has_ref(op.action)) note(op.a);
    if (action_has_pred(op.action))
      for (uint32_t k = 0; k < span_len(op.b); ++k) note(preds[span_off(op.b) + k]);
    if (op.action == kMark) {
      const MarkRec& m = marks[op.b];
      if (m.start_kind) note(m.start);
      if (m.end_kind) note(m.end);
    }
  }
  // After the last note: `others` in the order the canonical form lists them.
  void finish(const std::vector<std::string>& actors) {
    if (many) {
      std::sort(others.begin(), others.end());
      others.erase(std::unique(others.begin(), others.end()), others.end());
    }
    std::sort(others.begin(), others.end(), [&](uint32_t x, uint32_t y) { return actors[x] < actors[y]; });
    if (!many) return;
    ranks.reserve(others.size());
    for (size_t i = 0; i < others.size(); ++i) ranks.emplace_back(others[i], static_cast<uint32_t>(i + 1));
    std::sort(ranks.begin(), ranks.end());
  }
};

// What the canonical form says of a change before its deps.
struct CanonHead {
  uint32_t actor = 0;
  uint32_t seq = 0;
  uint64_t start_op = 0;
  int64_t time = 0;
  bool has_message = false;
  std::string_view message;
};

[[gnu::always_inline]] inline void put_id(Writer& w, const ActorRefs& refs, PackedId id) {
  uint64_t c = id_ctr(id);
  w.uvar(c);
  if (c) w.uvar(refs.ref(id_actor(id)));
}

void put_value(Writer& w, uint8_t tag, uint64_t val, const BigPool& pool) {
  w.u8(tag);
  switch (tag) {
    case kInt:
    case kCounter:
    case kTimestamp: w.svar(static_cast<int64_t>(val)); break;
    case kUint: w.uvar(val); break;
    case kFloat:
      for (int i = 0; i < 8; ++i) w.u8(static_cast<uint8_t>(val >> (8 * i)));
      break;
    case kStr:
    case kBytes:
    case kChars: w.str(pool.view(span_off(val), span_len(val))); break;
    default: break;
  }
}

// Everything before the ops: the head, the deps (sorted), the other actors
// (refs finished) and the number of ops.
void put_head(Writer& w, const std::vector<std::string>& actors, const CanonHead& c, std::span<const ChangeHash> deps,
              const ActorRefs& refs, size_t n_ops) {
  w.u8('V');
  w.u8(kCanonicalFormat);
  w.str(actors[c.actor]);
  w.uvar(c.seq);
  w.uvar(c.start_op);
  w.svar(c.time);
  if (c.has_message) {
    w.u8(1);
    w.str(c.message);
  } else {
    w.u8(0);
  }
  w.uvar(deps.size());
  for (const ChangeHash& d : deps) w.raw(d.bytes.data(), 32);
  w.uvar(refs.others.size());
  for (uint32_t o : refs.others) w.str(actors[o]);
  w.uvar(n_ops);
}

void put_op(Writer& w, const OpRec& op, const PackedId* preds, const MarkRec* marks, const BigPool& pool,
            const ActorRefs& refs) {
  w.u8(op.action);
  put_id(w, refs, op.obj);
  if (has_key(op.action)) w.str(pool.view(span_off(op.a), span_len(op.a)));
  if (has_ref(op.action)) put_id(w, refs, op.a);
  if (has_width(op.action)) w.uvar(op.width);
  if (has_pred(op.action)) {
    w.uvar(span_len(op.b));
    for (uint32_t k = 0; k < span_len(op.b); ++k) put_id(w, refs, preds[span_off(op.b) + k]);
  }
  if (op.action == kMapInc) w.svar(static_cast<int64_t>(op.val));
  if (has_value(op.action)) put_value(w, op.vtag, op.val, pool);
  if (op.action == kMark) {
    const MarkRec& m = marks[op.b];
    w.u8(m.start_kind);
    if (m.start_kind) put_id(w, refs, m.start);
    w.u8(m.end_kind);
    if (m.end_kind) put_id(w, refs, m.end);
    w.u8(m.expand);
  }
}

constexpr size_t kHashFlushAt = size_t{64} << 10;

// A change's canonical bytes into w; with `sha`, those past kHashFlushAt
// go to it as they are written.
void put_change(Writer& w, const std::vector<std::string>& actors, const CanonHead& c, std::span<const ChangeHash> deps,
                const OpRec* ops, size_t n_ops, const PackedId* preds, const MarkRec* marks, const BigPool& pool,
                ActorRefs& refs, Sha256* sha = nullptr) {
  refs.reset(c.actor);
  for (size_t i = 0; i < n_ops; ++i) refs.note_op(ops[i], preds, marks);
  refs.finish(actors);
  put_head(w, actors, c, deps, refs, n_ops);
  for (size_t i = 0; i < n_ops; ++i) {
    put_op(w, ops[i], preds, marks, pool, refs);
    if (sha && w.size() >= kHashFlushAt) {
      sha->update(w.view());
      w.clear();
    }
  }
}

// The same, hashed: a change of few ops in one piece.
ChangeHash hash_of(Writer& w, const std::vector<std::string>& actors, const CanonHead& c,
                   std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops, const PackedId* preds,
                   const MarkRec* marks, const BigPool& pool, ActorRefs& refs) {
  w.clear();
  if (n_ops < 256) {
    put_change(w, actors, c, deps, ops, n_ops, preds, marks, pool, refs);
    return sha256(w.view());
  }
  Sha256 sha;
  put_change(w, actors, c, deps, ops, n_ops, preds, marks, pool, refs, &sha);
  sha.update(w.view());
  return sha.finish();
}

// Of a ChangeHead or a RunChange, whose head fields have the same names.
template <class Head>
CanonHead canon_head(const Head& c) {
  return CanonHead{c.actor, c.seq, c.start_op, c.time, c.has_message, c.message};
}

// ---- hashing ----

// Hashes the changes it is handed, in order, into the store's hashes: a
// change's canonical bytes are written into a buffer kept for them all and
// hashed. A change of more ops than a slice (a replay hands those over a
// slice at a time) has its bytes hashed as they are written, a buffer full
// at a time: its other actors are taken to be those of the change before
// (mostly none), and when its ops name others it is written again, with
// them.
class Hasher final : public ChangeSink {
 public:
  explicit Hasher(Store& s) : s_(s) {}

  Status take(uint32_t i, const ChangeView& c) override {
    VESK_TRY(start(i, c.deps.data(), c.deps.size()));
    s_.hashes.push_back(hash_of(w_, s_.actors, canon_head(c), deps_, c.ops.data(), c.ops.size(), c.preds.data(),
                                c.marks.data(), s_.pool, refs_));
    return {};
  }

  Status take_run(uint32_t i, const ChangeRun& run) override {
    for (size_t k = 0; k < run.size; ++k) {
      const RunChange& c = run.changes[k];
      VESK_TRY(start(i + static_cast<uint32_t>(k), run.deps + c.dep_off, c.n_deps));
      s_.hashes.push_back(hash_of(w_, s_.actors, canon_head(c), deps_, run.ops + c.op_off, c.n_ops, run.preds,
                                  run.marks, s_.pool, refs_));
    }
    return {};
  }

  bool takes_slices() const override { return true; }

  Status begin_change(uint32_t i, const RunChange& head, const uint32_t* deps) override {
    VESK_TRY(start(i, deps + head.dep_off, head.n_deps));
    refs_.self = head.actor;
    seen_.reset(head.actor);
    sha_.reset();
    w_.clear();
    put_head(w_, s_.actors, canon_head(head), deps_, refs_, head.n_ops);
    return {};
  }

  Status take_slice(const OpRec* ops, size_t n, const PackedId* preds, const MarkRec* marks) override {
    for (size_t k = 0; k < n; ++k) {
      seen_.note_op(ops[k], preds, marks);
      put_op(w_, ops[k], preds, marks, s_.pool, refs_);
    }
    if (w_.size() >= kHashFlushAt) {
      sha_.update(w_.view());
      w_.clear();
    }
    return {};
  }

  Status end_change(bool* again) override {
    seen_.finish(s_.actors);
    *again = seen_.others != refs_.others;
    if (*again) {
      std::swap(refs_, seen_);  // what was seen, ranks and all, is what is written next
      return {};
    }
    sha_.update(w_.view());
    s_.hashes.push_back(sha_.finish());
    return {};
  }

 private:
  // Change i is the next to hash: its deps' hashes, sorted, into deps_.
  Status start(uint32_t i, const uint32_t* deps, size_t n) {
    if (i != s_.hashes.size()) return bad("hash order");
    deps_.clear();
    for (size_t k = 0; k < n; ++k) deps_.push_back(s_.dep_hash(deps[k]));
    std::sort(deps_.begin(), deps_.end());
    if (std::adjacent_find(deps_.begin(), deps_.end()) != deps_.end()) return bad("repeated dep");
    return {};
  }

  Store& s_;
  Writer w_;
  std::vector<ChangeHash> deps_;
  ActorRefs refs_;  // of the change being written (a large one: its others as taken)
  ActorRefs seen_;  // a large change's others as its ops name them
  Sha256 sha_;
};

}  // namespace

void encode_change_canonical(const std::vector<std::string>& actors, const ChangeHead& c,
                             std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops, const PackedId* preds,
                             const MarkRec* marks, const BigPool& pool, Writer& w) {
  ActorRefs refs(c.actor);
  put_change(w, actors, canon_head(c), deps, ops, n_ops, preds, marks, pool, refs);
}

ChangeHash change_hash(const std::vector<std::string>& actors, const ChangeHead& c, std::span<const ChangeHash> deps,
                       const OpRec* ops, size_t n_ops, const PackedId* preds, const MarkRec* marks, const BigPool& pool,
                       Writer& w) {
  ActorRefs refs(c.actor);
  return hash_of(w, actors, canon_head(c), deps, ops, n_ops, preds, marks, pool, refs);
}

Status hash_changes(Store& s) {
  Hasher h(s);
  // A deferred log: the changes are hashed as they are decoded from the
  // kept body, and the log stays unwritten.
  if (s.hashes.empty() && s.log_deferred()) {
    Status st;
    s.stream_deferred(h, &st);
    VESK_TRY(st);
  }
  ChangeView c;
  for (uint32_t i = static_cast<uint32_t>(s.hashes.size()); i < s.size(); ++i) {
    s.read(i, c);
    VESK_TRY(h.take(i, c));
  }
  return {};
}

}  // namespace crdt::detail
