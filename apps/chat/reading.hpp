#pragma once
// What the chat catalogue reads of a chat document, kept from one catalogue
// to the next: the workspaces, users, categories and channels as their root
// readers give them, and each listed channel's count of top-level messages.
// Each update asks the document what changed since the last one
// (Document::touched_since) and reads again only the groups and channels a
// change touched; everything when the document cannot say, or was replaced.
//
// A channel's count is read again when its message list, the "messages" map
// or a message's "parent" changed: a message's text, reactions or history do
// not move it. What is kept always equals a whole reading of the document as
// it stood at the last update.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/chat/layout.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

class ChatReading {
 public:
  // Brings what is kept up to date with `doc`.
  void update(const crdt::Document& doc);
  void clear();

  // As read_chat_workspaces, read_chat_users, read_chat_categories and
  // read_chat_channels give them, for the document of the last update.
  const std::vector<ChatWorkspace>& workspaces() const { return workspaces_; }
  const std::vector<ChatUser>& users() const { return users_; }
  const std::vector<ChatCategory>& categories() const { return categories_; }
  const std::vector<ChatChannel>& channels() const { return channels_; }
  // count_top_level_messages of the channel: counted the first time it is
  // asked for, then kept until a change touches it. Only for the document of
  // the last update, unchanged since.
  size_t top_level_messages(const crdt::Document& doc, const std::string& channel);

 private:
  enum Group : unsigned { kWorkspaces = 1, kUsers = 2, kCategories = 4, kChannels = 8, kCounts = 16, kAll = 31 };
  // The groups, and the channels' counts, that the changes since the mark touched.
  unsigned touched_groups(const crdt::Document& doc, const std::vector<crdt::Touched>& touched);
  void forget(const crdt::Document& doc, const crdt::Touched& t, unsigned& groups);

  std::optional<crdt::StateMark> mark_;
  std::vector<ChatWorkspace> workspaces_;
  std::vector<ChatUser> users_;
  std::vector<ChatCategory> categories_;
  std::vector<ChatChannel> channels_;
  std::unordered_map<std::string, size_t> counts_;
};

}  // namespace chat
