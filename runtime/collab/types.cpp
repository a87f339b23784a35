/*
 * Gives room messages and events their printable names, picks out the messages meant for the
 * broker alone, and turns a received document event into a typed mutation. The functions only read
 * their argument and keep no state, so they need no order of calls. Both kind_name overloads
 * dispatch through Overloaded without a catch-all, so a new variant alternative fails to compile
 * until it gets a name.
 */
#include "runtime/collab/types.hpp"

#include "runtime/base/text.hpp"

namespace vesk_collab {

namespace {

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by alternative type; without the using line, lookup across the bases would be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string Route::display() const {
  return "app=" + vesk::text::debug_quote(app) + " record=" + vesk::text::debug_optional(record) +
         " room=" + room.to_string();
}

// The view points at a string literal, so it stays valid after the message is gone.
std::string_view kind_name(const OutgoingMessage& message) {
  return std::visit(Overloaded{
                        [](const DocumentData&) -> std::string_view { return "DocumentData"; },
                        [](const RequestDocument&) -> std::string_view { return "RequestDocument"; },
                        [](const Awareness&) -> std::string_view { return "Awareness"; },
                        [](const ActionHostRequest& r) -> std::string_view {
                          // An action-host request is itself a variant; it is named by the request
                          // inside, so a cancellation gives "CancelInvocation" and not the
                          // wrapper's name.
                          return std::visit(
                              Overloaded{
                                  [](const CatalogueRequest&) -> std::string_view { return "CatalogueRequest"; },
                                  [](const ActionRequest&) -> std::string_view { return "ActionRequest"; },
                                  [](const OutcomeQuery&) -> std::string_view { return "OutcomeQuery"; },
                                  [](const CancelInvocation&) -> std::string_view { return "CancelInvocation"; },
                              },
                              r);
                        },
                        [](const TaskStatus&) -> std::string_view { return "TaskStatus"; },
                        [](const TaskActionRequest&) -> std::string_view { return "TaskActionRequest"; },
                        [](const TaskCancellationQuery&) -> std::string_view { return "TaskCancellationQuery"; },
                    },
                    message);
}

// The single ActionHostRequest test covers its four inner requests. The compiler does not check
// this list: a new broker-only alternative left out would return false and count as one for the
// participants.
bool is_for_broker(const OutgoingMessage& message) {
  return std::holds_alternative<ActionHostRequest>(message) || std::holds_alternative<TaskStatus>(message) ||
         std::holds_alternative<TaskActionRequest>(message) || std::holds_alternative<TaskCancellationQuery>(message);
}

std::string_view kind_name(const CollabEvent& event) {
  return std::visit(Overloaded{
                        [](const DocumentRequest&) -> std::string_view { return "DocumentRequest"; },
                        [](const DocumentEvent&) -> std::string_view { return "DocumentEvent"; },
                        [](const AwarenessEvent&) -> std::string_view { return "AwarenessEvent"; },
                        [](const CatalogueAnswer&) -> std::string_view { return "CatalogueAnswer"; },
                        [](const ActionAnswer&) -> std::string_view { return "ActionAnswer"; },
                        [](const OutcomeEvent&) -> std::string_view { return "OutcomeEvent"; },
                        [](const CancelAcknowledged&) -> std::string_view { return "CancelAcknowledged"; },
                        [](const TaskRunEvent&) -> std::string_view { return "TaskRunEvent"; },
                        [](const TaskActionAnswer&) -> std::string_view { return "TaskActionAnswer"; },
                        [](const TaskCancellationStatus&) -> std::string_view { return "TaskCancellationStatus"; },
                        [](const ErrorEvent&) -> std::string_view { return "ErrorEvent"; },
                    },
                    event.kind);
}

vesk::Result<std::optional<DocumentMutation>, DocumentMutationError> CollabEvent::document_mutation() const {
  const auto* doc = std::get_if<DocumentEvent>(&kind);
  // Tested before the form, so an event of form 7 without bytes is nothing to apply, not an error.
  if (!doc || doc->bytes.empty()) return std::optional<DocumentMutation>{};
  switch (doc->form) {
    // The bytes are copied, so the mutation outlives the event.
    case 0: return std::optional<DocumentMutation>{Snapshot{doc->bytes}};
    case 1: return std::optional<DocumentMutation>{Changes{doc->bytes}};
    default:
      return DocumentMutationError{"document data of unknown form " + std::to_string(doc->form) +
                                   " (0 is a whole document, 1 incremental changes)"};
  }
}

}  // namespace vesk_collab
