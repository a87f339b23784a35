#pragma once
// The script vesk-room plays: the action hosts and the Task Center it stands
// in for (docs/vesk-room.md has the format). Reading it checks every part, so
// a broken script is refused at start, with the place that is wrong.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_room {

using vesk_collab::InvocationId;
using vesk_collab::InvocationState;

// A scripted invocation state: one of the framework's states (its id filled
// in when it is sent), "Unknown" (the host no longer knows the invocation) or
// "Silent" (no answer at all).
struct ScriptedState {
  enum class Kind : uint8_t { State, Unknown, Silent };
  Kind kind = Kind::State;
  vesk::json::Value state;  // the "state" member of an InvocationState
  vesk::Result<InvocationState> for_invocation(const InvocationId& id) const;
};

struct CatalogueStep {
  enum class Kind : uint8_t { Page, Refused, Silent };
  Kind kind = Kind::Page;
  vesk_collab::CataloguePage page;
  vesk_collab::ActionHostError refusal;
};

struct ActionScript {
  std::optional<std::string> provider;  // any provider when absent
  std::string resource_id;
  std::string action_id;
  // The answer: Admitted, Finished, Failed, HostError, Cancelled or Silent.
  std::string answer = "Admitted";
  vesk_collab::ActionOutput output;         // Finished
  std::string code, message;                // Failed
  vesk_collab::ActionHostError host_error;  // HostError
  std::optional<std::string> reason;        // Cancelled
  std::vector<ScriptedState> outcomes;      // one per outcome query, the last repeating
};

struct TaskScript {
  uint64_t after_ms = 0;
  std::optional<std::string> to;  // a participant id; the first agent to join when absent
  vesk_collab::TaskEnvelope envelope;
};

struct TaskActionScript {
  std::optional<uint64_t> provider;
  std::string resource_id;
  std::string action_id;
  // The answer: State, Refused, Error or Silent.
  std::string answer = "State";
  ScriptedState state;
  std::optional<std::string> text;      // Refused (optional), Error
  std::vector<ScriptedState> outcomes;  // one per outcome query, the last repeating
};

struct CancellationStep {
  enum class Kind : uint8_t { NotCancelled, Cancelled, Error, Silent };
  Kind kind = Kind::NotCancelled;
  std::string text;  // Error
};

struct Script {
  std::optional<std::string> refuse_participants;
  std::optional<std::string> refuse_joins;
  std::vector<CatalogueStep> catalogue;
  std::vector<ActionScript> actions;
  bool acknowledge_cancel = true;
  std::optional<std::string> cancel_reason = std::string("cancelled on request");
  std::vector<TaskScript> tasks;
  std::vector<TaskActionScript> task_actions;
  std::vector<CancellationStep> task_cancellation;
};

vesk::Result<Script> read_script(std::string_view text);
vesk::Result<Script> load_script(const std::string& path);

}  // namespace vesk_room
