#pragma once
// The open transaction: the ops written since the last commit, in the
// history's terms. They are applied to the state as they are written, and kept
// here until a commit makes them a change of the history or a rollback drops
// them (transaction.cpp).

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

struct Transaction {
  // Who writes, and its index in the history once it has written.
  ActorId actor;
  uint32_t actor_idx = kNone;

  std::vector<OpRec> ops;
  std::vector<PackedId> preds;  // the map ops' (OpRec::b spans them)
  std::vector<MarkRec> marks;   // the marks' (OpRec::b indexes them)
  // Per op, its key's id in the history's key table where the write found
  // the key there (kNone otherwise): the commit writes keys by id and need
  // not look each up again. The table only gives up the keys a failed import
  // added, within that import, so the ids hold until the commit.
  std::vector<uint32_t> key_ids;
  uint64_t start = 0;  // the first op's counter
  uint64_t atoms = 0;  // the counters the ops take

  // The history's pool before the first op: a rollback gives the pool back
  // down to it, unless something else was pooled since (`pool_shared`).
  size_t pool_mark = 0;
  bool pool_shared = false;

  // The ops are taken out of the state (while remote ops go in).
  bool taken_out = false;

  // Objects made in the transaction whose ops got new ids keep answering to
  // the ids the caller was given.
  std::unordered_map<PackedId, PackedId> obj_alias;

  bool empty() const { return ops.empty(); }
  // The id of the next op written.
  PackedId next_id() const { return pack_id(start + atoms, actor_idx); }

  // No ops any more (committed, or dropped); what was pooled stays.
  void drop_ops() {
    ops.clear();
    key_ids.clear();
    preds.clear();
    marks.clear();
    atoms = 0;
  }

  // The ops get new ids: from `new_start` on, of actor `new_actor`. Objects
  // they made keep answering to their old ids.
  void remap(uint32_t new_actor, uint64_t new_start);
};

}  // namespace crdt::detail
