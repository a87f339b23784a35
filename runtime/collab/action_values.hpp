#pragma once
// The action framework's values that the room carries: invocation ids, the
// openings of catalogue entries, action contexts, outputs, invocation states
// and host errors. On the wire each travels as its JSON text
// (docs/actions-formats.md), so its shape is defined in one place, by the
// framework; the invocation id travels as its 16 bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/actions/types.hpp"
#include "runtime/base/error.hpp"

namespace vesk_collab {

using vesk_actions::ActionContext;
using vesk_actions::ActionHostError;
using vesk_actions::ActionOpening;
using vesk_actions::ActionOutput;
using vesk_actions::InvocationId;
using vesk_actions::InvocationState;

vesk::Result<InvocationId> invocation_from_bytes(std::span<const uint8_t> bytes);

std::string to_json_text(const ActionOpening& v);
std::string to_json_text(const ActionContext& v);
std::string to_json_text(const ActionOutput& v);
std::string to_json_text(const InvocationState& v);
std::string to_json_text(const ActionHostError& v);

vesk::Result<ActionOpening> opening_from_json_text(std::string_view text);
vesk::Result<ActionContext> context_from_json_text(std::string_view text);
vesk::Result<ActionOutput> output_from_json_text(std::string_view text);
vesk::Result<InvocationState> state_from_json_text(std::string_view text);
vesk::Result<ActionHostError> host_error_from_json_text(std::string_view text);

}  // namespace vesk_collab
