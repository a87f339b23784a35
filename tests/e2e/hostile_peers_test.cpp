// Participants the agent must not trust, against the whole vesk-agent process
// and the real vesk-room holding the document, a photo library and a chat: a
// change sent where the application's holder never sees it, a change written
// under the agent's own peer actor, a user anybody adds under the agent's
// name, a chat with no user of the agent's own, broken change bytes by the
// dozen, and a snapshot that expands past what a frame may carry. Each test
// looks at what vesk-room's holder has afterwards.

#include <gtest/gtest.h>

#include <thread>

#include "apps/agent/session/messages.hpp"
#include "apps/photos/action.hpp"
#include "runtime/collab/manager.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/agent_session.hpp"
#include "tests/e2e/hostile_room.hpp"
#include "tests/e2e/participants.hpp"
#include "tests/e2e/room_people.hpp"
#include "tests/support/expanding_snapshot.hpp"

namespace vesk_e2e::hostile_peers {
namespace {

using namespace vesk_e2e::hostile;
// Other tests of the same build unit have their own of these.
using vesk_e2e::hostile::count_of;
using vesk_e2e::hostile::no_model_env;

// ---- a peer replica takes changes only from its application's route ----

TEST(HostilePeers, APhotosChangeSentToTheRoomAloneNeverEntersTheAgentsReplica) {
  PeerRoom r(std::string("# Notes\n\n") + kWaiting + "\n", true);
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  // The library went to the agent; then a participant of another application
  // makes an album and tells the room, not the library's holder.
  auto hostile = hostile_once_asked(room);
  crdt::Document library = library_of(hostile, "hostile");
  ASSERT_TRUE(hostile.send(msg::incremental_changes(decoy_album(library))));
  ASSERT_TRUE(room.wait_for_kind("hostile", "DocumentData", 1));
  write_instruction(room, kWaiting, kFavourite);
  const ProcessResult& agent = run.join();

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=photos.photo:" + kBeachContent + "#favorite"),
            std::string::npos)
      << agent.err;
  // The holder took the agent's change: it built on nothing the holder lacks.
  const std::string library_now = print_after(room, "the photo library", "Vadade", "beach.jpg (favourite)");
  EXPECT_NE(library_now.find("  beach.jpg (favourite)\n  lake.jpg\nAlbums\n"), std::string::npos) << room.output();
  EXPECT_EQ(room.output().find("Decoy"), std::string::npos) << room.output();
  EXPECT_EQ(changes_sent_to(room, kPhotosApp), 1u);
  EXPECT_EQ(room.errors(), "");
}

// ---- the agent's peer actor is its own for the session ----

TEST(HostilePeers, AChangeUnderTheAgentsPeerActorNameDoesNotMakeTheAgentsChangesRefused) {
  PeerRoom r(std::string("# Notes\n\n") + kWaiting + "\n", true);
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  // Once the agent holds the library, a participant writes under the actor
  // the agent's name and the application would make, to the holder alone.
  auto hostile = hostile_once_asked(room);
  crdt::Document library = library_of(hostile, "Vadade#photos");
  ASSERT_TRUE(hostile.send_to_route(Route{kPhotosApp, std::nullopt, workspace()},
                                    msg::incremental_changes(decoy_album(library))));
  ASSERT_TRUE(eventually(
      [&] { return room.output().find("the photo library after a change from hostile") != std::string::npos; }));
  write_instruction(room, kWaiting, kFavourite);
  const ProcessResult& agent = run.join();

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  const std::string library_now = print_after(room, "the photo library", "Vadade", "beach.jpg (favourite)");
  EXPECT_NE(library_now.find("  beach.jpg (favourite)\n  lake.jpg\nAlbums\n  Decoy: (empty)\n"), std::string::npos)
      << room.output();
  EXPECT_EQ(room.errors().find("did not take"), std::string::npos) << room.errors();
}

// ---- who the agent is in the chat ----

// A chat user named as the agent, marked an agent, that anybody may add:
// with two such users the agent acts as neither, and says so.
TEST(HostilePeers, AUserAnybodyAddsUnderTheAgentsNameDoesNotChooseWhoTheAgentPostsAs) {
  PeerRoom r("# Notes\n\nVadade: post \"Hello team\" in general\n", false, chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto hostile = peer(room, "hostile", kOtherApp);
  ASSERT_TRUE(hostile.send_to_route(Route{kChatApp, std::nullopt, workspace()}, msg::request_document()));
  std::optional<crdt::Document> chat = document_from(hostile, "vesk-room");
  ASSERT_TRUE(chat);
  chat->set_actor(crdt::ActorId("hostile"));
  (void)chat->save_incremental();
  auto users = chat->get(crdt::ROOT, "users");
  ASSERT_TRUE(users && *users && (*users)->object());
  auto forged = chat->put_object(*(*users)->object(), "u_aaa", crdt::ObjType::Map);
  ASSERT_TRUE(forged);
  ASSERT_TRUE(chat->put(*forged, "name", crdt::Scalar(std::string("VADADE"))));
  ASSERT_TRUE(chat->put(*forged, "agent", crdt::Scalar(true)));
  chat->commit();
  ASSERT_TRUE(hostile.send_to_route(Route{kChatApp, std::nullopt, workspace()},
                                    msg::incremental_changes(chat->save_incremental())));
  ASSERT_TRUE(
      eventually([&] { return room.output().find("the chat after a change from hostile") != std::string::npos; }));

  TempDir dir;
  ProcessResult agent = run_agent(agent_args(room), no_model_env(dir));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_TRUE(eventually([&] {
    return room.output().find("Vadade: I couldn't do that - more than one user in this chat could be my own, so I "
                              "post as none of them") != std::string::npos;
  })) << room.output();
  EXPECT_EQ(changes_sent_to(room, kChatApp), 0u);
  EXPECT_EQ(room.output().find("): Hello team"), std::string::npos) << room.output();
  EXPECT_EQ(room.errors(), "");
}

// A chat without the agent's own user: what would be done in a user's name is
// answered with why not, and nothing else is done in its place.
TEST(HostilePeers, WithoutAChatUserOfItsOwnTheAgentSaysWhyItCannotPostReadOrJoin) {
  struct Case {
    const char* instruction;
    const char* reply;
  } cases[] = {
      {"post \"Hello team\" in general", "I have no chat user of my own in this chat to post as"},
      {"mark general as read", "I have no chat user of my own in this chat to mark messages read as"},
      {"join the standup call", "I have no chat user of my own in this chat to join the call as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction);
    PeerRoom r(std::string("# Notes\n\nVadade: ") + c.instruction + "\n", false, chat_fixture(false));
    const RoomProcess& room = *r.room;
    ASSERT_TRUE(room.started()) << room.failure();
    TempDir dir;
    ProcessResult agent = run_agent(agent_args(room), no_model_env(dir));
    ASSERT_EQ(agent.exit_status, 0) << agent.err;
    EXPECT_TRUE(eventually([&] {
      return room.output().find(std::string("Vadade: I couldn't do that - ") + c.reply + "\n") != std::string::npos;
    })) << room.output();
    EXPECT_EQ(changes_sent_to(room, kChatApp), 0u);
    EXPECT_EQ(room.output().find("the chat after a change"), std::string::npos) << room.output();
    EXPECT_EQ(room.errors(), "");
  }
}

// ---- broken bytes from a peer ----

TEST(HostilePeers, BrokenChangeBytesAreWarnedAboutOncePerFrameAFewAMinute) {
  PeerRoom r(std::string("# Plan\n\n- Lunch - Cafeteria\n- Review - Library\n\n") + kWaiting + "\n", false);
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  AgentRun run(room);
  auto hostile = hostile_once_asked(room);
  const std::string junk = "these bytes are no document";
  const crdt::Bytes bytes(junk.begin(), junk.end());
  ASSERT_TRUE(hostile.send(msg::whole_document(bytes)));
  for (int k = 0; k < 29; ++k) ASSERT_TRUE(hostile.send(msg::incremental_changes(bytes)));
  ASSERT_TRUE(room.wait_for_kind("hostile", "DocumentData", 30));
  write_instruction(room, kWaiting, "Vadade: turn the bullets into a table");
  const ProcessResult& agent = run.join();

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  const std::string size = "bytes=" + std::to_string(bytes.size());
  EXPECT_EQ(count_of(agent.err, "WARN vesk_agent::session: refused a peer's snapshot: its bytes do not load " + size),
            1u)
      << agent.err;
  EXPECT_EQ(
      count_of(agent.err, "WARN vesk_agent::session: refused a peer's changes: their bytes do not decode " + size), 9u)
      << agent.err;
  EXPECT_EQ(count_of(agent.err, "from=hostile"), 10u) << agent.err;
  EXPECT_EQ(count_of(agent.err, "WARN vesk_agent::session: peers' frames are refused faster than the log should take "
                                "them: the next ones are counted, not logged one by one"),
            1u)
      << agent.err;
  const std::string document = document_once_done(room);
  EXPECT_NE(document.find("| Lunch "), std::string::npos) << document;
  EXPECT_EQ(room.errors(), "");
}

// The same in process, over minutes of a manual clock: ten a minute, then the
// count of those not logged with the first of the next minute.
TEST(HostilePeers, RefusedFramesPastTenAMinuteAreCountedAndTheirNumberLoggedLater) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Session s = join_agent(room);
  vesk::ManualClock clock;
  vesk::ScopedClock use(clock);
  CapturedLog log;
  const vesk_collab::Sender from{false, "hostile", "app", Route{kOtherApp, std::nullopt, workspace()}};
  const vesk_collab::CollabEvent junk{from, vesk_collab::DocumentEvent{1, {1, 2, 3}}};
  auto warnings = [&] {
    size_t n = 0;
    for (const std::string& l : log.lines) n += l.starts_with("WARN vesk_agent::session: refused a peer's changes");
    return n;
  };
  for (int k = 0; k < 13; ++k) ASSERT_TRUE(s.apply_document_event(junk));
  EXPECT_EQ(warnings(), 10u);
  clock.advance(std::chrono::seconds(59));
  ASSERT_TRUE(s.apply_document_event(junk));
  EXPECT_EQ(warnings(), 10u);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(s.apply_document_event(junk));
  EXPECT_EQ(warnings(), 11u);
  std::vector<std::string> budget;
  for (const std::string& l : log.lines)
    if (!l.starts_with("WARN vesk_agent::session: refused a peer's changes")) budget.push_back(l);
  EXPECT_EQ(budget,
            (std::vector<std::string>{
                "WARN vesk_agent::session: peers' frames are refused faster than the log should take them: the next "
                "ones are counted, not logged one by one seconds=60",
                "WARN vesk_agent::session: refused more of peers' frames than were logged one by one unlogged=4 "
                "seconds=60"}));
}

// Which participant's state a peer replica takes, in process.
TEST(HostilePeers, APeerReplicaIsMadeAndChangedOnlyFromItsApplicationsRoute) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Session s = join_agent(room);
  const Route chat_route{kChatApp, std::string("chat:main"), workspace()};
  const vesk_collab::Sender chat_app{false, "chat", "app", chat_route};
  const vesk_collab::Sender same_app_other_record{false, "other", "app",
                                                  Route{kChatApp, std::string("chat:other"), workspace()}};
  const vesk_collab::Sender stranger{false, "hostile", "app", Route{kOtherApp, std::nullopt, workspace()}};
  crdt::Document chat = vesk_agent::testing::chat_doc();
  const crdt::Bytes snapshot = chat.save();

  // Not from the chat's route: no replica.
  auto made = s.on_peer_state(snapshot, &stranger);
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  EXPECT_EQ(s.peers().count("chat"), 0u);
  made = s.on_peer_state(snapshot, &chat_app);
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  ASSERT_EQ(s.peers().count("chat"), 1u);

  // A change, and a snapshot holding it, from anybody but the route the
  // replica's state came from are not taken.
  (void)chat.save_incremental();
  ASSERT_TRUE(chat.put(crdt::ROOT, "later", crdt::Scalar(int64_t{1})));
  chat.commit();
  const crdt::Bytes change = chat.save_incremental();
  for (const vesk_collab::Sender* from : {&stranger, &same_app_other_record}) {
    SCOPED_TRACE(from->participant_id);
    auto taken = s.on_document_changes(change, from);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    taken = s.on_peer_state(chat.save(), from);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    EXPECT_NE(s.peers().at("chat").document.heads(), chat.heads());
  }
  auto taken = s.on_document_changes(change, &chat_app);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  EXPECT_EQ(s.peers().at("chat").document.heads(), chat.heads());
}

// ---- what vesk-room itself takes from a participant ----

TEST(HostilePeers, VeskRoomRefusesASnapshotThatExpandsPastAFrameAndTheNextInstructionIsCarriedOut) {
  PeerRoom r("# Plan\n\n- Lunch - Cafeteria\n- Review - Library\n\nVadade: turn the bullets into a table\n", false,
             chat_fixture(true));
  const RoomProcess& room = *r.room;
  ASSERT_TRUE(room.started()) << room.failure();
  // About 100 KB that would be a text of a hundred million characters, to the
  // document and to the chat.
  const crdt::Bytes expanding = vesk_testing::expanding_snapshot(100'000'000);
  auto sender = peer(room, "expander", kWordProcessor);
  ASSERT_TRUE(sender.send(msg::whole_document(expanding)));
  ASSERT_TRUE(sender.send_to_route(Route{kChatApp, std::nullopt, workspace()}, msg::whole_document(expanding)));
  ASSERT_TRUE(eventually([&] { return count_of(room.errors(), "op counters, at most 67108864") == 2; }))
      << room.errors();
  EXPECT_NE(room.errors().find("vesk-room: the document did not take a snapshot from expander"), std::string::npos)
      << room.errors();
  EXPECT_NE(room.errors().find("vesk-room: the chat did not take a snapshot from expander"), std::string::npos)
      << room.errors();
  // A change that builds on one the chat never got is dropped, not kept.
  ASSERT_TRUE(sender.send_to_route(Route{kChatApp, std::nullopt, workspace()}, msg::request_document()));
  std::optional<crdt::Document> chat = document_from(sender, "vesk-room");
  ASSERT_TRUE(chat);
  chat->set_actor(crdt::ActorId("expander"));
  (void)chat->save_incremental();
  // The first change is never sent; the second depends on it.
  ASSERT_TRUE(chat->put(crdt::ROOT, "first", crdt::Scalar(int64_t{1})));
  chat->commit();
  (void)chat->save_incremental();
  ASSERT_TRUE(chat->put(crdt::ROOT, "second", crdt::Scalar(int64_t{2})));
  chat->commit();
  ASSERT_TRUE(sender.send_to_route(Route{kChatApp, std::nullopt, workspace()},
                                   msg::incremental_changes(chat->save_incremental())));
  ASSERT_TRUE(eventually([&] {
    return room.errors().find("vesk-room: the chat did not take changes from expander: none of the changes were "
                              "taken: they build on 1 change(s) this document does not hold") != std::string::npos;
  })) << room.errors();

  TempDir dir;
  ProcessResult agent = run_agent(agent_args(room), no_model_env(dir));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  const std::string document = document_once_done(room);
  EXPECT_NE(document.find("| Lunch "), std::string::npos) << document;
  EXPECT_EQ(agent.err.find("WARN"), std::string::npos) << agent.err;
}

}  // namespace
}  // namespace vesk_e2e::hostile_peers
