/*
 * Builds the action specs offered to the framework and encodes the actions and operations they
 * carry as JSON text payloads. Fixed specs hold a payload encoded when the spec is built, while
 * argument and content specs hold a decoder that makes the action later. Confirmation is decided
 * here as well: by words in the id for document actions, and by the variant held for application
 * operations.
 */
#include "apps/word-processor/specs.hpp"

#include <utility>
#include <variant>

namespace word_processor {

namespace va = vesk_actions;

namespace {

// Separates the operations that open or write files from those that only change the view;
// word_processor_operation_spec picks the contract by it. A new variant counts as a view command
// unless it is added here.
bool is_file_operation(const WordProcessorOperation& op) {
  return std::holds_alternative<WordProcessorOperation::Open>(op.v) ||
         std::holds_alternative<WordProcessorOperation::Save>(op.v) ||
         std::holds_alternative<WordProcessorOperation::SaveAs>(op.v);
}

}  // namespace

va::EncodedAction encode_operation(std::string_view kind, const WordProcessorOperation& op) {
  std::string json;
  // Only a starting size to spare small payloads repeated growth; longer JSON still fits because
  // the string grows.
  json.reserve(128);
  op.write_json(json);
  return va::EncodedAction::from_text(std::string(kind), json);
}

va::EncodedAction encode_action_as(std::string_view kind, const WordProcessorAction& action) {
  std::string json;
  json.reserve(128);
  action.write_json(json);
  return va::EncodedAction::from_text(std::string(kind), json);
}

va::EncodedAction encode_word_processor_action(const WordProcessorAction& action) {
  return encode_action_as(kActionPayloadKind, action);
}

va::Resource new_word_processor_resource(std::string id, std::string kind, std::string label) {
  return va::Resource(std::move(id), std::move(kind), std::move(label));
}

va::ActionSpec word_processor_args_spec(std::string id, std::string label, std::string description,
                                        va::EffectClass effect, std::vector<va::ActionParam> params,
                                        std::optional<std::string> operation_type, va::ArgDecoder decoder) {
  // The framework wraps the decoder in the operation-type check once, here;
  // the decoders themselves never repeat it.
  return va::ActionSpec::with_arguments(std::move(id), std::move(label), std::move(description), effect,
                                        std::move(params), std::move(decoder), std::move(operation_type));
}

va::ActionSpec word_processor_fixed_spec(std::string id, std::string label, va::EncodedAction payload) {
  return va::ActionSpec::fixed(std::move(id), std::move(label), std::move(payload), va::EffectClass::DocumentEdit);
}

// Matches anywhere in the id and is case-sensitive, so "table.delete-row" counts and
// "table.Delete-row" does not. Renaming an id can therefore change whether its action asks for
// confirmation.
bool is_destructive_action_id(std::string_view id) {
  return id.find("delete") != std::string_view::npos || id.find("remove") != std::string_view::npos;
}

// Changes the given spec in place and returns the same reference, so further settings can be
// chained on it. The confirmation policy is set after destructive(), so this value is the one that
// stands.
va::ActionSpec& make_destructive(va::ActionSpec& spec) {
  spec.destructive();
  spec.contract.confirmation = va::ConfirmationPolicy::confirm();
  return spec;
}

va::ActionSpec word_processor_action_spec(std::string id, std::string label, const WordProcessorAction& action) {
  // Has to be worked out first: the id is moved into the spec just below and can no longer be
  // relied on afterwards.
  bool destructive = is_destructive_action_id(id);
  va::ActionSpec spec =
      word_processor_fixed_spec(std::move(id), std::move(label), encode_word_processor_action(action));
  if (destructive) make_destructive(spec);
  return spec;
}

va::ActionSpec word_processor_fixed_operation_spec(std::string id, std::string label, va::EffectClass effect,
                                                   std::string_view kind, const WordProcessorOperation& op) {
  return va::ActionSpec::fixed(std::move(id), std::move(label), encode_operation(kind, op), effect);
}

va::ActionSpec word_processor_operation_spec(std::string id, std::string label, const WordProcessorOperation& op) {
  va::ActionSpec spec = word_processor_fixed_operation_spec(std::move(id), std::move(label), va::EffectClass::View,
                                                            kOperationPayloadKind, op);
  if (is_file_operation(op)) {
    // File operations keep the contract the spec was built with and adjust it: confirmation first,
    // then background execution with a job as the result.
    make_destructive(spec).execution(va::ExecutionMode::background(false)).returns(va::ResultKind::job());
  } else {
    // View commands get a whole new contract in place of the one the spec was built with, so every
    // setting that matters is spelled out: read permission, no risk, no confirmation, and
    // immediate execution without a result.
    va::ActionContract c;
    c.permission = va::Permission::Read;
    c.risk = va::Risk::None;
    c.confirmation = va::ConfirmationPolicy::none();
    c.retry = va::RetryPolicy::Idempotent;
    c.reversible = false;
    c.execution = va::ExecutionMode::immediate();
    c.result = va::ResultKind::none();
    spec.with_contract(std::move(c));
  }
  return spec;
}

va::ActionSpec word_processor_content_spec(std::string id, std::string label, std::string description,
                                           std::string content_name, va::ContentDecoder decoder) {
  return va::ActionSpec::with_content(std::move(id), std::move(label), std::move(description), std::move(content_name),
                                      std::move(decoder));
}

}  // namespace word_processor
