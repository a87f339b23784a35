#pragma once
// The agent's room: the joined broker connection and the queue of room events
// received but not yet taken. Every wait for an answer from the room goes
// through `await_answer`, so the events that arrive meanwhile are treated the
// same way everywhere.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent {

using vesk_collab::CollabEvent;
using vesk_collab::OutgoingMessage;
using vesk_collab::Route;

inline constexpr const char* kParticipantKind = "agent";

class Room {
 public:
  explicit Room(vesk_collab::CollaborationManager manager) : manager_(std::move(manager)) {}

  // Polls, then takes the front of the queue; otherwise sleeps at most 5 ms
  // (none while part of a frame is arriving) and polls again until `timeout`
  // has passed. A zero timeout polls once.
  std::optional<CollabEvent> next_event(vesk::Duration timeout);
  // To the whole room. Delivery is the broker's business; a frame that does
  // not leave the agent (the connection lost, the queue full) makes the room
  // lost().
  void send(const OutgoingMessage& message);
  // To the participants behind one route only.
  void send_to_route(const Route& route, const OutgoingMessage& message);
  // Why the connection no longer carries what the agent sends: a frame was
  // refused, or the connection broke (its error event was polled, whether or
  // not it was taken yet); none while it stands.
  const std::optional<vesk::Error>& lost() const { return lost_; }
  // Writes out what is still queued, for at most `timeout` (real time): an
  // error when the connection is lost or something is left.
  vesk::Status flush(vesk::Duration timeout);
  void request_document();
  // Back at the front of the queue, in the list's order, before anything
  // already queued.
  void put_back_events(std::vector<CollabEvent> events);

  vesk_collab::CollaborationManager& manager() { return manager_; }
  const vesk_collab::CollaborationManager& manager() const { return manager_; }
  size_t queued() const { return queue_.size(); }

 private:
  void lose(const vesk::Error& why) {
    if (!lost_) lost_ = why;
  }

  vesk_collab::CollaborationManager manager_;
  std::deque<CollabEvent> queue_;
  std::optional<vesk::Error> lost_;
};

// Through the connection inherited under VESK_SVC_COLLAB_FD.
vesk::Result<Room> connect_broker(const std::string& app, vesk::Uuid workspace,
                                  const std::optional<std::string>& record, const std::string& name,
                                  vesk_collab::ClientOptions options = {});
// Through the Unix-domain socket at `endpoint`.
vesk::Result<Room> start_typed_client(const std::string& endpoint, const std::string& app, vesk::Uuid workspace,
                                      const std::optional<std::string>& record, const std::string& name,
                                      const std::optional<vesk_collab::Identity>& identity,
                                      vesk_collab::ClientOptions options = {});

// Waiting for an answer: until `timeout` has passed, the next room event is
// taken in slices of at most 100 ms. An error event ends the wait with its
// error. A document event is given to `apply_document` at once (its error ends
// the wait); without a handler it is set aside like any other event. The first
// event `matches` accepts ends the wait and is returned. Every event set aside
// goes back to the front of the queue, in arrival order, however the wait ends.
// Nothing matching in time: none.
using EventMatcher = std::function<bool(const CollabEvent&)>;
using DocumentHandler = std::function<vesk::Status(const CollabEvent&)>;
vesk::Result<std::optional<CollabEvent>> await_answer(Room& room, vesk::Duration timeout, const EventMatcher& matches,
                                                      const DocumentHandler& apply_document);

// What await_answer waits for: the event of type E whose `member` (the
// invocation id or request number it answers) is `key`.
template <class E, class K>
EventMatcher answer_to(K E::*member, std::type_identity_t<K> key) {
  return [member, key = std::move(key)](const CollabEvent& e) {
    const E* answer = e.get<E>();
    return answer && answer->*member == key;
  };
}

}  // namespace vesk_agent
