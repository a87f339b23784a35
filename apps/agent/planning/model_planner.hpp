#pragma once
// Asking a language model what to do for one instruction or task. The
// conversation is a short tool-calling exchange through the model gateway:
// the model discovers what the room offers with the three discovery tools,
// then submits one plan through the `plan` tool, naming only ids a listing in
// the same conversation returned. The whole conversation shares one time
// budget (the model timeout) and at most 12 gateway calls. On any failure the
// callers fall back to the keyword planner.
//
// Nothing here logs: what is shown of a failure is its text, which never holds
// a key (the gateway's errors do not), and of the route only ids and labels.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/planning/model_route.hpp"
#include "apps/agent/planning/plan_format.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

inline constexpr uint64_t kDefaultModelTimeoutMs = 9000;
inline constexpr size_t kMaxModelTurns = 12;
// The most the discovery tools answer in one conversation, in bytes: every
// answer goes back to the model in each later request, so a reply asking for
// the same long listing thousands of times would otherwise hold it thousands
// of times over.
inline constexpr size_t kMaxDiscoveryBytes = 8 << 20;
inline constexpr size_t kMaxPromptBlocks = 60;
inline constexpr size_t kMaxPromptBlockChars = 200;
inline constexpr uint32_t kMaxModelTokens = 4096;

// The session's model settings.
struct ModelClient {
  std::optional<ModelRoute> route;                                // none: no profile and model configured
  vesk::Duration timeout = vesk::millis(kDefaultModelTimeoutMs);  // the budget of one conversation
  bool live = false;                                              // false with --no-model
};

// Why there is no plan.
class ModelFailure {
 public:
  enum class Kind : uint8_t { Unavailable, SwitchedOff, Failed };

  ModelFailure() = default;
  static ModelFailure unavailable() { return {Kind::Unavailable, {}}; }
  static ModelFailure switched_off() { return {Kind::SwitchedOff, {}}; }
  static ModelFailure failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // Failed only
  // Unavailable, SwitchedOff, Failed("...").
  std::string debug() const;

  bool operator==(const ModelFailure&) const = default;

 private:
  ModelFailure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Unavailable;
  std::string text_;
};

// The status a failed conversation leaves.
ModelStatus model_status_of(const ModelFailure& failure);

// One block of the document as the model is shown it.
struct PromptBlock {
  std::string kind;
  std::string text;
};
// The kinds and texts of any list of blocks with `kind` and `text` members.
template <class Blocks>
std::vector<PromptBlock> prompt_blocks(const Blocks& blocks) {
  std::vector<PromptBlock> out;
  for (const auto& b : blocks) {
    if (out.size() == kMaxPromptBlocks) break;
    out.push_back({std::string(b.kind), std::string(b.text)});
  }
  return out;
}

// A text of at most 200 characters unchanged; a longer one cut to 200 and "…".
std::string truncate_with_ellipsis(std::string_view text);
// The conversation's first message: the first 60 blocks, then the instruction.
std::string first_message_text(std::string_view instruction, std::span<const PromptBlock> blocks);
// One request: model, max_tokens, system, the four tools, every message so far.
vesk::json::Value build_model_request(const ModelRoute& route, const ListedOperationIds& listed, size_t step_limit,
                                      const vesk::json::Value& messages);

// The gateway as the conversation calls it: the route, the request and the
// conversation's deadline; the response text, or an error whose message is
// the text to report.
using GatewayCall = std::function<vesk::Result<std::string>(const ModelRoute& route, const vesk::json::Value& request,
                                                            vesk::Instant deadline)>;

// vesk_model_gateway::plan with the time left until `deadline`; "the call
// timed out" without a call when none is left.
vesk::Result<std::string> call_gateway(const ModelClient& client, const vesk::json::Value& request,
                                       vesk::Instant deadline);

// Live, with a route, and the gateway says the route can be asked.
bool model_available(const ModelClient& client);

// The conversation for one instruction (or a task's text), over the blocks of
// the document (none in task-runs mode) and what the room offers.
vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit);
// The same through another gateway call (tests in virtual time).
vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit,
                                                      const GatewayCall& gateway);

// A model plan's step that did not bind, and why.
struct PlanBindFailure {
  std::string operation;
  StepBindError error;
};
// Document mode: every step of the plan bound (bind_step_arguments, then
// mark_consumes_content) in order, and the plan's `then` appended as a last
// Deferred step, so the rest of the request is answered rather than lost.
// The first step that does not bind is the failure.
vesk::Result<std::vector<BoundStep>, PlanBindFailure> bind_model_plan(const ModelPlan& plan,
                                                                      const InstructionText& instruction,
                                                                      std::span<const ActionOffer> offers);
// The same for an instruction that is its own written form.
vesk::Result<std::vector<BoundStep>, PlanBindFailure> bind_model_plan(const ModelPlan& plan,
                                                                      std::string_view instruction,
                                                                      std::span<const ActionOffer> offers);
// The status a bind failure leaves: NotExported with the operation the model named.
ModelStatus model_status_of(const PlanBindFailure& failure);

}  // namespace vesk_agent
