// The message store: registering resources of the Fluent subset, looking
// texts up, and refusing a resource whole.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ui/i18n.hpp"

namespace vesk_ui {
namespace {

// Each test's store starts empty on a thread of its own.
template <class F>
void on_fresh_thread(F body) {
  std::thread t(body);
  // Joining before the return keeps whatever the body captured by reference alive while it runs. A
  // failed ASSERT in the body returns from the lambda alone, so the thread still ends and the join
  // completes.
  t.join();
}

TEST(I18nManager, LooksUpRegisteredMessages) {
  on_fresh_thread([] {
    EXPECT_EQ(I18nManager::lookup("greeting"), "greeting");  // before init
    ASSERT_TRUE(I18nManager::init("en-US"));
    // The lines try one parsing rule after another: `#` and blank lines hold no message, blanks
    // around key and value are trimmed, a carriage return before the line feed is no part of the
    // value, and the first `=` splits, so `A — B = C` keeps its own `=`.
    ASSERT_TRUE(I18nManager::add_resource("en-US", "# The greetings\n"
                                                   "\n"
                                                   "greeting = Hello there  \n"
                                                   "farewell=Good-bye\r\n"
                                                   "with_dash-and_2 = A — B = C\n"
                                                   "   \n"
                                                   "last = no line feed"));
    EXPECT_EQ(I18nManager::lookup("greeting"), "Hello there");
    EXPECT_EQ(I18nManager::lookup("farewell"), "Good-bye");
    EXPECT_EQ(I18nManager::lookup("with_dash-and_2"), "A — B = C");
    EXPECT_EQ(I18nManager::lookup("last"), "no line feed");
    EXPECT_EQ(I18nManager::lookup("missing"), "missing");
    // The count is of resources, not messages: four messages came in through one call.
    EXPECT_EQ(I18nManager::resource_count(), 1u);
  });
}

TEST(I18nManager, LookupsReadTheInitialisedLocale) {
  on_fresh_thread([] {
    // Registering does not need init first: the text is kept under its own locale, and lookup
    // finds it once init selects that locale.
    ASSERT_TRUE(I18nManager::add_resource("de-DE", "greeting = Hallo\n"));
    EXPECT_EQ(I18nManager::lookup("greeting"), "greeting");
    ASSERT_TRUE(I18nManager::init("de-DE"));
    EXPECT_EQ(I18nManager::lookup("greeting"), "Hallo");
    // en-US has no resource here. Init still succeeds, and lookup falls back to the key, not to
    // the German text.
    ASSERT_TRUE(I18nManager::init("en-US"));
    EXPECT_EQ(I18nManager::lookup("greeting"), "greeting");
    EXPECT_FALSE(I18nManager::init("en US"));
    EXPECT_FALSE(I18nManager::init(""));
    EXPECT_FALSE(I18nManager::add_resource("e", "a = b\n"));
    EXPECT_EQ(I18nManager::lookup("greeting"), "greeting");  // still en-US
  });
}

TEST(I18nManager, RefusesAResourceWholeWithTheLineThatFailed) {
  struct Row {
    const char* text;
    const char* error;
  };
  for (const Row& r : std::vector<Row>{
           {"ok = fine\nwelcome = Hello { $name }\n",
            "message resource line 2: placeables are not supported; a value is plain text"},
           {"ok = fine\nbrace = a } b\n",
            "message resource line 2: placeables are not supported; a value is plain text"},
           {"-brand = Vesk\n", "message resource line 1: terms are not supported"},
           {"ok = fine\n    .title = Tip\n",
            "message resource line 2: indented lines (attributes, multi-line values) are not supported"},
           {"ok = fine\njust words\n", "message resource line 2: expected `key = value`"},
           {"1st = no\n", "message resource line 1: a key is a letter followed by letters, digits, `-` and `_`"},
           {"a b = no\n", "message resource line 1: a key is a letter followed by letters, digits, `-` and `_`"},
           {"empty =   \n", "message resource line 1: a message needs a value"},
           {"ok = fine\nok = again\n", "message resource line 2: `ok` is given twice"},
       }) {
    SCOPED_TRACE(r.text);
    on_fresh_thread([&r] {
      ASSERT_TRUE(I18nManager::init("en-US"));
      auto status = I18nManager::add_resource("en-US", r.text);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), r.error);
      EXPECT_EQ(I18nManager::lookup("ok"), "ok");  // nothing of it was added
      EXPECT_EQ(I18nManager::resource_count(), 0u);
    });
  }
}

TEST(I18nManager, AKeyRegisteredBeforeRefusesTheNewResource) {
  on_fresh_thread([] {
    ASSERT_TRUE(I18nManager::init("en-US"));
    ASSERT_TRUE(I18nManager::add_resource("en-US", "a = first\n"));
    // `b` stands before the clashing `a`, so looking up `b` below shows that the clash is found
    // before anything is added. This error names the key and the locale, not a line.
    auto again = I18nManager::add_resource("en-US", "b = second\na = other\n");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "message `a` is already registered for en-US");
    EXPECT_EQ(I18nManager::lookup("a"), "first");
    EXPECT_EQ(I18nManager::lookup("b"), "b");
    EXPECT_EQ(I18nManager::resource_count(), 1u);
  });
}

}  // namespace
}  // namespace vesk_ui
