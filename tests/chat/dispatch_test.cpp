// The chat's claim, the "chat.action" decoder and its registration, and the
// decoded action: its debug text, its apply (always a success, often one that
// changes nothing) and the work-record guards of SetAgentWork.

#include <utility>

#include <gtest/gtest.h>

#include "apps/chat/claims.hpp"
#include "apps/chat/dispatch.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

namespace va = vesk_actions;
using testing::chat_doc;

// The span views the caller's characters without copying them, so the text must stay alive until
// the decoder returns. The literals passed in this test do.
vesk::Result<va::DecodedAction, va::ActionError> decode(std::string_view json) {
  return decode_chat_action(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
}

// Decodes and applies a payload; the apply's status.
va::ActionStatus apply_payload(crdt::Document& doc, std::string_view json) {
  auto action = decode(json);
  EXPECT_TRUE(action.has_value()) << json;
  // A payload that does not decode has already failed the test above. Returning a refusal here
  // keeps the dereference below from touching an empty result.
  if (!action) return va::ActionError::refused("undecodable");
  return (*action)->apply(doc);
}

// The claim looks at both kind and value: the text "true", the number 1, and a map or list that
// holds a true all leave the document unclaimed, as does a missing key.
TEST(ChatClaim, OnlyTheBooleanTrueUnderSeeded) {
  struct Case {
    const char* doc;
    bool claimed;
  };
  const Case cases[] = {
      {R"({"seeded": true})", true},    {R"({"seeded": false})", false},       {R"({"seeded": "true"})", false},
      {R"({"seeded": 1})", false},      {R"({"seeded": {"a": true}})", false}, {R"({"channels": {}})", false},
      {R"({"seeded": [true]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_document_is_seeded(chat_doc(c.doc)), c.claimed) << c.doc;
}

TEST(ChatDecoder, RegisteringReplacesWhatWasUnderTheKind) {
  va::ActionRegistry registry = va::ActionRegistry::create();
  // This decoder refuses everything. If registering kept an entry already present, the decode at
  // the end of the test would come back as this refusal instead of an action.
  registry.insert("chat.action", [](std::span<const uint8_t>) -> vesk::Result<va::DecodedAction, va::ActionError> {
    return va::ActionError::refused("the old decoder");
  });
  register_chat_action_decoder(registry);
  // Registering a second time must leave one entry under the kind, which the list of kinds below
  // confirms.
  register_chat_action_decoder(registry);
  EXPECT_EQ(registry.kinds(), std::vector<std::string>{"chat.action"});
  auto decoded = registry.decode(va::EncodedAction::from_text("chat.action", R"({"DeleteChannel":{"id":"c1"}})"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ((*decoded)->debug_text(), R"(DeleteChannel { id: "c1" })");
}

TEST(ChatDecoder, AnUnreadablePayloadIsADecodeErrorNamingTheKind) {
  // In order: an unknown variant, a variant name with a lower-case first letter, a bare string in
  // place of an object, a missing "id" field, and text left over after a complete JSON value.
  for (std::string_view bad : {R"({"Unknown":{}})", R"({"deleteChannel":{"id":"c1"}})", R"("DeleteChannel")",
                               R"({"DeleteChannel":{}})", "{} x"}) {
    auto got = decode(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    // The error must be of the Decode kind, not a refusal, and carry the action's kind so that a
    // caller can tell which decoder failed.
    EXPECT_EQ(got.error().kind(), va::ActionError::Kind::Decode);
    EXPECT_EQ(got.error().payload_kind(), "chat.action");
    EXPECT_FALSE(got.error().message().empty());
  }
}

TEST(ChatDecoder, AnActionOnAMissingTargetSucceedsAndChangesNothing) {
  auto doc = chat_doc(R"({"channels": {"c1": {"name": "general"}}})");
  auto action = decode(R"({"DeleteChannel":{"id":"c9"}})");
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ((*action)->debug_text(), R"(DeleteChannel { id: "c9" })");
  EXPECT_TRUE((*action)->apply(doc).has_value());
  // Success alone would not show that nothing happened. The count of pending operations does: 0
  // means the deletion of the absent "c9" wrote nothing.
  EXPECT_EQ(doc.pending_ops(), 0u);

  EXPECT_TRUE(apply_payload(doc, R"({"SendMessage":{"channel":"c1","id":"a b","author":"u1","ts":1,"text":"hi"}})")
                  .has_value());
  EXPECT_EQ(doc.pending_ops(), 0u) << "an id with a space is not posted";
  // The same post with a well-formed id goes through, so the zero above came from the space in the
  // id and not from the channel or the other fields.
  EXPECT_TRUE(
      apply_payload(doc, R"({"SendMessage":{"channel":"c1","id":"ok","author":"u1","ts":1,"text":"hi"}})").has_value());
  EXPECT_EQ(read_channel_messages(doc, "c1").size(), 1u);
}

// Expands the index pack into one value-initialised alternative per index, in variant order. Each
// alternative must therefore be constructible from empty braces, or this stops compiling.
template <size_t... I>
std::vector<ChatAction> one_of_each(std::index_sequence<I...>) {
  return {ChatAction{std::variant_alternative_t<I, ChatAction::Variant>{}}...};
}

TEST(ChatDecoder, NoActionCommitsItself) {
  auto actions = one_of_each(std::make_index_sequence<ChatAction::kVariantCount>());
  // The count is pinned, so adding or removing an action fails here until the number is changed by
  // hand.
  ASSERT_EQ(actions.size(), 22u);
  for (const ChatAction& a : actions) EXPECT_FALSE(vesk_actions::boxed(a)->commits_itself()) << a.name();
}

// A message "m1" whose "work" is `work` (a fixture description).
crdt::Document with_work(std::string_view work) {
  // The description is spliced in as raw JSON, so a case that wants a text must bring its own
  // quotes, while 7 or {...} goes in as it stands.
  return chat_doc(std::string(R"({"messages": {"c1": [{"id": "m1", "text": {"$text": ""}, "work": )") +
                  std::string(work) + "}]}}");
}

// The literal closes the work record but leaves two objects open, SetAgentWork and the outer one.
// That lets "say" be appended as a further field before the return adds the two closing braces.
std::string set_work(std::string_view say = "") {
  std::string payload =
      R"({"SetAgentWork":{"channel":"c1","msg":"m1","work":{"state":{"state":"taken"},"since":5,)"
      R"("trace":[{"id":"s1","sequence":1,"resource":"r","label":"l","outcome":{"outcome":"applied"}}]})";
  // The JSON writer does the quoting and escaping of the reply. With an empty `say` the key is
  // left out altogether rather than sent as an empty text.
  if (!say.empty()) payload += ",\"say\":" + vesk::json::write(vesk::json::Value(std::string(say)));
  return payload + "}}";
}

TEST(SetAgentWork, AWorkRecordHeldByAnotherKindIsLeftAlone) {
  // The last two rows are maps that fail deeper down: one has a scalar for its trace, the other a
  // scalar under "s1", the id of the trace step that set_work sends.
  const char* works[] = {
      R"(["a list"])",
      "7",
      R"({"$text": "a text object"})",
      R"({"transition": "", "trace": "a scalar"})",
      R"({"transition": "", "trace": {"s1": "not a map"}})",
  };
  for (const char* work : works) {
    auto doc = with_work(work);
    EXPECT_TRUE(apply_payload(doc, set_work("a reply")).has_value());
    // Zero also covers the reply: when the record cannot be written, "a reply" is not put into the
    // message either.
    EXPECT_EQ(doc.pending_ops(), 0u) << work;
  }
  // The oldest layout, a work text, is replaced by the map.
  auto doc = with_work(R"("{\"state\":{\"state\":\"done\",\"did\":\"x\"},\"since\":1}")");
  EXPECT_TRUE(apply_payload(doc, set_work()).has_value());
  auto read = read_channel_messages(doc, "c1");
  ASSERT_TRUE(read[0].work);
  // The payload's since is 5 and the old text's is 1, so reading 5 shows the new record was stored
  // and not the old one parsed.
  EXPECT_EQ(read[0].work->since, 5);
}

TEST(SetAgentWork, AReplyKeepsTheMessageTextLimit) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "text": {"$text": ""}}]}})");
  // One byte over the limit. The action still reports success, so the pending count is what shows
  // the refusal.
  EXPECT_TRUE(apply_payload(doc, set_work(std::string(kMaxMessageTextBytes + 1, 'x'))).has_value());
  EXPECT_EQ(doc.pending_ops(), 0u) << "neither the record nor the reply";
  EXPECT_TRUE(apply_payload(doc, set_work(std::string(kMaxMessageTextBytes, 'x'))).has_value());
  auto read = read_channel_messages(doc, "c1");
  // The reply becomes the text of the message itself, and exactly the limit is still accepted,
  // together with the record.
  EXPECT_EQ(read[0].text.size(), kMaxMessageTextBytes);
  EXPECT_TRUE(read[0].work);
}

}  // namespace
}  // namespace chat
