// The vesk-agent process joining the real vesk-room, or failing to.

#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/collab/socket.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

// Runs the agent as its own process up to its exit and checks what it leaves behind. Every run
// here is expected to end with status 1, so the text in `err` is what tells one failure from
// another. Where a room is started, `started()` is asserted before its socket path is used, and
// the frames it logged from "Vadade" show how far the agent got.
TEST(AgentJoin, AnEndpointWhereNothingListensExitsWithStatusOne) {
  TempDir dir;
  std::string path = dir.file("nobody.sock");
  auto r = run_agent({"--workspace", kWorkspace, "--endpoint", path, "--no-model"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: connect to typed endpoint at " + path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no socket exists at this path"), std::string::npos) << r.err;
}

TEST(AgentJoin, WithoutAnEndpointOrAnInheritedConnectionItExitsWithStatusOne) {
  // With no `--endpoint`, the agent falls back to this variable, and text that is no number fails
  // before any connection.
  auto r = run_agent({"--workspace", kWorkspace, "--no-model"}, {{"VESK_SVC_COLLAB_FD", "not-a-number"}});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: connect through VESK_SVC_COLLAB_FD"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not a descriptor number"), std::string::npos) << r.err;
}

TEST(AgentJoin, TheBrokerSeesTheRequestForTheDocumentThenTheAnnouncement) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  // No document comes: the agent gives up after its short wait.
  auto r = run_agent(
      {"--workspace", kWorkspace, "--endpoint", room.socket_path(), "--no-model", "--await-document-ms", "300"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("transport=typed-endpoint"), std::string::npos) << r.err;
  auto kinds = room.message_kinds_from("Vadade");
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "RequestDocument");
  EXPECT_EQ(kinds[1], "Awareness");
  for (size_t i = 2; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], "RequestDocument");  // asked again
  auto frames = room.received_from("Vadade");
  // `received_from` also holds the join handshake, which `message_kinds_from` leaves out:
  // `frames[1]` is the JoinRoute while `kinds[0]` is already the RequestDocument. The messages
  // thus start at index 2, and `frames[3]` is the Awareness of `kinds[1]`.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0]["fields"]["participant_kind"], "agent");
  EXPECT_EQ(frames[1]["kind"], "JoinRoute");
  EXPECT_EQ(frames[3]["fields"]["body"], "Joined");
}

TEST(AgentJoin, JoinsThroughAnInheritedConnection) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto fd = vesk_collab::connect_unix(room.socket_path());
  ASSERT_TRUE(fd);
  // The descriptor is passed twice: as a number in the environment, which the agent reads, and in
  // the last list, for the child process to inherit. The test's own copy stays open until the
  // agent has exited.
  auto r = run_agent({"--workspace", kWorkspace, "--no-model", "--await-document-ms", "300"},
                     {{"VESK_SVC_COLLAB_FD", std::to_string(*fd)}}, std::chrono::seconds(60), {*fd});
  ::close(*fd);
  EXPECT_EQ(r.exit_status, 1) << r.err;  // no document came
  EXPECT_NE(r.err.find("transport=VESK_SVC_COLLAB_FD"), std::string::npos) << r.err;
  auto kinds = room.message_kinds_from("Vadade");
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "RequestDocument");
  EXPECT_EQ(kinds[1], "Awareness");
}

TEST(AgentJoin, ARefusedJoinExitsWithStatusOne) {
  RoomProcess room(RoomOptions::with_script(Json{{"refuse_joins", "joins are closed"}}));
  ASSERT_TRUE(room.started()) << room.failure();
  auto r = run_agent({"--workspace", kWorkspace, "--endpoint", room.socket_path(), "--no-model"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find(std::string("Error: join the room ") + kWorkspace), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the broker refused: joins are closed"), std::string::npos) << r.err;
  // Join frames are not counted here, so empty means that the agent neither asked for the document
  // nor announced itself.
  EXPECT_TRUE(room.message_kinds_from("Vadade").empty());
}

}  // namespace
}  // namespace vesk_e2e
