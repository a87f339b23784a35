// Joining the room, in-process, against the real vesk-room.

#include "apps/agent/session/session.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "runtime/base/log.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

// Joins the agent's Session to a real room and checks three things: the frames the room logged,
// the lines the session logged, and the state the session starts with. The endpoint given here
// decides how the session connects: a path is used as the socket, while no path makes it take the
// inherited descriptor named in the environment. The tests that look at log lines create LogLines
// before joining, because the lines are written during the join. The failure tests check that a
// join which does not succeed logs nothing from the session and says why.
vesk_agent::AgentOptions options_for(const std::optional<std::string>& endpoint) {
  vesk_agent::AgentOptions o;
  o.app = kWordProcessor;
  o.name = "Vadade";
  o.endpoint = endpoint;
  o.pace = vesk::millis(250);
  o.model_timeout = vesk::millis(9000);
  o.document_wait = vesk::millis(60000);
  o.workspace = workspace();
  return o;
}

// Redirects the process-wide log writer into a list for as long as it lives. The writer holds a
// pointer to this object, so the destructor has to take it away again, and two of these must not
// overlap: the second would replace the first, and whichever ended first would leave the other
// without lines.
class LogLines {
 public:
  LogLines() {
    // The session's lines as written, without their time stamp.
    vesk::log::set_writer([this](std::string_view line) {
      // Cuts the line after its first space, which drops the time stamp, and then skips further
      // spaces in front of the level. In a line without a space, find gives npos, adding 1 wraps
      // to 0, and the whole line is kept.
      std::string_view rest = line.substr(line.find(' ') + 1);
      rest = rest.substr(rest.find_first_not_of(' '));
      if (rest.find(" vesk_agent::session: ") != std::string_view::npos) lines.emplace_back(rest);
    });
  }
  ~LogLines() { vesk::log::set_writer(nullptr); }
  std::vector<std::string> lines;
};

TEST(SessionJoin, JoinsAsksForTheDocumentAndAnnouncesItself) {
  TempDir config;  // no provider configuration: no model
  ::setenv("VESK_PROVIDER_CONFIG", config.file("providers.json").c_str(), 1);
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  LogLines log;
  auto session = vesk_agent::Session::join(options_for(room.socket_path()));
  ASSERT_TRUE(session) << session.error().display();

  ASSERT_TRUE(room.wait_for_kind("Vadade", "Awareness", 1));
  EXPECT_EQ(room.message_kinds_from("Vadade"), (std::vector<std::string>{"RequestDocument", "Awareness"}));
  auto frames = room.received_from("Vadade");
  // Four frames against the two kinds above: the log also holds the greeting and the join, which
  // message_kinds_from leaves out. The join comes before the request for the document, so the
  // agent is already listening to the room when the answer comes.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0]["kind"], "Hello");
  EXPECT_EQ(frames[0]["fields"]["participant_kind"], "agent");
  EXPECT_EQ(frames[1]["kind"], "JoinRoute");
  // A whole-room route is written with an empty app and no record, leaving the room as its one
  // meaningful part.
  EXPECT_EQ(frames[1]["fields"]["route"], (Json{{"app", ""}, {"record", nullptr}, {"room", kWorkspace}}));
  EXPECT_FALSE(frames[1].contains("refused"));
  EXPECT_EQ(frames[3]["fields"], (Json{{"subject", {{"workspace", kWorkspace}}}, {"body", "Joined"}}));
  for (const Json& f : frames) EXPECT_EQ(f["from"]["record"], nullptr);

  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], std::string("INFO vesk_agent::session: joined the room; waiting for the document "
                                      "transport=typed-endpoint app=zz.vesk.word-processor room=") +
                              kWorkspace + " record=None name=Vadade");
  EXPECT_EQ(log.lines[1], "INFO vesk_agent::session: action choice: no model available; the keyword vocabulary chooses "
                          "live=false model=None timeout_ms=9000");

  // The counter shows the number to be given out next, and reading it uses nothing up: it says 1,
  // and the following call still returns 1.
  EXPECT_EQ(session->request_counter(), 1u);
  EXPECT_FALSE(session->status());
  EXPECT_FALSE(session->document());
  EXPECT_TRUE(session->catalogue().entries.empty());
  EXPECT_FALSE(session->last_catalogue_fetch());
  EXPECT_FALSE(session->model().live);
  EXPECT_EQ(session->model().timeout, vesk::millis(9000));
  EXPECT_EQ(session->next_request_number(), 1u);
  EXPECT_EQ(session->next_request_number(), 2u);
  // At the top of its range the counter stays where it is. Wrapping round would give 0 and then
  // numbers that were already used.
  vesk_agent::RequestCounter last(UINT64_MAX);
  EXPECT_EQ(last.next(), UINT64_MAX);
  EXPECT_EQ(last.next(), UINT64_MAX);
  ::unsetenv("VESK_PROVIDER_CONFIG");
}

TEST(SessionJoin, ARefusedJoinFailsTheJoinAndSendsNothing) {
  RoomProcess room(RoomOptions::with_script(Json{{"refuse_joins", "joins are closed"}}));
  ASSERT_TRUE(room.started()) << room.failure();
  LogLines log;
  auto session = vesk_agent::Session::join(options_for(room.socket_path()));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(),
            std::string("join the room ") + kWorkspace + ": the broker refused: joins are closed");
  EXPECT_TRUE(log.lines.empty());
  // The refused join is logged as an attempt, so waiting for it ensures the agent's frames have
  // been recorded before the next line checks that neither a document request nor an announcement
  // followed.
  ASSERT_TRUE(room.wait_for_kind("Vadade", "JoinRoute", 1));
  EXPECT_TRUE(room.message_kinds_from("Vadade").empty());
}

TEST(SessionJoin, JoinsThroughTheInheritedDescriptor) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto fd = vesk_collab::connect_unix(room.socket_path());
  ASSERT_TRUE(fd);
  ::setenv("VESK_SVC_COLLAB_FD", std::to_string(*fd).c_str(), 1);
  LogLines log;
  auto options = options_for(std::nullopt);
  options.record = "file:/work/brief.docx";
  // The variable carries a descriptor number, which means something only inside this process. It
  // is unset straight after the join and before the assertions, since a failed assertion leaves
  // the test at once and would pass the variable on to later tests.
  auto session = vesk_agent::Session::join(options);
  ::unsetenv("VESK_SVC_COLLAB_FD");
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find("transport=VESK_SVC_COLLAB_FD"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find("record=Some(\"file:/work/brief.docx\")"), std::string::npos) << log.lines[0];
  ASSERT_TRUE(room.wait_for_kind("Vadade", "Awareness", 1));
  // The first frame is the greeting, so the record already belongs to the sender's route when the
  // agent introduces itself.
  EXPECT_EQ(room.received_from("Vadade")[0]["from"]["record"], "file:/work/brief.docx");
}

TEST(SessionJoin, ConnectionFailuresEndTheJoinWithTheirContext) {
  LogLines log;
  ::unsetenv("VESK_SVC_COLLAB_FD");
  auto inherited = vesk_agent::Session::join(options_for(std::nullopt));
  ASSERT_FALSE(inherited);
  EXPECT_EQ(inherited.error().display(),
            "connect through VESK_SVC_COLLAB_FD: VESK_SVC_COLLAB_FD is not set: no broker connection was inherited");
  TempDir dir;
  auto endpoint = vesk_agent::Session::join(options_for(dir.file("nobody.sock")));
  ASSERT_FALSE(endpoint);
  // message() gives the outermost context alone, without the cause that display() would append
  // after it.
  EXPECT_EQ(endpoint.error().message(), "connect to typed endpoint at " + dir.file("nobody.sock"));
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace vesk_e2e
