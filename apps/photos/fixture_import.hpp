#pragma once
// Many imports at once, for whoever builds a library from a list of them
// rather than a person importing one after another: vesk-room's photo
// fixture, and the tests that build large libraries.

#include <cstddef>
#include <vector>

#include "apps/photos/action.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"

namespace photos {

// ImportPhoto for each of `imports` in order, as its rule applies it,
// leaving the library and the editor as importing them one after another
// leaves them; the new photographs are written as one edit, not an edit
// each. Each is checked before anything is written; on a refusal, or an
// engine error, `stopped` is the place of the import it stopped at. The
// library is read through `live`, brought up to date with `doc`.
vesk_actions::ActionStatus import_photos(crdt::Document& doc, LiveLibrary& live,
                                         std::vector<PhotosAction::ImportPhoto> imports, size_t& stopped);

}  // namespace photos
