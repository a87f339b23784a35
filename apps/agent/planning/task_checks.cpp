/*
 * Turns a model's plan into steps a task can carry out unattended. Each operation is bound against
 * the offers, its offer is looked up by the id that binding gave, and check_task_restrictions
 * copies offer and arguments into a self-contained TaskStep. Steps are returned only when all of
 * them pass. A step that consumes content gets its argument check later, through
 * recheck_task_arguments.
 */
#include "apps/agent/planning/task_checks.hpp"

#include "apps/agent/planning/binding.hpp"
#include "runtime/actions/args.hpp"

namespace vesk_agent {

using vesk::json::Value;

vesk::Result<TaskStep, std::string> check_task_restrictions(const ActionOffer& offer, Value arguments) {
  if (!offer.is_brokered()) return std::string("Tasks cannot invoke a local-only action");
  const auto& opening = offer.opening;
  if (opening.contract.confirmation.needs_confirmation())
    return std::string("Tasks cannot invoke an action requiring human confirmation");
  if (!offer.consumes_content()) {
    // Only success matters here: the step keeps the JSON arguments, not the bound form. This has
    // to come before `arguments` is moved into the step below.
    auto bound = vesk_actions::ActionArgs::bind_json(opening.params, arguments);
    if (!bound) return "The planned action arguments are invalid: " + bound.error().display();
  }
  TaskStep step;
  step.application = offer.application;
  step.resource_id = opening.resource_id;
  step.resource_kind = opening.resource_kind;
  step.resource_label = opening.resource_label;
  step.action_id = opening.action_id;
  step.arguments = std::move(arguments);
  step.action_label = opening.action_label;
  step.provider = offer.provider;
  step.consumes_content = offer.consumes_content();
  step.params = opening.params;
  return step;
}

vesk::Result<std::vector<TaskStep>, std::string> validate_task_plan(const ModelPlan& plan, std::string_view task_text,
                                                                    std::span<const ActionOffer> offers) {
  std::vector<TaskStep> steps;
  // Keeps both subscripts in range for a plan whose lists differ in length; those parse_plan
  // returns are equally long.
  size_t count = std::min(plan.operations.size(), plan.arguments.size());
  for (size_t k = 0; k < count; ++k) {
    auto bound = bind_step_arguments(plan.operations[k], task_text, plan.arguments[k], offers);
    if (!bound) return "Model selected an unavailable action: " + bound.error().debug();
    if (!bound->is_action()) return std::string("Model task plans must name broker-published actions");
    if (bound->confirmation.needs_confirmation())
      return std::string("An unattended task cannot satisfy an interactive confirmation");
    const ActionOffer* offer = find_offer(offers, bound->qualified_id);
    if (!offer) return std::string("The planned action is no longer published");
    // The arguments that binding returned go into the step, not the plan's own.
    auto step = check_task_restrictions(*offer, std::move(bound->arguments));
    if (!step) return std::move(step).error();
    steps.push_back(std::move(*step));
  }
  // Comes after the loop, so a failing step is reported ahead of leftover work.
  if (plan.then) return "The plan leaves part of the task undone: " + *plan.then;
  return steps;
}

vesk::Result<void, std::string> recheck_task_arguments(const TaskStep& step, const Value& filled) {
  // Uses the parameters copied into the step, so the offers are not needed again at execution.
  auto bound = vesk_actions::ActionArgs::bind_json(step.params, filled);
  if (!bound) return "The planned action arguments are invalid: " + bound.error().display();
  return {};
}

}  // namespace vesk_agent
