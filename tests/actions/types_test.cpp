/*
 * Pins the text and JSON forms of the action value types, along with the parsers that accept ids
 * and references. Debug output, change messages and wire text are compared with literals, so a
 * change in wording or punctuation shows up as a failure. Round trips send a value through to_json
 * and from_json and require an equal result. Parser tests set accepted texts beside rejected ones,
 * many of which look close to valid. The tests share no state, so each can run alone.
 */
#include "runtime/actions/types.hpp"

#include <gtest/gtest.h>

#include "runtime/base/text.hpp"

namespace va = vesk_actions;
using vesk::json::Value;

namespace {

// Two details are easy to lose: quotation marks inside a phrase are escaped with backslashes, and
// an absent schema prints as None while a present one is wrapped in Some.
TEST(ContractDebug, FormsDescriptionsPrint) {
  EXPECT_EQ(va::debug(va::Permission::Write), "Write");
  EXPECT_EQ(va::debug(va::Risk::Destructive), "Destructive");
  EXPECT_EQ(va::debug(va::RetryPolicy::RetryWithInvocationId), "RetryWithInvocationId");
  EXPECT_EQ(va::debug(va::ConfirmationPolicy::none()), "None");
  EXPECT_EQ(va::debug(va::ConfirmationPolicy::confirm()), "Confirm");
  EXPECT_EQ(va::debug(va::ConfirmationPolicy::with_phrase("delete \"it\"")),
            "Phrase { phrase: \"delete \\\"it\\\"\" }");
  EXPECT_EQ(va::debug(va::ExecutionMode::immediate()), "Immediate");
  EXPECT_EQ(va::debug(va::ExecutionMode::background(true)), "Background { cancellable: true }");
  EXPECT_EQ(va::debug(va::ExecutionMode::streaming(false)), "Streaming { cancellable: false, item_schema: None }");
  EXPECT_EQ(va::debug(va::ResultKind::resource("vesk.content")), "Resource { resource_kind: \"vesk.content\" }");
  EXPECT_EQ(va::debug(va::ResultKind::job()), "Job");
  EXPECT_EQ(va::debug(va::ResultKind::json_value(Value::parse(R"({"type":"object"})"))),
            "Json { schema: Some({\"type\":\"object\"}) }");
}

TEST(ParamType, NamesAndCodes) {
  // The position is the code: text is 0 and secret is 8, so reordering this array breaks the
  // comparisons. A further type would need a new entry, a higher loop limit and another code for
  // the last check.
  const char* names[] = {"text", "integer", "number", "boolean", "object", "array", "resource", "datetime", "secret"};
  for (uint64_t code = 0; code < 9; ++code) {
    auto t = va::param_type_from_code(code);
    ASSERT_TRUE(t);
    EXPECT_EQ(va::param_type_name(*t), names[code]);
    EXPECT_EQ(va::param_type_from_name(names[code]), t);
  }
  EXPECT_FALSE(va::param_type_from_code(9));
}

// The message is the label, then a colon and the purpose, then the app label and facets in
// parentheses. A part without a value brings no punctuation with it, and the resource does not
// appear.
TEST(ChangeMessage, ReadableAndBounded) {
  va::ActionContext c("Agent task", {"active document", "document", "active document"});
  EXPECT_EQ(c.change_message(), "Agent task");
  // The line break in the purpose becomes a space, and the app is shown by its label, not its id.
  c.with_app({"zz.vesk.word-processor", "Agent"}).with_purpose("turn the bullets\ninto a table");
  EXPECT_EQ(c.change_message(), "Agent task: turn the bullets into a table (Agent)");
  // The facet key loses its hyphen for reading, so assigned-by is shown as two words before its
  // value.
  c.with_facet("assigned-by", "Ann");
  EXPECT_EQ(c.change_message(), "Agent task: turn the bullets into a table (Agent, assigned by Ann)");

  // A label made of spaces counts as absent, as does such a purpose, and a fixed word takes their
  // place.
  va::ActionContext blank("  ", {});
  blank.with_purpose("   ");
  EXPECT_EQ(blank.change_message(), "Action");

  va::ActionContext long_one("Agent task", {});
  long_one.with_purpose(std::string(500, 'x'));
  std::string m = long_one.change_message();
  // The limit counts characters, not bytes. The ellipsis is one of the 200 characters but takes
  // three bytes in UTF-8, which is why the last three bytes are compared below.
  EXPECT_EQ(vesk::text::char_count(m), 200u);
  EXPECT_EQ(m.substr(m.size() - 3), "\u2026");
}

// The no-break space counts as white space too. Text that passes comes back unchanged, with its
// outer spaces still on it.
TEST(Nonempty, WhiteSpaceIsNothing) {
  EXPECT_FALSE(va::context::nonempty(""));
  EXPECT_FALSE(va::context::nonempty(" \t\n\u00a0"));
  EXPECT_EQ(va::context::nonempty(" a "), " a ");
}

TEST(ContentHash, StrictReferences) {
  std::string hash(64, 'a');
  EXPECT_EQ(va::outcome::content_hash("vesk.content:" + hash), hash);
  EXPECT_EQ(va::outcome::content_reference(hash), "vesk.content:" + hash);
  // The row with ../ has 3 + 61 = 64 characters after the prefix, so a length check alone would
  // let it through; the characters themselves have to be checked. Capitals, a bare hash, a leading
  // space and a trailing line break are refused as well.
  const std::string bad[] = {
      "",
      hash,
      "vesk.content:" + std::string(63, 'a'),
      "vesk.content:" + std::string(65, 'a'),
      "vesk.content:" + std::string(64, 'A'),
      "vesk.content:../" + std::string(61, 'a'),
      " vesk.content:" + hash,
      "vesk.content:" + hash + "\n",
      "other.kind:" + hash,
  };
  for (const auto& b : bad) EXPECT_FALSE(va::outcome::content_hash(b)) << b;
}

// Accepts a hyphenated UUID, bare or after the workspace prefix, and drops the prefix from the
// result. Capital hex digits are fine, but missing hyphens, braces, stray spaces, another prefix
// and the all-zero UUID are not.
TEST(ProviderRoom, WorkspaceTextsOnly) {
  const std::string id = "6f1c2a4e-9b1d-4c8e-8a55-0d7c1e2f3a4b";
  EXPECT_EQ(va::remote::workspace_provider_room(id)->to_string(), id);
  EXPECT_EQ(va::remote::workspace_provider_room("workspace:" + id)->to_string(), id);
  EXPECT_TRUE(va::remote::workspace_provider_room("6F1C2A4E-9B1D-4C8E-8A55-0D7C1E2F3A4B"));
  const std::string none[] = {"",
                              "12",
                              "workspace:",
                              "6f1c2a4e9b1d4c8e8a550d7c1e2f3a4b",
                              "{" + id + "}",
                              "workspace: " + id,
                              id + " ",
                              "00000000-0000-0000-0000-000000000000",
                              "room:" + id};
  for (const auto& n : none) EXPECT_FALSE(va::remote::workspace_provider_room(n)) << n;
}

// The length of 36 is 32 hexadecimal digits and 4 hyphens. Parsing that text has to give back an
// equal id.
TEST(InvocationIdText, HyphenatedAndFresh) {
  auto a = va::InvocationId::create();
  auto b = va::InvocationId::create();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.to_string().size(), 36u);
  EXPECT_EQ(va::InvocationId::parse(a.to_string()), a);
}

// Fills optional parts as well as the ids, so the round trip has something to lose in each of
// them. The reason for being unavailable is set twice, on the opening and in its contract, and
// both have to survive.
va::ActionOpening sample_opening() {
  va::ActionOpening o;
  o.resource_id = "photos.library";
  o.action_id = "set-favorites";
  o.resource_kind = "photos.library";
  o.resource_label = "Photo library";
  o.action_label = "Set favorites";
  o.unavailable = va::Unavailability{"local_vision_unavailable", "No model"};
  o.contract.confirmation = va::ConfirmationPolicy::with_phrase("yes");
  o.contract.execution = va::ExecutionMode::streaming(true, Value::parse(R"({"type":"string"})"));
  o.contract.result = va::ResultKind::resource("vesk.content");
  o.contract.tags = {"device-local"};
  o.contract.availability = va::Availability::unavailable("local_vision_unavailable", "No model");
  o.params.push_back(va::ActionParam("photo_ids", "ids", va::ParamType::Array, true)
                         .with_schema(Value::parse(R"({"type":"array","minItems":1})")));
  o.params.push_back(va::ActionParam::text("mode", "mode", false).with_choices({"set", "add"}));
  o.description = "Mark photographs";
  o.content_input = va::ContentInput{"The content", "vesk.content", true};
  return o;
}

TEST(JsonForms, RoundTrips) {
  auto o = sample_opening();
  auto back = va::from_json<va::ActionOpening>(va::to_json(o));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, o);

  // The opposite case: only the two ids are set, so optional parts left empty must come back empty
  // and defaults must come back as defaults.
  va::ActionOpening plain;
  plain.resource_id = "r";
  plain.action_id = "a";
  auto plain_back = va::from_json<va::ActionOpening>(va::to_json(plain));
  ASSERT_TRUE(plain_back);
  EXPECT_EQ(*plain_back, plain);

  auto id = va::InvocationId::create();
  va::ActionOutput out{Value::parse(R"({"n":1})"), {{"vesk.content:" + std::string(64, '0')}}};
  // Each kind of state carries different data. Cancelled appears twice because its reason is
  // optional, and running brings both a progress value and a text.
  const va::InvocationState states[] = {
      va::InvocationState::admitted(id),
      va::InvocationState::running(id, Value::parse(R"({"done":1,"total":3})"), "one of three"),
      va::InvocationState::waiting(id),
      va::InvocationState::completed(id, out),
      va::InvocationState::failed(id, "boom", "it broke"),
      va::InvocationState::cancelled(id, std::nullopt),
      va::InvocationState::cancelled(id, "Cancelled from the panel"),
  };
  for (const auto& s : states) {
    auto sb = va::from_json<va::InvocationState>(va::to_json(s));
    ASSERT_TRUE(sb) << s.debug() << ": " << sb.error().display();
    EXPECT_EQ(*sb, s);
  }
  va::ActionHostError he{"denied", "not allowed"};
  EXPECT_EQ(*va::from_json<va::ActionHostError>(va::to_json(he)), he);
}

TEST(JsonForms, OutputDebug) {
  va::ActionOutput out{nullptr, {{"vesk.content:ab"}}};
  EXPECT_EQ(out.debug(),
            "ActionOutput { value: null, resources: [ProducedResource { reference: \"vesk.content:ab\" }] }");
}

// A state without data is written as a bare string, and one with data as an object whose single
// key is the state name. Whole texts are compared, so the order of members counts as well.
TEST(JsonForms, StateWireText) {
  auto id = *va::InvocationId::parse("6f1c2a4e-9b1d-4c8e-8a55-0d7c1e2f3a4b");
  EXPECT_EQ(vesk::json::write(va::to_json(va::InvocationState::admitted(id))),
            R"({"invocation":"6f1c2a4e-9b1d-4c8e-8a55-0d7c1e2f3a4b","state":"Admitted"})");
  EXPECT_EQ(vesk::json::write(va::to_json(va::InvocationState::failed(id, "c", "m"))),
            R"({"invocation":"6f1c2a4e-9b1d-4c8e-8a55-0d7c1e2f3a4b","state":{"Failed":{"code":"c","message":"m"}}})");
  // Well-formed JSON with an unknown state name must fail and name the culprit, not fall back to
  // some default state.
  auto bad = va::parse_json<va::InvocationState>(
      R"({"invocation":"6f1c2a4e-9b1d-4c8e-8a55-0d7c1e2f3a4b","state":"Exploded"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("unknown variant `Exploded`"), std::string::npos);
}

// The task envelope's action context, read by field name or by position.
TEST(ActionContextJson, ReaderTable) {
  struct Case {
    const char* text;
    bool ok;
    // Searched for inside the full message, so the text around it may vary.
    const char* error_part;
  };
  // Objects are read by field name and arrays by position. Null is accepted for app and purpose
  // but not for facets or action_label. By position, a context may stop early but seven elements
  // are one too many, while the smaller structs need their full length.
  const Case cases[] = {
      {R"({})", true, ""},
      {R"({"app":{"id":"a"}})", false, "missing field `label`"},
      {R"({"app":["a","A"]})", true, ""},
      {R"({"facets":[{"key":"k","value":"v","extra":1}]})", true, ""},
      {R"({"facets":[{"key":"k","value":3}]})", false, "invalid type: integer `3`, expected a string"},
      {R"({"purpose":"a","purpose":"b"})", false, "duplicate field `purpose`"},
      // A member the context does not know may come twice, with repeats inside.
      {R"({"purpose":"a","note":1,"note":{"k":1,"k":2}})", true, ""},
      {R"(["label",{"id":"a","label":"A"}])", true, ""},
      {R"(["l",null,null,null,null,[],7])", false, "invalid length 7, expected fewer elements in array"},
      {R"({"app":null,"purpose":null})", true, ""},
      {R"({"facets":null})", false, "expected a sequence"},
      {R"({"action_label":null})", false, "expected a string"},
      {R"("context")", false, "expected struct ActionContext"},
      {R"({"app":["a"]})", false, "invalid length 1, expected struct ActionApp with 2 elements"},
      {R"({"resource":["a","b"]})", false, "invalid length 2, expected struct ActionResource with 3 elements"},
      {R"({"group":[]})", false, "invalid length 0, expected struct ActionGroup with 3 elements"},
      {R"({"facets":[["k"]]})", false, "invalid length 1, expected struct ActionFacet with 2 elements"},
  };
  for (const auto& c : cases) {
    auto r = va::parse_json<va::ActionContext>(c.text);
    // EXPECT lets the remaining rows run after a mismatch, and the inner check reads error() only
    // when the row should fail and did.
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!c.ok && !r) {
      EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << c.text << " gave " << r.error().display();
    }
  }

  auto two = va::parse_json<va::ActionContext>(R"(["label",{"id":"a","label":"A"}])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->action_label, "label");
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(two->app, (va::ActionApp{"a", "A"}));
  EXPECT_FALSE(two->resource);
  EXPECT_TRUE(two->facets.empty());

  // Sets the app, purpose, group and a facet, so the round trip covers parts that the two-element
  // form above leaves empty.
  va::ActionContext full("Agent task", {"r", "document", "R"});
  full.with_app({"app", "Agent"})
      .with_purpose("p")
      .with_group({"agent-run:p7", "agent-run", "p"})
      .with_facet("assigned-by", "Ann");
  auto back = va::from_json<va::ActionContext>(va::to_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

}  // namespace
