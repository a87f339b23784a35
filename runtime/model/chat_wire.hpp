#pragma once
// Translation between the planner's content-block request and response and an
// OpenAI-compatible chat-completions request and response. Tool-call ids
// survive the round trip in both directions; the table of what maps to what is
// in docs/model-gateway.md.

#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_model_gateway {

// The content-block request (as a JSON value) as a chat-completions request.
vesk::Result<vesk::json::Value> to_chat_request(const vesk::json::Value& request);

// A chat-completions response text as a content-block response value:
// {"role": "assistant", "content": [...], "stop_reason": ..., "usage": {...}}.
vesk::Result<vesk::json::Value> from_chat_response(std::string_view body);

}  // namespace vesk_model_gateway
