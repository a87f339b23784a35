#pragma once
// The model request and response as the planner speaks them: messages of
// content blocks (text, tool use, tool results), tool definitions, and a
// response of content blocks with a stop reason. The JSON forms, member by
// member and in order, are in docs/model-gateway.md; `to_json` writes exactly
// those, and the readers accept them back (any member order, unknown members
// skipped, unknown block types kept as they are).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_model_gateway {

using vesk::json::Value;

struct TextBlock {
  std::string text;
  bool operator==(const TextBlock&) const = default;
};

struct ToolUseBlock {
  std::string id;
  std::string name;
  Value input = Value::object();  // any JSON value, as the model gave it
  bool operator==(const ToolUseBlock&) const = default;
};

struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;  // written only when set
  bool operator==(const ToolResultBlock&) const = default;
};

// A block of any other type, carried unchanged.
struct OtherBlock {
  Value raw;
  bool operator==(const OtherBlock&) const = default;
};

using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock, OtherBlock>;

enum class Role : uint8_t { User, Assistant };
std::string_view role_name(Role role);

struct Message {
  Role role = Role::User;
  // A plain text, or a list of blocks.
  std::variant<std::string, std::vector<ContentBlock>> content;

  static Message user(std::string text);
  static Message user(std::vector<ContentBlock> blocks);
  static Message assistant(std::vector<ContentBlock> blocks);

  bool operator==(const Message&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  Value input_schema = Value::object();
  bool operator==(const ToolDefinition&) const = default;
};

struct ModelRequest {
  std::string model;
  uint32_t max_tokens = 4096;
  std::string system;  // not written when empty
  std::vector<ToolDefinition> tools;
  std::vector<Message> messages;
  bool operator==(const ModelRequest&) const = default;
};

struct Usage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  bool operator==(const Usage&) const = default;
};

// Stop reasons as they appear in responses; others are carried as given.
inline constexpr std::string_view kStopEndTurn = "end_turn";
inline constexpr std::string_view kStopToolUse = "tool_use";
inline constexpr std::string_view kStopMaxTokens = "max_tokens";
inline constexpr std::string_view kStopRefusal = "refusal";

struct ModelResponse {
  std::vector<ContentBlock> content;
  std::optional<std::string> stop_reason;
  std::optional<Usage> usage;

  bool refused() const { return stop_reason && *stop_reason == kStopRefusal; }
  std::vector<ToolUseBlock> tool_uses() const;

  bool operator==(const ModelResponse&) const = default;
};

Value to_json(const ContentBlock& block);
Value to_json(const std::vector<ContentBlock>& blocks);
Value to_json(const Message& message);
Value to_json(const ToolDefinition& tool);
// {"model", "max_tokens", "system", "tools", "messages"} in that order.
Value to_json(const ModelRequest& request);
// {"role": "assistant", "content", "stop_reason", "usage"}; absent parts left out.
Value to_json(const ModelResponse& response);

vesk::Result<ContentBlock> block_from_json(const Value& value);
vesk::Result<Message> message_from_json(const Value& value);
vesk::Result<ToolDefinition> tool_from_json(const Value& value);
vesk::Result<ModelRequest> request_from_json(const Value& value);
vesk::Result<ModelResponse> response_from_json(const Value& value);
// A response text as plan() gives it, read with the strict reader.
vesk::Result<ModelResponse> parse_response(std::string_view text);

}  // namespace vesk_model_gateway
