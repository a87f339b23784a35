// Bad input against the whole vesk-agent process and the real vesk-room: a
// hostile participant (built from the broker client), documents that expand
// past what a frame may carry, a configuration that is not a file, a log
// reader that goes away, and command lines and configurations that cannot be
// used. Each must end in a clear message, and lose nothing.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/chat/messages.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/qdoc/model.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/participants.hpp"
#include "tests/e2e/room_people.hpp"
#include "tests/support/expanding_snapshot.hpp"

namespace vesk_e2e {
namespace {

namespace msg = vesk_agent::messages;
using vesk_agent::testing::paragraphs;
using vesk_agent::testing::wp_doc;
using vesk_collab::CollabEvent;
using vesk_collab::DocumentEvent;
using vesk_collab::Route;

const char* kBullets = "# Plan\n\n- Lunch - Cafeteria\n- Review - Library\n\n";
const char* kInstruction = "Vadade: turn the bullets into a table";

RoomProcess room_holding(const std::string& markdown) {
  RoomOptions o;
  o.markdown = markdown;
  o.workspace = kWorkspace;
  return RoomProcess(o);
}

std::vector<std::string> once_args(const RoomProcess& room, std::vector<std::string> more) {
  std::vector<std::string> args = {"--endpoint", room.socket_path(), "--workspace", kWorkspace,
                                   "--once",     "--pace-ms",        "0",           "--await-document-ms",
                                   "20000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// An empty provider configuration: no model, and nothing to warn about.
std::map<std::string, std::string> no_model_env(const TempDir& dir) {
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  return {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}};
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The bullets became a table in the document vesk-room holds.
void expect_table(const std::string& document) {
  EXPECT_NE(document.find("after a change from Vadade"), std::string::npos) << document;
  EXPECT_NE(document.find("| Lunch "), std::string::npos) << document;
  EXPECT_EQ(document.find("- Lunch"), std::string::npos) << document;
}

// Whether changes the agent made reach `m`.
bool changes_from_agent(vesk_collab::CollaborationManager& m) {
  bool seen = false;
  eventually(
      [&] {
        for (const CollabEvent& e : m.poll())
          if (const auto* d = e.get<DocumentEvent>(); d && d->form == 1 && e.from.participant_id == "Vadade")
            seen = true;
        return seen;
      },
      std::chrono::seconds(30));
  return seen;
}

// ---- 1: a participant hands the agent another document addressed to it ----

TEST(HostileInputProcess, AnotherParticipantsDocumentAddressedToTheAgentDoesNotTakeItFromTheRoomsDocument) {
  RoomProcess room = room_holding(std::string(kBullets) + "Waiting for the plan\n");
  ASSERT_TRUE(room.started()) << room.failure();
  // On the very route of the room's word processor, so it sees what the room
  // sends the agent.
  auto intruder = peer(room, "intruder", kWordProcessor);
  ASSERT_TRUE(intruder.join_route(Route::whole_room(workspace())));
  TempDir dir;
  ProcessResult agent;
  std::thread run([&] { agent = run_agent(once_args(room, {"--no-model"}), no_model_env(dir)); });

  // Once the room's document went to the agent, the intruder sends its own.
  ASSERT_TRUE(document_from(intruder, "vesk-room"));
  auto theirs = wp_doc(paragraphs({"- a", std::string(kInstruction)}), "intruder");
  ASSERT_TRUE(intruder.send(msg::whole_document(theirs.save())));
  ASSERT_TRUE(room.wait_for_kind("intruder", "DocumentData", 1));
  // The instruction then arrives in the room's document.
  write_instruction(room, "Waiting for the plan", kInstruction);
  run.join();

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_EQ(count_of(agent.err, "kept the document: a different one is addressed to Vadade, but it does not come "
                                "from the participant the held one came from"),
            1u)
      << agent.err;
  EXPECT_EQ(agent.err.find("took a different document"), std::string::npos) << agent.err;
  expect_table(document_once_done(room));
  // Every change the agent sent was taken by the document's holder, which
  // keeps the intruder's document out as the agent does.
  EXPECT_EQ(room.errors().find("from Vadade"), std::string::npos) << room.errors();
  EXPECT_NE(room.errors().find("vesk-room: the document did not take a snapshot from intruder: none of the changes "
                               "were taken: they start a history of their own, not this document's"),
            std::string::npos)
      << room.errors();
}

// ---- 2: snapshots and changes that expand past what one replica may hold ----

TEST(HostileInputProcess, SnapshotsAndChangesThatExpandPastTheFrameAreRefusedOnceEachWithAWarning) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  TempDir dir;
  ProcessResult agent;
  std::thread run([&] { agent = run_agent(once_args(room, {"--no-model"}), no_model_env(dir)); });
  ASSERT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1, std::chrono::seconds(20)));

  // About 100 KB that would be a text of a hundred million characters.
  const crdt::Bytes expanding = vesk_testing::expanding_snapshot(100'000'000);
  ASSERT_LT(expanding.size(), 110'000u);
  auto sender = peer(room, "expander", kWordProcessor);
  ASSERT_TRUE(sender.send(msg::whole_document(expanding)));
  ASSERT_TRUE(sender.send(msg::incremental_changes(expanding)));
  ASSERT_TRUE(room.wait_for_kind("expander", "DocumentData", 2));
  // Then the room's document, addressed to the agent.
  auto writer = peer(room, "writer", kWordProcessor);
  auto d = wp_doc({{"list_item", "Lunch - Cafeteria"}, {"list_item", "Review - Library"}, {"paragraph", kInstruction}});
  ASSERT_TRUE(writer.send(msg::whole_document(d.save())));
  bool answered = changes_from_agent(writer);
  run.join();

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_TRUE(answered) << "the agent's change did not reach the writer";
  EXPECT_EQ(count_of(agent.err, "WARN vesk_agent::session: refused a peer's snapshot: it expands past what one "
                                "replica may hold bytes=" +
                                    std::to_string(expanding.size())),
            1u)
      << agent.err;
  EXPECT_EQ(count_of(agent.err, "WARN vesk_agent::session: refused a peer's changes: they expand past what one "
                                "replica may hold bytes=" +
                                    std::to_string(expanding.size())),
            1u)
      << agent.err;
  EXPECT_NE(agent.err.find("op counters, at most 67108864"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("applied insert table"), std::string::npos) << agent.err;
}

// ---- 2b: a participant that floods the agent with requests for a document ----

// A chat of `messages` messages in one channel, as a vesk-room fixture.
std::string chat_fixture_of(size_t messages) {
  std::string actions =
      R"({"CreateChannel": {"workspace": "w_team", "category": "", "id": "c_general", "name": "general", "kind": "Text"}})";
  for (size_t i = 0; i < messages; ++i)
    actions += R"(, {"SendMessage": {"channel": "c_general", "id": "m_)" + std::to_string(i) +
               R"(", "author": "u_ann", "ts": 1700000000, "text": "Morning all, the plan for today is ready", )"
               R"("parent": null, "attachment": null}})";
  return R"({"workspaces": [{"id": "w_team", "name": "Team"}],
    "users": [{"id": "u_ann", "name": "Ann"}, {"id": "u_vadade", "name": "Vadade", "agent": true}],
    "actions": [)" +
         actions + "]}";
}

TEST(HostileInputProcess, AFloodOfDocumentRequestsIsAnsweredOncePerChangeAndTheInstructionAfterItIsCarriedOut) {
  TempDir files;
  files.write("chat.json", chat_fixture_of(2000));
  RoomOptions o;
  o.markdown = std::string(kBullets) + "Waiting for the plan\n";
  o.workspace = kWorkspace;
  o.extra_args = {"--peer-document", "chat=" + files.file("chat.json")};
  RoomProcess room(o);
  ASSERT_TRUE(room.started()) << room.failure();
  TempDir dir;
  ProcessResult agent;
  std::thread run([&] { agent = run_agent(once_args(room, {"--no-model"}), no_model_env(dir)); });

  // A participant of the chat asks until the agent answers with its replica
  // of the chat, then asks two thousand times more without reading a thing.
  auto flooder = peer(room, "flooder", "zz.vesk.chat");
  size_t from_room = 0, from_agent = 0;
  std::optional<crdt::Document> held_chat;
  auto count = [&](const std::vector<CollabEvent>& events) {
    for (const CollabEvent& e : events) {
      const auto* d = e.get<DocumentEvent>();
      if (!d) continue;
      from_room += e.from.participant_id == "vesk-room";
      from_agent += e.from.participant_id == "Vadade";
      if (e.from.participant_id == "vesk-room" && !held_chat) {
        if (auto loaded = crdt::Document::load(d->bytes)) held_chat = std::move(loaded).value();
      }
    }
  };
  auto asked = std::chrono::steady_clock::time_point{};
  ASSERT_TRUE(eventually(
      [&] {
        // Asked again now and then, until the agent has its replica to answer with.
        if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(200)) {
          EXPECT_TRUE(flooder.send(msg::request_document()));
          asked = std::chrono::steady_clock::now();
        }
        count(flooder.poll());
        return from_agent > 0;
      },
      std::chrono::seconds(20)));
  const auto flood_start = std::chrono::steady_clock::now();
  constexpr size_t kFlood = 2000;
  for (size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(flooder.send(msg::request_document()));
  ASSERT_TRUE(flooder.flush(vesk::millis(10000)));
  ASSERT_TRUE(room.wait_for_kind("flooder", "RequestDocument", kFlood, std::chrono::seconds(20)));
  // The instruction then arrives in the room's document.
  write_instruction(room, "Waiting for the plan", kInstruction);
  run.join();
  const bool quick = std::chrono::steady_clock::now() - flood_start < std::chrono::seconds(4);
  eventually(
      [&] {
        count(flooder.poll());
        return false;
      },
      std::chrono::milliseconds(500));

  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  expect_table(document_once_done(room));
  // The chat did not change: vesk-room's holder answered this connection
  // once, from one save, and the agent once (again only after a few seconds,
  // for a participant that may have connected anew), to the one who asked only.
  EXPECT_EQ(from_room, 1u);
  if (quick) EXPECT_EQ(from_agent, 1u);
  EXPECT_LE(from_agent, 2u);
  size_t answers = 0;
  for (const Json& line : room.received_from("Vadade")) {
    if (line.value("kind", "") != "DocumentData") continue;
    const Json& to = line["to"];
    if (to.is_object() && to.contains("route") && to["route"].value("app", "") == "zz.vesk.chat") ++answers;
  }
  EXPECT_EQ(answers, from_agent);

  // After a change to the chat the next request is answered again, once.
  ASSERT_TRUE(held_chat);
  held_chat->set_actor(crdt::ActorId("flooder"));
  (void)held_chat->save_incremental();
  chat::ChatMessage posted;
  posted.author = "u_ann";
  posted.text = "One more";
  ASSERT_TRUE(chat::insert_message(*held_chat, "c_general", "m_more", posted));
  held_chat->commit();
  ASSERT_TRUE(flooder.send_to_route(Route{"zz.vesk.chat", std::nullopt, workspace()},
                                    msg::incremental_changes(held_chat->save_incremental())));
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from flooder") != std::string::npos; }));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(flooder.send(msg::request_document()));
  eventually(
      [&] {
        count(flooder.poll());
        return false;
      },
      std::chrono::milliseconds(1000));
  EXPECT_EQ(from_room, 2u);
}

// ---- 2c: one set of limits for a whole replica, as a snapshot or as changes ----

TEST(HostileInputProcess, AHolderAndAnAgentTakeChangesOnlyWithinWhatOneSnapshotMayBringAndAFreshAgentAgrees) {
  // Frames of 64 KiB: a replica of at most 131,072 op counters, in vesk-room
  // and in the agent (which takes the broker's bound when it is the smaller).
  RoomOptions o;
  o.markdown = std::string(kBullets) + "Waiting for the plan\n\nLater\n\nNotes\n";
  o.workspace = kWorkspace;
  o.extra_args = {"--max-frame-bytes", "65536"};
  RoomProcess room(o);
  ASSERT_TRUE(room.started()) << room.failure();

  // An agent that has the document before the changes come, and builds the
  // replica change by change.
  TempDir dir;
  ProcessResult first;
  std::thread run_first([&] { first = run_agent(once_args(room, {"--no-model"}), no_model_env(dir)); });
  ASSERT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1, std::chrono::seconds(20)));

  // A person writes 100,000 characters, then 40,000 more: the first change
  // keeps the document within what a snapshot may bring, the second would not.
  auto person = peer(room, "bulky", kWordProcessor);
  ASSERT_TRUE(person.send_to_route(Route{kWordProcessor, std::nullopt, workspace()}, msg::request_document()));
  std::optional<crdt::Document> doc =
      document_from(person, "vesk-room", [](const crdt::Document& d) { return qdoc::model::open(d).has_value(); });
  ASSERT_TRUE(doc);
  doc->set_actor(crdt::ActorId("bulky"));
  (void)doc->save_incremental();
  const std::string notes = block_with_text(*doc, "Notes");
  ASSERT_FALSE(notes.empty());
  vesk_agent::testing::set_block_text(*doc, notes, std::string(100'000, 'a'));
  ASSERT_TRUE(person.send(msg::incremental_changes(doc->save_incremental())));
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from bulky") != std::string::npos; }))
      << room.errors();
  {
    auto model = qdoc::model::open(*doc);
    ASSERT_TRUE(model);
    qdoc::DocMut mut(*doc, *model, vesk_agent::testing::test_ids(*doc));
    ASSERT_TRUE(mut.splice_text(notes, 100'000, 0, std::string(40'000, 'a')));
  }
  qdoc::history::commit_stamped(*doc);
  ASSERT_TRUE(person.send(msg::incremental_changes(doc->save_incremental())));
  ASSERT_TRUE(eventually([&] { return room.errors().find("did not take changes from bulky") != std::string::npos; }))
      << room.errors();
  EXPECT_NE(room.errors().find("op counters in one document, at most 131072"), std::string::npos) << room.errors();
  // The same amount as one snapshot is refused by the same limits.
  auto expander = peer(room, "expander", kWordProcessor);
  ASSERT_TRUE(expander.send(msg::whole_document(vesk_testing::expanding_snapshot(200'000))));
  ASSERT_TRUE(eventually([&] {
    return room.errors().find("did not take a snapshot from expander") != std::string::npos;
  })) << room.errors();
  EXPECT_NE(room.errors().find("op counters, at most 131072"), std::string::npos) << room.errors();

  // The agent refused the second change as vesk-room did, naming its sender,
  // and carries out the next instruction: changes vesk-room takes, so the
  // two replicas agree.
  write_instruction(room, "Waiting for the plan", kInstruction);
  run_first.join();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  expect_table(document_once_done(room));
  EXPECT_EQ(count_of(first.err, "WARN vesk_agent::session: refused a peer's changes: the replica would pass what one "
                                "replica may hold"),
            1u)
      << first.err;
  EXPECT_NE(first.err.find("op counters in one document, at most 131072"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("from=bulky"), std::string::npos) << first.err;

  // A fresh agent takes the document as the holder kept it, in one
  // snapshot, and acts on it: on the table the first agent made.
  const size_t answers = count_of(room.output(), "after a change from Vadade");
  ProcessResult fresh;
  std::thread run_fresh([&] { fresh = run_agent(once_args(room, {"--no-model"}), no_model_env(dir)); });
  write_instruction(room, "Later", "Vadade: add a row to the table");
  run_fresh.join();
  ASSERT_EQ(fresh.exit_status, 0) << fresh.err;
  ASSERT_TRUE(eventually([&] { return count_of(room.output(), "after a change from Vadade") > answers; }))
      << room.output();
  const std::string done = document_once_done(room);
  EXPECT_NE(fresh.err.find("#append-row"), std::string::npos) << fresh.err;
  EXPECT_EQ(fresh.err.find("refused a peer's"), std::string::npos) << fresh.err;
  expect_table(done);
  EXPECT_NE(done.find(std::string(100'000, 'a')), std::string::npos);
  EXPECT_EQ(done.find(std::string(100'001, 'a')), std::string::npos);
}

// ---- 3: a provider configuration (or a key file) that is not a regular file ----

TEST(HostileInputProcess, AConfigurationOrKeyThatIsNotARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    bool fifo_config;  // else the configuration names a key file that is a FIFO
    const char* warning;
  } cases[] = {
      {"a FIFO as the configuration", true,
       "WARN agent_provider_config: provider configuration not loaded; no model is configured"},
      {"a FIFO as the key file", false, "WARN vesk_agent::session: the configured model cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomProcess room = room_holding(std::string(kBullets) + kInstruction + "\n");
    ASSERT_TRUE(room.started()) << room.failure();
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string config = dir.file("fifo");
    if (!c.fifo_config) {
      dir.write("providers.json", Json{{"active_profile", "p"},
                                       {"profiles",
                                        {{{"id", "p"},
                                          {"endpoint", "https://models.example.test/v1/messages"},
                                          {"wire", "messages"},
                                          {"key", {{"file", dir.file("fifo")}}},
                                          {"models", {{{"id", "m"}}}},
                                          {"selected_model", "m"},
                                          {"action_discovery", true}}}}}
                                      .dump());
      config = dir.file("providers.json");
    }
    ProcessResult agent = run_agent(once_args(room, {}), {{"VESK_PROVIDER_CONFIG", config}}, std::chrono::seconds(30));
    ASSERT_EQ(agent.exit_status, 0) << agent.err;
    EXPECT_EQ(count_of(agent.err, c.warning), 1u) << agent.err;
    EXPECT_NE(agent.err.find("not a regular file"), std::string::npos) << agent.err;
    EXPECT_NE(agent.err.find("no model available; the keyword vocabulary chooses"), std::string::npos) << agent.err;
    expect_table(document_once_done(room));
  }
}

// ---- 4: the reader of the agent's standard error goes away ----

struct Child {
  pid_t pid = -1;
  int err_read = -1;  // the read end of the agent's standard error
};

Child spawn_with_stderr_pipe(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(fds[1], 2);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// The exit status; -1 when it had to be killed, 128 + n for signal n.
int wait_for(pid_t pid, std::chrono::seconds timeout) {
  int status = 0;
  bool gone = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!gone) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HostileInputProcess, LogLinesNobodyReadsAnyMoreAreDroppedAndTheAgentKeepsWorking) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  TempDir dir;
  std::vector<std::string> argv = {vesk_agent_bin()};
  for (const std::string& a : once_args(room, {"--no-model"})) argv.push_back(a);
  Child agent = spawn_with_stderr_pipe(argv, no_model_env(dir));
  ASSERT_GT(agent.pid, 0);
  // The first line comes, then its reader goes.
  std::string first;
  char ch = 0;
  while (::read(agent.err_read, &ch, 1) == 1 && ch != '\n') first += ch;
  EXPECT_NE(first.find("joined the room; waiting for the document"), std::string::npos) << first;
  ::close(agent.err_read);

  // Everything the agent logs from here on has nowhere to go.
  auto writer = peer(room, "writer", kWordProcessor);
  auto d = wp_doc({{"list_item", "Lunch - Cafeteria"}, {"list_item", "Review - Library"}, {"paragraph", kInstruction}});
  ASSERT_TRUE(writer.send(msg::whole_document(d.save())));
  bool answered = changes_from_agent(writer);
  EXPECT_EQ(wait_for(agent.pid, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(answered) << "the agent's change did not reach the writer";
  // It carried the plan out to its end: the run record came last.
  auto kinds = room.message_kinds_from("Vadade");
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), "DocumentData"), 3) << ::testing::PrintToString(kinds);
}

// ---- 5: command lines and configurations that cannot be used ----

TEST(HostileInputProcess, ATextOptionThatIsNotUtf8IsACommandLineErrorNamingIt) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  const std::string bad = "Vad\xff\xfe"
                          "de";
  for (const char* option : {"--name", "--app", "--record"}) {
    SCOPED_TRACE(option);
    ProcessResult r = run_agent(once_args(room, {"--no-model", option, bad}));
    EXPECT_EQ(r.exit_status, 2) << r.err;
    const std::string value = std::string(option) == "--name"  ? "NAME"
                              : std::string(option) == "--app" ? "APP"
                                                               : "RECORD";
    EXPECT_NE(r.err.find("for '" + std::string(option) + " <" + value + ">': not valid UTF-8"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(bad), std::string::npos) << "the bytes are shown as they read";
  }
  // None of them reached the room.
  for (const Json& line : room.log()) EXPECT_NE(line.value("kind", ""), "Hello") << line.dump();
}

TEST(HostileInputProcess, AnEndpointThatIsNotASocketSaysSo) {
  TempDir dir;
  dir.write("plain", "not a socket");
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {dir.file("plain"), "this path is a regular file, not a socket"},
      {dir.file("folder"), "this path is a directory, not a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessResult r = run_agent({"--workspace", kWorkspace, "--endpoint", c.path, "--no-model"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: connect to typed endpoint at " + c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("nothing accepts connections"), std::string::npos) << r.err;
  }
}

TEST(HostileInputProcess, AConfiguredModelThatCannotBeUsedIsSwitchedOffWithOneWarningSayingWhy) {
  const std::string secret = "sk-vesk-hostile-input-Qm4n-never-shown";
  struct Case {
    const char* what;
    std::string endpoint;
    bool key_in_file;  // else in the variable VESK_HOSTILE_TEST_KEY, which is left unset
    mode_t key_mode;
    std::string reason;
  } cases[] = {
      {"a key file others can read", "https://models.example.test/v1/messages", true, 0644,
       "is open to group or others (mode 0644); it must be readable by its owner only"},
      {"a password in the endpoint", "https://user:" + secret + "@models.example.test/v1/messages", true, 0600,
       "the endpoint must not hold a user name or password; keys are held by reference"},
      {"the key variable unset", "https://models.example.test/v1/messages", false, 0600,
       "the environment variable VESK_HOSTILE_TEST_KEY is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomProcess room = room_holding(std::string(kBullets) + kInstruction + "\n");
    ASSERT_TRUE(room.started()) << room.failure();
    TempDir dir;
    dir.write("key", secret + "\n");
    ASSERT_EQ(::chmod(dir.file("key").c_str(), c.key_mode), 0);
    Json key = c.key_in_file ? Json{{"file", dir.file("key")}} : Json{{"env", "VESK_HOSTILE_TEST_KEY"}};
    dir.write("providers.json", Json{{"active_profile", "p"},
                                     {"profiles",
                                      {{{"id", "p"},
                                        {"endpoint", c.endpoint},
                                        {"wire", "messages"},
                                        {"key", key},
                                        {"models", {{{"id", "m"}}}},
                                        {"selected_model", "m"},
                                        {"action_discovery", true}}}}}
                                    .dump());
    ::unsetenv("VESK_HOSTILE_TEST_KEY");
    ProcessResult r = run_agent(once_args(room, {}), {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "WARN vesk_agent::session: the configured model cannot be used, so it is switched off "
                              "profile=p"),
              1u)
        << r.err;
    EXPECT_EQ(count_of(r.err, "WARN"), 1u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    expect_table(document_once_done(room));
  }
}

}  // namespace
}  // namespace vesk_e2e
