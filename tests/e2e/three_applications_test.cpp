// Instructions a person types across the three applications, through the
// real processes: vesk-room holding a document, the sample chat and the
// sample photo library, and vesk-agent with the keyword planner (no model)
// carrying out every instruction of the document one after another. Each
// group of rows is one room: its rows give what the person wrote, what the
// agent must decide and what it answers in the document; the group gives
// what the document, the chat and the library hold afterwards. Nothing may
// change that the words did not ask for, and no question may list two
// choices a person cannot tell apart.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/e2e/participants.hpp"

namespace vesk_e2e::three_applications {
namespace {

std::string quoted_for_regex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

const std::string kBeach = "photos.photo:ab36e84344729d2bc762ee67e55bb3ceb69fdcfd7585a792b220c2a7cd1e6c0d";
const std::string kLake = "photos.photo:6f021f0268d5dd0d4e286ad5202f57335f2a8cc568704c4f7865c97879443ef8";
const std::string kDash = " \u2014 ";

// What the agent decided, as its log tells it: a pattern its log holds once
// for this row (rows of a group with the same pattern add up).
struct Decision {
  std::string what;
  std::string log;
};

Decision performed(const std::string& id) {
  return {"the catalogue action " + id, quoted_for_regex("performed a discovered operation id=" + id)};
}
Decision table_recipe(int rows, int cols) {
  return {"the table recipe",
          quoted_for_regex("applied insert table " + std::to_string(rows) + "x" + std::to_string(cols))};
}
Decision heading_recipe(int sections) {
  return {"the heading recipe", quoted_for_regex("made the draft a document sections=" + std::to_string(sections))};
}
// An answer that changes nothing: a question, an "already so", a refusal.
Decision answered(const std::string& what) {
  return {"an answer", quoted_for_regex("refused a sequence whole; nothing was touched what=" + what + " steps=")};
}

struct Row {
  std::string typed;
  Decision decision;
  // The agent's reply left in the instruction's place; empty: the
  // instruction is carried out and removed.
  std::string reply;
};

struct Group {
  std::string name;
  std::string before;  // the document's text above the instructions
  std::vector<Row> rows;
  std::string between_last;  // text placed before the last row's instruction
  std::string document;      // the blocks afterwards, as vesk-room prints them
  std::string chat;          // the chat afterwards
  std::string library;       // the library afterwards
};

std::string blocks(std::initializer_list<std::string> b) {
  std::string out;
  for (const std::string& one : b) out += one + "\n\n";
  return out;
}

std::string refusal(const std::string& what) {
  return "Vadade: I can't \"" + what + "\", so I haven't done any of it.";
}

// The samples as vesk-room prints them before anyone acts.
const std::string kChat = "Team\n"
                          "  # general\n"
                          "    Ann (u_ann): Morning all, the team day starts at ten\n"
                          "      Bo (u_bo): See you there\n"
                          "  [Projects] # launch\n"
                          "  # random\n"
                          "  \U0001F50A standup (in the call: Ann)\n";
std::string chat_with(const std::string& general, const std::string& launch = "", const std::string& call = "Ann") {
  return "Team\n"
         "  # general\n"
         "    Ann (u_ann): Morning all, the team day starts at ten\n"
         "      Bo (u_bo): See you there\n" +
         general + "  [Projects] # launch\n" + launch + "  # random\n  \U0001F50A standup (in the call: " + call +
         ")\n";
}
std::string posted(const std::string& text) { return "    Vadade (u_vadade): " + text + "\n"; }

std::string library(const std::string& beach, const std::string& lake, const std::string& open = "lake.jpg") {
  return "Photographs\n  beach.jpg" + beach + " tags: sea\n  lake.jpg" + lake +
         "\nAlbums\n  Holidays: lake.jpg\nOpen in the editor: " + open + "\n";
}
const std::string kLibrary = library("", "");
const std::string kFav = " (favourite)";

std::vector<Group> groups() {
  const std::string which = ". Which one?";
  const std::string nothing_changed = "Vadade: that didn't change anything";
  auto asked = [&](const std::string& typed, const std::string& answer) {
    return Row{typed, answered(typed + kDash + answer), refusal(typed + kDash + answer)};
  };
  auto refused = [&](const std::string& typed) { return Row{typed, answered(typed), refusal(typed)}; };
  return {
      {"the photo library, and the same instruction twice",
       "# Holiday notes\n\n",
       {
           // Two photographs offer the same "Favorite": each names its own.
           asked("favorite", "that could mean view favorites or favorite (beach.jpg) or favorite (lake.jpg)" + which),
           {"mark the beach photo as a favorite", performed(kBeach + "#favorite"), ""},
           // Asked again: the history holds these words now and the
           // photograph's toggle would undo them; it is already so.
           asked("mark the beach photo as a favorite", "beach.jpg is already favorite"),
           {"mark the lake photo as a favorite", performed(kLake + "#favorite"), ""},
           {"remove the favorite from the lake photo", performed(kLake + "#favorite"), ""},
           asked("remove the favorite from the lake photo", "lake.jpg is not favorite"),
           {"unmark the beach photo as a favorite", performed(kBeach + "#favorite"), ""},
           {"open the beach photo", performed(kBeach + "#open"), ""},
       },
       "",
       blocks({"# Holiday notes",
               refusal("favorite" + kDash +
                       "that could mean view favorites or favorite (beach.jpg) or favorite (lake.jpg)" + which),
               refusal("mark the beach photo as a favorite" + kDash + "beach.jpg is already favorite"),
               refusal("remove the favorite from the lake photo" + kDash + "lake.jpg is not favorite")}),
       kChat,
       library("", "", "beach.jpg")},

      {"the chat",
       "# Team day\n\n",
       {
           // The quoted words are the text: "Stand-up" is not the voice
           // channel "standup".
           {"post \"Stand-up moved to 10:00\" in general", performed("chat.channel:c_general#post"), ""},
           {"post \"Lunch is at one\" in launch", performed("chat.channel:c_launch#post"), ""},
           asked("post message", "that could mean post message (# general) or post message (# launch) or post message "
                                 "(# random) or post message (\U0001F50A standup)" +
                                     which),
           {"mark general as read", performed("chat.channel:c_general#mark-read"), ""},
           {"join the standup call", performed("chat.call:v_standup#join"), ""},
           {"mute me in the standup call", performed("chat.call:v_standup#mute"), ""},
           asked("mute me in the standup call", "Call: \U0001F50A standup is already muted"),
           {"unmute me in the standup call", performed("chat.call:v_standup#unmute"), ""},
           {"leave the standup call", performed("chat.call:v_standup#leave"), ""},
           asked("rename the random channel", "rename channel needs the words to use, in quotes"),
       },
       "",
       blocks({"# Team day",
               refusal("post message" + kDash +
                       "that could mean post message (# general) or post message (# launch) or post message "
                       "(# random) or post message (\U0001F50A standup)" +
                       which),
               refusal("mute me in the standup call" + kDash + "Call: \U0001F50A standup is already muted"),
               refusal("rename the random channel" + kDash + "rename channel needs the words to use, in quotes")}),
       chat_with(posted("Stand-up moved to 10:00"), posted("Lunch is at one")),
       kLibrary},

      {"the document: words that name a thing, one heading, the history",
       "# Agenda\n\n- Welcome\n- Roadmap\n\n",
       {
           refused("make the agenda a numbered list"),
           refused("center the heading"),
           // The instruction reaches the planner lower-cased, and so it is answered.
           {"add a heading called \"Actions\"", answered("add a heading called \"actions\""),
            refusal("add a heading called \"actions\"")},
           asked("make the first line bold",
                 "that could mean toggle outline or make bold (body) or make bold (list) or make bold (quote)" + which),
           asked("save the document", "that could mean save document or save document as" + which),
           {"add a caption under the image",
            {"the caption recipe, which answers", ""},
            "Vadade: there is no image in this document to caption."},
           {"insert a page break", performed("word-processor.document#insert-page-break"), ""},
           // The history, asked for: the run's revision is shown, which
           // changes nothing in the document.
           {"show the revision of the page break",
            {"the revision shown", R"(the operation changed nothing id=word-processor\.revision:[0-9a-f]+#show)"},
            nothing_changed},
       },
       "",
       blocks({"# Agenda", "- Welcome", "- Roadmap", refusal("make the agenda a numbered list"),
               refusal("center the heading"), refusal("add a heading called \"actions\""),
               refusal("make the first line bold" + kDash +
                       "that could mean toggle outline or make bold (body) or make bold (list) or make bold (quote)" +
                       which),
               refusal("save the document" + kDash + "that could mean save document or save document as" + which),
               "Vadade: there is no image in this document to caption.", "[page break]\n", nothing_changed}),
       kChat,
       kLibrary},

      {"a draft's structure",
       "Quarterly report\n\nSummary\n\nSales grew in every region.\n\nOutlook\n\nThe same next quarter.\n\n",
       {{"make the first line the title", heading_recipe(2), ""}},
       "",
       blocks(
           {"# Quarterly report", "## Summary", "Sales grew in every region.", "## Outlook", "The same next quarter."}),
       kChat,
       kLibrary},

      {"three instructions in one document, then the table again",
       "# Team day\n\n- Stand-up - 09:30\n- Lunch - 12:30\n\n",
       {
           {"turn the bullets into a table", table_recipe(2, 2), ""},
           {"post \"The plan for the day is in the document\" in general", performed("chat.channel:c_general#post"),
            ""},
           {"mark the beach photo as a favorite", performed(kBeach + "#favorite"), ""},
           {"turn the bullets into a table", table_recipe(2, 2), ""},
       },
       "- Dinner - 19:00\n- Drinks - 21:00\n\n",
       blocks({"# Team day", "| Stand-up | 09:30 |\n| Lunch    | 12:30 |", "| Dinner | 19:00 |\n| Drinks | 21:00 |"}),
       chat_with(posted("The plan for the day is in the document")),
       library(kFav, "")},
  };
}

std::string markdown_of(const Group& g) {
  std::string md = g.before;
  for (size_t k = 0; k < g.rows.size(); ++k) {
    if (k + 1 == g.rows.size()) md += g.between_last;
    md += "Vadade: " + g.rows[k].typed + "\n\n";
  }
  return md;
}

// The body of the last print whose heading starts with `heading`.
std::string last_print(const std::string& output, const std::string& heading) {
  size_t at = output.rfind("---- " + heading);
  if (at == std::string::npos) return "(never printed)";
  size_t body = output.find('\n', at);
  if (body == std::string::npos) return "";
  size_t end = output.find("\n---- ", body);
  return output.substr(body + 1, end == std::string::npos ? std::string::npos : end - body);
}

size_t matches(const std::string& log, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
}

std::string sample(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "docs" / "samples" / name).string();
}

TEST(ThreeApplications, WhatTheWordsAskAndNothingElse) {
  TempDir dir;
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  const std::map<std::string, std::string> env = {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}};
  size_t rows = 0;
  for (const Group& g : groups()) {
    SCOPED_TRACE(g.name);
    rows += g.rows.size();
    RoomOptions o;
    o.markdown = markdown_of(g);
    o.workspace = kWorkspace;
    o.extra_args = {"--peer-document", "photos=" + sample("holiday-photos.json"), "--peer-document",
                    "chat=" + sample("team-chat.json")};
    RoomProcess room(o);
    ASSERT_TRUE(room.started()) << room.failure();
    ASSERT_EQ(last_print(room.output(), "the chat"), kChat);
    ASSERT_EQ(last_print(room.output(), "the photo library"), kLibrary);

    // The agent goes on watching, with nobody else editing, until the
    // document is as the group says; then the room goes away.
    ProcessResult agent;
    std::thread running([&] {
      agent = run_agent({"--endpoint", room.socket_path(), "--workspace", kWorkspace, "--no-model", "--pace-ms", "0",
                         "--await-document-ms", "20000"},
                        env);
    });
    eventually([&] { return last_print(room.output(), "after a change from Vadade") == g.document; },
               std::chrono::seconds(30));
    const std::string output = room.output();
    room.stop();
    running.join();

    EXPECT_EQ(last_print(output, "after a change from Vadade"), g.document) << agent.err;
    EXPECT_EQ(last_print(output, "the chat"), g.chat);
    EXPECT_EQ(last_print(output, "the photo library"), g.library);
    std::map<std::string, std::pair<std::string, size_t>> expected;
    for (const Row& row : g.rows) {
      if (row.decision.log.empty()) continue;
      auto& [what, times] = expected[row.decision.log];
      what += row.typed + "; ";
      ++times;
    }
    for (const auto& [pattern, seen] : expected)
      EXPECT_EQ(matches(agent.err, pattern), seen.second) << seen.first << "(" << pattern << ")\n" << agent.err;
    // Every instruction was decided by the keyword planner, once.
    EXPECT_EQ(matches(agent.err, "decided_by=keywords"), g.rows.size()) << agent.err;
  }
  EXPECT_GE(rows, 30u);
}

}  // namespace
}  // namespace vesk_e2e::three_applications
