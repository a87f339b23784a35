// An instruction typed live: a person at the word processor types a
// paragraph addressed to the agent a key or a piece of a word at a time, each
// reaching the vesk-agent process as a change through the real vesk-room,
// and the agent reads it only once the person has finished it.
//
// Every case has its own room, agent and person, and the cases of one test
// run side by side, so a test takes about as long as its slowest typist.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "tests/e2e/album_script.hpp"
#include "tests/e2e/typing_person.hpp"

namespace vesk_e2e {
namespace {

using std::chrono::milliseconds;

const char* kPage = "# Plans\n\nThe team meets on Monday.\n";
const char* kPageBreak = "Vadade: insert a page break";

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What vesk-room printed last: the document after the last change it took.
std::string last_print(const std::string& output) {
  size_t at = output.rfind("---- ");
  return at == std::string::npos ? output : output.substr(at);
}

std::vector<std::string> pieces_of(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> agent_args;
  std::vector<std::string> pieces;  // typed one after the other, `gap` apart
  milliseconds gap{0};
  RoomOptions room;  // the page vesk-room holds
  // What the person does after typing the pieces, with the room to watch.
  std::function<void(const RoomProcess&, TypingPerson&, const std::string&)> then;
};

struct Seen {
  std::string agent_log;
  std::string document;   // vesk-room's last print
  std::string paragraph;  // the person's paragraph as the person sees it at the end
  std::string marked;     // the characters of it under the agent's mark
};

RoomOptions page(const std::string& markdown) {
  RoomOptions o;
  o.markdown = markdown;
  o.workspace = kWorkspace;
  return o;
}

bool run_ended(const std::string& log) {
  return log.find("recorded the run") != std::string::npos || log.find("the run changed nothing") != std::string::npos;
}

// The agent joins the room with the page; the person then types the pieces
// into a new paragraph, and the agent is left running for a while after the
// run ended, so that anything it does a second time shows.
Seen run_case(const Case& c) {
  Seen seen;
  RoomProcess room(c.room.markdown ? c.room : page(kPage));
  EXPECT_TRUE(room.started()) << room.failure();
  if (!room.started()) return seen;
  TempDir dir;
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  std::vector<std::string> args = {"--workspace",         kWorkspace, "--endpoint", room.socket_path(), "--no-model",
                                   "--await-document-ms", "20000"};
  args.insert(args.end(), c.agent_args.begin(), c.agent_args.end());
  auto agent = start_agent(
      args, {{"VESK_LOG", "info,vesk_agent::session=debug"}, {"VESK_PROVIDER_CONFIG", dir.file("providers.json")}});
  EXPECT_TRUE(eventually([&] { return agent->err().find("received the document") != std::string::npos; },
                         std::chrono::seconds(20)))
      << agent->err();
  TypingPerson person(room, "ann");
  std::string paragraph;
  if (!c.pieces.empty()) {
    paragraph = person.new_paragraph();
    person.type(paragraph, c.pieces, c.gap);
  }
  if (c.then) c.then(room, person, paragraph);
  EXPECT_TRUE(eventually([&] { return run_ended(agent->err()); }, std::chrono::seconds(20))) << c.name;
  // Longer than the agent waits for a typed paragraph to rest, and a tick.
  std::this_thread::sleep_for(milliseconds(1500));
  agent->stop();
  person.take_in();
  seen.agent_log = agent->err();
  seen.document = last_print(room.output());
  if (!paragraph.empty()) {
    seen.paragraph = person.text(paragraph);
    seen.marked = person.marked_by(paragraph, "Vadade");
  }
  return seen;
}

std::vector<Seen> run_side_by_side(const std::vector<Case>& cases) {
  std::vector<Seen> seen(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) threads.emplace_back([&, i] { seen[i] = run_case(cases[i]); });
  for (std::thread& t : threads) t.join();
  return seen;
}

// The page break inserted once, the instruction read whole and once, and
// nothing of it left in the document.
void expect_page_break_once(const std::string& name, const Seen& s) {
  EXPECT_EQ(count_of(s.agent_log, "found an instruction"), 1u) << name << "\n" << s.agent_log;
  EXPECT_EQ(count_of(s.agent_log, "asked=\"insert a page break\""), 1u) << name << "\n" << s.agent_log;
  EXPECT_EQ(count_of(s.agent_log, "performed a discovered operation"), 1u) << name << "\n" << s.agent_log;
  EXPECT_EQ(count_of(s.document, "[page break]"), 1u) << name << "\n" << s.document;
  EXPECT_EQ(s.document.find("Vadade:"), std::string::npos) << name << "\n" << s.document;
  if (!s.paragraph.empty()) EXPECT_EQ(s.paragraph, "<missing>") << name;
  EXPECT_NE(s.document.find("The team meets on Monday."), std::string::npos) << name << "\n" << s.document;
}

TEST(LiveTyping, AnInstructionTypedAtAPersonsPaceIsCarriedOutOnceAndWhole) {
  const std::vector<Case> cases = {
      {"key by key, 80 ms apart", {}, pieces_of(kPageBreak), milliseconds(80), {}, {}},
      {"in three pieces, 120 ms apart", {}, {"Vadade: ins", "ert a pa", "ge break"}, milliseconds(120), {}, {}},
      {"slowly, 300 ms apart", {}, pieces_of(kPageBreak), milliseconds(300), {}, {}},
      {"with --settle-ms 800 and no edit after it",
       {"--settle-ms", "800"},
       pieces_of(kPageBreak),
       milliseconds(80),
       {},
       {}},
  };
  const std::vector<Seen> seen = run_side_by_side(cases);
  for (size_t i = 0; i < cases.size(); ++i) expect_page_break_once(cases[i].name, seen[i]);
}

TEST(LiveTyping, APageWrittenBeforeTheAgentCameIsReadAtOnce) {
  Case seeded{"seeded", {}, {}, milliseconds(0), page(std::string(kPage) + "\n" + kPageBreak + "\n"), {}};
  const Seen s = run_case(seeded);
  expect_page_break_once(seeded.name, s);
  // Never left to rest: the first look after the document came acted.
  EXPECT_EQ(s.agent_log.find("it is read once it rests"), std::string::npos) << s.agent_log;
}

// The person goes on writing in the paragraph while the agent waits for the
// action host and then answers: the paragraph stays the person's, words and
// all, none of them under the agent's mark, and the reply comes below it.
TEST(LiveTyping, WordsTypedWhileTheReplyIsWrittenStayThePersonsAndUnmarked) {
  Json running = Json::array();
  for (int i = 0; i < 30; ++i) running.push_back({{"Running", {{"progress", nullptr}, {"message", "working"}}}});
  running.push_back({{"Failed", {{"code", "busy"}, {"message", "the album service is down"}}}});
  RoomOptions room = page(kPage);
  room.script = album_script("Admitted", running);
  Case c{"typing on while the host works",
         {},
         {"Vadade: create", " an album"},
         milliseconds(120),
         room,
         [](const RoomProcess& r, TypingPerson& person, const std::string& paragraph) {
           // Once the agent has asked the host, while it waits for the outcome.
           EXPECT_TRUE(r.wait_for_kind("Vadade", "ActionRequest", 1, std::chrono::seconds(20)));
           person.keys(paragraph, " for the trip, please", milliseconds(80));
         }};
  const Seen s = run_case(c);
  EXPECT_EQ(s.paragraph, "Vadade: create an album for the trip, please") << s.document << "\n" << s.agent_log;
  EXPECT_EQ(s.marked, "") << s.agent_log;
  EXPECT_NE(s.document.find("Vadade: create an album for the trip, please\n\nVadade: I couldn't do that - the album "
                            "service is down"),
            std::string::npos)
      << s.document << "\n"
      << s.agent_log;
  EXPECT_EQ(count_of(s.agent_log, "found an instruction"), 1u) << s.agent_log;
}

}  // namespace
}  // namespace vesk_e2e
