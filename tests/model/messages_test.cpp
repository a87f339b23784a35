/*
 * Checks how model requests and responses become JSON and are read back, and how that JSON is
 * translated to and from a second, chat-style wire format. One sample conversation serves both
 * request paths: it is written and read back in its own format, and its JSON is handed to the chat
 * translator. Replies go the other way, from body text to content blocks, with failures returned
 * as errors whose exact wording is compared. The last test closes the loop by putting translated
 * reply blocks into a new request and translating that.
 */
#include <gtest/gtest.h>

#include <set>

#include "runtime/model/chat_wire.hpp"
#include "runtime/model/messages.hpp"

namespace vesk_model_gateway {
namespace {

// The token limit is not set here, so the 4096 in the expected texts is the type's default. The
// last message answers both calls, one plainly and one as an error, so that each translation meets
// both forms. A change to this sample has to be made in two expected strings as well.
ModelRequest two_turn_request() {
  ModelRequest r;
  r.model = "m1";
  r.system = "Discover first.";
  r.tools = {ToolDefinition{"list_operations", "Lists operations.",
                            Value{{"type", "object"},
                                  {"properties", Value{{"search", Value{{"type", "string"}}}}},
                                  {"additionalProperties", false}}}};
  r.messages = {
      Message::user("The instruction asks for:\n\nbold\n"),
      Message::assistant({TextBlock{"Looking."}, ToolUseBlock{"toolu_1", "list_operations", Value{{"search", "bold"}}},
                          ToolUseBlock{"toolu_2", "list_applications", Value::object()}}),
      Message::user({ToolResultBlock{"toolu_1", "  a#bold — Bold", false}, ToolResultBlock{"toolu_2", "none", true}}),
  };
  return r;
}

TEST(Messages, RequestJsonHasItsMembersInOrderAndReadsBack) {
  ModelRequest r = two_turn_request();
  // Comparing the written text, not a parsed value, is what pins the member order. `is_error`
  // appears only for toolu_2, where the flag is true; the false flag of toolu_1 is left out. A
  // message built from a bare string keeps string content and does not become a list with one text
  // block.
  EXPECT_EQ(vesk::json::write(to_json(r)),
            R"({"model":"m1","max_tokens":4096,"system":"Discover first.","tools":[{"name":"list_operations",)"
            R"("description":"Lists operations.","input_schema":{"type":"object","properties":{"search":)"
            R"({"type":"string"}},"additionalProperties":false}}],"messages":[{"role":"user","content":)"
            R"("The instruction asks for:\n\nbold\n"},{"role":"assistant","content":[{"type":"text","text":)"
            R"("Looking."},{"type":"tool_use","id":"toolu_1","name":"list_operations","input":{"search":)"
            R"("bold"}},{"type":"tool_use","id":"toolu_2","name":"list_applications","input":{}}]},)"
            R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":)"
            R"("  a#bold — Bold"},{"type":"tool_result","tool_use_id":"toolu_2","content":"none",)"
            R"("is_error":true}]}]})");
  auto back = request_from_json(to_json(r));
  ASSERT_TRUE(back) << back.error().display();
  // Whole-value equality means that a member the writer leaves out must read back as its default:
  // toolu_1 has no `is_error` in the JSON and still has to come back as false.
  EXPECT_EQ(*back, r);
}

TEST(Messages, ResponsesReadWithUnknownBlocksKept) {
  auto r = parse_response(
      R"({"usage":{"input_tokens":12,"output_tokens":3},"stop_reason":"tool_use","content":[)"
      R"({"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"ok"},)"
      R"({"type":"tool_use","id":"t1","name":"plan"}]})");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->content.size(), 3u);
  EXPECT_EQ(std::get<OtherBlock>(r->content[0]).raw["signature"], "s");
  EXPECT_EQ(std::get<TextBlock>(r->content[1]).text, "ok");
  // `tool_uses()` passes over the other kinds of block, so its item 0 is item 2 of the content.
  EXPECT_EQ(r->tool_uses().at(0), (ToolUseBlock{"t1", "plan", Value::object()}));  // no input: {}
  EXPECT_EQ(r->stop_reason, "tool_use");
  EXPECT_EQ(r->usage, (Usage{12, 3}));
  EXPECT_FALSE(r->refused());
  // Writing it again keeps the unknown block as it came.
  EXPECT_EQ(to_json(*r)["content"][0], (Value{{"type", "thinking"}, {"thinking", "hm"}, {"signature", "s"}}));

  struct Case {
    const char* text;
    const char* error;
  };
  // A member of the wrong kind is reported as missing: an object for `content`, the number 7 for
  // an id. Duplicate keys are refused while reading, at the closing quote of the second key: the
  // first `content` ends at column 10, `:[],` fills 11 to 14, and the second runs from 15 to 23.
  const Case bad[] = {
      {R"({"content":{}})", "the response has no content blocks"},
      {R"({"content":[{"type":"tool_use","id":7,"name":"plan"}]})", "a tool_use block has no id"},
      {R"({"content":[{"text":"x"}]})", "a content block has no type"},
      {R"([1])", "the response is not a JSON object"},
      {R"({"content":[],"content":[]})", "duplicate field `content` at line 1 column 23"},
  };
  for (const auto& c : bad) {
    auto got = parse_response(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().display(), c.error) << c.text;
  }
}

TEST(ChatWire, RequestTranslatesToolsCallsAndResultsKeepingIds) {
  auto chat = to_chat_request(to_json(two_turn_request()));
  ASSERT_TRUE(chat) << chat.error().display();
  // The system text becomes the first message, and the one user message holding two results
  // becomes two `tool` messages, each tied to its call by id. Call input travels as JSON text
  // inside a string, hence the escaped quotes. The chat form of a result carries no error flag, so
  // the failure of toolu_2 is kept as an `error: ` prefix on its content.
  EXPECT_EQ(vesk::json::write(*chat),
            R"({"model":"m1","max_tokens":4096,"messages":[{"role":"system","content":"Discover first."},)"
            R"({"role":"user","content":"The instruction asks for:\n\nbold\n"},{"role":"assistant",)"
            R"("content":"Looking.","tool_calls":[{"id":"toolu_1","type":"function","function":{"name":)"
            R"("list_operations","arguments":"{\"search\":\"bold\"}"}},{"id":"toolu_2","type":"function",)"
            R"("function":{"name":"list_applications","arguments":"{}"}}]},{"role":"tool","tool_call_id":)"
            R"("toolu_1","content":"  a#bold — Bold"},{"role":"tool","tool_call_id":"toolu_2","content":)"
            R"("error: none"}],"tools":[{"type":"function","function":{"name":"list_operations",)"
            R"("description":"Lists operations.","parameters":{"type":"object","properties":{"search":)"
            R"({"type":"string"}},"additionalProperties":false}}}]})");

  // Messages are counted from one in the error: the refused one is at index 0.
  auto bad = to_chat_request(Value{{"messages", Value::array({Value{{"role", "system"}, {"content", "x"}}})}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "message 1 has the role \"system\", not user or assistant");
}

TEST(ChatWire, ResponseBecomesContentBlocks) {
  struct Case {
    const char* body;
    const char* want;  // the translated response, or the error when it starts with '!'
  };
  // The stop reason follows `finish_reason`, not the blocks: the second case has calls and still
  // ends as `end_turn`. A refusal text is the exception, turning `stop` into `refusal` and
  // becoming the text block. What the reply lacks is left out, not invented, as with the stop
  // reason, usage and tool name in the sixth case. For `not json`, the `n` is taken as the start
  // of `null` and the `o` at column 2 breaks it.
  const Case cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"Sure.","tool_calls":[{"id":"call_9","type":)"
       R"("function","function":{"name":"plan","arguments":"{\"steps\":[]}"}}]},"finish_reason":"tool_calls"}],)"
       R"("usage":{"prompt_tokens":5,"completion_tokens":2}})",
       R"({"role":"assistant","content":[{"type":"text","text":"Sure."},{"type":"tool_use","id":"call_9",)"
       R"("name":"plan","input":{"steps":[]}}],"stop_reason":"tool_use","usage":{"input_tokens":5,)"
       R"("output_tokens":2}})"},
      // Empty arguments are an empty object; unreadable ones stay text for the planner to refuse.
      {R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"x","arguments":" "}},)"
       R"({"id":"b","function":{"name":"y","arguments":"{oops"}}]},"finish_reason":"stop"}]})",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"a","name":"x","input":{}},)"
       R"({"type":"tool_use","id":"b","name":"y","input":"{oops"}],"stop_reason":"end_turn"})"},
      {R"({"choices":[{"message":{"content":null},"finish_reason":"content_filter"}]})",
       R"({"role":"assistant","content":[],"stop_reason":"refusal"})"},
      {R"({"choices":[{"message":{"content":null,"refusal":"No."},"finish_reason":"stop"}]})",
       R"({"role":"assistant","content":[{"type":"text","text":"No."}],"stop_reason":"refusal"})"},
      {R"({"choices":[{"message":{"content":"long"},"finish_reason":"length"}]})",
       R"({"role":"assistant","content":[{"type":"text","text":"long"}],"stop_reason":"max_tokens"})"},
      {R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"arguments":"{}"}}]}}]})",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c","input":{}}]})"},
      {R"({"choices":[]})", "!the response has no choices"},
      {R"({"choices":[{"text":"legacy"}]})", "!the response's first choice has no message"},
      {R"({"error":{"type":"x"}})", "!the response has no choices"},
      {"not json", "!expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto got = from_chat_response(c.body);
    // An expected translation starts with `{`, so the `!` mark cannot be confused with one;
    // `c.want + 1` drops the mark before comparing.
    if (c.want[0] == '!') {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().display(), c.want + 1) << c.body;
    } else {
      ASSERT_TRUE(got) << c.body << ": " << got.error().display();
      EXPECT_EQ(vesk::json::write(*got), c.want) << c.body;
    }
  }
}

TEST(ChatWire, CallsWithoutIdsGetDistinctIdsThatSurviveTheWayBack) {
  // One call has no id and the other an empty one; both count as missing and get a generated id.
  auto got = from_chat_response(
      R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"a","arguments":"{}"}},)"
      R"({"id":"","function":{"name":"b","arguments":"{}"}}]}}]})");
  ASSERT_TRUE(got) << got.error().display();
  std::string id0 = (*got)["content"][0]["id"], id1 = (*got)["content"][1]["id"];
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of the
  // id is left open, and only its being different for each call is required.
  EXPECT_EQ(id0.rfind("call_", 0), 0u);
  EXPECT_NE(id0, id1);
  // The made-up ids go back out as the assistant's calls and as the results' ids.
  Value request{{"model", "m"},
                {"messages", Value::array({Value{{"role", "assistant"}, {"content", (*got)["content"]}},
                                           Value{{"role", "user"},
                                                 {"content", Value::array({Value{{"type", "tool_result"},
                                                                                 {"tool_use_id", id0},
                                                                                 {"content", "r"}}})}}})}};
  auto chat = to_chat_request(request);
  ASSERT_TRUE(chat) << chat.error().display();
  // The request has no system text, so the assistant message stays at index 0 and the result
  // follows at 1. The second call has no result, and the translation still succeeds.
  EXPECT_EQ((*chat)["messages"][0]["tool_calls"][0]["id"], id0);
  EXPECT_EQ((*chat)["messages"][0]["tool_calls"][1]["id"], id1);
  EXPECT_EQ((*chat)["messages"][1]["tool_call_id"], id0);
}

}  // namespace
}  // namespace vesk_model_gateway
