/*
 * Takes the agent process from its arguments to an exit status. Parsed arguments become session
 * options, permissions included; the session then joins the room and runs one of two modes until
 * that mode returns. Errors travel back as a status and are printed in one place.
 */
#include "apps/agent/session/startup.hpp"

#include <csignal>
#include <cstdio>

#include "apps/agent/session/cli.hpp"
#include "apps/agent/session/session.hpp"
#include "apps/agent/session/task_runs.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

vesk_ui::PermissionContext agent_permissions(const std::string& name, const std::string& app) {
  vesk_ui::Capabilities capabilities;
  capabilities.principals.push_back(vesk_ui::Principal{name, std::nullopt, std::nullopt});
  vesk_ui::CapabilityGrant grant;
  // Holder and principal carry the same name, which is what ties the grant to the agent.
  grant.holder = name;
  grant.application = app;
  grant.reason = "invited";
  // Read, comment and write, everywhere in the room the agent was invited into.
  grant.min_level = 0;
  grant.max_level = 2;
  grant.scope = vesk_ui::GrantScope::Room;
  return vesk_ui::PermissionContext::from_capabilities(std::move(capabilities), {std::move(grant)});
}

AgentOptions agent_options_from(const Cli& cli) {
  AgentOptions o;
  o.permissions = agent_permissions(cli.name, cli.app);
  o.app = cli.app;
  o.name = cli.name;
  o.endpoint = cli.endpoint;
  o.record = cli.record;
  o.pace = vesk::millis(cli.pace_ms);
  o.model_timeout = vesk::millis(cli.model_timeout_ms);
  // With 0 here, document mode waits for a document without limit.
  o.document_wait = vesk::millis(cli.await_document_ms);
  o.settle = vesk::millis(cli.settle_ms);
  o.workspace = cli.workspace;
  o.once = cli.once;
  o.use_model = !cli.no_model;
  return o;
}

namespace {

vesk::Status join_and_run(const Cli& cli) {
  VESK_ASSIGN_OR_RETURN(Session session, Session::join(agent_options_from(cli)));
  // The session lives in this frame, so it lasts as long as the mode runs. Task runs return here
  // and get no instruction handler.
  if (cli.task_runs) return TaskRuns::run(session);
  // Must be set before the loop starts: without a handler, a settled instruction is only logged.
  session.set_instruction_handler(&Session::carry_out_instruction);
  return session.run_document_mode();
}

}  // namespace

int run_process(const std::vector<std::string>& args) {
  // A log line written after the reader of standard error went away fails
  // and is dropped; it must not end the agent with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  vesk::log::init();
  // Comes before joining, which already reads the clock to stamp its document request.
  vesk::install_clock_from_env();
  CliParse parsed = parse_cli(args);
  // No options to run with: the parser has chosen the texts and the exit status, and no connection
  // is tried.
  if (!parsed.cli) {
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
