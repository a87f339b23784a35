/*
 * Turns payload bytes into a boxed action by giving one reader to the framework's action_decoder,
 * which is either called at once on a single payload or stored in a registry under the same kind
 * string.
 */
#include "apps/word-processor/decoder.hpp"

#include <string>
#include <utility>

namespace word_processor {

namespace va = vesk_actions;

namespace {

vesk::Result<WordProcessorAction> read_action(std::span<const uint8_t> payload) {
  return WordProcessorAction::from_json(payload);
}

}  // namespace

vesk::Result<va::DecodedAction, va::ActionError> decode_word_processor_action(std::span<const uint8_t> payload) {
  return va::action_decoder(std::string(kActionPayloadKind), read_action)(payload);
}

void register_word_processor_action_decoder(va::ActionRegistry& registry) {
  registry.insert(std::string(kActionPayloadKind), va::action_decoder(std::string(kActionPayloadKind), read_action));
}

}  // namespace word_processor
