// The whole processes beside rooms of real size: starts vesk-room holding a
// word-processor document, a photo library and a chat made from generated
// fixtures, starts vesk-agent on it, and has a person type instructions into
// the document (a table, a favourite, a post), as the person's own
// participant would send them. Prints one JSON line per run and one for the
// whole: start times, instruction-to-answer times, CPU and peak memory.
//
// An instruction's time runs from the change that brings it (the person
// types the words, then the agent's name in front of them, which is when the
// paragraph becomes an instruction) to the last change of the agent's answer
// that reaches the person: in the document, the library's route or the
// chat's route, whichever comes last. The agent runs with a settle time of
// 1 ms, so the rest it leaves a paragraph being typed (800 ms without one)
// is not counted as what the instruction costs.
//
// The agent's start runs from its start to when it stops working on the
// documents it received (its CPU time still for half a second); the
// instructions come after that.
//
// Usage: room-bench --bin BUILD_DIR --photos N --messages M [--channels C]
//                   [--runs R] [--fixtures DIR] [--settle-ms MS] [--agent-arg ARG]...
//                   [--agent-wrap "CMD ARGS"]

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/agent/session/messages.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/collab/socket.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr const char* kWorkspace = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kWordProcessor = "zz.vesk.word-processor";
constexpr const char* kPhotos = "zz.vesk.photos";
constexpr const char* kChat = "zz.vesk.chat";

// The processes started and not yet stopped, ended on the way out.
std::vector<pid_t> running_children;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "room-bench: %s\n", why.c_str());
  for (pid_t pid : running_children) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::exit(1);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A child process whose standard output and error go to files.
struct Child {
  pid_t pid = -1;
  std::string out, err;
  Clock::time_point started;

  static Child start(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                     const std::map<std::string, std::string>& env = {}) {
    Child c;
    c.out = out;
    c.err = err;
    // Opened (and emptied) here, so nothing of an earlier run is read as this one's.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0 || e < 0) die("cannot write " + out);
    c.started = Clock::now();
    c.pid = ::fork();
    if (c.pid < 0) die("fork failed");
    if (c.pid == 0) {
      ::dup2(o, 1);
      ::dup2(e, 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      std::_Exit(127);
    }
    ::close(o);
    ::close(e);
    running_children.push_back(c.pid);
    return c;
  }

  bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // Peak resident memory (VmHWM) in kB.
  long peak_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  // User and system CPU so far, in seconds.
  double cpu_s() const {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) {
        stime = std::atol(f.c_str());
        break;
      }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  void stop() {
    if (pid <= 0) return;
    std::erase(running_children, pid);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Waits until `file` holds `count` lines containing `needle`.
bool wait_for_lines(const Child& c, const std::string& file, const std::string& needle, size_t count,
                    std::chrono::seconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    const std::string text = read_file(file);
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    if (n >= count) return true;
    if (!c.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

vesk_collab::CollaborationManager connect(const std::string& socket, const std::string& id, const std::string& app) {
  auto fd = vesk_collab::connect_unix(socket);
  if (!fd) die("connect: " + fd.error().display());
  vesk_collab::ClientOptions options;
  options.max_frame_bytes = size_t{64} << 20;
  auto m = vesk_collab::CollaborationManager::for_route_from(
      vesk_collab::CollabSource::socket(*fd), app, *vesk::Uuid::parse(kWorkspace), std::nullopt, id, "app", options);
  if (!m) die("join: " + m.error().display());
  return std::move(m).value();
}

struct Instruction {
  std::string kind;   // table, favourite, post
  std::string words;  // typed before the agent's name goes in front
  std::string slot;   // the paragraph it is typed over
  const char* route;  // where the answer's application change goes (none: the document)
};

// The person: reads the document vesk-room holds, and writes in it.
class Person {
 public:
  explicit Person(const std::string& socket)
      : doc_m_(connect(socket, "person", kWordProcessor)), photos_m_(connect(socket, "person-photos", kPhotos)),
        chat_m_(connect(socket, "person-chat", kChat)) {
    (void)doc_m_.send_to_route(vesk_collab::Route{kWordProcessor, std::nullopt, *vesk::Uuid::parse(kWorkspace)},
                               vesk_agent::messages::request_document());
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!doc_ && Clock::now() < until) {
      for (const vesk_collab::CollabEvent& e : doc_m_.poll()) {
        const auto* d = e.get<vesk_collab::DocumentEvent>();
        if (!d || doc_ || e.from.participant_id != "vesk-room" || d->form != 0) continue;
        auto loaded = crdt::Document::load(d->bytes);
        if (loaded && qdoc::model::open(*loaded)) doc_ = std::move(loaded).value();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!doc_) die("the person got no document");
    doc_->set_actor(crdt::ActorId("person"));
    (void)doc_->save_incremental();
  }

  // Types the instruction's words over its slot a word at a time, then the
  // agent's name in front; gives the milliseconds from that last change to
  // the last change of the answer.
  double instruct(const Instruction& in, Json& detail) {
    const std::string block = block_with_text(in.slot);
    if (block.empty()) die("no paragraph \"" + in.slot + "\" to type over");
    set_text(block, "");
    std::string typed;
    std::istringstream words(in.words);
    for (std::string w; words >> w;) {
      typed += (typed.empty() ? "" : " ") + w;
      set_text(block, typed);
      settle(std::chrono::milliseconds(40));
    }
    settle(std::chrono::milliseconds(300));
    const Clock::time_point sent = Clock::now();
    set_text(block, "Vadade: " + typed);
    // Done once the agent took the instruction out of its paragraph and, for
    // another application, sent that application a change; the answer's last
    // change is the last one heard before a quiet half second.
    std::optional<Clock::time_point> last, last_app;
    size_t changes = 0;
    const auto until = sent + std::chrono::seconds(60);
    while (Clock::now() < until) {
      bool heard = false;
      for (auto* m : {&doc_m_, &photos_m_, &chat_m_}) {
        for (const vesk_collab::CollabEvent& e : m->poll()) {
          const auto* d = e.get<vesk_collab::DocumentEvent>();
          if (!d || e.from.participant_id != "Vadade" || d->form != 1) continue;
          last = Clock::now();
          heard = true;
          ++changes;
          if (m == &doc_m_) {
            (void)doc_->load_incremental(d->bytes);
          } else {
            last_app = last;
          }
        }
      }
      const bool answered = text_of(block) != "Vadade: " + typed && (!in.route || last_app);
      if (answered && !heard && last && Clock::now() - *last > std::chrono::milliseconds(500)) break;
      if (!heard) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    (void)doc_->save_incremental();
    detail["changes"] = changes;
    if (!last || (in.route && !last_app)) return -1;
    return std::chrono::duration<double, std::milli>(*last - sent).count();
  }

 private:
  void settle(std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      for (auto* m : {&doc_m_, &photos_m_, &chat_m_})
        for (const vesk_collab::CollabEvent& e : m->poll()) {
          const auto* ev = e.get<vesk_collab::DocumentEvent>();
          if (m == &doc_m_ && ev && ev->form == 1 && e.from.participant_id == "Vadade")
            (void)doc_->load_incremental(ev->bytes);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string block_with_text(const std::string& text) const {
    auto model = qdoc::model::open(*doc_);
    auto tree = model ? qdoc::model::materialize(*doc_, *model)
                      : decltype(qdoc::model::materialize(*doc_, *model))(vesk::Error("no model"));
    if (!tree) return "";
    for (const auto& b : tree->body)
      if (b.text == text) return b.id;
    return "";
  }

  std::string text_of(const std::string& block) const {
    auto model = qdoc::model::open(*doc_);
    if (!model) return "";
    auto t = qdoc::model::block_text(*doc_, *model, block);
    return t ? *t : std::string();
  }

  void set_text(const std::string& block, const std::string& text) {
    auto model = qdoc::model::open(*doc_);
    if (!model) die("the document lost its model");
    {
      qdoc::DocMut mut(*doc_, *model, qdoc::IdGen(doc_->actor().to_hex_string()));
      auto old = qdoc::model::block_text(*doc_, *model, block);
      if (!old) die("the paragraph went");
      uint64_t n = 0;
      for (unsigned char c : *old) n += (c & 0xC0) != 0x80;
      if (!mut.splice_text(block, 0, n, text)) die("the paragraph did not take the text");
    }
    qdoc::history::commit_stamped(*doc_);
    (void)doc_m_.send(vesk_agent::messages::incremental_changes(doc_->save_incremental()));
    (void)doc_m_.flush(vesk::millis(1000));
  }

  vesk_collab::CollaborationManager doc_m_, photos_m_, chat_m_;
  std::optional<crdt::Document> doc_;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double rounded(double v) { return static_cast<double>(static_cast<long>(v * 10 + (v < 0 ? -0.5 : 0.5))) / 10; }

}  // namespace

int main(int argc, char** argv) {
  std::string bin, fixtures = "/tmp/vesk-room-bench", settle_ms = "1";
  long photos = 2000, messages = 10000, channels = 50, runs = 3;
  std::vector<std::string> agent_args, agent_wrap;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--bin") bin = value();
    else if (a == "--photos") photos = std::atol(value().c_str());
    else if (a == "--messages") messages = std::atol(value().c_str());
    else if (a == "--channels") channels = std::atol(value().c_str());
    else if (a == "--runs") runs = std::atol(value().c_str());
    else if (a == "--fixtures") fixtures = value();
    else if (a == "--agent-arg") agent_args.push_back(value());
    // An agent built before settle times meant a typing rest takes 0 for none.
    else if (a == "--settle-ms") settle_ms = value();
    else if (a == "--agent-wrap") {
      // A profiler to start the agent under ("perf record -g -o FILE"), word by word.
      std::istringstream words(value());
      for (std::string w; words >> w;) agent_wrap.push_back(w);
    } else
      die("unknown option " + a + " (--bin DIR --photos N --messages M [--channels C] [--runs R] [--fixtures DIR])");
  }
  if (bin.empty()) die("--bin BUILD_DIR is required");
  if (channels < 1 || runs < 1) die("at least one channel and one run");
  const std::string source_dir = VESK_SOURCE_DIR;
  const std::string room_bin = bin + "/tools/vesk-room/vesk-room", agent_bin = bin + "/apps/agent/vesk-agent";
  ::mkdir(fixtures.c_str(), 0755);

  // The fixtures, made once per size and kept.
  const std::string photo_fixture = fixtures + "/photos-" + std::to_string(photos) + ".json";
  const std::string chat_fixture =
      fixtures + "/chat-" + std::to_string(channels) + "-" + std::to_string(messages) + ".json";
  if (!exists(photo_fixture) &&
      std::system(("python3 " + source_dir + "/bench/make-photo-fixture.py " + std::to_string(photos) + " > " +
                   photo_fixture + ".part && mv " + photo_fixture + ".part " + photo_fixture)
                      .c_str()) != 0)
    die("the photo fixture was not made");
  if (!exists(chat_fixture) && std::system(("python3 " + source_dir + "/bench/make-chat-fixture.py " +
                                            std::to_string(channels) + " " + std::to_string(messages) + " > " +
                                            chat_fixture + ".part && mv " + chat_fixture + ".part " + chat_fixture)
                                               .c_str()) != 0)
    die("the chat fixture was not made");
  // The fixtures are shared between runs of the bench; what one run writes
  // (the note, the socket, the processes' output) is its own, so that two
  // benches over one fixture directory do not meet on one socket.
  const std::string dir = fixtures + "/run-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  const std::string notes = dir + "/notes.md";
  {
    std::ofstream out(notes);
    out << "# Team day\n\n- apples\n- pears\n- plums\n\nslot one\n\nslot two\n\nslot three\n";
  }

  const std::vector<Instruction> instructions = {
      {"table", "turn the bullets into a table", "", nullptr},
      {"favourite", "mark IMG_000001.jpg as a favorite", "", kPhotos},
      {"post", "post \"Hello team, the room is booked\" in general", "", kChat},
  };
  const char* slots[] = {"slot one", "slot two", "slot three"};

  std::map<std::string, std::vector<double>> times, firsts;
  std::vector<double> room_start, agent_start, agent_cpu, room_cpu;
  std::vector<long> agent_peak, room_peak;
  const std::string socket = dir + "/room.sock";
  for (long r = 0; r < runs; ++r) {
    ::unlink(socket.c_str());
    Child room =
        Child::start({room_bin, "--socket", socket, "--document", notes, "--peer-document", "photos=" + photo_fixture,
                      "--peer-document", "chat=" + chat_fixture, "--workspace", kWorkspace},
                     dir + "/room.out", dir + "/room.err");
    if (!wait_for_lines(room, room.out, "vesk-room listening", 1, std::chrono::seconds(600)))
      die("vesk-room did not start: " + read_file(room.err));
    const double room_ms = ms_since(room.started);
    const long room_start_kb = room.peak_kb();

    std::vector<std::string> agent_argv = agent_wrap;
    agent_argv.insert(agent_argv.end(), {agent_bin, "--endpoint", socket, "--workspace", kWorkspace, "--no-model",
                                         "--pace-ms", "0", "--settle-ms", settle_ms});
    agent_argv.insert(agent_argv.end(), agent_args.begin(), agent_args.end());
    Child agent = Child::start(agent_argv, dir + "/agent.out", dir + "/agent.err", {{"VESK_LOG", "info"}});
    const bool joined = wait_for_lines(agent, agent.err, "received the document", 1, std::chrono::seconds(300)) &&
                        wait_for_lines(agent, agent.err, "document joined the room", 2, std::chrono::seconds(300));
    const double agent_ms = ms_since(agent.started);
    Json line{{"run", r + 1},
              {"photos", photos},
              {"messages", messages},
              {"channels", channels},
              {"room_start_ms", rounded(room_ms)},
              {"room_start_peak_mb", room_start_kb / 1024},
              {"agent_joined", joined}};
    if (joined) {
      // Ready once it stops working on what it received: its CPU time still
      // for half a second.
      double cpu = agent.cpu_s();
      Clock::time_point moved = Clock::now();
      while (Clock::now() - moved < std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const double now = agent.cpu_s(); now != cpu) {
          cpu = now;
          moved = Clock::now();
        }
      }
      const double ready_ms = std::chrono::duration<double, std::milli>(moved - agent.started).count();
      line["agent_documents_ms"] = rounded(agent_ms);
      line["agent_start_ms"] = rounded(ready_ms);
      agent_start.push_back(ready_ms);
      Person person(socket);
      Json answers = Json::object();
      for (size_t k = 0; k < instructions.size(); ++k) {
        // Each run begins with another kind, so each is measured as the
        // first instruction after the agent joined.
        Instruction in = instructions[(k + static_cast<size_t>(r)) % instructions.size()];
        in.slot = slots[k];
        Json detail;
        const double ms = person.instruct(in, detail);
        answers[in.kind] = {
            {"ms", ms < 0 ? Json(nullptr) : Json(rounded(ms))}, {"first", k == 0}, {"changes", detail["changes"]}};
        if (ms >= 0) {
          times[in.kind].push_back(ms);
          if (k == 0) firsts[in.kind].push_back(ms);
        }
      }
      line["answers"] = answers;
    }
    line["agent_cpu_s"] = std::round(agent.cpu_s() * 100) / 100;
    line["agent_peak_mb"] = agent.peak_kb() / 1024;
    line["room_cpu_s"] = std::round(room.cpu_s() * 100) / 100;
    line["room_peak_mb"] = room.peak_kb() / 1024;
    agent_cpu.push_back(agent.cpu_s());
    agent_peak.push_back(agent.peak_kb() / 1024);
    room_cpu.push_back(room.cpu_s());
    room_peak.push_back(room.peak_kb() / 1024);
    room_start.push_back(room_ms);
    agent.stop();
    room.stop();
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
  }
  Json summary{{"summary", true},
               {"photos", photos},
               {"messages", messages},
               {"channels", channels},
               {"runs", runs},
               {"room_start_ms", rounded(median(room_start))},
               {"agent_start_ms", rounded(median(agent_start))}};
  for (const auto& in : instructions) {
    summary[in.kind + "_ms"] = rounded(median(times[in.kind]));
    summary[in.kind + "_first_ms"] = rounded(median(firsts[in.kind]));
  }
  summary["agent_cpu_s"] = std::round(median(agent_cpu) * 100) / 100;
  summary["agent_peak_mb"] = *std::max_element(agent_peak.begin(), agent_peak.end());
  summary["room_cpu_s"] = std::round(median(room_cpu) * 100) / 100;
  summary["room_peak_mb"] = *std::max_element(room_peak.begin(), room_peak.end());
  summary["load"] = [] {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? std::round(l[0] * 100) / 100 : -1.0;
  }();
  std::printf("%s\n", summary.dump().c_str());
  return 0;
}
