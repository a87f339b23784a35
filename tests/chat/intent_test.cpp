// The chat application's own requests: the exact bytes of every variant.

#include <gtest/gtest.h>

#include "apps/chat/intent.hpp"

namespace chat {
namespace {

using Op = ChatOperation;

TEST(ChatOperationJson, EveryVariantWritesItsExactBytes) {
  struct Case {
    Op op;
    const char* json;
  };
  // Besides one row per variant, the table holds the edge cases: a missing parent is written as
  // null but an empty one as "", quotes inside a path are escaped, and empty ids are still
  // written.
  const Case cases[] = {
      {Op::OpenWorkspace{"w1"}, R"({"OpenWorkspace":{"workspace":"w1"}})"},
      {Op::OpenChannel{"w1", "c1"}, R"({"OpenChannel":{"workspace":"w1","channel":"c1"}})"},
      {Op::OpenCategory{"w1", "cat1"}, R"({"OpenCategory":{"workspace":"w1","category":"cat1"}})"},
      {Op::RevealMessage{"w1", "c1", "m2", std::nullopt},
       R"({"RevealMessage":{"workspace":"w1","channel":"c1","message":"m2","parent":null}})"},
      {Op::RevealMessage{"w1", "c1", "m2", "m1"},
       R"({"RevealMessage":{"workspace":"w1","channel":"c1","message":"m2","parent":"m1"}})"},
      {Op::OpenPerson{"u1"}, R"({"OpenPerson":{"user":"u1"}})"},
      {Op::ImportAttachment{"c1", "/var/workspace/report \"final\".pdf"},
       R"({"ImportAttachment":{"channel":"c1","path":"/var/workspace/report \"final\".pdf"}})"},
      {Op::OpenChannel{"", ""}, R"({"OpenChannel":{"workspace":"","channel":""}})"},
      {Op::RevealMessage{"", "", "", ""},
       R"({"RevealMessage":{"workspace":"","channel":"","message":"","parent":""}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op.serialize(), c.json) << c.op.debug_text();
  // The names must stand in variant order, because the loop below uses a position in this list as
  // the variant's index.
  auto names = chat_operation_variant_names();
  ASSERT_EQ(names.size(), 6u);
  // Checks the table itself: a variant without a row fails here, so a new one cannot go untested.
  for (size_t i = 0; i < names.size(); ++i) {
    bool written = false;
    for (const auto& c : cases)
      if (c.op.index() == i) {
        written = true;
        // rfind from position 0 gives 0 only when the JSON starts with the variant's name as its
        // outer key.
        EXPECT_EQ(std::string(c.json).rfind("{\"" + std::string(names[i]) + "\":{", 0), 0u);
      }
    EXPECT_TRUE(written) << names[i];
  }
}

TEST(ChatOperationJson, APathThatIsNotUtf8StillGivesValidJson) {
  // The length 7 is five bytes of "/tmp/", the byte C0, which no UTF-8 text contains, and the "x".
  Op op = Op::ImportAttachment{"c1", std::string("/tmp/\xC0x", 7)};
  // JSON gets U+FFFD (EF BF BD) in place of the bad byte, while the debug text below keeps the
  // original byte visible as an escape.
  EXPECT_EQ(op.serialize(), "{\"ImportAttachment\":{\"channel\":\"c1\",\"path\":\"/tmp/\xEF\xBF\xBDx\"}}");
  EXPECT_EQ(op.debug_text(), R"(ImportAttachment { channel: "c1", path: "/tmp/\xc0x" })");
}

}  // namespace
}  // namespace chat
