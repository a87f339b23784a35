/*
 * Runs toy actions against a CRDT document to check what the door does between a request and its
 * effect. The catalogue supplies the action and turns arguments into an encoded payload, the
 * registry decodes that payload into a ToyAction, and its apply writes to the document; a view
 * operation goes to the local transport instead. The fixture owns the document, registry and
 * transport, and commits a title before each test. That commit matters, because the door refuses
 * to run over uncommitted changes. The tests then compare pending operations, stored texts, the
 * actor and exact errors.
 */
#include <gtest/gtest.h>

#include "runtime/actions/actions.hpp"
#include "runtime/crdt/document.hpp"

namespace va = vesk_actions;
using vesk::json::Value;

namespace {

// A toy application: "toy.action" payloads {"key": k, "value": v, "fail": b}
// put "toy_k" = v on the root map, then refuse when "fail" is set, so a
// refusal comes after something was written.
struct ToyAction : va::DocumentAction {
  std::string key, value;
  bool fail = false;
  std::string debug_text() const override { return "Toy { key: " + key + " }"; }
  // Success makes two puts and no commit, which is where the count of 2 pending operations in the
  // tests comes from.
  va::ActionStatus apply(crdt::Document& doc) override {
    VESK_ACTION_TRY(doc.put(crdt::ROOT, "toy_" + key, crdt::Scalar(value)));
    VESK_ACTION_TRY(doc.put(crdt::ROOT, "toy_second", crdt::Scalar(int64_t{2})));
    if (fail) return va::ActionError::refused("That key is not allowed.");
    return {};
  }
  // With false, the writes stay in the open transaction until the caller commits them.
  bool commits_itself() const override { return false; }
};

va::ActionRegistry toy_registry() {
  va::ActionRegistry reg;
  reg.insert("toy.action", [](std::span<const uint8_t> bytes) -> vesk::Result<va::DecodedAction, va::ActionError> {
    // Views the bytes as text without copying them, which is enough because parsing ends before
    // the decoder returns.
    auto v = vesk::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The checks run left to right, so v is dereferenced only after parsing succeeded. Valid JSON
    // that is not an object, such as [1], is reported as a missing `key` too.
    if (!v || !v->is_object() || !v->contains("key"))
      return va::ActionError::decode("toy.action", v ? "missing field `key`" : v.error().display());
    auto a = std::make_unique<ToyAction>();
    a->key = (*v)["key"].get<std::string>();
    // Only `key` is required; an absent value becomes an empty text, and an absent fail becomes
    // false.
    a->value = v->value("value", "");
    a->fail = v->value("fail", false);
    return va::DecodedAction(std::move(a));
  });
  return reg;
}

// Writes the same three fields that the registry's decoder reads, so the names here and there must
// change together.
va::EncodedAction toy(std::string key, std::string value, bool fail = false) {
  Value v = Value::object();
  v["key"] = key;
  v["value"] = value;
  v["fail"] = fail;
  return va::EncodedAction::from_text("toy.action", vesk::json::write(v));
}

std::vector<va::Resource> catalogue() {
  va::Resource doc("toy.document", "toy.document", "Document");
  doc.with_action(va::ActionSpec::with_arguments(
      "set", "Set a key", "Key and value", va::EffectClass::DocumentEdit,
      {va::ActionParam::text("key", "the key", true), va::ActionParam::text("value", "the value", false)},
      [](const va::ActionArgs& a) {
        // The parameter is required, yet an empty text still binds, so an empty key has to be
        // turned away here, before a payload exists.
        std::string key = a.text("key").value_or("");
        if (key.empty()) return va::EncodedAction::invalid_arguments("the key must not be empty");
        // The forbidden key encodes normally and fails only when applied, after its two writes,
        // which gives the rollback test something to undo.
        return toy(key, a.text("value").value_or(""), key == "forbidden");
      }));
  doc.with_action(va::ActionSpec::fixed("wipe", "Wipe", toy("wiped", "yes"))
                      .destructive()
                      .with_confirmation(va::ConfirmationPolicy::confirm()));
  // The toy registry has no decoder for this payload type; the payload is expected to reach the
  // transport as it stands.
  doc.with_action(va::ActionSpec::fixed("zoom", "Zoom", va::EncodedAction::from_text("toy.operation", "\"Zoom\""),
                                        va::EffectClass::View));
  // This action and the next fail at different points: toy.other has no decoder, while toy.action
  // has one but is given JSON that ends after its first character.
  doc.with_action(va::ActionSpec::fixed("odd", "Odd", va::EncodedAction::from_text("toy.other", "{}")));
  doc.with_action(va::ActionSpec::fixed("broken", "Broken", va::EncodedAction::from_text("toy.action", "{")));
  // The payload itself is valid, so the unavailable mark is what has to stop this action.
  doc.with_action(
      va::ActionSpec::fixed("later", "Later", toy("later", "x")).unavailable_because("offline", "The toy is offline."));
  doc.with_child(va::Resource("toy.child", "toy.child", "Child")
                     .with_action(va::ActionSpec::fixed("set-child", "Set child", toy("child", "c"))));
  return {doc};
}

const std::vector<uint8_t> kActor = {'V', 'a', 'd', 'a', 'd', 'e'};

class DoorTest : public ::testing::Test {
 protected:
  // Committing the title brings the pending count to zero. The actor set here differs from kActor,
  // so a test can see the door change it.
  void SetUp() override {
    doc.set_actor(crdt::ActorId("peer"));
    ASSERT_TRUE(doc.put(crdt::ROOT, "title", crdt::Scalar(std::string("t"))));
    doc.commit({});
  }
  // The confirmed flag picks the door function; the arguments passed on are the same either way.
  vesk::Result<va::ActionOutput, va::DoorError> invoke(std::string_view resource, std::string_view action,
                                                       const char* args, bool confirmed = false) {
    auto cat = catalogue();
    Value a = Value::parse(args);
    return confirmed ? va::door::invoke_json_confirmed(doc, cat, resource, action, a, kActor, registry, transport)
                     : va::door::invoke_json(doc, cat, resource, action, a, kActor, registry, transport);
  }
  // Different misses all end as nullopt: the read failed, the key has no value, or the value is
  // not a text. The order is needed, since each check dereferences what the one before it tested.
  std::optional<std::string> text_at(const char* key) {
    auto v = doc.get(crdt::ROOT, key);
    if (!v || !*v || !(*v)->str()) return std::nullopt;
    return *(*v)->str();
  }

  crdt::Document doc;
  va::ActionRegistry registry = toy_registry();
  // GoogleTest builds a new fixture for each test, so recorded requests do not carry over from one
  // to the next.
  va::LocalTransport transport;
};

// The two operations are toy_a and toy_second. Unchanged heads show that nothing was committed,
// and the later commit carries the bytes of kActor, not the peer from SetUp.
TEST_F(DoorTest, AppliesIntoTheOpenTransactionWithoutCommitting) {
  auto heads = doc.heads();
  auto r = invoke("toy.document", "set", R"({"key":"a","value":"1"})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->value.is_null());
  EXPECT_EQ(doc.pending_ops(), 2u);
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(text_at("toy_a"), "1");
  EXPECT_EQ(doc.actor().bytes(), "Vadade");
  auto hash = doc.commit({});
  ASSERT_TRUE(hash);
  EXPECT_EQ(doc.change_by_hash(*hash)->actor.bytes(), "Vadade");
}

TEST_F(DoorTest, ChildResourcesAreFound) {
  ASSERT_TRUE(invoke("toy.child", "set-child", "{}"));
  EXPECT_EQ(text_at("toy_child"), "c");
}

TEST_F(DoorTest, RefusalRollsBackAndLeavesNothingPending) {
  auto r = invoke("toy.document", "set", R"({"key":"forbidden","value":"1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), va::DoorError::Kind::Action);
  EXPECT_EQ(r.error().display(), "That key is not allowed.");
  EXPECT_EQ(r.error().debug(), "Action(Refused(\"That key is not allowed.\"))");
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_FALSE(text_at("toy_forbidden"));
  EXPECT_EQ(text_at("title"), "t");
}

// Uses the key that gets refused: had the action run, rolling it back could have taken the draft
// with it. The door has to stop before applying, which leaves the count at 1.
TEST_F(DoorTest, EarlierPendingOperationsAreNeverLost) {
  ASSERT_TRUE(doc.put(crdt::ROOT, "draft", crdt::Scalar(std::string("mine"))));
  ASSERT_EQ(doc.pending_ops(), 1u);
  auto r = invoke("toy.document", "set", R"({"key":"forbidden"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), va::DoorError::Kind::PendingChanges);
  EXPECT_EQ(r.error().display(), "the document has uncommitted changes; commit or roll them back first");
  EXPECT_EQ(doc.pending_ops(), 1u);
  EXPECT_EQ(text_at("draft"), "mine");
  EXPECT_FALSE(text_at("toy_forbidden"));
}

// The unconfirmed call must stop before writing, and the same request then goes through once
// confirmed.
TEST_F(DoorTest, ConfirmationPolicy) {
  auto refused = invoke("toy.document", "wipe", "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), va::DoorError::Kind::NeedsConfirmation);
  EXPECT_EQ(refused.error().display(), "`Wipe` needs explicit confirmation");
  EXPECT_EQ(doc.pending_ops(), 0u);
  ASSERT_TRUE(invoke("toy.document", "wipe", "{}", true));
  EXPECT_EQ(text_at("toy_wiped"), "yes");
}

TEST_F(DoorTest, OperationsGoToTheTransport) {
  auto r = invoke("toy.document", "zoom", "{}");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(doc.pending_ops(), 0u);
  // Ends the test unless exactly one request was recorded, because the lines below index the
  // first.
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.requests()[0].payload.payload_text(), "\"Zoom\"");
  EXPECT_EQ(transport.requests()[0].action_id, "zoom");
  EXPECT_EQ(transport.requests()[0].actor, "Vadade");
}

// A missing key is caught while binding and gives Arguments; an empty key binds and is refused by
// the action's own function, giving InvalidArguments. One document serves the whole table, so a
// case that left operations pending would also disturb those after it.
TEST_F(DoorTest, ErrorTable) {
  struct Case {
    const char* resource;
    const char* action;
    const char* args;
    va::DoorError::Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {"toy.nothing", "set", "{}", va::DoorError::Kind::NoResource, "there is no resource `toy.nothing` here"},
      {"toy.document", "fly", "{}", va::DoorError::Kind::NoAction, "`toy.document` has no action `fly`"},
      {"toy.document", "later", "{}", va::DoorError::Kind::Unavailable, "The toy is offline."},
      {"toy.document", "set", R"({"value":"1"})", va::DoorError::Kind::Arguments, "missing required argument `key`"},
      {"toy.document", "set", R"({"key":""})", va::DoorError::Kind::InvalidArguments, "the key must not be empty"},
      {"toy.document", "odd", "{}", va::DoorError::Kind::Action, "nothing here can apply a `toy.other` payload"},
      {"toy.document", "broken", "{}", va::DoorError::Kind::Action,
       "the `toy.action` payload could not be read: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.resource, c.action, c.args);
    ASSERT_FALSE(r) << c.action;
    EXPECT_EQ(r.error().kind(), c.kind) << c.action;
    EXPECT_EQ(r.error().display(), c.display) << c.action;
    EXPECT_EQ(doc.pending_ops(), 0u) << c.action;
  }
  // Checked once after the loop, so it covers each failed call: none may have reached the
  // transport.
  EXPECT_TRUE(transport.requests().empty());
}

}  // namespace
