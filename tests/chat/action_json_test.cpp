// The chat action vocabulary's JSON form both ways, what its reader accepts
// and refuses, and its debug text.

#include <set>

#include <gtest/gtest.h>

#include "apps/chat/action.hpp"
#include "runtime/base/json.hpp"

namespace chat {
namespace {

using A = ChatAction;

// Pairs an action with the one JSON text it must be written as. The same list also drives the
// variant name test and the debug text test, so a row added for one of them is checked by all
// three.
struct Sample {
  A action;
  std::string json;
};

// Stands in both the action and its expected text, so the two cannot drift apart. The reader cases
// use a one-letter blob, which shows that reading does not depend on this length.
const std::string kBlob(64, 'a');

// A work record with every part filled except the reasoning. In the expected JSON the missing
// reasoning leaves no member at all, unlike say in the surrounding action, which is written as
// null. The single step has the outcome applied, which is written as an object with its own
// outcome member.
AgentWork sample_work() {
  return AgentWork{AgentWorkState{AgentWorkState::Doing{"post", "c1"}},
                   7,
                   std::nullopt,
                   {AgentStep{"s1", 1, "chat.channel:c1", "post", AgentStepOutcome{AgentStepOutcome::Applied{}}}}};
}

// One action per variant, and more for the shapes of the field types, each
// with the exact bytes it is written as.
std::vector<Sample> samples() {
  // A new variant needs a row here, or the count at the end of the round trip test fails. The
  // SendMessage rows cover the field shapes: absent options are written as null, an empty mention
  // list as [], and each attachment kind appears once. Numbers sit at their limits, such as
  // 4294967295 for a width and 18446744073709551615 for a size. The smallest timestamp is spelled
  // as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal before the
  // minus is applied. The mention in the second row covers @Ann, start 0 and length 4.
  return {
      {A::SendMessage{"c1", "m1", "u1", 1700000000, "hi", std::nullopt, std::nullopt, {}, std::nullopt},
       R"({"SendMessage":{"channel":"c1","id":"m1","author":"u1","ts":1700000000,"text":"hi","parent":null,)"
       R"("attachment":null,"mentions":[],"reference":null}})"},
      {A::SendMessage{"c1",
                      "m2",
                      "u1",
                      -5,
                      "@Ann look",
                      "m1",
                      Attachment{Attachment::Image{"a.png", kBlob, 640, 480}},
                      {Mention{"u2", 0, 4, false}},
                      ResourceRef{"chat.channel", "chat.channel:c1", "# general", Span{3, 10, SpanUnit::Chars}}},
       R"({"SendMessage":{"channel":"c1","id":"m2","author":"u1","ts":-5,"text":"@Ann look","parent":"m1",)"
       R"("attachment":{"Image":{"name":"a.png","blob":")" +
           kBlob +
           R"(","w":640,"h":480}},"mentions":[{"user":"u2","start":0,"len":4,"is_agent":false}],)"
           R"("reference":{"kind":"chat.channel","id":"chat.channel:c1","label":"# general",)"
           R"("span":{"start":3,"end":10,"unit":"Chars"}}}})"},
      {A::SendMessage{"c1",
                      "m3",
                      "u1",
                      0,
                      "",
                      std::nullopt,
                      Attachment{Attachment::Video{"v.mp4", kBlob, 4294967295u, 0, 18446744073709551615ull}},
                      {Mention{"u3", 18446744073709551615ull, 1, true}},
                      ResourceRef{"k", "i", "l", Span{0, 0, SpanUnit::Bytes}}},
       R"({"SendMessage":{"channel":"c1","id":"m3","author":"u1","ts":0,"text":"","parent":null,)"
       R"("attachment":{"Video":{"name":"v.mp4","blob":")" +
           kBlob +
           R"(","w":4294967295,"h":0,"size":18446744073709551615}},)"
           R"("mentions":[{"user":"u3","start":18446744073709551615,"len":1,"is_agent":true}],)"
           R"("reference":{"kind":"k","id":"i","label":"l","span":{"start":0,"end":0,"unit":"Bytes"}}}})"},
      {A::SendMessage{"c1",
                      "m4",
                      "u1",
                      -9223372036854775807 - 1,
                      "x",
                      std::nullopt,
                      Attachment{Attachment::File{"r.pdf", kBlob, 1}},
                      {},
                      ResourceRef{"k", "i", "l", std::nullopt}},
       R"({"SendMessage":{"channel":"c1","id":"m4","author":"u1","ts":-9223372036854775808,"text":"x",)"
       R"("parent":null,"attachment":{"File":{"name":"r.pdf","blob":")" +
           kBlob + R"(","size":1}},"mentions":[],"reference":{"kind":"k","id":"i","label":"l","span":null}}})"},
      {A::EditMessage{"c1", "m1", "new", 9223372036854775807},
       R"({"EditMessage":{"channel":"c1","id":"m1","text":"new","ts":9223372036854775807}})"},
      {A::DeleteMessage{"c1", "m1"}, R"({"DeleteMessage":{"channel":"c1","id":"m1"}})"},
      {A::AddReaction{"c1", "m1", "\xF0\x9F\x91\x8D", "u1"},
       "{\"AddReaction\":{\"channel\":\"c1\",\"msg\":\"m1\",\"emoji\":\"\xF0\x9F\x91\x8D\",\"user\":\"u1\"}}"},
      {A::RemoveReaction{"c1", "m1", "+1", "u1"},
       R"({"RemoveReaction":{"channel":"c1","msg":"m1","emoji":"+1","user":"u1"}})"},
      {A::PinMessage{"c1", "m1", true}, R"({"PinMessage":{"channel":"c1","msg":"m1","pinned":true}})"},
      {A::CreateChannel{"w1", "", "c2", "random", ChannelKind::Text},
       R"({"CreateChannel":{"workspace":"w1","category":"","id":"c2","name":"random","kind":"Text"}})"},
      {A::CreateChannel{"w1", "cat1", "c3", "lounge", ChannelKind::Voice},
       R"({"CreateChannel":{"workspace":"w1","category":"cat1","id":"c3","name":"lounge","kind":"Voice"}})"},
      {A::CreateCategory{"w1", "cat1", "Team"}, R"({"CreateCategory":{"workspace":"w1","id":"cat1","name":"Team"}})"},
      {A::RenameCategory{"cat1", "Crew"}, R"({"RenameCategory":{"id":"cat1","name":"Crew"}})"},
      {A::DeleteCategory{"cat1"}, R"({"DeleteCategory":{"id":"cat1"}})"},
      {A::SetCategoryCollapsed{"cat1", true}, R"({"SetCategoryCollapsed":{"id":"cat1","collapsed":true}})"},
      {A::ReorderChannel{"c1", false}, R"({"ReorderChannel":{"id":"c1","up":false}})"},
      {A::RenameChannel{"c1", "news"}, R"({"RenameChannel":{"id":"c1","name":"news"}})"},
      {A::DeleteChannel{"c1"}, R"({"DeleteChannel":{"id":"c1"}})"},
      {A::ArchiveChannel{"c1", true}, R"({"ArchiveChannel":{"id":"c1","archived":true}})"},
      {A::MarkRead{"c1", "u1", 12}, R"({"MarkRead":{"channel":"c1","user":"u1","count":12}})"},
      {A::SetAgentWork{"c1", "m1", sample_work(), std::nullopt},
       R"({"SetAgentWork":{"channel":"c1","msg":"m1","work":{"state":{"state":"doing","did":"post","about":"c1"},)"
       R"("since":7,"trace":[{"id":"s1","sequence":1,"resource":"chat.channel:c1","label":"post",)"
       R"("outcome":{"outcome":"applied"}}]},"say":null}})"},
      {A::SetAgentWork{"c1", "m1", AgentWork{AgentWorkState{AgentWorkState::Taken{}}, 0, std::nullopt, {}}, "On it"},
       R"({"SetAgentWork":{"channel":"c1","msg":"m1","work":{"state":{"state":"taken"},"since":0},"say":"On it"}})"},
      {A::JoinCall{"c3", "u1"}, R"({"JoinCall":{"channel":"c3","user":"u1"}})"},
      {A::LeaveCall{"c3", "u1"}, R"({"LeaveCall":{"channel":"c3","user":"u1"}})"},
      {A::SetCallState{"c3", "u1", false, true, false, false},
       R"({"SetCallState":{"channel":"c3","user":"u1","talking":false,"muted":true,"deafened":false,)"
       R"("audio_only":false}})"},
      {A::SetScreenShare{"c3", "u1", true}, R"({"SetScreenShare":{"channel":"c3","user":"u1","sharing":true}})"},
      {A::SetCallTicket{"c3", "u1", "tk-1"}, R"({"SetCallTicket":{"channel":"c3","user":"u1","ticket":"tk-1"}})"},
  };
}

TEST(ChatActionJson, EveryVariantWritesItsExactBytesAndReadsBackEqual) {
  // Collects variant indexes in a set because some variants have several samples: 27 rows must
  // come down to 22 distinct indexes.
  std::set<size_t> seen;
  for (const auto& s : samples()) {
    seen.insert(s.action.index());
    // Comparing bytes and not parsed values also fixes the member order, the absence of spaces and
    // the choice between null and an omitted member.
    EXPECT_EQ(s.action.serialize(), s.json) << s.action.name();
    auto back = A::deserialize(s.json);
    // Must be fatal, as the following checks dereference the result. The streamed message is
    // evaluated only on failure, so error() is not called on a result that holds a value.
    ASSERT_TRUE(back) << s.json << ": " << back.error().message();
    EXPECT_EQ(*back, s.action) << s.json;
    // Writing the value that was read must give the first text again, which would catch a loss
    // that the equality operator does not notice.
    EXPECT_EQ(back->serialize(), s.json);
  }
  // Proves that no variant was left without a sample. Without it, a newly added action could go
  // untested and this test would still pass.
  EXPECT_EQ(seen.size(), A::kVariantCount);
}

TEST(ChatActionJson, VariantNamesFollowTheDeclarationOrder) {
  auto names = chat_action_variant_names();
  // Checked fatally first, because the lines below index up to 21.
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names[0], "SendMessage");
  // Fixed positions in the middle and at the end catch an insertion or a swap that the first name
  // alone would not show. Adding a variant before one of them moves its index up by one, and these
  // numbers must follow.
  EXPECT_EQ(names[13], "DeleteChannel");
  EXPECT_EQ(names[16], "SetAgentWork");
  EXPECT_EQ(names[21], "SetCallTicket");
  // Ties the list to the actions themselves: the index of the held alternative must select the
  // same name that name() returns.
  for (const auto& s : samples()) EXPECT_EQ(names[s.action.index()], s.action.name());
}

TEST(ChatActionJson, TextsTakeTheStandardEscapesAndNothingElse) {
  // Mixes characters with a short escape, control characters without one, and characters that must
  // pass unchanged. The slash, the byte 0x7F and the two bytes of the accented letter stay as they
  // are, while 0x01 and 0x1F become four-digit escapes with lower-case hex.
  A action = A::RenameChannel{"c1", "a\"b\nc\x01\xC3\xA9/\x7F\\\t\b\f\r\x1F"};
  const std::string want =
      "{\"RenameChannel\":{\"id\":\"c1\",\"name\":\"a\\\"b\\nc\\u0001\xC3\xA9/\x7F\\\\\\t\\b\\f\\r\\u001f\"}}";
  EXPECT_EQ(action.serialize(), want);
  auto back = A::deserialize(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, action);
}

TEST(ChatActionJson, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  // The writer never fails: a text that is not UTF-8 (no reader of this
  // adapter returns one, since the engine holds only UTF-8 text) still gives
  // a payload the strict reader takes, with U+FFFD for the bad bytes.
  A action = A::RenameChannel{"c1", std::string("a\xFF"
                                                "b\xC3",
                                                4)};
  // The output differs from the action's own text, so this test cannot compare actions and instead
  // checks that the strict reader takes the result.
  std::string json = action.serialize();
  auto back = A::deserialize(json);
  ASSERT_TRUE(back) << back.error().message();
  // Each of the two bad bytes becomes one U+FFFD, three bytes long: 0xFF can never occur in UTF-8,
  // and 0xC3 starts a sequence that the end of the text cuts off. The literals are split because a
  // hex escape swallows every hex digit after it, and b is one.
  EXPECT_EQ(back->get<A::RenameChannel>()->name, "a\xEF\xBF\xBD"
                                                 "b\xEF\xBF\xBD");
}

TEST(ChatActionJson, ResourceRefStandsAlone) {
  // Used outside an action here, so the type's own serialize and deserialize are tested without a
  // variant name around them.
  ResourceRef ref{"chat.channel", "chat.channel:c1", "# general", Span{3, 10, SpanUnit::Chars}};
  EXPECT_EQ(
      ref.serialize(),
      R"({"kind":"chat.channel","id":"chat.channel:c1","label":"# general","span":{"start":3,"end":10,"unit":"Chars"}})");
  auto back = ResourceRef::deserialize(ref.serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ref);
  // In the object form a missing span means no span. The array form below has no names to tell
  // what is missing, so there it needs all four elements.
  auto missing_span = ResourceRef::deserialize(R"({"kind":"k","id":"i","label":"l"})");
  ASSERT_TRUE(missing_span);
  EXPECT_FALSE(missing_span->span);
  EXPECT_TRUE(ResourceRef::deserialize(R"(["k","i","l",null])"));
  EXPECT_FALSE(ResourceRef::deserialize(R"(["k","i","l"])"));  // span must be there, possibly null
  // A unit name may also be given as an object holding null, here inside a span inside an array,
  // so the rule holds at depth. It is written back as a plain string.
  EXPECT_TRUE(ResourceRef::deserialize(R"(["k","i","l",{"start":1,"end":2,"unit":{"Bytes":null}}])"));
  // Names are matched exactly, so chars in lower case is not Chars.
  EXPECT_FALSE(
      ResourceRef::deserialize(R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":2,"unit":"chars"}})"));
  // The document must end after the value. Spaces may follow, but the comma is refused.
  EXPECT_FALSE(ResourceRef::deserialize(R"({"kind":"k","id":"i","label":"l"} ,)"));
}

// The values of channel, id, author, ts and text in declared order, without the brackets. Each
// case adds its own tail and closes the array, so a tail of one null makes six elements and a tail
// of two makes seven, the fewest that read.
const std::string kSendHead = R"("c1","m1","u1",5,"hi")";

// Reads or refuses; a refusal names `names` and a position.
struct Case {
  std::string text;
  // Only part of the message, which lets a row name what matters without repeating long lists of
  // variants. The position is checked separately for all refusals.
  const char* names;  // nullptr: reads
};

// Builds the table of payloads that must read or be refused, grouped by what they test. For
// arrays, only trailing fields with a default may be left out: SendMessage takes 7 to 9 elements
// because mentions and reference come last, while parent and attachment must be present, if only
// as null. In the object form all four may be missing, yet mentions still refuses an explicit
// null, since it is a list and not an optional value.
std::vector<Case> reader_cases() {
  // With the two objects around them, 125 brackets make 127 open levels, which read, and 126 make
  // 128, which do not. The brackets sit in a member that names no field, so skipping a value must
  // count its depth as well. Both strings are otherwise complete and correct, which leaves depth
  // as the only cause of a refusal.
  std::string deep_ok = R"({"DeleteChannel":{"id":"c1","x":)" + std::string(125, '[') + std::string(125, ']') + "}}";
  std::string too_deep = R"({"DeleteChannel":{"id":"c1","x":)" + std::string(126, '[') + std::string(126, ']') + "}}";
  return {
      {R"({"DeleteChannel":{"id":"c1"}})", nullptr},
      {R"({"DeleteChannel":{"id":"c1","extra":[1,{"x":null}]}})", nullptr},
      {" \t{\"DeleteChannel\":{\"id\":\"c1\"}} \n", nullptr},
      {R"({"DeleteChannel":{"id":"c1"}}x)", "trailing characters"},
      {R"({"DeleteChannel":{}})", "missing field `id`, expected struct variant ChatAction::DeleteChannel"},
      {R"({"DeleteChannel":{"id":"a","id":"b"}})", "duplicate field `id`"},
      {R"({"DeleteChannel":{"id":"c1","extra":[1,}})", "expected value"},
      {R"({"deleteChannel":{"id":"c1"}})", "unknown variant `deleteChannel`, expected one of `SendMessage`"},
      {R"({"Unknown":{}})", "unknown variant `Unknown`"},
      {R"("DeleteChannel")", "unit variant `DeleteChannel`"},
      {R"([])", "enum ChatAction"},
      {R"({})", "invalid length 0"},
      {R"({"DeleteChannel":{"id":"c1"},"RenameChannel":{"id":"c1","name":"n"}})", "second member `RenameChannel`"},
      {R"({"DeleteChannel":{"id":"c1"},"DeleteChannel":{"id":"c2"}})", "duplicate field `DeleteChannel`"},
      {R"({"DeleteChannel":["c1"]})", nullptr},
      {R"({"DeleteChannel":[]})", "invalid length 0, expected struct variant ChatAction::DeleteChannel with 1 element"},
      {R"({"DeleteChannel":["c1","c2"]})", "invalid length 2"},
      {R"({"DeleteChannel":"c1"})", "struct variant ChatAction::DeleteChannel"},
      {R"({"DeleteChannel":null})", "struct variant ChatAction::DeleteChannel"},
      // SendMessage: optional fields, defaults and the array form.
      {R"({"SendMessage":{"channel":"c1","id":"m1","author":"u1","ts":5,"text":"hi"}})", nullptr},
      {R"({"SendMessage":{"channel":"c1","id":"m1","author":"u1","ts":5,"text":"hi","mentions":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"SendMessage":{"channel":"c1","id":"m1","author":"u1","ts":5,"text":"hi","parent":null,"reference":null}})",
       nullptr},
      {R"({"SendMessage":{"channel":"c1","id":"m1","author":"u1","ts":5}})", "missing field `text`"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,null]})", nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,null,[]]})", nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,null,[],null]})", nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null]})",
       "invalid length 6, expected struct variant ChatAction::SendMessage with 7 to 9 elements"},
      {R"({"SendMessage":[)" + kSendHead + R"(]})", "invalid length 5"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,null,[],null,1]})", "invalid length 10"},
      // Integers.
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":-5}})", nullptr},
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1.5}})", "floating point `1.5`, expected i64"},
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1.0}})", "floating point `1.0`"},
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1e3}})", "floating point `1e3`"},
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":"5"}})", "expected i64"},
      {R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":-9223372036854775809}})", "expected i64"},
      {R"({"MarkRead":{"channel":"c","user":"u","count":9223372036854775807}})", nullptr},
      {R"({"MarkRead":{"channel":"c","user":"u","count":9223372036854775808}})",
       "integer `9223372036854775808`, expected i64"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":4294967295,"h":1}}]})",
       nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":4294967296,"h":1}}]})",
       "integer `4294967296`, expected u32"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":-1,"h":1}}]})",
       "integer `-1`, expected u32"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":-0,"h":1}}]})",
       "integer `-0`, expected u32"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":2.0,"h":1}}]})",
       "floating point `2.0`, expected u32"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"File":{"name":"a","blob":"b","size":-1}}]})",
       "integer `-1`, expected u64"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"File":{"name":"a","blob":"b","size":18446744073709551616}}]})",
       "expected u64"},
      // Attachments.
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"File":{"name":"a","blob":"b","size":1}}]})", nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"File":["a","b",1]}]})", nullptr},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,"File"]})", "unit variant `File`"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Image":{"name":"a","blob":"b","w":1}}]})",
       "missing field `h`, expected struct variant Attachment::Image"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"Audio":{}}]})",
       "unknown variant `Audio`, expected one of `Image`, `Video`, `File`"},
      {R"({"SendMessage":[)" + kSendHead + R"(,null,{"File":["a","b",1],"Image":["a","b",1,1]}]})",
       "second member `Image`"},
      // Unit enumerations.
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Voice"}})", nullptr},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":{"Voice":null}}})", nullptr},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"voice"}})",
       "unknown variant `voice`, expected `Text` or `Voice`"},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":{"Voice":1}}})", "expected unit"},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":{"Voice":null,"Text":null}}})",
       "second member `Text`"},
      {R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":0}})", "enum ChannelKind"},
      // Booleans and texts.
      {R"({"PinMessage":{"channel":"c","msg":"m","pinned":1}})", "expected a boolean"},
      {R"({"PinMessage":{"channel":"c","msg":"m","pinned":"true"}})", "expected a boolean"},
      {R"({"DeleteChannel":{"id":5}})", "expected a string"},
      {"{\"DeleteChannel\":{\"id\":\"a\x01\"}}", "control character"},
      {"{\"DeleteChannel\":{\"id\":\"a\xC3\"}}", "invalid UTF-8"},
      {R"({"DeleteChannel":{"id":"\q"}})", "invalid escape"},
      {R"({"DeleteChannel":{"id":"\ud800"}})", "hex escape"},
      {R"({"DeleteChannel":{"id":"\ud83d\ude00"}})", nullptr},
      {R"({"Delete\u0043hannel":{"id":"c1"}})", nullptr},
      // SetAgentWork: the say default, and traces the document could not keep.
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":1}}})", nullptr},
      {R"({"SetAgentWork":["c","m",{"state":{"state":"taken"},"since":1}]})", nullptr},
      {R"({"SetAgentWork":["c","m",{"state":{"state":"taken"},"since":1},"hi"]})", nullptr},
      {R"({"SetAgentWork":["c","m"]})", "invalid length 2"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":1,"trace":[)"
       R"({"resource":"r","label":"l","outcome":{"outcome":"asked"}}]}}})",
       "trace step with an empty id"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":1,"trace":[)"
       R"({"id":"00000007","resource":"r","label":"l","outcome":{"outcome":"asked"}}]}}})",
       "trace step id `00000007`"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":1,"trace":[)"
       R"({"id":"a","resource":"r","label":"l","outcome":{"outcome":"asked"}},)"
       R"({"id":"a","resource":"r","label":"m","outcome":{"outcome":"asked"}}]}}})",
       "trace step id `a` given twice"},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":1,"trace":[)"
       R"({"id":"0000007","resource":"r","label":"l","outcome":{"outcome":"asked"}}]}}})",
       nullptr},
      {R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"nap"},"since":1}}})",
       "unknown variant `nap`"},
      // Nesting: skipped members count too.
      {deep_ok, nullptr},
      {too_deep, "recursion limit exceeded"},
      {"", "EOF while parsing a value"},
      {R"({"DeleteChannel":{"id":"c1")", "EOF while parsing an object"},
  };
}

TEST(ChatActionJson, TheReaderAcceptsAndRefusesByTheRules) {
  for (const auto& c : reader_cases()) {
    auto got = A::deserialize(c.text);
    if (!c.names) {
      EXPECT_TRUE(got) << c.text << ": " << got.error().message();
      // The checks below are for refusals and call error(), which a successful read does not have.
      continue;
    }
    // Stops at the first payload that reads when it should not, so the rows after it are not tried
    // in that run.
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().message().find(c.names), std::string::npos) << c.text << "\n gave " << got.error().message();
    // Every refused payload in the table is a single line, so the line number is fixed at 1. A
    // refusal that spans lines belongs in the test of positions further down.
    EXPECT_NE(got.error().message().find(" at line 1 column "), std::string::npos) << got.error().message();
  }
}

TEST(ChatActionJson, DefaultsFillWhatThePayloadLeavesOut) {
  // The members come in reverse order, so the result also shows that they are matched by name and
  // not by place.
  auto send = A::deserialize(R"({"SendMessage":{"text":"hi","ts":5,"author":"u1","id":"m1","channel":"c1"}})");
  ASSERT_TRUE(send);
  // The extra parentheses are needed: without them the preprocessor would split the braced list at
  // its commas and see too many macro arguments.
  EXPECT_EQ(*send, (A::SendMessage{"c1", "m1", "u1", 5, "hi", std::nullopt, std::nullopt, {}, std::nullopt}));
  // Five values from the shared head and three more make eight elements, one short of the full
  // form. The last field, reference, is therefore the one that takes its default, while parent and
  // mentions must hold what was given.
  auto eight = A::deserialize(R"({"SendMessage":[)" + kSendHead +
                              R"(,"m0",null,[{"user":"u","start":0,"len":1,"is_agent":true}]]})");
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->get<A::SendMessage>()->parent, "m0");
  EXPECT_EQ(eight->get<A::SendMessage>()->mentions.size(), 1u);
  EXPECT_FALSE(eight->get<A::SendMessage>()->reference);
  // Three of the four elements are given, and say, the last field, is left empty.
  auto work = A::deserialize(R"({"SetAgentWork":["c","m",{"state":{"state":"taken"},"since":1}]})");
  ASSERT_TRUE(work);
  EXPECT_FALSE(work->get<A::SetAgentWork>()->say);
  // The kind is given as an object with null inside the array form and must still arrive as the
  // plain enumeration value.
  auto kind = A::deserialize(R"({"CreateChannel":["w","","c","n",{"Voice":null}]})");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->get<A::CreateChannel>()->kind, ChannelKind::Voice);
  auto bytes = std::string(R"({"DeleteChannel":{"id":"c9"}})");
  // Covers the overload that takes raw bytes. The span only points into the string, so the string
  // is a named variable that outlives the call.
  auto from_bytes =
      A::deserialize(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(from_bytes);
  EXPECT_EQ(*from_bytes, A(A::DeleteChannel{"c9"}));
}

TEST(ChatActionJson, ErrorsSayWhereTheyHappened) {
  // The repeated name stands on the third line after three spaces, so its closing quote is at
  // column 7. The column counts from the start of that line and not from the start of the payload.
  auto got = A::deserialize("{\"DeleteChannel\":\n  {\"id\":\"c1\",\n   \"id\":\"c2\"}}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "duplicate field `id` at line 3 column 7");
}

TEST(ChatActionDebug, NamesTheVariantAndItsFieldsAndHidesTheTicket) {
  EXPECT_EQ(A(A::DeleteChannel{"c1"}).debug_text(), R"(DeleteChannel { id: "c1" })");
  // The ticket is replaced as a whole, without quotes, while the channel and the user stay
  // readable. The JSON form has to carry the real value, so this text is the one that can go into
  // a log.
  EXPECT_EQ(A(A::SetCallTicket{"c3", "u1", "secret-ticket"}).debug_text(),
            R"(SetCallTicket { channel: "c3", user: "u1", ticket: [redacted] })");
  // Texts are quoted and escaped, so the quote inside the name cannot be taken for its end. The
  // kind is a bare name without quotes.
  EXPECT_EQ(A(A::CreateChannel{"w", "", "c", "n\"", ChannelKind::Voice}).debug_text(),
            R"(CreateChannel { workspace: "w", category: "", id: "c", name: "n\"", kind: Voice })");
  // Optional values are shown as None or wrapped in Some, and nested types carry their own names,
  // so Attachment appears as File inside Some.
  EXPECT_EQ(A(A::SendMessage{"c",
                             "m",
                             "u",
                             1,
                             "t",
                             std::nullopt,
                             Attachment{Attachment::File{"f", "b", 2}},
                             {Mention{"u2", 0, 3, true}},
                             std::nullopt})
                .debug_text(),
            R"(SendMessage { channel: "c", id: "m", author: "u", ts: 1, text: "t", parent: None, )"
            R"(attachment: Some(File { name: "f", blob: "b", size: 2 }), mentions: [Mention { user: "u2", start: 0, )"
            R"(len: 3, is_agent: true }], reference: None })");
  // The debug text shows the empty reasoning and the empty trace, both of which the JSON form
  // leaves out.
  EXPECT_EQ(A(A::SetAgentWork{"c", "m", AgentWork{AgentWorkState{AgentWorkState::Taken{}}, 2, std::nullopt, {}}, "hi"})
                .debug_text(),
            R"(SetAgentWork { channel: "c", msg: "m", work: AgentWork { state: Taken, since: 2, reasoning: None, )"
            R"(trace: [] }, say: Some("hi") })");
  for (const auto& s : samples()) {
    EXPECT_FALSE(s.action.query_flag());
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the variant name and an opening brace.
    EXPECT_EQ(s.action.debug_text().rfind(std::string(s.action.name()) + " { ", 0), 0u) << s.action.debug_text();
    // The lookup gives null for any other variant, so the search below runs only for the sample
    // that has a ticket. The text it looks for must stay the same as that sample's ticket, or the
    // check would pass without testing anything.
    if (s.action.get<A::SetCallTicket>()) {
      EXPECT_EQ(s.action.debug_text().find("tk-1"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace chat
