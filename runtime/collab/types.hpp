#pragma once
// The values of the room: routes, the messages a participant sends
// (`OutgoingMessage`) and the events it receives (`CollabEvent`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/action_values.hpp"

namespace vesk_collab {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kProtocolVersion = 1;

// One participant endpoint of a room: an application package id, an optional
// record, and the room. The whole room has an empty package id and no record.
struct Route {
  std::string app;
  std::optional<std::string> record;
  vesk::Uuid room;

  static Route whole_room(vesk::Uuid room) { return Route{"", std::nullopt, room}; }
  bool is_whole_room() const { return app.empty() && !record; }
  // app="..." record=Some("...") room=...
  std::string display() const;
  bool operator==(const Route&) const = default;
};

// ---- awareness ---------------------------------------------------------------

struct AwarenessPath {
  std::vector<std::string> parts;
  bool operator==(const AwarenessPath&) const = default;
};
struct AwarenessWorkspace {
  std::string workspace;  // the room's UUID, hyphenated
  bool operator==(const AwarenessWorkspace&) const = default;
};
struct ResourceRef {
  std::string app;
  std::string resource_id;
  std::string resource_kind;
  bool operator==(const ResourceRef&) const = default;
};
using AwarenessSubject = std::variant<AwarenessPath, AwarenessWorkspace, ResourceRef>;

// What an activity record says the action touches.
struct NoTarget {
  bool operator==(const NoTarget&) const = default;
};
struct UiElement {
  std::string name;
  bool operator==(const UiElement&) const = default;
};
struct TextSpan {
  std::string text;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const TextSpan&) const = default;
};
struct TextSpans {
  std::string text;
  std::vector<TextSpan> items;
  bool operator==(const TextSpans&) const = default;
};
struct TextOffsets {
  std::string text;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  bool operator==(const TextOffsets&) const = default;
};
struct TextList {
  std::vector<std::string> texts;
  bool operator==(const TextList&) const = default;
};
struct EntryList {
  std::vector<std::string> entries;
  bool operator==(const EntryList&) const = default;
};
struct NumberPair {
  uint64_t first = 0;
  uint64_t second = 0;
  std::optional<std::string> text;
  bool operator==(const NumberPair&) const = default;
};
using ActivityTarget = std::variant<NoTarget, UiElement, TextSpans, TextOffsets, TextList, EntryList, NumberPair>;

struct ActivityWaiting {
  bool operator==(const ActivityWaiting&) const = default;
};
struct ActivityRunning {
  vesk::json::Value progress;
  std::string message;
  bool operator==(const ActivityRunning&) const = default;
};
struct ActivityDone {
  bool operator==(const ActivityDone&) const = default;
};
struct ActivityFailed {
  std::string message;
  std::optional<std::string> code;
  bool operator==(const ActivityFailed&) const = default;
};
struct ActivityCancelled {
  std::optional<std::string> reason;
  bool operator==(const ActivityCancelled&) const = default;
};
using ActivityState = std::variant<ActivityWaiting, ActivityRunning, ActivityDone, ActivityFailed, ActivityCancelled>;

struct IdLabel {
  std::string id;
  std::string label;
  bool operator==(const IdLabel&) const = default;
};
struct ResourceLabel {
  std::string id;
  std::string kind;
  std::string label;
  bool operator==(const ResourceLabel&) const = default;
};
struct GroupLabel {
  std::string id;
  std::string label;
  std::string kind;
  bool operator==(const GroupLabel&) const = default;
};

// One action invocation as the room shows it.
struct ActivityRecord {
  ActivityTarget target;
  ActivityState state;
  std::string actor_name;
  bool actor_is_agent = true;
  std::string action_id;
  std::string action_label;
  std::optional<IdLabel> application;
  ResourceLabel resource;
  std::optional<GroupLabel> group;
  InvocationId invocation_id;
  uint64_t report_number = 0;
  uint16_t format = 1;
  bool operator==(const ActivityRecord&) const = default;
};

struct CursorAt {
  uint64_t offset = 0;
  bool operator==(const CursorAt&) const = default;
};
struct SelectionRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const SelectionRange&) const = default;
};
struct Joined {
  bool operator==(const Joined&) const = default;
};
struct Activity {
  ActivityRecord record;
  bool operator==(const Activity&) const = default;
};
using AwarenessBody = std::variant<CursorAt, SelectionRange, Joined, Activity>;

// ---- outgoing messages -------------------------------------------------------

struct DocumentData {
  uint64_t form = 0;  // 0 the whole saved document, 1 incremental changes
  Bytes bytes;
  bool operator==(const DocumentData&) const = default;
};
struct RequestDocument {
  bool operator==(const RequestDocument&) const = default;
};
struct Awareness {
  AwarenessSubject subject;
  AwarenessBody body;
  bool operator==(const Awareness&) const = default;
};

struct CatalogueQuery {
  std::string cursor;
  std::optional<std::string> revision;
  std::optional<std::string> text_filter;
  std::optional<std::string> application_filter;
  std::optional<std::string> resource_kind_filter;
  uint8_t max_permission_level = 2;
  bool include_unavailable = false;
  bool admitted_only = true;
  bool operator==(const CatalogueQuery&) const = default;
};
struct CatalogueRequest {
  CatalogueQuery query;
  uint64_t sequence = 0;
  bool operator==(const CatalogueRequest&) const = default;
};

struct NoArguments {
  bool operator==(const NoArguments&) const = default;
};
// The arguments of an action request: none, a text, or a JSON object.
using ActionArguments = std::variant<NoArguments, std::string, vesk::json::Value>;

struct NotConfirmed {
  bool operator==(const NotConfirmed&) const = default;
};
struct Confirmed {
  bool operator==(const Confirmed&) const = default;
};
struct ConfirmationPhrase {
  std::string phrase;
  bool operator==(const ConfirmationPhrase&) const = default;
};
using ConfirmationGiven = std::variant<NotConfirmed, Confirmed, ConfirmationPhrase>;

struct ActionRequest {
  std::string provider;
  std::string resource_id;
  std::string action_id;
  std::optional<ActionContext> context;
  std::optional<std::string> input;  // a produced-content reference
  ActionArguments arguments;
  ConfirmationGiven confirmation;
  InvocationId invocation_id;
  bool operator==(const ActionRequest&) const = default;
};
struct OutcomeQuery {
  InvocationId invocation_id;
  bool operator==(const OutcomeQuery&) const = default;
};
struct CancelInvocation {
  InvocationId invocation_id;
  bool operator==(const CancelInvocation&) const = default;
};
using ActionHostRequest = std::variant<CatalogueRequest, ActionRequest, OutcomeQuery, CancelInvocation>;

struct TaskRunStatus {
  enum class Kind : uint8_t { Started, Progress, Completed, Failed, Cancelled };
  Kind kind = Kind::Started;
  std::string text;  // empty for Started
  bool operator==(const TaskRunStatus&) const = default;
};
struct TaskStatus {
  TaskRunStatus status;
  std::string lease;
  uint64_t run_id = 0;
  bool operator==(const TaskStatus&) const = default;
};
struct TaskActionRequest {
  std::string lease;
  std::string resource_id;
  std::string action_id;
  vesk::json::Value arguments;
  uint64_t sequence = 0;
  InvocationId invocation_id;
  uint64_t run_id = 0;
  uint64_t provider = 0;
  bool operator==(const TaskActionRequest&) const = default;
};
struct TaskCancellationQuery {
  std::string lease;
  uint64_t sequence = 0;
  uint64_t run_id = 0;
  bool operator==(const TaskCancellationQuery&) const = default;
};

using OutgoingMessage = std::variant<DocumentData, RequestDocument, Awareness, ActionHostRequest, TaskStatus,
                                     TaskActionRequest, TaskCancellationQuery>;

// The kind's name as documented ("DocumentData", "CatalogueRequest", ...).
std::string_view kind_name(const OutgoingMessage& message);
// Action-host requests and task messages are for the broker alone: their
// arguments can be private, so they are never relayed to other participants.
bool is_for_broker(const OutgoingMessage& message);

// ---- events ------------------------------------------------------------------

// Who a received frame comes from, as the broker stamped it: the broker itself,
// or a participant with the route it connected with. No participant can write
// another's route or pass as the broker.
struct Sender {
  bool broker = true;
  std::string participant_id;
  std::string participant_kind;
  Route route;
  bool operator==(const Sender&) const = default;
};

// Another participant asks for a document; `route` is the asking route.
struct DocumentRequest {
  Route route;
  bool operator==(const DocumentRequest&) const = default;
};
struct DocumentEvent {
  uint64_t form = 0;
  Bytes bytes;
  bool operator==(const DocumentEvent&) const = default;
};
struct AwarenessEvent {
  Awareness awareness;
  bool operator==(const AwarenessEvent&) const = default;
};

struct CatalogueEntry {
  std::string provider;
  std::string application;
  std::optional<ActionOpening> opening;
  bool operator==(const CatalogueEntry&) const = default;
};
// One catalogue page; the session's whole catalogue has the same shape.
struct CataloguePage {
  std::string revision;
  std::vector<CatalogueEntry> entries;
  std::vector<std::string> providers;
  std::string cursor;  // empty on the last page
  bool last_page = false;
  bool restart = false;
  bool operator==(const CataloguePage&) const = default;
};
struct CatalogueAnswer {
  uint64_t sequence = 0;
  std::variant<CataloguePage, ActionHostError> result;
  bool operator==(const CatalogueAnswer&) const = default;
};

struct ActionAdmitted {
  bool operator==(const ActionAdmitted&) const = default;
};
struct ActionFinished {
  ActionOutput output;
  bool operator==(const ActionFinished&) const = default;
};
struct ActionFailed {
  std::string code;
  std::string message;
  bool operator==(const ActionFailed&) const = default;
};
struct ActionCancelled {
  std::optional<std::string> reason;
  bool operator==(const ActionCancelled&) const = default;
};
struct ActionAnswer {
  InvocationId invocation_id;
  std::variant<ActionAdmitted, ActionFinished, ActionFailed, ActionHostError, ActionCancelled> result;
  bool operator==(const ActionAnswer&) const = default;
};
struct OutcomeEvent {
  InvocationId invocation_id;
  std::optional<InvocationState> state;  // none: the host no longer knows it
  bool operator==(const OutcomeEvent&) const = default;
};
struct CancelAcknowledged {
  InvocationId invocation_id;
  bool operator==(const CancelAcknowledged&) const = default;
};

struct TaskEnvelope {
  uint16_t version = 1;
  uint64_t run_id = 0;
  std::string id;
  std::string title;
  std::string lease;
  std::string action_context;  // JSON text; the receiver reads it
  bool model_planning = false;
  bool operator==(const TaskEnvelope&) const = default;
};
struct TaskRunEvent {
  TaskEnvelope envelope;
  bool operator==(const TaskRunEvent&) const = default;
};

struct TaskAnswerError {
  std::string text;
  bool operator==(const TaskAnswerError&) const = default;
};
struct TaskRefused {
  std::optional<std::string> text;
  bool operator==(const TaskRefused&) const = default;
};
struct TaskActionAnswer {
  uint64_t sequence = 0;
  std::variant<TaskAnswerError, TaskRefused, InvocationState> result;
  bool operator==(const TaskActionAnswer&) const = default;
};
struct TaskCancellationStatus {
  uint64_t sequence = 0;
  std::optional<std::string> error;  // when set, `cancelled` means nothing
  bool cancelled = false;
  bool operator==(const TaskCancellationStatus&) const = default;
};

// The connection failed, or the broker reported a fault.
struct ErrorEvent {
  vesk::Error error;
  bool operator==(const ErrorEvent&) const = default;
};

// A snapshot (the saved bytes of a document) or incremental change bytes.
struct Snapshot {
  Bytes bytes;
  bool operator==(const Snapshot&) const = default;
};
struct Changes {
  Bytes bytes;
  bool operator==(const Changes&) const = default;
};
using DocumentMutation = std::variant<Snapshot, Changes>;

struct DocumentMutationError {
  std::string message;
  std::string display() const { return message; }
  bool operator==(const DocumentMutationError&) const = default;
};

struct CollabEvent {
  using Kind = std::variant<DocumentRequest, DocumentEvent, AwarenessEvent, CatalogueAnswer, ActionAnswer, OutcomeEvent,
                            CancelAcknowledged, TaskRunEvent, TaskActionAnswer, TaskCancellationStatus, ErrorEvent>;
  Sender from;
  Kind kind;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }

  // The mutation a document event carries: a snapshot (form 0), changes
  // (form 1), nothing (not a document event, or no bytes), or an error for a
  // form this side does not know.
  vesk::Result<std::optional<DocumentMutation>, DocumentMutationError> document_mutation() const;

  static CollabEvent error(vesk::Error e) { return CollabEvent{Sender{}, ErrorEvent{std::move(e)}}; }
  bool operator==(const CollabEvent&) const = default;
};

std::string_view kind_name(const CollabEvent& event);

}  // namespace vesk_collab
