/*
 * Starts programs as child processes with their output sent to files in a temporary directory, and
 * watches them by rereading those files until a condition holds or time runs out. Launches go
 * through spawn and endings mostly through wait_exit; the one-shot runner, the background process
 * and the room differ in when they wait. The room also writes a log with one JSON value per line,
 * which the query methods parse afresh on each call. A process has to be stopped before its
 * directory goes, which the destructors see to.
 */
#include "tests/e2e/harness.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk_e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string build_dir() {
  // A variable that is set but empty counts as unset and falls through to the compiled-in
  // directory, or to the current one.
  if (const char* d = std::getenv("VESK_BUILD_DIR"); d && *d) return d;
#ifdef VESK_BUILD_DIR_FALLBACK
  return VESK_BUILD_DIR_FALLBACK;
#else
  return ".";
#endif
}

std::string vesk_room_bin() { return build_dir() + "/tools/vesk-room/vesk-room"; }
std::string vesk_agent_bin() { return build_dir() + "/apps/agent/vesk-agent"; }

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vesk-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with its own
  // terminating zero. The finished name is then read back from that buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which matters because an
  // exception leaving a destructor ends the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary);
  out << content;
}

// A file that does not exist yet reads as an empty string, so callers can poll for output before
// the child has created it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last sleep.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// Starts argv with stdout and stderr going to files; the child dies with us.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& out_path, const std::string& err_path, const std::vector<int>& inherit_fds) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Inherited variables that the caller overrides are dropped here, so the child gets one entry
    // for such a key and not two with an unclear winner.
    if (!env.count(key)) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays borrow pointers from argv and envs, so neither may change from here on. They are
  // built before the fork to spare the child any allocation, which could hang if another thread
  // held the heap lock at that moment.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  // Taken before the fork so that the child can compare. If the parent dies before prctl takes
  // effect, no death signal would come, but getppid then gives another process and the child
  // leaves by itself.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || err < 0) ::_exit(127);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Standard input reads as end of file, so a child that reads it cannot hang on the terminal of
  // the test run.
  int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) ::dup2(devnull, 0);
  // Descriptor flags belong to each process's own table, so clearing close-on-exec here leaves the
  // parent's descriptors as they were. Numbers that are not open are skipped.
  for (int fd : inherit_fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  ::execve(cargv[0], cargv.data(), cenv.data());
  ::_exit(127);
}

// The exit status, -1 when it had to be killed after `timeout`.
int wait_exit(int pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Death by signal is folded into the status as in a shell: SIGTERM, number 15, gives 143. A
    // status of 127 can mean that the child failed before or at execve.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    // SIGKILL cannot be caught, so the blocking waitpid that follows returns soon and leaves no
    // zombie.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds timeout, const std::vector<int>& inherit_fds) {
  // Output goes to files and not pipes, so a child that prints a lot never blocks on a full pipe
  // while the parent waits. Both files must be read before this directory is destroyed on return.
  TempDir dir;
  int pid = spawn(argv, env, dir.file("out"), dir.file("err"), inherit_fds);
  ProcessResult r;
  r.exit_status = wait_exit(pid, timeout);
  r.out = read_file(dir.file("out"));
  r.err = read_file(dir.file("err"));
  return r;
}

ProcessResult run_agent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        std::chrono::milliseconds timeout, const std::vector<int>& inherit_fds) {
  std::vector<std::string> argv{vesk_agent_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env, timeout, inherit_fds);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env) {
  pid_ = spawn(argv, env, dir_.file("out"), dir_.file("err"), {});
}

// The body runs before the members are destroyed, so the process has ended by the time dir_
// removes the files it writes to.
BackgroundProcess::~BackgroundProcess() { stop(); }

std::string BackgroundProcess::out() const { return read_file(dir_.file("out")); }
std::string BackgroundProcess::err() const { return read_file(dir_.file("err")); }

int BackgroundProcess::stop() {
  // Makes a second call harmless, as when a test stops the process and the destructor follows. It
  // also keeps -1 away from kill, where it would address every process the user may signal.
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = wait_exit(pid_, std::chrono::seconds(10));
  pid_ = -1;
  return status;
}

std::unique_ptr<BackgroundProcess> start_agent(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{vesk_agent_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<BackgroundProcess>(argv, env);
}

RoomProcess::RoomProcess(RoomOptions options) {
  socket_ = dir_.file("room.sock");
  log_ = dir_.file("room.log");
  std::vector<std::string> argv{vesk_room_bin(), "--socket", socket_, "--log", log_};
  if (options.script) {
    dir_.write("script.json", options.script->dump(2));
    argv.insert(argv.end(), {"--script", dir_.file("script.json")});
  }
  if (options.markdown) {
    dir_.write("document.md", *options.markdown);
    argv.insert(argv.end(), {"--document", dir_.file("document.md")});
  }
  if (options.workspace) argv.insert(argv.end(), {"--workspace", *options.workspace});
  if (options.app) argv.insert(argv.end(), {"--app", *options.app});
  if (options.record) argv.insert(argv.end(), {"--record", *options.record});
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  pid_ = spawn(argv, {}, dir_.file("room.out"), dir_.file("room.err"), {});
  // The wait ends on either the listening line or the early death of the process, so a bad
  // argument fails at once instead of after 20 seconds.
  started_ = eventually(
      [&] {
        if (output().find("vesk-room listening on") != std::string::npos) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          // The child has been reaped here, so its number may be reused; forgetting it keeps stop
          // from signalling a stranger. It also tells the check below that this true meant an
          // exit, not a start.
          pid_ = -1;
          return true;
        }
        return false;
      },
      std::chrono::seconds(20));
  // After a timeout pid_ is still set, so the destructor ends the process that never got ready.
  if (pid_ < 0 || !started_) {
    started_ = false;
    failure_ = "vesk-room did not start: " + errors();
  }
}

RoomProcess::~RoomProcess() { stop(); }

int RoomProcess::stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = wait_exit(pid_, std::chrono::seconds(10));
  pid_ = -1;
  return status;
}

std::string RoomProcess::output() const { return read_file(dir_.file("room.out")); }
std::string RoomProcess::errors() const { return read_file(dir_.file("room.err")); }

std::vector<Json> RoomProcess::log() const {
  std::vector<Json> out;
  std::istringstream in(read_file(log_));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Parsing without exceptions yields a discarded value for bad input. The room may be in the
    // middle of writing its last line, which is then skipped and picked up whole by a later call.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<Json> RoomProcess::received_from(const std::string& participant) const {
  std::vector<Json> out;
  // log() returns a fresh vector that lives as long as the loop, so moving frames out of it costs
  // no other caller anything.
  for (Json& j : log())
    if (j.contains("from") && j["from"].value("participant", "") == participant) out.push_back(std::move(j));
  return out;
}

std::vector<std::string> RoomProcess::message_kinds_from(const std::string& participant) const {
  std::vector<std::string> out;
  for (const Json& j : received_from(participant)) {
    std::string kind = j.value("kind", "");
    if (kind != "Hello" && kind != "JoinRoute") out.push_back(kind);
  }
  return out;
}

bool RoomProcess::wait_for_log(const std::function<bool(const std::vector<Json>&)>& done,
                               std::chrono::milliseconds timeout) const {
  // The log is read and parsed again for each poll, so the condition sees the whole history and
  // not just new lines.
  return eventually([&] { return done(log()); }, timeout);
}

bool RoomProcess::wait_for_kind(const std::string& participant, const std::string& kind, size_t count,
                                std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        size_t n = 0;
        // The comparison adds 0 or 1. Since the test is "at least", extra messages do not make the
        // wait miss its moment, and frames such as Hello can be waited for too.
        for (const Json& j : received_from(participant)) n += j.value("kind", "") == kind;
        return n >= count;
      },
      timeout);
}

}  // namespace vesk_e2e
