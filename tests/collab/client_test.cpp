/*
 * Tests the client end of a collaboration connection against a fake broker on the other end of a
 * socket. Most tests queue the broker's hello and admission first, then connect, and after that
 * swap frames: what the broker writes shows up as events from poll(), and what the client sends is
 * read back as decoded frames. The order matters, because connecting waits for the hello and the
 * admission and gives up after the handshake timeout. The cases cover failed handshakes, the
 * sender stamped on events, answers that participants may not give, broken streams, addressing,
 * joining a route and closing with data still queued. The last test checks the descriptor
 * inherited through the environment and needs no broker.
 */
#include "runtime/collab/manager.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/base/log.hpp"
#include "tests/collab/fake_broker.hpp"

namespace vesk_collab_test {
namespace {

// Success gives an empty string, so a connection that was expected to fail but did not shows up as
// a mismatch with the expected text.
std::string error_of(const vesk::Result<CollaborationManager>& r) { return r ? "" : r.error().display(); }

// The agent connected through a broker end that said hello and admitted it.
vesk::Result<CollaborationManager> connect_admitted(FakeBroker& broker, ClientOptions options = {}) {
  // Both frames are written before the client connects and wait in the socket, so the handshake
  // can finish on this one thread.
  broker.hello();
  broker.admit();
  return connect_agent(broker, std::move(options));
}

TEST(Client, SaysHelloAndIsAdmittedOnItsRoute) {
  FakeBroker broker;
  auto client = connect_admitted(broker);
  ASSERT_TRUE(client) << error_of(client);
  std::vector<WireFrame> sent = broker.frames();
  // Connecting sends the hello and nothing more. The route and the participant are already on that
  // first frame.
  ASSERT_EQ(sent.size(), 1u);
  const auto* hello = std::get_if<Hello>(&sent[0].body);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->protocol_version, kProtocolVersion);
  EXPECT_EQ(hello->participant, (Participant{"Vadade", "agent"}));
  EXPECT_EQ(sent[0].route, agent_route());
  EXPECT_TRUE(std::holds_alternative<ToBroker>(sent[0].target));
}

struct HandshakeCase {
  const char* name;
  std::function<void(FakeBroker&)> broker_does;
  const char* error;
};

// Each failure must give its exact text, not just fail. The two timeout cases differ in how far
// the handshake got: without a hello the client reports the missing hello, and after one it
// reports the missing admission.
TEST(Client, HandshakeFailuresSayWhatWentWrong) {
  std::vector<HandshakeCase> cases = {
      {"another protocol version", [](FakeBroker& b) { b.hello(2); },
       "protocol version mismatch: expected 1, received 2"},
      {"refused on its route",
       [](FakeBroker& b) {
         b.hello();
         b.from_broker(JoinAnswer{agent_route(), std::string("the room is closed")});
       },
       "the broker refused the connection: the room is closed"},
      {"an error before the hello", [](FakeBroker& b) { b.from_broker(BrokerError{"too many participants"}); },
       "the broker refused the connection: too many participants"},
      {"something else before the hello", [](FakeBroker& b) { b.from_broker(RequestDocument{}); },
       "unknown frame kind: expected the broker's hello, received RequestDocument"},
      {"closed at once", [](FakeBroker& b) { b.close(); }, "the broker closed the connection"},
      {"silence", [](FakeBroker&) {}, "the broker did not say hello within 30 ms"},
      {"hello but no admission", [](FakeBroker& b) { b.hello(); },
       "the broker did not admit the participant within 30 ms"},
  };
  for (const HandshakeCase& c : cases) {
    FakeBroker broker;
    c.broker_does(broker);
    ClientOptions options;
    // Short, so that the silent cases end quickly. The value also appears in the expected
    // messages.
    options.handshake_timeout = vesk::millis(30);
    auto client = connect_agent(broker, options);
    EXPECT_EQ(error_of(client), c.error) << c.name;
  }
}

TEST(Client, PollGivesEventsInArrivalOrderStampedWithTheirSender) {
  FakeBroker broker;
  broker.hello();
  broker.admit();
  // These frames arrive right behind the admission, before connect_agent has returned. They must
  // be kept for the first poll and not be lost with the handshake.
  broker.from_participant("Ann", chat_route(), Awareness{AwarenessPath{{"wp_block", "b1"}}, CursorAt{1}});
  broker.from_participant("Ann", chat_route(), RequestDocument{});
  broker.from_participant("Ann", chat_route(), DocumentData{1, {5, 6}});
  broker.from_broker(CatalogueAnswer{1, CataloguePage{}});
  auto client = connect_agent(broker);
  ASSERT_TRUE(client) << error_of(client);
  std::vector<CollabEvent> events = client->poll();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].is<AwarenessEvent>());
  ASSERT_TRUE(events[1].is<DocumentRequest>());
  EXPECT_EQ(events[1].get<DocumentRequest>()->route, chat_route());
  ASSERT_TRUE(events[2].is<DocumentEvent>());
  EXPECT_TRUE(events[3].is<CatalogueAnswer>());
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(events[i].from.broker);
    EXPECT_EQ(events[i].from.participant_id, "Ann");
    EXPECT_EQ(events[i].from.route, chat_route());
  }
  EXPECT_TRUE(events[3].from.broker);
  // There are two layers to check before the value is used: whether the event carries a document
  // mutation at all, and whether its data could be decoded.
  auto mutation = events[2].document_mutation();
  ASSERT_TRUE(mutation);
  ASSERT_TRUE(*mutation);
  EXPECT_EQ(std::get<Changes>(**mutation).bytes, (Bytes{5, 6}));
  // A poll takes the events out, so the next one finds nothing.
  EXPECT_TRUE(client->poll().empty());
}

// Answers, task envelopes and broker errors count only when the broker itself sends them. The
// eight frames from "Mallory" must each be dropped, and the forged BrokerError must not end the
// connection. The broker's own status comes last, so receiving it shows that reading went on past
// the dropped frames.
TEST(Client, AnswersFromAParticipantAreDropped) {
  std::vector<std::string> warnings;
  vesk::log::set_writer([&](std::string_view line) { warnings.emplace_back(line); });
  FakeBroker broker;
  broker.hello();
  broker.admit();
  InvocationId id = InvocationId::create();
  broker.from_participant("Mallory", chat_route(), CatalogueAnswer{1, CataloguePage{}});
  broker.from_participant("Mallory", chat_route(), ActionAnswer{id, ActionAdmitted{}});
  broker.from_participant("Mallory", chat_route(), OutcomeEvent{id, std::nullopt});
  broker.from_participant("Mallory", chat_route(), CancelAcknowledged{id});
  broker.from_participant("Mallory", chat_route(), TaskEnvelope{1, 9, "t", "x", "l", "{}", false});
  broker.from_participant("Mallory", chat_route(), TaskActionAnswer{1, TaskRefused{}});
  broker.from_participant("Mallory", chat_route(), TaskCancellationStatus{1, std::nullopt, true});
  broker.from_participant("Mallory", chat_route(), BrokerError{"pretend"});
  broker.from_broker(TaskCancellationStatus{2, std::nullopt, false});
  auto client = connect_agent(broker);
  ASSERT_TRUE(client) << error_of(client);
  std::vector<CollabEvent> events = client->poll();
  // The writer holds a reference to the local `warnings`, so it is removed before that vector goes
  // out of scope.
  vesk::log::set_writer(nullptr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].get<TaskCancellationStatus>()->sequence, 2u);
  EXPECT_GE(warnings.size(), 7u);
}

// Whatever breaks the stream, the next poll gives exactly one error event, later polls give
// nothing and sending fails. The caller therefore learns the reason once and cannot go on using
// the connection by mistake.
TEST(Client, BrokenStreamsEndInOneErrorEvent) {
  struct Case {
    const char* name;
    std::function<void(FakeBroker&)> then;
    const char* error;
  };
  std::vector<Case> cases = {
      {"a frame for another room",
       [](FakeBroker& b) {
         b.from_broker(CatalogueAnswer{1, CataloguePage{}}, room_b());
       },
       "route mismatch: a frame for room"},
      {"a frame larger than allowed",
       [](FakeBroker& b) {
         // Eight bytes are enough for the size to be known and refused: 524296 is above the 4096
         // set below, and the client does not wait for the rest of the frame.
         b.write_bytes({0, 0, 0, 0, 0, 0, 1, 0});
       },
       "frame too large: 524296 bytes, at most 4096"},
      {"malformed",
       [](FakeBroker& b) {
         b.write_bytes({0, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
       },
       "malformed frame"},
      {"cut off",
       [](FakeBroker& b) {
         // The close falls in the middle of a frame, which is reported as truncated. The next case
         // closes between frames and gets the ordinary closing message.
         b.write_bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3});
         b.close();
       },
       "truncated frame"},
      {"closed", [](FakeBroker& b) { b.close(); }, "the broker closed the connection"},
      {"a broker error", [](FakeBroker& b) { b.from_broker(BrokerError{"route mismatch: no"}); },
       "the broker reported: route mismatch: no"},
  };
  for (const Case& c : cases) {
    FakeBroker broker;
    ClientOptions options;
    options.max_frame_bytes = 4096;
    auto client = connect_admitted(broker, options);
    ASSERT_TRUE(client) << c.name << ": " << error_of(client);
    c.then(broker);
    std::vector<CollabEvent> events = client->poll();
    ASSERT_EQ(events.size(), 1u) << c.name;
    const auto* err = events[0].get<ErrorEvent>();
    ASSERT_NE(err, nullptr) << c.name;
    // Searched for and not compared whole, because the message may say more around the expected
    // part.
    EXPECT_NE(err->error.display().find(c.error), std::string::npos) << c.name << ": " << err->error.display();
    EXPECT_TRUE(client->poll().empty()) << c.name;
    EXPECT_FALSE(client->send(RequestDocument{})) << c.name;
  }
}

TEST(Client, SendsAreAddressedByKind) {
  FakeBroker broker;
  auto client = connect_admitted(broker);
  ASSERT_TRUE(client) << error_of(client);
  broker.frames();  // the hello
  // The kind of message decides the target: a document request goes to the room, while action and
  // task messages go to the broker. A route passed to send_to_route counts for document data, but
  // a task status ignores it and still goes to the broker.
  Route peer = chat_route();
  ASSERT_TRUE(client->send(RequestDocument{}));
  ASSERT_TRUE(client->send(ActionHostRequest{OutcomeQuery{InvocationId::create()}}));
  ASSERT_TRUE(client->send_to_route(peer, DocumentData{0, {1}}));
  ASSERT_TRUE(client->send_to_route(peer, TaskStatus{{TaskRunStatus::Kind::Started, ""}, "l", 1}));
  ASSERT_TRUE(client->send(TaskCancellationQuery{"l", 1, 1}));
  std::vector<WireFrame> sent = broker.frames();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<ToRoom>(sent[0].target));
  EXPECT_TRUE(std::holds_alternative<ToBroker>(sent[1].target));
  EXPECT_EQ(std::get<Route>(sent[2].target), peer);
  EXPECT_TRUE(std::holds_alternative<ToBroker>(sent[3].target));  // never to the route
  EXPECT_TRUE(std::holds_alternative<ToBroker>(sent[4].target));
  for (const WireFrame& f : sent) {
    EXPECT_EQ(f.route, agent_route());
    EXPECT_EQ(f.origin, (Participant{"Vadade", "agent"}));
  }
}

TEST(Client, JoiningARouteWaitsForTheAnswerAndKeepsWhatArrivesMeanwhile) {
  FakeBroker broker;
  auto client = connect_admitted(broker);
  ASSERT_TRUE(client) << error_of(client);
  // Queued ahead of both join answers, so the client has to read past it while waiting. It must
  // still come out of the poll below, whereas the join answers go to join_route and never appear
  // as events.
  broker.from_participant("Ann", chat_route(), RequestDocument{});
  broker.from_broker(JoinAnswer{Route::whole_room(room_a()), std::nullopt});
  broker.from_broker(JoinAnswer{chat_route(), std::string("not for you")});
  EXPECT_TRUE(client->join_route(Route::whole_room(room_a())));
  // The refusal fails this one call. The connection stays usable, as the poll afterwards shows.
  auto refused = client->join_route(chat_route());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "the broker refused: not for you");
  std::vector<CollabEvent> events = client->poll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is<DocumentRequest>());

  ClientOptions quick;
  // The handshake timeout also limits how long join_route waits for its answer.
  quick.handshake_timeout = vesk::millis(20);
  FakeBroker silent;
  auto other = connect_admitted(silent, quick);
  ASSERT_TRUE(other);
  auto unanswered = other->join_route(Route::whole_room(room_a()));
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().display(), "the broker did not answer within 20 ms");
}

TEST(Client, AFrameTooLargeToSendBecomesAnErrorEvent) {
  FakeBroker broker;
  ClientOptions options;
  options.max_frame_bytes = 4096;
  auto client = connect_admitted(broker, options);
  ASSERT_TRUE(client);
  // 10000 bytes of payload cannot fit in 4096. The failure is reported twice, as the result of
  // send and as an event, so a caller that ignores the result still finds out when it polls.
  auto st = client->send(DocumentData{1, Bytes(10000, 1)});
  ASSERT_FALSE(st);
  std::vector<CollabEvent> events = client->poll();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].is<ErrorEvent>());
  EXPECT_NE(events[0].get<ErrorEvent>()->error.display().find("send DocumentData: frame too large:"), std::string::npos)
      << events[0].get<ErrorEvent>()->error.display();
}

TEST(Client, ClosingWritesOutWhatIsQueuedInOrder) {
  FakeBroker broker;
  auto client = connect_admitted(broker);
  ASSERT_TRUE(client);
  broker.frames();
  // Far more than a socket buffer holds: most of it is still queued at close.
  constexpr int kFrames = 64;
  for (int i = 0; i < kFrames; ++i) {
    // Each payload is filled with its own index, so its first byte later shows the order; 0 to 63
    // fit in a byte. Together the frames carry 4 MiB.
    Bytes payload(64 * 1024, static_cast<uint8_t>(i));
    ASSERT_TRUE(client->send(DocumentData{1, payload}));
  }
  std::vector<WireFrame> received;
  // The reader must run while close() writes out the queue, since the socket holds only part of it
  // and the rest can go out only as space is freed. The loop ends when recv returns 0, once the
  // client has closed its end.
  std::thread reader([&] {
    FrameReader frames;
    uint8_t buf[65536];
    while (true) {
      ssize_t n = ::recv(broker.fd(), buf, sizeof(buf), 0);
      if (n <= 0) break;
      frames.append(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      // One read may bring several frames or just a piece of one. The inner loop takes out the
      // complete ones and leaves the remainder in the FrameReader for the next read.
      while (true) {
        auto next = frames.next();
        if (!next || !*next) break;
        auto frame = decode_frame(**next);
        if (frame) received.push_back(std::move(*frame));
      }
    }
  });
  client->close();
  reader.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(std::get<DocumentData>(received[i].body).bytes.front(), static_cast<uint8_t>(i));
}

TEST(Client, TheInheritedDescriptorMustBeAnOpenStreamSocket) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  int dgram = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int stream[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);  // no close-on-exec yet
  // Gives a descriptor number that is certainly not open. It is made after the pipe and the
  // sockets so that none of them can take the number again.
  int closed = ::dup(pipe_fds[0]);
  ::close(closed);
  struct Case {
    std::optional<std::string> value;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {std::nullopt, "VESK_SVC_COLLAB_FD is not set: no broker connection was inherited"},
      {"", "VESK_SVC_COLLAB_FD holds \"\", not a descriptor number"},
      {"seven", "VESK_SVC_COLLAB_FD holds \"seven\", not a descriptor number"},
      {"-3", "VESK_SVC_COLLAB_FD holds \"-3\", not a descriptor number"},
      {"4 ", "VESK_SVC_COLLAB_FD holds \"4 \", not a descriptor number"},
      {"99999999999", "VESK_SVC_COLLAB_FD holds \"99999999999\", not a descriptor number"},
      {std::to_string(closed), "descriptor " + std::to_string(closed) + " from VESK_SVC_COLLAB_FD is not open"},
      {std::to_string(pipe_fds[0]),
       "descriptor " + std::to_string(pipe_fds[0]) + " from VESK_SVC_COLLAB_FD is not a socket"},
      {std::to_string(dgram),
       "descriptor " + std::to_string(dgram) + " from VESK_SVC_COLLAB_FD is not a stream socket"},
      {std::to_string(stream[0]), ""},
  };
  for (const Case& c : cases) {
    // Each case sets or clears the variable itself, so no value is left over from the case before.
    if (c.value) ::setenv(kCollabFdVariable, c.value->c_str(), 1);
    else ::unsetenv(kCollabFdVariable);
    auto fd = inherited_descriptor();
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << fd.error().display();
      EXPECT_EQ(*fd, stream[0]);
      // The accepted socket was made without close-on-exec, so finding the flag here shows that
      // inherited_descriptor set it. Programs started later will then not inherit the broker
      // connection.
      EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
    } else {
      ASSERT_FALSE(fd) << c.error;
      EXPECT_EQ(fd.error().display(), c.error);
    }
  }
  ::unsetenv(kCollabFdVariable);
  // inherited_descriptor returns the same number and not a duplicate, so closing stream[0] here
  // also covers the accepted case. `closed` is left out because its number may belong to something
  // else by now.
  for (int fd : {pipe_fds[0], pipe_fds[1], dgram, stream[0], stream[1]}) ::close(fd);
}

}  // namespace
}  // namespace vesk_collab_test
