/*
 * Checks how a permission context decides whether a subject, an application or one of its actions,
 * may be used at a given level. The tests build principals and grants, pass both to
 * from_capabilities, which drops malformed ones, and then question the result through check. A yes
 * needs a grant whose holder is one of the principals and whose scope, level range, action list
 * and expiry all admit the request. Expiry is read from the current clock, so the test for it
 * installs a manual one before it builds its context.
 */
#include "runtime/ui/permissions.hpp"

#include <gtest/gtest.h>

#include "runtime/base/clock.hpp"

namespace {

using vesk_ui::CapabilityGrant;
using vesk_ui::GrantScope;
using vesk_ui::PermissionContext;
using vesk_ui::PermissionSubject;

// The agent's context as start-up builds it: one principal, the agent, and one
// grant to it for its application, levels 0 to 2, every application of the room.
PermissionContext agent_context(const std::string& holder = "Vadade") {
  vesk_ui::Capabilities caps;
  caps.principals.push_back({"Vadade", std::nullopt, std::nullopt});
  CapabilityGrant g;
  // The principal stays the same whatever holder is passed, so any other name yields a grant that
  // nobody in the context holds.
  g.holder = holder;
  g.application = "zz.vesk.word-processor";
  g.reason = "invited";
  g.min_level = 0;
  g.max_level = 2;
  // Room scope lets the grant reach past `application`: it names the word processor, yet photos
  // and chat are allowed too.
  g.scope = GrantScope::Room;
  return PermissionContext::from_capabilities(caps, {g});
}

TEST(PermissionCheck, AgentGrantTable) {
  const PermissionSubject subjects[] = {
      PermissionSubject::app("photos"),
      PermissionSubject::app("chat"),
      PermissionSubject::app("word-processor"),
      PermissionSubject::of_action("word-processor", "insert-table"),
      PermissionSubject::of_action("photos", "create-album"),
      PermissionSubject::of_action("chat", "post"),
  };
  auto ctx = agent_context();
  for (const auto& s : subjects) {
    for (uint8_t level = 0; level <= 4; ++level) {
      // Levels 0, 1 and 2 pass and 3 and 4 fail for all six subjects. The level is cast to int
      // because a uint8_t would be streamed as a character.
      EXPECT_EQ(ctx.check(s, level), level <= 2) << s.application << " at level " << int(level);
    }
  }
  EXPECT_FALSE(ctx.check(PermissionSubject::app(""), 0));
}

TEST(PermissionCheck, GrantHeldBySomeoneElseAllowsNothing) {
  auto ctx = agent_context("Ann");
  for (uint8_t level = 0; level <= 4; ++level) {
    EXPECT_FALSE(ctx.check(PermissionSubject::app("photos"), level));
    EXPECT_FALSE(ctx.check(PermissionSubject::of_action("word-processor", "insert-table"), level));
  }
}

TEST(PermissionCheck, OwnApplicationScopeAndBounds) {
  vesk_ui::Capabilities caps;
  caps.principals.push_back({"ann", std::nullopt, std::nullopt});
  CapabilityGrant g;
  g.holder = "ann";
  g.application = "zz.vesk.photos";
  g.min_level = 1;
  g.max_level = 3;
  g.scope = GrantScope::OwnApplication;
  auto ctx = PermissionContext::from_capabilities(caps, {g});
  // Both bounds are inclusive: with the range 1 to 3, levels 1 and 3 pass while 0 and 4 fail.
  EXPECT_TRUE(ctx.check(PermissionSubject::of_action("photos", "rename"), 1));
  EXPECT_TRUE(ctx.check(PermissionSubject::of_action("photos", "rename"), 3));
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("photos", "rename"), 0));  // below the lowest level
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("photos", "rename"), 4));
  EXPECT_TRUE(ctx.check(PermissionSubject::app("zz.vesk.photos"), 2));
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("chat", "post"), 2));
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("vesk.photos", "x"), 2));  // only the last part or the whole id

  EXPECT_TRUE(vesk_ui::application_covers("zz.vesk.word-processor", "word-processor"));
  EXPECT_FALSE(vesk_ui::application_covers("zz.vesk.word-processor", "processor"));
  // Two empty ids are equal as strings but still do not match.
  EXPECT_FALSE(vesk_ui::application_covers("", ""));
}

TEST(PermissionCheck, MalformedGrantsAndPrincipalsAreDropped) {
  vesk_ui::Capabilities caps;
  // The empty principal and the empty holder would match each other if both were kept. The range 3
  // to 1 admits no level.
  caps.principals.push_back({"", std::nullopt, std::nullopt});
  CapabilityGrant empty_holder;
  empty_holder.max_level = 4;
  empty_holder.scope = GrantScope::Room;
  CapabilityGrant inverted;
  inverted.holder = "x";
  inverted.min_level = 3;
  inverted.max_level = 1;
  inverted.scope = GrantScope::Room;
  auto ctx = PermissionContext::from_capabilities(caps, {empty_holder, inverted});
  EXPECT_TRUE(ctx.principals().empty());
  EXPECT_TRUE(ctx.grants().empty());
  EXPECT_FALSE(ctx.check(PermissionSubject::app("photos"), 0));
  EXPECT_FALSE(PermissionContext().check(PermissionSubject::app("photos"), 0));
}

TEST(PermissionCheck, ExpiryAndActionLists) {
  vesk::ManualClock clock(vesk::Instant{1'000'000'000}, 10'000);
  vesk::ScopedClock scoped(clock);
  vesk_ui::Capabilities caps;
  caps.principals.push_back({"bot", std::nullopt, std::nullopt});
  CapabilityGrant g;
  g.holder = "bot";
  g.max_level = 2;
  g.scope = GrantScope::Room;
  g.expires_at_millis = 11'000;
  g.actions = std::vector<std::string>{"post"};
  auto ctx = PermissionContext::from_capabilities(caps, {g});
  EXPECT_TRUE(ctx.check(PermissionSubject::of_action("chat", "post"), 2));
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("chat", "delete"), 2));
  EXPECT_FALSE(ctx.check(PermissionSubject::app("chat"), 2));
  // The time goes from 10'000 to 11'000, exactly the expiry, so a grant has already ended at its
  // expiry instant.
  clock.advance(vesk::millis(1'000));
  EXPECT_FALSE(ctx.check(PermissionSubject::of_action("chat", "post"), 2));
}

}  // namespace
