/*
 * Sets up logging and the clock, reads the command line, then turns the outcome of joining the
 * room into an exit status, with any error on stderr.
 */
#include "apps/agent/startup.hpp"

#include <cstdio>

#include "apps/agent/cli.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

namespace {

vesk::Status join_and_run(const Cli&) {
  return vesk::Error("the room connection is not available in this build");
}

}  // namespace

int run_process(const std::vector<std::string>& args) {
  vesk::log::init();
  vesk::install_clock_from_env();
  CliParse parsed = parse_cli(args);
  if (!parsed.cli) {
    // parse_cli alone settles both texts and the status; nothing is joined on this path.
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.exit_status;
  }
  vesk::Status outcome = join_and_run(*parsed.cli);
  if (!outcome) {
    std::fprintf(stderr, "Error: %s\n", outcome.error().report().c_str());
    return 1;
  }
  return 0;
}

}  // namespace vesk_agent
