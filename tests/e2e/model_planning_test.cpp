// Instructions planned by a language model, from the paragraph in the shared
// document to the document the room sees: the real vesk-room holding a
// word-processor document, the loopback stub model service configured as the
// agent's provider, and the agent in process or as the vesk-agent binary.
// When the model cannot be used (nothing listening, too slow, a plan that does
// not parse) the keyword planner decides, and the instruction is still carried
// out. The provider's key reaches the model service and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "apps/agent/planning/model_planner.hpp"
#include "apps/word-processor/action.hpp"
#include "runtime/model/provider_config.hpp"
#include "tests/e2e/execution_fixtures.hpp"
#include "tests/e2e/room_people.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_e2e::exec {
namespace {

using Shape = std::vector<std::pair<std::string, std::string>>;
using vesk::json::Value;
using vesk_test::ScopedEnv;
using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;

constexpr const char* kKeyVariable = "VESK_MODEL_PLANNING_TEST_KEY";
// Distinctive enough that any copy of it in a log or a message is found.
const std::string kKey = "sk-vesk-e2e-Zq7rT4-never-shown-9c1f";

std::string wire_name(StubWire wire) { return wire == StubWire::ChatCompletions ? "chat-completions" : "messages"; }

// The provider configuration: one active profile on `endpoint`, its key
// named by reference to kKeyVariable.
std::string provider_config(const std::string& endpoint, StubWire wire) {
  return Json{{"active_profile", "stub"},
              {"profiles",
               {{{"id", "stub"},
                 {"label", "Stub"},
                 {"endpoint", endpoint},
                 {"wire", wire_name(wire)},
                 {"key", {{"env", kKeyVariable}}},
                 {"models", {{{"id", "stub-model-1"}}}},
                 {"selected_model", "stub-model-1"},
                 {"action_discovery", true}}}}}
      .dump();
}

// The configuration file and, for in-process sessions, the configuration
// path and the key in this process's environment while it lives.
class ProviderSetup {
 public:
  ProviderSetup(const std::string& endpoint, StubWire wire) {
    dir_.write("providers.json", provider_config(endpoint, wire));
  }
  std::string path() const { return dir_.file("providers.json"); }
  void export_here() {
    path_env_.emplace(agent_provider_config::kConfigPathVariable, path());
    key_env_.emplace(kKeyVariable, kKey);
  }
  // What a vesk-agent process is given.
  std::map<std::string, std::string> process_env() const {
    return {{agent_provider_config::kConfigPathVariable, path()}, {kKeyVariable, kKey}};
  }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_env_;
  std::optional<ScopedEnv> key_env_;
};

// A stub model service configured as the agent's model.
struct StubModel {
  explicit StubModel(StubWire wire = StubWire::Messages) {
    auto s = StubModelServer::start(wire);
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    server = std::move(s).value();
    setup = std::make_unique<ProviderSetup>(server->url(), wire);
  }
  std::unique_ptr<StubModelServer> server;
  std::unique_ptr<ProviderSetup> setup;
};

// An endpoint on loopback where nothing listens: a stub's, after it has gone.
std::string endpoint_nobody_listens_on() {
  auto s = StubModelServer::start(StubWire::Messages);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  std::string url = (*s)->url();
  s->reset();
  return url;
}

// The session joined as start-up joins it, with the model allowed.
vesk_agent::AgentOptions model_options(const RoomProcess& room, vesk::Duration model_timeout = vesk::millis(9000)) {
  vesk_agent::AgentOptions o = options_for(room);
  o.use_model = true;
  o.model_timeout = model_timeout;
  return o;
}

// Every event down to trace while it lives, so debug lines are read too.
class AllLevels {
 public:
  AllLevels() { vesk::log::set_filter("trace"); }
  ~AllLevels() { vesk::log::set_filter("info"); }
};

// The line that says how the instruction was decided.
std::string decision_line(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.find(" decided_by=") != std::string::npos) return l;
  return "<no decision line>";
}

bool starts_with(const std::string& s, const std::string& start) { return s.rfind(start, 0) == 0; }
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

Value tool_input(std::string_view json) {
  auto v = vesk::json::parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Value::object();
}

Value plan_of(const std::vector<std::string>& operations, const std::string& why) {
  Value steps = Value::array();
  for (const std::string& op : operations) steps.push_back({{"operation", op}, {"arguments", Value::object()}});
  return Value{{"steps", steps}, {"why", why}, {"then", nullptr}};
}

// ---- the keyword planner's case: bullets above the instruction ----

std::vector<BlockSpec> bullets_and_instruction() {
  return {{"paragraph", "Plan"},
          {"list_item", "Lunch - Cafeteria"},
          {"list_item", "Review - Library"},
          {"paragraph", "Vadade: turn the bullets into a table"}};
}
const Shape kBulletsAsTable = {
    {"paragraph", "Plan"}, {"cell", "Lunch"}, {"cell", "Cafeteria"}, {"cell", "Review"}, {"cell", "Library"}};

// The keyword planner carried the instruction out after the model gave no
// plan: the table recipe ran, the status names why the model did not decide,
// in the log line and in the run the document records.
void expect_keywords_decided(const Session& s, const LogLines& log, const std::string& block,
                             const std::string& status) {
  EXPECT_EQ(shape_of(s), kBulletsAsTable) << log.all();
  const std::string line = decision_line(log.lines);
  EXPECT_TRUE(starts_with(line, "INFO vesk_agent::session: " + status + " block=" + block +
                                    " asked=turn the bullets into a table steps=1 offers="))
      << line;
  EXPECT_TRUE(ends_with(line, " decided_by=keywords live=false")) << line;
  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, status);
  EXPECT_EQ(runs[0].steps.front().description, "insert table 2x2");
}

// ---- planned by the model, in both wire styles ----

class ModelPlanning : public ::testing::TestWithParam<StubWire> {};

TEST_P(ModelPlanning, DiscoveryThenAPlanIsCarriedOutInTheDocument) {
  const StubWire wire = GetParam();
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  StubModel model(wire);
  model.setup->export_here();

  auto d = wp_doc(paragraphs({"Seating"}));
  ASSERT_TRUE(word_processor::WordProcessorAction::insert_table(d.ids[0], 2, 2).apply(d.doc));
  qdoc::history::commit_stamped(d.doc);
  auto ids = vesk_agent::testing::append_blocks(d.doc, paragraphs({"Vadade: the seating table needs another column"}));
  std::string table;
  {
    auto doc_model = qdoc::model::open(d.doc);
    ASSERT_TRUE(doc_model);
    auto tree = qdoc::model::materialize(d.doc, *doc_model);
    ASSERT_TRUE(tree);
    auto tables = vesk_agent::table_ids(vesk_agent::collect_blocks(*tree));
    ASSERT_EQ(tables.size(), 1u);
    table = tables[0];
  }
  const std::string add_column = "word-processor.table:" + table + "#append-column";

  // The model looks around, then names the one operation a listing showed it.
  model.server->push(
      StubReply::tool_calls({StubToolCall{"call_apps", "list_applications", Value::object()},
                             StubToolCall{"call_ops", "list_operations",
                                          tool_input(R"({"application": "word-processor", "search": "column"})")}}));
  model.server->push(StubReply::plan(plan_of({add_column}, "a column was asked for")));

  LogLines log;
  Session s = join(model_options(room));
  Writer writer(room, d);
  run_once(s);

  EXPECT_EQ(log.count("INFO vesk_agent::session: action choice: a model chooses from the app's exported actions "
                      "live=true model=Some(\"stub-model-1\") timeout_ms=9000"),
            1u)
      << log.all();
  const std::string line = decision_line(log.lines);
  EXPECT_TRUE(starts_with(line, "INFO vesk_agent::session: vadade-opus-5: a column was asked for block=" + ids[0] +
                                    " asked=the seating table needs another column steps=1 offers="))
      << line;
  EXPECT_TRUE(ends_with(line, " decided_by=model live=true")) << line;
  EXPECT_EQ(log.count("INFO vesk_agent::session: performed a discovered operation id=" + add_column), 1u) << log.all();

  // The table grew a third column and the instruction is gone.
  std::vector<BlockView> blocks = blocks_of(s);
  std::vector<vesk_agent::TableCell> cells = vesk_agent::table_cells(blocks, table);
  ASSERT_EQ(cells.size(), 6u) << log.all();
  int64_t max_col = 0;
  for (const auto& c : cells) max_col = std::max(max_col, c.col);
  EXPECT_EQ(max_col, 2);
  EXPECT_EQ(block_by_id(blocks, ids[0]), nullptr);
  auto runs = runs_of(s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "vadade-opus-5: a column was asked for");
  EXPECT_EQ(runs[0].steps.front().description, "Add column");
  ASSERT_TRUE(room.wait_for_kind("Vadade", "DocumentData", 2));

  // Two requests in the profile's style, each with the key as that style
  // sends it; the second carries what the listing answered.
  auto requests = model.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string path = wire == StubWire::ChatCompletions ? "/v1/chat/completions" : "/v1/messages";
  for (const auto& r : requests) {
    EXPECT_EQ(r.target, path);
    if (wire == StubWire::ChatCompletions) {
      EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer " + kKey));
    } else {
      EXPECT_EQ(r.header("x-api-key"), std::optional<std::string>(kKey));
    }
  }
  EXPECT_NE(requests[0].body.find("the seating table needs another column"), std::string::npos);
  EXPECT_EQ(requests[0].body.find(add_column), std::string::npos);
  EXPECT_NE(requests[1].body.find(add_column), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothWireStyles, ModelPlanning,
                         ::testing::Values(StubWire::Messages, StubWire::ChatCompletions),
                         [](const ::testing::TestParamInfo<StubWire>& info) {
                           return info.param == StubWire::ChatCompletions ? std::string("ChatCompletions")
                                                                          : std::string("Messages");
                         });

// ---- the model cannot be used: the keyword planner decides ----

TEST(ModelFallback, NothingListeningOnTheModelsEndpoint) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  ProviderSetup setup(endpoint_nobody_listens_on(), StubWire::Messages);
  setup.export_here();
  LogLines log;
  Session s = join(model_options(room));
  auto d = wp_doc(bullets_and_instruction());
  Writer writer(room, d);
  run_once(s);
  expect_keywords_decided(s, log, d.ids[3], "the call failed: could not connect to the model service");
}

TEST(ModelFallback, AModelSlowerThanTheModelTimeout) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  StubModel model;
  model.setup->export_here();
  // Far longer than the budget; the wait ends when the agent hangs up.
  model.server->push(StubReply::plan(plan_of({"none"}, "too late")).delayed(60000));
  LogLines log;
  Session s = join(model_options(room, vesk::millis(300)));
  auto d = wp_doc(bullets_and_instruction());
  Writer writer(room, d);
  run_once(s);
  expect_keywords_decided(s, log, d.ids[3], "the call failed: the model did not answer in time");
  EXPECT_EQ(model.server->request_count(), 1u);
}

TEST(ModelFallback, APlanThatDoesNotParseIsReportedAndTheKeywordPlannerDecides) {
  struct Case {
    const char* name;
    std::vector<StubReply> replies;
    std::string status;
  };
  Value nine = Value::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"operation", "none"}, {"arguments", Value::object()}});
  std::vector<Case> cases;
  cases.push_back({"steps not a list",
                   {StubReply::plan(tool_input(R"({"steps": "all of them", "why": "w", "then": null})"))},
                   "the call failed: the plan named no steps"});
  cases.push_back({"an operation no listing returned",
                   {StubReply::plan(plan_of({"word-processor.document#insert-table"}, "w"))},
                   "the call failed: named \"word-processor.document#insert-table\", which no listing in this "
                   "conversation returned"});
  cases.push_back(
      {"a step without arguments",
       {StubReply::tool_calls({StubToolCall{"c1", "list_operations", Value::object()}}),
        StubReply::plan(tool_input(R"({"steps": [{"operation": "none", "arguments": null}], "why": "w"})"))},
       "the call failed: step \"none\" supplied no argument object"});
  cases.push_back({"more steps than one instruction asks for",
                   {StubReply::plan(Value{{"steps", nine}, {"why", "w"}, {"then", nullptr}})},
                   "the call failed: named 9 operations, more than the 8 one instruction may be read as asking for"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomProcess room;
    ASSERT_TRUE(room.started()) << room.failure();
    StubModel model;
    model.setup->export_here();
    model.server->script(std::move(c.replies));
    LogLines log;
    Session s = join(model_options(room));
    auto d = wp_doc(bullets_and_instruction());
    Writer writer(room, d);
    run_once(s);
    expect_keywords_decided(s, log, d.ids[3], c.status);
  }
}

// ---- the key ----

// Everything the room took in and printed, as text.
std::string room_record(const RoomProcess& room) {
  std::string out = room.output() + room.errors();
  for (const Json& line : room.log()) out += line.dump() + "\n";
  return out;
}

// A service that repeats the request, its key header included, back to the
// agent: in an error body, and as a successful answer that is no response.
TEST(ModelKey, AServiceRepeatingItBackPutsItInNoLogLineAndNoMessage) {
  struct Case {
    StubWire wire;
    int status;
  };
  for (const Case& c : {Case{StubWire::Messages, 400}, Case{StubWire::Messages, 200},
                        Case{StubWire::ChatCompletions, 401}, Case{StubWire::ChatCompletions, 200}}) {
    SCOPED_TRACE(wire_name(c.wire) + " " + std::to_string(c.status));
    RoomProcess room;
    ASSERT_TRUE(room.started()) << room.failure();
    StubModel model(c.wire);
    model.setup->export_here();
    model.server->push(StubReply::tool_calls({StubToolCall{"c1", "list_operations", Value::object()}}));
    model.server->push(StubReply::echo(c.status));
    AllLevels all;
    LogLines log;
    Session s = join(model_options(room));
    auto d = wp_doc(bullets_and_instruction());
    Writer writer(room, d);
    run_once(s);

    ASSERT_EQ(model.server->request_count(), 2u);
    // The key went out with the request, so the echo carried it back.
    ASSERT_NE(model.server->requests()[1].to_json().dump().find(kKey), std::string::npos);
    EXPECT_EQ(shape_of(s), kBulletsAsTable);
    EXPECT_TRUE(ends_with(decision_line(log.lines), " decided_by=keywords live=false")) << log.all();
    EXPECT_EQ(log.all().find(kKey), std::string::npos) << log.all();
    ASSERT_TRUE(room.wait_for_kind("Vadade", "DocumentData", 8));
    EXPECT_EQ(room_record(room).find(kKey), std::string::npos);
    for (const auto& run : runs_of(s)) EXPECT_EQ(run.status.find(kKey), std::string::npos) << run.status;
  }
}

// ---- the vesk-agent process ----

std::vector<std::string> agent_args(const RoomProcess& room, const std::string& model_timeout_ms) {
  return {"--endpoint", room.socket_path(),    "--workspace", kWorkspace,           "--once",        "--pace-ms",
          "0",          "--await-document-ms", "20000",       "--model-timeout-ms", model_timeout_ms};
}

RoomProcess room_holding(const std::string& markdown) {
  RoomOptions o;
  o.markdown = markdown;
  o.workspace = kWorkspace;
  return RoomProcess(o);
}

const char* kBulletsMarkdown =
    "# Plan\n\n- Lunch - Cafeteria\n- Review - Library\n\nVadade: turn the bullets into a table\n";

TEST(ModelPlanningProcess, ASlowModelGivesWayToTheKeywordPlannerWithinTheModelTimeout) {
  RoomProcess room = room_holding(kBulletsMarkdown);
  ASSERT_TRUE(room.started()) << room.failure();
  StubModel model;
  model.server->push(StubReply::plan(plan_of({"none"}, "too late")).delayed(60000));
  ProcessResult agent = run_agent(agent_args(room, "400"), model.setup->process_env());
  ASSERT_EQ(agent.exit_status, 0) << agent.err;

  EXPECT_NE(agent.err.find("action choice: a model chooses from the app's exported actions live=true"),
            std::string::npos)
      << agent.err;
  EXPECT_NE(agent.err.find("timeout_ms=400"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("INFO vesk_agent::session: the call failed: the model did not answer in time block="),
            std::string::npos)
      << agent.err;
  EXPECT_NE(agent.err.find("asked=turn the bullets into a table steps=1"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("decided_by=keywords live=false"), std::string::npos) << agent.err;
  EXPECT_EQ(model.server->request_count(), 1u);

  const std::string after = document_once_done(room);
  for (const char* cell : {"Lunch", "Cafeteria", "Review", "Library"})
    EXPECT_NE(after.find(cell), std::string::npos) << cell << " in\n" << after;
  EXPECT_EQ(after.find("- Lunch"), std::string::npos) << after;
  EXPECT_EQ(after.find("Vadade:"), std::string::npos) << after;
}

TEST(ModelPlanningProcess, TheKeyReachesTheModelServiceAndNothingElse) {
  RoomProcess room = room_holding("# Plan\n\nVadade: put an empty table here\n");
  ASSERT_TRUE(room.started()) << room.failure();
  StubModel model;
  const std::string insert_table = "word-processor.document#insert-table";
  model.server->push(StubReply::tool_calls(
      {StubToolCall{"c1", "list_operations", tool_input(R"({"application": "word-processor", "search": "table"})")}}));
  model.server->push(StubReply::plan(plan_of({insert_table}, "an empty table was asked for")));
  auto env = model.setup->process_env();
  env["VESK_LOG"] = "trace";
  ProcessResult agent = run_agent(agent_args(room, "9000"), env);
  ASSERT_EQ(agent.exit_status, 0) << agent.err;

  EXPECT_NE(agent.err.find("INFO vesk_agent::session: vadade-opus-5: an empty table was asked for block="),
            std::string::npos)
      << agent.err;
  EXPECT_NE(agent.err.find("decided_by=model live=true"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=" + insert_table), std::string::npos) << agent.err;
  document_once_done(room);

  auto requests = model.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.header("x-api-key"), std::optional<std::string>(kKey));
  EXPECT_EQ(agent.err.find(kKey), std::string::npos) << agent.err;
  EXPECT_EQ(agent.out.find(kKey), std::string::npos) << agent.out;
  EXPECT_EQ(room_record(room).find(kKey), std::string::npos);
}

}  // namespace
}  // namespace vesk_e2e::exec
