// The op set: the state built op by op (maps, sequence trees, marks), and
// taken back op by op.

#include "runtime/crdt/state.hpp"

namespace crdt::detail {

// Builds the state by applying ops one at a time to maps, sequence trees and marks, and takes them
// back from a log. apply_op finds the target object and apply_op_to hands the op to the handler
// for its action; while undo.recording is set, the handlers append an Undo step for what they
// change. take_back replays the steps newest first, so tables that grew at their tails are undone
// by popping. A handler may return an error after some of its changes are made; the steps logged
// so far cover them.
SeqObj* empty_seq() {
  static SeqObj empty;
  return &empty;
}

// An object gets a sequence of its own at its first insert; seq_made tells whether o.at() is a
// place in seqs yet. The step is logged before the insert's kElemsAdded, so a take-back has
// removed the elements by the time it pops the sequence.
SeqObj& State::own_seq(uint32_t obj) {
  Obj& o = objs[obj];
  if (o.seq_made) return seqs[o.at()];
  o.set_at(static_cast<uint32_t>(seqs.size()));
  seqs.emplace_back();
  o.seq_made = true;
  if (undo.recording) undo.steps.push_back(Undo{Undo::kSeqMade, obj, 0, 0, 0, 0});
  return seqs.back();
}

// Leaves a document with just the root: object 0, a map with id 0 whose keys are in maps[0].
// Engine::resolve answers 0 for the root without a lookup, so the root must stay the first object.
void State::reset() {
  touches.restart();
  objs.clear();
  seqs.clear();
  maps.clear();
  maps.emplace_back();
  objs.emplace_back(ObjType::Map, 0, 0);
  obj_index.clear();
  obj_index.put(0, 0, objs);
  list_elem_leaf.clear();
  text_elem_leaf.clear();
  ranges.clear();
  list_vals.clear();
  marks.clear();
}

// Gives n elements consecutive numbers at the end of the type's table, and notes in the actor's
// ranges which counters they answer to. Returns the first number, or kNone with nothing changed
// when they do not fit.
uint32_t State::add_elems(PackedId first, uint32_t n, uint32_t obj) {
  BigVec<uint32_t>& table = elem_table(objs[obj].type());
  if (n > kMaxElems - table.size()) return kNone;
  uint32_t elem = static_cast<uint32_t>(table.size());
  // Not filled: placing the elements in their tree, right after, sets them
  // if the tree writes them at all.
  table.reserve(table.size() + n);
  table.set_size(table.size() + n);
  const uint32_t actor = id_actor(first);
  if (actor >= ranges.size()) [[unlikely]]
    ranges.resize(actor + 1);
  auto& rs = ranges[actor];
  uint64_t c = id_ctr(first);
  uint32_t e = elem;
  uint32_t left = n;
  if (!rs.empty()) {
    Range& last = rs.back();
    // A range grows only if counters, element numbers and object all carry on from it. With a last
    // range of counter 10, length 5, element 100, an insert at counter 15 joins it if its first
    // element is 105; had another insert taken 105 meanwhile, a new range starts.
    if (last.ctr + last.len == c && last.elem + last.len == e && last.obj == obj) {
      const uint32_t more = std::min<uint32_t>(left, Range::kMaxLen - static_cast<uint32_t>(last.len));
      last.len += more;
      c += more, e += more, left -= more;
    }
  }
  // What the last range had no room for goes into new ones of at most kMaxLen each, so one insert
  // can span several ranges; remove_elems undoes that from the back.
  while (left > 0) {
    const uint32_t part = std::min(left, Range::kMaxLen);
    rs.push_back(Range{c, part, e, obj});
    c += part, e += part, left -= part;
  }
  return elem;
}

// The new object takes the id of the op that makes it. `key` is null for an object held by a
// sequence. A tag that is neither map nor list makes a text, so callers test tag_is_make first.
Status State::create_obj(uint8_t tag, PackedId id, uint32_t parent, const uint64_t* key) {
  ObjType t = tag == kMakeMap ? ObjType::Map : tag == kMakeList ? ObjType::List : ObjType::Text;
  if (objs.size() >= Obj::kMaxObjs) return err("too many objects");
  uint32_t idx = static_cast<uint32_t>(objs.size());
  if (!obj_index.put_new(id, idx, objs)) return err("object created twice");
  if (t == ObjType::Map) {
    objs.emplace_back(t, id, static_cast<uint32_t>(maps.size()));
    maps.emplace_back();
  } else {
    // The 0 is no place in seqs yet: own_seq sets the real one at the first insert.
    objs.emplace_back(t, id, 0);
  }
  objs.back().parent = parent;
  if (key) {
    objs.back().parent_key = *key;
    objs.back().keyed = true;
  }
  if (undo.recording) undo.steps.push_back(Undo{Undo::kObjMade, idx, 0, id, 0, 0});
  return {};
}

// A put or delete hides just the values its preds name, so values put concurrently stay live
// beside the new one. With A and B live, a put naming only A hides A and adds itself: the live
// count goes 2, 1, 2.
inline Status State::apply_map_op(const History& h, const OpRec& op, uint32_t obj, const PackedId* preds, PackedId id) {
  if (objs[obj].type() != ObjType::Map) return err("map op on a sequence");
  const uint64_t ctr = id_ctr(id);
  MapObj& m = *map_of(obj);
  std::string_view key = h.store.pooled(op.a);
  touch_key(obj, key);
  bool added = false;
  KeyMap::Entry* entry = m.keys.find_or_add(h.store.pool, op.a, &added);
  // A put of a new key with nothing before it (a record's every field) is
  // taken back in one step with its value: kValueAdded notes the key made.
  const bool made_with_value = added && op.action == kMapPut && span_len(op.b) == 0;
  if (added && !made_with_value && undo.recording) undo.steps.push_back(Undo{Undo::kKeyMade, obj, 0, 0, 0, op.a});
  KeyState& ks = entry->state;
  const uint32_t live_before = ks.live();
  for (uint32_t k = 0; k < span_len(op.b); ++k) {
    PackedId p = preds[span_off(op.b) + k];
    if (id_ctr(p) >= ctr) return err("op refers to a later op");
    MapOp* f = find_value(h, ks.ops, p);
    if (!f) return err("op refers to an unknown op");
    // An increment adds to each counter it names, even one already hidden, and leaves the live
    // count alone.
    if (op.action == kMapInc) {
      if (f->tag != kCounter) return err("increment of a value that is no counter");
      f->num += op.val;
      if (undo.recording) undo.steps.push_back(Undo{Undo::kIncAdded, obj, 0, p, op.val, op.a});
    } else if (!f->dead) {
      f->dead = true;
      ks.add_live(-1);
      if (undo.recording) undo.steps.push_back(Undo{Undo::kValueHidden, obj, 0, p, 0, op.a});
    }
  }
  if (op.action == kMapPut) {
    MapOp nv;
    nv.id = id;
    nv.tag = op.vtag;
    nv.num = op.val;
    // Where create_obj, below, puts the object.
    if (tag_is_make(op.vtag)) nv.num = objs.size();
    ks.ops.insert(value_place(h, ks.ops, id), std::move(nv));
    ks.add_live(1);
    if (undo.recording) undo.steps.push_back(Undo{Undo::kValueAdded, obj, 0, id, made_with_value ? 1u : 0u, op.a});
  }
  // live_keys counts keys, not values, so it moves only when the key goes from no live value to
  // some, or back. A put that replaces the single live value goes 1, 0, 1 and changes nothing
  // here.
  if (live_before == 0 && ks.live() > 0) ++m.live_keys;
  if (live_before > 0 && ks.live() == 0) --m.live_keys;
  // Last: creating an object may move `objs`.
  if (op.action == kMapPut && tag_is_make(op.vtag)) return create_obj(op.vtag, id, obj, &op.a);
  return {};
}

Status State::apply_op(const History& h, const OpRec& op, const PackedId* preds, const MarkRec* marks, PackedId id) {
  const uint32_t obj = obj_index.find(op.obj, objs);
  if (obj == kNone) return err("op on an unknown object");
  return apply_op_to(h, obj, op, preds, marks, id);
}

// For callers that already hold the object's index, which must belong to op.obj. `preds` is read
// by the map ops alone and `marks` by kMark alone.
Status State::apply_op_to(const History& h, uint32_t obj, const OpRec& op, const PackedId* preds, const MarkRec* marks,
                          PackedId id) {
  assert(objs[obj].id == op.obj);
  switch (op.action) {
    case kMapPut:
    case kMapDel:
    case kMapInc: return apply_map_op(h, op, obj, preds, id);
    case kSeqIns: return apply_insert(h, op, obj, id);
    case kSeqDel: return apply_delete(h, op, obj, id);
    case kSeqSet: return apply_set(h, op, obj, id);
    case kMark: return apply_mark(h, op, obj, marks, id);
    default: return err("unknown op");
  }
}

// The greatest id wins, whatever order the sets arrive in: a set whose id is not greater than the
// current winner's leaves the value as it is. The tree is not changed, only the element's slot in
// list_vals.
Status State::apply_set(const History& h, const OpRec& op, uint32_t obj, PackedId id) {
  if (objs[obj].type() != ObjType::List) return err("set on something that is no list");
  if (id_ctr(op.a) >= id_ctr(id)) return err("op refers to a later op");
  touch_seq(obj);
  uint32_t e = lookup_elem(op.a, obj);
  if (e == kNone) return err("set of an unknown element");
  SeqTree& t = seq_of(obj)->tree;
  Loc l = t.find_atom(e, op.a, list_elem_leaf);
  if (l.leaf == kNone) return err("set of an unknown element");
  const uint32_t vi = t.item(l).content + l.off;
  ListVal& lv = list_vals[vi];
  if (h.greater(id, lv.winner)) {
    if (undo.recording) {
      // The whole old value, winner included, is saved in undo.vals; the step's num is its place
      // there and its atom field holds the slot.
      undo.steps.push_back(Undo{Undo::kListSet, obj, vi, 0, undo.vals.size(), 0});
      undo.vals.push_back(lv);
    }
    lv.winner = id;
    lv.tag = op.vtag;
    lv.num = op.val;
  }
  // Made even when the set lost, as later ops may still name this object.
  if (tag_is_make(op.vtag)) VESK_TRY(create_obj(op.vtag, id, obj, nullptr));
  return {};
}

// Only checks the anchors and stores the mark; which mark wins over which text is worked out by
// Engine::paint when marks are read.
Status State::apply_mark(const History& h, const OpRec& op, uint32_t obj, const MarkRec* marks, PackedId id) {
  if (objs[obj].type() != ObjType::Text) return err("mark on something that is no text");
  touch_seq(obj);
  const MarkRec& m = marks[op.b];
  for (int side = 0; side < 2; ++side) {
    uint8_t kind = side ? m.end_kind : m.start_kind;
    PackedId at = side ? m.end : m.start;
    // Kind 0 names no element: anchor_pos takes it as the start or end of the text.
    if (!kind) continue;
    if (id_ctr(at) >= id_ctr(id)) return err("mark refers to a later op");
    if (lookup_elem(at, obj) == kNone) return err("mark on an unknown element");
  }
  MarkState ms;
  ms.id = id;
  ms.name = std::string(h.store.pooled(op.a));
  ms.tag = op.vtag;
  ms.num = op.val;
  ms.anchors = m;
  this->marks.push(obj, std::move(ms));
  if (undo.recording) undo.steps.push_back(Undo{Undo::kMarkAdded, obj, 0, 0, 0, 0});
  return {};
}

// A text insert adds a run of op.width characters, a list insert exactly one value. An origin with
// counter 0 means the front of the sequence.
Status State::apply_insert(const History& h, const OpRec& op, uint32_t obj, PackedId id) {
  Obj& o = objs[obj];
  if (o.type() == ObjType::Map) return err("insert into a map");
  const bool text = o.type() == ObjType::Text;
  if (text != (op.vtag == kChars)) return err("insert of the wrong kind");
  touch_seq(obj);
  if (!text && op.width != 1) return err("insert of the wrong kind");
  uint32_t origin_elem = kNone;
  if (id_ctr(op.a) != 0) {
    if (id_ctr(op.a) >= id_ctr(id)) return err("op refers to a later op");
    origin_elem = lookup_elem(op.a, obj);
    if (origin_elem == kNone) return err("insert after an unknown element");
  }
  Item it{};
  it.atom = add_elems(id, op.width, obj);
  if (it.atom == kNone) return err("too many elements");
  it.id = id;
  it.len = op.width;
  it.vis = 1;
  if (text) {
    it.content = span_off(op.val);
    it.bytes = span_len(op.val);
  } else {
    // For a list, content is a place in list_vals; for a text it is an offset in the pool.
    it.content = static_cast<uint32_t>(list_vals.size());
    ListVal lv;
    lv.winner = id;
    lv.tag = op.vtag;
    lv.num = op.val;
    list_vals.push_back(std::move(lv));
  }
  integrate(h, own_seq(obj).tree, seq_env(h, obj), op.a, origin_elem, it, text);
  // The step names the elements by number and width, not by tree item, since integrate may have
  // joined them to the item before.
  if (undo.recording) undo.steps.push_back(Undo{Undo::kElemsAdded, obj, it.atom, id, op.width, 0});
  if (tag_is_make(op.vtag)) VESK_TRY(create_obj(op.vtag, id, obj, nullptr));
  return {};
}

// Places the item after its origin, past the items with greater ids and before the first whose id
// is not greater. After an origin followed by ids 9 and 4, an item with id 7 lands between them.
// This keeps concurrent inserts at one spot in the same order for everyone.
void State::integrate(const History& h, SeqTree& t, const SeqEnv& env, PackedId origin, uint32_t origin_elem,
                      const Item& it, bool text) {
  Loc cur;
  if (origin_elem != kNone) {
    Loc l = t.find_atom(origin_elem, origin, *env.atom_leaf);
    const Item& oi = t.item(l);
    // The origin is inside an item, so its next element is in the same item. If the new id is
    // greater, the item is cut there; if not, the rest of the item is passed over and the walk
    // goes on from the next one.
    if (l.off + 1 < oi.len) {
      if (h.greater(it.id, oi.elem_id(l.off + 1))) {
        Loc tail = t.split(Loc{l.leaf, l.idx, l.off + 1}, env);
        t.insert(tail.leaf, tail.idx, it, env);
        return;
      }
    } else {
      Loc nx = l;
      bool has_next = t.next_item(&nx);
      if (!has_next || h.greater(it.id, t.item(nx).id)) {
        // An insert that carries on from its origin joins the origin's item where can_extend
        // allows, so a typed run need not cost an item per op.
        if (can_extend(oi, it, text)) t.extend(l, it.len, it.bytes, env);
        else t.insert(l.leaf, l.idx + 1, it, env);
        return;
      }
    }
    cur = l;
  } else {
    // Leaves may be empty after an undo: the first item is what counts.
    if (!t.first_item(&cur)) {
      t.insert(t.first_leaf(), 0, it, env);
      return;
    }
    if (h.greater(it.id, t.item(cur).id)) {
      t.insert(cur.leaf, 0, it, env);
      return;
    }
  }
  // `last` keeps the item before `cur`, to insert after it when the walk runs off the end.
  Loc last = cur;
  while (t.next_item(&cur)) {
    if (h.greater(it.id, t.item(cur).id)) {
      t.insert(cur.leaf, cur.idx, it, env);
      return;
    }
    last = cur;
  }
  t.insert(last.leaf, last.idx + 1, it, env);
}

// Hides op.width elements with consecutive counters from op.a on. They may be spread over several
// items, so each round handles what one item holds: width 5 starting at offset 1 of a 4-long item
// hides 3, then looks up the target 3 counters on for the other 2.
Status State::apply_delete(const History& h, const OpRec& op, uint32_t obj, PackedId id) {
  if (objs[obj].type() == ObjType::Map) return err("delete of a map element");
  touch_seq(obj);
  SeqTree& t = seq_of(obj)->tree;
  const SeqEnv env = seq_env(h, obj);
  uint64_t remaining = op.width;
  PackedId target = op.a;
  while (remaining > 0) {
    if (id_ctr(target) >= id_ctr(id) || id_ctr(target) > kMaxCounter) return err("op refers to a later op");
    uint32_t e = lookup_elem(target, obj);
    if (e == kNone) return err("delete of an unknown element");
    Loc l = t.find_atom(e, target, *env.atom_leaf);
    if (l.leaf == kNone) return err("delete of an unknown element");
    uint32_t avail = t.item(l).len - l.off;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(avail, remaining));
    // Elements already hidden count towards the width but are not logged, so a take-back does not
    // show what an earlier delete hid.
    if (t.item(l).vis) {
      // Cuts out exactly the piece to hide: for offset 3 and n 4 in a 10-long item, the cuts leave
      // 3, 4 and 3. The piece is found again as the item before the tail, not assumed unmoved by
      // the second cut.
      if (l.off > 0) l = t.split(l, env);
      if (n < t.item(l).len) {
        Loc tail = t.split(Loc{l.leaf, l.idx, n}, env);
        l = t.prev_item(tail);
      }
      t.set_visible(l, false);
      if (undo.recording) undo.steps.push_back(Undo{Undo::kElemsHidden, obj, t.item(l).atom, t.item(l).id, n, 0});
    }
    remaining -= n;
    // The counter sits above the actor bits of an id, so this moves it on by n and keeps the
    // actor.
    target += static_cast<uint64_t>(n) << kActorBits;
  }
  return {};
}

// Ops carry no id of their own: each takes op.width counters from start_op on. Starting at 10 with
// widths 1, 5 and 1, the ids have counters 10, 11 and 16.
Status State::apply_change(const History& h, const ChangeView& c) {
  uint64_t ctr = c.start_op;
  for (const OpRec& op : c.ops) {
    VESK_TRY(apply_op(h, op, c.preds.data(), c.marks.data(), pack_id(ctr, c.actor)));
    ctr += op.width;
  }
  return {};
}

void State::take_back(const History& h) {
  for (size_t k = undo.steps.size(); k-- > 0;) {
    const Undo& u = undo.steps[k];
    switch (u.kind) {
      case Undo::kKeyMade:
      case Undo::kValueAdded:
      case Undo::kValueHidden:
      case Undo::kIncAdded: take_back_map(h, u); break;
      case Undo::kObjMade:
        // The index entry goes first, while objs still holds the object.
        obj_index.erase(objs.back().id, objs);
        // Its own sequence, if it got one, went with the kSeqMade after this.
        if (objs.back().type() == ObjType::Map) maps.pop_back();
        objs.pop_back();
        break;
      case Undo::kElemsAdded:
        touch_seq(u.obj);
        remove_elems(h, u);
        break;
      case Undo::kElemsHidden: {
        touch_seq(u.obj);
        SeqTree& t = seq_of(u.obj)->tree;
        // Ops applied since may have cut the hidden run, so it is shown again item by item, with
        // element number and id moving on together.
        for (uint64_t done = 0; done < u.num;) {
          const uint32_t atom = u.atom + static_cast<uint32_t>(done);
          Loc l = t.find_atom(atom, u.id + (done << kActorBits), elem_table(objs[u.obj].type()));
          t.set_visible(l, true);
          done += t.item(l).len;
        }
        break;
      }
      case Undo::kListSet:
        touch_seq(u.obj);
        list_vals[u.atom] = std::move(undo.vals[u.num]);
        break;
      case Undo::kMarkAdded:
        touch_seq(u.obj);
        marks.pop(u.obj);
        break;
      case Undo::kSeqMade: {
        Obj& o = objs[u.obj];
        o.seq_made = false;
        seqs.pop_back();
        break;
      }
    }
  }
  undo.clear();
}

// Undoes one logged map step. Increments are subtracted and hidden values revived, with the live
// counts kept by the same rule as in apply_map_op.
void State::take_back_map(const History& h, const Undo& u) {
  const std::string_view key = h.store.pooled(u.key);
  touch_key(u.obj, key);
  MapObj& m = *map_of(u.obj);
  if (u.kind == Undo::kKeyMade) {
    KeyMap::Entry* entry = m.keys.find(h.store.pool, key);
    // The key goes only if no value is left under it.
    if (entry && entry->state.ops.empty()) m.keys.erase(h.store.pool, entry);
    return;
  }
  KeyMap::Entry* entry = m.keys.find(h.store.pool, key);
  KeyState& ks = entry->state;
  const uint32_t live_before = ks.live();
  MapOp* f = find_value(h, ks.ops, u.id);
  if (u.kind == Undo::kValueAdded) {
    if (!f->dead) ks.add_live(-1);
    ks.ops.erase(f);
  } else if (u.kind == Undo::kValueHidden) {
    f->dead = false;
    ks.add_live(1);
  } else {
    f->num -= u.num;
  }
  if (live_before == 0 && ks.live() > 0) ++m.live_keys;
  if (live_before > 0 && ks.live() == 0) --m.live_keys;
  // A value its key was made with takes the key with it.
  if (u.kind == Undo::kValueAdded && u.num && ks.ops.empty()) m.keys.erase(h.store.pool, entry);
}

// Steps are undone newest first, so these elements are the last of their table, and of their
// actor's ranges. Cutting both at the tail is right only in that order.
void State::remove_elems(const History& h, const Undo& u) {
  SeqTree& t = seq_of(u.obj)->tree;
  const SeqEnv env = seq_env(h, u.obj);
  const uint32_t end = u.atom + static_cast<uint32_t>(u.num);
  for (uint32_t a = u.atom; a < end;) {
    const uint32_t leaf = t.leaf_of(a, *env.atom_leaf);
    const SeqTree::Leaf& lf = t.leaf(leaf);
    uint32_t i = 0;
    while (!(a >= lf.items[i].atom && a - lf.items[i].atom < lf.items[i].len)) ++i;
    // A copy, as its old length is needed after the item is cut.
    const Item it = lf.items[i];
    if (it.atom < a) {
      // The insert had extended an older item: for an item from 100 of length 8 and a first
      // element 105, the first 5 stay.
      t.truncate(Loc{leaf, i, 0}, a - it.atom, env);
    } else {
      t.remove(Loc{leaf, i, 0});
    }
    a = it.atom + it.len;
  }
  env.atom_leaf->set_size(u.atom);
  // The last elements of the actor's ranges: the tail of one, or several.
  auto& rs = ranges[id_actor(u.id)];
  for (uint64_t left = u.num; left > 0;) {
    Range& last = rs.back();
    const uint64_t take = std::min<uint64_t>(left, last.len);
    last.len -= take;
    left -= take;
    if (last.len == 0) rs.pop_back();
  }
  // A list insert added one value, the last of list_vals; a text's characters are in the pool.
  if (objs[u.obj].type() == ObjType::List) list_vals.pop_back();
}

}  // namespace crdt::detail
