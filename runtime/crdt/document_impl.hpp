// The engine behind a Document, its private side (Document::Impl). It is four
// parts, each a type that owns its state and says in its type how it copies;
// the engine's own copy is the language's, member by member, so a member
// added to it is copied with the rest:
//   - the history (history.hpp, history.cpp): changes, actors, heads, hashes;
//   - the state (state.hpp, op_set.cpp): what the ops build, and what changed;
//   - the open transaction (open_transaction.hpp);
//   - the causal queue (causal_queue.hpp, .cpp): changes waiting for their deps.
// What takes more than one part is the engine's own, defined each in a file
// of its own: transaction.cpp (local writes, and the pending ops moved past
// what arrives), change_graph.cpp (imports and merges), load.cpp (a whole
// history at once), reads.cpp and marks.cpp; document.cpp holds the public
// API around them. Only the engine's sources include this; it speaks of the
// interface's values (values.hpp), never of the interface itself.

#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/crdt/causal_queue.hpp"
#include "runtime/crdt/history.hpp"
#include "runtime/crdt/open_transaction.hpp"
#include "runtime/crdt/state.hpp"
#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"
#include "runtime/crdt/values.hpp"

namespace crdt::detail {

// The history and the state its changes build, copied together: the state's
// texts read their characters from the history's pool, which every edit of
// the copy's state is given from the copy of the history. These two alone;
// the rest of the engine copies as its members' types say.
struct HistoryAndState {
  History hist;
  State state;

  HistoryAndState() = default;
  HistoryAndState(const HistoryAndState&) = default;
  HistoryAndState& operator=(const HistoryAndState&) = delete;
};

struct Engine : HistoryAndState {
  Transaction tx;
  CausalQueue queue;
  // Room kept for work done again and again.
  struct Scratch {
    Writer canonical;        // the canonical bytes of the change being committed
    ChangeView view;         // the change being read or imported
    ChangeHead commit_head;  // the head of the change being committed
    Store sync_batch;        // the batch a small load_incremental decodes into
  };
  NotCopied<Scratch> scratch;

  Engine() = default;
  Engine(const Engine&) = default;
  Engine& operator=(const Engine&) = delete;

  // ---- objects by id (reads.cpp) ----

  ObjId to_obj_id(PackedId id) const {
    if (id == 0) return ROOT;
    return ObjId{id_ctr(id), ActorId(hist.store.actors[id_actor(id)])};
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

  // ---- local ops: the open transaction's writes (transaction.cpp) ----

  Status ensure_actor();

  Status begin_op(uint64_t width);

  // Applies op (the next id's) to the state object `obj` its op.obj names,
  // noting how to take it back, and keeps it pending, with its key's id in
  // the key table if known.
  Status push_op(uint32_t obj, const OpRec& op, uint32_t key_id = kNone);

  uint64_t pool_add(std::string_view s) {
    std::string hold;
    s = unpooled(s, hold);
    uint32_t off = static_cast<uint32_t>(hist.store.pool.size());
    hist.store.pool.append_str(s);
    return span_pack(off, static_cast<uint32_t>(s.size()));
  }

  // A key or text a reader handed out may be a view of the pool, which an
  // append can move: such a one is copied into `hold` before a write that
  // appends reads it again.
  std::string_view unpooled(std::string_view s, std::string& hold) const {
    const char* p = hist.store.pool.data();
    if (s.empty() || p == nullptr || s.data() < p || s.data() >= p + hist.store.pool.size()) return s;
    hold.assign(s);
    return hold;
  }

  Status encode_scalar(const Scalar& s, uint8_t* tag, uint64_t* val);
  // An op of `action` on state object `obj` holding `value`, encoded; the
  // caller fills in where it applies.
  Result<OpRec> value_op(uint8_t action, uint32_t obj, const Scalar& value);

  Status map_write(uint32_t obj, std::string_view key, uint8_t action, uint8_t tag, uint64_t val, bool counters_only);

  // Deletes `del` visible elements from `index` on, one op per run of ids.
  Status seq_delete(uint32_t obj, uint64_t index, uint64_t del);

  Status seq_insert_value(uint32_t obj, uint64_t index, uint8_t tag, uint64_t val);

  // ---- the pending ops and the state (transaction.cpp) ----

  // Applies the open transaction's ops to a state without them.
  void apply_pending_ops();

  // Remote ops go into the state without the open transaction's: its ops are
  // taken out before the first one and put back after the last, with new ids
  // when what arrived overtook their counters.
  void take_pending_out();
  void put_pending_back();

  // Gives the pending ops new ids (another actor, or counters past what
  // arrived meanwhile) and reapplies them.
  void renumber_pending(uint32_t new_actor, uint64_t new_start);

  // Takes the pending ops out of the state, and drops them.
  void drop_pending();

  // The state built anew from the history (in a new epoch), with the
  // pending ops applied last or not.
  void rebuild_state(bool with_pending);

  // ---- whole histories (load.cpp) ----

  // A fresh document taking a batch that holds a whole history in causal
  // order (a saved document; see decode_chunks): the batch becomes the
  // history as it is, with no copy, and its hashes are computed when first
  // needed. Each actor's changes run 1, 2, 3, ..., so no change is there
  // twice. Anything else goes through `ingest`.
  bool can_adopt(bool whole) const { return whole && hist.empty() && tx.empty() && queue.empty(); }

  Status adopt(Store&& b);

  // A fresh document loading a saved document (one chunk): each change is
  // applied as soon as it is decoded into the history, with the checks of
  // `adopt`. False when that fails or the chunk turns out not to be a whole
  // history; the document is then to be thrown away (and the load done the
  // ordinary way, which gives the error).
  class WholeLoader;

  bool load_whole(ByteView bytes, const LoadLimits& limits);

  // ---- imports and merges (change_graph.cpp) ----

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
  class HistoryMerge;
  Status merge_history(const Engine& o);

  ChangeInfo info(uint32_t i) const;

  // ---- values as callers see them (reads.cpp) ----

  // A value's scalar; a text or bytes scalar is read from its span.
  Scalar decode_scalar(uint8_t tag, uint64_t num) const {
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
      case kCounter: return Counter{static_cast<int64_t>(num)};
      case kTimestamp: return Timestamp{static_cast<int64_t>(num)};
      case kStr: return std::string(hist.store.pooled(num));
      case kBytes: return ByteString{std::string(hist.store.pooled(num))};
      default: return std::monostate{};
    }
  }

  Value to_value(uint8_t tag, uint64_t num, PackedId id) const {
    Value v;
    if (tag_is_make(tag)) {
      ObjType t = tag == kMakeMap ? ObjType::Map : tag == kMakeList ? ObjType::List : ObjType::Text;
      v.v = std::pair<ObjType, ObjId>(t, to_obj_id(id));
    } else {
      v.v = decode_scalar(tag, num);
    }
    return v;
  }

  Value map_value(const MapOp& m) const { return to_value(m.tag, m.num, m.id); }

  Value list_value(const ListVal& lv) const { return to_value(lv.tag, lv.num, lv.winner); }

  // Each key of a map with its winning value: in byte order, or in the order
  // the map keeps them.
  Result<std::vector<std::pair<std::string, Value>>> map_entries(const ObjId& map, bool in_order) const;

  // The value readers see at a key: its first live one, if any.
  static const MapOp* first_live(const KeyState& ks) {
    if (ks.live() == 0) return nullptr;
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
    if (m.num >= state.objs.size()) return ObjRef{};
    assert(state.objs[m.num].id == m.id);
    return ObjRef{static_cast<uint32_t>(m.num)};
  }
  void add_entry_view(std::vector<EntryView>& out, std::string_view key, const KeyState& ks) const {
    if (const MapOp* op = first_live(ks)) out.push_back(EntryView{key, value_view(*op)});
  }

  // ---- batched reads (reads.cpp) ----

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
    const Obj& ob = state.objs[o];
    __builtin_prefetch(&ob);
    __builtin_prefetch(reinterpret_cast<const char*>(&ob + 1) - 1);
  }
  // The same for a map's keys (their count and where they are), once its
  // object is read.
  void prefetch_keys(uint32_t o) const {
    if (const MapObj* m = state.map_of(o)) __builtin_prefetch(m);
  }

  // ---- texts (reads.cpp) and marks (marks.cpp) ----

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

}  // namespace crdt::detail
