/*
 * Gives action errors their two texts and turns encoded payloads into runnable actions. Adapters
 * fill the registry's map through insert; decode then looks the payload's kind up with find, hands
 * the bytes to that decoder, and answers with its action or an ActionError. The factories fill
 * just the fields their kind uses, and debug and display read those same fields back.
 */
#include "runtime/actions/registry.hpp"

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk_actions {

ActionError ActionError::engine(vesk::Error error) {
  ActionError e;
  e.kind_ = Kind::Engine;
  // The text is taken while error is still whole, since the next line moves it away.
  e.message_ = error.display();
  e.engine_ = std::move(error);
  return e;
}

ActionError ActionError::unknown_type(std::string payload_kind) {
  ActionError e;
  e.kind_ = Kind::UnknownType;
  e.payload_kind_ = std::move(payload_kind);
  return e;
}

ActionError ActionError::decode(std::string payload_kind, std::string cause) {
  ActionError e;
  e.kind_ = Kind::Decode;
  e.payload_kind_ = std::move(payload_kind);
  e.message_ = std::move(cause);
  return e;
}

ActionError ActionError::encode(std::string cause) {
  ActionError e;
  e.kind_ = Kind::Encode;
  e.message_ = std::move(cause);
  return e;
}

ActionError ActionError::refused(std::string sentence) {
  ActionError e;
  e.kind_ = Kind::Refused;
  e.message_ = std::move(sentence);
  return e;
}

std::string ActionError::debug() const {
  using vesk::text::debug_quote;
  switch (kind_) {
    case Kind::Engine: return "Engine(" + debug_quote(message_) + ")";
    case Kind::UnknownType: return "UnknownType(" + debug_quote(payload_kind_) + ")";
    case Kind::Decode:
      return "Decode { kind: " + debug_quote(payload_kind_) + ", cause: " + debug_quote(message_) + " }";
    case Kind::Encode: return "Encode(" + debug_quote(message_) + ")";
    case Kind::Refused: return "Refused(" + debug_quote(message_) + ")";
  }
  return "";
}

std::string ActionError::display() const {
  switch (kind_) {
    case Kind::Engine: return "the document engine failed: " + message_;
    case Kind::UnknownType: return fmt::format("nothing here can apply a `{}` payload", payload_kind_);
    case Kind::Decode: return fmt::format("the `{}` payload could not be read: {}", payload_kind_, message_);
    case Kind::Encode: return "the action could not be encoded: " + message_;
    case Kind::Refused: return message_;
  }
  return message_;
}

void ActionRegistry::insert(std::string kind, ActionDecoder decoder) {
  // Assigns in place when the kind is already present, so a pointer that find gave earlier stays
  // valid but then reaches the new decoder.
  decoders_.insert_or_assign(std::move(kind), std::move(decoder));
}

bool ActionRegistry::contains(std::string_view kind) const { return decoders_.find(kind) != decoders_.end(); }

const ActionDecoder* ActionRegistry::find(std::string_view kind) const {
  auto it = decoders_.find(kind);
  return it == decoders_.end() ? nullptr : &it->second;
}

std::vector<std::string> ActionRegistry::kinds() const {
  std::vector<std::string> out;
  for (const auto& [k, d] : decoders_) out.push_back(k);
  return out;
}

vesk::Result<DecodedAction, ActionError> ActionRegistry::decode(const EncodedAction& encoded) const {
  const ActionDecoder* d = find(encoded.kind);
  // A kind registered with an empty std::function counts as unregistered, because calling one
  // would throw std::bad_function_call.
  if (!d || !*d) return ActionError::unknown_type(encoded.kind);
  auto r = (*d)(encoded.payload);
  // A failed result skips this test and keeps its own error; only a success holding a null pointer
  // is replaced, so a successful decode can be applied without a null check.
  if (r && !*r) return ActionError::decode(encoded.kind, "the decoder gave no action");
  return r;
}

}  // namespace vesk_actions
