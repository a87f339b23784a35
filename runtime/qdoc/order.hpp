#pragma once
// Order keys of blocks: byte strings compared bytewise. A block's key is a
// position part followed by the block's own id, so two keys are never equal
// even when two replicas insert at the same place at the same time, and there
// is always room for another key between two neighbours.

#include <optional>
#include <string_view>

#include "runtime/crdt/document.hpp"

namespace qdoc::order {

// A position part strictly between `lo` and `hi` such that appending any
// bytes to it keeps it strictly between them. `lo` empty means "before every
// key"; `hi` none means "after every key". Keys whose last byte is 0 or that
// are out of order (only a peer can write those) get a best-effort result
// after `lo`.
crdt::Bytes between(crdt::ByteView lo, std::optional<crdt::ByteView> hi);

// The key of a new block: `between` followed by the id's bytes.
crdt::Bytes key_for(crdt::ByteView lo, std::optional<crdt::ByteView> hi, std::string_view id);

// The key of the n-th block (n from 1) of a run of inserts each right after
// the previous one, all after the block whose key is `root`: `root`, then n
// in an order-preserving variable-length form, then the id. Every key of the
// run starts with `root`, so the run stays together in document order when
// another replica inserts its own run at the same place at the same time, and
// keys stay short however long the run gets (a 100 by 100 table). The caller
// uses it only while nothing lies between the run's last block and `root`'s
// next neighbour in its own view.
crdt::Bytes chain_key(crdt::ByteView root, uint64_t n, std::string_view id);

}  // namespace qdoc::order
