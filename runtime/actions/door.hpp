#pragma once
// The door: what a catalogue offers (survey) and the one way to invoke a
// catalogue action on a document (invoke_json).
//
// survey lists every action of a list of resource trees as an ActionOpening,
// in a fixed order: a resource, then its actions in order, then its children,
// depth first; the trees in the order given.
//
// invoke_json, in order:
//   1. find the resource (the first with the id, depth first) and its action;
//   2. the action must be available;
//   3. an action whose confirmation policy is not None is refused, unless
//      invoked through invoke_json_confirmed (the caller has checked the
//      confirmation the person gave);
//   4. bind the JSON arguments (ActionArgs::bind_json);
//   5. encode them with the action spec's argument decoder;
//   6. a "vesk.invalid_arguments" payload is a refusal carrying its sentence;
//   7. a payload kind with a decoder in the registry is decoded and applied
//      into the document's open transaction, under the given actor, and not
//      committed (the caller stamps and commits);
//   8. a kind without a decoder that ends in ".operation" (an intent the
//      application itself carries out) goes to the transport;
//   9. any other kind is UnknownType.
// Rollback rule: the door requires the open transaction to be empty before it
// applies (a DoorError "PendingChanges" otherwise, with nothing touched), so
// that when the apply fails it can roll back exactly what this invocation
// wrote; on every error the document is left as it was. Callers commit or roll
// back their own edits before invoking.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/args.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_actions {

// An operation payload on its way to the application that carries it out.
struct OperationRequest {
  std::string resource_id;
  std::string action_id;
  EncodedAction payload;
  std::string actor;  // the actor id's bytes
  InvocationId invocation;
};

// Where the door sends operation payloads.
class ActionTransport {
 public:
  virtual ~ActionTransport() = default;
  // The operation's output, or an error whose display the door reports.
  virtual vesk::Result<ActionOutput> send_operation(const OperationRequest& request) = 0;
};

// The transport of an invocation made on a local replica: there is no
// application to carry operations out, so it records them (for inspection)
// and drops them, answering with a null output.
class LocalTransport final : public ActionTransport {
 public:
  vesk::Result<ActionOutput> send_operation(const OperationRequest& request) override;
  const std::vector<OperationRequest>& requests() const { return requests_; }

 private:
  std::vector<OperationRequest> requests_;
};

// Why an invocation did not happen. Display forms (shown to people after
// "I couldn't do that - " and logged after "refused: "):
//   NoResource          "there is no resource `{resource}` here"
//   NoAction            "`{resource}` has no action `{action}`"
//   Unavailable         the unavailability message ("that action is not available
//                       right now" when it has none)
//   NeedsConfirmation   "`{action label}` needs explicit confirmation"
//   Arguments           the ArgError's text
//   InvalidArguments    the decoder's sentence ("the arguments cannot be used"
//                       when it is empty)
//   Action              the ActionError's display
//   PendingChanges      "the document has uncommitted changes; commit or roll them back first"
//   Transport           the transport's error display
// Debug forms: the kind, then the display quoted: NoAction("..."), and
// Action(<ActionError debug>).
class DoorError {
 public:
  enum class Kind : uint8_t {
    NoResource,
    NoAction,
    Unavailable,
    NeedsConfirmation,
    Arguments,
    InvalidArguments,
    Action,
    PendingChanges,
    Transport,
  };

  DoorError() = default;
  DoorError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static DoorError action(ActionError e);
  static DoorError arguments(ArgError e);

  Kind kind() const { return kind_; }
  // Action: the ActionError (a default one otherwise).
  const ActionError& action_error() const { return action_; }
  std::string display() const;
  std::string debug() const;
  bool operator==(const DoorError&) const = default;

 private:
  Kind kind_ = Kind::Action;
  std::string text_;
  ActionError action_;
};

namespace door {

// The opening of one action of a resource: ids, kind and labels; the
// contract; the parameters; the unavailability from the contract's
// availability; the explanation (else the description) as the description;
// the content input (description, kind, consumes) when the action spec has one.
ActionOpening opening_of(const Resource& resource, const ActionSpec& spec);

// Every action of the trees: resource, its actions, then its children, depth first.
std::vector<ActionOpening> survey(std::span<const Resource> resources);

// See the header comment. `actor` is the actor id's bytes the changes are
// written under (the document's actor is set to it when it differs; an empty
// actor leaves the document's own). The
// output is null for applied document actions, the transport's for operations.
vesk::Result<ActionOutput, DoorError> invoke_json(crdt::Document& doc, std::span<const Resource> resources,
                                                  std::string_view resource_id, std::string_view action_id,
                                                  const json::Value& args, std::span<const uint8_t> actor,
                                                  const ActionRegistry& registry, ActionTransport& transport);
// The same, for an action whose confirmation the caller has obtained.
vesk::Result<ActionOutput, DoorError> invoke_json_confirmed(crdt::Document& doc, std::span<const Resource> resources,
                                                            std::string_view resource_id, std::string_view action_id,
                                                            const json::Value& args, std::span<const uint8_t> actor,
                                                            const ActionRegistry& registry, ActionTransport& transport);

}  // namespace door

}  // namespace vesk_actions
