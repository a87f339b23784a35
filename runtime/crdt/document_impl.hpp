// The engine's private side: struct Document::Impl, declared here with one
// comment per group of members, so that this is the map of the engine. Its
// parts are defined each in a file of its own: actors.cpp, op_set.cpp (the
// state built op by op), change_graph.cpp (history, heads, the waiting
// changes), load.cpp (a whole history at once), transaction.cpp, reads.cpp,
// marks.cpp; document.cpp holds the public API around them. Only the engine's
// sources include this.

#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runtime/base/text.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/crdt/map_state.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/state_types.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt {

// The engine's parts name the store's and the state's types unqualified.
using namespace detail;

struct Document::Impl {
  // ---- the history: changes, actors, heads (change_graph.cpp, load.cpp) ----
  Store hist;
  std::unordered_map<std::string, uint32_t> actor_index;
  std::vector<uint32_t> actor_rank;
  std::vector<ActorChanges> actor_changes;  // per actor, by seq
  std::vector<uint32_t> heads;
  uint64_t max_op = 0;
  size_t save_cursor = 0;

  // ---- the state: objects, sequences, list values (op_set.cpp) ----
  // The sequences of the lists and texts among `objs`, in the same order,
  // kept apart so that making one allocates nothing of its own (they never
  // move: objs point to them).
  ChunkedVec<SeqObj> seqs;
  ChunkedVec<Obj> objs;
  IdIndex obj_index;
  BigVec<uint32_t> elem_leaf;         // per inserted element: the leaf of its object's tree
  std::vector<BigVec<Range>> ranges;  // per actor: inserted elements by counter
  std::vector<ListVal> list_vals;

  // ---- the open transaction (transaction.cpp) ----
  // While `recording`, applying an op notes in `undo` how to take it back.
  // The state is the history's plus the pending ops applied last, so undoing
  // them in reverse gives the history's state again.
  bool recording = false;
  bool pending_out = false;  // the pending ops are taken out of the state
  std::vector<Undo> undo;
  std::vector<ListVal> undo_vals;
  std::vector<OpRec> pend_ops;
  std::vector<PackedId> pend_preds;
  std::vector<MarkRec> pend_marks;
  uint64_t pend_start = 0;
  uint64_t pend_atoms = 0;
  size_t pend_pool_mark = 0;
  bool pend_pool_shared = false;

  ActorId actor;
  uint32_t actor_idx = kNone;
  // Objects made in an open transaction whose ops got new ids keep answering
  // to the ids the caller was given.
  std::unordered_map<PackedId, PackedId> obj_alias;

  // ---- changes waiting for their deps (change_graph.cpp) ----
  // Change hashes as keys: their bytes are spread already.
  struct HashOf {
    size_t operator()(const ChangeHash& h) const {
      size_t k;
      std::memcpy(&k, h.bytes.data(), sizeof k);
      return k;
    }
  };

  // A change goes into the history once what it builds on is there: its
  // deps, and its actor's change before it. Until then it waits here.
  class CausalQueue {
   public:
    const Store& waiting() const { return waiting_; }
    bool empty() const { return waiting_.empty(); }
    size_t size() const { return waiting_.size(); }
    void clear() { waiting_ = Store(); }

    // Goes through the waiting changes, then the hashed `batch`, in order,
    // and imports each into `doc` as soon as what it builds on is there,
    // and next whatever that unblocks; the rest waits. On an error `doc` is
    // for the caller to roll back.
    Status take(Impl& doc, Store& batch);

   private:
    struct Cand {
      const Store* s;
      uint32_t i;
      uint32_t missing = 0;  // what it waits for
      bool done = false;
    };
    // One take's candidates and what each waits for (kept from one take to
    // the next, cleared: a peer's keystroke allocates nothing here).
    struct Round {
      std::vector<Cand> cands;
      std::unordered_map<ChangeHash, std::vector<uint32_t>, HashOf> wait_hash;
      std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> wait_seq;
      std::vector<uint32_t> ready;
      std::vector<uint32_t> amap_q, amap_b;  // the queue's and the batch's actors in doc
      ChangeHead head;
      void clear() {
        cands.clear();
        wait_hash.clear();
        wait_seq.clear();
        ready.clear();
        amap_q.clear();
        amap_b.clear();
      }
    };
    // Whether doc has candidate c's (actor, seq): 1 with the same hash, -1
    // with another (refused), 0 not.
    static int known(const Impl& doc, const Cand& c, const ChangeHead& h);
    // Imports the ready candidate `first`, then whatever it unblocks.
    Status apply_ready(Impl& doc, Round& r, uint32_t first);
    // Keeps what did not go, once each.
    Status keep_rest(Impl& doc, Round& r, Store& batch);

    Store waiting_;
    Round round_;
  };
  CausalQueue queue;
  // The batch a small load_incremental decodes into, kept for the next.
  Store sync_batch;

  // ---- what changed in the state (Document::touched_since, document.cpp) ----
  // Every change of the state appends the object (and for a map the key) it
  // changed, unless it repeats the last entry. A rebuilt state starts a new
  // epoch; a log past its cap is dropped, and marks from before that read as
  // "everything".
  struct TouchRec {
    PackedId obj;
    uint32_t key_off;
    uint32_t key_len;  // kNoKey: a list or text
  };
  static constexpr uint32_t kNoKey = 0xffffffffu;
  static constexpr size_t kTouchCap = size_t{1} << 13;
  uint64_t epoch = new_epoch();
  uint64_t touch_base = 0;
  std::vector<TouchRec> touch_log;
  std::string touch_keys;
  bool touch_off = false;
  // Entries before this one were handed out under a mark: a repeat of one of
  // them is logged again.
  mutable size_t touch_fence = 0;

  static uint64_t new_epoch() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  void restart_touches() {
    epoch = new_epoch();
    touch_base = 0;
    touch_log.clear();
    touch_keys.clear();
    touch_fence = 0;
  }
  void touch(uint32_t obj, std::string_view key, bool keyed) {
    if (touch_off) return;
    const PackedId id = objs[obj].id;
    if (touch_log.size() > touch_fence) {
      const TouchRec& last = touch_log.back();
      if (last.obj == id &&
          (keyed ? last.key_len != kNoKey && std::string_view(touch_keys).substr(last.key_off, last.key_len) == key
                 : last.key_len == kNoKey))
        return;
    }
    if (touch_log.size() >= kTouchCap) {
      // The older half goes: a reader that looked recently still gets its
      // answer, where dropping the whole log would make every reader read
      // everything once per kTouchCap entries.
      const size_t drop = touch_log.size() / 2;
      std::vector<TouchRec> kept(touch_log.begin() + static_cast<ptrdiff_t>(drop), touch_log.end());
      std::string keys;
      for (TouchRec& t : kept) {
        if (t.key_len == kNoKey) continue;
        const uint32_t off = static_cast<uint32_t>(keys.size());
        keys.append(touch_keys, t.key_off, t.key_len);
        t.key_off = off;
      }
      touch_base += drop;
      touch_log = std::move(kept);
      touch_keys = std::move(keys);
      touch_fence = touch_fence > drop ? touch_fence - drop : 0;
    }
    TouchRec r{id, 0, kNoKey};
    if (keyed) {
      r.key_off = static_cast<uint32_t>(touch_keys.size());
      r.key_len = static_cast<uint32_t>(key.size());
      touch_keys.append(key);
    }
    touch_log.push_back(r);
  }
  void touch_key(uint32_t obj, std::string_view key) { touch(obj, key, true); }
  void touch_seq(uint32_t obj) { touch(obj, {}, false); }

  // Filled when first needed, also from const methods: the hashes of a
  // loaded history (hist.hashes) and the index of changes by hash, which
  // covers the first `indexed` changes.
  mutable std::mutex cache_mu;
  mutable HashIndex hash_index;
  mutable size_t indexed = 0;
  mutable std::atomic<size_t> indexed_all{0};  // `indexed`, for lock-free readers
  mutable std::atomic<bool> all_hashed{true};

  Writer scratch;   // canonical bytes of the change being committed
  ChangeView view;  // the change being read or imported
  ChangeHead commit_head;

  Impl() { reset_state(); }
  // Copies under the other's cache lock: its lazily filled parts may be
  // growing in a const call of another thread.
  Impl(const Impl& o) : Impl(o, std::unique_lock<std::mutex>(o.cache_mu)) {}
  Impl(const Impl& o, std::unique_lock<std::mutex>&&)
      : hist(o.hist), actor_index(o.actor_index), actor_rank(o.actor_rank), actor_changes(o.actor_changes),
        heads(o.heads), max_op(o.max_op), save_cursor(o.save_cursor), seqs(o.seqs), objs(o.objs),
        obj_index(o.obj_index), elem_leaf(o.elem_leaf), ranges(o.ranges), list_vals(o.list_vals),
        pending_out(o.pending_out), undo(o.undo), undo_vals(o.undo_vals), pend_ops(o.pend_ops),
        pend_preds(o.pend_preds), pend_marks(o.pend_marks), pend_start(o.pend_start), pend_atoms(o.pend_atoms),
        pend_pool_mark(o.pend_pool_mark), pend_pool_shared(o.pend_pool_shared), actor(o.actor), actor_idx(o.actor_idx),
        obj_alias(o.obj_alias), queue(o.queue), hash_index(o.hash_index), indexed(o.indexed), indexed_all(o.indexed),
        all_hashed(o.all_hashed.load()) {
    reattach();
    restart_touches();  // a copy goes its own way: marks of the original mean nothing here
  }

  // Points the objects of a copied state at their own sequences.
  void reattach();

  // ---- actors: indices, ranks, op id order (actors.cpp) ----

  // An actor's index, made and ranked when it is new.
  uint32_t intern_actor(std::string_view bytes) {
    uint32_t idx = intern_unranked(bytes);
    rank_new_actors();
    return idx;
  }

  // The same with no rank for a new actor: many are interned so and then
  // ranked together (rank_new_actors), or given the rank kept for them
  // (make_rank_room). Nothing may compare op ids before that.
  uint32_t intern_unranked(std::string_view bytes);

  // The ranks of all actors by their bytes, sorted anew.
  void rerank();

  // Ranks the actors interned unranked, those past actor_rank, as rerank
  // would: they are sorted among themselves and placed among the ranked
  // ones, which are ranked 0, 1, ... (make_rank_room). What a sort of all
  // gives, for the cost of a pass over the ranked ones.
  void rank_new_actors();

  // Makes room among the ranks for k actors with no rank (interned unranked,
  // or yet to come), none of them a ranked one, given by bytes_of(0 .. k - 1)
  // in byte order: the ranked actors, ranked 0 .. m - 1, move up past the
  // new ones before them. Gives the rank of each new one: the ranks are
  // then 0 .. m + k - 1, the new ones' included. Ranks with room left
  // unused still order the actors as their bytes do; close_ranks makes
  // them 0, 1, ... again.
  template <class BytesOf>
  std::vector<uint32_t> make_rank_room(size_t k, BytesOf&& bytes_of) {
    if (k == 0) return {};
    const uint32_t m = static_cast<uint32_t>(actor_rank.size());
    std::vector<uint32_t> order(m);  // the ranked actors in byte order
    for (uint32_t i = 0; i < m; ++i) order[actor_rank[i]] = i;
    // New actor j goes before order[at[j]] (m: after them all).
    std::vector<uint32_t> at(k);
    auto from = order.begin();
    for (size_t j = 0; j < k; ++j) {
      const std::string& b = bytes_of(j);
      from =
          std::lower_bound(from, order.end(), b, [&](uint32_t a, const std::string& x) { return hist.actors[a] < x; });
      at[j] = static_cast<uint32_t>(from - order.begin());
    }
    size_t j = 0;
    for (uint32_t r = at[0]; r < m; ++r) {
      while (j < k && at[j] <= r) ++j;
      actor_rank[order[r]] = r + static_cast<uint32_t>(j);
    }
    for (size_t i = 0; i < k; ++i) at[i] += static_cast<uint32_t>(i);
    return at;
  }

  // Ranks 0, 1, ... again, in the same order, after room made for actors
  // that did not come. `bound`: past every rank.
  void close_ranks(size_t bound);

  // Op id order: counter, then actor bytes.
  bool greater(PackedId x, PackedId y) const {
    uint64_t cx = id_ctr(x), cy = id_ctr(y);
    if (cx != cy) return cx > cy;
    return actor_rank[id_actor(x)] > actor_rank[id_actor(y)];
  }

  Status ensure_actor();

  // ---- ids to state indices, and sequence elements (op_set.cpp) ----

  ObjId to_obj_id(PackedId id) const {
    if (id == 0) return ROOT;
    return ObjId{id_ctr(id), ActorId(hist.actors[id_actor(id)])};
  }

  Result<uint32_t> resolve(const ObjId& id) const;
  // The state index of an object by its packed id (or the id it was given
  // anew); kNone when the state does not hold it.
  uint32_t find_obj(PackedId id) const;

  // The state index of each id, as resolve gives it, for many ids at once:
  // the id index's slots are asked for a few ids ahead of each find, and an
  // actor is looked up once for a run of ids of the same actor. The kinds
  // are for the caller to check, as it reads each object.
  Result<std::vector<uint32_t>> resolve_many(std::span<const ObjId> ids) const;

  Result<uint32_t> resolve_type(const ObjId& id, bool want_map, bool want_seq) const;

  // The element (atom) an id names if it is one of object `obj`'s.
  uint32_t lookup_elem(PackedId id, uint32_t obj) const {
    uint32_t a = id_actor(id);
    if (a >= ranges.size()) return kNone;
    const auto& rs = ranges[a];
    if (rs.empty()) return kNone;
    uint64_t c = id_ctr(id);
    // Mostly the actor's latest run: typing inserts after what it just typed.
    const Range* it = &rs.back();
    if (c < it->ctr) {
      it = std::upper_bound(rs.begin(), rs.end(), c, [](uint64_t v, const Range& r) { return v < r.ctr; });
      if (it == rs.begin()) return kNone;
      --it;
    }
    if (c - it->ctr >= it->len || it->obj != obj) return kNone;
    return it->elem + static_cast<uint32_t>(c - it->ctr);
  }

  uint32_t add_elems(PackedId first, uint32_t n, uint32_t obj);

  // ---- the op set: ops applied to the state and taken back (op_set.cpp) ----

  void reset_state();

  Status create_obj(uint8_t tag, PackedId id, uint32_t parent, const uint64_t* key);

  void fill(MapOp& m, uint8_t tag, uint64_t val) {
    m.tag = tag;
    m.num = val;
  }

  // The value of id `id` among a key's, or null: the latest first (what a
  // pred mostly names), else by binary search on the ids, which the values
  // are kept in ascending order of. Not found so, it is looked for value by
  // value: that costs a walk only where the op naming it is refused.
  MapOp* find_value(KeyOps& ops, PackedId id) const {
    MapOp* b = ops.up_begin();
    MapOp* e = ops.up_end();
    if (b == e) return nullptr;
    if (e[-1].id == id) return e - 1;
    if (id_actor(id) < actor_rank.size()) {
      MapOp* f = std::lower_bound(b, e, id, [&](const MapOp& x, PackedId y) { return greater(y, x.id); });
      if (f != e && f->id == id) return f;
    }
    MapOp* f = std::find_if(b, e, [&](const MapOp& x) { return x.id == id; });
    return f != e ? f : nullptr;
  }

  // Where a value of id `id` goes among a key's: after those of smaller ids.
  MapOp* value_place(KeyOps& ops, PackedId id) const {
    MapOp* b = ops.up_begin();
    MapOp* e = ops.up_end();
    if (b == e || greater(id, e[-1].id)) return e;
    return std::upper_bound(b, e, id, [&](PackedId y, const MapOp& x) { return greater(x.id, y); });
  }

  Status apply_op(const OpRec& op, const PackedId* preds, const MarkRec* marks, PackedId id);

  Status apply_insert(const OpRec& op, uint32_t obj, PackedId id);

  static bool can_extend(const Item& prev, const Item& it, bool text) {
    if (!prev.vis || id_actor(prev.id) != id_actor(it.id)) return false;
    if (prev.elem_id(prev.len) != it.id || prev.atom + prev.len != it.atom) return false;
    if (uint64_t{prev.len} + it.len > 0x7fffffffu) return false;
    if (text) return prev.content + prev.bytes == it.content;
    return prev.content + prev.len == it.content;
  }

  // Places a new run after its origin: past every element with a greater id
  // (later inserts at the same place and what was inserted after them).
  void integrate(SeqTree& t, PackedId origin, uint32_t origin_elem, const Item& it, bool text);

  Status apply_delete(const OpRec& op, uint32_t obj, PackedId id);

  // Applies the ops of a change (ids in the history's terms), checking them
  // against the state.
  Status apply_view(const ChangeView& c);

  // Applies the open transaction's ops to a state without them.
  void apply_pending_ops();

  // Takes the open transaction's ops out of the state (they stay pending).
  void undo_pending();

  // Undoes an insert: its elements are the last ones made, whole items or the
  // tail of the item they extended (later splits were by ops undone before).
  void remove_elems(const Undo& u);

  void rebuild_state(bool with_pending);

  // ---- hashes and the index of changes by them (change_graph.cpp) ----

  // The hashes a loaded history lacks, computed in one pass when first needed.
  void ensure_hashes() const;

  uint32_t find_change(const ChangeHash& h) const;
  // Makes the index of changes by hash cover the whole history.
  void index_hashes() const;

  void reset_caches();

  // ---- whole histories (load.cpp); heads, imports and merges (change_graph.cpp);
  // the pending ops moved past what arrives (transaction.cpp) ----

  // A fresh document taking a batch that holds a whole history in causal
  // order (a saved document; see decode_chunks): the batch becomes the
  // history as it is, with no copy, and its hashes are computed when first
  // needed. Each actor's changes run 1, 2, 3, ..., so no change is there
  // twice. Anything else goes through `ingest`.
  bool can_adopt(bool whole) const { return whole && hist.empty() && pend_ops.empty() && queue.empty(); }

  Status adopt(Store&& b);

  // A fresh document loading a saved document (one chunk): each change is
  // applied as soon as it is decoded into the history, with the checks of
  // `adopt`. False when that fails or the chunk turns out not to be a whole
  // history; the document is then to be thrown away (and the load done the
  // ordinary way, which gives the error).
  class WholeLoader;

  bool load_whole(ByteView bytes, const LoadLimits& limits);

  void register_change(uint32_t ci, const std::vector<uint32_t>& deps) {
    const ChangeRec& r = hist.rec(ci);
    register_change(ci, deps, r.actor(), r.last_op());
  }
  // The same with the change's actor and last op given.
  // Inline: a load registers every change, mostly one after another.
  [[gnu::always_inline]] void register_change(uint32_t ci, std::span<const uint32_t> deps, uint32_t actor,
                                              uint64_t last_op) {
    if (deps.size() == 1 && heads.size() == 1 && heads[0] == deps[0]) {
      heads[0] = ci;  // one change after another
    } else {
      replace_heads(ci, deps);
    }
    actor_changes[actor].push(ci);
    max_op = std::max(max_op, last_op);
  }
  // Change ci, on `deps`, takes the place of those of them that are heads.
  // A few heads are looked for one by one, and keep the order they came in.
  // Past kFewHeads (a peer's very many changes on nothing, say), `head_at`
  // gives each head's place in `heads`, and a head that goes is replaced by
  // the last one: no dep costs a walk or a move of them all. Nothing reads
  // their order: heads() and commit sort them by hash, and the rest look
  // for a lone head. heads grow past kFewHeads only here, one at a time, so
  // head_at is dropped while there are few and built when they become
  // many; a copy of the document, which starts without it, builds it when
  // its size is not theirs.
  static constexpr size_t kFewHeads = 16;
  std::unordered_map<uint32_t, uint32_t> head_at;
  void replace_heads(uint32_t ci, std::span<const uint32_t> deps);

  void reindex_history();

  using HistMark = Store::Mark;
  HistMark history_mark() const { return hist.mark(); }
  void truncate_history(const HistMark& m) {
    hist.truncate(m);
    save_cursor = std::min(save_cursor, m.changes);
    reindex_history();
  }

  // Every actor a change names.
  template <class Fn>
  static void for_each_actor(const ChangeView& v, Fn&& fn) {
    fn(v.actor);
    for (const OpRec& op : v.ops) {
      if (id_ctr(op.obj)) fn(id_actor(op.obj));
      if (action_has_ref(op.action) && id_ctr(op.a)) fn(id_actor(op.a));
      if (op.action == kMark) {
        const MarkRec& m = v.marks[op.b];
        if (m.start_kind) fn(id_actor(m.start));
        if (m.end_kind) fn(id_actor(m.end));
      }
    }
    for (PackedId p : v.preds) fn(id_actor(p));
  }

  // Rewrites a change read from `src` into the terms of `dst`: actors
  // through `amap`, pooled strings copied into dst's pool. Deps stay as they
  // are. False when dst's pool would pass 4 GiB.
  static bool move_view(const Store& src, ChangeView& v, Store& dst, const std::vector<uint32_t>& amap);

  // The actors of a store that changes are copied into, found by bytes: by
  // a scan of them while few are looked for, then by an index of them, made
  // once the scans have cost about what making it costs (a look-up or two
  // in a long queue does not pay for indexing it all).
  struct StoreActors {
    std::unordered_map<std::string, uint32_t> at;
    size_t seen = 0;     // the store's first actors, indexed
    size_t scanned = 0;  // actors compared by the scans
  };
  static constexpr size_t kScansPerIndex = 16;

  // The index of an actor in `dst`, added when not there.
  static uint32_t store_actor(Store& dst, StoreActors& index, const std::string& bytes);

  // Copies change `ci` of a hashed store `src` into the batch `dst`, its deps
  // as outside hashes. `index`: dst's actors (the same for every copy into dst).
  static Status copy_to_batch(const Store& src, uint32_t ci, Store& dst, StoreActors& index,
                              std::vector<uint32_t>& amap, ChangeView& v);

  // Appends a change in the history's terms, deps as history indices, and
  // applies it.
  Status append_and_apply(const ChangeView& v, const ChangeHash& hash);

  // Maps the actors of batch `b` into the history, in order, interning the
  // new ones and ranking them together. `amap` holds the mapped ones so far
  // (all of them, once this succeeds).
  Status map_batch_actors(const Store& b, std::vector<uint32_t>& amap);

  // Imports and applies change `ci` of batch `b`, whose deps are all present.
  // `amap`: b's actors here, as map_batch_actors leaves it (empty at first).
  Status import_change(const Store& b, uint32_t ci, std::vector<uint32_t>& amap);

  // Takes the changes of a hashed `batch`, together with the waiting ones:
  // applies what can be applied, keeps the rest waiting (CausalQueue). All
  // or nothing.
  Status ingest(Store& batch);

  // Imports every change of another document's history this one lacks,
  // straight from that history: its order is causal, so each change's deps
  // are here or imported just before it. All or nothing.
  Status merge_history(const Impl& o);

  ChangeInfo info(uint32_t i) const;

  // Remote ops go into the state without the open transaction's: its ops are
  // taken out before the first one and put back after the last, with new ids
  // when what arrived overtook their counters.
  void take_pending_out();
  void put_pending_back();

  // Gives the pending ops new ids (another actor, or counters past what
  // arrived meanwhile) and reapplies them.
  void renumber_pending(uint32_t new_actor, uint64_t new_start);

  // The pending ops, not applied, get new ids.
  void remap_pending(uint32_t new_actor, uint64_t new_start);

  // ---- local ops: the transaction's writes (transaction.cpp) ----

  Status begin_op(uint64_t width);

  PackedId next_id() const { return pack_id(pend_start + pend_atoms, actor_idx); }

  Status push_op(const OpRec& op);

  uint64_t pool_add(std::string_view s) {
    uint32_t off = static_cast<uint32_t>(hist.pool.size());
    hist.pool.append_str(s);
    return span_pack(off, static_cast<uint32_t>(s.size()));
  }

  Status encode_scalar(const Scalar& s, uint8_t* tag, uint64_t* val);
  // An op of `action` on state object `obj` holding `value`, encoded; the
  // caller fills in where it applies.
  Result<OpRec> value_op(uint8_t action, uint32_t obj, const Scalar& value);

  // A value's scalar; a text or bytes scalar is read from its span.
  Scalar decode_scalar(uint8_t tag, uint64_t num, int64_t inc = 0) const {
    switch (tag) {
      case kNull: return std::monostate{};
      case kFalse: return false;
      case kTrue: return true;
      case kInt: return static_cast<int64_t>(num);
      case kUint: return num;
      case kFloat: {
        double d;
        std::memcpy(&d, &num, 8);
        return d;
      }
      case kCounter: return Counter{static_cast<int64_t>(num + static_cast<uint64_t>(inc))};
      case kTimestamp: return Timestamp{static_cast<int64_t>(num)};
      case kStr: return std::string(hist.pooled(num));
      case kBytes: return ByteString{std::string(hist.pooled(num))};
      default: return std::monostate{};
    }
  }

  Value to_value(uint8_t tag, uint64_t num, PackedId id, int64_t inc = 0) const {
    Value v;
    if (tag_is_make(tag)) {
      ObjType t = tag == kMakeMap ? ObjType::Map : tag == kMakeList ? ObjType::List : ObjType::Text;
      v.v = std::pair<ObjType, ObjId>(t, to_obj_id(id));
    } else {
      v.v = decode_scalar(tag, num, inc);
    }
    return v;
  }

  Value map_value(const MapOp& m) const { return to_value(m.tag, m.num, m.id, m.inc); }

  Value list_value(const ListVal& lv) const { return to_value(lv.tag, lv.num, lv.winner); }

  // Each key of a map with its winning value: in byte order, or in the order
  // the map keeps them.
  Result<std::vector<std::pair<std::string, Value>>> map_entries(const ObjId& map, bool in_order) const;

  // The value readers see at a key: its first live one, if any.
  static const MapOp* first_live(const KeyState& ks) {
    if (ks.live == 0) return nullptr;
    for (const MapOp& op : ks.ops)
      if (!op.dead) return &op;
    return nullptr;
  }

  // A key as readers see it, with its first live value; a key without one
  // adds nothing.
  [[gnu::always_inline]] void add_entry(std::vector<std::pair<std::string, Value>>& out, std::string_view key,
                                        const KeyState& ks) const {
    if (const MapOp* op = first_live(ks)) out.emplace_back(std::string(key), map_value(*op));
  }

  // A value as a borrowed read gives it (see DocView).
  ValueView value_view(const MapOp& m) const;
  // The object a map value made, which apply_op noted in it. Its record is
  // not read here (that would wait for its memory before the reader asks for
  // it): the index is checked against the state's size, the id only in
  // builds with assertions.
  ObjRef child_ref(const MapOp& m) const {
    if (m.num >= objs.size()) return ObjRef{};
    assert(objs[m.num].id == m.id);
    return ObjRef{static_cast<uint32_t>(m.num)};
  }
  void add_entry_view(std::vector<EntryView>& out, std::string_view key, const KeyState& ks) const {
    if (const MapOp* op = first_live(ks)) out.push_back(EntryView{key, value_view(*op)});
  }

  // How many objects a batched read asks for all at once: the memory of a
  // few of them in flight together, and all of it still in cache when read.
  static constexpr size_t kFewObjects = 128;

  // Walks the maps at state indices at(0) to at(n - 1), add(key, state) for
  // each key in byte order, begin(i) before map i's. Each map is looked at
  // first, a few maps ahead of the one being read: its kind is checked, its
  // live keys counted, for the caller to make room once (reserve(count)),
  // and for a few maps, its entries asked for as soon as the map's record
  // is in, so that they are in when walked; for many, a few maps ahead of
  // the walk. An error when one is not a map.
  template <class At, class Reserve, class Begin, class Add>
  Status walk_maps(size_t n, At&& at, Reserve&& reserve, Begin&& begin, Add&& add) const;

  // Reads the texts at state indices at(0) to at(n - 1), read(i, obj) each,
  // once its memory was asked for in steps, each a few texts ahead of the
  // next: the object, its sequence, its first leaf, its first bytes. An
  // error when one is not a text.
  template <class At, class Read>
  Status walk_texts(size_t n, At&& at, Read&& read) const;

  // Asks for the part of an object's record that readers read (its type to
  // its sequence: 64 bytes, two cache lines at most) ahead of reading it. The
  // record itself may span three lines, and asking for its first two missed
  // the last field a quarter of the time.
  void prefetch_obj(uint32_t o) const {
    const Obj& ob = objs[o];
    __builtin_prefetch(&ob.type);
    __builtin_prefetch(reinterpret_cast<const char*>(&ob.seq + 1) - 1);
  }

  const KeyState* key_state(uint32_t obj, std::string_view key) const {
    const MapObj& m = objs[obj].map;
    const KeyMap::Entry* entry = m.keys.find(key);
    return entry ? &entry->state : nullptr;
  }

  Status map_write(uint32_t obj, std::string_view key, uint8_t action, uint8_t tag, uint64_t val, bool counters_only);

  // The element at visible index `index`.
  std::pair<PackedId, uint32_t> elem_at(const SeqTree& t, uint64_t index) const {
    Loc l = t.find_visible(index);
    const Item& it = t.item(l);
    return {it.elem_id(l.off), it.atom + l.off};
  }

  // Deletes `del` visible elements from `index` on, one op per run of ids.
  Status seq_delete(uint32_t obj, uint64_t index, uint64_t del);

  Status seq_insert_value(uint32_t obj, uint64_t index, uint8_t tag, uint64_t val);

  // ---- reads (reads.cpp) and marks (marks.cpp) ----

  std::string text_of(uint32_t obj) const {
    std::string out;
    append_text(obj, out);
    return out;
  }

  void append_text(uint32_t obj, std::string& out) const;

  // Visible elements before the gap an anchor names.
  uint64_t anchor_pos(uint32_t obj, uint8_t kind, PackedId at, bool is_end) const;

  // Where a stretch of text starts, a name whose winner is not the one of the
  // stretch before: the name by its place in byte order among the marks'
  // names, and the mark that wins from here, kNoMark when none does or the
  // one that does is an unmark.
  static constexpr size_t kNoMark = SIZE_MAX;
  struct Repaint {
    size_t name;
    size_t mark;
  };

  // The winning mark of each name over every stretch of text between two cut
  // points (the text's ends and every mark's start and end): of the marks of
  // that name over the stretch, the one with the greatest op id. One sweep
  // over the cut points, with the marks of each name over the point in a heap
  // by that order (a mark that has ended leaves it when it comes on top).
  // Fills `names` with the marks' names in byte order, then calls
  // `stretch(b, e, changes)` for each stretch [b, e), in order, with the
  // names whose winner changes where it starts (for the first stretch, every
  // name that has one). O((M + S) log M) for M marks and S stretches, and
  // O(M + S) memory.
  template <class Stretch>
  void paint(uint32_t obj, std::vector<const std::string*>& names, Stretch&& stretch) const;
};

}  // namespace crdt
