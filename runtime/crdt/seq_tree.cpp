/*
 * Edits and searches a B+ tree of element runs, turning a visible position into an item by
 * descending and an item into a position by climbing parent links. An edit changes one leaf first
 * and then carries the count difference to the root. Full nodes split to the right, and the new
 * node is linked beside the old one. All leaves share one block that can move when it grows, and
 * inner nodes sit in their own table, so nodes are named by index and references are taken again
 * after growth. Once a second leaf exists, edits also keep the atom table in step.
 */
#include "runtime/crdt/seq_tree.hpp"

#include <algorithm>
#include <cstring>

namespace crdt::detail {

namespace {

// Elements atom .. atom + n - 1 are in `leaf`.
void note_leaf(BigVec<uint32_t>& atom_leaf, uint32_t atom, uint32_t n, uint32_t leaf) {
  // Overwrites entries in place without growing the table, which must already reach atom + n.
  std::fill_n(atom_leaf.begin() + atom, n, leaf);
}

// A lone leaf starts with room for one item and then four, before it is full.
constexpr uint32_t kFirstRoom = 1;
constexpr uint32_t kSecondRoom = 4;

// Sets the header alone: a short leaf has no storage for kLeafCap items, so assigning a whole Leaf
// would write past its end. The items need no values while n is 0.
void init_head(SeqTree::Leaf* l) {
  l->parent = kNone;
  l->next = kNone;
  l->prev = kNone;
  l->n = 0;
}

}  // namespace

static_assert(kFirstRoom == 1, "the inline leaf has room for the first item only");

// The header takes 16 bytes and an item 24, so one item needs 40 bytes and fits inline, while two
// need 64 and go to big_alloc.
void SeqTree::Leaves::start(uint32_t items) {
  release();
  n_ = 1;
  if (kHead + size_t{items} * sizeof(Item) <= kInlineBytes) {
    p_ = inline_leaf();
    cap_ = kInlineBytes;
  } else {
    size_t got = 0;
    p_ = static_cast<Leaf*>(big_alloc(kHead + size_t{items} * sizeof(Item), &got));
    // The capacity is the size handed back, not the size asked for: room() works out the item
    // count from it, and big_free gets it on release.
    cap_ = got;
  }
  init_head(p_);
}

void SeqTree::Leaves::leave_inline(size_t used, size_t bytes) {
  size_t got = 0;
  auto* q = static_cast<Leaf*>(big_alloc(bytes, &got));
  std::memcpy(static_cast<void*>(q), p_, used);
  p_ = q;
  cap_ = got;
}

// Room grows in steps, not item by item: a second item asks for 16 + 4 * 24 = 112 bytes, and
// outgrowing that asks for a full 784-byte leaf. The leaf may move.
void SeqTree::Leaves::make_room(uint32_t items) {
  if (items <= room(0)) return;
  const uint32_t want = items <= kSecondRoom ? kSecondRoom : kLeafCap;
  const size_t bytes = want == kLeafCap ? sizeof(Leaf) : kHead + size_t{want} * sizeof(Item);
  const size_t used = kHead + size_t{p_->n} * sizeof(Item);
  if (is_inline()) {
    leave_inline(used, bytes);
    return;
  }
  size_t got = 0;
  p_ = static_cast<Leaf*>(big_grow(p_, used, cap_, bytes, &got));
  cap_ = got;
}

// Doubling keeps the copying per added leaf constant on average: with one leaf and cap_ at 784,
// want is 1568. The block may move, so take leaf references after this call.
uint32_t SeqTree::Leaves::add() {
  if ((n_ + 1) * sizeof(Leaf) > cap_) {
    // A short first leaf is full by now (it splits only when full), so it
    // is copied whole.
    size_t want = std::max(cap_ < sizeof(Leaf) ? 0 : cap_ * 2, (n_ + 1) * sizeof(Leaf));
    size_t used = n_ == 1 && cap_ < sizeof(Leaf) ? cap_ : n_ * sizeof(Leaf);
    if (is_inline()) {
      leave_inline(used, want);
    } else {
      size_t got = 0;
      p_ = static_cast<Leaf*>(p_ ? big_grow(p_, used, cap_, want, &got) : big_alloc(want, &got));
      cap_ = got;
    }
  }
  init_head(p_ + n_);
  return static_cast<uint32_t>(n_++);
}

// Overwrites p_ without freeing it, so an object that owns a block must be released first, as the
// assignment operator does.
void SeqTree::Leaves::copy_from(const Leaves& o) {
  p_ = nullptr;
  n_ = cap_ = 0;
  if (o.n_ == 0) return;
  const size_t used = o.cap_ < sizeof(Leaf) ? o.cap_ : o.n_ * sizeof(Leaf);
  if (o.is_inline()) {
    // An inline leaf must point at this object's own buffer; copying o.p_ would tie it to the
    // lifetime of o.
    p_ = inline_leaf();
    cap_ = kInlineBytes;
  } else {
    size_t got = 0;
    p_ = static_cast<Leaf*>(big_alloc(used, &got));
    cap_ = got;
  }
  std::memcpy(static_cast<void*>(p_), o.p_, used);
  n_ = o.n_;
}

// A block changes owner by pointer, but inline bytes live inside `o` and have to be copied.
// Clearing `o` afterwards keeps its destructor from freeing the block a second time.
void SeqTree::Leaves::take(Leaves& o) {
  if (o.is_inline()) {
    std::memcpy(inline_, o.inline_, kInlineBytes);
    p_ = inline_leaf();
  } else {
    p_ = o.p_;
  }
  n_ = o.n_;
  cap_ = o.cap_;
  o.p_ = nullptr, o.n_ = 0, o.cap_ = 0;
}

void SeqTree::Leaves::release() {
  // The inline buffer is part of the object and must not reach big_free.
  if (p_ && !is_inline()) big_free(p_, cap_);
  p_ = nullptr;
  n_ = cap_ = 0;
}

SeqTree::SeqTree() { leaves_.start(kFirstRoom); }

// Skips whole subtrees by subtracting their visible counts: with counts 5, 3, 7 and pos 6, the
// first child leaves pos 1, and 1 < 3 picks the second. Hidden items have vlen 0 and are passed
// over.
Loc SeqTree::find_visible(uint64_t pos) const {
  uint32_t node = inners_.root();
  for (int h = inners_.height(); h > 0; --h) {
    const Inner& in = inners_[node];
    uint32_t i = 0;
    // The last child is taken without a test, so a pos past the end runs down the right edge and
    // comes out as an empty Loc.
    for (; i + 1 < in.n; ++i) {
      if (pos < in.vis[i]) break;
      pos -= in.vis[i];
    }
    node = in.child[i];
  }
  const Leaf& lf = leaves_[node];
  for (uint32_t i = 0; i < lf.n; ++i) {
    uint32_t v = lf.items[i].vlen();
    if (pos < v) return Loc{node, i, static_cast<uint32_t>(pos)};
    pos -= v;
  }
  return Loc{};
}

// Adds the items to the left within the leaf, then at each level the counts of the siblings to the
// left. idx may equal the leaf's size, which counts the whole leaf.
void SeqTree::count_before(uint32_t leaf, uint32_t idx, uint64_t* vis, uint64_t* tot) const {
  uint64_t v = 0, t = 0;
  const Leaf& lf = leaves_[leaf];
  for (uint32_t i = 0; i < idx; ++i) {
    v += lf.items[i].vlen();
    t += lf.items[i].len;
  }
  uint32_t node = leaf;
  uint32_t p = lf.parent;
  while (p != kNone) {
    const Inner& in = inners_[p];
    for (uint32_t i = 0; i < in.n && in.child[i] != node; ++i) {
      v += in.vis[i];
      t += in.tot[i];
    }
    node = p;
    p = in.parent;
  }
  *vis = v;
  *tot = t;
}

Loc SeqTree::find_atom(uint32_t atom, PackedId id, const BigVec<uint32_t>& atom_leaf) const {
  uint32_t leaf = 0;
  if (many_leaves()) {
    // Mostly the item last placed or grown (typing on, or deleting back).
    const uint32_t hl = inners_.hint_leaf(), hi = inners_.hint_idx();
    // The hint is not updated by remove or by a split that moves items, so both indexes are
    // checked before use.
    if (hl < leaves_.size() && hi < leaves_[hl].n) {
      const Item& it = leaves_[hl].items[hi];
      // The first comparison keeps the unsigned subtraction from wrapping.
      if (atom >= it.atom && atom - it.atom < it.len) {
        uint32_t off = atom - it.atom;
        if (it.elem_id(off) != id) return Loc{};
        return Loc{hl, hi, off};
      }
    }
    if (atom >= atom_leaf.size()) return Loc{};
    leaf = atom_leaf[atom];
    // An entry can be out of date or belong to another tree, so it is bounded here and the scan
    // below still compares atom and id.
    if (leaf >= leaves_.size()) return Loc{};
  }
  const Leaf& lf = leaves_[leaf];
  for (uint32_t i = 0; i < lf.n; ++i) {
    const Item& it = lf.items[i];
    if (atom >= it.atom && atom - it.atom < it.len) {
      uint32_t off = atom - it.atom;
      if (it.elem_id(off) != id) return Loc{};
      return Loc{leaf, i, off};
    }
  }
  return Loc{};
}

uint32_t SeqTree::index_in(const Inner& in, uint32_t child) const {
  for (uint32_t i = 0; i < in.n; ++i)
    if (in.child[i] == child) return i;
  // A child that is absent gives 0, the same as the first slot, so callers must pass one linked
  // under `in`.
  return 0;
}

// Negative differences work through unsigned wraparound: 10 plus -3 cast to uint32_t gives 7. The
// leaf's parent links must be right before the call, since the walk follows them.
void SeqTree::adjust(uint32_t leaf, int64_t dvis, int64_t dtot) {
  vis_total_ += static_cast<uint32_t>(dvis);
  tot_total_ += static_cast<uint32_t>(dtot);
  uint32_t node = leaf;
  uint32_t p = leaves_[leaf].parent;
  while (p != kNone) {
    Inner& in = inners_[p];
    uint32_t i = index_in(in, node);
    in.vis[i] += static_cast<uint64_t>(dvis);
    in.tot[i] += static_cast<uint64_t>(dtot);
    node = p;
    p = in.parent;
  }
}

// Starts at the entry above `inner` and leaves the tree's totals alone, because it serves to shift
// counts between two nodes of the same tree.
void SeqTree::add_path(uint32_t inner, int64_t dvis, int64_t dtot) {
  uint32_t node = inner;
  uint32_t p = inners_[inner].parent;
  while (p != kNone) {
    Inner& in = inners_[p];
    uint32_t i = index_in(in, node);
    in.vis[i] += static_cast<uint64_t>(dvis);
    in.tot[i] += static_cast<uint64_t>(dtot);
    node = p;
    p = in.parent;
  }
}

bool SeqTree::check(const BigVec<uint32_t>& atom_leaf) const {
  uint64_t v = 0, t = 0;
  if (!check_node(inners_.root(), inners_.height(), kNone, atom_leaf, &v, &t)) return false;
  return v == vis_total_ && t == tot_total_;
}

// Recomputes the counts from the items upward and compares each child's sum with the entry its
// parent keeps.
bool SeqTree::check_node(uint32_t node, int h, uint32_t parent, const BigVec<uint32_t>& atom_leaf, uint64_t* vis,
                         uint64_t* tot) const {
  uint64_t v = 0, t = 0;
  if (h == 0) {
    const Leaf& lf = leaves_[node];
    if (lf.parent != parent) return false;
    for (uint32_t i = 0; i < lf.n; ++i) {
      v += lf.items[i].vlen();
      t += lf.items[i].len;
      if (many_leaves())
        for (uint32_t a = 0; a < lf.items[i].len; ++a) {
          const size_t at = size_t{lf.items[i].atom} + a;
          if (at >= atom_leaf.size() || atom_leaf[at] != node) return false;
        }
    }
  } else {
    const Inner& in = inners_[node];
    if (in.parent != parent) return false;
    for (uint32_t i = 0; i < in.n; ++i) {
      uint64_t cv = 0, ct = 0;
      if (!check_node(in.child[i], h - 1, node, atom_leaf, &cv, &ct)) return false;
      if (cv != in.vis[i] || ct != in.tot[i]) return false;
      v += cv;
      t += ct;
    }
  }
  *vis = v;
  *tot = t;
  return true;
}

// Leaves and inner nodes are numbered separately, so the same index can name one of each;
// child_leaf picks which is meant.
void SeqTree::set_parent(uint32_t child, bool child_leaf, uint32_t parent) {
  if (child_leaf) leaves_[child].parent = parent;
  else inners_[child].parent = parent;
}

// On entry `after` has already given up vis and tot in `parent`, while the entries further up
// still include them. With a free slot, nothing above `parent` therefore needs changing.
void SeqTree::insert_child(uint32_t parent, uint32_t after, uint32_t child, bool child_leaf, uint64_t vis,
                           uint64_t tot) {
  if (inners_[parent].n == kInnerCap) {
    // Split the inner node; the upper half moves to a new node.
    uint32_t q = static_cast<uint32_t>(inners_.size());
    inners_.push_back(Inner{});
    // Taken after push_back, which can move the nodes.
    Inner& p = inners_[parent];
    Inner& nq = inners_[q];
    const uint32_t half = kInnerCap / 2;
    uint64_t mv = 0, mt = 0;
    for (uint32_t i = half; i < p.n; ++i) {
      uint32_t j = i - half;
      nq.child[j] = p.child[i];
      nq.vis[j] = p.vis[i];
      nq.tot[j] = p.tot[i];
      mv += p.vis[i];
      mt += p.tot[i];
    }
    nq.n = p.n - half;
    p.n = half;
    // The moved children still name `parent`; later walks up from them would reach the wrong node.
    for (uint32_t j = 0; j < nq.n; ++j) set_parent(nq.child[j], child_leaf, q);
    uint32_t gp = inners_[parent].parent;
    if (gp == kNone) {
      uint32_t r = static_cast<uint32_t>(inners_.size());
      inners_.push_back(Inner{});
      Inner& nr = inners_[r];
      Inner& pp = inners_[parent];
      nr.n = 2;
      nr.child[0] = parent;
      nr.child[1] = q;
      uint64_t pv = 0, pt = 0;
      for (uint32_t i = 0; i < pp.n; ++i) {
        pv += pp.vis[i];
        pt += pp.tot[i];
      }
      // The new child's share still counts with `parent` here (as in a
      // grandparent's entry); it moves below when it lands in `q`.
      nr.vis[0] = pv + vis;
      nr.tot[0] = pt + tot;
      nr.vis[1] = mv;
      nr.tot[1] = mt;
      pp.parent = r;
      inners_[q].parent = r;
      inners_.set_root(r, inners_.height() + 1);
    } else {
      Inner& g = inners_[gp];
      uint32_t pi = index_in(g, parent);
      // Lowers this one entry and passes the same counts on with `q`, which is just the state the
      // recursive call expects.
      g.vis[pi] -= mv;
      g.tot[pi] -= mt;
      insert_child(gp, parent, q, false, mv, mt);
    }
    // Which half takes the new child? Its counts were part of `parent`'s
    // share above; when it goes to the upper half they move along.
    Inner& lower = inners_[parent];
    bool in_lower = false;
    for (uint32_t i = 0; i < lower.n; ++i)
      if (lower.child[i] == after) in_lower = true;
    if (!in_lower) {
      // Say the halves hold 60 and 40 and the new child 6: the entries above read 66 and 40, and
      // become 60 and 46 here. Parents are looked up afresh, since the recursion may have put the
      // two halves under different nodes.
      add_path(parent, -static_cast<int64_t>(vis), -static_cast<int64_t>(tot));
      add_path(q, static_cast<int64_t>(vis), static_cast<int64_t>(tot));
      parent = q;
    }
  }
  Inner& in = inners_[parent];
  uint32_t pos = index_in(in, after) + 1;
  for (uint32_t i = in.n; i > pos; --i) {
    in.child[i] = in.child[i - 1];
    in.vis[i] = in.vis[i - 1];
    in.tot[i] = in.tot[i - 1];
  }
  in.child[pos] = child;
  in.vis[pos] = vis;
  in.tot[pos] = tot;
  ++in.n;
  set_parent(child, child_leaf, parent);
}

uint32_t SeqTree::split_leaf(uint32_t leaf, uint32_t half, BigVec<uint32_t>& atom_leaf) {
  uint32_t r = leaves_.add();
  // Both references come after add(), which may move the leaves.
  Leaf& L = leaves_[leaf];
  Leaf& R = leaves_[r];
  // The second leaf: until now no element had its entry written, and from
  // now on every element has.
  if (r == 1)
    for (uint32_t i = 0; i < half; ++i) note_leaf(atom_leaf, L.items[i].atom, L.items[i].len, leaf);
  uint64_t mv = 0, mt = 0;
  // When half equals L.n nothing moves, and the new leaf starts empty with counts of 0.
  for (uint32_t i = half; i < L.n; ++i) {
    const Item& it = L.items[i];
    R.items[i - half] = it;
    mv += it.vlen();
    mt += it.len;
    note_leaf(atom_leaf, it.atom, it.len, r);
  }
  R.n = L.n - half;
  L.n = half;
  R.next = L.next;
  R.prev = leaf;
  if (L.next != kNone) leaves_[L.next].prev = r;
  L.next = r;
  if (inners_.height() == 0) {
    uint32_t root = static_cast<uint32_t>(inners_.size());
    inners_.push_back(Inner{});
    Inner& in = inners_[root];
    in.n = 2;
    in.child[0] = leaf;
    in.child[1] = r;
    // The lone leaf held everything, so what stays in it is the tree's totals less what moved.
    in.vis[0] = vis_total_ - mv;
    in.tot[0] = tot_total_ - mt;
    in.vis[1] = mv;
    in.tot[1] = mt;
    leaves_[leaf].parent = root;
    leaves_[r].parent = root;
    inners_.set_root(root, 1);
  } else {
    uint32_t p = leaves_[leaf].parent;
    Inner& in = inners_[p];
    uint32_t i = index_in(in, leaf);
    // Only the entry next to the leaf is lowered; the levels above keep the moved counts, as
    // insert_child requires.
    in.vis[i] -= mv;
    in.tot[i] -= mt;
    insert_child(p, leaf, r, true, mv, mt);
  }
  return r;
}

// `it` must not refer to an item inside this tree, as the leaves may move or shift before it is
// copied in.
Loc SeqTree::insert(uint32_t leaf, uint32_t idx, const Item& it, const SeqEnv& env) {
  if (leaves_[leaf].n == kLeafCap) {
    // A full leaf splits in half; one taking an item at its end stays full
    // and the item starts the next leaf, so text typed on keeps leaves full.
    uint32_t half = idx == kLeafCap ? kLeafCap : kLeafCap / 2;
    uint32_t r = split_leaf(leaf, half, *env.atom_leaf);
    // With half 16, idx 20 becomes slot 4 of the new leaf, while idx 16 stays and is appended to
    // the old one. An append at 32 has half 32, so it needs the second test to reach slot 0 of the
    // new leaf.
    if (idx > half || idx == kLeafCap) {
      leaf = r;
      idx -= half;
    }
  }
  // True just for a short lone leaf: a leaf with kLeafCap items was split above. L is taken
  // afterwards because the leaf may move.
  if (leaves_[leaf].n == leaves_.room(leaf)) leaves_.make_room(leaves_[leaf].n + 1);
  Leaf& L = leaves_[leaf];
  std::memmove(&L.items[idx + 1], &L.items[idx], (L.n - idx) * sizeof(Item));
  L.items[idx] = it;
  ++L.n;
  if (many_leaves()) note_leaf(*env.atom_leaf, it.atom, it.len, leaf);
  adjust(leaf, it.vlen(), it.len);
  inners_.set_hint(leaf, idx);
  return Loc{leaf, idx, 0};
}

// Counts UTF-8 characters by stepping over continuation bytes (10xxxxxx). For "aéb", 3 elements in
// 4 bytes, off 2 gives 3. Equal bytes and len mean one byte per element, so no scan is needed.
uint32_t SeqTree::split_offset_bytes(const Item& it, uint32_t off, const BigPool* pool) {
  if (!pool || it.bytes == it.len) return off;  // list values or ASCII
  const char* p = pool->data() + it.content;
  uint32_t i = 0;
  while (off > 0 && i < it.bytes) {
    ++i;
    while (i < it.bytes && (static_cast<unsigned char>(p[i]) & 0xc0) == 0x80) ++i;
    --off;
  }
  return i;
}

// l.off should lie strictly inside the item, or one part ends up empty. Splitting len 10 at atom
// 100 with off 4 leaves atoms 100 to 103 in the head and 104 to 109 in the tail.
Loc SeqTree::split(const Loc& l, const SeqEnv& env) {
  const BigPool* pool = env.pool;
  Item head = leaves_[l.leaf].items[l.idx];
  Item tail = head;
  uint32_t b = pool ? split_offset_bytes(head, l.off, pool) : 0;
  tail.id = head.elem_id(l.off);
  tail.len = head.len - l.off;
  tail.atom = head.atom + l.off;
  tail.content = pool ? head.content + b : head.content + l.off;
  tail.bytes = pool ? head.bytes - b : 0;
  Item& h = leaves_[l.leaf].items[l.idx];
  h.len = l.off;
  h.bytes = pool ? b : 0;
  // Counts stay the same: take the tail's share off, then insert it back.
  adjust(l.leaf, -static_cast<int64_t>(tail.vlen()), -static_cast<int64_t>(tail.len));
  // The insert may split the leaf and move the head too, so `l` can be stale afterwards; prev_item
  // on the returned location finds the head.
  return insert(l.leaf, l.idx + 1, tail, env);
}

// The item records just its start and length, so the new elements must continue its ids, atoms and
// contents without a gap.
void SeqTree::extend(const Loc& l, uint32_t n, uint32_t bytes, const SeqEnv& env) {
  Item& it = leaves_[l.leaf].items[l.idx];
  uint32_t from = it.atom + it.len;
  it.len += n;
  it.bytes += bytes;
  if (many_leaves()) note_leaf(*env.atom_leaf, from, n, l.leaf);
  adjust(l.leaf, it.vis ? n : 0, n);
  inners_.set_hint(l.leaf, l.idx);
}

// Acts on the whole item, so hiding part of a run means splitting it first. The early return keeps
// a repeated call from counting the change twice.
void SeqTree::set_visible(const Loc& l, bool vis) {
  Item& it = leaves_[l.leaf].items[l.idx];
  if (static_cast<bool>(it.vis) == vis) return;
  it.vis = vis ? 1 : 0;
  int64_t d = static_cast<int64_t>(it.len);
  adjust(l.leaf, vis ? d : -d, 0);
}

void SeqTree::remove(const Loc& l) {
  Leaf& L = leaves_[l.leaf];
  // Copied because the memmove overwrites the slot before the counts are adjusted.
  const Item it = L.items[l.idx];
  std::memmove(&L.items[l.idx], &L.items[l.idx + 1], (L.n - l.idx - 1) * sizeof(Item));
  --L.n;
  // The atom table keeps its entries for the removed run; find_atom then scans the leaf and finds
  // no match.
  adjust(l.leaf, -static_cast<int64_t>(it.vlen()), -static_cast<int64_t>(it.len));
}

void SeqTree::truncate(const Loc& l, uint32_t n, const SeqEnv& env) {
  Item& it = leaves_[l.leaf].items[l.idx];
  // Taken before len changes. Cutting 10 elements to 4 gives 6, which comes off the total, and off
  // the visible count if the run is visible.
  const int64_t cut = static_cast<int64_t>(it.len - n);
  if (env.pool) it.bytes = split_offset_bytes(it, n, env.pool);
  it.len = n;
  adjust(l.leaf, it.vis ? -cut : 0, -cut);
}

// Steps over leaves that remove has emptied. Nothing stops the walk at the first leaf, hence the
// need for an earlier item.
Loc SeqTree::prev_item(const Loc& l) const {
  if (l.idx > 0) return Loc{l.leaf, l.idx - 1, 0};
  uint32_t leaf = leaves_[l.leaf].prev;
  while (leaves_[leaf].n == 0) leaf = leaves_[leaf].prev;
  return Loc{leaf, leaves_[leaf].n - 1, 0};
}

bool SeqTree::first_item(Loc* l) const {
  for (uint32_t leaf = first_leaf(); leaf != kNone; leaf = leaves_[leaf].next)
    if (leaves_[leaf].n > 0) {
      *l = Loc{leaf, 0, 0};
      return true;
    }
  return false;
}

// Empty leaves are skipped, and at the end of the tree *l keeps its old value.
bool SeqTree::next_item(Loc* l) const {
  const Leaf* lf = &leaves_[l->leaf];
  uint32_t idx = l->idx + 1;
  uint32_t leaf = l->leaf;
  while (idx >= lf->n) {
    if (lf->next == kNone) return false;
    leaf = lf->next;
    lf = &leaves_[leaf];
    idx = 0;
  }
  *l = Loc{leaf, idx, 0};
  return true;
}

}  // namespace crdt::detail
