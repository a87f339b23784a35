// vesk-room's scripted action hosts and Task Center, seen from the agent's room.

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

using namespace vesk_collab;
namespace msg = vesk_agent::messages;
using Kind = vesk_actions::InvocationState::Kind;

// Plays the agent's side of a scripted room over one connection: a test sends a request built by
// `messages`, then blocks in `wait_for` until an event of the expected type arrives, and compares
// it with the script. A predicate narrows the match to one sequence or invocation, and without one
// the first event of the type is taken. The event must come from the broker. After ten seconds
// without a match a failure is recorded and nullopt returned, so callers check the result before
// they read it. Some tests then read the room's log to see what was sent.
template <class T>
std::optional<T> wait_for(vesk_agent::Room& room, const std::function<bool(const T&)>& which = nullptr) {
  auto got = vesk_agent::await_answer(
      room, vesk::millis(10000),
      [&](const CollabEvent& e) {
        const T* t = e.template get<T>();
        return t && (!which || which(*t));
      },
      nullptr);
  EXPECT_TRUE(got);
  if (!got || !*got) return std::nullopt;
  EXPECT_TRUE((*got)->from.broker);
  return *(*got)->template get<T>();
}

// Carries no labels, no `resource_kind` and no `params`. The first page of the catalogue test
// shows that an opening this short still parses.
Json opening(const std::string& resource, const std::string& action) {
  return Json{{"resource_id", resource},
              {"action_id", action},
              {"contract",
               {{"permission", "Write"},
                {"risk", "Low"},
                {"confirmation", "None"},
                {"retry", "AtMostOnce"},
                {"reversible", false},
                {"execution", "Immediate"},
                {"result", "None"}}}};
}

// The room serves the scripted entries in order, one for each request, whatever cursor the request
// carries. The third request sends an empty cursor although the second page gave "c2", and it
// still gets the third entry.
TEST(BrokerScript, CataloguePagesFollowTheScriptWithCursorsAndRestarts) {
  Json script = {
      {"catalogue", Json::array({
                        {{"Page",
                          {{"revision", "r1"},
                           {"entries", Json::array({{{"provider", "7"},
                                                     {"application", "photos"},
                                                     {"opening", opening("photos.library", "create-album")}}})},
                           {"cursor", "c1"}}}},
                        {{"Page", {{"revision", "r1"}, {"restart", true}, {"cursor", "c2"}}}},
                        {{"Page", {{"revision", "r2"}, {"providers", {"host-a"}}}}},
                        {{"Refused", {{"code", "denied"}, {"message", "not admitted"}}}},
                    })}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  agent.send(msg::catalogue_request(1, "", std::nullopt));
  auto first = wait_for<CatalogueAnswer>(agent);
  ASSERT_TRUE(first);
  // `std::get` throws when the variant holds another alternative, so this line also checks that a
  // page came and not a refusal.
  const auto& page1 = std::get<CataloguePage>(first->result);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_EQ(page1.cursor, "c1");
  EXPECT_FALSE(page1.last_page);
  ASSERT_EQ(page1.entries.size(), 1u);
  EXPECT_EQ(page1.entries[0].provider, "7");
  ASSERT_TRUE(page1.entries[0].opening);
  EXPECT_EQ(page1.entries[0].opening->action_id, "create-album");

  // Continues from the first page by sending back its cursor and its revision. The reply sets
  // `restart`, and the request after it begins again with neither.
  agent.send(msg::catalogue_request(2, "c1", std::string("r1")));
  auto second = wait_for<CatalogueAnswer>(agent);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::get<CataloguePage>(second->result).restart);
  agent.send(msg::catalogue_request(3, "", std::nullopt));
  auto third = wait_for<CatalogueAnswer>(agent);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::get<CataloguePage>(third->result).last_page);  // no cursor: the last page
  EXPECT_EQ(std::get<CataloguePage>(third->result).providers, (std::vector<std::string>{"host-a"}));
  agent.send(msg::catalogue_request(4, "", std::nullopt));
  auto fourth = wait_for<CatalogueAnswer>(agent);
  ASSERT_TRUE(fourth);
  // `display()` gives the message alone: the code "denied" does not show in it.
  EXPECT_EQ(std::get<vesk_actions::ActionHostError>(fourth->result).display(), "not admitted");

  auto frames = room.received_from("Vadade");
  std::vector<Json> queries;
  for (const Json& f : frames)
    if (f["kind"] == "CatalogueRequest") queries.push_back(f["fields"]);
  // The other half of the exchange: what the agent put on the wire. The size is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(queries.size(), 4u);
  EXPECT_EQ(queries[1]["query"]["cursor"], "c1");
  EXPECT_EQ(queries[1]["query"]["revision"], "r1");
  EXPECT_EQ(queries[1]["sequence"], 2);
  // An absent revision travels as null, not as an empty string. The filter, permission level and
  // flags below were not passed by this test, so they pin what `catalogue_request` fills in by
  // itself.
  EXPECT_EQ(queries[0]["query"]["revision"], nullptr);
  EXPECT_EQ(queries[0]["query"]["text_filter"], nullptr);
  EXPECT_EQ(queries[0]["query"]["max_permission_level"], 2);
  EXPECT_EQ(queries[0]["query"]["include_unavailable"], false);
  EXPECT_EQ(queries[0]["query"]["admitted_only"], true);
}

// A request is matched to its host by resource and action. "Admitted" opens an invocation whose
// scripted outcomes are then handed out one per query, while the other answers used here settle
// the request at once.
TEST(BrokerScript, ActionsAreAnsweredAndTheirOutcomesAdvancePerQuery) {
  Json script = {
      {"actions",
       Json::array({
           {{"resource_id", "photos.library"},
            {"action_id", "create-album"},
            {"answer", "Admitted"},
            {"outcomes", Json::array({{{"Running", {{"progress", {{"done", 1}}}, {"message", "half"}}}},
                                      "Waiting",
                                      {{"Completed", {{"output", {{"value", 3}}}}}}})}},
           {{"resource_id", "r"}, {"action_id", "finish"}, {"answer", {{"Finished", {{"value", "ok"}}}}}},
           {{"resource_id", "r"},
            {"action_id", "fail"},
            {"answer", {{"Failed", {{"code", "c"}, {"message", "it broke"}}}}}},
           {{"resource_id", "r"},
            {"action_id", "refuse"},
            {"answer", {{"HostError", {{"code", "busy"}, {"message", "come back later"}}}}}},
           {{"resource_id", "r"}, {"action_id", "cancel"}, {"answer", {{"Cancelled", {{"reason", nullptr}}}}}},
           {{"resource_id", "r"},
            {"action_id", "forget"},
            {"answer", "Admitted"},
            {"outcomes", Json::array({"Unknown"})}},
       })},
      {"cancel", {{"reason", "stopped by the room"}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  vesk_agent::Room agent = agent_room(room);
  // Each call makes a fresh id and accepts only the answer that carries it, so an answer to an
  // earlier request cannot be mistaken for this one. If none comes, the failure is recorded and
  // the result is a default-constructed variant, on which a later `std::get` may throw.
  auto ask = [&](const std::string& resource, const std::string& action) {
    InvocationId id = InvocationId::create();
    agent.send(msg::action_request("7", resource, action, Json::object(), NotConfirmed{}, id));
    auto a = wait_for<ActionAnswer>(agent, [&](const ActionAnswer& x) { return x.invocation_id == id; });
    EXPECT_TRUE(a);
    return std::make_pair(id, a ? a->result : decltype(a->result){});
  };
  // An empty return has two causes: no event came, or the event came without a state because the
  // host does not know the invocation. The expectation inside fails only for the first, so callers
  // can read an empty result as "unknown".
  auto outcome = [&](const InvocationId& id) {
    agent.send(msg::outcome_query(id));
    auto o = wait_for<OutcomeEvent>(agent, [&](const OutcomeEvent& x) { return x.invocation_id == id; });
    EXPECT_TRUE(o);
    return o ? o->state : std::nullopt;
  };

  auto [album, admitted] = ask("photos.library", "create-album");
  EXPECT_TRUE(std::holds_alternative<ActionAdmitted>(admitted));
  std::vector<Kind> kinds;
  // Four queries against three scripted outcomes: the first three yield Running, Waiting and
  // Completed, and the fourth yields Completed again, because the last outcome is kept once the
  // list is used up.
  for (int i = 0; i < 4; ++i) {
    auto st = outcome(album);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->id, album);
    kinds.push_back(st->kind);
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Running, Kind::Waiting, Kind::Completed, Kind::Completed}));

  EXPECT_EQ(std::get<ActionFinished>(ask("r", "finish").second).output.value, "ok");
  EXPECT_EQ(std::get<ActionFailed>(ask("r", "fail").second).message, "it broke");
  EXPECT_EQ(std::get<vesk_actions::ActionHostError>(ask("r", "refuse").second).display(), "come back later");
  // The script's null reason arrives as an empty optional, not as empty text.
  EXPECT_FALSE(std::get<ActionCancelled>(ask("r", "cancel").second).reason);
  // No host in the script has this pair, and the room answers with a host error naming it instead
  // of leaving the request unanswered.
  EXPECT_EQ(std::get<vesk_actions::ActionHostError>(ask("r", "missing").second).display(),
            "no action host here offers r#missing");
  auto [forgotten, _] = ask("r", "forget");
  EXPECT_FALSE(outcome(forgotten));  // the host no longer knows it
  // An id that was never requested gets the same stateless reply as one the host has forgotten.
  EXPECT_FALSE(outcome(InvocationId::create()));

  // A second invocation of the same action has its own place in the outcomes, so its first query
  // would yield Running. The cancellation overrides that, with the reason taken from the script's
  // "cancel" member.
  auto [running, __] = ask("photos.library", "create-album");
  agent.send(msg::cancel_invocation(running));
  // The query below must follow the acknowledgement, which shows that the room has handled the
  // cancellation.
  auto ack = wait_for<CancelAcknowledged>(agent);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->invocation_id, running);
  auto after = outcome(running);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, Kind::Cancelled);
  EXPECT_EQ(after->reason, "stopped by the room");
}

// Task runs reach the agent unasked once it has joined. The first scripted task leaves out its
// version and action context, which the room fills in, and the second sets both, to show that
// given values go through as they are.
TEST(BrokerScript, TaskRunsAreMintedForTheAgentAndTheirRequestsAnswered) {
  Json script = {
      {"tasks", Json::array({
                    {{"run_id", 7},
                     {"id", "task-1"},
                     {"title", "Tidy the album"},
                     {"lease", "lease-1"},
                     {"model_planning", true}},
                    {{"version", 2},
                     {"run_id", 0},
                     {"id", "task-2"},
                     {"title", "x"},
                     {"lease", "lease-2"},
                     {"action_context_text", "{broken"}},
                })},
      {"task_actions",
       Json::array({
           {{"resource_id", "photos.library"},
            {"action_id", "create-album"},
            {"answer", {{"State", "Admitted"}}},
            {"outcomes", Json::array({{{"Completed", {{"output", {{"value", 1}}}}}}})}},
           {{"resource_id", "r"}, {"action_id", "no"}, {"answer", {{"Refused", {{"text", nullptr}}}}}},
           {{"resource_id", "r"}, {"action_id", "err"}, {"answer", {{"Error", {{"text", "lease expired"}}}}}},
       })},
      {"task_cancellation", Json::array({"NotCancelled", "Cancelled"})}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  auto app = peer(room, "Photos", "zz.vesk.photos");  // not an agent: no task runs for it
  vesk_agent::Room agent = agent_room(room);

  // Takes whichever run comes first, so it also checks that the runs arrive in script order: run 7
  // before "task-2".
  auto first = wait_for<TaskRunEvent>(agent);
  auto second = wait_for<TaskRunEvent>(agent, [](const TaskRunEvent& t) { return t.envelope.id == "task-2"; });
  ASSERT_TRUE(first && second);
  const TaskEnvelope& e = first->envelope;
  // The script gives this task no version, and the room sends 1.
  EXPECT_EQ(e.version, 1);
  EXPECT_EQ(e.run_id, 7u);
  EXPECT_EQ(e.title, "Tidy the album");
  EXPECT_EQ(e.lease, "lease-1");
  EXPECT_TRUE(e.model_planning);
  // The context travels as text holding JSON, so it is parsed separately from the envelope. The
  // room built it from the task: the id became the group's id and the title became the purpose.
  auto ctx = vesk_actions::parse_json<vesk_actions::ActionContext>(e.action_context);
  ASSERT_TRUE(ctx) << ctx.error().display();
  ASSERT_TRUE(ctx->group);
  EXPECT_EQ(ctx->group->id, "task-1");
  EXPECT_EQ(ctx->group->kind, "task");
  EXPECT_EQ(ctx->purpose, "Tidy the album");
  EXPECT_EQ(second->envelope.version, 2);
  EXPECT_EQ(second->envelope.run_id, 0u);
  // Text given in the script is passed on unparsed, so broken JSON reaches the agent unchanged and
  // does not stop the envelope from being read.
  EXPECT_EQ(second->envelope.action_context, "{broken");
  // Polled only after both runs have reached the agent, so that an empty result does not merely
  // mean it was read too early.
  EXPECT_TRUE(app.poll().empty());

  InvocationId id = InvocationId::create();
  agent.send(msg::task_action_request("lease-1", "photos.library", "create-album", Json::object(), 1, id, 7, 3));
  // Answers to task requests are matched by sequence number, which is why each request in this
  // test uses a new one, from 1 up to 6.
  auto answer = wait_for<TaskActionAnswer>(agent, [](const TaskActionAnswer& a) { return a.sequence == 1; });
  ASSERT_TRUE(answer);
  // The script says only "Admitted", and the room makes a full state of it with the id from the
  // request.
  const auto& state = std::get<vesk_actions::InvocationState>(answer->result);
  EXPECT_EQ(state.kind, Kind::Admitted);
  EXPECT_EQ(state.id, id);
  // An action admitted for a task is followed with the same outcome query as any other, by
  // invocation id and without the lease.
  agent.send(msg::outcome_query(id));
  auto done = wait_for<OutcomeEvent>(agent);
  ASSERT_TRUE(done && done->state);
  EXPECT_EQ(done->state->kind, Kind::Completed);

  agent.send(msg::task_action_request("lease-1", "r", "no", Json::object(), 2, InvocationId::create(), 7, 3));
  auto refused = wait_for<TaskActionAnswer>(agent, [](const TaskActionAnswer& a) { return a.sequence == 2; });
  ASSERT_TRUE(refused);
  // Refused and Error are separate alternatives. A refusal may come without text, as it does here,
  // while the error below has its text as a plain string.
  EXPECT_FALSE(std::get<TaskRefused>(refused->result).text);
  agent.send(msg::task_action_request("lease-1", "r", "err", Json::object(), 3, InvocationId::create(), 7, 3));
  auto error = wait_for<TaskActionAnswer>(agent, [](const TaskActionAnswer& a) { return a.sequence == 3; });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<TaskAnswerError>(error->result).text, "lease expired");

  std::vector<bool> cancelled;
  // Three queries against two scripted answers: NotCancelled, then Cancelled, then Cancelled again
  // because the last one is kept. That gives false, true, true.
  for (uint64_t seq = 4; seq <= 6; ++seq) {
    agent.send(msg::task_cancellation_query("lease-1", seq, 7));
    auto status =
        wait_for<TaskCancellationStatus>(agent, [&](const TaskCancellationStatus& s) { return s.sequence == seq; });
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->error);
    cancelled.push_back(status->cancelled);
  }
  EXPECT_EQ(cancelled, (std::vector<bool>{false, true, true}));
  agent.send(msg::task_status(TaskRunStatus{TaskRunStatus::Kind::Completed, "Completed 1 broker-approved action(s)"},
                              "lease-1", 7));
  // A status gets no reply to wait for, so the test waits until the room has logged it. Without
  // this, `frames.back()` could still be the last cancellation query.
  ASSERT_TRUE(room.wait_for_kind("Vadade", "TaskStatus", 1));
  auto frames = room.received_from("Vadade");
  EXPECT_EQ(frames.back()["fields"]["status"],
            (Json{{"kind", "Completed"}, {"text", "Completed 1 broker-approved action(s)"}}));
}

// The script is checked before the room serves anybody. A fault ends the process with status 2 and
// a message that gives the path to the faulty member, down to the array index.
TEST(BrokerScript, ABrokenScriptIsRefusedAtStartWithItsPlace) {
  struct Case {
    Json script;
    std::string error;
  };
  // The expected text is searched for within the error output, so an entry may give just a part of
  // it: the last one pins only the place, not the wording after it.
  std::vector<Case> cases = {
      {{{"actions", Json::array({{{"resource_id", "r"}, {"action_id", "a"}, {"answer", "Maybe"}}})}},
       "script.actions[0].answer: unknown variant \"Maybe\", expected one of Admitted, Finished, Failed, HostError, "
       "Cancelled, Silent"},
      {{{"catalog", Json::array()}}, "script: unknown member \"catalog\""},
      {{{"tasks", Json::array({{{"id", "t"}, {"title", "x"}}})}}, "script.tasks[0].lease: missing"},
      {{{"actions", Json::array({{{"resource_id", "r"}, {"action_id", "a"}, {"outcomes", Json::array({"Done"})}}})}},
       "script.actions[0].outcomes[0]"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps the script and the socket path of one run apart from
    // those of the next.
    TempDir dir;
    dir.write("script.json", c.script.dump());
    auto r = run_process({vesk_room_bin(), "--socket", dir.file("s.sock"), "--script", dir.file("script.json")});
    EXPECT_EQ(r.exit_status, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vesk_e2e
