/*
 * Turns an operation id and its JSON arguments into a step that can be executed, and later gives
 * that step its content and its permission check. The qualified id is the thread between these
 * stages: binding stores it in the step, and the later functions find the offer again, or take the
 * id apart, from that text alone. Built-in recipes are tried before the offers and need none of
 * them. A step that consumes content is bound without its value, which bind_previous_content adds
 * once the step before it has run. Failures come back as values, and nothing is kept between
 * calls.
 */
#include "apps/agent/planning/binding.hpp"

#include "runtime/actions/args.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
using vesk_actions::ConfirmationPolicy;

namespace {

// qualified_action_id writes this prefix and parse_broker_action_id strips it, so the id format
// changes in both or in neither.
constexpr std::string_view kBrokerPrefix = "broker:";
constexpr std::string_view kConfirmMember = "confirm";
constexpr std::string_view kPhraseMember = "confirmation_phrase";

// The switch has no default, so a compiler can point out a kind that was added without a name; the
// last return serves values outside the enumerators.
std::string_view kind_name(BoundStep::Kind kind) {
  switch (kind) {
    case BoundStep::Kind::Action: return "Action";
    case BoundStep::Kind::Table: return "Table";
    case BoundStep::Kind::Caption: return "Caption";
    case BoundStep::Kind::Heading: return "Heading";
    case BoundStep::Kind::Deferred: return "Deferred";
  }
  return "Deferred";
}

}  // namespace

// Fields not set here keep their defaults. Equality compares them too, so a step later marked as
// consuming content no longer equals the one first bound.
BoundStep BoundStep::action(std::string qualified_id, Value arguments, ConfirmationPolicy confirmation) {
  BoundStep step = of(Kind::Action);
  step.qualified_id = std::move(qualified_id);
  step.arguments = std::move(arguments);
  step.confirmation = std::move(confirmation);
  return step;
}

BoundStep BoundStep::deferred(std::string text) {
  BoundStep step = of(Kind::Deferred);
  step.text = std::move(text);
  return step;
}

// Table and Caption carry nothing beyond their kind and share the default branch, which prints the
// bare name.
std::string BoundStep::debug() const {
  switch (kind) {
    case Kind::Action:
      return "Action { qualified_id: " + vesk::text::debug_quote(qualified_id) +
             ", arguments: " + vesk::json::write(arguments) + ", confirmation: " + vesk_actions::debug(confirmation) +
             ", consumes_content: " + (consumes_content ? "true" : "false") + " }";
    case Kind::Deferred: return "Deferred(" + vesk::text::debug_quote(text) + ")";
    case Kind::Heading: return title_only ? "Heading(first line)" : "Heading";
    default: return std::string(kind_name(kind));
  }
}

std::string StepBindError::debug() const {
  return std::string(kind_ == Kind::NotExported ? "NotExported" : "Unusable") + "(" + vesk::text::debug_quote(text_) +
         ")";
}

// A recipe name can't hide an offer, because an offer's id has a "#" in it and these names have
// none. The operations array has a fixed size of three, so a recipe with two operations ends in an
// empty string.
const std::array<LocalRecipe, 3> LOCAL_RECIPES = {{
    {"table",
     "Turn the run of bullets immediately above the instruction into a table.",
     "Turn the bullets into a table",
     BoundStep::Kind::Table,
     {"InsertTable", "SpliceText", "RemoveBlocks"}},
    {"caption",
     "Add a caption paragraph underneath the first image in the document.",
     "Caption the first image",
     BoundStep::Kind::Caption,
     {"InsertParagraph", "RemoveBlocks", ""}},
    {"heading",
     "Give a rough draft its structure: make the first line the document's title, and promote the section "
     "labels under it to headings.",
     "Give the draft its headings",
     BoundStep::Kind::Heading,
     {"SetParagraphStyle", "RemoveBlocks", ""}},
}};

const LocalRecipe* find_recipe(std::string_view name) {
  for (const auto& recipe : LOCAL_RECIPES)
    if (recipe.name == name) return &recipe;
  return nullptr;
}

// Only "none" keeps the text; a recipe step is given its kind and nothing else. An empty result
// tells bind_step_arguments to go on to the offers.
std::optional<BoundStep> local_recipe_step(std::string_view id, std::string_view text) {
  if (id == kNoOperation) return BoundStep::deferred(std::string(text));
  if (const auto* recipe = find_recipe(id)) return BoundStep::of(recipe->step);
  return std::nullopt;
}

std::string local_action_id(const ActionOffer& offer) {
  return offer.opening.resource_id + "#" + offer.opening.action_id;
}

// For provider 7, resource "files.list" and action "open" this gives "broker:7:files.list#open";
// without a broker it is "files.list#open". The provider keeps equal local ids from different
// providers apart.
std::string qualified_action_id(const ActionOffer& offer) {
  if (!offer.is_brokered()) return local_action_id(offer);
  return std::string(kBrokerPrefix) + std::to_string(offer.provider) + ":" + local_action_id(offer);
}

// Builds each offer's id afresh to compare it, so the cost grows with the list. The pointer leads
// into the caller's offers and is good only as long as they are.
const ActionOffer* find_offer(std::span<const ActionOffer> offers, std::string_view id) {
  for (const auto& offer : offers)
    if (qualified_action_id(offer) == id) return &offer;
  return nullptr;
}

// "broker:7:a.b#c#d" loses everything up to the colon after the 7, then splits at the last "#"
// into "a.b#c" and "d". The provider part is not checked to be a number.
std::optional<std::pair<std::string, std::string>> parse_broker_action_id(std::string_view id) {
  if (id.starts_with(kBrokerPrefix)) {
    std::string_view rest = id.substr(kBrokerPrefix.size());
    size_t colon = rest.find(':');
    // A broker prefix with no second colon is refused here, not read as a local id.
    if (colon == std::string_view::npos) return std::nullopt;
    id = rest.substr(colon + 1);
  }
  size_t hash = id.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view resource = id.substr(0, hash);
  std::string_view action = id.substr(hash + 1);
  if (resource.empty() || action.empty()) return std::nullopt;
  return std::pair{std::string(resource), std::string(action)};
}

// "app.chat" and "chat.app" both give "chat". "chat.main.app" gives nothing, because what follows
// its first dot is "main.app".
std::optional<std::string> opened_app_name(std::string_view resource_id, std::string_view action_id) {
  if (action_id != "open") return std::nullopt;
  if (resource_id.starts_with("app.")) {
    std::string_view rest = resource_id.substr(4);
    // This form is settled inside its own branch, so a bare "app." opens nothing and is not tried
    // as the other form.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  size_t dot = resource_id.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (resource_id.substr(dot + 1) != "app") return std::nullopt;
  return std::string(resource_id.substr(0, dot));
}

bool is_app_open_id(const BoundStep& step) {
  if (!step.is_action()) return false;
  auto ids = parse_broker_action_id(step.qualified_id);
  return ids && opened_app_name(ids->first, ids->second).has_value();
}

// opened_app_name reads this pair back to the same name as long as the short name has no dot in
// it.
std::pair<std::string, std::string> open_operation_id(std::string_view short_name) {
  return {std::string(short_name) + ".app", "open"};
}

bool app_has_openings(std::span<const OfferSource> sources, const AgentView& view, std::string_view short_name) {
  for (const auto& source : sources) {
    // The null tests come first because the name is read through the adapter. A matching source
    // that yields nothing does not end the search, as another source may belong to the same
    // application.
    if (!source.adapter || !source.document || source.adapter->short_name != short_name) continue;
    std::vector<vesk_actions::Resource> scratch;
    if (!source.resources(view, scratch).empty()) return true;
  }
  return false;
}

std::string_view first_dot_segment(std::string_view resource_id) {
  size_t dot = resource_id.find('.');
  return dot == std::string_view::npos ? resource_id : resource_id.substr(0, dot);
}

namespace {

// The arguments a step is bound with before its confirmation: the planner's
// object when it gave one (a value that is not an object counts as none);
// for an offer that takes words and was given none, the quoted text.
vesk::Result<Value, StepBindError> given_or_quoted(const ActionOffer& offer, const InstructionText& instruction,
                                                   const std::optional<Value>& arguments) {
  // An empty object counts as given, so the quoted text is not consulted for it.
  if (arguments && arguments->is_object()) return *arguments;
  // A consuming offer starts with an empty object because its value is only known once the step
  // before it has run.
  if (offer.consumes_content() || offer.opening.params.empty()) return Value::object();
  if (auto quoted = bind_quoted_text(offer, instruction.written())) return std::move(*quoted);
  return StepBindError::unusable(offer.opening.action_label +
                                 " requires structured arguments and neither the answer nor the "
                                 "instruction supplied a valid object");
}

// The confirmation the arguments give, as the offer's policy asks for it;
// both confirmation members are taken out of the arguments whatever it is.
vesk::Result<ConfirmationPolicy, StepBindError> take_confirmation(const vesk_actions::ActionOpening& opening,
                                                                  Value& args) {
  // Stays at its default when the policy is neither Confirm nor Phrase, even if the planner sent
  // confirmation members.
  ConfirmationPolicy given;
  const auto& policy = opening.contract.confirmation;
  if (policy.kind == ConfirmationPolicy::Kind::Confirm) {
    auto it = args.find(kConfirmMember);
    // Only the JSON boolean true confirms; the string "true" or the number 1 is refused.
    bool confirmed = it != args.end() && it->is_boolean() && it->get<bool>();
    if (!confirmed) return StepBindError::unusable(opening.action_label + " requires `confirm: true`");
    given = ConfirmationPolicy::confirm();
  } else if (policy.kind == ConfirmationPolicy::Kind::Phrase) {
    auto it = args.find(kPhraseMember);
    // The comparison is exact, so a difference in case or a stray space is refused.
    bool exact = it != args.end() && it->is_string() && it->get_ref<const std::string&>() == policy.phrase;
    if (!exact) return StepBindError::unusable(opening.action_label + " requires the exact confirmation phrase");
    given = ConfirmationPolicy::with_phrase(policy.phrase);
  }
  args.erase(kConfirmMember);
  args.erase(kPhraseMember);
  return given;
}

}  // namespace

// The first failure ends the binding: an unknown id is reported before bad arguments, and a
// missing confirmation before a parameter that does not fit.
vesk::Result<BoundStep, StepBindError> bind_step_arguments(std::string_view operation_id,
                                                           const InstructionText& instruction,
                                                           const std::optional<Value>& arguments,
                                                           std::span<const ActionOffer> offers) {
  // Recipes leave here, so arguments sent along with one are ignored.
  if (auto step = local_recipe_step(operation_id, instruction.text())) return std::move(*step);
  const ActionOffer* offer = find_offer(offers, operation_id);
  if (!offer) return StepBindError::not_exported(std::string(operation_id));

  auto args = given_or_quoted(*offer, instruction, arguments);
  if (!args) return std::move(args).error();
  // Edits the copy made by given_or_quoted; the caller's arguments keep their confirmation
  // members. It has to come before the parameter check, which then sees only what the step will
  // carry.
  auto confirmation = take_confirmation(offer->opening, *args);
  if (!confirmation) return std::move(confirmation).error();
  // A consuming offer skips the check, since its "value" member is not there yet.
  if (!offer->consumes_content()) {
    // The bound form serves only as a test; the step stores the JSON itself.
    auto bound = vesk_actions::ActionArgs::bind_json(offer->opening.params, *args);
    if (!bound) return StepBindError::unusable(bound.error().display());
  }
  return BoundStep::action(qualified_action_id(*offer), std::move(*args), std::move(*confirmation));
}

vesk::Result<BoundStep, StepBindError> bind_step_arguments(std::string_view operation_id, std::string_view instruction,
                                                           const std::optional<Value>& arguments,
                                                           std::span<const ActionOffer> offers) {
  return bind_step_arguments(operation_id, InstructionText(instruction), arguments, offers);
}

BoundStep mark_consumes_content(BoundStep step, std::span<const ActionOffer> offers) {
  if (!step.is_action()) {
    // Clears a flag the caller may have left set on a step that is not an action.
    step.consumes_content = false;
    return step;
  }
  const ActionOffer* offer = find_offer(offers, step.qualified_id);
  // An id with no offer gives a null pointer, which the first operand turns into false.
  step.consumes_content = offer && offer->consumes_content();
  return step;
}

// Produced resources come before text: with one resource the text is ignored, and with two or more
// the call fails even if there is text. Text is used only when there are no resources.
vesk::Result<Value, std::string> bind_previous_content(bool consumes_content, const Value& arguments,
                                                       const std::optional<PreviousResult>& previous) {
  if (!consumes_content) return arguments;
  if (!previous) return std::string("a content-consuming action has no preceding action result");
  std::string value;
  const auto& resources = previous->output.resources;
  if (resources.size() == 1) {
    auto hash = vesk_actions::outcome::content_hash(resources.front().reference);
    if (!hash) return std::string("the previous action produced a resource that is not vesk.content");
    value = std::move(*hash);
  } else if (resources.size() > 1) {
    return std::string("the previous action must produce exactly one content resource");
  } else if (previous->text) {
    value = *previous->text;
  } else {
    return std::string("the previous action produced no content resource");
  }
  // Arguments that are not an object are replaced by an empty one. Other members stay and an
  // earlier "value" is overwritten: {"value":"x","n":1} with the text "hello" becomes
  // {"value":"hello","n":1}.
  Value out = arguments.is_object() ? arguments : Value::object();
  out["value"] = std::move(value);
  return out;
}

// "app.files" and "files.app" with "open" ask about the same application, "files". "files.list"
// with "remove" asks about the action "remove" of "files".
vesk_ui::PermissionSubject permission_subject(const vesk_actions::ActionOpening& opening) {
  if (auto app = opened_app_name(opening.resource_id, opening.action_id)) return vesk_ui::PermissionSubject::app(*app);
  return vesk_ui::PermissionSubject::of_action(std::string(first_dot_segment(opening.resource_id)), opening.action_id);
}

bool check_action_permission(const vesk_ui::PermissionContext& permissions,
                             const vesk_actions::ActionOpening& opening) {
  return permissions.check(permission_subject(opening), vesk_actions::permission_level(opening.contract.permission));
}

bool check_action_permission(const vesk_ui::PermissionContext& permissions, const ActionOffer& offer) {
  return check_action_permission(permissions, offer.opening);
}

}  // namespace vesk_agent
