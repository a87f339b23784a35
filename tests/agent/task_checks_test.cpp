/*
 * Turns planned operations into task steps, or into one refusal text, and pins down which actions
 * an unattended task may hold. The offers built here feed both entry points: validate_task_plan
 * gets the entire list with a ModelPlan, while check_task_restrictions gets one offer and its
 * arguments. Steps that consume content go through recheck_task_arguments again once their content
 * is known. Refusals are compared as complete strings, so rewording a message breaks these tests.
 */
#include "apps/agent/planning/task_checks.hpp"

#include <gtest/gtest.h>

#include "tests/agent/planning_fixtures.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;

// The order matters, because tests pick offers by index: 0 needs `format`, 1 consumes content, 2
// asks for confirmation and 3 is local. Add new offers at the end.
std::vector<ActionOffer> sample_task_offers() {
  return {
      brokered(3, "files",
               with_params(opening("files.entry", "export", "Export file", "Entry", "files.entry"),
                           {ActionParam::text("format", "The format", true)})),
      brokered(3, "photos",
               consuming(opening("photos.library", "import", "Import photo", "Library", "photos.library"))),
      brokered(3, "chat",
               confirming(opening("chat.channel", "purge", "Purge channel", "Channel", "chat.channel"),
                          ConfirmationPolicy::confirm())),
      local("word-processor", opening("word-processor.document", "bold", "Make bold")),
  };
}

// Splits the pairs over two parallel lists, so operations[i] goes with arguments[i]. `then` stays
// empty unless given, since a plan with work left over is refused.
ModelPlan plan(std::vector<std::pair<std::string, std::string>> steps, std::optional<std::string> then = std::nullopt) {
  ModelPlan p;
  for (auto& [op, args] : steps) {
    p.operations.push_back(op);
    p.arguments.push_back(j(args));
  }
  p.why = "because";
  p.then = std::move(then);
  return p;
}

TEST(ValidateTaskPlan, TwoStepsWhoseSecondConsumesTheFirstsOutput) {
  auto offers = sample_task_offers();
  // The import is planned with a null `value` and still accepted, because the content does not
  // exist until the export has run.
  auto steps = validate_task_plan(plan({{"broker:3:files.entry#export", R"({"format":"png"})"},
                                        {"broker:3:photos.library#import", R"({"value":null})"}}),
                                  "export and import", offers);
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 2u);
  const TaskStep& first = (*steps)[0];
  // The operation name holds only provider 3, the resource and the action. The application, kind
  // and labels have to come from the matching offer.
  EXPECT_EQ(first.application, "files");
  EXPECT_EQ(first.resource_id, "files.entry");
  EXPECT_EQ(first.resource_kind, "files.entry");
  EXPECT_EQ(first.resource_label, "Entry");
  EXPECT_EQ(first.action_id, "export");
  EXPECT_EQ(first.arguments, j(R"({"format":"png"})"));
  EXPECT_EQ(first.action_label, "Export file");
  EXPECT_EQ(first.provider, 3u);
  EXPECT_FALSE(first.consumes_content);
  EXPECT_TRUE((*steps)[1].consumes_content);
  // The filled "value" is checked against the parameters before it is sent.
  EXPECT_TRUE(recheck_task_arguments((*steps)[1], j(R"({"value":"abc"})")));
  // Filling in `value` does not loosen the check: an argument the action does not declare is still
  // refused, by name.
  auto bad = recheck_task_arguments((*steps)[1], j(R"({"value":"abc","extra":1})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "The planned action arguments are invalid: unknown argument `extra`; this action takes `value`");
}

// The first two cases open with a valid export and still return only an error, so a caller never
// gets a partial list of steps.
TEST(ValidateTaskPlan, FirstFailureRefusesTheWholePlan) {
  auto offers = sample_task_offers();
  struct Case {
    ModelPlan plan;
    std::string refusal;
  };
  // The purge appears twice to separate two checks. Without `confirm` it fails as unusable; with
  // `confirm: true` its arguments are complete, but a task has nobody to confirm interactively.
  const Case cases[] = {
      {plan({{"broker:3:files.entry#export", R"({"format":"png"})"}, {"broker:3:files.entry#gone", "{}"}}),
       "Model selected an unavailable action: NotExported(\"broker:3:files.entry#gone\")"},
      {plan({{"broker:3:files.entry#export", R"({"format":"png"})"}, {"none", "{}"}}),
       "Model task plans must name broker-published actions"},
      {plan({{"table", "{}"}}), "Model task plans must name broker-published actions"},
      {plan({{"broker:3:files.entry#export", "{}"}}),
       "Model selected an unavailable action: Unusable(\"missing required argument `format`\")"},
      {plan({{"broker:3:chat.channel#purge", "{}"}}),
       "Model selected an unavailable action: Unusable(\"Purge channel requires `confirm: true`\")"},
      {plan({{"broker:3:chat.channel#purge", R"({"confirm":true})"}}),
       "An unattended task cannot satisfy an interactive confirmation"},
      {plan({{"word-processor.document#bold", "{}"}}), "Tasks cannot invoke a local-only action"},
      {plan({{"broker:3:files.entry#export", R"({"format":"png"})"}}, "and mail it to Ann"),
       "The plan leaves part of the task undone: and mail it to Ann"},
  };
  for (const auto& c : cases) {
    auto steps = validate_task_plan(c.plan, "the task", offers);
    ASSERT_FALSE(steps) << c.refusal;
    EXPECT_EQ(steps.error(), c.refusal);
  }
}

TEST(TaskRestrictions, KeywordChoices) {
  auto offers = sample_task_offers();
  // Supplying `confirm: true` does not help, since the policy itself rules the action out.
  auto confirm = check_task_restrictions(offers[2], j(R"({"confirm":true})"));
  ASSERT_FALSE(confirm);
  EXPECT_EQ(confirm.error(), "Tasks cannot invoke an action requiring human confirmation");
  auto phrase =
      brokered(3, "files", confirming(opening("files.entry", "wipe", "Wipe"), ConfirmationPolicy::with_phrase("w")));
  EXPECT_EQ(check_task_restrictions(phrase, j("{}")).error(),
            "Tasks cannot invoke an action requiring human confirmation");
  EXPECT_EQ(check_task_restrictions(offers[3], j("{}")).error(), "Tasks cannot invoke a local-only action");
  EXPECT_EQ(check_task_restrictions(offers[0], j("{}")).error(),
            "The planned action arguments are invalid: missing required argument `format`");
  // Content-consuming: arguments that would not bind pass, since "value" is
  // only filled at execution.
  auto consuming_step = check_task_restrictions(offers[1], j(R"({"value":7,"junk":true})"));
  ASSERT_TRUE(consuming_step);
  // The arguments come back unchanged, with neither the 7 nor the unknown `junk` dropped.
  EXPECT_EQ(consuming_step->arguments, j(R"({"value":7,"junk":true})"));
}

}  // namespace
}  // namespace vesk_agent
