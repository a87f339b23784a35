#pragma once
// Carrying instructions out, in process, against the real vesk-room: the
// agent's Session joined as start-up joins it (its permissions, planning
// wired in, no model), a writer that puts a document into the room, and what
// the tests read back: the agent's replica, the run history, the agent's log
// lines and what the room received.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/session.hpp"
#include "apps/agent/session/startup.hpp"
#include "apps/word-processor/checks.hpp"
#include "runtime/base/log.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/ui/history_source.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e::exec {

using vesk_agent::BlockView;
using vesk_agent::Session;
using vesk_agent::testing::BlockSpec;
using vesk_agent::testing::paragraphs;
using vesk_agent::testing::wp_doc;
using vesk_agent::testing::WpDoc;

inline vesk_agent::AgentOptions options_for(const RoomProcess& room) {
  vesk_agent::AgentOptions o;
  o.app = kWordProcessor;
  o.name = "Vadade";
  o.permissions = vesk_agent::agent_permissions(o.name, o.app);
  o.endpoint = room.socket_path();
  o.pace = vesk::millis(0);
  o.model_timeout = vesk::millis(9000);
  o.document_wait = vesk::millis(20000);
  o.workspace = workspace();
  o.once = true;
  o.use_model = false;
  return o;
}

// Joined, acting on instructions.
inline Session join(vesk_agent::AgentOptions options) {
  auto s = Session::join(std::move(options));
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  s->set_instruction_handler(&Session::carry_out_instruction);
  return std::move(s).value();
}
inline Session join(const RoomProcess& room) { return join(options_for(room)); }

// The agent's log lines, without their time stamps.
class LogLines {
 public:
  LogLines() {
    vesk::log::set_writer([this](std::string_view line) {
      std::string_view rest = line.substr(line.find(' ') + 1);
      lines.emplace_back(rest.substr(rest.find_first_not_of(' ')));
    });
  }
  ~LogLines() { vesk::log::set_writer(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  size_t count(std::string_view start) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
    return n;
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> lines;
};

// A word-processor application holding `doc`: it shows it to the room.
class Writer {
 public:
  Writer(const RoomProcess& room, const WpDoc& doc) : manager_(peer(room, "writer", kWordProcessor)) {
    EXPECT_TRUE(manager_.send(vesk_agent::messages::whole_document(doc.save())));
    EXPECT_TRUE(manager_.flush(vesk::millis(5000)));
  }
  vesk_collab::CollaborationManager& manager() { return manager_; }

 private:
  vesk_collab::CollaborationManager manager_;
};

// Document mode until the first instruction was acted on.
inline void run_once(Session& s) {
  vesk::Status st = s.run_document_mode();
  ASSERT_TRUE(st) << st.error().display();
}

// The agent's replica as the agent reads it now.
inline std::vector<BlockView> blocks_of(const Session& s) {
  if (!s.document()) return {};
  auto tree = s.document()->materialize();
  EXPECT_TRUE(tree) << (tree ? "" : tree.error().display());
  if (!tree) return {};
  return vesk_agent::collect_blocks(*tree);
}

// (kind, text) of every block, cells included.
inline std::vector<std::pair<std::string, std::string>> shape_of(const Session& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const BlockView& b : blocks_of(s)) out.emplace_back(b.kind, b.text);
  return out;
}

inline const BlockView* block_by_id(const std::vector<BlockView>& blocks, const std::string& id) {
  for (const BlockView& b : blocks)
    if (b.id == id) return &b;
  return nullptr;
}

inline std::vector<vesk_ui::history_source::RunRecord> runs_of(const Session& s) {
  if (!s.document()) return {};
  return vesk_ui::history_source::runs::read_runs(s.document()->document);
}

// Fields of every message of `kind` the agent sent, in order.
inline std::vector<Json> sent(const RoomProcess& room, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& f : room.received_from("Vadade"))
    if (f["kind"] == kind) out.push_back(f["fields"]);
  return out;
}

}  // namespace vesk_e2e::exec
