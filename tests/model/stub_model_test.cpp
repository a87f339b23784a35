/*
 * Starts the stub model as a child process, waits until it publishes its port, and sends it one
 * request through the gateway. The reply must carry the tool call named in the script. The child
 * is then stopped and its record read, so the request is checked both as answered and as received.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "runtime/base/clock.hpp"
#include "runtime/model/gateway.hpp"
#include "tests/model/test_util.hpp"

extern char** environ;

namespace {

using vesk_test::ScopedEnv;
using vesk_test::TempDir;

// A file that cannot be opened yields an empty string, which the wait for the port file relies on.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stub as a process, as whole-process tests will run it beside the agent.
TEST(StubModelProcess, ServesItsScriptAndRecordsTheRequests) {
  TempDir dir;
  std::string script = dir.write(
      "script.json",
      R"([{"tool_calls": [{"id": "call_1", "name": "list_applications"}], "text": "Looking."}, {"status": 529}])");
  std::string port_file = dir.file("port");
  std::string record = dir.file("requests.jsonl");
  std::vector<std::string> args = {VESK_STUB_MODEL_BIN, "--wire",  "chat-completions", "--script", script,
                                   "--port-file",       port_file, "--record",         record};
  // posix_spawn takes mutable pointers ending in a null one. They point into the strings of args,
  // so args must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  std::string port;
  // Polls for about 5 seconds: 500 tries with 10 ms between them.
  for (int i = 0; i < 500 && port.empty(); ++i) {
    port = read_all(port_file);
    if (port.empty()) vesk::clock().sleep(vesk::millis(10));
  }
  ASSERT_FALSE(port.empty()) << "stub-model did not start";
  while (!port.empty() && port.back() == '\n') port.pop_back();

  agent_provider_config::ProviderProfile profile;
  profile.id = "stub";
  profile.endpoint = "http://127.0.0.1:" + port + "/v1/chat/completions";
  profile.wire = agent_provider_config::WireStyle::ChatCompletions;
  vesk::json::Value request{{"model", "m"},
                            {"max_tokens", 4096},
                            {"tools", vesk::json::Value::array()},
                            {"messages", vesk::json::Value::array({{{"role", "user"}, {"content", "hello"}}})}};
  auto got = vesk_model_gateway::plan(profile, "m", request, vesk::clock().now() + vesk::millis(5000));
  ASSERT_TRUE(got) << got.error().display();
  auto response = vesk::json::parse(*got);
  ASSERT_TRUE(response);
  auto calls = vesk_test::tool_uses(*response);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["id"], "call_1");
  EXPECT_EQ(calls[0]["name"], "list_applications");

  // The child is stopped and reaped before its record is read, so nothing is still being written.
  // Exit code 0 means it handled SIGTERM instead of dying from it.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::string lines = read_all(record);
  // One line means one request, so the scripted 529 was not used up by a retry.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  auto line = vesk::json::parse(lines.substr(0, lines.find('\n')));
  ASSERT_TRUE(line) << line.error().display();
  EXPECT_EQ((*line)["method"], "POST");
  EXPECT_EQ((*line)["target"], "/v1/chat/completions");
  // The record holds the body as a JSON string, so it needs a second parse.
  auto body = vesk::json::parse((*line)["body"].get<std::string>());
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][0], (vesk::json::Value{{"role", "user"}, {"content", "hello"}}));
}

}  // namespace
