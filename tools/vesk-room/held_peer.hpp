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
#include "runtime/crdt/document.hpp"
#include "tools/vesk-room/broker.hpp"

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

// Takes a participant's document data into a local peer's document, as the
// agent takes a peer's: decoded once within crdt::LoadLimits::for_frame of
// the broker's frame bound, so a small snapshot that would expand to a huge
// text is refused before it costs anything; and changes that wait for
// changes the document never got are dropped rather than kept (every later
// load would walk them again, and nothing is sure to bring what they wait
// for). Either error leaves the document as it was, but for the dropped
// changes.
vesk::Status take_document_data(crdt::Document& doc, const vesk_collab::DocumentData& data, size_t max_frame_bytes);

// `s` with its line breaks made spaces: what a peer's document holds never
// breaks the print's layout.
std::string one_line(std::string_view s);

}  // namespace vesk_room
