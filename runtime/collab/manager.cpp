/*
 * Keeps one participant's connection to the broker: it checks the socket, exchanges hellos, joins
 * routes, and then sends messages and collects events. All traffic runs through Impl::pump, which
 * writes what is queued and reads what has come; handle sorts each frame into join answers, which
 * the joining calls wait for, or pending events, which poll hands out. No thread runs here, so
 * frames move only while a caller is inside one of these methods. The first failure is final: it
 * becomes one error event, and later sends return an error.
 */
#include "runtime/collab/manager.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/collab/socket.hpp"

namespace vesk_collab {

namespace {

constexpr std::string_view kTarget = "vesk_collab::client";

// Joins several lambdas into one visitor, so that handle can give each frame kind its own case in
// a single std::visit.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Widens a message to the larger variant of frame bodies. It copies, since send takes its message
// by const reference, and it compiles only while each outgoing kind is also a frame body.
FrameBody body_of(const OutgoingMessage& message) {
  return std::visit([](const auto& m) -> FrameBody { return m; }, message);
}

}  // namespace

// Checks the descriptor fully before anything is read or written, because the number comes from
// the environment and could name a file or nothing at all. Each refusal names the variable.
vesk::Result<int> inherited_descriptor() {
  const char* raw = std::getenv(kCollabFdVariable);
  if (!raw) return vesk::Error(std::string(kCollabFdVariable) + " is not set: no broker connection was inherited");
  std::string_view text(raw);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // from_chars alone would take "-1" and would stop quietly at the "x" of "12x"; this test and the
  // end check refuse both. A number too large for int shows in `ec`.
  bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits_only || ec != std::errc() || end != text.data() + text.size() || fd < 0)
    return vesk::Error(std::string(kCollabFdVariable) + " holds " + vesk::text::debug_quote(text) +
                       ", not a descriptor number");
  std::string which = "descriptor " + std::to_string(fd) + " from " + kCollabFdVariable;
  struct stat st {};
  if (::fstat(fd, &st) < 0) return vesk::Error(which + " is not open");
  if (!S_ISSOCK(st.st_mode)) return vesk::Error(which + " is not a socket");
  int type = 0;
  socklen_t len = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0 || type != SOCK_STREAM)
    return vesk::Error(which + " is not a stream socket");
  // The flags are read first so that setting close-on-exec keeps the others. Without it, programs
  // started later would inherit the socket and hold the connection open after this side closed it.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    return vesk::Error(which + ": cannot set close-on-exec: " + errno_text(errno));
  return fd;
}

// The state behind the manager, held by pointer so that it keeps its address when the manager is
// moved. `failed` and `closed` are never reset: once either is set, pump does nothing and queue
// refuses.
struct CollaborationManager::Impl {
  Impl(int fd, ClientOptions opts) : channel(fd, opts.max_frame_bytes), options(opts) {}

  FrameChannel channel;
  ClientOptions options;
  Route home;
  Participant self;
  // The default stands until the broker's hello, so our own hello is already measured against it.
  uint64_t broker_max_frame = kDefaultMaxFrameBytes;
  bool greeted = false;                  // the broker's hello arrived
  std::vector<CollabEvent> pending;      // for the next poll
  std::vector<JoinAnswer> join_answers;  // answers not yet taken by a join
  bool failed = false;
  bool closed = false;

  // Later errors are dropped, since they tend to follow from the first one. The event waits in
  // `pending` behind those that arrived before it, so poll shows what came before the break.
  void fail(vesk::Error error) {
    if (failed) return;
    failed = true;
    pending.push_back(CollabEvent::error(std::move(error)));
  }

  // Writes what the socket takes, then reads and handles what is there now.
  void pump() {
    if (failed || closed) return;
    if (auto st = channel.flush_some(); !st) {
      // What the broker said before it went matters more than the write.
      read_incoming();
      fail(std::move(st).error().context("the connection to the broker broke"));
      return;
    }
    read_incoming();
  }

  void read_incoming() {
    if (failed || closed) return;
    auto open = channel.read_some();
    if (!open) {
      fail(std::move(open).error().context("the connection to the broker broke"));
      return;
    }
    // Frames already received are handled before the end of the stream is reported below, so a
    // broker's last words, such as a refusal, are not lost. The loop stops when no whole frame is
    // left or when handling one fails the connection.
    while (!failed) {
      auto frame = channel.next_frame();
      if (!frame) {
        fail(frame.error().to_error());
        return;
      }
      if (!*frame) break;
      handle(**frame);
    }
    if (!*open && !failed) {
      // An error from at_end goes before the plain message about a closed connection, as it says
      // more.
      if (auto cut = channel.at_end()) fail(cut->to_error());
      else fail(vesk::Error("the broker closed the connection"));
    }
  }

  // The error the connection failed with.
  vesk::Error failure() const {
    // Looks without removing, so the event still reaches poll. Once poll has taken it, callers get
    // the general text below.
    for (const CollabEvent& e : pending)
      if (const auto* err = e.get<ErrorEvent>()) return err->error;
    return vesk::Error("the broker connection has failed");
  }

  // The order of the tests matters: the hello comes first, then broker errors, then the room, and
  // only then the contents. Breaches of the protocol fail the connection, while a frame that is
  // merely out of place is dropped and the connection stays up.
  void handle(const Bytes& bytes) {
    auto decoded = decode_frame(bytes, options.max_frame_bytes);
    if (!decoded) {
      fail(decoded.error().to_error());
      return;
    }
    WireFrame& frame = *decoded;
    if (auto* hello = std::get_if<Hello>(&frame.body)) {
      if (greeted) {
        fail(vesk::Error("unknown frame kind: a second hello from the broker"));
        return;
      }
      if (hello->protocol_version != kProtocolVersion) {
        fail(vesk::Error("protocol version mismatch: expected " + std::to_string(kProtocolVersion) + ", received " +
                         std::to_string(hello->protocol_version)));
        return;
      }
      greeted = true;
      // Zero states no bound: keep the default.
      if (hello->max_frame_bytes > 0) broker_max_frame = hello->max_frame_bytes;
      return;
    }
    // Before the hello no version is agreed, so nothing else can be acted on. An error frame here
    // is a refusal and gets its own wording.
    if (!greeted) {
      if (auto* err = std::get_if<BrokerError>(&frame.body)) {
        fail(vesk::Error("the broker refused the connection: " + err->message));
      } else {
        fail(vesk::Error("unknown frame kind: expected the broker's hello, received " +
                         std::string(body_kind_name(frame.body))));
      }
      return;
    }
    if (auto* err = std::get_if<BrokerError>(&frame.body)) {
      // Without an origin the error is the broker's own and ends the connection. One that names a
      // participant is ignored, so that no participant can end another's connection this way.
      if (!frame.origin) fail(vesk::Error("the broker reported: " + err->message));
      return;
    }
    // Compares the room alone, so frames for another app or record in the same room pass;
    // join_route relies on this for its answers.
    if (frame.route.room != home.room) {
      fail(route_mismatch("a frame for room " + frame.route.room.to_string() + " on a connection to room " +
                          home.room.to_string())
               .to_error());
      return;
    }
    // An origin means a participant sent it. Dropping the frame keeps one from posing as the
    // broker, and the connection goes on because the broker itself did nothing wrong.
    if (is_broker_only(frame.body) && frame.origin) {
      vesk::log::warn(kTarget, "dropped a frame only the broker may send",
                      {{"kind", body_kind_name(frame.body)},
                       vesk::log::Field::dbg("participant", std::string_view(frame.origin->id))});
      return;
    }
    // Set aside from `pending`, so poll does not return them; for_route_from and join_route look
    // them up by route.
    if (auto* join = std::get_if<JoinAnswer>(&frame.body)) {
      join_answers.push_back(std::move(*join));
      return;
    }
    Sender from;
    from.broker = !frame.origin;
    if (frame.origin) {
      from.participant_id = frame.origin->id;
      from.participant_kind = frame.origin->kind;
    }
    from.route = frame.route;
    // The cases move the contents out of the frame, but the variant keeps its kind, so its name
    // can still be logged below. The last case takes what no other names and yields nothing.
    std::optional<CollabEvent::Kind> kind = std::visit(
        Overloaded{
            [&](DocumentData& d) -> std::optional<CollabEvent::Kind> {
              return DocumentEvent{d.form, std::move(d.bytes)};
            },
            [&](RequestDocument&) -> std::optional<CollabEvent::Kind> { return DocumentRequest{frame.route}; },
            [&](Awareness& a) -> std::optional<CollabEvent::Kind> { return AwarenessEvent{std::move(a)}; },
            [&](CatalogueAnswer& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](ActionAnswer& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](OutcomeEvent& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](CancelAcknowledged& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](TaskEnvelope& e) -> std::optional<CollabEvent::Kind> { return TaskRunEvent{std::move(e)}; },
            [&](TaskActionAnswer& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](TaskCancellationStatus& a) -> std::optional<CollabEvent::Kind> { return std::move(a); },
            [&](auto&) -> std::optional<CollabEvent::Kind> { return std::nullopt; },
        },
        frame.body);
    if (!kind) {
      // A kind a participant sends, passed back to one: nothing to do with it.
      vesk::log::debug(kTarget, "ignored a frame", {{"kind", body_kind_name(frame.body)}});
      return;
    }
    pending.push_back(CollabEvent{std::move(from), std::move(*kind)});
  }

  // Pumps until `done` holds, the connection fails, or `timeout` has passed.
  // The handshake and joins wait on the socket, so their bound is real time:
  // a virtual or scaled program clock must neither stretch nor shorten it.
  bool wait_for(const std::function<bool()>& done, vesk::Duration timeout) {
    vesk::SystemClock real;
    vesk::Instant deadline = real.now() + timeout;
    while (true) {
      pump();
      // Tested before `failed`, so an answer that came just before the connection closed still
      // counts. As the pump comes first, even a zero timeout makes one attempt.
      if (done()) return true;
      vesk::Instant now = real.now();
      if (failed || now >= deadline) return false;
      // Sleeps at most 5 ms, or less near the deadline: with 2 ms left it waits 2 ms.
      channel.wait_ready(std::min(vesk::remaining(deadline, now), vesk::millis(5)), true);
    }
  }

  // The first error event set aside by a failed wait, as an error.
  vesk::Error take_failure(std::string fallback) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      // Takes the event out as well, unlike failure(), so the error is reported once, by the call
      // that returns it.
      if (auto* e = std::get_if<ErrorEvent>(&it->kind)) {
        vesk::Error err = e->error;
        pending.erase(it);
        return err;
      }
    }
    return vesk::Error(std::move(fallback));
  }

  // The largest frame both ends take: ours, or the broker's when it said less.
  size_t frame_limit() const {
    // With 1000 bytes allowed here and 600 stated by the broker, the limit is 600. A broker that
    // allows more does not raise ours.
    return static_cast<size_t>(std::min<uint64_t>(options.max_frame_bytes, broker_max_frame));
  }

  // Success means the frame was accepted for sending, not that the broker has it. The pump at the
  // end also reads, so a send can add events for the next poll.
  vesk::Status queue(const WireFrame& frame) {
    if (closed) return vesk::Error("the broker connection is closed");
    if (failed) return failure();
    auto bytes = encode_frame(frame, frame_limit());
    if (!bytes) {
      // Dropping it quietly would lose the change it carries.
      fail(bytes.error().to_error().context("send " + std::string(body_kind_name(frame.body))));
      return failure();
    }
    channel.queue(std::move(*bytes));
    // The new frame counts before any of it is written: with a bound of 100 bytes and 60 waiting,
    // a frame of 50 makes 110 and fails the connection. The bound must therefore hold at least one
    // whole encoded frame.
    if (channel.queued() > options.max_queued_bytes) {
      fail(vesk::Error("the broker is not reading: " + std::to_string(channel.queued()) + " bytes queued"));
      return failure();
    }
    pump();
    if (failed) return failure();
    return vesk::ok();
  }

  // Each frame bears the home route and this participant, even when it is meant for another route;
  // just the target says where it goes.
  WireFrame frame_for(FrameBody body, Target target) const {
    return WireFrame{home, self, std::move(target), std::move(body)};
  }
};

CollaborationManager::CollaborationManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Leaves the source with a null `impl_`. close, poll, flush and bytes_received allow for that; the
// other methods need a live one.
CollaborationManager::CollaborationManager(CollaborationManager&&) noexcept = default;
CollaborationManager& CollaborationManager::operator=(CollaborationManager&& other) noexcept {
  if (this != &other) {
    // Ends the connection held so far in the orderly way, with its queued frames flushed, before
    // the new one replaces it. The test above keeps self-assignment from closing the connection it
    // should keep.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
// Can block for up to close_flush_timeout while queued frames drain.
CollaborationManager::~CollaborationManager() { close(); }

vesk::Result<CollaborationManager> CollaborationManager::for_route_from(
    CollabSource source, std::string app, vesk::Uuid workspace, std::optional<std::string> record,
    std::string participant_id, std::string participant_kind, ClientOptions options) {
  int fd = -1;
  if (std::holds_alternative<InheritedDescriptor>(source.from)) {
    VESK_ASSIGN_OR_RETURN(fd, inherited_descriptor());
  } else {
    fd = std::get<ConnectedSocket>(source.from).fd;
    if (fd < 0) return vesk::Error("no connected socket was given");
  }
  auto impl = std::make_unique<Impl>(fd, options);
  if (participant_id.empty()) return vesk::Error("a participant needs an id");
  if (workspace.is_nil()) return vesk::Error("the room id is the nil UUID");
  impl->home = Route{std::move(app), std::move(record), workspace};
  impl->self = Participant{std::move(participant_id), std::move(participant_kind)};
  // The identity stays on this side: the broker protocol has no use for it yet.

  Impl* p = impl.get();
  // True for a refusal as well as an admission, since either ends the wait; which one it was is
  // read from the answer further down. The raw pointer stays good because `impl` is not moved
  // before the return.
  auto admitted = [p]() {
    for (const JoinAnswer& a : p->join_answers)
      if (a.route == p->home) return true;
    return false;
  };
  Hello hello{kProtocolVersion, impl->self, options.max_frame_bytes};
  // A quick broker can answer and close within the hello's own write: then
  // its answer, not the closed connection, says why.
  if (auto st = impl->queue(impl->frame_for(hello, ToBroker{})); !st && !admitted()) return std::move(st).error();
  // If the hello's write failed but the answer had come, this returns true at once and the answer
  // decides. A refusal is then returned as such; after an admission the manager is made and its
  // first poll brings the error.
  if (!impl->wait_for(admitted, options.handshake_timeout)) {
    if (impl->failed) return impl->take_failure("the broker connection failed");
    // Tells a silent broker from one that said hello but never answered for the home route.
    if (!impl->greeted)
      return vesk::Error("the broker did not say hello within " +
                         std::to_string(vesk::whole_millis(options.handshake_timeout)) + " ms");
    return vesk::Error("the broker did not admit the participant within " +
                       std::to_string(vesk::whole_millis(options.handshake_timeout)) + " ms");
  }
  for (auto it = impl->join_answers.begin(); it != impl->join_answers.end(); ++it) {
    if (it->route != impl->home) continue;
    std::optional<std::string> refused = it->refused;
    // Erased so that a later join_route for the same route waits for its own answer. The refusal
    // is copied first because erasing invalidates the iterator.
    impl->join_answers.erase(it);
    if (refused) return vesk::Error("the broker refused the connection: " + *refused);
    break;
  }
  // Events that came in during the handshake stay in `pending` for the first poll.
  return CollaborationManager(std::move(impl));
}

// Blocks until the broker answers for this route or handshake_timeout passes. Events that arrive
// meanwhile are kept for poll, and a refusal is an error of this call alone: the connection stays
// usable.
vesk::Status CollaborationManager::join_route(const Route& route) {
  Impl& s = *impl_;
  VESK_TRY(s.queue(s.frame_for(JoinRoute{route}, ToBroker{})));
  auto answered = [&s, &route]() {
    for (const JoinAnswer& a : s.join_answers)
      if (a.route == route) return true;
    return false;
  };
  if (!s.wait_for(answered, s.options.handshake_timeout)) {
    // A failed connection keeps its error event for the next poll as well.
    if (s.failed) return s.failure();
    return vesk::Error("the broker did not answer within " +
                       std::to_string(vesk::whole_millis(s.options.handshake_timeout)) + " ms");
  }
  for (auto it = s.join_answers.begin(); it != s.join_answers.end(); ++it) {
    if (it->route != route) continue;
    std::optional<std::string> refused = it->refused;
    s.join_answers.erase(it);
    if (refused) return vesk::Error("the broker refused: " + *refused);
    return vesk::ok();
  }
  return vesk::ok();
}

// Does not wait: it returns what is there now, perhaps nothing. After a failure or close it still
// hands out the events left over, so the error event comes out once and later polls are empty.
std::vector<CollabEvent> CollaborationManager::poll() {
  if (!impl_) return {};
  impl_->pump();
  std::vector<CollabEvent> out = std::move(impl_->pending);
  impl_->pending.clear();
  return out;
}

// The kind of message picks the target: some go to the broker itself, the rest to the room.
vesk::Status CollaborationManager::send(const OutgoingMessage& message) {
  Target target = is_for_broker(message) ? Target{ToBroker{}} : Target{ToRoom{}};
  return impl_->queue(impl_->frame_for(body_of(message), std::move(target)));
}

vesk::Status CollaborationManager::send_to_route(const Route& route, const OutgoingMessage& message) {
  // For a message meant for the broker, `route` is not used.
  Target target = is_for_broker(message) ? Target{ToBroker{}} : Target{route};
  return impl_->queue(impl_->frame_for(body_of(message), std::move(target)));
}

const Route& CollaborationManager::route() const { return impl_->home; }
const std::string& CollaborationManager::participant_id() const { return impl_->self.id; }
uint64_t CollaborationManager::bytes_received() const { return impl_ ? impl_->channel.received() : 0; }

size_t CollaborationManager::frame_limit() const { return impl_->frame_limit(); }

// Gives queued frames up to `timeout` to leave; false also when the manager is closed or moved
// from.
bool CollaborationManager::flush(vesk::Duration timeout) {
  if (!impl_ || impl_->closed) return false;
  return impl_->channel.drain(timeout);
}

void CollaborationManager::close() {
  if (!impl_ || impl_->closed) return;
  // A failed connection is not drained, as waiting on it would only delay the close.
  if (!impl_->failed && !impl_->channel.drain(impl_->options.close_flush_timeout))
    vesk::log::warn(kTarget, "closed the broker connection with frames unsent",
                    {{"bytes", static_cast<uint64_t>(impl_->channel.queued())}});
  // Ends the writing side before the descriptor goes, once the drain has had its time. `closed`
  // then makes a second close, such as the destructor's, do nothing and keeps pump off the
  // descriptor.
  impl_->channel.shutdown_write();
  impl_->channel.close();
  impl_->closed = true;
}

}  // namespace vesk_collab
