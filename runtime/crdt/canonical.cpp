// The canonical bytes of a change, which its hash covers.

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
  explicit ActorRefs(uint32_t s) : self(s) {}
  uint32_t self;
  std::vector<uint32_t> others;  // sorted by bytes once finished
  bool many = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranks;  // many: (actor, ref), by actor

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

void put_id(Writer& w, const ActorRefs& refs, PackedId id) {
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

}  // namespace

void encode_change_canonical(const std::vector<std::string>& actors, const ChangeHead& c,
                             std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops, const PackedId* preds,
                             const MarkRec* marks, const BigPool& pool, Writer& w) {
  ActorRefs refs(c.actor);
  for (size_t i = 0; i < n_ops; ++i) {
    const OpRec& op = ops[i];
    refs.note(op.obj);
    if (has_ref(op.action)) refs.note(op.a);
    if (has_pred(op.action))
      for (uint32_t k = 0; k < span_len(op.b); ++k) refs.note(preds[span_off(op.b) + k]);
    if (op.action == kMark) {
      const MarkRec& m = marks[op.b];
      if (m.start_kind) refs.note(m.start);
      if (m.end_kind) refs.note(m.end);
    }
  }
  refs.finish(actors);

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
  for (size_t i = 0; i < n_ops; ++i) {
    const OpRec& op = ops[i];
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
}

}  // namespace crdt::detail
