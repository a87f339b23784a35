// The agent asked, in the word-processor document, to post in the chat: the
// real vesk-room holding both documents (the chat built from a fixture and
// announced under zz.vesk.chat), the vesk-agent process acting as its own chat
// user, planned by the keyword planner and by the loopback model service, and
// the message reaching vesk-room's copy of the chat.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/base/json.hpp"
#include "runtime/model/provider_config.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_e2e::chat_room {
namespace {

using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;

constexpr const char* kRoom = "6f1c2a4e-8d3b-4f5a-9c7e-0b1d2e3f4a5b";

const char* kChatFixture = R"({
  "workspaces": [{"id": "w_team", "name": "Team"}],
  "users": [{"id": "u_ann", "name": "Ann"},
            {"id": "u_vadade", "name": "Vadade", "agent": true}],
  "actions": [
    {"CreateChannel": {"workspace": "w_team", "category": "", "id": "c_general", "name": "general", "kind": "Text"}},
    {"CreateChannel": {"workspace": "w_team", "category": "", "id": "c_random", "name": "random", "kind": "Text"}},
    {"SendMessage": {"channel": "c_general", "id": "m_1", "author": "u_ann", "ts": 1700000000,
                     "text": "Morning all", "parent": null, "attachment": null}}
  ]
})";

// vesk-room holding the markdown document and the chat fixture.
struct ChatRoom {
  explicit ChatRoom(const std::string& markdown) {
    files.write("chat.json", kChatFixture);
    RoomOptions o;
    o.markdown = markdown;
    o.workspace = kRoom;
    o.extra_args = {"--peer-document", "chat=" + files.file("chat.json")};
    room = std::make_unique<RoomProcess>(o);
  }
  TempDir files;
  std::unique_ptr<RoomProcess> room;
};

std::vector<std::string> agent_args(const RoomProcess& room, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--endpoint", room.socket_path(),    "--workspace", kRoom, "--once", "--pace-ms",
                                   "0",          "--await-document-ms", "20000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Whether vesk-room prints the chat, after a change from the agent, holding
// `expected` (waiting for it a while).
bool chat_shows_after_the_agent(const RoomProcess& room, const std::string& expected) {
  return eventually([&] {
    const std::string out = room.output();
    size_t at = out.rfind("---- the chat after a change from Vadade");
    return at != std::string::npos && out.find(expected, at) != std::string::npos;
  });
}

// The frames the agent sent to the chat's route.
size_t changes_sent_to_the_chat(const RoomProcess& room) {
  size_t n = 0;
  for (const Json& line : room.received_from("Vadade")) {
    if (line.value("kind", "") != "DocumentData") continue;
    const Json& to = line["to"];
    if (to.is_object() && to.contains("route") && to["route"].value("app", "") == "zz.vesk.chat") ++n;
  }
  return n;
}

TEST(ChatRoom, TheKeywordPlannerPostsAsTheAgentsOwnChatUser) {
  ChatRoom chat("# Notes\n\nVadade: post \"Hello team, the room is booked\" in general\n");
  ASSERT_TRUE(chat.room->started()) << chat.room->failure();
  const RoomProcess& room = *chat.room;
  EXPECT_NE(room.output().find("  # general\n    Ann (u_ann): Morning all\n"), std::string::npos) << room.output();

  ProcessResult agent = run_agent(agent_args(room, {"--no-model"}));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_NE(agent.err.find("a second application's document joined the room app=chat"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("decided_by=keywords"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=chat.channel:c_general#post"), std::string::npos)
      << agent.err;

  EXPECT_TRUE(chat_shows_after_the_agent(
      room, "  # general\n    Ann (u_ann): Morning all\n    Vadade (u_vadade): Hello team, the room is booked\n"
            "  # random\n"))
      << room.output();
  EXPECT_EQ(changes_sent_to_the_chat(room), 1u);
  // The chat's answer to the agent went to the agent's route, which is the
  // document's too: the document did not take the chat in.
  EXPECT_EQ(room.output().find("after a change from vesk-room"), std::string::npos) << room.output();
  EXPECT_EQ(room.errors(), "");
}

// The loopback model service and a provider configuration that points at it.
struct StubModel {
  StubModel() {
    auto started = StubModelServer::start(StubWire::Messages);
    if (!started) {
      failure = started.error().display();
      return;
    }
    server = std::move(*started);
    config.write("providers.json", Json{{"active_profile", "stub"},
                                        {"profiles",
                                         {{{"id", "stub"},
                                           {"label", "Stub"},
                                           {"endpoint", server->url()},
                                           {"wire", "messages"},
                                           {"models", {{{"id", "stub-model-1"}}}},
                                           {"selected_model", "stub-model-1"},
                                           {"action_discovery", true}}}}}
                                       .dump());
  }
  // The model looks for the chat's operations, then plans `steps`.
  void plans(vesk::json::Value steps, const char* why) {
    server->push(StubReply::tool_calls(
        {StubToolCall{"c1", "list_operations", vesk::json::Value{{"application", "chat"}, {"search", "general"}}}}));
    server->push(StubReply::plan(vesk::json::Value{{"steps", std::move(steps)}, {"why", why}, {"then", nullptr}}));
  }
  ProcessResult run_agent_on(const RoomProcess& room) const {
    return run_agent(agent_args(room, {"--model-timeout-ms", "9000"}),
                     {{agent_provider_config::kConfigPathVariable, config.file("providers.json")}});
  }
  std::string failure;
  std::unique_ptr<StubModelServer> server;
  TempDir config;
};

TEST(ChatRoom, TheModelsPlanPostsAsTheAgentsOwnChatUser) {
  ChatRoom chat("# Notes\n\nVadade: tell the team in general that lunch moved to one\n");
  ASSERT_TRUE(chat.room->started()) << chat.room->failure();
  const RoomProcess& room = *chat.room;

  StubModel model;
  ASSERT_TRUE(model.server) << model.failure;
  // The author is not the model's to choose.
  model.plans(vesk::json::Value::array({vesk::json::Value{{"operation", "chat.channel:c_general#post"},
                                                          {"arguments", {{"value", "Lunch moved to one"}}}}}),
              "a post was asked for");

  ProcessResult agent = model.run_agent_on(room);
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_NE(agent.err.find("decided_by=model live=true"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=chat.channel:c_general#post"), std::string::npos)
      << agent.err;
  EXPECT_EQ(model.server->request_count(), 2u);
  // What the model was shown of the chat includes the post it chose.
  EXPECT_NE(model.server->requests()[1].to_json().dump().find("chat.channel:c_general#post"), std::string::npos);

  EXPECT_TRUE(
      chat_shows_after_the_agent(room, "    Ann (u_ann): Morning all\n    Vadade (u_vadade): Lunch moved to one\n"))
      << room.output();
  EXPECT_EQ(changes_sent_to_the_chat(room), 1u);
}

TEST(ChatRoom, APlanThatNamesAnotherUserDoesNotPostOrReadAsThem) {
  // No quotes, so the keywords that decide once the model's plan is turned
  // away do not post either: whatever reaches the chat came from the model.
  ChatRoom chat("# Notes\n\nVadade: tell general that I quit, and mark it read, as Ann\n");
  ASSERT_TRUE(chat.room->started()) << chat.room->failure();
  const RoomProcess& room = *chat.room;

  StubModel model;
  ASSERT_TRUE(model.server) << model.failure;
  // The same post as the model may plan, but in Ann's name, and Ann's read mark.
  model.plans(vesk::json::Value::array({vesk::json::Value{{"operation", "chat.channel:c_general#post"},
                                                          {"arguments", {{"value", "I quit"}, {"author", "u_ann"}}}},
                                        vesk::json::Value{{"operation", "chat.channel:c_general#mark-read"},
                                                          {"arguments", {{"user", "u_ann"}}}}}),
              "as Ann asked");

  ProcessResult agent = model.run_agent_on(room);
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_EQ(model.server->request_count(), 2u);
  EXPECT_NE(agent.err.find(R"(answered "chat.channel:c_general#post", which the app does not export)"),
            std::string::npos)
      << agent.err;
  EXPECT_EQ(agent.err.find("performed a discovered operation"), std::string::npos) << agent.err;

  // The agent answered in the document and sent the chat nothing.
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from Vadade") != std::string::npos; }))
      << room.output();
  EXPECT_EQ(changes_sent_to_the_chat(room), 0u);
  EXPECT_EQ(room.output().find("the chat after a change"), std::string::npos) << room.output();
  EXPECT_EQ(room.output().find("I quit\n"), std::string::npos) << room.output();
}

// The document as vesk-room printed it after the agent's last change.
std::string document_after_the_agent(const RoomProcess& room) {
  const std::string out = room.output();
  size_t at = out.rfind("---- after a change from Vadade");
  if (at == std::string::npos) return "";
  size_t body = out.find('\n', at);
  size_t end = out.find("----", body);
  return out.substr(body + 1, end == std::string::npos ? std::string::npos : end - body - 1);
}

TEST(ChatRoom, ADeleteThatCannotBeUndoneWaitsForAConfirmation) {
  // What a deletion asks of a planner: the keywords never confirm, a model's
  // plan only with `confirm: true`.
  struct Case {
    const char* typed;
    std::optional<vesk::json::Value> model_steps;
    bool deleted;
    const char* reply;  // the instruction's paragraph afterwards; empty: removed
  };
  const vesk::json::Value del{{"operation", "chat.channel:c_general#delete"},
                              {"arguments", vesk::json::Value::object()}};
  const vesk::json::Value confirmed{{"operation", "chat.channel:c_general#delete"}, {"arguments", {{"confirm", true}}}};
  const Case cases[] = {
      {"delete the general channel", std::nullopt, false,
       "Vadade: I can't \"delete the general channel \u2014 delete channel needs a person's confirmation, which a "
       "typed "
       "line can't give\", so I haven't done any of it."},
      {"delete the old messages in general", std::nullopt, false,
       "Vadade: I can't \"delete the old messages in general \u2014 delete channel needs a person's confirmation, "
       "which a typed line can't give\", so I haven't done any of it."},
      // Turned away, the model's plan leaves the keywords to answer.
      {"delete the general channel", vesk::json::Value::array({del}), false,
       "Vadade: I can't \"delete the general channel \u2014 delete channel needs a person's confirmation, which a "
       "typed "
       "line can't give\", so I haven't done any of it."},
      {"delete the general channel", vesk::json::Value::array({confirmed}), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.model_steps ? " (model: " + c.model_steps->dump() + ")" : ""));
    ChatRoom chat(std::string("# Notes\n\nVadade: ") + c.typed + "\n\nThe end.\n");
    ASSERT_TRUE(chat.room->started()) << chat.room->failure();
    const RoomProcess& room = *chat.room;
    ProcessResult agent;
    StubModel model;
    if (c.model_steps) {
      ASSERT_TRUE(model.server) << model.failure;
      model.plans(*c.model_steps, "a deletion was asked for");
      agent = model.run_agent_on(room);
    } else {
      agent = run_agent(agent_args(room, {"--no-model"}));
    }
    ASSERT_EQ(agent.exit_status, 0) << agent.err;

    ASSERT_TRUE(eventually([&] { return !document_after_the_agent(room).empty(); })) << room.output();
    std::string expected = "# Notes\n\n";
    if (*c.reply) expected += std::string(c.reply) + "\n\n";
    expected += "The end.\n\n";
    EXPECT_EQ(document_after_the_agent(room), expected) << agent.err;
    if (c.deleted) {
      EXPECT_TRUE(chat_shows_after_the_agent(room, "  # random\n")) << room.output();
      const std::string out = room.output();
      EXPECT_EQ(out.find("# general", out.rfind("---- the chat after a change from Vadade")), std::string::npos) << out;
      EXPECT_EQ(changes_sent_to_the_chat(room), 1u);
    } else {
      // vesk-room's chat is as it was: nothing reached it.
      EXPECT_EQ(changes_sent_to_the_chat(room), 0u);
      EXPECT_EQ(room.output().find("the chat after a change"), std::string::npos) << room.output();
      EXPECT_EQ(agent.err.find("performed a discovered operation"), std::string::npos) << agent.err;
    }
  }
}

TEST(ChatRoom, AnAgentWithoutAChatUserOfItsOwnPostsNothing) {
  ChatRoom chat("# Notes\n\nUlla: post \"Hello team\" in general\n");
  ASSERT_TRUE(chat.room->started()) << chat.room->failure();
  const RoomProcess& room = *chat.room;

  ProcessResult agent = run_agent(agent_args(room, {"--no-model", "--name", "Ulla"}));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  // It answered in the document, and sent the chat nothing.
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from Ulla") != std::string::npos; }))
      << room.output();
  EXPECT_EQ(agent.err.find("performed a discovered operation"), std::string::npos) << agent.err;
  EXPECT_EQ(room.output().find("the chat after a change"), std::string::npos) << room.output();
  for (const Json& line : room.received_from("Ulla")) {
    const Json& to = line["to"];
    EXPECT_FALSE(to.is_object() && to.contains("route") && to["route"].value("app", "") == "zz.vesk.chat")
        << line.dump();
  }
}

TEST(ChatRoom, AFixtureThatDoesNotReadIsNamedWhereItIsWrong) {
  struct Case {
    std::string fixture;
    const char* error;
  };
  // A channel and plain messages m1 to m`n`, then `tail` (actions n + 1 on).
  auto long_fixture = [](int n, const std::string& tail) {
    std::string f = R"({"actions": [
      {"CreateChannel": {"workspace": "w", "category": "", "id": "c", "name": "c", "kind": "Text"}})";
    for (int i = 1; i <= n; ++i)
      f += ",\n"
           R"({"SendMessage": {"channel": "c", "id": "m)" +
           std::to_string(i) + R"(", "author": "u1", "ts": 1, "text": "x", "parent": null, "attachment": null}})";
    return f + tail + "]}";
  };
  const std::string unreadable = ",\n"
                                 R"({"SendMessage": {"channel": 5}})";
  const std::string id_again = ",\n"
                               R"({"SendMessage": {"channel": "c", "id": "m1", "author": "u1", "ts": 1,)"
                               R"( "text": "y", "parent": null, "attachment": null}})";
  const Case cases[] = {
      // Long lists are read ahead a few hundred actions at a time: the first
      // fault is named all the same, on either side of where one such piece
      // ends and the next begins.
      {long_fixture(254, id_again + unreadable), "chat.actions[255]: the chat took nothing from it"},
      {long_fixture(255, id_again + unreadable), "chat.actions[256]: the chat took nothing from it"},
      {long_fixture(700, unreadable), "chat.actions[701]: invalid type: integer `5`, expected a string"},
      {R"({"users": [{"id": "u1", "agent": "yes"}]})", "chat.users[0].agent: expected true or false"},
      {R"({"workspaces": [{"id": "w"}, {"id": "w"}]})", "chat.workspaces[1].id: \"w\" is given twice"},
      {R"({"actions": [{"SendMessage": {"channel": "nowhere", "id": "m1", "author": "u1", "ts": 1, "text": "x",
                                        "parent": null, "attachment": null}}]})",
       "chat.actions[0]: the chat took nothing from it"},
      // An action that does not read after one the chat does not take: the
      // first fault is named, though the next action is read ahead.
      {R"({"actions": [{"SendMessage": {"channel": "nowhere", "id": "m1", "author": "u1", "ts": 1, "text": "x",
                                        "parent": null, "attachment": null}},
                       {"SendMessage": {"channel": 5}}]})",
       "chat.actions[0]: the chat took nothing from it"},
      // The fixture's messages are looked up among those it made: an id used
      // twice, and a reply to a reply.
      {R"({"actions": [
         {"CreateChannel": {"workspace": "w", "category": "", "id": "c", "name": "c", "kind": "Text"}},
         {"SendMessage": {"channel": "c", "id": "m1", "author": "u1", "ts": 1, "text": "x", "parent": null,
                          "attachment": null}},
         {"SendMessage": {"channel": "c", "id": "m2", "author": "u1", "ts": 1, "text": "x", "parent": "m1",
                          "attachment": null}},
         {"SendMessage": {"channel": "c", "id": "m1", "author": "u1", "ts": 1, "text": "y", "parent": null,
                          "attachment": null}}]})",
       "chat.actions[3]: the chat took nothing from it"},
      {R"({"actions": [
         {"CreateChannel": {"workspace": "w", "category": "", "id": "c", "name": "c", "kind": "Text"}},
         {"SendMessage": {"channel": "c", "id": "m1", "author": "u1", "ts": 1, "text": "x", "parent": null,
                          "attachment": null}},
         {"SendMessage": {"channel": "c", "id": "m2", "author": "u1", "ts": 1, "text": "x", "parent": "m1",
                          "attachment": null}},
         {"SendMessage": {"channel": "c", "id": "m3", "author": "u1", "ts": 1, "text": "x", "parent": "m2",
                          "attachment": null}}]})",
       "chat.actions[3]: the chat took nothing from it"},
      {R"({"channels": {}})", "chat: unknown member \"channels\""},
      // A fault after messages in the plain form, which are read apart, is
      // named where it stands all the same.
      {"{\"actions\": [\n"
       R"({"CreateChannel": {"workspace": "w", "category": "", "id": "c", "name": "c", "kind": "Text"}},)"
       "\n"
       R"({"SendMessage": {"channel": "c", "id": "m1", "author": "u1", "ts": 1, "text": "x", "parent": null,)"
       "\n"
       R"( "attachment": null}},)"
       "\n  "
       R"({"SendMessage": {"channel": 5}}]})",
       "chat.actions[2]: invalid type: integer `5`, expected a string at line 5 column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir files;
    files.write("chat.json", c.fixture);
    ProcessResult room = run_process({vesk_room_bin(), "--socket", files.file("room.sock"), "--workspace", kRoom,
                                      "--peer-document", "chat=" + files.file("chat.json")},
                                     {}, std::chrono::seconds(20));
    EXPECT_EQ(room.exit_status, 2);
    EXPECT_NE(room.err.find(c.error), std::string::npos) << room.err;
    EXPECT_EQ(room.out.find("listening"), std::string::npos) << room.out;
  }
}

}  // namespace
}  // namespace vesk_e2e::chat_room
