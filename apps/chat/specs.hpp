#pragma once
// The chat's side of the action framework: encoding its actions and intents
// as payloads, and the builders of its catalogue's ActionSpecs with their
// contracts. Every chat action runs at once, needs no confirmation (save
// "attach" and the deletes) and returns nothing; by effect class:
//   document edit ("chat.action"): Write, risk Low, AtMostOnce, reversible;
//     a delete is destructive instead: risk Destructive, not reversible, and
//     needs confirmation;
//   application operation ("chat.operation", "attach"): Write, AtMostOnce, not
//     reversible; since it publishes a file of this machine to the room, it
//     also needs confirmation and carries a Sensitive risk;
//   navigation ("chat.operation", every "open"): Read, risk None, Idempotent,
//     not reversible.
// Fixed payloads are encoded once, when the ActionSpec is built.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/action.hpp"
#include "apps/chat/intent.hpp"
#include "runtime/actions/resource.hpp"

namespace chat {

// ---- encoders (writing an action's or an intent's JSON cannot fail) ----

// Under "chat.action".
vesk_actions::EncodedAction encode_chat_action(const ChatAction& action);
// Under "chat.operation".
vesk_actions::EncodedAction encode_chat_operation(const ChatOperation& operation);

// ---- contracts ----

// The contract of an effect class, as above (a document edit reversible).
vesk_actions::ActionContract chat_contract(vesk_actions::EffectClass effect);
// A document edit whose id is "delete", or that is marked destructive, becomes
// destructive, not reversible and confirmed (Confirm); any other document edit
// reversible. Other
// classes are left as they are.
void settle_document_edit(vesk_actions::ActionSpec& spec);

// ---- builders ----

// The action encoded once; destructive when it deletes a message, a category
// or a channel.
vesk_actions::ActionSpec fixed_chat_action_spec(std::string id, std::string label, const ChatAction& action);
// The intent encoded once; navigation.
vesk_actions::ActionSpec fixed_chat_operation_spec(std::string id, std::string label, const ChatOperation& operation);

// The payload for an argument action's text.
using TextEncoder = std::function<vesk_actions::EncodedAction(std::string_view text)>;

// An action that takes one text: the required text parameter "value",
// described by the input label, the input label and placeholder, and an
// argument decoder that hands `encoder` the "value" argument ("" when absent).
// A document edit unless another class is given; with `operation_type`, a
// payload of any other kind is turned into an invalid-arguments payload.
vesk_actions::ActionSpec chat_text_spec(std::string id, std::string label, std::string input_label,
                                        std::string placeholder, TextEncoder encoder,
                                        vesk_actions::EffectClass effect = vesk_actions::EffectClass::DocumentEdit,
                                        std::optional<std::string> operation_type = std::nullopt);

// "attach": an application operation declaring "chat.operation", which needs
// confirmation and carries a Sensitive risk.
vesk_actions::ActionSpec attach_spec(std::string id, std::string label, std::string input_label,
                                     std::string placeholder, TextEncoder encoder);

}  // namespace chat
