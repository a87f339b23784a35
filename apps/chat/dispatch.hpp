#pragma once
// Applying a chat action to the chat document, and the decoder that turns a
// "chat.action" payload into a DocumentAction for the action framework.
//
// The chat never refuses: an action whose target is missing, whose new
// message fails its checks, or whose value is already stored is applied as a
// success that changes nothing. An unreadable payload is a Decode error, and
// a write the document engine fails is an Engine error (the one rule in
// runtime/actions/registry.hpp), so a message that was not written is never
// reported as sent.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "apps/chat/action.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// The messages of a document that only the caller writes (a fixture being
// built), kept up to date by the actions applied through them: each id with
// its channel and whether the message is a reply.
struct KnownMessages {
  struct Message {
    std::string channel;
    bool reply = false;
  };
  std::unordered_map<std::string, Message> messages;
};
// The same as ChatAction::apply, a new message's id and parent looked for
// among `known` instead of among the document's messages.
vesk::Status apply_chat_action(crdt::Document& doc, const ChatAction& action, KnownMessages& known);

// One ChatAction read from the payload, boxed as a DocumentAction
// (vesk_actions::boxed: its debug text, ChatAction::apply and "commits
// itself" answered no); a Decode error naming "chat.action" with the reader's
// error otherwise.
vesk::Result<vesk_actions::DecodedAction, vesk_actions::ActionError> decode_chat_action(
    std::span<const uint8_t> payload);

// Puts decode_chat_action under "chat.action", replacing any decoder
// registered there before.
void register_chat_action_decoder(vesk_actions::ActionRegistry& registry);

}  // namespace chat
