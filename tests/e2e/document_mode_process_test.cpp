// Document mode as a whole process: vesk-agent against the real vesk-room,
// its clock sped up with VESK_TIME_SCALE, and another application sending the
// document through the broker.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apps/agent/session/messages.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

namespace msg = vesk_agent::messages;

// The common arguments leave out `--once`, since only the first test passes it; `more` is appended
// after them.
std::vector<std::string> agent_args(const RoomProcess& room, std::vector<std::string> more) {
  std::vector<std::string> args = {"--workspace", kWorkspace, "--endpoint", room.socket_path(), "--no-model"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Counts occurrences of `needle`, not lines: two on one line count as two. The search resumes one
// character after each match, so overlapping matches count too.
size_t count_lines(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(DocumentModeProcess, TheDocumentComesLateAndIsAskedForEvery750ms) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  ProcessResult result;
  // Atomic because the agent's thread sets it while the test's thread polls it; `result` needs no
  // such guard, being read only after the join.
  std::atomic<bool> ended{false};
  // `run_agent` gives its result only once the process has ended, so it runs on its own thread
  // while this one plays the writer.
  std::thread agent([&] {
    result = run_agent(agent_args(room, {"--once", "--await-document-ms", "60000"}),
                       {{"VESK_TIME_SCALE", "20"}, {"VESK_LOG", "info,vesk_agent::session=debug"}},
                       std::chrono::seconds(60));
    ended = true;
  });
  // The room is asked at join and then again while nobody answers.
  bool asked = false;
  // The outcome is kept in `asked` and asserted only after the join: an ASSERT returning from here
  // would destroy a joinable thread, which terminates the whole test program.
  eventually(
      [&] {
        // The short wait hands control back quickly, so an agent that ends early is noticed
        // through `ended` instead of using up the 20 seconds.
        asked = room.wait_for_kind("Vadade", "RequestDocument", 4, std::chrono::milliseconds(1));
        return asked || ended;
      },
      std::chrono::seconds(20));
  auto writer = peer(room, "writer", kWordProcessor);
  EXPECT_TRUE(writer.join_route(vesk_collab::Route::whole_room(workspace())));
  // The capitals are deliberate: the log line checked below gives the instruction in lower case,
  // with the id of this second paragraph.
  auto d = vesk_agent::testing::wp_doc(vesk_agent::testing::paragraphs({"Agenda", "Vadade: Make a Table"}));
  EXPECT_TRUE(writer.send(msg::whole_document(d.save())));
  agent.join();
  ASSERT_TRUE(asked) << result.err;

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(count_lines(result.err, "found an instruction block=" + d.ids[1] + " asked=\"make a table\""), 1u)
      << result.err;
  size_t sent = 0;
  for (const std::string& k : room.message_kinds_from("Vadade")) sent += k == "RequestDocument";
  // Four requests are the one at join and at least three re-asks, so with `sent` at 4 the log must
  // hold exactly 3 re-ask lines.
  EXPECT_GE(sent, 4u);
  // Every request after the first is one of the 750 ms re-asks, and none
  // follows the document.
  EXPECT_EQ(count_lines(result.err, "asked the room for the document again"), sent - 1) << result.err;
  EXPECT_EQ(count_lines(result.err, "received the document bytes="), 1u);
}

TEST(DocumentModeProcess, NoDocumentEndsWithTheErrorNamingAppRoomAndRecordAndStatus1) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  struct Case {
    std::vector<std::string> args;
    std::string announced;
  } cases[] = {
      {{"--await-document-ms", "1500"}, "no record (an untitled document)"},
      {{"--await-document-ms", "2999", "--record", "file:/home/ada/brief.docx"},
       "record \"file:/home/ada/brief.docx\""},
  };
  // Neither case passes `--once`; the agent has to end by itself when its wait runs out, well
  // within the 60 real seconds allowed.
  for (const Case& c : cases) {
    ProcessResult r = run_agent(agent_args(room, c.args), {{"VESK_TIME_SCALE", "10"}}, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1) << r.err;
    // The error gives whole seconds, rounded down: 1500 ms reads as 1s and 2999 ms as 2s. The wait
    // must stay the second argument of each case for this lookup to work.
    std::string seconds = c.args[1] == "1500" ? "1" : "2";
    EXPECT_NE(r.err.find("Error: no participant answered with a document in " + seconds +
                         "s. Announced app=\"zz.vesk.word-processor\" room=" + kWorkspace + " and " + c.announced +
                         ". The broker matches all three and drops what does not match, so if the app has a file "
                         "open its record is `file:<path>` and this agent must be given the same one with --record."),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace vesk_e2e
