#include "apps/agent/planning/model_planner.hpp"

#include "runtime/base/text.hpp"
#include "runtime/model/gateway.hpp"

namespace vesk_agent {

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
  return "Unavailable";
}

ModelStatus model_status_of(const ModelFailure& failure) {
  switch (failure.kind()) {
    case ModelFailure::Kind::Unavailable: return ModelStatus::unavailable();
    case ModelFailure::Kind::SwitchedOff: return ModelStatus::switched_off();
    case ModelFailure::Kind::Failed: return ModelStatus::call_failed(failure.text());
  }
  return ModelStatus::unavailable();
}

std::string truncate_with_ellipsis(std::string_view s) {
  if (text::char_count(s) <= kMaxPromptBlockChars) return std::string(s);
  return std::string(text::char_slice(s, 0, kMaxPromptBlockChars)) + "\u2026";
}

std::string first_message_text(std::string_view instruction, std::span<const PromptBlock> blocks) {
  std::string out = "The shared document as it stands:\n\n";
  size_t n = 0;
  for (const auto& block : blocks) {
    if (n == kMaxPromptBlocks) break;
    ++n;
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
  request["tools"] = tool_definitions(listed, step_limit);
  request["messages"] = messages;
  return request;
}

vesk::Result<std::string> call_gateway(const ModelClient& client, const Value& request, vesk::Instant deadline) {
  if (!client.route) return vesk::Error("no model is configured");
  vesk::Duration left = vesk::remaining(deadline, vesk::clock().now());
  // No time left is a timeout, never a call without a limit.
  if (left <= vesk::Duration::zero()) return vesk::Error("the call timed out");
  auto nanos = left.count();
  auto answer = vesk_model_gateway::plan(client.route->profile_id, client.route->model.id, request,
                                         static_cast<uint64_t>(nanos / 1'000'000'000),
                                         static_cast<uint32_t>(nanos % 1'000'000'000));
  if (!answer) return vesk::Error(answer.error().display());
  return std::move(*answer);
}

bool model_available(const ModelClient& client) {
  return client.live && client.route && vesk_model_gateway::available(*client.route);
}

vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit) {
  return plan_with_model(client, instruction, blocks, context, step_limit,
                         [&client](const ModelRoute&, const Value& request, vesk::Instant deadline) {
                           return call_gateway(client, request, deadline);
                         });
}

vesk::Result<ModelPlan, ModelFailure> plan_with_model(const ModelClient& client, std::string_view instruction,
                                                      std::span<const PromptBlock> blocks,
                                                      const PlanningContext& context, size_t step_limit,
                                                      const GatewayCall& gateway) {
  if (!client.live) return ModelFailure::switched_off();
  if (!client.route) return ModelFailure::unavailable();
  const ModelRoute& route = *client.route;
  if (!vesk_model_gateway::available(route)) return ModelFailure::unavailable();
  if (!route.discovery_negotiated)
    return failed("OpenAI-compatible action discovery has not been negotiated for this provider");

  const vesk::Instant start = vesk::clock().now();
  const vesk::Instant deadline = start + client.timeout;
  ListedOperationIds listed = new_listed_ids();
  size_t discovery_bytes = 0;
  Value messages = Value::array();
  {
    Value first = Value::object();
    first["role"] = "user";
    first["content"] = first_message_text(instruction, blocks);
    messages.push_back(std::move(first));
  }

  for (size_t turn = 0;; ++turn) {
    if (turn == kMaxModelTurns) return failed("the model exhausted the action-discovery turn limit");
    // No time left is a timeout: a call with nothing left would have no limit.
    if (vesk::clock().now() >= deadline) return failed("the call timed out");
    Value request = build_model_request(route, listed, step_limit, messages);
    auto answer = gateway(route, request, deadline);
    if (!answer) return failed(answer.error().message());

    auto response = vesk::json::parse(*answer);
    if (!response) return failed("unreadable action response: " + response.error().display());
    if (response->is_object()) {
      auto stop = response->find("stop_reason");
      if (stop != response->end() && stop->is_string() && stop->get_ref<const std::string&>() == "refusal")
        return failed("the model declined the action request");
    }
    const Value* content = nullptr;
    if (response->is_object()) {
      auto it = response->find("content");
      if (it != response->end() && it->is_array()) content = &*it;
    }
    if (!content) return failed("action response had no content blocks");

    std::optional<Value> plan_input;
    std::vector<ToolCall> calls;
    for (const auto& block : *content) {
      if (!block.is_object()) continue;
      auto type = block.find("type");
      if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_use") continue;
      auto id = block.find("id");
      if (id == block.end() || !id->is_string()) return failed("tool call had no id");
      auto name = block.find("name");
      if (name == block.end() || !name->is_string()) return failed("tool call had no name");
      auto input_it = block.find("input");
      Value input = input_it == block.end() ? Value::object() : *input_it;
      const auto& tool_name = name->get_ref<const std::string&>();
      if (tool_name == "plan") {
        if (plan_input || !calls.empty()) return failed("plan must be the only tool call in its turn");
        plan_input = std::move(input);
      } else {
        if (plan_input) return failed("plan must be the only tool call in its turn");
        calls.push_back(ToolCall{id->get<std::string>(), tool_name, std::move(input)});
      }
    }

    if (plan_input) {
      auto plan = parse_plan(*plan_input, listed, step_limit);
      if (!plan) return failed(std::move(plan).error());
      return std::move(*plan);
    }
    if (calls.empty()) return failed("the model neither discovered actions nor submitted a plan");

    Value assistant = Value::object();
    assistant["role"] = "assistant";
    assistant["content"] = *content;
    messages.push_back(std::move(assistant));
    Value results = Value::array();
    for (const auto& call : calls) {
      // The deadline holds between the calls of one turn as well: a reply of
      // thousands of calls each reading every offer would otherwise run far
      // past it. The turn's top then ends the conversation as it would have.
      if (vesk::clock().now() >= deadline) break;
      Value result = Value::object();
      result["type"] = "tool_result";
      result["tool_use_id"] = call.id;
      std::string answer = run_discovery_tool(context, listed, call);
      discovery_bytes += answer.size();
      if (discovery_bytes > kMaxDiscoveryBytes)
        return failed("the model asked the discovery tools for more than " + std::to_string(kMaxDiscoveryBytes >> 20) +
                      " MiB of answers");
      result["content"] = std::move(answer);
      results.push_back(std::move(result));
    }
    Value user = Value::object();
    user["role"] = "user";
    user["content"] = std::move(results);
    messages.push_back(std::move(user));
  }
}

vesk::Result<std::vector<BoundStep>, PlanBindFailure> bind_model_plan(const ModelPlan& plan,
                                                                      std::string_view instruction,
                                                                      std::span<const ActionOffer> offers,
                                                                      std::optional<std::string_view> quote_source) {
  std::vector<BoundStep> steps;
  size_t count = std::min(plan.operations.size(), plan.arguments.size());
  for (size_t k = 0; k < count; ++k) {
    auto bound = bind_step_arguments(plan.operations[k], instruction, plan.arguments[k], offers, quote_source);
    if (!bound) return PlanBindFailure{plan.operations[k], std::move(bound).error()};
    steps.push_back(mark_consumes_content(std::move(*bound), offers));
  }
  if (plan.then) steps.push_back(BoundStep::deferred(*plan.then));
  return steps;
}

ModelStatus model_status_of(const PlanBindFailure& failure) { return ModelStatus::not_exported(failure.operation); }

}  // namespace vesk_agent
