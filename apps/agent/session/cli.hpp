#pragma once
// The command line of vesk-agent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/uuid.hpp"

namespace vesk_agent {

inline constexpr const char* kDefaultApp = "zz.vesk.word-processor";
inline constexpr const char* kDefaultName = "Vadade";

struct Cli {
  vesk::Uuid workspace;
  std::optional<std::string> record;
  std::string app = kDefaultApp;
  std::string name = kDefaultName;
  std::optional<std::string> endpoint;
  uint64_t pace_ms = 250;
  bool once = false;
  bool task_runs = false;
  bool no_model = false;
  uint64_t model_timeout_ms = 9000;
  uint64_t await_document_ms = 60000;
  uint64_t settle_ms = 0;
};

// What parsing decided: a command line to run, or text to print and a status
// to exit with (help: 0 on standard output; usage errors: 2 on standard error).
struct CliParse {
  std::optional<Cli> cli;
  int exit_status = 0;
  std::string out;
  std::string err;
};

CliParse parse_cli(const std::vector<std::string>& args);  // without the program name

std::string short_help();  // -h
std::string long_help();   // --help

}  // namespace vesk_agent
