#pragma once
// The state: what a document's ops build, object by object (maps, lists and
// texts with their marks), applied op by op and taken back op by op (op_set.cpp),
// with the log of what changed in it (Document::touched_since). It is built
// from a history, whose pool holds its keys and text and whose actor ranks
// order its op ids: each function that needs them is given the history.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/history.hpp"
#include "runtime/crdt/map_state.hpp"
#include "runtime/crdt/seq_tree.hpp"
#include "runtime/crdt/state_types.hpp"
#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

// What changed in the state: every change of it appends the object (and for
// a map the key) it changed, unless it repeats the last entry. A rebuilt
// state starts a new epoch; a log past its cap drops its older half, and
// marks from before that read as "everything". A copy of the state goes its
// own way: it starts an epoch of its own, marks of the original meaning
// nothing there.
class TouchLog {
 public:
  struct Rec {
    PackedId obj;
    uint32_t key_off;
    uint32_t key_len;  // kNoKey: a list or text
  };
  static constexpr uint32_t kNoKey = 0xffffffffu;

  TouchLog() = default;
  TouchLog(const TouchLog&) {}
  TouchLog& operator=(const TouchLog&) = delete;

  uint64_t epoch() const { return epoch_; }
  // The sequence numbers the log holds: [first(), end()).
  uint64_t first() const { return base_; }
  uint64_t end() const { return base_ + log_.size(); }
  const Rec& at(uint64_t seq) const { return log_[seq - base_]; }
  std::string_view key(const Rec& r) const { return std::string_view(keys_).substr(r.key_off, r.key_len); }

  // Where a reader stands now: what is logged from here on is new to it,
  // a repeat of an entry before included.
  uint64_t mark() const {
    fence_ = log_.size();
    return end();
  }

  // A new epoch, nothing logged.
  void restart() {
    epoch_ = new_epoch();
    base_ = 0;
    log_.clear();
    keys_.clear();
    fence_ = 0;
  }

  void add(PackedId obj, std::string_view key, bool keyed) {
    if (quiet_) return;
    if (log_.size() > fence_) {
      const Rec& last = log_.back();
      if (last.obj == obj && (keyed ? last.key_len != kNoKey && this->key(last) == key : last.key_len == kNoKey))
        return;
    }
    if (log_.size() >= kCap) drop_older_half();
    Rec r{obj, 0, kNoKey};
    if (keyed) {
      r.key_off = static_cast<uint32_t>(keys_.size());
      r.key_len = static_cast<uint32_t>(key.size());
      keys_.append(key);
    }
    log_.push_back(r);
  }

  // Logs nothing while it lives: a state built anew (a new epoch) has
  // nothing to tell.
  class Quiet {
   public:
    explicit Quiet(TouchLog& log) : log_(log) { log_.quiet_ = true; }
    ~Quiet() { log_.quiet_ = false; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    TouchLog& log_;
  };

 private:
  static constexpr size_t kCap = size_t{1} << 13;
  static uint64_t new_epoch() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  // The older half goes: a reader that looked recently still gets its
  // answer, where dropping the whole log would make every reader read
  // everything once per kCap entries.
  // In place: the log keeps its memory, where a new log and keys each time
  // took fresh pages of memory once per kCap / 2 entries. The keys lie in the
  // order of their entries, so each moves to where it is or before.
  void drop_older_half() {
    const size_t drop = log_.size() / 2;
    size_t keys_at = 0;
    for (size_t i = drop; i < log_.size(); ++i) {
      Rec t = log_[i];
      if (t.key_len != kNoKey) {
        std::memmove(keys_.data() + keys_at, keys_.data() + t.key_off, t.key_len);
        t.key_off = static_cast<uint32_t>(keys_at);
        keys_at += t.key_len;
      }
      log_[i - drop] = t;
    }
    log_.resize(log_.size() - drop);
    keys_.resize(keys_at);
    base_ += drop;
    fence_ = fence_ > drop ? fence_ - drop : 0;
  }

  uint64_t epoch_ = new_epoch();
  uint64_t base_ = 0;
  std::vector<Rec> log_;
  std::string keys_;
  bool quiet_ = false;
  // Entries before this one were handed out under a mark: a repeat of one of
  // them is logged again.
  mutable size_t fence_ = 0;
};

// While `recording`, applying an op notes how to take it back: the open
// transaction's ops are applied last, so undoing them in reverse gives the
// history's state again.
struct UndoLog {
  bool recording = false;
  std::vector<Undo> steps;
  std::vector<ListVal> vals;  // list values replaced, for kListSet
  void clear() {
    steps.clear();
    vals.clear();
  }
};

class State {
 public:
  // The sequences of the lists and texts among `objs` that have their own
  // (see Obj::seq_made), in the order they got them, kept apart so that
  // making one allocates nothing of its own (they never move: one at hand
  // stays where it is while others are made). An object names its own by
  // place (Obj::at).
  ChunkedVec<SeqObj> seqs;
  // The keys of the maps among `objs`, in the same order, kept apart the
  // same way.
  ChunkedVec<MapObj> maps;
  ChunkedVec<Obj> objs;
  IdIndex obj_index;
  // Per inserted element, the leaf of its object's tree (its atom indexes
  // it), as far as the trees write it (see SeqTree): the lists' elements and
  // the texts' are numbered apart, each kind in a table of its own. A
  // record's texts mostly have one leaf while a few long lists (a chat's
  // channels) have many: in one table their entries lay among the texts'
  // characters and touched every page of it.
  BigVec<uint32_t> list_elem_leaf;
  BigVec<uint32_t> text_elem_leaf;
  std::vector<BigVec<Range>> ranges;  // per actor (as far as one inserted): inserted elements by counter
  std::vector<ListVal> list_vals;
  MarkTable marks;  // the texts'
  UndoLog undo;
  TouchLog touches;

  State() { reset(); }
  // The objects name their sequences and maps by place: a copy is the
  // members' copies.
  State(const State& o) = default;
  State& operator=(const State&) = delete;

  // A map's keys, or null for a list or text.
  MapObj* map_of(const Obj& o) { return o.type() == ObjType::Map ? &maps[o.at()] : nullptr; }
  const MapObj* map_of(const Obj& o) const { return o.type() == ObjType::Map ? &maps[o.at()] : nullptr; }
  MapObj* map_of(uint32_t obj) { return map_of(objs[obj]); }
  const MapObj* map_of(uint32_t obj) const { return map_of(objs[obj]); }
  // A list's or text's sequence (its own, or the shared empty one), or null
  // for a map.
  SeqObj* seq_of(const Obj& o) {
    if (o.type() == ObjType::Map) return nullptr;
    return o.seq_made ? &seqs[o.at()] : empty_seq();
  }
  const SeqObj* seq_of(const Obj& o) const {
    if (o.type() == ObjType::Map) return nullptr;
    return o.seq_made ? &seqs[o.at()] : empty_seq();
  }
  SeqObj* seq_of(uint32_t obj) { return seq_of(objs[obj]); }
  const SeqObj* seq_of(uint32_t obj) const { return seq_of(objs[obj]); }

  // Only the root map, in a new epoch.
  void reset();

  // Applies an op of id `id` (ids in the history's terms), checking it
  // against the state; with its preds and marks at `preds` and `marks`.
  Status apply_op(const History& h, const OpRec& op, const PackedId* preds, const MarkRec* marks, PackedId id);
  // The same for an op on the object at state index `obj` (the one op.obj
  // names), which a local write has found already.
  Status apply_op_to(const History& h, uint32_t obj, const OpRec& op, const PackedId* preds, const MarkRec* marks,
                     PackedId id);

  // Applies the ops of a change (ids in the history's terms).
  Status apply_change(const History& h, const ChangeView& c);

  // Takes back what the undo log holds, in reverse, and empties it.
  void take_back(const History& h);

  // Elements of one kind at most: atoms, and the end of an item (its atom
  // and length), stay below kNone.
  static constexpr size_t kMaxElems = kNone - 1;

  BigVec<uint32_t>& elem_table(ObjType t) { return t == ObjType::Text ? text_elem_leaf : list_elem_leaf; }
  const BigVec<uint32_t>& elem_table(ObjType t) const { return t == ObjType::Text ? text_elem_leaf : list_elem_leaf; }
  // What the edits of object `obj`'s tree use besides the tree.
  SeqEnv seq_env(const History& h, uint32_t obj) {
    const ObjType t = objs[obj].type();
    return SeqEnv{&elem_table(t), t == ObjType::Text ? &h.store.pool : nullptr};
  }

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
      // Else mostly a recent one (an append to a list after its last
      // element, a few records back): the runs are searched back from the
      // end in steps that double, then between the last two.
      size_t hi = rs.size() - 1, lo = 0;  // rs[hi].ctr > c
      for (size_t step = 1; step < hi; step *= 2) {
        if (rs[hi - step].ctr <= c) {
          lo = hi - step;
          break;
        }
        hi -= step;
      }
      it = std::upper_bound(rs.begin() + lo, rs.begin() + hi, c, [](uint64_t v, const Range& r) { return v < r.ctr; });
      if (it == rs.begin()) return kNone;
      --it;
    }
    if (c - it->ctr >= it->len || it->obj != obj) return kNone;
    return it->elem + static_cast<uint32_t>(c - it->ctr);
  }

  const KeyState* key_state(const BigPool& pool, uint32_t obj, std::string_view key) const {
    if (!map_of(obj)) return nullptr;
    const MapObj& m = *map_of(obj);
    const KeyMap::Entry* entry = m.keys.find(pool, key);
    return entry ? &entry->state : nullptr;
  }

  // The element at visible index `index`.
  static std::pair<PackedId, uint32_t> elem_at(const SeqTree& t, uint64_t index) {
    Loc l = t.find_visible(index);
    const Item& it = t.item(l);
    return {it.elem_id(l.off), it.atom + l.off};
  }

 private:
  void touch_key(uint32_t obj, std::string_view key) { touches.add(objs[obj].id, key, true); }
  void touch_seq(uint32_t obj) { touches.add(objs[obj].id, {}, false); }

  // The list's or text's own sequence, made (in place of the shared empty
  // one) when it has none yet, about to take its first element.
  SeqObj& own_seq(uint32_t obj);

  Status create_obj(uint8_t tag, PackedId id, uint32_t parent, const uint64_t* key);

  // The value of id `id` among a key's, or null: the latest first (what a
  // pred mostly names), else by binary search on the ids, which the values
  // are kept in ascending order of. Not found so, it is looked for value by
  // value: that costs a walk only where the op naming it is refused.
  static MapOp* find_value(const History& h, KeyOps& ops, PackedId id) {
    MapOp* b = ops.up_begin();
    MapOp* e = ops.up_end();
    if (b == e) return nullptr;
    if (e[-1].id == id) return e - 1;
    if (id_actor(id) < h.actor_rank.size()) {
      MapOp* f = std::lower_bound(b, e, id, [&](const MapOp& x, PackedId y) { return h.greater(y, x.id); });
      if (f != e && f->id == id) return f;
    }
    MapOp* f = std::find_if(b, e, [&](const MapOp& x) { return x.id == id; });
    return f != e ? f : nullptr;
  }

  // Where a value of id `id` goes among a key's: after those of smaller ids.
  static MapOp* value_place(const History& h, KeyOps& ops, PackedId id) {
    MapOp* b = ops.up_begin();
    MapOp* e = ops.up_end();
    if (b == e || h.greater(id, e[-1].id)) return e;
    return std::upper_bound(b, e, id, [&](PackedId y, const MapOp& x) { return h.greater(x.id, y); });
  }

  // Inline in apply_op: most ops a document loads are map ops.
  [[gnu::always_inline]] inline Status apply_map_op(const History& h, const OpRec& op, uint32_t obj,
                                                    const PackedId* preds, PackedId id);
  Status apply_set(const History& h, const OpRec& op, uint32_t obj, PackedId id);
  Status apply_mark(const History& h, const OpRec& op, uint32_t obj, const MarkRec* marks, PackedId id);
  Status apply_insert(const History& h, const OpRec& op, uint32_t obj, PackedId id);
  Status apply_delete(const History& h, const OpRec& op, uint32_t obj, PackedId id);

  // Atoms for n elements of object `obj`, the first of id `first`; kNone
  // (and nothing changed) when its kind's table has no room for them.
  uint32_t add_elems(PackedId first, uint32_t n, uint32_t obj);

  static bool can_extend(const Item& prev, const Item& it, bool text) {
    if (!prev.vis || id_actor(prev.id) != id_actor(it.id)) return false;
    if (prev.elem_id(prev.len) != it.id || prev.atom + prev.len != it.atom) return false;
    if (uint64_t{prev.len} + it.len > 0x7fffffffu) return false;
    if (text) return prev.content + prev.bytes == it.content;
    return prev.content + prev.len == it.content;
  }

  // Places a new run after its origin: past every element with a greater id
  // (later inserts at the same place and what was inserted after them).
  static void integrate(const History& h, SeqTree& t, const SeqEnv& env, PackedId origin, uint32_t origin_elem,
                        const Item& it, bool text);

  // Takes back one step of the undo log.
  void take_back_map(const History& h, const Undo& u);
  // Undoes an insert: its elements are the last ones made, whole items or the
  // tail of the item they extended (later splits were by ops undone before).
  void remove_elems(const History& h, const Undo& u);
};

}  // namespace crdt::detail
