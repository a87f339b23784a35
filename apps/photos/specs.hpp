#pragma once
// The builders of the photos catalogue's ActionSpecs: the generic builder for
// actions that take arguments (one member per argument decoder, which fixes
// its operation type and effect class), the fixed ActionSpecs that always send one
// prepared payload, the file and folder intents, the edit ActionSpecs of the open
// image, the `photo_ids` parameter, and the contract each intent carries.
// The catalogue decides which ActionSpec goes on which resource with which id,
// label and explanation; these builders decide what an ActionSpec carries.
//
// Default contracts (vesk_actions::default_contract): a document edit (class
// 0) and an intent the application carries out (class 1) are Write, risk Low,
// AtMostOnce; an intent that only changes what is shown (class 2) is Read,
// risk None, Idempotent; all are available, without confirmation, Immediate,
// result None, not reversible and without tags.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/action.hpp"
#include "apps/photos/decoders.hpp"
#include "apps/photos/intent.hpp"
#include "runtime/actions/resource.hpp"

namespace photos {

// The explanation of both folder intents.
inline constexpr std::string_view kDirectoryExplanation =
    "Recursively index a selected folder with bounded real-file reads; paths never enter collaboration and EXIF "
    "GPS is never uploaded";

// The most photograph ids the `photo_ids` schema allows.
inline constexpr size_t kMaxPhotoIdsPerCall = 256;

// ---- intents ----

// Class 2 for the intents that only change what is shown (View, ViewLibrary,
// ViewTimeline, ViewPeople, ViewLibraryAnalysis, ViewFavorites to ViewPet),
// class 1 for every other.
vesk_actions::EffectClass photos_operation_class(const PhotosOperation& operation);
// The contract an intent carries (tags, permission, risk, execution, result,
// retry); available, no confirmation, never reversible.
vesk_actions::ActionContract photos_operation_contract(const PhotosOperation& operation);

// ---- builders ----

// An action that takes arguments: the decoder with its held value, the input
// derived from the parameters and the input description, the operation type
// and effect class of the decoder's member ("photos.operation" and class 1 for
// the file and folder intents, none and class 0 for the rest), no explanation
// and the default contract of that class. The file and folder decoders are
// wrapped in the operation-type check.
vesk_actions::ActionSpec new_photos_action_spec(std::string id, std::string label, std::string input_description,
                                                std::vector<vesk_actions::ActionParam> params,
                                                PhotosArgDecoder decoder);

// A file intent: `opens` makes it Open, otherwise Save. One optional text
// parameter "path"; tags device-local, filesystem, portal, sensitive-path;
// Background (cancellable), result Job, AtMostOnce, Write, risk Low. Save is
// also marked destructive (risk Destructive): it may overwrite a file.
vesk_actions::ActionSpec file_operation_spec(std::string id, std::string label, bool opens);

// "import-directory" (reindex false) or "reindex-directory" (reindex true):
// parameters "path" (required only to reindex) and "retain_exif_location";
// the file intents' contract with the tag bounded-index added; the folder
// explanation.
vesk_actions::ActionSpec directory_operation_spec(bool reindex);

// An ActionSpec whose invocation always sends this action, encoded once under
// `kind`: no parameters, no input, class 0 and its default contract.
vesk::Result<vesk_actions::ActionSpec, vesk_actions::ActionError> photos_fixed_action_spec(std::string id,
                                                                                           std::string label,
                                                                                           std::string_view kind,
                                                                                           const PhotosAction& action);
// The same for an intent, with the effect class given.
vesk::Result<vesk_actions::ActionSpec, vesk_actions::ActionError> photos_fixed_intent_spec(
    std::string id, std::string label, vesk_actions::EffectClass effect, std::string_view kind,
    const PhotosOperation& operation);

// photos_fixed_action_spec under "photos.action"; none when it cannot be
// encoded (the catalogue then leaves the action out).
std::optional<vesk_actions::ActionSpec> photos_action_spec(std::string id, std::string label,
                                                           const PhotosAction& action);

// The fixed action SetEdits {edits.crop, edits.rotate_quarters}, marked
// reversible. Stops the program with kAlwaysSerializable should the action
// not be written.
vesk_actions::ActionSpec edit_action_spec(std::string id, std::string label, const Edits& edits);

// The fixed intent under "photos.operation" with its class and contract
// (photos_operation_class, photos_operation_contract); none when it cannot be
// encoded.
std::optional<vesk_actions::ActionSpec> operation_view_spec(std::string id, std::string label,
                                                            const PhotosOperation& operation);

// The `photo_ids` parameter: an array of 0..256 distinct non-empty ids of at
// most 4096 characters, at least `min_items` of them. Its schema, compact:
// {"type":"array","minItems":N,"maxItems":256,"uniqueItems":true,
//  "items":{"type":"string","minLength":1,"maxLength":4096}}
vesk_actions::ActionParam photo_ids_param(bool required, std::string description, size_t min_items);

// Marks the ActionSpec unavailable with this code and message, replacing its
// earlier availability.
vesk_actions::ActionSpec spec_unavailable_because(vesk_actions::ActionSpec spec, std::string code, std::string message);

}  // namespace photos
