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

// The chat document a fixture describes, committed; an error naming the place
// in the fixture that is wrong ("chat.users[1].agent: expected true or false").
vesk::Status build_chat_document(crdt::Document& doc, std::string_view fixture);

// The chat as text: each workspace, its channels and their messages.
std::string chat_as_text(const crdt::Document& doc);
// Past kWholePrintRecords messages: the counts and the messages `changed`
// touched; empty for a smaller chat.
std::string chat_summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed);

vesk::Result<std::unique_ptr<LocalPeer>> make_chat_peer(const std::string& fixture_path, vesk::Uuid workspace);

}  // namespace vesk_room
