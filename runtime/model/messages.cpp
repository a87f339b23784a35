/*
 * Converts content-block requests and responses between JSON and typed values, in both directions.
 * The *_from_json functions work from the outside in, request to messages to blocks, and give up
 * at the first error, so a caller gets a whole value or none. The to_json overloads mirror them
 * and cannot report an error. block_from_json and BlockWriter are the pair that must agree on each
 * block type; a type they don't know travels through as raw JSON.
 */
#include "runtime/model/messages.hpp"

#include <fmt/format.h>

namespace vesk_model_gateway {

using vesk::Error;
using vesk::Result;

namespace {

using vesk::json::member;
using vesk::json::string_member;

// A missing member, a negative number, a fraction and a text all give nullopt, so the caller picks
// the fallback.
std::optional<uint64_t> unsigned_member(const Value& obj, std::string_view name) {
  const Value* v = member(obj, name);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

// A text, or a list of text blocks joined: both forms are allowed for system
// prompts and tool results.
Result<std::string> text_of(const Value& v, std::string_view what) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out;
    for (const auto& b : v) {
      // Texts are joined with no separator, so blocks "ab" and "cd" become "abcd". One block
      // without a text fails the whole value, and an empty list gives an empty text.
      const std::string* t = string_member(b, "text");
      if (!t) return Error(fmt::format("{} holds a block that is not text", what));
      out += *t;
    }
    return out;
  }
  return Error(fmt::format("{} is not text", what));
}

// Visitor for std::visit: a new block type in the variant needs an overload here or the code will
// not compile.
struct BlockWriter {
  Value operator()(const TextBlock& b) const { return Value{{"type", "text"}, {"text", b.text}}; }
  Value operator()(const ToolUseBlock& b) const {
    return Value{{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", b.input}};
  }
  Value operator()(const ToolResultBlock& b) const {
    Value v{{"type", "tool_result"}, {"tool_use_id", b.tool_use_id}, {"content", b.content}};
    // Left out when false, which block_from_json reads back as false.
    if (b.is_error) v["is_error"] = true;
    return v;
  }
  Value operator()(const OtherBlock& b) const { return b.raw; }
};

// Keeps the order of the blocks; one bad block discards those already read.
Result<std::vector<ContentBlock>> blocks_from_json(const Value& v) {
  std::vector<ContentBlock> out;
  for (const auto& b : v) {
    VESK_ASSIGN_OR_RETURN(ContentBlock block, block_from_json(b));
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace

std::string_view role_name(Role role) { return role == Role::Assistant ? "assistant" : "user"; }

Message Message::user(std::string text) { return Message{Role::User, std::move(text)}; }
Message Message::user(std::vector<ContentBlock> blocks) { return Message{Role::User, std::move(blocks)}; }
Message Message::assistant(std::vector<ContentBlock> blocks) {
  return Message{Role::Assistant, std::move(blocks)};
}

// Returns copies in the order the model gave them, so the result stays valid after the response is
// gone.
std::vector<ToolUseBlock> ModelResponse::tool_uses() const {
  std::vector<ToolUseBlock> out;
  for (const auto& b : content)
    if (const auto* t = std::get_if<ToolUseBlock>(&b)) out.push_back(*t);
  return out;
}

Value to_json(const ContentBlock& block) { return std::visit(BlockWriter{}, block); }

Value to_json(const std::vector<ContentBlock>& blocks) {
  // Starts as an array so that no blocks gives [] and not null.
  Value out = Value::array();
  for (const auto& b : blocks) out.push_back(to_json(b));
  return out;
}

Value to_json(const Message& message) {
  Value v{{"role", role_name(message.role)}};
  // Plain text stays a string and is not wrapped in a text block, so a message is written in the
  // form it was read in.
  if (const auto* s = std::get_if<std::string>(&message.content)) {
    v["content"] = *s;
  } else {
    v["content"] = to_json(std::get<std::vector<ContentBlock>>(message.content));
  }
  return v;
}

Value to_json(const ToolDefinition& tool) {
  return Value{{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.input_schema}};
}

Value to_json(const ModelRequest& request) {
  Value v = Value::object();
  v["model"] = request.model;
  v["max_tokens"] = request.max_tokens;
  // An empty system prompt is left out, while tools and messages are written even when empty, as
  // [].
  if (!request.system.empty()) v["system"] = request.system;
  Value tools = Value::array();
  for (const auto& t : request.tools) tools.push_back(to_json(t));
  v["tools"] = std::move(tools);
  Value messages = Value::array();
  for (const auto& m : request.messages) messages.push_back(to_json(m));
  v["messages"] = std::move(messages);
  return v;
}

// The role is fixed here and response_from_json does not look at it; stop_reason and usage appear
// only when they are set.
Value to_json(const ModelResponse& response) {
  Value v{{"role", "assistant"}, {"content", to_json(response.content)}};
  if (response.stop_reason) v["stop_reason"] = *response.stop_reason;
  if (response.usage)
    v["usage"] = Value{{"input_tokens", response.usage->input_tokens},
                       {"output_tokens", response.usage->output_tokens}};
  return v;
}

// The type decides which members are required. Known types are rebuilt from the members named
// here, so extra members on them are dropped, whereas an unknown type keeps its whole JSON.
Result<ContentBlock> block_from_json(const Value& v) {
  const std::string* type = string_member(v, "type");
  if (!type) return Error("a content block has no type");
  if (*type == "text") {
    const std::string* text = string_member(v, "text");
    if (!text) return Error("a text block has no text");
    return ContentBlock{TextBlock{*text}};
  }
  if (*type == "tool_use") {
    const std::string* id = string_member(v, "id");
    if (!id) return Error("a tool_use block has no id");
    const std::string* name = string_member(v, "name");
    if (!name) return Error("a tool_use block has no name");
    // A missing input becomes {}, but one that is present is taken as it stands, whatever its JSON
    // kind.
    const Value* input = member(v, "input");
    return ContentBlock{ToolUseBlock{*id, *name, input ? *input : Value::object()}};
  }
  if (*type == "tool_result") {
    const std::string* id = string_member(v, "tool_use_id");
    if (!id) return Error("a tool_result block has no tool_use_id");
    ToolResultBlock b{*id, "", false};
    // Content given as a list is flattened to one text, so writing the block again yields a
    // string. A list holding a block without text, such as an image, is an error.
    if (const Value* c = member(v, "content"); c && !c->is_null()) {
      VESK_ASSIGN_OR_RETURN(b.content, text_of(*c, "a tool_result's content"));
    }
    // A value that is not a boolean is ignored and the result counts as no error.
    if (const Value* e = member(v, "is_error"); e && e->is_boolean()) b.is_error = e->get<bool>();
    return ContentBlock{std::move(b)};
  }
  return ContentBlock{OtherBlock{v}};
}

Result<Message> message_from_json(const Value& v) {
  const std::string* role = string_member(v, "role");
  Message m;
  if (role && *role == "user") {
    m.role = Role::User;
  } else if (role && *role == "assistant") {
    m.role = Role::Assistant;
  } else {
    // Also reached when the role is missing or not a text, as with a system role inside the list
    // of messages.
    return Error("a message's role is neither user nor assistant");
  }
  const Value* c = member(v, "content");
  if (c && c->is_string()) {
    m.content = c->get<std::string>();
  } else if (c && c->is_array()) {
    VESK_ASSIGN_OR_RETURN(auto blocks, blocks_from_json(*c));
    m.content = std::move(blocks);
  } else {
    return Error("a message's content is neither text nor a list of blocks");
  }
  return m;
}

// Only the name is required. A description that is not text is ignored, and a missing schema
// becomes {}.
Result<ToolDefinition> tool_from_json(const Value& v) {
  const std::string* name = string_member(v, "name");
  if (!name) return Error("a tool has no name");
  ToolDefinition t{*name, "", Value::object()};
  if (const std::string* d = string_member(v, "description")) t.description = *d;
  if (const Value* s = member(v, "input_schema")) t.input_schema = *s;
  return t;
}

Result<ModelRequest> request_from_json(const Value& v) {
  if (!v.is_object()) return Error("the request is not a JSON object");
  ModelRequest r;
  const std::string* model = string_member(v, "model");
  if (!model) return Error("the request names no model");
  r.model = *model;
  if (const Value* mt = member(v, "max_tokens")) {
    // The range is checked before the cast, which would turn 4294967296 into 0; 4294967295 is the
    // largest value accepted. A null is refused here, although system and tools treat null as
    // absent.
    if (!mt->is_number_unsigned() || mt->get<uint64_t>() > UINT32_MAX)
      return Error("the request's max_tokens is not a count");
    r.max_tokens = static_cast<uint32_t>(mt->get<uint64_t>());
  }
  if (const Value* s = member(v, "system"); s && !s->is_null()) {
    VESK_ASSIGN_OR_RETURN(r.system, text_of(*s, "the system prompt"));
  }
  if (const Value* tools = member(v, "tools"); tools && !tools->is_null()) {
    if (!tools->is_array()) return Error("the request's tools are not a list");
    for (const auto& t : *tools) {
      VESK_ASSIGN_OR_RETURN(ToolDefinition def, tool_from_json(t));
      r.tools.push_back(std::move(def));
    }
  }
  const Value* messages = member(v, "messages");
  // The list must be there but may be empty; no rule on the order of roles is applied.
  if (!messages || !messages->is_array()) return Error("the request has no list of messages");
  for (const auto& m : *messages) {
    VESK_ASSIGN_OR_RETURN(Message msg, message_from_json(m));
    r.messages.push_back(std::move(msg));
  }
  return r;
}

Result<ModelResponse> response_from_json(const Value& v) {
  if (!v.is_object()) return Error("the response is not a JSON object");
  const Value* content = member(v, "content");
  if (!content || !content->is_array()) return Error("the response has no content blocks");
  ModelResponse r;
  VESK_ASSIGN_OR_RETURN(r.content, blocks_from_json(*content));
  if (const std::string* s = string_member(v, "stop_reason")) r.stop_reason = *s;
  if (const Value* u = member(v, "usage"); u && u->is_object()) {
    // A count that is missing or unusable becomes 0: {"output_tokens": 7} gives 0 and 7. Without a
    // usage object, usage stays unset, so "not reported" differs from zero.
    r.usage = Usage{unsigned_member(*u, "input_tokens").value_or(0),
                    unsigned_member(*u, "output_tokens").value_or(0)};
  }
  return r;
}

// Text that is not JSON and JSON that is not a response both come back as an error in the same
// Result.
Result<ModelResponse> parse_response(std::string_view text) {
  VESK_ASSIGN_OR_RETURN(Value v, vesk::json::parse(text));
  return response_from_json(v);
}

}  // namespace vesk_model_gateway
