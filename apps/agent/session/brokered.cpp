// Brokered actions and their outcomes: a step that an action host in the room
// carries out for the agent.

#include "apps/agent/session/brokered.hpp"

#include "apps/agent/session/messages.hpp"
#include "runtime/actions/args.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

using vesk_actions::InvocationId;
using vesk_actions::InvocationState;

}  // namespace

std::string could_not(std::string_view why) { return std::string(kCouldNotPrefix) + std::string(why); }

std::string not_terminal_sentence(const InvocationId& id) {
  return "action " + id.to_string() + " was admitted but did not reach a terminal state in time; it may still complete";
}

std::optional<std::string> brokered_provider_text(const ActionOffer& offer,
                                                  const vesk_collab::CataloguePage& catalogue) {
  // A nonzero provider is named without reading the catalogue: an offer with provider 7 gives "7"
  // even when no entry matches it.
  if (offer.provider != 0) return std::to_string(offer.provider);
  for (const auto& entry : catalogue.entries) {
    // Both ids must match, because a resource can offer several actions. Entries without a
    // provider room or an opening are passed over, and the first match wins, so the order of the
    // catalogue decides between two hosts offering the same action.
    if (!vesk_actions::remote::workspace_provider_room(entry.provider)) continue;
    if (!entry.opening) continue;
    if (entry.opening->resource_id != offer.opening.resource_id) continue;
    if (entry.opening->action_id != offer.opening.action_id) continue;
    return entry.provider;
  }
  return std::nullopt;
}

vesk_collab::ConfirmationGiven confirmation_given(const vesk_actions::ConfirmationPolicy& given) {
  using Kind = vesk_actions::ConfirmationPolicy::Kind;
  switch (given.kind) {
    case Kind::None: return vesk_collab::NotConfirmed{};
    case Kind::Confirm: return vesk_collab::Confirmed{};
    case Kind::Phrase: return vesk_collab::ConfirmationPhrase{given.phrase};
  }
  // Reached only when kind holds none of the three enumerators. It counts as unconfirmed, so an
  // unknown kind can't pass for consent.
  return vesk_collab::NotConfirmed{};
}

std::optional<InvocationState> state_of_answer(const vesk_collab::ActionAnswer& answer) {
  const InvocationId& id = answer.invocation_id;
  // The alternative held by the result picks the state, while the id comes from the answer around
  // it. The last branch takes whatever alternative is not named above it, so a new kind of result
  // would be read as a refusal unless it gets its own branch.
  return std::visit(
      [&](const auto& r) -> std::optional<InvocationState> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, vesk_collab::ActionAdmitted>) {
          return InvocationState::admitted(id);
        } else if constexpr (std::is_same_v<T, vesk_collab::ActionFinished>) {
          return InvocationState::completed(id, r.output);
        } else if constexpr (std::is_same_v<T, vesk_collab::ActionFailed>) {
          return InvocationState::failed(id, r.code, r.message);
        } else if constexpr (std::is_same_v<T, vesk_collab::ActionCancelled>) {
          return InvocationState::cancelled(id, r.reason);
        } else {
          return std::nullopt;  // the host's refusal
        }
      },
      answer.result);
}

// Steps 1 to 3 return before anything is sent, so their failures leave nothing running at a host.
// From step 4 on, the invocation id ties the answer, the outcome queries and the cancellation to
// this one request.
vesk::Result<StepOutcome> run_brokered_step(BrokerLink& link, const std::string& qualified_id, const ActionOffer& offer,
                                            const vesk::json::Value& arguments,
                                            const vesk_actions::ConfirmationPolicy& confirmation) {
  // 1. Who runs it.
  std::optional<std::string> provider = brokered_provider_text(offer, link.catalogue);
  if (!provider) return StepOutcome::failure(std::string(kLocalOnlySentence));

  // 2. The confirmation the step gives must be the one the action asks for.
  if (!(confirmation == offer.opening.contract.confirmation))
    return StepOutcome::failure(std::string(kNeedsConfirmationSentence));

  // 3. The arguments must bind; the request still carries them as given.
  if (auto bound = vesk_actions::ActionArgs::bind_json(offer.opening.params, arguments); !bound)
    return StepOutcome::failure(could_not(bound.error().display()));

  // 4, 5. The request.
  const InvocationId invocation = InvocationId::create();
  // The id is created before sending because the wait below picks out the answer by it; answers to
  // other invocations in the same room are not taken for this one.
  link.room.send(messages::action_request(*provider, offer.opening.resource_id, offer.opening.action_id, arguments,
                                          confirmation_given(confirmation), invocation));

  // 6. The host's answer.
  VESK_ASSIGN_OR_RETURN(
      std::optional<CollabEvent> event,
      await_answer(link.room, kActionAnswerWait, answer_to(&vesk_collab::ActionAnswer::invocation_id, invocation),
                   link.on_document));
  if (!event) return StepOutcome::failure(could_not(kHostDidNotAnswer));

  // 7. A refusal, or the state the answer reports.
  const auto& answer = *event->get<vesk_collab::ActionAnswer>();
  if (const auto* refusal = std::get_if<vesk_actions::ActionHostError>(&answer.result))
    return StepOutcome::failure(could_not(refusal->display()));
  // state_of_answer gives none only for a refusal, which has just returned, so there is a value
  // here. The state may already be terminal, in which case the loop below is skipped and no query
  // is sent.
  InvocationState state = *state_of_answer(answer);

  // 8. Follow it until it is terminal or the follow time is up.
  const vesk::Instant deadline = vesk::clock().now() + kOutcomeFollow;
  while (!state.is_terminal()) {
    // The deadline is checked only between rounds. A round begun at 29.9 s still pauses 50 ms and
    // may wait 10 s for its query, so the loop can end near 40 s rather than at 30 s.
    if (vesk::clock().now() >= deadline) break;
    // The pause comes before the query because the state just received would hardly have changed
    // yet, and it keeps the loop from flooding the room with queries.
    VESK_TRY(link.pause(kOutcomePause));
    VESK_ASSIGN_OR_RETURN(ObservedOutcome observed, await_outcome(link, invocation));
    // A single unanswered or unknown query ends the step; it is not tried again in a later round.
    if (const auto* lost = std::get_if<Unobservable>(&observed))
      return StepOutcome::failure(std::string(kCouldNotObservePrefix) + lost->text);
    state = std::get<InvocationState>(std::move(observed));
  }

  // 9. Settle.
  using Kind = InvocationState::Kind;
  switch (state.kind) {
    case Kind::Completed: {
      // The log line must stay ahead of the return, which moves the output out of the state.
      vesk::log::info(kTarget, "broker action completed",
                      {{"id", qualified_id}, {"invocation", invocation.to_string()}, {"output", state.output.debug()}});
      // Only a completed action is followed by the pace; failures return at once.
      VESK_TRY(link.pause(link.pace));
      return StepOutcome::success(PreviousResult{std::move(state.output), std::nullopt});
    }
    case Kind::Failed: return StepOutcome::failure(could_not(state.message));
    case Kind::Cancelled:
      // A blank reason says nothing to the person reading the reply.
      if (state.reason && vesk_actions::context::nonempty(*state.reason)) return StepOutcome::failure(*state.reason);
      return StepOutcome::failure(std::string(kCancelledSentence));
    // These three kinds get here only when the deadline ended the loop, since the other two return
    // above.
    case Kind::Admitted:
    case Kind::Running:
    case Kind::Waiting: break;
  }
  // Given up on: left running, the host could still carry it out after the
  // agent has replied that it did not, so it is asked to stop.
  VESK_TRY(cancel_invocation(link, invocation));
  vesk::log::warn(kTarget, "gave up following a brokered action; asked its host to cancel it",
                  {{"id", qualified_id}, {"invocation", invocation.to_string()}});
  return StepOutcome::failure(not_terminal_sentence(invocation));
}

vesk::Result<ObservedOutcome> await_outcome(BrokerLink& link, const InvocationId& invocation) {
  // Each call sends a new query, and the reply is matched by invocation id alone, not by a number
  // for the query.
  link.room.send(messages::outcome_query(invocation));
  VESK_ASSIGN_OR_RETURN(
      std::optional<CollabEvent> event,
      await_answer(link.room, kActionAnswerWait, answer_to(&vesk_collab::OutcomeEvent::invocation_id, invocation),
                   link.on_document));
  if (!event) return ObservedOutcome{Unobservable{std::string(kHostDidNotAnswer)}};
  const auto& outcome = *event->get<vesk_collab::OutcomeEvent>();
  // An answer without a state means the host replied but has no record of the id, which is kept
  // apart from silence so that the reply can say which happened.
  if (!outcome.state) return ObservedOutcome{Unobservable{std::string(kHostForgotInvocation)}};
  return ObservedOutcome{*outcome.state};
}

vesk::Result<bool> cancel_invocation(BrokerLink& link, const InvocationId& invocation) {
  link.room.send(messages::cancel_invocation(invocation));
  VESK_ASSIGN_OR_RETURN(
      std::optional<CollabEvent> event,
      await_answer(link.room, kCancelAcknowledgeWait,
                   answer_to(&vesk_collab::CancelAcknowledged::invocation_id, invocation), link.on_document));
  // False means that no acknowledgement came in time, not that the action went on or that the
  // request failed.
  return event.has_value();
}

}  // namespace vesk_agent
