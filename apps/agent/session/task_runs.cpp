// Task-runs mode: task runs the broker addresses to the agent, planned from
// their titles and carried out by the room's action hosts through the broker.

#include "apps/agent/session/task_runs.hpp"

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/keyword_planner.hpp"
#include "apps/agent/planning/model_planner.hpp"
#include "apps/agent/planning/model_route.hpp"
#include "apps/agent/session/brokered.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

// Takes task envelopes from the room one at a time, checks each, plans steps from its title and
// runs them in order through the broker, handing each step's output to the next. Control passes
// from serve_once to handle to run_step. A task that fails or is cancelled has its final status
// sent where that is found out, and the callers see an ordinary return; a vesk error instead
// travels up through all of them and ends the mode. The event stream, request numbers and
// catalogue belong to the shared Session, so the catalogue must be fetched before the offers are
// read.
constexpr std::string_view kTarget = "vesk_agent::session";

using vesk_actions::ActionContext;
using vesk_actions::InvocationId;
using vesk_actions::InvocationState;
using Kind = TaskRunStatus::Kind;

bool blank(std::string_view text) { return vesk::text::trim(text).empty(); }

// The parse error is dropped: callers learn only that the context did not read.
std::optional<ActionContext> read_context(const TaskEnvelope& envelope) {
  auto context = vesk_actions::parse_json<ActionContext>(envelope.action_context);
  if (!context) return std::nullopt;
  return std::move(context).value();
}

// The broker's refusal or an outcome that tells nothing: its text fails the
// task; without one the task was stopped from outside.
void fail_or_cancel(Session& session, const TaskEnvelope& envelope, const std::optional<std::string>& text) {
  // A text of white space alone counts as no text, so it ends the task as cancelled instead of
  // failing it with a message nobody can read.
  if (text && !blank(*text)) {
    TaskRuns::report_failed(session, envelope, *text);
  } else {
    TaskRuns::report_cancelled(session, envelope, std::string(kCancelledWhileRunning));
  }
}

// Gives a plan of exactly one step or the refusal text. The prefix goes only on the planner's own
// failures; a refusal from check_task_restrictions is passed on bare.
vesk::Result<std::vector<TaskStep>, std::string> keyword_plan(std::string_view title,
                                                              const std::vector<ActionOffer>& offers,
                                                              std::string_view failure_prefix) {
  auto choice = plan_by_keywords(title, offers);
  if (!choice) return std::string(failure_prefix) + choice.error().debug();
  // The planner can succeed without choosing an offer. That is turned into the text of its
  // "nothing" error, so the step below can rely on an offer being there.
  if (!choice->offer) return std::string(failure_prefix) + KeywordPlanError::nothing().debug();
  auto step = check_task_restrictions(*choice->offer, std::move(choice->arguments));
  if (!step) return std::move(step).error();
  return std::vector<TaskStep>{std::move(step).value()};
}

}  // namespace

// ---- checks and records ----

std::optional<std::string> refuse_envelope(const TaskEnvelope& e) {
  if (e.version != kTaskEnvelopeVersion || e.run_id == 0) return std::string(kBadVersionText);
  // The limits are inclusive and count bytes: a title of 4096 bytes passes, one of 4097 does not.
  // Id and title must hold more than white space; the lease must only be non-empty.
  const bool id_ok = !blank(e.id) && e.id.size() <= kMaxTaskIdBytes;
  const bool title_ok = !blank(e.title) && e.title.size() <= kMaxTaskTitleBytes;
  const bool lease_ok = !e.lease.empty() && e.lease.size() <= kMaxTaskLeaseBytes;
  if (!id_ok || !title_ok || !lease_ok) return std::string(kBadFieldsText);
  std::optional<ActionContext> context = read_context(e);
  if (!context) return std::string(kBadContextText);
  const auto& group = context->group;
  // The comparisons are exact, byte for byte. A missing group or purpose fails the binding, and
  // the order of the tests keeps either from being read when absent.
  const bool binds = group && group->id == e.id && group->label == e.title && group->kind == "task" &&
                     context->purpose && *context->purpose == e.title;
  if (!binds) return std::string(kUnboundContextText);
  return std::nullopt;
}

std::optional<vesk_actions::ActionGroup> envelope_group(const TaskEnvelope& envelope) {
  std::optional<ActionContext> context = read_context(envelope);
  if (!context) return std::nullopt;
  return context->group;
}

std::vector<ActionOffer> task_offers(std::span<const vesk_collab::CatalogueEntry> entries) {
  std::vector<ActionOffer> out;
  for (auto& offer : offers_from_catalogue(entries))
    if (offer.is_brokered() && !offer.opening.contract.confirmation.needs_confirmation())
      out.push_back(std::move(offer));
  return out;
}

std::string running_text(size_t n, size_t total, std::string_view action_label) {
  return "Running " + std::to_string(n) + "/" + std::to_string(total) + " \u00B7 " + std::string(action_label);
}

std::string completed_text(size_t n) { return "Completed " + std::to_string(n) + " broker-approved action(s)"; }

vesk_collab::ActivityTarget task_activity_target(const TaskStep& step) {
  constexpr std::string_view kUi = "ui:";
  // With a start position of 0, rfind is a prefix test: "ui:save" gives the element "save", while
  // "my-ui:save" does not match. It comes before the kind test, so a "ui:" id wins whatever its
  // resource kind.
  if (step.resource_id.rfind(kUi, 0) == 0) return vesk_collab::UiElement{step.resource_id.substr(kUi.size())};
  // The kind need only contain the word, so "text_file" counts as a file.
  if (step.resource_kind.find("entry") != std::string::npos || step.resource_kind.find("file") != std::string::npos)
    return vesk_collab::EntryList{{step.resource_id}};
  return vesk_collab::NoTarget{};
}

vesk_collab::ActivityState activity_state_of(const InvocationState& state) {
  switch (state.kind) {
    case InvocationState::Kind::Admitted:
    case InvocationState::Kind::Waiting: return vesk_collab::ActivityWaiting{};
    case InvocationState::Kind::Running: return vesk_collab::ActivityRunning{state.progress, state.message};
    case InvocationState::Kind::Completed: return vesk_collab::ActivityDone{};
    case InvocationState::Kind::Failed: return vesk_collab::ActivityFailed{state.message, state.code};
    case InvocationState::Kind::Cancelled: return vesk_collab::ActivityCancelled{state.reason};
  }
  // Each kind listed above returns inside the switch, so this is reached only by a value outside
  // them.
  return vesk_collab::ActivityWaiting{};
}

vesk_collab::ActivityRecord task_activity_record(const std::string& agent_name, const TaskEnvelope& envelope,
                                                 const TaskStep& step, const InvocationState& state,
                                                 uint64_t report_number) {
  vesk_collab::ActivityRecord r;  // the agent as actor, layout 1: the record's defaults
  r.target = task_activity_target(step);
  r.state = activity_state_of(state);
  r.actor_name = agent_name;
  r.action_id = step.action_id;
  r.action_label = step.action_label;
  r.application = vesk_collab::IdLabel{step.application, step.application};
  r.resource = vesk_collab::ResourceLabel{step.resource_id, step.resource_kind, step.resource_label};
  // For an envelope that passed refuse_envelope, this group carries the task's id and title, which
  // is how the record names its task.
  if (auto group = envelope_group(envelope)) r.group = vesk_collab::GroupLabel{group->id, group->label, group->kind};
  // The id is taken from the state, so a state made up by run_step must be built with the
  // invocation it stands for.
  r.invocation_id = state.id;
  r.report_number = report_number;
  return r;
}

// ---- the mode ----

vesk::Error TaskRuns::run(Session& session) {
  vesk::log::info(kTarget, "waiting for broker-addressed task runs", {{"agent", session.options().name}});
  while (true) {
    // A failed or cancelled task also comes back as ok, so the loop moves on to the next event.
    if (auto st = serve_once(session); !st) return std::move(st).error();
  }
}

vesk::Status TaskRuns::serve_once(Session& session) {
  std::optional<CollabEvent> event = session.room().next_event(kTaskLoopWait);
  if (!event) return vesk::ok();
  if (const auto* error = event->get<vesk_collab::ErrorEvent>()) return error->error;
  // Outside a task's waits nothing else is for this mode: documents and
  // peers' requests for them are dropped unread.
  const auto* run = event->get<vesk_collab::TaskRunEvent>();
  if (!run) return vesk::ok();
  // The envelope is a reference into `event`, which therefore has to outlive the whole handling of
  // the task.
  return handle(session, run->envelope);
}

vesk::Status TaskRuns::handle(Session& session, const TaskEnvelope& envelope) {
  // 2. The envelope's checks.
  if (std::optional<std::string> refusal = refuse_envelope(envelope)) {
    vesk::log::warn(kTarget, "refused malformed task run", {{"run_id", envelope.run_id}, {"message", *refusal}});
    // The refusal goes out under the envelope's own lease and run id. It comes before
    // take_task_run, so a malformed envelope is not recorded as taken, and the ok below keeps it
    // from ending the mode.
    report_failed(session, envelope, *refusal);
    return vesk::ok();
  }

  // Carried out once: a run delivered again (a replayed envelope) would do
  // every step a second time.
  if (!session.take_task_run(envelope.run_id, envelope.id, envelope.lease)) {
    // No status is sent for the repeat; the log line is its only trace here.
    vesk::log::warn(kTarget, "a task run already taken on came again; it is not carried out again",
                    {{"run_id", envelope.run_id}, {"id", envelope.id}});
    return vesk::ok();
  }

  // 3. Accepted: review what may be done.
  send_status(session, envelope, TaskRunStatus{Kind::Started, {}});
  send_status(session, envelope, TaskRunStatus{Kind::Progress, std::string(kReviewingText)});
  // Fetched for each task, before task_offers reads the session's catalogue below.
  VESK_TRY(session.fetch_catalogue());
  VESK_ASSIGN_OR_RETURN(bool cancelled, query_cancellation(session, envelope));
  if (cancelled) {
    report_cancelled(session, envelope, std::string(kCancelledBeforePlanning));
    return vesk::ok();
  }

  // 4, 5. The offers and the plan.
  const std::vector<ActionOffer> offers = task_offers(session.catalogue().entries);
  auto planned = plan(session, envelope, offers);
  if (!planned) {
    report_failed(session, envelope, std::move(planned).error());
    return vesk::ok();
  }
  const std::vector<TaskStep>& steps = *planned;
  // Without this test an empty plan would skip the loop and be reported as "Completed 0
  // broker-approved action(s)".
  if (steps.empty()) {
    report_failed(session, envelope, std::string(kEmptyPlanText));
    return vesk::ok();
  }

  // 6. The steps, in order.
  std::optional<PreviousResult> previous;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Steps are counted from 1 in the progress text, so the first of three shows as 1/3.
    VESK_ASSIGN_OR_RETURN(std::optional<PreviousResult> output,
                          run_step(session, envelope, steps[i], i + 1, steps.size(), previous));
    // No output means run_step has already sent the task's final status; another one here would
    // end the task twice.
    if (!output) return vesk::ok();
    // Only the latest output is kept: step 3 can use what step 2 produced, not what step 1 did.
    previous = std::move(output);
  }

  // 7.
  send_status(session, envelope, TaskRunStatus{Kind::Completed, completed_text(steps.size())});
  return vesk::ok();
}

// Until the request is sent nothing has been asked of a host, so the early returns before it have
// nothing to stop. Once the action is being followed, giving up on it because of a cancellation or
// the deadline first asks for it to be stopped.
vesk::Result<std::optional<PreviousResult>> TaskRuns::run_step(Session& session, const TaskEnvelope& envelope,
                                                               const TaskStep& step, size_t n, size_t total,
                                                               const std::optional<PreviousResult>& previous) {
  // 1. Cancelled before it starts?
  VESK_ASSIGN_OR_RETURN(bool cancelled, query_cancellation(session, envelope));
  if (cancelled) {
    report_cancelled(session, envelope, std::string(kCancelledBeforeNextAction));
    return std::nullopt;
  }

  // 2. The previous step's content, and the filled arguments checked like
  // any other step's.
  auto arguments = bind_previous_content(step.consumes_content, step.arguments, previous);
  if (!arguments) {
    report_failed(session, envelope, std::move(arguments).error());
    return std::nullopt;
  }
  // Only here can the arguments hold text the planner never saw, since it comes from the output of
  // an earlier action.
  if (step.consumes_content) {
    if (auto checked = recheck_task_arguments(step, *arguments); !checked) {
      report_failed(session, envelope, std::move(checked).error());
      return std::nullopt;
    }
  }

  // 3, 4. Progress, then the request.
  send_status(session, envelope, TaskRunStatus{Kind::Progress, running_text(n, total, step.action_label)});
  // The two ids serve different ends: the sequence pairs the broker's answer with this request,
  // while the invocation id, made here, is used afterwards to observe or cancel the action.
  const uint64_t sequence = session.next_request_number();
  const InvocationId invocation = InvocationId::create();
  session.room().send(messages::task_action_request(envelope.lease, step.resource_id, step.action_id, *arguments,
                                                    sequence, invocation, envelope.run_id, step.provider));

  // 5. The broker's answer.
  VESK_ASSIGN_OR_RETURN(
      std::optional<CollabEvent> event,
      await_answer(session.room(), kTaskActionAnswerWait, answer_to(&vesk_collab::TaskActionAnswer::sequence, sequence),
                   session.document_event_handler()));
  // Silence here fails only this task, whereas silence on a cancellation query is an error that
  // ends the mode.
  if (!event) {
    report_failed(session, envelope, std::string(kActionUnansweredText));
    return std::nullopt;
  }
  const auto& answer = *event->get<vesk_collab::TaskActionAnswer>();
  if (const auto* error = std::get_if<vesk_collab::TaskAnswerError>(&answer.result))
    return vesk::Error(error->text).context("the broker's answer to a task action request");
  if (const auto* refused = std::get_if<vesk_collab::TaskRefused>(&answer.result)) {
    fail_or_cancel(session, envelope, refused->text);
    return std::nullopt;
  }
  // The state may already be terminal; then the loop below is passed over and the switch decides
  // at once.
  InvocationState state = std::get<InvocationState>(answer.result);
  // Reports of one action are numbered from 0 without gaps: an answer followed by two observed
  // states gives 0, 1 and 2.
  uint64_t report = 0;
  report_activity(session, envelope, step, state, report++);

  // 6. Follow it.
  const vesk::Instant deadline = vesk::clock().now() + kTaskActionFollow;
  bool cancelled_while_running = false;
  // The deadline is tested only between rounds. A round begun just before it is finished, and a
  // terminal state it brings still counts.
  while (!state.is_terminal() && vesk::clock().now() < deadline) {
    VESK_ASSIGN_OR_RETURN(bool stop, query_cancellation(session, envelope));
    if (stop) {
      cancelled_while_running = true;
      break;
    }
    VESK_TRY(session.pause(kOutcomePause));
    VESK_ASSIGN_OR_RETURN(ObservedOutcome observed, session.await_outcome(invocation));
    if (const auto* lost = std::get_if<Unobservable>(&observed)) {
      fail_or_cancel(session, envelope, lost->text);
      return std::nullopt;
    }
    state = std::get<InvocationState>(std::move(observed));
    report_activity(session, envelope, step, state, report++);
  }

  // 7. Cancelled from outside while it ran: the host is asked to stop it.
  if (cancelled_while_running) {
    // If this request fails, its error ends the mode before either report below is sent. The
    // cancelled state that follows is made up here, not observed from the host.
    VESK_TRY(session.cancel_invocation(invocation));
    report_activity(session, envelope, step,
                    InvocationState::cancelled(invocation, std::string(kCancelledFromTaskCenter)), report++);
    report_cancelled(session, envelope, std::string(kCancelledWhileRunning));
    return std::nullopt;
  }

  // 8. The state decides.
  switch (state.kind) {
    case InvocationState::Kind::Completed:
      return std::optional<PreviousResult>(PreviousResult{std::move(state.output), std::nullopt});
    // The task's status carries only the message; the failure code has already gone out in the
    // activity record.
    case InvocationState::Kind::Failed: report_failed(session, envelope, state.message); return std::nullopt;
    case InvocationState::Kind::Cancelled:
      report_cancelled(session, envelope, std::string(kCancelledWhileRunning));
      return std::nullopt;
    // The loop leaves an unfinished state here only once the deadline has passed.
    case InvocationState::Kind::Admitted:
    case InvocationState::Kind::Running:
    case InvocationState::Kind::Waiting: break;
  }
  // Out of time. Left alone, the host could still carry the action out after
  // the task was reported failed, so it is asked to stop first.
  VESK_TRY(session.cancel_invocation(invocation));
  // A made-up failed state closes the activity record, which would otherwise stay at waiting or
  // running.
  InvocationState timed_out = InvocationState::failed(invocation, std::string(kTimeoutCode), std::string(kTimeoutText));
  report_activity(session, envelope, step, timed_out, report++);
  report_failed(session, envelope, std::string(kTimeoutText));
  return std::nullopt;
}

vesk::Result<std::vector<TaskStep>, std::string> TaskRuns::plan(Session& session, const TaskEnvelope& envelope,
                                                                const std::vector<ActionOffer>& offers) {
  const std::string& title = envelope.title;
  if (!envelope.model_planning) return keyword_plan(title, offers, kRulesOnlyPrefix);
  auto model_plan = plan_with_model(session.model(), title, {}, PlanningContext::for_task(offers), kTaskPlanStepLimit);
  // A plan the model did give is final: if validation refuses it, the task fails with that text
  // and the keyword planner is not tried.
  if (model_plan) return validate_task_plan(*model_plan, title, offers);
  vesk::log::info(kTarget, "model unavailable; using rules-only task planning",
                  {{"reason", model_status_text(model_status_of(model_plan.error()))}});
  return keyword_plan(title, offers, kModelFallbackPrefix);
}

void TaskRuns::send_status(Session& session, const TaskEnvelope& envelope, TaskRunStatus status) {
  session.room().send(messages::task_status(std::move(status), envelope.lease, envelope.run_id));
}

void TaskRuns::report_failed(Session& session, const TaskEnvelope& envelope, std::string text) {
  send_status(session, envelope, TaskRunStatus{Kind::Failed, std::move(text)});
}

void TaskRuns::report_cancelled(Session& session, const TaskEnvelope& envelope, std::string text) {
  send_status(session, envelope, TaskRunStatus{Kind::Cancelled, std::move(text)});
}

vesk::Result<bool> TaskRuns::query_cancellation(Session& session, const TaskEnvelope& envelope) {
  // Drawn from the same counter as the action requests.
  const uint64_t sequence = session.next_request_number();
  session.room().send(messages::task_cancellation_query(envelope.lease, sequence, envelope.run_id));
  // No document handler: document events are held with everything else.
  VESK_ASSIGN_OR_RETURN(std::optional<CollabEvent> event,
                        await_answer(session.room(), kTaskCancellationWait,
                                     answer_to(&vesk_collab::TaskCancellationStatus::sequence, sequence), nullptr));
  // An unanswered query is an error, not a "no": otherwise a step could start although the task
  // had been cancelled.
  if (!event) return vesk::Error(std::string(kCancellationUnansweredText));
  const auto& status = *event->get<vesk_collab::TaskCancellationStatus>();
  if (status.error) return vesk::Error(*status.error).context("the broker's task cancellation status");
  return status.cancelled;
}

void TaskRuns::report_activity(Session& session, const TaskEnvelope& envelope, const TaskStep& step,
                               const InvocationState& state, uint64_t report_number) {
  // Sent under the step's resource, not the task's lease and run id; the task shows only through
  // the record's group.
  session.room().send(
      messages::activity(messages::resource_subject(step.application, step.resource_id, step.resource_kind),
                         task_activity_record(session.options().name, envelope, step, state, report_number)));
}

}  // namespace vesk_agent
