#pragma once
// Brokered actions: a step carried out by an action host in the room rather
// than on one of the agent's replicas. The agent asks the host to run the
// action, waits for its answer and, while the invocation is admitted but not
// finished, asks for its state until it is terminal or the follow time is up
// (run_brokered_step and await_outcome, over what the session lends them as a
// BrokerLink).
//
// The values here are what those two give back; plan execution and task-runs
// mode read them.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/session/offers.hpp"
#include "apps/agent/session/room.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent {

// How long the host has to answer a request, and an outcome query.
inline constexpr vesk::Duration kActionAnswerWait = std::chrono::seconds(10);
// How long an admitted invocation is followed after the answer.
inline constexpr vesk::Duration kOutcomeFollow = std::chrono::seconds(30);
// The pause before each outcome query.
inline constexpr vesk::Duration kOutcomePause = std::chrono::milliseconds(50);
// How long the agent waits for the acknowledgement of a cancellation it asked for.
inline constexpr vesk::Duration kCancelAcknowledgeWait = std::chrono::seconds(10);

// The failure sentences of a brokered step (each becomes the reply "{name}: {sentence}");
// a local step's (execute.cpp) could-not and confirmation failures are these too.
inline constexpr std::string_view kLocalOnlySentence = "that operation is local-only and cannot be brokered";
inline constexpr std::string_view kNeedsConfirmationSentence = "that action requires explicit confirmation";
inline constexpr std::string_view kCouldNotPrefix = "I couldn't do that - ";
// "I couldn't do that - {why}".
std::string could_not(std::string_view why);
inline constexpr std::string_view kCouldNotObservePrefix = "I couldn't observe that action - ";
inline constexpr std::string_view kHostDidNotAnswer = "the action host did not answer";
inline constexpr std::string_view kHostForgotInvocation = "the action host no longer knows that invocation";
inline constexpr std::string_view kCancelledSentence = "that action was cancelled";

// "action {id} was admitted but did not reach a terminal state in time; it may
// still complete": the agent has asked for the invocation to be cancelled, but
// the host may finish it before it sees the request.
std::string not_terminal_sentence(const vesk_actions::InvocationId& id);

// What one plan step comes to when it does not end in an error: success with
// the result the next step may consume, or a failure sentence (the plan stops
// and the agent replies with it).
class StepOutcome {
 public:
  static StepOutcome success(PreviousResult result) { return StepOutcome(std::move(result), {}); }
  static StepOutcome failure(std::string sentence) { return StepOutcome(std::nullopt, std::move(sentence)); }

  bool succeeded() const { return result_.has_value(); }
  // Success only.
  const PreviousResult& result() const { return *result_; }
  PreviousResult& result() { return *result_; }
  // Failure only.
  const std::string& sentence() const { return sentence_; }

 private:
  StepOutcome(std::optional<PreviousResult> result, std::string sentence)
      : result_(std::move(result)), sentence_(std::move(sentence)) {}
  std::optional<PreviousResult> result_;
  std::string sentence_;
};

// An outcome query that told nothing: the host did not answer, or no longer
// knows the invocation. The text says which.
struct Unobservable {
  std::string text;
  bool operator==(const Unobservable&) const = default;
};
using ObservedOutcome = std::variant<vesk_actions::InvocationState, Unobservable>;

// The provider text a request names: the offer's provider number in decimal;
// for provider 0, the provider text of the first catalogue entry that names a
// provider room and offers the same resource and action. None: nobody in the
// room can run it.
std::optional<std::string> brokered_provider_text(const ActionOffer& offer,
                                                  const vesk_collab::CataloguePage& catalogue);

// The confirmation a step gives, as the request carries it.
vesk_collab::ConfirmationGiven confirmation_given(const vesk_actions::ConfirmationPolicy& given);

// The state an answer to an action request puts the invocation in; none for
// a host error (the host did not take the request).
std::optional<vesk_actions::InvocationState> state_of_answer(const vesk_collab::ActionAnswer& answer);

// What a brokered step needs of the session and nothing more: the room it
// asks in, the catalogue that names the providers, the pace after a step
// carried out, and the session's own pause and handler of document events, so
// that the replicas go on taking in the room's edits while the host works.
struct BrokerLink {
  Room& room;
  const vesk_collab::CataloguePage& catalogue;
  vesk::Duration pace{};
  std::function<vesk::Status(vesk::Duration)> pause;
  DocumentHandler on_document;
};

// One plan step carried out by the action host that offers it: the request,
// the host's answer within 10 s, then its state every 50 ms for up to 30 s.
// A failure sentence for everything the plan replies to; an error for a room
// error or a document event that cannot be applied meanwhile.
vesk::Result<StepOutcome> run_brokered_step(BrokerLink& link, const std::string& qualified_id, const ActionOffer& offer,
                                            const vesk::json::Value& arguments,
                                            const vesk_actions::ConfirmationPolicy& confirmation);
// One outcome query for the invocation, answered within 10 s.
vesk::Result<ObservedOutcome> await_outcome(BrokerLink& link, const vesk_actions::InvocationId& invocation);
// Asks the host to cancel the invocation and waits (at most 10 s) for its
// acknowledgement; yes when it came.
vesk::Result<bool> cancel_invocation(BrokerLink& link, const vesk_actions::InvocationId& invocation);

}  // namespace vesk_agent
