// Task runs: the envelope's checks, the offers an unattended task may use,
// and what a task step's activity record says.

#include "apps/agent/session/task_runs.hpp"

#include <gtest/gtest.h>

#include "runtime/base/json.hpp"

namespace vesk_agent {
namespace {

using vesk::json::Value;
using vesk_actions::InvocationId;
using vesk_actions::InvocationState;

// Builds a context that binds to its envelope: the purpose and the group label both repeat the
// title, and the group carries the id with kind "task". Changing any of these makes
// refuse_envelope answer with the unbound text.
std::string binding_context(const std::string& id, const std::string& title) {
  Value ctx = {
      {"action_label", title}, {"purpose", title}, {"group", {{"id", id}, {"kind", "task"}, {"label", title}}}};
  return vesk::json::write(ctx);
}

// Gives an envelope that passes every check by default. An id or title passed in here also reaches
// the context, so those cases test the field limits and not the binding.
TaskEnvelope envelope(std::string id = "task-1", std::string title = "Tidy the album", std::string lease = "lease-1") {
  TaskEnvelope e;
  e.version = 1;
  e.run_id = 7;
  // Must come before the moves below, which would leave `id` and `title` unspecified.
  e.action_context = binding_context(id, title);
  e.id = std::move(id);
  e.title = std::move(title);
  e.lease = std::move(lease);
  return e;
}

// An empty `refusal` means the envelope is accepted.
struct EnvelopeCase {
  std::string name;
  TaskEnvelope envelope;
  std::optional<std::string> refusal;
};

// The order under test is version and run id, then the fields, then whether the context can be
// read, then whether it matches the envelope. The first check to fail decides the text.
TEST(TaskEnvelope, ChecksInOrderWithTheirTexts) {
  const std::string bad_version(kBadVersionText), bad_fields(kBadFieldsText), bad_context(kBadContextText),
      unbound(kUnboundContextText);
  // Works on its own copy and does not rebuild the context, so a change made here can put the
  // context and the fields out of step on purpose.
  auto with = [](TaskEnvelope e, auto&& change) {
    change(e);
    return e;
  };
  // Trimmed first, this would fit the 256-byte limit; its refusal shows that the length is taken
  // from the raw text.
  const std::string spaces_257 = std::string(255, 'a') + "  ";  // trims to 255 bytes, is 257
  // The limits are tried on both sides: 256 bytes for the id, 4096 for the title and 1 to 128 for
  // the lease. An id or title of nothing but white space counts as empty, including the wide space
  // U+3000, whereas a lease of two spaces is accepted as it stands.
  std::vector<EnvelopeCase> cases = {
      {"accepted", envelope(), std::nullopt},
      {"version 2", with(envelope(), [](auto& e) { e.version = 2; }), bad_version},
      {"version 0", with(envelope(), [](auto& e) { e.version = 0; }), bad_version},
      {"run id 0", with(envelope(), [](auto& e) { e.run_id = 0; }), bad_version},
      {"version first though all is wrong",
       with(envelope("", "", ""),
            [](auto& e) {
              // Together with the empty fields, this gives every later check a reason to fail, yet
              // the version text must win.
              e.version = 2;
              e.action_context = "not json";
            }),
       bad_version},
      {"id of 256 bytes", envelope(std::string(256, 'i')), std::nullopt},
      {"id of 257 bytes", envelope(std::string(257, 'i')), bad_fields},
      {"id of 257 bytes trimming shorter", envelope(spaces_257), bad_fields},
      {"id of spaces", envelope("   "), bad_fields},
      {"id empty", envelope(""), bad_fields},
      {"title of 4096 bytes", envelope("t", std::string(4096, 'x')), std::nullopt},
      {"title of 4097 bytes", envelope("t", std::string(4097, 'x')), bad_fields},
      {"title of white space", envelope("t", "\t\u3000 "), bad_fields},
      {"lease of 0 bytes", envelope("t", "x", ""), bad_fields},
      {"lease of 1 byte", envelope("t", "x", "l"), std::nullopt},
      {"lease of 128 bytes", envelope("t", "x", std::string(128, 'l')), std::nullopt},
      {"lease of 129 bytes", envelope("t", "x", std::string(129, 'l')), bad_fields},
      {"lease of spaces is not trimmed", envelope("t", "x", "  "), std::nullopt},
      {"fields before the context", with(envelope(""), [](auto& e) { e.action_context = "{"; }), bad_fields},
      {"context not json", with(envelope(), [](auto& e) { e.action_context = "{"; }), bad_context},
      {"context a string", with(envelope(), [](auto& e) { e.action_context = "\"task\""; }), bad_context},
      {"context facets null", with(envelope(), [](auto& e) { e.action_context = R"({"facets":null})"; }), bad_context},
      {"context without a group",
       with(envelope(), [](auto& e) { e.action_context = R"({"purpose":"Tidy the album"})"; }), unbound},
      {"group kind in another case",
       with(envelope(),
            [](auto& e) {
              // Only the kind differs, "Task" against "task", so the comparison is exact about
              // case.
              e.action_context =
                  R"({"purpose":"Tidy the album","group":{"id":"task-1","kind":"Task","label":"Tidy the album"}})";
            }),
       unbound},
      {"purpose absent",
       with(envelope(),
            [](auto& e) { e.action_context = R"({"group":{"id":"task-1","kind":"task","label":"Tidy the album"}})"; }),
       unbound},
      {"purpose differs",
       with(envelope(),
            [](auto& e) {
              // One extra letter in the purpose is enough to unbind it, even though the group
              // matches fully.
              e.action_context =
                  R"({"purpose":"Tidy the albums","group":{"id":"task-1","kind":"task","label":"Tidy the album"}})";
            }),
       unbound},
      {"group id differs", with(envelope(), [](auto& e) { e.action_context = binding_context("task-2", e.title); }),
       unbound},
      {"group label differs untrimmed",
       with(envelope(), [](auto& e) { e.action_context = binding_context(e.id, e.title + " "); }), unbound},
      {"array form binds",
       with(envelope(),
            [](auto& e) {
              // The context may also be an array read by position, with the purpose fourth and the
              // group fifth as id, kind and label. The leading "Tidy" differs from the title and
              // still passes, so only the purpose and group take part in the binding.
              e.action_context = R"(["Tidy", null, null, "Tidy the album", ["task-1", "task", "Tidy the album"]])";
            }),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_envelope(c.envelope), c.refusal) << c.name;
}

// The group comes from parsing action_context, not from the envelope's own id and title, so a
// context that cannot be parsed yields no group.
TEST(TaskEnvelope, GroupIsReadAgainFromTheContext) {
  auto group = envelope_group(envelope());
  ASSERT_TRUE(group);
  EXPECT_EQ(*group, (vesk_actions::ActionGroup{"task-1", "task", "Tidy the album"}));
  TaskEnvelope broken = envelope();
  broken.action_context = "[";
  EXPECT_FALSE(envelope_group(broken));
}

// The resource is the same for all offers; only the action id and the confirmation policy vary.
// The default policy asks for no confirmation.
vesk_actions::ActionOpening opening(std::string action, vesk_actions::ConfirmationPolicy confirmation = {}) {
  vesk_actions::ActionOpening o;
  o.resource_id = "photos.library";
  o.action_id = std::move(action);
  o.contract.confirmation = std::move(confirmation);
  return o;
}

// Two entries drop out for their confirmation policy, one by flag and one by phrase, and one
// because its provider text cannot be read as a provider. The workspace form is kept and becomes
// provider 0.
TEST(TaskOffers, OnlyBrokeredOffersWithoutConfirmationInCatalogueOrder) {
  std::vector<vesk_collab::CatalogueEntry> entries = {
      {"3", "photos", opening("a")},
      {"3", "photos", opening("confirm", vesk_actions::ConfirmationPolicy::confirm())},
      {"not a provider", "photos", opening("b")},
      {"4", "photos", opening("phrase", vesk_actions::ConfirmationPolicy::with_phrase("yes"))},
      {"workspace:00000000-0000-4000-8000-0000000000aa", "photos", opening("c")},
  };
  std::vector<std::string> ids;
  // Joining the action and provider lets one comparison cover the filtering, the order and the
  // provider number.
  for (const auto& o : task_offers(entries)) ids.push_back(o.opening.action_id + "@" + std::to_string(o.provider));
  EXPECT_EQ(ids, (std::vector<std::string>{"a@3", "c@0"}));
}

TEST(TaskTexts, ProgressAndCompletion) {
  // The step number is passed in counting from 1, and is printed as given.
  EXPECT_EQ(running_text(1, 2, "Export the photo"), "Running 1/2 \u00B7 Export the photo");
  EXPECT_EQ(completed_text(2), "Completed 2 broker-approved action(s)");
}

// Only the resource id and kind are parameters, because the activity target is chosen from these
// two.
TaskStep step(std::string resource_id, std::string kind) {
  TaskStep s;
  s.application = "photos";
  s.resource_id = std::move(resource_id);
  s.resource_kind = std::move(kind);
  s.resource_label = "The library";
  s.action_id = "export";
  s.action_label = "Export the photo";
  s.provider = 3;
  return s;
}

TEST(TaskActivity, TargetByResource) {
  using vesk_collab::ActivityTarget;
  // The "ui:" prefix of the id wins over the kind: "photos.entry" alone would give an entry list.
  // The prefix is cut off, leaving "toolbar.export".
  EXPECT_EQ(task_activity_target(step("ui:toolbar.export", "photos.entry")),
            ActivityTarget(vesk_collab::UiElement{"toolbar.export"}));
  EXPECT_EQ(task_activity_target(step("photos.entry:1", "photos.entry")),
            ActivityTarget(vesk_collab::EntryList{{"photos.entry:1"}}));
  EXPECT_EQ(task_activity_target(step("files.f1", "files.file")), ActivityTarget(vesk_collab::EntryList{{"files.f1"}}));
  // A library is neither a control nor an entry, so the record gets no target.
  EXPECT_EQ(task_activity_target(step("photos.library", "photos.library")), ActivityTarget(vesk_collab::NoTarget{}));
}

// Admitted and waiting both map to waiting, so an activity does not tell them apart.
TEST(TaskActivity, StateByInvocationState) {
  using vesk_collab::ActivityState;
  InvocationId id = InvocationId::create();
  EXPECT_EQ(activity_state_of(InvocationState::admitted(id)), ActivityState(vesk_collab::ActivityWaiting{}));
  EXPECT_EQ(activity_state_of(InvocationState::waiting(id)), ActivityState(vesk_collab::ActivityWaiting{}));
  EXPECT_EQ(activity_state_of(InvocationState::running(id, Value{{"done", 1}}, "half")),
            ActivityState(vesk_collab::ActivityRunning{Value{{"done", 1}}, "half"}));
  EXPECT_EQ(activity_state_of(InvocationState::completed(id, {})), ActivityState(vesk_collab::ActivityDone{}));
  // The order turns round here: the invocation takes the code "timeout" before the message "late",
  // while the activity holds the message first.
  EXPECT_EQ(activity_state_of(InvocationState::failed(id, "timeout", "late")),
            ActivityState(vesk_collab::ActivityFailed{"late", std::string("timeout")}));
  EXPECT_EQ(activity_state_of(InvocationState::cancelled(id, std::nullopt)),
            ActivityState(vesk_collab::ActivityCancelled{std::nullopt}));
}

// Who acts, the step, the group and the report number come from separate arguments, and the record
// joins them.
TEST(TaskActivity, RecordCarriesTheStepTheGroupAndTheReportNumber) {
  InvocationId id = InvocationId::create();
  auto record = task_activity_record("Vadade", envelope(), step("photos.library", "photos.library"),
                                     InvocationState::admitted(id), 2);
  EXPECT_EQ(record.actor_name, "Vadade");
  EXPECT_TRUE(record.actor_is_agent);
  EXPECT_EQ(record.action_id, "export");
  EXPECT_EQ(record.action_label, "Export the photo");
  // A step has no separate name for its application, so the id serves as the label too.
  EXPECT_EQ(record.application, (vesk_collab::IdLabel{"photos", "photos"}));
  EXPECT_EQ(record.resource, (vesk_collab::ResourceLabel{"photos.library", "photos.library", "The library"}));
  // The label comes before the kind here, unlike in ActionGroup, where the kind is second. All are
  // strings, so a swap would still compile.
  EXPECT_EQ(record.group, (vesk_collab::GroupLabel{"task-1", "Tidy the album", "task"}));
  EXPECT_EQ(record.invocation_id, id);
  EXPECT_EQ(record.report_number, 2u);
  EXPECT_EQ(record.format, 1u);

  // An unreadable context costs the record its group but does not stop it from being made.
  TaskEnvelope unreadable = envelope();
  unreadable.action_context = "nope";
  EXPECT_FALSE(task_activity_record("Vadade", unreadable, step("a", "b"), InvocationState::admitted(id), 0).group);
}

}  // namespace
}  // namespace vesk_agent
