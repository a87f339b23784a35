#pragma once
// The decoder of the word processor's action payloads, and its registration
// in an action registry: a "word-processor.action" payload becomes a
// DocumentAction whose apply is WordProcessorAction::apply.

#include <cstdint>
#include <span>

#include "apps/word-processor/action.hpp"
#include "runtime/actions/registry.hpp"

namespace word_processor {

// One WordProcessorAction read from the payload (only white space may follow
// it), boxed as a DocumentAction (vesk_actions::boxed); Decode naming
// "word-processor.action" with the reader's error otherwise.
vesk::Result<vesk_actions::DecodedAction, vesk_actions::ActionError> decode_word_processor_action(
    std::span<const uint8_t> payload);

// Puts decode_word_processor_action under "word-processor.action", replacing
// any decoder registered there before; the adapter row's registration.
void register_word_processor_action_decoder(vesk_actions::ActionRegistry& registry);

}  // namespace word_processor
