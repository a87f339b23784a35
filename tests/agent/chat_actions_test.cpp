// Every chat action, one payload per variant, decoded through the registry
// the session builds for an invocation and applied to a chat replica, then
// read back with the chat's own readers.

#include <functional>

#include <gtest/gtest.h>

#include "apps/agent/session/adapters.hpp"
#include "apps/chat/action.hpp"
#include "apps/chat/channels.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace vesk_agent {
namespace {

// The numbers here carry the expected results. Outside any category, c1, c2 and v1 take orders 0,
// 1 and 2, so kc lands at 3 once its category is deleted. Within k, kc holds 0, so a channel
// created there gets 1. Message m1 already has one reaction and an empty history, and u0 is
// already in the call with every flag off, which leaves each case something to change.
constexpr const char* kChat = R"({
  "seeded": true,
  "workspaces": {"w": {"name": "Home"}},
  "categories": {"k": {"workspace": "w", "name": "Team", "order": 0}},
  "channels": {
    "c1": {"workspace": "w", "category": "", "name": "general", "kind": "text", "order": 0},
    "c2": {"workspace": "w", "category": "", "name": "random", "kind": "text", "order": 1},
    "kc": {"workspace": "w", "category": "k", "name": "team", "kind": "text", "order": 0},
    "v1": {"workspace": "w", "category": "", "name": "talk", "kind": "voice", "order": 2}},
  "messages": {"c1": [
    {"id": "m1", "author": "u1", "ts": 1, "parent": "", "text": {"$text": "hello"},
     "reactions": [{"emoji": "ok", "user": "u1"}], "mentions": [], "history": []},
    {"id": "m2", "author": "u2", "ts": 2, "parent": "", "text": {"$text": "bye"}}]},
  "voice": {"v1": {"u0": {"talking": false, "muted": false, "deafened": false, "audio_only": false, "sharing": false}}},
  "read": {}
})";

// Returns a copy held in the optional, so the result does not depend on the list the reader handed
// back.
std::optional<chat::ChatChannel> channel(const crdt::Document& doc, std::string_view id) {
  for (auto& c : chat::read_chat_channels(doc))
    if (c.id == id) return c;
  return std::nullopt;
}

// Looks only in c1, so a message case aimed at another channel would find nothing here.
std::optional<chat::ChatMessage> message(const crdt::Document& doc, std::string_view id) {
  for (auto& m : chat::read_channel_messages(doc, "c1"))
    if (m.id == id) return m;
  return std::nullopt;
}

// Looks only in the call of v1, the one voice channel of the fixture.
std::optional<chat::CallParticipant> participant(const crdt::Document& doc, std::string_view user) {
  for (auto& p : chat::read_call_participants(doc, "v1"))
    if (p.user == user) return p;
  return std::nullopt;
}

std::optional<chat::ChatCategory> category(const crdt::Document& doc, std::string_view id) {
  for (auto& c : chat::read_chat_categories(doc))
    if (c.id == id) return c;
  return std::nullopt;
}

TEST(ChatActions, EachVariantAppliesThroughTheSessionsRegistry) {
  using Doc = const crdt::Document&;
  // The predicate runs twice for each case: it must be false on the untouched fixture and true on
  // the reloaded replica. It may therefore dereference without a check only what both of them
  // hold, such as m1. Anything the action creates, such as m9, is tested for presence first.
  struct Case {
    const char* payload;
    std::function<bool(Doc)> done;
  };
  // The rows stand in the order of chat_action_variant_names, because the loop pairs row i with
  // names[i]. A new variant needs its row at the same position.
  const Case cases[] = {
      {R"({"SendMessage":{"channel":"c1","id":"m9","author":"u1","ts":9,"text":"new","parent":"m1","attachment":null,"mentions":[],"reference":null}})",
       [](Doc d) { return message(d, "m9") && message(d, "m9")->text == "new" && message(d, "m9")->parent == "m1"; }},
      {R"({"EditMessage":{"channel":"c1","id":"m1","text":"hello there","ts":5}})",
       [](Doc d) {
         // The history keeps the text that was replaced together with the time of the edit, so it
         // reads "hello" with 5, not with the message's own time of 1.
         return message(d, "m1")->text == "hello there" &&
                message(d, "m1")->history == std::vector<chat::MessageEdit>{{"hello", 5}};
       }},
      {R"({"DeleteMessage":{"channel":"c1","id":"m2"}})", [](Doc d) { return !message(d, "m2") && message(d, "m1"); }},
      {R"({"AddReaction":{"channel":"c1","msg":"m1","emoji":"ok","user":"u2"}})",
       [](Doc d) {
         // Reactions are read back grouped by emoji: the fixture's u1 and the added u2 share one
         // "ok" entry instead of making two.
         return message(d, "m1")->reactions == std::vector<chat::Reaction>{{"ok", {"u1", "u2"}}};
       }},
      {R"({"RemoveReaction":{"channel":"c1","msg":"m1","emoji":"ok","user":"u1"}})",
       [](Doc d) { return message(d, "m1")->reactions.empty(); }},
      {R"({"PinMessage":{"channel":"c1","msg":"m1","pinned":true}})", [](Doc d) { return message(d, "m1")->pinned; }},
      {R"({"CreateChannel":{"workspace":"w","category":"k","id":"c3","name":"new","kind":"Voice"}})",
       [](Doc d) {
         // The payload spells the kind "Voice", while the stored document spells kinds in lower
         // case.
         return channel(d, "c3") && channel(d, "c3")->kind == chat::ChannelKind::Voice && channel(d, "c3")->order == 1;
       }},
      {R"({"CreateCategory":{"workspace":"w","id":"k2","name":"More"}})",
       [](Doc d) { return category(d, "k2") && category(d, "k2")->order == 1; }},
      {R"({"RenameCategory":{"id":"k","name":"Crew"}})", [](Doc d) { return category(d, "k")->name == "Crew"; }},
      {R"({"DeleteCategory":{"id":"k"}})",
       [](Doc d) { return !category(d, "k") && channel(d, "kc")->category.empty() && channel(d, "kc")->order == 3; }},
      {R"({"SetCategoryCollapsed":{"id":"k","collapsed":true}})", [](Doc d) { return category(d, "k")->collapsed; }},
      {R"({"ReorderChannel":{"id":"c2","up":true}})",
       [](Doc d) { return channel(d, "c2")->order == 0 && channel(d, "c1")->order == 1; }},
      {R"({"RenameChannel":{"id":"c1","name":"lobby"}})", [](Doc d) { return channel(d, "c1")->name == "lobby"; }},
      {R"({"DeleteChannel":{"id":"c2"}})", [](Doc d) { return !channel(d, "c2") && channel(d, "c1"); }},
      {R"({"ArchiveChannel":{"id":"c1","archived":true}})", [](Doc d) { return channel(d, "c1")->archived; }},
      {R"({"MarkRead":{"channel":"c1","user":"u1","count":2}})",
       [](Doc d) {
         // Walks the stored maps directly, from the root to "read", then the user, then the
         // channel. The fixture's "read" is empty, so u1 is missing at first and the predicate
         // gives false without reaching the number.
         auto read = chat::child_map(d, crdt::ROOT, "read");
         auto u1 = read ? chat::child_map(d, *read, "u1") : std::nullopt;
         return u1 && chat::doc_get_number(d, *u1, "c1") == 2;
       }},
      {R"({"SetAgentWork":{"channel":"c1","msg":"m1","work":{"state":{"state":"done","did":"replied"},"since":7}}})",
       [](Doc d) {
         // The fixture's m1 has no work, so the optional is tested before its fields are read.
         auto w = message(d, "m1")->work;
         return w && w->since == 7 && w->state == chat::AgentWorkState{chat::AgentWorkState::Done{"replied"}};
       }},
      {R"({"JoinCall":{"channel":"v1","user":"u1"}})", [](Doc d) { return participant(d, "u1").has_value(); }},
      {R"({"LeaveCall":{"channel":"v1","user":"u0"}})", [](Doc d) { return !participant(d, "u0"); }},
      {R"({"SetCallState":{"channel":"v1","user":"u0","talking":true,"muted":true,"deafened":false,"audio_only":true}})",
       [](Doc d) {
         // Three flags turn on while deafened stays off, so an action that set them all alike
         // would fail here.
         auto p = participant(d, "u0");
         return p && p->talking && p->muted && !p->deafened && p->audio_only;
       }},
      {R"({"SetScreenShare":{"channel":"v1","user":"u0","sharing":true}})",
       [](Doc d) { return participant(d, "u0")->sharing; }},
      {R"({"SetCallTicket":{"channel":"v1","user":"u0","ticket":"t9"}})",
       [](Doc d) { return participant(d, "u0")->ticket == "t9"; }},
  };
  // Stops the test when a row is added or dropped, before the loop indexes names by the row's
  // position.
  ASSERT_EQ(std::size(cases), 22u);
  const vesk_actions::ActionRegistry registry = build_action_registry();
  const auto names = chat::chat_action_variant_names();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].payload);
    // Each case gets a fresh document, since the cases would spoil one another: DeleteCategory
    // removes k, and the next case collapses that same k.
    auto doc = chat::testing::chat_doc(kChat);
    ASSERT_FALSE(cases[i].done(doc)) << "the fixture already holds the result";
    auto decoded = registry.decode(vesk_actions::EncodedAction::from_text("chat.action", cases[i].payload));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    // The brace after the name makes the whole variant name match, not merely a longer name that
    // starts with it.
    EXPECT_TRUE((*decoded)->debug_text().starts_with(std::string(names[i]) + " {"));
    // The action leaves committing to its caller, which is why the test commits after applying it.
    EXPECT_FALSE((*decoded)->commits_itself());
    ASSERT_TRUE((*decoded)->apply(doc).has_value());
    ASSERT_TRUE(doc.commit().has_value());
    // What the room would get: the change, loaded into a replica of the chat.
    auto replica = crdt::Document::load(doc.save());
    ASSERT_TRUE(replica.has_value());
    // The same predicate now reads the loaded copy, so a change visible only in the document it
    // was applied to would not pass.
    EXPECT_TRUE(cases[i].done(*replica));
  }
}

}  // namespace
}  // namespace vesk_agent
