#pragma once
// The broker's end of a socket pair, written by the test: frames put there
// before the client connects are all waiting for its first read, so what
// "arrives in one poll" is exactly what the test wrote.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/collab/manager.hpp"
#include "runtime/collab/wire.hpp"

namespace vesk_collab_test {

using namespace vesk_collab;

inline vesk::Uuid room_a() { return *vesk::Uuid::parse("11111111-2222-4333-8444-555555555555"); }
inline vesk::Uuid room_b() { return *vesk::Uuid::parse("99999999-2222-4333-8444-555555555555"); }

inline Route agent_route() { return Route{"zz.vesk.word-processor", std::string("file:/tmp/brief.docx"), room_a()}; }
inline Route chat_route() { return Route{"zz.vesk.chat", std::nullopt, room_a()}; }

class FakeBroker {
 public:
  FakeBroker() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_fd_ = fds[0];
    fd_ = fds[1];
  }
  ~FakeBroker() {
    if (fd_ >= 0) ::close(fd_);
    if (client_fd_ >= 0) ::close(client_fd_);
  }

  // The client's end, handed over once.
  int take_client_fd() {
    int fd = client_fd_;
    client_fd_ = -1;
    return fd;
  }

  void write_bytes(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  void write(const WireFrame& frame) {
    auto bytes = encode_frame(frame);
    ASSERT_TRUE(bytes) << bytes.error().message;
    write_bytes(*bytes);
  }
  // A frame of the broker's own, on `room`.
  void from_broker(FrameBody body, vesk::Uuid room = room_a()) {
    write(WireFrame{Route::whole_room(room), std::nullopt, ToRoom{}, std::move(body)});
  }
  // A frame relayed from a participant.
  void from_participant(const std::string& id, const Route& route, FrameBody body) {
    write(WireFrame{route, Participant{id, "app"}, ToRoom{}, std::move(body)});
  }
  void hello(uint32_t version = kProtocolVersion) {
    write(WireFrame{Route{}, std::nullopt, ToRoom{}, Hello{version, {}, kDefaultMaxFrameBytes}});
  }
  void admit(const Route& route = agent_route()) { from_broker(JoinAnswer{route, std::nullopt}, route.room); }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }

  // Every whole frame the client has written so far.
  std::vector<WireFrame> frames() {
    uint8_t buf[65536];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) break;
      reader_.append(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    }
    std::vector<WireFrame> out;
    while (true) {
      auto next = reader_.next();
      EXPECT_TRUE(next);
      if (!next || !*next) break;
      auto frame = decode_frame(**next);
      EXPECT_TRUE(frame) << frame.error().message;
      if (frame) out.push_back(std::move(*frame));
    }
    return out;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int client_fd_ = -1;
  FrameReader reader_;
};

// Connects a client as the agent over the fake broker (which must already
// have said hello and admitted it).
inline vesk::Result<CollaborationManager> connect_agent(FakeBroker& broker, ClientOptions options = {}) {
  Route r = agent_route();
  return CollaborationManager::for_route_from(CollabSource::socket(broker.take_client_fd()), r.app, r.room, r.record,
                                              "Vadade", "agent", options);
}

}  // namespace vesk_collab_test
