// How soon an instruction typed live is carried out: the real vesk-room
// holding a page, the real vesk-agent (default options unless a case says
// otherwise, keyword planner), and a person typing "Vadade: insert a page
// break" into a new paragraph as a person does. For each case one JSON line:
// from the person's last key to the page break reaching the person, and to
// the instruction's paragraph gone from the person's copy, in milliseconds.
//
// Usage: live-typing-bench [RUNS]  (binaries from VESK_BUILD_DIR, else this
// build directory)

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/typing_person.hpp"

namespace {

using namespace vesk_e2e;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Case {
  const char* name;
  std::vector<std::string> agent_args;
  std::vector<std::string> pieces;
  milliseconds gap;
};

std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

bool has_page_break(const crdt::Document& doc) {
  auto model = qdoc::model::open(doc);
  if (!model) return false;
  auto tree = qdoc::model::materialize(doc, *model);
  if (!tree) return false;
  for (const qdoc::model::Block& b : tree->body)
    if (const qdoc::AttrValue* brk = b.attr("page_break_before"); brk && brk->as_bool() && *brk->as_bool()) return true;
  return false;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void run(const Case& c) {
  RoomOptions o;
  o.markdown = "# Plans\n\nThe team meets on Monday.\n";
  o.workspace = kWorkspace;
  RoomProcess room(o);
  if (!room.started()) {
    std::fprintf(stderr, "vesk-room did not start: %s\n", room.failure().c_str());
    return;
  }
  TempDir dir;
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  std::vector<std::string> args = {"--workspace", kWorkspace, "--endpoint", room.socket_path(), "--no-model"};
  args.insert(args.end(), c.agent_args.begin(), c.agent_args.end());
  auto agent = start_agent(args, {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}});
  if (!eventually([&] { return agent->err().find("received the document") != std::string::npos; },
                  std::chrono::seconds(20))) {
    std::fprintf(stderr, "the agent did not join: %s\n", agent->err().c_str());
    return;
  }
  TypingPerson person(room, "ann");
  const std::string paragraph = person.new_paragraph();
  person.type(paragraph, c.pieces, c.gap);
  const Clock::time_point last_key = Clock::now();
  std::optional<Clock::time_point> page_break, removed;
  eventually(
      [&] {
        person.take_in();
        if (!page_break && has_page_break(person.document())) page_break = Clock::now();
        if (!removed && person.text(paragraph) == "<missing>") removed = Clock::now();
        return page_break && removed;
      },
      std::chrono::seconds(20));
  agent->stop();
  std::printf("{\"case\": \"%s\", \"last_key_to_page_break_ms\": %.0f, \"last_key_to_instruction_gone_ms\": %.0f}\n",
              c.name, page_break ? ms_between(last_key, *page_break) : -1.0,
              removed ? ms_between(last_key, *removed) : -1.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::string text = "Vadade: insert a page break";
  const std::vector<Case> cases = {
      {"key by key, 80 ms apart", {}, keys_of(text), milliseconds(80)},
      {"in three pieces, 120 ms apart", {}, {"Vadade: ins", "ert a pa", "ge break"}, milliseconds(120)},
      {"slowly, 300 ms apart", {}, keys_of(text), milliseconds(300)},
      {"--settle-ms 800, 80 ms apart", {"--settle-ms", "800"}, keys_of(text), milliseconds(80)},
  };
  for (int i = 0; i < runs; ++i)
    for (const Case& c : cases) run(c);
  return 0;
}
