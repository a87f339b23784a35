// The photos action specs: the contract of every intent, the photo_ids
// parameter and its exact schema, fixed payloads, the generic builder's
// members, and the file and folder intents.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/action.hpp"
#include "apps/photos/intent.hpp"
#include "apps/photos/local_vision.hpp"
#include "apps/photos/specs.hpp"
#include "runtime/base/json.hpp"

namespace photos {
namespace {

namespace va = vesk_actions;
using O = PhotosOperation;
using E = va::EffectClass;
using P = va::Permission;
using Risk = va::Risk;
using R = va::RetryPolicy;

// Wraps a JSON literal as action arguments without checking them against any parameter list, since
// none is passed in. That lets a test hand `encode` keys the spec never declared or values it must
// refuse, so what comes back is the encoder's own doing. Schema checks go through `bind_json`
// instead.
va::ActionArgs args(const char* json) { return va::ActionArgs::unchecked(vesk::json::Value::parse(json)); }

// Stands for two contract fields that move together: `Now` means immediate execution with no
// result, `Job` means background execution with a job result. The loop in the contract test
// expands it.
enum class Ex { Now, Job };

// Expected contract of one intent. Only what varies between intents is held here; fields that must
// be the same for the whole table, such as availability and confirmation, are asserted directly in
// the loop.
struct IntentRow {
  O intent;
  E effect;
  std::vector<std::string> tags;
  P permission;
  Risk risk;
  Ex execution;
  R retry;
};

// Builds a spec from each row's intent through `operation_view_spec` and compares it with the row.
// A new variant needs a row at its own index, or the test stops before checking the rest.
TEST(PhotosSpecs, EveryIntentCarriesItsContract) {
  // Tags are compared as vectors, so their order is part of the contract as well as their content.
  // These three lists are the sets that several intents share; the others are written out in their
  // rows.
  const std::vector<std::string> show{"device-local", "presentation"};
  const std::vector<std::string> files{"device-local", "filesystem", "portal", "sensitive-path"};
  const std::vector<std::string> share{"device-local", "privacy-sensitive", "local-analysis", "explicit-share"};
  // A no-op edit: the crop starts at 0,0 with width and height 1, and there are zero quarter
  // turns. The contract does not hang on the edit values, so the plainest ones do.
  const Edits edits{{0, 0, 1, 1}, 0};
  // Rows follow the variant order, because the loop compares each position with `index()`. Two
  // patterns hold throughout: `View` effects are read-only, riskless, immediate and idempotent,
  // while `Job` rows are all at-most-once. The reverse of the second is not true: imports,
  // reindexing and `Save` are at-most-once yet immediate here.
  const std::vector<IntentRow> rows = {
      {O::View{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewLibrary{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewTimeline{TimelineAnchor::month("2024-05")}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewPeople{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ManagePeopleRecognition{},
       E::ApplicationOperation,
       {"device-local", "privacy-sensitive", "signed-model", "settings-route"},
       P::Write,
       Risk::Low,
       Ex::Now,
       R::Idempotent},
      {O::EnablePeopleRecognition{},
       E::ApplicationOperation,
       {"device-local", "privacy-sensitive", "explicit-consent"},
       P::Write,
       Risk::Low,
       Ex::Now,
       R::Idempotent},
      {O::AnalyzePeopleLibrary{},
       E::ApplicationOperation,
       {"device-local", "privacy-sensitive", "local-analysis", "biometric", "explicit-consent", "not-shared"},
       P::Write,
       Risk::Low,
       Ex::Job,
       R::AtMostOnce},
      {O::ViewLibraryAnalysis{},
       E::View,
       {"device-local", "presentation", "local-analysis"},
       P::Read,
       Risk::None,
       Ex::Now,
       R::Idempotent},
      {O::AnalyzeLibrary{}, E::ApplicationOperation, share, P::Write, Risk::Low, Ex::Job, R::AtMostOnce},
      {O::PauseLibraryAnalysis{},
       E::ApplicationOperation,
       {"device-local", "local-analysis", "job-control"},
       P::Write,
       Risk::Low,
       Ex::Now,
       R::Idempotent},
      {O::ResumeLibraryAnalysis{}, E::ApplicationOperation, share, P::Write, Risk::Low, Ex::Job, R::AtMostOnce},
      {O::RetryLibraryAnalysisFailures{}, E::ApplicationOperation, share, P::Write, Risk::Low, Ex::Job, R::AtMostOnce},
      {O::ViewFavorites{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewAlbums{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewPlaces{}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewPlace{"1:2:Lake"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewAlbum{"photos.album:a"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewFolder{"Trips"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewPerson{"Ann"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewTag{"sea"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewObject{"boat"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::ViewPet{"cat"}, E::View, show, P::Read, Risk::None, Ex::Now, R::Idempotent},
      {O::Open{}, E::ApplicationOperation, files, P::Write, Risk::Low, Ex::Now, R::Idempotent},
      {O::ImportDirectory{std::nullopt, true}, E::ApplicationOperation, files, P::Write, Risk::Low, Ex::Now,
       R::AtMostOnce},
      {O::ImportCameraMedia{"m1", "IMG_1"}, E::ApplicationOperation, files, P::Write, Risk::Low, Ex::Now,
       R::AtMostOnce},
      {O::ReindexDirectory{"/srv", true}, E::ApplicationOperation, files, P::Write, Risk::Low, Ex::Now, R::AtMostOnce},
      {O::Copy{}, E::ApplicationOperation, {"device-local", "clipboard"}, P::Write, Risk::Low, Ex::Now, R::Idempotent},
      {O::ShareReference{"photos.image:c"},
       E::ApplicationOperation,
       {"device-local", "clipboard"},
       P::Write,
       Risk::Low,
       Ex::Now,
       R::Idempotent},
      {O::ExportEditedContent{"photos.image:c", "c", edits}, E::ApplicationOperation, files, P::Write, Risk::Low,
       Ex::Now, R::Idempotent},
      {O::Save{}, E::ApplicationOperation, files, P::Write, Risk::Low, Ex::Now, R::AtMostOnce},
      {O::AnalyzeText{"photos.image:c", "eng"}, E::ApplicationOperation, share, P::Write, Risk::Low, Ex::Job,
       R::AtMostOnce},
      {O::AnalyzeImage{"photos.image:c"}, E::ApplicationOperation, share, P::Write, Risk::Low, Ex::Job, R::AtMostOnce},
  };
  // Together with the index check below, this proves full coverage: with as many rows as variants
  // and row i holding variant i, none can be missing or listed twice. It is fatal because the loop
  // would mean little on a table of the wrong length.
  ASSERT_EQ(rows.size(), PhotosOperation::kVariantCount);
  for (size_t i = 0; i < rows.size(); ++i) {
    const IntentRow& row = rows[i];
    // Adds the intent's name to any failure in this pass, since the assertions themselves are
    // identical for every row.
    SCOPED_TRACE(row.intent.name());
    ASSERT_EQ(row.intent.index(), i);  // one row per variant, in order
    auto spec = operation_view_spec("go", "Go", row.intent);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->id, "go");
    EXPECT_EQ(spec->label, "Go");
    EXPECT_EQ(spec->effect, row.effect);
    // These specs carry their intent ready-made, so there is nothing for a caller to fill in: no
    // parameters, no input schema.
    EXPECT_TRUE(spec->params.empty());
    EXPECT_FALSE(spec->input);
    EXPECT_FALSE(spec->operation_type);
    EXPECT_FALSE(spec->explanation);
    const va::ActionContract& c = spec->contract;
    EXPECT_EQ(c.tags, row.tags);
    EXPECT_EQ(c.permission, row.permission);
    EXPECT_EQ(c.risk, row.risk);
    EXPECT_EQ(c.retry, row.retry);
    // Execution mode and result kind must agree, so both are derived from the single `Ex` value
    // rather than listed separately in each row.
    if (row.execution == Ex::Job) {
      EXPECT_EQ(c.execution, va::ExecutionMode::background(true));
      EXPECT_EQ(c.result, va::ResultKind::job());
    } else {
      EXPECT_EQ(c.execution, va::ExecutionMode::immediate());
      EXPECT_EQ(c.result, va::ResultKind::none());
    }
    EXPECT_FALSE(c.reversible);
    EXPECT_EQ(c.availability, va::Availability::yes());
    EXPECT_EQ(c.confirmation, va::ConfirmationPolicy::none());
    EXPECT_FALSE(spec->is_destructive);
    // Empty arguments are enough because the intent was fixed when the spec was built. The payload
    // must then be exactly that intent's own serialisation, whatever fields it has.
    auto payload = spec->encode(args("{}"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind, "photos.operation");
    EXPECT_EQ(payload->payload_text(), row.intent.serialize());
  }
}

// Compares the constraint as written text, so key order and number format are pinned along with
// the limits. With min 0 the text starts `{"type":"array","minItems":0`; with min 1 only that
// digit changes.
TEST(PhotosSpecs, PhotoIdsSchemaText) {
  // The minimum and the required flag are separate arguments, paired here as 0 with optional and 1
  // with required.
  for (size_t min : {0u, 1u}) {
    va::ActionParam p = photo_ids_param(min == 1, "ids", min);
    EXPECT_EQ(p.name, "photo_ids");
    EXPECT_EQ(p.description, "ids");
    EXPECT_EQ(p.type, va::ParamType::Array);
    EXPECT_EQ(p.required, min == 1);
    EXPECT_TRUE(p.choices.empty());
    ASSERT_TRUE(p.constraints);
    EXPECT_EQ(vesk::json::write(*p.constraints),
              R"({"type":"array","minItems":)" + std::to_string(min) +
                  R"(,"maxItems":256,"uniqueItems":true,"items":{"type":"string","minLength":1,"maxLength":4096}})");
  }
}

// Exercises the same schema through real binding, taking each limit at its last accepted value and
// its first refused one.
TEST(PhotosSpecs, PhotoIdsSchemaBindsOnlyBoundedDistinctIds) {
  const std::vector<va::ActionParam> params{photo_ids_param(true, "ids", 1)};
  // Puts the value under the declared parameter name and returns the binding result, which tests
  // true only when the arguments were accepted.
  auto bind = [&](const vesk::json::Value& ids) {
    vesk::json::Value a = vesk::json::Value::object();
    a["photo_ids"] = ids;
    return va::ActionArgs::bind_json(params, a);
  };
  // Ids are numbered from 0 so they are all distinct. The 257-id case therefore fails on length
  // alone and not on the uniqueness rule.
  auto many = [](size_t n) {
    vesk::json::Value v = vesk::json::Value::array();
    for (size_t i = 0; i < n; ++i) v.push_back("photos.photo:" + std::to_string(i));
    return v;
  };
  EXPECT_TRUE(bind(many(1)));
  EXPECT_TRUE(bind(many(256)));
  EXPECT_TRUE(bind(vesk::json::Value::array({std::string(4096, 'a')})));
  EXPECT_FALSE(bind(many(0)));
  EXPECT_FALSE(bind(many(257)));
  // One character past the 4096 limit, in an array whose length is fine, so only the per-item
  // bound can refuse it.
  EXPECT_FALSE(bind(vesk::json::Value::array({std::string(4097, 'a')})));
  EXPECT_FALSE(bind(vesk::json::Value::array({""})));
  // Two items are within the count limits and each is a valid string, which leaves the repetition
  // as the reason for refusal.
  EXPECT_FALSE(bind(vesk::json::Value::array({"a", "a"})));
  EXPECT_FALSE(bind(vesk::json::Value::array({1})));
}

// Covers the builders whose payload is settled at construction: what `encode` returns must depend
// neither on the arguments nor on what a caller did to an earlier result.
TEST(PhotosSpecs, FixedSpecsHandOutEqualIndependentCopies) {
  auto spec = photos_action_spec("favorite", "Mark favorite", PhotosAction::SetFavorite{"photos.photo:a", true});
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->effect, E::DocumentEdit);
  EXPECT_EQ(spec->contract, va::default_contract(E::DocumentEdit));
  EXPECT_TRUE(spec->params.empty());
  EXPECT_FALSE(spec->input);
  auto first = spec->encode(args("{}"));
  // The arguments contradict the fixed action on both fields. The result must still name
  // `photos.photo:a` with favorite true, which the equality with `first` and the literal text
  // below establish.
  auto second = spec->encode(args(R"({"photo_id":"photos.photo:other","favorite":false})"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->kind, "photos.action");
  EXPECT_EQ(first->payload_text(), R"({"SetFavorite":{"photo_id":"photos.photo:a","favorite":true}})");
  // Emptying one returned payload and encoding again shows that each call gives out its own copy.
  // If the buffer were shared, `third` would come back empty and differ from `second`.
  first->payload.clear();
  auto third = spec->encode(args("{}"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *second);

  // Here the effect is passed in, and the contract is the default for that effect, not the
  // per-intent contract that `operation_view_spec` gives the same `Copy`.
  auto intent = photos_fixed_intent_spec("copy", "Copy", E::ApplicationOperation, "photos.operation", O::Copy{});
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->contract, va::default_contract(E::ApplicationOperation));
  // A variant without fields serialises as a bare JSON string, whereas one with fields, like
  // `SetFavorite` above, becomes an object with a single key.
  EXPECT_EQ(intent->encode(args("{}"))->payload_text(), R"("Copy")");

  // The payload kind is taken from the caller as given; it is not derived from the action type.
  auto other_kind = photos_fixed_action_spec("x", "X", "photos.other", PhotosAction::RemoveAlbum{"photos.album:a"});
  ASSERT_TRUE(other_kind);
  EXPECT_EQ(other_kind->encode(args("{}"))->kind, "photos.other");
}

// Starts from the default document-edit contract and flips one flag, so the comparison fails if
// the builder changes anything besides `reversible`.
TEST(PhotosSpecs, EditSpecIsTheFixedSetEditsMarkedReversible) {
  va::ActionSpec spec = edit_action_spec("rotate-right", "Rotate right", Edits{{0, 0, 0.5, 1}, 1});
  va::ActionContract expected = va::default_contract(E::DocumentEdit);
  expected.reversible = true;
  EXPECT_EQ(spec.contract, expected);
  EXPECT_EQ(spec.effect, E::DocumentEdit);
  // Pins the wire form: crop values are written as floating-point numbers even when whole (0
  // becomes `0.0`), while the quarter-turn count stays an integer.
  EXPECT_EQ(spec.encode(args("{}"))->payload_text(),
            R"({"SetEdits":{"crop":{"x":0.0,"y":0.0,"w":0.5,"h":1.0},"rotate_quarters":1}})");
}

// Checks the builder for actions that do take arguments, where a decoder combines values fixed in
// advance with those supplied at call time.
TEST(PhotosSpecs, GenericDocumentSpecHasTheDefaultContract) {
  va::ActionSpec spec = new_photos_action_spec("rename", "Rename album", "New album name",
                                               {va::ActionParam::text("name", "new album name", true)},
                                               PhotosArgDecoder::rename_album("photos.album:a"));
  EXPECT_EQ(spec.effect, E::DocumentEdit);
  EXPECT_FALSE(spec.operation_type);
  EXPECT_FALSE(spec.explanation);
  EXPECT_EQ(spec.description, "New album name");
  // Unlike the fixed specs, this one has an input, and the description given once serves both the
  // spec and its input.
  ASSERT_TRUE(spec.input);
  EXPECT_EQ(spec.input->description, "New album name");
  // The schema is generated from the parameter list: the `true` passed to `ActionParam::text` puts
  // `name` under `required`, and undeclared keys are ruled out by `additionalProperties`.
  EXPECT_EQ(vesk::json::write(spec.input->schema),
            R"({"type":"object","properties":{"name":{"type":"string","description":"new album name"}},)"
            R"("required":["name"],"additionalProperties":false})");
  // Literal values, not a comparison with `default_contract`, so a change to the defaults cannot
  // pass by shifting both sides at once.
  const va::ActionContract& c = spec.contract;
  EXPECT_EQ(c.permission, P::Write);
  EXPECT_EQ(c.risk, Risk::Low);
  EXPECT_EQ(c.retry, R::AtMostOnce);
  EXPECT_EQ(c.execution, va::ExecutionMode::immediate());
  EXPECT_EQ(c.result, va::ResultKind::none());
  EXPECT_FALSE(c.reversible);
  EXPECT_TRUE(c.tags.empty());
  // The album id comes from the decoder and the name from the arguments: `photos.album:a` plus `B`
  // gives the full `RenameAlbum` action.
  EXPECT_EQ(spec.encode(args(R"({"name":"B"})"))->payload_text(),
            R"({"RenameAlbum":{"id":"photos.album:a","name":"B"}})");
}

// Runs the one builder for both directions. Opening and saving share everything except
// confirmation, the destructive flag and risk, which are the expectations that depend on `opens`.
TEST(PhotosSpecs, FileIntentSpecs) {
  const std::vector<std::string> tags{"device-local", "filesystem", "portal", "sensitive-path"};
  for (bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "open" : "save");
    va::ActionSpec spec = file_operation_spec(opens ? "open" : "save", opens ? "Open" : "Save", opens);
    ASSERT_EQ(spec.params.size(), 1u);
    // The path is optional because leaving it out is meaningful: the description promises a system
    // picker or a suggested save path instead.
    EXPECT_EQ(spec.params[0], va::ActionParam::text("path", "Direct filesystem path", false));
    EXPECT_EQ(spec.description, "path (omit to use the system file picker or suggested save path)");
    EXPECT_EQ(spec.operation_type, "photos.operation");
    EXPECT_EQ(spec.effect, E::ApplicationOperation);
    EXPECT_FALSE(spec.explanation);
    const va::ActionContract& c = spec.contract;
    EXPECT_EQ(c.tags, tags);
    // A background job here, although the table expects `Open` and `Save` built by
    // `operation_view_spec` to run immediately. The two builders give different contracts for the
    // same intents.
    EXPECT_EQ(c.execution, va::ExecutionMode::background(true));
    EXPECT_EQ(c.result, va::ResultKind::job());
    EXPECT_FALSE(c.reversible);
    EXPECT_EQ(c.retry, R::AtMostOnce);
    EXPECT_EQ(c.permission, P::Write);
    // Saving may overwrite a file the planner chose: destructive, and confirmed first.
    EXPECT_EQ(c.confirmation, opens ? va::ConfirmationPolicy::none() : va::ConfirmationPolicy::confirm());
    EXPECT_EQ(spec.is_destructive, !opens);
    EXPECT_EQ(c.risk, opens ? Risk::Low : Risk::Destructive);

    auto ok = spec.encode(args(R"({"path":"/tmp/a.jpg"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, "photos.operation");
    // A relative path that climbs out with `..` is refused, but `encode` still returns a value.
    // Refusal shows in the kind, so a caller that tests only for presence would take it for a
    // normal payload.
    auto refused = spec.encode(args(R"({"path":"../a.jpg"})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, "vesk.invalid_arguments");
  }
}

// Import and reindex come from one builder selected by a flag; the rows hold just the parts that
// differ.
TEST(PhotosSpecs, FolderIntentSpecs) {
  struct Row {
    // Also the expected required flag of `path`: import may fall back to the folder picker, while
    // reindex must be told which folder.
    bool reindex;
    const char* id;
    const char* label;
    const char* path_description;
  };
  // The file intents' tags with `bounded-index` added at the end; order counts here too.
  const std::vector<std::string> tags{"device-local", "filesystem", "portal", "sensitive-path", "bounded-index"};
  for (const Row& row :
       {Row{false, "import-directory", "Import photo folder",
            "authorised local folder path; omit to use the system folder picker"},
        Row{true, "reindex-directory", "Reindex photo folder", "explicit authorised local folder path"}}) {
    SCOPED_TRACE(row.id);
    va::ActionSpec spec = directory_operation_spec(row.reindex);
    EXPECT_EQ(spec.id, row.id);
    EXPECT_EQ(spec.label, row.label);
    ASSERT_EQ(spec.params.size(), 2u);
    EXPECT_EQ(spec.params[0], va::ActionParam::text("path", row.path_description, row.reindex));
    // Optional for both, and the description itself states the default, so the wording is part of
    // what callers rely on.
    EXPECT_EQ(spec.params[1],
              va::ActionParam("retain_exif_location", "retain GPS read from imported files; defaults to true",
                              va::ParamType::Boolean, false));
    EXPECT_EQ(spec.description, "A local folder and EXIF-location choice");
    EXPECT_EQ(spec.operation_type, "photos.operation");
    EXPECT_EQ(spec.effect, E::ApplicationOperation);
    EXPECT_EQ(spec.explanation,
              "Recursively index a selected folder with bounded real-file reads; paths never enter collaboration "
              "and EXIF GPS is never uploaded");
    const va::ActionContract& c = spec.contract;
    EXPECT_EQ(c.tags, tags);
    EXPECT_EQ(c.execution, va::ExecutionMode::background(true));
    EXPECT_EQ(c.result, va::ResultKind::job());
    EXPECT_EQ(c.retry, R::AtMostOnce);
    EXPECT_EQ(c.risk, Risk::Low);
    EXPECT_EQ(c.permission, P::Write);
    EXPECT_FALSE(c.reversible);
    // Neither variant is destructive, reindexing included, which agrees with the low risk above.
    EXPECT_FALSE(spec.is_destructive);
  }
}

// Starts from an available spec and checks that marking it unavailable changes the availability
// and nothing else in the contract.
TEST(PhotosSpecs, UnavailableBecauseReplacesTheAvailability) {
  auto spec = operation_view_spec("analyze-image", "Analyze image", O::AnalyzeImage{"photos.image:c"});
  ASSERT_TRUE(spec);
  // Applied twice on purpose: the second code and message must replace `old` and `old message`,
  // not be appended or ignored because a reason is already set.
  va::ActionSpec off = spec_unavailable_because(*spec, "old", "old message");
  off = spec_unavailable_because(std::move(off), std::string(kLocalVisionUnavailableCode),
                                 std::string(kLocalVisionUnavailable));
  EXPECT_EQ(off.contract.availability,
            va::Availability::unavailable("local_vision_unavailable",
                                          "No verified local image-analysis model is ready. Install and start one in "
                                          "Settings."));
  // Length of the complete message: the first literal above has 74 characters, including its
  // trailing space, and `Settings.` adds 9.
  EXPECT_EQ(kLocalVisionUnavailable.size(), 83u);
  // Everything else of the contract is untouched.
  va::ActionContract rest = off.contract;
  // Availability is the one field meant to differ, so resetting it to `yes` allows a comparison of
  // the whole contract, which also covers fields added later if equality includes them.
  rest.availability = va::Availability::yes();
  EXPECT_EQ(rest, spec->contract);
}

}  // namespace
}  // namespace photos
