/*
 * Rewrites JSON values between two message forms, and sends nothing itself. On the way out,
 * to_chat_request copies the settings, then hands each message to assistant_message or
 * user_messages by its role, since one user message may become several. On the way back,
 * from_chat_response gathers text, refusal and tool calls into one list of blocks, in that order.
 * A failure at any step ends the whole translation with an error, so no half-written request or
 * response is returned.
 */
#include "runtime/model/chat_wire.hpp"

#include <fmt/format.h>

#include "runtime/base/text.hpp"
#include "runtime/base/uuid.hpp"

namespace vesk_model_gateway {

using vesk::Error;
using vesk::Result;
using vesk::json::Value;

namespace {

using vesk::json::member;
using vesk::json::string_member;

// Text blocks joined with line breaks; a plain text as it is.
Result<std::string> joined_text(const Value& content, std::string_view what) {
  // Null counts as no text rather than as an error, so a tool result with null content becomes an
  // empty one.
  if (content.is_null()) return std::string();
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return Error(fmt::format("{} is neither text nor a list of blocks", what));
  std::string out;
  for (const auto& b : content) {
    const std::string* type = string_member(b, "type");
    if (!type || *type != "text") continue;
    const std::string* t = string_member(b, "text");
    if (!t) return Error(fmt::format("{} holds a text block without text", what));
    // Tests the text so far, not the number of blocks, so leading empty blocks add no line break:
    // "", "a", "b" gives "a\nb".
    if (!out.empty()) out += '\n';
    out += *t;
  }
  return out;
}

// Folds all blocks into a single message: the texts joined in "content", the tool calls listed in
// "tool_calls". How text and calls were interleaved is lost.
Result<Value> assistant_message(const Value& content, size_t index) {
  Value msg{{"role", "assistant"}};
  if (content.is_string()) {
    msg["content"] = content;
    return msg;
  }
  if (!content.is_array()) return Error(fmt::format("message {} has no content", index + 1));
  std::string text;
  // Kept apart from text.empty() so that a lone empty text block gives "" as content, while no
  // text block at all gives null. It also means an empty first block is still followed by a line
  // break.
  bool any_text = false;
  Value calls = Value::array();
  for (const auto& b : content) {
    const std::string* type = string_member(b, "type");
    if (!type) continue;
    if (*type == "text") {
      const std::string* t = string_member(b, "text");
      // A text block without text is passed over here, where joined_text makes it an error.
      if (!t) continue;
      if (any_text) text += '\n';
      text += *t;
      any_text = true;
    } else if (*type == "tool_use") {
      const std::string* id = string_member(b, "id");
      const std::string* name = string_member(b, "name");
      if (!id || !name) return Error(fmt::format("message {} holds a tool call without an id or a name", index + 1));
      const Value* input = member(b, "input");
      // The chat form carries arguments as a string of JSON, so the input is serialised rather
      // than nested: {"a": 1} travels as the text "{\"a\":1}". A call without input gets "{}".
      calls.push_back(Value{
          {"id", *id},
          {"type", "function"},
          {"function", Value{{"name", *name}, {"arguments", vesk::json::write(input ? *input : Value::object())}}}});
    }
    // Any other block (thoughts, images) has no place in this form.
  }
  msg["content"] = any_text ? Value(text) : Value(nullptr);
  // The member is left out, not written as an empty list, when the message calls no tool.
  if (!calls.empty()) msg["tool_calls"] = std::move(calls);
  return msg;
}

// A user message: every tool result becomes a "tool" message, in order, and
// the text blocks one user message after them.
Result<std::vector<Value>> user_messages(const Value& content, size_t index) {
  std::vector<Value> out;
  if (content.is_string()) {
    out.push_back(Value{{"role", "user"}, {"content", content}});
    return out;
  }
  if (!content.is_array()) return Error(fmt::format("message {} has no content", index + 1));
  std::string text;
  bool any_text = false;
  for (const auto& b : content) {
    const std::string* type = string_member(b, "type");
    if (!type) continue;
    if (*type == "tool_result") {
      const std::string* id = string_member(b, "tool_use_id");
      if (!id) return Error(fmt::format("message {} holds a tool result without a tool_use_id", index + 1));
      // Stays empty when the block has no content, so the call is still answered by a "tool"
      // message.
      std::string result;
      if (const Value* c = member(b, "content")) {
        VESK_ASSIGN_OR_RETURN(result, joined_text(*c, "a tool result's content"));
      }
      // The "tool" message built below has no error member, so a failure is marked in the text
      // itself: "not found" becomes "error: not found". An is_error that is not a boolean is
      // ignored.
      if (const Value* e = member(b, "is_error"); e && e->is_boolean() && e->get<bool>()) result = "error: " + result;
      out.push_back(Value{{"role", "tool"}, {"tool_call_id", *id}, {"content", result}});
    } else if (*type == "text") {
      const std::string* t = string_member(b, "text");
      if (!t) continue;
      if (any_text) text += '\n';
      text += *t;
      any_text = true;
    }
  }
  // Content with neither text nor tool results leaves the list empty, and the caller then adds no
  // message at all.
  if (any_text) out.push_back(Value{{"role", "user"}, {"content", text}});
  return out;
}

// Stands in when a response's call has a missing or empty id; the tool result that follows needs
// an id to name in tool_use_id.
std::string made_up_call_id() { return "call_" + vesk::Uuid::new_v4().simple(); }

// A reason not listed here passes through unchanged, so callers can meet values outside the four
// mapped ones.
std::string stop_reason_for(const std::string& finish) {
  if (finish == "content_filter") return "refusal";
  if (finish == "tool_calls" || finish == "function_call") return "tool_use";
  if (finish == "stop") return "end_turn";
  if (finish == "length") return "max_tokens";
  return finish;
}

}  // namespace

// Builds the result from an empty object, so a request member not named here is dropped. Values
// such as the model and max_tokens are copied without a check of their type.
Result<Value> to_chat_request(const Value& request) {
  if (!request.is_object()) return Error("the request is not a JSON object");
  Value out = Value::object();
  if (const Value* m = member(request, "model")) out["model"] = *m;
  if (const Value* mt = member(request, "max_tokens")) out["max_tokens"] = *mt;
  for (const char* name : {"temperature", "top_p"})
    if (const Value* v = member(request, name)) out[name] = *v;
  if (const Value* stop = member(request, "stop_sequences")) out["stop"] = *stop;

  Value messages = Value::array();
  if (const Value* system = member(request, "system"); system && !system->is_null()) {
    VESK_ASSIGN_OR_RETURN(std::string text, joined_text(*system, "the system prompt"));
    // The system prompt moves from a member of its own to the first message; an empty one adds no
    // message.
    if (!text.empty()) messages.push_back(Value{{"role", "system"}, {"content", text}});
  }
  const Value* list = member(request, "messages");
  if (!list || !list->is_array()) return Error("the request has no list of messages");
  // The loop stops at the first message it can't translate. Error texts count from 1, so i = 0 is
  // reported as "message 1".
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& m = (*list)[i];
    const std::string* role = string_member(m, "role");
    const Value* content = member(m, "content");
    if (!role || !content) return Error(fmt::format("message {} has no role or no content", i + 1));
    if (*role == "assistant") {
      VESK_ASSIGN_OR_RETURN(Value msg, assistant_message(*content, i));
      messages.push_back(std::move(msg));
    } else if (*role == "user") {
      VESK_ASSIGN_OR_RETURN(auto msgs, user_messages(*content, i));
      for (auto& msg : msgs) messages.push_back(std::move(msg));
    } else {
      return Error(
          fmt::format("message {} has the role {}, not user or assistant", i + 1, vesk::text::debug_quote(*role)));
    }
  }
  out["messages"] = std::move(messages);

  // A missing, empty or non-array "tools" is left out of the result without an error; once there
  // are entries, each must have a name.
  if (const Value* tools = member(request, "tools"); tools && tools->is_array() && !tools->empty()) {
    Value fns = Value::array();
    for (const auto& t : *tools) {
      const std::string* name = string_member(t, "name");
      if (!name) return Error("a tool has no name");
      Value fn{{"name", *name}};
      if (const std::string* d = string_member(t, "description")) fn["description"] = *d;
      const Value* schema = member(t, "input_schema");
      // A tool without a schema is declared as taking an object with no listed properties.
      fn["parameters"] = schema ? *schema : Value{{"type", "object"}, {"properties", Value::object()}};
      fns.push_back(Value{{"type", "function"}, {"function", std::move(fn)}});
    }
    out["tools"] = std::move(fns);
  }
  return out;
}

// Reads the first choice alone; any others are ignored.
Result<Value> from_chat_response(std::string_view body) {
  VESK_ASSIGN_OR_RETURN(Value v, vesk::json::parse(body));
  if (!v.is_object()) return Error("the response is not a JSON object");
  const Value* choices = member(v, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return Error("the response has no choices");
  const Value& choice = (*choices)[0];
  const Value* message = member(choice, "message");
  if (!message || !message->is_object()) return Error("the response's first choice has no message");

  Value content = Value::array();
  if (const Value* c = member(*message, "content"); c && !c->is_null()) {
    if (c->is_string()) {
      // An empty string adds no block, so a reply made only of tool calls does not open with a
      // blank text.
      if (!c->get_ref<const std::string&>().empty()) content.push_back(Value{{"type", "text"}, {"text", *c}});
    } else if (c->is_array()) {
      // A part counts as text if it has a "text" string, whatever its type says; other parts are
      // skipped.
      for (const auto& part : *c)
        if (const std::string* t = string_member(part, "text"))
          content.push_back(Value{{"type", "text"}, {"text", *t}});
    } else {
      return Error("the response's message content is neither text nor a list");
    }
  }
  // Remembered because a refusal outranks finish_reason: a refusal sent with "stop" ends as
  // "refusal", not "end_turn".
  bool refused = false;
  if (const std::string* refusal = string_member(*message, "refusal"); refusal && !refusal->empty()) {
    refused = true;
    content.push_back(Value{{"type", "text"}, {"text", *refusal}});
  }
  // Null means no calls, the same as a missing member; any other value that is not a list is an
  // error.
  if (const Value* calls = member(*message, "tool_calls"); calls && !calls->is_null()) {
    if (!calls->is_array()) return Error("the response's tool calls are not a list");
    for (const auto& call : *calls) {
      Value block{{"type", "tool_use"}};
      const std::string* id = string_member(call, "id");
      block["id"] = id && !id->empty() ? *id : made_up_call_id();
      const Value* fn = member(call, "function");
      // A call without a name is passed on without one, for the planner to refuse.
      if (const std::string* name = fn ? string_member(*fn, "name") : nullptr) block["name"] = *name;
      // Missing, null and blank arguments all leave this empty object in place, so such a call
      // reads as one without parameters.
      Value input = Value::object();
      if (const Value* args = fn ? member(*fn, "arguments") : nullptr) {
        if (args->is_string()) {
          const auto& text = args->get_ref<const std::string&>();
          if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            auto parsed = vesk::json::parse(text);
            // Unreadable arguments stay text, so the planner refuses them itself.
            input = parsed ? std::move(parsed).value() : Value(text);
          }
        } else if (!args->is_null()) {
          // Arguments already sent as JSON rather than as a string are taken as they are.
          input = *args;
        }
      }
      block["input"] = std::move(input);
      content.push_back(std::move(block));
    }
  }

  Value out{{"role", "assistant"}, {"content", std::move(content)}};
  if (refused) {
    out["stop_reason"] = "refusal";
  } else if (const std::string* finish = string_member(choice, "finish_reason")) {
    out["stop_reason"] = stop_reason_for(*finish);
  }
  if (const Value* usage = member(v, "usage"); usage && usage->is_object()) {
    Value u = Value::object();
    // Only unsigned integers are copied: a negative or fractional count is left out, and the rest
    // of the usage is kept.
    if (const Value* p = member(*usage, "prompt_tokens"); p && p->is_number_unsigned()) u["input_tokens"] = *p;
    if (const Value* c = member(*usage, "completion_tokens"); c && c->is_number_unsigned()) u["output_tokens"] = *c;
    out["usage"] = std::move(u);
  }
  return out;
}

}  // namespace vesk_model_gateway
