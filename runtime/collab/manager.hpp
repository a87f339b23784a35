#pragma once
// The broker client: one participant's connection to the room's broker.
//
// Connecting exchanges hellos (protocol versions) and waits, for a bounded
// time, until the broker has admitted the participant on its route. After that
// nothing blocks: `poll` returns what has arrived, in arrival order; `send`
// and `send_to_route` queue their frame and write what the socket takes now,
// keeping the sender's order. Closing (or destroying) the manager first writes
// out what is still queued, for at most `close_flush_timeout`, so that a last
// reply is not lost.
//
// Who said what: the broker stamps every frame it passes on with the sender's
// route and participant, and marks its own frames as the broker's. Answers,
// catalogue pages, task runs and the like count only when they come from the
// broker: this client drops them when a participant sent them. Action-host
// requests and task messages are addressed to the broker alone.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/types.hpp"
#include "runtime/collab/wire.hpp"

namespace vesk_collab {

inline constexpr const char* kCollabFdVariable = "VESK_SVC_COLLAB_FD";

// A signing identity for the typed endpoint. The key is never shown or logged.
struct Identity {
  std::string id;
  std::array<uint8_t, 32> signing_key{};
};

struct InheritedDescriptor {};  // the descriptor named by VESK_SVC_COLLAB_FD
struct ConnectedSocket {
  int fd = -1;  // taken over by the manager
};

struct CollabSource {
  std::variant<InheritedDescriptor, ConnectedSocket> from;
  std::optional<Identity> identity;

  static CollabSource inherited() { return CollabSource{InheritedDescriptor{}, std::nullopt}; }
  static CollabSource socket(int fd, std::optional<Identity> identity = std::nullopt) {
    return CollabSource{ConnectedSocket{fd}, std::move(identity)};
  }
};

struct ClientOptions {
  size_t max_frame_bytes = kDefaultMaxFrameBytes;
  vesk::Duration handshake_timeout = vesk::millis(5000);
  vesk::Duration close_flush_timeout = vesk::millis(2000);
  // A broker that stops reading must not make the queue grow without bound.
  size_t max_queued_bytes = size_t{256} << 20;
};

// The descriptor VESK_SVC_COLLAB_FD names, checked to be an open stream
// socket and made close-on-exec.
vesk::Result<int> inherited_descriptor();

class CollaborationManager {
 public:
  static vesk::Result<CollaborationManager> for_route_from(CollabSource source, std::string app, vesk::Uuid workspace,
                                                           std::optional<std::string> record,
                                                           std::string participant_id, std::string participant_kind,
                                                           ClientOptions options = {});

  CollaborationManager(CollaborationManager&&) noexcept;
  CollaborationManager& operator=(CollaborationManager&&) noexcept;
  ~CollaborationManager();

  // Receive what is sent on `route` as well (the whole room, for one); waits,
  // bounded, for the broker's answer. Events arriving meanwhile are kept for
  // the next poll, in order.
  vesk::Status join_route(const Route& route);
  // Every event received since the last poll, in arrival order. Never blocks.
  // A failed connection yields one error event, then nothing.
  std::vector<CollabEvent> poll();
  // To the room (what the sender's route reaches), or, for action-host
  // requests and task messages, to the broker. Never blocks.
  vesk::Status send(const OutgoingMessage& message);
  // To the participants behind `route` only (action-host requests and task
  // messages still go to the broker alone).
  vesk::Status send_to_route(const Route& route, const OutgoingMessage& message);

  const Route& route() const;
  const std::string& participant_id() const;
  // The largest frame this connection carries: the smaller of our bound and
  // the one the broker's hello stated.
  size_t frame_limit() const;
  // Every byte read from the broker so far: a poll that gave no event may
  // still have read part of a large frame.
  uint64_t bytes_received() const;
  // Writes out the queue, waiting at most `timeout`; true when nothing is left.
  bool flush(vesk::Duration timeout);
  // Flushes (bounded by the options) and closes; the destructor does the same.
  void close();

 private:
  struct Impl;
  explicit CollaborationManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_collab
