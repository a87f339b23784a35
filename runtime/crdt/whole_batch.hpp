#pragma once
// Whether a document can take a batch of a peer's changes whole. A replica
// that takes only what it can apply at once, and drops the rest, would keep
// the part of a batch that builds on what it holds and lose the part that
// waits; another replica given the same batch might keep another part, and
// from then on the two disagree about what the other holds. Replicas that take
// a batch only whole agree, whatever each held before.

#include <optional>
#include <string>

#include "runtime/crdt/document.hpp"

namespace crdt {

// Why `doc` cannot take every change of `batch` now; none when it can: every
// change it depends on is held or in the batch, every actor's changes continue
// that actor's sequence as `doc` holds it, and (unless `doc` is empty) no
// change starts a history of its own that `doc` does not hold. Changes `doc`
// holds already are no reason either way.
std::optional<std::string> why_not_whole(const Document& doc, const ChangeBatch& batch);

}  // namespace crdt
