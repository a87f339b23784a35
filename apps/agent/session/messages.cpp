/*
 * Builds outgoing room messages as plain values; nothing here sends them or keeps state between
 * calls. The small builders feed the general ones: document forms go through document_data, and
 * presence messages pair a subject with a body in awareness. Catalogue, action, outcome and cancel
 * requests are wrapped once more in ActionHostRequest, while the task messages become an
 * OutgoingMessage directly.
 */
#include "apps/agent/session/messages.hpp"

namespace vesk_agent::messages {

using namespace vesk_collab;

// The form number tells the receiver how to read the bytes, and it is not checked against them
// here, so callers do better to use the two wrappers below, which fix it.
OutgoingMessage document_data(uint64_t form, Bytes bytes) { return DocumentData{form, std::move(bytes)}; }
OutgoingMessage whole_document(Bytes saved) { return document_data(kWholeDocument, std::move(saved)); }
OutgoingMessage incremental_changes(Bytes changes) { return document_data(kIncrementalChanges, std::move(changes)); }
OutgoingMessage request_document() { return RequestDocument{}; }

AwarenessSubject block_path(const std::string& block_id) { return AwarenessPath{{kBlockPathRoot, block_id}}; }
AwarenessSubject workspace_subject(const vesk::Uuid& workspace) { return AwarenessWorkspace{workspace.to_string()}; }
AwarenessSubject resource_subject(std::string app, std::string resource_id, std::string resource_kind) {
  return ResourceRef{std::move(app), std::move(resource_id), std::move(resource_kind)};
}

OutgoingMessage awareness(AwarenessSubject subject, AwarenessBody body) {
  return Awareness{std::move(subject), std::move(body)};
}
OutgoingMessage joined(const vesk::Uuid& workspace) { return awareness(workspace_subject(workspace), Joined{}); }
OutgoingMessage cursor_at(const std::string& block_id, uint64_t offset) {
  return awareness(block_path(block_id), CursorAt{offset});
}
// Both offsets go out as given; ordering them and keeping them inside the block's text is up to
// the caller.
OutgoingMessage selection_range(const std::string& block_id, uint64_t start, uint64_t end) {
  return awareness(block_path(block_id), SelectionRange{start, end});
}
OutgoingMessage activity(AwarenessSubject subject, ActivityRecord record) {
  return awareness(std::move(subject), Activity{std::move(record)});
}

OutgoingMessage catalogue_request(uint64_t sequence, std::string cursor, std::optional<std::string> revision) {
  CatalogueQuery q;
  q.cursor = std::move(cursor);
  q.revision = std::move(revision);
  // These three filters are fixed here rather than passed in, so every page of one listing is
  // asked for under the same conditions and only cursor, revision and sequence vary.
  q.max_permission_level = 2;
  q.include_unavailable = false;
  q.admitted_only = true;
  return ActionHostRequest{CatalogueRequest{std::move(q), sequence}};
}

OutgoingMessage action_request(std::string provider, std::string resource_id, std::string action_id,
                               vesk::json::Value arguments, ConfirmationGiven confirmation,
                               InvocationId invocation_id) {
  ActionRequest r;
  r.provider = std::move(provider);
  r.resource_id = std::move(resource_id);
  r.action_id = std::move(action_id);
  r.context = std::nullopt;
  r.input = std::nullopt;
  r.arguments = std::move(arguments);
  r.confirmation = std::move(confirmation);
  r.invocation_id = invocation_id;
  return ActionHostRequest{std::move(r)};
}

OutgoingMessage outcome_query(InvocationId invocation_id) { return ActionHostRequest{OutcomeQuery{invocation_id}}; }
OutgoingMessage cancel_invocation(InvocationId invocation_id) {
  return ActionHostRequest{CancelInvocation{invocation_id}};
}

OutgoingMessage task_status(TaskRunStatus status, std::string lease, uint64_t run_id) {
  // A Started status goes out without text, whatever the caller left in it; the other kinds keep
  // theirs. The status is taken by value, so the caller's copy is untouched.
  if (status.kind == TaskRunStatus::Kind::Started) status.text.clear();
  return TaskStatus{std::move(status), std::move(lease), run_id};
}

OutgoingMessage task_action_request(std::string lease, std::string resource_id, std::string action_id,
                                    vesk::json::Value arguments, uint64_t sequence, InvocationId invocation_id,
                                    uint64_t run_id, uint64_t provider) {
  // The values are matched by position. Sequence, run_id and provider are all uint64_t, and the
  // first three are all strings, so swapping two of a kind would still compile and send a wrong
  // message.
  return TaskActionRequest{std::move(lease),
                           std::move(resource_id),
                           std::move(action_id),
                           std::move(arguments),
                           sequence,
                           invocation_id,
                           run_id,
                           provider};
}

OutgoingMessage task_cancellation_query(std::string lease, uint64_t sequence, uint64_t run_id) {
  return TaskCancellationQuery{std::move(lease), sequence, run_id};
}

}  // namespace vesk_agent::messages
