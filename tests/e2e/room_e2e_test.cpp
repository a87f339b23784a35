// The broker client and the agent's room against the real vesk-room.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "tests/collab/cursors.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

using namespace vesk_collab;
using vesk_collab_test::cursor;
using vesk_collab_test::cursor_of;
namespace msg = vesk_agent::messages;

// Puts the agent's Room, ordinary collaboration managers and raw frame writers on the sockets of
// room processes that the tests start themselves, and checks what each one receives. A test
// usually connects its participants, joins routes, sends, and then reads either the next event of
// a participant or the room's own log of what arrived. Absence is mostly proved by order: a
// harmless message is sent last, and if it is the first thing seen, nothing came before it. This
// predicate picks out the catalogue answer to one request; it looks at type and sequence, not at
// the sender, and is handed to await_answer.
bool answers(const CollabEvent& e, uint64_t sequence) {
  const auto* a = e.get<CatalogueAnswer>();
  return a && a->sequence == sequence;
}

// The joins have to succeed before the first send, because the test is about who is listening at
// that moment. Two workspaces are in play: the agent, the writer, the other file and the chat
// share one, while Far and FarFriend are in the second.
TEST(RoomE2e, RelaysReachTheRoutesThatJoinedStampedWithTheSender) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  std::string rec = "file:/work/brief.docx";
  vesk_agent::Room agent = agent_room(room, rec);
  ASSERT_TRUE(agent.manager().join_route(Route::whole_room(workspace())));
  auto writer = peer(room, "Writer", kWordProcessor, rec);           // the agent's own route
  auto other = peer(room, "Other", kWordProcessor, "file:/b.docx");  // another file
  auto chat = peer(room, "Chat", "zz.vesk.chat");
  ASSERT_TRUE(chat.join_route(Route::whole_room(workspace())));
  auto far = peer(room, "Far", "zz.vesk.chat", std::nullopt, other_workspace());
  ASSERT_TRUE(far.join_route(Route::whole_room(other_workspace())));
  auto far_friend = peer(room, "FarFriend", "zz.vesk.chat", std::nullopt, other_workspace());

  agent.request_document();
  // These two get the request for different reasons: the writer is connected on the agent's own
  // app and record, and the chat joined the whole room. The event has to carry the agent's
  // identity and route as sender, with the broker flag off, since the broker only relays it.
  for (auto* m : {&writer, &chat}) {
    auto got = events_of(*m, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].is<DocumentRequest>());
    Route agent_route{kWordProcessor, rec, workspace()};
    EXPECT_EQ(got[0].get<DocumentRequest>()->route, agent_route);
    EXPECT_FALSE(got[0].from.broker);
    EXPECT_EQ(got[0].from.participant_id, "Vadade");
    EXPECT_EQ(got[0].from.participant_kind, "agent");
    EXPECT_EQ(got[0].from.route, agent_route);
  }
  // Another file's route and another room never saw the request: the first
  // thing each gets is what is sent to it next.
  agent.send_to_route(Route{kWordProcessor, std::string("file:/b.docx"), workspace()}, msg::whole_document({1, 2}));
  auto to_other = events_of(other, 1);
  ASSERT_EQ(to_other.size(), 1u);
  ASSERT_TRUE(to_other[0].is<DocumentEvent>());
  EXPECT_EQ(to_other[0].get<DocumentEvent>()->bytes, (Bytes{1, 2}));
  // The cursor comes from inside the second workspace. Had the agent's request crossed over, Far's
  // first event would name Vadade as its sender instead of FarFriend.
  ASSERT_TRUE(far_friend.send(cursor(9)));
  auto to_far = events_of(far, 1);
  ASSERT_EQ(to_far.size(), 1u);
  EXPECT_EQ(to_far[0].from.participant_id, "FarFriend");
  // What the writer sends reaches whoever joined the whole room.
  ASSERT_TRUE(writer.send(DocumentData{1, {7}}));
  // The agent joined the whole room too, yet its first event is the writer's change. So its own
  // request was not echoed back to it, and the cursor from the other workspace did not reach it.
  auto to_agent = agent.next_event(vesk::millis(10000));
  ASSERT_TRUE(to_agent);
  ASSERT_TRUE(to_agent->is<DocumentEvent>());
  EXPECT_EQ(to_agent->from.participant_id, "Writer");
  auto to_chat = events_of(chat, 1);
  ASSERT_EQ(to_chat.size(), 1u);
  ASSERT_TRUE(to_chat[0].is<DocumentEvent>());
  EXPECT_EQ(to_chat[0].get<DocumentEvent>()->bytes, (Bytes{7}));  // the writer's change, not the routed save
}

TEST(RoomE2e, EventsComeOutOneAtATimeInArrivalOrder) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  ASSERT_TRUE(agent.manager().join_route(Route::whole_room(workspace())));
  auto chat = peer(room, "Chat", "zz.vesk.chat");
  // The three cursors are sent before the agent reads at all, so several may be waiting at once.
  // Each next_event call must still hand out one and keep the others for later calls.
  for (uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(chat.send(cursor(n)));
  for (uint64_t n = 1; n <= 3; ++n) {
    auto e = agent.next_event(vesk::millis(10000));
    ASSERT_TRUE(e);
    EXPECT_EQ(cursor_of(*e), n);
  }
  // A zero duration asks for what is there now without waiting. After three events taken from
  // three sent, nothing may be left, neither a duplicate nor a stray event.
  EXPECT_FALSE(agent.next_event(vesk::Duration(0)));
}

TEST(RoomE2e, AnswerWaitsPutTheirEventsBackInArrivalOrder) {
  // The catalogue script holds one entry for each request: the first is answered with a page, the
  // second gets no answer. That gives the test a wait that succeeds and then one that runs out of
  // time.
  Json script = {{"catalogue", Json::array({{{"Page", {{"revision", "r1"}}}}, "Silent"})}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  ASSERT_TRUE(agent.manager().join_route(Route::whole_room(workspace())));
  auto chat = peer(room, "Chat", "zz.vesk.chat");
  for (uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(chat.send(cursor(n)));
  // Waiting on the room's log fixes the order across two connections. Cursors 1 to 3 are in before
  // the request goes out, and 4 and 5 are sent after it was logged, so the answer falls among the
  // cursors and the wait has events to set aside.
  ASSERT_TRUE(room.wait_for_kind("Chat", "Awareness", 3));
  agent.send(msg::catalogue_request(1, "", std::nullopt));
  ASSERT_TRUE(room.wait_for_kind("Vadade", "CatalogueRequest", 1));
  for (uint64_t n = 4; n <= 5; ++n) ASSERT_TRUE(chat.send(cursor(n)));
  ASSERT_TRUE(room.wait_for_kind("Chat", "Awareness", 5));

  // The result has two layers: the outer one fails when the wait itself goes wrong, the inner one
  // is empty when no answer came in time. Cursors passed over on the way to the answer must return
  // in front of those not yet looked at. With 1, 2, 3 set aside and 4, 5 still queued, putting
  // them at the back would give 4, 5, 1, 2, 3.
  auto answer = vesk_agent::await_answer(
      agent, vesk::millis(10000), [](const CollabEvent& e) { return answers(e, 1); }, nullptr);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_TRUE((*answer)->from.broker);
  std::vector<uint64_t> order;
  for (int i = 0; i < 5; ++i) {
    auto e = agent.next_event(vesk::millis(10000));
    ASSERT_TRUE(e);
    order.push_back(cursor_of(*e));
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  // A wait that times out puts back what it set aside just the same.
  ASSERT_TRUE(chat.send(cursor(6)));
  ASSERT_TRUE(chat.send(cursor(7)));
  ASSERT_TRUE(room.wait_for_kind("Chat", "Awareness", 7));
  agent.send(msg::catalogue_request(2, "", std::nullopt));  // the script stays silent
  ASSERT_TRUE(room.wait_for_kind("Vadade", "CatalogueRequest", 2));
  // Running out of time is not an error: the outer result still holds and the inner one is empty.
  // The wait is kept to 300 ms because it has to run its full length.
  auto none = vesk_agent::await_answer(
      agent, vesk::millis(300), [](const CollabEvent& e) { return answers(e, 2); }, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto six = agent.next_event(vesk::millis(10000));
  auto seven = agent.next_event(vesk::millis(10000));
  ASSERT_TRUE(six && seven);
  EXPECT_EQ(cursor_of(*six), 6u);
  EXPECT_EQ(cursor_of(*seven), 7u);
}

TEST(RoomE2e, AForgedAnswerFromAParticipantIsIgnored) {
  Json script = {{"catalogue", Json::array({"Silent"})}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  ASSERT_TRUE(agent.manager().join_route(Route::whole_room(workspace())));
  agent.send(msg::catalogue_request(1, "", std::nullopt));
  RawParticipant mallory(room, Route{"zz.vesk.chat", std::nullopt, workspace()}, "Mallory");
  InvocationId id = InvocationId::create();
  // The sequence is 1, the same as the agent's open request, so the predicate below would take
  // this answer if it were relayed. The test therefore depends on the message being stopped before
  // it reaches that check.
  mallory.send(CatalogueAnswer{1, CataloguePage{"forged", {}, {}, "", true, false}});
  mallory.send(TaskEnvelope{1, 5, "t", "delete everything", "lease", "{}", false});
  // This one is addressed to the agent's own route instead of the whole room, to show that a
  // direct address does not get a broker message through either.
  mallory.send(ActionAnswer{id, ActionAdmitted{}}, Route{kWordProcessor, std::nullopt, workspace()});
  mallory.send(cursor(1));  // something it may send, to know the rest went first
  ASSERT_TRUE(room.wait_for_kind("Mallory", "Awareness", 1));
  auto answer = vesk_agent::await_answer(
      agent, vesk::millis(300), [](const CollabEvent& e) { return answers(e, 1); }, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // The cursor went through during the wait above, was set aside as no answer, and is put back.
  // That it is the agent's sole event shows the three messages before it were dropped, and that
  // being refused did not cost the sender its connection.
  auto only = agent.next_event(vesk::millis(10000));
  ASSERT_TRUE(only);
  EXPECT_EQ(cursor_of(*only), 1u);
  EXPECT_FALSE(agent.next_event(vesk::Duration(0)));
  // The log marks a refused message with its reason, and the reasons come in sending order. The
  // task envelope appears there under its message name, TaskRun.
  std::vector<std::string> refused;
  for (const Json& j : room.received_from("Mallory"))
    if (j.contains("refused")) refused.push_back(j["refused"]);
  EXPECT_EQ(refused, (std::vector<std::string>{"only the broker sends CatalogueAnswer", "only the broker sends TaskRun",
                                               "only the broker sends ActionAnswer"}));
}

TEST(RoomE2e, AFrameThatNamesAnotherRouteClosesTheConnection) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  RawParticipant mallory(room, Route{"zz.vesk.chat", std::nullopt, workspace()}, "Mallory");
  // The connection was opened on the chat route, but this frame claims the word processor's route
  // and the agent's identity. Unlike a refused message, which leaves the connection open, a false
  // route ends it.
  mallory.send_frame(WireFrame{Route{kWordProcessor, std::nullopt, workspace()}, Participant{"Vadade", "agent"},
                               ToRoom{}, RequestDocument{}});
  auto frames = mallory.frames_until_closed();
  ASSERT_FALSE(frames.empty());
  const auto* err = std::get_if<BrokerError>(&frames.back().body);
  ASSERT_NE(err, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is left unchecked and is printed if the test fails.
  EXPECT_EQ(err->message.rfind("route mismatch: the frame names app=\"zz.vesk.word-processor\"", 0), 0u)
      << err->message;
}

TEST(RoomE2e, ActionHostRequestsAndTaskMessagesGoToTheBrokerAlone) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  auto chat = peer(room, "Chat", "zz.vesk.chat");
  ASSERT_TRUE(chat.join_route(Route::whole_room(workspace())));
  InvocationId id = InvocationId::create();
  agent.send(msg::action_request("7", "photos.library", "create-album", Json{{"name", "Trip"}}, NotConfirmed{}, id));
  agent.send(msg::outcome_query(id));
  agent.send(msg::task_status(TaskRunStatus{TaskRunStatus::Kind::Started, ""}, "lease", 3));
  agent.send(msg::task_action_request("lease", "r", "a", Json::object(), 1, id, 3, 7));
  agent.send(msg::task_cancellation_query("lease", 2, 3));
  // The message is sent to the chat's own route on purpose. It still has to show up in the log as
  // addressed to the broker, so the kind of message decides here and not the route the caller
  // gave.
  agent.send_to_route(Route{"zz.vesk.chat", std::nullopt, workspace()}, msg::cancel_invocation(id));
  // The cursor goes last as a marker. The chat listens to the whole room, so if one of the six
  // messages before it had been relayed, that one would be the chat's first event.
  agent.send(msg::cursor_at("b1", 4));
  auto got = events_of(chat, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].is<AwarenessEvent>());  // the first it sees is the cursor
  ASSERT_TRUE(room.wait_for_kind("Vadade", "Awareness", 1));
  std::vector<std::string> targets;
  // The greeting is skipped, and this agent joined no route, so what remains is what the test
  // sent, in order. Dumping the target keeps its JSON quotes, which is why the expected strings
  // contain them.
  for (const Json& j : room.received_from("Vadade"))
    if (j["kind"] != "Hello") targets.push_back(j["kind"].get<std::string>() + " " + j["to"].dump());
  EXPECT_EQ(targets,
            (std::vector<std::string>{"ActionRequest \"broker\"", "OutcomeQuery \"broker\"", "TaskStatus \"broker\"",
                                      "TaskActionRequest \"broker\"", "TaskCancellationQuery \"broker\"",
                                      "CancelInvocation \"broker\"", "Awareness \"room\""}));
}

TEST(RoomE2e, ConnectingFailsWithTheReason) {
  TempDir dir;
  std::string nowhere = dir.file("none.sock");
  auto missing =
      vesk_agent::start_typed_client(nowhere, kWordProcessor, workspace(), std::nullopt, "Vadade", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "connect to typed endpoint at " + nowhere + ": no socket exists at this path");

  // A socket file nobody listens on any more.
  std::string stale = dir.file("stale.sock");
  // Binding creates the socket file and closing the descriptor does not remove it. The path
  // therefore exists, but nothing listens behind it, so connecting is refused instead of failing
  // for a missing file.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed, so the copied path ends in a zero byte as long as it is shorter than
  // sun_path. The temporary directory's path has to be short enough for that.
  std::memcpy(addr.sun_path, stale.c_str(), stale.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  auto refused =
      vesk_agent::start_typed_client(stale, kWordProcessor, workspace(), std::nullopt, "Vadade", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "connect to typed endpoint at " + stale + ": nothing accepts connections on this socket");

  // From here on the socket accepts the connection and the greeting is what fails. The context in
  // front of the reason changes with it, from connecting to the endpoint to starting the client.
  RoomProcess newer(RoomOptions::with_args({"--protocol-version", "2"}));
  ASSERT_TRUE(newer.started()) << newer.failure();
  auto mismatch = vesk_agent::start_typed_client(newer.socket_path(), kWordProcessor, workspace(), std::nullopt,
                                                 "Vadade", std::nullopt);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(),
            "start typed collaboration client: protocol version mismatch: expected 1, received 2");

  RoomProcess full(RoomOptions::with_script(Json{{"refuse_participants", "the room is full"}}));
  ASSERT_TRUE(full.started()) << full.failure();
  auto turned_away = vesk_agent::start_typed_client(full.socket_path(), kWordProcessor, workspace(), std::nullopt,
                                                    "Vadade", std::nullopt);
  ASSERT_FALSE(turned_away);
  EXPECT_EQ(turned_away.error().display(),
            "start typed collaboration client: the broker refused the connection: the room is full");

  // The broker's answer already waiting behind its close when the client
  // writes its own hello: the refusal still says why. The broker answers a
  // hello sent ahead on the same socket, the client's write then finds the
  // socket closed, and the answer is there to read.
  auto early = connect_unix(full.socket_path());
  ASSERT_TRUE(early);
  Route route{std::string(kWordProcessor), std::nullopt, workspace()};
  Bytes hello = *encode_frame(WireFrame{route, Participant{"Vadade", "agent"}, ToBroker{},
                                        Hello{kProtocolVersion, {"Vadade", "agent"}, kDefaultMaxFrameBytes}});
  ASSERT_EQ(::send(*early, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  // POLLRDHUP reports that the other end has closed its sending side, so the refusal is already in
  // the receive buffer when poll returns. Without this wait the manager's own hello could go out
  // before the close, and the case would be no different from the one above.
  pollfd hup{*early, POLLRDHUP, 0};
  ASSERT_EQ(::poll(&hup, 1, 10'000), 1);
  // The manager is built directly on the descriptor, without start_typed_client, so the error is
  // the bare refusal with no context in front.
  auto answered_early = CollaborationManager::for_route_from(CollabSource::socket(*early), std::string(kWordProcessor),
                                                             workspace(), std::nullopt, "Vadade", "agent");
  ASSERT_FALSE(answered_early);
  EXPECT_EQ(answered_early.error().display(), "the broker refused the connection: the room is full");

  // This room would turn the agent away in any case. Getting the message about the id instead
  // shows that an empty name is rejected before the broker's refusal can be reported.
  auto nameless =
      vesk_agent::start_typed_client(full.socket_path(), kWordProcessor, workspace(), std::nullopt, "", std::nullopt);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().display(), "agent connection needs an id");
}

TEST(RoomE2e, TheBrokerRefusesHelloesItCannotTakeAndFramesTooLarge) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto fd = connect_unix(room.socket_path());
  ASSERT_TRUE(fd);
  FrameChannel raw(*fd, kDefaultMaxFrameBytes);
  raw.queue(*encode_frame(WireFrame{Route{"zz.vesk.chat", std::nullopt, workspace()}, Participant{"Old", "app"},
                                    ToBroker{}, Hello{9, {"Old", "app"}, 1024}}));
  ASSERT_TRUE(raw.drain(vesk::millis(5000)));
  std::vector<WireFrame> frames;
  // Each pass reads what has arrived, takes out the complete frames and only then looks at whether
  // the connection is still open. In that order, a last frame that arrives together with the close
  // is still collected. An empty inner result means no complete frame is left, and the pass stops
  // taking frames.
  eventually([&] {
    auto open = raw.read_some();
    while (auto next = raw.next_frame()) {
      if (!*next) break;
      if (auto f = decode_frame(**next)) frames.push_back(std::move(*f));
    }
    return !open || !*open;
  });
  ASSERT_EQ(frames.size(), 2u);  // the broker's hello, then why it hangs up
  EXPECT_EQ(std::get<BrokerError>(frames[1].body).message, "protocol version mismatch: expected 1, received 9");

  RawParticipant big(room, Route{"zz.vesk.chat", std::nullopt, workspace()}, "Big");
  // The eight bytes are a header alone, and no body follows, so the broker has to judge by the
  // announced size. The second word is 0x08000000, or 2^27 words of 8 bytes: 1073741824 bytes,
  // plus the 8 of the header, gives the 1073741832 in the message.
  big.send_bytes({0, 0, 0, 0, 0, 0, 0, 0x08});  // one segment of 2^27 words
  auto answer = big.frames_until_closed();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(std::get<BrokerError>(answer.back().body).message, "frame too large: 1073741832 bytes, at most 33554432");
}

TEST(RoomE2e, TheLastMessagesGoOutBeforeTheConnectionCloses) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  constexpr size_t kBig = 2 << 20;  // far more than the socket buffers hold
  {
    vesk_agent::Room agent = agent_room(room);
    agent.send(msg::incremental_changes(Bytes(kBig, 3)));
    agent.send(msg::cursor_at("b1", 1));
  }  // the room goes here, with most of it still queued
  // The cursor was queued behind the 2 MiB change, so once the room has logged it, the change must
  // have gone out in full before it. The log's first entry is the greeting, which puts the change
  // at index 1, and its bytes field holds a length, not the content.
  ASSERT_TRUE(room.wait_for_kind("Vadade", "Awareness", 1));
  auto kinds = room.received_from("Vadade");
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[1]["kind"], "DocumentData");
  EXPECT_EQ(kinds[1]["fields"]["bytes"], kBig);
}

}  // namespace
}  // namespace vesk_e2e
