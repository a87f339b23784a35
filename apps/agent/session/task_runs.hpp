#pragma once
// Task-runs mode: instead of watching a document, the agent waits for task
// runs the broker addresses to it, plans each task from its title with only
// the brokered actions the room's hosts offer, has the broker run each planned
// action, follows every action to a terminal state, and reports the task's
// progress and end back to the broker. One task at a time; only an error ends
// the mode.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/task_checks.hpp"
#include "apps/agent/session/offers.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent {

class Session;

using vesk_collab::TaskEnvelope;
using vesk_collab::TaskRunStatus;

inline constexpr uint16_t kTaskEnvelopeVersion = 1;
inline constexpr size_t kMaxTaskIdBytes = 256;
inline constexpr size_t kMaxTaskTitleBytes = 4096;
inline constexpr size_t kMaxTaskLeaseBytes = 128;
inline constexpr size_t kTaskPlanStepLimit = 8;

inline constexpr vesk::Duration kTaskLoopWait = std::chrono::milliseconds(100);
inline constexpr vesk::Duration kTaskActionAnswerWait = std::chrono::seconds(10);
inline constexpr vesk::Duration kTaskActionFollow = std::chrono::seconds(30);
inline constexpr vesk::Duration kTaskCancellationWait = std::chrono::seconds(5);

// The texts the mode reports.
inline constexpr std::string_view kBadVersionText = "The task envelope has an unsupported version or empty run id";
inline constexpr std::string_view kBadFieldsText = "The task envelope has an invalid id, title, or lease";
inline constexpr std::string_view kBadContextText = "The task has an invalid action context";
inline constexpr std::string_view kUnboundContextText = "The task action context does not bind this task title and id";
inline constexpr std::string_view kReviewingText = "Reviewing the permission-filtered action catalogue";
inline constexpr std::string_view kCancelledBeforePlanning = "Cancelled before planning";
inline constexpr std::string_view kCancelledBeforeNextAction = "Cancelled before the next action";
inline constexpr std::string_view kCancelledWhileRunning = "Cancelled while an action was running";
inline constexpr std::string_view kCancelledFromTaskCenter = "Cancelled from Task Center";
inline constexpr std::string_view kEmptyPlanText = "No permitted live action can complete this task";
inline constexpr std::string_view kModelFallbackPrefix = "Model fallback could not choose an action: ";
inline constexpr std::string_view kRulesOnlyPrefix = "Rules-only planner could not choose an action: ";
inline constexpr std::string_view kActionUnansweredText = "the broker did not answer the task action request";
inline constexpr std::string_view kCancellationUnansweredText = "the broker did not answer task cancellation status";
inline constexpr std::string_view kTimeoutCode = "timeout";
inline constexpr std::string_view kTimeoutText = "Task action did not reach a terminal state before its deadline";

// The refusal text of the first envelope check that fails, in the order:
// version and run id, the id, title and lease bounds, the action context
// reading, the context binding the task. None: the envelope is accepted.
std::optional<std::string> refuse_envelope(const TaskEnvelope& envelope);

// The envelope's action context read again, and its group; none when it
// does not read or has no group.
std::optional<vesk_actions::ActionGroup> envelope_group(const TaskEnvelope& envelope);

// The offers an unattended task may use: the catalogue's brokered offers that
// ask for no confirmation, in catalogue order.
std::vector<ActionOffer> task_offers(std::span<const vesk_collab::CatalogueEntry> entries);

// "Running {n}/{total} · {label}".
std::string running_text(size_t n, size_t total, std::string_view action_label);
// "Completed {n} broker-approved action(s)".
std::string completed_text(size_t n);

// What an activity record says a task step touches: a user-interface element
// for a "ui:" resource id, the resource id as the one entry of a list for a
// resource kind naming an entry or a file, nothing otherwise.
vesk_collab::ActivityTarget task_activity_target(const TaskStep& step);
// The record's state for an invocation state.
vesk_collab::ActivityState activity_state_of(const vesk_actions::InvocationState& state);
// The activity record of one brokered step of a task.
vesk_collab::ActivityRecord task_activity_record(const std::string& agent_name, const TaskEnvelope& envelope,
                                                 const TaskStep& step, const vesk_actions::InvocationState& state,
                                                 uint64_t report_number);

class TaskRuns {
 public:
  // The mode: waits for task runs and handles each; returns only the error
  // that ends it.
  static vesk::Error run(Session& session);
  // One pass of the loop: takes at most one room event within 100 ms; a task
  // run is handled whole, any other event dropped unread. An error ends the mode.
  static vesk::Status serve_once(Session& session);
  // Steps 2 to 8 for one task run: checks, acceptance, planning, the steps and
  // the end report. An error ends the mode; a failed or cancelled task is not
  // an error.
  static vesk::Status handle(Session& session, const TaskEnvelope& envelope);

  static void send_status(Session& session, const TaskEnvelope& envelope, TaskRunStatus status);
  static void report_failed(Session& session, const TaskEnvelope& envelope, std::string text);
  static void report_cancelled(Session& session, const TaskEnvelope& envelope, std::string text);
  // Whether the broker says the task was cancelled, answered within 5 s.
  // Document events meanwhile are held, not applied, and put back with the
  // other events when the wait ends.
  static vesk::Result<bool> query_cancellation(Session& session, const TaskEnvelope& envelope);
  static void report_activity(Session& session, const TaskEnvelope& envelope, const TaskStep& step,
                              const vesk_actions::InvocationState& state, uint64_t report_number);

  // Step n of `total`: the cancellation check, the previous step's content,
  // the request, the broker's answer within 10 s, then following the action
  // for up to 30 s. The action's output when it completed; none when the task
  // ended with it (its failed or cancelled status already sent). An error ends
  // the mode. Document events are applied while it waits for the broker's
  // answer, an outcome or a cancel acknowledgement, and held while it waits for
  // a cancellation status.
  static vesk::Result<std::optional<PreviousResult>> run_step(Session& session, const TaskEnvelope& envelope,
                                                              const TaskStep& step, size_t n, size_t total,
                                                              const std::optional<PreviousResult>& previous);

  // The task's plan, or the text it is refused with. Planning with the model
  // first when the envelope asks for it, else (and when the model gives no
  // plan) with the keyword planner.
  static vesk::Result<std::vector<TaskStep>, std::string> plan(Session& session, const TaskEnvelope& envelope,
                                                               const std::vector<ActionOffer>& offers);
};

}  // namespace vesk_agent
