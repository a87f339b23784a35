#pragma once
// The plan the model submits: the `plan` tool as the model sees it, the
// ModelPlan read from the tool call's input, and every check the input must
// pass. The schema restricts each step's operation to the ids listed so far
// in the conversation; parse_plan checks the same again.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// The operation ids that listings in one conversation returned, in byte
// order; it always holds "none".
using ListedOperationIds = std::set<std::string>;
ListedOperationIds new_listed_ids();

// The step limit both planners' callers pass.
inline constexpr size_t kPlanStepLimit = 8;

struct ModelPlan {
  // One operation id and one argument object per step, in order.
  std::vector<std::string> operations;
  std::vector<vesk::json::Value> arguments;
  // The model's one-clause reason: at most 200 characters, not trimmed.
  std::string why;
  // What the request still asks for that the steps do not cover: trimmed, at
  // most 240 characters, absent when empty.
  std::optional<std::string> then;

  bool operator==(const ModelPlan&) const = default;
};

// {"name": "plan", "description", "input_schema"}, the allowed operations
// being the listed ids.
vesk::json::Value plan_tool_definition(const ListedOperationIds& listed, size_t step_limit);

// The plan of the `plan` call's input, or the text of the first failed check.
vesk::Result<ModelPlan, std::string> parse_plan(const vesk::json::Value& input, const ListedOperationIds& listed,
                                                size_t step_limit);

}  // namespace vesk_agent
