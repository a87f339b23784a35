/*
 * Starts the agent with its arguments, leaving out the program name.
 */
#include "apps/agent/session/startup.hpp"

int main(int argc, char** argv) { return vesk_agent::run_process(std::vector<std::string>(argv + 1, argv + argc)); }
