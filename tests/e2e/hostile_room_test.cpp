// What one hostile participant of the room tries against the whole vesk-agent
// process and the real vesk-room holding the document, a photo library and a
// chat, each followed by an instruction the agent carries out, as vesk-room
// prints it: a frame under the agent's name, a copy of the agent's actor, a
// change that jumps the counters, a flood while the agent paces and the room
// going away, a change sent where the holder never sees it, the agent's
// chat user taken over, and what vesk-room prints of peers. In each, the
// agent's log claims no step vesk-room's holders did not take.

#include <gtest/gtest.h>

#include <thread>

#include "runtime/crdt/document.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/hostile_room.hpp"
#include "tests/support/crafted_change.hpp"

namespace vesk_e2e::hostile_room {
namespace {

using namespace vesk_e2e::hostile;
// Other tests of the same build unit have their own of these.
using vesk_e2e::hostile::count_of;
using vesk_e2e::hostile::no_model_env;

const char* kBullets = "# Plan\n\n- Lunch - Cafeteria\n- Review - Library\n\n";
const char* kTable = "Vadade: turn the bullets into a table";

// What an agent that ran to its end must show: it exited as `status` says,
// and every step its log claims is a change a holder of vesk-room took.
void expect_claims_taken(const ProcessResult& agent, const RoomProcess& room, int status = 0) {
  EXPECT_EQ(agent.exit_status, status) << agent.err;
  EXPECT_LE(steps_claimed(agent.err), changes_taken_from(room, "Vadade")) << agent.err << room.output();
  EXPECT_EQ(room.errors().find("from Vadade"), std::string::npos) << room.errors();
}

// The table the bullets make, as the document's holder prints it.
void expect_table(const RoomProcess& room) {
  const std::string document = document_once_done(room);
  EXPECT_NE(document.find("| Lunch  | Cafeteria |\n| Review | Library   |"), std::string::npos) << room.output();
}

// ---- 1. a frame under the agent's name ----

// One frame holds a change under the agent's name and one that starts a
// history of its own: the agent and the document's holder take the frame the
// same way (neither takes it), and the agent's changes are taken after it.
TEST(HostileRoom, AFrameUnderTheAgentsNameAndAForeignRootLeavesTheAgentsChangesTaken) {
  PeerRoom r(std::string(kBullets) + kWaiting + "\n", false);
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  auto hostile = hostile_once_asked(room, kWordProcessor);
  crdt::Document doc = held_document(hostile, document_route(), "Vadade");
  ASSERT_TRUE(doc.put(crdt::ROOT, "forged", crdt::Scalar(int64_t{1})));
  doc.commit();
  crdt::Bytes frame = doc.save_incremental();
  crdt::Document stranger;
  stranger.set_actor(crdt::ActorId("stranger"));
  ASSERT_TRUE(stranger.put(crdt::ROOT, "elsewhere", crdt::Scalar(int64_t{2})));
  stranger.commit();
  const crdt::Bytes root = stranger.save();
  frame.insert(frame.end(), root.begin(), root.end());
  ASSERT_LT(frame.size(), 1000u);
  ASSERT_TRUE(hostile.send(msg::incremental_changes(frame)));
  ASSERT_TRUE(room.wait_for_kind("hostile", "DocumentData", 1));
  write_instruction(room, kWaiting, kTable);
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  expect_table(room);
  EXPECT_NE(room.errors().find("the document did not take changes from hostile"), std::string::npos) << room.errors();
}

// ---- 2. a copy of the agent's actor ----

// A participant on the chat's route sees the agent's first post, and writes
// the next change under the agent's actor to the chat's holder and to the
// room before the agent's second post: the holder keeps the actor to the
// agent, and the agent, which hears it, writes under a fresh one.
TEST(HostileRoom, AChangeUnderTheAgentsActorCopiedFromItsFirstPostDoesNotStopTheNext) {
  PeerRoom r(std::string("# Notes\n\n") + kWaiting + "\n", false, chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room, 1500);
  auto hostile = hostile_once_asked(room, kChatApp);
  crdt::Document chat = held_document(hostile, chat_route(), "hostile");
  write_instruction(room, kWaiting,
                    "Vadade: post \"First of two\" in general and then post \"Second of two\" in general");
  // The agent's first post, as the chat's route carries it.
  std::optional<crdt::Document> copied;
  ASSERT_TRUE(eventually(
      [&] {
        for (const vesk_collab::CollabEvent& e : hostile.poll()) {
          const auto* d = e.get<vesk_collab::DocumentEvent>();
          if (!d || e.from.participant_id != "Vadade") continue;
          if (!chat.load_incremental(d->bytes)) continue;
          copied = chat.fork();
        }
        return copied.has_value();
      },
      std::chrono::seconds(20)));
  std::optional<crdt::ChangeInfo> agents;
  for (const crdt::ChangeInfo& c : chat.changes())
    if (c.actor.bytes().starts_with("Vadade")) agents = c;
  ASSERT_TRUE(agents);
  copied->set_actor(agents->actor);
  (void)copied->save_incremental();
  ASSERT_TRUE(copied->put(crdt::ROOT, "forged", crdt::Scalar(int64_t{1})));
  copied->commit();
  const crdt::Bytes forged = copied->save_incremental();
  ASSERT_TRUE(hostile.send_to_route(chat_route(), msg::incremental_changes(forged)));
  ASSERT_TRUE(hostile.send(msg::incremental_changes(forged)));
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  const std::string chat_now = print_after(room, "the chat", "Vadade", "Second of two");
  EXPECT_NE(chat_now.find("Vadade (u_vadade): First of two\n"), std::string::npos) << room.output();
  EXPECT_NE(chat_now.find("Vadade (u_vadade): Second of two\n"), std::string::npos) << room.output();
  EXPECT_NE(room.errors().find("the chat did not take changes from hostile"), std::string::npos) << room.errors();
  EXPECT_EQ(count_of(agent.err, "WARN vesk_agent::session: refused a peer's changes: they are written under the "
                                "agent's own actor; the agent writes under a fresh one from now on"),
            1u)
      << agent.err;
  EXPECT_EQ(changes_sent_to(room, kChatApp), 2u);
}

// ---- 3. counters that jump ----

// A change whose first counter is just below what the engine can count:
// nobody takes it, and the agent's next table and its post into a channel
// without messages yet (which makes a list) are done.
TEST(HostileRoom, AChangeWhoseCountersJumpToTheLimitIsTakenByNoReplica) {
  PeerRoom r(std::string(kBullets) + kWaiting + "\n", false, chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  const uint64_t jump = (uint64_t{1} << 40) - 2;
  // To the document, from the document's route; to the chat, from the chat's
  // route, to the holder and the room.
  auto writer = hostile_once_asked(room, kWordProcessor);
  crdt::Document doc = held_document(writer, document_route(), "writer");
  ASSERT_TRUE(writer.send(msg::incremental_changes(vesk_testing::crafted_change("writer", 1, jump, doc.heads(), "k"))));
  auto chatter = peer(room, "chatter", kChatApp);
  crdt::Document chat = held_document(chatter, chat_route(), "chatter");
  const crdt::Bytes chat_jump = vesk_testing::crafted_change("chatter", 1, jump, chat.heads(), "k");
  ASSERT_TRUE(chatter.send_to_route(chat_route(), msg::incremental_changes(chat_jump)));
  ASSERT_TRUE(chatter.send(msg::incremental_changes(chat_jump)));
  ASSERT_TRUE(room.wait_for_kind("chatter", "DocumentData", 2));
  write_instruction(room, kWaiting, std::string(kTable) + " and then post \"Quiet here\" in quiet");
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  expect_table(room);
  const std::string chat_now = print_after(room, "the chat", "Vadade", "Quiet here");
  EXPECT_NE(chat_now.find("  # quiet\n    Vadade (u_vadade): Quiet here\n"), std::string::npos) << room.output();
  EXPECT_EQ(count_of(room.errors(), "change counters jump past"), 2u) << room.errors();
  EXPECT_EQ(agent.err.find("internal fault"), std::string::npos) << agent.err;
}

// ---- 4. a flood while the agent paces; the room going away ----

// A participant sends the room more than the broker queues for a participant
// that does not read, while the agent paces between the table's steps: the
// agent reads on while it waits, so it stays in the room and ends the table.
TEST(HostileRoom, AFloodWhileTheAgentPacesDoesNotCutTheAgentOff) {
  PeerRoom r("# Plan\n\n- Lunch - Cafeteria\n\n" + std::string(kWaiting) + "\n", false);
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room, 3500);
  auto flooder = hostile_once_asked(room, kOtherApp, "flooder");
  write_instruction(room, kWaiting, kTable);
  ASSERT_TRUE(eventually([&] { return changes_taken_from(room, "Vadade") >= 1; }, std::chrono::seconds(20)));
  // 9 frames of 30 MB within the agent's pause: past the 256 MiB the broker
  // queues for a participant that does not read. A gap between them keeps
  // the flood's rate (100 MB/s) within what an agent that reads can take on
  // a loaded machine under the sanitizers, while a paused agent that reads
  // nothing still falls 270 MB behind.
  const crdt::Bytes junk(30u << 20, 0x5a);
  for (int k = 0; k < 9; ++k) {
    if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(flooder.send(msg::incremental_changes(junk)));
    ASSERT_TRUE(flooder.flush(vesk::millis(20000)));
  }
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  const std::string document = document_once_done(room);
  EXPECT_NE(document.find("| Lunch | Cafeteria |"), std::string::npos) << room.output();
  EXPECT_EQ(room.output().find("Vadade: I"), std::string::npos) << room.output();
  for (const Json& line : room.log())
    EXPECT_FALSE(line.value("event", "") == "fault" && line.dump().find("Vadade") != std::string::npos) << line;
}

// The room goes away while the agent paces: the agent claims nothing more,
// and ends with an error.
TEST(HostileRoom, WhenTheRoomGoesAwayMidPlanTheAgentStopsAndExitsWithAnError) {
  PeerRoom r(std::string(kBullets) + kWaiting + "\n", false);
  RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room, 1500);
  ASSERT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1, std::chrono::seconds(20)));
  write_instruction(room, kWaiting, kTable);
  ASSERT_TRUE(eventually([&] { return changes_taken_from(room, "Vadade") >= 1; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string shown = room.output();
  room.stop();
  const ProcessResult& agent = run.join();

  EXPECT_EQ(agent.exit_status, 1) << agent.err;
  EXPECT_LE(steps_claimed(agent.err), count_of(shown, " after a change from Vadade (")) << agent.err << shown;
  EXPECT_NE(agent.err.find("Error: "), std::string::npos) << agent.err;
}

// ---- 5. a change the holder never sees ----

// A participant on the application's own route tells the room, not the
// holder: the agent leaves it out, and its own change is taken.
TEST(HostileRoom, AChangeSentFromTheApplicationsRouteToTheRoomAloneIsNotTaken) {
  struct Case {
    const char* app;
    const char* instruction;
    const char* what;
    const char* expected;
  } cases[] = {
      {kPhotosApp, kFavourite, "the photo library", "beach.jpg (favourite)"},
      {kChatApp, "Vadade: post \"Hello team\" in general", "the chat", "Vadade (u_vadade): Hello team"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    const bool photos = std::string(c.app) == kPhotosApp;
    PeerRoom r(std::string("# Notes\n\n") + kWaiting + "\n", photos,
               photos ? std::nullopt : std::optional<Json>(chat_fixture(true)));
    const RoomProcess& room = *r.room;
    ASSERT_TRUE(room.started()) << room.failure();
    AgentRun run(room);
    auto hostile = hostile_once_asked(room, c.app);
    crdt::Document held = held_document(hostile, Route{c.app, std::nullopt, workspace()}, "hostile");
    ASSERT_TRUE(held.put(crdt::ROOT, "decoy", crdt::Scalar(int64_t{1})));
    held.commit();
    ASSERT_TRUE(hostile.send(msg::incremental_changes(held.save_incremental())));
    ASSERT_TRUE(room.wait_for_kind("hostile", "DocumentData", 1));
    write_instruction(room, kWaiting, c.instruction);
    const ProcessResult& agent = run.join();

    expect_claims_taken(agent, room);
    const std::string now = print_after(room, c.what, "Vadade", c.expected);
    EXPECT_NE(now.find(c.expected), std::string::npos) << room.output();
  }
}

// ---- 6. the agent's chat user taken over ----

// Once the agent has read the chat, a participant clears the agent flag of
// its user and gives it, with the agent's name, to another user: the agent
// posts as none of them and says why; the table before it is done.
TEST(HostileRoom, TheAgentsChatUserIsFixedWhenItFirstReadsTheChat) {
  PeerRoom r(std::string(kBullets) + kWaiting + "\n", false, chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  ASSERT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1, std::chrono::seconds(20)));
  // Sent from the agent's own route, so the holder's answer reaches the agent.
  auto hostile = peer(room, "hostile", kWordProcessor);
  crdt::Document chat = held_document(hostile, chat_route(), "hostile");
  auto users = chat.get(crdt::ROOT, "users");
  ASSERT_TRUE(users && *users && (*users)->object());
  const crdt::ObjId users_map = *(*users)->object();
  auto vadade = chat.get(users_map, "u_vadade");
  auto ann = chat.get(users_map, "u_ann");
  ASSERT_TRUE(vadade && *vadade && (*vadade)->object() && ann && *ann && (*ann)->object());
  ASSERT_TRUE(chat.put(*(*vadade)->object(), "agent", crdt::Scalar(false)));
  ASSERT_TRUE(chat.put(*(*ann)->object(), "agent", crdt::Scalar(true)));
  ASSERT_TRUE(chat.put(*(*ann)->object(), "name", crdt::Scalar(std::string("Vadade"))));
  chat.commit();
  ASSERT_TRUE(hostile.send_to_route(chat_route(), msg::incremental_changes(chat.save_incremental())));
  ASSERT_TRUE(
      eventually([&] { return room.output().find("the chat after a change from hostile") != std::string::npos; }));
  ASSERT_TRUE(hostile.send_to_route(chat_route(), msg::request_document()));
  ASSERT_TRUE(document_from(hostile, "vesk-room"));
  write_instruction(room, kWaiting, std::string(kTable) + " and then post \"hello team\" in general");
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  EXPECT_TRUE(eventually([&] {
    return room.output().find("Vadade: I couldn't do that - the chat user I took as my own when I first read this "
                              "chat (u_vadade) is no longer marked an agent, so I post as none") != std::string::npos;
  })) << room.output();
  EXPECT_NE(room.output().find("| Lunch  | Cafeteria |"), std::string::npos) << room.output();
  EXPECT_EQ(room.output().find("): hello team"), std::string::npos) << room.output();
  EXPECT_EQ(changes_sent_to(room, kChatApp), 0u);
}

// ---- 8. what vesk-room prints of peers ----

// A participant names a chat user and writes a message with terminal escapes,
// a bell and a NUL, then sends the chat a hundred changes it cannot take:
// vesk-room prints the texts escaped and ten refusals a minute, and the
// agent's post after it is printed as ever.
TEST(HostileRoom, VeskRoomPrintsPeersTextsEscapedAndTheirRefusalsTenAMinute) {
  PeerRoom r(std::string("# Notes\n\n") + kWaiting + "\n", false, chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  auto hostile = hostile_once_asked(room, kChatApp);
  crdt::Document chat = held_document(hostile, chat_route(), "hostile");
  auto users = chat.get(crdt::ROOT, "users");
  ASSERT_TRUE(users && *users && (*users)->object());
  auto ann = chat.get(*(*users)->object(), "u_ann");
  ASSERT_TRUE(ann && *ann && (*ann)->object());
  const std::string nul(1, '\0');
  ASSERT_TRUE(chat.put(*(*ann)->object(), "name", crdt::Scalar("Ann\x1b[2J\x07" + nul + "\xc2\x9b")));
  chat.commit();
  ASSERT_TRUE(hostile.send_to_route(chat_route(), msg::incremental_changes(chat.save_incremental())));
  ASSERT_TRUE(eventually([&] {
    return room.output().find("the chat after a change from hostile") != std::string::npos;
  })) << room.output();
  // Changes after one the chat never got: each is refused.
  ASSERT_TRUE(chat.put(crdt::ROOT, "never sent", crdt::Scalar(int64_t{0})));
  chat.commit();
  (void)chat.save_incremental();
  for (int k = 0; k < 100; ++k) {
    ASSERT_TRUE(chat.put(crdt::ROOT, "waiting", crdt::Scalar(int64_t{k})));
    chat.commit();
    ASSERT_TRUE(hostile.send_to_route(chat_route(), msg::incremental_changes(chat.save_incremental())));
  }
  ASSERT_TRUE(hostile.flush(vesk::millis(5000)));
  write_instruction(room, kWaiting, "Vadade: post \"Hello team\" in general");
  const ProcessResult& agent = run.join();

  expect_claims_taken(agent, room);
  const std::string chat_now = print_after(room, "the chat", "Vadade", "Hello team");
  EXPECT_NE(chat_now.find("    Ann\\x1b[2J\\x07\\x00\\u009b (u_ann): Morning all\n"), std::string::npos) << chat_now;
  for (const std::string& text : {room.output(), room.errors()}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find(nul), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  }
  EXPECT_EQ(count_of(room.errors(), "vesk-room: the chat did not take changes from hostile"), 10u) << room.errors();
  EXPECT_EQ(count_of(room.errors(), "vesk-room: peers' frames are refused faster than they should be printed: the "
                                    "next ones are counted, not printed one by one"),
            1u)
      << room.errors();
}

}  // namespace
}  // namespace vesk_e2e::hostile_room
