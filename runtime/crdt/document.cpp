// The document engine: history (changes and their ops, as flat arrays), the
// materialised state (maps, sequence trees, marks) and the open transaction.
//
// Local writes are applied to the state at once and kept as pending ops; a
// commit turns them into a change. Remote changes are imported into the
// history once their deps are there, checked and applied op by op: from a
// decoded batch, or for a merge straight from the other document's history.
// Any failure rolls the history back to where the import began and rebuilds
// the state, so a load is all or nothing. A saved document loaded into a fresh
// document becomes its history as decoded; its hashes are computed when first
// needed.
//
// This file: construction, load, fork, the history API, what changed, sync and
// ChangeBatch. document_impl.hpp is the map of the rest.

#include "runtime/crdt/document.hpp"
#include "runtime/crdt/document_impl.hpp"

namespace crdt {

using namespace detail;

namespace {

// The history order of changes (Document::changes): by start op, then actor
// bytes, then seq. Counters grow along every dependency, so this order is
// causal; it depends only on the set of changes. Heads are read into hx and
// hy as needed.
auto history_order(const Store& h, ChangeHead& hx, ChangeHead& hy) {
  return [&h, &hx, &hy](uint32_t x, uint32_t y) {
    const ChangeRec& a = h.rec(x);
    const ChangeRec& b = h.rec(y);
    if (a.start_op() != b.start_op()) return a.start_op() < b.start_op();
    if (a.actor() != b.actor()) return h.actors[a.actor()] < h.actors[b.actor()];
    h.read_head(x, hx);
    h.read_head(y, hy);
    return hx.seq < hy.seq;
  };
}

}  // namespace

// ==================================================================== Document

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::load(ByteView bytes, const LoadLimits& limits) {
  {
    Document doc;
    if (doc.impl_->load_whole(bytes, limits)) {
      doc.impl_->hist.save_cursor = doc.impl_->hist.size();
      return doc;
    }
  }
  Document doc;
  Store batch;
  bool whole = false;
  VESK_TRY(with_context(decode_chunks(bytes, limits, batch, &whole), "load document"));
  if (doc.impl_->can_adopt(whole)) {
    VESK_TRY(with_context(doc.impl_->adopt(std::move(batch)), "load document"));
  } else {
    VESK_TRY(with_context(hash_changes(batch), "load document"));
    VESK_TRY(with_context(doc.impl_->ingest(batch), "load document"));
  }
  doc.impl_->hist.save_cursor = doc.impl_->hist.size();
  return doc;
}

Document Document::fork() const {
  Document d;
  d.impl_ = std::make_unique<Impl>(*impl_);
  Impl& n = *d.impl_;
  if (!n.tx.empty()) n.drop_pending();
  n.hist.save_cursor = n.hist.size();
  return d;
}

void Document::set_actor(ActorId actor) {
  Impl& d = *impl_;
  if (actor == d.tx.actor) return;
  d.tx.actor = std::move(actor);
  if (d.tx.empty()) {
    d.tx.actor_idx = kNone;
    return;
  }
  if (d.hist.store.actors.size() >= kMaxActors) return;
  uint32_t idx = d.hist.intern_actor(d.tx.actor.bytes());
  d.renumber_pending(idx, d.hist.max_op + 1);
}

const ActorId& Document::actor() const { return impl_->tx.actor; }

// ---- history ----

std::vector<ChangeHash> Document::heads() const {
  impl_->hist.ensure_hashes();
  std::vector<ChangeHash> out;
  for (uint32_t i : impl_->hist.heads) out.push_back(impl_->hist.store.hashes[i]);
  std::sort(out.begin(), out.end());
  return out;
}

size_t Document::change_count() const { return impl_->hist.size(); }

namespace {

uint64_t atoms_of(const detail::Store& s) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < s.size(); ++i) n += s.rec(i).atoms;
  return n;
}

}  // namespace

uint64_t Document::op_counters() const { return atoms_of(impl_->hist.store); }

uint64_t Document::changes_of(const ActorId& actor) const {
  auto it = impl_->hist.actor_index.find(actor.bytes());
  return it == impl_->hist.actor_index.end() ? 0 : impl_->hist.actor_changes[it->second].size();
}

std::vector<ChangeInfo> Document::last_changes(size_t n) const {
  const Impl& d = *impl_;
  const Store& h = d.hist.store;
  if (n >= h.size()) return changes();
  // Every change's head is read too: the log is written first (from a kept
  // body, in one pass) and hashed from there, rather than hashed as the
  // body is decoded, which drops a body that came deflated, and inflated
  // again for the log.
  h.ensure_log();
  d.hist.ensure_hashes();
  ChangeHead hx, hy;
  auto less = history_order(h, hx, hy);
  std::vector<uint32_t> order(h.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto tail = order.end() - static_cast<ptrdiff_t>(n);
  std::nth_element(order.begin(), tail, order.end(), less);
  std::sort(tail, order.end(), less);
  std::vector<ChangeInfo> out;
  out.reserve(n);
  for (auto it = tail; it != order.end(); ++it) out.push_back(d.info(*it));
  return out;
}

std::vector<ChangeInfo> Document::changes() const {
  const Impl& d = *impl_;
  d.hist.store.ensure_log();  // as in last_changes
  d.hist.ensure_hashes();
  const Store& h = d.hist.store;
  std::vector<uint32_t> order(h.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  ChangeHead hx, hy;
  auto less = history_order(h, hx, hy);
  if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);
  std::vector<ChangeInfo> out;
  out.reserve(order.size());
  for (uint32_t i : order) out.push_back(d.info(i));
  return out;
}

ChangeInfo Engine::info(uint32_t i) const {
  ChangeHead c;
  hist.store.read_head(i, c);
  ChangeInfo info;
  info.hash = hist.store.hashes[i];
  info.actor = ActorId(hist.store.actors[c.actor]);
  info.seq = c.seq;
  info.start_op = c.start_op;
  info.time_millis = c.time;
  if (c.has_message) info.message = std::move(c.message);
  for (uint32_t d : c.deps) info.deps.push_back(hist.store.hashes[d]);
  std::sort(info.deps.begin(), info.deps.end());
  info.op_count = c.atoms;
  return info;
}

std::optional<ChangeInfo> Document::change_by_hash(const ChangeHash& hash) const {
  uint32_t i = impl_->hist.find_change(hash);
  if (i == kNone) return std::nullopt;
  return impl_->info(i);
}

size_t Document::waiting_changes() const { return impl_->queue.size(); }

void Document::drop_waiting() { impl_->queue.clear(); }

std::vector<ChangeHash> Document::missing_deps(std::span<const ChangeHash> heads) const {
  const Impl& d = *impl_;
  std::vector<ChangeHash> out;
  const Store& waiting = d.queue.waiting();
  std::vector<ChangeHash> queued(waiting.hashes.begin(), waiting.hashes.end());
  std::sort(queued.begin(), queued.end());
  ChangeHead c;
  for (uint32_t i = 0; i < waiting.size(); ++i) {
    waiting.read_head(i, c);
    for (uint32_t k : c.deps) {
      const ChangeHash& h = waiting.dep_hash(k);
      if (d.hist.find_change(h) == kNone && !std::binary_search(queued.begin(), queued.end(), h)) out.push_back(h);
    }
  }
  for (const ChangeHash& h : heads)
    if (d.hist.find_change(h) == kNone) out.push_back(h);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- what changed ----

StateMark Document::state_mark() const {
  const TouchLog& log = impl_->state.touches;
  return StateMark{log.epoch(), log.mark()};
}

std::optional<std::vector<Touched>> Document::touched_since(const StateMark& mark) const {
  const Impl& d = *impl_;
  const TouchLog& log = d.state.touches;
  if (mark.epoch != log.epoch() || mark.seq < log.first() || mark.seq > log.end()) return std::nullopt;
  std::vector<Touched> out;
  out.reserve(log.end() - mark.seq);
  for (uint64_t i = mark.seq; i < log.end(); ++i) {
    const TouchLog::Rec& r = log.at(i);
    Touched t;
    t.obj = d.to_obj_id(r.obj);
    if (r.key_len != TouchLog::kNoKey) t.key.emplace(log.key(r));
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<Placement> Document::placement(const ObjId& obj) const {
  const Impl& d = *impl_;
  if (obj.is_root()) return std::nullopt;
  auto idx = d.resolve(obj);
  if (!idx) return std::nullopt;
  const Obj& o = d.state.objs[*idx];
  Placement p;
  p.parent = d.to_obj_id(d.state.objs[o.parent].id);
  if (o.keyed) p.key.emplace(d.hist.store.pooled(o.parent_key));
  return p;
}

Result<std::optional<KeyPath>> Document::path_of(const Touched& touched, size_t max_depth) const {
  const Impl& d = *impl_;
  KeyPath up;
  if (touched.key) up.push_back(*touched.key);
  if (!touched.obj.is_root()) {
    Result<uint32_t> found = d.resolve(touched.obj);
    if (!found) return std::optional<KeyPath>{};
    uint32_t at = *found;
    for (size_t depth = 1;; ++depth) {
      if (depth > max_depth) return err("object nested deeper than " + std::to_string(max_depth));
      const Obj& o = d.state.objs[at];
      if (o.keyed) up.emplace_back(d.hist.store.pooled(o.parent_key));
      else up.emplace_back();
      if (o.parent == 0) break;  // put in the root
      at = o.parent;
    }
  }
  std::reverse(up.begin(), up.end());
  return std::optional<KeyPath>(std::move(up));
}

// ---- sync ----

Bytes Document::save() const {
  Impl& d = *impl_;
  d.hist.save_cursor = d.hist.size();
  return encode_chunk(d.hist.store, 0, static_cast<uint32_t>(d.hist.size()));
}

Bytes Document::save_incremental() {
  Impl& d = *impl_;
  size_t n = d.hist.size();
  if (d.hist.save_cursor >= n) return {};
  if (d.hist.save_cursor > 0) d.hist.ensure_hashes();  // deps before the chunk go as hashes
  Bytes out = encode_chunk(d.hist.store, static_cast<uint32_t>(d.hist.save_cursor), static_cast<uint32_t>(n));
  d.hist.save_cursor = n;
  return out;
}

Status Document::load_incremental(ByteView bytes, const LoadLimits& limits) {
  // A small input (a peer's keystroke, mostly) goes into the batch the last
  // one used, its tables' room kept.
  constexpr size_t kSmall = size_t{16} << 10;
  Store fresh;
  Store& batch = bytes.size() <= kSmall ? impl_->scratch->sync_batch : fresh;
  batch.recycle(kSmall * 16);
  VESK_TRY(with_context(decode_chunks(bytes, limits, batch), "load changes"));
  VESK_TRY(with_context(hash_changes(batch), "load changes"));
  return with_context(impl_->ingest(batch), "load changes");
}

Status Document::merge(const Document& other) {
  if (&other == this) return {};
  Impl& d = *impl_;
  const Impl& o = *other.impl_;
  if (d.hist.empty() && d.tx.empty() && d.queue.empty() && o.tx.empty()) {
    // Nothing here yet: the other's history and state are exactly the result.
    ActorId me = d.tx.actor;
    size_t cursor = d.hist.save_cursor;
    auto copy = std::make_unique<Impl>(o);
    copy->tx.actor = std::move(me);
    copy->tx.actor_idx = kNone;
    copy->hist.save_cursor = cursor;
    copy->tx.obj_alias.clear();
    impl_ = std::move(copy);
    return {};
  }
  if (d.queue.empty()) return with_context(d.merge_history(o), "merge");
  // Queued changes may wait for some of the other's: the general path.
  o.hist.ensure_hashes();
  Store batch;
  StoreActors batch_actors;
  std::vector<uint32_t> amap;
  ChangeView v;
  for (uint32_t i = 0; i < o.hist.size(); ++i)
    if (d.hist.find_change(o.hist.store.hashes[i]) == kNone)
      VESK_TRY(with_context(copy_to_batch(o.hist.store, i, batch, batch_actors, amap, v), "merge"));
  return with_context(d.ingest(batch), "merge");
}

// ==================================================================== limits

namespace {

size_t sat_mul(size_t a, size_t b) { return a > SIZE_MAX / b ? SIZE_MAX : a * b; }

}  // namespace

LoadLimits LoadLimits::for_frame(size_t frame_bytes) {
  LoadLimits l;
  l.max_input_bytes = frame_bytes;
  // No more than the frame could carry uncompressed; a character of text
  // takes at least one of those bytes.
  l.max_inflated_bytes = frame_bytes;
  l.max_counters = frame_bytes;
  // Run-length coding lets a few bytes stand for millions of ops or changes,
  // each costing tens of bytes of records.
  l.max_ops = frame_bytes / 16;
  l.max_changes = frame_bytes / 16;
  return l;
}

LoadLimits LoadLimits::for_replica(size_t frame_bytes) {
  LoadLimits l;
  // A snapshot comes in one frame and may expand well past it: a chat of a
  // million messages saves to 8 MB that inflate to 108 MB. With the default
  // frame of 32 MiB: 256 MiB inflated, 2^26 op counters, 2^24 ops and 2^22
  // changes, each costing a few tens of bytes of records once loaded (a
  // text's characters, which take a counter each, the least).
  l.max_input_bytes = frame_bytes;
  l.max_inflated_bytes = sat_mul(frame_bytes, 8);
  l.max_counters = sat_mul(frame_bytes, 2);
  l.max_ops = frame_bytes / 2;
  l.max_changes = frame_bytes / 8;
  return l;
}

Status LoadLimits::admits(const Document& held, size_t changes, uint64_t counters) const {
  const size_t have_changes = held.change_count();
  if (have_changes > max_changes || changes > max_changes - have_changes)
    return Error(fmt::format("{}: {} changes in one document, at most {}", kPastLoadLimits,
                             have_changes + std::min(changes, max_changes), max_changes));
  const uint64_t have_counters = held.op_counters();
  if (have_counters > max_counters || counters > max_counters - have_counters)
    return Error(fmt::format("{}: {} op counters in one document, at most {}", kPastLoadLimits,
                             have_counters + std::min<uint64_t>(counters, max_counters), max_counters));
  return vesk::ok();
}

bool past_load_limits(const Error& error) { return error.root_cause().starts_with(kPastLoadLimits); }

// ==================================================================== ChangeBatch

ChangeBatch::ChangeBatch() : store_(std::make_unique<Store>()) {}
ChangeBatch::~ChangeBatch() = default;
ChangeBatch::ChangeBatch(ChangeBatch&&) noexcept = default;
ChangeBatch& ChangeBatch::operator=(ChangeBatch&&) noexcept = default;

Result<ChangeBatch> ChangeBatch::decode(ByteView bytes, const LoadLimits& limits) {
  ChangeBatch b;
  VESK_TRY(with_context(decode_chunks(bytes, limits, *b.store_), "load changes"));
  VESK_TRY(with_context(hash_changes(*b.store_), "load changes"));
  return b;
}

size_t ChangeBatch::size() const { return store_ ? store_->size() : 0; }
uint64_t ChangeBatch::op_counters() const { return store_ ? atoms_of(*store_) : 0; }

std::vector<ChangeHash> ChangeBatch::hashes() const {
  std::vector<ChangeHash> out;
  for (uint32_t i = 0; i < size(); ++i) out.push_back(store_->hashes[i]);
  return out;
}

std::vector<ChangeHash> ChangeBatch::outside_deps() const {
  if (!store_) return {};
  std::vector<ChangeHash> own = hashes();
  std::sort(own.begin(), own.end());
  std::vector<ChangeHash> out;
  // A later chunk names an earlier one's changes as outside deps too.
  for (const ChangeHash& h : store_->outside)
    if (!std::binary_search(own.begin(), own.end(), h)) out.push_back(h);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<ChangeHash> ChangeBatch::roots() const {
  std::vector<ChangeHash> out;
  ChangeHead head;
  for (uint32_t i = 0; i < size(); ++i) {
    store_->read_head(i, head);
    if (head.deps.empty()) out.push_back(store_->hashes[i]);
  }
  return out;
}

std::vector<ChangeBatch::Author> ChangeBatch::authors() const {
  std::vector<Author> out;
  ChangeHead head;
  for (uint32_t i = 0; i < size(); ++i) {
    store_->read_head(i, head);
    out.push_back(Author{ActorId(store_->actors[head.actor]), head.seq});
  }
  return out;
}

Status Document::load_incremental(ChangeBatch&& batch) {
  ChangeBatch taken = std::move(batch);
  if (!taken.store_) return {};
  return with_context(impl_->ingest(*taken.store_), "load changes");
}

}  // namespace crdt
