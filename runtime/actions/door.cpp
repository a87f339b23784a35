/*
 * Runs one action, named by resource and action id, from JSON arguments to its effect. Both public
 * entry points lead into the same invoke, which looks up the action, checks availability and
 * confirmation, binds and encodes the arguments, and then picks a route by the payload's kind. A
 * kind the registry knows is decoded and applied to the document, and its changes are left
 * uncommitted; a kind ending in ".operation" goes to the transport. Each refusal comes back as a
 * DoorError whose kind names the step that stopped it.
 */
#include "runtime/actions/door.hpp"

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk_actions {

vesk::Result<ActionOutput> LocalTransport::send_operation(const OperationRequest& request) {
  // Keeps a copy of the request and answers with an empty output; nothing is sent.
  requests_.push_back(request);
  return ActionOutput{};
}

DoorError DoorError::action(ActionError e) {
  // The text stays empty because display() and debug() go to the stored ActionError for this kind.
  DoorError d(Kind::Action, "");
  d.action_ = std::move(e);
  return d;
}

DoorError DoorError::arguments(ArgError e) { return DoorError(Kind::Arguments, std::move(e.message)); }

std::string DoorError::display() const {
  switch (kind_) {
    case Kind::Action: return action_.display();
    // An empty text is replaced for these two kinds, because their wording comes from the action's
    // contract or payload and may be blank.
    case Kind::Unavailable: return text_.empty() ? "that action is not available right now" : text_;
    case Kind::InvalidArguments: return text_.empty() ? "the arguments cannot be used" : text_;
    default: return text_;
  }
}

std::string DoorError::debug() const {
  // Indexed by the numeric value of kind_, so the names must stay in the order of the enumerators
  // in Kind.
  static constexpr std::string_view kNames[] = {"NoResource", "NoAction",         "Unavailable", "NeedsConfirmation",
                                                "Arguments",  "InvalidArguments", "Action",      "PendingChanges",
                                                "Transport"};
  std::string_view name = kNames[static_cast<size_t>(kind_)];
  if (kind_ == Kind::Action) return "Action(" + action_.debug() + ")";
  return fmt::format("{}({})", name, vesk::text::debug_quote(display()));
}

namespace door {

namespace {

// A sentence from a payload, safe to show: valid UTF-8, one line, trimmed, at
// most 1000 characters.
std::string clean_sentence(std::string_view raw) {
  std::string out;
  size_t chars = 0;
  // next_char moves i forward, while `chars` counts characters, so the limit cannot cut one in
  // half.
  for (size_t i = 0; i < raw.size() && chars < 1000; ++chars) {
    char32_t c = vesk::text::next_char(raw, i);
    // U+2028 and U+2029 are the line and paragraph separators, which would break the sentence over
    // lines without being control characters.
    if (vesk::text::is_control(c) || c == 0x2028 || c == 0x2029) c = ' ';
    vesk::text::append_char(out, c);
  }
  // Trimming comes last, so control characters at either end, turned into spaces above, go as
  // well.
  return std::string(vesk::text::trim(out));
}

vesk::Result<ActionOutput, DoorError> invoke(crdt::Document& doc, std::span<const Resource> resources,
                                             std::string_view resource_id, std::string_view action_id,
                                             const json::Value& args, std::span<const uint8_t> actor,
                                             const ActionRegistry& registry, ActionTransport& transport,
                                             bool confirmed) {
  const Resource* res = find_resource(resources, resource_id);
  if (!res)
    return DoorError(DoorError::Kind::NoResource,
                     fmt::format("there is no resource `{}` here", vesk::text::escape_controls(resource_id)));
  const ActionSpec* spec = res->action(action_id);
  if (!spec)
    return DoorError(DoorError::Kind::NoAction,
                     fmt::format("`{}` has no action `{}`", res->id, vesk::text::escape_controls(action_id)));

  // Availability is tested before confirmation, so nobody is asked to confirm an action that
  // cannot run.
  if (!spec->contract.availability.available)
    return DoorError(DoorError::Kind::Unavailable, spec->contract.availability.message);
  if (spec->contract.confirmation.needs_confirmation() && !confirmed)
    return DoorError(DoorError::Kind::NeedsConfirmation, fmt::format("`{}` needs explicit confirmation", spec->label));

  // From here on the bound arguments are used, not `args`, so the encoder sees no undeclared or
  // null members.
  auto bound = ActionArgs::bind_json(spec->params, args);
  if (!bound) return DoorError::arguments(std::move(bound).error());

  auto encoded = spec->encode(*bound);
  if (!encoded) return DoorError::action(std::move(encoded).error());
  EncodedAction payload = std::move(encoded).value();

  // An encoder can also reject arguments by returning this kind, with the reason as its payload.
  // It has to be caught before the registry and the suffix test treat the payload as work to do.
  if (payload.kind == kInvalidArgumentsKind) {
    return DoorError(DoorError::Kind::InvalidArguments, clean_sentence(payload.payload_text()));
  }

  std::string actor_bytes(actor.begin(), actor.end());
  // The registry is asked first, so a registered kind runs locally even if it ends in
  // ".operation".
  if (registry.contains(payload.kind)) {
    auto decoded = registry.decode(payload);
    if (!decoded) return DoorError::action(std::move(decoded).error());
    DecodedAction action = std::move(decoded).value();
    // The rollback below can undo pending operations but not a commit made inside apply, so such
    // an action is refused before it touches the document.
    if (action->commits_itself())
      return DoorError::action(ActionError::refused("this action would commit by itself, so it cannot run here"));
    // Changes already pending would be lost in that rollback together with the action's own.
    if (doc.pending_ops() != 0)
      return DoorError(DoorError::Kind::PendingChanges,
                       "the document has uncommitted changes; commit or roll them back first");
    // An empty actor keeps the document's current one. The switch precedes apply so that the new
    // operations are made under the caller's actor.
    if (!actor_bytes.empty() && doc.actor().bytes() != actor_bytes) doc.set_actor(crdt::ActorId(actor_bytes));
    auto applied = action->apply(doc);
    if (!applied) {
      // Nothing was pending before the apply, so everything pending is ours.
      doc.rollback();
      return DoorError::action(std::move(applied).error());
    }
    return ActionOutput{};
  }

  constexpr std::string_view kOperationSuffix = ".operation";
  // The kind must be longer than the suffix, so ".operation" alone does not match. For
  // "mail.operation", 14 characters with a suffix of 10, the comparison starts at position 4.
  if (payload.kind.size() > kOperationSuffix.size() &&
      payload.kind.compare(payload.kind.size() - kOperationSuffix.size(), kOperationSuffix.size(), kOperationSuffix) ==
          0) {
    // The payload is moved into the request, so it must not be read afterwards in this branch.
    // Each call gets a newly created invocation id.
    OperationRequest req{res->id, spec->id, std::move(payload), std::move(actor_bytes), InvocationId::create()};
    auto out = transport.send_operation(req);
    if (!out) return DoorError(DoorError::Kind::Transport, out.error().display());
    return std::move(out).value();
  }
  return DoorError::action(ActionError::unknown_type(payload.kind));
}

}  // namespace

vesk::Result<ActionOutput, DoorError> invoke_json(crdt::Document& doc, std::span<const Resource> resources,
                                                  std::string_view resource_id, std::string_view action_id,
                                                  const json::Value& args, std::span<const uint8_t> actor,
                                                  const ActionRegistry& registry, ActionTransport& transport) {
  // Without confirmation, an action that needs it ends in NeedsConfirmation before its arguments
  // are looked at.
  return invoke(doc, resources, resource_id, action_id, args, actor, registry, transport, false);
}

vesk::Result<ActionOutput, DoorError> invoke_json_confirmed(crdt::Document& doc, std::span<const Resource> resources,
                                                            std::string_view resource_id, std::string_view action_id,
                                                            const json::Value& args, std::span<const uint8_t> actor,
                                                            const ActionRegistry& registry,
                                                            ActionTransport& transport) {
  // Confirmation lifts that single test; availability, argument binding and the later checks still
  // apply.
  return invoke(doc, resources, resource_id, action_id, args, actor, registry, transport, true);
}

}  // namespace door

}  // namespace vesk_actions
