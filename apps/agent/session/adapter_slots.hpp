#pragma once
// The agent's own functions behind the rows of APP_ADAPTERS: what the word
// processor offers for the agent's view, what an opening of it is opened onto,
// and the chat's and photo editor's slots.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/app_adapter.hpp"
#include "apps/chat/catalogue.hpp"
#include "apps/word-processor/view.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_agent {

// The word processor's claim: the rich-text model opens at the root.
bool qdoc_model_opens(const crdt::Document& doc);

// The word processor's view for the agent's: the caret block is the view's,
// else the document's first block (empty when there is none or the document
// is not a rich-text one); the target blocks are the view's, else the caret
// block alone; spans, selection, caret offset and region are copied; no
// search hits.
word_processor::WordProcessorView wp_view_from_agent_view(const AgentView& view, const crdt::Document& doc);

// The word processor's catalogue for that view.
std::vector<vesk_actions::Resource> wp_adapter_resources(const AgentView& view, const crdt::Document& doc);

// The "blob" of the first image the view targets, else of the document's only
// image; none when that image has no blob text, when several images are
// untargeted, or when the document is not a rich-text one.
std::optional<std::string> wp_adapter_content_to_open(const AgentView& view, const crdt::Document& doc);

// The chat's catalogue for the chat's first workspace, acting as the agent's
// own chat user: the view's own_chat_user while why_own_chat_user_lost finds
// nothing, before one is fixed agent_chat_user of the view's agent name;
// nothing when the document has no workspace.
std::vector<vesk_actions::Resource> chat_adapter_resources(const AgentView& view, const crdt::Document& doc);
// The same, read through the replica's live reading of the chat.
std::vector<vesk_actions::Resource> chat_adapter_live_resources(const AgentView& view, const crdt::Document& doc,
                                                                LiveReading& live);
// The chat's decoder, a new message's checks looking for the other messages
// in the replica's live reading of the chat.
void chat_adapter_live_decoders(vesk_actions::ActionRegistry& registry, LiveReading& live);
// The chat's catalogue reads only the agent's name and own chat user of the view.
bool chat_same_catalogue_view(const AgentView& a, const AgentView& b);

// The agent's own chat user: the one user whose agent flag is set and whose
// name is `agent_name` with ASCII letters compared without case. Anybody may
// add a user to a chat, so when more than one could be the agent's own the
// agent acts as none of them (`unclear`), rather than as whichever sorts
// first. Without one the agent posts, reads and joins calls as nobody: the
// chat's catalogue then offers those actions as unavailable, saying why.
struct OwnChatUser {
  std::optional<std::string> id;
  bool unclear = false;  // more than one user could be the agent's own
};
OwnChatUser own_chat_user(std::span<const chat::UserSummary> users, std::string_view agent_name);
// The id of own_chat_user; none for an empty name.
std::optional<std::string> agent_chat_user(std::span<const chat::UserSummary> users, std::string_view agent_name);
// own_chat_user of the users a chat document lists.
OwnChatUser own_chat_user_of(const crdt::Document& chat_doc, std::string_view agent_name);
// Why `fixed`, the user the agent took as its own when it first read the
// chat, is not its own now: gone, no longer marked an agent or named as the
// agent, or another user passes for the agent's own too; empty while it is.
// The agent then acts as none: who it is in the chat is fixed once, so that a
// participant who renames users or moves the flag cannot make it post as
// somebody else.
std::string why_own_chat_user_lost(std::span<const chat::UserSummary> users, std::string_view agent_name,
                                   const std::string& fixed);

// Whether the document carries the photo editor's state.
bool photos_adapter_claims(const crdt::Document& doc);

// The photo library's catalogue: the open image, then the library tree
// (photos::photos_resource_list).
std::vector<vesk_actions::Resource> photos_adapter_resources(const AgentView& view, const crdt::Document& doc);
// The same, the library read through the replica's live reading of it.
std::vector<vesk_actions::Resource> photos_adapter_live_resources(const AgentView& view, const crdt::Document& doc,
                                                                  LiveReading& live);
// The photo library's decoder, its actions applied through the replica's live
// reading of the library.
void photos_adapter_live_decoders(vesk_actions::ActionRegistry& registry, LiveReading& live);
// The photos catalogue reads nothing of the view.
bool photos_same_catalogue_view(const AgentView& a, const AgentView& b);

// Chat and photos open onto nothing.
std::optional<std::string> no_content_to_open(const AgentView& view, const crdt::Document& doc);

}  // namespace vesk_agent
