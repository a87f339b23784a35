// Task-runs mode against the real vesk-room: its Task Center mints task runs
// for the agent, its scripted hosts answer the task's actions, and the agent's
// Session, in process, serves them; the room's log shows what the agent said.

#include "apps/agent/session/task_runs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "apps/agent/planning/model_planner.hpp"
#include "apps/agent/planning/model_route.hpp"
#include "tests/e2e/agent_session.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_e2e {
namespace {

using vesk_agent::Session;
using vesk_agent::TaskRuns;
using vesk_test::ScopedEnv;
using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;

// Hands the agent scripted task runs through a real room and judges the outcome by what the room
// logged. The builders below make the catalogue, the tasks and the hosts' answers; a script has to
// be complete before its room starts, and a stub model has to be attached before the session
// serves. Most tests join a session, call serve_until_ended, and then read statuses, requests and
// activity records back from the log. The later ones call single waits of TaskRuns directly, to
// see what happens to document events, or run the agent program itself.
const std::string kHash(64, 'c');

Json export_opening() {
  Json o = opening_json("photos.library", "export", Json::array(), "None", "Export the edited photo");
  o["resource_kind"] = "photos.library";
  o["resource_label"] = "Photo library";
  return o;
}
// Takes one required text argument and declares that it consumes content. That is what lets a plan
// leave the argument out and have it filled from the output of the step before.
Json post_opening() {
  Json o = opening_json("ui:chat.composer", "post-content",
                        Json::array({{{"name", "value"}, {"type", "text"}, {"required", true}}}), "None",
                        "Post the content to the channel");
  o["resource_kind"] = "chat.composer";
  o["content_input"] = {{"description", "What to post"}, {"kind", "vesk.content"}, {"consumes", true}};
  return o;
}
// The name is limited to two choices, so a task that asks for another one yields a plan with an
// invalid argument.
Json rename_opening() {
  Json o = opening_json(
      "photos.album:trip", "rename",
      Json::array({{{"name", "name"}, {"type", "text"}, {"required", true}, {"choices", {"Summer", "Winter"}}}}),
      "None", "Rename the album");
  o["resource_kind"] = "photos.album";
  return o;
}
// The one action here that asks for a confirmation. It is in the catalogue so that a test can show
// a task run does not get to use it.
Json delete_opening() {
  Json o = opening_json("photos.library", "wipe", Json::array(), "Confirm", "Wipe all pictures");
  o["resource_label"] = "Photo library";
  return o;
}

// One scripted answer: a page with four actions from two providers. Provider numbers are strings
// here, while the agent's action requests carry them as numbers, so "3" in an entry becomes 3 in
// the request.
Json catalogue() {
  return Json::array(
      {{{"Page",
         {{"revision", "r1"},
          {"entries",
           Json::array({{{"provider", "3"}, {"application", "photos"}, {"opening", export_opening()}},
                        {{"provider", "4"}, {"application", "chat"}, {"opening", post_opening()}},
                        {{"provider", "3"}, {"application", "photos"}, {"opening", rename_opening()}},
                        {{"provider", "3"}, {"application", "photos"}, {"opening", delete_opening()}}})}}}}});
}

// The output has no plain value, only a reference to content: the prefix vesk.content: followed by
// the hash. A step that consumes it receives the hash without the prefix.
Json content_output() {
  return {{"output", {{"value", nullptr}, {"resources", {{{"reference", "vesk.content:" + kHash}}}}}}};
}

// The id and the lease follow from the run id: run 11 gets task-11 and lease-11, which the tests
// then expect in requests and records. The last parameter says whether the task may be planned by
// the model; without it the keyword planner is used even when a model is attached.
Json task(uint64_t run_id, const std::string& title, bool model = false) {
  return Json{{"run_id", run_id},
              {"id", "task-" + std::to_string(run_id)},
              {"title", title},
              {"lease", "lease-" + std::to_string(run_id)},
              {"model_planning", model}};
}

struct Status {
  std::string kind;
  std::string text;
  bool operator==(const Status&) const = default;
};
// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as Status. Without it a failed comparison would print raw bytes.
void PrintTo(const Status& s, std::ostream* os) { *os << s.kind << "(" << s.text << ")"; }

// Reads the log afresh on each call and keeps its order, so the result is the run's history so far
// and grows while the session serves.
std::vector<Status> statuses(const RoomProcess& room, uint64_t run_id) {
  std::vector<Status> out;
  for (const Json& f : sent(room, "TaskStatus"))
    if (f["run_id"] == run_id) out.push_back({f["status"]["kind"], f["status"]["text"]});
  return out;
}

// Started and Progress leave a run open. A run refused before it started counts as ended too,
// because its single status is Failed.
bool ended(const RoomProcess& room, uint64_t run_id) {
  for (const Status& s : statuses(room, run_id))
    if (s.kind == "Completed" || s.kind == "Failed" || s.kind == "Cancelled") return true;
  return false;
}

// Serves the mode's loop until every run has ended (or, in real time, 30 s).
void serve_until_ended(Session& session, const RoomProcess& room, std::vector<uint64_t> runs) {
  auto all_ended = [&] {
    for (uint64_t r : runs)
      if (!ended(room, r)) return false;
    return true;
  };
  // The limit uses the standard steady clock on purpose. Some tests put a scaled clock in place
  // for the agent, and a limit taken from that one would run out early.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_ended()) {
    // A failed assertion leaves this helper but not the test that called it, so that test still
    // goes on to its own checks. Assertions of this kind also require the helper to return
    // nothing.
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the task runs did not end";
    auto st = TaskRuns::serve_once(session);
    ASSERT_TRUE(st) << st.error().display();
  }
}

// The activity records the agent sent, in order.
std::vector<Json> activities(const RoomProcess& room) {
  // Awareness messages carry other things as well. The announcement on joining, for one, has the
  // plain string "Joined" as its body, so the body must be an object with an Activity before it
  // counts as a record.
  std::vector<Json> out;
  for (const Json& a : sent(room, "Awareness"))
    if (a["body"].is_object() && a["body"].contains("Activity")) out.push_back(a);
  return out;
}

// The room's log position of the first frame of `kind` the agent sent that
// `which` accepts.
int64_t position(const RoomProcess& room, const std::string& kind, const std::function<bool(const Json&)>& which) {
  // Returns -1 when nothing matches. As -1 is smaller than any real position, a caller that
  // compares two positions has to check first that the earlier one was found.
  for (const Json& f : room.received_from("Vadade"))
    if (f["kind"] == kind && which(f["fields"])) return f["n"].get<int64_t>();
  return -1;
}

// A model service on loopback, configured as the agent's model.
class StubModel {
 public:
  StubModel() {
    auto s = StubModelServer::start(StubWire::Messages);
    // The fatal assertions of GoogleTest cannot be used in a constructor, so a failed start is
    // only recorded here. The next line needs the server all the same.
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    server = std::move(s).value();
    // The profile names the environment variable that holds the key and not the key itself, which
    // is why key_ sets that variable for as long as this object lives.
    dir_.write("providers.json", Json{{"active_profile", "stub"},
                                      {"profiles",
                                       {{{"id", "stub"},
                                         {"label", "Stub"},
                                         {"endpoint", server->url()},
                                         {"wire", "messages"},
                                         {"key", {{"env", "VESK_TASK_RUNS_TEST_KEY"}}},
                                         {"models", {{{"id", "stub-model-1"}}}},
                                         {"selected_model", "stub-model-1"},
                                         {"action_discovery", true}}}}}
                                     .dump());
    config_.emplace(agent_provider_config::kConfigPathVariable, dir_.file("providers.json"));
  }
  // The session's model: live, on this service.
  void attach(Session& session) {
    // The route is read from the configuration set up in the constructor, so the StubModel has to
    // be alive at this point. It replaces whatever model the session ended up with when it joined.
    auto route = vesk_agent::load_model_route();
    ASSERT_TRUE(route);
    session.set_model(vesk_agent::ModelClient{route, vesk::millis(9000), true});
  }
  // The conversation of one task: list everything, then the plan.
  void plan(const std::vector<std::string>& operations) {
    // Queues two replies for one task: a call to list the operations, then the plan. A task
    // planned this way therefore costs two model requests. The operation names are not checked
    // here, so a test can put in one that does not exist.
    vesk::json::Value steps = vesk::json::Value::array();
    for (const auto& op : operations) steps.push_back({{"operation", op}, {"arguments", vesk::json::Value::object()}});
    server->push(StubReply::tool_calls({StubToolCall{"c1", "list_operations", vesk::json::Value::object()}}));
    server->push(StubReply::plan({{"steps", steps}, {"why", "the task asks for it"}, {"then", nullptr}}));
  }

  std::unique_ptr<StubModelServer> server;

 private:
  TempDir dir_;
  ScopedEnv key_{"VESK_TASK_RUNS_TEST_KEY", "sk-task-runs-test"};
  // The path is known only once the file has been written, so this starts empty and is filled in
  // the constructor. Declared last, it is destroyed first, and the variable stops pointing at the
  // file before the directory object goes.
  std::optional<ScopedEnv> config_;
};

const std::string kExport = "broker:3:photos.library#export";
const std::string kPost = "broker:4:ui:chat.composer#post-content";

TEST(TaskRuns, ATwoStepTaskCompletesWithTheSecondConsumingTheFirstsOutput) {
  // The export is admitted first, then reports that it is running, and then completes, so the
  // agent has to poll for its end. The post completes in its first answer and needs no poll.
  Json running = {{"Running", {{"progress", {{"done", 1}}}, {"message", "exporting"}}}};
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(11, "Export the photo and post it", true)}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", "Admitted"}}},
                    {"outcomes", Json::array({running, {{"Completed", content_output()}}})}},
                   {{"resource_id", "ui:chat.composer"},
                    {"action_id", "post-content"},
                    {"answer", {{"State", {{"Completed", {{"output", {{"value", "posted"}}}}}}}}}}}}};
  StubModel model;
  model.plan({kExport, kPost});
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  model.attach(session);
  serve_until_ended(session, room, {11});

  EXPECT_EQ(statuses(room, 11), (std::vector<Status>{{"Started", ""},
                                                     {"Progress", "Reviewing the permission-filtered action catalogue"},
                                                     {"Progress", "Running 1/2 \u00B7 Export the edited photo"},
                                                     {"Progress", "Running 2/2 \u00B7 Post the content to the channel"},
                                                     {"Completed", "Completed 2 broker-approved action(s)"}}));
  // Listing and planning are the two requests. Carrying out the steps, including passing the first
  // one's output to the second, asks nothing more of the model.
  EXPECT_EQ(model.server->request_count(), 2u);

  auto requests = sent(room, "TaskActionRequest");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["lease"], "lease-11");
  EXPECT_EQ(requests[0]["run_id"], 11);
  EXPECT_EQ(requests[0]["provider"], 3);
  EXPECT_EQ(requests[0]["arguments"], Json::object());
  EXPECT_EQ(requests[1]["provider"], 4);
  EXPECT_EQ(requests[1]["resource_id"], "ui:chat.composer");
  // The plan gave this step no arguments. The value was filled in from the export's output, with
  // the prefix of the reference taken off.
  EXPECT_EQ(requests[1]["arguments"], (Json{{"value", kHash}}));

  // One counter numbers catalogue requests, cancellation queries and task
  // action requests: no number is used twice, and they only grow.
  std::vector<uint64_t> numbers;
  for (const Json& f : room.received_from("Vadade"))
    if (f["kind"] == "CatalogueRequest" || f["kind"] == "TaskCancellationQuery" || f["kind"] == "TaskActionRequest")
      numbers.push_back(f["fields"]["sequence"]);
  ASSERT_GE(numbers.size(), 5u);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LT(numbers[i - 1], numbers[i]);

  // The first step reported its answer and each later state; the second its answer.
  auto records = activities(room);
  ASSERT_EQ(records.size(), 4u);
  std::vector<Json> states;
  for (const Json& r : records) states.push_back(r["body"]["Activity"]["state"]);
  // Admitted is reported as Waiting, then come Running and Done for the export, which makes three
  // records. The post was complete at once and adds a single Done, four in total.
  EXPECT_EQ(states,
            (std::vector<Json>{
                "Waiting", {{"Running", {{"progress", {{"done", 1}}}, {"message", "exporting"}}}}, "Done", "Done"}));
  const Json& first = records[0]["body"]["Activity"];
  EXPECT_EQ(records[0]["subject"],
            (Json{{"resource",
                   {{"app", "photos"}, {"resource_id", "photos.library"}, {"resource_kind", "photos.library"}}}}));
  EXPECT_EQ(first["target"], "None");
  EXPECT_EQ(first["actor"], (Json{{"name", "Vadade"}, {"is_agent", true}}));
  EXPECT_EQ(first["action_id"], "export");
  EXPECT_EQ(first["action_label"], "Export the edited photo");
  EXPECT_EQ(first["application"], (Json{{"id", "photos"}, {"label", "photos"}}));
  EXPECT_EQ(first["resource"],
            (Json{{"id", "photos.library"}, {"kind", "photos.library"}, {"label", "Photo library"}}));
  EXPECT_EQ(first["group"], (Json{{"id", "task-11"}, {"label", "Export the photo and post it"}, {"kind", "task"}}));
  EXPECT_EQ(first["invocation_id"], requests[0]["invocation_id"]);
  // Report numbers start at 0 for each invocation. The export's three records count 0, 1, 2, and
  // the post's record starts again at 0.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i]["body"]["Activity"]["report_number"], i);
  const Json& last = records[3]["body"]["Activity"];
  EXPECT_EQ(last["target"], (Json{{"UiElement", "chat.composer"}}));
  EXPECT_EQ(last["report_number"], 0);
  EXPECT_EQ(last["invocation_id"], requests[1]["invocation_id"]);
}

TEST(TaskRuns, PlansThatTheTaskChecksRefuseRunNothing) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks",
                  {task(21, "Export the photo, then do something else", true),
                   // The keyword planner picks the rename and binds the quoted name, which is not one it takes.
                   task(22, "Rename the album to \"Trip\""),
                   // Only the action that needs a confirmation would do: it is never offered.
                   task(23, "Wipe all pictures")}}};
  StubModel model;
  // One conversation is enough for three tasks, because only run 21 allows planning by the model.
  // Its second step names no action of the catalogue.
  model.plan({kExport, "none"});
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  model.attach(session);
  serve_until_ended(session, room, {21, 22, 23});

  // The three runs begin alike: they start, fetch the catalogue and then fail while planning. So
  // no step progress appears between these statuses and the failure.
  const std::vector<Status> reviewed = {{"Started", ""},
                                        {"Progress", "Reviewing the permission-filtered action catalogue"}};
  auto with = [&](Status last) {
    auto v = reviewed;
    v.push_back(std::move(last));
    return v;
  };
  // The first step of this plan was a valid export, yet it did not run. A plan is checked as a
  // whole before any step is sent.
  EXPECT_EQ(statuses(room, 21), with({"Failed", "Model task plans must name broker-published actions"}));
  EXPECT_EQ(statuses(room, 22),
            with({"Failed",
                  "The planned action arguments are invalid: argument `name` must be one of \"Summer\", \"Winter\""}));
  EXPECT_EQ(statuses(room, 23), with({"Failed", "Rules-only planner could not choose an action: Nothing"}));
  EXPECT_TRUE(sent(room, "TaskActionRequest").empty());
  // The two tasks planned without the model did not ask it.
  EXPECT_EQ(model.server->request_count(), 2u);
}

TEST(TaskRuns, WithoutAModelTheKeywordPlannerIsTheFallback) {
  // The task allows a model but none is configured, so this covers the fallback and not a task
  // that asked for keyword planning from the start.
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(31, "Export the edited photo", true)}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);  // no model configured
  CapturedLog log;
  serve_until_ended(session, room, {31});
  EXPECT_EQ(statuses(room, 31).back(), (Status{"Completed", "Completed 1 broker-approved action(s)"}));
  // Only the start of the line is compared, as the reason after it depends on why no model could
  // be loaded.
  EXPECT_TRUE(
      log.has_line_starting("INFO vesk_agent::session: model unavailable; using rules-only task planning reason="));
}

TEST(TaskRuns, CancelledBeforePlanning) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(41, "Export the edited photo")}},
                 {"task_cancellation", {"Cancelled"}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  serve_until_ended(session, room, {41});
  EXPECT_EQ(statuses(room, 41), (std::vector<Status>{{"Started", ""},
                                                     {"Progress", "Reviewing the permission-filtered action catalogue"},
                                                     {"Cancelled", "Cancelled before planning"}}));
  EXPECT_EQ(sent(room, "CatalogueRequest").size(), 1u);
  EXPECT_TRUE(sent(room, "TaskActionRequest").empty());
}

TEST(TaskRuns, CancelledBeforeTheSecondStep) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(51, "Export the photo and post it", true)}},
                 // Before planning, before step 1, then before step 2.
                 {"task_cancellation", {"NotCancelled", "NotCancelled", "Cancelled"}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  StubModel model;
  model.plan({kExport, kPost});
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  model.attach(session);
  serve_until_ended(session, room, {51});
  EXPECT_EQ(statuses(room, 51).back(), (Status{"Cancelled", "Cancelled before the next action"}));
  // The export had finished and stays finished; the cancellation only keeps the post from being
  // requested. The plan had two steps, so a single request shows where it stopped.
  EXPECT_EQ(sent(room, "TaskActionRequest").size(), 1u);
}

TEST(TaskRuns, CancelledWhileAStepRunsCancelsItsInvocation) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(61, "Export the edited photo")}},
                 // Before planning, before the step, then while it runs.
                 {"task_cancellation", {"NotCancelled", "NotCancelled", "Cancelled"}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", "Admitted"}}},
                    {"outcomes", Json::array({{{"Running", {{"message", "exporting"}}}}})}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  serve_until_ended(session, room, {61});

  EXPECT_EQ(statuses(room, 61).back(), (Status{"Cancelled", "Cancelled while an action was running"}));
  const std::string invocation = sent(room, "TaskActionRequest").at(0)["invocation_id"];
  auto cancels = sent(room, "CancelInvocation");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancellation has to name the same invocation as the action request, since the id is how
  // the action to stop is identified.
  EXPECT_EQ(cancels[0]["invocation_id"], invocation);
  EXPECT_TRUE(sent(room, "OutcomeQuery").empty());  // the cancellation came before the first poll
  auto records = activities(room);
  // Record 0 is the admission, reported as Waiting, and record 1 the cancellation. No outcome was
  // queried, so the agent wrote the second record on its own, without waiting for the host to
  // confirm.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["body"]["Activity"]["state"], (Json{{"Cancelled", {{"reason", "Cancelled from Task Center"}}}}));
  EXPECT_EQ(records[1]["body"]["Activity"]["report_number"], 1);
  EXPECT_EQ(records[1]["body"]["Activity"]["invocation_id"], invocation);
}

TEST(TaskRuns, AStepThatNeverEndsFailsTheTaskAndIsCancelledFirst) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(71, "Export the edited photo")}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", "Admitted"}}},
                    {"outcomes", Json::array({"Admitted"})}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  // The scaled clock lets the agent's deadline pass well within the 30 real seconds of the serving
  // loop. It is put in place after joining, so the join still runs on the ordinary clock. The
  // clock is declared before the object that installs it and therefore outlives it.
  vesk::ScaledClock clock(100);
  vesk::ScopedClock scoped(clock);
  serve_until_ended(session, room, {71});

  EXPECT_EQ(statuses(room, 71).back(),
            (Status{"Failed", "Task action did not reach a terminal state before its deadline"}));
  const std::string invocation = sent(room, "TaskActionRequest").at(0)["invocation_id"];
  // More than two queries show that the agent kept polling until the deadline and did not give up
  // after the first unfinished answer.
  EXPECT_GT(sent(room, "OutcomeQuery").size(), 2u);
  auto records = activities(room);
  ASSERT_FALSE(records.empty());
  const Json& last = records.back()["body"]["Activity"];
  EXPECT_EQ(
      last["state"],
      (Json{{"Failed",
             {{"message", "Task action did not reach a terminal state before its deadline"}, {"code", "timeout"}}}}));
  // Numbers run from 0 without gaps over the whole invocation, so the last one is one less than
  // the number of records: with two records it is 1.
  EXPECT_EQ(last["report_number"], records.size() - 1);
  // The host was asked to stop the action before the task was reported failed.
  int64_t cancel = position(room, "CancelInvocation", [&](const Json& f) { return f["invocation_id"] == invocation; });
  int64_t failed = position(room, "TaskStatus", [](const Json& f) { return f["status"]["kind"] == "Failed"; });
  ASSERT_GE(cancel, 0);
  EXPECT_LT(cancel, failed);
}

TEST(TaskRuns, MalformedEnvelopesAreRefusedAndTheLoopGoesOn) {
  // Three envelopes, each broken in its own way, are followed by a good one. The good one comes
  // last so that its completion proves the loop survived the refusals.
  Json wrong_version = task(81, "Export the edited photo");
  wrong_version["version"] = 2;
  Json unbound = task(82, "Export the edited photo");
  // Purpose, id and label all match the task. What differs from the context built by envelope_of
  // is the group's kind, written "Task" there instead of "task", and that is enough to break the
  // binding.
  unbound["action_context"] = {{"purpose", "Export the edited photo"},
                               {"group", {{"id", "task-82"}, {"kind", "Task"}, {"label", "Export the edited photo"}}}};
  Json broken = task(83, "Export the edited photo");
  // The text stops in the middle of an object, so it does not parse as JSON. The failure is a
  // different one from the context above, which parses but does not fit the task.
  broken["action_context_text"] = "{\"purpose\":";
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {wrong_version, unbound, broken, task(84, "Export the edited photo")}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  CapturedLog log;
  serve_until_ended(session, room, {81, 82, 83, 84});

  // Failed is the one and only status: a refused envelope is never reported as started, and no
  // catalogue progress is shown for it.
  EXPECT_EQ(statuses(room, 81),
            (std::vector<Status>{{"Failed", "The task envelope has an unsupported version or empty run id"}}));
  EXPECT_EQ(statuses(room, 82),
            (std::vector<Status>{{"Failed", "The task action context does not bind this task title and id"}}));
  EXPECT_EQ(statuses(room, 83), (std::vector<Status>{{"Failed", "The task has an invalid action context"}}));
  EXPECT_EQ(statuses(room, 84).back(), (Status{"Completed", "Completed 1 broker-approved action(s)"}));
  EXPECT_TRUE(log.has_line_starting("WARN vesk_agent::session: refused malformed task run run_id=81 "
                                    "message=The task envelope has an unsupported version or empty run id"));
}

// The same envelope delivered again, as a replay would: the task's action
// runs once, and the next task is carried out.
TEST(TaskRuns, ATaskRunDeliveredAgainIsNotCarriedOutAgain) {
  // Same run id, task id and lease as the first delivery, only 300 ms later. The next task follows
  // at 600 ms.
  Json again = task(86, "Export the edited photo");
  again["after_ms"] = 300;
  Json next = task(87, "Export the edited photo");
  next["after_ms"] = 600;
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(86, "Export the edited photo"), again, next}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  CapturedLog log;
  // The second delivery comes before the next task, and is served first.
  serve_until_ended(session, room, {86, 87});

  const std::vector<Status> first = statuses(room, 86);
  EXPECT_EQ(first.back(), (Status{"Completed", "Completed 1 broker-approved action(s)"}));
  EXPECT_EQ(std::count(first.begin(), first.end(), Status{"Started", ""}), 1);
  EXPECT_EQ(statuses(room, 87).back(), (Status{"Completed", "Completed 1 broker-approved action(s)"}));
  size_t requests = 0;
  // The comparison adds 1 for each request that belongs to run 86 and 0 for the others, so the
  // request of run 87 is not counted.
  for (const Json& r : sent(room, "TaskActionRequest")) requests += r["run_id"] == 86;
  EXPECT_EQ(requests, 1u);
  EXPECT_TRUE(log.has_line_starting("WARN vesk_agent::session: a task run already taken on came again; it is not "
                                    "carried out again run_id=86 id=task-86"));
}

// These failures end the mode as a whole, not just the task. An error in answer to the action
// request belongs here, while silence in answer to it fails only the task, as the test after this
// one shows.
TEST(TaskRuns, BrokerTroubleWithATaskEndsTheMode) {
  struct Case {
    std::string name;
    Json script;
    std::string error;
  };
  Json errs = {
      {"resource_id", "photos.library"}, {"action_id", "export"}, {"answer", {{"Error", {{"text", "lease expired"}}}}}};
  std::vector<Case> cases = {
      {"action answer error", {{"task_actions", Json::array({errs})}}, "lease expired"},
      {"cancellation error", {{"task_cancellation", {{{"Error", {{"text", "no such lease"}}}}}}}, "no such lease"},
      {"cancellation silent",
       {{"task_cancellation", Json::array({"Silent"})}},
       "the broker did not answer task cancellation status"},
  };
  for (auto& c : cases) {
    // The cases hold only the part of the script that goes wrong. The catalogue and the task are
    // the same for each and are added here, before the room starts.
    c.script["catalogue"] = catalogue();
    // One element in braces is a copy to clang and an array to gcc: say which.
    c.script["tasks"] = Json::array({task(91, "Export the edited photo")});
    RoomProcess room(RoomOptions::with_script(c.script));
    ASSERT_TRUE(room.started()) << room.failure();
    Session session = join_agent(room);
    vesk::ScaledClock clock(100);
    vesk::ScopedClock scoped(clock);
    // The loop returns nothing but an error, so it ends only when something breaks. The silent
    // case has to wait for a timeout, which the scaled clock shortens. The root cause is compared
    // because the error may carry context in front of it.
    vesk::Error error = TaskRuns::run(session);
    EXPECT_EQ(error.root_cause(), c.error) << c.name;
  }
}

TEST(TaskRuns, ATaskActionNobodyAnswersFailsTheTask) {
  // The action request gets no answer at all, so there is no state to poll. The wait for the
  // answer has to run out, again on the scaled clock.
  Json script = {
      {"catalogue", catalogue()},
      {"tasks", {task(95, "Export the edited photo")}},
      {"task_actions", {{{"resource_id", "photos.library"}, {"action_id", "export"}, {"answer", "Silent"}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  vesk::ScaledClock clock(100);
  vesk::ScopedClock scoped(clock);
  serve_until_ended(session, room, {95});
  EXPECT_EQ(statuses(room, 95).back(), (Status{"Failed", "the broker did not answer the task action request"}));
}

// ---- which waits apply document events and which hold them ----

RoomOptions holding_a_document(Json script) {
  // The markdown gives the room a document to hold, and the workspace places it in the room the
  // agent joins. Without both, no snapshot would come and the tests below would have nothing to
  // hold or apply.
  RoomOptions options = RoomOptions::with_script(std::move(script));
  options.markdown = "# Notes\n\nA paragraph.\n";
  options.workspace = kWorkspace;
  return options;
}

// Builds by hand what the Task Center would send, for tests that call one part of TaskRuns
// directly. The id and lease follow the same scheme as task(), and the context repeats the title
// and id so that it binds to this task.
vesk_collab::TaskEnvelope envelope_of(uint64_t run_id, const std::string& title) {
  vesk_collab::TaskEnvelope e;
  e.run_id = run_id;
  e.id = "task-" + std::to_string(run_id);
  e.title = title;
  e.lease = "lease-" + std::to_string(run_id);
  e.action_context = Json{{"purpose", title}, {"group", {{"id", e.id}, {"kind", "task"}, {"label", title}}}}.dump();
  return e;
}

// Joining asks for the document, and the room's document holder answers at
// once: the snapshot reaches the agent before any answer to what it asks next.

TEST(TaskRunWaits, TheCancellationWaitHoldsDocumentEventsAndTheIdleLoopDropsThem) {
  RoomProcess room(holding_a_document(Json::object()));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  auto cancelled = TaskRuns::query_cancellation(session, envelope_of(1, "Tidy"));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The script says nothing about cancellation, and the room then answers that the task is not
  // cancelled.
  EXPECT_FALSE(*cancelled);
  EXPECT_FALSE(session.document());
  ASSERT_EQ(session.room().queued(), 1u);  // put back for whoever takes events next

  // The idle loop takes it and drops it unread.
  ASSERT_TRUE(TaskRuns::serve_once(session));
  EXPECT_EQ(session.room().queued(), 0u);
  EXPECT_FALSE(session.document());
}

TEST(TaskRunWaits, TheTaskActionWaitAppliesDocumentEventsHeldBefore) {
  Json script = {{"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  RoomProcess room(holding_a_document(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session session = join_agent(room);
  // The step is filled in by hand, without a planner. Its resource and action ids have to match
  // the scripted host above, or the request would not get that answer.
  vesk_agent::TaskStep step;
  step.application = "photos";
  step.resource_id = "photos.library";
  step.resource_kind = "photos.library";
  step.action_id = "export";
  step.action_label = "Export the edited photo";
  step.provider = 3;
  // The step's cancellation check holds the snapshot; the wait for the
  // broker's answer that follows applies it.
  auto output = TaskRuns::run_step(session, envelope_of(2, "Export"), step, 1, 1, std::nullopt);
  ASSERT_TRUE(output) << output.error().display();
  ASSERT_TRUE(*output);
  // The step hands back the full reference with its prefix. Taking the prefix off happens when a
  // later step uses the value as an argument.
  EXPECT_EQ((*output)->output.resources.at(0).reference, "vesk.content:" + kHash);
  EXPECT_TRUE(session.document());
  EXPECT_EQ(session.room().queued(), 0u);
}

// The program itself in the mode: it serves the Task Center's run, and only
// the room going away ends it, with status 1.
TEST(TaskRunsProcess, VeskAgentServesTaskRunsUntilTheRoomGoes) {
  Json script = {{"catalogue", catalogue()},
                 {"tasks", {task(41, "Export the edited photo")}},
                 {"task_actions",
                  {{{"resource_id", "photos.library"},
                    {"action_id", "export"},
                    {"answer", {{"State", {{"Completed", content_output()}}}}}}}}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  ProcessResult agent;
  // run_agent returns its result only once the program has ended, and the program serves until the
  // room goes, so it needs a thread of its own.
  std::thread run([&] {
    agent = run_agent({"--workspace", kWorkspace, "--endpoint", room.socket_path(), "--no-model", "--task-runs"});
  });
  // The outcome is kept and not asserted yet. A fatal assertion here would leave the test with the
  // thread still joinable, and destroying such a thread terminates the process.
  bool done = eventually([&] { return ended(room, 41); }, std::chrono::seconds(30));
  // The room has to stop before the join, because its disappearance is what ends the agent. In the
  // other order the join would wait for a program that has no reason to stop.
  room.stop();
  // The thread writes the agent's result, so it may be read only after this line.
  run.join();
  ASSERT_TRUE(done) << agent.err;
  EXPECT_EQ(statuses(room, 41).back(), (Status{"Completed", "Completed 1 broker-approved action(s)"}));
  // Losing the room counts as an error even though the task was completed, hence status 1 and an
  // error line. The log line checked last shows that the program really was in the task-runs mode.
  EXPECT_EQ(agent.exit_status, 1) << agent.err;
  EXPECT_NE(agent.err.find("Error: "), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("waiting for broker-addressed task runs"), std::string::npos) << agent.err;
}

}  // namespace
}  // namespace vesk_e2e
