/*
 * Describes to the model the one tool it answers with, and reads its answer back into a ModelPlan.
 * plan_tool_definition turns the listed ids into the schema's enum and writes the step limit into
 * the description text; parse_plan then holds the input to that set and that limit, so both need
 * the same values for one exchange. Each check in parse_plan returns at once with its text, and a
 * plan is handed out only when every step has passed.
 */
#include "apps/agent/planning/plan_format.hpp"

#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
namespace text = vesk::text;

namespace {

// Both limits shorten rather than refuse: a longer text is cut to this many characters and the
// plan still stands.
constexpr size_t kWhyChars = 200;
constexpr size_t kThenChars = 240;

Value string_schema() { return Value{{"type", "string"}}; }

// The schema, with what it is for.
Value described(Value schema, std::string description) {
  schema["description"] = std::move(description);
  return schema;
}

// An object of exactly these members, each of them required, in this order.
Value closed_object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value properties = Value::object();
  Value required = Value::array();
  // The elements of an initializer_list are const, so each schema is copied out here, even where
  // the caller moved it in.
  for (const auto& [name, schema] : members) {
    properties[name] = schema;
    required.push_back(name);
  }
  Value object = Value::object();
  object["type"] = "object";
  object["properties"] = std::move(properties);
  object["required"] = std::move(required);
  // Without this, JSON Schema would let the model add members beyond the listed ones.
  object["additionalProperties"] = false;
  return object;
}

}  // namespace

// "none" is there from the start, so the enum is never empty and parse_plan accepts a "none" step
// before anything has been listed.
ListedOperationIds new_listed_ids() { return ListedOperationIds{"none"}; }

Value plan_tool_definition(const ListedOperationIds& listed, size_t step_limit) {
  // The set iterates in byte order, so the same ids give the same enum whatever order they were
  // listed in.
  Value ids = Value::array();
  for (const auto& id : listed) ids.push_back(id);

  Value operation = described(
      Value{{"type", "string"}, {"enum", std::move(ids)}},
      "The operation to perform, or \"none\" for a step whose operation cannot be named yet because the "
      "application that would export it is not open \u2014 that step is asked again after the open, against what "
      "that application then publishes.");

  // Left open, without properties, because the members depend on the operation chosen; parse_plan
  // likewise checks only that an object is there.
  Value arguments = described(
      Value{{"type", "object"}},
      "The complete JSON argument object described by `describe_operation`, keyed by the application's parameter "
      "names. Use {} for a nullary operation. Values retain their declared JSON types; never stringify numbers, "
      "booleans, arrays, objects or null. When the descriptor's confirmation policy is Confirm, also include "
      "`confirm: true`; for Phrase include `confirmation_phrase` with the exact phrase. Those two names are "
      "invocation metadata, not app parameters.");

  Value steps = Value::object();
  steps["type"] = "array";
  steps["items"] = closed_object({{"operation", std::move(operation)}, {"arguments", std::move(arguments)}});

  Value why = described(string_schema(), "One short clause.");

  // closed_object makes every member required, so the model cannot leave this one out; null is its
  // way of saying that nothing is left over.
  Value then = described(
      Value{{"anyOf", Value::array({string_schema(), Value{{"type", "null"}}})}},
      "What the request still asks for that nothing you were shown can express yet, in the request's own words "
      "\u2014 the rest of the sentence, after the steps you named. Use it when opening an application is what would "
      "put the needed operation on the list, since that operation cannot be named until it is open. Null when the "
      "steps you named already do all of it.");

  Value tool = Value::object();
  tool["name"] = "plan";
  tool["description"] =
      "The answer. The operations to perform, in the order the request asks for them \u2014 one for a request that "
      "asks for one thing, which is most of them, and at most " +
      std::to_string(step_limit) +
      ". Call this exactly once, when you know what to do. Every `operation` must be an id a listing actually "
      "returned; nothing else can be named here.";
  tool["input_schema"] =
      closed_object({{"steps", std::move(steps)}, {"why", std::move(why)}, {"then", std::move(then)}});
  return tool;
}

vesk::Result<ModelPlan, std::string> parse_plan(const Value& input, const ListedOperationIds& listed,
                                                size_t step_limit) {
  if (!input.is_object()) return std::string("the plan named no steps");
  auto steps = input.find("steps");
  if (steps == input.end() || !steps->is_array()) return std::string("the plan named no steps");

  ModelPlan plan;
  for (const auto& step : *steps) {
    if (!step.is_object()) return std::string("a step named no operation");
    auto operation = step.find("operation");
    if (operation == step.end() || !operation->is_string()) return std::string("a step named no operation");
    // A reference into the input, which stays unchanged during the loop; push_back below makes the
    // plan's own copy.
    const auto& id = operation->get_ref<const std::string&>();
    // The match is exact, case included. With "none" and "a.open" listed, "A.open" is refused and
    // "none" passes.
    if (!listed.contains(id))
      return "named " + text::debug_quote(id) + ", which no listing in this conversation returned";
    auto arguments = step.find("arguments");
    if (arguments == step.end() || !arguments->is_object())
      return "step " + text::debug_quote(id) + " supplied no argument object";
    // Pushed together, after all checks of the step, so that index k means the same step in both
    // lists; validate_task_plan pairs them that way.
    plan.operations.push_back(id);
    plan.arguments.push_back(*arguments);
  }
  // An empty array gets through the loop and is refused here. A single "none" step counts as an
  // operation and passes.
  if (plan.operations.empty()) return std::string("the plan named nothing to do");
  // Counted after the loop, so a bad step in an overlong plan is reported before its length. With
  // a limit of 8, eight steps pass and nine are refused, "none" steps included.
  if (plan.operations.size() > step_limit)
    return "named " + std::to_string(plan.operations.size()) + " operations, more than the " +
           std::to_string(step_limit) + " one instruction may be read as asking for";

  // From here on nothing refuses the plan: a "why" or "then" that is missing or of another type
  // leaves its field unset.
  auto why = input.find("why");
  if (why != input.end() && why->is_string())
    plan.why = std::string(text::char_slice(why->get_ref<const std::string&>(), 0, kWhyChars));
  auto then = input.find("then");
  if (then != input.end() && then->is_string()) {
    // Trimmed before the cut, so leading blanks use up none of the 240 characters. A text of
    // blanks alone leaves `then` absent, which matters because validate_task_plan refuses a plan
    // that has one.
    auto trimmed = text::trim(then->get_ref<const std::string&>());
    if (!trimmed.empty()) plan.then = std::string(text::char_slice(trimmed, 0, kThenChars));
  }
  return plan;
}

}  // namespace vesk_agent
