#pragma once
// Agents' work records on the messages of the chat document. A message map
// keeps its record under "work", written in one layout:
//   "transition"  text: the JSON of the StoredAgentTransition (state, since)
//   "reasoning"   text: the JSON of the reasoning, "null" when there is none
//   "trace"       map: step id -> {"present" bool, "sequence" int,
//                 "resource" text, "label" text, "outcome" text (its JSON)}
// and read in two older ones as well: "work" as the JSON text of a whole
// AgentWork; or a work map without a readable "transition" holding a "state"
// map {kind, app, did, about} with "since" beside it, "reasoning" as a map
// {present, route, why}, and trace entries under eight-digit keys whose
// "outcome" is the plain tag word (a refusal's reason in "why"), read as the
// steps "legacy_step_{key}".
//
// Every operation works inside the caller's open transaction and never
// commits. Values are written only where they differ from what is stored, so
// writing the record a message already holds writes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/work_record.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// The id a step read from an eight-digit trace key gets: this prefix, then the key.
inline constexpr std::string_view kLegacyStepPrefix = "legacy_step_";

// The record of a message map: its "work" map, or its "work" text read as an
// AgentWork; nothing otherwise or when that does not read.
std::optional<AgentWork> read_message_work(const crdt::Document& doc, const crdt::ObjId& message);
// The record of a work map; nothing when its state does not read. Steps come
// sorted by sequence, then id bytes, and only those whose "present" is true.
std::optional<AgentWork> read_agent_work(const crdt::Document& doc, const crdt::ObjId& work);

// Writes `work` as the message's record in the current layout: the
// transition and the reasoning when they differ from the stored ones; for
// each step of the trace (steps without an id, or with an eight-digit id,
// which that layout cannot keep, are left out) the fields of its entry that
// differ, with "present" true; and "present" false on every other entry the
// trace map shows, so a trace can shrink. Older steps the new trace keeps
// thus move to entries under their own ids before their eight-digit entries
// are hidden. A "work" value that is not a map is replaced by a new map.
vesk::Status write_agent_work(crdt::Document& doc, const crdt::ObjId& message, const AgentWork& work);

// The SetAgentWork action: finds message `msg` in `channel` (nothing happens
// when there is none), writes `work` unless the message holds an equal
// record, and when `say` is given and not empty puts it into the message's
// text object if that is empty. Gives whether the document changed, or the
// engine's error when a write failed.
vesk::Result<bool> apply_set_agent_work(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                        const AgentWork& work, const std::optional<std::string>& say);

}  // namespace chat
