/*
 * Checks which events a filter string lets through and how one event becomes one line of text. The
 * filter and the writer are state of the whole process, so each test sets what it needs and puts
 * it back at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/base/log.hpp"

namespace vesk::log {
namespace {

TEST(Log, FilterDirectives) {
  struct Case {
    const char* directives;
    bool parses;
    bool info_session, debug_session, debug_apply, warn_other;
  };
  // The more specific target wins over the plain level: with warn,vesk_agent=debug the agent's
  // debug events pass while other targets stay at warn. A string without a plain level turns the
  // other targets off.
  const Case cases[] = {
      {"info", true, true, false, false, true},
      {"info,vesk_agent::apply=debug", true, true, false, true, true},
      {"warn,vesk_agent=debug", true, true, true, true, true},
      {"vesk_agent::session=debug", true, true, true, false, false},
      {"off", true, false, false, false, false},
      {"info,=debug", false, true, false, false, true},
      {"vesk_agent=loud", false, true, false, false, true},
      {"vesk agent", false, true, false, false, true},
      {"", false, true, false, false, true},
  };
  for (const auto& c : cases) {
    // Every row starts from info, so a string that fails to parse must show info's results,
    // proving that the old filter was kept.
    set_filter("info");
    EXPECT_EQ(set_filter(c.directives), c.parses) << c.directives;
    EXPECT_EQ(enabled(Level::Info, "vesk_agent::session"), c.info_session) << c.directives;
    EXPECT_EQ(enabled(Level::Debug, "vesk_agent::session"), c.debug_session) << c.directives;
    EXPECT_EQ(enabled(Level::Debug, "vesk_agent::apply"), c.debug_apply) << c.directives;
    EXPECT_EQ(enabled(Level::Warn, "other::thing"), c.warn_other) << c.directives;
  }
  set_filter("info");
}

TEST(Log, OneLinePerEventWithFields) {
  std::vector<std::string> lines;
  set_writer([&](std::string_view line) { lines.emplace_back(line); });
  set_filter("info");
  info("vesk_agent::session", "asked\nagain",
       {{"block", "p1"},
        {"steps", 2},
        {"live", false},
        Field::dbg("record", std::optional<std::string>{}),
        {"asked", "two\nlines"}});
  debug("vesk_agent::session", "hidden");
  // The writer holds a reference to the local vector, so it must be removed before this function
  // returns.
  set_writer(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(
                " INFO vesk_agent::session: asked\\nagain block=p1 steps=2 live=false record=None asked=two\\nlines"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vesk::log
