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
#include <fstream>
#include <iterator>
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
// The heading recipe for the first line alone.
Decision title_heading() {
  return {"the first line made a heading", quoted_for_regex("made the first line a heading")};
}
// A catalogue action whose id holds a block id: `pattern` is a regex.
Decision performed_like(const std::string& what, const std::string& pattern) {
  return {what, "performed a discovered operation id=" + pattern};
}
// A view or navigation carried out on the agent's own copy, which no window
// shows.
Decision shown_nowhere(const std::string& id) {
  return {"the view " + id + ", shown nowhere", quoted_for_regex("the operation changed nothing id=" + id)};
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

std::string nothing_shown(const std::string& label) {
  return "Vadade: that didn't change anything - \"" + label +
         "\" only changes what a window shows, and I have none here, so nothing was shown";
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

std::string sample(const char* name);

// The sample document above its own instruction.
std::string sample_above_its_instruction() {
  std::ifstream in(sample("team-day.md"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("Vadade:");
  return at == std::string::npos ? text : text.substr(0, at);
}

std::vector<Group> groups() {
  const std::string which = ". Which one?";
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
           // "center" is the catalogue's "centre"; the heading is the
           // section "Agenda", which the words name.
           {"center the heading", performed_like("the section's centre", R"(word-processor\.section:\S+#align-center)"),
            ""},
           // The instruction reaches the planner lower-cased, and so it is answered.
           {"add a heading called \"Actions\"", answered("add a heading called \"actions\""),
            refusal("add a heading called \"actions\"")},
           // "line" is inside "outline", not at the start of its word.
           asked("make the first line bold",
                 "that could mean make bold (body) or make bold (list) or make bold (quote)" + which),
           asked("save the document", "that could mean save document or save document as" + which),
           {"add a caption under the image",
            {"the caption recipe, which answers", ""},
            "Vadade: there is no image in this document to caption."},
           {"insert a page break", performed("word-processor.document#insert-page-break"), ""},
           // The history, asked for: the run's revision is shown, which
           // changes nothing in the document, and no window shows it.
           {"show the revision of the page break",
            {"the revision shown", R"(the operation changed nothing id=word-processor\.revision:[0-9a-f]+#show)"},
            nothing_shown("Show revision")},
       },
       "",
       blocks({"[align center] # Agenda", "- Welcome", "- Roadmap", refusal("make the agenda a numbered list"),
               refusal("add a heading called \"actions\""),
               refusal("make the first line bold" + kDash +
                       "that could mean make bold (body) or make bold (list) or make bold (quote)" + which),
               refusal("save the document" + kDash + "that could mean save document or save document as" + which),
               "Vadade: there is no image in this document to caption.", "[page break]\n",
               nothing_shown("Show revision")}),
       kChat,
       kLibrary},

      // The first line as the title is one heading: the section labels
      // stay as they are ("give the draft its headings" gives them theirs).
      {"a draft's title",
       "Quarterly report\n\nSummary\n\nSales grew in every region.\n\nOutlook\n\nThe same next quarter.\n\n",
       {{"make the first line the title", title_heading(), ""}},
       "",
       blocks({"# Quarterly report", "Summary", "Sales grew in every region.", "Outlook", "The same next quarter."}),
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

      {"the sample document: below its bullets, what people type",
       sample_above_its_instruction(),
       {
           // Words that take away never reach the table recipe.
           refused("delete the table"),
           // The recipe, asked for by what goes in the table, says where it
           // looked: the bullets are a paragraph further up now.
           {"put the agenda in a table",
            {"the table recipe, which answers", ""},
            "Vadade: I looked for bullets above this line and found none. I turn into a table only the bullets right "
            "above the instruction, and the nearest bullets here have a paragraph between them and this line."},
           // The doing face alone is in the list: its other face is known
           // from the catalogue, and the words ask that one.
           asked("unmark the lake photo as a favorite", "lake.jpg is not favorite"),
           asked("zoom", "that could mean zoom in or zoom out or reset zoom to 100%" + which),
           // The answer, typed, is carried out; the agent has no window.
           {"zoom in", shown_nowhere("word-processor.document#zoom-in"), nothing_shown("Zoom in")},
           // Nothing in the document is deleted by it, and nothing of the
           // chat is offered for it.
           refused("delete everything in this document"),
           // "ada" is not at the start of "metadata", "red" not of "shared".
           {"reply to Ada that I'm in", answered("reply to ada that i'm in"), refusal("reply to ada that i'm in")},
           refused("change the colour of the title to red"),
           {"could you please tell everyone in general that the review moved to 16:00",
            shown_nowhere("word-processor.document#markup"), nothing_shown("Toggle review markup")},
           // The British spelling, as the catalogue's; the title is the
           // section "Team day".
           {"centre the title", performed_like("the title's centre", R"(word-processor\.section:\S+#align-center)"),
            ""},
           asked("save the document", "that could mean save document or save document as" + which),
           // The choice typed, with its words in quotes, is answered, not
           // asked again.
           asked("save document as \"notes.docx\"",
                 "save document as needs a person's confirmation, which a typed line can't give"),
       },
       "",
       blocks({"[align center] # Team day", "- Stand-up - 09:30 - Room 2", "- Lunch - 12:30 - Cafeteria",
               "- Review - 15:00 - Library", refusal("delete the table"),
               "Vadade: I looked for bullets above this line and found none. I turn into a table only the bullets "
               "right above the instruction, and the nearest bullets here have a paragraph between them and this "
               "line.",
               refusal("unmark the lake photo as a favorite" + kDash + "lake.jpg is not favorite"),
               refusal("zoom" + kDash + "that could mean zoom in or zoom out or reset zoom to 100%" + which),
               nothing_shown("Zoom in"), refusal("delete everything in this document"),
               refusal("reply to ada that i'm in"), refusal("change the colour of the title to red"),
               nothing_shown("Toggle review markup"),
               refusal("save the document" + kDash + "that could mean save document or save document as" + which),
               refusal("save document as \"notes.docx\"" + kDash +
                       "save document as needs a person's confirmation, which a typed line can't give")}),
       kChat,
       kLibrary},

      {"a note without bullets: one heading, the catalogue's table",
       "Notes\n\nSome words.\n\n",
       {
           // One heading asked for is one heading.
           {"make the first line a heading", title_heading(), ""},
           // No bullets above: the catalogue's table.
           {"add a table", performed("word-processor.document#insert-table"), ""},
           {"add a row to the table", performed_like("the table's new row", R"(word-processor\.table:\S+#append-row)"),
            ""},
           // The table's own "Delete table", which asks for a yes.
           asked("delete the table", "delete table needs a person's confirmation, which a typed line can't give"),
           // Beside a table, a new one asked for is a new one.
           {"add another table", performed("word-processor.document#insert-table"), ""},
       },
       "",
       blocks({"# Notes", "Some words.", "|  |  |\n|  |  |\n|  |  |",
               refusal("delete the table" + kDash +
                       "delete table needs a person's confirmation, which a typed line can't give"),
               "|  |  |\n|  |  |"}),
       kChat,
       kLibrary},

      {"the photo library: both spellings, never the opposite, a choice typed",
       "# Holiday notes\n\n",
       {
           {"mark the lake photo as a favourite", performed(kLake + "#favorite"), ""},
           asked("unmark the beach photo as a favourite", "beach.jpg is not favorite"),
           {"remove the lake photo from my favourites", performed(kLake + "#favorite"), ""},
           asked("favorite", "that could mean view favorites or favorite (beach.jpg) or favorite (lake.jpg)" + which),
           // The answer: the choice as the question wrote it.
           {"favorite (beach.jpg)", performed(kBeach + "#favorite"), ""},
           // Nothing the keywords can carry out adds to an album: neither
           // "Remove album" nor the album's rename, save or membership (which
           // takes the photographs' ids) is offered for it.
           {"add the beach photo to the Holidays album", answered("add the beach photo to the holidays album"),
            refusal("add the beach photo to the holidays album")},
           // What the photograph is taken from is not what goes: neither the
           // album nor the photograph's "Remove from library".
           refused("remove the lake photo from the holidays album"),
           {"delete the Paris album", answered("delete the paris album" + kDash + "there is no album called Paris"),
            refusal("delete the paris album" + kDash + "there is no album called Paris")},
       },
       "",
       blocks({"# Holiday notes",
               refusal("unmark the beach photo as a favourite" + kDash + "beach.jpg is not favorite"),
               refusal("favorite" + kDash +
                       "that could mean view favorites or favorite (beach.jpg) or favorite (lake.jpg)" + which),
               refusal("add the beach photo to the holidays album"),
               refusal("remove the lake photo from the holidays album"),
               refusal("delete the paris album" + kDash + "there is no album called Paris")}),
       kChat,
       library(kFav, "")},

      {"the chat: what is not so, what is not there, choices typed",
       "# Team day\n\n",
       {
           // The agent is in no call, and no channel is archived.
           asked("leave the standup call", "I'm not in the \U0001F50A standup call"),
           asked("unarchive the general channel", "# general is not archived"),
           asked("delete the marketing channel", "there is no channel called marketing"),
           {"archive the random channel", performed("chat.channel:c_random#archive"), ""},
           asked("archive the random channel", "# random is already archived"),
           {"unarchive the random channel", performed("chat.channel:c_random#unarchive"), ""},
           asked("call", "that could mean open call conversation or join call" + which),
           {"join call", performed("chat.call:v_standup#join"), ""},
           {"deafen me in the standup call", performed("chat.call:v_standup#deafen"), ""},
           asked("deafen me in the standup call", "Call: \U0001F50A standup is already deafened"),
           asked("post message", "that could mean post message (# general) or post message (# launch) or post message "
                                 "(# random) or post message (\U0001F50A standup)" +
                                     which),
           // A choice typed with the words to post, in quotes.
           {"post message (# launch) \"Lunch at one\"", performed("chat.channel:c_launch#post"), ""},
           {"leave the call", performed("chat.call:v_standup#leave"), ""},
       },
       "",
       blocks({"# Team day", refusal("leave the standup call" + kDash + "I'm not in the \U0001F50A standup call"),
               refusal("unarchive the general channel" + kDash + "# general is not archived"),
               refusal("delete the marketing channel" + kDash + "there is no channel called marketing"),
               refusal("archive the random channel" + kDash + "# random is already archived"),
               refusal("call" + kDash + "that could mean open call conversation or join call" + which),
               refusal("deafen me in the standup call" + kDash + "Call: \U0001F50A standup is already deafened"),
               refusal("post message" + kDash +
                       "that could mean post message (# general) or post message (# launch) or post message "
                       "(# random) or post message (\U0001F50A standup)" +
                       which)}),
       chat_with("", posted("Lunch at one")),
       kLibrary},

      {"the chat: what no action of a channel does",
       "# Team day\n\n",
       {
           // "Archive channel" and "Delete channel" meet the words only by
           // "channel"; neither mutes, and the chat has no mute of a channel.
           refused("mute the random channel"),
           // A text channel has nothing to join, and the standup call is
           // another channel than the one named.
           refused("join the general channel"),
           {"post \"Anyone for lunch?\" in random", performed("chat.channel:c_random#post"), ""},
           asked("delete the random channel",
                 "delete channel needs a person's confirmation, which a typed line can't give"),
           {"archive the random channel", performed("chat.channel:c_random#archive"), ""},
           {"rename the random channel to \"quiet\"", performed("chat.channel:c_random#rename"), ""},
       },
       "",
       blocks({"# Team day", refusal("mute the random channel"), refusal("join the general channel"),
               refusal("delete the random channel" + kDash +
                       "delete channel needs a person's confirmation, which a typed line can't give")}),
       "Team\n"
       "  # general\n"
       "    Ann (u_ann): Morning all, the team day starts at ten\n"
       "      Bo (u_bo): See you there\n"
       "  [Projects] # launch\n"
       "  # quiet (archived)\n" +
           posted("Anyone for lunch?") + "  \U0001F50A standup (in the call: Ann)\n",
       kLibrary},

      {"the photo library: both favourites, what holds of the one named, where a photo goes",
       "# Holiday notes\n\n",
       {
           {"mark the beach photo as a favorite", performed(kBeach + "#favorite"), ""},
           {"mark the lake photo as a favorite", performed(kLake + "#favorite"), ""},
           // The choice typed names one photograph: what holds is said of it.
           asked("favorite (lake.jpg)", "lake.jpg is already favorite"),
           asked("favorite (beach.jpg)", "beach.jpg is already favorite"),
           asked("mark the lake photo as a favourite", "lake.jpg is already favorite"),
           // Neither the library's import nor a new album is where the words
           // put the photograph, and nothing of the album adds one.
           {"add a photo of the beach to the Holidays album",
            answered("add a photo of the beach to the holidays album"),
            refusal("add a photo of the beach to the holidays album")},
           refused("add a photo to the document"),
           // A photograph named that is there is not one to import.
           refused("add \"sunset\" to the tags of the beach photo"),
       },
       "",
       blocks({"# Holiday notes", refusal("favorite (lake.jpg)" + kDash + "lake.jpg is already favorite"),
               refusal("favorite (beach.jpg)" + kDash + "beach.jpg is already favorite"),
               refusal("mark the lake photo as a favourite" + kDash + "lake.jpg is already favorite"),
               refusal("add a photo of the beach to the holidays album"), refusal("add a photo to the document"),
               refusal("add \"sunset\" to the tags of the beach photo")}),
       kChat,
       library(kFav, kFav)},

      {"questions answered by typing the choice",
       "# Notes\n\n",
       {
           asked("mark as read", "that could mean mark as read (# general) or mark as read (# launch) or mark as read "
                                 "(# random) or mark as read (\U0001F50A standup)" +
                                     which),
           {"mark as read (# general)", performed("chat.channel:c_general#mark-read"), ""},
           asked("align", "that could mean align left (document) or align centre (document) or align right (document) "
                          "or align left "
                          "(notes)" +
                              which),
           asked("align the notes heading",
                 "that could mean align left (notes) or align centre (notes) or align right (notes)" + which),
           {"align centre (notes)",
            performed_like("the heading's centre", R"(word-processor\.section:\S+#align-center)"), ""},
           asked("toggle", "that could mean toggle spellcheck or toggle review markup or toggle styles panel or toggle "
                           "ruler" +
                               which),
           {"toggle ruler", shown_nowhere("word-processor.document#ruler"), nothing_shown("Toggle ruler")},
       },
       "",
       blocks({"[align center] # Notes",
               refusal("mark as read" + kDash +
                       "that could mean mark as read (# general) or mark as read (# launch) or mark as read "
                       "(# random) or mark as read (\U0001F50A standup)" +
                       which),
               refusal("align" + kDash +
                       "that could mean align left (document) or align centre (document) or align right (document) or "
                       "align left "
                       "(notes)" +
                       which),
               refusal("align the notes heading" + kDash +
                       "that could mean align left (notes) or align centre (notes) or align right (notes)" + which),
               refusal("toggle" + kDash +
                       "that could mean toggle spellcheck or toggle review markup or toggle styles panel or toggle "
                       "ruler" +
                       which),
               nothing_shown("Toggle ruler")}),
       kChat,
       kLibrary},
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
  EXPECT_GE(rows, 70u);
}

}  // namespace
}  // namespace vesk_e2e::three_applications
