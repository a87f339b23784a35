// The open transaction: local writes applied at once and kept as pending ops,
// commit, rollback, and the pending ops moved past what arrives meanwhile.

#include "runtime/base/text.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/crdt/document_impl.hpp"

namespace crdt::detail {

namespace {

// Loads refuse a change whose message is not UTF-8, so a commit stores
// invalid bytes of its message as U+FFFD rather than write an unloadable save.
std::string valid_message(std::string message) {
  // A valid message is returned as it is. The loop below runs only for broken text and has no step
  // of its own, since next_char moves i past what it has read.
  if (valid_utf8(message)) return message;
  std::string out;
  for (size_t i = 0; i < message.size();) vesk::text::append_char(out, vesk::text::next_char(message, i));
  return out;
}

}  // namespace

// The actor enters the history's table at its first write, so a document that is only read adds no
// actor. An index has to fit the low 24 bits of a packed id, so the table stops at 16777216
// actors, the greatest index being 16777215.
Status Engine::ensure_actor() {
  if (tx.actor_idx == kNone) {
    if (hist.store.actors.size() >= kMaxActors) return err("too many actors");
    tx.actor_idx = hist.intern_actor(tx.actor.bytes());
  }
  return {};
}

// Moves the ids the pending ops took, counters start to start + atoms - 1 of the old actor, to the
// same offsets from new_start under new_actor. With start 10, atoms 3 and new_start 15, counter 11
// becomes 16, while 9 and 13 belong to other changes and stay. Only the records in the transaction
// are rewritten; the state must not hold the ops meanwhile, or it would keep their old ids.
void Transaction::remap(uint32_t new_actor, uint64_t new_start) {
  const uint32_t old_actor = actor_idx;
  const uint64_t old_start = start, n = atoms;
  auto remap = [&](PackedId id) -> PackedId {
    // Counter 0 is no element: an insert at the front of a sequence carries it, and it must stay
    // 0.
    if (id_ctr(id) == 0 || id_actor(id) != old_actor) return id;
    uint64_t c = id_ctr(id);
    if (c < old_start || c >= old_start + n) return id;
    return pack_id(c - old_start + new_start, new_actor);
  };
  // Ids of objects made in this transaction may already be with callers, so obj_alias leads each
  // old id to its present one. Older aliases move first: after 10 to 15, a move to 20 turns 10→15
  // into 10→20, and the loop below adds 15→20. The other way round, a fresh alias whose target
  // lies in the old range would be moved twice.
  for (auto& [from, to] : obj_alias) to = remap(to);
  uint64_t ctr = old_start;
  for (const OpRec& op : ops) {
    if (op.action != kMapDel && op.action != kMapInc && tag_is_make(op.vtag)) {
      PackedId old_id = pack_id(ctr, old_actor);
      obj_alias[old_id] = remap(old_id);
    }
    // An op's id is its first counter, and it uses up width of them, so the next op's id lies
    // width further on.
    ctr += op.width;
  }
  for (OpRec& op : ops) {
    op.obj = remap(op.obj);
    // Only in these sequence ops is a an element id. In map ops it is the span of the key and in
    // marks that of the name, which a remap could corrupt.
    if (op.action == kSeqIns || op.action == kSeqDel || op.action == kSeqSet) op.a = remap(op.a);
  }
  // A predecessor may be a pending op itself, as when one transaction writes the same key twice.
  for (PackedId& p : preds) p = remap(p);
  for (MarkRec& m : marks) {
    m.start = remap(m.start);
    m.end = remap(m.end);
  }
  actor_idx = new_actor;
  start = new_start;
}

// ---- the pending ops and the state ----

void Engine::apply_pending_ops() {
  // The state must not hold the pending ops on entry. The undo log starts empty here, so that a
  // later take_back removes these ops and nothing older.
  state.undo.clear();
  state.undo.recording = true;
  uint64_t ctr = tx.start;
  for (const OpRec& op : tx.ops) {
    // Each was applied so when it was written, to the same state.
    (void)state.apply_op(hist, op, tx.preds.data(), tx.marks.data(), pack_id(ctr, tx.actor_idx));
    ctr += op.width;
  }
  state.undo.recording = false;
}

// Takes the pending ops out of the state but keeps them in tx, so that other changes can be
// applied as if nothing local were open; put_pending_back is the other half. A second call does
// nothing, as the undo log has been used already.
void Engine::take_pending_out() {
  if (tx.empty() || tx.taken_out) return;
  state.take_back(hist);
  tx.taken_out = true;
  // Bytes of other changes may now follow the pending ones in the pool, so rollback must no longer
  // cut it back to pool_mark.
  tx.pool_shared = true;
}

void Engine::put_pending_back() {
  if (!tx.taken_out) return;
  tx.taken_out = false;
  // What arrived may have used the pending counters. With start 10 and max_op now 14, the ops move
  // to 15 and up; with max_op still below 10 they keep their ids. The move comes before the ops
  // are applied, as the state takes its ids from tx.
  if (hist.max_op >= tx.start) tx.remap(tx.actor_idx, hist.max_op + 1);
  apply_pending_ops();
}

// The order matters: the ops leave the state under their old ids, are renumbered in tx, and go in
// again under the new ones with a fresh undo log.
void Engine::renumber_pending(uint32_t new_actor, uint64_t new_start) {
  state.take_back(hist);
  tx.remap(new_actor, new_start);
  apply_pending_ops();
}

void Engine::drop_pending() {
  // The state loses exactly what the pending ops did, in reverse.
  state.take_back(hist);
  tx.drop_ops();
}

// Replays the whole history from its first change, so the cost grows with the document. Without
// with_pending the ops stay in tx while the new state lacks them, which the caller has to account
// for.
void Engine::rebuild_state(bool with_pending) {
  state.reset();
  state.undo.clear();
  tx.taken_out = false;
  // A new epoch: readers read everything again, so nothing is logged.
  TouchLog::Quiet quiet(state.touches);
  ChangeView v;
  for (uint32_t i = 0; i < hist.size(); ++i) {
    hist.store.read(i, v);
    // The history's changes were checked when they came in.
    (void)state.apply_change(hist, v);
  }
  if (with_pending) apply_pending_ops();
}

// ---- local ops ----

Status Engine::begin_op(uint64_t width) {
  // Has to run before next_id is asked for, since the actor index and, for the first op, the start
  // counter are settled here. A refusal leaves the pending ops as they were.
  VESK_TRY(ensure_actor());
  // The first op fixes where the transaction's counters begin, one past the highest the history
  // knows; later ops count on from there through atoms.
  if (tx.empty()) {
    tx.start = hist.max_op + 1;
    tx.atoms = 0;
    tx.pool_mark = hist.store.pool.size();
    tx.pool_shared = false;
  }
  if (tx.start + tx.atoms + width > kMaxCounter) return err("too many operations");
  // The pool is measured before the op adds its own bytes, so the op that crosses this bound still
  // goes in and the next one is refused.
  if (hist.store.pool.size() > 0xf0000000u) return err("document too large");
  return {};
}

// Expects begin_op to have passed for this op's width, and its predecessors or mark to be in tx
// already. The op is applied to the state at once, under the id it will have in the commit.
Status Engine::push_op(uint32_t obj, const OpRec& op, uint32_t key_id) {
  PackedId id = tx.next_id();
  tx.ops.push_back(op);
  // The op names the object it is applied to, whatever the caller wrote.
  tx.ops.back().obj = state.objs[obj].id;
  // key_ids runs parallel to ops, one entry for each, kNone where no key of the history's table is
  // known; commit relies on the two having equal length.
  tx.key_ids.push_back(key_id);
  // The undo log is not cleared here: it grows with each op, so one take_back undoes the whole
  // transaction.
  state.undo.recording = true;
  Status st = state.apply_op_to(hist, obj, tx.ops.back(), tx.preds.data(), tx.marks.data(), id);
  state.undo.recording = false;
  if (!st) {
    // Local ops are checked before; undo the state to be safe.
    tx.ops.pop_back();
    tx.key_ids.pop_back();
    rebuild_state(true);
    return st;
  }
  // The counters are used up only once the op is in, so a refused op leaves no gap before the next
  // id.
  tx.atoms += op.width;
  return {};
}

// Small values travel as 64 bits in val itself, while text and bytes go to the pool and val holds
// the span pool_add gives. Both size and encoding are checked before pool_add, so a refused value
// leaves no bytes behind.
Status Engine::encode_scalar(const Scalar& s, uint8_t* tag, uint64_t* val) {
  // The case numbers are positions in Scalar's list of alternatives, so a change in that order has
  // to be made here too.
  switch (s.index()) {
    case 0:
      *tag = kNull;
      *val = 0;
      break;
    case 1:
      *tag = std::get<bool>(s) ? kTrue : kFalse;
      *val = 0;
      break;
    // A negative number keeps its two's complement bits: -1 is held as 0xffffffffffffffff.
    case 2:
      *tag = kInt;
      *val = static_cast<uint64_t>(std::get<int64_t>(s));
      break;
    case 3:
      *tag = kUint;
      *val = std::get<uint64_t>(s);
      break;
    case 4: {
      *tag = kFloat;
      double d = std::get<double>(s);
      // The bits are copied, not the number converted: 1.0 gives 0x3ff0000000000000.
      std::memcpy(val, &d, 8);
      break;
    }
    case 5:
      *tag = kCounter;
      *val = static_cast<uint64_t>(std::get<Counter>(s).value);
      break;
    case 6:
      *tag = kTimestamp;
      *val = static_cast<uint64_t>(std::get<Timestamp>(s).millis);
      break;
    case 7: {
      const std::string& str = std::get<std::string>(s);
      if (!valid_utf8(str)) return err("text is not valid utf-8");
      if (str.size() > 0xffffffu * 16) return err("value too large");
      *tag = kStr;
      *val = pool_add(str);
      break;
    }
    // Whatever the cases above leave is taken as a ByteString; std::get throws if a new
    // alternative ends up here.
    default: {
      const std::string& b = std::get<ByteString>(s).bytes;
      if (b.size() > 0xffffffu * 16) return err("value too large");
      *tag = kBytes;
      *val = pool_add(b);
      break;
    }
  }
  return {};
}

// Fills in the action, object and value only. The caller still sets a, and b where the action uses
// it, before push_op.
Result<OpRec> Engine::value_op(uint8_t action, uint32_t obj, const Scalar& value) {
  OpRec op;
  op.action = action;
  op.obj = state.objs[obj].id;
  VESK_TRY(encode_scalar(value, &op.vtag, &op.val));
  return op;
}

Status Engine::map_write(uint32_t obj, std::string_view key, uint8_t action, uint8_t tag, uint64_t val,
                         bool counters_only) {
  std::string hold;
  key = unpooled(key, hold);
  OpRec op;
  op.action = action;
  op.vtag = tag;
  op.obj = state.objs[obj].id;
  op.val = val;
  // A key the history holds already is named by the bytes it keeps: a
  // document of many records writes the same few keys for each, and the
  // pool kept a copy of them per write.
  const uint32_t key_id = hist.store.find_key_id(key);
  op.a = key_id != kNone ? hist.store.key_span(key_id) : pool_add(key);
  // The op names its predecessors as a stretch of tx.preds: with 3 entries there already and two
  // live values at the key, b becomes the span of offset 3 and length 2. They are the values this
  // write has seen; one written elsewhere meanwhile is not among them.
  uint32_t off = static_cast<uint32_t>(tx.preds.size());
  uint32_t n = 0;
  if (const KeyState* ks = state.key_state(hist.store.pool, obj, key)) {
    // The live values are mostly the latest: stop at the last of them,
    // before the values they hid.
    uint32_t seen = 0;
    for (const MapOp& m : ks->ops) {
      if (seen == ks->live()) break;
      if (m.dead) continue;
      // Counted before the tag test, because live() counts live values of every kind, not just
      // counters.
      ++seen;
      if (counters_only && m.tag != kCounter) continue;
      tx.preds.push_back(m.id);
      ++n;
    }
  }
  op.b = span_pack(off, n);
  return push_op(obj, op, key_id);
}

Status Engine::seq_delete(uint32_t obj, uint64_t index, uint64_t del) {
  SeqTree& t = state.seq_of(obj)->tree;
  // The ids are gathered before any op is pushed, since each delete changes the tree that the walk
  // goes through.
  std::vector<std::pair<PackedId, uint64_t>> runs;
  // With nothing to delete the tree is not searched, as index may then lie just past the last
  // visible element.
  if (del > 0) {
    Loc l = t.find_visible(index);
    uint64_t left = del;
    uint32_t off = l.off;
    while (left > 0) {
      const Item& it = t.item(l);
      if (it.vis) {
        uint64_t n = std::min<uint64_t>(it.len - off, left);
        PackedId first = it.elem_id(off);
        // Neighbours with consecutive counters of one actor join into one run, even across items.
        // Deleting 5 elements that start at counter 6 in an item ending at 8, then go on in one
        // starting at 20, gives the runs (6, 3) and (20, 2), hence two ops.
        if (!runs.empty() && id_actor(runs.back().first) == id_actor(first) &&
            id_ctr(runs.back().first) + runs.back().second == id_ctr(first))
          runs.back().second += n;
        else runs.emplace_back(first, n);
        left -= n;
      }
      // The offset counts only within the first item; later ones are read from their start.
      off = 0;
      if (left > 0 && !t.next_item(&l)) break;
    }
  }
  for (auto& [first, n] : runs) {
    while (n > 0) {
      // A longer run is cut into ops of at most 2147483647 elements, each using as many counters
      // as it deletes. If a later piece fails, the ones pushed before it stay pending.
      uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(n, 0x7fffffffu));
      VESK_TRY(begin_op(w));
      OpRec op;
      op.action = kSeqDel;
      op.obj = state.objs[obj].id;
      op.a = first;
      op.width = w;
      VESK_TRY(push_op(obj, op));
      n -= w;
      // The counter sits above the actor bits, so this moves it on by w and leaves the actor
      // alone.
      first += static_cast<uint64_t>(w) << kActorBits;
    }
  }
  return {};
}

Status Engine::seq_insert_value(uint32_t obj, uint64_t index, uint8_t tag, uint64_t val) {
  SeqTree& t = state.seq_of(obj)->tree;
  VESK_TRY(begin_op(1));
  OpRec op;
  op.action = kSeqIns;
  op.vtag = tag;
  op.obj = state.objs[obj].id;
  op.val = val;
  // The new element is tied to the id of its left neighbour, not to an index, and 0 stands for the
  // front. The caller has checked that index is at most the visible length.
  op.a = index == 0 ? 0 : State::elem_at(t, index - 1).first;
  return push_op(obj, op);
}

}  // namespace crdt::detail

namespace crdt {

using namespace detail;

// ---- writes ----

Status Document::put(const ObjId& map, std::string_view key, Scalar value) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  VESK_TRY(d.begin_op(1));
  // The value goes into the pool first, which may move a key read from it.
  std::string hold;
  key = d.unpooled(key, hold);
  uint8_t tag;
  uint64_t val;
  VESK_TRY(d.encode_scalar(value, &tag, &val));
  return d.map_write(obj, key, kMapPut, tag, val, false);
}

Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  VESK_TRY(d.begin_op(1));
  // The op that makes an object also names it: this id, read before the write, is the one push_op
  // gives the op.
  PackedId id = d.tx.next_id();
  // The object takes the id index's home slot of its id, a miss per object
  // in a large document: asked for now, it is in by the time the op is.
  d.state.obj_index.prefetch(id);
  uint8_t tag = type == ObjType::Map ? kMakeMap : type == ObjType::List ? kMakeList : kMakeText;
  VESK_TRY(d.map_write(obj, key, kMapPut, tag, 0, false));
  return d.to_obj_id(id);
}

Status Document::delete_key(const ObjId& map, std::string_view key) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  const KeyState* ks = d.state.key_state(d.hist.store.pool, obj, key);
  // A key without a live value needs no delete, so the call succeeds without adding an op or
  // opening a transaction.
  if (!ks || ks->live() == 0) return {};
  VESK_TRY(d.begin_op(1));
  return d.map_write(obj, key, kMapDel, kNull, 0, false);
}

Status Document::increment(const ObjId& map, std::string_view key, int64_t by) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  // An increment needs at least one live counter at the key. If a text and a counter are both live
  // there, after concurrent writes, map_write names just the counter as predecessor.
  const KeyState* ks = d.state.key_state(d.hist.store.pool, obj, key);
  bool any = false;
  if (ks) {
    uint32_t seen = 0;
    for (const MapOp& m : ks->ops) {
      if (seen == ks->live() || any) break;  // the rest are hidden
      if (m.dead) continue;
      ++seen;
      any = m.tag == kCounter;
    }
  }
  if (!any) return err("no counter at this key");
  VESK_TRY(d.begin_op(1));
  // A negative step is kept as its two's complement bits, so -3 is stored as 18446744073709551613.
  return d.map_write(obj, key, kMapInc, kInt, static_cast<uint64_t>(by), true);
}

Status Document::insert(const ObjId& list, uint64_t index, Scalar value) {
  return splice(list, index, 0, std::span<const Scalar>(&value, 1));
}

Result<ObjId> Document::insert_object(const ObjId& list, uint64_t index, ObjType type) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.state.objs[obj].type() != ObjType::List) return err("not a list");
  // An index equal to the length is allowed and appends; set_at, which needs an existing element,
  // refuses it.
  if (index > d.state.seq_of(obj)->tree.visible()) return err("index out of range");
  VESK_TRY(d.begin_op(1));
  // seq_insert_value calls begin_op again, but no op is pushed in between, so this id stays the
  // one the insert gets.
  PackedId id = d.tx.next_id();
  // The object takes the id index's home slot of its id, a miss per object
  // in a large document: asked for now, it is in by the time the op is.
  d.state.obj_index.prefetch(id);
  uint8_t tag = type == ObjType::Map ? kMakeMap : type == ObjType::List ? kMakeList : kMakeText;
  VESK_TRY(d.seq_insert_value(obj, index, tag, 0));
  return d.to_obj_id(id);
}

Status Document::set_at(const ObjId& list, uint64_t index, Scalar value) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.state.objs[obj].type() != ObjType::List) return err("not a list");
  const SeqTree& t = d.state.seq_of(obj)->tree;
  if (index >= t.visible()) return err("index out of range");
  VESK_TRY(d.begin_op(1));
  VESK_ASSIGN_OR_RETURN(OpRec op, d.value_op(kSeqSet, obj, value));
  // The element is named by its id, so the write stays with it when inserts elsewhere shift its
  // index.
  op.a = State::elem_at(t, index).first;
  return d.push_op(obj, op);
}

Status Document::delete_at(const ObjId& list, uint64_t index) {
  Impl& d = *impl_;
  // There is no test for a list here, unlike in set_at, so this also removes a character of a
  // text.
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (index >= d.state.seq_of(obj)->tree.visible()) return err("index out of range");
  return d.seq_delete(obj, index, 1);
}

Status Document::splice(const ObjId& list, uint64_t index, uint64_t del, std::span<const Scalar> values) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.state.objs[obj].type() != ObjType::List) return err("not a list");
  uint64_t len = d.state.seq_of(obj)->tree.visible();
  if (index > len) return err("index out of range");
  // Deleting past the end stops at the end: with length 5, index 3 and del 10, two elements go.
  // The check above keeps the subtraction from wrapping.
  del = std::min(del, len - index);
  // Bad text is refused before the delete below, so that this error leaves the list untouched.
  for (const Scalar& v : values)
    if (const auto* s = std::get_if<std::string>(&v); s && !valid_utf8(*s)) return err("text is not valid utf-8");
  VESK_TRY(d.seq_delete(obj, index, del));
  for (size_t i = 0; i < values.size(); ++i) {
    VESK_TRY(d.begin_op(1));
    uint8_t tag;
    uint64_t val;
    VESK_TRY(d.encode_scalar(values[i], &tag, &val));
    // Each value lands right after the one before it: for index 2, the first is tied to element 1
    // and the second to the first.
    VESK_TRY(d.seq_insert_value(obj, index + i, tag, val));
  }
  return {};
}

Status Document::splice_text(const ObjId& text_obj, uint64_t index, uint64_t del, std::string_view text) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(text_obj, false, true));
  if (d.state.objs[obj].type() != ObjType::Text) return err("not a text");
  uint64_t len = d.state.seq_of(obj)->tree.visible();
  if (index > len) return err("index out of range");
  if (!valid_utf8(text)) return err("text is not valid utf-8");
  del = std::min(del, len - index);
  VESK_TRY(d.seq_delete(obj, index, del));
  if (text.empty()) return {};
  // The whole text is one op that takes a counter per character, not per byte: "héllo" has 6 bytes
  // but width 5.
  uint64_t chars = utf8_count(text);
  if (chars > 0x7fffffffu || text.size() > 0x7fffffffu) return err("text too long");
  VESK_TRY(d.begin_op(chars));
  OpRec op;
  op.action = kSeqIns;
  op.vtag = kChars;
  op.obj = d.state.objs[obj].id;
  op.width = static_cast<uint32_t>(chars);
  op.a = index == 0 ? 0 : State::elem_at(d.state.seq_of(obj)->tree, index - 1).first;
  op.val = d.pool_add(text);
  return d.push_op(obj, op);
}

Status Document::mark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name, Scalar value,
                      ExpandMark expand) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(text_obj, false, true));
  if (d.state.objs[obj].type() != ObjType::Text) return err("not a text");
  const SeqTree& t = d.state.seq_of(obj)->tree;
  if (start > end || end > t.visible()) return err("mark range out of bounds");
  if (name.empty()) return err("mark name is empty");
  if (std::holds_alternative<Counter>(value)) return err("a mark cannot hold a counter");
  // An empty range succeeds without an op. Past this point start is below end, so elements start
  // and end - 1 both exist.
  if (start == end) return {};
  VESK_TRY(d.begin_op(1));
  MarkRec m;
  m.expand = static_cast<uint8_t>(expand);
  bool grow_before = expand == ExpandMark::Before || expand == ExpandMark::Both;
  bool grow_after = expand == ExpandMark::After || expand == ExpandMark::Both;
  // Kind 1 anchors an edge before the named element and kind 2 after it, which decides whether
  // text typed at the edge joins the mark. Marking 2 to 5 of 8 characters with After starts before
  // element 2 and ends before element 5, so text inserted after element 4 is inside. Without
  // growth the end lies after element 4 and such text stays out. A growing edge at either end of
  // the text has no neighbour to name and keeps MarkRec's defaults.
  if (grow_before) {
    if (start > 0) {
      m.start_kind = 2;
      m.start = State::elem_at(t, start - 1).first;
    }
  } else {
    m.start_kind = 1;
    m.start = State::elem_at(t, start).first;
  }
  if (grow_after) {
    if (end < t.visible()) {
      m.end_kind = 1;
      m.end = State::elem_at(t, end).first;
    }
  } else {
    m.end_kind = 2;
    m.end = State::elem_at(t, end - 1).first;
  }
  VESK_ASSIGN_OR_RETURN(OpRec op, d.value_op(kMark, obj, value));
  op.a = d.pool_add(name);
  // This is the index the record gets from the push_back that follows, so it has to be read first.
  op.b = d.tx.marks.size();
  d.tx.marks.push_back(m);
  return d.push_op(obj, op);
}

// Nothing is removed: a null value is written over the range as a further mark, with the same edge
// rules.
Status Document::unmark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name, ExpandMark expand) {
  return mark(text_obj, start, end, name, std::monostate{}, expand);
}

// ---- transaction ----

size_t Document::pending_ops() const { return impl_->tx.atoms; }

std::optional<ChangeHash> Document::commit(const CommitOptions& options) {
  Impl& d = *impl_;
  if (d.tx.ops.empty()) return std::nullopt;
  // The hashes of the heads are read below, so they must be filled in first.
  d.hist.ensure_hashes();
  Store& h = d.hist.store;
  // The head is reused from one commit to the next, so every field has to be set here or it would
  // keep its last value.
  ChangeHead& c = d.scratch->commit_head;
  c.actor = d.tx.actor_idx;
  // Sequence numbers start at 1: an actor with three changes gets 4.
  c.seq = d.hist.actor_changes[d.tx.actor_idx].size() + 1;
  c.start_op = d.tx.start;
  c.time = options.time_millis.value_or(0);
  c.atoms = static_cast<uint32_t>(d.tx.atoms);
  c.has_message = options.message.has_value();
  c.message = valid_message(options.message.value_or(std::string()));
  c.deps = d.hist.heads;
  // Change indexes are local to this replica, so the heads are put in the order of their hashes,
  // which is the same wherever the same heads are held.
  if (c.deps.size() > 1)
    std::sort(c.deps.begin(), c.deps.end(), [&](uint32_t x, uint32_t y) { return h.hashes[x] < h.hashes[y]; });
  ChangeHash one;
  std::vector<ChangeHash> many;
  std::span<const ChangeHash> deps;
  // One head is the usual case and needs no vector. The span points at one or many, so both live
  // until the hash is computed.
  if (c.deps.size() == 1) {
    one = h.hashes[c.deps[0]];
    deps = std::span<const ChangeHash>(&one, 1);
  } else {
    for (uint32_t x : c.deps) many.push_back(h.hashes[x]);
    deps = many;
  }
  ChangeHash hash = change_hash(h.actors, c, deps, d.tx.ops.data(), d.tx.ops.size(), d.tx.preds.data(),
                                d.tx.marks.data(), h.pool, d.scratch->canonical);
  uint32_t ci = static_cast<uint32_t>(h.size());
  // Only a history past 4 GiB of log refuses a change; it stays pending.
  // The keys not in the table yet are added in the order of their ops, as
  // the log names them; a refused change takes them out again, since they
  // may lie in the pending ops' pool bytes, which a rollback gives back.
  const size_t keys_before = h.key_count();
  for (size_t k = 0; k < d.tx.ops.size(); ++k)
    if (d.tx.key_ids[k] == kNone && action_has_key(d.tx.ops[k].action)) d.tx.key_ids[k] = h.intern_key(d.tx.ops[k].a);
  if (!h.append(c, d.tx.ops.data(), d.tx.ops.size(), d.tx.preds.data(), d.tx.marks.data(), d.tx.key_ids.data())) {
    h.drop_keys_from(keys_before);
    // Key ids that were just taken out must not stay in tx: with keys_before 40, id 41 goes back
    // to kNone for the next commit to add again, while 12 stays.
    for (uint32_t& id : d.tx.key_ids)
      if (id != kNone && id >= keys_before) id = kNone;
    return std::nullopt;
  }
  h.hashes.push_back(hash);
  d.hist.register_change(ci, c.deps);
  // The state already holds these ops, so committing changes nothing in it; clearing the log only
  // makes them impossible to take back.
  d.state.undo.clear();
  d.tx.drop_ops();
  return hash;
}

size_t Document::rollback() {
  Impl& d = *impl_;
  // The count is of counters, not ops, and is read before the drop: one delete of 5 elements gives
  // 5.
  size_t n = d.tx.atoms;
  if (d.tx.ops.empty()) return 0;
  d.drop_pending();
  // pool_shared and pool_mark are read after drop_pending, so drop_ops has to leave them alone.
  if (!d.tx.pool_shared) d.hist.store.pool.resize(d.tx.pool_mark);
  return n;
}

}  // namespace crdt
