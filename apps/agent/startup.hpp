#pragma once

#include <string>
#include <vector>

namespace vesk_agent {

// The whole life of the process: logging, the command line, joining the room,
// the chosen mode, and the exit status (0 done, 1 failed, 2 usage error).
int run_process(const std::vector<std::string>& args);

}  // namespace vesk_agent
