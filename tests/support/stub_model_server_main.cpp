// stub-model: the loopback model service of the tests as a process, for
// whole-process tests. It answers with the replies of a script file (a JSON
// list of lines, see reply_from_json), records every request as one JSON line,
// and runs until it is sent SIGTERM or SIGINT.
//
//   stub-model --wire messages|chat-completions --script FILE
//              [--port-file FILE] [--record FILE]

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "runtime/base/json.hpp"
#include "tests/support/stub_model_server.hpp"

namespace {

int usage(const char* why) {
  std::cerr << "stub-model: " << why
            << "\nusage: stub-model --wire messages|chat-completions --script FILE [--port-file FILE] "
               "[--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string wire_name, script_path, port_file, record_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage("an option lacks its value");
    std::string value = argv[++i];
    if (arg == "--wire") {
      wire_name = value;
    } else if (arg == "--script") {
      script_path = value;
    } else if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--record") {
      record_path = value;
    } else {
      return usage("unknown option");
    }
  }
  vesk_test::StubWire wire;
  if (wire_name == "messages") {
    wire = vesk_test::StubWire::Messages;
  } else if (wire_name == "chat-completions") {
    wire = vesk_test::StubWire::ChatCompletions;
  } else {
    return usage("--wire must be messages or chat-completions");
  }
  if (script_path.empty()) return usage("--script is required");

  std::ifstream in(script_path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return usage("the script cannot be read");
  auto script = vesk::json::parse(text.str());
  if (!script || !script->is_array()) {
    std::cerr << "stub-model: the script is not a JSON list" << (script ? "" : ": " + script.error().display()) << "\n";
    return 2;
  }
  std::vector<vesk_test::StubReply> replies;
  for (const auto& line : *script) {
    auto reply = vesk_test::reply_from_json(line);
    if (!reply) {
      std::cerr << "stub-model: " << reply.error().display() << "\n";
      return 2;
    }
    replies.push_back(std::move(reply).value());
  }

  // Signals are taken synchronously below, so block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = vesk_test::StubModelServer::start(wire);
  if (!server) {
    std::cerr << "stub-model: " << server.error().display() << "\n";
    return 1;
  }
  (*server)->script(std::move(replies));
  std::mutex record_mu;
  std::ofstream record;
  if (!record_path.empty()) {
    record.open(record_path, std::ios::app);
    (*server)->on_request([&](const vesk_test::StubRequest& r) {
      std::lock_guard lock(record_mu);
      record << vesk::json::write(r.to_json()) << "\n" << std::flush;
    });
  }
  if (!port_file.empty()) {
    std::ofstream pf(port_file + ".tmp");
    pf << (*server)->port() << "\n";
    pf.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  std::cout << "stub-model listening on " << (*server)->url() << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  (*server)->stop();
  return 0;
}
