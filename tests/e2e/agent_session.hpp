#pragma once
// The agent's Session joined in process to the real vesk-room, and what tests
// of its brokered work read back: the room's log of what the agent sent, and
// the agent's own log lines.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {

inline vesk_agent::AgentOptions agent_options(const RoomProcess& room) {
  vesk_agent::AgentOptions o;
  o.app = kWordProcessor;
  o.name = "Vadade";
  o.endpoint = room.socket_path();
  o.pace = vesk::millis(0);
  o.model_timeout = vesk::millis(9000);
  o.document_wait = vesk::millis(60000);
  o.workspace = workspace();
  o.use_model = false;
  return o;
}

inline vesk_agent::Session join_agent(const RoomProcess& room) {
  auto session = vesk_agent::Session::join(agent_options(room));
  EXPECT_TRUE(session) << (session ? "" : session.error().display());
  return std::move(session).value();
}

// The agent's log lines as written, without their time stamps.
class CapturedLog {
 public:
  CapturedLog() {
    vesk::log::set_writer([this](std::string_view line) {
      std::string_view rest = line.substr(line.find(' ') + 1);
      lines.emplace_back(rest.substr(rest.find_first_not_of(' ')));
    });
  }
  ~CapturedLog() { vesk::log::set_writer(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  bool has_line_starting(std::string_view start) const {
    for (const auto& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// The fields of every message of `kind` the participant sent, in order.
inline std::vector<Json> sent(const RoomProcess& room, const std::string& kind,
                              const std::string& participant = "Vadade") {
  std::vector<Json> out;
  for (const Json& f : room.received_from(participant))
    if (f["kind"] == kind) out.push_back(f["fields"]);
  return out;
}

// An action opening in the framework's JSON form: no confirmation unless
// given, the parameters as given.
inline Json opening_json(const std::string& resource, const std::string& action, Json params = Json::array(),
                         Json confirmation = "None", const std::string& label = "") {
  Json o = {{"resource_id", resource},
            {"action_id", action},
            {"resource_kind", resource},
            {"resource_label", resource},
            {"action_label", label.empty() ? action : label},
            {"contract",
             {{"permission", "Write"},
              {"risk", "Low"},
              {"confirmation", confirmation},
              {"retry", "AtMostOnce"},
              {"reversible", false},
              {"execution", "Immediate"},
              {"result", "None"}}},
            {"params", params}};
  return o;
}

inline vesk_actions::ActionOpening opening_of(const Json& j) {
  auto o = vesk_actions::from_json<vesk_actions::ActionOpening>(j);
  EXPECT_TRUE(o) << (o ? "" : o.error().display());
  return o ? std::move(o).value() : vesk_actions::ActionOpening{};
}

}  // namespace vesk_e2e
