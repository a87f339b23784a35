/*
 * Checks the tools through which a planning model finds out what a room can do: listing
 * applications, listing operations and describing one operation. Each call takes a planning
 * context and a set of operation ids. The two listings add the ids they name to that set,
 * describing adds none, and tool_definitions turns the set into the choices a plan step may name.
 * The tests therefore compare both the answer's text and the set left behind. A listing's order,
 * wording and limits are checked against handmade rooms, random rooms and one very large room.
 */
#include "apps/agent/planning/discovery_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "apps/agent/planning/binding.hpp"
#include "tests/agent/planning_fixtures.hpp"
#include "tests/support/golden.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;

// Not in name order, whereas the application listing sorts by short name. "files" is absent, so
// the fixture's file offer shows an application known only from what it exports.
const std::vector<PlanningApplication> kApplications = {
    {"word-processor", "the word processor"}, {"chat", "the conversation"}, {"photos", "the photo editor"}};

// The row only views its texts, so they have to outlive it; string literals do.
AppAdapter photos_row() {
  AppAdapter row{};
  row.package_id = "zz.vesk.photos";
  row.noun = "the photo editor";
  row.short_name = "photos";
  return row;
}

// The fixture room: the word processor open with three operations (one
// unavailable), the chat's two confirming operations from an action host, a
// host's content-consuming save, and the photo editor's opening onto content.
PlanningContext fixture() {
  PlanningContext c;
  c.applications = kApplications;
  // One required parameter without constraints and one optional parameter with a schema, so that
  // describing this operation shows both forms.
  auto insert = with_params(opening("word-processor.document", "insert-table", "Insert table"),
                            {ActionParam("rows", "How many rows", ParamType::Integer, true),
                             ActionParam("cols", "How many columns", ParamType::Integer, false)
                                 .with_schema(j(R"({"minimum": 1, "maximum": 20})"))});
  // The only description in the fixture. It gives the "the application says" line, and a search
  // for "caret empty" can succeed only through it.
  insert.description = "Inserts an empty table after the caret.";
  auto style = with_params(opening("word-processor.document", "style", "Set paragraph style"),
                           {ActionParam::text("kind", "The style", true).with_choices({"plain", "heading"})});
  // An unavailable operation is still counted and listed. The listing shows only the message,
  // while describing it shows the code "locked" as well.
  auto remove =
      opening("word-processor.section.intro", "delete", "Delete section", "Introduction", "word_processor.section");
  remove.unavailable = vesk_actions::Unavailability{"locked", "the section is locked"};
  auto send =
      confirming(with_params(opening("chat.channel.general", "send", "Send message", "#general", "chat.channel"),
                             {ActionParam::text("text", "What to say", true)}),
                 ConfirmationPolicy::confirm());
  // The phrase contains quotation marks, which come out escaped when the contract is described.
  auto purge = confirming(opening("chat.channel.general", "purge", "Purge channel", "#general", "chat.channel"),
                          ConfirmationPolicy::with_phrase("purge \"general\""));
  // These contract fields differ from the values the other described operations show, so the
  // description of purge proves that they are read from the offer.
  purge.contract.risk = vesk_actions::Risk::Destructive;
  purge.contract.execution = vesk_actions::ExecutionMode::background(true);
  purge.contract.result = vesk_actions::ResultKind::resource("chat.message");
  purge.contract.reversible = true;
  auto save = consuming(opening("files.entry.report", "save", "Save as file", "report.txt", "files.entry"));
  // Operations are listed in this order. Local offers go by their plain id, while brokered ones
  // carry the host's number in front, as in "broker:5:chat.channel.general#send".
  c.offers = {
      local("word-processor", insert),
      local("word-processor", style),
      local("word-processor", remove),
      brokered(5, "chat", send),
      brokered(5, "chat", purge),
      brokered(6, "files", save),
      application_offer(photos_row(), true),
  };
  // Only these two resources are known to the context, and only the first has facts. Describing an
  // operation of Document therefore ends in two "about" lines, while one on Introduction or on a
  // chat channel has none.
  c.resources = {{"word-processor.document", "word_processor.document", "Document", {"12 paragraphs", "Edited by Ann"}},
                 {"word-processor.section.intro", "word_processor.section", "Introduction", {}}};
  // The chat and the files application are not named here, yet they are listed as open because
  // they export operations.
  c.open_applications = {"word-processor"};
  return c;
}

// The set is passed by reference and grows over successive calls, as it would during one
// conversation. The input is JSON text, an empty object unless given.
std::string call(const PlanningContext& c, ListedOperationIds& listed, std::string name,
                 std::string_view input = "{}") {
  return run_discovery_tool(c, listed, ToolCall{"t1", std::move(name), j(input)});
}

// The input is an array, which this tool ignores. The fixture's seven offers give counts of 2, 1,
// 0 and 3, because the photo editor's opening is not counted as an operation.
TEST(ListApplications, EveryApplicationWithItsStateAndOpening) {
  auto c = fixture();
  auto listed = new_listed_ids();
  EXPECT_EQ(call(c, listed, "list_applications", "[1, 2]"),
            "the conversation (chat) \u2014 open, exporting 2 operations; ask `list_operations` with "
            "application=\"chat\" for them.\n"
            "files (files) \u2014 open, exporting 1 operation; ask `list_operations` with application=\"files\" for "
            "them.\n"
            "the photo editor (photos) \u2014 not open, exporting 0 operations. None of what it can do is here to be "
            "named yet \u2014 opening it is what puts its operations on the list: `photos.app#open`, which opens onto "
            "the content this room already denotes. Leave its argument null: that content is filled in from what is "
            "here.\n"
            "the word processor (word-processor) \u2014 open, exporting 3 operations; ask `list_operations` with "
            "application=\"word-processor\" for them.\n");
  // Only an opening is named by its id in this answer, so it alone joins "none"; the counted
  // operations stay unlisted until list_operations shows them.
  EXPECT_EQ(listed, (ListedOperationIds{"none", "photos.app#open"}));
}

// With no offers, an application is closed and has no way to be opened, and the answer says so
// instead of naming an id.
TEST(ListApplications, NoOffersAtAll) {
  PlanningContext c;
  c.applications = kApplications;
  auto listed = new_listed_ids();
  EXPECT_EQ(call(c, listed, "list_applications"),
            "the conversation (chat) \u2014 not open, exporting 0 operations, and there is no opening it from here.\n"
            "the photo editor (photos) \u2014 not open, exporting 0 operations, and there is no opening it from here.\n"
            "the word processor (word-processor) \u2014 not open, exporting 0 operations, and there is no opening it "
            "from here.\n");
  // An open application that offers only its opening (and no content).
  c.open_applications = {"photos"};
  // This opening takes no content, so the sentence about leaving its argument null is absent. The
  // application is marked open but exports nothing, which changes the wording to "Nothing is open
  // in it".
  c.offers = {application_offer(photos_row(), false)};
  c.applications = {{"photos", "the photo editor"}};
  EXPECT_EQ(call(c, listed, "list_applications"),
            "the photo editor (photos) \u2014 open, exporting 0 operations. Nothing is open in it, so none of what it "
            "can do is here to be named yet \u2014 opening it is what puts its operations on the list: "
            "`photos.app#open`.\n");
}

// The listing as it reads when every application is looked up on its own:
// its first row's noun, its offers counted and its first opening taken, in
// name order.
std::string listed_one_by_one(const PlanningContext& c, ListedOperationIds& listed) {
  // An application may be known from the room's list, from an offer or from being open, and any
  // one of these is enough. The ordered set merges the three, drops repeats and supplies the name
  // order.
  std::set<std::string> names;
  for (const auto& app : c.applications) names.insert(app.short_name);
  for (const auto& offer : c.offers) names.insert(offer.application);
  for (const auto& app : c.open_applications) names.insert(app);
  std::string out;
  for (const std::string& name : names) {
    // An application missing from the room's list is called by its short name, as in "files
    // (files)". When a name occurs twice in that list, the first noun wins.
    std::string noun = name;
    for (const auto& app : c.applications)
      if (app.short_name == name) {
        noun = app.noun;
        break;
      }
    size_t count = 0;
    const ActionOffer* opener = nullptr;
    for (const auto& offer : c.offers) {
      if (offer.application != name) continue;
      // The count goes by the resource's kind and the opening by its ids. The two tests are
      // separate, so neither decides the other.
      if (offer.opening.resource_kind != kApplicationOfferKind) ++count;
      if (!opener && opened_app_name(offer.opening.resource_id, offer.opening.action_id)) opener = &offer;
    }
    // Exporting a single operation is enough to count as open, even when the application is not
    // among the open ones.
    bool open = count > 0 ||
                std::find(c.open_applications.begin(), c.open_applications.end(), name) != c.open_applications.end();
    out += noun + " (" + name + ")" + (open ? " \u2014 open" : " \u2014 not open") + ", exporting " +
           std::to_string(count) + " operation" + (count == 1 ? "" : "s");
    if (count > 0) out += "; ask `list_operations` with application=\"" + name + "\" for them";
    if (opener) {
      // Recording the id is part of the result: the caller compares this set with the one the real
      // listing filled.
      std::string id = qualified_action_id(*opener);
      listed.insert(id);
      // Each clause opens with its own punctuation and leaves the end open, so the single full
      // stop added last closes whichever combination was built.
      out += open ? ". Nothing is open in it, so none of what it can do is here to be named yet"
                  : ". None of what it can do is here to be named yet";
      out += " \u2014 opening it is what puts its operations on the list: `" + id + "`";
      if (opener->consumes_content())
        out += ", which opens onto the content this room already denotes. Leave its argument null: that content is "
               "filled in from what is here";
    } else if (!open) {
      out += ", and there is no opening it from here";
    }
    out += ".\n";
  }
  return out;
}

// Rooms are drawn at random and the real listing is compared with the plain lookup above, both in
// text and in recorded ids. The generator starts from a fixed seed, so a failing round can be run
// again with the same build.
TEST(ListApplications, IsEveryApplicationLookedUpOnItsOwnInRandomRooms) {
  std::mt19937 rng(7);
  // Gives a number from 0 to n - 1. It must not be called with 0, since n - 1 would wrap around to
  // the largest size_t.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // So few names make repeats common: an application listed with two nouns, offered by several
  // hosts or given more than one opening. Those are the cases where taking the first one matters.
  const std::vector<std::string> names = {"chat", "photos", "files", "word-processor", "album", "x"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    PlanningContext c;
    // The count is drawn once, when the loop starts, so up to three applications are added and
    // sometimes none. The loops for offers and open applications work the same way.
    for (size_t k = pick(4); k > 0; --k)
      c.applications.push_back({names[pick(names.size())], "noun " + std::to_string(pick(3))});
    for (size_t k = pick(12); k > 0; --k) {
      const std::string& app = names[pick(names.size())];
      // The four shapes are an ordinary brokered operation, an opening written out by hand, a
      // content-consuming "open" whose id puts "app." first, and an opening built from an
      // application's row with or without content.
      switch (pick(4)) {
        case 0: c.offers.push_back(brokered(pick(3), app, opening(app + ".doc", "edit", "Edit"))); break;
        case 1:
          c.offers.push_back(local(app, opening(app + ".app", "open", "open " + app, app, "applications.app")));
          break;
        case 2: c.offers.push_back(local(app, consuming(opening("app." + app, "open", "Open onto")))); break;
        case 3: {
          const std::string noun = "the " + app;  // the row only views its texts
          AppAdapter row{};
          row.short_name = app;
          row.noun = noun;
          c.offers.push_back(application_offer(row, pick(2) == 0));
          break;
        }
      }
    }
    for (size_t k = pick(3); k > 0; --k) c.open_applications.push_back(names[pick(names.size())]);
    // Each side fills its own set, so an id recorded by only one of them shows up as a difference.
    ListedOperationIds listed = new_listed_ids();
    ListedOperationIds expected_listed = new_listed_ids();
    EXPECT_EQ(list_applications(c, listed), listed_one_by_one(c, expected_listed));
    EXPECT_EQ(listed, expected_listed);
  }
}

// A catalogue of a great many applications is listed in one pass.
TEST(ListApplications, TensOfThousandsOfApplications) {
  constexpr size_t kApps = 60000;
  PlanningContext c;
  c.applications = kApplications;
  for (size_t k = 0; k < kApps; ++k) {
    // Starting at 100000 keeps every number at six digits, so name order is also number order:
    // app100000 comes first and app159999 last.
    std::string app = "app" + std::to_string(100000 + k);
    c.offers.push_back(brokered(1, app, opening(app + ".doc", "edit", "Edit")));
    // Every thousandth application also has an opening, which makes 60 openings in all.
    if (k % 1000 == 0)
      c.offers.push_back(local(app, opening(app + ".app", "open", "open " + app, app, "applications.app")));
  }
  c.open_applications = {"word-processor", "app100001"};
  ListedOperationIds listed = new_listed_ids();
  std::string text = list_applications(c, listed);
  // Each application takes exactly one line: the 60000 generated ones and the three from the
  // room's list, whose names do not overlap.
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), kApps + kApplications.size());
  EXPECT_TRUE(text.starts_with(
      "app100000 (app100000) \u2014 open, exporting 1 operation; ask `list_operations` with application=\"app100000\" "
      "for them. Nothing is open in it, so none of what it can do is here to be named yet \u2014 opening it is what "
      "puts its operations on the list: `app100000.app#open`.\n"
      "app100001 (app100001) \u2014 open, exporting 1 operation; ask `list_operations` with application=\"app100001\" "
      "for them.\n"))
      << text.substr(0, 600);
  // The last line in name order. This application is open but has neither operations nor an
  // opening, so nothing follows the count.
  EXPECT_TRUE(text.ends_with("the word processor (word-processor) \u2014 open, exporting 0 operations.\n"))
      << text.substr(text.size() - 300);
  // The set holds "none" and the 60 openings. The ordinary operations are only counted here, so
  // their ids are not recorded.
  EXPECT_EQ(listed.size(), 1 + kApps / 1000);
  EXPECT_TRUE(listed.contains("app159000.app#open"));
}

// A resource's header comes once, above its operations. The purge line asks for no argument and
// does not mention that it needs a confirmation phrase; that appears only when it is described.
TEST(ListOperations, EverythingGroupedByResource) {
  auto c = fixture();
  auto listed = new_listed_ids();
  EXPECT_EQ(
      call(c, listed, "list_operations"),
      "\nword-processor.document \u2014 Document (word_processor.document)\n"
      "  word-processor.document#insert-table \u2014 Insert table; takes 2 structured arguments (ask "
      "`describe_operation` for the schema)\n"
      "  word-processor.document#style \u2014 Set paragraph style; takes 1 structured argument (ask "
      "`describe_operation` for the schema)\n"
      "\nword-processor.section.intro \u2014 Introduction (word_processor.section)\n"
      "  word-processor.section.intro#delete \u2014 Delete section; currently unavailable: the section is locked\n"
      "\nchat.channel.general \u2014 #general (chat.channel)\n"
      "  broker:5:chat.channel.general#send \u2014 Send message; takes 1 structured argument (ask "
      "`describe_operation` for the schema)\n"
      "  broker:5:chat.channel.general#purge \u2014 Purge channel\n"
      "\nfiles.entry.report \u2014 report.txt (files.entry)\n"
      "  broker:6:files.entry.report#save \u2014 Save as file; takes what an earlier step produced, not words\n"
      "\nphotos.app \u2014 the photo editor (applications.app)\n"
      "  photos.app#open \u2014 open the photo editor; takes what an earlier step produced, not words\n");
  // All seven offers are recorded beside "none", including the unavailable one and the photo
  // editor's opening.
  EXPECT_EQ(listed.size(), 8u);
}

TEST(ListOperations, Filters) {
  auto c = fixture();
  struct Case {
    std::string input;
    std::vector<std::string> ids;  // the ids listed, in order
    std::string nothing;           // else the whole answer
  };
  // A filter is trimmed, and one that is empty or not a string counts as not given, so the second
  // row lists everything. Search ignores case and needs every word, in any order: "table sort"
  // fails although "table" alone would match. The word "message" finds send but not purge, whose
  // only mention of it is in the contract's result. A failed lookup repeats the filters, with the
  // search text in lower case.
  const Case cases[] = {
      {R"({"application": "  chat "})",
       {"broker:5:chat.channel.general#send", "broker:5:chat.channel.general#purge"},
       ""},
      {R"({"application": "", "kind": 7})",
       {"word-processor.document#insert-table", "word-processor.document#style", "word-processor.section.intro#delete",
        "broker:5:chat.channel.general#send", "broker:5:chat.channel.general#purge", "broker:6:files.entry.report#save",
        "photos.app#open"},
       ""},
      {R"({"kind": "word_processor.section"})", {"word-processor.section.intro#delete"}, ""},
      {R"({"resource": "chat.channel.general", "search": "MESSAGE"})", {"broker:5:chat.channel.general#send"}, ""},
      // Every search word, anywhere in the id, description, labels and kind.
      {R"({"search": "table insert"})", {"word-processor.document#insert-table"}, ""},
      {R"({"search": "caret empty"})", {"word-processor.document#insert-table"}, ""},
      {R"({"search": "table sort"})", {}, "Nothing matches search=table sort."},
      {R"({"application": "chat", "resource": "x", "kind": "y", "search": "Z Z"})",
       {},
       "Nothing matches application=chat, resource=x, kind=y, search=z z."},
  };
  for (const auto& c2 : cases) {
    // A fresh set for each row, so ids recorded by an earlier filter cannot hide a missing one.
    auto listed = new_listed_ids();
    std::string answer = call(c, listed, "list_operations", c2.input);
    if (!c2.nothing.empty()) {
      EXPECT_EQ(answer, c2.nothing) << c2.input;
      EXPECT_EQ(listed, new_listed_ids());
      continue;
    }
    std::vector<std::string> shown;
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("  ")) shown.push_back(line.substr(2, line.find(" \u2014 ") - 2));
    EXPECT_EQ(shown, c2.ids) << c2.input;
    // The list of shown ids checks their order; this checks that exactly those ids were recorded,
    // with nothing filtered out slipping in.
    ListedOperationIds expected = new_listed_ids();
    expected.insert(c2.ids.begin(), c2.ids.end());
    EXPECT_EQ(listed, expected) << c2.input;
  }
  // With no filter to repeat back, the answer says "anything" and adds that the room exports
  // nothing.
  PlanningContext empty;
  auto listed = new_listed_ids();
  EXPECT_EQ(call(empty, listed, "list_operations"),
            "Nothing matches anything \u2014 this room exports nothing the agent may perform.");
}

// A header is printed when the resource differs from that of the line before. Offers keep their
// order and are not gathered, so the sequence a, a, b, a gives three headers.
TEST(ListOperations, AResourceReappearingGetsItsHeaderAgain) {
  PlanningContext c;
  c.offers = {local("x", opening("a", "one", "One", "A", "k")), local("x", opening("a", "two", "Two", "A", "k")),
              local("x", opening("b", "one", "One", "B", "k")), local("x", opening("a", "three", "Three", "A", "k"))};
  auto listed = new_listed_ids();
  EXPECT_EQ(call(c, listed, "list_operations"), "\na \u2014 A (k)\n  a#one \u2014 One\n  a#two \u2014 Two\n"
                                                "\nb \u2014 B (k)\n  b#one \u2014 One\n"
                                                "\na \u2014 A (k)\n  a#three \u2014 Three\n");
}

TEST(ListOperations, SixtyListedAndTheRestAnnounced) {
  PlanningContext c;
  // Sixty-one operations are one more than a single answer lists, so op0 to op59 are shown and
  // op60 is only announced.
  for (int k = 0; k < 61; ++k)
    c.offers.push_back(local("x", opening("r", "op" + std::to_string(k), "Op " + std::to_string(k), "R", "k")));
  auto listed = new_listed_ids();
  std::string answer = call(c, listed, "list_operations");
  EXPECT_TRUE(answer.ends_with("  r#op59 \u2014 Op 59\n"
                               "\n\u2026 and 1 more not listed. Ask again with a narrower application=, kind=, "
                               "resource= or search= to reach them \u2014 they are not out of reach, only out of this "
                               "reply.\n"))
      << answer;
  EXPECT_EQ(listed.size(), 61u);  // "none" and sixty ids
  EXPECT_FALSE(listed.contains("r#op60"));
  // The 61st is not plannable until a narrower listing shows it.
  call(c, listed, "list_operations", R"({"search": "op 60"})");
  // Both "op" and "60" must match, which only op60 does. It joins the same set, next to the sixty
  // ids already there.
  EXPECT_TRUE(listed.contains("r#op60"));
}

TEST(DescribeOperation, InFull) {
  auto c = fixture();
  auto listed = new_listed_ids();
  // Parameters keep their declared order, and a schema is printed as compact JSON after the
  // parameter's text. The facts about the resource come last, one line each.
  EXPECT_EQ(call(c, listed, "describe_operation", R"({"operation": "word-processor.document#insert-table"})"),
            "word-processor.document#insert-table\n"
            "  does: Insert table\n"
            "  to: Document (word_processor.document)\n"
            "  in: word-processor\n"
            "  the application says: Inserts an empty table after the caret.\n"
            "  availability: available\n"
            "  contract: permission=Write; risk=Low; confirmation=None; retry=AtMostOnce; reversible=false; "
            "execution=Immediate; result=None\n"
            "  structured arguments:\n"
            "    rows: integer (required) \u2014 How many rows\n"
            "    cols: integer (optional) \u2014 How many columns; constraints: {\"minimum\":1,\"maximum\":20}\n"
            "  Pass one JSON object containing exactly the parameters above.\n"
            "  about Document: 12 paragraphs\n"
            "  about Document: Edited by Ann\n");
  // Describing adds nothing to the listed ids, even for an id never listed.
  EXPECT_EQ(listed, new_listed_ids());

  // No line quotes the application, because purge has no description, and no "about" line follows,
  // because its channel is not among the context's resources.
  EXPECT_EQ(
      call(c, listed, "describe_operation", R"({"operation": "broker:5:chat.channel.general#purge"})"),
      "broker:5:chat.channel.general#purge\n"
      "  does: Purge channel\n"
      "  to: #general (chat.channel)\n"
      "  in: chat\n"
      "  availability: available\n"
      "  contract: permission=Write; risk=Destructive; confirmation=Phrase { phrase: \"purge \\\"general\\\"\" }; "
      "retry=AtMostOnce; reversible=true; execution=Background { cancellable: true }; "
      "result=Resource { resource_kind: \"chat.message\" }\n"
      "  arguments: none. Pass {}.\n");

  // An unavailable operation is described in full all the same, with its code in brackets and its
  // message after the dash.
  EXPECT_EQ(call(c, listed, "describe_operation", R"({"operation": "word-processor.section.intro#delete"})"),
            "word-processor.section.intro#delete\n"
            "  does: Delete section\n"
            "  to: Introduction (word_processor.section)\n"
            "  in: word-processor\n"
            "  availability: unavailable (locked) \u2014 the section is locked\n"
            "  contract: permission=Write; risk=Low; confirmation=None; retry=AtMostOnce; reversible=false; "
            "execution=Immediate; result=None\n"
            "  arguments: none. Pass {}.\n");

  // The operation has a parameter to show, but the closing line differs from that of ordinary
  // arguments: the value is to be bound from a prior step, not written by the model.
  EXPECT_EQ(call(c, listed, "describe_operation", R"({"operation": "broker:6:files.entry.report#save"})"),
            "broker:6:files.entry.report#save\n"
            "  does: Save as file\n"
            "  to: report.txt (files.entry)\n"
            "  in: files\n"
            "  availability: available\n"
            "  contract: permission=Write; risk=Low; confirmation=None; retry=AtMostOnce; reversible=false; "
            "execution=Immediate; result=None\n"
            "  structured arguments:\n"
            "    value: text (required) \u2014 The content hash\n"
            "  arguments: produced content, not words. It must be bound from the prior step.\n");

  // Only the choices are checked here, since the rest of the layout is compared in full above.
  std::string style = call(c, listed, "describe_operation", R"({"operation": "word-processor.document#style"})");
  EXPECT_NE(style.find("    kind: text (required) \u2014 The style; choices: plain, heading\n"), std::string::npos)
      << style;
}

TEST(DescribeOperation, BadInputsAreAnswered) {
  auto c = fixture();
  auto listed = new_listed_ids();
  // A number in place of the id, or an array in place of the object, is answered like a missing
  // operation. Bad input yields a sentence for the model to read, not a failure of the call.
  EXPECT_EQ(call(c, listed, "describe_operation", R"({"operation": 5})"), "describe_operation needs an `operation`.");
  EXPECT_EQ(call(c, listed, "describe_operation", "[]"), "describe_operation needs an `operation`.");
  // Not trimmed.
  EXPECT_EQ(call(c, listed, "describe_operation", R"({"operation": " photos.app#open"})"),
            "Nothing matches the operation  photos.app#open.");
  EXPECT_EQ(call(c, listed, "list_operation"), "There is no tool called list_operation.");
  // "plan" is among the tools defined for the model, but this function does not carry it out and
  // answers as it does for an unknown name.
  EXPECT_EQ(call(c, listed, "plan"), "There is no tool called plan.");
}

// Flattening a resource tree gives every node an entry of its own, a parent before its children. A
// child without actions also lends its label to its parent as a fact.
TEST(CollectResources, DepthFirstWithActionlessChildrenAsFacts) {
  vesk_actions::Resource doc("word-processor.document", "word_processor.document", "Document");
  doc.with_action(vesk_actions::ActionSpec("bold", "Bold"));
  doc.with_child(vesk_actions::Resource("word-processor.fact.1", "word_processor.fact", "3 pages"));
  vesk_actions::Resource section("word-processor.section.a", "word_processor.section", "A");
  section.with_action(vesk_actions::ActionSpec("delete", "Delete"));
  section.with_child(vesk_actions::Resource("word-processor.fact.2", "word_processor.fact", "2 paragraphs"));
  doc.with_child(section);
  std::vector<vesk_actions::Resource> trees = {doc};
  auto flat = collect_resources(trees);
  // Two nodes with actions and two without make four entries, so a fact's node is kept even though
  // its parent already repeats the label.
  ASSERT_EQ(flat.size(), 4u);
  // Only "3 pages" is a fact of Document. Section A has an action, so it is not one, and its own
  // "2 paragraphs" stays with it and does not climb to the root.
  EXPECT_EQ(flat[0], (PlanningResource{"word-processor.document", "word_processor.document", "Document", {"3 pages"}}));
  EXPECT_EQ(flat[1].id, "word-processor.fact.1");
  EXPECT_EQ(flat[2], (PlanningResource{"word-processor.section.a", "word_processor.section", "A", {"2 paragraphs"}}));
  EXPECT_EQ(flat[3].id, "word-processor.fact.2");
}

// The four tool definitions as the model receives them, for a conversation
// that has listed two ids. VESK_UPDATE_GOLDEN=1 rewrites the file; review
// its diff.
TEST(ToolDefinitions, MatchTheGoldenFile) {
  ListedOperationIds listed = new_listed_ids();
  listed.insert("word-processor.document#insert-table");
  listed.insert("broker:5:chat.channel.general#send");
  Value tools = tool_definitions(listed, kPlanStepLimit);
  // Compared as the text the file is written as, so member order counts too.
  vesk_test::expect_golden(std::filesystem::path(__FILE__).parent_path() / "golden" / "tool_definitions.json",
                           tools.dump(2, ' ', false) + "\n");
}

TEST(ToolDefinitions, OrderAndTheGrowingEnum) {
  // A conversation that has listed nothing yet, with a step limit of 3 chosen to be looked for in
  // the plan's description.
  Value tools = tool_definitions(new_listed_ids(), 3);
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0]["name"], "list_applications");
  EXPECT_EQ(tools[1]["name"], "list_operations");
  EXPECT_EQ(tools[2]["name"], "describe_operation");
  EXPECT_EQ(tools[3]["name"], "plan");
  EXPECT_EQ(vesk::json::write(tools[0]["input_schema"]),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  // All the filters are optional, so the schema has no list of required members at all.
  EXPECT_FALSE(tools[1]["input_schema"].contains("required"));
  // Until a listing has named an operation, a plan step can choose only "none". This ties planning
  // to what the listing tools have actually shown.
  EXPECT_EQ(tools[3]["input_schema"]["properties"]["steps"]["items"]["properties"]["operation"]["enum"],
            j(R"(["none"])"));
  // The limit passed in is written into the description the model reads, so changing the argument
  // changes the text.
  EXPECT_NE(tools[3]["description"].get<std::string>().find("and at most 3. Call this"), std::string::npos);
}

}  // namespace
}  // namespace vesk_agent
