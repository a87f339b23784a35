#pragma once
// Internal to the chat adapter: what its JSON form takes from the record
// toolkit (runtime/base/json_record.hpp) and what is its own. Its own are the
// field tables (action_json.cpp, work_record_json.cpp, intent.cpp) and its
// error texts: a missing field names its record ("missing field `x`, expected
// struct X"), an array of the wrong length is "invalid length N, expected
// struct X with 2 elements" (or "with 7 to 9 elements" where trailing fields
// have defaults), and an enumeration's object must hold exactly one member.
// It sits above the types it declares the hooks of (field_types.hpp,
// work_record.hpp) and below the sources that define them.

#include <string>

#include "apps/chat/field_types.hpp"
#include "apps/chat/work_record.hpp"
#include "runtime/base/json_record.hpp"

namespace chat {

using vesk::Result;
using vesk::Status;
using JsonReader = vesk::json::Reader;
using JsonToken = vesk::json::Token;

inline constexpr vesk::json::RecordTexts kRecordTexts{
    .long_array = vesk::json::LongArray::InvalidLength, .missing_names_record = true, .length_as_range = true};
// An enumeration whose variants carry nothing: "Name" or {"Name":null}.
extern const vesk::json::EnumTexts kUnitEnumTexts;
// An externally tagged variant with fields: {"Name":{…}}.
extern const vesk::json::EnumTexts kTaggedTexts;

// The hooks of the types the records hold, beside their tables.
VESK_JSON_RECORD_HOOKS(ChannelKind)
VESK_JSON_RECORD_HOOKS(SpanUnit)
VESK_JSON_RECORD_HOOKS(Span)
VESK_JSON_RECORD_HOOKS(ResourceRef)
VESK_JSON_RECORD_HOOKS(Mention)
VESK_JSON_RECORD_HOOKS(Attachment)
VESK_JSON_RECORD_HOOKS(AgentWorkState)
VESK_JSON_RECORD_HOOKS(ReasoningRoute)
VESK_JSON_RECORD_HOOKS(AgentReasoning)
VESK_JSON_RECORD_HOOKS(AgentStepOutcome)
VESK_JSON_RECORD_HOOKS(AgentStep)
VESK_JSON_RECORD_HOOKS(AgentWork)
VESK_JSON_RECORD_HOOKS(StoredAgentTransition)

template <class T>
Result<T> read_whole(std::string_view text) {
  return vesk::json::read_whole<T>(text, kChatJsonMaxDepth);
}
using vesk::json::debug_of;
using vesk::json::write_text;

}  // namespace chat
