#pragma once
// A model service for tests: an HTTP/1.1 server on 127.0.0.1 (an ephemeral
// port) that answers each request with the next scripted reply and records
// what it received. It speaks either wire style: model replies are given as
// content blocks and written out in the server's style, so one script serves
// both. Runs on its own thread in the test process, or as the `stub-model`
// executable for whole-process tests.
//
// One connection at a time, one request per connection (replies close it).
// A delayed reply waits in real time, but gives up as soon as the client
// hangs up or the server stops.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_test {

using vesk::json::Value;

enum class StubWire : uint8_t { Messages, ChatCompletions };

struct StubToolCall {
  std::string id;  // empty: the chat-completions reply leaves the id out
  std::string name;
  Value input = Value::object();
};

struct StubReply {
  enum class Kind : uint8_t { Model, Raw, Echo };
  Kind kind = Kind::Model;

  // Model: content blocks in the content-block form and a stop reason,
  // written in the server's wire style.
  Value content = Value::array();
  std::string stop_reason = "end_turn";
  bool refusal = false;

  // Raw: sent exactly; Echo: the received request (headers and body) as the
  // JSON body, so tests can see what a server could repeat back.
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  int delay_ms = 0;              // wait this long before answering
  bool close_delimited = false;  // no Content-Length: the body ends when the connection does

  static StubReply text(std::string text);
  static StubReply tool_calls(std::vector<StubToolCall> calls, std::string preface = "");
  static StubReply plan(Value input, std::string id = "toolu_plan");
  static StubReply refused(std::string text = "I can't help with that.");
  static StubReply garbage(std::string body = "this is not json {");
  static StubReply overloaded(int status = 529, int retry_after_s = 0);
  static StubReply raw(int status, std::string body);
  static StubReply redirect(std::string location);
  static StubReply huge(size_t bytes);
  static StubReply echo(int status);

  StubReply delayed(int ms) &&;
  StubReply without_length() &&;
};

// A script line of the stub-model executable, e.g. {"tool_calls": [...]},
// {"text": "..."}, {"plan": {...}}, {"refusal": "..."}, {"garbage": "..."},
// {"status": 529, "retry_after": 1}, {"status": 200, "body": "..."},
// {"redirect": URL}, {"huge": BYTES}, {"echo": STATUS}; each may add "delay_ms".
vesk::Result<StubReply> reply_from_json(const Value& line);

struct StubRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  vesk::Result<Value> json() const;
  Value to_json() const;
};

class StubModelServer {
 public:
  static vesk::Result<std::unique_ptr<StubModelServer>> start(StubWire wire);
  ~StubModelServer();
  StubModelServer(const StubModelServer&) = delete;
  StubModelServer& operator=(const StubModelServer&) = delete;

  uint16_t port() const { return port_; }
  StubWire wire() const { return wire_; }
  // http://127.0.0.1:{port}{path}; the path defaults to the style's usual one.
  std::string url(std::string_view path = {}) const;

  void push(StubReply reply);
  void script(std::vector<StubReply> replies);
  // Drops the replies not sent yet.
  void clear_replies();
  // Called with every request once it is read (the executable records them).
  void on_request(std::function<void(const StubRequest&)> hook);

  std::vector<StubRequest> requests() const;
  size_t request_count() const;

  // Ends the thread; pending delays end at once. Also done by the destructor.
  void stop();

 private:
  StubModelServer(StubWire wire, int listen_fd, int wake_read, int wake_write, uint16_t port);
  void run();
  void serve(int fd);
  std::string render(const StubReply& reply, const StubRequest& request);

  StubWire wire_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  uint16_t port_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::deque<StubReply> replies_;
  std::vector<StubRequest> received_;
  std::function<void(const StubRequest&)> hook_;
  uint64_t served_ = 0;
  std::thread thread_;
};

}  // namespace vesk_test
