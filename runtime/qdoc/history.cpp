/*
 * Commits pending operations with the wall-clock time, and turns the engine's change records into
 * versions for listing. The listings share one converter, so they differ only in which changes
 * they ask the document for.
 */
#include "runtime/qdoc/history.hpp"

#include "runtime/base/clock.hpp"

namespace qdoc::history {

std::optional<crdt::ChangeHash> commit_stamped_with_message(crdt::Document& doc, std::optional<std::string> message) {
  // Checked before the clock is read, so a call with nothing pending leaves the history as it was.
  if (doc.pending_ops() == 0) return std::nullopt;
  crdt::CommitOptions options;
  options.message = std::move(message);
  options.time_millis = vesk::clock().wall_millis();
  return doc.commit(options);
}

std::optional<crdt::ChangeHash> commit_stamped(crdt::Document& doc) {
  return commit_stamped_with_message(doc, std::nullopt);
}

namespace {

// Takes the list by value so that each message and dependency list can be moved out; the input
// order is kept.
std::vector<Version> as_versions(std::vector<crdt::ChangeInfo> changes) {
  std::vector<Version> out;
  out.reserve(changes.size());
  for (crdt::ChangeInfo& c : changes) {
    Version v;
    v.hash = c.hash;
    v.actor_hex = c.actor.to_hex_string();
    v.seq = c.seq;
    v.time_millis = c.time_millis;
    v.message = std::move(c.message);
    v.deps = std::move(c.deps);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::vector<Version> versions(const crdt::Document& doc) { return as_versions(doc.changes()); }

std::vector<Version> last_versions(const crdt::Document& doc, size_t n) { return as_versions(doc.last_changes(n)); }

// A version without a message is never the genesis; otherwise the whole text must match.
bool is_schema_genesis(const Version& version) { return version.message && *version.message == kSchemaGenesisMessage; }

}  // namespace qdoc::history
