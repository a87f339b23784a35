#include "apps/chat/specs.hpp"

#include <utility>

namespace chat {

namespace va = vesk_actions;

namespace {

bool deletes_something(const ChatAction& action) {
  return action.get<ChatAction::DeleteMessage>() || action.get<ChatAction::DeleteCategory>() ||
         action.get<ChatAction::DeleteChannel>();
}

}  // namespace

va::EncodedAction encode_chat_action(const ChatAction& action) {
  return va::EncodedAction::from_text(std::string(kActionPayloadKind), action.serialize());
}

va::EncodedAction encode_chat_operation(const ChatOperation& operation) {
  return va::EncodedAction::from_text(std::string(kOperationPayloadKind), operation.serialize());
}

va::ActionContract chat_contract(va::EffectClass effect) {
  // No confirmation, Immediate, result None, not reversible: the framework's
  // defaults for each class, with document edits made reversible.
  va::ActionContract c = va::default_contract(effect);
  if (effect == va::EffectClass::DocumentEdit) c.reversible = true;
  return c;
}

void settle_document_edit(va::ActionSpec& spec) {
  if (spec.effect != va::EffectClass::DocumentEdit) return;
  if (spec.is_destructive || spec.id == "delete") {
    // What is deleted is gone for every participant: not something to offer
    // as an edit that can be taken back, and so a person says yes to it first.
    spec.destructive().reversible(false);
    spec.contract.confirmation = va::ConfirmationPolicy::confirm();
  } else {
    spec.reversible(true);
  }
}

va::ActionSpec fixed_chat_action_spec(std::string id, std::string label, const ChatAction& action) {
  va::ActionSpec spec =
      va::ActionSpec::fixed(std::move(id), std::move(label), encode_chat_action(action), va::EffectClass::DocumentEdit);
  spec.contract = chat_contract(va::EffectClass::DocumentEdit);
  if (deletes_something(action)) spec.destructive();
  settle_document_edit(spec);
  return spec;
}

va::ActionSpec fixed_chat_operation_spec(std::string id, std::string label, const ChatOperation& operation) {
  va::ActionSpec spec =
      va::ActionSpec::fixed(std::move(id), std::move(label), encode_chat_operation(operation), va::EffectClass::View);
  spec.contract = chat_contract(va::EffectClass::View);
  return spec;
}

va::ActionSpec chat_text_spec(std::string id, std::string label, std::string input_label, std::string placeholder,
                              TextEncoder encoder, va::EffectClass effect, std::optional<std::string> operation_type) {
  va::ActionSpec spec(std::move(id), std::move(label));
  spec.params = {va::ActionParam::text("value", input_label, true)};
  spec.decoder = va::ArgDecoder(
      [encoder = std::move(encoder)](const va::ActionArgs& args) { return encoder(args.text("value").value_or("")); });
  spec.operation_type = std::move(operation_type);
  spec.effect = effect;
  spec.contract = chat_contract(effect);
  spec.with_input_label(std::move(input_label), std::move(placeholder));
  settle_document_edit(spec);
  return spec;
}

va::ActionSpec attach_spec(std::string id, std::string label, std::string input_label, std::string placeholder,
                           TextEncoder encoder) {
  va::ActionSpec spec =
      chat_text_spec(std::move(id), std::move(label), std::move(input_label), std::move(placeholder),
                     std::move(encoder), va::EffectClass::ApplicationOperation, std::string(kOperationPayloadKind));
  // The chat application publishes the file to everyone in the room: the step
  // must carry an explicit confirmation (a model's plan gives it with
  // "confirm"; the keyword planner never does, a typed line being no yes),
  // and it is not offered as a low-risk edit.
  spec.contract.confirmation = va::ConfirmationPolicy::confirm();
  spec.contract.risk = va::Risk::Sensitive;
  return spec;
}

}  // namespace chat
