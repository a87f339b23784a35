// The state's records: the object table and its id index, list values,
// sequences and marks, and the steps that take the open transaction's ops
// back.

#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/map_state.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/seq_tree.hpp"
#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"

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

// The marks of the texts that have any, by the text's place among the
// state's objects: most texts (and every list) have none, and a document
// has several sequences per record, so a sequence keeps no room for them.
class MarkTable {
 public:
  const std::vector<MarkState>& of(uint32_t obj) const {
    static const std::vector<MarkState> none;
    auto it = marks_.find(obj);
    return it == marks_.end() ? none : it->second;
  }
  void push(uint32_t obj, MarkState m) { marks_[obj].push_back(std::move(m)); }
  // Takes the text's last mark back.
  void pop(uint32_t obj) {
    auto it = marks_.find(obj);
    it->second.pop_back();
    if (it->second.empty()) marks_.erase(it);
  }
  void clear() { marks_.clear(); }

 private:
  std::unordered_map<uint32_t, std::vector<MarkState>> marks_;
};

struct SeqObj {
  SeqTree tree;
};
static_assert(sizeof(SeqObj) <= 80, "a document has several sequences per record");

// The sequence of every list and text that has had no element
// (most of a document's: a record's lists of reactions, mentions or edits),
// shared by all of them and never written: a list or text gets one of its
// own with its first element (State::own_seq).
SeqObj* empty_seq();

struct Obj {
  // Objects of a state at most: a place fits 30 bits (create_obj refuses
  // more).
  static constexpr size_t kMaxObjs = (size_t{1} << 30) - 1;

  PackedId id = 0;
  // Where the op that made it put it: in a map, the key (a pool span); a
  // list element has no key.
  uint64_t parent_key = 0;
  // The parent object's place in the state (made before it, so it stays
  // there as long as this one does; 0 also for the root itself).
  uint32_t parent : 30 = 0;
  uint32_t keyed : 1 = 0;
  // Whether a list or text has a sequence of its own among the state's
  // `seqs` rather than the empty one every list and text shares until its
  // first element.
  uint32_t seq_made : 1 = 0;

  Obj() = default;
  Obj(ObjType t, PackedId i, uint32_t at) : id(i), at_(at), type_(static_cast<uint32_t>(t)) {}
  ObjType type() const { return static_cast<ObjType>(type_); }
  // A map's place among the state's `maps`, or a list's or text's among its
  // `seqs` (see seq_made). One place for both, and a place rather than a
  // pointer: a record of a map and several lists carries no room for keys
  // in each of its lists, nor for a sequence in its map, and a copy of the
  // state needs no pointer moved.
  uint32_t at() const { return at_; }
  void set_at(uint32_t at) { at_ = at; }

 private:
  uint32_t at_ : 30 = 0;
  uint32_t type_ : 2 = 0;
};
// A document has a few objects per block: what each takes, it takes often.
static_assert(sizeof(Obj) == 24);

// Object ids to their index in the state: open addressing, one probe for
// most lookups instead of a bucket and a node. Ids of one actor whose
// counters differ only in their low kRunBits bits have neighbouring home
// slots: the objects made together (a block's map, text and attributes)
// are found in one cache line rather than one miss each. A slot holds the
// object's index and 32 bits of its id, not the id: a document of many
// small records has a slot per object and more, and the object's record,
// which a find's caller reads next anyway, confirms the id. Every object of
// `objs` is in the index, and only those: the index is rebuilt from them
// as it grows.
class IdIndex {
 public:
  IdIndex() { clear(); }
  // kNone when the id is not there.
  uint32_t find(PackedId id, const ChunkedVec<Obj>& objs) const {
    const uint32_t tag = tag_of(id);
    for (size_t i = slot_of(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.val == kNone) return kNone;
      if (s.tag == tag && objs[s.val].id == id) return s.val;
    }
  }
  // Asks for the memory of the id's home slot ahead of a find.
  void prefetch(PackedId id) const { __builtin_prefetch(&slots_[slot_of(id)]); }
  // The id, that of objs[val] (or of the object about to be there), must not
  // be there yet.
  void put(PackedId id, uint32_t val, const ChunkedVec<Obj>& objs) {
    if (full()) grow(objs);
    place(id, val);
    ++n_;
  }
  // The same in one probe, for an id that may be there: false (and nothing
  // changed) when it is.
  bool put_new(PackedId id, uint32_t val, const ChunkedVec<Obj>& objs) {
    if (full()) grow(objs);
    const uint32_t tag = tag_of(id);
    size_t i = slot_of(id);
    for (; slots_[i].val != kNone; i = (i + 1) & mask_)
      if (slots_[i].tag == tag && objs[slots_[i].val].id == id) return false;
    slots_[i] = Slot{val, tag};
    ++n_;
    return true;
  }
  // The id of objs[val]; objs must still hold it.
  void erase(PackedId id, const ChunkedVec<Obj>& objs) {
    const uint32_t tag = tag_of(id);
    size_t i = slot_of(id);
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].val == kNone) return;
      if (slots_[i].tag == tag && objs[slots_[i].val].id == id) break;
    }
    // Moves back every later entry of the run that may sit in the hole.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].val == kNone) break;
      size_t home = slot_of(objs[slots_[j].val].id);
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
    uint32_t val = kNone;
    uint32_t tag = 0;  // tag_of the id
  };
  static constexpr int kRunBits = 4;
  static uint32_t tag_of(PackedId id) { return static_cast<uint32_t>(id ^ (id >> 32)); }
  // Grows past 7/10 full rather than half: every object of a document has a
  // slot, and a document of many small records has millions of objects,
  // while a find of an id that is there still takes a probe or two.
  bool full() const { return (n_ + 1) * 10 > slots_.size() * 7; }
  size_t slot_of(PackedId id) const {
    constexpr PackedId kLow = ((PackedId{1} << kRunBits) - 1) << kActorBits;
    const size_t run = static_cast<size_t>(((id & ~kLow) * 0x9E3779B97F4A7C15ull) >> shift_);
    return (run + static_cast<size_t>((id & kLow) >> kActorBits)) & mask_;
  }
  void place(PackedId id, uint32_t val) {
    size_t i = slot_of(id);
    while (slots_[i].val != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{val, tag_of(id)};
  }
  // From the objects, in order: the slots hold no ids to place them by.
  // The old slots go before the new are made.
  void grow(const ChunkedVec<Obj>& objs) {
    assert(objs.size() == n_);
    const size_t n = slots_.size() * 2;
    slots_.reset();
    slots_.assign(n, Slot{});
    mask_ = slots_.size() - 1;
    --shift_;
    // Each object's slot is asked for a few objects ahead of placing it: a
    // large index is placed into at random, a miss each.
    constexpr size_t kAhead = 16;
    for (size_t o = 0; o < std::min(objs.size(), kAhead); ++o) prefetch(objs[o].id);
    for (size_t o = 0; o < objs.size(); ++o) {
      if (o + kAhead < objs.size()) prefetch(objs[o + kAhead].id);
      place(objs[o].id, static_cast<uint32_t>(o));
    }
  }
  // Millions of slots for a large document, each found at random: in huge
  // pages, a find costs a miss of the cache but not one of the TLB too.
  BigVec<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
  size_t n_ = 0;
};

// Elements an actor inserted into one object with consecutive counters: a
// document has one per insert that does not run on from the one before (a
// record's text, its place in a list), so it is kept in 16 bytes, and a run
// longer than kMaxLen takes several.
struct Range {
  static constexpr uint32_t kMaxLen = (uint32_t{1} << 24) - 1;
  uint64_t ctr : 40;  // an op counter's bits (kMaxCounter)
  uint64_t len : 24;
  uint32_t elem;
  uint32_t obj;
};
static_assert(sizeof(Range) == 16);

// What applying one of the open transaction's ops did to the state, so that a
// rollback can take it back without rebuilding from the history.
struct Undo {
  enum Kind : uint8_t {
    kKeyMade,      // map key entry created (key)
    kValueAdded,   // map value id added (key); num 1: the key was made with it
    kValueHidden,  // map value id hidden (key)
    kIncAdded,     // num added to counter id (key)
    kObjMade,      // objs.back() created
    kElemsAdded,   // num elements from atom inserted (id: the first)
    kElemsHidden,  // num elements from atom hidden (id: the first)
    kListSet,      // list value at atom replaced; the old one is UndoLog::vals[num]
    kMarkAdded,    // a mark pushed
    kSeqMade,      // obj got a sequence of its own, seqs.back()
  };
  Kind kind;
  uint32_t obj;
  uint32_t atom = 0;
  PackedId id = 0;
  uint64_t num = 0;
  uint64_t key = 0;  // pool span
};

}  // namespace crdt::detail
