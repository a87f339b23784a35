#include "apps/word-processor/decoder.hpp"

#include <memory>
#include <string>
#include <utility>

namespace word_processor {

namespace va = vesk_actions;

namespace {

class WordProcessorDocumentAction final : public va::DocumentAction {
 public:
  explicit WordProcessorDocumentAction(WordProcessorAction action) : action_(std::move(action)) {}

  std::string debug_text() const override { return action_.debug(); }
  va::ActionStatus apply(crdt::Document& doc) override { return action_.apply(doc); }
  bool commits_itself() const override { return false; }

 private:
  WordProcessorAction action_;
};

}  // namespace

va::DecodedAction boxed_action(WordProcessorAction action) {
  return std::make_unique<WordProcessorDocumentAction>(std::move(action));
}

vesk::Result<va::DecodedAction, va::ActionError> decode_word_processor_action(std::span<const uint8_t> payload) {
  auto action = WordProcessorAction::from_json(payload);
  if (!action) return va::ActionError::decode(std::string(kActionPayloadKind), action.error().display());
  return boxed_action(std::move(*action));
}

void register_word_processor_action_decoder(va::ActionRegistry& registry) {
  registry.insert(std::string(kActionPayloadKind),
                  [](std::span<const uint8_t> payload) { return decode_word_processor_action(payload); });
}

}  // namespace word_processor
