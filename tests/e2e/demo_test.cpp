// Whole processes, as the demo runs them: vesk-room holding a document
// imported from Markdown, and the vesk-agent binary joining it with the
// keyword planner and --once. Long waits run in virtual time
// (VESK_TIME_SCALE), so a 30-second give-up takes a few seconds here.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/album_script.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

const char* kSample = "docs/samples/team-day.md";

std::string repository_root() {
  // This file is tests/e2e/demo_test.cpp in the repository.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// What vesk-room printed last: the document after the last change it took.
std::string last_print(const std::string& output) {
  size_t at = output.rfind("---- ");
  return at == std::string::npos ? output : output.substr(at);
}

// Runs the agent as the demo does; the provider configuration is an empty
// one, so there is no model and nothing to warn about.
ProcessResult run_demo_agent(const RoomProcess& room, const TempDir& dir, std::map<std::string, std::string> env = {}) {
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  env["VESK_PROVIDER_CONFIG"] = dir.file("providers.json");
  return run_agent({"--endpoint", room.socket_path(), "--workspace", kWorkspace, "--no-model", "--once", "--pace-ms",
                    "0", "--await-document-ms", "20000"},
                   env);
}

// Waits until vesk-room has printed the document after the agent's last
// change (the run record) and gives that print.
std::string final_document(const RoomProcess& room, size_t changes) {
  eventually(
      [&] {
        const std::string out = room.output();
        size_t n = 0;
        for (size_t at = out.find("after a change from Vadade"); at != std::string::npos;
             at = out.find("after a change from Vadade", at + 1))
          ++n;
        return n >= changes;
      },
      std::chrono::seconds(20));
  return last_print(room.output());
}

TEST(Demo, TheSampleDocumentsBulletsBecomeATable) {
  RoomOptions o;
  o.markdown = read_file(repository_root() + "/" + kSample);
  o.workspace = kWorkspace;
  RoomProcess room(o);
  ASSERT_TRUE(room.started()) << room.failure();
  TempDir dir;
  ProcessResult agent = run_demo_agent(room, dir);
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_EQ(agent.err.find("WARN"), std::string::npos) << agent.err;

  // The table (1 change), its nine cells, the bullets and the instruction
  // removed, and the run record.
  const std::string after = final_document(room, 13);
  for (const char* cell : {"Stand-up", "09:30", "Room 2", "Lunch", "12:30", "Cafeteria", "Review", "15:00", "Library"})
    EXPECT_NE(after.find(cell), std::string::npos) << cell << " in\n" << after;
  EXPECT_NE(after.find("| Lunch    | 12:30 | Cafeteria |"), std::string::npos) << after;
  EXPECT_EQ(after.find("- Lunch"), std::string::npos) << after;
  EXPECT_EQ(after.find("Vadade:"), std::string::npos) << "the instruction is gone:\n" << after;
  EXPECT_NE(after.find("# Team day"), std::string::npos) << after;
  EXPECT_NE(agent.err.find("INFO vesk_agent::session: applied insert table 3x3"), std::string::npos) << agent.err;
}

TEST(Demo, ABrokeredActionThatDoesNotEndInTimeIsAnsweredInVirtualTime) {
  struct Case {
    const char* name;
    Json answer;
    Json outcomes;
    std::string reply;  // a regular expression
  };
  const std::vector<Case> cases = {
      {"still running after the follow time", "Admitted",
       Json::array({Json{{"Running", {{"progress", nullptr}, {"message", "working"}}}}}),
       "Vadade: action [0-9a-f-]{36} was admitted but did not reach a terminal state in time; it may still complete"},
      {"no answer from the host", "Silent", nullptr, "Vadade: I couldn't do that - the action host did not answer"},
  };
  for (const Case& c : cases) {
    RoomOptions o = RoomOptions::with_script(album_script(c.answer, c.outcomes));
    o.markdown = "Holiday photos\n\nVadade: create an album\n";
    o.workspace = kWorkspace;
    RoomProcess room(o);
    ASSERT_TRUE(room.started()) << room.failure();
    TempDir dir;
    ProcessResult agent = run_demo_agent(room, dir, {{"VESK_TIME_SCALE", "10"}});
    ASSERT_EQ(agent.exit_status, 0) << c.name << "\n" << agent.err;
    const std::string after = final_document(room, 2);
    EXPECT_TRUE(std::regex_search(after, std::regex(c.reply))) << c.name << ":\n" << after << "\n" << agent.err;
    EXPECT_NE(after.find("Holiday photos"), std::string::npos) << after;
  }
}

}  // namespace
}  // namespace vesk_e2e
