#pragma once
// The chat's live reading of a chat document, kept from one reading to the
// next by whoever holds the document (the agent's replica): what the
// catalogue reads (the workspaces, users, categories and channels as their
// root readers give them, and each listed channel's count of top-level
// messages) and the message ids a post checks its own against.
// Each update asks the document what changed since the last one
// (Document::touched_since) and reads again only the groups and channels a
// change touched; everything when the document cannot say, or was replaced.
//
// A channel's count is read again when the "messages" map or a kept
// message's "parent" changed, or its list changed other than by new
// messages at its end: a message's text, reactions or history do not move
// it, and a post costs what it adds (the list's elements are compared with a
// hash of those kept, and only the new ones read). What is kept always
// equals a whole reading of the document as it stood at the last update,
// but for a collision of that hash (keyed by the process, 64 bits).
//
// As the other messages of a new one (OtherMessages, messages.hpp) it keeps
// the ids (MessageIds) and looks for a parent in its channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

class LiveChat final : public OtherMessages {
 public:
  // Brings what is kept up to date with `doc`.
  void update(const crdt::Document& doc);
  void clear();

  // message_id_exists and the parent's reply mark, from what is kept (the
  // ids brought up to date with `doc` first).
  bool has_id(const crdt::Document& doc, std::string_view id) override;
  std::optional<bool> is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) override;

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

  // An element of a message list as kept: a map by its object id (its
  // counter and a hash of its actor), anything else as zeros.
  struct Element {
    uint64_t counter = 0, actor = 0;
    bool operator==(const Element&) const = default;
    auto operator<=>(const Element&) const = default;
  };
  // A channel's count, with the list it was taken from, its length then and
  // a hash of its elements in order (16 bytes a channel rather than 16 a
  // message: a million messages kept 16 MB of elements).
  struct Count {
    size_t top_level = 0;
    crdt::ObjId list;
    size_t length = 0;
    uint64_t elements = 0;
  };
  // What the changes since the last update did to a kept channel: its list
  // touched (elements in or out), and the messages whose "parent" was written.
  struct Touches {
    bool list = false;
    std::vector<Element> parents;
  };
  static Element element_of(const crdt::ObjId& map);
  // The hash of a list's elements so far, `e` added after them.
  static uint64_t add_element(uint64_t hash, const Element& e);
  // The count taken whole; false when the channel has no message list.
  static bool count_whole(const crdt::Document& doc, const std::string& channel, Count& out);
  // The count brought up to date with what `touches` says of the channel;
  // false when only a whole count can tell.
  static bool count_added(const crdt::Document& doc, const std::string& channel, Count& c, Touches& touches);

  std::optional<crdt::StateMark> mark_;
  std::vector<ChatWorkspace> workspaces_;
  std::vector<ChatUser> users_;
  std::vector<ChatCategory> categories_;
  std::vector<ChatChannel> channels_;
  std::unordered_map<std::string, Count> counts_;
  std::unordered_map<std::string, Touches> touches_;
  MessageIds ids_;
};

}  // namespace chat
