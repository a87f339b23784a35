// Reads: objects resolved by id, values as callers see them, map entries,
// texts, and the borrowed reads of DocView.

#include "runtime/crdt/document.hpp"
#include "runtime/crdt/document_impl.hpp"

namespace crdt::detail {

// Answers reads by turning an ObjId into an index in state.objs and following it to map keys,
// sequence leaves or bytes in the pool. Document's methods take ids and return copies, while
// DocView's reads take ObjRef indexes and first check that the document still has the stamp the
// view was made at. Reads of many maps or texts go through walk_maps and walk_texts, which check
// the kind of each object before handing over any content, and prefetch memory ahead of the loop.
Result<uint32_t> Engine::resolve(const ObjId& id) const {
  if (id.is_root()) return uint32_t{0};
  if (id.counter > kMaxCounter) return err("unknown object");
  // A writer mostly names objects it made itself: its own actor is
  // compared before the actors are looked up by hash.
  uint32_t actor = tx.actor_idx;
  // actor_idx is kNone until the transaction's actor has written; the size test turns that away
  // before it is used as an index.
  if (actor >= hist.store.actors.size() || hist.store.actors[actor] != id.actor.bytes()) {
    auto a = hist.actor_index.find(id.actor.bytes());
    if (a == hist.actor_index.end()) return err("unknown object");
    actor = a->second;
  }
  uint32_t o = find_obj(pack_id(id.counter, actor));
  if (o == kNone) return err("unknown object");
  return o;
}

// The state is asked first, then the transaction's aliases, for an object whose op got a new id
// after the caller was given the old one. One alias step is followed, so an alias must lead
// straight to the id in the index.
uint32_t Engine::find_obj(PackedId id) const {
  uint32_t o = state.obj_index.find(id, state.objs);
  if (o == kNone) {
    auto al = tx.obj_alias.find(id);
    if (al != tx.obj_alias.end()) o = state.obj_index.find(al->second, state.objs);
  }
  return o;
}

// Resolves in two passes: the first packs the ids, the second looks them up. out[i] answers
// ids[i], and a single unknown id fails the whole call.
Result<std::vector<uint32_t>> Engine::resolve_many(std::span<const ObjId> ids) const {
  const size_t n = ids.size();
  std::vector<PackedId> packed(n);
  const std::string* actor_bytes = nullptr;
  uint32_t actor_at = 0;
  for (size_t i = 0; i < n; ++i) {
    const ObjId& id = ids[i];
    if (id.is_root()) continue;
    // The last actor looked up is remembered, so a run of ids by one actor costs one hash lookup.
    // The pointer is into `ids`, which outlives the loop.
    if (!actor_bytes || *actor_bytes != id.actor.bytes()) {
      auto a = hist.actor_index.find(id.actor.bytes());
      if (a == hist.actor_index.end()) return err("unknown object");
      actor_bytes = &id.actor.bytes();
      actor_at = a->second;
    }
    if (id.counter > kMaxCounter) return err("unknown object");
    packed[i] = pack_id(id.counter, actor_at);
  }
  // A find is quick once its slot is in memory: the slots are asked for
  // far enough ahead to cover the wait for memory.
  constexpr size_t kAhead = 24;
  const IdIndex& index = state.obj_index;
  for (size_t i = 0; i < std::min(n, kAhead); ++i) index.prefetch(packed[i]);
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    // Together with the loop above, each slot is asked for once: slots 0 to 23 up front, then slot
    // i + 24 at step i.
    if (i + kAhead < n) index.prefetch(packed[i + kAhead]);
    if (ids[i].is_root()) {
      out[i] = 0;
    } else {
      // The same fallback to aliases as in find_obj.
      uint32_t o = index.find(packed[i], state.objs);
      if (o == kNone) {
        auto al = tx.obj_alias.find(packed[i]);
        if (al != tx.obj_alias.end()) o = index.find(al->second, state.objs);
      }
      if (o == kNone) return err("unknown object");
      out[i] = o;
    }
  }
  return out;
}

// want_seq lets both lists and texts through, so callers that need a text check the kind once
// more.
Result<uint32_t> Engine::resolve_type(const ObjId& id, bool want_map, bool want_seq) const {
  VESK_ASSIGN_OR_RETURN(uint32_t idx, resolve(id));
  ObjType t = state.objs[idx].type();
  if (want_map && t != ObjType::Map) return err("not a map");
  if (want_seq && t == ObjType::Map) return err("not a list or text");
  return idx;
}

// Both orders give the same entries; the walk as kept just skips the ordering. The room reserved
// is live_keys, as the table can also hold keys whose values are all hidden.
Result<std::vector<std::pair<std::string, Value>>> Engine::map_entries(const ObjId& map, bool in_order) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, resolve_type(map, true, false));
  std::vector<std::pair<std::string, Value>> out;
  const MapObj& m = *state.map_of(obj);
  out.reserve(m.live_keys);
  auto add = [&](std::string_view key, const KeyState& ks) { add_entry(out, key, ks); };
  if (in_order) m.keys.walk_in_order(hist.store.pool, add);
  else m.keys.walk_as_kept(hist.store.pool, add);
  return out;
}

// Nothing is copied: a string's bytes point into the pool, so the view holds only while the
// document stays unchanged.
ValueView Engine::value_view(const MapOp& m) const {
  // Each kind keeps its value in one member: a scalar's bits, a string's
  // bytes in the pool, a made object's place.
  ValueView v;
  auto bits = [&](ValueKind kind, uint64_t b) {
    v.kind = kind;
    v.bits = b;
    return v;
  };
  auto bytes = [&](ValueKind kind) {
    v.kind = kind;
    v.bytes = hist.store.pooled(m.num);
    return v;
  };
  auto made = [&](ValueKind kind) {
    v.kind = kind;
    v.obj = child_ref(m);
    return v;
  };
  switch (m.tag) {
    case kFalse: return bits(ValueKind::Bool, 0);
    case kTrue: return bits(ValueKind::Bool, 1);
    case kInt: return bits(ValueKind::Int, m.num);
    case kUint: return bits(ValueKind::Uint, m.num);
    case kFloat: return bits(ValueKind::Float, m.num);
    case kCounter: return bits(ValueKind::Counter, m.num);
    case kTimestamp: return bits(ValueKind::Timestamp, m.num);
    case kStr: return bytes(ValueKind::Str);
    case kBytes: return bytes(ValueKind::Bytes);
    case kMakeMap: return made(ValueKind::Map);
    case kMakeList: return made(ValueKind::List);
    case kMakeText: return made(ValueKind::Text);
    default: return v;  // null
  }
}

// Two passes over the maps. The first checks that each is a map and adds up the live keys, so a
// wrong kind fails before begin or add is called and reserve is called once with the total. The
// second calls begin(i) and then add for the keys of map i. The indexes at(i) gives must be valid
// places in state.objs.
template <class At, class Reserve, class Begin, class Add>
Status Engine::walk_maps(size_t n, At&& at, Reserve&& reserve, Begin&& begin, Add&& add) const {
  constexpr size_t kAhead = 8;
  constexpr size_t kCountAhead = 16;
  // For a few maps the first pass asks for each key table and the second relies on that; for many,
  // what was asked for early may be gone from the cache, so the second pass asks again shortly
  // before each read.
  const bool few = n <= kFewObjects;
  for (size_t i = 0; i < std::min(n, kCountAhead); ++i) prefetch_obj(at(i));
  size_t live = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kCountAhead < n) prefetch_obj(at(i + kCountAhead));
    // The keys of a map half as far ahead, whose object is read by now.
    if (i + kCountAhead / 2 < n) prefetch_keys(at(i + kCountAhead / 2));
    const Obj& o = state.objs[at(i)];
    if (o.type() != ObjType::Map) return err("not a map");
    live += state.map_of(o)->live_keys;
    if (few) state.map_of(o)->keys.prefetch();
  }
  reserve(live);
  if (!few) {
    for (size_t i = 0; i < std::min(n, kAhead); ++i) prefetch_obj(at(i));
    for (size_t i = 0; i < std::min(n, kAhead / 2); ++i) state.map_of(at(i))->keys.prefetch();
  }
  for (size_t i = 0; i < n; ++i) {
    if (!few) {
      // Finding a key table means reading the object's record, so records are asked for 8 ahead
      // and tables 4 ahead: at step 0, record 8 and table 4, whose record was asked for before the
      // loop.
      if (i + kAhead < n) prefetch_obj(at(i + kAhead));
      if (i + kAhead / 2 < n) state.map_of(at(i + kAhead / 2))->keys.prefetch();
    }
    begin(i);
    state.map_of(at(i))->keys.walk_in_order(hist.store.pool, add);
  }
  return {};
}

// Reaching a text's bytes takes four dependent loads: record, sequence, first leaf, bytes. They
// are asked for 16, 12, 8 and 4 texts ahead, so each stage reads what an earlier one has fetched.
// The kinds are checked in a pass of their own, so an error comes before the first read call.
template <class At, class Read>
Status Engine::walk_texts(size_t n, At&& at, Read&& read) const {
  constexpr size_t kObjAhead = 16, kSeqAhead = 12, kLeafAhead = 8, kBytesAhead = 4;
  auto ask_seq = [this](uint32_t o) { __builtin_prefetch(state.seq_of(o)); };
  // For a few texts, each one's sequence is asked for as its kind is
  // checked (its record is in then); for many, a few ahead of the read.
  const bool few = n <= kFewObjects;
  for (size_t i = 0; i < std::min(n, kObjAhead); ++i) prefetch_obj(at(i));
  for (size_t i = 0; i < n; ++i) {
    if (i + kObjAhead < n) prefetch_obj(at(i + kObjAhead));
    const ObjType t = state.objs[at(i)].type();
    if (t == ObjType::Map) return err("not a list or text");
    if (t != ObjType::Text) return err("not a text");
    if (few) ask_seq(at(i));
  }
  auto ask_leaf = [this](uint32_t o) {
    const SeqTree& t = state.seq_of(o)->tree;
    // Just the first leaf, and below its first item's bytes, are asked for; the rest of a long
    // text is read without a prefetch.
    __builtin_prefetch(&t.leaf(t.first_leaf()));
  };
  auto ask_bytes = [this](uint32_t o) {
    const SeqTree& t = state.seq_of(o)->tree;
    const SeqTree::Leaf& lf = t.leaf(t.first_leaf());
    // A leaf can be empty, and then there is no first item to follow.
    if (lf.n > 0) __builtin_prefetch(hist.store.pool.data() + lf.items[0].content);
  };
  if (!few) {
    for (size_t i = 0; i < std::min(n, kObjAhead); ++i) prefetch_obj(at(i));
    for (size_t i = 0; i < std::min(n, kSeqAhead); ++i) ask_seq(at(i));
  }
  for (size_t i = 0; i < std::min(n, kLeafAhead); ++i) ask_leaf(at(i));
  for (size_t i = 0; i < std::min(n, kBytesAhead); ++i) ask_bytes(at(i));
  for (size_t i = 0; i < n; ++i) {
    if (!few) {
      if (i + kObjAhead < n) prefetch_obj(at(i + kObjAhead));
      if (i + kSeqAhead < n) ask_seq(at(i + kSeqAhead));
    }
    if (i + kLeafAhead < n) ask_leaf(at(i + kLeafAhead));
    if (i + kBytesAhead < n) ask_bytes(at(i + kBytesAhead));
    read(i, at(i));
  }
  return {};
}

// Appends to what `out` already holds. Hidden items are skipped in both walks, so the size
// reserved matches the bytes added.
void Engine::append_text(uint32_t obj, std::string& out) const {
  const SeqTree& t = state.seq_of(obj)->tree;
  // The size first, so that the text is made in one allocation.
  size_t bytes = 0;
  for (uint32_t leaf = t.first_leaf(); leaf != kNone; leaf = t.leaf(leaf).next) {
    const SeqTree::Leaf& lf = t.leaf(leaf);
    for (uint32_t i = 0; i < lf.n; ++i)
      if (lf.items[i].vis) bytes += lf.items[i].bytes;
  }
  out.reserve(out.size() + bytes);
  for (uint32_t leaf = t.first_leaf(); leaf != kNone; leaf = t.leaf(leaf).next) {
    const SeqTree::Leaf& lf = t.leaf(leaf);
    for (uint32_t i = 0; i < lf.n; ++i) {
      const Item& it = lf.items[i];
      if (it.vis) out.append(hist.store.pool.data() + it.content, it.bytes);
    }
  }
}

}  // namespace crdt::detail

namespace crdt {

using namespace detail;

// ---- reads ----

Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  // A key that was never written and a key whose values are all hidden both give an empty
  // optional, not an error.
  const KeyState* ks = impl_->state.key_state(impl_->hist.store.pool, obj, key);
  if (const MapOp* m = ks ? Impl::first_live(*ks) : nullptr) return std::optional<Value>(impl_->map_value(*m));
  return std::optional<Value>();
}

// Gives more than one value when puts were concurrent, since a put hides only the values it names.
// They come in the order the key's ops are kept.
Result<std::vector<Value>> Document::get_all(const ObjId& map, std::string_view key) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  std::vector<Value> out;
  if (const KeyState* ks = impl_->state.key_state(impl_->hist.store.pool, obj, key))
    for (const MapOp& m : ks->ops) {
      // With ops hidden, live, live, hidden and a live count of 2, the loop stops before it looks
      // at the fourth.
      if (out.size() == ks->live()) break;  // the rest are hidden
      if (!m.dead) out.push_back(impl_->map_value(m));
    }
  return out;
}

Result<std::vector<std::string>> Document::keys(const ObjId& map) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  std::vector<std::string> out;
  const MapObj& m = *impl_->state.map_of(obj);
  out.reserve(m.live_keys);
  m.keys.walk_in_order(impl_->hist.store.pool, [&](std::string_view key, const KeyState& ks) {
    // The table can keep a key whose values are all hidden; it is no key to the caller.
    if (ks.live() > 0) out.emplace_back(key);
  });
  return out;
}

Result<std::vector<std::pair<std::string, Value>>> Document::entries(const ObjId& map) const {
  return impl_->map_entries(map, true);
}

Result<std::vector<std::pair<std::string, Value>>> Document::entries_unordered(const ObjId& map) const {
  return impl_->map_entries(map, false);
}

// The entries of all the maps are in one vector, and those of map i run from begin[i] up to
// begin[i + 1]. Maps with 2, 0 and 3 entries give begin 0, 2, 2, 5; the push after the walk adds
// the closing 5.
Result<MapsEntries> Document::entries_of(std::span<const ObjId> maps) const {
  const Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(std::vector<uint32_t> at, d.resolve_many(maps));
  MapsEntries out;
  out.begin.reserve(at.size() + 1);
  VESK_TRY(d.walk_maps(
      at.size(), [&at](size_t i) { return at[i]; }, [&](size_t live) { out.entries.reserve(live); },
      [&](size_t) { out.begin.push_back(out.entries.size()); },
      [&](std::string_view key, const KeyState& ks) { d.add_entry(out.entries, key, ks); }));
  out.begin.push_back(out.entries.size());
  return out;
}

// The index counts visible elements only, and one past the end gives an empty optional, not an
// error.
Result<std::optional<Value>> Document::get_at(const ObjId& list, uint64_t index) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(list, false, true));
  const Impl& d = *impl_;
  const SeqTree& t = d.state.seq_of(obj)->tree;
  if (index >= t.visible()) return std::optional<Value>();
  Loc l = t.find_visible(index);
  const Item& it = t.item(l);
  if (d.state.objs[obj].type() == ObjType::Text) {
    std::string_view run = d.hist.store.pool.view(it.content, it.bytes);
    // An item's text is found by character but stored as UTF-8, so both ends are turned into byte
    // offsets. In "aéb", offset 1 gives bytes 1 to 3, the two bytes of "é".
    size_t b = utf8_offset(run, l.off);
    size_t e = utf8_offset(run, l.off + 1);
    Value v;
    v.v = Scalar(std::string(run.substr(b, e - b)));
    return std::optional<Value>(std::move(v));
  }
  // The values of one list item lie side by side in list_vals, from its content on.
  return std::optional<Value>(d.list_value(d.state.list_vals[it.content + l.off]));
}

// A text reads as a list of one-character strings, a list as its values; hidden items are left out
// of both.
Result<std::vector<Value>> Document::list_items(const ObjId& list) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(list, false, true));
  const Impl& d = *impl_;
  const SeqTree& t = d.state.seq_of(obj)->tree;
  std::vector<Value> out;
  const bool text = d.state.objs[obj].type() == ObjType::Text;
  for (uint32_t leaf = t.first_leaf(); leaf != kNone; leaf = t.leaf(leaf).next) {
    const SeqTree::Leaf& lf = t.leaf(leaf);
    for (uint32_t i = 0; i < lf.n; ++i) {
      const Item& it = lf.items[i];
      if (!it.vis) continue;
      if (text) {
        std::string_view run = d.hist.store.pool.view(it.content, it.bytes);
        size_t b = 0;
        for (uint32_t k = 0; k < it.len; ++k) {
          // Measured from the end of the last character, not from the start of the run, so the run
          // is gone through once rather than again for each character.
          size_t e = utf8_offset(run.substr(b), 1) + b;
          Value v;
          v.v = Scalar(std::string(run.substr(b, e - b)));
          out.push_back(std::move(v));
          b = e;
        }
      } else {
        for (uint32_t k = 0; k < it.len; ++k) out.push_back(d.list_value(d.state.list_vals[it.content + k]));
      }
    }
  }
  return out;
}

// Counts what a reader sees: a map's keys with a live value, or a sequence's visible elements,
// which for a text are characters and not bytes.
Result<uint64_t> Document::length(const ObjId& obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t o, impl_->resolve(obj));
  const auto& ob = impl_->state.objs[o];
  if (ob.type() == ObjType::Map) return uint64_t{impl_->state.map_of(ob)->live_keys};
  return impl_->state.seq_of(ob)->tree.visible();
}

Result<std::string> Document::text(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  if (impl_->state.objs[obj].type() != ObjType::Text) return err("not a text");
  return impl_->text_of(obj);
}

// out[i] is the text of text_objs[i]. One unknown id or one object of another kind fails the whole
// call.
Result<std::vector<std::string>> Document::texts(std::span<const ObjId> text_objs) const {
  const Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(std::vector<uint32_t> at, d.resolve_many(text_objs));
  std::vector<std::string> out(at.size());
  VESK_TRY(d.walk_texts(
      at.size(), [&at](size_t i) { return at[i]; }, [&](size_t i, uint32_t obj) { d.append_text(obj, out[i]); }));
  return out;
}

// ---- borrowed reads ----

DocView::DocView(const Document& doc) : doc_(&doc), stamp_(stamp_now()) {}

// Every change a view's results could see moves one of these: a write adds
// a pending op (and its key or text to the pool), a commit a change, a
// rollback drops the pending ops, an import logs what it touched or starts a
// new state (a new epoch, as does a document moved onto this one).
DocView::Stamp DocView::stamp_now() const {
  const Document::Impl* d = doc_->impl_.get();
  if (!d) return Stamp{};
  return Stamp{d->state.touches.epoch(), d->state.touches.end(), d->hist.store.pool.size(), d->hist.size(),
               d->tx.ops.size()};
}

// Without an impl_ the stamp is an empty one, which could equal the empty stamp of a view made in
// that state, so impl_ is tested as well.
bool DocView::fresh() const { return doc_->impl_ && stamp_now() == stamp_; }

// Each read of the view starts here, because an ObjRef is a bare index that means something only
// in the state it was taken from.
Status DocView::check() const {
  if (!fresh()) return err("the document changed since this view was made");
  return {};
}

// Pays for the id lookup once; later reads through the ObjRef go straight to the object. Its kind
// is not checked until then.
Result<ObjRef> DocView::ref(const ObjId& obj) const {
  VESK_TRY(check());
  VESK_ASSIGN_OR_RETURN(uint32_t at, doc_->impl_->resolve(obj));
  return ObjRef{at};
}

// `out` is added to, while `begin` is made anew with offsets into the whole of `out`: with 4
// entries already there, maps of 2 and 1 entries give 4, 6, 7. If an object is no map, `out` gains
// nothing and `begin` is left empty.
Status DocView::entries(std::span<const ObjRef> maps, std::vector<EntryView>& out, std::vector<size_t>& begin) const {
  VESK_TRY(check());
  const Document::Impl& d = *doc_->impl_;
  for (const ObjRef& m : maps)
    if (m.index >= d.state.objs.size()) return err("unknown object");
  begin.clear();
  begin.reserve(maps.size() + 1);
  VESK_TRY(d.walk_maps(
      maps.size(), [&maps](size_t i) { return maps[i].index; }, [&](size_t live) { out.reserve(out.size() + live); },
      [&](size_t) { begin.push_back(out.size()); },
      [&](std::string_view key, const KeyState& ks) { d.add_entry_view(out, key, ks); }));
  begin.push_back(out.size());
  return {};
}

// Reads a map in portions. `from` is a cursor over the keys as kept, not a count of entries:
// callers start at 0 and pass it back unchanged. True means keys are left to visit, though these
// may turn out to add nothing.
Result<bool> DocView::entries_kept(ObjRef map, size_t& from, size_t max, std::vector<EntryView>& out) const {
  VESK_TRY(check());
  const Document::Impl& d = *doc_->impl_;
  if (map.index >= d.state.objs.size()) return err("unknown object");
  const Obj& o = d.state.objs[map.index];
  if (o.type() != ObjType::Map) return err("not a map");
  const MapObj& m = *d.state.map_of(o);
  const size_t end = m.keys.size();
  size_t added = 0;
  for (; from < end && added < max; ++from) {
    const size_t before = out.size();
    m.keys.visit_kept(d.hist.store.pool, from,
                      [&](std::string_view key, const KeyState& ks) { d.add_entry_view(out, key, ks); });
    // Counted by how much `out` grew, as a visited key may add no entry; `max` limits entries, not
    // keys visited.
    added += out.size() - before;
  }
  return from < end;
}

// Each text is appended to the caller's string at the same position, which is not cleared first,
// so the pointers must be valid. The sizes, indexes and kinds are checked before a string is
// touched.
Status DocView::texts(std::span<const ObjRef> texts, std::span<std::string* const> out) const {
  VESK_TRY(check());
  if (out.size() != texts.size()) return err("as many texts and strings are needed");
  const Document::Impl& d = *doc_->impl_;
  for (const ObjRef& t : texts)
    if (t.index >= d.state.objs.size()) return err("unknown object");
  return d.walk_texts(
      texts.size(), [&texts](size_t i) { return texts[i].index; },
      [&](size_t i, uint32_t obj) { d.append_text(obj, *out[i]); });
}

Result<ObjType> Document::object_type(const ObjId& obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t o, impl_->resolve(obj));
  return impl_->state.objs[o].type();
}

}  // namespace crdt
