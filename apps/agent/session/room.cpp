/*
 * Moves events from the broker connection into a local queue, hands them out one at a time, and
 * sends the agent's messages. A failed send, a polled error event or an unfinished flush marks the
 * room lost, and the first reason recorded stays. Two functions build a Room, over the inherited
 * connection or over a socket they connect. Waiting for an answer draws on the same queue and puts
 * back what it passed over, so other readers still get those events in order.
 */
#include "apps/agent/session/room.hpp"

#include <algorithm>

#include "apps/agent/session/messages.hpp"
#include "runtime/collab/socket.hpp"

namespace vesk_agent {

namespace {

constexpr vesk::Duration kPollSleep = std::chrono::milliseconds(5);
constexpr vesk::Duration kWaitSlice = std::chrono::milliseconds(100);

}  // namespace

std::optional<CollabEvent> Room::next_event(vesk::Duration timeout) {
  vesk::Clock& clock = vesk::clock();
  vesk::Instant deadline = clock.now() + timeout;
  while (true) {
    // Read before the poll, so that bytes which arrive without completing an event show up as a
    // difference below.
    const uint64_t received = manager_.bytes_received();
    for (CollabEvent& e : manager_.poll()) {
      // Recorded at polling time: lost() already reports the break while the error event still
      // waits behind earlier ones in the queue.
      if (const auto* err = e.get<vesk_collab::ErrorEvent>()) lose(err->error);
      queue_.push_back(std::move(e));
    }
    if (!queue_.empty()) {
      CollabEvent front = std::move(queue_.front());
      queue_.pop_front();
      return front;
    }
    vesk::Instant now = clock.now();
    // Checked before the partial-frame shortcut, so a frame that trickles in cannot hold the
    // caller past the timeout.
    if (now >= deadline) return std::nullopt;
    // Part of a frame came: the rest is read at once, not after a sleep, so
    // a large frame leaves the broker's queue as fast as the socket allows.
    if (manager_.bytes_received() != received) continue;
    clock.sleep(std::min(vesk::remaining(deadline, now), kPollSleep));
  }
}

void Room::send(const OutgoingMessage& message) {
  if (auto st = manager_.send(message); !st) lose(st.error());
}

void Room::send_to_route(const Route& route, const OutgoingMessage& message) {
  if (auto st = manager_.send_to_route(route, message); !st) lose(st.error());
}

vesk::Status Room::flush(vesk::Duration timeout) {
  // A room already lost skips the wait and returns its recorded reason at once.
  if (!lost_ && !manager_.flush(timeout)) {
    // The reason, should the connection have broken meanwhile.
    for (CollabEvent& e : manager_.poll()) {
      if (const auto* err = e.get<vesk_collab::ErrorEvent>()) lose(err->error);
      queue_.push_back(std::move(e));
    }
    // Has no effect when an error event above already gave the reason. Otherwise the room stays
    // lost from here on, even if the queued frames leave later.
    lose(vesk::Error("frames were still queued after " + std::to_string(vesk::whole_millis(timeout)) + " ms"));
  }
  if (lost_) return *lost_;
  return vesk::ok();
}

void Room::request_document() { send(messages::request_document()); }

void Room::put_back_events(std::vector<CollabEvent> events) {
  // Walked backwards because each push goes to the front: putting back a, b before a queued c
  // pushes b, then a, and gives a, b, c.
  for (auto it = events.rbegin(); it != events.rend(); ++it) queue_.push_front(std::move(*it));
}

vesk::Result<Room> connect_broker(const std::string& app, vesk::Uuid workspace,
                                  const std::optional<std::string>& record, const std::string& name,
                                  vesk_collab::ClientOptions options) {
  if (name.empty()) return vesk::Error("agent connection needs an id");
  auto manager = vesk_collab::CollaborationManager::for_route_from(vesk_collab::CollabSource::inherited(), app,
                                                                   workspace, record, name, kParticipantKind, options);
  if (!manager) return std::move(manager).error().context("connect through VESK_SVC_COLLAB_FD");
  return Room(std::move(manager).value());
}

vesk::Result<Room> start_typed_client(const std::string& endpoint, const std::string& app, vesk::Uuid workspace,
                                      const std::optional<std::string>& record, const std::string& name,
                                      const std::optional<vesk_collab::Identity>& identity,
                                      vesk_collab::ClientOptions options) {
  if (name.empty()) return vesk::Error("agent connection needs an id");
  auto fd = vesk_collab::connect_unix(endpoint);
  if (!fd) return std::move(fd).error().context("connect to typed endpoint at " + endpoint);
  auto manager = vesk_collab::CollaborationManager::for_route_from(
      vesk_collab::CollabSource::socket(*fd, identity), app, workspace, record, name, kParticipantKind, options);
  if (!manager) return std::move(manager).error().context("start typed collaboration client");
  return Room(std::move(manager).value());
}

vesk::Result<std::optional<CollabEvent>> await_answer(Room& room, vesk::Duration timeout, const EventMatcher& matches,
                                                      const DocumentHandler& apply_document) {
  vesk::Clock& clock = vesk::clock();
  vesk::Instant deadline = clock.now() + timeout;
  // Held here rather than requeued at once, since next_event would hand the same event straight
  // back on the next turn.
  std::vector<CollabEvent> set_aside;
  auto finish = [&]() { room.put_back_events(std::move(set_aside)); };
  while (true) {
    vesk::Instant now = clock.now();
    // With a zero timeout this ends the wait before any poll, even if a matching event is already
    // queued.
    if (now >= deadline) break;
    // In a quiet room a 250 ms timeout waits in slices of 100, 100 and 50 ms.
    std::optional<CollabEvent> event = room.next_event(std::min(vesk::remaining(deadline, now), kWaitSlice));
    if (!event) continue;
    if (const auto* err = event->get<vesk_collab::ErrorEvent>()) {
      finish();
      // The error event itself is consumed, not put back; its reason remains in lost().
      return err->error;
    }
    // With a handler given, document events never reach the matcher.
    if (apply_document && event->is<vesk_collab::DocumentEvent>()) {
      if (auto st = apply_document(*event); !st) {
        finish();
        return std::move(st).error();
      }
      continue;
    }
    if (matches(*event)) {
      finish();
      return std::optional<CollabEvent>(std::move(*event));
    }
    set_aside.push_back(std::move(*event));
  }
  finish();
  return std::optional<CollabEvent>{};
}

}  // namespace vesk_agent
