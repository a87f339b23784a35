// Document mode in process against the real vesk-room: the agent's Session on
// one side, other applications through the broker client on the other, and
// the agent's waits in virtual time.

#include <gtest/gtest.h>

#include <thread>

#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/session.hpp"
#include "apps/agent/session/startup.hpp"
#include "runtime/base/log.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

namespace msg = vesk_agent::messages;
using vesk_agent::FoundInstruction;
using vesk_agent::Session;
using vesk_agent::testing::append_blocks;
using vesk_agent::testing::paragraphs;
using vesk_agent::testing::wp_doc;
using vesk_collab::Route;

// Monotonic time that moves only when the program sleeps or the test moves
// it on. Each sleep also lets a sliver of real time pass, so the broker's
// frames can arrive while the agent waits for an answer.
class SteppingClock final : public vesk::Clock {
 public:
  SteppingClock() : now_(vesk::SystemClock().now()) {}
  vesk::Instant now() override { return now_; }
  int64_t wall_millis() override { return vesk::SystemClock().wall_millis(); }
  void sleep(vesk::Duration d) override {
    now_ = now_ + d;
    std::this_thread::sleep_for(std::min<vesk::Duration>(d, std::chrono::microseconds(200)));
  }
  void advance(vesk::Duration d) { now_ = now_ + d; }

 private:
  vesk::Instant now_;
};

class LogLines {
 public:
  LogLines() {
    vesk::log::set_filter("info,vesk_agent=debug");
    vesk::log::set_writer([this](std::string_view line) {
      std::string_view rest = line.substr(line.find(' ') + 1);
      lines.emplace_back(rest.substr(rest.find_first_not_of(' ')));
    });
  }
  ~LogLines() {
    vesk::log::set_writer(nullptr);
    vesk::log::set_filter("info");
  }
  size_t count(std::string_view start) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
    return n;
  }
  std::vector<std::string> lines;
};

vesk_agent::AgentOptions agent_options(const RoomProcess& room) {
  vesk_agent::AgentOptions o;
  o.app = kWordProcessor;
  o.name = "Vadade";
  o.endpoint = room.socket_path();
  o.pace = vesk::millis(250);
  o.model_timeout = vesk::millis(9000);
  o.document_wait = vesk::millis(60000);
  o.workspace = workspace();
  o.permissions = vesk_agent::agent_permissions(o.name, o.app);  // as start-up grants them
  return o;
}

Session join(vesk_agent::AgentOptions options) {
  auto s = Session::join(std::move(options));
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  return std::move(s).value();
}

vesk_collab::CollaborationManager app_peer(const RoomProcess& room, const std::string& id, const std::string& app,
                                           const std::optional<std::string>& record = std::nullopt) {
  auto m = peer(room, id, app, record);
  EXPECT_TRUE(m.join_route(Route::whole_room(workspace())));
  return m;
}

// Ticks that wait for nothing (and so take no virtual time) until `done`.
bool tick_until(Session& s, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  bool failed = false;
  bool ok = eventually(
      [&] {
        auto r = s.tick(vesk::Duration::zero());
        if (!r) {
          ADD_FAILURE() << "tick failed: " << r.error().display();
          failed = true;
          return true;
        }
        return done();
      },
      timeout);
  return ok && !failed;
}

// Ticks that wait for nothing, each after letting `step` of virtual time
// pass, until `done`: what a paragraph typed while the agent watches needs
// to be read (it rests first).
bool tick_in_time(Session& s, SteppingClock& clock, const std::function<bool()>& done,
                  vesk::Duration step = vesk::millis(100)) {
  return tick_until(s, [&] {
    if (done()) return true;
    clock.advance(step);
    return false;
  });
}

// Counts what the agent was handed, instead of acting on it.
struct Instructions {
  explicit Instructions(Session& s) {
    s.set_instruction_handler([this](Session&, const FoundInstruction& f) -> vesk::Result<bool> {
      found.push_back(f);
      return true;
    });
  }
  Instructions(const Instructions&) = delete;
  Instructions& operator=(const Instructions&) = delete;
  std::vector<FoundInstruction> found;
};

// The writer puts the whole document into the room; true once the agent holds
// a document.
::testing::AssertionResult shown(vesk_collab::CollaborationManager& writer, Session& s,
                                 const vesk_agent::testing::WpDoc& d) {
  if (vesk::Status sent = writer.send(msg::whole_document(d.save())); !sent)
    return ::testing::AssertionFailure() << "the document was not sent: " << sent.error().display();
  if (!tick_until(s, [&] { return s.document() != nullptr; }))
    return ::testing::AssertionFailure() << "the agent did not take the document in";
  return ::testing::AssertionSuccess();
}

void send_changes(vesk_collab::CollaborationManager& from, crdt::Document& doc) {
  ASSERT_TRUE(from.send(msg::incremental_changes(doc.save_incremental())));
}

TEST(DocumentMode, APeersEditIsMergedAndTheInstructionFound) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);

  auto d = wp_doc(paragraphs({"Plans", "Some text"}));
  ASSERT_TRUE(shown(writer, s, d));
  EXPECT_TRUE(s.last_catalogue_fetch().has_value());
  (void)d.doc.save_incremental();

  auto ids = append_blocks(d.doc, paragraphs({"  Vadade: Rename the album to \"Q3 Plan\" "}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_in_time(s, clock, [&] { return !seen.found.empty(); }));
  ASSERT_EQ(seen.found.size(), 1u);
  const FoundInstruction& f = seen.found[0];
  EXPECT_EQ(f.block_id, ids[0]);
  EXPECT_EQ(f.index, 2u);
  EXPECT_EQ(f.instruction.text(), "rename the album to \"q3 plan\"");
  EXPECT_EQ(f.instruction.written(), "Rename the album to \"Q3 Plan\"");
  EXPECT_EQ(f.text, "  Vadade: Rename the album to \"Q3 Plan\" ");
  EXPECT_EQ(f.blocks.size(), 3u);
  EXPECT_TRUE(s.handled().count(ids[0]));
  EXPECT_EQ(s.document()->document.heads(), d.doc.heads());

  // A later edit of the handled paragraph is not taken up again.
  vesk_agent::testing::set_block_text(d.doc, ids[0], "Vadade: rename it to \"Q4\"");
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.document()->document.heads() == d.doc.heads(); }));
  EXPECT_EQ(seen.found.size(), 1u);
}

TEST(DocumentMode, WithASettleTimeTheInstructionIsReadOnceItHasRestedThatLongWithNoFurtherEdit) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto options = agent_options(room);
  options.settle = vesk::millis(2000);
  Session s = join(options);
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);

  auto d = wp_doc(paragraphs({"Plans"}));
  ASSERT_TRUE(shown(writer, s, d));
  (void)d.doc.save_incremental();
  auto ids = append_blocks(d.doc, paragraphs({"Vadade: turn the bullets into a table"}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.pending().count(ids[0]) == 1; }));
  const vesk::Instant first = s.pending().at(ids[0]).seen;
  EXPECT_EQ(s.resting(), ids[0]);

  // An edit elsewhere half a second later is no sighting of the paragraph:
  // it does not postpone it.
  clock.advance(vesk::millis(500));
  vesk_agent::testing::set_block_text(d.doc, d.ids[0], "Plans for May");
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.document()->document.heads() == d.doc.heads(); }));
  EXPECT_EQ(s.pending().at(ids[0]).seen, first);

  // An edit of the paragraph itself, even one that leaves its text as it was
  // (a mark), is: the paragraph is stamped anew.
  clock.advance(vesk::millis(500));
  {
    auto model = qdoc::model::open(d.doc);
    ASSERT_TRUE(model);
    qdoc::DocMut mut(d.doc, *model, vesk_agent::testing::test_ids(d.doc));
    ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, ids[0], 8, 12, "bold", true));
  }
  qdoc::history::commit_stamped(d.doc);
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.pending().at(ids[0]).seen > first; }));
  const vesk::Instant stamped = s.pending().at(ids[0]).seen;
  EXPECT_TRUE(seen.found.empty());

  // With no further edit, the ticks read it once it has rested 2 s since.
  clock.advance(vesk::millis(1900));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.tick(vesk::Duration::zero()));
  EXPECT_TRUE(seen.found.empty());
  clock.advance(vesk::millis(100));
  auto acted = s.tick(vesk::Duration::zero());
  ASSERT_TRUE(acted) << acted.error().display();
  EXPECT_TRUE(*acted);
  ASSERT_EQ(seen.found.size(), 1u);
  EXPECT_EQ(seen.found[0].block_id, ids[0]);
  EXPECT_EQ(s.pending().count(ids[0]), 0u);
  EXPECT_TRUE(s.handled().count(ids[0]));
  EXPECT_FALSE(s.resting());
  EXPECT_GE(clock.now(), stamped + vesk::millis(2000));
}

TEST(DocumentMode, WithoutASettleTimeAParagraphTypedWhileTheAgentWatchesIsReadOnceItRests) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Plans"}));
  ASSERT_TRUE(shown(writer, s, d));
  (void)d.doc.save_incremental();

  // "Vadade:" and then a pause to think: not answered while the person may
  // still be writing.
  auto ids = append_blocks(d.doc, paragraphs({"Vadade:"}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.pending().count(ids[0]) == 1; }));
  EXPECT_EQ(s.pending().at(ids[0]).wait, vesk_agent::kEmptyInstructionRest);
  clock.advance(vesk::millis(5000));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.tick(vesk::Duration::zero()));
  EXPECT_TRUE(seen.found.empty());

  // The words come; the paragraph is read once it has rested a short while.
  vesk_agent::testing::set_block_text(d.doc, ids[0], "Vadade: add a heading");
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.pending().at(ids[0]).text == "Vadade: add a heading"; }));
  const vesk::Instant typed = clock.now();
  EXPECT_EQ(s.pending().at(ids[0]).wait, vesk_agent::kTypingRest);
  // A tick waits no longer than the rest has left, and reads it then.
  auto acted = s.tick(vesk::millis(60000));
  ASSERT_TRUE(acted) << acted.error().display();
  EXPECT_TRUE(*acted);
  ASSERT_EQ(seen.found.size(), 1u);
  EXPECT_EQ(seen.found[0].instruction.text(), "add a heading");
  EXPECT_GE(clock.now(), typed + vesk_agent::kTypingRest);
  EXPECT_LT(clock.now(), typed + vesk_agent::kTypingRest + vesk::millis(1000));

  // An empty instruction left alone is answered in the end.
  (void)d.doc.save_incremental();
  auto empty = append_blocks(d.doc, paragraphs({"Vadade:"}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.pending().count(empty[0]) == 1; }));
  ASSERT_TRUE(tick_in_time(
      s, clock, [&] { return seen.found.size() == 2; }, vesk::millis(500)));
  EXPECT_EQ(seen.found[1].block_id, empty[0]);
  EXPECT_EQ(seen.found[1].instruction.text(), "");
}

TEST(DocumentMode, ASecondInstructionBelowAReplyIsFound) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);

  // The document as a restarted agent finds it: its own earlier reply (its
  // text carries the agent's author mark) above a new instruction.
  auto d = wp_doc(paragraphs({"Vadade: I couldn't do that - there is no table", "Vadade: add a heading"}));
  {
    auto model = qdoc::model::open(d.doc);
    ASSERT_TRUE(model);
    qdoc::DocMut mut(d.doc, *model, vesk_agent::testing::test_ids(d.doc));
    ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, d.ids[0], 0, 46, "author", std::string("Vadade")));
  }
  qdoc::history::commit_stamped(d.doc);
  ASSERT_TRUE(writer.send(msg::whole_document(d.save())));
  ASSERT_TRUE(tick_until(s, [&] { return !seen.found.empty(); }));
  EXPECT_EQ(seen.found[0].block_id, d.ids[1]);
  EXPECT_EQ(seen.found[0].instruction.text(), "add a heading");

  // In the same run, a handled paragraph above does not hide the next one.
  (void)d.doc.save_incremental();
  auto more = append_blocks(d.doc, paragraphs({"Vadade: make it bold"}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_in_time(s, clock, [&] { return seen.found.size() == 2; }));
  EXPECT_EQ(seen.found[1].block_id, more[0]);
}

TEST(DocumentMode, AfterActingTheNextTickLooksAgainWithoutWaitingForAnEdit) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);

  auto d = wp_doc(paragraphs({"Plans", "Vadade: make it bold", "Vadade: add a heading", "Vadade: and a third"}));
  ASSERT_TRUE(shown(writer, s, d));
  ASSERT_EQ(seen.found.size(), 1u);
  EXPECT_EQ(seen.found[0].block_id, d.ids[1]);
  // No further edit comes; each following tick takes up the next one, one a tick.
  for (size_t next = 2; next <= 3; ++next) {
    auto acted = s.tick(vesk::Duration::zero());
    ASSERT_TRUE(acted) << acted.error().display();
    EXPECT_TRUE(*acted);
    ASSERT_EQ(seen.found.size(), next);
    EXPECT_EQ(seen.found.back().block_id, d.ids[next]);
  }
  // With nothing left the look finds nothing, and ticks wait for events again.
  auto idle = s.tick(vesk::Duration::zero());
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_FALSE(s.look_again());
  EXPECT_EQ(seen.found.size(), 3u);
}

// Another application's snapshots, one after another, beside a long held
// document: each reaches that application's replica, and none costs a whole
// reading of the held document, with or without an instruction in it.
TEST(DocumentMode, ManySnapshotsOfAnotherApplicationBesideALongDocumentEachReachItsReplica) {
  constexpr size_t kLines = 20000;
  constexpr size_t kSnapshots = 1000;
  for (bool addressed : {false, true}) {
    SCOPED_TRACE(addressed);
    RoomProcess room;
    ASSERT_TRUE(room.started()) << room.failure();
    Session s = join(agent_options(room));
    Instructions seen(s);
    LogLines log;
    auto writer = app_peer(room, "writer", kWordProcessor);
    auto chat = app_peer(room, "chat", "zz.vesk.chat", std::string("chat:main"));

    std::vector<std::string> lines;
    for (size_t k = 0; k < kLines; ++k) lines.push_back("Line " + std::to_string(k));
    if (addressed) lines.push_back("Vadade: make it bold");
    auto d = wp_doc(paragraphs(lines));
    ASSERT_TRUE(writer.send(msg::whole_document(d.save())));
    ASSERT_TRUE(writer.flush(vesk::millis(10000)));
    ASSERT_TRUE(tick_until(s, [&] { return s.document() != nullptr; }));
    if (addressed) {
      ASSERT_TRUE(tick_until(s, [&] { return seen.found.size() == 1; }));
    }

    crdt::Document chat_doc = vesk_agent::testing::chat_doc();
    for (size_t k = 0; k < kSnapshots; ++k) {
      ASSERT_TRUE(chat_doc.put(crdt::ROOT, "n" + std::to_string(k), static_cast<int64_t>(k)).has_value());
      chat_doc.commit();
      ASSERT_TRUE(chat.send(msg::whole_document(chat_doc.save())));
      ASSERT_TRUE(chat.flush(vesk::millis(10000)));
    }
    ASSERT_TRUE(tick_until(
        s, [&] { return s.peers().count("chat") && s.peers().at("chat").document.heads() == chat_doc.heads(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(log.count("INFO vesk_agent::session: a second application's document joined the room app=chat"), 1u);
    EXPECT_EQ(s.document()->document.heads(), d.doc.heads());
    EXPECT_EQ(seen.found.size(), addressed ? 1u : 0u);
  }
}

TEST(DocumentMode, APeersRequestIsAnsweredOnlyWithTheDocumentItAsksFor) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto chat = app_peer(room, "chat", "zz.vesk.chat", std::string("chat:main"));

  auto d = wp_doc(paragraphs({"Notes"}));
  ASSERT_TRUE(shown(writer, s, d));
  crdt::Document chat_doc = vesk_agent::testing::chat_doc();
  ASSERT_TRUE(chat.send(msg::whole_document(chat_doc.save())));
  ASSERT_TRUE(tick_until(s, [&] { return s.peers().count("chat") == 1; }));
  ASSERT_TRUE(s.peers().at("chat").source.has_value());
  EXPECT_EQ(*s.peers().at("chat").source, (Route{"zz.vesk.chat", std::string("chat:main"), workspace()}));

  auto asker = app_peer(room, "asker", "zz.vesk.chat", std::string("chat:main"));
  auto other = app_peer(room, "other", "zz.vesk.chat", std::string("chat:other"));
  auto stranger = app_peer(room, "stranger", kWordProcessor, std::string("file:/elsewhere.docx"));
  (void)asker.poll();
  (void)other.poll();
  (void)stranger.poll();

  // The broker passes frames on in the order it takes them in, so the agent
  // sees the requests in the order the broker logged them.
  auto ask = [&](vesk_collab::CollaborationManager& who, const std::string& id) {
    ASSERT_TRUE(who.send(msg::request_document()));
    ASSERT_TRUE(room.wait_for_kind(id, "RequestDocument", 1));
  };
  // Another record of the chat, and the agent's app with another record: no answer.
  ask(other, "other");
  ask(stranger, "stranger");
  // The chat's own route: its replica, to the asker only.
  ask(asker, "asker");
  // The agent's own app and record: the document, to the whole room.
  ask(writer, "writer");
  ASSERT_TRUE(
      tick_until(s, [&] { return room.wait_for_kind("Vadade", "DocumentData", 2, std::chrono::milliseconds(1)); }));

  // The documents the agent sent to one participant, in order, once `count` came.
  auto documents = [](vesk_collab::CollaborationManager& m, size_t count) {
    std::vector<crdt::Bytes> out;
    eventually([&] {
      for (const auto& e : m.poll())
        if (const auto* d = e.get<vesk_collab::DocumentEvent>(); d && e.from.participant_id == "Vadade")
          out.push_back(d->bytes);
      return out.size() >= count;
    });
    return out;
  };
  auto to_asker = documents(asker, 2);
  ASSERT_EQ(to_asker.size(), 2u);
  EXPECT_EQ(to_asker[0], s.peers().at("chat").save());
  EXPECT_EQ(to_asker[1], s.document()->save());
  // The others got the broadcast document and nothing before it.
  auto to_other = documents(other, 1);
  ASSERT_EQ(to_other.size(), 1u);
  EXPECT_EQ(to_other[0], s.document()->save());
  auto to_stranger = documents(stranger, 1);
  ASSERT_EQ(to_stranger.size(), 1u);
  EXPECT_EQ(to_stranger[0], s.document()->save());
}

TEST(DocumentMode, AnUnreadableOrEmptyDocumentEventIsDroppedWithAWarning) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  LogLines log;
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Notes"}));
  ASSERT_TRUE(shown(writer, s, d));
  (void)d.doc.save_incremental();

  // vesk-room itself refuses such frames; another broker might pass them on.
  vesk_collab::Sender from{false, "odd-peer", "app", Route{kWordProcessor, std::nullopt, workspace()}};
  vesk_collab::CollabEvent unknown_form{from, vesk_collab::DocumentEvent{7, {1, 2, 3}}};
  vesk_collab::CollabEvent no_bytes{from, vesk_collab::DocumentEvent{1, {}}};
  auto dropped = s.apply_document_event(unknown_form);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
  s.room().put_back_events({unknown_form, no_bytes});
  ASSERT_TRUE(s.tick(vesk::Duration::zero()));
  ASSERT_TRUE(s.tick(vesk::Duration::zero()));
  EXPECT_EQ(s.room().queued(), 0u);
  EXPECT_EQ(log.count("WARN vesk_agent::session: dropped a document event whose change could not be read "
                      "error=document data of unknown form 7 (0 is a whole document, 1 incremental changes) "
                      "from=odd-peer"),
            2u);
  EXPECT_EQ(log.count("WARN vesk_agent::session: dropped a document event that carried no change from=odd-peer"), 1u);

  // The agent carries on with what comes next.
  append_blocks(d.doc, paragraphs({"More"}));
  send_changes(writer, d.doc);
  ASSERT_TRUE(tick_until(s, [&] { return s.document()->document.heads() == d.doc.heads(); }));
}

TEST(DocumentMode, ADifferentRichTextDocumentIsNotMixedIn) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto other_writer = app_peer(room, "other-writer", kWordProcessor, std::string("file:/b.docx"));
  auto d = wp_doc(paragraphs({"Ours"}));
  ASSERT_TRUE(shown(writer, s, d));
  auto heads = s.document()->document.heads();

  auto theirs = wp_doc(paragraphs({"Theirs"}), "someone-else");
  ASSERT_TRUE(other_writer.send(msg::whole_document(theirs.save())));
  // It is held apart, as the word processor's peer state.
  ASSERT_TRUE(tick_until(s, [&] { return s.peers().count("word-processor") == 1; }));
  EXPECT_EQ(s.document()->document.heads(), heads);
  EXPECT_EQ(s.document()->materialize()->body.size(), 1u);
  EXPECT_EQ(s.document()->materialize()->body[0].text, "Ours");
}

TEST(DocumentMode, ASnapshotAddressedToTheAgentReplacesADocumentThatAddressesNobody) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Nothing for the agent"}));
  ASSERT_TRUE(shown(writer, s, d));
  const crdt::ActorId actor = s.document()->actor;
  auto addressed = wp_doc(paragraphs({"Vadade: summarise this"}), "another-person");
  ASSERT_TRUE(writer.send(msg::whole_document(addressed.save())));
  ASSERT_TRUE(tick_until(s, [&] { return !seen.found.empty(); }));
  EXPECT_EQ(s.document()->document.heads(), addressed.doc.heads());
  EXPECT_EQ(s.document()->document.actor(), actor);
  EXPECT_EQ(seen.found[0].instruction.text(), "summarise this");
}

// Nobody can predict the actor the agent writes under; one who copies it
// from the room writes as the agent, and the change is refused with a
// warning: the agent writes under a fresh actor from then on, and takes the
// writer's next change.
TEST(DocumentMode, AChangeUnderTheAgentsOwnActorIsRefusedAndTheAgentWritesUnderAFreshOne) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  LogLines log;
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  Instructions seen(s);
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Nothing for the agent", "Notes"}));
  ASSERT_TRUE(shown(writer, s, d));
  const crdt::ActorId first = s.document()->actor;
  EXPECT_TRUE(first.bytes().starts_with("Vadade#word-processor#")) << first.bytes();

  crdt::Document forged = d.doc.fork();
  forged.set_actor(first);
  (void)forged.save_incremental();
  vesk_agent::testing::set_block_text(forged, d.ids[1], "Notes, as the agent");
  send_changes(writer, forged);
  ASSERT_TRUE(tick_until(s, [&] { return s.document()->actor != first; }));
  EXPECT_EQ(log.count("WARN vesk_agent::session: refused a peer's changes: they are written under the agent's own "
                      "actor; the agent writes under a fresh one from now on app=word-processor"),
            1u);
  EXPECT_EQ(s.document()->document.changes_of(first), 0u);
  EXPECT_EQ(s.document()->former_actors, std::vector<crdt::ActorId>{first});
  EXPECT_EQ(s.document()->document.actor(), s.document()->actor);
  EXPECT_TRUE(s.document()->actor.bytes().starts_with("Vadade#word-processor#"));

  vesk_agent::testing::set_block_text(d.doc, d.ids[0], "Vadade: add a heading");
  send_changes(writer, d.doc);
  // The clock moves on meanwhile, so that an instruction left to rest is read.
  ASSERT_TRUE(tick_until(s, [&] {
    if (!seen.found.empty()) return true;
    clock.advance(vesk::millis(100));
    return false;
  }));
  EXPECT_EQ(seen.found[0].instruction.text(), "add a heading");
}

// The agent writes under one actor in whatever document it holds, so another
// document takes the held one's place only from the participant that gave the
// held one, and only while it holds every change the agent made there.
TEST(DocumentMode, ADifferentAddressedDocumentIsKeptApartWhenTakingItCouldLoseOrReuseAnything) {
  struct Case {
    const char* what;
    bool from_intruder;
    bool agent_wrote;
    const char* why;
  } cases[] = {
      {"another participant on the same route", true, false,
       "it does not come from the participant the held one came from"},
      {"the holder, after the agent wrote into the held one", false, true,
       "it lacks changes the agent made in the held one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomProcess room;
    ASSERT_TRUE(room.started()) << room.failure();
    LogLines log;
    Session s = join(agent_options(room));
    SteppingClock clock;
    vesk::ScopedClock use(clock);
    Instructions seen(s);
    auto writer = app_peer(room, "writer", kWordProcessor);
    auto intruder = app_peer(room, "intruder", kWordProcessor);
    auto d = wp_doc(paragraphs({"Nothing for the agent", "Notes"}));
    ASSERT_TRUE(shown(writer, s, d));
    if (c.agent_wrote) vesk_agent::testing::set_block_text(s.document()->document, d.ids[1], "Notes, tidied");
    const auto held = s.document()->document.heads();
    const uint64_t agent_seq = vesk_agent::last_seq_of(s.document()->document, s.document()->actor);

    auto addressed = wp_doc(paragraphs({"Vadade: summarise this"}), "another-person");
    ASSERT_TRUE((c.from_intruder ? intruder : writer).send(msg::whole_document(addressed.save())));
    ASSERT_TRUE(tick_until(s, [&] { return s.peers().count("word-processor") == 1; }));
    EXPECT_EQ(s.document()->document.heads(), held);
    EXPECT_TRUE(seen.found.empty());
    EXPECT_EQ(log.count("INFO vesk_agent::session: kept the document: a different one is addressed to Vadade, but " +
                        std::string(c.why)),
              1u);

    // An instruction written into the held document is still seen, and the
    // agent's next change follows on from its own last one.
    vesk_agent::testing::set_block_text(d.doc, d.ids[0], "Vadade: add a heading");
    send_changes(writer, d.doc);
    ASSERT_TRUE(tick_in_time(s, clock, [&] { return !seen.found.empty(); }));
    EXPECT_EQ(seen.found[0].instruction.text(), "add a heading");
    vesk_agent::testing::set_block_text(s.document()->document, d.ids[1], "Notes, tidied again");
    EXPECT_EQ(vesk_agent::last_seq_of(s.document()->document, s.document()->actor), agent_seq + 1);
  }
}

TEST(DocumentMode, WithoutADocumentTheRoomIsAskedEvery750msUntilItComes) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  LogLines log;
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  std::vector<vesk::Instant> asked;
  for (int i = 0; i < 40; ++i) {
    size_t before = log.count("DEBUG vesk_agent::session: asked the room for the document again");
    vesk::Instant at = clock.now();
    ASSERT_TRUE(s.tick(vesk::millis(100)));
    if (log.count("DEBUG vesk_agent::session: asked the room for the document again") > before) asked.push_back(at);
  }
  ASSERT_GE(asked.size(), 4u);
  for (size_t i = 1; i < asked.size(); ++i) {
    vesk::Duration gap = vesk::since(asked[i], asked[i - 1]);
    EXPECT_GE(gap, vesk::millis(750));
    EXPECT_LT(gap, vesk::millis(850));  // the first tick at or after 750 ms
  }
  ASSERT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1 + asked.size()));

  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Finally"}));
  ASSERT_TRUE(shown(writer, s, d));
  size_t asks = log.count("DEBUG vesk_agent::session: asked the room for the document again");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.tick(vesk::millis(100)));
  EXPECT_EQ(log.count("DEBUG vesk_agent::session: asked the room for the document again"), asks);
  EXPECT_EQ(log.count("INFO vesk_agent::session: received the document bytes="), 1u);
}

TEST(DocumentMode, NoDocumentWithinTheWaitEndsTheModeNamingAppRoomAndRecord) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto options = agent_options(room);
  options.document_wait = vesk::millis(1500);
  options.record = "file:/home/ada/brief.docx";
  Session s = join(options);
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  vesk::Instant start = clock.now();
  vesk::Status st = s.run_document_mode();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(),
            std::string("no participant answered with a document in 1s. Announced app=\"zz.vesk.word-processor\" "
                        "room=") +
                kWorkspace +
                " and record \"file:/home/ada/brief.docx\". The broker matches all three and drops what does not "
                "match, so if the app has a file open its record is `file:<path>` and this agent must be given the "
                "same one with --record.");
  EXPECT_GE(vesk::since(clock.now(), start), vesk::millis(1500));
  EXPECT_LT(vesk::since(clock.now(), start), vesk::millis(1700));
}

TEST(DocumentMode, OnceEndsTheModeAfterTheFirstInstructionActedOn) {
  RoomProcess room;
  ASSERT_TRUE(room.started()) << room.failure();
  auto options = agent_options(room);
  options.once = true;
  Session s = join(options);
  LogLines log;
  auto writer = app_peer(room, "writer", kWordProcessor);
  auto d = wp_doc(paragraphs({"Vadade: Title Case please"}));
  ASSERT_TRUE(writer.send(msg::whole_document(d.save())));
  ASSERT_TRUE(s.run_document_mode());
  EXPECT_EQ(log.count("INFO vesk_agent::session: found an instruction block=" + d.ids[0] +
                      " asked=\"title case please\" original=\"Title Case please\""),
            1u)
      << (log.lines.empty() ? "" : log.lines.back());
}

// ---- the action catalogue ----

Json entry(const std::string& provider, const std::string& resource, const std::string& action) {
  return Json{{"provider", provider},
              {"application", "photos"},
              {"opening",
               {{"resource_id", resource},
                {"action_id", action},
                {"contract",
                 {{"permission", "Write"},
                  {"risk", "Low"},
                  {"confirmation", "None"},
                  {"retry", "AtMostOnce"},
                  {"reversible", false},
                  {"execution", "Immediate"},
                  {"result", "None"}}}}}};
}

std::vector<Json> catalogue_requests(const RoomProcess& room) {
  std::vector<Json> out;
  for (const Json& f : room.received_from("Vadade"))
    if (f["kind"] == "CatalogueRequest") out.push_back(f["fields"]);
  return out;
}

TEST(CatalogueFetch, PagesWithARestartStartOverAndOnlyTheCompleteFetchCounts) {
  Json script = {
      {"catalogue",
       Json::array({
           {{"Page",
             {{"revision", "r1"}, {"entries", Json::array({entry("7", "photos.library", "old")})}, {"cursor", "c1"}}}},
           {{"Page", {{"restart", true}}}},
           {{"Page",
             {{"revision", "r2"},
              {"entries", Json::array({entry("7", "photos.library", "create-album")})},
              {"providers", {"host-a"}},
              {"cursor", "c2"}}}},
           {{"Page",
             {{"revision", "r3"},
              {"entries",
               Json::array({entry("8", "photos.album:1", "rename"), entry("x", "photos.album:2", "rename")})},
              {"last_page", true}}}},
       })}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  LogLines log;
  ASSERT_TRUE(s.fetch_catalogue());

  ASSERT_TRUE(s.last_catalogue_fetch().has_value());
  EXPECT_EQ(s.catalogue().revision, "r3");
  ASSERT_EQ(s.catalogue().entries.size(), 3u);
  EXPECT_EQ(s.catalogue().entries[0].opening->action_id, "create-album");
  EXPECT_EQ(s.catalogue().providers, std::vector<std::string>{"host-a"});
  EXPECT_EQ(s.catalogue().cursor, "");
  EXPECT_EQ(log.count("DEBUG vesk_agent::session: fetched the action catalogue actions=3"), 1u);
  // The provider "x" is no number and names no room: it makes no offer.
  auto offers = vesk_agent::brokered_offers(s);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].provider, 7u);
  EXPECT_EQ(offers[1].opening.resource_id, "photos.album:1");

  ASSERT_TRUE(room.wait_for_kind("Vadade", "CatalogueRequest", 4));
  auto requests = catalogue_requests(room);
  ASSERT_EQ(requests.size(), 4u);
  struct Want {
    uint64_t seq;
    std::string cursor;
    Json revision;
  } want[] = {{1, "", nullptr}, {2, "c1", "r1"}, {3, "", nullptr}, {4, "c2", "r2"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i]["sequence"], want[i].seq) << i;
    EXPECT_EQ(requests[i]["query"]["cursor"], want[i].cursor) << i;
    EXPECT_EQ(requests[i]["query"]["revision"], want[i].revision) << i;
    EXPECT_EQ(requests[i]["query"]["max_permission_level"], 2) << i;
    EXPECT_EQ(requests[i]["query"]["include_unavailable"], false) << i;
    EXPECT_EQ(requests[i]["query"]["admitted_only"], true) << i;
  }
}

TEST(CatalogueFetch, RefusalAndSilenceKeepThePreviousCatalogue) {
  Json script = {{"catalogue", Json::array({
                                   {{"Page", {{"revision", "r1"}, {"entries", Json::array({entry("7", "a", "b")})}}}},
                                   {{"Refused", {{"code", "denied"}, {"message", "not admitted"}}}},
                                   "Silent",
                                   {{"Page", {{"revision", "r2"}}}},
                               })}};
  RoomProcess room(RoomOptions::with_script(script));
  ASSERT_TRUE(room.started()) << room.failure();
  Session s = join(agent_options(room));
  SteppingClock clock;
  vesk::ScopedClock use(clock);
  LogLines log;
  ASSERT_TRUE(s.fetch_catalogue());
  auto first = s.last_catalogue_fetch();
  ASSERT_TRUE(first);
  clock.advance(vesk::millis(2000));

  ASSERT_TRUE(s.fetch_catalogue());  // refused
  EXPECT_EQ(log.count("WARN vesk_agent::session: the action host refused the catalogue error=not admitted"), 1u);
  ASSERT_TRUE(s.fetch_catalogue());  // no answer within 10 s
  EXPECT_EQ(log.count("WARN vesk_agent::session: the action host did not answer the catalogue request"), 1u);
  EXPECT_EQ(s.catalogue().revision, "r1");
  EXPECT_EQ(s.catalogue().entries.size(), 1u);
  EXPECT_EQ(s.last_catalogue_fetch(), first);

  // A complete fetch with no entries replaces a catalogue that had some.
  ASSERT_TRUE(s.fetch_catalogue());
  EXPECT_EQ(s.catalogue().revision, "r2");
  EXPECT_TRUE(s.catalogue().entries.empty());
  EXPECT_GT(*s.last_catalogue_fetch(), *first);
}

TEST(CatalogueFetch, ACatalogueThatNeverEndsIsGivenUp) {
  struct Case {
    const char* what;
    Json page;
    size_t requests;
  } cases[] = {
      {"restarts", {{"Page", {{"restart", true}}}}, vesk_agent::kMaxCatalogueRestarts + 1},
      {"cursors",
       {{"Page", {{"revision", "r"}, {"entries", Json::array({entry("7", "a", "b")})}, {"cursor", "more"}}}},
       vesk_agent::kMaxCataloguePages},
  };
  for (const Case& c : cases) {
    RoomProcess room(RoomOptions::with_script(Json{{"catalogue", Json::array({c.page})}}));
    ASSERT_TRUE(room.started()) << room.failure();
    Session s = join(agent_options(room));
    LogLines log;
    // The catalogue before (none fetched yet) is what stays.
    ASSERT_TRUE(s.catalogue().entries.empty());
    ASSERT_TRUE(s.fetch_catalogue()) << c.what;
    EXPECT_EQ(s.catalogue().revision, "") << c.what;
    EXPECT_TRUE(s.catalogue().entries.empty()) << c.what;
    EXPECT_FALSE(s.last_catalogue_fetch()) << c.what;
    EXPECT_EQ(log.count("WARN vesk_agent::session: the action host's catalogue did not come to an end; keeping the "
                        "previous one"),
              1u)
        << c.what;
    ASSERT_TRUE(room.wait_for_kind("Vadade", "CatalogueRequest", c.requests)) << c.what;
    EXPECT_EQ(catalogue_requests(room).size(), c.requests) << c.what;
  }
}

}  // namespace
}  // namespace vesk_e2e
