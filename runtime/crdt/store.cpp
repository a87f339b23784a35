// The log of a store: how a change is kept, appended and read back.
//
// An entry, all integers LEB128 (svar zig-zagged):
//   u8 flags (bit 0: a message; bit 1: the only dep is the previous change)
//   uvar seq | svar time - time of the store's first change | [str message]
//   [uvar ndeps, per dep uvar k: k > 0 the change k places earlier, 0 then
//    uvar index into the outside hashes] | uvar nops | ops
// An op: u8 action | vtag << 3, the object (uvar counter, then uvar actor
// unless 0), then by action: uvar key id; reference (uvar actor + 1 or 0 for
// the start, then svar own counter - its counter); uvar width; uvar npred
// and per pred uvar actor, svar own counter - its counter; svar delta; the
// value (svar, uvar, 8 bytes, or uvar length and uvar pool offset); for a
// mark u8 kind [uvar actor, uvar counter] twice and u8 expand.
// The log is written only here, from checked changes, so reading trusts it.

#include "runtime/crdt/store.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>

#include "runtime/crdt/open_index.hpp"

namespace crdt::detail {

namespace {

struct Enc {
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void uvar(uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
  }
  void svar(int64_t v) { uvar((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void raw(const void* src, size_t n) {
    std::memcpy(p, src, n);
    p += n;
  }
};

struct Dec {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint64_t uvar() {
    uint64_t v = 0;
    int shift = 0;
    while (*p & 0x80) {
      v |= static_cast<uint64_t>(*p++ & 0x7f) << shift;
      shift += 7;
    }
    v |= static_cast<uint64_t>(*p++) << shift;
    return v;
  }
  int64_t svar() {
    uint64_t u = uvar();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
};

void put_id(Enc& e, PackedId id) {
  uint64_t c = id_ctr(id);
  e.uvar(c);
  if (c) e.uvar(id_actor(id));
}

PackedId get_id(Dec& d) {
  uint64_t c = d.uvar();
  if (!c) return 0;
  return pack_id(c, static_cast<uint32_t>(d.uvar()));
}

void put_rel(Enc& e, PackedId id, uint64_t own) {
  e.uvar(id_actor(id));
  e.svar(static_cast<int64_t>(own - id_ctr(id)));
}

PackedId get_rel(Dec& d, uint64_t own) {
  uint32_t a = static_cast<uint32_t>(d.uvar());
  return pack_id(own - static_cast<uint64_t>(d.svar()), a);
}

void put_value(Enc& e, uint8_t tag, uint64_t val) {
  switch (tag) {
    case kInt:
    case kCounter:
    case kTimestamp: e.svar(static_cast<int64_t>(val)); break;
    case kUint: e.uvar(val); break;
    case kFloat: e.raw(&val, 8); break;
    case kStr:
    case kBytes:
    case kChars:
      e.uvar(span_len(val));
      e.uvar(span_off(val));
      break;
    default: break;
  }
}

uint64_t get_value(Dec& d, uint8_t tag) {
  switch (tag) {
    case kInt:
    case kCounter:
    case kTimestamp: return static_cast<uint64_t>(d.svar());
    case kUint: return d.uvar();
    case kFloat: {
      uint64_t v;
      std::memcpy(&v, d.p, 8);
      d.p += 8;
      return v;
    }
    case kStr:
    case kBytes:
    case kChars: {
      uint32_t len = static_cast<uint32_t>(d.uvar());
      uint32_t off = static_cast<uint32_t>(d.uvar());
      return span_pack(off, len);
    }
    default: return 0;
  }
}

void read_head_at(Dec& d, uint32_t i, const ChangeRec& r, int64_t time_base, ChangeHead& out) {
  uint8_t flags = d.u8();
  out.actor = r.actor();
  out.start_op = r.start_op();
  out.atoms = r.atoms;
  out.seq = static_cast<uint32_t>(d.uvar());
  out.time = static_cast<int64_t>(static_cast<uint64_t>(time_base) + static_cast<uint64_t>(d.svar()));
  out.has_message = flags & 1;
  out.message.clear();
  if (out.has_message) {
    uint64_t n = d.uvar();
    out.message.assign(reinterpret_cast<const char*>(d.p), n);
    d.p += n;
  }
  out.deps.clear();
  if (flags & 2) {
    out.deps.push_back(i - 1);
  } else {
    uint64_t nd = d.uvar();
    for (uint64_t k = 0; k < nd; ++k) {
      uint64_t v = d.uvar();
      if (v == 0) out.deps.push_back(kExternalDep | static_cast<uint32_t>(d.uvar()));
      else out.deps.push_back(i - static_cast<uint32_t>(v));
    }
  }
  out.n_ops = static_cast<uint32_t>(d.uvar());
}

}  // namespace

size_t Store::key_probe(std::string_view key, uint32_t h) const {
  const size_t mask = key_index_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const KeySlot& s = key_index_[i];
    if (s.id == kNone || (s.hash == h && pooled(keys_[s.id]) == key)) return i;
  }
}

void Store::key_reindex(size_t slots) {
  resize_slots(key_index_, slots, [](const KeySlot& k) { return k.id == kNone; });
}

void Store::key_unindex(size_t i) {
  erase_slot(key_index_, i, [](const KeySlot& k) { return k.id == kNone; });
}

uint32_t Store::key_id(uint64_t span) {
  const std::string_view key = pooled(span);
  const uint32_t h = key_hash(key);
  if ((keys_.size() + 1) * 2 > key_index_.size()) {
    // keys_ is indexed first, so that the new key's slot is found below.
    key_reindex(std::max<size_t>(64, key_index_.size() * 2));
  }
  const size_t i = key_probe(key, h);
  if (key_index_[i].id != kNone) return key_index_[i].id;
  const auto id = static_cast<uint32_t>(keys_.size());
  keys_.push_back(span);
  key_index_[i] = KeySlot{id, h};
  return id;
}

size_t Store::entry_bound(size_t message, size_t deps, const OpRec* ops, size_t n_ops) {
  size_t bound = 40 + message + 20 * deps;
  for (size_t k = 0; k < n_ops; ++k) {
    bound += 130;
    if (action_has_pred(ops[k].action)) bound += 16 * size_t{span_len(ops[k].b)};
  }
  return bound;
}

bool Store::write_entry(BigVec<uint8_t>& log, uint32_t i, const ChangeHead& h, const OpRec* ops, size_t n_ops,
                        const PackedId* preds, const MarkRec* marks, const uint32_t* key_ids, uint32_t* at_out) {
  size_t bound = entry_bound(h, ops, n_ops);
  if (log.size() + bound > 0xffffffffu) return false;
  const size_t at = log.size();
  log.reserve(at + bound);
  Enc e{log.data() + at};
  bool prev_only = h.deps.size() == 1 && i > 0 && h.deps[0] == i - 1;
  e.u8(static_cast<uint8_t>((h.has_message ? 1 : 0) | (prev_only ? 2 : 0)));
  e.uvar(h.seq);
  e.svar(static_cast<int64_t>(static_cast<uint64_t>(h.time) - static_cast<uint64_t>(time_base_)));
  if (h.has_message) {
    e.uvar(h.message.size());
    e.raw(h.message.data(), h.message.size());
  }
  if (!prev_only) {
    e.uvar(h.deps.size());
    for (uint32_t d : h.deps) {
      if (d & kExternalDep) {
        e.uvar(0);
        e.uvar(d & ~kExternalDep);
      } else {
        e.uvar(i - d);
      }
    }
  }
  e.uvar(n_ops);
  uint64_t own = h.start_op;
  for (size_t k = 0; k < n_ops; ++k) {
    const OpRec& op = ops[k];
    e.u8(static_cast<uint8_t>(op.action | (op.vtag << 3)));
    put_id(e, op.obj);
    if (action_has_key(op.action)) e.uvar(key_ids ? key_ids[k] : key_id(op.a));
    if (action_has_ref(op.action)) {
      if (id_ctr(op.a)) {
        e.uvar(uint64_t{id_actor(op.a)} + 1);
        e.svar(static_cast<int64_t>(own - id_ctr(op.a)));
      } else {
        e.uvar(0);
      }
    }
    if (action_has_width(op.action)) e.uvar(op.width);
    if (action_has_pred(op.action)) {
      e.uvar(span_len(op.b));
      for (uint32_t p = 0; p < span_len(op.b); ++p) put_rel(e, preds[span_off(op.b) + p], own);
    }
    if (op.action == kMapInc) e.svar(static_cast<int64_t>(op.val));
    if (action_has_value(op.action)) put_value(e, op.vtag, op.val);
    if (op.action == kMark) {
      const MarkRec& m = marks[op.b];
      e.u8(m.start_kind);
      if (m.start_kind) put_id(e, m.start);
      e.u8(m.end_kind);
      if (m.end_kind) put_id(e, m.end);
      e.u8(m.expand);
    }
    own += op.width;
  }
  log.set_size(static_cast<size_t>(e.p - log.data()));
  *at_out = static_cast<uint32_t>(at);
  return true;
}

bool Store::append(const ChangeHead& h, const OpRec* ops, size_t n_ops, const PackedId* preds, const MarkRec* marks,
                   const uint32_t* key_ids) {
  const uint32_t i = static_cast<uint32_t>(recs.size());
  if (i == 0) time_base_ = h.time;
  ChangeRec r;
  if (!write_entry(log_, i, h, ops, n_ops, preds, marks, key_ids, &r.log)) return false;
  r.head = pack_id(h.start_op, h.actor);
  r.atoms = h.atoms;
  recs.push_back(r);
  return true;
}

bool Store::append_unlogged(const ChangeHead& h, const OpRec* ops, size_t n_ops) {
  return append_unlogged(h.start_op, h.actor, h.atoms, h.time, entry_bound(h, ops, n_ops));
}

bool Store::append_unlogged(const ChangeRun& run) {
  if (run.size == 0) return true;
  if (recs.empty()) time_base_ = run.changes[0].time;
  // The bound of them all is checked once: it only grows.
  // The run's ops lie one after another: their share of the bound at once.
  const RunChange& last = run.changes[run.size - 1];
  const uint32_t first_op = run.changes[0].op_off;
  size_t bound = deferred_bound_ + (entry_bound(0, 0, run.ops + first_op, last.op_off + last.n_ops - first_op) - 40);
  for (size_t k = 0; k < run.size; ++k) {
    const RunChange& c = run.changes[k];
    bound += 40 + c.message.size() + 20 * size_t{c.n_deps};
  }
  if (bound > 0xffffffffu) return false;
  const size_t at = recs.size();
  recs.resize(at + run.size);
  ChangeRec* r = recs.data() + at;
  for (size_t k = 0; k < run.size; ++k) {
    const RunChange& c = run.changes[k];
    r[k].head = pack_id(c.start_op, c.actor);
    r[k].atoms = c.atoms;
    r[k].log = 0;  // written by write_deferred_log
  }
  deferred_bound_ = bound;
  return true;
}

bool Store::append_unlogged(uint64_t start_op, uint32_t actor, uint32_t atoms, int64_t time, size_t bound) {
  if (recs.empty()) time_base_ = time;
  if (deferred_bound_ + bound > 0xffffffffu) return false;
  deferred_bound_ += bound;
  ChangeRec r;
  r.head = pack_id(start_op, actor);
  r.atoms = atoms;
  r.log = 0;  // written by write_deferred_log
  recs.push_back(r);
  return true;
}

void Store::defer_log(std::shared_ptr<const Bytes> body, size_t pool_from, std::shared_ptr<const Bytes> deflated) {
  deferred_changes_ = static_cast<uint32_t>(recs.size());
  base_changes_ = deferred_changes_;
  deferred_pool_ = pool_from;
  deferred_inflated_ = body ? body->size() : 0;
  deferred_body_ = std::move(body);
  deferred_deflated_ = std::move(deflated);
  deferred_.store(deferred_changes_ > 0, std::memory_order_release);
  if (deferred_changes_ == 0) {
    deferred_body_.reset();
    deferred_deflated_.reset();
    deferred_bound_ = 0;
  }
}

std::shared_ptr<const Bytes> Store::deferred_body_now() const {
  if (deferred_body_ || !deferred_deflated_) return deferred_body_;
  // It inflated to this size when it was loaded: only memory can run out
  // now, which is said as any other allocation says it.
  std::optional<Bytes> raw = inflate_bytes(*deferred_deflated_, deferred_inflated_);
  if (!raw || raw->size() != deferred_inflated_) throw std::bad_alloc();
  return std::make_shared<const Bytes>(std::move(*raw));
}

void Store::write_deferred_log() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!deferred_.load(std::memory_order_relaxed)) return;  // another thread wrote it
  // What is written is mutable (the base log, its entries' offsets and the
  // deferred part); the rest (actors, keys, pool, the other entries) is only
  // read. Until this is done no reader looks at the deferred changes.
  Store& s = const_cast<Store&>(*this);
  const uint32_t n = deferred_changes_;
  const std::shared_ptr<const Bytes> body = deferred_body_now();
  base_log_.reserve(std::min(deferred_bound_, 32 * size_t{n} + 8 * body->size()));
  // The body was checked when it was loaded and the pool still holds its
  // strings: replaying it cannot fail.
  Status st = replay_deferred(s, *body, deferred_pool_, nullptr);
  (void)st;
  s.deferred_body_.reset();
  s.deferred_deflated_.reset();
  s.deferred_changes_ = 0;
  s.deferred_bound_ = 0;
  s.deferred_pool_ = 0;
  s.deferred_.store(false, std::memory_order_release);
}

uint32_t Store::stream_deferred(ChangeSink& sink, Status* st) const {
  std::shared_ptr<const Bytes> body;
  uint32_t n = 0;
  size_t pool_from = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!deferred_.load(std::memory_order_relaxed)) return 0;
    body = deferred_body_now();  // kept alive here should the log be written meanwhile
    n = deferred_changes_;
    pool_from = deferred_pool_;
  }
  *st = replay_deferred(*this, *body, pool_from, &sink);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (deferred_deflated_ && deferred_body_ == body) deferred_body_.reset();
  }
  return n;
}

Store& Store::operator=(const Store& o) {
  if (this != &o) {
    std::lock_guard<std::mutex> lock(o.mu_);
    StoreTables::operator=(o);
  }
  return *this;
}

Store& Store::operator=(Store&& o) noexcept {
  if (this != &o) StoreTables::operator=(std::exchange<StoreTables>(o, StoreTables{}));
  return *this;
}

void Store::read_head(uint32_t i, ChangeHead& out) const {
  ensure_log_of(i);
  Dec d{entry(i)};
  read_head_at(d, i, recs[i], time_base_, out);
}

namespace {

// Reads the op at d, whose id's counter is `own`: its key as the key id
// (*key), its preds appended to `preds` (op.b their span there) and its
// anchors to *mark (op.b left for the caller).
void read_op(Dec& d, uint64_t own, OpRec& op, uint32_t* key, std::vector<PackedId>& preds, MarkRec* mark) {
  uint8_t b = d.u8();
  op.action = b & 7;
  op.vtag = b >> 3;
  op.obj = get_id(d);
  if (action_has_key(op.action)) *key = static_cast<uint32_t>(d.uvar());
  if (action_has_ref(op.action)) {
    uint64_t a1 = d.uvar();
    if (a1) op.a = pack_id(own - static_cast<uint64_t>(d.svar()), static_cast<uint32_t>(a1 - 1));
  }
  if (action_has_width(op.action)) op.width = static_cast<uint32_t>(d.uvar());
  if (action_has_pred(op.action)) {
    uint32_t np = static_cast<uint32_t>(d.uvar());
    op.b = span_pack(static_cast<uint32_t>(preds.size()), np);
    for (uint32_t p = 0; p < np; ++p) preds.push_back(get_rel(d, own));
  }
  if (op.action == kMapInc) op.val = static_cast<uint64_t>(d.svar());
  if (action_has_value(op.action)) op.val = get_value(d, op.vtag);
  if (op.action == kMark) {
    MarkRec& m = *mark;
    m = MarkRec{};
    m.start_kind = d.u8();
    if (m.start_kind) m.start = get_id(d);
    m.end_kind = d.u8();
    if (m.end_kind) m.end = get_id(d);
    m.expand = d.u8();
  }
}

}  // namespace

void Store::read(uint32_t i, ChangeView& out) const {
  ensure_log_of(i);
  Dec d{entry(i)};
  read_head_at(d, i, recs[i], time_base_, out);
  out.clear_ops();
  out.ops.reserve(out.n_ops);
  uint64_t own = out.start_op;
  for (uint32_t k = 0; k < out.n_ops; ++k) {
    OpRec op;
    uint32_t key = 0;
    MarkRec m;
    read_op(d, own, op, &key, out.preds, &m);
    if (action_has_key(op.action)) op.a = keys_[key];
    if (op.action == kMark) {
      op.b = out.marks.size();
      out.marks.push_back(m);
    }
    own += op.width;
    out.ops.push_back(op);
  }
}

void Store::OpCursor::open(uint32_t i, ChangeHead& head) {
  const Store& s = s_;
  s.ensure_log_of(i);
  Dec d{s.entry(i)};
  read_head_at(d, i, s.recs[i], s.time_base_, head);
  p_ = d.p;
  left_ = head.n_ops;
  own_ = head.start_op;
}

bool Store::OpCursor::next(OpRec& op) {
  if (left_ == 0) return false;
  --left_;
  Dec d{p_};
  op = OpRec{};
  preds_.clear();
  key_ = kNone;
  read_op(d, own_, op, &key_, preds_, &mark_);
  if (action_has_key(op.action)) op.a = s_.keys_[key_];
  if (op.action == kMark) op.b = 0;
  own_ += op.width;
  p_ = d.p;
  return true;
}

void Store::recycle(size_t keep) {
  if (recs.memory() + hashes.memory() + pool.memory() + log_.memory() + base_log_.memory() +
          8 * (key_index_.capacity() + keys_.capacity()) >
      keep) {
    clear();
    return;
  }
  actors.clear();
  recs.clear();
  hashes.clear();
  pool.clear();
  outside.clear();
  log_.clear();
  base_log_.clear();
  base_changes_ = 0;
  keys_.clear();
  std::fill(key_index_.begin(), key_index_.end(), KeySlot{});
  time_base_ = 0;
  deferred_changes_ = 0;
  deferred_bound_ = 0;
  deferred_pool_ = 0;
  deferred_body_.reset();
  deferred_deflated_.reset();
  deferred_inflated_ = 0;
  deferred_.store(false, std::memory_order_relaxed);
}

void Store::truncate(const Mark& m) {
  if (m.changes < base_changes_) {
    ensure_log();
    base_log_.set_size(recs[m.changes].log);
    log_.clear();
    base_changes_ = static_cast<uint32_t>(m.changes);
  } else if (m.changes < recs.size()) {
    log_.set_size(recs[m.changes].log);
  }
  if (m.changes < recs.size()) recs.set_size(m.changes);
  if (hashes.size() > m.changes) hashes.set_size(m.changes);
  drop_keys_from(m.keys);
  if (pool.size() > m.pool) pool.set_size(m.pool);
}

void Store::drop_keys_from(size_t n) {
  while (keys_.size() > n) {
    const std::string_view key = pooled(keys_.back());
    key_unindex(key_probe(key, key_hash(key)));
    keys_.pop_back();
  }
}

// ---- changes copied from one store into another ----

bool move_view(const Store& src, ChangeView& v, Store& dst, const std::vector<uint32_t>& amap) {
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

uint32_t store_actor(Store& dst, StoreActors& index, const std::string& bytes) {
  if (index.seen == 0 && index.scanned < StoreActors::kScansPerIndex * dst.actors.size()) {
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

Status copy_to_batch(const Store& src, uint32_t ci, Store& dst, StoreActors& index, std::vector<uint32_t>& amap,
                     ChangeView& v) {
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

}  // namespace crdt::detail
