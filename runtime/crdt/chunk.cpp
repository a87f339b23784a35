// Encodings of changes: the canonical bytes a change hash covers, and the
// columnar chunk used for saved documents and incremental saves. The layout is
// described in docs/crdt-encoding.md.

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt::detail {

namespace {

constexpr uint8_t kMagic[4] = {'v', 'k', 'c', 'd'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagDeflate = 1;
constexpr uint8_t kCanonicalFormat = 1;
constexpr size_t kDeflateFrom = 256;

enum Col : uint8_t {
  kChActor = 1, kChSeq, kChStart, kChTime, kChMsgFlag, kChMsgText, kChNDeps, kChDeps, kChExt,
  kChNOps,
  kOpAction = 16, kOpObjA, kOpObjC, kOpKey, kOpRefA, kOpRefC, kOpWidth, kOpNPred, kOpPredA,
  kOpPredC, kOpVTag, kOpVInt, kOpVUint, kOpVFloat, kOpVBytes, kOpTextLen, kOpText, kOpMark,
  kKeys = 40,
  kColMax = 41
};

// Whether a change's deps name one of the chunk's changes twice (deps
// outside the chunk are compared by hash once hashes are known). A change
// mostly has one or two, compared in place; a longer list is sorted in
// `scratch`: a hostile chunk can list millions, and comparing every pair of
// them would not finish.
bool repeats_a_dep(std::span<const uint32_t> deps, std::vector<uint32_t>& scratch) {
  constexpr size_t kFew = 8;
  if (deps.size() <= kFew) {
    for (size_t x = 0; x < deps.size(); ++x)
      for (size_t y = x + 1; y < deps.size(); ++y)
        if (deps[x] == deps[y] && !(deps[x] & kExternalDep)) return true;
    return false;
  }
  scratch.clear();
  for (uint32_t d : deps)
    if (!(d & kExternalDep)) scratch.push_back(d);
  std::sort(scratch.begin(), scratch.end());
  return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

bool has_key(uint8_t action) { return action_has_key(action); }
bool has_ref(uint8_t action) { return action_has_ref(action); }
bool has_width(uint8_t action) { return action_has_width(action); }
bool has_pred(uint8_t action) { return action_has_pred(action); }

// A change of a run (see ChangeSink::take_run) as a change of its own: its
// head, its deps from the run's, and no ops yet.
void set_run_head(ChangeView& c, const RunChange& h, const uint32_t* deps) {
  c.clear_ops();
  c.actor = h.actor;
  c.seq = h.seq;
  c.start_op = h.start_op;
  c.atoms = h.atoms;
  c.time = h.time;
  c.has_message = h.has_message;
  c.message.assign(h.message);
  c.deps.assign(deps + h.dep_off, deps + h.dep_off + h.n_deps);
  c.n_ops = h.n_ops;
}

// One of a run's ops added to a change of its own: its preds or its mark
// move from the run's arrays to the change's.
void add_run_op(ChangeView& c, OpRec o, const PackedId* preds, const MarkRec* marks) {
  if (has_pred(o.action)) {
    const uint32_t off = span_off(o.b), np = span_len(o.b);
    o.b = span_pack(static_cast<uint32_t>(c.preds.size()), np);
    c.preds.insert(c.preds.end(), preds + off, preds + off + np);
  } else if (o.action == kMark) {
    c.marks.push_back(marks[o.b]);
    o.b = c.marks.size() - 1;
  }
  c.ops.push_back(o);
}
bool has_value(uint8_t action) { return action_has_value(action); }

bool tag_allowed(uint8_t action, uint8_t tag) {
  if (tag >= kTagCount) return false;
  switch (action) {
    case kMapPut: return tag != kChars;
    case kSeqIns: return true;  // checked against the object when applied
    case kSeqSet: return tag != kChars;
    case kMark: return tag <= kBytes && tag != kCounter;
    default: return false;
  }
}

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
    std::sort(others.begin(), others.end(),
              [&](uint32_t x, uint32_t y) { return actors[x] < actors[y]; });
    if (!many) return;
    ranks.reserve(others.size());
    for (size_t i = 0; i < others.size(); ++i)
      ranks.emplace_back(others[i], static_cast<uint32_t>(i + 1));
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
    case kInt: case kCounter: case kTimestamp: w.svar(static_cast<int64_t>(val)); break;
    case kUint: w.uvar(val); break;
    case kFloat: for (int i = 0; i < 8; ++i) w.u8(static_cast<uint8_t>(val >> (8 * i))); break;
    case kStr: case kBytes: case kChars: w.str(pool.view(span_off(val), span_len(val))); break;
    default: break;
  }
}

}  // namespace

void encode_change_canonical(const std::vector<std::string>& actors, const ChangeHead& c,
                             std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops,
                             const PackedId* preds, const MarkRec* marks, const BigPool& pool,
                             Writer& w) {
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

// ---- columnar chunk ----

namespace {

struct ColWriters {
  RleWriter ch_actor, ch_msgflag, ch_ndeps, ch_deps, ch_ext, ch_nops;
  DeltaWriter ch_seq, ch_start, ch_time;
  Writer ch_msgtext;
  RleWriter op_action, op_obja, op_key, op_refa, op_width, op_npred, op_preda, op_vtag, op_vuint,
      op_textlen;
  DeltaWriter op_objc, op_refc, op_predc, op_vint;
  Writer op_vfloat, op_vbytes, op_text, op_mark, keys;
};

}  // namespace

Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to) {
  // Actors used by the chunk, in first-use order.
  std::vector<uint32_t> amap(hist.actors.size(), kNone);
  std::vector<uint32_t> used;
  auto use = [&](uint32_t a) {
    if (amap[a] == kNone) {
      amap[a] = static_cast<uint32_t>(used.size());
      used.push_back(a);
    }
    return amap[a];
  };
  auto id_actor_col = [&](PackedId id) -> uint64_t {
    return id_ctr(id) ? uint64_t{use(id_actor(id))} + 1 : 0;
  };

  ColWriters c;
  // The chunk's key numbers by the store's key ids: the store keeps each
  // distinct key once, so ids compare as their strings do.
  hist.ensure_log();
  std::vector<uint32_t> key_index(hist.key_count(), kNone);
  std::vector<std::string_view> key_list;
  std::vector<ChangeHash> ext;
  std::unordered_map<uint32_t, uint32_t> ext_index;
  uint64_t n_ops = 0;

  // Each op is written as it is read: a history of one large change builds
  // no vector of all its ops.
  ChangeHead ch;
  OpRec op;
  Store::OpCursor ops(hist);
  for (uint32_t i = from; i < to; ++i) {
    ops.open(i, ch);
    c.ch_actor.put(use(ch.actor));
    c.ch_seq.put(ch.seq);
    c.ch_start.put(static_cast<int64_t>(ch.start_op));
    c.ch_time.put(ch.time);
    c.ch_msgflag.put(ch.has_message ? 1 : 0);
    if (ch.has_message) c.ch_msgtext.str(ch.message);
    c.ch_ndeps.put(ch.deps.size());
    for (uint32_t d : ch.deps) {
      if (d >= from) {
        c.ch_deps.put(i - d);
      } else {
        c.ch_deps.put(0);
        auto [it, fresh] = ext_index.emplace(d, static_cast<uint32_t>(ext.size()));
        if (fresh) ext.push_back(hist.hashes[d]);
        c.ch_ext.put(it->second);
      }
    }
    c.ch_nops.put(ch.n_ops);
    while (ops.next(op)) {
      ++n_ops;
      c.op_action.put(op.action);
      c.op_obja.put(id_actor_col(op.obj));
      c.op_objc.put(static_cast<int64_t>(id_ctr(op.obj)));
      if (has_key(op.action)) {
        uint32_t& k = key_index[ops.key_id()];
        if (k == kNone) {
          k = static_cast<uint32_t>(key_list.size());
          key_list.push_back(hist.pooled(op.a));
        }
        c.op_key.put(k);
      }
      if (has_ref(op.action)) {
        c.op_refa.put(id_actor_col(op.a));
        if (id_ctr(op.a)) c.op_refc.put(static_cast<int64_t>(id_ctr(op.a)));
      }
      if (has_width(op.action)) c.op_width.put(op.width);
      if (has_pred(op.action)) {
        c.op_npred.put(span_len(op.b));
        for (uint32_t p = 0; p < span_len(op.b); ++p) {
          PackedId pid = ops.preds()[span_off(op.b) + p];
          c.op_preda.put(id_actor_col(pid));
          c.op_predc.put(static_cast<int64_t>(id_ctr(pid)));
        }
      }
      if (op.action == kMapInc) c.op_vint.put(static_cast<int64_t>(op.val));
      if (has_value(op.action)) {
        c.op_vtag.put(op.vtag);
        switch (op.vtag) {
          case kInt: case kCounter: case kTimestamp: c.op_vint.put(static_cast<int64_t>(op.val)); break;
          case kUint: c.op_vuint.put(op.val); break;
          case kFloat: for (int b = 0; b < 8; ++b) c.op_vfloat.u8(static_cast<uint8_t>(op.val >> (8 * b))); break;
          case kStr: case kBytes: c.op_vbytes.str(hist.pooled(op.val)); break;
          case kChars: {
            std::string_view t = hist.pooled(op.val);
            c.op_textlen.put(t.size());
            c.op_text.raw(t.data(), t.size());
            break;
          }
          default: break;
        }
      }
      if (op.action == kMark) {
        const MarkRec& m = ops.mark();
        c.op_mark.u8(m.start_kind);
        if (m.start_kind) {
          c.op_mark.uvar(id_actor_col(m.start));
          c.op_mark.uvar(id_ctr(m.start));
        }
        c.op_mark.u8(m.end_kind);
        if (m.end_kind) {
          c.op_mark.uvar(id_actor_col(m.end));
          c.op_mark.uvar(id_ctr(m.end));
        }
        c.op_mark.u8(m.expand);
      }
    }
  }
  for (std::string_view k : key_list) c.keys.str(k);

  // The body: its head, then the columns, copied once into a buffer sized
  // for them all (a growing writer would copy and clear the columns again
  // each time it doubled).
  Writer top;
  top.uvar(used.size());
  for (uint32_t a : used) top.str(hist.actors[a]);
  top.uvar(to - from);
  top.uvar(n_ops);
  top.uvar(ext.size());
  for (const ChangeHash& h : ext) top.raw(h.bytes.data(), 32);
  top.uvar(key_list.size());
  // Columns a writer keeps are read in place; finished ones are kept here.
  struct Column {
    uint8_t id;
    Bytes kept;
    const Bytes* b;
    const Bytes& bytes() const { return b ? *b : kept; }
  };
  const Column cols[] = {
      {kChActor, c.ch_actor.finish(), nullptr},
      {kChSeq, c.ch_seq.finish(), nullptr},
      {kChStart, c.ch_start.finish(), nullptr},
      {kChTime, c.ch_time.finish(), nullptr},
      {kChMsgFlag, c.ch_msgflag.finish(), nullptr},
      {kChMsgText, {}, &c.ch_msgtext.out()},
      {kChNDeps, c.ch_ndeps.finish(), nullptr},
      {kChDeps, c.ch_deps.finish(), nullptr},
      {kChExt, c.ch_ext.finish(), nullptr},
      {kChNOps, c.ch_nops.finish(), nullptr},
      {kOpAction, c.op_action.finish(), nullptr},
      {kOpObjA, c.op_obja.finish(), nullptr},
      {kOpObjC, c.op_objc.finish(), nullptr},
      {kOpKey, c.op_key.finish(), nullptr},
      {kOpRefA, c.op_refa.finish(), nullptr},
      {kOpRefC, c.op_refc.finish(), nullptr},
      {kOpWidth, c.op_width.finish(), nullptr},
      {kOpNPred, c.op_npred.finish(), nullptr},
      {kOpPredA, c.op_preda.finish(), nullptr},
      {kOpPredC, c.op_predc.finish(), nullptr},
      {kOpVTag, c.op_vtag.finish(), nullptr},
      {kOpVInt, c.op_vint.finish(), nullptr},
      {kOpVUint, c.op_vuint.finish(), nullptr},
      {kOpVFloat, {}, &c.op_vfloat.out()},
      {kOpVBytes, {}, &c.op_vbytes.out()},
      {kOpTextLen, c.op_textlen.finish(), nullptr},
      {kOpText, {}, &c.op_text.out()},
      {kOpMark, {}, &c.op_mark.out()},
      {kKeys, {}, &c.keys.out()},
  };

  Writer col_head;  // a column's id and length
  size_t total = top.size();
  for (const Column& col : cols) total += 20 + col.bytes().size();
  Bytes raw;
  raw.reserve(total);
  raw.insert(raw.end(), top.out().begin(), top.out().end());
  for (const Column& col : cols) {
    const Bytes& b = col.bytes();
    if (b.empty()) continue;
    col_head.clear();
    col_head.uvar(col.id);
    col_head.uvar(b.size());
    raw.insert(raw.end(), col_head.out().begin(), col_head.out().end());
    raw.insert(raw.end(), b.begin(), b.end());
  }

  Writer out;
  out.raw(kMagic, 4);
  out.u8(kVersion);
  if (raw.size() >= kDeflateFrom) {
    Bytes z = deflate_bytes(raw);
    if (!z.empty()) {
      out.u8(kFlagDeflate);
      Writer head;
      head.uvar(raw.size());
      out.uvar(head.size() + z.size());
      out.raw(head.out().data(), head.size());
      out.raw(z.data(), z.size());
      return std::move(out.out());
    }
  }
  out.u8(0);
  out.uvar(raw.size());
  out.raw(raw.data(), raw.size());
  return std::move(out.out());
}

// ---- decoding ----

namespace {

Error bad(const char* what) { return Error(std::string("malformed change data: ") + what); }

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The input asks for more than the limits allow; past_load_limits tells it
// from malformed input.
Error past(const char* what, uint64_t wanted, size_t limit) {
  return Error(fmt::format("{}: {} {}, at most {}", kPastLoadLimits, wanted, what, limit));
}

struct Cols {
  ByteView col[kColMax];
};

// The numbers of a store's actors by their bytes, for one decode of a whole
// input (see Totals): a chunk's actor table is matched against the store's
// actors through it, where looking through them all for each actor listed
// cost a chunk of A actors A * A / 2 comparisons (a frame can list
// millions). Open addressing over the numbers, a power of two at most half
// full, each slot keeping its actor's hash: no string is copied.
// It covers actors [0, covered_) and takes in those appended since when next
// asked; of actors with the same bytes the last is found, as a scan that
// kept the last match found it.
class ActorIndex {
 public:
  static uint32_t hash(std::string_view a) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(a));
  }
  // The number of the actor `a`, whose hash is h, among `actors`; kNone when
  // it is not there.
  uint32_t find(const std::vector<std::string>& actors, std::string_view a, uint32_t h) {
    if (covered_ > actors.size()) {
      // Not the actors it was built from: built again.
      slots_.clear();
      covered_ = 0;
    }
    while (covered_ < actors.size()) {
      const uint32_t id = static_cast<uint32_t>(covered_++);
      const uint32_t ah = hash(actors[id]);
      if ((covered_ + 1) * 2 > slots_.size()) grow(std::max<size_t>(64, slots_.size() * 2));
      slots_[probe(actors, actors[id], ah)] = Slot{id, ah};
    }
    if (slots_.empty()) return kNone;
    return slots_[probe(actors, a, h)].id;
  }

 private:
  struct Slot {
    uint32_t id = kNone;
    uint32_t hash = 0;
  };
  // The slot holding `a`, or the free slot that ends the run it would be in.
  size_t probe(const std::vector<std::string>& actors, std::string_view a, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kNone || (s.hash == h && actors[s.id] == a)) return i;
    }
  }
  void grow(size_t n) {
    resize_slots(slots_, n, [](const Slot& s) { return s.id == kNone; });
  }
  std::vector<Slot> slots_;
  size_t covered_ = 0;
};

struct Totals {
  size_t changes = 0, ops = 0, deps = 0, preds = 0, counters = 0, inflated = 0;
  // Whether the changes so far are a whole history in order: no deps outside,
  // each actor's seqs 1, 2, 3, ...
  bool whole = true;
  std::vector<uint32_t> seqs;  // per actor of the batch: its last seq
  // The store's actors by their bytes, kept across the input's chunks: a
  // chunk repeated in one input finds its actors again in it.
  ActorIndex actors;
};

// A replay of a body decoded before (see replay_deferred): its strings are
// in the pool from `pool` on, in order, and its changes are the store's
// first, whose log entries are written now.
// With a sink, each change goes to the sink and nothing is written: the
// store is only read.
struct Replay {
  size_t pool = 0;  // where the next string starts
  ChangeSink* sink = nullptr;
};

Status decode_body(ByteView raw, const LoadLimits& limits, Store& out, Totals& tot, ChangeView& c,
                   ChangeSink* sink, Replay* replay) {
  Reader r(raw);
  uint64_t n_actors = r.uvar();
  if (!r.ok() || n_actors > r.remaining() || n_actors > kMaxActors) return bad("actor table");
  std::vector<uint32_t> amap;
  for (uint64_t i = 0; i < n_actors; ++i) {
    std::string_view a = r.str();
    if (!r.ok()) return bad("actor table");
    uint32_t idx = tot.actors.find(out.actors, a, ActorIndex::hash(a));
    if (idx == kNone) {
      if (out.actors.size() >= kMaxActors) return bad("too many actors");
      idx = static_cast<uint32_t>(out.actors.size());
      out.actors.emplace_back(a);
    }
    amap.push_back(idx);
  }
  uint64_t n_changes = r.uvar();
  uint64_t n_ops = r.uvar();
  if (!r.ok()) return bad("counts");
  if (n_changes > limits.max_changes || tot.changes + n_changes > limits.max_changes)
    return past("changes", sat_add(tot.changes, n_changes), limits.max_changes);
  if (n_ops > limits.max_ops || tot.ops + n_ops > limits.max_ops)
    return past("ops", sat_add(tot.ops, n_ops), limits.max_ops);
  if (!replay && out.size() + n_changes >= 0x80000000u) return Error("too many changes");
  uint64_t n_ext = r.uvar();
  if (!r.ok() || n_ext > r.remaining() / 32) return bad("dependency table");
  const uint32_t ext_base = static_cast<uint32_t>(out.outside.size());
  if (ext_base + n_ext >= 0x80000000u) return bad("dependency table");
  for (uint64_t e = 0; e < n_ext && !replay; ++e) {
    ByteView b = r.take(32);
    ChangeHash h;
    std::copy(b.begin(), b.end(), h.bytes.begin());
    out.outside.push_back(h);
  }
  uint64_t n_keys = r.uvar();
  if (!r.ok() || n_keys > r.remaining()) return bad("key table");
  Cols cols{};
  bool seen[kColMax] = {};
  while (!r.done()) {
    uint64_t id = r.uvar();
    uint64_t len = r.uvar();
    ByteView b = r.take(len);
    if (!r.ok() || id == 0 || id >= kColMax || seen[id]) return bad("column");
    seen[id] = true;
    cols.col[id] = b;
  }
  if (!r.ok()) return bad("columns");

  // A string of the chunk into the pool (a replay: where it already is).
  auto add_str = [&](std::string_view str, uint64_t* span) __attribute__((always_inline)) {
    if (replay) {
      *span = span_pack(static_cast<uint32_t>(replay->pool), static_cast<uint32_t>(str.size()));
      replay->pool += str.size();
      return true;
    }
    if (str.size() != 1) return out.pool_add(str, span);
    // A typed character, mostly: no copy call for one byte.
    if (out.pool.size() >= 0xffffffffu) return false;
    *span = span_pack(static_cast<uint32_t>(out.pool.size()), 1);
    out.pool.push_back(str[0]);
    return true;
  };

  // Keys: pooled once, referenced by index; each also interned in the
  // store's key table once, so its ops need no lookup by string.
  std::vector<uint64_t> keys;
  std::vector<uint32_t> key_ids;
  std::vector<uint32_t> op_keys;  // per op of the change: its key id
  {
    Reader kr(cols.col[kKeys]);
    for (uint64_t i = 0; i < n_keys; ++i) {
      std::string_view k = kr.str();
      if (!kr.ok()) return bad("keys");
      uint64_t span;
      if (!add_str(k, &span)) return Error("document too large");
      keys.push_back(span);
    }
    if (!kr.done()) return bad("keys");
    key_ids.reserve(keys.size());
    for (uint64_t span : keys) key_ids.push_back(out.intern_key(span));
  }

  RleReader ch_actor(cols.col[kChActor]), ch_msgflag(cols.col[kChMsgFlag]),
      ch_ndeps(cols.col[kChNDeps]), ch_deps(cols.col[kChDeps]), ch_ext(cols.col[kChExt]),
      ch_nops(cols.col[kChNOps]);
  DeltaReader ch_seq(cols.col[kChSeq]), ch_start(cols.col[kChStart]), ch_time(cols.col[kChTime]);
  Reader ch_msgtext(cols.col[kChMsgText]);
  RleReader op_action(cols.col[kOpAction]), op_obja(cols.col[kOpObjA]), op_key(cols.col[kOpKey]),
      op_refa(cols.col[kOpRefA]), op_width(cols.col[kOpWidth]), op_npred(cols.col[kOpNPred]),
      op_preda(cols.col[kOpPredA]), op_vtag(cols.col[kOpVTag]), op_vuint(cols.col[kOpVUint]),
      op_textlen(cols.col[kOpTextLen]);
  DeltaReader op_objc(cols.col[kOpObjC]), op_refc(cols.col[kOpRefC]), op_predc(cols.col[kOpPredC]),
      op_vint(cols.col[kOpVInt]);
  Reader op_vfloat(cols.col[kOpVFloat]), op_vbytes(cols.col[kOpVBytes]), op_text(cols.col[kOpText]),
      op_mark(cols.col[kOpMark]);

  // Room for what the chunk says it holds, as far as its bytes can hold it
  // (a stated count alone sizes nothing): growing the tables as they fill
  // would copy them over and over.
  // The pool takes at most the body's bytes; a sink's store writes no log
  // now.
  if (!replay) {
    const size_t cap = raw.size();
    out.recs.reserve(out.recs.size() + std::min<size_t>(n_changes, cap));
    out.pool.reserve(out.pool.size() + cap);
    if (!sink) out.reserve_log(std::min<size_t>(16 * n_changes + 8 * n_ops, 8 * cap));
    else sink->expect(std::min<size_t>(n_ops, cap), cols.col[kOpText].size());
  }
  const uint32_t base = replay ? 0 : static_cast<uint32_t>(out.size());
  uint64_t ops_left = n_ops;
  auto read_id = [&](uint64_t a_col, int64_t ctr, PackedId* id) -> bool {
    if (a_col == 0) {
      *id = 0;
      return true;
    }
    if (a_col > n_actors || ctr <= 0 || static_cast<uint64_t>(ctr) > kMaxCounter) return false;
    *id = pack_id(static_cast<uint64_t>(ctr), amap[a_col - 1]);
    return true;
  };
  // A mark's two anchors and how it expands, from the mark column.
  auto read_mark = [&](MarkRec* mk) -> bool {
    auto anchor = [&](uint8_t* kind, PackedId* id) {
      *kind = op_mark.u8();
      if (*kind > 2) return false;
      if (*kind == 0) return true;
      const uint64_t ma = op_mark.uvar();
      const uint64_t mc = op_mark.uvar();
      return ma != 0 && mc <= static_cast<uint64_t>(INT64_MAX) && read_id(ma, static_cast<int64_t>(mc), id);
    };
    if (!anchor(&mk->start_kind, &mk->start) || !anchor(&mk->end_kind, &mk->end)) return false;
    mk->expand = op_mark.u8();
    return mk->expand <= 3 && op_mark.ok();
  };

  OpRec op;
  // A whole history for a sink, the load of a saved document, is read in
  // batches column by column: a column's values for a batch are read at
  // once (a run as one fill) and checked in a loop of their own, where
  // reading change by change and op by op went through a dozen readers and
  // their checks for each op. Each column gives the same values to the same
  // changes and ops as that reading, and the same inputs are refused (which
  // check refuses one first may differ: the caller then loads the ordinary
  // way, which names the error).
  std::vector<uint32_t> dep_scratch;  // see repeats_a_dep
  if (sink && !replay) {
    // Change heads and ops read at once; a small document's room is no
    // larger than it is.
    const size_t batch = static_cast<size_t>(std::clamp<uint64_t>(n_changes, 1, 512));
    const size_t slice = static_cast<size_t>(std::clamp<uint64_t>(n_ops, 1, 2048));
    std::vector<uint64_t> h_actor(batch), h_msg(batch), h_nd(batch), h_nops(batch);
    std::vector<int64_t> h_seq(batch), h_start(batch), h_time(batch);
    std::vector<RunChange> heads(batch);
    std::vector<uint32_t> deps;
    std::vector<OpRec> ops(slice);
    std::vector<PackedId> preds;  // of the slice's ops; op.b: its span of them
    std::vector<MarkRec> marks;   // of the slice's marks; op.b: its index
    std::vector<uint64_t> su(slice), tl(slice), vu(slice);
    std::vector<int64_t> ss(slice), vi(slice);
    std::vector<uint64_t> pa(slice), tg(slice);
    std::vector<int64_t> pc(slice);

    // Ops [0, m) of the slice from the op columns into `ops`.
    auto read_ops = [&](size_t m) -> Status {
      size_t n_key = 0, n_ref = 0, n_width = 0, n_pred = 0, n_val = 0, n_mark = 0;
      op_action.take(su.data(), m);
      for (size_t j = 0; j < m; ++j) {
        const uint64_t action = su[j];
        if (action >= kActionCount) return bad("op action");
        OpRec& o = ops[j];
        o.action = static_cast<uint8_t>(action);
        o.vtag = 0;
        o.flags = 0;
        o.width = 1;
        o.obj = 0;
        o.a = 0;
        o.b = 0;
        o.val = 0;
        const uint8_t ac = o.action;
        n_key += has_key(ac);
        n_ref += has_ref(ac);
        n_width += has_width(ac);
        n_pred += has_pred(ac);
        n_val += has_value(ac);
        n_mark += ac == kMark;
      }
      size_t n_chars = 0, n_int = 0, n_uint = 0, n_str = 0;
      const bool seq_only = n_ref == m && n_width == m;
      op_obja.take(su.data(), m);
      op_objc.take(ss.data(), m);
      if (seq_only) {
        // Inserts and deletes alone (typing, mostly): their object,
        // reference, width and value tag in one loop.
        op_refa.take(pa.data(), m);
        size_t n_rc = 0;
        for (size_t j = 0; j < m; ++j) n_rc += pa[j] != 0;
        op_refc.take(pc.data(), n_rc);
        op_width.take(tl.data(), m);
        op_vtag.take(tg.data(), n_val);
        for (size_t j = 0, y = 0, x = 0; j < m; ++j) {
          OpRec& o = ops[j];
          if (su[j] == 0 ? ss[j] != 0 : !read_id(su[j], ss[j], &o.obj)) return bad("op object");
          const uint64_t ra = pa[j];
          const int64_t rc = ra ? pc[y++] : 0;
          if (!read_id(ra, rc, &o.a)) return bad("op reference");
          if (o.action != kSeqIns && ra == 0) return bad("op reference");
          const uint64_t w = tl[j];
          if (w == 0 || w > kMaxCounter || w > 0xffffffffu) return bad("op width");
          o.width = static_cast<uint32_t>(w);
          if (o.action != kSeqIns) continue;
          const uint64_t tag = tg[x++];
          if (tag >= kTagCount) return bad("op value");
          o.vtag = static_cast<uint8_t>(tag);
          n_chars += o.vtag == kChars;
          n_int += o.vtag == kInt || o.vtag == kCounter || o.vtag == kTimestamp;
          n_uint += o.vtag == kUint;
          n_str += o.vtag == kStr || o.vtag == kBytes;
        }
      } else {
        for (size_t j = 0; j < m; ++j)
          if (su[j] == 0 ? ss[j] != 0 : !read_id(su[j], ss[j], &ops[j].obj)) return bad("op object");
      }
      if (n_key) {
        op_key.take(su.data(), n_key);
        for (size_t j = 0, x = 0; j < m; ++j) {
          if (!has_key(ops[j].action)) continue;
          const uint64_t ki = su[x++];
          if (ki >= keys.size()) return bad("op key");
          ops[j].a = keys[ki];
        }
      }
      if (n_ref && !seq_only) {
        op_refa.take(su.data(), n_ref);
        size_t n_rc = 0;
        for (size_t x = 0; x < n_ref; ++x) n_rc += su[x] != 0;
        op_refc.take(ss.data(), n_rc);
        for (size_t j = 0, x = 0, y = 0; j < m; ++j) {
          OpRec& o = ops[j];
          if (!has_ref(o.action)) continue;
          const uint64_t ra = su[x++];
          const int64_t rc = ra ? ss[y++] : 0;
          if (!read_id(ra, rc, &o.a)) return bad("op reference");
          if (o.action != kSeqIns && ra == 0) return bad("op reference");
        }
      }
      if (n_width && !seq_only) {
        op_width.take(su.data(), n_width);
        for (size_t j = 0, x = 0; j < m; ++j) {
          if (!has_width(ops[j].action)) continue;
          const uint64_t w = su[x++];
          if (w == 0 || w > kMaxCounter || w > 0xffffffffu) return bad("op width");
          ops[j].width = static_cast<uint32_t>(w);
        }
      }
      preds.clear();
      if (n_pred) {
        op_npred.take(su.data(), n_pred);
        for (size_t j = 0, x = 0; j < m; ++j) {
          OpRec& o = ops[j];
          if (!has_pred(o.action)) continue;
          const uint64_t np = su[x++];
          if (np > 0xffffffffu || tot.preds + np > limits.max_ops) return bad("op pred");
          tot.preds += np;
          o.b = span_pack(static_cast<uint32_t>(preds.size()), static_cast<uint32_t>(np));
          // A few at a time: a count alone grows nothing past what was read.
          for (uint64_t left = np; left > 0;) {
            const size_t t = static_cast<size_t>(std::min<uint64_t>(left, slice));
            op_preda.take(pa.data(), t);
            op_predc.take(pc.data(), t);
            for (size_t p = 0; p < t; ++p) {
              PackedId pid;
              if (pa[p] == 0 || !read_id(pa[p], pc[p], &pid)) return bad("op pred");
              preds.push_back(pid);
            }
            if (!op_preda.ok() || !op_predc.ok()) return bad("op pred");
            left -= t;
          }
        }
      }
      // Values: tags first (those of inserts and deletes alone are read),
      // then each value column's share at once.
      if (n_val && !seq_only) {
        op_vtag.take(su.data(), n_val);
        for (size_t j = 0, x = 0; j < m; ++j) {
          OpRec& o = ops[j];
          if (o.action == kMapInc) ++n_int;
          if (!has_value(o.action)) continue;
          const uint64_t tag = su[x++];
          if (!tag_allowed(o.action, static_cast<uint8_t>(std::min<uint64_t>(tag, 255)))) return bad("op value");
          o.vtag = static_cast<uint8_t>(tag);
          n_chars += o.vtag == kChars;
          n_int += o.vtag == kInt || o.vtag == kCounter || o.vtag == kTimestamp;
          n_uint += o.vtag == kUint;
          n_str += o.vtag == kStr || o.vtag == kBytes;
        }
      } else if (!seq_only) {
        for (size_t j = 0; j < m; ++j) n_int += ops[j].action == kMapInc;
      }
      if (n_val || n_int) {
        op_textlen.take(tl.data(), n_chars);
        op_vint.take(vi.data(), n_int);
        op_vuint.take(vu.data(), n_uint);
        size_t xc = 0, xi = 0, xu = 0;
        // With no other strings among them, the texts go to the pool as
        // they lie in their column, one after another: in one append.
        const bool texts_at_once = n_str == 0;
        const uint8_t* const text_from = op_text.pos();
        const uint64_t pool_from = out.pool.size();
        for (size_t j = 0; j < m; ++j) {
          OpRec& o = ops[j];
          if (o.action == kMapInc) {
            o.vtag = kInt;
            o.val = static_cast<uint64_t>(vi[xi++]);
            continue;
          }
          if (!has_value(o.action)) continue;
          switch (o.vtag) {
            case kInt: case kCounter: case kTimestamp: o.val = static_cast<uint64_t>(vi[xi++]); break;
            case kUint: o.val = vu[xu++]; break;
            case kFloat: {
              double d = op_vfloat.f64();
              std::memcpy(&o.val, &d, 8);
              break;
            }
            case kStr: case kBytes: {
              std::string_view s = op_vbytes.str();
              if (!op_vbytes.ok()) return bad("op value");
              if (o.vtag == kStr && !valid_utf8(s)) return bad("text value");
              if (!add_str(s, &o.val)) return Error("document too large");
              break;
            }
            case kChars: {
              const uint64_t n = tl[xc++];
              ByteView b = op_text.take(n);
              if (!op_text.ok() || n == 0) return bad("op text");
              std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
              const bool one_ascii = n == 1 && b[0] < 0x80;  // a typed character, mostly
              if (!one_ascii && !valid_utf8(s)) return bad("op text");
              if (texts_at_once) {
                o.val = span_pack(static_cast<uint32_t>(pool_from + static_cast<uint64_t>(b.data() - text_from)),
                                  static_cast<uint32_t>(n));
              } else if (!add_str(s, &o.val)) {
                return Error("document too large");
              }
              if (o.action != kSeqIns || (one_ascii ? 1 : utf8_count(s)) != o.width) return bad("op text");
              break;
            }
            default: break;
          }
          if (o.action == kSeqIns && o.vtag != kChars && o.width != 1) return bad("op width");
          if (o.action != kSeqIns && o.width != 1) return bad("op width");
        }
        if (texts_at_once && n_chars > 0) {
          const auto n = static_cast<size_t>(op_text.pos() - text_from);
          if (pool_from + n > 0xffffffffu) return Error("document too large");
          out.pool.append_str(std::string_view(reinterpret_cast<const char*>(text_from), n));
        }
      }
      marks.clear();
      for (size_t j = 0; n_mark && j < m; ++j) {
        OpRec& o = ops[j];
        if (o.action != kMark) continue;
        MarkRec mk;
        if (!read_mark(&mk)) return bad("mark");
        o.b = marks.size();
        marks.push_back(mk);
      }
      if (!op_action.ok() || !op_obja.ok() || !op_objc.ok() || !op_key.ok() || !op_refa.ok() ||
          !op_refc.ok() || !op_width.ok() || !op_npred.ok() || !op_preda.ok() || !op_predc.ok() ||
          !op_vtag.ok() || !op_vint.ok() || !op_vuint.ok() || !op_vfloat.ok() || !op_textlen.ok())
        return bad("op columns");
      return {};
    };

    for (uint64_t i0 = 0; i0 < n_changes; i0 += batch) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(batch, n_changes - i0));
      ch_time.take(h_time.data(), k);
      deps.clear();
      bool chain = false;  // the changes are one actor's, each after the one before
      // Typing, mostly: one actor, seqs and starts each a step from the one
      // before, no message, the change before as the only dep, as many ops
      // each. Every column is then in one run for them all, which tells
      // what each change's checks would.
      uint64_t u_actor, u_msg, u_nd, u_dep, u_nops;
      int64_t dseq, dstart;
      if (ch_actor.run(&u_actor) >= k && ch_msgflag.run(&u_msg) >= k && ch_ndeps.run(&u_nd) >= k &&
          ch_deps.run(&u_dep) >= k && ch_nops.run(&u_nops) >= k && ch_seq.run(&dseq) >= k &&
          ch_start.run(&dstart) >= k && u_actor < n_actors && u_msg == 0 && u_nd == 1 && u_dep == 1 &&
          i0 >= 1 && dseq == 1 && dstart >= 1 && dstart <= (1 << 20) && u_nops <= 0xffffffffu &&
          u_nops * k <= ops_left && tot.deps + k <= 2 * limits.max_changes + n_ext) {
        const uint32_t actor = amap[u_actor];
        const int64_t seq0 = ch_seq.last(), start0 = ch_start.last();
        if (tot.seqs.size() <= actor) tot.seqs.resize(actor + 1, 0);
        // Starts grow by dstart: the first and the last tell for all.
        const uint64_t start_end = static_cast<uint64_t>(start0) + k * static_cast<uint64_t>(dstart);
        if (seq0 < 0 || static_cast<uint64_t>(seq0) != tot.seqs[actor] ||
            static_cast<uint64_t>(seq0) + k > 0xffffffffu || start0 + dstart <= 0 || start0 > int64_t{1} << 50 ||
            start_end > kMaxCounter)
          return Error("not a whole history");  // or a bad header: the ordinary load tells
        tot.seqs[actor] += static_cast<uint32_t>(k);
        tot.deps += k;
        ops_left -= u_nops * k;
        deps.resize(k);
        for (size_t q = 0; q < k; ++q) {
          RunChange& h = heads[q];
          h.actor = actor;
          h.seq = static_cast<uint32_t>(seq0 + 1 + static_cast<int64_t>(q));
          h.start_op = static_cast<uint64_t>(start0 + (static_cast<int64_t>(q) + 1) * dstart);
          h.time = h_time[q];
          h.has_message = false;
          h.message = {};
          h.dep_off = static_cast<uint32_t>(q);
          h.n_deps = 1;
          h.n_ops = static_cast<uint32_t>(u_nops);
          deps[q] = base + static_cast<uint32_t>(i0 + q - 1);
        }
        ch_actor.skip_run(k);
        ch_msgflag.skip_run(k);
        ch_ndeps.skip_run(k);
        ch_deps.skip_run(k);
        ch_nops.skip_run(k);
        ch_seq.skip_run(k);
        ch_start.skip_run(k);
        chain = true;
      } else {
        ch_actor.take(h_actor.data(), k);
        ch_seq.take(h_seq.data(), k);
        ch_start.take(h_start.data(), k);
        ch_msgflag.take(h_msg.data(), k);
        ch_ndeps.take(h_nd.data(), k);
        ch_nops.take(h_nops.data(), k);
        if (!ch_actor.ok() || !ch_seq.ok() || !ch_start.ok() || !ch_time.ok() || !ch_msgflag.ok() ||
            !ch_ndeps.ok() || !ch_nops.ok())
          return bad("change columns");
        for (size_t q = 0; q < k; ++q) {
          const uint64_t i = i0 + q;
          const uint64_t a = h_actor[q];
          const int64_t seq = h_seq[q], start = h_start[q];
          if (a >= n_actors || seq <= 0 || seq > 0xffffffffLL || start <= 0 ||
              static_cast<uint64_t>(start) > kMaxCounter || h_msg[q] > 1)
            return bad("change header");
          RunChange& h = heads[q];
          h.actor = amap[a];
          h.seq = static_cast<uint32_t>(seq);
          h.start_op = static_cast<uint64_t>(start);
          h.time = h_time[q];
          if (tot.seqs.size() <= h.actor) tot.seqs.resize(h.actor + 1, 0);
          if (h.seq != ++tot.seqs[h.actor]) return Error("not a whole history");
          h.has_message = h_msg[q] != 0;
          h.message = {};
          if (h.has_message) {
            h.message = ch_msgtext.str();
            if (!ch_msgtext.ok() || !valid_utf8(h.message)) return bad("message");
          }
          const uint64_t nd = h_nd[q];
          if (nd > n_changes + n_ext || tot.deps + nd > 2 * limits.max_changes + n_ext) return bad("deps");
          tot.deps += nd;
          if (deps.size() + nd > 0xffffffffu) return bad("deps");
          h.dep_off = static_cast<uint32_t>(deps.size());
          h.n_deps = static_cast<uint32_t>(nd);
          for (uint64_t x = 0; x < nd; ++x) {
            const uint64_t v = ch_deps.next();
            if (!ch_deps.ok()) return bad("deps");
            if (v == 0) return Error("not a whole history");  // a dep outside
            if (v > i) return bad("deps");
            deps.push_back(base + static_cast<uint32_t>(i - v));
          }
          if (nd > 1 && repeats_a_dep(std::span(deps).subspan(h.dep_off), dep_scratch)) return bad("repeated dep");
          const uint64_t nops = h_nops[q];
          if (nops > ops_left) return bad("op count");
          ops_left -= nops;
          if (nops > 0xffffffffu) return bad("op count");
          h.n_ops = static_cast<uint32_t>(nops);
        }
      }
      if (!ch_actor.ok() || !ch_seq.ok() || !ch_start.ok() || !ch_time.ok() || !ch_msgflag.ok() ||
          !ch_ndeps.ok() || !ch_deps.ok() || !ch_nops.ok())
        return bad("change columns");
      // The changes' ops: the changes whose ops fit in a slice go on to the
      // sink together; one with more, alone, its ops read a slice at a time.
      // Whether a change's counters fit; the error only when they do not.
      auto counted = [&](const RunChange& h, uint64_t atoms) __attribute__((always_inline)) {
        return atoms <= limits.max_counters - std::min(tot.counters, limits.max_counters) &&
               atoms <= kMaxCounter && h.start_op + atoms <= kMaxCounter && atoms <= 0xffffffffu;
      };
      auto uncounted = [&](uint64_t atoms) {
        if (atoms > limits.max_counters - std::min(tot.counters, limits.max_counters))
          return past("op counters", sat_add(tot.counters, atoms), limits.max_counters);
        return bad("op counters");
      };
      for (size_t q = 0; q < k;) {
        if (heads[q].n_ops > slice) {
          RunChange& h = heads[q];
          set_run_head(c, h, deps.data());
          uint64_t atoms = 0;
          for (size_t got = 0; got < h.n_ops;) {
            const size_t m = std::min<size_t>(h.n_ops - got, slice);
            VESK_TRY(read_ops(m));
            for (size_t j = 0; j < m; ++j) {
              atoms += ops[j].width;
              add_run_op(c, ops[j], preds.data(), marks.data());
            }
            got += m;
            if (atoms > limits.max_counters - std::min(tot.counters, limits.max_counters))
              return past("op counters", sat_add(tot.counters, atoms), limits.max_counters);
          }
          if (!counted(h, atoms)) return uncounted(atoms);
          h.atoms = static_cast<uint32_t>(atoms);
          tot.counters += atoms;
          c.atoms = h.atoms;
          if (!out.append_unlogged(c, c.ops.data(), c.ops.size())) return Error("document too large");
          VESK_TRY(sink->take(base + static_cast<uint32_t>(i0 + q), c));
          ++q;
          continue;
        }
        size_t q1 = q, m = 0;
        while (q1 < k && heads[q1].n_ops <= slice - m) m += heads[q1++].n_ops;
        VESK_TRY(read_ops(m));
        for (size_t r = q, j = 0; r < q1; ++r) {
          RunChange& h = heads[r];
          h.op_off = static_cast<uint32_t>(j);
          uint64_t atoms = 0;
          for (const size_t e = j + h.n_ops; j < e; ++j) atoms += ops[j].width;
          if (!counted(h, atoms)) return uncounted(atoms);
          h.atoms = static_cast<uint32_t>(atoms);
          tot.counters += atoms;
        }
        ChangeRun run{heads.data() + q, q1 - q, deps.data(), ops.data(), preds.data(), marks.data(), chain};
        if (!out.append_unlogged(run)) return Error("document too large");
        VESK_TRY(sink->take_run(base + static_cast<uint32_t>(i0 + q), run));
        q = q1;
      }
    }
  } else {
    for (uint64_t i = 0; i < n_changes; ++i) {
      c.clear_ops();
      op_keys.clear();
      uint64_t a = ch_actor.next();
      int64_t seq = ch_seq.next();
      int64_t start = ch_start.next();
      c.time = ch_time.next();
      uint64_t has_msg = ch_msgflag.next();
      if (a >= n_actors || seq <= 0 || seq > 0xffffffffLL || start <= 0 ||
          static_cast<uint64_t>(start) > kMaxCounter || has_msg > 1)
        return bad("change header");
      // Checked on locals: read back from `c`, they wait for their own stores.
      const uint32_t actor = amap[a];
      const uint32_t seq32 = static_cast<uint32_t>(seq);
      c.actor = actor;
      c.seq = seq32;
      c.start_op = static_cast<uint64_t>(start);
      if (tot.seqs.size() <= actor) tot.seqs.resize(actor + 1, 0);
      if (seq32 != ++tot.seqs[actor]) tot.whole = false;
      c.has_message = has_msg != 0;
      c.message.clear();
      if (has_msg) {
        std::string_view m = ch_msgtext.str();
        if (!ch_msgtext.ok() || !valid_utf8(m)) return bad("message");
        c.message.assign(m);
      }
      uint64_t nd = ch_ndeps.next();
      if (!ch_ndeps.ok() || nd > n_changes + n_ext || tot.deps + nd > 2 * limits.max_changes + n_ext)
        return bad("deps");
      tot.deps += nd;
      // As many deps as the change before (mostly one): written over its
      // own, with no call to grow or clear the list.
      const bool same_nd = nd == c.deps.size();
      if (!same_nd) c.deps.clear();
      for (uint64_t k = 0; k < nd; ++k) {
        uint64_t v = ch_deps.next();
        if (!ch_deps.ok()) return bad("deps");
        uint32_t dep;
        if (v == 0) {
          uint64_t e = ch_ext.next();
          if (!ch_ext.ok() || e >= n_ext) return bad("deps");
          dep = kExternalDep | (ext_base + static_cast<uint32_t>(e));
          tot.whole = false;
        } else {
          if (v > i) return bad("deps");
          dep = base + static_cast<uint32_t>(i - v);
        }
        if (same_nd) c.deps[k] = dep;
        else c.deps.push_back(dep);
      }
      if (nd > 1 && repeats_a_dep(c.deps, dep_scratch)) return bad("repeated dep");
      uint64_t nops = ch_nops.next();
      if (!ch_nops.ok() || nops > ops_left) return bad("op count");
      ops_left -= nops;
      uint64_t atoms = 0;
      for (uint64_t k = 0; k < nops; ++k) {
        // Field by field: a fresh record each time came out as a slow string
        // store of the whole record.
        op.vtag = 0;
        op.flags = 0;
        op.width = 1;
        op.obj = 0;
        op.a = 0;
        op.b = 0;
        op.val = 0;
        uint64_t action = op_action.next();
        if (action >= kActionCount) return bad("op action");
        op.action = static_cast<uint8_t>(action);
        uint64_t oa = op_obja.next();
        int64_t oc = op_objc.next();
        if (oa == 0 ? oc != 0 : !read_id(oa, oc, &op.obj)) return bad("op object");
        if (has_key(op.action)) {
          uint64_t ki = op_key.next();
          if (ki >= keys.size()) return bad("op key");
          // A replay gives the span the key table keeps, as Store::read does.
          op.a = replay ? out.key_span(key_ids[ki]) : keys[ki];
          op_keys.resize(c.ops.size() + 1, 0);
          op_keys.back() = key_ids[ki];
        }
        if (has_ref(op.action)) {
          uint64_t ra = op_refa.next();
          int64_t rc = ra ? op_refc.next() : 0;
          if (!read_id(ra, rc, &op.a)) return bad("op reference");
          if (op.action != kSeqIns && ra == 0) return bad("op reference");
        }
        if (has_width(op.action)) {
          uint64_t w = op_width.next();
          if (w == 0 || w > kMaxCounter) return bad("op width");
          op.width = static_cast<uint32_t>(std::min<uint64_t>(w, 0xffffffffu));
          if (w > 0xffffffffu) return bad("op width");
        }
        if (has_pred(op.action)) {
          uint64_t np = op_npred.next();
          if (np > 0xffffffffu || tot.preds + np > limits.max_ops) return bad("op pred");
          tot.preds += np;
          op.b = span_pack(static_cast<uint32_t>(c.preds.size()), static_cast<uint32_t>(np));
          for (uint64_t p = 0; p < np; ++p) {
            uint64_t pa = op_preda.next();
            int64_t pc = op_predc.next();
            PackedId pid;
            if (pa == 0 || !read_id(pa, pc, &pid)) return bad("op pred");
            c.preds.push_back(pid);
            if (!op_preda.ok()) return bad("op pred");
          }
        }
        if (op.action == kMapInc) {
          op.vtag = kInt;
          op.val = static_cast<uint64_t>(op_vint.next());
        }
        if (has_value(op.action)) {
          uint64_t tag = op_vtag.next();
          if (!tag_allowed(op.action, static_cast<uint8_t>(std::min<uint64_t>(tag, 255))))
            return bad("op value");
          op.vtag = static_cast<uint8_t>(tag);
          switch (op.vtag) {
            case kInt: case kCounter: case kTimestamp: op.val = static_cast<uint64_t>(op_vint.next()); break;
            case kUint: op.val = op_vuint.next(); break;
            case kFloat: {
              double d = op_vfloat.f64();
              std::memcpy(&op.val, &d, 8);
              break;
            }
            case kStr: case kBytes: {
              std::string_view s = op_vbytes.str();
              if (!op_vbytes.ok()) return bad("op value");
              if (op.vtag == kStr && !valid_utf8(s)) return bad("text value");
              if (!add_str(s, &op.val)) return Error("document too large");
              break;
            }
            case kChars: {
              uint64_t n = op_textlen.next();
              ByteView b = op_text.take(n);
              if (!op_text.ok() || n == 0) return bad("op text");
              std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
              const bool one_ascii = n == 1 && b[0] < 0x80;  // a typed character, mostly
              if (!one_ascii && !valid_utf8(s)) return bad("op text");
              if (!add_str(s, &op.val)) return Error("document too large");
              if (op.action != kSeqIns || (one_ascii ? 1 : utf8_count(s)) != op.width) return bad("op text");
              break;
            }
            default: break;
          }
          if (op.action == kSeqIns && op.vtag != kChars && op.width != 1) return bad("op width");
          if (op.action != kSeqIns && op.width != 1) return bad("op width");
        }
        if (op.action == kMark) {
          MarkRec m;
          if (!read_mark(&m)) return bad("mark");
          op.b = c.marks.size();
          c.marks.push_back(m);
        }
        if (!op_action.ok() || !op_obja.ok() || !op_objc.ok() || !op_key.ok() || !op_refa.ok() ||
            !op_refc.ok() || !op_width.ok() || !op_npred.ok() || !op_preda.ok() || !op_predc.ok() ||
            !op_vtag.ok() || !op_vint.ok() || !op_vuint.ok() || !op_vfloat.ok() || !op_textlen.ok())
          return bad("op columns");
        atoms += op.width;
        if (atoms > limits.max_counters - std::min(tot.counters, limits.max_counters))
          return past("op counters", sat_add(tot.counters, atoms), limits.max_counters);
        c.ops.push_back(op);
      }
      if (atoms > kMaxCounter || c.start_op + atoms > kMaxCounter) return bad("op counters");
      if (atoms > 0xffffffffu) return bad("op counters");
      c.atoms = static_cast<uint32_t>(atoms);
      tot.counters += atoms;
      if (!ch_actor.ok() || !ch_seq.ok() || !ch_start.ok() || !ch_time.ok() || !ch_msgflag.ok())
        return bad("change columns");
      if (!op_keys.empty()) op_keys.resize(c.ops.size(), 0);  // none: the change has no key
      const uint32_t* keys_of = op_keys.empty() ? nullptr : op_keys.data();
      if (replay) {
        if (replay->sink) {
          VESK_TRY(replay->sink->take(base + static_cast<uint32_t>(i), c));
          continue;
        }
        if (!out.log_entry(base + static_cast<uint32_t>(i), c, keys_of)) return Error("document too large");
        continue;
      }
      if (sink ? !out.append_unlogged(c, c.ops.data(), c.ops.size())
               : !out.append(c, c.ops.data(), c.ops.size(), c.preds.data(), c.marks.data(), keys_of))
        return Error("document too large");
      if (sink) {
        if (!tot.whole) return Error("not a whole history");
        VESK_TRY(sink->take(base + static_cast<uint32_t>(i), c));
      }
    }
  }
  if (ops_left != 0) return bad("op count");
  // Every column must be used up exactly.
  if (!ch_actor.at_end() || !ch_seq.at_end() || !ch_start.at_end() || !ch_time.at_end() ||
      !ch_msgflag.at_end() || !ch_msgtext.done() || !ch_ndeps.at_end() || !ch_deps.at_end() ||
      !ch_ext.at_end() || !ch_nops.at_end() || !op_action.at_end() || !op_obja.at_end() ||
      !op_objc.at_end() || !op_key.at_end() || !op_refa.at_end() || !op_refc.at_end() ||
      !op_width.at_end() || !op_npred.at_end() || !op_preda.at_end() || !op_predc.at_end() ||
      !op_vtag.at_end() || !op_vint.at_end() || !op_vuint.at_end() || !op_vfloat.done() ||
      !op_vbytes.done() || !op_textlen.at_end() || !op_text.done() || !op_mark.done())
    return bad("trailing column data");
  tot.changes += n_changes;
  tot.ops += n_ops;
  return {};
}

}  // namespace

Status decode_chunks(ByteView bytes, const LoadLimits& limits, Store& out, bool* whole,
                     ChangeSink* sink) {
  if (bytes.size() > limits.max_input_bytes) return past("input bytes", bytes.size(), limits.max_input_bytes);
  if (sink && !out.empty()) return Error("not a whole history");
  Reader r(bytes);
  Totals tot;
  tot.whole = out.empty();
  ChangeView view;
  const size_t pool_from = out.pool.size();
  std::shared_ptr<Bytes> kept;  // with a sink: the body, for the log
  auto failed = [&](Status st) {
    if (whole) *whole = false;
    return st;
  };
  while (!r.done()) {
    if (sink && kept) return failed(Error("not one chunk"));
    ByteView magic = r.take(4);
    if (!r.ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return bad("not a change chunk");
    uint8_t version = r.u8();
    uint8_t flags = r.u8();
    if (!r.ok()) return bad("truncated header");
    if (version != kVersion) return Error("unsupported encoding version " + std::to_string(version));
    if (flags & ~kFlagDeflate) return bad("unknown flags");
    uint64_t len = r.uvar();
    ByteView body = r.take(len);
    if (!r.ok()) return bad("truncated chunk");
    if (flags & kFlagDeflate) {
      Reader br(body);
      uint64_t raw_len = br.uvar();
      if (!br.ok()) return bad("compressed length");
      // Refused on the stated length, before anything is inflated.
      if (raw_len > limits.max_inflated_bytes - std::min(tot.inflated, limits.max_inflated_bytes))
        return past("inflated bytes", sat_add(tot.inflated, raw_len), limits.max_inflated_bytes);
      tot.inflated += raw_len;
      ByteView z = br.take(br.remaining());
      auto raw = inflate_bytes(z, static_cast<size_t>(raw_len));
      if (!raw || raw->size() != raw_len) return bad("compressed data");
      if (sink) kept = std::make_shared<Bytes>(std::move(*raw));
      Status st = decode_body(sink ? ByteView(*kept) : ByteView(*raw), limits, out, tot, view, sink,
                              nullptr);
      if (!st) return failed(st);
    } else {
      if (body.size() > limits.max_inflated_bytes - std::min(tot.inflated, limits.max_inflated_bytes))
        return past("inflated bytes", tot.inflated + body.size(), limits.max_inflated_bytes);
      tot.inflated += body.size();
      if (sink) kept = std::make_shared<Bytes>(body.begin(), body.end());
      Status st = decode_body(body, limits, out, tot, view, sink, nullptr);
      if (!st) return failed(st);
    }
  }
  if (sink && tot.whole) out.defer_log(std::move(kept), pool_from);
  if (whole) *whole = tot.whole;
  return {};
}

Status replay_deferred(const Store& s, ByteView body, size_t pool_from, ChangeSink* sink) {
  // Checked when loaded: limits as wide as the counts can go.
  LoadLimits wide;
  wide.max_input_bytes = wide.max_inflated_bytes = wide.max_ops = wide.max_changes =
      wide.max_counters = std::numeric_limits<size_t>::max() / 4;
  Totals tot;
  ChangeView view;
  Replay replay{pool_from, sink};
  // The cast is safe: a replay only reads the store, or (with no sink)
  // writes its mutable log, under its lock (see Store::write_deferred_log).
  return decode_body(body, wide, const_cast<Store&>(s), tot, view, nullptr, &replay);
}

bool single_chunk(ByteView bytes) {
  Reader r(bytes);
  ByteView magic = r.take(4);
  if (!r.ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return false;
  r.u8();
  r.u8();
  uint64_t len = r.uvar();
  return r.ok() && len == r.remaining();
}

namespace {

// Hashes each change it is handed, in order (see hash_changes).
class Hasher final : public ChangeSink {
 public:
  explicit Hasher(Store& s) : s_(s) {}
  Status take(uint32_t i, const ChangeView& c) override {
    if (i != s_.hashes.size()) return bad("hash order");
    deps_.clear();
    for (uint32_t d : c.deps) deps_.push_back(s_.dep_hash(d));
    std::sort(deps_.begin(), deps_.end());
    if (std::adjacent_find(deps_.begin(), deps_.end()) != deps_.end()) return bad("repeated dep");
    w_.clear();
    encode_change_canonical(s_.actors, c, deps_, c.ops.data(), c.ops.size(), c.preds.data(),
                            c.marks.data(), s_.pool, w_);
    s_.hashes.push_back(sha256(w_.view()));
    return {};
  }

 private:
  Store& s_;
  Writer w_;
  std::vector<ChangeHash> deps_;
};

}  // namespace

Status ChangeSink::take_run(uint32_t index, const ChangeRun& run) {
  ChangeView v;
  for (size_t k = 0; k < run.size; ++k) {
    const RunChange& c = run.changes[k];
    set_run_head(v, c, run.deps);
    for (uint32_t j = c.op_off; j < c.op_off + c.n_ops; ++j) add_run_op(v, run.ops[j], run.preds, run.marks);
    VESK_TRY(take(index + static_cast<uint32_t>(k), v));
  }
  return {};
}

Status hash_changes(Store& s) {
  Hasher h(s);
  // A deferred log: the changes are hashed as they are decoded from the
  // chunk, and the log stays unwritten.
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
