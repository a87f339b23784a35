#pragma once
// Whole-process test helpers: a temporary directory, the real vesk-room on a
// socket inside it (with its script and its log of received frames), and
// running vesk-agent or any other program with a bounded wait.
//
// The binaries are found under VESK_BUILD_DIR (set by the test runner), else
// under the build directory compiled in.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk_e2e {

using Json = nlohmann::ordered_json;

std::string build_dir();
std::string vesk_room_bin();
std::string vesk_agent_bin();

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes. Its path is short: socket paths are bounded.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

struct RoomOptions {
  std::optional<Json> script;            // written to a file and given as --script
  std::optional<std::string> markdown;   // written to a file and given as --document
  std::optional<std::string> workspace;  // --workspace (with --document)
  std::optional<std::string> app;        // --app (with --document)
  std::optional<std::string> record;     // --record (with --document)
  std::vector<std::string> extra_args;

  static RoomOptions with_script(Json script) {
    RoomOptions o;
    o.script = std::move(script);
    return o;
  }
  static RoomOptions with_args(std::vector<std::string> args) {
    RoomOptions o;
    o.extra_args = std::move(args);
    return o;
  }
};

// The real vesk-room, listening on a socket in its own temporary directory.
class RoomProcess {
 public:
  explicit RoomProcess(RoomOptions options = {});
  ~RoomProcess();  // SIGTERM, then SIGKILL if it does not go
  RoomProcess(const RoomProcess&) = delete;
  RoomProcess& operator=(const RoomProcess&) = delete;

  // False when the process did not come up; `failure()` says why.
  bool started() const { return started_; }
  const std::string& failure() const { return failure_; }
  const std::string& socket_path() const { return socket_; }
  const TempDir& dir() const { return dir_; }

  // Every line of the log so far, parsed.
  std::vector<Json> log() const;
  // The frames received from one participant (hello and joins included), in order.
  std::vector<Json> received_from(const std::string& participant) const;
  // The kinds of the messages received from one participant, without the
  // connection's own frames (Hello, JoinRoute).
  std::vector<std::string> message_kinds_from(const std::string& participant) const;
  // Waits until `done` holds for the log (at most `timeout`).
  bool wait_for_log(const std::function<bool(const std::vector<Json>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `participant` has sent `count` messages of kind `kind`.
  bool wait_for_kind(const std::string& participant, const std::string& kind, size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // What vesk-room printed on standard output and standard error so far.
  std::string output() const;
  std::string errors() const;
  // Stops the process (SIGTERM) and gives its exit status.
  int stop();

 private:
  TempDir dir_;
  std::string socket_;
  std::string log_;
  int pid_ = -1;
  bool started_ = false;
  std::string failure_;
};

struct ProcessResult {
  int exit_status = -1;  // -1: it had to be killed
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after `timeout`), with extra environment
// variables and descriptors kept open for it (others are closed on exec).
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60),
                          const std::vector<int>& inherit_fds = {});
ProcessResult run_agent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        const std::vector<int>& inherit_fds = {});

// A program left running while the test goes on (a participant that stays
// in the room), stopped with SIGTERM (SIGKILL if it does not go) when asked
// or when the object goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  std::string out() const;
  std::string err() const;
  // Its exit status once stopped (-1 when it had to be killed).
  int stop();

 private:
  TempDir dir_;
  int pid_ = -1;
};
// vesk-agent with these arguments, in the background.
std::unique_ptr<BackgroundProcess> start_agent(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& env = {});

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vesk_e2e
