#pragma once
// Everything the agent says to the room, built whole: one function per kind
// of outgoing message, with the fields in the order the message declares them.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/json.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent::messages {

using vesk_collab::ActivityRecord;
using vesk_collab::AwarenessBody;
using vesk_collab::AwarenessSubject;
using vesk_collab::Bytes;
using vesk_collab::ConfirmationGiven;
using vesk_collab::InvocationId;
using vesk_collab::OutgoingMessage;
using vesk_collab::TaskRunStatus;

inline constexpr uint64_t kWholeDocument = 0;
inline constexpr uint64_t kIncrementalChanges = 1;
inline constexpr const char* kBlockPathRoot = "wp_block";

// ---- document data ----
OutgoingMessage document_data(uint64_t form, Bytes bytes);
OutgoingMessage whole_document(Bytes saved);
OutgoingMessage incremental_changes(Bytes changes);
OutgoingMessage request_document();

// ---- awareness ----
// The path ("wp_block", block id) naming one block of the word-processor document.
AwarenessSubject block_path(const std::string& block_id);
// The workspace, as the text of its UUID, hyphenated and lower case.
AwarenessSubject workspace_subject(const vesk::Uuid& workspace);
AwarenessSubject resource_subject(std::string app, std::string resource_id, std::string resource_kind);

OutgoingMessage awareness(AwarenessSubject subject, AwarenessBody body);
OutgoingMessage joined(const vesk::Uuid& workspace);
OutgoingMessage cursor_at(const std::string& block_id, uint64_t offset);
OutgoingMessage selection_range(const std::string& block_id, uint64_t start, uint64_t end);
OutgoingMessage activity(AwarenessSubject subject, ActivityRecord record);

// ---- action-host requests ----
// A catalogue page request: no text filter, no optional filters, permission
// level 2, unavailable actions left out, admitted actions only.
OutgoingMessage catalogue_request(uint64_t sequence, std::string cursor, std::optional<std::string> revision);
// The agent's brokered request: no context, no produced input, the JSON
// arguments as bound.
OutgoingMessage action_request(std::string provider, std::string resource_id, std::string action_id,
                               vesk::json::Value arguments, ConfirmationGiven confirmation, InvocationId invocation_id);
OutgoingMessage outcome_query(InvocationId invocation_id);
OutgoingMessage cancel_invocation(InvocationId invocation_id);

// ---- task runs ----
OutgoingMessage task_status(TaskRunStatus status, std::string lease, uint64_t run_id);
OutgoingMessage task_action_request(std::string lease, std::string resource_id, std::string action_id,
                                    vesk::json::Value arguments, uint64_t sequence, InvocationId invocation_id,
                                    uint64_t run_id, uint64_t provider);
OutgoingMessage task_cancellation_query(std::string lease, uint64_t sequence, uint64_t run_id);

}  // namespace vesk_agent::messages
