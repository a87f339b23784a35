#pragma once
// Participants for whole-process tests against vesk-room: the agent's Room as
// the agent connects it, other applications through the broker client, and a
// raw participant that writes whatever frames a test needs (forgeries too).

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/session/room.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/collab/socket.hpp"
#include "runtime/collab/wire.hpp"
#include "tests/e2e/harness.hpp"

namespace vesk_e2e {

inline const char* kWorkspace = "6f1c2a4e-8d3b-4f5a-9c7e-0b1d2e3f4a5b";
inline vesk::Uuid workspace() { return *vesk::Uuid::parse(kWorkspace); }
inline vesk::Uuid other_workspace() { return *vesk::Uuid::parse("00000000-0000-4000-8000-000000000042"); }
inline const char* kWordProcessor = "zz.vesk.word-processor";

// The agent's room, connected through the endpoint as start-up does.
inline vesk_agent::Room agent_room(const RoomProcess& room, const std::optional<std::string>& record = std::nullopt,
                                   const std::string& name = "Vadade") {
  auto r = vesk_agent::start_typed_client(room.socket_path(), kWordProcessor, workspace(), record, name, std::nullopt);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return std::move(r).value();
}

// Another participant of kind "app".
inline vesk_collab::CollaborationManager peer(const RoomProcess& room, const std::string& id, const std::string& app,
                                              const std::optional<std::string>& record = std::nullopt,
                                              vesk::Uuid room_id = workspace()) {
  auto fd = vesk_collab::connect_unix(room.socket_path());
  EXPECT_TRUE(fd) << (fd ? "" : fd.error().display());
  auto m = vesk_collab::CollaborationManager::for_route_from(vesk_collab::CollabSource::socket(*fd), app, room_id,
                                                             record, id, "app");
  EXPECT_TRUE(m) << (m ? "" : m.error().display());
  return std::move(m).value();
}

// Polls until `count` events have come, or `timeout` passes.
inline std::vector<vesk_collab::CollabEvent> events_of(vesk_collab::CollaborationManager& m, size_t count,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::vector<vesk_collab::CollabEvent> out;
  eventually(
      [&] {
        for (auto& e : m.poll()) out.push_back(std::move(e));
        return out.size() >= count;
      },
      timeout);
  return out;
}

// A participant that writes raw frames: it says hello like any other, then
// sends what the test gives it, as it is.
class RawParticipant {
 public:
  RawParticipant(const RoomProcess& room, vesk_collab::Route route, std::string id)
      : route_(std::move(route)), id_(std::move(id)) {
    auto fd = vesk_collab::connect_unix(room.socket_path());
    EXPECT_TRUE(fd);
    channel_ = std::make_unique<vesk_collab::FrameChannel>(*fd, vesk_collab::kDefaultMaxFrameBytes);
    send(vesk_collab::Hello{vesk_collab::kProtocolVersion, {id_, "app"}, vesk_collab::kDefaultMaxFrameBytes},
         vesk_collab::ToBroker{});
  }
  void send(vesk_collab::FrameBody body, vesk_collab::Target target = vesk_collab::ToRoom{}) {
    send_frame(
        vesk_collab::WireFrame{route_, vesk_collab::Participant{id_, "app"}, std::move(target), std::move(body)});
  }
  void send_frame(const vesk_collab::WireFrame& frame) {
    auto bytes = vesk_collab::encode_frame(frame);
    ASSERT_TRUE(bytes);
    send_bytes(*bytes);
  }
  void send_bytes(const vesk_collab::Bytes& bytes) {
    channel_->queue(bytes);
    EXPECT_TRUE(channel_->drain(vesk::millis(5000)));
  }
  // Frames from the broker until it closes (or `timeout`).
  std::vector<vesk_collab::WireFrame> frames_until_closed(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<vesk_collab::WireFrame> out;
    eventually(
        [&] {
          auto open = channel_->read_some();
          while (true) {
            auto next = channel_->next_frame();
            if (!next || !*next) break;
            if (auto f = vesk_collab::decode_frame(**next)) out.push_back(std::move(*f));
          }
          return !open || !*open;
        },
        timeout);
    return out;
  }

 private:
  vesk_collab::Route route_;
  std::string id_;
  std::unique_ptr<vesk_collab::FrameChannel> channel_;
};

}  // namespace vesk_e2e
