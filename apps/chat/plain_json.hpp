#pragma once
// The plain form of the commonest chat action, a SendMessage, read without
// the general JSON reader's bookkeeping: for a long list of actions (a chat
// fixture of a million messages) where nearly every action is a message in
// that form. Whatever it takes reads exactly as ChatAction::read reads it;
// whatever it does not take, it leaves to ChatAction::read.

#include <cstddef>
#include <optional>
#include <string_view>

#include "apps/chat/action.hpp"

namespace chat {

struct PlainSendMessage {
  ChatAction::SendMessage message;
  size_t end = 0;  // the offset just past the action's closing brace
};

// The action that begins at `at` of `text` (white space first allowed) when
// it is {"SendMessage": {...}} with members "channel", "id", "author",
// "text" (required, strings), "ts" (required, an integer of at most 18
// digits, no sign), "parent" (null or a string) and "attachment" (null),
// each at most once, in any order, each string of printable ASCII without a
// backslash. None for anything else, which ChatAction::read reads, or
// refuses, as it would have anyway.
std::optional<PlainSendMessage> read_plain_send_message(std::string_view text, size_t at);

}  // namespace chat
