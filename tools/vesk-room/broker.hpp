#pragma once
// vesk-room's broker: one listening socket, rooms by workspace UUID, relaying
// to the room or to one route, the scripted action hosts and Task Center, and
// optional peers that live inside the process (the document holder).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/collab/socket.hpp"
#include "runtime/collab/wire.hpp"
#include "tools/vesk-room/record.hpp"
#include "tools/vesk-room/script.hpp"

namespace vesk_room {

using vesk_collab::FrameBody;
using vesk_collab::Participant;
using vesk_collab::Route;
using vesk_collab::Target;
using vesk_collab::WireFrame;

class Broker;

// The participant id the peers inside the broker's process speak as: no
// participant may connect under it, and the holders own the actors of what
// they built before anybody sent anything.
inline constexpr std::string_view kHolder = "vesk-room";

// A participant that lives in the broker's process. Each holds a document of
// its own; peers never take one another's frames.
class LocalPeer {
 public:
  virtual ~LocalPeer() = default;
  virtual const Participant& who() const = 0;
  virtual const Route& route() const = 0;
  // Whether it has joined the whole room as well as its own route, and so
  // also hears what is sent to the room from other routes.
  virtual bool hears_whole_room() const { return false; }
  // A frame relayed to it, stamped with its sender.
  virtual void deliver(const WireFrame& frame, Broker& broker) = 0;
  // A participant's connection is gone.
  virtual void left(const Participant& /*who*/, const Route& /*home*/) {}
};

struct BrokerOptions {
  std::string socket_path;
  size_t max_frame_bytes = vesk_collab::kDefaultMaxFrameBytes;
  uint32_t protocol_version = vesk_collab::kProtocolVersion;  // what the broker's hello says
  Script script;
};

class Broker {
 public:
  explicit Broker(BrokerOptions options);
  ~Broker();

  vesk::Status listen();
  vesk::Status open_log(const std::string& path) { return log_.open(path); }
  void add_peer(std::unique_ptr<LocalPeer> peer);
  // Serves until `stop` turns true (checked at least every 50 ms).
  void run(const volatile bool& stop);

  // A local peer speaks: relayed like a connected participant's frame.
  void send_from_peer(const LocalPeer& peer, FrameBody body, Target target);
  // The largest frame accepted and sent, which bounds what a participant's
  // document data may expand to in a local peer.
  size_t max_frame_bytes() const { return options_.max_frame_bytes; }

 private:
  struct Conn {
    uint64_t id = 0;
    std::unique_ptr<vesk_collab::FrameChannel> channel;
    bool admitted = false;
    Participant who;
    Route home;
    std::vector<Route> joined;
    uint64_t peer_max_frame = vesk_collab::kDefaultMaxFrameBytes;
    bool closing = false;
    vesk::Instant close_by;
  };
  struct Invocation {
    std::vector<ScriptedState> outcomes;
    size_t next = 0;
    bool cancelled = false;
  };
  struct PendingTask {
    vesk::Instant due;
    uint64_t conn = 0;
    vesk_collab::TaskEnvelope envelope;
  };

  void accept_all();
  void service(Conn& c);
  void handle(Conn& c, WireFrame frame);
  void handle_hello(Conn& c, const WireFrame& frame);
  void handle_join(Conn& c, const WireFrame& frame, const Route& route);
  // Whether another connection, still open, speaks as `id`: the holders tie
  // actors to participant ids, so two connections may not share one.
  bool id_in_use(const std::string& id, uint64_t except);
  void relay(const Participant& who, const Route& from, const FrameBody& body, const Target& target,
             std::optional<uint64_t> skip_conn, const LocalPeer* skip_peer);
  void answer(Conn& c, const FrameBody& request);
  void to_conn(Conn& c, FrameBody body);
  void queue_to(Conn& c, vesk_collab::Bytes bytes);
  void fault(Conn& c, std::string message);
  void schedule_tasks(Conn& c);
  void run_timers();
  Conn* find(uint64_t id);

  std::optional<vesk_collab::InvocationState> next_outcome(const vesk_collab::InvocationId& id, bool& silent);

  BrokerOptions options_;
  int listen_fd_ = -1;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Conn> conns_;
  std::vector<std::unique_ptr<LocalPeer>> peers_;
  RecordLog log_;
  size_t catalogue_next_ = 0;
  std::map<vesk_collab::InvocationId, Invocation> invocations_;
  std::map<std::string, size_t> cancellation_next_;  // by lease
  std::vector<bool> task_sent_;
  std::vector<PendingTask> pending_tasks_;
};

}  // namespace vesk_room
