/*
 * Runs the model gateway's plan calls against a local HTTP server with scripted replies, then
 * checks both the value returned and the requests the server recorded. The fixture starts the
 * server, writes a provider config that points at it, and sets the environment variables through
 * which the gateway finds that config and its key. A test queues its replies before it asks,
 * because they are consumed in order. The fixture tests run once per wire style, so expectations
 * that differ by wire branch on the parameter. The tests after the suite's instantiation build
 * their own profile, config or routes, and the last one checks routes without a server.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/base/clock.hpp"
#include "runtime/base/text.hpp"
#include "runtime/model/gateway.hpp"
#include "tests/model/test_util.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_model_gateway {
namespace {

using agent_provider_config::KeyReference;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;
using vesk::json::Value;
using vesk_test::LogCapture;
using vesk_test::ScopedEnv;
using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;
using vesk_test::TempDir;

// Tests search bodies, targets, log lines and error texts for this exact string, so no fixture
// text may contain it by chance.
constexpr const char* kKey = "sk-test-7f3a9c0e-SECRET-d41d8cd98f";
// The fixture's default key reference spells this name out again inside its JSON, so the two must
// be changed together or the gateway would look up a variable nobody set.
constexpr const char* kKeyVar = "VESK_TEST_MODEL_KEY";
constexpr const char* kModel = "stub-model-1";

// Builds one profile object. Doubled braces are fmt's escape for literal ones. The key text is
// inserted straight after the wire value's closing quote, so it must be empty or start with a
// comma, as in `, "key": {...}`; anything else makes the config invalid JSON.
std::string profile_json(const std::string& endpoint, StubWire wire, const std::string& key_json) {
  return fmt::format(R"({{"id": "stub", "label": "Stub", "endpoint": "{}", "wire": "{}"{}, "models": [{{"id": "{}"}}],)"
                     R"( "selected_model": "{}", "action_discovery": true}})",
                     endpoint, wire == StubWire::ChatCompletions ? "chat-completions" : "messages", key_json, kModel,
                     kModel);
}

// The planner's first request, in the content-block form of docs/model-gateway.md.
Value first_request() {
  Value schema_list{{"type", "object"},
                    {"properties", Value{{"application", Value{{"type", "string"}, {"description", "app"}}}}},
                    {"additionalProperties", false}};
  // Unlike the first schema this one has a required list. It belongs to the second tool, and the
  // round-trip test reads it back at tools[1], so the order of the tools matters.
  Value schema_plan{{"type", "object"},
                    {"properties", Value{{"steps", Value{{"type", "array"}}}}},
                    {"required", Value::array({"steps"})},
                    {"additionalProperties", false}};
  // The system text is a top-level field here, not a message. The chat wire has no such field, so
  // there the gateway has to turn it into a leading message, which shifts the index of the other
  // messages by one.
  return Value{
      {"model", kModel},
      {"max_tokens", 4096},
      {"system", "Drive Vesk exclusively through the resource/action tools."},
      {"tools", Value::array({Value{{"name", "list_operations"},
                                    {"description", "Lists what may be done."},
                                    {"input_schema", schema_list}},
                              Value{{"name", "plan"}, {"description", "The answer."}, {"input_schema", schema_plan}}})},
      {"messages",
       Value::array({Value{{"role", "user"},
                           {"content", "The shared document as it stands:\n\nThe instruction asks for:\n\nbold "
                                       "it\n"}}})}};
}

// Holds what one request needs: a running server, a config file and two environment variables.
// Members are destroyed in reverse order, so the variable guards go before the server and the
// directory they refer to.
class Gateway : public ::testing::TestWithParam<StubWire> {
 protected:
  void SetUp() override {
    auto s = StubModelServer::start(GetParam());
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to use a null
    // server.
    ASSERT_TRUE(s) << s.error().display();
    server = std::move(s).value();
    // Must follow the server's start, because the profile takes its endpoint from the running
    // server's URL.
    write_config(R"(, "key": {"env": "VESK_TEST_MODEL_KEY"})");
  }

  // Can be called again in mid-test to swap the key reference: the next ask sees the new file,
  // since the gateway looks the profile up by name on each call.
  void write_config(const std::string& key_json) {
    std::string path = dir.write("providers.json", R"({"active_profile": "stub", "profiles": [)" +
                                                       profile_json(server->url(), GetParam(), key_json) + "]}");
    // emplace destroys the earlier guard before it builds the new one, so two guards for the same
    // variable never overlap.
    config_env.emplace(agent_provider_config::kConfigPathVariable, path);
  }

  // Turns a relative budget into the absolute deadline that plan takes. The clock is read at the
  // call, so a test that wants virtual time must install its manual clock first.
  PlanResult ask(const Value& request, vesk::Duration budget) {
    return plan("stub", kModel, request, vesk::clock().now() + budget);
  }

  bool chat() const { return GetParam() == StubWire::ChatCompletions; }

  TempDir dir;
  std::unique_ptr<StubModelServer> server;
  // Optional because the path is known only after the server is up and the file is written,
  // whereas the key variable below can be set at construction.
  std::optional<ScopedEnv> config_env;
  ScopedEnv key_env{kKeyVar, std::string(kKey)};
};

TEST_P(Gateway, ToolCallRoundTripKeepsIdsAndSendsTheKeyOnlyInItsHeader) {
  // The two replies answer the two plan calls in this order: a tool call with some text before it,
  // then the final plan.
  server->script({
      StubReply::tool_calls({StubToolCall{"toolu_A1", "list_operations", Value{{"application", "chat"}}}},
                            "Let me look."),
      StubReply::plan(Value{{"steps", Value::array({Value{{"operation", "none"}, {"arguments", Value::object()}}})},
                            {"why", "nothing to do"},
                            {"then", nullptr}}),
  });
  Value request = first_request();

  auto first = plan("stub", kModel, request, 5, 0);
  ASSERT_TRUE(first) << first.error().display();
  auto response = vesk::json::parse(*first);
  ASSERT_TRUE(response) << response.error().display();
  // The text and the tool call must come back as two separate content blocks, text first,
  // whichever wire carried them.
  ASSERT_EQ((*response)["content"].size(), 2u);
  EXPECT_EQ((*response)["content"][0], (Value{{"type", "text"}, {"text", "Let me look."}}));
  EXPECT_EQ(vesk_test::tool_uses(*response).at(0), (Value{{"type", "tool_use"},
                                                          {"id", "toolu_A1"},
                                                          {"name", "list_operations"},
                                                          {"input", Value{{"application", "chat"}}}}));
  EXPECT_EQ((*response)["stop_reason"], "tool_use");

  // The next turn echoes the assistant's content unchanged and answers the call.
  Value next = request;
  // The conversation grows from one message to three: the user's request, the assistant's content,
  // and the tool result that names the call's id.
  next["messages"].push_back(Value{{"role", "assistant"}, {"content", vesk::json::parse(*first)->at("content")}});
  next["messages"].push_back(Value{
      {"role", "user"},
      {"content", Value::array({Value{
                      {"type", "tool_result"}, {"tool_use_id", "toolu_A1"}, {"content", "  chat#send — Send"}}})}});
  auto second = plan("stub", kModel, next, 5, 0);
  ASSERT_TRUE(second) << second.error().display();
  auto plan_response = vesk::json::parse(*second);
  ASSERT_TRUE(plan_response);
  auto plan_calls = vesk_test::tool_uses(*plan_response);
  ASSERT_EQ(plan_calls.size(), 1u);
  EXPECT_EQ(plan_calls[0]["name"], "plan");
  EXPECT_EQ(plan_calls[0]["id"], "toolu_plan");
  EXPECT_EQ(plan_calls[0]["input"]["why"], "nothing to do");

  auto received = server->requests();
  ASSERT_EQ(received.size(), 2u);
  // The key must sit in the one header its wire uses, and the other wire's header must be absent,
  // which the empty optional expresses. The body and the target must not carry it at all.
  for (const auto& r : received) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, chat() ? "/v1/chat/completions" : "/v1/messages");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("authorization"),
              chat() ? std::optional<std::string>("Bearer " + std::string(kKey)) : std::nullopt);
    EXPECT_EQ(r.header("x-api-key"), chat() ? std::nullopt : std::optional<std::string>(kKey));
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
    EXPECT_EQ(r.target.find(kKey), std::string::npos);
  }
  auto body1 = received[0].json();
  auto body2 = received[1].json();
  ASSERT_TRUE(body1 && body2);
  // On the messages wire the request body passes through unconverted, so whole bodies can be
  // compared. What follows checks the conversion to chat form and does not apply.
  if (!chat()) {
    EXPECT_EQ(*body1, request);  // sent as it stands
    EXPECT_EQ(*body2, next);
    return;
  }
  const Value& m1 = (*body1)["messages"];
  EXPECT_EQ(m1[0],
            (Value{{"role", "system"}, {"content", "Drive Vesk exclusively through the resource/action tools."}}));
  EXPECT_EQ(m1[1]["role"], "user");
  EXPECT_EQ((*body1)["tools"][1]["function"]["name"], "plan");
  EXPECT_EQ((*body1)["tools"][1]["function"]["parameters"], first_request()["tools"][1]["input_schema"]);
  const Value& m2 = (*body2)["messages"];
  // Three messages were sent and the system text was put in front as its own message, which makes
  // four. The assistant's turn is therefore at index 2 and the tool result at index 3.
  ASSERT_EQ(m2.size(), 4u);
  EXPECT_EQ(m2[2]["role"], "assistant");
  EXPECT_EQ(m2[2]["content"], "Let me look.");
  EXPECT_EQ(m2[2]["tool_calls"][0]["id"], "toolu_A1");
  // Chat completions carry a call's arguments as a string of JSON. Parsing it first keeps the
  // check independent of spacing and key order.
  EXPECT_EQ(*vesk::json::parse(m2[2]["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            (Value{{"application", "chat"}}));
  // A tool result becomes a message of its own with the role tool, tied to its call by id. The
  // leading spaces in the content must survive.
  EXPECT_EQ(m2[3], (Value{{"role", "tool"}, {"tool_call_id", "toolu_A1"}, {"content", "  chat#send — Send"}}));
}

// Both wires must report a refusal with the same stop reason, so a caller need not know which wire
// was used.
TEST_P(Gateway, ARefusalComesBackAsTheRefusalStopReason) {
  server->push(StubReply::refused("I won't."));
  auto got = ask(first_request(), vesk::millis(5000));
  ASSERT_TRUE(got) << got.error().display();
  auto response = vesk::json::parse(*got);
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)["stop_reason"], "refusal");
}

// Each case runs on a manual clock, so the backoff is measured exactly and costs no real time. The
// waits start at 250 ms and double: 250, 500, 1000, 2000.
TEST_P(Gateway, OverloadedAnswersAreRetriedInsideTheBudgetOnly) {
  struct Case {
    const char* name;
    std::vector<StubReply> script;
    uint64_t budget_ms;
    bool succeeds;
    size_t requests;
    uint64_t waited_ms;  // virtual time spent in backoff
    // Null for the case that succeeds; it is read only when the call failed.
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"busy three times, then an answer",
       {StubReply::overloaded(529), StubReply::overloaded(429), StubReply::overloaded(503), StubReply::text("done")},
       10'000,
       true,
       4,
       250 + 500 + 1000,
       nullptr});
  // The first try is at 0 ms and the second at 250 ms. The next wait of 500 ms would end at 750
  // ms, past the budget of 600, so the call gives up after two requests with 250 ms waited, and
  // the third reply stays unused.
  cases.push_back({"busy until the time runs out",
                   {StubReply::overloaded(529), StubReply::overloaded(529), StubReply::overloaded(529)},
                   600,
                   false,
                   2,
                   250,
                   "the model service stayed busy (HTTP 529) for the time there was"});
  // The wait the service asks for does not fit in the 5000 ms left, so the call ends at once: one
  // request, nothing waited, and the second reply is never fetched.
  cases.push_back({"asked to wait longer than the time left",
                   {StubReply::overloaded(429, 30), StubReply::text("too late")},
                   5'000,
                   false,
                   1,
                   0,
                   "the model service stayed busy (HTTP 429) for the time there was"});
  // Here the limit on attempts ends the call, not the time: four waits add up to 3750 ms of 60000.
  // Six replies are queued for five attempts, so a sixth attempt would find an answer and show up
  // in the count.
  cases.push_back({"busy on every attempt", std::vector<StubReply>(6, StubReply::overloaded(529)), 60'000, false, 5,
                   250 + 500 + 1000 + 2000, "the model service stayed busy (HTTP 529) after 5 attempts"});
  // The server's request count runs on across the cases, so each case is judged by the difference
  // from the count before it.
  size_t seen = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::ManualClock clock;
    // Must be installed before the start is read and before ask works out its deadline, or those
    // times would come from another clock.
    vesk::ScopedClock installed(clock);
    server->script(std::move(c.script));
    vesk::Instant start = clock.now();
    auto got = ask(first_request(), vesk::millis(c.budget_ms));
    EXPECT_EQ(got.has_value(), c.succeeds);
    if (!got) {
      // Running out of time while the service is busy still counts as Overloaded, not Timeout, so
      // the caller learns the real cause.
      EXPECT_EQ(got.error().kind(), ClientErrorKind::Overloaded);
      EXPECT_EQ(got.error().display(), c.error);
    }
    EXPECT_EQ(server->request_count() - seen, c.requests);
    EXPECT_EQ(vesk::since(clock.now(), start), vesk::millis(c.waited_ms));
    EXPECT_LE(vesk::since(clock.now(), start), vesk::millis(c.budget_ms));
    seen = server->request_count();
    server->clear_replies();  // what a case left unused must not answer the next one
  }
}

// Uses the real clock: the reply is held for 10 seconds against a budget of 150 ms. The count of
// one shows that the request went out and that a timeout is not retried.
TEST_P(Gateway, ASlowServiceEndsInATimeoutWithinTheBudget) {
  server->push(StubReply::text("late").delayed(10'000));
  auto got = ask(first_request(), vesk::millis(150));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ClientErrorKind::Timeout);
  EXPECT_EQ(got.error().display(), "the model did not answer in time");
  EXPECT_EQ(server->request_count(), 1u);
}

TEST_P(Gateway, NoTimeLeftMeansNoRequest) {
  server->push(StubReply::text("never sent"));
  // Covers both ways of giving the time. In the second, the deadline equals the present moment,
  // which already counts as no time left.
  for (auto got :
       {plan("stub", kModel, first_request(), 0, 0), plan("stub", kModel, first_request(), vesk::clock().now())}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ClientErrorKind::Timeout);
    EXPECT_EQ(got.error().display(), "no time was left to ask the model");
  }
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_P(Gateway, BadAnswersGiveClearErrors) {
  struct Case {
    const char* name;
    StubReply reply;
    ClientErrorKind kind;
    std::string error;
  };
  std::string not_readable = "the model service's response is not readable: ";
  // The size limit is 4 << 20 = 4194304 bytes, and both large replies exceed it by 4096. The one
  // without a length shows that the limit holds even when no size is announced. The redirect
  // points back at this same server, so following it would raise the request count. For HTTP
  // errors only a recognisable error type is shown, never the service's message, which in one case
  // repeats the key.
  std::vector<Case> cases = {
      {"garbage", StubReply::garbage(), ClientErrorKind::Unreadable,
       not_readable + "expected ident at line 1 column 2"},
      {"empty", StubReply::garbage(""), ClientErrorKind::Unreadable,
       not_readable + "EOF while parsing a value at line 1 column 0"},
      {"not an object", StubReply::garbage("[1]"), ClientErrorKind::Unreadable,
       not_readable + "the response is not a JSON object"},
      {"too large", StubReply::huge((4 << 20) + 4096), ClientErrorKind::TooLarge,
       "the model service's response is larger than 4 MiB"},
      {"too large, no length", StubReply::huge((4 << 20) + 4096).without_length(), ClientErrorKind::TooLarge,
       "the model service's response is larger than 4 MiB"},
      {"redirect", StubReply::redirect(server->url("/elsewhere")), ClientErrorKind::Redirect,
       "the model service answered with a redirect (HTTP 302), which is not followed"},
      {"refused key",
       StubReply::raw(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )" +
                               std::string(kKey) + R"("}})"),
       ClientErrorKind::Http, "the model service answered HTTP 401 (authentication_error)"},
      {"html error page", StubReply::raw(502, "<html>Bad gateway</html>"), ClientErrorKind::Http,
       "the model service answered HTTP 502"},
      {"echoed request", StubReply::echo(400), ClientErrorKind::Http, "the model service answered HTTP 400"},
  };
  // This reply is valid JSON and an object, so it gets past the earlier checks and fails only
  // because a chat answer must have choices.
  if (chat())
    cases.push_back({"no choices", StubReply::garbage(R"({"id":"x"})"), ClientErrorKind::Unreadable,
                     not_readable + "the response has no choices"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server->request_count();
    server->push(std::move(c.reply));
    auto got = ask(first_request(), vesk::millis(5000));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().display(), c.error);
    // The 502 here is final, whereas the retry test shows 429, 503 and 529 being asked again.
    EXPECT_EQ(server->request_count(), before + 1);  // nothing followed, nothing retried
  }
}

TEST_P(Gateway, NoKeyTextInAnyLogLineErrorOrStatus) {
  // Capturing starts before the first request and at trace level, so the most detailed lines are
  // searched too.
  LogCapture logs("trace");
  std::vector<std::string> texts;
  // Keeps the error text of each failed call for the search at the end; a successful call adds
  // nothing.
  auto run = [&](StubReply reply, uint64_t budget_ms) {
    server->push(std::move(reply));
    auto got = ask(first_request(), vesk::millis(budget_ms));
    if (!got) texts.push_back(got.error().display());
  };
  run(StubReply::tool_calls({StubToolCall{"t1", "list_operations", Value::object()}}), 5000);
  run(StubReply::echo(401), 5000);
  run(StubReply::echo(500), 5000);
  run(StubReply::raw(403, std::string(R"({"error":{"type":")") + kKey + R"("}})"), 5000);
  run(StubReply::garbage(std::string("Bearer ") + kKey), 5000);
  run(StubReply::redirect(server->url(std::string("/?key=") + kKey)), 5000);
  run(StubReply::text("late").delayed(5000), 100);
  {
    // With a manual clock the backoff after the busy answer passes without real waiting.
    vesk::ManualClock clock;
    vesk::ScopedClock installed(clock);
    run(StubReply::overloaded(529), 300);
  }
  // Eight calls were run; the first succeeds and the other seven fail. A different number would
  // mean some error path was not exercised.
  EXPECT_EQ(texts.size(), 7u);

  // The same key behind a file with loose permissions, and a variable that is not set.
  std::string loose = dir.write("loose.key", std::string(kKey) + "\n", 0644);
  // Switches the profile from the environment variable to the key file with mode 0644, which the
  // gateway must refuse because others can read it.
  write_config(R"(, "key": {"file": ")" + loose + R"("})");
  server->push(StubReply::text("unused"));
  auto refused = ask(first_request(), vesk::millis(5000));
  ASSERT_FALSE(refused);
  texts.push_back(refused.error().display());
  // Loads the same profile directly, so that the route check's own message is searched as well as
  // the one from plan.
  auto profile = ProviderConfig::load().find_profile("stub");
  ASSERT_TRUE(profile);
  auto route = ModelRoute::make(*profile, profile->models[0]);
  EXPECT_FALSE(available(route));
  texts.push_back(check_route(route).error().display());

  for (const auto& t : texts) EXPECT_EQ(t.find(kKey), std::string::npos) << t;
  // Without this, an empty capture would let the loop below pass with nothing examined.
  ASSERT_FALSE(logs.lines.empty());
  for (const auto& line : logs.lines) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  for (const auto& r : server->requests()) {
    size_t carriers = 0;
    // Each request must carry the key in exactly one header, the one for its wire. HTTP header
    // names ignore case, so the comparison does too.
    for (const auto& [name, value] : r.headers)
      if (value.find(kKey) != std::string::npos) {
        ++carriers;
        EXPECT_TRUE(vesk::text::eq_ignore_ascii_case(name, chat() ? "authorization" : "x-api-key")) << name;
      }
    EXPECT_EQ(carriers, 1u);
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
    EXPECT_EQ(r.target.find(kKey), std::string::npos);
  }
}

TEST_P(Gateway, AServiceRepeatingTheKeyInItsErrorTypeHasItRedacted) {
  // A key that looks like an error word gets past the word filter; the last check catches it.
  ScopedEnv wordy(kKeyVar, std::string("quite_secret_words_only"));
  // The error type equals the key that is in force for this test, so the type is replaced by the
  // marker while the status stays readable.
  server->push(StubReply::raw(403, R"({"error":{"type":"quite_secret_words_only"}})"));
  auto got = ask(first_request(), vesk::millis(5000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "the model service answered HTTP 403 ([redacted])");
  EXPECT_EQ(got.error().http_status(), 403);
}

// The key can come back in plain text or inside a tool call's input, so the two queued replies
// cover one path each.
TEST_P(Gateway, AnAnswerRepeatingTheKeyComesBackWithItRedacted) {
  server->push(StubReply::text(std::string("your key is ") + kKey));
  server->push(StubReply::tool_calls({StubToolCall{"t1", "list_operations", Value{{"application", kKey}}}}));
  for (int i = 0; i < 2; ++i) {
    auto got = ask(first_request(), vesk::millis(5000));
    ASSERT_TRUE(got) << got.error().display();
    // The key consists of letters, digits and hyphens, which JSON does not escape, so searching
    // the written form still finds it.
    std::string answer = vesk::json::write(*got);
    EXPECT_EQ(answer.find(kKey), std::string::npos) << answer;
    // Finding no key is not enough, since an answer with the text dropped would pass too; the
    // marker shows it was replaced in place.
    EXPECT_NE(answer.find("[redacted]"), std::string::npos) << answer;
  }
}

TEST_P(Gateway, WithoutAKeyNothingIsSentAsOne) {
  // The profile now names no key, though the variable is still set. The gateway must not pick it
  // up unasked, and the call is still allowed because the endpoint is on this machine.
  write_config("");
  server->push(StubReply::text("hello"));
  auto got = ask(first_request(), vesk::millis(5000));
  ASSERT_TRUE(got) << got.error().display();
  auto r = server->requests().at(0);
  EXPECT_FALSE(r.header("authorization"));
  EXPECT_FALSE(r.header("x-api-key"));
}

TEST_P(Gateway, AvailableNeverTouchesTheNetwork) {
  auto profile = ProviderConfig::load().active_profile();
  ASSERT_TRUE(profile);
  auto route = ModelRoute::make(*profile, profile->models[0]);
  EXPECT_EQ(route.profile_label, "Stub");
  // Follows from action_discovery being true in the profile JSON.
  EXPECT_TRUE(route.discovery_negotiated);
  EXPECT_TRUE(available(route));
  // Stopping the server between two identical checks shows that the result depends on the route's
  // configuration alone.
  server->stop();
  EXPECT_TRUE(available(route));  // says nothing about whether the service answers
  EXPECT_EQ(server->request_count(), 0u);
}

// The generator puts the wire's name at the end of each test name, so a failure shows which wire
// it came from. gtest requires such names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(BothWireStyles, Gateway, ::testing::Values(StubWire::Messages, StubWire::ChatCompletions),
                         [](const auto& info) {
                           return info.param == StubWire::Messages ? "Messages" : "ChatCompletions";
                         });

// Runs on the chat wire alone and passes the profile directly, so no config file is involved. Both
// calls arrive with empty ids, and each needs its own, because a tool result is matched to its
// call by id.
TEST(GatewayChat, CallsWithoutIdsAreGivenIds) {
  auto server = StubModelServer::start(StubWire::ChatCompletions);
  ASSERT_TRUE(server);
  ProviderProfile profile;
  profile.id = "local";
  profile.endpoint = (*server)->url();
  profile.wire = agent_provider_config::WireStyle::ChatCompletions;
  (*server)->push(StubReply::tool_calls(
      {StubToolCall{"", "list_applications", Value::object()}, StubToolCall{"", "list_operations", Value::object()}}));
  auto got = plan(profile, kModel, first_request(), vesk::clock().now() + vesk::millis(5000));
  ASSERT_TRUE(got) << got.error().display();
  auto response = vesk::json::parse(*got);
  ASSERT_TRUE(response) << response.error().display();
  auto calls = vesk_test::tool_uses(*response);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0]["id"].get<std::string>().empty());
  EXPECT_NE(calls[0]["id"], calls[1]["id"]);
}

TEST(GatewayPlan, AProfileThatIsNotThereIsAConfigError) {
  TempDir dir;
  // An empty object is a readable config with no profiles, so the failure is about the missing
  // name and not about the file.
  ScopedEnv env(agent_provider_config::kConfigPathVariable, dir.write("providers.json", "{}"));
  auto got = plan("nowhere", kModel, Value::object(), 5, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ClientErrorKind::Config);
  EXPECT_EQ(got.error().display(), "no provider profile named \"nowhere\"");
}

TEST(GatewayRoute, ChecksAreLocalAndSayWhy) {
  TempDir dir;
  ScopedEnv set("VESK_TEST_ROUTE_KEY", std::string("k-123"));
  // Removing the variable explicitly keeps the case independent of the environment the tests are
  // started in.
  ScopedEnv unset("VESK_TEST_ROUTE_UNSET", std::nullopt);
  // A value of nothing but spaces must be reported as empty.
  ScopedEnv empty("VESK_TEST_ROUTE_EMPTY", std::string("  "));
  // A line break inside the key is refused, since it would break the header. The key files below
  // end in one, and that is accepted.
  ScopedEnv broken("VESK_TEST_ROUTE_BROKEN", std::string("ab\ncd"));
  // The three files have the same content and differ only in mode, so the mode alone decides: 0600
  // passes, while 0640 and 0644 are refused.
  std::string tight = dir.write("tight.key", "k-456\n", 0600);
  std::string group = dir.write("group.key", "k-456\n", 0640);
  std::string world = dir.write("world.key", "k-456\n", 0644);
  using Src = KeyReference::Source;
  auto env = [](const char* n) { return std::optional<KeyReference>(KeyReference{Src::Env, n}); };
  auto file = [](const std::string& p) { return std::optional<KeyReference>(KeyReference{Src::File, p}); };
  struct Case {
    std::string endpoint;
    std::optional<KeyReference> key;
    std::string error;  // empty: available
  };
  const std::string no_key = "the api key is not available: ";
  // The first rows show that the scheme ignores case and that loopback endpoints may use plain
  // http and go without a key. A remote endpoint needs https and a key, and having a key does not
  // excuse plain http. The IPv4-mapped form of a loopback address does not count as this machine.
  // Key problems are tested on an https endpoint, so that nothing else can be the cause.
  const Case cases[] = {
      {"https://models.example.test/v1/messages", env("VESK_TEST_ROUTE_KEY"), ""},
      {"HTTPS://Models.Example.Test/v1", env("VESK_TEST_ROUTE_KEY"), ""},
      {"http://127.0.0.1:9/v1/chat/completions", std::nullopt, ""},
      {"http://127.200.0.1/", std::nullopt, ""},
      {"http://localhost:9/", std::nullopt, ""},
      {"http://[::1]:9/", std::nullopt, ""},
      {"https://models.example.test/", std::nullopt,
       "no api key is configured, and the endpoint is not on this machine"},
      {"http://models.example.test/", env("VESK_TEST_ROUTE_KEY"),
       "plain http is allowed to this machine only; use https"},
      {"http://10.0.0.1/", std::nullopt, "plain http is allowed to this machine only; use https"},
      {"http://[::ffff:127.0.0.1]/", std::nullopt, "plain http is allowed to this machine only; use https"},
      {"ftp://127.0.0.1/", std::nullopt, "the endpoint's scheme must be https (or http to this machine)"},
      {"file:///etc/passwd", std::nullopt, "the endpoint's scheme must be https (or http to this machine)"},
      {"https://user:pw@models.example.test/", env("VESK_TEST_ROUTE_KEY"),
       "the endpoint must not hold a user name or password; keys are held by reference"},
      {"not a url", std::nullopt, "the endpoint is not a URL"},
      {"", std::nullopt, "the endpoint is empty"},
      {"https://h.test/", env("VESK_TEST_ROUTE_UNSET"),
       no_key + "the environment variable VESK_TEST_ROUTE_UNSET is not set"},
      {"https://h.test/", env("VESK_TEST_ROUTE_EMPTY"),
       no_key + "the environment variable VESK_TEST_ROUTE_EMPTY is empty"},
      {"https://h.test/", env("VESK_TEST_ROUTE_BROKEN"),
       no_key + "the environment variable VESK_TEST_ROUTE_BROKEN holds characters a key cannot have"},
      {"https://h.test/", file(tight), ""},
      {"https://h.test/", file(group),
       no_key + "the key file " + group +
           " is open to group or others (mode 0640); it must be readable by its owner only"},
      {"https://h.test/", file(world),
       no_key + "the key file " + world +
           " is open to group or others (mode 0644); it must be readable by its owner only"},
      {"https://h.test/", file(dir.file("absent.key")),
       no_key + "the key file " + dir.file("absent.key") + " cannot be opened: No such file or directory"},
      {"https://h.test/", file(dir.path()), no_key + "the key file " + dir.path() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    // The fields are filled by position, so reordering them in ModelRoute would change what these
    // values mean. The braces leave the model's id empty, and it must be set next or the check
    // would fail for lack of a model.
    ModelRoute route{"p", "P", c.endpoint, {}, c.key, true};
    route.model.id = "m";
    auto status = check_route(route);
    // Success is mapped to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(status ? std::string() : status.error().display(), c.error) << c.endpoint;
    // The yes-or-no answer must agree with the detailed check for the same route.
    EXPECT_EQ(available(route), c.error.empty()) << c.endpoint;
  }
  // The endpoint is local and needs no key, so the missing profile id is the only thing wrong
  // here. In the route below it is the missing model id.
  ModelRoute nameless{"", "", "http://127.0.0.1:9/", {}, std::nullopt, true};
  nameless.model.id = "m";
  EXPECT_EQ(check_route(nameless).error().display(), "the route names no provider profile");
  ModelRoute modelless{"p", "", "http://127.0.0.1:9/", {}, std::nullopt, true};
  EXPECT_EQ(check_route(modelless).error().display(), "the route names no model");
}

}  // namespace
}  // namespace vesk_model_gateway
