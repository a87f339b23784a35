#pragma once
// The engine's record of changes and operations. The same layout serves the
// document's history and decoded or queued batches of changes.
//
// A store keeps per change a fixed record (first op id and actor, counters
// taken, where its entry starts in the log) and, once known, its hash. The
// rest of a change (seq, time, message, deps and ops) is one compact entry in
// an append-only byte log, read back into a ChangeView when needed: a typed
// character costs about twenty bytes of log instead of a hundred and twenty
// bytes of fixed records. Strings (keys, values, inserted text) live in the
// store's pool; the sequence trees point into the history's pool.
//
// A store that took a saved whole history (see decode_chunks with a sink)
// writes no log entries for it while loading: it keeps the chunk's body and
// writes them from there the first time anything reads one of those changes,
// into a log of their own (the base log), so that the entries of changes
// appended after the load never move and are read without waiting for it.
// That first read may come from const calls of several threads at once; the
// store's lock makes one of them write the entries while the others wait.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

enum Action : uint8_t {
  kMapPut = 0,  // obj, key, pred, value
  kMapDel = 1,  // obj, key, pred
  kMapInc = 2,  // obj, key, pred (the counters), value: Int delta
  kSeqIns = 3,  // obj, origin (0: the start), width elements; text: Chars, list: one value
  kSeqDel = 4,  // obj, first target, width consecutive targets
  kSeqSet = 5,  // obj, element, value (lists)
  kMark = 6,    // obj, name, value (Null: unmark), anchors
  kActionCount = 7
};

enum VTag : uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kUint = 4,
  kFloat = 5,
  kCounter = 6,
  kTimestamp = 7,
  kStr = 8,
  kBytes = 9,
  kMakeMap = 10,
  kMakeList = 11,
  kMakeText = 12,
  kChars = 13,
  kTagCount = 14
};

inline bool tag_is_pooled(uint8_t t) { return t == kStr || t == kBytes || t == kChars; }
inline bool tag_is_make(uint8_t t) { return t == kMakeMap || t == kMakeList || t == kMakeText; }
inline bool action_has_key(uint8_t a) { return a == kMapPut || a == kMapDel || a == kMapInc || a == kMark; }
inline bool action_has_ref(uint8_t a) { return a == kSeqIns || a == kSeqDel || a == kSeqSet; }
inline bool action_has_width(uint8_t a) { return a == kSeqIns || a == kSeqDel; }
inline bool action_has_pred(uint8_t a) { return a == kMapPut || a == kMapDel || a == kMapInc; }
inline bool action_has_value(uint8_t a) { return a == kMapPut || a == kSeqIns || a == kSeqSet || a == kMark; }

inline uint64_t span_pack(uint32_t off, uint32_t len) { return (uint64_t{off} << 32) | len; }
inline uint32_t span_off(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
inline uint32_t span_len(uint64_t s) { return static_cast<uint32_t>(s); }

// How every error for input past its LoadLimits begins.
inline constexpr std::string_view kPastLoadLimits = "past the load limits";

// A dep of a batch's change that lies outside the batch: the low bits index
// the store's table of outside hashes.
constexpr uint32_t kExternalDep = 0x80000000u;

// An op as the engine works with it.
struct OpRec {
  uint8_t action = 0;
  uint8_t vtag = 0;
  uint16_t flags = 0;
  uint32_t width = 1;  // counters (atoms) the op takes
  PackedId obj = 0;    // 0: the root
  uint64_t a = 0;      // map ops and marks: key / name span; seq ops: ref id
  uint64_t b = 0;      // map ops: pred span (offset, count); marks: mark index
  uint64_t val = 0;    // number, float bits, or pooled span
};

// Mark anchors. Start: 0 the text's start, 1 before elem, 2 after elem.
// End: 0 the text's end, 1 before elem, 2 after elem.
struct MarkRec {
  PackedId start = 0;
  PackedId end = 0;
  uint8_t start_kind = 0;
  uint8_t end_kind = 0;
  uint8_t expand = 0;
};

// The counter of a change's last op: one of no atoms ends where it
// starts.
constexpr uint64_t last_op_of(uint64_t start_op, uint32_t atoms) { return start_op + (atoms ? atoms : 1) - 1; }

// The fixed part of a change.
struct ChangeRec {
  PackedId head = 0;  // pack_id(start_op, actor)
  uint32_t atoms = 0;
  uint32_t log = 0;  // offset of its log entry
  uint64_t start_op() const { return id_ctr(head); }
  uint32_t actor() const { return id_actor(head); }
  uint64_t last_op() const { return last_op_of(start_op(), atoms); }
};

// The header of a change read from the log.
struct ChangeHead {
  uint32_t actor = 0;
  uint32_t seq = 0;
  uint64_t start_op = 0;
  uint32_t atoms = 0;
  int64_t time = 0;
  bool has_message = false;
  std::string message;
  std::vector<uint32_t> deps;  // store indices, or kExternalDep | outside index
  uint32_t n_ops = 0;
  uint64_t last_op() const { return last_op_of(start_op, atoms); }
};

// A whole change: header and ops. Pooled spans and keys refer to the pool of
// the store the view was read from (or is about to be appended to).
struct ChangeView : ChangeHead {
  std::vector<OpRec> ops;
  std::vector<PackedId> preds;
  std::vector<MarkRec> marks;
  void clear_ops() {
    ops.clear();
    preds.clear();
    marks.clear();
  }
};

class ChangeSink;

// Consecutive changes of a whole history decoded together (see
// ChangeSink::take_run): per change its head and where its deps and ops
// are; each op's pred span and mark index refer to the run's arrays.
struct RunChange {
  uint32_t actor = 0;
  uint32_t seq = 0;
  uint64_t start_op = 0;
  uint32_t atoms = 0;
  int64_t time = 0;
  bool has_message = false;
  std::string_view message;  // into the decoded body
  uint32_t dep_off = 0, n_deps = 0;
  uint32_t op_off = 0, n_ops = 0;
  uint64_t last_op() const { return last_op_of(start_op, atoms); }
};
struct ChangeRun {
  const RunChange* changes = nullptr;
  size_t size = 0;
  const uint32_t* deps = nullptr;
  const OpRec* ops = nullptr;
  const PackedId* preds = nullptr;
  const MarkRec* marks = nullptr;
  // All by one actor, each change's only dep the change before it.
  bool chain = false;
};

// A store's tables, which a copy or a move of it takes as they are: Store
// adds its lock, and copies under it. A store moved from is left empty.
class StoreTables {
 public:
  std::vector<std::string> actors;
  // Mutable: the offsets of a deferred log's entries are filled in when it
  // is written (see ensure_log), in const calls too; those of the other
  // changes never change then.
  mutable BigVec<ChangeRec> recs;
  BigVec<ChangeHash> hashes;  // of changes [0, hashes.size())
  BigPool pool;
  std::vector<ChangeHash> outside;  // batches: hashes of deps outside the store

 protected:
  // A slot of the key index: a key id (kNone: empty) and the low bits of
  // its key's hash, which also give its home slot.
  struct KeySlot {
    uint32_t id = kNone;
    uint32_t hash = 0;
  };

  BigVec<uint8_t> log_;
  // The entries of changes [0, base_changes_), written from a kept body.
  mutable BigVec<uint8_t> base_log_;
  uint32_t base_changes_ = 0;
  // Every pooled key once, for short references from the log.
  std::vector<uint64_t> keys_;
  // The ids of keys_ by their bytes: open addressing over the pool's spans,
  // a power of two at most half full (empty until the first key), so that
  // interning a key copies no string and makes no node.
  std::vector<KeySlot> key_index_;
  int64_t time_base_ = 0;  // times are kept relative to the first change's

  // Changes [0, deferred_changes_) have no log entry yet; their entries go
  // to the base log. deferred_bound_: at most what they will take.
  mutable CopiedAtomic<bool> deferred_{false};
  mutable uint32_t deferred_changes_ = 0;
  mutable size_t deferred_bound_ = 0;
  mutable size_t deferred_pool_ = 0;
  mutable std::shared_ptr<const Bytes> deferred_body_;
  // The same body as it came, deflated, when it did: the inflated one is
  // dropped after its first whole read (see stream_deferred) and inflated
  // again from this when read once more.
  std::shared_ptr<const Bytes> deferred_deflated_;
  size_t deferred_inflated_ = 0;  // the inflated body's size
};

class Store : public StoreTables {
 public:
  Store() = default;
  // Copies under the other's lock: its log may be being written in a const
  // call of another thread.
  Store(const Store& o) : Store(o, std::unique_lock<std::mutex>(o.mu_)) {}
  Store& operator=(const Store& o);
  Store(Store&& o) noexcept : StoreTables(std::exchange<StoreTables>(o, StoreTables{})) {}
  Store& operator=(Store&& o) noexcept;

  size_t size() const { return recs.size(); }
  bool empty() const { return recs.empty(); }
  const ChangeRec& rec(uint32_t i) const { return recs[i]; }

  std::string_view pooled(uint64_t span) const { return pool.view(span_off(span), span_len(span)); }
  // Appends s to the pool; nothing when the pool would pass 4 GiB.
  bool pool_add(std::string_view s, uint64_t* span) {
    if (pool.size() + s.size() > 0xffffffffu) return false;
    *span = span_pack(static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(s.size()));
    pool.append_str(s);
    return true;
  }

  // Appends a change. Its keys and pooled values are spans of this store's
  // pool; deps as in ChangeHead. False when the log would pass 4 GiB.
  // key_ids (if given) holds per op the id intern_key gave its key.
  bool append(const ChangeHead& head, const OpRec* ops, size_t n_ops, const PackedId* preds, const MarkRec* marks,
              const uint32_t* key_ids = nullptr);
  // The id of a pooled key in this store's key table (added when new), and
  // the span the table keeps for it.
  uint32_t intern_key(uint64_t span) { return key_id(span); }
  // The id of a key the table holds (kNone when it does not), with no
  // change to the table.
  uint32_t find_key(uint64_t span) const { return find_key_id(pooled(span)); }
  // The id the key table keeps for a key of these bytes, or kNone.
  uint32_t find_key_id(std::string_view key) const {
    if (key_index_.empty()) return kNone;
    return key_index_[key_probe(key, key_hash(key))].id;
  }
  uint64_t key_span(uint32_t id) const { return keys_[id]; }
  // The span the key table keeps for a key of these bytes (false when it
  // holds none), with no change to the table.
  bool find_key_bytes(std::string_view key, uint64_t* span) const {
    const uint32_t id = find_key_id(key);
    if (id == kNone) return false;
    *span = keys_[id];
    return true;
  }
  bool append(const ChangeView& v) { return append(v, v.ops.data(), v.ops.size(), v.preds.data(), v.marks.data()); }
  void read_head(uint32_t i, ChangeHead& out) const;
  void read(uint32_t i, ChangeView& out) const;
  // How many distinct keys the store's key table holds (ids [0, n)).
  size_t key_count() const { return keys_.size(); }
  // Takes the keys from the n-th on out of the table (those a change that
  // was refused added).
  void drop_keys_from(size_t n);

  // Reads one change's ops in order, one at a time, for readers that look at
  // each op once (a save): no vector of all the change's ops is built. The
  // store must not change while a cursor reads it.
  class OpCursor {
   public:
    explicit OpCursor(const Store& s) : s_(s) {}
    // Starts on change i: reads its head into `head`.
    void open(uint32_t i, ChangeHead& head);
    // The next op, or false after the last. Keys and pooled values are spans
    // of the store's pool, as read() gives them.
    bool next(OpRec& op);
    // Of the op just read: its key's id in the store's key table (ops with
    // a key), its preds (map ops) and its anchors (marks).
    uint32_t key_id() const { return key_; }
    const std::vector<PackedId>& preds() const { return preds_; }
    const MarkRec& mark() const { return mark_; }

   private:
    const Store& s_;
    const uint8_t* p_ = nullptr;
    uint32_t left_ = 0;
    uint64_t own_ = 0;
    uint32_t key_ = kNone;
    std::vector<PackedId> preds_;
    MarkRec mark_;
  };

  // ---- a whole history whose log entries are written when first read ----
  // Appends the fixed part of a change of such a history, with no log
  // entry. False when the entries, once written, would pass 4 GiB.
  bool append_unlogged(const ChangeHead& head, const OpRec* ops, size_t n_ops);
  // The same for each change of a run.
  bool append_unlogged(const ChangeRun& run);
  // The changes appended so far, all unlogged and the store's first, were
  // decoded from `body` (one chunk's body, inflated), whose keys and values
  // are the pool's from `pool_from` on, in order. `deflated`, if given, is
  // that body as the chunk held it.
  void defer_log(std::shared_ptr<const Bytes> body, size_t pool_from, std::shared_ptr<const Bytes> deflated = nullptr);
  // Writes the entries the log still lacks. Reads of those changes do this
  // themselves.
  void ensure_log() const {
    if (deferred_.load(std::memory_order_acquire)) write_deferred_log();
  }
  // The same when change i is one of those (reads of the changes appended
  // after them need no deferred entry).
  void ensure_log_of(uint32_t i) const {
    if (i < base_changes_) ensure_log();
  }
  // How many of the first changes had their entries deferred (written or
  // not since): those the kept body holds.
  uint32_t deferred_count() const { return base_changes_; }
  // For readers that read every change in order: hands the changes whose
  // entries are not written yet, [0, n), to `sink` in order, decoded from
  // the kept chunk, and writes no log; n (0 when the log is written). Stops
  // at the sink's first error, which goes to *st. Holds the lock only to
  // take the body (inflated again if it was dropped), none while it
  // decodes: safe in const calls of several threads, also while another
  // writes the log.
  // A body that came deflated is not kept inflated past this whole read
  // (mostly the one that hashes a loaded history): a later read inflates it
  // again. A replica loaded and hashed holds about a tenth of it so.
  uint32_t stream_deferred(ChangeSink& sink, Status* st) const;
  bool log_deferred() const { return deferred_.load(std::memory_order_acquire); }
  // Writes the entry of change i, one of the deferred ones, in order, for
  // a replay of a deferred log (see replay_deferred).
  bool log_entry(uint32_t i, const ChangeHead& h, const OpRec* ops, size_t n_ops, const PackedId* preds,
                 const MarkRec* marks, const uint32_t* key_ids) {
    return write_entry(base_log_, i, h, ops, n_ops, preds, marks, key_ids, &recs[i].log);
  }
  // Room for `bytes` more bytes of log.
  void reserve_log(size_t bytes) { log_.reserve(log_.size() + bytes); }

  // The hash of dep `d` as ChangeHead keeps it.
  const ChangeHash& dep_hash(uint32_t d) const { return (d & kExternalDep) ? outside[d & ~kExternalDep] : hashes[d]; }

  // Where a store stood; truncate goes back there.
  struct Mark {
    size_t changes = 0, pool = 0, keys = 0;
  };
  Mark mark() const { return Mark{recs.size(), pool.size(), keys_.size()}; }
  void truncate(const Mark& m);
  void clear() { *this = Store{}; }
  // Empty again, keeping the room its tables have (for a batch decoded
  // again and again); none of them grew past `keep` bytes, or it is cleared.
  void recycle(size_t keep);
  size_t memory() const {
    std::lock_guard<std::mutex> lock(mu_);
    return recs.memory() + hashes.memory() + log_.memory() + base_log_.memory() + pool.memory() +
           (deferred_body_ ? deferred_body_->capacity() : 0) +
           (deferred_deflated_ ? deferred_deflated_->capacity() : 0);
  }

 private:
  static uint32_t key_hash(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }
  uint32_t key_id(uint64_t span);
  // The slot holding `key`, or the free slot that ends the run it would be in.
  size_t key_probe(std::string_view key, uint32_t h) const;
  // Moves the index to `slots` slots (a power of two).
  void key_reindex(size_t slots);
  void key_unindex(size_t i);
  // Writes the log entry of change i (whose fixed part is recs[i] or about
  // to be) at the end of `log`; its offset. False when that log would pass
  // 4 GiB.
  bool write_entry(BigVec<uint8_t>& log, uint32_t i, const ChangeHead& h, const OpRec* ops, size_t n_ops,
                   const PackedId* preds, const MarkRec* marks, const uint32_t* key_ids, uint32_t* at);
  // Where change i's entry starts.
  const uint8_t* entry(uint32_t i) const { return (i < base_changes_ ? base_log_ : log_).data() + recs[i].log; }
  static size_t entry_bound(const ChangeHead& h, const OpRec* ops, size_t n_ops) {
    return entry_bound(h.message.size(), h.deps.size(), ops, n_ops);
  }
  static size_t entry_bound(size_t message, size_t deps, const OpRec* ops, size_t n_ops);
  bool append_unlogged(uint64_t start_op, uint32_t actor, uint32_t atoms, int64_t time, size_t bound);
  [[gnu::noinline]] void write_deferred_log() const;
  // The kept body, inflated again if it was dropped. Under mu_.
  std::shared_ptr<const Bytes> deferred_body_now() const;

  // Copies as the tables do, under the lock of the store copied.
  Store(const Store& o, std::unique_lock<std::mutex>&&) : StoreTables(o) {}

  // Held by whoever writes a deferred log, and by a copy of the store.
  mutable std::mutex mu_;
};

// The canonical bytes of one change, whose SHA-256 is the change's hash.
// `deps` must be sorted; ids inside ops use the store's actor indices.
void encode_change_canonical(const std::vector<std::string>& actors, const ChangeHead& c,
                             std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops, const PackedId* preds,
                             const MarkRec* marks, const BigPool& pool, Writer& w);

// The hash of a change: its canonical bytes (as above) written into `w` and
// hashed, those of a large change a buffer full at a time, so that a change
// of millions of ops is never held whole in canonical form.
ChangeHash change_hash(const std::vector<std::string>& actors, const ChangeHead& c, std::span<const ChangeHash> deps,
                       const OpRec* ops, size_t n_ops, const PackedId* preds, const MarkRec* marks, const BigPool& pool,
                       Writer& w);

// Hashes the changes of `s` not hashed yet, in order (a dep always precedes
// its dependant). Fails on a change naming one dep twice.
Status hash_changes(Store& s);

// ---- changes copied from one store into another ----

// Every actor a change names.
template <class Fn>
void for_each_actor(const ChangeView& v, Fn&& fn) {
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
bool move_view(const Store& src, ChangeView& v, Store& dst, const std::vector<uint32_t>& amap);

// The actors of a store that changes are copied into, found by bytes: by
// a scan of them while few are looked for, then by an index of them, made
// once the scans have cost about what making it costs (a look-up or two
// in a long queue does not pay for indexing it all).
struct StoreActors {
  static constexpr size_t kScansPerIndex = 16;
  std::unordered_map<std::string, uint32_t> at;
  size_t seen = 0;     // the store's first actors, indexed
  size_t scanned = 0;  // actors compared by the scans
};

// The index of an actor in `dst`, added when not there.
uint32_t store_actor(Store& dst, StoreActors& index, const std::string& bytes);

// Copies change `ci` of a hashed store `src` into the batch `dst`, its deps
// as outside hashes. `index`: dst's actors (the same for every copy into dst).
Status copy_to_batch(const Store& src, uint32_t ci, Store& dst, StoreActors& index, std::vector<uint32_t>& amap,
                     ChangeView& v);

// Columnar chunk of changes [from, to) of a history store. Deps on changes
// before `from` are written as hashes (those must be known).
Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to);

// Takes each change as it is decoded, right after it was appended to the
// store, while the changes so far are a whole history in order (see
// decode_chunks). An error stops the decoding with that error.
class ChangeSink {
 public:
  virtual Status take(uint32_t index, const ChangeView& change) = 0;
  // The changes of `run`, the first of them at `index`, likewise: by
  // default each taken on its own.
  virtual Status take_run(uint32_t index, const ChangeRun& run);
  // Told before the first change: how many ops follow and how many bytes of
  // inserted text they hold, as far as the chunk's bytes can hold them.
  virtual void expect(size_t ops, size_t text_bytes) {
    (void)ops;
    (void)text_bytes;
  }
  // Whether, in a replay of a kept body (Store::stream_deferred), a change
  // with more ops than a batch holds comes a slice of ops at a time instead
  // of whole through `take`: begin_change (its head, its deps being those
  // at `deps` + head.dep_off), take_slice for each slice (preds and marks
  // are the slice's), end_change. A sink that looks at each op once keeps
  // no copy of a change of millions of ops so. Through *again it may ask
  // for the change once more, from begin_change on (once).
  virtual bool takes_slices() const { return false; }
  // Where such a change is read into when it goes whole, for a sink that
  // takes it as its own and changes it (none: the decoder's own view, the
  // sink then copying it).
  virtual ChangeView* own_view() { return nullptr; }
  virtual Status begin_change(uint32_t index, const RunChange& head, const uint32_t* deps) {
    (void)index, (void)head, (void)deps;
    return {};
  }
  virtual Status take_slice(const OpRec* ops, size_t n, const PackedId* preds, const MarkRec* marks) {
    (void)ops, (void)n, (void)preds, (void)marks;
    return {};
  }
  virtual Status end_change(bool* again) {
    *again = false;
    return {};
  }

 protected:
  ~ChangeSink() = default;
};

// Decodes a concatenation of chunks into a batch, without hashes (see
// hash_changes). Deps inside the batch are batch indices, others outside ones.
// *whole (if given) tells whether the batch is a whole history in causal
// order: no deps outside it, each actor's changes 1, 2, 3, ... in order.
// With a sink, `out` must be empty and `bytes` one chunk; decoding stops with
// an error as soon as the changes are no longer a whole history (`whole` is
// then false), and the store writes its log entries when first read (see
// Store::defer_log).
Status decode_chunks(ByteView bytes, const LoadLimits& limits, Store& out, bool* whole = nullptr,
                     ChangeSink* sink = nullptr);

// Writes the log entries of the changes of a deferred store from the chunk
// body they were decoded from (see Store::defer_log). The body was checked
// when it was loaded.
// With `sink`, hands it each change instead and writes nothing (see
// Store::stream_deferred).
Status replay_deferred(const Store& s, ByteView body, size_t pool_from, ChangeSink* sink);

// Whether `bytes` are exactly one chunk (by its header; the body is not read).
bool single_chunk(ByteView bytes);

}  // namespace crdt::detail
