/*
 * Turns photos actions and intents into ActionSpecs and decides which contract each one carries. A
 * spec follows one of two routes: new_photos_action_spec wraps a decoder for calls that bring
 * arguments, while the fixed builders encode one payload up front and can fail if it cannot be
 * encoded. Intents then get a contract in place of their class's default: the path-taking ones a
 * shared background contract, the fixed ones a contract chosen from the operation's type. The
 * builders share no state, so they can be called in any order.
 */
#include "apps/photos/specs.hpp"

#include <utility>

#include "apps/photos/checks.hpp"

namespace photos {

namespace va = vesk_actions;
using Effect = va::EffectClass;

// ---------------------------------------------------------------------------
// Intent contracts

namespace {

using Op = PhotosOperation;

// True when the operation's variant holds one of the listed types; the fold stops at the first
// match.
template <class... T>
bool holds(const PhotosOperation& op) {
  return (std::holds_alternative<T>(op.v) || ...);
}

enum class Run : uint8_t { Immediate, BackgroundJob };

// Starts from the default contract of the class, so permission and risk come from `writes` alone,
// then overrides tags and retry. A background job changes execution and result together: a caller
// that gets a Job result has something to follow, and an Immediate run keeps the default result.
va::ActionContract contract(std::vector<std::string> tags, bool writes, Run run, va::RetryPolicy retry) {
  va::ActionContract c = va::default_contract(writes ? Effect::ApplicationOperation : Effect::View);
  c.tags = std::move(tags);
  if (run == Run::BackgroundJob) {
    c.execution = va::ExecutionMode::background(true);
    c.result = va::ResultKind::job();
  }
  c.retry = retry;
  return c;
}

std::vector<std::string> file_tags() { return {"device-local", "filesystem", "portal", "sensitive-path"}; }

// The contract of the file and folder intents that take a path.
va::ActionContract path_intent_contract(std::vector<std::string> tags) {
  // Shared by file_operation_spec and directory_operation_spec, so a change here reaches Open,
  // Save, import and reindex alike.
  return contract(std::move(tags), true, Run::BackgroundJob, va::RetryPolicy::AtMostOnce);
}

}  // namespace

va::EffectClass photos_operation_class(const PhotosOperation& op) {
  // An operation missing from this list counts as ApplicationOperation. The list has to match the
  // two view branches of photos_operation_contract, which pass `writes` as false; otherwise a
  // spec's effect class and its contract would disagree.
  bool shows = holds<Op::View, Op::ViewLibrary, Op::ViewTimeline, Op::ViewPeople, Op::ViewLibraryAnalysis,
                     Op::ViewFavorites, Op::ViewAlbums, Op::ViewPlaces, Op::ViewPlace, Op::ViewAlbum, Op::ViewFolder,
                     Op::ViewPerson, Op::ViewTag, Op::ViewObject, Op::ViewPet>(op);
  return shows ? Effect::View : Effect::ApplicationOperation;
}

// The variant holds one type and no type is listed in two tests, so the order of the tests does
// not matter. An operation that no test names falls through to the clipboard contract at the end,
// so a new operation needs a test of its own unless that contract suits it.
va::ActionContract photos_operation_contract(const PhotosOperation& op) {
  using R = va::RetryPolicy;
  if (holds<Op::View, Op::ViewLibrary, Op::ViewTimeline, Op::ViewPeople, Op::ViewFavorites, Op::ViewAlbums,
            Op::ViewPlaces, Op::ViewPlace, Op::ViewAlbum, Op::ViewFolder, Op::ViewPerson, Op::ViewTag, Op::ViewObject,
            Op::ViewPet>(op))
    return contract({"device-local", "presentation"}, false, Run::Immediate, R::Idempotent);
  // Kept apart from the other views just for its extra local-analysis tag; it is still a read.
  if (holds<Op::ViewLibraryAnalysis>(op))
    return contract({"device-local", "presentation", "local-analysis"}, false, Run::Immediate, R::Idempotent);
  if (holds<Op::ManagePeopleRecognition>(op))
    return contract({"device-local", "privacy-sensitive", "signed-model", "settings-route"}, true, Run::Immediate,
                    R::Idempotent);
  if (holds<Op::EnablePeopleRecognition>(op))
    return contract({"device-local", "privacy-sensitive", "explicit-consent"}, true, Run::Immediate, R::Idempotent);
  // Tagged biometric and not-shared, where the analyses in the next test carry explicit-share
  // instead.
  if (holds<Op::AnalyzePeopleLibrary>(op))
    return contract(
        {"device-local", "privacy-sensitive", "local-analysis", "biometric", "explicit-consent", "not-shared"}, true,
        Run::BackgroundJob, R::AtMostOnce);
  if (holds<Op::AnalyzeLibrary, Op::ResumeLibraryAnalysis, Op::RetryLibraryAnalysisFailures, Op::AnalyzeText,
            Op::AnalyzeImage>(op))
    return contract({"device-local", "privacy-sensitive", "local-analysis", "explicit-share"}, true, Run::BackgroundJob,
                    R::AtMostOnce);
  if (holds<Op::PauseLibraryAnalysis>(op))
    return contract({"device-local", "local-analysis", "job-control"}, true, Run::Immediate, R::Idempotent);
  // These tests give path operations an Immediate contract. The background contract comes from
  // path_intent_contract, which the argument-taking specs set for themselves.
  if (holds<Op::Open, Op::ExportEditedContent>(op)) return contract(file_tags(), true, Run::Immediate, R::Idempotent);
  if (holds<Op::ImportDirectory, Op::ImportCameraMedia, Op::ReindexDirectory, Op::Save>(op))
    return contract(file_tags(), true, Run::Immediate, R::AtMostOnce);
  // Copy and ShareReference: what is left.
  return contract({"device-local", "clipboard"}, true, Run::Immediate, R::Idempotent);
}

// ---------------------------------------------------------------------------
// Builders

va::ActionSpec new_photos_action_spec(std::string id, std::string label, std::string input_description,
                                      std::vector<va::ActionParam> params, PhotosArgDecoder decoder) {
  // Read before the decoder is moved into the spec below. This one flag decides both the operation
  // type and the effect class, so the two cannot drift apart.
  bool intent = decoder.is_intent();
  std::optional<std::string> operation_type;
  if (intent) operation_type = std::string(kOperationPayloadKind);
  return va::ActionSpec::with_arguments(std::move(id), std::move(label), std::move(input_description),
                                        intent ? Effect::ApplicationOperation : Effect::DocumentEdit, std::move(params),
                                        va::ArgDecoder(std::move(decoder)), std::move(operation_type));
}

// `opens` selects the decoder and whether the destructive mark is added; the parameter and the
// input description are the same for both. The path is optional, so an invocation without one is
// accepted by the parameter list.
va::ActionSpec file_operation_spec(std::string id, std::string label, bool opens) {
  std::vector<va::ActionParam> params{va::ActionParam::text("path", "Direct filesystem path", false)};
  va::ActionSpec spec = new_photos_action_spec(std::move(id), std::move(label),
                                               "path (omit to use the system file picker or suggested save path)",
                                               std::move(params), PhotosArgDecoder::file_intent(opens));
  // The contract is set first, and Save's destructive mark and confirmation are added on top of
  // it.
  spec.with_contract(path_intent_contract(file_tags()));
  // Saving may overwrite whatever file the path names, which nothing can take
  // back: a person confirms it.
  if (!opens) spec.destructive().with_confirmation(va::ConfirmationPolicy::confirm());
  return spec;
}

va::ActionSpec directory_operation_spec(bool reindex) {
  // `reindex` doubles as the path's required flag. The EXIF default of true is told in the
  // description text; no default value is handed to the parameter here.
  std::vector<va::ActionParam> params{
      va::ActionParam::text("path",
                            reindex ? "explicit authorised local folder path"
                                    : "authorised local folder path; omit to use the system folder picker",
                            reindex),
      va::ActionParam("retain_exif_location", "retain GPS read from imported files; defaults to true",
                      va::ParamType::Boolean, false),
  };
  // file_tags returns a new list on each call, so adding a tag here leaves the file intents' tags
  // as they are.
  std::vector<std::string> tags = file_tags();
  tags.emplace_back("bounded-index");
  va::ActionSpec spec = new_photos_action_spec(
      reindex ? "reindex-directory" : "import-directory", reindex ? "Reindex photo folder" : "Import photo folder",
      "A local folder and EXIF-location choice", std::move(params), PhotosArgDecoder::folder_intent(reindex));
  spec.with_contract(path_intent_contract(std::move(tags))).with_explanation_str(kDirectoryExplanation);
  return spec;
}

vesk::Result<va::ActionSpec, va::ActionError> photos_fixed_action_spec(std::string id, std::string label,
                                                                       std::string_view kind,
                                                                       const PhotosAction& action) {
  // Encoding comes first: on failure the error goes back to the caller and no spec is built.
  auto encoded = encode_photos_action(kind, action);
  if (!encoded) return std::move(encoded).error();
  return va::ActionSpec::fixed(std::move(id), std::move(label), std::move(*encoded), Effect::DocumentEdit);
}

// The effect class is taken as given and not compared with the operation; operation_view_spec
// passes the one from photos_operation_class.
vesk::Result<va::ActionSpec, va::ActionError> photos_fixed_intent_spec(std::string id, std::string label,
                                                                       va::EffectClass effect, std::string_view kind,
                                                                       const PhotosOperation& operation) {
  auto encoded = encode_photos_operation(kind, operation);
  if (!encoded) return std::move(encoded).error();
  return va::ActionSpec::fixed(std::move(id), std::move(label), std::move(*encoded), effect);
}

// Drops the encoding error and keeps just the fact of failure, for callers that skip an action
// they cannot offer.
std::optional<va::ActionSpec> photos_action_spec(std::string id, std::string label, const PhotosAction& action) {
  auto spec = photos_fixed_action_spec(std::move(id), std::move(label), kActionPayloadKind, action);
  if (!spec) return std::nullopt;
  return std::move(*spec);
}

// Takes the direct encoder rather than the one that returns a Result, hence no optional in the
// return type. The values are copied from `edits` now, so later changes to the editor state do not
// reach the spec.
va::ActionSpec edit_action_spec(std::string id, std::string label, const Edits& edits) {
  va::ActionSpec spec = va::ActionSpec::fixed(
      std::move(id), std::move(label),
      photos_action_to_encoded(PhotosAction::SetEdits{edits.crop, edits.rotate_quarters}), Effect::DocumentEdit);
  spec.reversible(true);
  return spec;
}

std::optional<va::ActionSpec> operation_view_spec(std::string id, std::string label, const PhotosOperation& operation) {
  auto spec = photos_fixed_intent_spec(std::move(id), std::move(label), photos_operation_class(operation),
                                       kOperationPayloadKind, operation);
  if (!spec) return std::nullopt;
  // Replaces the class's default contract with the operation's own tags, execution and retry.
  spec->with_contract(photos_operation_contract(operation));
  return std::move(*spec);
}

// `required` and `min_items` are independent: the first says whether the parameter must be given,
// the second how short a given list may be. With min_items 0 an empty list fits the schema; with 1
// it does not. min_items is not compared with the maximum here, so a caller must keep it at 256 or
// less.
va::ActionParam photo_ids_param(bool required, std::string description, size_t min_items) {
  vesk::json::Value items = vesk::json::Value::object();
  items["type"] = "string";
  items["minLength"] = 1;
  items["maxLength"] = kMaxPhotoIdChars;
  vesk::json::Value schema = vesk::json::Value::object();
  schema["type"] = "array";
  schema["minItems"] = min_items;
  schema["maxItems"] = kMaxPhotoIdsPerCall;
  // Refuses a list that names the same photograph twice.
  schema["uniqueItems"] = true;
  schema["items"] = std::move(items);
  return va::ActionParam("photo_ids", std::move(description), va::ParamType::Array, required)
      .with_schema(std::move(schema));
}

// Works on its own copy of the spec, so the result must be used; a spec passed without a move
// stays as it was.
va::ActionSpec spec_unavailable_because(va::ActionSpec spec, std::string code, std::string message) {
  spec.unavailable_because(std::move(code), std::move(message));
  return spec;
}

}  // namespace photos
