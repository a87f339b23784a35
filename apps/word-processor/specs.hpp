#pragma once
// The word processor's side of the action framework: the builders that make
// its catalogue's resources and action specs, and the encoders that turn an
// action or an operation into the payload a spec carries.
//
// Each builder fixes a whole contract from a few inputs, so the catalogue only
// names ids, labels, parameters and payloads:
//   edit (effect DocumentEdit) and file (ApplicationOperation) actions:
//     Write, risk Low, AtMostOnce;
//   view operations (View): Read, risk None, Idempotent;
//   all: Immediate, result None, not reversible; no confirmation, except that
//   a destructive action (below) needs Confirm: none can be taken back.
// Fixed payloads are encoded once, when the action spec is built; invoking such a
// spec hands out a copy of those bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/operation.hpp"
#include "runtime/actions/resource.hpp"

namespace word_processor {

// ---- encoders (writing an action's or an operation's JSON cannot fail) ----

vesk_actions::EncodedAction encode_operation(std::string_view kind, const WordProcessorOperation& op);
vesk_actions::EncodedAction encode_action_as(std::string_view kind, const WordProcessorAction& action);
// Under "word-processor.action".
vesk_actions::EncodedAction encode_word_processor_action(const WordProcessorAction& action);

// ---- builders ----

// A resource with no actions, no children and no content reference.
vesk_actions::Resource new_word_processor_resource(std::string id, std::string kind, std::string label);

// An action that takes arguments: the decoder (checked against the declared
// operation type, when one is given, on every call), the argument input
// derived from the parameters and the description, the contract of the
// effect class.
vesk_actions::ActionSpec word_processor_args_spec(std::string id, std::string label, std::string description,
                                                  vesk_actions::EffectClass effect,
                                                  std::vector<vesk_actions::ActionParam> params,
                                                  std::optional<std::string> operation_type,
                                                  vesk_actions::ArgDecoder decoder);

// No parameters, no input, no description; effect DocumentEdit; the decoder
// gives a copy of `payload` on every call.
vesk_actions::ActionSpec word_processor_fixed_spec(std::string id, std::string label,
                                                   vesk_actions::EncodedAction payload);

// The action encoded once under "word-processor.action"; destructive when the
// id contains "delete" or "remove" (case-sensitive).
vesk_actions::ActionSpec word_processor_action_spec(std::string id, std::string label,
                                                    const WordProcessorAction& action);

// The operation encoded once under `kind`, with the contract of `effect`.
vesk_actions::ActionSpec word_processor_fixed_operation_spec(std::string id, std::string label,
                                                             vesk_actions::EffectClass effect, std::string_view kind,
                                                             const WordProcessorOperation& op);

// A view operation under "word-processor.operation": Read, risk None,
// Idempotent. Open, Save and SaveAs are instead destructive (make_destructive),
// run in the background (not cancellable) and return a job.
vesk_actions::ActionSpec word_processor_operation_spec(std::string id, std::string label,
                                                       const WordProcessorOperation& op);

// An edit that consumes the preceding step's content: one required text
// parameter "value" (the content hash, described by `description`), a content
// input named `content_name` that consumes, Write, Low, AtMostOnce.
vesk_actions::ActionSpec word_processor_content_spec(std::string id, std::string label, std::string description,
                                                     std::string content_name, vesk_actions::ContentDecoder decoder);

// Whether a fixed action with this id is destructive.
bool is_destructive_action_id(std::string_view id);

// Marks the action destructive and, since no action of the word processor can be
// taken back, asks for Confirm: a person says yes before it runs.
vesk_actions::ActionSpec& make_destructive(vesk_actions::ActionSpec& spec);

}  // namespace word_processor
