#pragma once
// The photo-library-holding peer: a participant inside vesk-room, announced
// under "zz.vesk.photos", holding a photo library built from a fixture file
// through the photo library's own code. docs/vesk-room.md describes the
// fixture.

#include <memory>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/crdt/document.hpp"
#include "tools/vesk-room/held_peer.hpp"

namespace vesk_room {

inline constexpr std::string_view kPhotosApp = "zz.vesk.photos";

// The photo library document a fixture describes, committed; an error naming
// the place in the fixture that is wrong ("photos.actions[1]: ...").
vesk::Status build_photos_document(crdt::Document& doc, std::string_view fixture);

// The library as text: its photographs, its albums and the open image.
std::string photos_as_text(const crdt::Document& doc);
// Past kWholePrintRecords photographs: the counts and the photographs and
// albums `changed` touched; empty for a smaller library.
std::string photos_summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed);

vesk::Result<std::unique_ptr<LocalPeer>> make_photos_peer(const std::string& fixture_path, vesk::Uuid workspace);

}  // namespace vesk_room
