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

#include "apps/chat/action.hpp"
#include "apps/chat/live_chat.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// One ChatAction read from the payload, boxed as a DocumentAction
// (vesk_actions::boxed: its debug text, ChatAction::apply and "commits
// itself" answered no); a Decode error naming "chat.action" with the reader's
// error otherwise.
vesk::Result<vesk_actions::DecodedAction, vesk_actions::ActionError> decode_chat_action(
    std::span<const uint8_t> payload);

// Puts decode_chat_action under "chat.action", replacing any decoder
// registered there before.
void register_chat_action_decoder(vesk_actions::ActionRegistry& registry);
// The same, each decoded action applied with its other messages looked up in
// `live`, the live reading of the document it is applied to, which must
// outlive the decoded actions.
void register_chat_action_decoder(vesk_actions::ActionRegistry& registry, LiveChat& live);

}  // namespace chat
