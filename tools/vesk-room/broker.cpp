/*
 * Runs a poll loop that accepts connections, decodes their frames and relays them to other
 * connections and in-process peers, or answers them from a script. A turn of run accepts, reads
 * through service and handle, sends due tasks, then flushes queues and drops finished connections.
 * A connection must have its hello admitted before handle takes anything else from it, and is then
 * held to the route it named. Sending only queues bytes, and ending a connection only sets closing
 * and close_by. The sweep that closes run's turn does the erasing, so code walking conns_ can send
 * or fault midway.
 */
#include "tools/vesk-room/broker.hpp"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/base/log.hpp"

namespace vesk_room {

namespace {

using namespace vesk_collab;
using vesk::json::Value;

constexpr std::string_view kTarget = "vesk_room";
// 256 shifted left by 20 is 268,435,456 bytes, counted per connection. queue_to compares after
// adding, so a queue can pass this by its last frame.
constexpr size_t kMaxQueuedBytes = size_t{256} << 20;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// handle tests this after it has dealt with joins, broker-only kinds and requests. A kind not
// listed here is logged and goes no further.
bool is_relayed_kind(const FrameBody& b) {
  return std::holds_alternative<DocumentData>(b) || std::holds_alternative<RequestDocument>(b) ||
         std::holds_alternative<Awareness>(b);
}

// The kinds handed to answer. TaskStatus belongs here although it gets no reply, which keeps it
// from being relayed.
bool is_broker_request(const FrameBody& b) {
  return std::holds_alternative<ActionHostRequest>(b) || std::holds_alternative<TaskStatus>(b) ||
         std::holds_alternative<TaskActionRequest>(b) || std::holds_alternative<TaskCancellationQuery>(b);
}

// Does a participant that joined `joined` receive what is sent on `from`?
bool reaches(const std::vector<Route>& joined, const Route& from) {
  // Having joined the whole room matches any sender in that room, while a narrower route matches
  // only itself. With one room's routes a and b, a participant that joined only a misses what is
  // sent on b until it joins b or the whole room.
  for (const Route& r : joined) {
    if (r.room != from.room) continue;
    if (r.is_whole_room() || r == from) return true;
  }
  return false;
}

}  // namespace

// The flags run parallel to script.tasks, and schedule_tasks indexes both with the same i. The
// size is read from options_ because the parameter has been moved from by then.
Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
  task_sent_.assign(options_.script.tasks.size(), false);
}

// The socket file is removed only if this broker holds a listening descriptor. One that never
// listened still has -1 and leaves the path alone.
Broker::~Broker() {
  conns_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(options_.socket_path.c_str());
  }
}

vesk::Status Broker::listen() {
  VESK_ASSIGN_OR_RETURN(listen_fd_, listen_unix(options_.socket_path));
  return vesk::ok();
}

void Broker::add_peer(std::unique_ptr<LocalPeer> peer) { peers_.push_back(std::move(peer)); }

// Gives null once the connection has been erased. A pointer it returns stays good while other
// connections come and go, since map nodes don't move.
Broker::Conn* Broker::find(uint64_t id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : &it->second;
}

// Keeps accepting until accept4 fails, whatever the reason. Connections still waiting then make
// poll report the listener again on a later turn.
void Broker::accept_all() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Conn c;
    c.id = next_id_++;
    c.channel = std::make_unique<FrameChannel>(fd, options_.max_frame_bytes);
    // The connection goes into the map first, so the greeting is queued on the channel the map now
    // owns.
    Conn& stored = conns_.emplace(c.id, std::move(c)).first->second;
    // The broker greets without waiting for the participant's hello. The route is left empty
    // because home isn't known until that hello arrives.
    Hello hello{options_.protocol_version, Participant{}, options_.max_frame_bytes};
    auto bytes = encode_frame(WireFrame{Route{}, std::nullopt, ToRoom{}, hello}, options_.max_frame_bytes);
    if (bytes) stored.channel->queue(std::move(*bytes));
  }
}

// Only marks an overfull connection and never erases it, because relay calls this while iterating
// conns_. With close_by set to the present moment, the next sweep drops it along with whatever is
// still queued. The test of closing keeps the fault from being logged again and an earlier
// deadline from being moved.
void Broker::queue_to(Conn& c, Bytes bytes) {
  c.channel->queue(std::move(bytes));
  if (c.channel->queued() > kMaxQueuedBytes && !c.closing) {
    // A participant that stops reading must not make the broker grow without bound.
    log_.note("fault", Value{{"connection", c.id},
                             {"participant", c.who.id},
                             {"message", "not reading: " + std::to_string(c.channel->queued()) + " bytes queued"}});
    c.closing = true;
    c.close_by = vesk::clock().now();
  }
}

void Broker::to_conn(Conn& c, FrameBody body) {
  WireFrame frame{Route::whole_room(c.home.room), std::nullopt, ToRoom{}, std::move(body)};
  // The smaller limit wins: if the broker allows 1000 bytes and the peer 400, a 500-byte frame is
  // not sent. The caller isn't told, and the log keeps the only trace.
  auto bytes = encode_frame(frame, std::min<uint64_t>(options_.max_frame_bytes, c.peer_max_frame));
  if (!bytes) {
    log_.note("unsent", Value{{"kind", std::string(body_kind_name(frame.body))}, {"error", bytes.error().message}});
    return;
  }
  queue_to(c, std::move(*bytes));
}

void Broker::fault(Conn& c, std::string message) {
  log_.note("fault", Value{{"connection", c.id}, {"participant", c.who.id}, {"message", message}});
  vesk::log::warn(kTarget, "closing a connection after a protocol fault",
                  {{"participant", c.who.id}, {"message", message}});
  // The error is queued before the connection is marked, and the message is moved only here, after
  // both logs have used it. The participant gets up to two seconds to read it, though the sweep
  // drops the connection sooner once the queue is empty.
  to_conn(c, BrokerError{std::move(message)});
  c.closing = true;
  c.close_by = vesk::clock().now() + vesk::millis(2000);
}

// Reads what has arrived and handles each complete frame. The result of the read is looked at only
// after the loop, so frames that came just before the end of the stream are still handled.
void Broker::service(Conn& c) {
  if (c.closing) return;
  auto open = c.channel->read_some();
  // Tested again for each frame, because handle may fault or refuse the connection. Frames
  // buffered behind the offending one are then left unhandled.
  while (!c.closing) {
    auto frame = c.channel->next_frame();
    if (!frame) {
      fault(c, frame.error().message);
      return;
    }
    // An empty result means no complete frame is buffered yet; the rest waits for a later read.
    if (!*frame) break;
    auto decoded = decode_frame(**frame, options_.max_frame_bytes);
    if (!decoded) {
      fault(c, decoded.error().message);
      return;
    }
    handle(c, std::move(*decoded));
  }
  if (!open || !*open) {
    log_.note("closed", Value{{"connection", c.id}, {"participant", c.who.id}});
    c.closing = true;
    c.close_by = vesk::clock().now();  // the peer is gone: nothing to flush
  }
}

// Passes a frame through a series of gates whose order matters. Breaking the handshake or naming a
// foreign route is a fault and ends the connection. From the broker-only test onwards a frame that
// doesn't fit is logged with its reason and dropped, and the connection stays open.
void Broker::handle(Conn& c, WireFrame frame) {
  if (!c.admitted) {
    if (std::holds_alternative<Hello>(frame.body)) {
      handle_hello(c, frame);
    } else {
      log_.received(c.who, frame.route, frame, std::string("no hello yet"));
      fault(c, "unknown frame kind: expected a hello, received " + std::string(body_kind_name(frame.body)));
    }
    return;
  }
  // Once this has passed, the frame's route and c.home are the same, so the code below logs and
  // relays with c.home.
  if (frame.route != c.home) {
    log_.received(c.who, frame.route, frame, std::string("route mismatch"));
    fault(c, "route mismatch: the frame names " + frame.route.display() + ", the connection " + c.home.display());
    return;
  }
  if (std::holds_alternative<Hello>(frame.body)) {
    log_.received(c.who, c.home, frame, std::string("a second hello"));
    fault(c, "unknown frame kind: a second hello");
    return;
  }
  if (auto* join = std::get_if<JoinRoute>(&frame.body)) {
    handle_join(c, frame, join->route);
    return;
  }
  if (is_broker_only(frame.body)) {
    // Answers, pages and task runs are the broker's alone: a participant that
    // sends one is not passed on, so nobody can speak for the broker.
    log_.received(c.who, c.home, frame, "only the broker sends " + std::string(body_kind_name(frame.body)));
    return;
  }
  if (is_broker_request(frame.body)) {
    // Never relayed, whatever the target: the arguments can be private.
    log_.received(c.who, c.home, frame, std::nullopt);
    answer(c, frame.body);
    return;
  }
  if (!is_relayed_kind(frame.body)) {
    log_.received(c.who, c.home, frame, std::string("not a kind the broker relays"));
    return;
  }
  if (auto* d = std::get_if<DocumentData>(&frame.body)) {
    // Forms 0 and 1 pass; 2 and above are logged and dropped.
    if (d->form > 1) {
      log_.received(c.who, c.home, frame, "document data of unknown form " + std::to_string(d->form));
      return;
    }
    if (d->bytes.empty()) {
      log_.received(c.who, c.home, frame, std::string("document data without bytes"));
      return;
    }
  }
  // Only a target that is a route can name another room. A frame to the room as a whole is
  // confined to the sender's room by reaches.
  if (auto* r = std::get_if<Route>(&frame.target); r && r->room != c.home.room) {
    log_.received(c.who, c.home, frame, std::string("route mismatch: the target is in another room"));
    return;
  }
  log_.received(c.who, c.home, frame, std::nullopt);
  // The sender's connection id is passed so that it doesn't get its own frame back. The null peer
  // lets the in-process peers hear it.
  relay(c.who, c.home, frame.body, frame.target, c.id, nullptr);
}

// Home, identity and frame limit are stored before anything is checked, so that a refusal is
// addressed to the right room, logged under the right id and kept within the peer's limit. A limit
// of 0 leaves the default in place. A version mismatch is a fault, while the other refusals are
// sent as a JoinAnswer.
void Broker::handle_hello(Conn& c, const WireFrame& frame) {
  const Hello& hello = std::get<Hello>(frame.body);
  log_.received(hello.participant, frame.route, frame, std::nullopt);
  c.home = frame.route;
  c.who = hello.participant;
  if (hello.max_frame_bytes > 0) c.peer_max_frame = hello.max_frame_bytes;
  if (hello.protocol_version != options_.protocol_version) {
    fault(c, "protocol version mismatch: expected " + std::to_string(options_.protocol_version) + ", received " +
                 std::to_string(hello.protocol_version));
    return;
  }
  // The first reason that applies is the one reported. The id check needs a non-empty id and may
  // read from other connections, so it follows the plain checks.
  std::optional<std::string> refused;
  if (frame.route.room.is_nil()) refused = "the route names no room";
  else if (hello.participant.id.empty()) refused = "a participant needs an id";
  else if (hello.participant.kind.empty()) refused = "a participant needs a kind";
  else if (hello.participant.id == kHolder) refused = "the participant id vesk-room is the room's own";
  else if (id_in_use(hello.participant.id, c.id)) refused = "a participant of this id is connected already";
  else if (options_.script.refuse_participants) refused = *options_.script.refuse_participants;
  to_conn(c, JoinAnswer{c.home, refused});
  if (refused) {
    log_.note("refused", Value{{"participant", c.who.id}, {"reason", *refused}});
    c.closing = true;
    c.close_by = vesk::clock().now() + vesk::millis(2000);
    return;
  }
  // Admission comes after the answer is queued, so the JoinAnswer precedes any relayed frame. The
  // joined list starts with home alone; unless home is the whole room, the participant hears other
  // routes only after joining them.
  c.admitted = true;
  c.joined = {c.home};
  if (c.who.kind == "agent") schedule_tasks(c);
}

// A connection that is already closing doesn't hold its id, so a participant can reconnect before
// the sweep has removed its old connection.
bool Broker::id_in_use(const std::string& id, uint64_t except) {
  for (auto& [other_id, other] : conns_) {
    if (other_id == except || !other.admitted || other.closing || other.who.id != id) continue;
    // Gone already, should the end of its stream be waiting unread.
    service(other);
    if (!other.closing) return true;
  }
  return false;
}

// A refusal is answered without closing the connection. Joining a route twice is answered like the
// first time but stored once.
void Broker::handle_join(Conn& c, const WireFrame& frame, const Route& route) {
  std::optional<std::string> refused;
  if (route.room != c.home.room) refused = "a participant joins routes of its own room only";
  else if (options_.script.refuse_joins) refused = *options_.script.refuse_joins;
  log_.received(c.who, c.home, frame, refused);
  if (!refused && std::find(c.joined.begin(), c.joined.end(), route) == c.joined.end()) c.joined.push_back(route);
  to_conn(c, JoinAnswer{route, refused});
}

// Encodes the frame once, stamped with its sender, and queues a copy for each connection that
// should hear it. In-process peers get the decoded frame instead.
void Broker::relay(const Participant& who, const Route& from, const FrameBody& body, const Target& target,
                   std::optional<uint64_t> skip_conn, const LocalPeer* skip_peer) {
  if (std::holds_alternative<ToBroker>(target)) return;
  const Route* to_route = std::get_if<Route>(&target);
  // A frame aimed at a route goes to those whose home is that route; having joined it is not
  // enough. Without a target route, the joined routes decide.
  auto wanted = [&](const Route& home, const std::vector<Route>& joined) {
    return to_route ? home == *to_route : reaches(joined, from);
  };
  WireFrame stamped{from, who, target, body};
  auto bytes = encode_frame(stamped, options_.max_frame_bytes);
  if (!bytes) {
    log_.note("unsent", Value{{"kind", std::string(body_kind_name(body))}, {"error", bytes.error().message}});
    return;
  }
  for (auto& [id, c] : conns_) {
    if (!c.admitted || c.closing || (skip_conn && *skip_conn == id)) continue;
    if (!wanted(c.home, c.joined)) continue;
    // The shared bytes were encoded under the broker's limit, so each recipient's smaller limit
    // has to be tested here. An oversized frame skips that recipient and still reaches the others.
    if (bytes->size() > c.peer_max_frame) {
      log_.note("unsent", Value{{"kind", std::string(body_kind_name(body))},
                                {"participant", c.who.id},
                                {"error", frame_too_large(bytes->size(), c.peer_max_frame).message}});
      continue;
    }
    queue_to(c, *bytes);
  }
  // A peer's own frames are for the participants: the other peers hold other
  // applications' documents, which must not take them in.
  if (skip_peer) return;
  for (auto& peer : peers_) {
    std::vector<Route> joined = {peer->route()};
    if (peer->hears_whole_room()) joined.push_back(Route::whole_room(peer->route().room));
    if (!wanted(peer->route(), joined)) continue;
    // A peer may answer from inside deliver through send_from_peer. That nested relay returns
    // before this loop, so peers can't set one another off.
    peer->deliver(stamped, *this);
  }
}

// relay only tests whether the peer pointer is null, so passing one keeps the frame from all
// peers. No connection is skipped.
void Broker::send_from_peer(const LocalPeer& peer, FrameBody body, Target target) {
  relay(peer.who(), peer.route(), body, target, std::nullopt, &peer);
}

// An empty result has two meanings, told apart by silent: when it is true the caller sends
// nothing, and when it is false it sends an outcome without a state, as for an unknown invocation.
// Cancellation outranks any scripted steps that remain.
std::optional<InvocationState> Broker::next_outcome(const InvocationId& id, bool& silent) {
  silent = false;
  auto it = invocations_.find(id);
  if (it == invocations_.end()) return std::nullopt;
  Invocation& inv = it->second;
  if (inv.cancelled) return InvocationState::cancelled(id, options_.script.cancel_reason);
  if (inv.outcomes.empty()) return InvocationState::completed(id, vesk_actions::ActionOutput{});
  // The last step repeats: with three outcomes, successive queries use 0, 1, 2, 2, 2. The empty
  // list is handled above, since size() - 1 would wrap around there.
  const ScriptedState& step = inv.outcomes[std::min(inv.next, inv.outcomes.size() - 1)];
  ++inv.next;
  switch (step.kind) {
    case ScriptedState::Kind::Unknown: return std::nullopt;
    case ScriptedState::Kind::Silent: silent = true; return std::nullopt;
    case ScriptedState::Kind::State: break;
  }
  auto st = step.for_invocation(id);
  if (!st) return std::nullopt;  // checked when the script was read
  return std::move(st).value();
}

void Broker::answer(Conn& c, const FrameBody& request) {
  const Script& script = options_.script;
  if (const auto* host = std::get_if<ActionHostRequest>(&request)) {
    if (const auto* cat = std::get_if<CatalogueRequest>(host)) {
      if (script.catalogue.empty()) {
        to_conn(c, CatalogueAnswer{cat->sequence, CataloguePage{"", {}, {}, "", true, false}});
        return;
      }
      // The catalogue starts over at its end, so two steps serve requests as 0, 1, 0, 1. The
      // counter is shared by all connections, and a silent step uses up a turn too.
      const CatalogueStep& step = script.catalogue[catalogue_next_++ % script.catalogue.size()];
      switch (step.kind) {
        case CatalogueStep::Kind::Page: to_conn(c, CatalogueAnswer{cat->sequence, step.page}); break;
        case CatalogueStep::Kind::Refused: to_conn(c, CatalogueAnswer{cat->sequence, step.refusal}); break;
        case CatalogueStep::Kind::Silent: break;
      }
      return;
    }
    if (const auto* req = std::get_if<ActionRequest>(host)) {
      const ActionScript* found = nullptr;
      // The first match wins, and a script entry without a provider matches any provider. A
      // specific entry must therefore stand before a general one for the same action.
      for (const ActionScript& a : script.actions) {
        if (a.resource_id == req->resource_id && a.action_id == req->action_id &&
            (!a.provider || *a.provider == req->provider)) {
          found = &a;
          break;
        }
      }
      if (!found) {
        to_conn(c, ActionAnswer{req->invocation_id,
                                ActionHostError{"unknown_action", "no action host here offers " + req->resource_id +
                                                                      "#" + req->action_id}});
        return;
      }
      // Recorded before the reply, whatever the reply is, so later outcome queries find it.
      // Reusing an invocation id starts its outcomes afresh and clears an earlier cancellation.
      invocations_[req->invocation_id] = Invocation{found->outcomes, 0, false};
      const std::string& a = found->answer;
      if (a == "Admitted") to_conn(c, ActionAnswer{req->invocation_id, ActionAdmitted{}});
      else if (a == "Finished") to_conn(c, ActionAnswer{req->invocation_id, ActionFinished{found->output}});
      else if (a == "Failed") to_conn(c, ActionAnswer{req->invocation_id, ActionFailed{found->code, found->message}});
      else if (a == "HostError") to_conn(c, ActionAnswer{req->invocation_id, found->host_error});
      else if (a == "Cancelled") to_conn(c, ActionAnswer{req->invocation_id, ActionCancelled{found->reason}});
      return;  // Silent
    }
    if (const auto* q = std::get_if<OutcomeQuery>(host)) {
      bool silent = false;
      auto state = next_outcome(q->invocation_id, silent);
      if (!silent) to_conn(c, OutcomeEvent{q->invocation_id, std::move(state)});
      return;
    }
    if (const auto* cancel = std::get_if<CancelInvocation>(host)) {
      auto it = invocations_.find(cancel->invocation_id);
      // The mark takes effect at the next outcome query. The acknowledgement depends only on the
      // script, so an unknown invocation can be acknowledged as well.
      if (it != invocations_.end()) it->second.cancelled = true;
      if (script.acknowledge_cancel) to_conn(c, CancelAcknowledged{cancel->invocation_id});
      return;
    }
    return;
  }
  if (const auto* req = std::get_if<TaskActionRequest>(&request)) {
    const TaskActionScript* found = nullptr;
    for (const TaskActionScript& a : script.task_actions) {
      if (a.resource_id == req->resource_id && a.action_id == req->action_id &&
          (!a.provider || *a.provider == req->provider)) {
        found = &a;
        break;
      }
    }
    if (!found) {
      to_conn(c, TaskActionAnswer{req->sequence, TaskRefused{"no action host here offers " + req->resource_id + "#" +
                                                             req->action_id}});
      return;
    }
    // Task actions share the map with plain actions, so outcome queries and cancellations work on
    // them in the same way.
    invocations_[req->invocation_id] = Invocation{found->outcomes, 0, false};
    if (found->answer == "State") {
      auto st = found->state.for_invocation(req->invocation_id);
      if (st) to_conn(c, TaskActionAnswer{req->sequence, std::move(st).value()});
    } else if (found->answer == "Refused") {
      to_conn(c, TaskActionAnswer{req->sequence, TaskRefused{found->text}});
    } else if (found->answer == "Error") {
      to_conn(c, TaskActionAnswer{req->sequence, TaskAnswerError{found->text.value_or("")}});
    }
    return;
  }
  if (const auto* q = std::get_if<TaskCancellationQuery>(&request)) {
    const auto& steps = script.task_cancellation;
    if (steps.empty()) {
      to_conn(c, TaskCancellationStatus{q->sequence, std::nullopt, false});
      return;
    }
    // Each lease counts its own queries, starting from 0 when first seen. Two steps are served as
    // 0, 1, 1: the last one repeats, unlike the catalogue, which starts over.
    size_t& next = cancellation_next_[q->lease];
    const CancellationStep& step = steps[std::min(next, steps.size() - 1)];
    ++next;
    switch (step.kind) {
      case CancellationStep::Kind::NotCancelled:
        to_conn(c, TaskCancellationStatus{q->sequence, std::nullopt, false});
        break;
      case CancellationStep::Kind::Cancelled:
        to_conn(c, TaskCancellationStatus{q->sequence, std::nullopt, true});
        break;
      case CancellationStep::Kind::Error: to_conn(c, TaskCancellationStatus{q->sequence, step.text, false}); break;
      case CancellationStep::Kind::Silent: break;
    }
    return;
  }
  // TaskStatus: recorded only.
}

// Called when an agent is admitted. A task that names no recipient goes to the first agent to
// arrive, and one that names another participant waits for it.
void Broker::schedule_tasks(Conn& c) {
  const auto& tasks = options_.script.tasks;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (task_sent_[i]) continue;
    if (tasks[i].to && *tasks[i].to != c.who.id) continue;
    // Set on scheduling, not on sending, so each task is scheduled once in the broker's life. The
    // entry is tied to this connection's id, and a reconnecting participant doesn't inherit it.
    task_sent_[i] = true;
    pending_tasks_.push_back(
        PendingTask{vesk::clock().now() + vesk::millis(tasks[i].after_ms), c.id, tasks[i].envelope});
  }
}

// A due task is removed whether or not it could be sent. If its connection is gone or closing, it
// is dropped without a log entry.
void Broker::run_timers() {
  vesk::Instant now = vesk::clock().now();
  for (auto it = pending_tasks_.begin(); it != pending_tasks_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    if (Conn* c = find(it->conn); c && c->admitted && !c->closing) {
      log_.note("task-run",
                Value{{"participant", c->who.id}, {"run_id", it->envelope.run_id}, {"id", it->envelope.id}});
      to_conn(*c, it->envelope);
    }
    it = pending_tasks_.erase(it);
  }
}

// Each turn builds the poll list anew, because connections come and go between turns.
void Broker::run(const volatile bool& stop) {
  while (!stop) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    // The listener takes slot 0, so the connection ids[i] belongs to fds[i + 1].
    fds.push_back(pollfd{listen_fd_, POLLIN, 0});
    for (auto& [id, c] : conns_) {
      // A closing connection is no longer polled for input but still for output, which lets a last
      // answer drain.
      short events = static_cast<short>((c.closing ? 0 : POLLIN) | (c.channel->wants_write() ? POLLOUT : 0));
      fds.push_back(pollfd{c.channel->fd(), events, 0});
      ids.push_back(id);
    }
    // With tasks pending, the wait shrinks from 50 ms to 5 ms, so a due task is sent close to its
    // time.
    int wait_ms = pending_tasks_.empty() ? 50 : 5;
    ::poll(fds.data(), fds.size(), wait_ms);
    // Connections accepted here aren't in ids and are first read on the next turn.
    if (fds[0].revents & POLLIN) accept_all();
    for (size_t i = 0; i < ids.size(); ++i) {
      Conn* c = find(ids[i]);
      if (!c) continue;
      // Hang-ups and errors also lead to a read, which is how service learns that the stream has
      // ended.
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) service(*c);
    }
    run_timers();
    vesk::Instant now = vesk::clock().now();
    for (auto it = conns_.begin(); it != conns_.end();) {
      Conn& c = it->second;
      // Every connection with queued bytes is tried, whether or not poll reported it writable, so
      // replies queued this turn can leave at once. A failed write sets the deadline to now, and
      // the next test drops the connection.
      if (c.channel->wants_write() && !c.channel->flush_some()) {
        c.closing = true;
        c.close_by = now;
      }
      // A closing connection goes as soon as its queue is empty or its deadline has passed,
      // whichever comes first.
      if (c.closing && (!c.channel->wants_write() || now >= c.close_by)) {
        // Peers hear only of participants that were admitted; a refused connection leaves without
        // notice.
        if (c.admitted)
          for (auto& peer : peers_) peer->left(c.who, c.home);
        it = conns_.erase(it);
        continue;
      }
      ++it;
    }
  }
}

}  // namespace vesk_room
