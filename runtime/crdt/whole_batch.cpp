/*
 * Looks for a reason to turn a batch down in three steps, outside dependencies, then roots the
 * document lacks, then gaps in each actor's sequence, and returns the first it finds without
 * altering the document.
 */
#include "runtime/crdt/whole_batch.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace crdt {

std::optional<std::string> why_not_whole(const Document& doc, const ChangeBatch& batch) {
  auto held = [&](const ChangeHash& h) { return doc.change_by_hash(h).has_value(); };
  size_t unknown_deps = 0;
  for (const ChangeHash& dep : batch.outside_deps()) unknown_deps += !held(dep);
  if (unknown_deps) return "they build on " + std::to_string(unknown_deps) + " change(s) this document does not hold";
  if (!doc.heads().empty()) {
    for (const ChangeHash& root : batch.roots())
      if (!held(root)) return std::string("they start a history of their own, not this document's");
  }
  // Each actor's new changes must carry on from the last one held, without a gap.
  const std::vector<ChangeHash> hashes = batch.hashes();
  const std::vector<ChangeBatch::Author> authors = batch.authors();
  std::map<std::string, std::vector<uint64_t>> seqs;
  for (size_t i = 0; i < hashes.size(); ++i)
    if (!held(hashes[i])) seqs[authors[i].actor.bytes()].push_back(authors[i].seq);
  for (auto& [actor, list] : seqs) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    const uint64_t have = doc.changes_of(ActorId(actor));
    // In a sorted list without repeats, the two ends and the length prove there is no gap: with 4
    // held, 5, 6, 7 passes as 7 = 4 + 3, while 5, 7 fails as 7 is not 4 + 2.
    if (list.front() != have + 1 || list.back() != have + list.size())
      return std::string("some of them follow changes of their writer this document does not hold");
  }
  return std::nullopt;
}

}  // namespace crdt
