#pragma once
// Agents' work records: what an agent is doing about one chat message, since
// when, why it took its route, and the steps it carried out. They reach the
// program inside SetAgentWork actions and inside stored messages; the program
// makes none of its own.
//
// JSON (compact, keys in the order below; readers take the object form or an
// array of the values in that order, skip unknown keys and refuse a key given
// twice; the two tagged enumerations, AgentWorkState and AgentStepOutcome,
// are read in their object form only, and a null list is refused):
//   AgentWork             {"state":…,"since":…,"reasoning":…,"trace":[…]}
//                         "reasoning" left out when absent (missing or null
//                         reads as absent); "trace" left out when empty
//                         (missing reads as empty)
//   StoredAgentTransition {"state":…,"since":…}
//   AgentReasoning        {"route":"model","why":…}; a missing "why" is empty
//   AgentStep             {"id":…,"sequence":…,"resource":…,"label":…,"outcome":…}
//                         "id" left out when empty, "sequence" when 0
//   AgentWorkState        {"state":"doing","did":…,"about":…}: the tag beside
//                         the case's fields ("taken", "waiting" + app, "doing"
//                         + did, about, "done" + did, "refused")
//   AgentStepOutcome      {"outcome":"refused","why":…} ("asked", "applied",
//                         "no_change", "refused" + why)
//   ReasoningRoute        "model" or "floor"; {"model":null} also reads

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/tagged_variant.hpp"

namespace chat {

// The nesting a work record's or an action's reader accepts, counting the
// outer value.
inline constexpr size_t kChatJsonMaxDepth = 127;

namespace work_state {
VESK_UNIT_STRUCT(Taken)
struct Waiting {
  std::string app;  // the application waited for
  bool operator==(const Waiting&) const = default;
};
struct Doing {
  std::string did;
  std::string about;
  bool operator==(const Doing&) const = default;
};
struct Done {
  std::string did;
  bool operator==(const Done&) const = default;
};
VESK_UNIT_STRUCT(Refused)
}  // namespace work_state

// Where the work stands.
struct AgentWorkState {
  using Taken = work_state::Taken;
  using Waiting = work_state::Waiting;
  using Doing = work_state::Doing;
  using Done = work_state::Done;
  using Refused = work_state::Refused;
  // The index is the case's number: Taken 0 ... Refused 4.
  std::variant<Taken, Waiting, Doing, Done, Refused> v;

  std::string_view tag() const;  // "taken", "waiting", "doing", "done", "refused"
  // `Taken`, `Doing { did: "…", about: "…" }`.
  std::string debug_text() const;
  bool operator==(const AgentWorkState&) const = default;
};

// The five tag words in case order.
std::span<const std::string_view> work_state_tags();

enum class ReasoningRoute : uint8_t { Model = 0, Floor = 1 };
std::string_view reasoning_route_tag(ReasoningRoute route);    // "model", "floor"
std::string_view reasoning_route_debug(ReasoningRoute route);  // "Model", "Floor"

struct AgentReasoning {
  ReasoningRoute route = ReasoningRoute::Model;
  std::string why;
  bool operator==(const AgentReasoning&) const = default;
};

namespace step_outcome {
VESK_UNIT_STRUCT(Asked)
VESK_UNIT_STRUCT(Applied)
VESK_UNIT_STRUCT(NoChange)
struct Refused {
  std::string why;
  bool operator==(const Refused&) const = default;
};
}  // namespace step_outcome

// How a step ended.
struct AgentStepOutcome {
  using Asked = step_outcome::Asked;
  using Applied = step_outcome::Applied;
  using NoChange = step_outcome::NoChange;
  using Refused = step_outcome::Refused;
  std::variant<Asked, Applied, NoChange, Refused> v;

  std::string_view tag() const;  // "asked", "applied", "no_change", "refused"
  std::string serialize() const;
  static vesk::Result<AgentStepOutcome> deserialize(std::string_view text);
  std::string debug_text() const;
  bool operator==(const AgentStepOutcome&) const = default;
};

// The four tag words in case order.
std::span<const std::string_view> step_outcome_tags();

struct AgentStep {
  std::string id;  // the step's identity within the trace; may be empty
  uint64_t sequence = 0;
  std::string resource;
  std::string label;
  AgentStepOutcome outcome;
  std::string debug_text() const;
  bool operator==(const AgentStep&) const = default;
};

// One agent's work on one message.
struct AgentWork {
  AgentWorkState state;
  int64_t since = 0;  // stored and compared, never interpreted
  std::optional<AgentReasoning> reasoning;
  std::vector<AgentStep> trace;

  std::string serialize() const;
  static vesk::Result<AgentWork> deserialize(std::string_view text);
  // `AgentWork { state: Taken, since: 5, reasoning: None, trace: [] }`.
  std::string debug_text() const;
  bool operator==(const AgentWork&) const = default;
};

// The stored form of a record's state.
struct StoredAgentTransition {
  AgentWorkState state;
  int64_t since = 0;

  std::string serialize() const;
  static vesk::Result<StoredAgentTransition> deserialize(std::string_view text);
  bool operator==(const StoredAgentTransition&) const = default;
};

// Whether a trace key is one of the eight-ASCII-digit keys older records used.
bool is_legacy_step_key(std::string_view key);

// The JSON of an optional reasoning: its object, or "null" when absent.
std::string serialize_reasoning(const std::optional<AgentReasoning>& reasoning);
vesk::Result<std::optional<AgentReasoning>> deserialize_reasoning(std::string_view text);

}  // namespace chat
