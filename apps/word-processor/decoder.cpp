#include "apps/word-processor/decoder.hpp"

#include <string>
#include <utility>

namespace word_processor {

namespace va = vesk_actions;

vesk::Result<va::DecodedAction, va::ActionError> decode_word_processor_action(std::span<const uint8_t> payload) {
  auto action = WordProcessorAction::from_json(payload);
  if (!action) return va::ActionError::decode(std::string(kActionPayloadKind), action.error().display());
  return va::boxed(std::move(*action));
}

void register_word_processor_action_decoder(va::ActionRegistry& registry) {
  registry.insert(std::string(kActionPayloadKind),
                  [](std::span<const uint8_t> payload) { return decode_word_processor_action(payload); });
}

}  // namespace word_processor
