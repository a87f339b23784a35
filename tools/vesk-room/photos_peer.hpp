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

// A peer holding the photo library a fixture describes (built and committed
// through the library's own rules); an error naming the place in the fixture
// that is wrong ("photos.actions[1]: ...").
vesk::Result<std::unique_ptr<LocalPeer>> make_photos_peer(const std::string& fixture_path, vesk::Uuid workspace);

}  // namespace vesk_room
