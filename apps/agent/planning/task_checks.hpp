#pragma once
// The checks every step of a task passes before it runs. A task is carried out
// unattended, and only by actions the broker itself hosts: a model plan is
// checked step by step (validate_task_plan), the keyword planner's one choice
// by check_task_restrictions alone. The first failing check ends planning with
// its text, which the task reports as its refusal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/offer.hpp"
#include "apps/agent/planning/plan_format.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// One step of a task that may be sent to the broker.
struct TaskStep {
  std::string application;
  std::string resource_id;
  std::string resource_kind;
  std::string resource_label;
  std::string action_id;
  vesk::json::Value arguments = vesk::json::Value::object();
  std::string action_label;
  uint64_t provider = 0;
  // Its "value" argument is filled from the previous step's output at
  // execution (bind_previous_content); then recheck_task_arguments.
  bool consumes_content = false;
  // The offer's parameters, for the check of the filled arguments.
  std::vector<vesk_actions::ActionParam> params;

  bool operator==(const TaskStep&) const = default;
};

// The offer is brokered, asks for no confirmation, and (unless it consumes
// content) its arguments bind; the step, or the refusal text.
vesk::Result<TaskStep, std::string> check_task_restrictions(const ActionOffer& offer, vesk::json::Value arguments);

// Every plan step bound against the task's offers and checked, in order; the
// text of the first failure. A plan that says part of the task is left over
// (its `then`) is refused too: an unattended task has nobody to do the rest,
// and reporting it completed would be wrong.
vesk::Result<std::vector<TaskStep>, std::string> validate_task_plan(const ModelPlan& plan, std::string_view task_text,
                                                                    std::span<const ActionOffer> offers);

// A content-consuming step's arguments once "value" is filled: they must bind
// against the step's parameters like any other step's, since they were not
// checked when planned. The refusal text when they do not.
vesk::Result<void, std::string> recheck_task_arguments(const TaskStep& step, const vesk::json::Value& filled);

}  // namespace vesk_agent
