#pragma once
// The order-statistic tree behind lists and text: a B+ tree whose leaves hold
// runs of elements (items) and whose inner nodes keep, per child, the number of
// visible and of all elements below it. A position maps to an element, and an
// element (through the atom -> leaf table) to a position, in O(log n).
//
// A tree of one leaf neither writes nor reads the table: its elements are all
// in leaf 0. Most lists and texts of a document are a run or a few and never
// get a second leaf, and the table's entries for them (4 bytes an element, a
// text's every character) are never written, so its pages for them are never
// touched. The split that makes a second leaf writes the entries of every
// element the tree holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/crdt/big_vec.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

// A run of consecutive elements: ids id, id+1, ... of one actor, atoms atom,
// atom+1, ..., contents stored one after another.
struct Item {
  PackedId id;
  uint32_t len : 31;  // below 2^31: inserts and runs are capped there
  uint32_t vis : 1;   // 1 when the run is visible
  uint32_t atom;
  uint32_t content;  // text: byte offset into the op pool; list: index into list values
  uint32_t bytes;    // text: bytes of the run
  uint64_t elem_id(uint32_t off) const { return id + (static_cast<uint64_t>(off) << kActorBits); }
  uint32_t length() const { return len; }
  uint32_t vlen() const { return vis ? length() : 0; }
};
static_assert(sizeof(Item) == 24);

struct Loc {
  uint32_t leaf = kNone;
  uint32_t idx = 0;
  uint32_t off = 0;
};

// What a tree's edits use besides the tree: the atom -> leaf table of its
// kind (see State), and for a text the pool its characters are in (null for
// a list). The state passes them in: a document has a tree per record, and
// two pointers in each were an eighth of it.
struct SeqEnv {
  BigVec<uint32_t>* atom_leaf = nullptr;
  const BigPool* pool = nullptr;
};

class SeqTree {
 public:
  static constexpr uint32_t kLeafCap = 32;
  static constexpr uint32_t kInnerCap = 32;

  struct Leaf {
    uint32_t parent = kNone;
    uint32_t next = kNone;
    uint32_t prev = kNone;
    uint32_t n = 0;
    Item items[kLeafCap];
  };
  struct Inner {
    uint32_t parent = kNone;
    uint32_t n = 0;
    uint32_t child[kInnerCap];
    uint64_t vis[kInnerCap];
    uint64_t tot[kInnerCap];
  };

  SeqTree();

  uint64_t visible() const { return vis_total_; }
  uint64_t total() const { return tot_total_; }
  // Leaves split to the right: the first is always leaf 0.
  uint32_t first_leaf() const { return 0; }
  const Leaf& leaf(uint32_t i) const { return leaves_[i]; }
  Item& item(const Loc& l) { return leaves_[l.leaf].items[l.idx]; }
  const Item& item(const Loc& l) const { return leaves_[l.leaf].items[l.idx]; }

  // The visible element at visible index pos (< visible()).
  Loc find_visible(uint64_t pos) const;
  // Visible / all elements before the item at (leaf, idx).
  void count_before(uint32_t leaf, uint32_t idx, uint64_t* vis, uint64_t* tot) const;
  // The item holding the element whose atom is `atom` and id `id`, or none.
  Loc find_atom(uint32_t atom, PackedId id, const BigVec<uint32_t>& atom_leaf) const;
  // The leaf holding the element whose atom is `atom`, one of this tree's.
  uint32_t leaf_of(uint32_t atom, const BigVec<uint32_t>& atom_leaf) const {
    return many_leaves() ? atom_leaf[atom] : 0;
  }

  // Inserts `it` before the item at (leaf, idx) (idx may equal the leaf's size);
  // returns where it landed.
  Loc insert(uint32_t leaf, uint32_t idx, const Item& it, const SeqEnv& env);
  // Splits the item at l into [0, l.off) and [l.off, len); returns the tail.
  Loc split(const Loc& l, const SeqEnv& env);
  // Grows the item at l by n elements of `bytes` bytes.
  void extend(const Loc& l, uint32_t n, uint32_t bytes, const SeqEnv& env);
  void set_visible(const Loc& l, bool vis);
  // Takes the item at l out of the tree (undoing an insert); its leaf may be
  // left empty.
  void remove(const Loc& l);
  // Keeps the first n elements of the item at l (0 < n < len).
  void truncate(const Loc& l, uint32_t n, const SeqEnv& env);
  // The location after the last element of the item at l (next item start).
  bool next_item(Loc* l) const;
  // The item before the one at l, which must have one.
  Loc prev_item(const Loc& l) const;
  // The first item, if any (leaves may be empty).
  bool first_item(Loc* l) const;

  // Every count and link agrees with the items, and the table with the
  // leaves (for tests).
  bool check(const BigVec<uint32_t>& atom_leaf) const;

  size_t memory() const { return leaves_.memory() + inners_.memory(); }

 private:
  // The leaves, one after another. While a tree has one leaf, that leaf may
  // be short, with room for fewer than kLeafCap items: most lists and texts
  // of a document are a run or two, and a full leaf for each was most of
  // what their objects cost to make, to touch and to free. It gets room as
  // items need it, and is full before a second leaf is made.
  class Leaves {
   public:
    static constexpr size_t kHead = offsetof(Leaf, items);
    Leaves() = default;
    ~Leaves() { release(); }
    Leaves(const Leaves& o) { copy_from(o); }
    Leaves& operator=(const Leaves& o) {
      if (this != &o) {
        release();
        copy_from(o);
      }
      return *this;
    }
    Leaves(Leaves&& o) noexcept { take(o); }
    Leaves& operator=(Leaves&& o) noexcept {
      if (this != &o) {
        release();
        take(o);
      }
      return *this;
    }

    size_t size() const { return n_; }
    Leaf& operator[](size_t i) { return p_[i]; }
    const Leaf& operator[](size_t i) const { return p_[i]; }
    size_t memory() const { return cap_; }
    uint32_t room(uint32_t leaf) const {
      if (leaf == 0 && cap_ < sizeof(Leaf)) return static_cast<uint32_t>((cap_ - kHead) / sizeof(Item));
      return kLeafCap;
    }
    // The first leaf, empty, with room for `items`.
    void start(uint32_t items);
    // Gives the lone short leaf room for at least `items` (at most kLeafCap).
    void make_room(uint32_t items);
    // Appends an empty full leaf; returns its index.
    uint32_t add();

   private:
    // A lone leaf with room for one item, the most a text or list of one
    // run needs, is kept here rather than in an allocation of its own.
    static constexpr size_t kInlineBytes = kHead + sizeof(Item);
    bool is_inline() const { return p_ == inline_leaf(); }
    Leaf* inline_leaf() { return reinterpret_cast<Leaf*>(inline_); }
    const Leaf* inline_leaf() const { return reinterpret_cast<const Leaf*>(inline_); }
    // The leaf's bytes in use, moved to a block of `bytes` of its own.
    void leave_inline(size_t used, size_t bytes);
    void copy_from(const Leaves& o);
    void take(Leaves& o);
    void release();
    Leaf* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;  // bytes
    alignas(Leaf) unsigned char inline_[kInlineBytes];
  };

  // The inner nodes, none until the tree has a second leaf: most lists and
  // texts of a document never do, and an empty table was a sixth of what
  // each of them cost. The root, the height and the hint are kept with
  // them: a tree of one leaf has its root at leaf 0, and looks for an
  // element in that leaf.
  class Inners {
   public:
    Inners() = default;
    Inners(const Inners& o) : v_(o.v_ ? std::make_unique<Block>(*o.v_) : nullptr) {}
    Inners& operator=(const Inners& o) {
      if (this != &o) *this = Inners(o);
      return *this;
    }
    Inners(Inners&&) noexcept = default;
    Inners& operator=(Inners&&) noexcept = default;

    size_t size() const { return v_ ? v_->nodes.size() : 0; }
    Inner& operator[](size_t i) { return v_->nodes[i]; }
    const Inner& operator[](size_t i) const { return v_->nodes[i]; }
    void push_back(const Inner& in) {
      if (!v_) v_ = std::make_unique<Block>();
      v_->nodes.push_back(in);
    }
    size_t memory() const { return v_ ? sizeof(Block) + v_->nodes.memory() : 0; }

    uint32_t root() const { return v_ ? v_->root : 0; }
    int height() const { return v_ ? v_->height : 0; }
    // A new root, an inner node, one level up (there is one by now).
    void set_root(uint32_t root, int height) {
      v_->root = root;
      v_->height = height;
    }
    // Where the last insert or extend left its item: find_atom looks there
    // first and checks it, so a stale hint costs one look.
    uint32_t hint_leaf() const { return v_ ? v_->hint_leaf : kNone; }
    uint32_t hint_idx() const { return v_ ? v_->hint_idx : 0; }
    void set_hint(uint32_t leaf, uint32_t idx) {
      if (!v_) return;
      v_->hint_leaf = leaf;
      v_->hint_idx = idx;
    }

   private:
    struct Block {
      BigVec<Inner> nodes;
      uint32_t root = 0;
      int height = 0;  // 0: the root is a leaf
      uint32_t hint_leaf = kNone;
      uint32_t hint_idx = 0;
    };
    std::unique_ptr<Block> v_;
  };

  // Whether the atom -> leaf table holds this tree's elements (see the top).
  bool many_leaves() const { return leaves_.size() > 1; }
  void adjust(uint32_t leaf, int64_t dvis, int64_t dtot);
  void add_path(uint32_t inner, int64_t dvis, int64_t dtot);
  bool check_node(uint32_t node, int h, uint32_t parent, const BigVec<uint32_t>& atom_leaf, uint64_t* vis,
                  uint64_t* tot) const;
  // Moves the items from `half` on to a new leaf after it; returns that leaf.
  uint32_t split_leaf(uint32_t leaf, uint32_t half, BigVec<uint32_t>& atom_leaf);
  void insert_child(uint32_t parent, uint32_t after, uint32_t child, bool child_leaf, uint64_t vis, uint64_t tot);
  uint32_t index_in(const Inner& in, uint32_t child) const;
  void set_parent(uint32_t child, bool child_leaf, uint32_t parent);
  static uint32_t split_offset_bytes(const Item& it, uint32_t off, const BigPool* pool);

  // In this order, with no padding between them: a document has several
  // trees per record.
  Leaves leaves_;
  Inners inners_;
  // The counts fit 32 bits: a tree's elements are of one kind, whose atoms
  // do (see State::kMaxElems).
  uint32_t vis_total_ = 0;
  uint32_t tot_total_ = 0;
};

}  // namespace crdt::detail
