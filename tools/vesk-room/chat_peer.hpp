#pragma once
// The chat-holding peer: a participant inside vesk-room, announced under
// "zz.vesk.chat", holding a chat document built from a fixture file through
// the chat's own code. docs/vesk-room.md describes the fixture.

#include <memory>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/crdt/document.hpp"
#include "tools/vesk-room/held_peer.hpp"

namespace vesk_room {

inline constexpr std::string_view kChatApp = "zz.vesk.chat";

// A peer holding the chat document a fixture describes (built and committed
// through the chat's own code); an error naming the place in the fixture that
// is wrong ("chat.users[1].agent: expected true or false").
vesk::Result<std::unique_ptr<LocalPeer>> make_chat_peer(const std::string& fixture_path, vesk::Uuid workspace);

}  // namespace vesk_room
