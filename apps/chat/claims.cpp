/*
 * Peels the root flag layer by layer: read result, presence, kind, then value.
 */
#include "apps/chat/claims.hpp"

namespace chat {

bool chat_document_is_seeded(const crdt::Document& doc) {
  auto seeded = doc.get(crdt::ROOT, "seeded");
  if (!seeded || !*seeded) return false;
  auto b = (*seeded)->boolean();
  return b && *b;
}

}  // namespace chat
