/*
 * Drives the planner's conversation with a model from prompt text to bound steps. Most tests build
 * a ModelClient from a stub profile and pass it with a PlanningContext to plan_with_model, which
 * sends requests, answers discovery tool calls and ends with a ModelPlan or a ModelFailure. A
 * Script stands in for the gateway where replies, call counts and time budgets must be controlled
 * exactly. The StubConversation fixture runs the same conversation over loopback HTTP, once for
 * each wire style. Binding tests then turn a plan into BoundSteps against the context's offers.
 */
#include "apps/agent/planning/model_planner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "runtime/base/log.hpp"
#include "tests/agent/planning_fixtures.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_agent {
namespace {

using namespace vesk_agent::testing;
using vesk::json::Value;
using vesk_test::ScopedEnv;
using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;

// Malformed text marks the test as failed but does not stop it: the caller gets a default Value,
// so later comparisons still run and may add failures of their own.
Value j(std::string_view text) {
  auto v = vesk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// The room of these tests: the word processor open with two operations, and
// the photo editor's opening.
PlanningContext room() {
  PlanningContext c;
  // The conversation is an application here without any offer, so it can appear in the
  // applications listing but adds no operation id.
  c.applications = {
      {"word-processor", "the word processor"}, {"chat", "the conversation"}, {"photos", "the photo editor"}};
  // An operation's id is its resource and operation joined by "#", so these three become
  // word-processor.document#insert-table, word-processor.document#rename and photos.app#open.
  // Tests further down spell those ids out, so a change here must be carried there.
  c.offers = {
      local("word-processor", opening("word-processor.document", "insert-table", "Insert table")),
      local("word-processor", with_params(opening("word-processor.document", "rename", "Rename document"),
                                          {ActionParam::text("title", "The new title", true)})),
      local("photos", opening("photos.app", "open", "open the photo editor", "the photo editor", "applications.app")),
  };
  c.open_applications = {"word-processor"};
  return c;
}

// Plain http is accepted for this loopback address, while the same scheme on another host makes
// the model unavailable. Tests that pass a scripted GatewayCall never connect to the endpoint, so
// it only has to look askable.
agent_provider_config::ProviderProfile loopback_profile(bool discovery = true,
                                                        std::string endpoint = "http://127.0.0.1:9/v1") {
  agent_provider_config::ProviderProfile p;
  p.id = "stub";
  p.label = "Stub";
  p.endpoint = std::move(endpoint);
  // The numbers in this descriptor are all zero, yet MembersInOrder expects a max_tokens of 4096,
  // so that value is not copied from here.
  p.models = {agent_provider_config::ModelDescriptor{"stub-model-1", "Stub model", {}, 0, 0, 0, 0, false}};
  p.selected_model = "stub-model-1";
  p.action_discovery = discovery;
  return p;
}

// The profile must hold at least one model, because front() on an empty list is undefined. The
// final true is the live switch, which PreconditionsInOrderAndWithoutACall turns off.
ModelClient live_client(agent_provider_config::ProviderProfile profile, vesk::Duration timeout = vesk::millis(9000)) {
  return ModelClient{ModelRoute::make(profile, profile.models.front()), timeout, true};
}

// ---- the conversation's texts ----

TEST(FirstMessage, BlocksThenTheInstruction) {
  // The padded inputs show that both block text and instruction are trimmed. Blocks are numbered
  // from 1, and a blank line separates them from the instruction.
  std::vector<PromptBlock> blocks = {{"paragraph", "  Hello  "}, {"list_item", "A - 1"}};
  EXPECT_EQ(first_message_text("  turn the bullets into a table ", blocks),
            "The shared document as it stands:\n\n1. paragraph: Hello\n2. list_item: A - 1\n\n"
            "The instruction asks for:\n\nturn the bullets into a table\n");
  // With no blocks the heading stays, followed directly by the instruction section.
  EXPECT_EQ(first_message_text("bold it", {}),
            "The shared document as it stands:\n\nThe instruction asks for:\n\nbold it\n");

  // One block more than the limit of 60: block 60 must be followed at once by the instruction, and
  // block 61 disappears without a marker.
  std::vector<PromptBlock> many;
  for (int k = 1; k <= 61; ++k) many.push_back({"paragraph", "p" + std::to_string(k)});
  std::string text = first_message_text("x", many);
  EXPECT_NE(text.find("\n60. paragraph: p60\n\nThe instruction"), std::string::npos);
  EXPECT_EQ(text.find("p61"), std::string::npos);

  // The limit is 200 characters before the ellipsis: 201 letters are cut to 200 plus the mark,
  // while exactly 200 pass unchanged.
  std::string long_text(201, 'a');
  EXPECT_EQ(truncate_with_ellipsis(long_text), std::string(200, 'a') + "\u2026");
  EXPECT_EQ(truncate_with_ellipsis(std::string(200, 'a')), std::string(200, 'a'));
  // Each of these letters takes two bytes in UTF-8, so 200 of them are 400 bytes and must still
  // pass whole. Counting bytes would cut the text at half its allowed length.
  std::string wide;
  for (int k = 0; k < 200; ++k) wide += "ü";
  EXPECT_EQ(truncate_with_ellipsis(wide), wide);
  EXPECT_EQ(truncate_with_ellipsis(wide + "ü"), wide + "\u2026");
}

TEST(ModelRequest, MembersInOrder) {
  auto client = live_client(loopback_profile());
  Value messages = Value::array({Value{{"role", "user"}, {"content", "hi"}}});
  Value request = build_model_request(*client.route, new_listed_ids(), kPlanStepLimit, messages);
  // Comparing the keys as a list checks their order as well as their presence. The expected order
  // is not alphabetical, so the JSON object has to keep insertion order; a sorted one would put
  // max_tokens first.
  std::vector<std::string> keys;
  for (auto it = request.begin(); it != request.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "messages"}));
  EXPECT_EQ(request["model"], "stub-model-1");
  EXPECT_EQ(request["max_tokens"], 4096);
  EXPECT_EQ(request["system"],
            "Drive Vesk exclusively through the resource/action tools. Discover before planning. Preserve every "
            "argument's declared JSON type. Never invent an operation id or parameter.");
  EXPECT_EQ(request["tools"], tool_definitions(new_listed_ids(), kPlanStepLimit));
  EXPECT_EQ(request["messages"], messages);
}

// ---- the conversation through a scripted gateway, in virtual time ----

struct Script {
  // Replies are used up from the front, one per call, and may be errors as well as response texts.
  std::deque<vesk::Result<std::string>> replies;
  std::vector<Value> requests;
  std::vector<vesk::Duration> budgets;  // the time left at each call
  // Left null, calls take no simulated time. When set, it must be the clock that is current for
  // vesk::clock(), or advancing it would not use up the planner's budget.
  vesk::ManualClock* clock = nullptr;
  vesk::Duration each_call_takes{};

  // The returned function holds a pointer to this Script, so the Script must outlive it and stay
  // where it is. Calls made through it fill this object's requests and budgets.
  GatewayCall call() {
    return [this](const ModelRoute&, const Value& request, vesk::Instant deadline) {
      // The request and its budget are recorded before the reply is looked up, so a call that
      // finds the script empty still counts. The budget is also taken before the clock moves, so
      // it shows what the planner handed over.
      requests.push_back(request);
      budgets.push_back(vesk::remaining(deadline, vesk::clock().now()));
      if (clock) clock->advance(each_call_takes);
      // Running out yields an error with its own text, which shows up in the outcome of a
      // conversation that asks once too often, and keeps front() off an empty deque.
      if (replies.empty()) return vesk::Result<std::string>(vesk::Error("script ran out"));
      auto r = std::move(replies.front());
      replies.pop_front();
      return r;
    };
  }
};

// A turn that only discovers, so the planner must ask again. Repeating it drives the conversation
// into its time or turn limit.
const char* kDiscovery = R"({"content":[{"type":"tool_use","id":"d","name":"list_applications","input":{}}]})";
// The operation "none" is allowed even before anything has been listed, so this plan can end a
// conversation at whichever turn it arrives.
const char* kNonePlan =
    R"({"content":[{"type":"tool_use","id":"p","name":"plan","input":{"steps":[{"operation":"none","arguments":{}}],"why":"w","then":null}}]})";

// Flattens a result into one comparable string: "plan none" for a plan with that single operation,
// or the failure's debug form, such as Failed("..."). The plan's arguments, why and then are left
// out, so tests that care about them check them separately.
std::string outcome(const vesk::Result<ModelPlan, ModelFailure>& r) {
  if (!r) return r.error().debug();
  std::string out = "plan";
  for (const auto& op : r->operations) out += " " + op;
  return out;
}

TEST(Conversation, ResponsesTable) {
  struct Case {
    const char* name;
    std::string response;
    std::string expect;
  };
  const std::string plan_block =
      R"({"type":"tool_use","id":"p","name":"plan","input":{"steps":[{"operation":"none","arguments":{}}],"why":"w","then":null}})";
  const std::string listing_block = R"({"type":"tool_use","id":"l","name":"list_operations","input":{}})";
  // One reply settles each case. A plan sharing its turn with another tool call fails in either
  // order, and a refusal wins over a valid plan beside it. Text blocks and the stray number 5 are
  // passed over rather than rejected. In the last case the room does offer the rename operation,
  // but no listing returned it in this conversation, and that is what counts.
  const Case cases[] = {
      {"text then plan", R"({"content":[{"type":"text","text":"Here it is."},)" + plan_block + "]}", "plan none"},
      {"listing then plan", R"({"content":[)" + listing_block + "," + plan_block + "]}",
       "Failed(\"plan must be the only tool call in its turn\")"},
      {"plan then listing", R"({"content":[)" + plan_block + "," + listing_block + "]}",
       "Failed(\"plan must be the only tool call in its turn\")"},
      {"two plans", R"({"content":[)" + plan_block + "," + plan_block + "]}",
       "Failed(\"plan must be the only tool call in its turn\")"},
      {"numeric id", R"({"content":[{"type":"tool_use","id":5,"name":"plan","input":{}}]})",
       "Failed(\"tool call had no id\")"},
      {"no name", R"({"content":[{"type":"tool_use","id":"x","input":{}}]})", "Failed(\"tool call had no name\")"},
      {"a bad block after a good one", R"({"content":[)" + listing_block + R"(,{"type":"tool_use","name":"x"}]})",
       "Failed(\"tool call had no id\")"},
      {"refusal", R"({"stop_reason":"refusal","content":[)" + plan_block + "]}",
       "Failed(\"the model declined the action request\")"},
      {"other stop reason, no tool", R"({"stop_reason":"end_turn","content":[{"type":"text","text":"no"},5]})",
       "Failed(\"the model neither discovered actions nor submitted a plan\")"},
      {"content not an array", R"({"content":{"type":"text"}})", "Failed(\"action response had no content blocks\")"},
      {"no content", R"({"stop_reason":"end_turn"})", "Failed(\"action response had no content blocks\")"},
      {"not an object", R"([1,2])", "Failed(\"action response had no content blocks\")"},
      {"plan that does not parse", R"({"content":[{"type":"tool_use","id":"p","name":"plan","input":{"steps":"x"}}]})",
       "Failed(\"the plan named no steps\")"},
      {"plan naming an unlisted id",
       R"({"content":[{"type":"tool_use","id":"p","name":"plan","input":{"steps":[{"operation":"word-processor.document#rename","arguments":{}}]}}]})",
       "Failed(\"named \\\"word-processor.document#rename\\\", which no listing in this conversation returned\")"},
  };
  auto client = live_client(loopback_profile());
  auto context = room();
  for (const auto& c : cases) {
    // A fresh script for each case holds a single reply, so a planner that wrongly went on would
    // show both a second request and the script's own error text.
    Script script;
    script.replies.push_back(c.response);
    auto got = plan_with_model(client, "x", {}, context, kPlanStepLimit, script.call());
    EXPECT_EQ(outcome(got), c.expect) << c.name;
    EXPECT_EQ(script.requests.size(), 1u) << c.name;
  }

  Script unreadable;
  unreadable.replies.push_back(std::string("not json {"));
  auto got = plan_with_model(client, "x", {}, context, kPlanStepLimit, unreadable.call());
  ASSERT_FALSE(got);
  // Only the prefix is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(got.error().text().starts_with("unreadable action response: ")) << got.error().text();

  // A gateway error ends the conversation with its text.
  GatewayCall fails = [](const ModelRoute&, const Value&, vesk::Instant) {
    return vesk::Result<std::string>(vesk::Error("the model did not answer in time"));
  };
  EXPECT_EQ(outcome(plan_with_model(client, "x", {}, context, kPlanStepLimit, fails)),
            "Failed(\"the model did not answer in time\")");
}

TEST(Conversation, PreconditionsInOrderAndWithoutACall) {
  auto context = room();
  // The script has no replies and is shared by all the checks, so its empty request list at the
  // end proves that none of them reached the gateway.
  Script script;
  auto ask = [&](const ModelClient& client) {
    return outcome(plan_with_model(client, "x", {}, context, kPlanStepLimit, script.call()));
  };
  ModelClient off = live_client(loopback_profile());
  off.live = false;
  // This client has a usable route, so only the switch can stop it. The next check has neither a
  // route nor the switch on and still reports SwitchedOff, which shows that the switch is looked
  // at before the route.
  EXPECT_EQ(ask(off), "SwitchedOff");
  EXPECT_EQ(ask(ModelClient{std::nullopt, vesk::millis(9000), false}), "SwitchedOff");
  EXPECT_EQ(ask(ModelClient{std::nullopt, vesk::millis(9000), true}), "Unavailable");
  // The gateway says the route cannot be asked: a plain http endpoint off
  // this machine.
  EXPECT_EQ(ask(live_client(loopback_profile(true, "http://models.example.test/v1"))), "Unavailable");
  // The route can be asked here, but its profile has discovery off. That is a failure with a text
  // of its own, not unavailability.
  EXPECT_EQ(ask(live_client(loopback_profile(false))),
            "Failed(\"OpenAI-compatible action discovery has not been negotiated for this provider\")");
  EXPECT_TRUE(script.requests.empty());

  EXPECT_FALSE(model_available(off));
  EXPECT_FALSE(model_available(ModelClient{std::nullopt, vesk::millis(1), true}));
  EXPECT_FALSE(model_available(live_client(loopback_profile(true, "http://models.example.test/v1"))));
  EXPECT_TRUE(model_available(live_client(loopback_profile())));
}

TEST(Conversation, DiscoveryTurnEchoesTheContentAndAnswersInCallOrder) {
  auto client = live_client(loopback_profile());
  auto context = room();
  Script script;
  // The reply carries members the planner has no use for, such as "extra" with a fraction, and its
  // first call has no "input". Both must come back unchanged in the echoed assistant message.
  const std::string first =
      R"({"id":"msg_1","content":[{"type":"text","text":"Looking."},)"
      R"({"type":"tool_use","id":"c1","name":"list_operations","extra":[1,2.5]},)"
      R"({"type":"tool_use","id":"c2","name":"list_applications","input":{}}],"stop_reason":"tool_use"})";
  script.replies.push_back(first);
  script.replies.push_back(std::string(
      R"({"content":[{"type":"tool_use","id":"p","name":"plan","input":{"steps":[{"operation":"word-processor.document#rename","arguments":{"title":"Q3"}}],"why":"renaming","then":"  and crop the photo "}}]})"));
  auto got = plan_with_model(client, "rename it", {}, context, kPlanStepLimit, script.call());
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->operations, (std::vector<std::string>{"word-processor.document#rename"}));
  EXPECT_EQ(got->arguments, (std::vector<Value>{j(R"({"title":"Q3"})")}));
  EXPECT_EQ(got->why, "renaming");
  // The reply padded this text with spaces on both sides; the plan holds it trimmed.
  EXPECT_EQ(got->then, "and crop the photo");

  ASSERT_EQ(script.requests.size(), 2u);
  const Value& second = script.requests[1];
  // The conversation grows by two messages a turn: the opening user message stays as it was, then
  // come the assistant's echoed content and one user message holding all the tool results.
  ASSERT_EQ(second["messages"].size(), 3u);
  EXPECT_EQ(second["messages"][0], script.requests[0]["messages"][0]);
  EXPECT_EQ(second["messages"][1], (Value{{"role", "assistant"}, {"content", j(first)["content"]}}));
  // A call without "input" is answered as if it were {}.
  auto listed = new_listed_ids();
  std::string listing = list_operations(context, listed, Value::object());
  std::string apps = list_applications(context, listed);
  Value results = Value::array({Value{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", listing}},
                                Value{{"type", "tool_result"}, {"tool_use_id", "c2"}, {"content", apps}}});
  EXPECT_EQ(second["messages"][2], (Value{{"role", "user"}, {"content", results}}));
  // The plan tool of the second request allows what the first turn listed.
  auto allowed = [](const Value& request) {
    return request["tools"][3]["input_schema"]["properties"]["steps"]["items"]["properties"]["operation"]["enum"];
  };
  // Before any listing the model may only choose "none". Afterwards the ids follow it in sorted
  // order, not in the room's order, where the word processor comes first. The photo editor's
  // opening is included because the listing was not narrowed to one application.
  EXPECT_EQ(allowed(script.requests[0]), j(R"(["none"])"));
  EXPECT_EQ(allowed(script.requests[1]),
            j(R"(["none","photos.app#open","word-processor.document#insert-table","word-processor.document#rename"])"));
}

TEST(Conversation, OneBudgetForTheWholeConversation) {
  // The planner reads time through vesk::clock(), so the manual clock lets whole seconds pass
  // without waiting.
  vesk::ManualClock clock;
  vesk::ScopedClock use(clock);
  auto context = room();
  Script script;
  script.clock = &clock;
  script.each_call_takes = vesk::millis(4000);
  // Five replies are more than the budget can use, so the conversation cannot end because the
  // script ran out.
  for (int k = 0; k < 5; ++k) script.replies.push_back(std::string(kDiscovery));
  auto got = plan_with_model(live_client(loopback_profile(), vesk::millis(9000)), "x", {}, context, kPlanStepLimit,
                             script.call());
  EXPECT_EQ(outcome(got), "Failed(\"the call timed out\")");
  // Each call had what the earlier ones left; the fourth was never made.
  EXPECT_EQ(script.budgets, (std::vector<vesk::Duration>{vesk::millis(9000), vesk::millis(5000), vesk::millis(1000)}));

  // A budget of nothing: no call at all.
  Script none;
  got =
      plan_with_model(live_client(loopback_profile(), vesk::millis(0)), "x", {}, context, kPlanStepLimit, none.call());
  EXPECT_EQ(outcome(got), "Failed(\"the call timed out\")");
  EXPECT_TRUE(none.requests.empty());
}

// The budget holds within a turn: a reply of tens of thousands of listings,
// each reading every offer of a large room, ends the conversation when the
// time is up, not after it has answered them all.
TEST(Conversation, OneBudgetEvenWithinATurnOfManyCalls) {
  // The room has 10003 offers and the reply makes 40000 listing calls, so answering them all would
  // mean about 400 million looks at an offer. No manual clock is installed here: the 300 ms are
  // real time.
  PlanningContext context = room();
  for (int k = 0; k < 10000; ++k)
    context.offers.push_back(brokered(1, "album", opening("album.photo." + std::to_string(k), "rotate", "Rotate")));
  std::string reply = R"({"content":[)";
  for (int k = 0; k < 40000; ++k) {
    if (k) reply += ",";
    reply += R"({"type":"tool_use","id":"l)" + std::to_string(k) +
             R"(","name":"list_operations","input":{"search":"nothing here"}})";
  }
  reply += "]}";
  Script script;
  script.replies.push_back(reply);
  // A plan is queued so that a planner which got through the whole turn in time would end in "plan
  // none" rather than a script error.
  script.replies.push_back(std::string(kNonePlan));
  auto got = plan_with_model(live_client(loopback_profile(), vesk::millis(300)), "x", {}, context, kPlanStepLimit,
                             script.call());
  EXPECT_EQ(outcome(got), "Failed(\"the call timed out\")");
  // A single request shows that the time ran out while the first reply was being answered, not
  // between turns.
  EXPECT_EQ(script.requests.size(), 1u);
}

TEST(Conversation, TwelveTurnsAtMost) {
  auto context = room();
  auto client = live_client(loopback_profile());
  Script discovery_only;
  // One reply more than the limit, so the thirteenth stays unused and the error must come from the
  // turn count.
  for (int k = 0; k < 13; ++k) discovery_only.replies.push_back(std::string(kDiscovery));
  EXPECT_EQ(outcome(plan_with_model(client, "x", {}, context, kPlanStepLimit, discovery_only.call())),
            "Failed(\"the model exhausted the action-discovery turn limit\")");
  EXPECT_EQ(discovery_only.requests.size(), 12u);

  // Eleven discovery turns and a plan on the twelfth: the last permitted turn may still deliver a
  // plan.
  Script plan_last;
  for (int k = 0; k < 11; ++k) plan_last.replies.push_back(std::string(kDiscovery));
  plan_last.replies.push_back(std::string(kNonePlan));
  EXPECT_EQ(outcome(plan_with_model(client, "x", {}, context, kPlanStepLimit, plan_last.call())), "plan none");
  EXPECT_EQ(plan_last.requests.size(), 12u);
}

// Every answer of the discovery tools goes back with each later request, so
// a conversation answers so much and no more: a reply asking for the same
// listing thousands of times ends it, before anything is sent again.
TEST(Conversation, DiscoveryAnswersAreBoundedOverTheConversation) {
  auto client = live_client(loopback_profile());
  PlanningContext context = room();
  // Many applications make each listing long, so the byte limit is reached with fewer calls.
  for (int k = 0; k < 2000; ++k)
    context.offers.push_back(
        brokered(1, "app" + std::to_string(k), opening("app" + std::to_string(k) + ".doc", "edit", "Edit")));
  ListedOperationIds scratch = new_listed_ids();
  // Measured on the same context the conversations use, since the cases below depend on the exact
  // size of one answer. The scratch ids only satisfy the signature.
  const size_t listing = list_applications(context, scratch).size();
  // Rounds down to the number of whole listings that fit. With a limit of 8 MiB, or 8388608 bytes,
  // and a listing of 100000 bytes, this would be 83: 83 listings stay within the limit and one
  // more crosses it.
  const size_t fit = kMaxDiscoveryBytes / listing;
  auto asking = [](size_t calls) {
    std::string reply = R"({"content":[)";
    for (size_t k = 0; k < calls; ++k) {
      if (k) reply += ",";
      reply += R"({"type":"tool_use","id":"d)" + std::to_string(k) + R"(","name":"list_applications","input":{}})";
    }
    return reply + "]}";
  };
  struct Case {
    std::vector<size_t> turns;  // list_applications calls in each reply, a plan after them
    std::string expect;
    size_t requests;
  };
  const std::string too_much = "Failed(\"the model asked the discovery tools for more than 8 MiB of answers\")";
  // The total counts across turns. Splitting fit as fit / 2 and fit - fit / 2 adds up to fit even
  // when it is odd, for example 41 and 42 for 83. The passing split needs three requests, two for
  // discovery and one for the plan; with one listing more, the second reply ends it before a third
  // request.
  const Case cases[] = {
      {{fit}, "plan none", 2},
      {{fit + 1}, too_much, 1},
      {{fit / 2, fit - fit / 2}, "plan none", 3},
      {{fit / 2, fit - fit / 2 + 1}, too_much, 2},
      {{50000}, too_much, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns.size());
    Script script;
    for (size_t calls : c.turns) script.replies.push_back(asking(calls));
    script.replies.push_back(std::string(kNonePlan));
    EXPECT_EQ(outcome(plan_with_model(client, "x", {}, context, kPlanStepLimit, script.call())), c.expect);
    EXPECT_EQ(script.requests.size(), c.requests);
  }
}

TEST(Conversation, FailuresAndStatuses) {
  EXPECT_EQ(model_status_of(ModelFailure::unavailable()), ModelStatus::unavailable());
  EXPECT_EQ(model_status_of(ModelFailure::switched_off()), ModelStatus::switched_off());
  EXPECT_EQ(model_status_text(model_status_of(ModelFailure::failed("the call timed out"))),
            "the call failed: the call timed out");
  // The debug form escapes quotes inside the text, which is why expected failures elsewhere
  // contain backslashes around operation ids.
  EXPECT_EQ(ModelFailure::failed("a \"b\"").debug(), R"(Failed("a \"b\""))");
}

TEST(BindModelPlan, StepsThenTheRestAsDeferred) {
  auto context = room();
  ModelPlan plan;
  // Operations and arguments are parallel lists paired by index, so the title belongs to the
  // rename step.
  plan.operations = {"word-processor.document#insert-table", "word-processor.document#rename"};
  plan.arguments = {j("{}"), j(R"({"title":"Q3 Report"})")};
  plan.why = "w";
  plan.then = "crop the photo";
  auto steps = bind_model_plan(plan, "x", context.offers);
  ASSERT_TRUE(steps);
  // The plan's remaining text becomes one deferred step after all the actions, so the order of
  // work is kept.
  EXPECT_EQ(*steps, (std::vector<BoundStep>{
                        BoundStep::action("word-processor.document#insert-table", j("{}")),
                        BoundStep::action("word-processor.document#rename", j(R"({"title":"Q3 Report"})")),
                        BoundStep::deferred("crop the photo"),
                    }));

  // One unknown operation fails the whole binding, although the first step would still bind. The
  // error names the operation twice: as the step that failed and inside the bind error.
  plan.operations[1] = "word-processor.document#gone";
  auto failed = bind_model_plan(plan, "x", context.offers);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation, "word-processor.document#gone");
  EXPECT_EQ(failed.error().error, StepBindError::not_exported("word-processor.document#gone"));
  EXPECT_EQ(model_status_text(model_status_of(failed.error())),
            "answered \"word-processor.document#gone\", which the app does not export");
}

// ---- the conversation against the loopback model service, both wire styles ----

constexpr const char* kKey = "sk-planner-test-4b1e9d-SECRET-77aa";
// The provider file holds only this variable's name; the key itself reaches the planner through
// the environment.
constexpr const char* kKeyVar = "VESK_PLANNER_TEST_KEY";

// Gives each test its own stub service, temporary directory and provider file, with the wire style
// as the parameter. The planner finds the service as it would a configured one: an environment
// variable leads to the file, and the file holds the service's address.
class StubConversation : public ::testing::TestWithParam<StubWire> {
 protected:
  void SetUp() override {
    auto s = StubModelServer::start(GetParam());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use the server
    // without checking it.
    ASSERT_TRUE(s) << s.error().display();
    server = std::move(s).value();
    // The process id and the fixture's address keep test processes that run at the same time from
    // sharing a directory.
    dir = std::filesystem::temp_directory_path() /
          ("vesk-planner-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "providers.json").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the variable below points the planner at the file.
    std::ofstream(path) << R"({"active_profile": "stub", "profiles": [{"id": "stub", "label": "Stub", "endpoint": ")"
                        << server->url() << R"(", "wire": ")"
                        << (GetParam() == StubWire::ChatCompletions ? "chat-completions" : "messages")
                        << R"(", "key": {"env": ")" << kKeyVar
                        << R"("}, "models": [{"id": "stub-model-1"}], "selected_model": "stub-model-1",)"
                        << R"( "action_discovery": true}]})";
    config_env.emplace(agent_provider_config::kConfigPathVariable, path);
  }
  void TearDown() override {
    // The error code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  ModelClient client(vesk::Duration timeout = vesk::millis(9000)) {
    auto route = load_model_route();
    // ASSERT_TRUE cannot be used here, because it returns without a value and this method must
    // return a client.
    EXPECT_TRUE(route);
    return ModelClient{route, timeout, true};
  }

  std::unique_ptr<StubModelServer> server;
  std::filesystem::path dir;
  // Optional because the path is not known until SetUp has written the file.
  std::optional<ScopedEnv> config_env;
  // Set while the fixture is constructed, so the key is in the environment before SetUp or a test
  // loads the route.
  ScopedEnv key_env{kKeyVar, std::string(kKey)};
};

TEST_P(StubConversation, DiscoveryThenPlan) {
  server->script({
      StubReply::tool_calls({StubToolCall{"c1", "list_applications", Value::object()},
                             StubToolCall{"c2", "list_operations", j(R"({"application":"word-processor"})")}},
                            "Let me look."),
      StubReply::plan(j(R"({"steps":[{"operation":"word-processor.document#insert-table","arguments":{}}],)"
                        R"("why":"a table is asked for","then":null})")),
  });
  std::vector<PromptBlock> blocks = {{"list_item", "A - 1"}, {"paragraph", "Vadade: turn the bullets into a table"}};
  // No gateway is passed, so the default one is used and the request really goes over HTTP to the
  // stub.
  auto got = plan_with_model(client(), "turn the bullets into a table", blocks, room(), kPlanStepLimit);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->operations, (std::vector<std::string>{"word-processor.document#insert-table"}));
  EXPECT_EQ(got->why, "a table is asked for");
  EXPECT_FALSE(got->then);
  ASSERT_EQ(server->request_count(), 2u);

  auto second = server->requests()[1].json();
  ASSERT_TRUE(second);
  // The two wire styles nest messages differently, so the shared checks search the request's text
  // instead of following a path.
  std::string body = vesk::json::write(*second);
  // The answers went back for both calls, in call order, under their ids.
  size_t c1 = body.find("\"c1\"", body.find("Let me look."));
  size_t c2 = body.find("\"c2\"", c1 == std::string::npos ? 0 : c1 + 1);
  EXPECT_NE(c1, std::string::npos);
  EXPECT_NE(c2, std::string::npos);
  EXPECT_NE(body.find("word-processor.document#insert-table \u2014 Insert table"), std::string::npos)
      << "the listing is not in the second request";
  // The exact position of each result is checked only for the wire style whose structure this path
  // follows.
  if (GetParam() == StubWire::Messages) {
    EXPECT_EQ((*second)["messages"][2]["content"][0]["tool_use_id"], "c1");
    EXPECT_EQ((*second)["messages"][2]["content"][1]["tool_use_id"], "c2");
  }
}

TEST_P(StubConversation, AnUnparsablePlanIsAFailureWithItsText) {
  server->push(StubReply::plan(j(R"({"steps":[{"operation":"made-up#op","arguments":{}}],"why":"","then":null})")));
  auto got = plan_with_model(client(), "x", {}, room(), kPlanStepLimit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ModelFailure::failed("named \"made-up#op\", which no listing in this conversation returned"));
}

TEST_P(StubConversation, ATooSlowServiceFailsWithinTheBudget) {
  // The reply is held back for 10 seconds against a budget of 200 ms, so the deadline passes while
  // the call is in progress. That gives a different text from "the call timed out", which reports
  // a budget found spent outside a call.
  server->push(StubReply::tool_calls({StubToolCall{"c1", "list_applications", Value::object()}}).delayed(10'000));
  auto got = plan_with_model(client(vesk::millis(200)), "x", {}, room(), kPlanStepLimit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ModelFailure::Kind::Failed);
  EXPECT_EQ(got.error().text(), "the model did not answer in time");
}

TEST_P(StubConversation, AServiceThatIsDownIsAFailure) {
  // The client is loaded first, so its route keeps the address of the stub that the next line
  // destroys.
  auto c = client(vesk::millis(2000));
  server.reset();  // nothing listens on its port any more
  auto got = plan_with_model(c, "x", {}, room(), kPlanStepLimit);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ModelFailure::failed("could not connect to the model service"));
}

TEST_P(StubConversation, NoKeyInAnyLogLineFailureOrStatusText) {
  std::vector<std::string> lines;
  // The lowest level is switched on so that the most detailed log lines are captured too.
  vesk::log::set_filter("trace");
  vesk::log::set_writer([&](std::string_view line) { lines.emplace_back(line); });
  // The service repeats the whole request, headers included, in its error.
  server->push(StubReply::echo(500));
  auto c = client();
  auto got = plan_with_model(c, "x", {}, room(), kPlanStepLimit);
  // Called while the writer is still installed, so anything it logs is searched as well.
  bool available = model_available(c);
  // The writer refers to the local list of lines, so it has to be removed before the test returns.
  // This happens ahead of the ASSERT lines below, which may leave the function early.
  vesk::log::set_writer(nullptr);
  vesk::log::set_filter("info");

  ASSERT_FALSE(got);
  ASSERT_EQ(server->request_count(), 1u);
  // The key did go out, in its header only.
  const auto requests = server->requests();
  // Joining the values of all headers proves that the key was sent without tying the check to one
  // header's name. Without this proof, finding no key in the logs would mean little.
  std::string sent;
  for (const auto& [name, value] : requests[0].headers) sent += value + "\n";
  EXPECT_NE(sent.find(kKey), std::string::npos);
  EXPECT_EQ(requests[0].body.find(kKey), std::string::npos);
  EXPECT_TRUE(available);

  // Gathers the texts a user could be shown, then the captured log lines, so that one loop
  // searches them all and prints the one that fails.
  std::vector<std::string> shown = {got.error().text(), got.error().debug(),
                                    model_status_text(model_status_of(got.error())), c.route->profile_label,
                                    c.route->model.id};
  shown.insert(shown.end(), lines.begin(), lines.end());
  for (const auto& text : shown) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(BothWireStyles, StubConversation,
                         ::testing::Values(StubWire::Messages, StubWire::ChatCompletions), [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // suffixes, so the configuration's "chat-completions" could not be used
                           // as it stands.
                           return info.param == StubWire::Messages ? std::string("Messages") : std::string("Chat");
                         });

}  // namespace
}  // namespace vesk_agent
