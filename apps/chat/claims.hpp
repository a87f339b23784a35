#pragma once
// Whether a shared document is the chat's.

#include "runtime/crdt/document.hpp"

namespace chat {

// Yes only when the root key "seeded" holds the boolean true; an absent key,
// false, any other kind of value and a failed read all give no.
bool chat_document_is_seeded(const crdt::Document& doc);

}  // namespace chat
