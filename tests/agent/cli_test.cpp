/*
 * Exercises the command-line parser, first in process through parse_cli and then by running the
 * built agent in a shell. A parse yields either a filled cli or an exit status with text: help
 * goes to out with status 0, a usage error to err with status 2. The in-process tests cover
 * values, refusals and precedence between options. The process test confirms that the same
 * statuses and streams come out of the real binary, with no log lines mixed in.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/agent/session/cli.hpp"

namespace vesk_agent {
namespace {

// Written in the lower-case, dashed form that to_string produces, because the parsed workspace is
// compared with this text.
constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The first line gives only the required option, so everything else read from it is a default.
TEST(Cli, DefaultsAndValues) {
  auto p = parse_cli({"--workspace", kRoom});
  ASSERT_TRUE(p.cli) << p.err;
  EXPECT_EQ(p.cli->workspace.to_string(), kRoom);
  EXPECT_EQ(p.cli->app, "zz.vesk.word-processor");
  EXPECT_EQ(p.cli->name, "Vadade");
  EXPECT_EQ(p.cli->pace_ms, 250u);
  EXPECT_EQ(p.cli->model_timeout_ms, 9000u);
  EXPECT_EQ(p.cli->await_document_ms, 60000u);
  EXPECT_EQ(p.cli->settle_ms, 0u);
  EXPECT_FALSE(p.cli->record);
  EXPECT_FALSE(p.cli->endpoint);

  // The id is the same one in upper case without dashes, joined by "=", and still reads back as
  // kRoom. The settle time is 2^64 - 1, the largest value that fits in 64 bits; the usage-error
  // test refuses the next number up.
  p = parse_cli({"--workspace=67E5504410B1426F9247BB680E5FE0C8", "--record", "", "--pace-ms", "1500", "--once",
                 "--no-model", "--task-runs", "--endpoint", "/tmp/s", "--settle-ms", "18446744073709551615", "--name",
                 "Ada"});
  ASSERT_TRUE(p.cli) << p.err;
  EXPECT_EQ(p.cli->workspace.to_string(), kRoom);
  EXPECT_EQ(p.cli->record, std::optional<std::string>(""));  // an empty record is not "no record"
  EXPECT_EQ(p.cli->pace_ms, 1500u);
  EXPECT_EQ(p.cli->settle_ms, UINT64_MAX);
  EXPECT_TRUE(p.cli->once && p.cli->no_model && p.cli->task_runs);
  EXPECT_EQ(p.cli->endpoint, std::optional<std::string>("/tmp/s"));
  EXPECT_EQ(p.cli->name, "Ada");
}

TEST(Cli, UsageErrorsExitTwo) {
  // Apart from the first two rows, each begins with a valid workspace, so only what follows can be
  // at fault. Numbers must be plain decimal digits within 64 bits, a name must not be blank, a
  // flag takes no value, and the workspace may not be repeated. An empty name is refused even
  // though an empty record is accepted.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--workspace", "not-a-uuid"},
      {"--workspace", kRoom, "--pace-ms", "-1"},
      {"--workspace", kRoom, "--pace-ms", "12ms"},
      {"--workspace", kRoom, "--pace-ms", "0x10"},
      {"--workspace", kRoom, "--settle-ms", "18446744073709551616"},
      {"--workspace", kRoom, "--name", ""},
      {"--workspace", kRoom, "--name", " \t"},
      {"--workspace", kRoom, "--frobnicate"},
      {"--workspace", kRoom, "--once=yes"},
      {"--workspace", kRoom, "--workspace", kRoom},
      {"--workspace", kRoom, "stray"},
  };
  for (const auto& args : cases) {
    auto p = parse_cli(args);
    EXPECT_FALSE(p.cli) << ::testing::PrintToString(args);
    EXPECT_EQ(p.exit_status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(p.err.find("Usage: vesk-agent"), std::string::npos);
    EXPECT_TRUE(p.out.empty());
  }
}

// Every option that takes a value, given one of the command's own options
// as its next argument, is missing its value: a usage error, not a value.
TEST(Cli, AnOptionIsNeverTheValueOfAnother) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" : the line parses
  };
  // The option is passed with its placeholder, as in "--name <NAME>", because the message quotes
  // both.
  auto missing = [](const std::string& option) {
    return "error: a value is required for '" + option + "' but none was supplied";
  };
  // An option of the command counts as one even with a value attached, so "--settle-ms=5" cannot
  // serve as the value of "--pace-ms". Nor is a value looked for further along: with "--workspace
  // --once" the id that follows does not help.
  const Case cases[] = {
      {{"--workspace", kRoom, "--name", "--once"}, missing("--name <NAME>")},
      {{"--workspace", kRoom, "--record", "--no-model"}, missing("--record <RECORD>")},
      {{"--workspace", "--once", kRoom}, missing("--workspace <WORKSPACE>")},
      {{"--workspace", kRoom, "--app", "--task-runs"}, missing("--app <APP>")},
      {{"--workspace", kRoom, "--endpoint", "--pace-ms", "5"}, missing("--endpoint <ENDPOINT>")},
      {{"--workspace", kRoom, "--pace-ms", "--settle-ms=5"}, missing("--pace-ms <PACE_MS>")},
      {{"--workspace", kRoom, "--model-timeout-ms", "--await-document-ms", "1"},
       missing("--model-timeout-ms <MODEL_TIMEOUT_MS>")},
      {{"--workspace", kRoom, "--await-document-ms", "--workspace", kRoom},
       missing("--await-document-ms <AWAIT_DOCUMENT_MS>")},
      {{"--workspace", kRoom, "--settle-ms", "--record", "x"}, missing("--settle-ms <SETTLE_MS>")},
      // Given with "=", the text is the value, whatever it looks like.
      {{"--workspace", kRoom, "--name=--once"}, ""},
      {{"--workspace", kRoom, "--record=--no-model", "--once"}, ""},
      // Text that only looks like an option is a value.
      {{"--workspace", kRoom, "--name", "-x", "--record", "--onceagain"}, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_cli(c.args);
    if (c.message.empty()) {
      EXPECT_TRUE(p.cli) << testing::PrintToString(c.args) << p.err;
      continue;
    }
    EXPECT_FALSE(p.cli) << testing::PrintToString(c.args);
    EXPECT_EQ(p.exit_status, 2) << testing::PrintToString(c.args);
    // Searching backwards from position 0 can match only at the start, so the error must open the
    // text, and the added newline makes it the whole first line.
    EXPECT_EQ(p.err.rfind(c.message + "\n", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("Usage: vesk-agent"), std::string::npos);
  }
  // The loop checks only that such lines parse; here the values are read too. The record's text
  // "--no-model" must not switch the model off, while the separate "--once" still counts.
  auto named = parse_cli({"--workspace", kRoom, "--name=--once", "--record=--no-model", "--once"});
  ASSERT_TRUE(named.cli);
  EXPECT_EQ(named.cli->name, "--once");
  EXPECT_EQ(named.cli->record, std::optional<std::string>("--no-model"));
  EXPECT_TRUE(named.cli->once);
  EXPECT_FALSE(named.cli->no_model);
  // A help request still wins.
  EXPECT_EQ(parse_cli({"--workspace", kRoom, "--name", "--help"}).exit_status, 0);
  EXPECT_NE(parse_cli({"--workspace", kRoom, "--name", "--help"}).out.find("Options:"), std::string::npos);
}

TEST(Cli, HelpListsEveryOption) {
  for (const char* flag : {"-h", "--help"}) {
    auto p = parse_cli({flag});
    ASSERT_FALSE(p.cli);
    EXPECT_EQ(p.exit_status, 0);
    EXPECT_TRUE(p.err.empty());
    for (const char* needle : {"--workspace <WORKSPACE>",
                               "--record <RECORD>",
                               "--app <APP>",
                               "--name <NAME>",
                               "--endpoint <ENDPOINT>",
                               "--pace-ms <PACE_MS>",
                               "--once",
                               "--task-runs",
                               "--no-model",
                               "--model-timeout-ms <MODEL_TIMEOUT_MS>",
                               "--await-document-ms <AWAIT_DOCUMENT_MS>",
                               "--settle-ms <SETTLE_MS>",
                               "[default: 250]",
                               "[default: 60000]",
                               "[default: 0]",
                               "[default: 9000]",
                               "[default: Vadade]",
                               "[default: zz.vesk.word-processor]",
                               "permission- filtered action catalogue",
                               "carries out instructions written to it (\"Vadade: turn the bullets into a table\")"})
      EXPECT_NE(p.out.find(needle), std::string::npos) << flag << ": " << needle;
  }
  // This sentence belongs to the long help alone: "--help" prints it and "-h" leaves it out.
  const std::string long_only = "Bounds the retries too: a request an overloaded service turns away";
  EXPECT_NE(parse_cli({"--help"}).out.find(long_only), std::string::npos);
  EXPECT_EQ(parse_cli({"-h"}).out.find(long_only), std::string::npos);
  // Help wins even when the rest of the line is wrong.
  EXPECT_EQ(parse_cli({"--pace-ms", "x", "--help"}).exit_status, 0);
}

// The status is the exit code, or -1 when the process did not exit normally, which matches no
// expected status.
struct ProcessRun {
  int status;
  std::string out, err;
};

// The arguments are pasted into a shell command as they are, so the shell splits them at spaces
// and an empty string passes none. An argument containing spaces would need its own shell quoting.
ProcessRun run_agent(const std::string& args) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/vesk-cli-XXXXXX";
  std::string d = mkdtemp(dir);
  std::string cmd = std::string(VESK_AGENT_BIN) + " " + args + " >" + d + "/out 2>" + d + "/err";
  int raw = std::system(cmd.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  // std::system returns a wait status, from which the exit code has to be extracted. Both output
  // files are read here, before the directory holding them is removed.
  ProcessRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(d + "/out"), slurp(d + "/err")};
  std::system(("rm -rf " + d).c_str());
  return r;
}

TEST(CliProcess, ExitStatusesAndNoLogLineOnUsageErrors) {
  ProcessRun help = run_agent("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--settle-ms <SETTLE_MS>"), std::string::npos);

  // One line for each kind of refusal: the required option missing, a malformed id, a malformed
  // number, and an option standing where a value belongs.
  for (const char* bad : {"", "--workspace nope", "--workspace 67e55044-10b1-426f-9247-bb680e5fe0c8 --pace-ms -1",
                          "--workspace 67e55044-10b1-426f-9247-bb680e5fe0c8 --name --once"}) {
    ProcessRun r = run_agent(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(r.out.empty()) << bad;
    // Only the parser's message: no log event ("INFO", "WARN", ...) was written.
    EXPECT_EQ(r.err.find(" INFO "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" WARN "), std::string::npos) << r.err;
    // The message must come first in the error stream, so nothing may be printed ahead of it.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace vesk_agent
