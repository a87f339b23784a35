// A peer's chat document built from the input (workspaces, users, categories,
// channels, messages with their edit history, reactions, mentions,
// attachments and work records in every layout, calls, read counts, cells of
// any value, on several replicas), loaded as the agent loads it, read,
// catalogued, and then a script of chat actions of every kind decoded and
// applied, and catalogue actions invoked through the door. What must hold is
// in fuzz/support/doc_checks.hpp; the byte code in fuzz/support/doc_script.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/agent/session/adapters.hpp"
#include "apps/chat/action.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "fuzz/support/doc_checks.hpp"

namespace {

std::vector<std::string> keys_at(const crdt::Document& doc, std::string_view key) {
  auto map = chat::child_map(doc, crdt::ROOT, key);
  if (!map) return {};
  auto keys = doc.keys(*map);
  return keys ? std::move(*keys) : std::vector<std::string>{};
}

struct ChatState {
  std::vector<chat::ChatWorkspace> workspaces;
  std::vector<chat::ChatUser> users;
  std::vector<chat::ChatCategory> categories;
  std::vector<chat::ChatChannel> channels;
  std::vector<std::pair<std::string, std::vector<chat::ChatMessage>>> messages;
  std::vector<std::pair<std::string, std::vector<chat::CallParticipant>>> calls;
  std::vector<std::pair<std::string, std::optional<int64_t>>> reads;
  bool operator==(const ChatState&) const = default;
};

struct ChatApp {
  std::string_view kind = chat::kActionPayloadKind;
  const vesk_agent::AppAdapter* row = vesk_agent::adapter_by_short_name("chat");
  // Setting a call's state writes its flags even when they hold those values.
  bool quiet_repeat = false;

  ChatState state(const crdt::Document& doc) const {
    ChatState s{chat::read_chat_workspaces(doc),
                chat::read_chat_users(doc),
                chat::read_chat_categories(doc),
                chat::read_chat_channels(doc),
                {},
                {},
                {}};
    for (const std::string& channel : keys_at(doc, "messages"))
      s.messages.emplace_back(channel, chat::read_channel_messages(doc, channel));
    for (const std::string& channel : keys_at(doc, "voice"))
      s.calls.emplace_back(channel, chat::read_call_participants(doc, channel));
    if (auto reads = chat::child_map(doc, crdt::ROOT, "read")) {
      for (const std::string& user : keys_at(doc, "read")) {
        auto counts = chat::child_map(doc, *reads, user);
        if (!counts) continue;
        auto channels = doc.keys(*counts);
        if (!channels) continue;
        for (const std::string& channel : *channels)
          s.reads.emplace_back(user + "/" + channel, chat::doc_get_number(doc, *counts, channel));
      }
    }
    return s;
  }
  std::vector<vesk_actions::Resource> resources(const crdt::Document& doc) const {
    vesk_agent::AgentView view;
    view.agent_name = "Vadade";
    return row->resources(view, doc);
  }
  // Moving a channel one place moves it again; making a channel or category
  // that exists puts it last again, one past its own order.
  bool repeatable(std::string_view json) const {
    for (std::string_view moves : {"ReorderChannel", "CreateChannel", "CreateCategory"})
      if (json.find(moves) != std::string_view::npos) return false;
    return true;
  }
  // Posting and making a channel or category take a new id each time.
  bool repeatable_invocation(std::string_view action_id) const {
    return action_id != "post" && action_id != "attach" && action_id != "new-channel" && action_id != "new-category";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk_actions::ActionRegistry registry = vesk_agent::build_action_registry();
  static ChatApp app;
  FUZZ_MUST(app.row != nullptr);
  fuzz_doc::Input in(data, size);
  fuzz_doc::Runner<ChatApp> runner(app, registry);
  runner.run(in);
  return 0;
}
