/*
 * Checks how a planner's answer becomes a step that can be carried out. An id is matched against
 * the local recipes and the offered actions, its arguments are taken from the answer or from
 * quoted words in the instruction, and any confirmation is checked and stripped out. Content from
 * the preceding step is filled in later, at execution, and a separate check compares an action's
 * permission with the levels granted. Most tests are tables of inputs with the expected debug
 * text, so a change of wording in an error shows up here too.
 */
#include "apps/agent/planning/binding.hpp"

#include <gtest/gtest.h>

#include "tests/agent/planning_fixtures.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;

// A small catalogue: a nullary action, one that takes words, one that takes a
// number, one that consumes content, a Confirm action and a Phrase action.
std::vector<ActionOffer> catalogue() {
  // Where an offer comes from decides its id: a local one is "word-processor.document#rename",
  // while one made with brokered(7, ...) gets a prefix, as in "broker:7:files.entry#delete". The
  // binding cases below use these full ids.
  return {
      local("word-processor", opening("word-processor.document", "insert-table", "Insert table")),
      local("word-processor", with_params(opening("word-processor.document", "rename", "Rename document"),
                                          {ActionParam::text("title", "The new title", true)})),
      local("word-processor", with_params(opening("word-processor.document", "indent", "Indent"),
                                          {ActionParam("levels", "How far", ParamType::Integer, true)})),
      brokered(7, "photos",
               consuming(opening("photos.library", "import", "Import photo", "Library", "photos.library"))),
      local("word-processor",
            confirming(opening("word-processor.document", "clear", "Clear document"), ConfirmationPolicy::confirm())),
      brokered(7, "files",
               confirming(opening("files.entry", "delete", "Delete file", "Entry", "files.entry"),
                          ConfirmationPolicy::with_phrase("delete it"))),
  };
}

TEST(BindStep, Table) {
  auto offers = catalogue();
  struct Case {
    std::string id;
    std::optional<std::string> args;  // JSON text; none: no arguments given
    std::string instruction;
    // Success and failure share this one field, so a case can expect a refusal without needing a
    // column of its own.
    std::string expect;  // the bound step's or the error's debug form
  };
  // Recipe words such as "table" and "none" are matched without any offer. An id that is neither a
  // recipe nor offered gives NotExported, while a known action with bad arguments or a missing
  // confirmation gives Unusable with the reason. The confirmation members are taken out before the
  // arguments are checked, which is why insert-table, an action without arguments, accepts a stray
  // confirm but rejects "rows".
  const Case cases[] = {
      {"none", "{}", "open the photos", "Deferred(\"open the photos\")"},
      {"table", std::nullopt, "x", "Table"},
      {"caption", "{}", "x", "Caption"},
      {"heading", "{}", "x", "Heading"},
      {"word-processor.document#missing", "{}", "x", "NotExported(\"word-processor.document#missing\")"},
      // Ids are compared exactly.
      {"Word-processor.document#insert-table", "{}", "x", "NotExported(\"Word-processor.document#insert-table\")"},
      {"word-processor.document#insert-table", std::nullopt, "x",
       "Action { qualified_id: \"word-processor.document#insert-table\", arguments: {}, confirmation: None, "
       "consumes_content: false }"},
      // Words from the one quoted text when no arguments were given.
      {"word-processor.document#rename", std::nullopt, "rename it to \"Q3 Report\"",
       "Action { qualified_id: \"word-processor.document#rename\", arguments: {\"title\":\"Q3 Report\"}, "
       "confirmation: None, consumes_content: false }"},
      {"word-processor.document#rename", std::nullopt, "rename it",
       "Unusable(\"Rename document requires structured arguments and neither the answer nor the instruction "
       "supplied a valid object\")"},
      // A given empty object is used as it is; it then fails the argument check.
      {"word-processor.document#rename", "{}", "rename it to \"Q3\"",
       "Unusable(\"missing required argument `title`\")"},
      {"word-processor.document#indent", "{\"levels\": \"two\"}", "x",
       "Unusable(\"argument `levels` must be a whole number, not a text\")"},
      {"word-processor.document#insert-table", "{\"rows\": 3}", "x",
       "Unusable(\"unknown argument `rows`; this action takes no arguments\")"},
      // Confirm needs the JSON value true.
      {"word-processor.document#clear", "{\"confirm\": true}", "x",
       "Action { qualified_id: \"word-processor.document#clear\", arguments: {}, confirmation: Confirm, "
       "consumes_content: false }"},
      {"word-processor.document#clear", "{\"confirm\": \"true\"}", "x",
       "Unusable(\"Clear document requires `confirm: true`\")"},
      {"word-processor.document#clear", "{\"confirm\": 1}", "x",
       "Unusable(\"Clear document requires `confirm: true`\")"},
      {"word-processor.document#clear", "{}", "x", "Unusable(\"Clear document requires `confirm: true`\")"},
      // Phrase needs the phrase byte for byte; a stray confirm goes too.
      {"broker:7:files.entry#delete", "{\"confirmation_phrase\": \"delete it\", \"confirm\": true}", "x",
       "Action { qualified_id: \"broker:7:files.entry#delete\", arguments: {}, confirmation: Phrase { phrase: "
       "\"delete it\" }, consumes_content: false }"},
      {"broker:7:files.entry#delete", "{\"confirmation_phrase\": \"Delete it\"}", "x",
       "Unusable(\"Delete file requires the exact confirmation phrase\")"},
      {"broker:7:files.entry#delete", "{\"confirmation_phrase\": \"delete it \"}", "x",
       "Unusable(\"Delete file requires the exact confirmation phrase\")"},
      {"broker:7:files.entry#delete", "{\"confirm\": true}", "x",
       "Unusable(\"Delete file requires the exact confirmation phrase\")"},
      // Under None both members are removed silently.
      {"word-processor.document#insert-table", "{\"confirmation_phrase\": \"x\", \"confirm\": true}", "x",
       "Action { qualified_id: \"word-processor.document#insert-table\", arguments: {}, confirmation: None, "
       "consumes_content: false }"},
      // A content-consuming offer binds whatever the planner filled in; its
      // "value" is only set at execution.
      {"broker:7:photos.library#import", "{\"value\": 3, \"other\": true}", "x",
       "Action { qualified_id: \"broker:7:photos.library#import\", arguments: {\"value\":3,\"other\":true}, "
       "confirmation: None, consumes_content: false }"},
  };
  for (const auto& c : cases) {
    std::optional<Value> args;
    // Missing arguments and an empty object must stay distinct: only without arguments may the
    // quoted text of the instruction fill in the title.
    if (c.args) args = j(*c.args);
    auto bound = bind_step_arguments(c.id, c.instruction, args, offers);
    EXPECT_EQ(bound ? bound->debug() : bound.error().debug(), c.expect) << c.id << " " << c.args.value_or("none");
  }
}

TEST(BindStep, QuotedWordsComeFromTheTextAsWritten) {
  auto offers = catalogue();
  // The instruction comes in two forms, one in lower case and one as typed. The title has to be
  // read from the second, or the document would be renamed to "q3 report".
  auto bound = bind_step_arguments("word-processor.document#rename",
                                   InstructionText("rename it to \"q3 report\"", "Rename it to \"Q3 Report\""),
                                   std::nullopt, offers);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->arguments, j(R"({"title":"Q3 Report"})"));
}

TEST(BindStep, MarkConsumesContent) {
  auto offers = catalogue();
  auto import = bind_step_arguments("broker:7:photos.library#import", "x", j("{}"), offers);
  ASSERT_TRUE(import);
  // Binding alone leaves the flag false, even for an action that consumes content. It is set in
  // this second pass, which looks the step's id up in the offers, so skipping the pass would let
  // the import run without its content.
  EXPECT_TRUE(mark_consumes_content(*import, offers).consumes_content);
  auto table = bind_step_arguments("word-processor.document#insert-table", "x", j("{}"), offers);
  EXPECT_FALSE(mark_consumes_content(*table, offers).consumes_content);
  // A step whose id is not among the offers is returned with the flag false, not as an error. The
  // recipe step on the next line, which has no action id, is treated the same way.
  EXPECT_FALSE(mark_consumes_content(BoundStep::action("gone#x", j("{}")), offers).consumes_content);
  EXPECT_FALSE(mark_consumes_content(BoundStep::table(), offers).consumes_content);
}

TEST(QualifiedIds, ParseAndOpeningOperations) {
  struct Case {
    std::string id;
    std::optional<std::pair<std::string, std::string>> parsed;
    std::optional<std::string> opens;
  };
  // An optional "broker:" prefix with its second part is dropped, whatever that part holds, since
  // "broker:x:" is accepted. The rest is split at the last '#', so "a#b#c" gives "a#b" and "c",
  // and both halves must be non-empty. An id opens an app when its action is "open" and its
  // resource has exactly two segments, one being "app" and the other a non-empty name, in either
  // order.
  const Case cases[] = {
      {"word-processor.document#insert-table", {{"word-processor.document", "insert-table"}}, std::nullopt},
      {"broker:7:app.photos#open", {{"app.photos", "open"}}, "photos"},
      {"broker:7:photos.app#open", {{"photos.app", "open"}}, "photos"},
      {"photos.app#open", {{"photos.app", "open"}}, "photos"},
      {"photos.app.x#open", {{"photos.app.x", "open"}}, std::nullopt},
      {"app.#open", {{"app.", "open"}}, std::nullopt},
      {"photos.app#close", {{"photos.app", "close"}}, std::nullopt},
      {"a#b#c", {{"a#b", "c"}}, std::nullopt},
      {"broker:7", std::nullopt, std::nullopt},
      {"broker:7:#open", std::nullopt, std::nullopt},
      {"broker:x:chat.app#open", {{"chat.app", "open"}}, "chat"},
      {"no-hash", std::nullopt, std::nullopt},
      {"resource#", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_broker_action_id(c.id);
    EXPECT_EQ(parsed, c.parsed) << c.id;
    std::optional<std::string> opens;
    if (parsed) opens = opened_app_name(parsed->first, parsed->second);
    EXPECT_EQ(opens, c.opens) << c.id;
    // The check on a bound step has to agree with parsing and naming done by hand above, for ids
    // that fail to parse as well.
    EXPECT_EQ(is_app_open_id(BoundStep::action(c.id, j("{}"))), c.opens.has_value()) << c.id;
  }
  // A deferred step carries instruction text and not an id, so text that happens to look like an
  // opening operation must not count as one.
  EXPECT_FALSE(is_app_open_id(BoundStep::deferred("photos.app#open")));
  // Both orders are understood when read, but the id is built in one of them, with the name first.
  EXPECT_EQ(open_operation_id("photos"), (std::pair<std::string, std::string>{"photos.app", "open"}));
  EXPECT_EQ(first_dot_segment("word-processor.document.x"), "word-processor");
  EXPECT_EQ(first_dot_segment("files"), "files");
  // Zero still gets the prefix, so it does not stand for a local offer.
  EXPECT_EQ(qualified_action_id(brokered(0, "x", opening("a.b", "c", "C"))), "broker:0:a.b#c");
  // Gives the id without the broker prefix even for a brokered offer, so it is not enough to tell
  // two brokers' offers apart.
  EXPECT_EQ(local_action_id(brokered(3, "x", opening("a.b", "c", "C"))), "a.b#c");
}

TEST(PreviousContent, FillsValueOrSaysWhy) {
  const std::string hash(64, 'a');
  auto content = [](std::string ref) { return vesk_actions::ProducedResource{std::move(ref)}; };
  // Builds a previous result from its two possible sources of content, the produced resources and
  // the plain text, so that each case can set them independently.
  auto result = [](std::vector<vesk_actions::ProducedResource> resources, std::optional<std::string> text) {
    PreviousResult r;
    r.output.resources = std::move(resources);
    r.text = std::move(text);
    return std::optional<PreviousResult>(std::move(r));
  };
  // The planner has already put something in "value". It must be overwritten by the real content,
  // while "album" has to survive untouched.
  Value args = j(R"({"value": "planner's guess", "album": "Trips"})");
  struct Case {
    bool consumes;
    std::optional<PreviousResult> previous;
    std::string expect;  // the arguments' JSON or the error text
  };
  // Resources take priority over text: with one resource the text "ignored" is not used, and the
  // value is the reference without its "vesk.content:" prefix. The text serves only when there are
  // no resources. A resource of another kind, or two of them, is an error and not a reason to fall
  // back to the text. An action that does not consume content keeps the planner's arguments, with
  // or without a previous result.
  const Case cases[] = {
      {false, std::nullopt, R"({"value":"planner's guess","album":"Trips"})"},
      {true, std::nullopt, "a content-consuming action has no preceding action result"},
      {true, result({content("vesk.content:" + hash)}, "ignored"), R"({"value":")" + hash + R"(","album":"Trips"})"},
      {true, result({content("photos:xyz")}, std::nullopt),
       "the previous action produced a resource that is not vesk.content"},
      {true, result({content("vesk.content:" + hash), content("vesk.content:" + hash)}, std::nullopt),
       "the previous action must produce exactly one content resource"},
      {true, result({}, "blob-text"), R"({"value":"blob-text","album":"Trips"})"},
      {true, result({}, std::nullopt), "the previous action produced no content resource"},
  };
  for (const auto& c : cases) {
    auto filled = bind_previous_content(c.consumes, args, c.previous);
    // Comparing the written JSON also pins the order of the members: replacing "value" leaves it
    // in its place ahead of "album".
    EXPECT_EQ(filled ? vesk::json::write(*filled) : filled.error(), c.expect);
  }
}

TEST(ActionPermission, LevelsFollowThePermission) {
  auto agent = agent_permissions();  // levels 0 to 2
  auto with = [](vesk_actions::Permission p) {
    auto o = opening("word-processor.document", "x", "X");
    o.contract.permission = p;
    return local("word-processor", o);
  };
  using P = vesk_actions::Permission;
  // None needs no more than the agent has, and Read, Comment and Write fall within its levels;
  // Invite and Admin lie outside them.
  EXPECT_TRUE(check_action_permission(agent, with(P::None)));
  EXPECT_TRUE(check_action_permission(agent, with(P::Read)));
  EXPECT_TRUE(check_action_permission(agent, with(P::Comment)));
  EXPECT_TRUE(check_action_permission(agent, with(P::Write)));
  EXPECT_FALSE(check_action_permission(agent, with(P::Invite)));
  EXPECT_FALSE(check_action_permission(agent, with(P::Admin)));
  // A grant for comments alone (level 1): Read maps to 0 and is outside it.
  vesk_ui::Capabilities caps;
  caps.principals.push_back({"Vadade", std::nullopt, std::nullopt});
  // The two 1s bound the grant from below and above. A grant is thus a range and not a ceiling:
  // holding level 1 does not bring level 0 with it.
  vesk_ui::CapabilityGrant grant{"Vadade", "word-processor", "invited", 1, 1, vesk_ui::GrantScope::OwnApplication, {},
                                 {}};
  auto commenter = vesk_ui::PermissionContext::from_capabilities(caps, {grant});
  EXPECT_FALSE(check_action_permission(commenter, with(P::Read)));
  EXPECT_TRUE(check_action_permission(commenter, with(P::Comment)));
  // Write falls outside the range 1 to 1, though the agent's range of 0 to 2 includes it.
  EXPECT_FALSE(check_action_permission(commenter, with(P::Write)));
}

TEST(Recipes, TableInOrder) {
  ASSERT_EQ(LOCAL_RECIPES.size(), 3u);
  EXPECT_EQ(LOCAL_RECIPES[0].name, "table");
  EXPECT_EQ(LOCAL_RECIPES[0].description, "Turn the run of bullets immediately above the instruction into a table.");
  EXPECT_EQ(LOCAL_RECIPES[1].name, "caption");
  EXPECT_EQ(LOCAL_RECIPES[1].description, "Add a caption paragraph underneath the first image in the document.");
  EXPECT_EQ(LOCAL_RECIPES[2].name, "heading");
  EXPECT_EQ(LOCAL_RECIPES[2].description,
            "Give a rough draft its structure: make the first line the document's title, and promote the section "
            "labels under it to headings.");
  // "none" has no row in the table, yet it gives a step: the instruction is kept as deferred work.
  EXPECT_EQ(local_recipe_step("none", "the rest"), BoundStep::deferred("the rest"));
  EXPECT_EQ(local_recipe_step("heading", "x"), BoundStep::heading());
  // Names are matched exactly, so the capital letter makes this no recipe. The empty result is not
  // an error; it leaves the caller free to look for the id among the offers.
  EXPECT_EQ(local_recipe_step("Table", "x"), std::nullopt);
}

}  // namespace
}  // namespace vesk_agent
