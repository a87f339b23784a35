// How one map key keeps its values, and a map's keys: the state's maps.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

// The values of the state keep a text or bytes scalar as its span of the
// history's pool (num), where the op that set it keeps it anyway: no copy to
// make, to free, or to make room for in every value. A value that made an
// object keeps the object's index in the state there instead, so that
// borrowed reads (DocView) reach it without a lookup of its id. A counter
// keeps its value there too, the increments added to it as they come (and
// taken off again by a rollback), in the two's complement of the value.
struct MapOp {
  PackedId id = 0;
  uint64_t num = 0;
  uint8_t tag = 0;
  bool dead = false;
  // Room the value leaves anyway: the map entry whose place (KeyOps) this
  // is keeps its key there (KeyMap), nowhere else.
  uint16_t spare16 = 0;
  uint32_t spare32 = 0;
};
static_assert(sizeof(MapOp) == 24, "nearly every map key keeps one in place");

// A key's values, read in descending op id. They are kept in ascending op
// id, so that a new value, whose id is nearly always the largest, goes at
// the end (a key put N times moves no value N times over); begin() and
// end() walk them from the end. The values ops hid stay (a later op may
// name them as a pred, an increment may still add to a hidden counter, and
// a rollback shows them again). Nearly every key holds one, which is
// kept in place: a large document has several keys per block, and a
// separate allocation for each value cost its load (and its teardown) more
// than the value itself. No op has id 0 (counters start at 1), which marks
// the place empty; two values or more are kept apart, with their count of
// live values, in a record the place then points to (id 0, tag kMany, the
// pointer in num). One value in place is live unless hidden; the spare room
// of the place is its owner's (KeyMap keeps the key there), and stays as it
// is whatever the place holds.
class KeyOps {
 public:
  using iterator = std::reverse_iterator<MapOp*>;
  using const_iterator = std::reverse_iterator<const MapOp*>;

  KeyOps() = default;
  ~KeyOps() { delete many(); }
  KeyOps(const KeyOps& o) : one_(o.one_) {
    if (const Many* m = o.many()) set_many(new Many(*m));
  }
  KeyOps& operator=(const KeyOps& o) {
    if (this != &o) *this = KeyOps(o);
    return *this;
  }
  KeyOps(KeyOps&& o) noexcept : one_(o.one_) { o.one_ = MapOp{}; }
  KeyOps& operator=(KeyOps&& o) noexcept {
    if (this != &o) {
      delete many();
      one_ = o.one_;
      o.one_ = MapOp{};
    }
    return *this;
  }

  // Descending op id.
  iterator begin() { return iterator(up_end()); }
  iterator end() { return iterator(up_begin()); }
  const_iterator begin() const { return const_iterator(up_end()); }
  const_iterator end() const { return const_iterator(up_begin()); }
  bool empty() const { return one_.id == 0 && one_.tag != kMany; }

  // Ascending op id, as kept.
  MapOp* up_begin() {
    Many* m = many();
    return m ? m->v.data() : &one_;
  }
  MapOp* up_end() {
    Many* m = many();
    return m ? m->v.data() + m->v.size() : &one_ + (one_.id != 0 ? 1 : 0);
  }
  const MapOp* up_begin() const { return const_cast<KeyOps*>(this)->up_begin(); }
  const MapOp* up_end() const { return const_cast<KeyOps*>(this)->up_end(); }

  // Inserts v (whose id is not 0) before pos (a place of the ascending
  // sequence, up_end() to append). The caller counts it live (add_live).
  void insert(const MapOp* pos, MapOp v) {
    if (empty()) {
      set_one(v);
      return;
    }
    const size_t at = static_cast<size_t>(pos - up_begin());
    Many* m = many();
    if (!m) {
      m = new Many();
      m->v.reserve(2);
      m->v.push_back(one_);
      m->v.back().spare16 = 0;
      m->v.back().spare32 = 0;
      m->live = one_.dead ? 0 : 1;
      set_many(m);
    }
    if (at == m->v.size()) m->v.push_back(v);
    else m->v.insert(m->v.begin() + static_cast<std::ptrdiff_t>(at), v);
  }
  // Erases the value at pos (a place of the ascending sequence), which the
  // caller no longer counts live.
  void erase(const MapOp* pos) {
    Many* m = many();
    if (!m) {
      set_one(MapOp{});
      return;
    }
    if (pos == m->v.data() + m->v.size() - 1) m->v.pop_back();
    else m->v.erase(m->v.begin() + (pos - m->v.data()));
    if (m->v.size() == 1) {
      const MapOp last = m->v[0];
      delete m;
      set_one(last);
    }
  }

  // The values no op hid.
  uint32_t live() const {
    const Many* m = many();
    return m ? m->live : (one_.id != 0 && !one_.dead ? 1 : 0);
  }
  // Counts `d` more (or fewer) values live, after one was added, hidden or
  // shown again, or before one is erased: one value in place counts itself.
  void add_live(int d) {
    if (Many* m = many()) m->live = static_cast<uint32_t>(static_cast<int64_t>(m->live) + d);
  }

  // The spare room of the place, for its owner.
  uint16_t& spare16() { return one_.spare16; }
  uint32_t& spare32() { return one_.spare32; }
  uint16_t spare16() const { return one_.spare16; }
  uint32_t spare32() const { return one_.spare32; }

 private:
  struct Many {
    std::vector<MapOp> v;
    uint32_t live = 0;
  };
  // The place's tag while the values are in a Many: no value's.
  static constexpr uint8_t kMany = 0xff;

  Many* many() const { return one_.id == 0 && one_.tag == kMany ? reinterpret_cast<Many*>(one_.num) : nullptr; }
  void set_many(Many* m) {
    MapOp p;
    p.tag = kMany;
    p.num = reinterpret_cast<uint64_t>(m);
    set_one(p);
  }
  void set_one(const MapOp& v) {
    const uint16_t s16 = one_.spare16;
    const uint32_t s32 = one_.spare32;
    one_ = v;
    one_.spare16 = s16;
    one_.spare32 = s32;
  }

  MapOp one_;  // the only value, or where the Many of two or more is
};

struct KeyState {
  KeyOps ops;
  // The values no op hid.
  uint32_t live() const { return ops.live(); }
  void add_live(int d) { ops.add_live(d); }
};
static_assert(sizeof(KeyState) == 24);

// A map's keys. A small map keeps its entries in one vector sorted by key: a
// block's map has a handful, and one allocation for them all is cheaper to
// build and to read than a node per key. From kLargeFrom keys on, the entries
// stay in the order they were added (an erased key's place is taken by the
// last entry), found through an open-addressing index by hash: the keys of a
// large map (block ids, say) mostly share a long prefix, which a search by
// comparison would read again and again. Their byte order is kept as a
// sorted array of entry numbers cut into chunks, so that adding a key moves
// at most one chunk. A large map that shrinks below kSmallBelow keys is small
// again. An entry keeps its key as the span of the history's pool where the
// op that made the key put it (the pool keeps it anyway, and a loaded
// history keeps each key there once): no map holds a copy of a key, which
// for the large maps keyed by record ids was as much as their entries. The
// span is in the spare room of the entry's values (KeyOps): its offset, and
// its length below kLongKey; a longer key's span is kept apart, by a large
// map, and a map stays large while it has one. The callers give the pool:
// the state does not keep its history.
class KeyMap {
 public:
  struct Entry {
    KeyState state;
  };
  static constexpr uint16_t kLongKey = 0xffff;
  static constexpr size_t kLargeFrom = 32;
  static constexpr size_t kSmallBelow = 16;
  static constexpr size_t kChunkMax = 512;  // entry numbers in a chunk of the byte order

  KeyMap() = default;
  KeyMap(const KeyMap& o) : entries_(o.entries_) {
    if (o.large_) large_ = std::make_unique<Large>(*o.large_);
  }
  KeyMap& operator=(const KeyMap& o) {
    if (this != &o) *this = KeyMap(o);
    return *this;
  }
  KeyMap(KeyMap&&) noexcept = default;
  KeyMap& operator=(KeyMap&&) noexcept = default;

  size_t size() const { return entries_.size(); }

  // Null when the key is not there. An entry stays where it is until the
  // next add or erase.
  Entry* find(const BigPool& pool, std::string_view key) {
    return const_cast<Entry*>(std::as_const(*this).find(pool, key));
  }
  const Entry* find(const BigPool& pool, std::string_view key) const {
    if (large_) {
      const uint32_t e = large_->slots[probe(pool, key, hash_of(key))].entry;
      return e == kNone ? nullptr : &entries_[e];
    }
    auto it = lower(pool, key);
    return it != entries_.end() && key_of(pool, *it) == key ? &*it : nullptr;
  }

  // The key whose bytes are `span` of the pool, added when it is not there
  // (then *added is set): a small map is searched once for both.
  Entry* find_or_add(const BigPool& pool, uint64_t span, bool* added) {
    const std::string_view key = view(pool, span);
    if (stays_small(span)) {
      const size_t at = static_cast<size_t>(lower(pool, key) - entries_.cbegin());
      if (at < entries_.size() && key_of(pool, entries_[at]) == key) return &entries_[at];
      *added = true;
      return insert_small(at, span);
    }
    if (Entry* e = find(pool, key)) return e;
    *added = true;
    return add(pool, span);
  }

  // The key, whose bytes are `span` of the pool, must not be there yet.
  Entry* add(const BigPool& pool, uint64_t span) {
    const std::string_view key = view(pool, span);
    if (!large_) {
      if (stays_small(span)) return insert_small(static_cast<size_t>(lower(pool, key) - entries_.cbegin()), span);
      to_large(pool);
    }
    if ((entries_.size() + 1) * 10 > large_->slots.size() * 7)
      resize_slots(large_->slots, large_->slots.size() * 2, [](const Slot& x) { return x.entry == kNone; });
    // Half again, as for a small map: a document's large maps (one per
    // field of a library's photographs, keyed by photograph id) hold an
    // entry per record each.
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + entries_.size() / 2);
    const auto e = static_cast<uint32_t>(entries_.size());
    entries_.push_back(make_entry(span));
    place(hash_of(key), e);
    order_insert(pool, e);
    return &entries_[e];
  }

  // `entry` must be one of this map's.
  void erase(const BigPool& pool, Entry* entry) {
    const auto e = static_cast<uint32_t>(entry - entries_.data());
    if (!large_) {
      entries_.erase(entries_.begin() + e);
      return;
    }
    if (entry->state.ops.spare16() == kLongKey) --large_->long_keys;
    const std::string_view key = key_of(pool, *entry);
    unindex(probe(pool, key, hash_of(key)));
    {
      auto [c, at] = order_pos(pool, key);
      std::vector<uint32_t>& chunk = large_->order[c];
      chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(at));
      if (chunk.empty()) large_->order.erase(large_->order.begin() + static_cast<std::ptrdiff_t>(c));
    }
    const auto last = static_cast<uint32_t>(entries_.size() - 1);
    if (e != last) {
      const std::string_view moved = key_of(pool, entries_[last]);
      large_->slots[probe(pool, moved, hash_of(moved))].entry = e;
      auto [c, at] = order_pos(pool, moved);
      large_->order[c][at] = e;
      entries_[e] = std::move(entries_[last]);
    }
    entries_.pop_back();
    if (entries_.size() < kSmallBelow && large_->long_keys == 0) to_small();
  }

  // Asks for the memory of the first entries ahead of a walk of a small map.
  void prefetch() const {
    const char* at = reinterpret_cast<const char*>(entries_.data());
    const size_t bytes = std::min<size_t>(entries_.size() * sizeof(Entry), 512);
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b);
  }

  std::string_view key_of(const BigPool& pool, const Entry& e) const {
    const KeyOps& k = e.state.ops;
    if (k.spare16() != kLongKey) return pool.view(k.spare32(), k.spare16());
    return view(pool, large_->long_spans[k.spare32()]);
  }

  // f(key, state) for every entry, in byte order of the keys.
  template <class F>
  void walk_in_order(const BigPool& pool, F&& f) const {
    if (!large_) {
      for (const Entry& e : entries_) f(key_of(pool, e), e.state);
      return;
    }
    for (const std::vector<uint32_t>& chunk : large_->order)
      for (uint32_t e : chunk) f(key_of(pool, entries_[e]), entries_[e].state);
  }
  // The same in the order the entries are kept (about the order a large
  // map's keys came in, which is the order of the objects they name in memory).
  template <class F>
  void walk_as_kept(const BigPool& pool, F&& f) const {
    for (const Entry& e : entries_) f(key_of(pool, e), e.state);
  }
  // f(key, state) for the entry kept at `i` (below size()).
  template <class F>
  void visit_kept(const BigPool& pool, size_t i, F&& f) const {
    f(key_of(pool, entries_[i]), entries_[i].state);
  }

 private:
  struct Slot {
    uint32_t entry = kNone;
    uint32_t hash = 0;  // the key hash's low bits, which also give its home slot
  };
  struct Large {
    std::vector<Slot> slots;                   // a power of two, at most 7/10 full
    std::vector<std::vector<uint32_t>> order;  // entry numbers by key; no chunk is empty
    std::vector<uint64_t> long_spans;          // the spans of keys of kLongKey bytes or more
    size_t long_keys = 0;                      // of the entries', those keys
  };
  static std::string_view view(const BigPool& pool, uint64_t span) {
    return pool.view(static_cast<uint32_t>(span >> 32), static_cast<uint32_t>(span));
  }

  static uint32_t hash_of(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }

  // Whether a small map stays small with the key of `span` added.
  bool stays_small(uint64_t span) const {
    return !large_ && entries_.size() + 1 < kLargeFrom && static_cast<uint32_t>(span) < kLongKey;
  }
  // Adds the key of `span` at place `at` of a small map's sorted entries.
  // Half again rather than twice the room: a small map's entries are most of
  // what a document of many records holds (a record of nine keys takes room
  // for 9 rather than 16), and they grow by a key at a time while a map is
  // built.
  Entry* insert_small(size_t at, uint64_t span) {
    if (entries_.size() == entries_.capacity())
      entries_.reserve(entries_.empty() ? 4 : entries_.size() + (entries_.size() + 1) / 2);
    return &*entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), make_entry(span));
  }

  // Byte order. A map's keys mostly differ in their first byte (a record's
  // field names): that one is compared in place, the rest by memcmp.
  static bool key_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  }
  std::vector<Entry>::const_iterator lower(const BigPool& pool, std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [&](const Entry& e, std::string_view k) { return key_less(key_of(pool, e), k); });
  }
  // A long key's only in a large map.
  Entry make_entry(uint64_t span) {
    Entry e;
    const uint32_t len = static_cast<uint32_t>(span);
    if (len < kLongKey) {
      e.state.ops.spare16() = static_cast<uint16_t>(len);
      e.state.ops.spare32() = static_cast<uint32_t>(span >> 32);
    } else {
      e.state.ops.spare16() = kLongKey;
      e.state.ops.spare32() = static_cast<uint32_t>(large_->long_spans.size());
      large_->long_spans.push_back(span);
      ++large_->long_keys;
    }
    return e;
  }

  // The slot holding `key`, or the free slot that ends the run it would be in.
  size_t probe(const BigPool& pool, std::string_view key, uint32_t h) const {
    const std::vector<Slot>& s = large_->slots;
    const size_t mask = s.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (s[i].entry == kNone || (s[i].hash == h && key_of(pool, entries_[s[i].entry]) == key)) return i;
    }
  }
  void place(uint32_t h, uint32_t e) {
    std::vector<Slot>& s = large_->slots;
    const size_t mask = s.size() - 1;
    size_t i = h & mask;
    while (s[i].entry != kNone) i = (i + 1) & mask;
    s[i] = Slot{e, h};
  }
  void reindex(const BigPool& pool, size_t slots) {
    large_->slots.assign(slots, Slot{});
    for (uint32_t e = 0; e < entries_.size(); ++e) place(hash_of(key_of(pool, entries_[e])), e);
  }
  void unindex(size_t i) {
    erase_slot(large_->slots, i, [](const Slot& x) { return x.entry == kNone; });
  }

  // The chunk of the byte order and the place in it where `key` is or would go.
  std::pair<size_t, size_t> order_pos(const BigPool& pool, std::string_view key) const {
    const auto& order = large_->order;
    auto less = [&](uint32_t e, std::string_view k) { return key_less(key_of(pool, entries_[e]), k); };
    size_t lo = 0, hi = order.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(order[mid].back(), key)) lo = mid + 1;
      else hi = mid;
    }
    if (lo == order.size()) return {lo - 1, order[lo - 1].size()};  // after every key
    const std::vector<uint32_t>& chunk = order[lo];
    return {lo, static_cast<size_t>(std::lower_bound(chunk.begin(), chunk.end(), key, less) - chunk.begin())};
  }
  void order_insert(const BigPool& pool, uint32_t e) {
    if (large_->order.empty()) {  // a map made large for a long key
      large_->order.push_back({e});
      return;
    }
    auto [c, at] = order_pos(pool, key_of(pool, entries_[e]));
    auto& order = large_->order;
    order[c].insert(order[c].begin() + static_cast<std::ptrdiff_t>(at), e);
    if (order[c].size() > kChunkMax) {
      const auto half = static_cast<std::ptrdiff_t>(order[c].size() / 2);
      std::vector<uint32_t> upper(order[c].begin() + half, order[c].end());
      order[c].resize(static_cast<size_t>(half));
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(upper));
    }
  }

  // The entries are in byte order: they become the first chunks as they are.
  void to_large(const BigPool& pool) {
    large_ = std::make_unique<Large>();
    for (size_t e = 0; e < entries_.size(); e += kChunkMax / 2) {
      std::vector<uint32_t>& chunk = large_->order.emplace_back();
      for (size_t k = e; k < std::min(entries_.size(), e + kChunkMax / 2); ++k)
        chunk.push_back(static_cast<uint32_t>(k));
    }
    size_t slots = 16;
    while ((entries_.size() + 1) * 10 > slots * 7) slots *= 2;
    reindex(pool, slots);
  }
  void to_small() {
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    for (const std::vector<uint32_t>& chunk : large_->order)
      for (uint32_t e : chunk) sorted.push_back(std::move(entries_[e]));
    entries_ = std::move(sorted);
    large_.reset();
  }

  std::vector<Entry> entries_;    // sorted by key while small
  std::unique_ptr<Large> large_;  // small maps have none
};

static_assert(sizeof(KeyMap::Entry) <= 24, "most of a document's memory is the entries of its small maps");

struct MapObj {
  KeyMap keys;
  size_t live_keys = 0;
};

}  // namespace crdt::detail
