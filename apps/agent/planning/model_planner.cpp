/*
 * Runs the tool-calling conversation that turns an instruction into a plan, then binds that plan
 * to the offers. plan_with_model checks that a call can be made, fixes one deadline and loops:
 * build_model_request packs the messages so far, the gateway answers, parse_turn reads the reply,
 * and answer_calls runs the discovery calls whose results go into the next request. The set of
 * listed ids and the discovery byte count live for the whole conversation and are passed by
 * reference through each turn. A successful plan then goes to bind_model_plan.
 */
#include "apps/agent/planning/model_planner.hpp"

#include "runtime/base/text.hpp"
#include "runtime/model/gateway.hpp"

namespace vesk_agent {

using vesk::json::string_member;
using vesk::json::Value;
namespace text = vesk::text;

namespace {

constexpr std::string_view kSystemPrompt =
    "Drive Vesk exclusively through the resource/action tools. Discover before planning. Preserve every argument's "
    "declared JSON type. Never invent an operation id or parameter.";

ModelFailure failed(std::string text) { return ModelFailure::failed(std::move(text)); }

}  // namespace

std::string ModelFailure::debug() const {
  switch (kind_) {
    case Kind::Unavailable: return "Unavailable";
    case Kind::SwitchedOff: return "SwitchedOff";
    case Kind::Failed: return "Failed(" + text::debug_quote(text_) + ")";
  }
  // Reached only by a value outside the enum. The switch has no default label, so a compiler that
  // checks enum switches can point out a Kind added later.
  return "Unavailable";
}

// Carries the text over for Failed alone; the other two kinds have none.
ModelStatus model_status_of(const ModelFailure& failure) {
  switch (failure.kind()) {
    case ModelFailure::Kind::Unavailable: return ModelStatus::unavailable();
    case ModelFailure::Kind::SwitchedOff: return ModelStatus::switched_off();
    case ModelFailure::Kind::Failed: return ModelStatus::call_failed(failure.text());
  }
  return ModelStatus::unavailable();
}

// Counts characters, not bytes, so a multi-byte character is not split. The ellipsis comes on top
// of the limit: 200 characters return as they are, 201 return as 200 plus the ellipsis.
std::string truncate_with_ellipsis(std::string_view s) {
  if (text::char_count(s) <= kMaxPromptBlockChars) return std::string(s);
  return std::string(text::char_slice(s, 0, kMaxPromptBlockChars)) + "\u2026";
}

std::string first_message_text(std::string_view instruction, std::span<const PromptBlock> blocks) {
  std::string out = "The shared document as it stands:\n\n";
  size_t n = 0;
  for (const auto& block : blocks) {
    // n is both the count of blocks written and the number printed, so the list starts at 1 and
    // stops after 60.
    if (n == kMaxPromptBlocks) break;
    ++n;
    // Trimmed before it is cut, so surrounding whitespace does not use up the 200 characters.
    out += std::to_string(n) + ". " + block.kind + ": " + truncate_with_ellipsis(text::trim(block.text)) + "\n";
  }
  if (n > 0) out += "\n";
  out += "The instruction asks for:\n\n" + std::string(text::trim(instruction)) + "\n";
  return out;
}

Value build_model_request(const ModelRoute& route, const ListedOperationIds& listed, size_t step_limit,
                          const Value& messages) {
  Value request = Value::object();
  request["model"] = route.model.id;
  request["max_tokens"] = kMaxModelTokens;
  request["system"] = std::string(kSystemPrompt);
  // Rebuilt for each request from the ids listed so far, because discovery calls in earlier turns
  // may have changed the set.
  request["tools"] = tool_definitions(listed, step_limit);
  // A copy: the caller keeps its own array and appends the next turn to it.
  request["messages"] = messages;
  return request;
}

vesk::Result<std::string> call_gateway(const ModelClient& client, const Value& request, vesk::Instant deadline) {
  if (!client.route) return vesk::Error("no model is configured");
  // Worked out at the moment of the call, so a later turn gets only what earlier turns left of the
  // shared budget.
  vesk::Duration left = vesk::remaining(deadline, vesk::clock().now());
  // No time left is a timeout, never a call without a limit.
  if (left <= vesk::Duration::zero()) return vesk::Error("the call timed out");
  // The gateway takes whole seconds and the nanosecond rest apart: 8.25 s left becomes 8 and
  // 250,000,000. The check above keeps the count positive, which the unsigned casts rely on.
  auto nanos = left.count();
  auto answer = vesk_model_gateway::plan(client.route->profile_id, client.route->model.id, request,
                                         static_cast<uint64_t>(nanos / 1'000'000'000),
                                         static_cast<uint32_t>(nanos % 1'000'000'000));
  // The displayed gateway error becomes this error's message, which plan_with_model reports as the
  // failure text.
  if (!answer) return vesk::Error(answer.error().display());
  return std::move(*answer);
}

bool model_available(const ModelClient& client) {
  // Does not look at discovery_negotiated, which precondition_failure does, so a conversation can
  // still end in Failed after this returns true.
  return client.live && client.route && vesk_model_gateway::available(*client.route);
}

vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit) {
  return plan_with_model(client, instruction, blocks, context, step_limit,
                         [&client](const ModelRoute&, const Value& request, vesk::Instant deadline) {
                           // Capturing client by reference is enough, as the callback is used only
                           // while this call runs.
                           return call_gateway(client, request, deadline);
                         });
}

namespace {

// Content is a plain string for the opening message and an array of blocks for later ones.
Value message(std::string_view role, Value content) {
  Value m = Value::object();
  m["role"] = std::string(role);
  m["content"] = std::move(content);
  return m;
}

// What one response asks: a plan, or discovery calls; and its content as
// the conversation echoes it.
struct Turn {
  // After a successful parse, at most one of plan_input and calls is filled; both are empty when
  // the model used no tool.
  std::optional<Value> plan_input;
  std::vector<ToolCall> calls;
  Value content;
};

// The model's response read: a refusal, no content blocks, a tool call
// without id or name, or a plan beside another call ends the conversation.
vesk::Result<Turn, ModelFailure> parse_turn(std::string_view answer) {
  auto response = vesk::json::parse(answer);
  if (!response) return failed("unreadable action response: " + response.error().display());
  // Stays null when the response is not an object or its content is missing or not an array; all
  // of these end in the same failure below. An empty array passes and gives a turn without calls.
  Value* content = nullptr;
  if (response->is_object()) {
    if (const std::string* stop = string_member(*response, "stop_reason"); stop && *stop == "refusal")
      return failed("the model declined the action request");
    auto it = response->find("content");
    if (it != response->end() && it->is_array()) content = &*it;
  }
  if (!content) return failed("action response had no content blocks");

  Turn turn;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    const std::string* type = string_member(block, "type");
    // Text and other block types are skipped here but stay in the echoed content.
    if (!type || *type != "tool_use") continue;
    const std::string* id = string_member(block, "id");
    if (!id) return failed("tool call had no id");
    const std::string* name = string_member(block, "name");
    if (!name) return failed("tool call had no name");
    auto input_it = block.find("input");
    // Copied, not moved, because the whole content is handed on below for the echo. A call without
    // input counts as one with an empty object.
    Value input = input_it == block.end() ? Value::object() : *input_it;
    // Catches both orders: a plan already read rejects any further call, even a second plan, and a
    // plan arriving after discovery calls is rejected too.
    if (turn.plan_input || (*name == "plan" && !turn.calls.empty()))
      return failed("plan must be the only tool call in its turn");
    if (*name == "plan") turn.plan_input = std::move(input);
    else turn.calls.push_back(ToolCall{*id, *name, std::move(input)});
  }
  turn.content = std::move(*content);
  return turn;
}

// The answers to one turn's discovery calls, as the next user message's
// content. The deadline holds between the calls of one turn as well: a reply
// of thousands of calls each reading every offer would otherwise run far
// past it, and the next turn's top then ends the conversation as it would
// have. The answers of the whole conversation are bounded together.
vesk::Result<Value, ModelFailure> answer_calls(const std::vector<ToolCall>& calls, const PlanningContext& context,
                                               ListedOperationIds& listed, vesk::Instant deadline,
                                               size_t& discovery_bytes) {
  Value results = Value::array();
  for (const auto& call : calls) {
    if (vesk::clock().now() >= deadline) break;
    Value result = Value::object();
    result["type"] = "tool_result";
    // Ties the answer to the call it belongs to.
    result["tool_use_id"] = call.id;
    std::string answer = run_discovery_tool(context, listed, call);
    discovery_bytes += answer.size();
    // Exactly 8 MiB in total still passes; one byte more ends the conversation. The shift by 20
    // turns the limit into the 8 shown in the message.
    if (discovery_bytes > kMaxDiscoveryBytes)
      return failed("the model asked the discovery tools for more than " + std::to_string(kMaxDiscoveryBytes >> 20) +
                    " MiB of answers");
    result["content"] = std::move(answer);
    results.push_back(std::move(result));
  }
  return results;
}

// Why the conversation cannot start, when it cannot.
std::optional<ModelFailure> precondition_failure(const ModelClient& client) {
  // Switched off is tested first, so it is reported even when no route is configured. The later
  // checks read the route and need the one before them.
  if (!client.live) return ModelFailure::switched_off();
  if (!client.route) return ModelFailure::unavailable();
  if (!vesk_model_gateway::available(*client.route)) return ModelFailure::unavailable();
  if (!client.route->discovery_negotiated)
    return failed("OpenAI-compatible action discovery has not been negotiated for this provider");
  return std::nullopt;
}

}  // namespace

vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit,
                                                      const GatewayCall& gateway) {
  if (auto failure = precondition_failure(client)) return std::move(*failure);
  const ModelRoute& route = *client.route;
  // Set once, before the first request. With a 9 s timeout and a first turn of 6 s, the second has
  // at most 3 s.
  const vesk::Instant deadline = vesk::clock().now() + client.timeout;
  ListedOperationIds listed = new_listed_ids();
  size_t discovery_bytes = 0;
  Value messages = Value::array();
  messages.push_back(message("user", first_message_text(instruction, blocks)));

  for (size_t turn = 0;; ++turn) {
    // Turns count from 0, so turns 0 to 11 may call the gateway and the thirteenth pass fails
    // before calling.
    if (turn == kMaxModelTurns) return failed("the model exhausted the action-discovery turn limit");
    // No time left is a timeout: a call with nothing left would have no limit.
    if (vesk::clock().now() >= deadline) return failed("the call timed out");
    auto answer = gateway(route, build_model_request(route, listed, step_limit, messages), deadline);
    if (!answer) return failed(answer.error().message());
    auto read = parse_turn(*answer);
    if (!read) return std::move(read).error();
    if (read->plan_input) {
      auto plan = parse_plan(*read->plan_input, listed, step_limit);
      // A plan that does not parse ends the conversation; the model is not asked again.
      if (!plan) return failed(std::move(plan).error());
      return std::move(*plan);
    }
    if (read->calls.empty()) return failed("the model neither discovered actions nor submitted a plan");
    auto results = answer_calls(read->calls, context, listed, deadline, discovery_bytes);
    if (!results) return std::move(results).error();
    // The model's own message goes in before the results, since each result refers by id to a call
    // in it.
    messages.push_back(message("assistant", std::move(read->content)));
    messages.push_back(message("user", std::move(*results)));
  }
}

vesk::Result<std::vector<BoundStep>, PlanBindFailure> bind_model_plan(const ModelPlan& plan,
                                                                      const InstructionText& instruction,
                                                                      std::span<const ActionOffer> offers) {
  std::vector<BoundStep> steps;
  // Operations and arguments are parallel lists paired by index; the shorter one sets how many
  // steps are bound.
  size_t count = std::min(plan.operations.size(), plan.arguments.size());
  for (size_t k = 0; k < count; ++k) {
    auto bound = bind_step_arguments(plan.operations[k], instruction, plan.arguments[k], offers);
    // Steps already bound are dropped, so a caller gets the full plan or none of it.
    if (!bound) return PlanBindFailure{plan.operations[k], std::move(bound).error()};
    steps.push_back(mark_consumes_content(std::move(*bound), offers));
  }
  // Added without consulting the offers; a plan with no operations but a `then` gives a single
  // deferred step.
  if (plan.then) steps.push_back(BoundStep::deferred(*plan.then));
  return steps;
}

vesk::Result<std::vector<BoundStep>, PlanBindFailure> bind_model_plan(const ModelPlan& plan,
                                                                      std::string_view instruction,
                                                                      std::span<const ActionOffer> offers) {
  return bind_model_plan(plan, InstructionText(instruction), offers);
}

// Only the operation is kept; the bind error itself does not reach the status.
ModelStatus model_status_of(const PlanBindFailure& failure) { return ModelStatus::not_exported(failure.operation); }

}  // namespace vesk_agent
