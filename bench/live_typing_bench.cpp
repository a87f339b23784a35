// How soon an instruction typed live is carried out: the real vesk-room
// holding a page, the real vesk-agent (keyword planner, default options
// unless a case says otherwise), and a person typing "Vadade: insert a page
// break" into a new paragraph as a person does, each key or piece its own
// change. For each case one JSON line: from the person's last key to the
// page break reaching the person's copy of the document, and to the
// instruction's paragraph gone from it, in milliseconds.
//
// Usage: live-typing-bench [RUNS [VESK_ROOM VESK_AGENT]]  (the binaries of
// this build directory by default)

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/agent/session/messages.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/collab/socket.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Measures, for four typing patterns, the delay between a typed instruction and its visible
// effect. main makes one temporary directory and calls run() per round and case; run() starts the
// room, then the agent, then joins as Person, waiting at each stage for the one before. Person
// merges what others send into its own document through take_in() and publishes its own edits
// through send(). Both finish with save_incremental(), which marks what has already been handled,
// so each edit must be sent before the next take_in(). The processes talk over one socket, and
// readiness is read from their log files.
constexpr const char* kWorkspace = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kWordProcessor = "zz.vesk.word-processor";

// A file that can't be opened gives an empty string, so run() can poll a log its child has not
// created yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tries done() before looking at the clock, so it runs at least once and a slow try can overrun
// the timeout. The 1 ms sleep plus the time of one try is the resolution of the measured times.
template <class Done>
bool eventually(Done done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A program running until the object goes, its standard error in a file.
class Process {
 public:
  // The parent returns at once; the rest runs in the child. The parent-death signal matters
  // because std::exit, used on the failure paths, skips the destructors of locals such as room and
  // agent.
  Process(std::vector<std::string> argv, const std::string& err_path, const std::vector<std::string>& env = {}) {
    pid_ = ::fork();
    // A failed fork also returns here with -1, which the destructor ignores; run() then notices it
    // as a start-up timeout.
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDWR);
    // _exit leaves without running the parent's exit handlers or flushing its copied stdio
    // buffers.
    if (err < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(err, 1);
    ::dup2(err, 2);
    // putenv keeps the pointer instead of copying; env outlives it, since execv replaces the
    // process first.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ~Process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting for the exit leaves no zombie, and means the next case starts only when this process
    // is gone.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

 private:
  pid_t pid_ = -1;
};

// The person at the word processor: its own copy of the document vesk-room
// holds, kept up to date with what the room sends.
class Person {
 public:
  explicit Person(const std::string& socket) {
    auto fd = vesk_collab::connect_unix(socket);
    // The comma expression prints the message, then yields 2 as the exit status.
    if (!fd) std::exit((std::fprintf(stderr, "no room at %s\n", socket.c_str()), 2));
    auto m = vesk_collab::CollaborationManager::for_route_from(vesk_collab::CollabSource::socket(*fd), kWordProcessor,
                                                               workspace(), std::nullopt, "ann", "app");
    if (!m) std::exit((std::fprintf(stderr, "could not join: %s\n", m.error().display().c_str()), 2));
    manager_.emplace(std::move(m).value());
    (void)manager_->send_to_route(vesk_collab::Route{kWordProcessor, std::nullopt, workspace()},
                                  vesk_agent::messages::request_document());
    bool got = eventually(
        [&] {
          for (const vesk_collab::CollabEvent& e : manager_->poll()) {
            const auto* d = e.get<vesk_collab::DocumentEvent>();
            // Takes only the first usable document from the room; one that fails to load or open
            // is passed over and the wait goes on.
            if (!d || e.from.participant_id != "vesk-room" || doc_) continue;
            auto loaded = crdt::Document::load(d->bytes);
            if (loaded && qdoc::model::open(*loaded)) doc_ = std::move(loaded).value();
          }
          return doc_.has_value();
        },
        milliseconds(20000));
    if (!got) std::exit((std::fprintf(stderr, "vesk-room sent no document\n"), 2));
    doc_->set_actor(crdt::ActorId("ann"));
    (void)doc_->save_incremental();
  }

  // Appends an empty paragraph after the last block and returns its id. The document needs at
  // least one block, which the page written by run() provides. The inner scope ends the DocMut
  // before send() commits.
  std::string new_paragraph() {
    auto model = qdoc::model::open(*doc_);
    auto order = qdoc::model::blocks_in_order(*doc_, *model);
    std::string id;
    {
      qdoc::DocMut mut(*doc_, *model, qdoc::IdGen(doc_->actor().to_hex_string()));
      id = mut.insert_block(order->back(), "paragraph").value();
    }
    send();
    return id;
  }
  // Appends each piece at the current end of the block, re-read after merging others' changes.
  // "Vadade: ins" goes in at 0, "ert a pa" at 11 and "ge break" at 19. The gap falls only between
  // pieces, so 27 keys at 80 ms wait 26 times, 2080 ms in all, plus the work of each edit.
  void type(const std::string& block, const std::vector<std::string>& pieces, milliseconds gap) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      take_in();
      auto model = qdoc::model::open(*doc_);
      auto now = qdoc::model::block_text(*doc_, *model, block);
      // Once the block has gone there is nowhere to type, so the remaining pieces are dropped.
      if (!now) return;
      {
        qdoc::DocMut mut(*doc_, *model, qdoc::IdGen(doc_->actor().to_hex_string()));
        (void)mut.splice_text(block, vesk::text::char_count(*now), 0, pieces[i]);
      }
      send();
    }
  }
  // Merges received changes, then discards the incremental save so that the next send() does not
  // send them back. An own edit not yet sent would be discarded with them.
  void take_in() {
    for (const vesk_collab::CollabEvent& e : manager_->poll()) {
      auto mutation = e.document_mutation();
      if (!mutation || !mutation->has_value()) continue;
      if (const auto* changes = std::get_if<vesk_collab::Changes>(&**mutation))
        (void)doc_->load_incremental(changes->bytes);
    }
    (void)doc_->save_incremental();
  }
  bool has_block(const std::string& block) const {
    auto model = qdoc::model::open(*doc_);
    return model && qdoc::model::block_text(*doc_, *model, block).has_value();
  }
  // A page break is a true page_break_before attribute on a body block, not a block of its own.
  // The starting page has none, so the first one seen comes from the answer.
  bool has_page_break() const {
    auto model = qdoc::model::open(*doc_);
    if (!model) return false;
    auto tree = qdoc::model::materialize(*doc_, *model);
    if (!tree) return false;
    for (const qdoc::model::Block& b : tree->body)
      if (const qdoc::AttrValue* brk = b.attr("page_break_before"); brk && brk->as_bool() && *brk->as_bool())
        return true;
    return false;
  }

 private:
  static vesk::Uuid workspace() { return *vesk::Uuid::parse(kWorkspace); }
  // Commits first, so that the incremental save holds the edit just made.
  void send() {
    qdoc::history::commit_stamped(*doc_);
    (void)manager_->send(vesk_agent::messages::incremental_changes(doc_->save_incremental()));
  }

  std::optional<vesk_collab::CollaborationManager> manager_;
  std::optional<crdt::Document> doc_;
};

// The agent_args come after the fixed arguments in run(), and the pieces joined together form the
// whole instruction.
struct Case {
  const char* name;
  std::vector<std::string> agent_args;
  std::vector<std::string> pieces;
  milliseconds gap;
};

// Makes one piece per byte, so the text must be ASCII; a multi-byte character would be split into
// invalid pieces.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Locals are destroyed in reverse order: the person leaves first, then the agent is stopped, then
// the room.
void run(const Case& c, const std::string& room_bin, const std::string& agent_bin, const fs::path& dir) {
  const std::string socket = (dir / "room.sock").string();
  // Nothing of the run before may answer for this one.
  for (const char* left : {"room.sock", "room.err", "agent.err"}) fs::remove(dir / left);
  {
    // The inner scope closes both streams, so the files are complete before a child reads them.
    std::ofstream page(dir / "page.md");
    page << "# Plans\n\nThe team meets on Monday.\n";
    std::ofstream providers(dir / "providers.json");
    providers << R"({"version": 1, "profiles": []})";
  }
  Process room({room_bin, "--socket", socket, "--document", (dir / "page.md").string(), "--workspace", kWorkspace},
               (dir / "room.err").string());
  if (!eventually([&] { return read_file((dir / "room.err").string()).find("listening") != std::string::npos; },
                  milliseconds(20000)))
    std::exit((std::fprintf(stderr, "vesk-room did not start\n"), 2));
  std::vector<std::string> args = {agent_bin, "--workspace", kWorkspace, "--endpoint", socket, "--no-model"};
  args.insert(args.end(), c.agent_args.begin(), c.agent_args.end());
  Process agent(args, (dir / "agent.err").string(), {"VESK_PROVIDER_CONFIG=" + (dir / "providers.json").string()});
  // Typing starts only after the agent holds the document, which keeps its start-up out of the
  // measured time.
  if (!eventually(
          [&] { return read_file((dir / "agent.err").string()).find("received the document") != std::string::npos; },
          milliseconds(20000)))
    std::exit((std::fprintf(stderr, "the agent did not join\n"), 2));

  Person person(socket);
  const std::string paragraph = person.new_paragraph();
  person.type(paragraph, c.pieces, c.gap);
  // Taken after the last piece has been sent, as type() does not sleep after it.
  const Clock::time_point last_key = Clock::now();
  std::optional<Clock::time_point> page_break, gone;
  // Each time is recorded at its first sighting, as the two effects may arrive together or in
  // either order. The result is ignored: an effect not seen within 20 seconds is printed as -1, so
  // a break after 850 ms with the paragraph still there gives 850 and -1.
  eventually(
      [&] {
        person.take_in();
        if (!page_break && person.has_page_break()) page_break = Clock::now();
        if (!gone && !person.has_block(paragraph)) gone = Clock::now();
        return page_break && gone;
      },
      milliseconds(20000));
  // The case name is printed unescaped, so it must hold no quotes or backslashes.
  std::printf("{\"case\": \"%s\", \"last_key_to_page_break_ms\": %.0f, \"last_key_to_instruction_gone_ms\": %.0f}\n",
              c.name, page_break ? ms_between(last_key, *page_break) : -1.0, gone ? ms_between(last_key, *gone) : -1.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number, zero and negative values all give one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  // Both paths must be given for either to count; with only one, the defaults are used.
  const std::string room_bin = argc > 3 ? argv[2] : VESK_BUILD_DIR "/tools/vesk-room/vesk-room";
  const std::string agent_bin = argc > 3 ? argv[3] : VESK_BUILD_DIR "/apps/agent/vesk-agent";
  // mkdtemp replaces the X's in this string in place, so dir can be built only after the call.
  std::string pattern = (fs::temp_directory_path() / "vesk-typing-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path dir = pattern;

  const std::string text = "Vadade: insert a page break";
  const std::vector<Case> cases = {
      {"key by key, 80 ms apart", {}, keys_of(text), milliseconds(80)},
      {"in three pieces, 120 ms apart", {}, {"Vadade: ins", "ert a pa", "ge break"}, milliseconds(120)},
      {"slowly, 300 ms apart", {}, keys_of(text), milliseconds(300)},
      {"--settle-ms 800, 80 ms apart", {"--settle-ms", "800"}, keys_of(text), milliseconds(80)},
  };
  // Goes through all the cases in each round, so two runs give cases 1 to 4 and then 1 to 4 again.
  for (int i = 0; i < runs; ++i)
    for (const Case& c : cases) run(c, room_bin, agent_bin, dir);
  fs::remove_all(dir);
  return 0;
}
