// The plain SendMessage reader: what it takes reads exactly as the general
// reader reads it, ends where the general reader ends, and what it does not
// take is left to the general reader (which may take it or refuse it).

#include <gtest/gtest.h>

#include "apps/chat/action.hpp"
#include "apps/chat/plain_json.hpp"
#include "runtime/base/json.hpp"

namespace chat {
namespace {

// Reads the first element of `[text, 7]` both ways.
struct BothWays {
  std::optional<PlainSendMessage> plain;
  vesk::Result<ChatAction> general = vesk::Error("unread");
  size_t general_end = 0;
};

BothWays read_both(const std::string& list) {
  BothWays out;
  vesk::json::Reader r(list);
  EXPECT_TRUE(r.begin_array());
  EXPECT_TRUE(r.next_element().value_or(false));
  out.plain = read_plain_send_message(list, r.offset());
  out.general = ChatAction::read(r);
  out.general_end = r.offset();
  return out;
}

TEST(PlainSendMessage, WhatItTakesReadsAsTheGeneralReaderReadsIt) {
  const char* taken[] = {
      R"({"SendMessage":{"channel":"c_1","id":"m_1","author":"u_ann","ts":1700000000,"text":"Hello all","parent":null,"attachment":null}})",
      // Any order, white space anywhere JSON has it, the optional members left out.
      " {\n \"SendMessage\" :\t{ \"text\" : \"\", \"ts\":0, \"author\":\"\",\r\n\"id\":\"m\",\"channel\":\"c\" } } ",
      R"({"SendMessage":{"channel":"c","id":"m2","author":"u","ts":999999999999999999,"text":"a reply","parent":"m1"}})",
      R"({"SendMessage":{"channel":"c","id":"m3","author":"u","ts":12,"text":"~ printable { } [ ] , : ASCII","parent":""}})",
  };
  for (const char* action : taken) {
    SCOPED_TRACE(action);
    const std::string list = "[" + std::string(action) + ", 7]";
    BothWays both = read_both(list);
    ASSERT_TRUE(both.general) << both.general.error().display();
    ASSERT_TRUE(both.plain);
    EXPECT_EQ(ChatAction{both.plain->message}, *both.general);
    // The general reader stops at the closing brace; white space after it
    // is the list's.
    EXPECT_EQ(both.plain->end, list.find_last_of('}') + 1);
    EXPECT_EQ(both.plain->end, both.general_end);
  }
}

TEST(PlainSendMessage, LeavesEverythingElseToTheGeneralReader) {
  const char* left[] = {
      // Other actions, and other forms of this one.
      R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"c","kind":"Text"}})",
      R"({"SendMessage":["c","m","u",1,"x",null,null]})",
      // Members it does not know, or given twice, or missing.
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x","mentions":[]}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x","extra":1}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x","id":"n"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1}})",
      R"({"SendMessage":{}})",
      // Strings it does not read itself: escapes, bytes past ASCII, control characters.
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"a\"b"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"caf\u00e9"}})",
      "{\"SendMessage\":{\"channel\":\"c\",\"id\":\"m\",\"author\":\"u\",\"ts\":1,\"text\":\"caf\xC3\xA9\"}}",
      "{\"SendMessage\":{\"channel\":\"c\",\"id\":\"m\",\"author\":\"u\",\"ts\":1,\"text\":\"a\tb\"}}",
      // Numbers other than plain digits, and values of the wrong kind.
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":-1,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1.0,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1e3,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":01,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":9223372036854775808,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":"1","text":"x"}})",
      R"({"SendMessage":{"channel":1,"id":"m","author":"u","ts":1,"text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x","attachment":{"Image":{}}}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x","parent":nul}})",
      // Broken structure.
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x",}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x"},"EditMessage":{}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x"})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1 "text":"x"}})",
      R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"x)",
  };
  for (const char* action : left) {
    SCOPED_TRACE(action);
    EXPECT_FALSE(read_both("[" + std::string(action) + ", 7]").plain);
  }
}

// The reader passed over what the plain reader took goes on as if it had
// read it: the next element, and the line and column of a fault after it.
TEST(PlainSendMessage, TheGeneralReaderGoesOnPastIt) {
  const std::string text =
      "[{\"SendMessage\":{\"channel\":\"c\",\"id\":\"m\",\n\"author\":\"u\",\"ts\":1,\"text\":\"x\"}},\n"
      "  {\"SendMessage\":{\"channel\":\"c\",\"id\":\"n\",\"author\":\"u\",\"ts\":2,\"text\":\"y\"}}, {\"Nope\":1}]";
  vesk::json::Reader passed(text), read(text);
  for (vesk::json::Reader* r : {&passed, &read}) {
    ASSERT_TRUE(r->begin_array());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(r->next_element().value_or(false));
      if (r == &passed) {
        auto plain = read_plain_send_message(text, r->offset());
        ASSERT_TRUE(plain);
        r->pass_over(plain->end - r->offset());
      } else {
        ASSERT_TRUE(ChatAction::read(*r));
      }
    }
    EXPECT_EQ(r->line(), 3u);
  }
  EXPECT_EQ(passed.offset(), read.offset());
  EXPECT_EQ(passed.column(), read.column());
  ASSERT_TRUE(passed.next_element().value_or(false));
  ASSERT_TRUE(read.next_element().value_or(false));
  auto a = ChatAction::read(passed), b = ChatAction::read(read);
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().display(), b.error().display());
}

}  // namespace
}  // namespace chat
