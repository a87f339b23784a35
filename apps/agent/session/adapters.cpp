/*
 * Holds the table that ties each application to its functions, and the ways to pick a row from it:
 * by what a document contains, by short name, or all rows in turn to fill a registry. The rows are
 * constant and the lookups return pointers into the table, so callers own nothing and get null
 * when no row fits.
 */
#include "apps/agent/session/adapters.hpp"

#include "apps/agent/session/adapter_slots.hpp"
#include "apps/chat/claims.hpp"
#include "apps/chat/dispatch.hpp"
#include "apps/photos/dispatch.hpp"
#include "apps/word-processor/decoder.hpp"
#include "runtime/qdoc/model.hpp"

namespace vesk_agent {

// Designated initializers must follow the member order of AppAdapter, and the size is repeated in
// the header's declaration. The word processor's row names no live slots, so those keep the
// defaults of AppAdapter.
const std::array<AppAdapter, 3> APP_ADAPTERS = {{
    {
        .package_id = "zz.vesk.word-processor",
        .noun = "the word processor",
        .short_name = "word-processor",
        .claims = &qdoc_model_opens,
        .resources = &wp_adapter_resources,
        .register_decoders = &word_processor::register_word_processor_action_decoder,
        .content_to_open = &wp_adapter_content_to_open,
        .is_document_app = true,
    },
    {
        .package_id = "zz.vesk.chat",
        .noun = "the conversation",
        .short_name = "chat",
        .claims = &chat::chat_document_is_seeded,
        .resources = &chat_adapter_resources,
        .register_decoders = &chat::register_chat_action_decoder,
        .content_to_open = &no_content_to_open,
        .is_document_app = false,
        .live_resources = &chat_adapter_live_resources,
        .register_live_decoders = &chat_adapter_live_decoders,
        .same_catalogue_view = &chat_same_catalogue_view,
    },
    {
        .package_id = "zz.vesk.photos",
        .noun = "the photo editor",
        .short_name = "photos",
        .claims = &photos_adapter_claims,
        .resources = &photos_adapter_resources,
        .register_decoders = &photos::register_photos_action_decoder,
        .content_to_open = &no_content_to_open,
        .is_document_app = false,
        .live_resources = &photos_adapter_live_resources,
        .register_live_decoders = &photos_adapter_live_decoders,
        .same_catalogue_view = &photos_same_catalogue_view,
    },
}};

// Within each pass the table order decides: if chat and photos both claimed a document, chat would
// get it.
const AppAdapter* AppAdapter::claiming(const crdt::Document& doc) {
  // The other applications first: a chat or photo library document is never
  // taken for the word processor's, even where the rich-text model opens.
  for (const AppAdapter& row : APP_ADAPTERS)
    if (!row.is_document_app && row.claims(doc)) return &row;
  for (const AppAdapter& row : APP_ADAPTERS)
    if (row.is_document_app && row.claims(doc)) return &row;
  return nullptr;
}

// The comparison is exact: "chat" finds its row, "Chat" gives null.
const AppAdapter* adapter_by_short_name(std::string_view short_name) {
  for (const AppAdapter& row : APP_ADAPTERS)
    if (row.short_name == short_name) return &row;
  return nullptr;
}

// Uses the decoders that take no LiveReading, so the registry is tied to no replica's live
// reading.
vesk_actions::ActionRegistry build_action_registry() {
  vesk_actions::ActionRegistry registry = vesk_actions::ActionRegistry::create();
  for (const AppAdapter& row : APP_ADAPTERS) row.register_decoders(registry);
  return registry;
}

}  // namespace vesk_agent
