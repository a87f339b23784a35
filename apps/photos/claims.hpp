#pragma once
// Whether a shared document is the photo editor's: the probe the photos row of
// the agent's application table claims documents with (defined with the edit
// state it looks for, in edits.cpp).

#include "runtime/crdt/document.hpp"

namespace photos {

// Yes when the document's root holds no photo-editor state: its "photos_edits"
// value (the plain read) is no map, and its older "edits" value is no scalar
// of any kind. A key that cannot be read counts as absent.
bool lacks_photos_edit_state(const crdt::Document& doc);

}  // namespace photos
