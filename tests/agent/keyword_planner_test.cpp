#include "apps/agent/planning/keyword_planner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "runtime/actions/state_face.hpp"
#include "runtime/base/text.hpp"

#include "tests/agent/planning_fixtures.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;
using vesk::json::Value;

using Strings = std::vector<std::string>;

TEST(Clauses, SplitOutsideQuotes) {
  struct Case {
    std::string instruction;
    Strings clauses;
  };
  const Case cases[] = {
      {"make the title bold and then add a caption", {"make the title bold", "add a caption"}},
      {"x, and then y", {"x", "y"}},
      {"x, and y", {"x", "y"}},
      {"x, then y then z", {"x", "y", "z"}},
      {"a and b and c", {"a", "b", "c"}},
      {"Bold AND Then italic", {"Bold", "italic"}},
      {"black and white photo", {"black", "white photo"}},
      {"rename to \"salt and pepper\" and then bold it", {"rename to \"salt and pepper\"", "bold it"}},
      {"rename to \u201Csalt and pepper\u201D and bold it", {"rename to \u201Csalt and pepper\u201D", "bold it"}},
      // An unclosed quote keeps the rest of the text together.
      {"say \"hi and bye", {"say \"hi and bye"}},
      {" and ", {}},
      {", and then ", {}},
      {"", {}},
      {"  padded\u00A0 and \u3000spaced  ", {"padded", "spaced"}},
      {"andrew and then sandy", {"andrew", "sandy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_instruction_clauses(c.instruction), c.clauses) << c.instruction;
}

TEST(Keywords, StopWordsShortWordsAndSeparators) {
  struct Case {
    std::string phrase;
    Strings words;
  };
  const Case cases[] = {
      {"turn it into a table", {"turn", "table"}},
      {"do it", {}},
      {"Please make the TITLE bold", {"title", "bold"}},
      {"don't re-sort the tables", {"don", "sort", "tables"}},
      {"table table", {"table", "table"}},
      // Length counts characters: "été" is three.
      {"été über ab", {"été", "über"}},
      {"add 2024 notes", {"add", "2024", "notes"}},
      {"ÜBERSICHT", {"übersicht"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keywords(c.phrase), c.words) << c.phrase;
}

TEST(QuotedText, OneSegmentOrNone) {
  struct Case {
    std::string phrase;
    std::optional<std::string> quoted;
  };
  const Case cases[] = {
      {"rename to \"Q3 Report\"", "Q3 Report"},
      {"rename to \u201C Q3 \u201D", "Q3"},
      {"say \"a\" and \"b\"", std::nullopt},
      {"say \"a\" then \u201Cb\u201D", std::nullopt},
      {"odd \"quote count\" here \"", std::nullopt},
      // An odd number of straight quotes still lets a curly pair count.
      {"odd \" then \u201Ccurly\u201D", "curly"},
      {"blank \"   \"", std::nullopt},
      {"blank \"  \" and \"kept\"", "kept"},
      {"no quotes", std::nullopt},
      {"unclosed \u201Cleft", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.phrase), c.quoted) << c.phrase;
}

// Offers for scoring: labels chosen so the keyword counts are easy to read.
std::vector<ActionOffer> scoring_offers() {
  return {
      local("word-processor", opening("word-processor.document", "insert-table", "Insert table")),
      local("word-processor", with_params(opening("word-processor.document", "rename", "Rename table"),
                                          {ActionParam::text("title", "The new title", true)})),
      local("word-processor", opening("word-processor.document", "sort-table", "Sort table rows")),
      local("word-processor",
            opening("word-processor.section", "delete", "Delete section", "Section", "word_processor.section")),
  };
}

std::string outcome(const vesk::Result<KeywordChoice, KeywordPlanError>& r) {
  if (!r) return r.error().debug();
  std::string who = r->offer ? r->offer->opening.action_label : "recipe " + std::string(r->recipe->name);
  return who + " " + vesk::json::write(r->arguments);
}

TEST(PlanByKeywords, ScoresTiesAndWords) {
  auto offers = scoring_offers();
  struct Case {
    std::string phrase;
    std::string expect;
  };
  const Case cases[] = {
      {"do it", "Nothing"},
      {"paint the sky", "Nothing"},
      // "sort" + "rows" beat "table" alone.
      {"sort the table rows", "Sort table rows {}"},
      // Three tie on "table"; no quote: the two that take no words remain.
      {"the table", "Ambiguous([\"Insert table\", \"Sort table rows\"])"},
      // With a quote, the one that takes words remains and gets it.
      {"table \"Budget\"", "Rename table {\"title\":\"Budget\"}"},
      // A keyword counts once per offer even when all three of its texts hold
      // it ("section" is in the label, the resource label and the kind)...
      {"section table", "Ambiguous([\"Insert table\", \"Sort table rows\", \"Delete section\"])"},
      // ...and a repeated keyword counts twice: rename 2 + table 1 beats
      // sort 1 + table 1.
      {"rename rename table sort", "NeedsText(\"Rename table\")"},
      {"tables", "Nothing"},
      {"tab", "Ambiguous([\"Insert table\", \"Sort table rows\"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(plan_by_keywords(c.phrase, offers)), c.expect) << c.phrase;
  }
  EXPECT_EQ(outcome(plan_by_keywords("table", {})), "Nothing");
}

TEST(PlanByKeywords, TwoTwoOneNarrowsToTheOfferThatTakesWords) {
  std::vector<ActionOffer> offers = {
      local("chat", opening("chat.channel.general", "pin", "Pin message", "General", "chat.channel")),
      local("chat", with_params(opening("chat.channel.general", "send", "Send message", "General", "chat.channel"),
                                {ActionParam::text("text", "What to say", true)})),
      local("chat", opening("chat.channel.random", "mute", "Mute", "Random", "chat.channel")),
  };
  // "message" and "general": pin 2, send 2, mute 0 ... "channel" adds 1 to all three.
  auto r = plan_by_keywords("message general channel \"hello there\"", offers);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->offer, &offers[1]);
  EXPECT_EQ(r->arguments, *vesk::json::parse(R"({"text":"hello there"})"));
}

TEST(PlanByKeywords, FiveTiedGiveTheFirstFourLabels) {
  std::vector<ActionOffer> offers;
  for (int k = 1; k <= 5; ++k)
    offers.push_back(local("photos", opening("photos.album" + std::to_string(k), "show",
                                             "Show album " + std::to_string(k), "Album", "photos.album")));
  auto r = plan_by_keywords("album", offers);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KeywordPlanError::ambiguous({"Show album 1", "Show album 2", "Show album 3", "Show album 4"}));
  EXPECT_EQ(r.error().debug(), R"(Ambiguous(["Show album 1", "Show album 2", "Show album 3", "Show album 4"]))");
}

TEST(PlanByKeywords, WordsNeedOneQuoteAndOneTextParameter) {
  std::vector<ActionOffer> one = {
      local("files", with_params(opening("files.entry", "rename", "Rename file", "Entry", "files.entry"),
                                 {ActionParam::text("name", "New name", true)}))};
  std::vector<ActionOffer> two = {
      local("files",
            with_params(opening("files.entry", "rename", "Rename file", "Entry", "files.entry"),
                        {ActionParam::text("name", "New name", true), ActionParam::text("ext", "Extension", false)}))};
  std::vector<ActionOffer> secret = {
      local("files", with_params(opening("files.entry", "lock", "Lock file", "Entry", "files.entry"),
                                 {ActionParam("password", "Password", ParamType::Secret, true)}))};
  std::vector<ActionOffer> number = {
      local("files", with_params(opening("files.entry", "resize", "Resize file", "Entry", "files.entry"),
                                 {ActionParam("size", "Bytes", ParamType::Integer, true)}))};
  EXPECT_EQ(outcome(plan_by_keywords("rename file \"a\" \"b\"", one)), "NeedsText(\"Rename file\")");
  EXPECT_EQ(outcome(plan_by_keywords("rename file \"a\"", two)), "NeedsText(\"Rename file\")");
  EXPECT_EQ(outcome(plan_by_keywords("rename file \"a\"", one)), "Rename file {\"name\":\"a\"}");
  EXPECT_EQ(outcome(plan_by_keywords("lock file \"pw\"", secret)), "Lock file {\"password\":\"pw\"}");
  EXPECT_EQ(outcome(plan_by_keywords("resize file \"12\"", number)), "NeedsText(\"Resize file\")");
}

TEST(PlanByKeywords, QuotedTextKeepsItsCase) {
  std::vector<ActionOffer> offers = {
      local("word-processor", with_params(opening("word-processor.document", "rename", "Rename document"),
                                          {ActionParam::text("title", "The new title", true)}))};
  // The instruction finder gives the lower-cased text; the quote comes from
  // the text as written.
  auto r = plan_by_keywords(InstructionText("rename the document to \"q3 report — ünïcode\"",
                                            "Rename the document to \"Q3 Report — Ünïcode\""),
                            offers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->arguments, *vesk::json::parse(R"({"title":"Q3 Report — Ünïcode"})"));
  // A written text that is not the same words is not used.
  r = plan_by_keywords(InstructionText("rename the document to \"q3\"", "something else \"X\""), offers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->arguments, *vesk::json::parse(R"({"title":"q3"})"));
}

TEST(Replies, ExactTexts) {
  EXPECT_EQ(disambiguation_reply("do it", KeywordPlanError::nothing()), "do it");
  EXPECT_EQ(disambiguation_reply("the table", KeywordPlanError::ambiguous({"Insert Table", "Sort table rows"})),
            "the table \u2014 that could mean insert table or sort table rows. Which one?");
  EXPECT_EQ(disambiguation_reply("rename it", KeywordPlanError::needs_text("Rename Document")),
            "rename it \u2014 rename document needs the words to use, in quotes");
  EXPECT_EQ(KeywordPlanError::nothing().debug(), "Nothing");
  EXPECT_EQ(KeywordPlanError::needs_text("Say \"hi\"\n").debug(), R"(NeedsText("Say \"hi\"\n"))");
}

// The room's list when the word processor is open: a catalogue's own
// insert-table beside the recipes.
std::vector<ActionOffer> document_offers() {
  return {
      brokered(4, "zz.vesk.word-processor", opening("word-processor.document", "insert-table", "Insert table")),
      local("word-processor", with_params(opening("word-processor.document", "rename", "Rename document"),
                                          {ActionParam::text("title", "The new title", true)})),
      local("word-processor", opening("word-processor.document", "bold", "Make bold")),
      brokered(4, "photos",
               consuming(opening("photos.library", "import", "Import photo", "Library", "photos.library"))),
  };
}

TEST(DecideByRules, TurnTheBulletsIntoATableChoosesTheTableRecipe) {
  auto offers = document_offers();
  // The recipe's description holds "turn", "bullets" and "table"; the
  // insert-table action only "table".
  EXPECT_EQ(plan_by_rules("turn the bullets into a table", offers), std::vector<BoundStep>{BoundStep::table()});
  EXPECT_EQ(plan_by_rules("turn it into a table", offers), std::vector<BoundStep>{BoundStep::table()});
  EXPECT_EQ(plan_by_rules("add a caption under the image", offers), std::vector<BoundStep>{BoundStep::caption()});
  // One heading asked for is one heading: the first line alone.
  EXPECT_EQ(plan_by_rules("make the first line a heading", offers), std::vector<BoundStep>{BoundStep::title_heading()});
  // Words that only an action holds still choose the action.
  EXPECT_EQ(plan_by_rules("insert a table", offers)[0].qualified_id, "broker:4:word-processor.document#insert-table");
  // Task mode asks without recipes: the catalogue's table is the choice.
  auto task = plan_by_keywords("turn the bullets into a table", offers);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->offer, &offers[0]);
}

// A revision's label is its change message ("Agent task: {instruction}
// (Agent, ...)", cut to 45 characters and "…"), so after a run of "turn the
// bullets into a table" the history offers "Show revision" under those very
// words, once per change of the run.
ActionOffer revision(const std::string& hash, const std::string& label) {
  return local("word-processor",
               opening("word-processor.revision:" + hash, "show", "Show revision", label, "word_processor.revision"));
}

TEST(DecideByRules, ARecipeCompetesOnlyWhenTheClauseNamesWhatItMakes) {
  std::vector<ActionOffer> offers = document_offers();
  offers.push_back(local("word-processor", opening("word-processor.document", "ruler", "Toggle ruler")));
  struct Case {
    std::string clause;
    BoundStep step;
  };
  // Everyday words of the descriptions no longer reach a recipe.
  const Case unnamed[] = {
      {"sort the bullets alphabetically", BoundStep::deferred("sort the bullets alphabetically")},
      {"center the title", BoundStep::deferred("center the title")},
      {"make the first line bold", BoundStep::action("word-processor.document#bold", Value::object())},
      {"delete the first paragraph", BoundStep::deferred("delete the first paragraph")},
      {"add a row", BoundStep::deferred("add a row")},
      {"turn on the ruler", BoundStep::action("word-processor.document#ruler", Value::object())},
  };
  for (const auto& c : unnamed) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;

  for (const char* hash : {"a1", "b2", "c3"})
    offers.push_back(revision(hash, "Agent task: turn the bullets into a table (Ag\u2026"));
  offers.push_back(revision("d4", "Agent task: add a caption under the image (Ag\u2026"));
  offers.push_back(revision("e5", "Agent task: give the draft its headings (Agen\u2026"));
  const Case cases[] = {
      // Named, singular or plural, a recipe wins; the revisions of its
      // earlier runs hold the same words but do not compete.
      {"turn the bullets into a table", BoundStep::table()},
      {"turn the bullets into tables", BoundStep::table()},
      {"add a caption under the image", BoundStep::caption()},
      {"caption it", BoundStep::caption()},
      {"give the draft its headings", BoundStep::heading()},
      {"make the first line a heading", BoundStep::title_heading()},
      // Not a plural: "tablet" names no table.
      {"tablet", BoundStep::deferred("tablet")},
      // "the table" is one the document has: no recipe makes it, and
      // renaming the document is not renaming it.
      {"rename the table to \"q3\"", BoundStep::deferred("rename the table to \"q3\"")},
      // A quote still narrows a tie to the offer that takes words.
      {"rename it to \"q3\"",
       BoundStep::action("word-processor.document#rename", *vesk::json::parse(R"({"title":"q3"})"))},
      // More of the clause's words in an action still choose the action.
      {"insert a table", BoundStep::action("broker:4:word-processor.document#insert-table", Value::object())},
      // Two recipes named equally: the question names the two.
      {"table caption",
       BoundStep::deferred("table caption \u2014 that could mean turn the bullets into a table or caption the first "
                           "image. Which one?")},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;
}

// A room of the three applications as their catalogues word it: two
// photographs (the beach one a favorite), two text channels and a call, and
// the document's named styles.
std::vector<ActionOffer> room_offers() {
  auto photo = [](const std::string& name, const std::string& action, const std::string& label) {
    return local("photos", opening("photos.photo:" + name, action, label, name + ".jpg", "photos.photo"));
  };
  auto channel = [](const std::string& id, const std::string& name) {
    return local("chat", with_params(opening("chat.channel:" + id, "post", "Post message", "# " + name, "chat.channel"),
                                     {ActionParam::text("value", "Message", true)}));
  };
  auto style = [](const std::string& name, bool bold) {
    return local("word-processor", opening("word-processor.style:" + name, "toggle-bold",
                                           bold ? "Remove bold" : "Make bold", name, "word_processor.style"));
  };
  return {
      photo("beach", "favorite", "Remove favorite"),
      photo("beach", "remove", "Remove from library"),
      photo("lake", "favorite", "Favorite"),
      photo("lake", "open", "Open photograph"),
      channel("c_general", "general"),
      channel("c_launch", "launch"),
      local("chat",
            opening("chat.channel:v_standup", "open", "Open conversation", "\U0001F50A standup", "chat.channel")),
      local("chat", opening("chat.channel:c_general", "mark-read", "Mark as read", "# general", "chat.channel")),
      local("chat", opening("chat.call:v_standup", "unmute", "Unmute", "Call: \U0001F50A standup", "chat.call")),
      style("Heading 1", true),
      style("List", false),
      style("Normal", false),
      local("word-processor", opening("word-processor.document", "outline", "Toggle outline")),
      local("word-processor", opening("word-processor.document", "history", "Toggle history")),
      revision("a1", "Agent task: mark the beach photo as a favorite (A\u2026"),
      revision("b2", "Agent task: mark the beach photo as a favorite (A\u2026"),
      revision("c3", "Agent task: post \"Lunch at one\" in general (Agen\u2026"),
  };
}

TEST(DecideByRules, TheWordsChooseWhatTheyAskFor) {
  const auto offers = room_offers();
  const std::string dash = " \u2014 ";
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      // The history competes only when the words ask for it; then its equal
      // labels name their revisions, and equal revisions are counted.
      {"post \"Lunch at one\" in general",
       BoundStep::action("chat.channel:c_general#post", j(R"({"value":"Lunch at one"})"))},
      // The revisions of one run stand for the run: the last is shown.
      {"show the revision of the beach photo", BoundStep::action("word-processor.revision:b2#show", Value::object())},
      {"show the revision",
       BoundStep::deferred("show the revision" + dash +
                           "that could mean show revision (agent task: mark the beach photo as a favorite (a\u2026) "
                           "or show revision (agent task: post \"lunch at one\" in general (agen\u2026). Which one?")},
      {"go back to the version before the lunch post",
       BoundStep::action("word-processor.revision:c3#show", Value::object())},
      // A thing named without its action acts on nothing.
      {"make the agenda a numbered list", BoundStep::deferred("make the agenda a numbered list")},
      // Equal labels name what each acts on.
      {"post message", BoundStep::deferred("post message" + dash +
                                           "that could mean post message (# general) or post message (# launch). "
                                           "Which one?")},
      // The words of a quote are the text: "stand-up" is no channel.
      {"post \"Stand-up moved to 10:00\" in general",
       BoundStep::action("chat.channel:c_general#post", j(R"({"value":"Stand-up moved to 10:00"})"))},
      // A toggle never undoes what the words name...
      {"mark the beach photo as a favorite",
       BoundStep::deferred("mark the beach photo as a favorite" + dash + "beach.jpg is already favorite")},
      {"mute me in the standup call",
       BoundStep::deferred("mute me in the standup call" + dash + "Call: \U0001F50A standup is already muted")},
      {"make heading 1 bold", BoundStep::deferred("make heading 1 bold" + dash + "Heading 1 is already bold")},
      // ...nor does what the words undo, where the list shows the other face;
      // another photograph's face of the same toggle is not chosen instead.
      {"remove the favorite from the lake photo",
       BoundStep::deferred("remove the favorite from the lake photo" + dash + "lake.jpg is not favorite")},
      {"unmark the lake photo as a favorite",
       BoundStep::deferred("unmark the lake photo as a favorite" + dash + "lake.jpg is not favorite")},
      // The toggles the words do ask for still act.
      {"remove the favorite from the beach photo", BoundStep::action("photos.photo:beach#favorite", Value::object())},
      {"mark the lake photo as a favorite", BoundStep::action("photos.photo:lake#favorite", Value::object())},
      {"unmute me in the standup call", BoundStep::action("chat.call:v_standup#unmute", Value::object())},
      {"make the list style bold", BoundStep::action("word-processor.style:List#toggle-bold", Value::object())},
      // "line" is inside "outline", not at the start of its word.
      {"make the first line bold",
       BoundStep::deferred("make the first line bold" + dash +
                           "that could mean make bold (list) or make bold (normal). Which one?")},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;

  // Task mode reads the same rules; its message is the debug form.
  auto already = plan_by_keywords("mark the beach photo as a favorite", offers);
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error().debug(), R"(AlreadySo(["beach.jpg"], "already favorite"))");
}

TEST(DecideByRules, TheHeadingRecipeIsForADraftsStructureOnly) {
  auto offers = document_offers();
  offers.push_back(local("word-processor", opening("word-processor.style:Heading 1", "toggle-bold", "Make bold",
                                                   "Heading 1", "word_processor.style")));
  offers.push_back(local("word-processor", opening("word-processor.document", "outline", "Toggle outline")));
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      {"give the draft its headings", BoundStep::heading()},
      {"make the section labels headings", BoundStep::heading()},
      {"give the draft a structure", BoundStep::heading()},
      // The first line as the title or a heading is one heading.
      {"make the first line the title", BoundStep::title_heading()},
      {"make the first line a heading", BoundStep::title_heading()},
      // One heading is not the draft's structure.
      {"center the heading", BoundStep::deferred("center the heading")},
      {"add a heading called \"Actions\"", BoundStep::deferred("add a heading called \"Actions\"")},
      {"add a heading", BoundStep::deferred("add a heading")},
      {"make the heading bold", BoundStep::action("word-processor.style:Heading 1#toggle-bold", Value::object())},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;
}

TEST(Replies, ChoicesThatStillReadAlikeAreCounted) {
  std::vector<ActionOffer> offers;
  for (const char* id : {"a", "b"})
    offers.push_back(
        local("photos", opening(std::string("photos.album:") + id, "open", "Open album", "Trip", "photos.album")));
  offers.push_back(local("photos", opening("photos.album:c", "open", "Open album", "Summer", "photos.album")));
  offers.push_back(local("photos", opening("photos.library", "open", "View albums", "Albums", "photos.albums")));
  EXPECT_EQ(
      decide_by_rules("album", offers),
      BoundStep::deferred("album \u2014 that could mean open album (trip, 1 of 2) or open album (trip, 2 of 2) or "
                          "open album (summer) or view albums. Which one?"));
  // Each of them, typed, is the one it names.
  EXPECT_EQ(decide_by_rules("open album (trip, 2 of 2)", offers),
            BoundStep::action("photos.album:b#open", Value::object()));
  EXPECT_EQ(decide_by_rules("Open album (Trip, 1 of 2).", offers),
            BoundStep::action("photos.album:a#open", Value::object()));
  EXPECT_EQ(decide_by_rules("open album (summer)", offers), BoundStep::action("photos.album:c#open", Value::object()));
  EXPECT_EQ(decide_by_rules("view albums", offers), BoundStep::action("photos.library#open", Value::object()));
  // A count past what reads so chooses nothing by itself.
  EXPECT_EQ(decide_by_rules("open album (trip, 3 of 3)", offers).kind, BoundStep::Kind::Deferred);
}

TEST(KeywordsOutsideQuotes, TheQuotedWordsAreTheText) {
  EXPECT_EQ(keywords_outside_quotes("post \"Stand-up moved\" in general"), (Strings{"post", "general"}));
  EXPECT_EQ(keywords_outside_quotes("say \u201Cbeach party\u201D now"), (Strings{"say", "now"}));
  // Quotes that do not pair hide nothing.
  EXPECT_EQ(keywords_outside_quotes("say \"beach party"), (Strings{"say", "beach", "party"}));
  EXPECT_EQ(keywords_outside_quotes("\"only a quote\""), Strings{});
}

TEST(DecideByRules, OneStepPerClause) {
  auto offers = document_offers();
  auto steps = plan_by_rules("make it bold, and then rename the document and do it", offers);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], BoundStep::action("word-processor.document#bold", Value::object()));
  EXPECT_EQ(steps[1],
            BoundStep::deferred("rename the document \u2014 rename document needs the words to use, in quotes"));
  EXPECT_EQ(steps[2], BoundStep::deferred("do it"));

  // A content-consuming choice is marked.
  auto imported = plan_by_rules("import the photo", offers);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_TRUE(imported[0].consumes_content);
  EXPECT_EQ(imported[0].qualified_id, "broker:4:photos.library#import");
}

TEST(DecideByRules, AnActionToConfirmIsAnsweredNotBound) {
  for (const auto& policy :
       {vesk_actions::ConfirmationPolicy::confirm(), vesk_actions::ConfirmationPolicy::with_phrase("clear it")}) {
    std::vector<ActionOffer> offers = {
        local("word-processor", confirming(opening("word-processor.document", "clear", "Clear document"), policy))};
    EXPECT_EQ(decide_by_rules("clear the document", offers),
              BoundStep::deferred("clear the document \u2014 clear document needs a person's confirmation, which a "
                                  "typed line can't give"));
  }
}

TEST(DecideByRules, AnActionHostsOfferToConfirmIsRefusedInBindingsWords) {
  const std::pair<vesk_actions::ConfirmationPolicy, std::string_view> cases[] = {
      {vesk_actions::ConfirmationPolicy::confirm(), "Unusable(\"Clear document requires `confirm: true`\")"},
      {vesk_actions::ConfirmationPolicy::with_phrase("clear it"),
       "Unusable(\"Clear document requires the exact confirmation phrase\")"}};
  for (const auto& [policy, refusal] : cases) {
    std::vector<ActionOffer> offers = {
        brokered(4, "zz.vesk.word-processor",
                 confirming(opening("word-processor.document", "clear", "Clear document"), policy))};
    EXPECT_EQ(decide_by_rules("clear the document", offers), BoundStep::deferred(std::string(refusal)));
  }
}

TEST(PlanByRules, QuotesComeFromTheParagraphAsWritten) {
  auto offers = document_offers();
  std::string paragraph = "  VADADE:  Make it bold and rename the document to \"Q3 Report\" ";
  auto steps = plan_by_rules(
      InstructionText::in_paragraph("make it bold and rename the document to \"q3 report\"", paragraph), offers);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].qualified_id, "word-processor.document#bold");
  EXPECT_EQ(steps[1].arguments, *vesk::json::parse(R"({"title":"Q3 Report"})"));
  // Without the paragraph the quote is as lower-case as the instruction.
  auto lowered = plan_by_rules("rename the document to \"q3 report\"", offers);
  EXPECT_EQ(lowered[0].arguments, *vesk::json::parse(R"({"title":"q3 report"})"));
}

// One clause decided over the offers by the planner's parts, each reading
// all the offers afresh: what every clause of a plan is decided as.
BoundStep decided_alone(std::string_view clause, std::span<const ActionOffer> offers,
                        std::optional<std::string_view> written) {
  auto choice =
      plan_by_keywords(InstructionText(clause, written), offers, KeywordOptions{LOCAL_RECIPES, RecipeGround{}});
  if (!choice) return BoundStep::deferred(disambiguation_reply(clause, choice.error()));
  if (choice->recipe) {
    BoundStep step = BoundStep::of(choice->recipe->step);
    step.title_only = choice->title_only;
    return step;
  }
  std::string_view source =
      written && vesk::text::to_lower(*written) == vesk::text::to_lower(clause) ? *written : clause;
  const ActionOffer* first = find_offer(offers, qualified_action_id(*choice->offer));
  if (first && !first->is_brokered() && first->opening.contract.confirmation.needs_confirmation())
    return BoundStep::deferred(confirmation_reply(clause, first->opening.action_label));
  auto bound = bind_step_arguments(qualified_action_id(*choice->offer), InstructionText(clause, source),
                                   choice->arguments, offers);
  if (!bound) return BoundStep::deferred(bound.error().debug());
  return mark_consumes_content(std::move(*bound), offers);
}

TEST(PlanByRules, IsEachClauseDecidedAloneInRandomRooms) {
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::vector<std::string> labels = {"Rename document", "Bold text",    "Insert table", "Send message",
                                           "Add row",         "Save as file", "Caption image"};
  const std::vector<std::string> words = {
      "rename", "the",     "document", "bold",    "text", "table", "insert",         "send",           "message", "row",
      "add",    "caption", "image",    "heading", "save", "file",  "to \"Q3 Plan\"", "\u201CHi\u201D", "bullets"};
  const std::vector<std::string> joins = {" and ", " then ", ", and then ", " AND "};
  std::map<BoundStep::Kind, size_t> kinds;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<ActionOffer> offers;
    for (size_t k = pick(8); k > 0; --k) {
      const std::string& label = labels[pick(labels.size())];
      std::string resource = pick(2) ? "word-processor.document" : "chat.channel.general";
      ActionOpening o = opening(resource, "act" + std::to_string(pick(4)), label, pick(2) ? "Document" : "#general",
                                pick(2) ? "word_processor.document" : "chat.channel");
      switch (pick(4)) {
        case 0: o = with_params(o, {ActionParam::text("title", "The text", true)}); break;
        case 1: o = consuming(o); break;
        case 2: o = confirming(o, ConfirmationPolicy::confirm()); break;
        default: break;
      }
      offers.push_back(pick(2) ? local("word-processor", o) : brokered(pick(2) + 1, "chat", o));
    }
    std::string written;
    for (size_t k = pick(6) + 1; k > 0; --k) {
      if (!written.empty()) written += joins[pick(joins.size())];
      for (size_t w = pick(4) + 1; w > 0; --w) written += (w ? " " : "") + words[pick(words.size())];
    }
    const std::string instruction = vesk::text::to_lower(vesk::text::trim(written));

    std::vector<std::string> clauses = split_instruction_clauses(instruction);
    std::vector<std::string> written_clauses;
    if (auto original = written_instruction(written, instruction))
      written_clauses = split_instruction_clauses(*original);
    std::vector<BoundStep> expected;
    std::vector<BoundStep> expected_lowered;
    for (size_t k = 0; k < clauses.size(); ++k) {
      std::optional<std::string_view> w;
      if (written_clauses.size() == clauses.size()) w = written_clauses[k];
      expected.push_back(decided_alone(clauses[k], offers, w));
      ++kinds[expected.back().kind];
      expected_lowered.push_back(decided_alone(clauses[k], offers, std::nullopt));
      EXPECT_EQ(decide_by_rules(InstructionText(clauses[k], w), offers), expected.back());
    }
    EXPECT_EQ(plan_by_rules(InstructionText::in_paragraph(instruction, written), offers), expected) << written;
    EXPECT_EQ(plan_by_rules(instruction, offers), expected_lowered) << instruction;
  }
  // The rooms gave actions, recipes and answers alike.
  EXPECT_GT(kinds[BoundStep::Kind::Action], 100u);
  EXPECT_GT(kinds[BoundStep::Kind::Deferred], 100u);
  EXPECT_GT(kinds[BoundStep::Kind::Table] + kinds[BoundStep::Kind::Caption] + kinds[BoundStep::Kind::Heading], 20u);
}

TEST(WrittenInstruction, TheEndWhoseLowerCasingIsTheInstruction) {
  EXPECT_EQ(written_instruction("  VADADE:  Rename it to \"Q3\" ", "rename it to \"q3\""), "Rename it to \"Q3\"");
  EXPECT_EQ(written_instruction("Rename it", "rename it"), "Rename it");
  EXPECT_EQ(written_instruction("Vadade:", ""), "");
  EXPECT_EQ(written_instruction("ΟΔΟΣ: ΠΑΣ ΛΟΓΟΣ", "πας λογος"), "ΠΑΣ ΛΟΓΟΣ");
  EXPECT_EQ(written_instruction("İstanbul: Gİt", "gi̇t"), "Gİt");
  EXPECT_EQ(written_instruction("Vadade: something else", "rename it"), std::nullopt);
}

// The room of the samples, as the three catalogues offer it: the faces of
// two-faced states carry their tags, and views and navigation read only.
ActionOpening faced(ActionOpening o, std::string state, bool sets, std::string other, std::string now) {
  for (std::string& tag : vesk_actions::state_face_tags({std::move(state), sets, std::move(other), std::move(now)}))
    o.contract.tags.push_back(std::move(tag));
  return o;
}
ActionOpening viewing(ActionOpening o) {
  o.contract.permission = vesk_actions::Permission::Read;
  o.contract.risk = vesk_actions::Risk::None;
  return o;
}

std::vector<ActionOffer> sample_room() {
  std::vector<ActionOffer> offers;
  auto doc = [&](const std::string& resource, const std::string& id, const std::string& label, bool view,
                 const std::string& resource_label = "Document", const std::string& kind = "word_processor.document") {
    ActionOpening o = opening(resource, id, label, resource_label, kind);
    offers.push_back(local("word-processor", view ? viewing(o) : o));
  };
  doc("word-processor.document", "find", "Find in document", true);
  doc("word-processor.document", "zoom-in", "Zoom in", true);
  doc("word-processor.document", "zoom-out", "Zoom out", true);
  doc("word-processor.document", "zoom-reset", "Reset zoom to 100%", true);
  doc("word-processor.document", "markup", "Toggle review markup", true);
  doc("word-processor.document", "insert-table", "Insert table", false);
  doc("word-processor.document", "align-center", "Align centre", false);
  doc("word-processor.section:h1", "align-center", "Align centre", false, "Team day", "word_processor.section");
  for (const char* id : {"save", "save-as"})
    offers.push_back(
        local("word-processor",
              confirming(with_params(opening("word-processor.document", id,
                                             std::string(id) == "save" ? "Save document" : "Save document as"),
                                     {ActionParam::text("path", "Direct filesystem path", false)}),
                         ConfirmationPolicy::confirm())));
  offers.push_back(
      local("photos", viewing(opening("photos.favorites", "open", "View favorites", "Favorites", "photos.favorites"))));
  for (const char* name : {"beach", "lake", "sunset", "sunset2"}) {
    const std::string id = std::string("photos.photo:") + name;
    const std::string file = std::string(name) + ".jpg";
    offers.push_back(local("photos", opening(id, "open", "Open photograph", file, "photos.photo")));
    offers.push_back(local("photos", faced(opening(id, "favorite", "Favorite", file, "photos.photo"), "favorite", true,
                                           "Remove favorite", file + " is not favorite")));
    offers.push_back(
        local("photos", viewing(opening(id, "share-reference", "Share photograph reference", file, "photos.photo"))));
    offers.push_back(
        local("photos",
              with_params(opening(id, "set-metadata", "Set photo metadata", file, "photos.photo"),
                          {ActionParam::text("folder", "folder", false), ActionParam::text("tags", "tags", false)})));
    offers.push_back(
        local("photos", with_params(opening(id, "set-location", "Set shared location", file, "photos.photo"),
                                    {ActionParam("latitude", "latitude", ParamType::Number, true),
                                     ActionParam("longitude", "longitude", ParamType::Number, true)})));
    offers.push_back(local("photos", opening(id, "remove", "Remove from library", file, "photos.photo")));
  }
  offers.push_back(
      local("photos", viewing(opening("photos.album:holidays", "open", "Open album", "Holidays", "photos.album"))));
  offers.push_back(
      local("photos", opening("photos.album:holidays", "remove", "Remove album", "Holidays", "photos.album")));
  for (const char* name : {"general", "launch", "random"}) {
    const std::string id = std::string("chat.channel:c_") + name;
    const std::string title = std::string("# ") + name;
    offers.push_back(local("chat", viewing(opening(id, "open", "Open conversation", title, "chat.channel"))));
    offers.push_back(local("chat", with_params(opening(id, "post", "Post message", title, "chat.channel"),
                                               {ActionParam::text("value", "Message", true)})));
    offers.push_back(local("chat", faced(opening(id, "archive", "Archive channel", title, "chat.channel"), "archived",
                                         true, "Unarchive channel", title + " is not archived")));
    offers.push_back(local("chat", opening(id, "mark-read", "Mark as read", title, "chat.channel")));
    offers.push_back(local("chat", confirming(opening(id, "delete", "Delete channel", title, "chat.channel"),
                                              ConfirmationPolicy::confirm())));
  }
  const std::string call = "Call: \U0001F50A standup";
  offers.push_back(
      local("chat", viewing(opening("chat.call:v_standup", "open", "Open call conversation", call, "chat.call"))));
  offers.push_back(local("chat", faced(opening("chat.call:v_standup", "join", "Join call", call, "chat.call"),
                                       "in the call", true, "Leave call", "I'm not in the \U0001F50A standup call")));
  return offers;
}

TEST(DecideByRules, TheSampleRoomAnswersWhatPeopleType) {
  const auto offers = sample_room();
  const std::string dash = " \u2014 ";
  const RecipeGround no_bullets{false};
  auto says = [&](const std::string& clause, const std::string& answer) {
    return BoundStep::deferred(clause + dash + answer);
  };
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      // A keyword matches at the start of a word: "ada" is not in
      // "metadata", "red" not in "shared".
      {"reply to ada that i'm in", BoundStep::deferred("reply to ada that i'm in")},
      {"change the colour of the title to red", BoundStep::deferred("change the colour of the title to red")},
      {"meta", says("meta", "that could mean set photo metadata (beach.jpg) or set photo metadata (lake.jpg) or set "
                            "photo metadata (sunset.jpg) or set photo metadata (sunset2.jpg). Which one?")},
      // British and American spellings match each other, both ways.
      {"mark the beach photo as a favourite", BoundStep::action("photos.photo:beach#favorite", Value::object())},
      {"centre the title", BoundStep::action("word-processor.section:h1#align-center", Value::object())},
      {"center the title", BoundStep::action("word-processor.section:h1#align-center", Value::object())},
      // The opposite of the words is never chosen, whether or not its other
      // face is in the list; what holds is the answer.
      {"unmark the lake photo as a favorite", says("unmark the lake photo as a favorite", "lake.jpg is not favorite")},
      {"leave the standup call", says("leave the standup call", "I'm not in the \U0001F50A standup call")},
      {"unarchive the general channel", says("unarchive the general channel", "# general is not archived")},
      {"join the standup call", BoundStep::action("chat.call:v_standup#join", Value::object())},
      {"archive the general channel", BoundStep::action("chat.channel:c_general#archive", Value::object())},
      // Words that take away never make, nor the other way round.
      {"delete the table", BoundStep::deferred("delete the table")},
      {"delete everything in this document", BoundStep::deferred("delete everything in this document")},
      // A thing named that is not there is said to be not there.
      {"delete the paris album", says("delete the paris album", "there is no album called paris")},
      {"delete the marketing channel", says("delete the marketing channel", "there is no channel called marketing")},
      {"open the holidays album", BoundStep::action("photos.album:holidays#open", Value::object())},
      // A question's choices, typed, are what they name.
      {"zoom", says("zoom", "that could mean zoom in or zoom out or reset zoom to 100%. Which one?")},
      {"zoom in", BoundStep::action("word-processor.document#zoom-in", Value::object())},
      {"reset zoom to 100%", BoundStep::action("word-processor.document#zoom-reset", Value::object())},
      {"favorite", says("favorite", "that could mean view favorites or favorite (beach.jpg) or favorite (lake.jpg) "
                                    "or favorite (sunset.jpg). Which one?")},
      {"favorite (sunset.jpg)", BoundStep::action("photos.photo:sunset#favorite", Value::object())},
      {"favorite (sunset2.jpg)", BoundStep::action("photos.photo:sunset2#favorite", Value::object())},
      {"save document as \"notes.docx\"",
       says("save document as \"notes.docx\"", "save document as needs a person's confirmation, which a typed line "
                                               "can't give")},
      {"post message (# launch) \"Lunch at one\"",
       BoundStep::action("chat.channel:c_launch#post", j(R"({"value":"Lunch at one"})"))},
      // Without bullets right above, a table asked for is the catalogue's;
      // words that say what goes in it ask for the recipe, which answers
      // where it looked.
      {"add a table", BoundStep::action("word-processor.document#insert-table", Value::object())},
      {"make a table", BoundStep::action("word-processor.document#insert-table", Value::object())},
      {"put today's agenda in a table", BoundStep::table()},
      {"turn the bullets into a table", BoundStep::table()},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers, no_bullets), c.step) << c.clause;

  // Over bullets, a table asked for is made of them, and "delete the table"
  // still makes none.
  EXPECT_EQ(decide_by_rules("make a table", offers), BoundStep::table());
  EXPECT_EQ(decide_by_rules("delete the table", offers), BoundStep::deferred("delete the table"));
  // The name is shown as it was written.
  EXPECT_EQ(decide_by_rules(InstructionText("delete the paris album", "Delete the Paris album"), offers),
            says("delete the paris album", "there is no album called Paris"));
  // No choice of a question is the opposite of the words.
  const BoundStep album = decide_by_rules("add the beach photo to the holidays album", offers);
  EXPECT_EQ(album.text.find("remove"), std::string::npos) << album.debug();

  // Task mode reads the same rules; its messages are the debug forms.
  auto absent = plan_by_keywords("delete the paris album", offers);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().debug(), R"(NotThere("album", "paris"))");
  auto out_of_call = plan_by_keywords("leave the standup call", offers);
  ASSERT_FALSE(out_of_call);
  EXPECT_EQ(out_of_call.error().debug(), "AlreadySo([\"I'm not in the \U0001F50A standup call\"], \"\")");
}

// Words that ask for a new thing of a kind ("add a table") make one, beside
// things of that kind that are there, whose own actions ("Add row") only
// reach them when the words point at them.
TEST(DecideByRules, ANewThingOfAKindIsMadeBesideOnesThatAreThere) {
  auto offers = sample_room();
  const std::string table = "word-processor.table:t1";
  for (auto [id, label] : {std::pair{"append-row", "Add row"}, std::pair{"append-column", "Add column"},
                           std::pair{"delete", "Delete table"}})
    offers.push_back(local("word-processor", opening(table, id, label, "Table", "word_processor.table")));
  auto chosen = [](const std::string& id) { return BoundStep::action(id, Value::object()); };
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      {"add a table", chosen("word-processor.document#insert-table")},
      {"insert a new table", chosen("word-processor.document#insert-table")},
      {"add another table below", chosen("word-processor.document#insert-table")},
      // Words saying what the table holds ask for the recipe, which answers
      // where it looked.
      {"add a table with three columns", BoundStep::table()},
      {"add a column to the table", chosen(table + "#append-column")},
      {"add a row", chosen(table + "#append-row")},
      {"delete the table", chosen(table + "#delete")},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers, RecipeGround{false}), c.step) << c.clause;
}

// Words that ask what no offer does are answered so: an action met only by
// the noun of its own kind does nothing else the words ask, another channel
// is not the one named, and what words of making put somewhere is not made
// elsewhere. Words that are only a kind still choose by it.
TEST(DecideByRules, WhatNoOfferDoesIsNoChoice) {
  auto offers = sample_room();
  const std::string album = "photos.album:holidays";
  offers.push_back(local("photos", with_params(opening(album, "rename", "Rename album", "Holidays", "photos.album"),
                                               {ActionParam::text("name", "new album name", true)})));
  offers.push_back(
      local("photos", with_params(opening(album, "set-membership", "Set album membership", "Holidays", "photos.album"),
                                  {ActionParam("photo_ids", "photo ids", ParamType::Array, true)})));
  offers.push_back(local("photos", with_params(opening(album, "save", "Save album", "Holidays", "photos.album"),
                                               {ActionParam::text("name", "album name", true),
                                                ActionParam("photo_ids", "photo ids", ParamType::Array, false)})));
  offers.push_back(local(
      "photos", with_params(opening("photos.library", "import", "Import photograph", "Photo library", "photos.library"),
                            {ActionParam::text("path", "the file", true)})));
  offers.push_back(local("photos", with_params(opening("photos.library", "create-album", "Create album",
                                                       "Photo library", "photos.library"),
                                               {ActionParam::text("name", "album name", true)})));
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      {"mute the random channel", BoundStep::deferred("mute the random channel")},
      {"join the general channel", BoundStep::deferred("join the general channel")},
      {"archive the random channel", BoundStep::action("chat.channel:c_random#archive", Value::object())},
      {"post \"hi\" in random", BoundStep::action("chat.channel:c_random#post", j(R"({"value":"hi"})"))},
      {"call", BoundStep::deferred("call \u2014 that could mean open call conversation or join call. Which one?")},
      {"add a photo of the beach to the holidays album",
       BoundStep::deferred("add a photo of the beach to the holidays album")},
      {"add the beach photo to the holidays album", BoundStep::deferred("add the beach photo to the holidays album")},
      {"add a photo to the document", BoundStep::deferred("add a photo to the document")},
      // A photograph named that is there is not one to import.
      {"add \"sunset\" to the tags of the beach photo",
       BoundStep::deferred("add \"sunset\" to the tags of the beach photo")},
      {"rename the holidays album to \"trips\"", BoundStep::action(album + "#rename", j(R"({"name":"trips"})"))},
      // Where the words put it is where the offer makes it.
      {"import \"/photos/new.jpg\" to the library",
       BoundStep::action("photos.library#import", j(R"({"path":"/photos/new.jpg"})"))},
      {"create an album called \"trips\"", BoundStep::action("photos.library#create-album", j(R"({"name":"trips"})"))},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;
}

// When both photographs are favourites, what holds is said of the one the
// words name most, and of both when they name neither.
TEST(DecideByRules, WhatHoldsIsSaidOfTheThingNamed) {
  std::vector<ActionOffer> offers;
  for (const char* name : {"beach", "lake"}) {
    const std::string file = std::string(name) + ".jpg";
    offers.push_back(local("photos", faced(opening(std::string("photos.photo:") + name, "favorite", "Remove favorite",
                                                   file, "photos.photo"),
                                           "favorite", false, "Favorite", file + " is already favorite")));
  }
  const std::string dash = " \u2014 ";
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      {"favorite (lake.jpg)", BoundStep::deferred("favorite (lake.jpg)" + dash + "lake.jpg is already favorite")},
      {"favorite (beach.jpg)", BoundStep::deferred("favorite (beach.jpg)" + dash + "beach.jpg is already favorite")},
      {"mark the lake photo as a favorite",
       BoundStep::deferred("mark the lake photo as a favorite" + dash + "lake.jpg is already favorite")},
      {"mark the jpg photos as favorites",
       BoundStep::deferred("mark the jpg photos as favorites" + dash + "beach.jpg and lake.jpg are already favorite")},
      {"favorite", BoundStep::deferred("favorite" + dash + "beach.jpg and lake.jpg are already favorite")},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;
}

// Among names alike ("IMG_000001.jpg" beside the favourites IMG_000000.jpg
// and IMG_000010.jpg), the photograph the words name best is the one meant:
// its own face is chosen, and what holds of the others is no answer.
TEST(DecideByRules, ThePhotoNamedBestIsMeantAmongNamesAlike) {
  std::vector<ActionOffer> offers;
  auto photo = [&](const std::string& name, bool favourite) {
    const std::string id = "photos.photo:" + name;
    const std::string file = name + ".jpg";
    if (favourite)
      offers.push_back(local("photos", faced(opening(id, "favorite", "Remove favorite", file, "photos.photo"),
                                             "favorite", false, "Favorite", file + " is already favorite")));
    else
      offers.push_back(local("photos", faced(opening(id, "favorite", "Favorite", file, "photos.photo"), "favorite",
                                             true, "Remove favorite", file + " is not favorite")));
  };
  photo("IMG_000000", true);
  photo("IMG_000001", false);
  photo("IMG_000010", true);
  const std::string dash = " \u2014 ";
  EXPECT_EQ(decide_by_rules("mark img_000001.jpg as a favorite", offers),
            BoundStep::action("photos.photo:IMG_000001#favorite", j("{}")));
  EXPECT_EQ(decide_by_rules("mark img_000010.jpg as a favorite", offers),
            BoundStep::deferred("mark img_000010.jpg as a favorite" + dash + "IMG_000010.jpg is already favorite"));
}

// Words that take something from a place: the place is not what goes, an
// offer that takes its thing from another place is not the one asked, and
// what another thing of the named kind offers is not asked either.
TEST(DecideByRules, WhatSomethingIsTakenFromIsNotWhatGoes) {
  std::vector<ActionOffer> offers;
  for (const char* name : {"beach", "lake"}) {
    const std::string id = std::string("photos.photo:") + name;
    const std::string file = std::string(name) + ".jpg";
    offers.push_back(local("photos", viewing(opening(id, "open", "Open photograph", file, "photos.photo"))));
    offers.push_back(local("photos", opening(id, "remove", "Remove from library", file, "photos.photo")));
  }
  // The beach photo is a favourite already.
  offers.push_back(
      local("photos", faced(opening("photos.photo:beach", "favorite", "Remove favorite", "beach.jpg", "photos.photo"),
                            "favorite", false, "Favorite", "beach.jpg is already favorite")));
  offers.push_back(
      local("photos", opening("photos.album:holidays", "remove", "Remove album", "Holidays", "photos.album")));
  struct Case {
    std::string clause;
    BoundStep step;
  };
  const Case cases[] = {
      {"remove the lake photo from the holidays album",
       BoundStep::deferred("remove the lake photo from the holidays album")},
      {"remove the beach photo from my favourites", BoundStep::action("photos.photo:beach#favorite", Value::object())},
      {"remove the lake photo from the library", BoundStep::action("photos.photo:lake#remove", Value::object())},
      {"remove the holidays album", BoundStep::action("photos.album:holidays#remove", Value::object())},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_by_rules(c.clause, offers), c.step) << c.clause;
}

TEST(DecideByRules, OneHeadingAskedForIsTheFirstLineAlone) {
  auto offers = document_offers();
  EXPECT_EQ(decide_by_rules("make the first line a heading", offers), BoundStep::title_heading());
  EXPECT_EQ(decide_by_rules("give the draft its headings", offers), BoundStep::heading());
  EXPECT_EQ(BoundStep::title_heading().debug(), "Heading(first line)");
  // Words that take away reach no recipe.
  EXPECT_EQ(decide_by_rules("remove the headings", offers), BoundStep::deferred("remove the headings"));
  EXPECT_EQ(decide_by_rules("delete the caption", offers).kind, BoundStep::Kind::Deferred);
}

}  // namespace
}  // namespace vesk_agent
