#pragma once
// Binding one planned step: a planner names a step by an operation id and a
// JSON object of arguments; binding turns the pair into a step plan execution
// can carry out. It recognises "none" and the built-in recipes, finds the
// offer the id names, takes a quoted text as the arguments when the planner
// gave none, enforces the action's confirmation policy, removes the two
// confirmation members, and checks the arguments against the parameters.
//
// Also here: the text ids of offers, the recipe table, filling a
// content-consuming step from the previous step's result, and the permission
// check of one offer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/agent/planning/app_adapter.hpp"
#include "apps/agent/planning/instruction_text.hpp"
#include "apps/agent/planning/offer.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/ui/permissions.hpp"

namespace vesk_agent {

// The placeholder id of a step whose operation cannot be named yet.
inline constexpr std::string_view kNoOperation = "none";

// One step ready to execute.
struct BoundStep {
  enum class Kind : uint8_t { Action, Table, Caption, Heading, Deferred };

  Kind kind = Kind::Deferred;
  // Deferred: the text (the instruction, a reply, or the rest of a request).
  std::string text;
  // Action: the offer's qualified id, the arguments without "confirm" and
  // "confirmation_phrase", the confirmation the planner supplied (a copy of
  // the policy it satisfied), and whether the offer consumes content (false
  // as bound; set by mark_consumes_content).
  std::string qualified_id;
  vesk::json::Value arguments = vesk::json::Value::object();
  vesk_actions::ConfirmationPolicy confirmation;
  bool consumes_content = false;
  // Heading: only the first line becomes a heading (one heading was asked
  // for), not the draft's section labels.
  bool title_only = false;

  static BoundStep action(std::string qualified_id, vesk::json::Value arguments,
                          vesk_actions::ConfirmationPolicy confirmation = {});
  static BoundStep of(Kind kind) {
    BoundStep step;
    step.kind = kind;
    return step;
  }
  static BoundStep table() { return of(Kind::Table); }
  static BoundStep caption() { return of(Kind::Caption); }
  static BoundStep heading() { return of(Kind::Heading); }
  static BoundStep title_heading() {
    BoundStep step = of(Kind::Heading);
    step.title_only = true;
    return step;
  }
  static BoundStep deferred(std::string text);

  bool is_action() const { return kind == Kind::Action; }
  // Action("id", {"a":1}, None, consumes=false), Table, Heading,
  // Heading(first line), Deferred("text").
  std::string debug() const;

  bool operator==(const BoundStep&) const = default;
};

// Why a planned pair cannot be bound.
class StepBindError {
 public:
  enum class Kind : uint8_t { NotExported, Unusable };

  StepBindError() = default;
  StepBindError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // No offer has this qualified id; the text is the id.
  static StepBindError not_exported(std::string id) { return {Kind::NotExported, std::move(id)}; }
  // The offer exists but the step cannot be used; the text says why.
  static StepBindError unusable(std::string message) { return {Kind::Unusable, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // NotExported("id") or Unusable("message"), the text quoted and escaped.
  std::string debug() const;

  bool operator==(const StepBindError&) const = default;

 private:
  Kind kind_ = Kind::NotExported;
  std::string text_;
};

// The built-in word-processor recipes. Binding matches on the names; the
// keyword planner also scores the names and descriptions (keyword_planner.hpp);
// the label is what an ambiguity reply calls the recipe.
struct LocalRecipe {
  std::string_view name;
  std::string_view description;
  std::string_view label;
  BoundStep::Kind step;
  // The word-processor operations the recipe may emit.
  std::array<std::string_view, 3> operations;
};
extern const std::array<LocalRecipe, 3> LOCAL_RECIPES;
const LocalRecipe* find_recipe(std::string_view name);

// The Table, Caption or Heading step for a recipe name, Deferred with the text
// for "none", nothing for any other id.
std::optional<BoundStep> local_recipe_step(std::string_view id, std::string_view text);

// "{resource}#{action}", and "broker:{provider}:{resource}#{action}" for a
// brokered offer.
std::string local_action_id(const ActionOffer& offer);
std::string qualified_action_id(const ActionOffer& offer);
// The first offer whose qualified id equals `id` exactly.
const ActionOffer* find_offer(std::span<const ActionOffer> offers, std::string_view id);

// The resource id and action id of a qualified id: a "broker:{x}:" prefix is
// dropped, the rest is split at its last "#", and both sides must be non-empty.
std::optional<std::pair<std::string, std::string>> parse_broker_action_id(std::string_view id);
// The application an opening operation opens: action "open" on the resource
// "app.{name}" or "{name}.app"; nothing otherwise.
std::optional<std::string> opened_app_name(std::string_view resource_id, std::string_view action_id);
// An Action step whose qualified id parses and names an opening operation.
bool is_app_open_id(const BoundStep& step);
// The resource id "{name}.app" and the action id "open".
std::pair<std::string, std::string> open_operation_id(std::string_view short_name);
// Whether some source of that application yields at least one catalogue
// resource for the view.
bool app_has_openings(std::span<const OfferSource> sources, const AgentView& view, std::string_view short_name);
// The text before the first "." of a resource id, or the whole id.
std::string_view first_dot_segment(std::string_view resource_id);

// Binds one planned pair against the offers. The instruction's text is what
// a "none" step carries; its written form is where a quoted text is taken
// from when no arguments were given.
vesk::Result<BoundStep, StepBindError> bind_step_arguments(std::string_view operation_id,
                                                           const InstructionText& instruction,
                                                           const std::optional<vesk::json::Value>& arguments,
                                                           std::span<const ActionOffer> offers);
// The same for an instruction that is its own written form (a task's title).
vesk::Result<BoundStep, StepBindError> bind_step_arguments(std::string_view operation_id, std::string_view instruction,
                                                           const std::optional<vesk::json::Value>& arguments,
                                                           std::span<const ActionOffer> offers);

// The step with consumes_content set to whether the offer its id names
// consumes content; false for every other step and for an unknown id.
BoundStep mark_consumes_content(BoundStep step, std::span<const ActionOffer> offers);

// The previous action's result, as plan execution keeps it.
struct PreviousResult {
  vesk_actions::ActionOutput output;
  std::optional<std::string> text;
};

// The arguments to invoke a step with: unchanged unless the step consumes
// content; then "value" is set to the content hash of the previous action's
// one produced resource, or to the result's text when it produced none.
vesk::Result<vesk::json::Value, std::string> bind_previous_content(bool consumes_content,
                                                                   const vesk::json::Value& arguments,
                                                                   const std::optional<PreviousResult>& previous);

// What the permission context is asked about for an opening: the application
// an opening operation opens, else the application part of the resource id
// with the action id.
vesk_ui::PermissionSubject permission_subject(const vesk_actions::ActionOpening& opening);

// The permission context's answer for the offer's subject at the level of the
// opening's own permission.
bool check_action_permission(const vesk_ui::PermissionContext& permissions, const vesk_actions::ActionOpening& opening);
bool check_action_permission(const vesk_ui::PermissionContext& permissions, const ActionOffer& offer);

}  // namespace vesk_agent
