#pragma once
// Whether a shared document is the photo editor's.

#include "runtime/crdt/document.hpp"

namespace photos {

// Yes when the document's root holds no photo-editor state: no map under
// "photos_edits" and no scalar under the older key "edits". A key that cannot
// be read counts as absent.
bool lacks_photos_edit_state(const crdt::Document& doc);

}  // namespace photos
