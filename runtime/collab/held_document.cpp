#include "runtime/collab/held_document.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "runtime/crdt/whole_batch.hpp"

namespace vesk_collab {

namespace {

// An actor as a refusal names it: printable, and at most 64 bytes of it.
std::string actor_shown(const std::string& bytes) {
  constexpr size_t kMax = 64;
  std::string out;
  for (char c : bytes.substr(0, kMax)) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u >= 0x7f ? fmt::format("\\x{:02x}", u) : std::string(1, c);
  }
  return bytes.size() > kMax ? out + "..." : out;
}

}  // namespace

std::string HeldDocument::owner_of(const std::string& actor) const {
  auto it = owners_.find(actor);
  if (it != owners_.end()) return it->second;
  // Held before anybody sent anything: the holder's own.
  return doc_.changes_of(crdt::ActorId(actor)) ? holder_ : std::string();
}

vesk::Status HeldDocument::take(const DocumentData& data, std::string_view from, size_t max_frame_bytes) {
  const crdt::LoadLimits limits = crdt::LoadLimits::for_replica(max_frame_bytes);
  auto batch = crdt::ChangeBatch::decode(crdt::ByteView(data.bytes.data(), data.bytes.size()), limits);
  if (!batch) return std::move(batch).error();
  if (std::optional<std::string> why = crdt::why_not_whole(doc_, *batch))
    return vesk::Error("none of the changes were taken: " + *why);
  // The document stays within what one snapshot may bring.
  VESK_TRY(limits.admits(doc_, batch->size(), batch->op_counters()));
  // The actors of the changes new here: each must be the sender's, or nobody's yet.
  const std::vector<crdt::ChangeHash> hashes = batch->hashes();
  const std::vector<crdt::ChangeBatch::Author> authors = batch->authors();
  std::set<std::string> fresh;
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (doc_.change_by_hash(hashes[i])) continue;
    const std::string& actor = authors[i].actor.bytes();
    const std::string owner = owner_of(actor);
    if (owner.empty()) {
      fresh.insert(actor);
    } else if (owner != from) {
      return vesk::Error(fmt::format(
          "none of the changes were taken: one is written under the actor \"{}\", which another participant writes "
          "under",
          actor_shown(actor)));
    }
  }
  VESK_TRY(doc_.load_incremental(std::move(batch).value()));
  // Nothing waits after a whole batch; should anything, it is not kept (every
  // later load would walk it again).
  if (doc_.waiting_changes()) doc_.drop_waiting();
  for (const std::string& actor : fresh) owners_.emplace(actor, std::string(from));
  return vesk::ok();
}

}  // namespace vesk_collab
