// The state's other records: the object table and its id index, list values,
// sequences and marks, the undo log of the open transaction, the index of
// changes by hash and each actor's changes.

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

#include "runtime/crdt/map_state.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/seq_tree.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt::detail {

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
    kKeyMade,      // map key entry created (key)
    kValueAdded,   // map value id added (key)
    kValueHidden,  // map value id hidden (key)
    kIncAdded,     // num added to counter id (key)
    kObjMade,      // objs.back() created
    kElemsAdded,   // num elements from atom inserted (id: the first)
    kElemsHidden,  // num elements from atom hidden (id: the first)
    kListSet,      // list value at atom replaced; the old one is saved[num]
    kMarkAdded,    // a mark pushed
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
    auto it = std::upper_bound(runs_.begin(), runs_.end(), k, [](uint32_t v, const Run& r) { return v < r.first; });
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

// A change's first counter is one past the greatest counter of what it builds
// on (its deps and its actor's previous change), which is what this engine
// gives it; anything further would let one change use up the counters of
// every later one.
inline constexpr const char* kCountersJump = "change counters jump past what the change builds on";

}  // namespace crdt::detail
