// Brokered steps in document mode: the agent's Session, in process, asks the
// real vesk-room's scripted action hosts to run actions and follows them.

#include "apps/agent/session/brokered.hpp"

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "tests/e2e/agent_session.hpp"

namespace vesk_e2e {
namespace {

using vesk_actions::ConfirmationPolicy;
using vesk_agent::ActionOffer;
using vesk_agent::Session;
using vesk_agent::StepOutcome;

// Runs single brokered steps through a joined Session and checks both ends: the StepOutcome the
// agent gets, and the frames the room logged from it. A test scripts its hosts with `host`, starts
// the room, joins, then passes an `offer` to `run`; the action name in both must agree, since the
// room finds the host by it. A step checks the offer, sends one request, and queries for outcomes
// only if the answer was an admission. Tests about waiting replace the clock once the session has
// joined.
const std::string kAlbums = "photos.library";

Json text_param(const std::string& name, bool required) {
  return Json{{"name", name}, {"type", "text"}, {"required", required}};
}

// By default the action takes no arguments and asks for no confirmation. With provider 0 the offer
// names no provider itself, and the step has to find one in the catalogue.
ActionOffer offer(const std::string& action, uint64_t provider = 7, Json params = Json::array(),
                  Json confirmation = "None") {
  return ActionOffer::brokered(provider, "photos", opening_of(opening_json(kAlbums, action, params, confirmation)));
}

Json host(const std::string& action, Json answer, Json outcomes = nullptr) {
  Json a = {{"resource_id", kAlbums}, {"action_id", action}, {"answer", std::move(answer)}};
  // A null means that the test gave no outcomes, and the member is then left out of the script
  // instead of being written as null.
  if (!outcomes.is_null()) a["outcomes"] = std::move(outcomes);
  return a;
}

// Two layers of failure meet here. An error in place of an outcome is recorded as a test failure
// and replaced by the sentence "(error)", whereas an outcome that did not succeed is returned for
// the test to judge. The id says provider 7 whatever the offer holds; the provider in the request
// does not come from it.
StepOutcome run(Session& session, const ActionOffer& o, Json args = Json::object(),
                const ConfirmationPolicy& given = ConfirmationPolicy::none()) {
  auto outcome = session.run_brokered_step("broker:7:" + kAlbums + "#" + o.opening.action_id, o, args, given);
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().display());
  return outcome ? std::move(outcome).value() : StepOutcome::failure("(error)");
}

// Makes success comparable as text, so a step that succeeds where a refusal was expected shows up
// as "(succeeded)" in the failure message.
std::string sentence(const StepOutcome& o) { return o.succeeded() ? "(succeeded)" : o.sentence(); }

TEST(BrokeredStep, AnActionFinishedAtOnceNeedsNoOutcomeQuery) {
  Json output = {{"value", {{"album", "a1"}}},
                 {"resources", {{{"reference", "vesk.content:" + std::string(64, 'a')}}}}};
  RoomProcess room(RoomOptions::with_script({{"actions", {host("create-album", {{"Finished", output}})}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  // Created after the join, so that the single line counted below is the step's own and not one
  // from joining.
  CapturedLog log;

  StepOutcome outcome =
      run(session, offer("create-album", 7, Json::array({text_param("name", true)})), Json{{"name", "Trip"}});
  ASSERT_TRUE(outcome.succeeded()) << outcome.sentence();
  // The expected value is parsed from the same JSON the script sent, so the produced resource is
  // compared along with the album value.
  EXPECT_EQ(outcome.result().output, *vesk_actions::from_json<vesk_actions::ActionOutput>(output));
  EXPECT_FALSE(outcome.result().text);

  auto requests = sent(room, "ActionRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["provider"], "7");
  EXPECT_EQ(requests[0]["resource_id"], kAlbums);
  EXPECT_EQ(requests[0]["action_id"], "create-album");
  EXPECT_EQ(requests[0]["context"], nullptr);
  EXPECT_EQ(requests[0]["input"], nullptr);
  EXPECT_EQ(requests[0]["arguments"], (Json{{"name", "Trip"}}));
  // A policy of none is sent as null. A confirmed phrase, by contrast, is sent as an object, as a
  // later test shows.
  EXPECT_EQ(requests[0]["confirmation"], nullptr);
  EXPECT_TRUE(sent(room, "OutcomeQuery").empty());

  // The step makes the invocation id itself, so the test can learn it only from the logged request
  // before it builds the expected log line.
  const std::string invocation = requests[0]["invocation_id"];
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "INFO vesk_agent::session: broker action completed id=broker:7:photos.library#create-album "
                          "invocation=" +
                              invocation +
                              " output=ActionOutput { value: {\"album\":\"a1\"}, resources: "
                              "[ProducedResource { reference: \"vesk.content:" +
                              std::string(64, 'a') + "\" }] }");
}

// After an admission the step queries until it sees an end state. Running is not one, so two
// Running outcomes and one Completed take exactly three queries, all for the id of the request.
TEST(BrokeredStep, AnAdmittedActionIsFollowedUntilItCompletes) {
  Json running = {{"Running", {{"progress", {{"done", 1}}}, {"message", "copying"}}}};
  Json outcomes = Json::array({running, running, {{"Completed", {{"output", {{"value", 3}}}}}}});
  RoomProcess room(RoomOptions::with_script({{"actions", {host("create-album", "Admitted", outcomes)}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);

  StepOutcome outcome = run(session, offer("create-album"));
  ASSERT_TRUE(outcome.succeeded()) << outcome.sentence();
  EXPECT_EQ(outcome.result().output.value, Json(3));

  const std::string invocation = sent(room, "ActionRequest").at(0)["invocation_id"];
  auto queries = sent(room, "OutcomeQuery");
  ASSERT_EQ(queries.size(), 3u);
  for (const Json& q : queries) EXPECT_EQ(q["invocation_id"], invocation);
  // A cancellation is sent only when the step gives up waiting, which it did not do here.
  EXPECT_TRUE(sent(room, "CancelInvocation").empty());
}

// One way for an action to end. `name` is also the action id, so that a single room can host all
// the cases side by side.
struct EndCase {
  std::string name;
  Json answer;
  // Null for an action that is settled by its answer. The cases answered with "Admitted" end
  // through this list instead.
  Json outcomes;
  std::string reply;
};

TEST(BrokeredStep, EachWayAnActionEndsGivesItsSentence) {
  const std::vector<EndCase> cases = {
      {"failed",
       {{"Failed", {{"code", "full"}, {"message", "the library is full"}}}},
       nullptr,
       "I couldn't do that - the library is full"},
      {"failed-later", "Admitted", Json::array({{{"Failed", {{"code", "c"}, {"message", "it broke"}}}}}),
       "I couldn't do that - it broke"},
      {"cancelled-reason", {{"Cancelled", {{"reason", "stopped by the owner"}}}}, nullptr, "stopped by the owner"},
      {"cancelled", {{"Cancelled", {{"reason", nullptr}}}}, nullptr, "that action was cancelled"},
      {"cancelled-later", "Admitted", Json::array({"Waiting", {{"Cancelled", {{"reason", nullptr}}}}}),
       "that action was cancelled"},
      {"host-error",
       {{"HostError", {{"code", "busy"}, {"message", "come back later"}}}},
       nullptr,
       "I couldn't do that - come back later"},
      {"forgotten", "Admitted", Json::array({"Unknown"}),
       "I couldn't observe that action - the action host no longer knows that invocation"},
  };
  Json hosts = Json::array();
  for (const auto& c : cases) hosts.push_back(host(c.name, c.answer, c.outcomes));
  RoomProcess room(RoomOptions::with_script({{"actions", hosts}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  // All cases share one session, so a step that left an event of its own behind could disturb the
  // next one.
  for (const auto& c : cases) EXPECT_EQ(sentence(run(session, offer(c.name))), c.reply) << c.name;
  EXPECT_TRUE(sent(room, "CancelInvocation").empty());
}

TEST(BrokeredStep, WhatFailsBeforeTheRequestSendsNothing) {
  // The host would finish "rename" at once, so a request that slipped past the checks would show
  // as a success.
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", {{"Finished", Json::object()}})}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);

  // Provider 0 and no catalogue entry naming a provider room for it.
  EXPECT_EQ(sentence(run(session, offer("rename", 0))), "that operation is local-only and cannot be brokered");
  // The confirmation given must be the one the action asks for, either way.
  EXPECT_EQ(sentence(run(session, offer("rename", 7, Json::array(), "Confirm"))),
            "that action requires explicit confirmation");
  EXPECT_EQ(sentence(run(session, offer("rename"), Json::object(), ConfirmationPolicy::confirm())),
            "that action requires explicit confirmation");
  // Both sides use a phrase here, but the kind alone is not enough: "rename them" does not confirm
  // "rename it".
  EXPECT_EQ(sentence(run(session, offer("rename", 7, Json::array(), {{"Phrase", {{"phrase", "rename it"}}}}),
                         Json::object(), ConfirmationPolicy::with_phrase("rename them"))),
            "that action requires explicit confirmation");
  // Arguments that do not bind.
  EXPECT_EQ(sentence(run(session, offer("rename", 7, Json::array({text_param("name", true)})))),
            "I couldn't do that - missing required argument `name`");
  EXPECT_EQ(sentence(run(session, offer("rename"), Json{{"colour", "red"}})),
            "I couldn't do that - unknown argument `colour`; this action takes no arguments");
  // Covers all six refusals above. It has to come before the confirmed run, which does send a
  // request, and it makes sure that `at(0)` below is that request.
  EXPECT_TRUE(sent(room, "ActionRequest").empty());

  // The same phrase confirms.
  StepOutcome confirmed = run(session, offer("rename", 7, Json::array(), {{"Phrase", {{"phrase", "rename it"}}}}),
                              Json::object(), ConfirmationPolicy::with_phrase("rename it"));
  EXPECT_TRUE(confirmed.succeeded()) << confirmed.sentence();
  // The two forms differ: the offer's policy nests the phrase in an object, while the request
  // carries it directly as a string.
  EXPECT_EQ(sent(room, "ActionRequest").at(0)["confirmation"], (Json{{"Phrase", "rename it"}}));
}

// A provider of 0 is replaced by the provider of the catalogue entry that offers the same action,
// provided that the entry names a room and not a number.
TEST(BrokeredStep, ProviderZeroNamesTheCatalogueEntrysProviderRoom) {
  const std::string provider = "workspace:00000000-0000-4000-8000-0000000000aa";
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", {{"Finished", Json::object()}})}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  ActionOffer rename = offer("rename", 0);
  auto entry = [&](std::string p, const std::string& action) {
    return vesk_collab::CatalogueEntry{std::move(p), "photos", opening_of(opening_json(kAlbums, action))};
  };
  // An entry for another action, one without an opening, and one whose
  // provider is a number come before the one that counts.
  vesk_collab::CataloguePage catalogue;
  // The first three entries are passed over and the fourth is taken. The fifth would fit as well,
  // so it shows that the first match wins.
  catalogue.entries = {entry(provider, "delete"),
                       {provider, "photos", std::nullopt},
                       entry("3", "rename"),
                       entry(provider, "rename"),
                       entry("workspace:other", "rename")};
  vesk_agent::BrokerLink session_link = session.broker_link();
  // The session's own link with only the catalogue exchanged, so the step still uses the joined
  // room and the session's pacing and document handling.
  vesk_agent::BrokerLink link{session_link.room, catalogue, session_link.pace, session_link.pause,
                              session_link.on_document};
  auto outcome = vesk_agent::run_brokered_step(link, "broker:7:" + kAlbums + "#rename", rename, Json::object(),
                                               ConfirmationPolicy::none());
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->succeeded());
  // The room's name is sent although the step id says "broker:7", so the id plays no part in
  // choosing the provider.
  EXPECT_EQ(sent(room, "ActionRequest").at(0)["provider"], provider);
}

// Other parts of the agent may be waiting for the same type of event, so an answer that belongs to
// another invocation must stay available after this wait.
TEST(BrokeredStep, AnOutcomeForAnotherInvocationIsPutBack) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  auto other = vesk_actions::InvocationId::create();
  auto mine = vesk_actions::InvocationId::create();
  // Sent before the wait for `mine` begins, so the answer for `other` comes first and the wait has
  // to get past it. The room has no script and knows neither id, so both answers come without a
  // state.
  session.room().send(vesk_agent::messages::outcome_query(other));  // answered first

  auto observed = session.await_outcome(mine);
  ASSERT_TRUE(observed) << observed.error().display();
  EXPECT_EQ(std::get<vesk_agent::Unobservable>(*observed).text, "the action host no longer knows that invocation");

  // A wait of zero returns only what is already at hand, so the event must have been kept and not
  // fetched anew.
  auto next = session.room().next_event(vesk::millis(0));
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->is<vesk_collab::OutcomeEvent>());
  EXPECT_EQ(next->get<vesk_collab::OutcomeEvent>()->invocation_id, other);
}

TEST(BrokeredStep, ADocumentArrivingDuringTheWaitIsAppliedBeforeTheAnswer) {
  RoomOptions options = RoomOptions::with_script({{"actions", {host("rename", {{"Finished", Json::object()}})}}});
  options.markdown = "# Notes\n\nA paragraph.\n";
  options.workspace = kWorkspace;
  RoomProcess room(options);
  ASSERT_TRUE(room.started()) << room.failure();
  // Joining asks for the document; the holder's answer is queued to the agent
  // before the host's answer to the request that follows.
  Session session = join_agent(room);
  // Joining sends the request for the document but does not take in the reply, so the session has
  // none yet.
  ASSERT_FALSE(session.document());
  // While it waits for its answer the step also reads the document event and hands it to the
  // session. A step that dropped it would still succeed, but the check below would fail.
  EXPECT_TRUE(run(session, offer("rename")).succeeded());
  EXPECT_TRUE(session.document());
}

TEST(BrokeredStep, AHostThatNeverAnswersFailsTheStepInVirtualTime) {
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", "Silent")}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  vesk::ManualClock clock;
  // Replaces the clock only after the join, so that the exchange with the room process up to then
  // runs on ordinary time.
  vesk::ScopedClock scoped(clock);
  const vesk::Instant start = clock.now();
  EXPECT_EQ(sentence(run(session, offer("rename"))), "I couldn't do that - the action host did not answer");
  // Measured on the manual clock: at least ten seconds pass there before the step gives up on its
  // answer.
  EXPECT_GE(vesk::since(clock.now(), start), std::chrono::seconds(10));
  // Without an admission there is no invocation to follow, so the step ends without a query.
  EXPECT_TRUE(sent(room, "OutcomeQuery").empty());
}

TEST(BrokeredStep, AnOutcomeQueryNobodyAnswersCannotBeObserved) {
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", "Admitted", Json::array({"Silent"}))}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  vesk::ScaledClock clock(100);
  vesk::ScopedClock scoped(clock);
  // The action was admitted and may have run, so the sentence says that it could not be observed,
  // not that it could not be done as in the test above.
  EXPECT_EQ(sentence(run(session, offer("rename"))), "I couldn't observe that action - the action host did not answer");
  // An unanswered query is not repeated: the step ends after the first silence, whereas an answer
  // of Running leads to another query.
  EXPECT_EQ(sent(room, "OutcomeQuery").size(), 1u);
}

// The single scripted outcome is repeated for every query, so the action never leaves Admitted and
// only the time limit ends the step. The sentence must leave open whether the action still
// completes, because cancelling is a request and no proof that it stopped.
TEST(BrokeredStep, AnActionStillAdmittedAfterThirtySecondsIsCancelledAndMayStillComplete) {
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", "Admitted", Json::array({"Admitted"}))}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  vesk::ScaledClock clock(100);
  vesk::ScopedClock scoped(clock);
  const vesk::Instant start = clock.now();
  StepOutcome outcome = run(session, offer("rename"));
  EXPECT_GE(vesk::since(clock.now(), start), std::chrono::seconds(30));

  const std::string invocation = sent(room, "ActionRequest").at(0)["invocation_id"];
  EXPECT_EQ(sentence(outcome),
            "action " + invocation + " was admitted but did not reach a terminal state in time; it may still complete");
  // The number of queries depends on timing, so only a lower bound is checked. More than two shows
  // that the step kept asking instead of sleeping through the limit.
  EXPECT_GT(sent(room, "OutcomeQuery").size(), 2u);
  auto cancels = sent(room, "CancelInvocation");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["invocation_id"], invocation);
  // The acknowledgement was taken by the step, not left for the loop.
  EXPECT_FALSE(session.room().next_event(vesk::millis(0)));
}

TEST(BrokeredStep, ARoomErrorDuringTheWaitEndsTheStepWithIt) {
  RoomProcess room(RoomOptions::with_script({{"actions", {host("rename", "Silent")}}}));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  // Stopped after the join, so the session holds a connection whose other end is gone when the
  // step begins.
  room.stop();
  // Called directly because `run` would record the expected error as a test failure.
  auto outcome = session.run_brokered_step("broker:7:photos.library#rename", offer("rename"), Json::object(),
                                           ConfirmationPolicy::none());
  // A lost room is an error of the call itself, not a failed StepOutcome with a sentence, so a
  // caller can tell it from an action that went wrong.
  EXPECT_FALSE(outcome);
}

}  // namespace
}  // namespace vesk_e2e
