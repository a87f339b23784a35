// The chat's row offering its catalogue to the planners: who the agent acts as
// in the chat, what it is offered with and without a chat user of its own, and
// that a planned step cannot post or read in another user's name.

#include <gtest/gtest.h>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/keyword_planner.hpp"
#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/offers.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/startup.hpp"
#include "apps/chat/action.hpp"
#include "apps/chat/messages.hpp"
#include "runtime/actions/door.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace vesk_agent {
namespace {

using vesk::json::Value;

constexpr const char* kChat = R"({
  "seeded": true,
  "workspaces": {"w_team": {"name": "Team", "order": 0}, "w_home": {"name": "Home", "order": 1}},
  "users": {"u_ann": {"name": "Ann"}, "u_vadade": {"name": "vadade", "agent": true}},
  "channels": {
    "c_general": {"workspace": "w_team", "category": "", "name": "general", "kind": "text", "order": 0},
    "c_random": {"workspace": "w_team", "category": "", "name": "random", "kind": "text", "order": 1},
    "v_standup": {"workspace": "w_team", "category": "", "name": "standup", "kind": "voice", "order": 2},
    "c_house": {"workspace": "w_home", "category": "", "name": "house", "kind": "text", "order": 0}},
  "messages": {"c_general": [{"id": "m1", "author": "u_ann", "parent": "", "text": {"$text": "morning"}}]},
  "voice": {"v_standup": {}}
})";

AgentView view_named(std::string name) {
  AgentView v;
  v.agent_name = std::move(name);
  return v;
}

std::vector<std::string> action_ids(const std::vector<vesk_actions::Resource>& rs, std::string_view resource) {
  std::vector<std::string> out;
  if (const auto* r = vesk_actions::find_resource(rs, resource))
    for (const auto& a : r->actions) out.push_back(a.id);
  return out;
}

std::string payload_of(const std::vector<vesk_actions::Resource>& rs, std::string_view resource,
                       std::string_view action, Value args = Value::object()) {
  const auto* r = vesk_actions::find_resource(rs, resource);
  const auto* a = r ? r->action(action) : nullptr;
  if (!a) return "<none>";
  auto e = a->encode(vesk_actions::ActionArgs::unchecked(std::move(args)));
  return e ? e->payload_text() : e.error().debug();
}

TEST(ChatActingUser, TheAgentsOwnUserByAgentFlagAndNameIgnoringAsciiCaseWhenOnlyOneCouldBeIt) {
  const std::vector<chat::UserSummary> users = {{"u1", "Vadade", false}, {"u2", "VADADE", true},
                                                {"u3", "Vadade", true},  {"u4", "\u00c9lan", true},
                                                {"u5", "Bo", false},     {"u6", "Bo", true}};
  struct Case {
    const char* name;
    std::optional<std::string> user;
    bool unclear;
  };
  const Case cases[] = {
      // Two agents so named, whoever added them: the agent is neither, and a
      // user added with a name that sorts first does not become it.
      {"Vadade", std::nullopt, true},
      {"vAdAdE", std::nullopt, true},
      {"Bo", "u6", false},  // the one agent of that name, a person of that name passed over
      {"bO", "u6", false},
      {"Vadade ", std::nullopt, false},  // the name exactly, not a trimmed one
      {"Ann", std::nullopt, false},
      {"\u00e9lan", std::nullopt, false},  // only ASCII letters are compared without case
      {"\u00c9lan", "u4", false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_chat_user(users, c.name), c.user) << c.name;
    EXPECT_EQ(own_chat_user(users, c.name).unclear, c.unclear) << c.name;
  }
}

TEST(ChatActingUser, TheCatalogueActsAsTheAgentsChatUser) {
  auto doc = chat::testing::chat_doc(kChat);
  auto rs = chat_adapter_resources(view_named("Vadade"), doc);
  ASSERT_EQ(rs.size(), 3u);
  // The first workspace read is the current one; every workspace is listed.
  EXPECT_EQ(rs[0].id, "chat.workspace:w_team");
  EXPECT_EQ(rs[1].id, "chat.workspace:w_home");
  EXPECT_EQ(rs[2].id, "chat.people");
  EXPECT_EQ(action_ids(rs, "chat.channel:c_general"),
            (std::vector<std::string>{"open", "post", "attach", "rename", "archive", "mark-read", "delete"}));
  EXPECT_EQ(action_ids(rs, "chat.call:v_standup"), (std::vector<std::string>{"open", "join"}));
  EXPECT_EQ(payload_of(rs, "chat.channel:c_general", "mark-read"),
            R"({"MarkRead":{"channel":"c_general","user":"u_vadade","count":1}})");
  EXPECT_EQ(payload_of(rs, "chat.call:v_standup", "join"), R"({"JoinCall":{"channel":"v_standup","user":"u_vadade"}})");
  auto post = chat::ChatAction::deserialize(payload_of(rs, "chat.channel:c_general", "post", {{"value", "hi @ann"}}));
  ASSERT_TRUE(post);
  ASSERT_NE(post->get<chat::ChatAction::SendMessage>(), nullptr);
  EXPECT_EQ(post->get<chat::ChatAction::SendMessage>()->author, "u_vadade");
  EXPECT_EQ(post->get<chat::ChatAction::SendMessage>()->mentions, (std::vector<chat::Mention>{{"u_ann", 3, 4, false}}));
}

// The availability of one action of the catalogue: "" when available, else
// its code and message.
std::string availability_of(const std::vector<vesk_actions::Resource>& rs, std::string_view resource,
                            std::string_view action) {
  const auto* r = vesk_actions::find_resource(rs, resource);
  const auto* a = r ? r->action(action) : nullptr;
  if (!a) return "<none>";
  const auto& av = a->contract.availability;
  return av.available ? std::string() : av.code + ": " + av.message;
}

TEST(ChatActingUser, WithoutOneWhatWouldBeDoneInAUsersNameIsOfferedAsUnavailableSayingWhy) {
  auto doc = chat::testing::chat_doc(kChat);
  auto two = chat::testing::chat_doc(std::string(kChat).replace(
      std::string(kChat).find("\"u_ann\": {\"name\": \"Ann\"}"), 24, R"("u_aaa": {"name": "VADADE", "agent": true})"));
  struct Case {
    const char* what;
    const crdt::Document* doc;
    const char* name;
    const char* code;
    std::string post, read, join;
  };
  const std::string none = "I have no chat user of my own in this chat to ";
  const std::string several = "more than one user in this chat could be my own, so I ";
  const Case cases[] = {
      // Ann is a person, not an agent; an empty name names nobody.
      {"a person's name", &doc, "Ann", "no_own_chat_user", none + "post as", none + "mark messages read as",
       none + "join the call as"},
      {"nobody's name", &doc, "Someone", "no_own_chat_user", none + "post as", none + "mark messages read as",
       none + "join the call as"},
      {"no name", &doc, "", "no_own_chat_user", none + "post as", none + "mark messages read as",
       none + "join the call as"},
      {"two agents so named", &two, "Vadade", "own_chat_user_unclear", several + "post as none of them",
       several + "mark messages read as none of them", several + "join calls as none of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rs = chat_adapter_resources(view_named(c.name), *c.doc);
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(action_ids(rs, "chat.channel:c_general"),
              (std::vector<std::string>{"open", "post", "attach", "rename", "archive", "mark-read", "delete"}));
    EXPECT_EQ(action_ids(rs, "chat.call:v_standup"), (std::vector<std::string>{"open", "join"}));
    EXPECT_EQ(action_ids(rs, "chat.workspace:w_team"),
              (std::vector<std::string>{"open", "new-channel", "new-category"}));
    const std::string code = std::string(c.code) + ": ";
    EXPECT_EQ(availability_of(rs, "chat.channel:c_general", "post"), code + c.post);
    EXPECT_EQ(availability_of(rs, "chat.channel:c_general", "mark-read"), code + c.read);
    EXPECT_EQ(availability_of(rs, "chat.call:v_standup", "join"), code + c.join);
    EXPECT_EQ(availability_of(rs, "chat.channel:c_general", "rename"), "");

    // Invoked anyway: the door refuses it with that sentence, writing nothing.
    auto r = Replica::load_for_peer_app(APP_ADAPTERS[1], c.doc->save(), c.name);
    ASSERT_TRUE(r) << r.error().display();
    auto heads = r->document.heads();
    auto invoked = r->invoke_action(view_named(c.name), "chat.channel:c_general", "post", Value{{"value", "hi"}},
                                    build_action_registry());
    ASSERT_FALSE(invoked);
    EXPECT_EQ(invoked.error().kind(), vesk_actions::DoorError::Kind::Unavailable) << invoked.error().debug();
    EXPECT_EQ(invoked.error().display(), c.post);
    EXPECT_EQ(r->document.heads(), heads);
  }
}

TEST(ChatActingUser, AChatWithoutAWorkspaceOffersNothingNotEvenItsPeople) {
  auto doc = chat::testing::chat_doc(R"({"seeded": true, "users": {"u_vadade": {"name": "Vadade", "agent": true}},
    "channels": {"c": {"workspace": "gone", "category": "", "name": "lost", "kind": "text", "order": 0}}})");
  EXPECT_TRUE(chat_adapter_resources(view_named("Vadade"), doc).empty());
}

// The offers the planners get from a chat replica, as the session gathers them.
std::vector<ActionOffer> chat_offers(const crdt::Document& doc, const std::string& name = "Vadade") {
  OfferSource source{&APP_ADAPTERS[1], &doc};
  return survey_openings(std::span<const OfferSource>(&source, 1), view_named(name),
                         agent_permissions(name, "zz.vesk.word-processor"));
}

TEST(ChatOffers, TheChatRowOffersItsActionsToThePlanners) {
  auto doc = chat::testing::chat_doc(kChat);
  auto offers = chat_offers(doc);
  const ActionOffer* post = find_offer(offers, "chat.channel:c_general#post");
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->application, "chat");
  EXPECT_EQ(post->opening.resource_label, "# general");
  // The chat is open, so no offer opens it.
  EXPECT_EQ(find_offer(offers, "chat.app#open"), nullptr);

  // The keyword planner picks the channel named in the instruction.
  auto steps = plan_by_rules(
      InstructionText::in_paragraph("post \"hello team\" in general", "Vadade: post \"Hello team\" in general"),
      offers);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].debug(),
            R"(Action { qualified_id: "chat.channel:c_general#post", arguments: {"value":"Hello team"}, )"
            R"(confirmation: None, consumes_content: false })");
  // Attaching a file needs a yes the words alone do not give.
  steps = plan_by_rules("attach \"/var/workspace/report.pdf\" in general", offers);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].kind, BoundStep::Kind::Deferred) << steps[0].debug();
}

TEST(ChatOffers, AStepNamingAnotherUserDoesNotPostOrReadAsThem) {
  auto base = chat::testing::chat_doc(kChat);
  auto r = Replica::load_for_peer_app(APP_ADAPTERS[1], base.save(), "Vadade");
  ASSERT_TRUE(r) << r.error().display();
  const AgentView view = view_named("Vadade");
  const auto offers = chat_offers(r->document);

  // As a planner would bind them: the user is not an argument of either.
  for (auto [id, args] : {std::pair{"chat.channel:c_general#post", Value{{"value", "hi"}, {"author", "u_ann"}}},
                          std::pair{"chat.channel:c_general#post", Value{{"value", "hi"}, {"user", "u_ann"}}},
                          std::pair{"chat.channel:c_general#mark-read", Value{{"user", "u_ann"}}},
                          std::pair{"chat.call:v_standup#join", Value{{"user", "u_ann"}}}}) {
    auto bound = bind_step_arguments(id, "", args, offers);
    ASSERT_FALSE(bound) << id;
    EXPECT_EQ(bound.error().kind(), StepBindError::Kind::Unusable) << bound.error().debug();

    // And invoked anyway, on the replica: refused, nothing written.
    auto ids = parse_broker_action_id(id);
    auto heads = r->document.heads();
    auto invoked = r->invoke_action(view, ids->first, ids->second, args, build_action_registry());
    ASSERT_FALSE(invoked) << id;
    EXPECT_EQ(invoked.error().kind(), vesk_actions::DoorError::Kind::Arguments) << invoked.error().debug();
    EXPECT_EQ(r->document.heads(), heads);
  }

  // Posted as planned: the agent's own message.
  auto posted =
      r->invoke_action(view, "chat.channel:c_general", "post", Value{{"value", "hi"}}, build_action_registry());
  ASSERT_TRUE(posted) << posted.error().display();
  ASSERT_TRUE(posted->has_value());
  auto messages = chat::read_channel_messages(r->document, "c_general");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].author, "u_vadade");
  EXPECT_EQ(messages[1].text, "hi");

  // The change reaches the chat's own copy.
  auto peer = crdt::Document::load(base.save());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->load_incremental(crdt::ByteView((*posted)->data(), (*posted)->size())));
  ASSERT_EQ(chat::read_channel_messages(*peer, "c_general").size(), 2u);
  EXPECT_EQ(chat::read_channel_messages(*peer, "c_general")[1].author, "u_vadade");
}

}  // namespace
}  // namespace vesk_agent
