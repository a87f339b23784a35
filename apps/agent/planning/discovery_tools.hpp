#pragma once
// What the model learns of the room during a planning conversation, through
// three discovery tools (list_applications, list_operations,
// describe_operation) and their plain-text answers. Every operation id a
// listing shows joins the conversation's ListedOperationIds; only those ids
// (and "none") may appear in the plan.
//
// The answers are written for a language model: short plain sentences saying
// what is possible, what is not, and which tool to call next. The tools never
// fail; every input gets a text answer.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/app_adapter.hpp"
#include "apps/agent/planning/offer.hpp"
#include "apps/agent/planning/plan_format.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// One catalogue resource of the room, flattened, with the labels of its child
// resources that carry no actions (the facts it states about itself).
struct PlanningResource {
  std::string id;
  std::string kind;
  std::string label;
  std::vector<std::string> facts;
  bool operator==(const PlanningResource&) const = default;
};

// An application the room may have: its short name and noun phrase.
struct PlanningApplication {
  std::string short_name;
  std::string noun;
  bool operator==(const PlanningApplication&) const = default;
};

// What the conversation knows of the room; only read.
struct PlanningContext {
  std::vector<ActionOffer> offers;                // in catalogue order
  std::vector<PlanningResource> resources;        // empty in task-runs mode
  std::vector<std::string> open_applications;     // short names; empty in task-runs mode
  std::vector<PlanningApplication> applications;  // the adapter rows, in table order

  // Document mode: the offers, the replicas' resources and the replicas'
  // applications, with the rows of APP_ADAPTERS.
  static PlanningContext for_document(std::vector<ActionOffer> offers, std::vector<PlanningResource> resources,
                                      std::vector<std::string> open_applications);
  // Task-runs mode: the offers alone, with the rows of APP_ADAPTERS.
  static PlanningContext for_task(std::vector<ActionOffer> offers);
};

// The rows' short names and nouns, in table order.
std::vector<PlanningApplication> planning_applications(std::span<const AppAdapter> table);

// The resources of catalogue trees, depth first (a resource before its
// children), each with the labels of its action-less children as facts.
std::vector<PlanningResource> collect_resources(std::span<const vesk_actions::Resource> trees);

// One tool call taken from a model response.
struct ToolCall {
  std::string id;
  std::string name;
  vesk::json::Value input = vesk::json::Value::object();
};

// The four tools (the three discovery tools, then `plan`), each
// {"name", "description", "input_schema"}.
vesk::json::Value tool_definitions(const ListedOperationIds& listed, size_t step_limit);

// The answer to one call; listings add the ids they show to `listed`.
std::string run_discovery_tool(const PlanningContext& context, ListedOperationIds& listed, const ToolCall& call);

// The three tools one by one (the input is a call's input).
std::string list_applications(const PlanningContext& context, ListedOperationIds& listed);
std::string list_operations(const PlanningContext& context, ListedOperationIds& listed, const vesk::json::Value& input);
std::string describe_operation(const PlanningContext& context, const vesk::json::Value& input);

// At most this many operations in one listing.
inline constexpr size_t kListingCap = 60;

}  // namespace vesk_agent
