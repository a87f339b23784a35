#pragma once
// The photo library's entry into the action framework: a "photos.action"
// payload decoded into a DocumentAction, and the registration of that decoder
// in an action registry. PhotosAction::apply, the decoded action's apply,
// hands each variant to its rule (apply.hpp).

#include <cstdint>
#include <span>
#include <string_view>

#include "apps/photos/action.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/actions/registry.hpp"

namespace photos {

// One PhotosAction read from the payload, boxed as a DocumentAction
// (vesk_actions::boxed: its debug text, PhotosAction::apply and its query
// flag); a Decode error carrying `kind` and the reader's error otherwise.
vesk::Result<vesk_actions::DecodedAction, vesk_actions::ActionError> decode_photos_action(
    std::string_view kind, std::span<const uint8_t> payload);

// Puts a decoder under "photos.action" that owns that kind text and decodes
// with it, replacing any decoder registered there before.
void register_photos_action_decoder(vesk_actions::ActionRegistry& registry);
// The same, each decoded action applied through `live`, the live reading of
// the library of the document it is applied to, which must outlive the
// decoded actions.
void register_photos_action_decoder(vesk_actions::ActionRegistry& registry, LiveLibrary& live);

}  // namespace photos
