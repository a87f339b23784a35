/*
 * Checks what planning shows when hardly anything is open: survey_openings with no replicas, and
 * list_applications on a context made from a single offer. Both compare the full text and order,
 * so a new application in the table changes the expected results here.
 */
#include <gtest/gtest.h>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/session/offers.hpp"
#include "tests/agent/planning_fixtures.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;

// Without replicas, the offers left are those to open an application, one for each.
TEST(PlanningTables, NoReplicaOffersToOpenEachApplicationInTableOrder) {
  auto offers = survey_openings({}, AgentView{}, agent_permissions());
  std::vector<std::string> seen;
  for (const auto& o : offers) seen.push_back(qualified_action_id(o) + " " + o.opening.action_label);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"word-processor.app#open open the word processor",
                                      "chat.app#open open the conversation", "photos.app#open open the photo editor"}));
}

TEST(PlanningTables, ATaskContextListsEveryApplicationOfTheTable) {
  auto context = PlanningContext::for_task(
      {brokered(2, "chat", opening("chat.channel.general", "send", "Send", "#general", "chat.channel"))});
  EXPECT_TRUE(context.resources.empty());
  EXPECT_TRUE(context.open_applications.empty());
  auto listed = new_listed_ids();
  // Chat counts as open through its brokered offer, although open_applications is empty. The lines
  // run chat, photos, word-processor, unlike the order in the test above.
  EXPECT_EQ(list_applications(context, listed),
            "the conversation (chat) \u2014 open, exporting 1 operation; ask `list_operations` with "
            "application=\"chat\" for them.\n"
            "the photo editor (photos) \u2014 not open, exporting 0 operations, and there is no opening it from here.\n"
            "the word processor (word-processor) \u2014 not open, exporting 0 operations, and there is no opening it "
            "from here.\n");
}

}  // namespace
}  // namespace vesk_agent
