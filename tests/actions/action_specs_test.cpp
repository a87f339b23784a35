/*
 * Pins down how actions are described, encoded, surveyed and decoded, using small hand-built specs
 * and resources. The builder tests check which contract, parameters and payload a spec ends up
 * with. The survey test flattens resource trees into openings, and the registry test turns a
 * payload back into an action by its kind. Several expectations compare exact text or order,
 * including schema JSON, debug strings and tag lists, so a change in wording or field order fails
 * here even when the behaviour is otherwise the same.
 */
#include <gtest/gtest.h>

#include "runtime/actions/door.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/actions/state_face.hpp"

namespace va = vesk_actions;
using vesk::json::Value;

namespace {

va::EncodedAction payload(const char* kind, const char* text) { return va::EncodedAction::from_text(kind, text); }

// The effect class picks the contract's starting values. A View action needs only Read and may be
// repeated. The second call names no class and so shows the default: Write permission, low risk,
// and at most one attempt.
TEST(ActionSpecBuilders, ContractsByEffectClass) {
  auto view = va::ActionSpec::fixed("zoom-in", "Zoom in", payload("word-processor.operation", "\"ZoomIn\""),
                                    va::EffectClass::View);
  EXPECT_EQ(view.contract.permission, va::Permission::Read);
  EXPECT_EQ(view.contract.risk, va::Risk::None);
  EXPECT_EQ(view.contract.retry, va::RetryPolicy::Idempotent);
  auto edit = va::ActionSpec::fixed("insert-table", "Insert table", payload("word-processor.action", "{}"));
  EXPECT_EQ(edit.contract.permission, va::Permission::Write);
  EXPECT_EQ(edit.contract.risk, va::Risk::Low);
  EXPECT_EQ(edit.contract.retry, va::RetryPolicy::AtMostOnce);
  EXPECT_EQ(edit.contract.confirmation, va::ConfirmationPolicy::none());
  EXPECT_FALSE(edit.contract.reversible);
  EXPECT_TRUE(edit.contract.tags.empty());
  EXPECT_TRUE(edit.contract.availability.available);
}

// A face of a two-faced state rides in the contract's tags beside any
// others, and is read back only when all four of its tags are there once.
TEST(StateFaces, TravelInTheContractTags) {
  // The fields in order are the state's name, whether this action sets it, the label of the
  // opposite action, and the text for the present state. The boolean travels as "state-face:sets"
  // for true and "state-face:clears" for false.
  const va::StateFace face{"favorite", true, "Remove favorite", "lake.jpg is not favorite"};
  auto spec = va::ActionSpec::fixed("favorite", "Favorite", payload("photos.action", "{}")).with_tags({"sensitive"});
  va::with_state_face(spec, face);
  // The vectors are compared in order: the existing "sensitive" tag stays in front and the four
  // state tags follow it. Reading the face back must then ignore the unrelated tag.
  EXPECT_EQ(spec.contract.tags,
            (std::vector<std::string>{"sensitive", "state:favorite", "state-face:sets", "state-other:Remove favorite",
                                      "state-now:lake.jpg is not favorite"}));
  EXPECT_EQ(va::state_face(spec.contract), face);

  auto tagged = [](std::vector<std::string> tags) {
    va::ActionContract c;
    c.tags = std::move(tags);
    return va::state_face(c);
  };
  // An empty "state-now:" is valid as long as the tag is present. The last two cases below show
  // that an empty state name or an empty opposite label is not.
  EXPECT_EQ(tagged({"state:muted", "state-face:clears", "state-other:Mute", "state-now:"}),
            (va::StateFace{"muted", false, "Mute", ""}));
  // Incomplete, repeated, unknown or empty: no face.
  EXPECT_EQ(tagged({}), std::nullopt);
  EXPECT_EQ(tagged({"state:muted", "state-face:clears", "state-other:Mute"}), std::nullopt);
  // Two "state:" tags make the name ambiguous, so no face is returned rather than the first or
  // last one being picked.
  EXPECT_EQ(tagged({"state:muted", "state:deafened", "state-face:clears", "state-other:Mute", "state-now:"}),
            std::nullopt);
  EXPECT_EQ(tagged({"state:muted", "state-face:maybe", "state-other:Mute", "state-now:"}), std::nullopt);
  EXPECT_EQ(tagged({"state:", "state-face:sets", "state-other:Mute", "state-now:"}), std::nullopt);
  EXPECT_EQ(tagged({"state:muted", "state-face:sets", "state-other:", "state-now:"}), std::nullopt);
}

TEST(ActionSpecBuilders, CopiesOwnTheirOptionalFields) {
  // The optional fields live out of line: a copy must hold its own values,
  // never share or lose the original's.
  auto original = va::ActionSpec::with_arguments(
                      "rename", "Rename", "New name", va::EffectClass::DocumentEdit,
                      {va::ActionParam::text("name", "The new name", true)},
                      va::ArgDecoder([](const va::ActionArgs&) { return va::EncodedAction::from_text("k", "{}"); }),
                      std::string("k"))
                      .with_explanation_str("Renames it");
  va::ActionSpec copy = original;
  // The original is changed only after the copy was made. The three edits cover a plain string, a
  // reset optional and a value reached through input, where a shared pointer would let the change
  // show up in the copy.
  original.description = "Changed";
  original.explanation.reset();
  original.input->description = "Changed too";
  EXPECT_EQ(copy.description, "New name");
  EXPECT_EQ(copy.explanation, std::optional<std::string>("Renames it"));
  ASSERT_TRUE(copy.input);
  EXPECT_EQ(copy.input->description, "New name");
  EXPECT_EQ(copy.operation_type, "k");
  // Absent fields have to stay absent in a copy, not turn into default values.
  EXPECT_FALSE(copy.content_input);
  EXPECT_EQ(copy.placeholder, std::nullopt);

  // Assignment into an existing spec is tested apart from the copy construction above. It must
  // happen before copy is moved from, because both results are then compared with each other.
  va::ActionSpec assigned;
  assigned = copy;
  va::ActionSpec moved = std::move(copy);
  EXPECT_EQ(assigned.description, moved.description);
  EXPECT_EQ(assigned.explanation, moved.explanation);
  std::optional<std::string> as_optional = moved.explanation;
  EXPECT_EQ(as_optional, "Renames it");
}

TEST(ActionSpecBuilders, DestructiveAndSetters) {
  // Calling destructive() twice checks that repeating it does no harm. It raises the risk but
  // leaves the confirmation policy at none, so a caller who wants a confirmation has to ask for it
  // separately.
  auto s = va::ActionSpec::fixed("delete", "Delete", payload("photos.action", "{}"))
               .destructive()
               .destructive()
               .execution(va::ExecutionMode::background(false))
               .returns(va::ResultKind::job())
               .with_explanation_str("Removes it")
               .reversible(true);
  EXPECT_TRUE(s.is_destructive);
  EXPECT_EQ(s.contract.risk, va::Risk::Destructive);
  EXPECT_EQ(s.contract.confirmation, va::ConfirmationPolicy::none());
  EXPECT_EQ(va::debug(s.contract.execution), "Background { cancellable: false }");
  EXPECT_EQ(s.contract.result, va::ResultKind::job());
  EXPECT_EQ(s.explanation, "Removes it");
  EXPECT_TRUE(s.contract.reversible);

  va::ActionContract c;
  c.risk = va::Risk::Privileged;
  // The contract is set before destructive() runs, so this checks that the builder raises a risk
  // but does not lower it: Privileged goes in and Privileged comes out.
  auto p = va::ActionSpec("x", "X").with_contract(c).destructive();
  EXPECT_EQ(p.contract.risk, va::Risk::Privileged);  // a higher risk is kept
}

TEST(ActionSpecBuilders, FixedGivesEqualCopies) {
  auto s = va::ActionSpec::fixed("find", "Find", payload("word-processor.operation", "\"Find\""));
  // A fixed spec ignores its arguments: one call passes a made-up field and the other passes
  // nothing, yet both give the same payload.
  auto a = s.encode(va::ActionArgs::unchecked(Value::parse(R"({"ignored":1})")));
  auto b = s.encode({});
  // Both results are checked before they are dereferenced. ASSERT leaves the test on failure,
  // where EXPECT would carry on into the dereference.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->payload_text(), "\"Find\"");
  auto copy = s;  // copies share the decoder
  EXPECT_EQ(*copy.encode({}), *a);
}

TEST(ActionSpecBuilders, ArgumentsWithOperationType) {
  std::vector<va::ActionParam> ps = {va::ActionParam::text("path", "Direct filesystem path", false)};
  // The decoder gives a "word-processor.action" payload on purpose, while the last argument
  // declares "word-processor.operation".
  auto wrong = va::ActionSpec::with_arguments(
      "open", "Open", "path (omit to use the system file picker)", va::EffectClass::ApplicationOperation, ps,
      [](const va::ActionArgs&) { return va::EncodedAction::from_text("word-processor.action", "{}"); },
      "word-processor.operation");
  auto e = wrong.encode({});
  // The mismatch is not an encode error. Encoding succeeds and gives a payload of the
  // invalid-arguments kind, whose text names the kind that was given and the one that was
  // declared.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, va::kInvalidArgumentsKind);
  EXPECT_EQ(e->payload_text(),
            "the action gave a `word-processor.action` payload where `word-processor.operation` was declared");
  EXPECT_EQ(wrong.description, "path (omit to use the system file picker)");
  ASSERT_TRUE(wrong.input);
  // Compared as written JSON, so key order counts. The parameter was built with false for
  // required, which is why "path" appears under properties while "required" is empty.
  EXPECT_EQ(
      vesk::json::write(wrong.input->schema),
      R"({"type":"object","properties":{"path":{"type":"string","description":"Direct filesystem path"}},"required":[],"additionalProperties":false})");

  auto right = va::ActionSpec::with_arguments(
      "open", "Open", "p", va::EffectClass::ApplicationOperation, ps,
      [](const va::ActionArgs& a) {
        // Here the decoder gives the declared kind, so its payload passes through. "none" would
        // appear only if path were absent, so the "/x" below shows that the argument reached the
        // decoder.
        return va::EncodedAction::from_text("word-processor.operation", a.text("path").value_or("none"));
      },
      "word-processor.operation");
  EXPECT_EQ(right.encode(va::ActionArgs::unchecked(Value::parse(R"({"path":"/x"})")))->payload_text(), "/x");

  // Invalid-arguments payloads pass the check unchanged.
  auto inv = va::resource::enforce_operation_type(va::EncodedAction::invalid_arguments("no"), "photos.operation");
  EXPECT_EQ(inv.payload_text(), "no");
}

TEST(ActionSpecBuilders, ContentSpec) {
  auto s = va::ActionSpec::with_content(
      "place-image", "Place image", "Image content produced by the preceding action", "content hash",
      [](std::string_view hash) { return va::EncodedAction::from_text("word-processor.action", hash); });
  // with_content builds the parameter list itself: one required parameter called "value", whose
  // text is handed to the decoder as the content hash.
  ASSERT_EQ(s.params.size(), 1u);
  EXPECT_EQ(s.params[0].name, "value");
  EXPECT_TRUE(s.params[0].required);
  ASSERT_TRUE(s.content_input);
  EXPECT_TRUE(s.content_input->consumes);
  EXPECT_EQ(s.encode(va::ActionArgs::unchecked(Value::parse(R"({"value":"abc"})")))->payload_text(), "abc");
  // Encoding does not enforce required parameters. Without "value" the decoder receives an empty
  // string, and the payload is empty instead of an error.
  EXPECT_EQ(s.encode({})->payload_text(), "");
  // The content input has to survive the step from spec to opening, since consumes_content() is
  // asked of the opening.
  auto o = va::door::opening_of(va::Resource("r", "k", "R"), s);
  ASSERT_TRUE(o.content_input);
  EXPECT_EQ(o.content_input->kind, "vesk.content");
  EXPECT_TRUE(o.consumes_content());
}

// A spec made by the bare constructor has no decoder. Unlike the mismatched kind above, this gives
// a failed result, and the message names the action id.
TEST(ActionSpecBuilders, NoDecoderIsAnEncodeError) {
  auto r = va::ActionSpec("x", "X").encode({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug(), "Encode(\"action `x` has no argument decoder\")");
}

TEST(Survey, ResourceThenActionsThenChildrenDepthFirst) {
  auto fixed = [](const char* id) { return va::ActionSpec::fixed(id, id, payload("k.action", "{}")); };
  va::Resource root("a", "kind.a", "A");
  // The calls mix actions and children on purpose: a2 is added after child b, yet the survey must
  // list it before b1. A resource's own actions come first, then each child's subtree in the order
  // added.
  root.with_action(fixed("a1"))
      .with_child(va::Resource("b", "kind.b", "B")
                      .with_action(fixed("b1"))
                      .with_child(va::Resource("c", "kind.c", "C").with_action(fixed("c1"))))
      .with_action(fixed("a2"))
      .with_child(va::Resource("d", "kind.d", "D").with_action(fixed("d1")).with_action(fixed("d2")));
  va::Resource second("e", "kind.e", "E");
  second.with_action(fixed("e1").unavailable_because("offline", "Not now").with_explanation_str("Does e"));
  std::vector<va::Resource> trees = {root, second};

  auto openings = va::door::survey(trees);
  std::vector<std::string> got;
  for (const auto& o : openings) got.push_back(o.resource_id + "#" + o.action_id);
  EXPECT_EQ(got, (std::vector<std::string>{"a#a1", "a#a2", "b#b1", "c#c1", "d#d1", "d#d2", "e#e1"}));
  // The indexes follow the list checked above: 3 is c1, two levels below the root, and 6 is e1,
  // the only action of the second tree.
  EXPECT_EQ(openings[3].resource_kind, "kind.c");
  EXPECT_EQ(openings[3].resource_label, "C");
  EXPECT_FALSE(openings[0].unavailable);
  ASSERT_TRUE(openings[6].unavailable);
  EXPECT_EQ(openings[6].unavailable->reason, "offline");
  EXPECT_EQ(openings[6].unavailable->message, "Not now");
  // The explanation is what the opening shows as its description here, since e1 was given no other
  // descriptive text.
  EXPECT_EQ(openings[6].description, "Does e");

  // The lookup goes below the top level, as "c" is a grandchild of the first root. An unknown id
  // gives a null pointer.
  EXPECT_EQ(va::find_resource(trees, "c")->label, "C");
  EXPECT_EQ(va::find_resource(trees, "zz"), nullptr);

  int n = 0;
  // The callback gets references, so its change stays in the tree, as the check on c1 below shows.
  // The count is 6 for a1, a2, b1, c1, d1 and d2; e1 belongs to the other tree.
  trees[0].for_each_action([&](va::Resource&, va::ActionSpec& s) {
    s.reversible(true);
    ++n;
  });
  EXPECT_EQ(n, 6);
  EXPECT_TRUE(trees[0].children[0].children[0].actions[0].contract.reversible);
}

// The least a document action must provide for these tests. Its debug text lets the registry test
// recognise the action behind the decoded pointer.
struct NoopAction : va::DocumentAction {
  std::string debug_text() const override { return "Noop"; }
  va::ActionStatus apply(crdt::Document&) override { return {}; }
  bool commits_itself() const override { return false; }
};

TEST(Registry, SecondDecoderReplacesTheFirst) {
  va::ActionRegistry reg = va::ActionRegistry::create();
  // The counters show which decoder ran. Both decoders return the same kind of action, so the
  // result alone could not tell them apart.
  int first = 0, second = 0;
  reg.insert("k.action", [&](std::span<const uint8_t>) -> vesk::Result<va::DecodedAction, va::ActionError> {
    ++first;
    return va::DecodedAction(std::make_unique<NoopAction>());
  });
  reg.insert("k.action", [&](std::span<const uint8_t>) -> vesk::Result<va::DecodedAction, va::ActionError> {
    ++second;
    return va::DecodedAction(std::make_unique<NoopAction>());
  });
  EXPECT_EQ(reg.size(), 1u);
  auto d = reg.decode(payload("k.action", "{}"));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->debug_text(), "Noop");
  // Zero proves two things: registering a decoder does not call it, and the replaced one is not
  // tried before the new one.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // A kind without a decoder gives an error that carries the kind, not an empty action.
  auto unknown = reg.decode(payload("other.action", "{}"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().debug(), "UnknownType(\"other.action\")");
}

TEST(ActionErrorForms, DebugAndDisplay) {
  struct Case {
    va::ActionError e;
    const char* debug;
    const char* display;
  };
  // Each row pairs an error with its debug and display text. Context is put in front of the cause,
  // so "bad index" becomes "splice text: bad index". A refusal displays its message bare, while
  // the other forms wrap theirs in a sentence. Decode keeps the payload kind and the cause as
  // separate named fields in its debug text.
  const Case cases[] = {
      {va::ActionError::engine(vesk::Error("bad index").context("splice text")), "Engine(\"splice text: bad index\")",
       "the document engine failed: splice text: bad index"},
      {va::ActionError::unknown_type("photos.operation"), "UnknownType(\"photos.operation\")",
       "nothing here can apply a `photos.operation` payload"},
      {va::ActionError::decode("word-processor.action", "missing field `rows` at line 1 column 20"),
       "Decode { kind: \"word-processor.action\", cause: \"missing field `rows` at line 1 column 20\" }",
       "the `word-processor.action` payload could not be read: missing field `rows` at line 1 column 20"},
      {va::ActionError::encode("bad"), "Encode(\"bad\")", "the action could not be encoded: bad"},
      {va::ActionError::refused("That photograph is not in this library."),
       "Refused(\"That photograph is not in this library.\")", "That photograph is not in this library."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.display(), c.display);
  }
}

}  // namespace
