#pragma once
// The applications whose documents the agent understands: one row each, plain
// functions and texts, no state. Everything the agent needs of an application's
// document goes through its row.

#include <array>
#include <string_view>

#include "apps/agent/planning/app_adapter.hpp"
#include "runtime/actions/registry.hpp"

namespace vesk_agent {

// Word processor, chat, photos — in this order.
extern const std::array<AppAdapter, 3> APP_ADAPTERS;

const AppAdapter* adapter_by_short_name(std::string_view short_name);

// A fresh registry into which every row has registered its decoder.
vesk_actions::ActionRegistry build_action_registry();

}  // namespace vesk_agent
