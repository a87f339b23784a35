#pragma once
// A document vesk-room holds for another application of the room (the photo
// library, the chat): built from a fixture file through that application's
// own code, handed to whoever asks for it, and printed at start and after
// each change sent to it.

#include <memory>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/held_document.hpp"
#include "runtime/crdt/document.hpp"
#include "tools/vesk-room/broker.hpp"
#include "tools/vesk-room/printing.hpp"

namespace vesk_room {

struct HeldApp {
  std::string_view package;  // announced under this application id
  std::string_view name;     // in messages and prints: "the chat"
  // Builds the fixture into the document the peer holds, where it stays, so
  // what the application kept of reading it while building still holds.
  vesk::Status (*build)(crdt::Document& doc, std::string_view fixture);
  std::string (*as_text)(const crdt::Document&);
};

vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(const HeldApp& app, const std::string& fixture_path,
                                                        vesk::Uuid workspace);

}  // namespace vesk_room
