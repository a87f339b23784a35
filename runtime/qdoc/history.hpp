#pragma once
// The document's history as versions, and commits stamped with the wall clock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.hpp"

namespace qdoc::history {

// The message of the change that writes the schema (`qdoc::model::create`);
// it is how that change is recognised later.
inline constexpr std::string_view kSchemaGenesisMessage = "qdoc: create the document schema";

// One version: one change of the document.
struct Version {
  crdt::ChangeHash hash;
  std::string actor_hex;  // the author's actor id, lower-case hex
  uint64_t seq = 0;
  int64_t time_millis = 0;
  std::optional<std::string> message;
  std::vector<crdt::ChangeHash> deps;

  std::string hash_hex() const { return hash.to_hex(); }
};

// The pending operations become one change stamped with the wall clock
// (`vesk::clock().wall_millis()`) and carrying `message`; nothing when none
// are pending.
std::optional<crdt::ChangeHash> commit_stamped_with_message(crdt::Document& doc, std::optional<std::string> message);
std::optional<crdt::ChangeHash> commit_stamped(crdt::Document& doc);

// Every version, oldest first, in the engine's history order: causal, and the
// same order on every replica for concurrent branches. A change committed
// locally depends on every head, so the newest local commit is always last.
std::vector<Version> versions(const crdt::Document& doc);
// The last `n` of them, without building the others.
std::vector<Version> last_versions(const crdt::Document& doc, size_t n);

// Whether the version is the change that created the schema.
bool is_schema_genesis(const Version& version);

}  // namespace qdoc::history
