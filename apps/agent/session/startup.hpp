#pragma once

#include <string>
#include <vector>

#include "runtime/ui/permissions.hpp"

namespace vesk_agent {

struct AgentOptions;
struct Cli;

// The agent's permissions: one principal, its name, and one grant it holds for
// the application, "invited", from read up to write, over every application
// of the room.
vesk_ui::PermissionContext agent_permissions(const std::string& name, const std::string& app);
// What Session::join is given for a command line: durations from the
// millisecond options, a model unless --no-model.
AgentOptions agent_options_from(const Cli& cli);

// The whole life of the process: logging, the command line, joining the room,
// the chosen mode, and the exit status (0 done, 1 failed, 2 usage error).
int run_process(const std::vector<std::string>& args);

}  // namespace vesk_agent
