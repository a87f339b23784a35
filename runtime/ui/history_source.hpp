#pragma once
// The document's run history: a record of each agent run kept inside the
// shared document itself, so whoever reads the history sees that an agent
// acted, on whose instruction, with which decision, and which steps changed
// the document.
//
// Layout ("Run history" in docs/actions-formats.md): the root map key
// "history_runs" holds a list; each run is one map appended to it. Writers
// only append, so concurrent runs on different replicas merge into one list;
// a reader also reads the lists of conflicting "history_runs" values, should
// two replicas have created the key at the same time.
//
// The record is written into the document's open transaction only; the caller
// commits (and stamps) the change.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.hpp"

namespace vesk_ui::history_source {

inline constexpr std::string_view kRunsKey = "history_runs";
inline constexpr std::string_view kEntryIdPrefix = "change:";

// The history entry id of a document version: "change:" and the change hash
// in 64 lower-case hex digits.
std::string entry_id_from_hash(const crdt::ChangeHash& hash);
// The change hash of an entry id made by entry_id_from_hash; none otherwise.
std::optional<crdt::ChangeHash> hash_from_entry_id(std::string_view entry_id);

// One step of a recorded run: the application and record it changed, what it
// did, and the history entry of the version it produced. `view_entry_id` is
// the entry a viewer opens to see the step (the agent gives the same id twice).
struct RunStep {
  std::string application;
  std::string record;
  std::string description;
  std::string entry_id;
  std::string view_entry_id;
  bool operator==(const RunStep&) const = default;
};

// A run as read back from the document.
struct RunRecord {
  std::string id;       // "run:" + 32 hex digits
  std::string title;    // what the history shows as the run's heading
  std::string request;  // the request as it was given
  std::string actor;    // the agent's actor id, hex
  std::optional<std::string> assigned_by;
  std::string status;  // the decision status text
  int64_t recorded_at_millis = 0;
  std::vector<RunStep> steps;
};

namespace runs {

// Appends a run to the document's run history in the open transaction:
// `title` is the run's heading, `request` the instruction as given (the agent
// passes its instruction as both), `actor_hex` the agent's actor id in hex,
// `status` the decision status text. Gives the new run's id; none when the
// document could not take the record (nothing of it is then left pending
// when nothing was pending before). An empty step list records nothing.
std::optional<std::string> record_run_with_details(crdt::Document& doc, std::string_view title,
                                                   std::string_view actor_hex, std::optional<std::string> assigned_by,
                                                   std::string_view request, std::string_view status,
                                                   std::span<const RunStep> steps);

// Every run recorded in the document, in list order (runs of conflicting lists
// follow those of the winning one). Malformed entries are skipped.
std::vector<RunRecord> read_runs(const crdt::Document& doc);

}  // namespace runs

}  // namespace vesk_ui::history_source
