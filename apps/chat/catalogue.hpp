#pragma once
// The chat's catalogue: for one view and one chat document, the resources and
// actions the agent may offer to its planners. Workspaces (their channels,
// calls and categories), then the people.
//
// Resources, with their actions in the order they are offered:
//   "chat.workspace:{id}"  open, new-channel, new-category
//   "chat.channel:{id}"    open, post, attach, rename, unarchive | archive,
//                          mark-read, delete; a voice channel's call is its child
//   "chat.call:{channel}"  open, then leave, unmute | mute, undeafen | deafen,
//                          enable-camera | audio-only for a participant, else join
//   "chat.category:{id}"   open, rename, expand | collapse, delete
//   "chat.people"          one "chat.person:{id}" child per user, each with open
// Posts, read marks and call actions are made in the name of the view's acting
// user; with no acting user "post", "mark-read" and "join" are offered as
// unavailable, their message saying why in the agent's voice (no chat user of
// its own here, or more than one that could be), and nothing is done in
// anybody's name.
//
// The tree is bounded whatever the document holds: at most kMaxWorkspaces
// workspaces and kNodeBudget workspace, channel and category resources
// together (calls are not counted), and at most kMaxPersons people. It only
// reads the document. Every call builds the tree afresh; what it reads of the
// document a caller may keep between calls in a live reading (LiveChat), so that only
// what changed since is read again.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/summaries.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

inline constexpr size_t kMaxWorkspaces = 8;
inline constexpr size_t kNodeBudget = 72;
inline constexpr size_t kMaxPersons = 23;
// What a peer's names may cost: a label longer than kMaxLabelBytes is cut to
// whole characters and ends in "…" within it (vesk::text::capped), and a
// workspace, channel, category or user whose id is longer than kMaxIdBytes is
// not listed (nor counted against the budget): an id cannot be cut, and each
// of its resource's actions carries it.
inline constexpr size_t kMaxLabelBytes = 480;
inline constexpr size_t kMaxIdBytes = 256;

// The unavailability codes of the actions done in the acting user's name when
// there is none.
inline constexpr std::string_view kNoOwnChatUserCode = "no_own_chat_user";
inline constexpr std::string_view kOwnChatUserUnclearCode = "own_chat_user_unclear";
inline constexpr std::string_view kOwnChatUserLostCode = "own_chat_user_lost";

// What the session knows of the chat when it asks for the catalogue. The
// catalogue reads the acting user and the current workspace only; the user
// list it needs it reads from the document itself.
struct ChatCatalogueView {
  std::string acting_user;  // the user id actions are done as; empty: nobody
  // Why nobody: more than one user could be the agent's own (else none is).
  bool acting_user_unclear = false;
  // Why nobody, when the user the agent took as its own is no longer
  // (changed, gone, or joined by another that passes for it): "the chat user
  // I took as my own ... is no longer marked an agent"; the actions done in a
  // user's name add ", so I {doing} as none".
  std::string acting_user_lost;
  std::string workspace;  // the current workspace, listed first
  std::string workspace_name;
  std::vector<ChannelSummary> channels;
  std::string channel;               // the current channel; not read here
  std::vector<std::string> further;  // not read here
  std::vector<UserSummary> users;
};

using SharedUsers = std::shared_ptr<const std::vector<UserSummary>>;

class LiveChat;

std::vector<vesk_actions::Resource> chat_resources(const ChatCatalogueView& view, const crdt::Document& doc);
// The same, reading the document through the live reading `live` (brought up
// to date here).
std::vector<vesk_actions::Resource> chat_resources(const ChatCatalogueView& view, const crdt::Document& doc,
                                                   LiveChat& live);

// ---- the resources ----

// Labelled by the name, or "Workspace" when the name is only white space.
vesk_actions::Resource workspace_resource(std::string_view workspace, std::string_view name);
// Mentions in posts are looked for among `users` (the view's users when null).
vesk_actions::Resource channel_resource(const ChatCatalogueView& view, const crdt::Document& doc,
                                        std::string_view workspace, const ChannelSummary& channel,
                                        SharedUsers users = nullptr);
vesk_actions::Resource call_resource(const ChatCatalogueView& view, const crdt::Document& doc,
                                     std::string_view workspace, const ChannelSummary& channel);
vesk_actions::Resource category_resource(std::string_view workspace, const CategorySummary& category);

// "# name" for a text channel, "🔊 name" for a voice one; the name trimmed of
// white space, "channel" when nothing is left.
std::string channel_title(const ChannelSummary& channel);

}  // namespace chat
