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
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt {

using namespace detail;

namespace {

// Loads refuse a change whose message is not UTF-8, so a commit stores
// invalid bytes of its message as U+FFFD rather than write an unloadable save.
std::string valid_message(std::string message) {
  if (valid_utf8(message)) return message;
  std::string out;
  for (size_t i = 0; i < message.size();) vesk::text::append_char(out, vesk::text::next_char(message, i));
  return out;
}

// The values of the state keep a text or bytes scalar as its span of the
// history's pool (num), where the op that set it keeps it anyway: no copy to
// make, to free, or to make room for in every value. A value that made an
// object keeps the object's index in the state there instead, so that
// borrowed reads (DocView) reach it without a lookup of its id.
struct MapOp {
  PackedId id = 0;
  uint64_t num = 0;
  int64_t inc = 0;  // counters: the sum of increments
  uint8_t tag = 0;
  bool dead = false;
};

// A key's values, read in descending op id. They are kept in ascending op
// id, so that a new value, whose id is nearly always the largest, goes at
// the end (a key put N times moves no value N times over); begin() and
// end() walk them from the end. The values ops hid stay (a later op may
// name them as a pred, an increment may still add to a hidden counter, and
// a rollback shows them again). Nearly every key holds one, which is
// kept in place: a large document has several keys per block, and a
// separate allocation for each value cost its load (and its teardown) more
// than the value itself. No op has id 0 (counters start at 1), which marks
// the place empty; two values or more are kept apart, so that the entries
// of a map, in one allocation of the map's, stay small.
class KeyOps {
 public:
  using iterator = std::reverse_iterator<MapOp*>;
  using const_iterator = std::reverse_iterator<const MapOp*>;

  KeyOps() = default;
  KeyOps(const KeyOps& o) : one_(o.one_) {
    if (o.many_) many_ = std::make_unique<std::vector<MapOp>>(*o.many_);
  }
  KeyOps& operator=(const KeyOps& o) {
    if (this != &o) *this = KeyOps(o);
    return *this;
  }
  KeyOps(KeyOps&&) noexcept = default;
  KeyOps& operator=(KeyOps&&) noexcept = default;

  // Descending op id.
  iterator begin() { return iterator(up_end()); }
  iterator end() { return iterator(up_begin()); }
  const_iterator begin() const { return const_iterator(up_end()); }
  const_iterator end() const { return const_iterator(up_begin()); }
  bool empty() const { return !many_ && one_.id == 0; }

  // Ascending op id, as kept.
  MapOp* up_begin() { return many_ ? many_->data() : &one_; }
  MapOp* up_end() { return many_ ? many_->data() + many_->size() : &one_ + (one_.id != 0 ? 1 : 0); }
  const MapOp* up_begin() const { return many_ ? many_->data() : &one_; }
  const MapOp* up_end() const {
    return many_ ? many_->data() + many_->size() : &one_ + (one_.id != 0 ? 1 : 0);
  }

  // Inserts v (whose id is not 0) before pos (a place of the ascending
  // sequence, up_end() to append).
  void insert(const MapOp* pos, MapOp v) {
    if (empty()) {
      one_ = v;
      return;
    }
    const size_t at = static_cast<size_t>(pos - up_begin());
    if (!many_) {
      many_ = std::make_unique<std::vector<MapOp>>();
      many_->reserve(2);
      many_->push_back(one_);
      one_ = MapOp{};
    }
    if (at == many_->size())
      many_->push_back(v);
    else
      many_->insert(many_->begin() + static_cast<std::ptrdiff_t>(at), v);
  }
  // Erases the value at pos (a place of the ascending sequence).
  void erase(const MapOp* pos) {
    if (!many_) {
      one_ = MapOp{};
      return;
    }
    if (pos == many_->data() + many_->size() - 1)
      many_->pop_back();
    else
      many_->erase(many_->begin() + (pos - many_->data()));
    if (many_->size() == 1) {
      one_ = (*many_)[0];
      many_.reset();
    }
  }

 private:
  MapOp one_;  // the only value, while there is no `many_`
  std::unique_ptr<std::vector<MapOp>> many_;  // two values or more
};

struct KeyState {
  KeyOps ops;
  uint32_t live = 0;  // values no op hid
};

// A map's keys. A small map keeps its entries in one vector sorted by key: a
// block's map has a handful, and one allocation for them all is cheaper to
// build and to read than a node per key. From kLargeFrom keys on, the entries
// stay in the order they were added (an erased key's place is taken by the
// last entry), found through an open-addressing index by hash: the keys of a
// large map (block ids, say) mostly share a long prefix, which a search by
// comparison would read again and again. Their byte order is kept as a
// sorted array of entry numbers cut into chunks, so that adding a key moves
// at most one chunk. A large map that shrinks below kSmallBelow keys is small
// again. Short keys are kept in their entry, longer ones in one string of the
// map's own, in the order they came: walking a large map reads its keys from
// one place rather than from an allocation each.
class KeyMap {
 public:
  static constexpr size_t kInline = 12;  // longer keys are in `long_`
  struct Entry {
    KeyState state;
    uint32_t len = 0;
    union {
      char bytes[kInline];
      uint32_t off;
    } k{};
  };
  static constexpr size_t kLargeFrom = 32;
  static constexpr size_t kSmallBelow = 16;
  static constexpr size_t kChunkMax = 512;  // entry numbers in a chunk of the byte order

  KeyMap() = default;
  KeyMap(const KeyMap& o) : entries_(o.entries_) {
    if (o.long_) long_ = std::make_unique<LongKeys>(*o.long_);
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
  Entry* find(std::string_view key) { return const_cast<Entry*>(std::as_const(*this).find(key)); }
  const Entry* find(std::string_view key) const {
    if (large_) {
      const uint32_t e = large_->slots[probe(key, hash_of(key))].entry;
      return e == kNone ? nullptr : &entries_[e];
    }
    auto it = lower(key);
    return it != entries_.end() && key_of(*it) == key ? &*it : nullptr;
  }

  // The key must not be there yet.
  Entry* add(std::string_view key) {
    if (!large_) {
      if (entries_.size() + 1 < kLargeFrom) {
        if (entries_.empty()) entries_.reserve(4);
        return &*entries_.insert(lower(key), make_entry(key));
      }
      to_large();
    }
    if ((entries_.size() + 1) * 2 > large_->slots.size())
      resize_slots(large_->slots, large_->slots.size() * 2, [](const Slot& x) { return x.entry == kNone; });
    const auto e = static_cast<uint32_t>(entries_.size());
    entries_.push_back(make_entry(key));
    place(hash_of(key), e);
    order_insert(e);
    return &entries_[e];
  }

  // `entry` must be one of this map's.
  void erase(Entry* entry) {
    const auto e = static_cast<uint32_t>(entry - entries_.data());
    if (entry->len > kInline) long_->garbage += entry->len;
    if (!large_) {
      entries_.erase(entries_.begin() + e);
      compact();
      return;
    }
    const std::string_view key = key_of(*entry);
    unindex(probe(key, hash_of(key)));
    {
      auto [c, at] = order_pos(key);
      std::vector<uint32_t>& chunk = large_->order[c];
      chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(at));
      if (chunk.empty()) large_->order.erase(large_->order.begin() + static_cast<std::ptrdiff_t>(c));
    }
    const auto last = static_cast<uint32_t>(entries_.size() - 1);
    if (e != last) {
      const std::string_view moved = key_of(entries_[last]);
      large_->slots[probe(moved, hash_of(moved))].entry = e;
      auto [c, at] = order_pos(moved);
      large_->order[c][at] = e;
      entries_[e] = std::move(entries_[last]);
    }
    entries_.pop_back();
    if (entries_.size() < kSmallBelow) to_small();
    compact();
  }

  // Asks for the memory of the first entries ahead of a walk of a small map.
  void prefetch() const {
    const char* at = reinterpret_cast<const char*>(entries_.data());
    const size_t bytes = std::min<size_t>(entries_.size() * sizeof(Entry), 512);
    for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b);
  }

  std::string_view key_of(const Entry& e) const {
    return e.len <= kInline ? std::string_view(e.k.bytes, e.len)
                            : std::string_view(long_->bytes).substr(e.k.off, e.len);
  }

  // f(key, state) for every entry, in byte order of the keys.
  template <class F>
  void walk_in_order(F&& f) const {
    if (!large_) {
      for (const Entry& e : entries_) f(key_of(e), e.state);
      return;
    }
    for (const std::vector<uint32_t>& chunk : large_->order)
      for (uint32_t e : chunk) f(key_of(entries_[e]), entries_[e].state);
  }
  // The same in the order the entries are kept (about the order a large
  // map's keys came in, which is the order of the objects they name in memory).
  template <class F>
  void walk_as_kept(F&& f) const {
    for (const Entry& e : entries_) f(key_of(e), e.state);
  }
  // f(key, state) for the entry kept at `i` (below size()).
  template <class F>
  void visit_kept(size_t i, F&& f) const {
    f(key_of(entries_[i]), entries_[i].state);
  }

 private:
  struct Slot {
    uint32_t entry = kNone;
    uint32_t hash = 0;  // the key hash's low bits, which also give its home slot
  };
  struct Large {
    std::vector<Slot> slots;  // a power of two, at most half full
    std::vector<std::vector<uint32_t>> order;  // entry numbers by key; no chunk is empty
  };

  static uint32_t hash_of(std::string_view key) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(key));
  }

  std::vector<Entry>::const_iterator lower(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
  }
  Entry make_entry(std::string_view key) {
    Entry e;
    e.len = static_cast<uint32_t>(key.size());
    if (key.size() <= kInline) {
      // An empty key may come with no bytes at all, which memcpy must not see.
      if (!key.empty()) std::memcpy(e.k.bytes, key.data(), key.size());
    } else {
      if (!long_) long_ = std::make_unique<LongKeys>();
      e.k.off = static_cast<uint32_t>(long_->bytes.size());
      long_->bytes.append(key);
    }
    return e;
  }
  // Drops the bytes of erased keys once they are most of `long_`.
  void compact() {
    if (!long_ || long_->garbage < 4096 || long_->garbage * 2 < long_->bytes.size()) return;
    std::string kept;
    kept.reserve(long_->bytes.size() - long_->garbage);
    for (Entry& e : entries_) {
      if (e.len <= kInline) continue;
      const uint32_t off = static_cast<uint32_t>(kept.size());
      kept.append(key_of(e));
      e.k.off = off;
    }
    long_->bytes = std::move(kept);
    long_->garbage = 0;
  }

  // The slot holding `key`, or the free slot that ends the run it would be in.
  size_t probe(std::string_view key, uint32_t h) const {
    const std::vector<Slot>& s = large_->slots;
    const size_t mask = s.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (s[i].entry == kNone || (s[i].hash == h && key_of(entries_[s[i].entry]) == key)) return i;
    }
  }
  void place(uint32_t h, uint32_t e) {
    std::vector<Slot>& s = large_->slots;
    const size_t mask = s.size() - 1;
    size_t i = h & mask;
    while (s[i].entry != kNone) i = (i + 1) & mask;
    s[i] = Slot{e, h};
  }
  void reindex(size_t slots) {
    large_->slots.assign(slots, Slot{});
    for (uint32_t e = 0; e < entries_.size(); ++e) place(hash_of(key_of(entries_[e])), e);
  }
  void unindex(size_t i) {
    erase_slot(large_->slots, i, [](const Slot& x) { return x.entry == kNone; });
  }

  // The chunk of the byte order and the place in it where `key` is or would go.
  std::pair<size_t, size_t> order_pos(std::string_view key) const {
    const auto& order = large_->order;
    auto less = [this](uint32_t e, std::string_view k) { return key_of(entries_[e]) < k; };
    size_t lo = 0, hi = order.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (less(order[mid].back(), key))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == order.size()) return {lo - 1, order[lo - 1].size()};  // after every key
    const std::vector<uint32_t>& chunk = order[lo];
    return {lo, static_cast<size_t>(std::lower_bound(chunk.begin(), chunk.end(), key, less) - chunk.begin())};
  }
  void order_insert(uint32_t e) {
    auto [c, at] = order_pos(key_of(entries_[e]));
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
  void to_large() {
    large_ = std::make_unique<Large>();
    for (size_t e = 0; e < entries_.size(); e += kChunkMax / 2) {
      std::vector<uint32_t>& chunk = large_->order.emplace_back();
      for (size_t k = e; k < std::min(entries_.size(), e + kChunkMax / 2); ++k) chunk.push_back(static_cast<uint32_t>(k));
    }
    size_t slots = 16;
    while (slots < (entries_.size() + 1) * 2) slots *= 2;
    reindex(slots);
  }
  void to_small() {
    std::vector<Entry> sorted;
    sorted.reserve(entries_.size());
    for (const std::vector<uint32_t>& chunk : large_->order)
      for (uint32_t e : chunk) sorted.push_back(std::move(entries_[e]));
    entries_ = std::move(sorted);
    large_.reset();
  }

  std::vector<Entry> entries_;  // sorted by key while small
  // The bytes of keys longer than kInline, for the maps that have such keys
  // (few do but the large ones): the others, a document's many small maps,
  // are the smaller for it.
  struct LongKeys {
    std::string bytes;
    size_t garbage = 0;  // bytes no entry's key uses
  };
  std::unique_ptr<LongKeys> long_;
  std::unique_ptr<Large> large_;  // small maps have none
};

static_assert(sizeof(KeyMap::Entry) <= 64, "a small map's entries are a cache line each at most");

struct MapObj {
  KeyMap keys;
  size_t live_keys = 0;
};

// The state's objects by index, in chunks that never move: a large document
// makes an object per block and more, and a growing array would move them
// all (and touch fresh memory for them) each time it doubled.
template <class T>
class ChunkedVec {
 public:
  static constexpr size_t kChunkBits = 10;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  ChunkedVec() = default;
  // A copy's chunks have the full room too: its elements never move either.
  ChunkedVec(const ChunkedVec& o) : n_(o.n_) {
    chunks_.reserve(o.chunks_.size());
    for (const std::vector<T>& c : o.chunks_) {
      std::vector<T>& mine = chunks_.emplace_back();
      mine.reserve(kChunk);
      mine.insert(mine.end(), c.begin(), c.end());
    }
  }
  ChunkedVec& operator=(const ChunkedVec& o) {
    if (this != &o) *this = ChunkedVec(o);
    return *this;
  }
  ChunkedVec(ChunkedVec&&) noexcept = default;
  ChunkedVec& operator=(ChunkedVec&&) noexcept = default;

  size_t size() const { return n_; }
  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  T& back() { return (*this)[n_ - 1]; }
  const T& back() const { return (*this)[n_ - 1]; }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if ((n_ & (kChunk - 1)) == 0) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    ++n_;
    return chunks_.back().emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() {
    chunks_.back().pop_back();
    if (chunks_.back().empty()) chunks_.pop_back();
    --n_;
  }
  void clear() {
    chunks_.clear();
    n_ = 0;
  }

 private:
  std::vector<std::vector<T>> chunks_;  // all full but the last
  size_t n_ = 0;
};

// Object ids to their index in the state: open addressing, one probe for
// most lookups instead of a bucket and a node. Ids of one actor whose
// counters differ only in their low kRunBits bits have neighbouring home
// slots: the objects made together (a block's map, text and attributes)
// are found in one cache line rather than one miss each.
class IdIndex {
 public:
  IdIndex() { clear(); }
  // kNone when the id is not there.
  uint32_t find(PackedId id) const {
    for (size_t i = slot_of(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.val == kNone) return kNone;
      if (s.key == id) return s.val;
    }
  }
  bool contains(PackedId id) const { return find(id) != kNone; }
  // Asks for the memory of the id's home slot ahead of a find.
  void prefetch(PackedId id) const { __builtin_prefetch(&slots_[slot_of(id)]); }
  // The id must not be there yet.
  void put(PackedId id, uint32_t val) {
    if ((n_ + 1) * 2 > slots_.size()) grow();
    place(id, val);
    ++n_;
  }
  // The same in one probe, for an id that may be there: false (and nothing
  // changed) when it is.
  bool put_new(PackedId id, uint32_t val) {
    if ((n_ + 1) * 2 > slots_.size()) grow();
    size_t i = slot_of(id);
    for (; slots_[i].val != kNone; i = (i + 1) & mask_)
      if (slots_[i].key == id) return false;
    slots_[i] = Slot{id, val};
    ++n_;
    return true;
  }
  void erase(PackedId id) {
    size_t i = slot_of(id);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].val == kNone) return;
      if (slots_[i].key == id) break;
    }
    // Moves back every later entry of the run that may sit in the hole.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].val == kNone) break;
      size_t home = slot_of(slots_[j].key);
      bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (between) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i].val = kNone;
    --n_;
  }
  void clear() {
    slots_.assign(16, Slot{});
    mask_ = 15;
    shift_ = 60;
    n_ = 0;
  }

 private:
  struct Slot {
    PackedId key = 0;
    uint32_t val = kNone;
  };
  static constexpr int kRunBits = 4;
  size_t slot_of(PackedId id) const {
    constexpr PackedId kLow = ((PackedId{1} << kRunBits) - 1) << kActorBits;
    const size_t run = static_cast<size_t>(((id & ~kLow) * 0x9E3779B97F4A7C15ull) >> shift_);
    return (run + static_cast<size_t>((id & kLow) >> kActorBits)) & mask_;
  }
  void place(PackedId id, uint32_t val) {
    size_t i = slot_of(id);
    while (slots_[i].val != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{id, val};
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    --shift_;
    for (const Slot& s : old)
      if (s.val != kNone) place(s.key, s.val);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  size_t n_ = 0;
};

struct ListVal {
  PackedId winner = 0;
  uint8_t tag = 0;
  uint64_t num = 0;
};

struct MarkState {
  PackedId id = 0;
  std::string name;
  uint8_t tag = 0;
  uint64_t num = 0;
  MarkRec anchors;
};

struct SeqObj {
  SeqTree tree;
  std::vector<MarkState> marks;
};

struct Obj {
  PackedId id = 0;
  // Where the op that made it put it: the parent object and, in a map, the
  // key (a pool span); a list element has no key.
  PackedId parent = 0;
  uint64_t parent_key = 0;
  ObjType type = ObjType::Map;
  bool keyed = false;
  MapObj map;
  // A list's or text's sequence, one of the state's `seqs` (which owns it);
  // none for a map.
  SeqObj* seq = nullptr;
  Obj() = default;
  Obj(ObjType t, PackedId i, SeqObj* s) : id(i), type(t), seq(s) {}
};
// A document has a few objects per block: what each takes, it takes often.
static_assert(sizeof(Obj) <= 88);

// Elements an actor inserted into one object with consecutive counters.
struct Range {
  uint64_t ctr;
  uint32_t len;
  uint32_t elem;
  uint32_t obj;
};

// What applying one of the open transaction's ops did to the state, so that a
// rollback can take it back without rebuilding from the history.
struct Undo {
  enum Kind : uint8_t {
    kKeyMade,    // map key entry created (key)
    kValueAdded, // map value id added (key)
    kValueHidden,// map value id hidden (key)
    kIncAdded,   // num added to counter id (key)
    kObjMade,    // objs.back() created
    kElemsAdded, // num elements from atom inserted (id: the first)
    kElemsHidden,// num elements from atom hidden (id: the first)
    kListSet,    // list value at atom replaced; the old one is saved[num]
    kMarkAdded,  // a mark pushed
  };
  Kind kind;
  uint32_t obj;
  uint32_t atom = 0;
  PackedId id = 0;
  uint64_t num = 0;
  uint64_t key = 0;  // pool span
};

// Change indices by hash (open addressing over the history's hash table).
class HashIndex {
 public:
  using Hashes = BigVec<ChangeHash>;
  uint32_t find(const ChangeHash& h, const Hashes& hs) const {
    if (slots_.empty()) return kNone;
    size_t mask = slots_.size() - 1;
    for (size_t i = key(h) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == kNone) return kNone;
      if (hs[s] == h) return s;
    }
  }
  void insert(uint32_t idx, const Hashes& hs) {
    if ((count_ + 1) * 2 > slots_.size()) {
      BigVec<uint32_t> old = std::move(slots_);
      slots_.assign(std::max<size_t>(64, old.size() * 2), kNone);
      for (uint32_t s : old)
        if (s != kNone) place(s, hs);
    }
    place(idx, hs);
    ++count_;
  }
  size_t count() const { return count_; }
  void clear() {
    slots_.reset();
    count_ = 0;
  }

 private:
  static uint64_t key(const ChangeHash& h) {
    uint64_t k;
    std::memcpy(&k, h.bytes.data(), 8);
    return k;
  }
  void place(uint32_t idx, const Hashes& hs) {
    size_t mask = slots_.size() - 1;
    size_t i = key(hs[idx]) & mask;
    while (slots_[i] != kNone) i = (i + 1) & mask;
    slots_[i] = idx;
  }
  BigVec<uint32_t> slots_;
  size_t count_ = 0;
};

// The changes of one actor by seq, as runs of consecutive change indices.
class ActorChanges {
 public:
  uint32_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // The change with seq k + 1.
  uint32_t at(uint32_t k) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), k,
                               [](uint32_t v, const Run& r) { return v < r.first; });
    --it;
    return it->change + (k - it->first);
  }
  uint32_t back() const { return runs_.back().change + (n_ - 1 - runs_.back().first); }
  [[gnu::always_inline]] void push(uint32_t change) {
    if (n_ > 0 && back() + 1 == change) {
      ++n_;
      return;
    }
    push_run(change);
  }
  // The same as pushing first, first + 1, ..., first + n - 1.
  void push_range(uint32_t first, uint32_t n) {
    if (n == 0) return;
    if (!(n_ > 0 && back() + 1 == first)) runs_.push_back(Run{n_, first});
    n_ += n;
  }
  void push_run(uint32_t change) {
    runs_.push_back(Run{n_, change});
    ++n_;
  }
  void clear() {
    runs_.clear();
    n_ = 0;
  }

 private:
  struct Run {
    uint32_t first;   // seq - 1 of its first change
    uint32_t change;  // index of its first change
  };
  std::vector<Run> runs_;
  uint32_t n_ = 0;
};

Error err(std::string msg) { return Error(std::move(msg)); }

}  // namespace

struct Document::Impl {
  // ---- history ----
  Store hist;
  std::unordered_map<std::string, uint32_t> actor_index;
  std::vector<uint32_t> actor_rank;
  std::vector<ActorChanges> actor_changes;  // per actor, by seq
  std::vector<uint32_t> heads;
  uint64_t max_op = 0;
  size_t save_cursor = 0;

  // ---- state ----
  // The sequences of the lists and texts among `objs`, in the same order,
  // kept apart so that making one allocates nothing of its own (they never
  // move: objs point to them).
  ChunkedVec<SeqObj> seqs;
  ChunkedVec<Obj> objs;
  IdIndex obj_index;
  BigVec<uint32_t> elem_leaf;  // per inserted element: the leaf of its object's tree
  std::vector<BigVec<Range>> ranges;  // per actor: inserted elements by counter
  std::vector<ListVal> list_vals;

  // ---- open transaction ----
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

  // ---- changes waiting for their deps ----
  Store queue;

  // ---- what changed in the state (Document::touched_since) ----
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
      if (last.obj == id && (keyed ? last.key_len != kNoKey &&
                                         std::string_view(touch_keys).substr(last.key_off, last.key_len) == key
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
  mutable std::atomic<size_t> indexed_all{0};    // `indexed`, for lock-free readers
  mutable std::atomic<bool> all_hashed{true};

  Writer scratch;  // canonical bytes of the change being committed
  ChangeView view;  // the change being read or imported
  ChangeHead commit_head;

  Impl() { reset_state(); }
  // Copies under the other's cache lock: its lazily filled parts may be
  // growing in a const call of another thread.
  Impl(const Impl& o) : Impl(o, std::unique_lock<std::mutex>(o.cache_mu)) {}
  Impl(const Impl& o, std::unique_lock<std::mutex>&&)
      : hist(o.hist), actor_index(o.actor_index), actor_rank(o.actor_rank),
        actor_changes(o.actor_changes), heads(o.heads),
        max_op(o.max_op), save_cursor(o.save_cursor), seqs(o.seqs), objs(o.objs), obj_index(o.obj_index),
        elem_leaf(o.elem_leaf), ranges(o.ranges), list_vals(o.list_vals),
        pending_out(o.pending_out), undo(o.undo), undo_vals(o.undo_vals), pend_ops(o.pend_ops), pend_preds(o.pend_preds), pend_marks(o.pend_marks),
        pend_start(o.pend_start), pend_atoms(o.pend_atoms), pend_pool_mark(o.pend_pool_mark),
        pend_pool_shared(o.pend_pool_shared), actor(o.actor), actor_idx(o.actor_idx),
        obj_alias(o.obj_alias), queue(o.queue), hash_index(o.hash_index), indexed(o.indexed),
        indexed_all(o.indexed), all_hashed(o.all_hashed.load()) {
    reattach();
    restart_touches();  // a copy goes its own way: marks of the original mean nothing here
  }

  // Points the objects of a copied state at their own sequences.
  void reattach() {
    size_t k = 0;
    for (size_t i = 0; i < objs.size(); ++i) {
      Obj& o = objs[i];
      if (!o.seq) continue;
      o.seq = &seqs[k++];
      o.seq->tree.attach(&elem_leaf, o.type == ObjType::Text ? &hist.pool : nullptr);
    }
  }

  // ---------------------------------------------------------------- actors

  // An actor's index, made and ranked when it is new.
  uint32_t intern_actor(std::string_view bytes) {
    uint32_t idx = intern_unranked(bytes);
    rank_new_actors();
    return idx;
  }

  // The same with no rank for a new actor: many are interned so and then
  // ranked together (rank_new_actors), or given the rank kept for them
  // (make_rank_room). Nothing may compare op ids before that.
  uint32_t intern_unranked(std::string_view bytes) {
    auto it = actor_index.find(std::string(bytes));
    if (it != actor_index.end()) return it->second;
    uint32_t idx = static_cast<uint32_t>(hist.actors.size());
    hist.actors.emplace_back(bytes);
    actor_index.emplace(std::string(bytes), idx);
    actor_changes.emplace_back();
    ranges.emplace_back();
    return idx;
  }

  // The ranks of all actors by their bytes, sorted anew.
  void rerank() {
    std::vector<uint32_t> order(hist.actors.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return hist.actors[a] < hist.actors[b]; });
    actor_rank.assign(order.size(), 0);
    for (uint32_t r = 0; r < order.size(); ++r) actor_rank[order[r]] = r;
  }

  // Ranks the actors interned unranked, those past actor_rank, as rerank
  // would: they are sorted among themselves and placed among the ranked
  // ones, which are ranked 0, 1, ... (make_rank_room). What a sort of all
  // gives, for the cost of a pass over the ranked ones.
  void rank_new_actors() {
    const uint32_t from = static_cast<uint32_t>(actor_rank.size());
    const uint32_t n = static_cast<uint32_t>(hist.actors.size());
    if (from >= n) return;
    std::vector<uint32_t> fresh(n - from);
    for (uint32_t i = 0; i < fresh.size(); ++i) fresh[i] = from + i;
    std::sort(fresh.begin(), fresh.end(),
              [&](uint32_t a, uint32_t b) { return hist.actors[a] < hist.actors[b]; });
    std::vector<uint32_t> at =
        make_rank_room(fresh.size(), [&](size_t j) -> const std::string& { return hist.actors[fresh[j]]; });
    actor_rank.resize(n);
    for (size_t j = 0; j < fresh.size(); ++j) actor_rank[fresh[j]] = at[j];
  }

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
      from = std::lower_bound(from, order.end(), b,
                              [&](uint32_t a, const std::string& x) { return hist.actors[a] < x; });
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
  void close_ranks(size_t bound) {
    if (bound == actor_rank.size()) return;
    std::vector<uint32_t> by_rank(bound, kNone);
    for (uint32_t i = 0; i < actor_rank.size(); ++i) by_rank[actor_rank[i]] = i;
    uint32_t r = 0;
    for (uint32_t a : by_rank)
      if (a != kNone) actor_rank[a] = r++;
  }

  // Op id order: counter, then actor bytes.
  bool greater(PackedId x, PackedId y) const {
    uint64_t cx = id_ctr(x), cy = id_ctr(y);
    if (cx != cy) return cx > cy;
    return actor_rank[id_actor(x)] > actor_rank[id_actor(y)];
  }

  Status ensure_actor() {
    if (actor_idx == kNone) {
      if (hist.actors.size() >= kMaxActors) return err("too many actors");
      actor_idx = intern_actor(actor.bytes());
    }
    return {};
  }

  // ---------------------------------------------------------------- ids

  ObjId to_obj_id(PackedId id) const {
    if (id == 0) return ROOT;
    return ObjId{id_ctr(id), ActorId(hist.actors[id_actor(id)])};
  }

  Result<uint32_t> resolve(const ObjId& id) const {
    if (id.is_root()) return uint32_t{0};
    auto a = actor_index.find(id.actor.bytes());
    if (a == actor_index.end() || id.counter > kMaxCounter) return err("unknown object");
    PackedId pid = pack_id(id.counter, a->second);
    uint32_t o = obj_index.find(pid);
    if (o == kNone) {
      auto al = obj_alias.find(pid);
      if (al != obj_alias.end()) o = obj_index.find(al->second);
    }
    if (o == kNone) return err("unknown object");
    return o;
  }

  // The state index of each id, as resolve gives it, for many ids at once:
  // the id index's slots are asked for a few ids ahead of each find, and an
  // actor is looked up once for a run of ids of the same actor. The kinds
  // are for the caller to check, as it reads each object.
  Result<std::vector<uint32_t>> resolve_many(std::span<const ObjId> ids) const {
    const size_t n = ids.size();
    std::vector<PackedId> packed(n);
    const std::string* actor_bytes = nullptr;
    uint32_t actor_at = 0;
    for (size_t i = 0; i < n; ++i) {
      const ObjId& id = ids[i];
      if (id.is_root()) continue;
      if (!actor_bytes || *actor_bytes != id.actor.bytes()) {
        auto a = actor_index.find(id.actor.bytes());
        if (a == actor_index.end()) return err("unknown object");
        actor_bytes = &id.actor.bytes();
        actor_at = a->second;
      }
      if (id.counter > kMaxCounter) return err("unknown object");
      packed[i] = pack_id(id.counter, actor_at);
    }
    // A find is quick once its slot is in memory: the slots are asked for
    // far enough ahead to cover the wait for memory.
    constexpr size_t kAhead = 24;
    for (size_t i = 0; i < std::min(n, kAhead); ++i) obj_index.prefetch(packed[i]);
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) obj_index.prefetch(packed[i + kAhead]);
      if (ids[i].is_root()) {
        out[i] = 0;
      } else {
        uint32_t o = obj_index.find(packed[i]);
        if (o == kNone) {
          auto al = obj_alias.find(packed[i]);
          if (al != obj_alias.end()) o = obj_index.find(al->second);
        }
        if (o == kNone) return err("unknown object");
        out[i] = o;
      }
    }
    return out;
  }

  Result<uint32_t> resolve_type(const ObjId& id, bool want_map, bool want_seq) const {
    VESK_ASSIGN_OR_RETURN(uint32_t idx, resolve(id));
    ObjType t = objs[idx].type;
    if (want_map && t != ObjType::Map) return err("not a map");
    if (want_seq && t == ObjType::Map) return err("not a list or text");
    return idx;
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
      it = std::upper_bound(rs.begin(), rs.end(), c, [](uint64_t v, const Range& r) { return v < r.ctr; });
      if (it == rs.begin()) return kNone;
      --it;
    }
    if (c - it->ctr >= it->len || it->obj != obj) return kNone;
    return it->elem + static_cast<uint32_t>(c - it->ctr);
  }

  uint32_t add_elems(PackedId first, uint32_t n, uint32_t obj) {
    uint32_t elem = static_cast<uint32_t>(elem_leaf.size());
    // Not filled: placing the elements in their tree, right after, sets them.
    elem_leaf.reserve(elem_leaf.size() + n);
    elem_leaf.set_size(elem_leaf.size() + n);
    auto& rs = ranges[id_actor(first)];
    uint64_t c = id_ctr(first);
    if (!rs.empty() && rs.back().ctr + rs.back().len == c && rs.back().elem + rs.back().len == elem &&
        rs.back().obj == obj && uint64_t{rs.back().len} + n <= 0xffffffffu) {
      rs.back().len += n;
    } else {
      rs.push_back(Range{c, n, elem, obj});
    }
    return elem;
  }

  // ---------------------------------------------------------------- state

  void reset_state() {
    restart_touches();
    objs.clear();
    seqs.clear();
    objs.emplace_back(ObjType::Map, 0, nullptr);
    obj_index.clear();
    obj_index.put(0, 0);
    elem_leaf.clear();
    ranges.assign(hist.actors.size(), {});
    list_vals.clear();
  }

  Status create_obj(uint8_t tag, PackedId id, uint32_t parent, const uint64_t* key) {
    ObjType t = tag == kMakeMap ? ObjType::Map : tag == kMakeList ? ObjType::List : ObjType::Text;
    uint32_t idx = static_cast<uint32_t>(objs.size());
    if (!obj_index.put_new(id, idx)) return err("object created twice");
    const PackedId parent_id = objs[parent].id;
    objs.emplace_back(t, id, t == ObjType::Map ? nullptr : &seqs.emplace_back());
    objs.back().parent = parent_id;
    if (key) {
      objs.back().parent_key = *key;
      objs.back().keyed = true;
    }
    if (objs.back().seq)
      objs.back().seq->tree.attach(&elem_leaf, t == ObjType::Text ? &hist.pool : nullptr);
    if (recording) undo.push_back(Undo{Undo::kObjMade, idx, 0, id, 0, 0});
    return {};
  }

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

  Status apply_op(const OpRec& op, const PackedId* preds, const MarkRec* marks, PackedId id) {
    const uint32_t obj = obj_index.find(op.obj);
    if (obj == kNone) return err("op on an unknown object");
    const uint64_t ctr = id_ctr(id);
    switch (op.action) {
      case kMapPut:
      case kMapDel:
      case kMapInc: {
        if (objs[obj].type != ObjType::Map) return err("map op on a sequence");
        MapObj& m = objs[obj].map;
        std::string_view key = hist.pooled(op.a);
        touch_key(obj, key);
        KeyMap::Entry* entry = m.keys.find(key);
        if (!entry) {
          entry = m.keys.add(key);
          if (recording) undo.push_back(Undo{Undo::kKeyMade, obj, 0, 0, 0, op.a});
        }
        KeyState& ks = entry->state;
        const uint32_t live_before = ks.live;
        for (uint32_t k = 0; k < span_len(op.b); ++k) {
          PackedId p = preds[span_off(op.b) + k];
          if (id_ctr(p) >= ctr) return err("op refers to a later op");
          MapOp* f = find_value(ks.ops, p);
          if (!f) return err("op refers to an unknown op");
          if (op.action == kMapInc) {
            if (f->tag != kCounter) return err("increment of a value that is no counter");
            f->inc = static_cast<int64_t>(static_cast<uint64_t>(f->inc) + op.val);
            if (recording) undo.push_back(Undo{Undo::kIncAdded, obj, 0, p, op.val, op.a});
          } else if (!f->dead) {
            f->dead = true;
            --ks.live;
            if (recording) undo.push_back(Undo{Undo::kValueHidden, obj, 0, p, 0, op.a});
          }
        }
        if (op.action == kMapPut) {
          MapOp nv;
          nv.id = id;
          fill(nv, op.vtag, op.val);
          // Where create_obj, below, puts the object.
          if (tag_is_make(op.vtag)) nv.num = objs.size();
          ks.ops.insert(value_place(ks.ops, id), std::move(nv));
          ++ks.live;
          if (recording) undo.push_back(Undo{Undo::kValueAdded, obj, 0, id, 0, op.a});
        }
        if (live_before == 0 && ks.live > 0) ++m.live_keys;
        if (live_before > 0 && ks.live == 0) --m.live_keys;
        // Last: creating an object may move `objs`.
        if (op.action == kMapPut && tag_is_make(op.vtag)) return create_obj(op.vtag, id, obj, &op.a);
        return {};
      }
      case kSeqIns: return apply_insert(op, obj, id);
      case kSeqDel: return apply_delete(op, obj, id);
      case kSeqSet: {
        if (objs[obj].type != ObjType::List) return err("set on something that is no list");
        if (id_ctr(op.a) >= ctr) return err("op refers to a later op");
        touch_seq(obj);
        uint32_t e = lookup_elem(op.a, obj);
        if (e == kNone) return err("set of an unknown element");
        SeqTree& t = objs[obj].seq->tree;
        Loc l = t.find_atom(e, op.a);
        if (l.leaf == kNone) return err("set of an unknown element");
        const uint32_t vi = t.item(l).content + l.off;
        ListVal& lv = list_vals[vi];
        if (greater(id, lv.winner)) {
          if (recording) {
            undo.push_back(Undo{Undo::kListSet, obj, vi, 0, undo_vals.size(), 0});
            undo_vals.push_back(lv);
          }
          lv.winner = id;
          lv.tag = op.vtag;
          lv.num = op.val;
        }
        if (tag_is_make(op.vtag)) VESK_TRY(create_obj(op.vtag, id, obj, nullptr));
        return {};
      }
      case kMark: {
        if (objs[obj].type != ObjType::Text) return err("mark on something that is no text");
        touch_seq(obj);
        const MarkRec& m = marks[op.b];
        for (int side = 0; side < 2; ++side) {
          uint8_t kind = side ? m.end_kind : m.start_kind;
          PackedId at = side ? m.end : m.start;
          if (!kind) continue;
          if (id_ctr(at) >= ctr) return err("mark refers to a later op");
          if (lookup_elem(at, obj) == kNone) return err("mark on an unknown element");
        }
        MarkState ms;
        ms.id = id;
        ms.name = std::string(hist.pooled(op.a));
        ms.tag = op.vtag;
        ms.num = op.val;
        ms.anchors = m;
        objs[obj].seq->marks.push_back(std::move(ms));
        if (recording) undo.push_back(Undo{Undo::kMarkAdded, obj, 0, 0, 0, 0});
        return {};
      }
      default: return err("unknown op");
    }
  }

  Status apply_insert(const OpRec& op, uint32_t obj, PackedId id) {
    Obj& o = objs[obj];
    if (o.type == ObjType::Map) return err("insert into a map");
    const bool text = o.type == ObjType::Text;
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
    it.id = id;
    it.len = op.width;
    it.vis = 1;
    if (text) {
      it.content = span_off(op.val);
      it.bytes = span_len(op.val);
    } else {
      it.content = static_cast<uint32_t>(list_vals.size());
      ListVal lv;
      lv.winner = id;
      lv.tag = op.vtag;
      lv.num = op.val;
      list_vals.push_back(std::move(lv));
    }
    it.atom = add_elems(id, op.width, obj);
    integrate(objs[obj].seq->tree, op.a, origin_elem, it, text);
    if (recording) undo.push_back(Undo{Undo::kElemsAdded, obj, it.atom, id, op.width, 0});
    if (tag_is_make(op.vtag)) VESK_TRY(create_obj(op.vtag, id, obj, nullptr));
    return {};
  }

  static bool can_extend(const Item& prev, const Item& it, bool text) {
    if (!prev.vis || id_actor(prev.id) != id_actor(it.id)) return false;
    if (prev.elem_id(prev.len) != it.id || prev.atom + prev.len != it.atom) return false;
    if (uint64_t{prev.len} + it.len > 0x7fffffffu) return false;
    if (text) return prev.content + prev.bytes == it.content;
    return prev.content + prev.len == it.content;
  }

  // Places a new run after its origin: past every element with a greater id
  // (later inserts at the same place and what was inserted after them).
  void integrate(SeqTree& t, PackedId origin, uint32_t origin_elem, const Item& it, bool text) {
    Loc cur;
    if (origin_elem != kNone) {
      Loc l = t.find_atom(origin_elem, origin);
      const Item& oi = t.item(l);
      if (l.off + 1 < oi.len) {
        if (greater(it.id, oi.elem_id(l.off + 1))) {
          Loc tail = t.split(Loc{l.leaf, l.idx, l.off + 1});
          t.insert(tail.leaf, tail.idx, it);
          return;
        }
      } else {
        Loc nx = l;
        bool has_next = t.next_item(&nx);
        if (!has_next || greater(it.id, t.item(nx).id)) {
          if (can_extend(oi, it, text))
            t.extend(l, it.len, it.bytes);
          else
            t.insert(l.leaf, l.idx + 1, it);
          return;
        }
      }
      cur = l;
    } else {
      // Leaves may be empty after an undo: the first item is what counts.
      if (!t.first_item(&cur)) {
        t.insert(t.first_leaf(), 0, it);
        return;
      }
      if (greater(it.id, t.item(cur).id)) {
        t.insert(cur.leaf, 0, it);
        return;
      }
    }
    Loc last = cur;
    while (t.next_item(&cur)) {
      if (greater(it.id, t.item(cur).id)) {
        t.insert(cur.leaf, cur.idx, it);
        return;
      }
      last = cur;
    }
    t.insert(last.leaf, last.idx + 1, it);
  }

  Status apply_delete(const OpRec& op, uint32_t obj, PackedId id) {
    if (objs[obj].type == ObjType::Map) return err("delete of a map element");
    touch_seq(obj);
    SeqTree& t = objs[obj].seq->tree;
    uint64_t remaining = op.width;
    PackedId target = op.a;
    while (remaining > 0) {
      if (id_ctr(target) >= id_ctr(id) || id_ctr(target) > kMaxCounter) return err("op refers to a later op");
      uint32_t e = lookup_elem(target, obj);
      if (e == kNone) return err("delete of an unknown element");
      Loc l = t.find_atom(e, target);
      if (l.leaf == kNone) return err("delete of an unknown element");
      uint32_t avail = t.item(l).len - l.off;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(avail, remaining));
      if (t.item(l).vis) {
        if (l.off > 0) l = t.split(l);
        if (n < t.item(l).len) {
          Loc tail = t.split(Loc{l.leaf, l.idx, n});
          l = t.prev_item(tail);
        }
        t.set_visible(l, false);
        if (recording) undo.push_back(Undo{Undo::kElemsHidden, obj, t.item(l).atom, t.item(l).id, n, 0});
      }
      remaining -= n;
      target += static_cast<uint64_t>(n) << kActorBits;
    }
    return {};
  }

  // Applies the ops of a change (ids in the history's terms), checking them
  // against the state.
  Status apply_view(const ChangeView& c) {
    uint64_t ctr = c.start_op;
    for (const OpRec& op : c.ops) {
      VESK_TRY(apply_op(op, c.preds.data(), c.marks.data(), pack_id(ctr, c.actor)));
      ctr += op.width;
    }
    return {};
  }

  // Applies the open transaction's ops to a state without them.
  void apply_pending_ops() {
    undo.clear();
    undo_vals.clear();
    recording = true;
    uint64_t ctr = pend_start;
    for (const OpRec& op : pend_ops) {
      (void)apply_op(op, pend_preds.data(), pend_marks.data(), pack_id(ctr, actor_idx));
      ctr += op.width;
    }
    recording = false;
  }

  // Takes the open transaction's ops out of the state (they stay pending).
  void undo_pending() {
    for (size_t k = undo.size(); k-- > 0;) {
      const Undo& u = undo[k];
      if (u.kind == Undo::kKeyMade || u.kind == Undo::kValueAdded || u.kind == Undo::kValueHidden ||
          u.kind == Undo::kIncAdded)
        touch_key(u.obj, hist.pooled(u.key));
      else if (u.kind != Undo::kObjMade)
        touch_seq(u.obj);
      switch (u.kind) {
        case Undo::kKeyMade: {
          MapObj& m = objs[u.obj].map;
          KeyMap::Entry* entry = m.keys.find(hist.pooled(u.key));
          if (entry && entry->state.ops.empty()) m.keys.erase(entry);
          break;
        }
        case Undo::kValueAdded:
        case Undo::kValueHidden:
        case Undo::kIncAdded: {
          MapObj& m = objs[u.obj].map;
          KeyState& ks = m.keys.find(hist.pooled(u.key))->state;
          const uint32_t live_before = ks.live;
          MapOp* f = find_value(ks.ops, u.id);
          if (u.kind == Undo::kValueAdded) {
            if (!f->dead) --ks.live;
            ks.ops.erase(f);
          } else if (u.kind == Undo::kValueHidden) {
            f->dead = false;
            ++ks.live;
          } else {
            f->inc = static_cast<int64_t>(static_cast<uint64_t>(f->inc) - u.num);
          }
          if (live_before == 0 && ks.live > 0) ++m.live_keys;
          if (live_before > 0 && ks.live == 0) --m.live_keys;
          break;
        }
        case Undo::kObjMade:
          obj_index.erase(objs.back().id);
          if (objs.back().seq) seqs.pop_back();
          objs.pop_back();
          break;
        case Undo::kElemsAdded: remove_elems(u); break;
        case Undo::kElemsHidden: {
          SeqTree& t = objs[u.obj].seq->tree;
          for (uint64_t done = 0; done < u.num;) {
            const uint32_t atom = u.atom + static_cast<uint32_t>(done);
            Loc l = t.find_atom(atom, u.id + (done << kActorBits));
            t.set_visible(l, true);
            done += t.item(l).len;
          }
          break;
        }
        case Undo::kListSet: list_vals[u.atom] = std::move(undo_vals[u.num]); break;
        case Undo::kMarkAdded: objs[u.obj].seq->marks.pop_back(); break;
      }
    }
    undo.clear();
    undo_vals.clear();
  }

  // Undoes an insert: its elements are the last ones made, whole items or the
  // tail of the item they extended (later splits were by ops undone before).
  void remove_elems(const Undo& u) {
    SeqTree& t = objs[u.obj].seq->tree;
    const uint32_t end = u.atom + static_cast<uint32_t>(u.num);
    for (uint32_t a = u.atom; a < end;) {
      const uint32_t leaf = elem_leaf[a];
      const SeqTree::Leaf& lf = t.leaf(leaf);
      uint32_t i = 0;
      while (!(a >= lf.items[i].atom && a - lf.items[i].atom < lf.items[i].len)) ++i;
      const Item it = lf.items[i];
      if (it.atom < a) {
        t.truncate(Loc{leaf, i, 0}, a - it.atom);
      } else {
        t.remove(Loc{leaf, i, 0});
      }
      a = it.atom + it.len;
    }
    elem_leaf.set_size(u.atom);
    auto& rs = ranges[id_actor(u.id)];
    rs.back().len -= static_cast<uint32_t>(u.num);
    if (rs.back().len == 0) rs.pop_back();
    if (objs[u.obj].type == ObjType::List) list_vals.pop_back();
  }

  void rebuild_state(bool with_pending) {
    reset_state();
    undo.clear();
    undo_vals.clear();
    pending_out = false;
    // A new epoch: readers read everything again, so nothing is logged.
    touch_off = true;
    ChangeView v;
    for (uint32_t i = 0; i < hist.size(); ++i) {
      hist.read(i, v);
      (void)apply_view(v);
    }
    if (with_pending) apply_pending_ops();
    touch_off = false;
  }

  // ---------------------------------------------------------------- hashes

  // The hashes a loaded history lacks, computed in one pass when first needed.
  void ensure_hashes() const {
    if (all_hashed.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(cache_mu);
    if (hist.hashes.size() < hist.size()) {
      // A history's changes were checked when they came in; hashing them
      // cannot fail. The cast is safe: an Impl is never a const object.
      (void)hash_changes(const_cast<Store&>(hist));
    }
    all_hashed.store(true, std::memory_order_release);
  }

  uint32_t find_change(const ChangeHash& h) const {
    ensure_hashes();
    if (indexed_all.load(std::memory_order_acquire) != hist.size()) {
      std::lock_guard<std::mutex> lock(cache_mu);
      for (; indexed < hist.size(); ++indexed) hash_index.insert(static_cast<uint32_t>(indexed), hist.hashes);
      indexed_all.store(indexed, std::memory_order_release);
    }
    return hash_index.find(h, hist.hashes);
  }

  void reset_caches() {
    std::lock_guard<std::mutex> lock(cache_mu);
    hash_index.clear();
    indexed = 0;
    indexed_all.store(0, std::memory_order_release);
    all_hashed.store(hist.hashes.size() == hist.size(), std::memory_order_release);
  }

  // ---------------------------------------------------------------- history

  // A fresh document taking a batch that holds a whole history in causal
  // order (a saved document; see decode_chunks): the batch becomes the
  // history as it is, with no copy, and its hashes are computed when first
  // needed. Each actor's changes run 1, 2, 3, ..., so no change is there
  // twice. Anything else goes through `ingest`.
  bool can_adopt(bool whole) const { return whole && hist.empty() && pend_ops.empty() && queue.empty(); }

  Status adopt(Store&& b) {
    hist = std::move(b);
    hist.outside.clear();
    for (uint32_t i = 0; i < hist.actors.size(); ++i) actor_index.emplace(hist.actors[i], i);
    actor_changes.assign(hist.actors.size(), {});
    rerank();
    reset_state();
    reset_caches();
    // A fresh state (a new epoch): nothing to log.
    touch_off = true;
    ChangeView& v = view;
    for (uint32_t i = 0; i < hist.size(); ++i) {
      hist.read(i, v);
      uint64_t floor = 0;
      for (uint32_t d : v.deps) floor = std::max(floor, hist.rec(d).last_op());
      const auto& own = actor_changes[v.actor];
      if (!own.empty()) floor = std::max(floor, hist.rec(own.back()).last_op());
      if (v.start_op <= floor) {
        touch_off = false;
        return err("change counters do not grow");
      }
      if (auto st = apply_view(v); !st) {
        touch_off = false;
        return st;
      }
      register_change(i, v.deps);
    }
    touch_off = false;
    return {};
  }

  // A fresh document loading a saved document (one chunk): each change is
  // applied as soon as it is decoded into the history, with the checks of
  // `adopt`. False when that fails or the chunk turns out not to be a whole
  // history; the document is then to be thrown away (and the load done the
  // ordinary way, which gives the error).
  class WholeLoader final : public ChangeSink {
   public:
    explicit WholeLoader(Impl& d) : d_(d) {}
    // Room for the elements the ops can insert (text: at most a character
    // per byte; lists: one per op), so the table is not copied as it grows.
    void expect(size_t ops, size_t text_bytes) override {
      d_.elem_leaf.reserve(d_.elem_leaf.size() + ops + text_bytes);
    }
    Status take(uint32_t i, const ChangeView& v) override {
      if (!take_one(i, v.actor, v.start_op, v.last_op(), v.deps, v.ops.data(), v.ops.size(),
                    v.preds.data(), v.marks.data()))
        return std::move(failed_);
      return {};
    }
    Status take_run(uint32_t i, const ChangeRun& run) override {
      if (run.chain && run.size > 0 && take_chain(i, run)) return {};
      if (!failed_.has_value()) return std::move(failed_);
      for (size_t k = 0; k < run.size; ++k) {
        const RunChange& c = run.changes[k];
        if (!take_one(i + static_cast<uint32_t>(k), c.actor, c.start_op, c.last_op(),
                      std::span<const uint32_t>(run.deps + c.dep_off, c.n_deps), run.ops + c.op_off,
                      c.n_ops, run.preds, run.marks))
          return std::move(failed_);
      }
      return {};
    }

    // A run of one actor's changes, each after the one before (its only
    // dep): each change's floor is the last op of the one before, and the
    // head and the actor's changes move once for them all. False with
    // failed_ ok when the history so far is not as the run needs (the run
    // is then taken change by change), or with the error.
    bool take_chain(uint32_t i, const ChangeRun& run) {
      Impl& d = d_;
      const uint32_t actor = run.changes[0].actor;
      if (d.hist.actors.size() != actors_ || i == 0 || d.heads.size() != 1 || d.heads[0] != i - 1)
        return false;
      uint64_t floor = std::max(prev_last_, actor_last_[actor]);
      for (size_t k = 0; k < run.size; ++k) {
        const RunChange& c = run.changes[k];
        if (c.start_op <= floor) return fail(err("change counters do not grow"));
        floor = c.last_op();
        if (!take_ops(actor, c.start_op, run.ops + c.op_off, c.n_ops, run.preds, run.marks)) return false;
      }
      prev_last_ = floor;
      actor_last_[actor] = floor;
      const uint32_t last = i + static_cast<uint32_t>(run.size) - 1;
      d.heads[0] = last;
      d.actor_changes[actor].push_range(i, static_cast<uint32_t>(run.size));
      d.max_op = std::max(d.max_op, floor);
      return true;
    }

    // One change: its ops' preds and marks are those of `preds` and `marks`.
    // False on an error, which goes to failed_ (no status made and dropped
    // for each change).
    [[gnu::always_inline]] bool take_one(uint32_t i, uint32_t actor, uint64_t start_op, uint64_t last,
                    std::span<const uint32_t> deps, const OpRec* ops, size_t n_ops,
                    const PackedId* preds, const MarkRec* marks) {
      Impl& d = d_;
      if (d.hist.actors.size() != actors_) {
        for (uint32_t a = actors_; a < d.hist.actors.size(); ++a) {
          d.actor_index.emplace(d.hist.actors[a], a);
          d.actor_changes.emplace_back();
          d.ranges.emplace_back();
        }
        actors_ = static_cast<uint32_t>(d.hist.actors.size());
        actor_last_.resize(actors_, 0);
        d.rerank();
      }
      // The last ops of the change before and of the actor's last change
      // are known here; read back from the records just written, they wait
      // for those stores.
      uint64_t floor = 0;
      for (uint32_t dep : deps)
        floor = std::max(floor, dep + 1 == i ? prev_last_ : d.hist.rec(dep).last_op());
      floor = std::max(floor, actor_last_[actor]);  // 0: none yet
      if (start_op <= floor) return fail(err("change counters do not grow"));
      prev_last_ = last;
      actor_last_[actor] = last;
      if (!take_ops(actor, start_op, ops, n_ops, preds, marks)) return false;
      d.register_change(i, deps, actor, last);
      return true;
    }

    // A change's ops, in order.
    [[gnu::always_inline]] bool take_ops(uint32_t actor, uint64_t start_op, const OpRec* ops, size_t n_ops,
                                         const PackedId* preds, const MarkRec* marks) {
      Impl& d = d_;
      uint64_t ctr = start_op;
      for (size_t k = 0; k < n_ops; ++k) {
        const OpRec& op = ops[k];
        const PackedId id = pack_id(ctr, actor);
        ctr += op.width;
        if (op.action == kSeqIns && op.vtag == kChars) {
          if (run_len_ > 0 && run_.action == kSeqIns && op.obj == run_.obj &&
              op.a == run_id_ + ((run_len_ - 1) << kActorBits) &&
              id == run_id_ + (run_len_ << kActorBits) &&
              span_off(op.val) == uint64_t{span_off(run_.val)} + run_bytes_ &&
              run_len_ + op.width < kMaxRun) {
            run_len_ += op.width;
            run_bytes_ += span_len(op.val);
            continue;
          }
          if (!passed(flush())) return false;
          start_run(op, id);
          run_bytes_ = span_len(op.val);
          continue;
        }
        if (op.action == kSeqDel) {
          if (run_len_ > 0 && run_.action == kSeqDel && op.obj == run_.obj &&
              id_actor(op.a) == id_actor(run_.a) && run_len_ + op.width < kMaxRun) {
            const uint64_t lo = id_ctr(run_.a), t = id_ctr(op.a);
            if (t + op.width == lo) {  // deleting backwards
              run_.a = op.a;
              run_len_ += op.width;
              continue;
            }
            if (t == lo + run_len_) {  // deleting forwards
              run_len_ += op.width;
              continue;
            }
          }
          if (!passed(flush())) return false;
          start_run(op, id);
          continue;
        }
        if (!passed(flush()) || !passed(d.apply_op(op, preds, marks, id))) return false;
      }
      return true;
    }
    bool fail(Status st) {
      failed_ = std::move(st);
      return false;
    }
    bool passed(Status st) { return st ? true : fail(std::move(st)); }

    // Applies the run held back so far (see `run_`).
    Status flush() {
      if (run_len_ == 0) return {};
      run_.width = static_cast<uint32_t>(run_len_);
      if (run_.action == kSeqIns) run_.val = span_pack(span_off(run_.val), static_cast<uint32_t>(run_bytes_));
      run_len_ = 0;
      return d_.apply_op(run_, nullptr, nullptr, run_id_);
    }

   private:
    void start_run(const OpRec& op, PackedId id) {
      run_ = op;
      run_id_ = id;
      run_len_ = op.width;
    }

    // Runs of sequence ops are applied as one op:
    // - text inserts that each go right after the one before (typing), with
    //   consecutive ids and their characters one after another in the pool:
    //   the sequence rule places each of them right after the one before,
    //   which is where one insert of them all puts them;
    // - deletes of consecutive elements of one actor's (deleting backwards
    //   or forwards), which hide what one delete of them all hides. The run
    //   is checked with the id of its first op: all its targets are older
    //   than that (nothing was inserted in between).
    // A run that fails would fail op by op too, or the ordinary load that
    // follows tells.
    static constexpr uint64_t kMaxRun = uint64_t{1} << 24;
    Impl& d_;
    uint32_t actors_ = 0;
    uint64_t prev_last_ = 0;  // the last op of the change taken before
    std::vector<uint64_t> actor_last_;  // per actor: the last op of its last change
    OpRec run_;  // its first op (a delete: its lowest target)
    PackedId run_id_ = 0;  // the first op's id
    uint64_t run_len_ = 0;
    uint64_t run_bytes_ = 0;
    Status failed_;
  };

  bool load_whole(ByteView bytes, const LoadLimits& limits) {
    if (!hist.empty() || !pend_ops.empty() || !queue.empty() || !single_chunk(bytes)) return false;
    WholeLoader sink(*this);
    bool whole = false;
    touch_off = true;
    Status st = decode_chunks(bytes, limits, hist, &whole, &sink);
    if (st && whole) st = sink.flush();
    touch_off = false;
    if (!st || !whole) return false;
    hist.outside.clear();
    reset_caches();
    return true;
  }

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
  void replace_heads(uint32_t ci, std::span<const uint32_t> deps) {
    if (heads.size() <= kFewHeads) {
      if (!head_at.empty()) head_at = {};
      for (uint32_t d : deps) {
        auto h = std::find(heads.begin(), heads.end(), d);
        if (h != heads.end()) heads.erase(h);
      }
      heads.push_back(ci);
      return;
    }
    if (head_at.size() != heads.size()) {
      head_at = {};
      head_at.reserve(heads.size() * 2);
      for (uint32_t k = 0; k < heads.size(); ++k) head_at.emplace(heads[k], k);
    }
    for (uint32_t d : deps) {
      auto h = head_at.find(d);
      if (h == head_at.end()) continue;
      const uint32_t at = h->second;
      head_at.erase(h);
      if (at + 1 != heads.size()) {
        heads[at] = heads.back();
        head_at[heads[at]] = at;
      }
      heads.pop_back();
    }
    head_at.emplace(ci, static_cast<uint32_t>(heads.size()));
    heads.push_back(ci);
  }

  void reindex_history() {
    heads.clear();
    for (auto& v : actor_changes) v.clear();
    actor_changes.resize(hist.actors.size());
    max_op = 0;
    ChangeHead h;
    for (uint32_t i = 0; i < hist.size(); ++i) {
      hist.read_head(i, h);
      register_change(i, h.deps);
    }
    reset_caches();
  }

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
  static bool move_view(const Store& src, ChangeView& v, Store& dst, const std::vector<uint32_t>& amap) {
    auto map_id = [&](PackedId id) -> PackedId {
      return id_ctr(id) ? pack_id(id_ctr(id), amap[id_actor(id)]) : 0;
    };
    v.actor = amap[v.actor];
    for (OpRec& op : v.ops) {
      op.obj = map_id(op.obj);
      if (action_has_key(op.action) && !dst.pool_add(src.pooled(op.a), &op.a)) return false;
      if (action_has_ref(op.action)) op.a = map_id(op.a);
      if (op.action != kMapInc && tag_is_pooled(op.vtag) && !dst.pool_add(src.pooled(op.val), &op.val))
        return false;
    }
    for (PackedId& p : v.preds) p = map_id(p);
    for (MarkRec& m : v.marks) {
      m.start = map_id(m.start);
      m.end = map_id(m.end);
    }
    return true;
  }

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
  static uint32_t store_actor(Store& dst, StoreActors& index, const std::string& bytes) {
    if (index.seen == 0 && index.scanned < kScansPerIndex * dst.actors.size()) {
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

  // Copies change `ci` of a hashed store `src` into the batch `dst`, its deps
  // as outside hashes. `index`: dst's actors (the same for every copy into dst).
  static Status copy_to_batch(const Store& src, uint32_t ci, Store& dst, StoreActors& index,
                              std::vector<uint32_t>& amap, ChangeView& v) {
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

  // Appends a change in the history's terms, deps as history indices, and
  // applies it.
  Status append_and_apply(const ChangeView& v, const ChangeHash& hash) {
    uint32_t hi = static_cast<uint32_t>(hist.size());
    if (!hist.append(v)) return err("document too large");
    hist.hashes.push_back(hash);
    VESK_TRY(apply_view(v));
    register_change(hi, v.deps);
    return {};
  }

  // Maps the actors of batch `b` into the history, in order, interning the
  // new ones and ranking them together. `amap` holds the mapped ones so far
  // (all of them, once this succeeds).
  Status map_batch_actors(const Store& b, std::vector<uint32_t>& amap) {
    uint32_t a = static_cast<uint32_t>(amap.size());
    amap.resize(b.actors.size(), kNone);
    bool too_many = false;
    for (; a < b.actors.size(); ++a) {
      if (hist.actors.size() >= kMaxActors) {
        too_many = true;
        break;
      }
      amap[a] = intern_unranked(b.actors[a]);
    }
    amap.resize(a);
    rank_new_actors();
    if (too_many) return err("too many actors");
    return {};
  }

  // Imports and applies change `ci` of batch `b`, whose deps are all present.
  // `amap`: b's actors here, as map_batch_actors leaves it (empty at first).
  Status import_change(const Store& b, uint32_t ci, std::vector<uint32_t>& amap) {
    ChangeView& v = view;
    b.read(ci, v);
    if (amap.size() < b.actors.size()) VESK_TRY(map_batch_actors(b, amap));
    // Counters grow along every dep and along the actor's own sequence.
    uint64_t floor = 0;
    for (uint32_t& d : v.deps) {
      uint32_t h = find_change(b.dep_hash(d));
      if (h == kNone) return err("missing dependency");
      d = h;
      floor = std::max(floor, hist.rec(h).last_op());
    }
    const auto& own = actor_changes[amap[v.actor]];
    if (!own.empty()) floor = std::max(floor, hist.rec(own.back()).last_op());
    if (v.start_op <= floor) return err("change counters do not grow");
    if (own.size() + 1 != v.seq) return err("change out of sequence");
    if (!move_view(b, v, hist, amap)) return err("document too large");
    return append_and_apply(v, b.hashes[ci]);
  }

  // Takes the changes of a hashed `batch`, together with the queued ones:
  // applies what can be applied, queues the rest. All or nothing.
  Status ingest(Store& batch) {
    if (batch.empty() && queue.empty()) return {};
    ensure_hashes();
    const HistMark mark = history_mark();
    const bool had_pending = !pend_ops.empty();
    if (had_pending && !batch.empty()) pend_pool_shared = true;

    struct Cand {
      const Store* s;
      uint32_t i;
      uint32_t missing = 0;
      bool done = false;
    };
    std::vector<Cand> cands;
    cands.reserve(queue.size() + batch.size());
    for (uint32_t i = 0; i < queue.size(); ++i) cands.push_back(Cand{&queue, i});
    for (uint32_t i = 0; i < batch.size(); ++i) cands.push_back(Cand{&batch, i});

    std::unordered_map<ChangeHash, std::vector<uint32_t>, HashOf> wait_hash;
    std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> wait_seq;
    std::vector<uint32_t> ready;
    std::vector<uint32_t> amap_q, amap_b;
    ChangeHead head, rhead;

    auto fail = [&](Error e) -> Status {
      truncate_history(mark);
      rebuild_state(true);
      return e;
    };

    // Known (actor, seq) with other content: refused.
    auto conflict = [&](const Cand& c, const ChangeHead& h) -> int {
      auto a = actor_index.find(c.s->actors[h.actor]);
      if (a == actor_index.end()) return 0;
      const auto& own = actor_changes[a->second];
      if (h.seq > own.size()) return 0;
      return hist.hashes[own.at(h.seq - 1)] == c.s->hashes[c.i] ? 1 : -1;
    };

    // Applies a ready candidate, then whatever it unblocks.
    auto apply_ready = [&](uint32_t first) -> Status {
      ready.clear();
      ready.push_back(first);
      size_t next = 0;
      while (next < ready.size()) {
        Cand& c = cands[ready[next++]];
        if (c.done) continue;
        c.done = true;
        const ChangeHash& hash = c.s->hashes[c.i];
        if (find_change(hash) != kNone) continue;
        c.s->read_head(c.i, rhead);
        int cf = conflict(c, rhead);
        if (cf < 0) return err("a change reuses an actor and sequence number with other content");
        if (cf > 0) continue;
        take_pending_out();
        VESK_TRY(import_change(*c.s, c.i, c.s == &queue ? amap_q : amap_b));
        if (!wait_hash.empty()) {
          auto w = wait_hash.find(hash);
          if (w != wait_hash.end()) {
            for (uint32_t x : w->second)
              if (--cands[x].missing == 0) ready.push_back(x);
            wait_hash.erase(w);
          }
        }
        if (!wait_seq.empty()) {
          auto ws = wait_seq.find({c.s->actors[rhead.actor], rhead.seq});
          if (ws != wait_seq.end()) {
            for (uint32_t x : ws->second)
              if (--cands[x].missing == 0) ready.push_back(x);
            wait_seq.erase(ws);
          }
        }
      }
      return {};
    };

    // In input order: what can go now goes at once; the rest waits on what
    // it lacks and goes when that arrives.
    uint32_t last_actor_src = kNone;
    const Store* last_store = nullptr;
    uint32_t last_actor = kNone;
    for (uint32_t ci = 0; ci < cands.size(); ++ci) {
      Cand& c = cands[ci];
      if (c.done) continue;
      if (find_change(c.s->hashes[c.i]) != kNone) {
        c.done = true;
        continue;
      }
      c.s->read_head(c.i, head);
      for (uint32_t d : head.deps) {
        const ChangeHash& dh = c.s->dep_hash(d);
        if (find_change(dh) == kNone) {
          ++c.missing;
          wait_hash[dh].push_back(ci);
        }
      }
      if (head.seq > 1) {
        if (c.s != last_store || head.actor != last_actor_src) {
          auto a = actor_index.find(c.s->actors[head.actor]);
          last_actor = a == actor_index.end() ? kNone : a->second;
          last_store = c.s;
          last_actor_src = head.actor;
        }
        size_t have = last_actor == kNone ? 0 : actor_changes[last_actor].size();
        if (have + 1 < head.seq) {
          ++c.missing;
          wait_seq[{c.s->actors[head.actor], head.seq - 1}].push_back(ci);
        }
      }
      if (c.missing == 0) {
        Status st = apply_ready(ci);
        if (!st) return fail(std::move(st).error());
        last_store = nullptr;
      }
    }

    // What is left waits for its deps. The queue is copied anew only when
    // some of it went; otherwise the batch's leftovers join it.
    bool queue_moved = false;
    for (uint32_t ci = 0; ci < queue.size(); ++ci) queue_moved |= cands[ci].done;
    std::unordered_set<ChangeHash, HashOf> kept;
    Store left;
    Store* into = &queue;
    StoreActors into_actors;
    std::vector<uint32_t> amap_lq, amap_lb;
    ChangeView cv;
    if (queue_moved) {
      into = &left;
      for (uint32_t ci = 0; ci < queue.size(); ++ci) {
        const ChangeHash& h = queue.hashes[ci];
        if (cands[ci].done || find_change(h) != kNone || !kept.insert(h).second) continue;
        Status st = copy_to_batch(queue, ci, left, into_actors, amap_lq, cv);
        if (!st) return fail(std::move(st).error());
      }
    } else {
      for (uint32_t ci = 0; ci < queue.size(); ++ci) kept.insert(queue.hashes[ci]);
    }
    for (uint32_t ci = static_cast<uint32_t>(queue.size()); ci < cands.size(); ++ci) {
      const Cand& c = cands[ci];
      const ChangeHash& h = c.s->hashes[c.i];
      if (c.done || find_change(h) != kNone || !kept.insert(h).second) continue;
      Status st = copy_to_batch(batch, c.i, *into, into_actors, amap_lb, cv);
      if (!st) return fail(std::move(st).error());
    }
    if (queue_moved) queue = std::move(left);

    put_pending_back();
    return {};
  }

  // Imports every change of another document's history this one lacks,
  // straight from that history: its order is causal, so each change's deps
  // are here or imported just before it. All or nothing.
  Status merge_history(const Impl& o) {
    ensure_hashes();
    // The other's history is read twice, hashed and then imported: a log
    // not written yet is written once first, as reading it twice costs less
    // than decoding its chunk twice, and less than one pass that hashes and
    // imports each change in turn (the two steps' code and data then keep
    // crowding each other out).
    o.hist.ensure_log();
    o.ensure_hashes();
    const uint32_t n = static_cast<uint32_t>(o.hist.size());
    std::vector<uint32_t> at(n);  // where the other's change i is here
    bool lacking = false;
    for (uint32_t i = 0; i < n; ++i) {
      at[i] = find_change(o.hist.hashes[i]);
      lacking |= at[i] == kNone;
    }
    if (!lacking) return {};
    const HistMark mark = history_mark();
    const bool had_pending = !pend_ops.empty();
    if (had_pending) pend_pool_shared = true;
    // When the first actor new here comes, all of the other's actors not
    // here get their ranks at once (fresh_rank), and each takes its rank
    // when it comes; the room left for those that do not come (the merge
    // failed first) is closed at the end.
    std::vector<uint32_t> fresh_rank;  // by the other's actor
    size_t rank_bound = actor_rank.size();  // past every rank
    auto make_room = [&] {
      rank_new_actors();
      std::vector<uint32_t> fresh;  // the other's actors not here, in byte order
      for (uint32_t a = 0; a < o.hist.actors.size(); ++a)
        if (!actor_index.count(o.hist.actors[a])) fresh.push_back(a);
      std::sort(fresh.begin(), fresh.end(),
                [&](uint32_t x, uint32_t y) { return o.hist.actors[x] < o.hist.actors[y]; });
      rank_bound = actor_rank.size() + fresh.size();
      std::vector<uint32_t> at = make_rank_room(
          fresh.size(), [&](size_t j) -> const std::string& { return o.hist.actors[fresh[j]]; });
      fresh_rank.assign(o.hist.actors.size(), kNone);
      for (size_t j = 0; j < fresh.size(); ++j) fresh_rank[fresh[j]] = at[j];
    };
    auto fail = [&](Error e) -> Status {
      close_ranks(rank_bound);
      truncate_history(mark);
      rebuild_state(true);
      return e;
    };
    std::vector<uint32_t> amap(o.hist.actors.size(), kNone);
    ChangeView& v = view;
    take_pending_out();
    // Change i of the other's, read into v, this one lacks.
    auto import = [&](uint32_t i) -> Status {
      bool too_many = false;
      for_each_actor(v, [&](uint32_t a) {
        if (amap[a] != kNone) return;
        auto known = actor_index.find(o.hist.actors[a]);
        if (known != actor_index.end()) {
          amap[a] = known->second;
          return;
        }
        if (hist.actors.size() >= kMaxActors) {
          too_many = true;
          return;
        }
        if (fresh_rank.empty()) make_room();
        amap[a] = intern_unranked(o.hist.actors[a]);
        actor_rank.push_back(fresh_rank[a]);
      });
      if (too_many) return fail(err("too many actors"));
      // Not here by hash, yet its actor and seq are: other content.
      const auto& own = actor_changes[amap[v.actor]];
      if (v.seq <= own.size())
        return fail(err("a change reuses an actor and sequence number with other content"));
      if (own.size() + 1 != v.seq) return fail(err("change out of sequence"));
      uint64_t floor = 0;
      for (uint32_t& d : v.deps) {
        if (at[d] == kNone) return fail(err("missing dependency"));
        d = at[d];
        floor = std::max(floor, hist.rec(d).last_op());
      }
      if (!own.empty()) floor = std::max(floor, hist.rec(own.back()).last_op());
      if (v.start_op <= floor) return fail(err("change counters do not grow"));
      if (!move_view(o.hist, v, hist, amap)) return fail(err("document too large"));
      at[i] = static_cast<uint32_t>(hist.size());
      Status st = append_and_apply(v, o.hist.hashes[i]);
      if (!st) return fail(std::move(st).error());
      return {};
    };
    for (uint32_t i = 0; i < n; ++i) {
      if (at[i] != kNone) continue;
      o.hist.read(i, v);
      VESK_TRY(import(i));
    }
    close_ranks(rank_bound);
    put_pending_back();
    return {};
  }

  ChangeInfo info(uint32_t i) const;

  struct HashOf {
    size_t operator()(const ChangeHash& h) const {
      size_t k;
      std::memcpy(&k, h.bytes.data(), sizeof k);
      return k;
    }
  };

  // Remote ops go into the state without the open transaction's: its ops are
  // taken out before the first one and put back after the last, with new ids
  // when what arrived overtook their counters.
  void take_pending_out() {
    if (pend_ops.empty() || pending_out) return;
    undo_pending();
    pending_out = true;
    pend_pool_shared = true;
  }
  void put_pending_back() {
    if (!pending_out) return;
    pending_out = false;
    if (max_op >= pend_start) remap_pending(actor_idx, max_op + 1);
    apply_pending_ops();
  }

  // Gives the pending ops new ids (another actor, or counters past what
  // arrived meanwhile) and reapplies them.
  void renumber_pending(uint32_t new_actor, uint64_t new_start) {
    undo_pending();
    remap_pending(new_actor, new_start);
    apply_pending_ops();
  }

  // The pending ops, not applied, get new ids.
  void remap_pending(uint32_t new_actor, uint64_t new_start) {
    const uint32_t old_actor = actor_idx;
    const uint64_t old_start = pend_start, n = pend_atoms;
    auto remap = [&](PackedId id) -> PackedId {
      if (id_ctr(id) == 0 || id_actor(id) != old_actor) return id;
      uint64_t c = id_ctr(id);
      if (c < old_start || c >= old_start + n) return id;
      return pack_id(c - old_start + new_start, new_actor);
    };
    for (auto& [from, to] : obj_alias) to = remap(to);
    uint64_t ctr = old_start;
    for (const OpRec& op : pend_ops) {
      if (op.action != kMapDel && op.action != kMapInc && tag_is_make(op.vtag)) {
        PackedId old_id = pack_id(ctr, old_actor);
        obj_alias[old_id] = remap(old_id);
      }
      ctr += op.width;
    }
    for (OpRec& op : pend_ops) {
      op.obj = remap(op.obj);
      if (op.action == kSeqIns || op.action == kSeqDel || op.action == kSeqSet) op.a = remap(op.a);
    }
    for (PackedId& p : pend_preds) p = remap(p);
    for (MarkRec& m : pend_marks) {
      m.start = remap(m.start);
      m.end = remap(m.end);
    }
    actor_idx = new_actor;
    pend_start = new_start;
  }

  // ---------------------------------------------------------------- local ops

  Status begin_op(uint64_t width) {
    VESK_TRY(ensure_actor());
    if (pend_ops.empty()) {
      pend_start = max_op + 1;
      pend_atoms = 0;
      pend_pool_mark = hist.pool.size();
      pend_pool_shared = false;
    }
    if (pend_start + pend_atoms + width > kMaxCounter) return err("too many operations");
    if (hist.pool.size() > 0xf0000000u) return err("document too large");
    return {};
  }

  PackedId next_id() const { return pack_id(pend_start + pend_atoms, actor_idx); }

  Status push_op(const OpRec& op) {
    PackedId id = next_id();
    pend_ops.push_back(op);
    recording = true;
    Status st = apply_op(pend_ops.back(), pend_preds.data(), pend_marks.data(), id);
    recording = false;
    if (!st) {
      // Local ops are checked before; undo the state to be safe.
      pend_ops.pop_back();
      rebuild_state(true);
      return st;
    }
    pend_atoms += op.width;
    return {};
  }

  uint64_t pool_add(std::string_view s) {
    uint32_t off = static_cast<uint32_t>(hist.pool.size());
    hist.pool.append_str(s);
    return span_pack(off, static_cast<uint32_t>(s.size()));
  }

  Status encode_scalar(const Scalar& s, uint8_t* tag, uint64_t* val) {
    switch (s.index()) {
      case 0: *tag = kNull; *val = 0; break;
      case 1: *tag = std::get<bool>(s) ? kTrue : kFalse; *val = 0; break;
      case 2: *tag = kInt; *val = static_cast<uint64_t>(std::get<int64_t>(s)); break;
      case 3: *tag = kUint; *val = std::get<uint64_t>(s); break;
      case 4: {
        *tag = kFloat;
        double d = std::get<double>(s);
        std::memcpy(val, &d, 8);
        break;
      }
      case 5: *tag = kCounter; *val = static_cast<uint64_t>(std::get<Counter>(s).value); break;
      case 6: *tag = kTimestamp; *val = static_cast<uint64_t>(std::get<Timestamp>(s).millis); break;
      case 7: {
        const std::string& str = std::get<std::string>(s);
        if (!valid_utf8(str)) return err("text is not valid utf-8");
        if (str.size() > 0xffffffu * 16) return err("value too large");
        *tag = kStr;
        *val = pool_add(str);
        break;
      }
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
  Result<std::vector<std::pair<std::string, Value>>> map_entries(const ObjId& map, bool in_order) const {
    VESK_ASSIGN_OR_RETURN(uint32_t obj, resolve_type(map, true, false));
    std::vector<std::pair<std::string, Value>> out;
    const MapObj& m = objs[obj].map;
    out.reserve(m.live_keys);
    auto add = [&](std::string_view key, const KeyState& ks) { add_entry(out, key, ks); };
    if (in_order)
      m.keys.walk_in_order(add);
    else
      m.keys.walk_as_kept(add);
    return out;
  }

  // The value readers see at a key: its first live one, if any.
  static const MapOp* first_live(const KeyState& ks) {
    if (ks.live == 0) return nullptr;
    for (const MapOp& op : ks.ops)
      if (!op.dead) return &op;
    return nullptr;
  }

  // A key as readers see it, with its first live value; a key without one
  // adds nothing.
  [[gnu::always_inline]] void add_entry(std::vector<std::pair<std::string, Value>>& out,
                                        std::string_view key, const KeyState& ks) const {
    if (const MapOp* op = first_live(ks)) out.emplace_back(std::string(key), map_value(*op));
  }

  // A value as a borrowed read gives it (see DocView).
  ValueView value_view(const MapOp& m) const {
    ValueView v;
    switch (m.tag) {
      case kFalse: v.kind = ValueKind::Bool; break;
      case kTrue:
        v.kind = ValueKind::Bool;
        v.bits = 1;
        break;
      case kInt: v.kind = ValueKind::Int; v.bits = m.num; break;
      case kUint: v.kind = ValueKind::Uint; v.bits = m.num; break;
      case kFloat: v.kind = ValueKind::Float; v.bits = m.num; break;
      case kCounter: v.kind = ValueKind::Counter; v.bits = m.num + static_cast<uint64_t>(m.inc); break;
      case kTimestamp: v.kind = ValueKind::Timestamp; v.bits = m.num; break;
      case kStr: v.kind = ValueKind::Str; v.bytes = hist.pooled(m.num); break;
      case kBytes: v.kind = ValueKind::Bytes; v.bytes = hist.pooled(m.num); break;
      case kMakeMap: v.kind = ValueKind::Map; v.obj = child_ref(m); break;
      case kMakeList: v.kind = ValueKind::List; v.obj = child_ref(m); break;
      case kMakeText: v.kind = ValueKind::Text; v.obj = child_ref(m); break;
      default: break;  // null
    }
    return v;
  }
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
  Status walk_maps(size_t n, At&& at, Reserve&& reserve, Begin&& begin, Add&& add) const {
    constexpr size_t kAhead = 8;
    constexpr size_t kCountAhead = 16;
    const bool few = n <= kFewObjects;
    for (size_t i = 0; i < std::min(n, kCountAhead); ++i) prefetch_obj(at(i));
    size_t live = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + kCountAhead < n) prefetch_obj(at(i + kCountAhead));
      const Obj& o = objs[at(i)];
      if (o.type != ObjType::Map) return err("not a map");
      live += o.map.live_keys;
      if (few) o.map.keys.prefetch();
    }
    reserve(live);
    if (!few) {
      for (size_t i = 0; i < std::min(n, kAhead); ++i) prefetch_obj(at(i));
      for (size_t i = 0; i < std::min(n, kAhead / 2); ++i) objs[at(i)].map.keys.prefetch();
    }
    for (size_t i = 0; i < n; ++i) {
      if (!few) {
        if (i + kAhead < n) prefetch_obj(at(i + kAhead));
        if (i + kAhead / 2 < n) objs[at(i + kAhead / 2)].map.keys.prefetch();
      }
      begin(i);
      objs[at(i)].map.keys.walk_in_order(add);
    }
    return {};
  }

  // Reads the texts at state indices at(0) to at(n - 1), read(i, obj) each,
  // once its memory was asked for in steps, each a few texts ahead of the
  // next: the object, its sequence, its first leaf, its first bytes. An
  // error when one is not a text.
  template <class At, class Read>
  Status walk_texts(size_t n, At&& at, Read&& read) const {
    constexpr size_t kObjAhead = 16, kSeqAhead = 12, kLeafAhead = 8, kBytesAhead = 4;
    auto ask_seq = [this](uint32_t o) { __builtin_prefetch(objs[o].seq); };
    // For a few texts, each one's sequence is asked for as its kind is
    // checked (its record is in then); for many, a few ahead of the read.
    const bool few = n <= kFewObjects;
    for (size_t i = 0; i < std::min(n, kObjAhead); ++i) prefetch_obj(at(i));
    for (size_t i = 0; i < n; ++i) {
      if (i + kObjAhead < n) prefetch_obj(at(i + kObjAhead));
      const ObjType t = objs[at(i)].type;
      if (t == ObjType::Map) return err("not a list or text");
      if (t != ObjType::Text) return err("not a text");
      if (few) ask_seq(at(i));
    }
    auto ask_leaf = [this](uint32_t o) {
      const SeqTree& t = objs[o].seq->tree;
      __builtin_prefetch(&t.leaf(t.first_leaf()));
    };
    auto ask_bytes = [this](uint32_t o) {
      const SeqTree& t = objs[o].seq->tree;
      const SeqTree::Leaf& lf = t.leaf(t.first_leaf());
      if (lf.n > 0) __builtin_prefetch(hist.pool.data() + lf.items[0].content);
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

  Status map_write(uint32_t obj, std::string_view key, uint8_t action, uint8_t tag, uint64_t val,
                   bool counters_only) {
    OpRec op;
    op.action = action;
    op.vtag = tag;
    op.obj = objs[obj].id;
    op.val = val;
    op.a = pool_add(key);
    uint32_t off = static_cast<uint32_t>(pend_preds.size());
    uint32_t n = 0;
    if (const KeyState* ks = key_state(obj, key)) {
      // The live values are mostly the latest: stop at the last of them,
      // before the values they hid.
      uint32_t seen = 0;
      for (const MapOp& m : ks->ops) {
        if (seen == ks->live) break;
        if (m.dead) continue;
        ++seen;
        if (counters_only && m.tag != kCounter) continue;
        pend_preds.push_back(m.id);
        ++n;
      }
    }
    op.b = span_pack(off, n);
    return push_op(op);
  }

  // The element at visible index `index`.
  std::pair<PackedId, uint32_t> elem_at(const SeqTree& t, uint64_t index) const {
    Loc l = t.find_visible(index);
    const Item& it = t.item(l);
    return {it.elem_id(l.off), it.atom + l.off};
  }

  // Deletes `del` visible elements from `index` on, one op per run of ids.
  Status seq_delete(uint32_t obj, uint64_t index, uint64_t del) {
    SeqTree& t = objs[obj].seq->tree;
    std::vector<std::pair<PackedId, uint64_t>> runs;
    if (del > 0) {
      Loc l = t.find_visible(index);
      uint64_t left = del;
      uint32_t off = l.off;
      while (left > 0) {
        const Item& it = t.item(l);
        if (it.vis) {
          uint64_t n = std::min<uint64_t>(it.len - off, left);
          PackedId first = it.elem_id(off);
          if (!runs.empty() && id_actor(runs.back().first) == id_actor(first) &&
              id_ctr(runs.back().first) + runs.back().second == id_ctr(first))
            runs.back().second += n;
          else
            runs.emplace_back(first, n);
          left -= n;
        }
        off = 0;
        if (left > 0 && !t.next_item(&l)) break;
      }
    }
    for (auto& [first, n] : runs) {
      while (n > 0) {
        uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(n, 0x7fffffffu));
        VESK_TRY(begin_op(w));
        OpRec op;
        op.action = kSeqDel;
        op.obj = objs[obj].id;
        op.a = first;
        op.width = w;
        VESK_TRY(push_op(op));
        n -= w;
        first += static_cast<uint64_t>(w) << kActorBits;
      }
    }
    return {};
  }

  Status seq_insert_value(uint32_t obj, uint64_t index, uint8_t tag, uint64_t val) {
    SeqTree& t = objs[obj].seq->tree;
    VESK_TRY(begin_op(1));
    OpRec op;
    op.action = kSeqIns;
    op.vtag = tag;
    op.obj = objs[obj].id;
    op.val = val;
    op.a = index == 0 ? 0 : elem_at(t, index - 1).first;
    return push_op(op);
  }

  // ---------------------------------------------------------------- reads

  std::string text_of(uint32_t obj) const {
    std::string out;
    append_text(obj, out);
    return out;
  }

  void append_text(uint32_t obj, std::string& out) const {
    const SeqTree& t = objs[obj].seq->tree;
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
        if (it.vis) out.append(hist.pool.data() + it.content, it.bytes);
      }
    }
  }

  // Visible elements before the gap an anchor names.
  uint64_t anchor_pos(uint32_t obj, uint8_t kind, PackedId at, bool is_end) const {
    const SeqTree& t = objs[obj].seq->tree;
    if (kind == 0) return is_end ? t.visible() : 0;
    uint32_t e = lookup_elem(at, obj);
    Loc l = t.find_atom(e, at);
    if (l.leaf == kNone) return 0;
    uint64_t vis, tot;
    t.count_before(l.leaf, l.idx, &vis, &tot);
    const Item& it = t.item(l);
    uint64_t before = vis + (it.vis ? l.off : 0);
    if (kind == 1) return before;
    return before + (it.vis ? 1 : 0);
  }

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
  void paint(uint32_t obj, std::vector<const std::string*>& names, Stretch&& stretch) const {
    const SeqObj& s = *objs[obj].seq;
    const size_t n = s.marks.size();
    std::vector<std::pair<uint64_t, uint64_t>> range(n);
    std::vector<uint64_t> cuts{0, s.tree.visible()};
    std::vector<size_t> over_text;  // the marks that cover some text
    for (size_t i = 0; i < n; ++i) {
      const MarkRec& a = s.marks[i].anchors;
      uint64_t b = anchor_pos(obj, a.start_kind, a.start, false);
      uint64_t e = anchor_pos(obj, a.end_kind, a.end, true);
      range[i] = {b, e};
      if (b < e) {
        cuts.push_back(b);
        cuts.push_back(e);
        over_text.push_back(i);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // The id order: a mark's rank is its place in it, and the greater wins
    // (one sort of every mark, so that even equal ids fall as they always have).
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return greater(s.marks[y].id, s.marks[x].id); });
    std::vector<size_t> rank(n);
    for (size_t r = 0; r < n; ++r) rank[order[r]] = r;
    // The names, each once, in byte order.
    std::vector<size_t> at = over_text;
    std::sort(at.begin(), at.end(), [&](size_t x, size_t y) { return s.marks[x].name < s.marks[y].name; });
    std::vector<size_t> name_of(n, 0);
    names.clear();
    for (size_t i : at) {
      const std::string& name = s.marks[i].name;
      if (names.empty() || *names.back() != name) names.push_back(&name);
      name_of[i] = names.size() - 1;
    }
    // The marks by where they start, and by where they end.
    std::vector<size_t> ends = std::move(at);
    std::sort(ends.begin(), ends.end(), [&](size_t x, size_t y) { return range[x].second < range[y].second; });
    std::vector<size_t>& starts = over_text;
    std::sort(starts.begin(), starts.end(), [&](size_t x, size_t y) { return range[x].first < range[y].first; });
    std::vector<std::vector<size_t>> over(names.size());  // by name: ranks, a max-heap
    std::vector<size_t> winner(names.size(), kNoMark);
    std::vector<char> is_touched(names.size(), 0);
    std::vector<size_t> touched;
    std::vector<Repaint> changes;
    auto touch = [&](size_t name) {
      if (!is_touched[name]) {
        is_touched[name] = 1;
        touched.push_back(name);
      }
    };
    size_t si = 0, ei = 0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const uint64_t p = cuts[k];
      touched.clear();
      changes.clear();
      for (; ei < ends.size() && range[ends[ei]].second == p; ++ei) touch(name_of[ends[ei]]);
      for (; si < starts.size() && range[starts[si]].first == p; ++si) {
        size_t m = starts[si];
        std::vector<size_t>& h = over[name_of[m]];
        h.push_back(rank[m]);
        std::push_heap(h.begin(), h.end());
        touch(name_of[m]);
      }
      for (size_t name : touched) {
        is_touched[name] = 0;
        std::vector<size_t>& h = over[name];
        while (!h.empty() && range[order[h.front()]].second <= p) {
          std::pop_heap(h.begin(), h.end());
          h.pop_back();
        }
        size_t w = h.empty() ? kNoMark : order[h.front()];
        if (w != kNoMark && s.marks[w].tag == kNull) w = kNoMark;
        if (w != winner[name]) {
          winner[name] = w;
          changes.push_back(Repaint{name, w});
        }
      }
      stretch(p, cuts[k + 1], std::as_const(changes));
    }
  }
};

// ==================================================================== Document

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::load(ByteView bytes, const LoadLimits& limits) {
  {
    Document doc;
    if (doc.impl_->load_whole(bytes, limits)) {
      doc.impl_->save_cursor = doc.impl_->hist.size();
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
  doc.impl_->save_cursor = doc.impl_->hist.size();
  return doc;
}

Document Document::fork() const {
  Document d;
  d.impl_ = std::make_unique<Impl>(*impl_);
  Impl& n = *d.impl_;
  if (!n.pend_ops.empty()) {
    n.undo_pending();
    n.pend_ops.clear();
    n.pend_preds.clear();
    n.pend_marks.clear();
    n.pend_atoms = 0;
  }
  n.save_cursor = n.hist.size();
  return d;
}

void Document::set_actor(ActorId actor) {
  Impl& d = *impl_;
  if (actor == d.actor && d.actor_idx != kNone) return;
  if (actor == d.actor) return;
  d.actor = std::move(actor);
  if (d.pend_ops.empty()) {
    d.actor_idx = kNone;
    return;
  }
  if (d.hist.actors.size() >= kMaxActors) return;
  uint32_t idx = d.intern_actor(d.actor.bytes());
  d.renumber_pending(idx, d.max_op + 1);
}

const ActorId& Document::actor() const { return impl_->actor; }

// ---- reads ----

Result<std::optional<Value>> Document::get(const ObjId& map, std::string_view key) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  const KeyState* ks = impl_->key_state(obj, key);
  if (const MapOp* m = ks ? Impl::first_live(*ks) : nullptr) return std::optional<Value>(impl_->map_value(*m));
  return std::optional<Value>();
}

Result<std::vector<Value>> Document::get_all(const ObjId& map, std::string_view key) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  std::vector<Value> out;
  if (const KeyState* ks = impl_->key_state(obj, key))
    for (const MapOp& m : ks->ops) {
      if (out.size() == ks->live) break;  // the rest are hidden
      if (!m.dead) out.push_back(impl_->map_value(m));
    }
  return out;
}

Result<std::vector<std::string>> Document::keys(const ObjId& map) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(map, true, false));
  std::vector<std::string> out;
  const MapObj& m = impl_->objs[obj].map;
  out.reserve(m.live_keys);
  m.keys.walk_in_order([&](std::string_view key, const KeyState& ks) {
    if (ks.live > 0) out.emplace_back(key);
  });
  return out;
}

Result<std::vector<std::pair<std::string, Value>>> Document::entries(const ObjId& map) const {
  return impl_->map_entries(map, true);
}

Result<std::vector<std::pair<std::string, Value>>> Document::entries_unordered(const ObjId& map) const {
  return impl_->map_entries(map, false);
}

Result<MapsEntries> Document::entries_of(std::span<const ObjId> maps) const {
  const Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(std::vector<uint32_t> at, d.resolve_many(maps));
  MapsEntries out;
  out.begin.reserve(at.size() + 1);
  VESK_TRY(d.walk_maps(
      at.size(), [&at](size_t i) { return at[i]; }, [&](size_t live) { out.entries.reserve(live); }, [&](size_t) { out.begin.push_back(out.entries.size()); },
      [&](std::string_view key, const KeyState& ks) { d.add_entry(out.entries, key, ks); }));
  out.begin.push_back(out.entries.size());
  return out;
}

Result<std::optional<Value>> Document::get_at(const ObjId& list, uint64_t index) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(list, false, true));
  const Impl& d = *impl_;
  const SeqTree& t = d.objs[obj].seq->tree;
  if (index >= t.visible()) return std::optional<Value>();
  Loc l = t.find_visible(index);
  const Item& it = t.item(l);
  if (d.objs[obj].type == ObjType::Text) {
    std::string_view run = d.hist.pool.view(it.content, it.bytes);
    size_t b = utf8_offset(run, l.off);
    size_t e = utf8_offset(run, l.off + 1);
    Value v;
    v.v = Scalar(std::string(run.substr(b, e - b)));
    return std::optional<Value>(std::move(v));
  }
  return std::optional<Value>(d.list_value(d.list_vals[it.content + l.off]));
}

Result<std::vector<Value>> Document::list_items(const ObjId& list) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(list, false, true));
  const Impl& d = *impl_;
  const SeqTree& t = d.objs[obj].seq->tree;
  std::vector<Value> out;
  const bool text = d.objs[obj].type == ObjType::Text;
  for (uint32_t leaf = t.first_leaf(); leaf != kNone; leaf = t.leaf(leaf).next) {
    const SeqTree::Leaf& lf = t.leaf(leaf);
    for (uint32_t i = 0; i < lf.n; ++i) {
      const Item& it = lf.items[i];
      if (!it.vis) continue;
      if (text) {
        std::string_view run = d.hist.pool.view(it.content, it.bytes);
        size_t b = 0;
        for (uint32_t k = 0; k < it.len; ++k) {
          size_t e = utf8_offset(run.substr(b), 1) + b;
          Value v;
          v.v = Scalar(std::string(run.substr(b, e - b)));
          out.push_back(std::move(v));
          b = e;
        }
      } else {
        for (uint32_t k = 0; k < it.len; ++k) out.push_back(d.list_value(d.list_vals[it.content + k]));
      }
    }
  }
  return out;
}

Result<uint64_t> Document::length(const ObjId& obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t o, impl_->resolve(obj));
  const auto& ob = impl_->objs[o];
  if (ob.type == ObjType::Map) return uint64_t{ob.map.live_keys};
  return ob.seq->tree.visible();
}

Result<std::string> Document::text(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  if (impl_->objs[obj].type != ObjType::Text) return err("not a text");
  return impl_->text_of(obj);
}

Result<std::vector<std::string>> Document::texts(std::span<const ObjId> text_objs) const {
  const Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(std::vector<uint32_t> at, d.resolve_many(text_objs));
  std::vector<std::string> out(at.size());
  VESK_TRY(d.walk_texts(at.size(), [&at](size_t i) { return at[i]; },
                        [&](size_t i, uint32_t obj) { d.append_text(obj, out[i]); }));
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
  return Stamp{d->epoch, d->touch_base + d->touch_log.size(), d->hist.pool.size(), d->hist.size(),
               d->pend_ops.size()};
}

bool DocView::fresh() const { return doc_->impl_ && stamp_now() == stamp_; }

Status DocView::check() const {
  if (!fresh()) return err("the document changed since this view was made");
  return {};
}

Result<ObjRef> DocView::ref(const ObjId& obj) const {
  VESK_TRY(check());
  VESK_ASSIGN_OR_RETURN(uint32_t at, doc_->impl_->resolve(obj));
  return ObjRef{at};
}

Status DocView::entries(std::span<const ObjRef> maps, std::vector<EntryView>& out, std::vector<size_t>& begin) const {
  VESK_TRY(check());
  const Document::Impl& d = *doc_->impl_;
  for (const ObjRef& m : maps)
    if (m.index >= d.objs.size()) return err("unknown object");
  begin.clear();
  begin.reserve(maps.size() + 1);
  VESK_TRY(d.walk_maps(
      maps.size(), [&maps](size_t i) { return maps[i].index; }, [&](size_t live) { out.reserve(out.size() + live); }, [&](size_t) { begin.push_back(out.size()); },
      [&](std::string_view key, const KeyState& ks) { d.add_entry_view(out, key, ks); }));
  begin.push_back(out.size());
  return {};
}

Result<bool> DocView::entries_kept(ObjRef map, size_t& from, size_t max, std::vector<EntryView>& out) const {
  VESK_TRY(check());
  const Document::Impl& d = *doc_->impl_;
  if (map.index >= d.objs.size()) return err("unknown object");
  const Obj& o = d.objs[map.index];
  if (o.type != ObjType::Map) return err("not a map");
  const size_t end = o.map.keys.size();
  size_t added = 0;
  for (; from < end && added < max; ++from) {
    const size_t before = out.size();
    o.map.keys.visit_kept(from, [&](std::string_view key, const KeyState& ks) { d.add_entry_view(out, key, ks); });
    added += out.size() - before;
  }
  return from < end;
}

Status DocView::texts(std::span<const ObjRef> texts, std::span<std::string* const> out) const {
  VESK_TRY(check());
  if (out.size() != texts.size()) return err("as many texts and strings are needed");
  const Document::Impl& d = *doc_->impl_;
  for (const ObjRef& t : texts)
    if (t.index >= d.objs.size()) return err("unknown object");
  return d.walk_texts(texts.size(), [&texts](size_t i) { return texts[i].index; }, [&](size_t i, uint32_t obj) { d.append_text(obj, *out[i]); });
}

// A mark value that equals nothing, itself included (a NaN): the reads below
// compare each stretch's values with the ones before, so a span or a mark with
// one ends at every cut point.
static bool equals_nothing(const Scalar& v) {
  const double* f = std::get_if<double>(&v);
  return f && std::isnan(*f);
}

Result<std::vector<TextSpan>> Document::spans(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  const Impl& d = *impl_;
  if (d.objs[obj].type != ObjType::Text) return err("not a text");
  std::string all = d.text_of(obj);
  const auto& marks = d.objs[obj].seq->marks;
  std::vector<TextSpan> out;
  std::vector<const std::string*> names;
  std::map<size_t, Scalar> now;  // by name: the value that wins over the stretch
  size_t odd = 0;                // of them equal to nothing
  uint64_t span_start = 0, end = 0;
  size_t byte_pos = 0;
  // The text of the last span, up to `at`.
  auto close = [&](uint64_t at) {
    size_t eb = byte_pos + utf8_offset(std::string_view(all).substr(byte_pos), at - span_start);
    out.back().text.assign(all, byte_pos, eb - byte_pos);
    byte_pos = eb;
    span_start = at;
  };
  d.paint(obj, names, [&](uint64_t b, uint64_t e, const std::vector<Impl::Repaint>& changes) {
    // A new span where the marks' values differ from the stretch before's.
    bool differs = out.empty() || odd > 0;
    for (const Impl::Repaint& c : changes) {
      auto it = now.find(c.name);
      if (it != now.end() && equals_nothing(it->second)) --odd;
      if (c.mark == Impl::kNoMark) {
        if (it != now.end()) {
          now.erase(it);
          differs = true;
        }
        continue;
      }
      const MarkState& m = marks[c.mark];
      Scalar v = d.decode_scalar(m.tag, m.num);
      if (equals_nothing(v)) ++odd;
      if (it == now.end()) {
        now.emplace(c.name, std::move(v));
        differs = true;
      } else {
        if (!(it->second == v)) differs = true;
        it->second = std::move(v);
      }
    }
    if (differs) {
      if (!out.empty()) close(b);
      TextSpan span;
      span.marks.reserve(now.size());
      for (const auto& [name, v] : now) span.marks.emplace_back(*names[name], v);
      out.push_back(std::move(span));
    }
    end = e;
  });
  if (!out.empty()) close(end);
  return out;
}

Result<std::vector<Mark>> Document::marks(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  const Impl& d = *impl_;
  if (d.objs[obj].type != ObjType::Text) return err("not a text");
  const auto& marks = d.objs[obj].seq->marks;
  std::vector<Mark> out;
  std::vector<const std::string*> names;
  std::vector<size_t> open;      // by name: its mark in `out` that goes on, or kNoMark
  std::vector<size_t> changed;   // by name: the last stretch (from 1) that changed it
  std::vector<size_t> odd, odd_next;  // the names whose open mark's value equals nothing
  size_t k = 0;
  uint64_t end = 0;
  d.paint(obj, names, [&](uint64_t b, uint64_t e, const std::vector<Impl::Repaint>& changes) {
    if (k++ == 0) {
      open.assign(names.size(), Impl::kNoMark);
      changed.assign(names.size(), 0);
    }
    for (const Impl::Repaint& c : changes) {
      changed[c.name] = k;
      size_t& o = open[c.name];
      Scalar v;
      if (c.mark != Impl::kNoMark) {
        const MarkState& m = marks[c.mark];
        v = d.decode_scalar(m.tag, m.num);
        // Another winner of the same value: the mark goes on.
        if (o != Impl::kNoMark && out[o].value == v) continue;
      }
      if (o != Impl::kNoMark) {
        out[o].end = b;
        o = Impl::kNoMark;
      }
      if (c.mark == Impl::kNoMark) continue;
      if (equals_nothing(v)) odd_next.push_back(c.name);
      o = out.size();
      out.push_back(Mark{*names[c.name], std::move(v), b, 0});
    }
    for (size_t name : odd) {
      if (changed[name] == k) continue;
      size_t& o = open[name];
      out[o].end = b;
      Mark again{out[o].name, out[o].value, b, 0};
      o = out.size();
      out.push_back(std::move(again));
      odd_next.push_back(name);
    }
    odd.swap(odd_next);
    odd_next.clear();
    end = e;
  });
  for (size_t o : open)
    if (o != Impl::kNoMark) out[o].end = end;
  std::stable_sort(out.begin(), out.end(), [](const Mark& x, const Mark& y) {
    if (x.start != y.start) return x.start < y.start;
    return x.name < y.name;
  });
  return out;
}

Result<ObjType> Document::object_type(const ObjId& obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t o, impl_->resolve(obj));
  return impl_->objs[o].type;
}

// ---- writes ----

Status Document::put(const ObjId& map, std::string_view key, Scalar value) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  VESK_TRY(d.begin_op(1));
  uint8_t tag;
  uint64_t val;
  VESK_TRY(d.encode_scalar(value, &tag, &val));
  return d.map_write(obj, key, kMapPut, tag, val, false);
}

Result<ObjId> Document::put_object(const ObjId& map, std::string_view key, ObjType type) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  VESK_TRY(d.begin_op(1));
  PackedId id = d.next_id();
  uint8_t tag = type == ObjType::Map ? kMakeMap : type == ObjType::List ? kMakeList : kMakeText;
  VESK_TRY(d.map_write(obj, key, kMapPut, tag, 0, false));
  return d.to_obj_id(id);
}

Status Document::delete_key(const ObjId& map, std::string_view key) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  const KeyState* ks = d.key_state(obj, key);
  if (!ks || ks->live == 0) return {};
  VESK_TRY(d.begin_op(1));
  return d.map_write(obj, key, kMapDel, kNull, 0, false);
}

Status Document::increment(const ObjId& map, std::string_view key, int64_t by) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(map, true, false));
  const KeyState* ks = d.key_state(obj, key);
  bool any = false;
  if (ks) {
    uint32_t seen = 0;
    for (const MapOp& m : ks->ops) {
      if (seen == ks->live || any) break;  // the rest are hidden
      if (m.dead) continue;
      ++seen;
      any = m.tag == kCounter;
    }
  }
  if (!any) return err("no counter at this key");
  VESK_TRY(d.begin_op(1));
  return d.map_write(obj, key, kMapInc, kInt, static_cast<uint64_t>(by), true);
}

Status Document::insert(const ObjId& list, uint64_t index, Scalar value) {
  return splice(list, index, 0, std::span<const Scalar>(&value, 1));
}

Result<ObjId> Document::insert_object(const ObjId& list, uint64_t index, ObjType type) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.objs[obj].type != ObjType::List) return err("not a list");
  if (index > d.objs[obj].seq->tree.visible()) return err("index out of range");
  VESK_TRY(d.begin_op(1));
  PackedId id = d.next_id();
  uint8_t tag = type == ObjType::Map ? kMakeMap : type == ObjType::List ? kMakeList : kMakeText;
  VESK_TRY(d.seq_insert_value(obj, index, tag, 0));
  return d.to_obj_id(id);
}

Status Document::set_at(const ObjId& list, uint64_t index, Scalar value) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.objs[obj].type != ObjType::List) return err("not a list");
  const SeqTree& t = d.objs[obj].seq->tree;
  if (index >= t.visible()) return err("index out of range");
  VESK_TRY(d.begin_op(1));
  uint8_t tag;
  uint64_t val;
  VESK_TRY(d.encode_scalar(value, &tag, &val));
  OpRec op;
  op.action = kSeqSet;
  op.vtag = tag;
  op.obj = d.objs[obj].id;
  op.val = val;
  op.a = d.elem_at(t, index).first;
  return d.push_op(op);
}

Status Document::delete_at(const ObjId& list, uint64_t index) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (index >= d.objs[obj].seq->tree.visible()) return err("index out of range");
  return d.seq_delete(obj, index, 1);
}

Status Document::splice(const ObjId& list, uint64_t index, uint64_t del,
                        std::span<const Scalar> values) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(list, false, true));
  if (d.objs[obj].type != ObjType::List) return err("not a list");
  uint64_t len = d.objs[obj].seq->tree.visible();
  if (index > len) return err("index out of range");
  del = std::min(del, len - index);
  for (const Scalar& v : values)
    if (const auto* s = std::get_if<std::string>(&v); s && !valid_utf8(*s))
      return err("text is not valid utf-8");
  VESK_TRY(d.seq_delete(obj, index, del));
  for (size_t i = 0; i < values.size(); ++i) {
    VESK_TRY(d.begin_op(1));
    uint8_t tag;
    uint64_t val;
    VESK_TRY(d.encode_scalar(values[i], &tag, &val));
    VESK_TRY(d.seq_insert_value(obj, index + i, tag, val));
  }
  return {};
}

Status Document::splice_text(const ObjId& text_obj, uint64_t index, uint64_t del,
                             std::string_view text) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(text_obj, false, true));
  if (d.objs[obj].type != ObjType::Text) return err("not a text");
  uint64_t len = d.objs[obj].seq->tree.visible();
  if (index > len) return err("index out of range");
  if (!valid_utf8(text)) return err("text is not valid utf-8");
  del = std::min(del, len - index);
  VESK_TRY(d.seq_delete(obj, index, del));
  if (text.empty()) return {};
  uint64_t chars = utf8_count(text);
  if (chars > 0x7fffffffu || text.size() > 0x7fffffffu) return err("text too long");
  VESK_TRY(d.begin_op(chars));
  OpRec op;
  op.action = kSeqIns;
  op.vtag = kChars;
  op.obj = d.objs[obj].id;
  op.width = static_cast<uint32_t>(chars);
  op.a = index == 0 ? 0 : d.elem_at(d.objs[obj].seq->tree, index - 1).first;
  op.val = d.pool_add(text);
  return d.push_op(op);
}

Status Document::mark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name,
                      Scalar value, ExpandMark expand) {
  Impl& d = *impl_;
  VESK_ASSIGN_OR_RETURN(uint32_t obj, d.resolve_type(text_obj, false, true));
  if (d.objs[obj].type != ObjType::Text) return err("not a text");
  const SeqTree& t = d.objs[obj].seq->tree;
  if (start > end || end > t.visible()) return err("mark range out of bounds");
  if (name.empty()) return err("mark name is empty");
  if (std::holds_alternative<Counter>(value)) return err("a mark cannot hold a counter");
  if (start == end) return {};
  VESK_TRY(d.begin_op(1));
  MarkRec m;
  m.expand = static_cast<uint8_t>(expand);
  bool grow_before = expand == ExpandMark::Before || expand == ExpandMark::Both;
  bool grow_after = expand == ExpandMark::After || expand == ExpandMark::Both;
  if (grow_before) {
    if (start > 0) {
      m.start_kind = 2;
      m.start = d.elem_at(t, start - 1).first;
    }
  } else {
    m.start_kind = 1;
    m.start = d.elem_at(t, start).first;
  }
  if (grow_after) {
    if (end < t.visible()) {
      m.end_kind = 1;
      m.end = d.elem_at(t, end).first;
    }
  } else {
    m.end_kind = 2;
    m.end = d.elem_at(t, end - 1).first;
  }
  uint8_t tag;
  uint64_t val;
  VESK_TRY(d.encode_scalar(value, &tag, &val));
  OpRec op;
  op.action = kMark;
  op.vtag = tag;
  op.obj = d.objs[obj].id;
  op.val = val;
  op.a = d.pool_add(name);
  op.b = d.pend_marks.size();
  d.pend_marks.push_back(m);
  return d.push_op(op);
}

Status Document::unmark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name,
                        ExpandMark expand) {
  return mark(text_obj, start, end, name, std::monostate{}, expand);
}

// ---- transaction ----

size_t Document::pending_ops() const { return impl_->pend_atoms; }

std::optional<ChangeHash> Document::commit(const CommitOptions& options) {
  Impl& d = *impl_;
  if (d.pend_ops.empty()) return std::nullopt;
  d.ensure_hashes();
  Store& h = d.hist;
  ChangeHead& c = d.commit_head;
  c.actor = d.actor_idx;
  c.seq = d.actor_changes[d.actor_idx].size() + 1;
  c.start_op = d.pend_start;
  c.time = options.time_millis.value_or(0);
  c.atoms = static_cast<uint32_t>(d.pend_atoms);
  c.has_message = options.message.has_value();
  c.message = valid_message(options.message.value_or(std::string()));
  c.deps = d.heads;
  if (c.deps.size() > 1)
    std::sort(c.deps.begin(), c.deps.end(),
              [&](uint32_t x, uint32_t y) { return h.hashes[x] < h.hashes[y]; });
  ChangeHash one;
  std::vector<ChangeHash> many;
  std::span<const ChangeHash> deps;
  if (c.deps.size() == 1) {
    one = h.hashes[c.deps[0]];
    deps = std::span<const ChangeHash>(&one, 1);
  } else {
    for (uint32_t x : c.deps) many.push_back(h.hashes[x]);
    deps = many;
  }
  Writer& w = d.scratch;
  w.clear();
  encode_change_canonical(h.actors, c, deps, d.pend_ops.data(), d.pend_ops.size(), d.pend_preds.data(),
                          d.pend_marks.data(), h.pool, w);
  ChangeHash hash = sha256(w.out());
  uint32_t ci = static_cast<uint32_t>(h.size());
  // Only a history past 4 GiB of log refuses a change; it stays pending.
  if (!h.append(c, d.pend_ops.data(), d.pend_ops.size(), d.pend_preds.data(), d.pend_marks.data()))
    return std::nullopt;
  h.hashes.push_back(hash);
  d.register_change(ci, c.deps);
  d.undo.clear();
  d.undo_vals.clear();
  d.pend_ops.clear();
  d.pend_preds.clear();
  d.pend_marks.clear();
  d.pend_atoms = 0;
  return hash;
}

size_t Document::rollback() {
  Impl& d = *impl_;
  size_t n = d.pend_atoms;
  if (d.pend_ops.empty()) return 0;
  // The state loses exactly what the pending ops did, in reverse.
  d.undo_pending();
  d.pend_ops.clear();
  d.pend_preds.clear();
  d.pend_marks.clear();
  d.pend_atoms = 0;
  if (!d.pend_pool_shared) d.hist.pool.resize(d.pend_pool_mark);
  return n;
}

// ---- history ----

std::vector<ChangeHash> Document::heads() const {
  impl_->ensure_hashes();
  std::vector<ChangeHash> out;
  for (uint32_t i : impl_->heads) out.push_back(impl_->hist.hashes[i]);
  std::sort(out.begin(), out.end());
  return out;
}

size_t Document::change_count() const { return impl_->hist.size(); }

std::vector<ChangeInfo> Document::last_changes(size_t n) const {
  const Impl& d = *impl_;
  const Store& h = d.hist;
  if (n >= h.size()) return changes();
  d.ensure_hashes();
  ChangeHead hx, hy;
  auto less = [&](uint32_t x, uint32_t y) {
    const ChangeRec& a = h.rec(x);
    const ChangeRec& b = h.rec(y);
    if (a.start_op() != b.start_op()) return a.start_op() < b.start_op();
    if (a.actor() != b.actor()) return h.actors[a.actor()] < h.actors[b.actor()];
    h.read_head(x, hx);
    h.read_head(y, hy);
    return hx.seq < hy.seq;
  };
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
  d.ensure_hashes();
  const Store& h = d.hist;
  std::vector<uint32_t> order(h.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Counters grow along every dependency, so this order is causal; ties break
  // by actor bytes, then sequence number.
  ChangeHead hx, hy;
  auto less = [&](uint32_t x, uint32_t y) {
    const ChangeRec& a = h.rec(x);
    const ChangeRec& b = h.rec(y);
    if (a.start_op() != b.start_op()) return a.start_op() < b.start_op();
    if (a.actor() != b.actor()) return h.actors[a.actor()] < h.actors[b.actor()];
    h.read_head(x, hx);
    h.read_head(y, hy);
    return hx.seq < hy.seq;
  };
  if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);
  std::vector<ChangeInfo> out;
  out.reserve(order.size());
  for (uint32_t i : order) out.push_back(d.info(i));
  return out;
}

ChangeInfo Document::Impl::info(uint32_t i) const {
  ChangeHead c;
  hist.read_head(i, c);
  ChangeInfo info;
  info.hash = hist.hashes[i];
  info.actor = ActorId(hist.actors[c.actor]);
  info.seq = c.seq;
  info.start_op = c.start_op;
  info.time_millis = c.time;
  if (c.has_message) info.message = std::move(c.message);
  for (uint32_t d : c.deps) info.deps.push_back(hist.hashes[d]);
  std::sort(info.deps.begin(), info.deps.end());
  info.op_count = c.atoms;
  return info;
}

std::optional<ChangeInfo> Document::change_by_hash(const ChangeHash& hash) const {
  uint32_t i = impl_->find_change(hash);
  if (i == kNone) return std::nullopt;
  return impl_->info(i);
}

size_t Document::waiting_changes() const { return impl_->queue.size(); }

void Document::drop_waiting() { impl_->queue = Store(); }

std::vector<ChangeHash> Document::missing_deps(std::span<const ChangeHash> heads) const {
  const Impl& d = *impl_;
  std::vector<ChangeHash> out;
  std::vector<ChangeHash> queued(d.queue.hashes.begin(), d.queue.hashes.end());
  std::sort(queued.begin(), queued.end());
  ChangeHead c;
  for (uint32_t i = 0; i < d.queue.size(); ++i) {
    d.queue.read_head(i, c);
    for (uint32_t k : c.deps) {
      const ChangeHash& h = d.queue.dep_hash(k);
      if (d.find_change(h) == kNone && !std::binary_search(queued.begin(), queued.end(), h))
        out.push_back(h);
    }
  }
  for (const ChangeHash& h : heads)
    if (d.find_change(h) == kNone) out.push_back(h);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- what changed ----

StateMark Document::state_mark() const {
  const Impl& d = *impl_;
  d.touch_fence = d.touch_log.size();
  return StateMark{d.epoch, d.touch_base + d.touch_log.size()};
}

std::optional<std::vector<Touched>> Document::touched_since(const StateMark& mark) const {
  const Impl& d = *impl_;
  const uint64_t end = d.touch_base + d.touch_log.size();
  if (mark.epoch != d.epoch || mark.seq < d.touch_base || mark.seq > end) return std::nullopt;
  std::vector<Touched> out;
  out.reserve(end - mark.seq);
  for (size_t i = mark.seq - d.touch_base; i < d.touch_log.size(); ++i) {
    const Impl::TouchRec& r = d.touch_log[i];
    Touched t;
    t.obj = d.to_obj_id(r.obj);
    if (r.key_len != Impl::kNoKey) t.key.emplace(d.touch_keys, r.key_off, r.key_len);
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<Placement> Document::placement(const ObjId& obj) const {
  const Impl& d = *impl_;
  if (obj.is_root()) return std::nullopt;
  auto idx = d.resolve(obj);
  if (!idx) return std::nullopt;
  const Obj& o = d.objs[*idx];
  Placement p;
  p.parent = d.to_obj_id(o.parent);
  if (o.keyed) p.key.emplace(d.hist.pooled(o.parent_key));
  return p;
}

// ---- sync ----

Bytes Document::save() const {
  Impl& d = *impl_;
  d.save_cursor = d.hist.size();
  return encode_chunk(d.hist, 0, static_cast<uint32_t>(d.hist.size()));
}

Bytes Document::save_incremental() {
  Impl& d = *impl_;
  size_t n = d.hist.size();
  if (d.save_cursor >= n) return {};
  if (d.save_cursor > 0) d.ensure_hashes();  // deps before the chunk go as hashes
  Bytes out = encode_chunk(d.hist, static_cast<uint32_t>(d.save_cursor), static_cast<uint32_t>(n));
  d.save_cursor = n;
  return out;
}

Status Document::load_incremental(ByteView bytes, const LoadLimits& limits) {
  Store batch;
  VESK_TRY(with_context(decode_chunks(bytes, limits, batch), "load changes"));
  VESK_TRY(with_context(hash_changes(batch), "load changes"));
  return with_context(impl_->ingest(batch), "load changes");
}

Status Document::merge(const Document& other) {
  if (&other == this) return {};
  Impl& d = *impl_;
  const Impl& o = *other.impl_;
  if (d.hist.empty() && d.pend_ops.empty() && d.queue.empty() && o.pend_ops.empty()) {
    // Nothing here yet: the other's history and state are exactly the result.
    ActorId me = d.actor;
    size_t cursor = d.save_cursor;
    auto copy = std::make_unique<Impl>(o);
    copy->actor = std::move(me);
    copy->actor_idx = kNone;
    copy->save_cursor = cursor;
    copy->obj_alias.clear();
    impl_ = std::move(copy);
    return {};
  }
  if (d.queue.empty()) return with_context(d.merge_history(o), "merge");
  // Queued changes may wait for some of the other's: the general path.
  o.ensure_hashes();
  Store batch;
  Impl::StoreActors batch_actors;
  std::vector<uint32_t> amap;
  ChangeView v;
  for (uint32_t i = 0; i < o.hist.size(); ++i)
    if (d.find_change(o.hist.hashes[i]) == kNone)
      VESK_TRY(with_context(Impl::copy_to_batch(o.hist, i, batch, batch_actors, amap, v), "merge"));
  return with_context(d.ingest(batch), "merge");
}

// ==================================================================== limits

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

Status Document::load_incremental(ChangeBatch&& batch) {
  ChangeBatch taken = std::move(batch);
  if (!taken.store_) return {};
  return with_context(impl_->ingest(*taken.store_), "load changes");
}

}  // namespace crdt
