// vesk-room holding a word-processor document imported from Markdown.

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {
namespace {

using namespace vesk_collab;
namespace msg = vesk_agent::messages;

// The two bullets sit on adjacent lines here, while the room prints a blank line between them.
// Finding "- one\n\n- two" in its output therefore shows text printed from the imported document
// and not an echo of this file.
constexpr const char* kBrief = "# Brief\n\nSome intro.\n\n- one\n- two\n\nVadade: turn the bullets into a table\n";

TEST(DocumentPeer, AnswersRequestsAndPrintsTheDocumentAfterEachChange) {
  RoomOptions options;
  options.markdown = kBrief;
  options.workspace = kWorkspace;
  options.record = "file:/work/brief.docx";
  RoomProcess room(options);
  ASSERT_TRUE(room.started()) << room.failure();
  EXPECT_NE(room.output().find("- one\n\n- two\n\nVadade: turn the bullets into a table"), std::string::npos)
      << room.output();

  vesk_agent::Room agent = agent_room(room, std::string("file:/work/brief.docx"));
  agent.request_document();
  auto answer = agent.next_event(vesk::millis(10000));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->from.participant_id, "vesk-room");
  EXPECT_EQ(answer->from.route, (Route{kWordProcessor, std::string("file:/work/brief.docx"), workspace()}));
  auto mutation = answer->document_mutation();
  ASSERT_TRUE(mutation && *mutation);
  // std::get throws if the answer holds anything but a Snapshot, so incremental changes in reply
  // to the request fail the test here.
  const auto& snapshot = std::get<Snapshot>(**mutation);

  auto doc = crdt::Document::load(crdt::ByteView(snapshot.bytes.data(), snapshot.bytes.size()));
  ASSERT_TRUE(doc) << doc.error().display();
  doc->set_actor(crdt::ActorId("Vadade"));
  (void)doc->save_incremental();  // what came from the room is not ours to send
  auto model = qdoc::model::open(*doc);
  ASSERT_TRUE(model);
  auto blocks = qdoc::model::materialize(*doc, *model);
  ASSERT_TRUE(blocks);
  const qdoc::model::Block& last = blocks->body.back();
  // The splice below relies on this exact text: it is 37 characters long, so offset 0 with length
  // 37 replaces the whole paragraph and leaves nothing of the old instruction behind.
  ASSERT_EQ(last.text, "Vadade: turn the bullets into a table");
  auto ids = qdoc::model::seeded_id_gen(*doc, *model);
  ASSERT_TRUE(ids);
  qdoc::DocMut mut(*doc, *model, std::move(ids).value());
  ASSERT_TRUE(mut.splice_text(last.id, 0, 37, "Vadade: done"));
  qdoc::history::commit_stamped_with_message(*doc, "reply");
  // Holds just the splice and its commit, because the earlier save_incremental call already
  // drained what was loaded from the snapshot.
  agent.send(msg::incremental_changes(doc->save_incremental()));

  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from Vadade") != std::string::npos; }))
      << room.output();
  std::string out = room.output();
  // The first printing of the document also contains "- two", so the search is cut down to what
  // follows the change notice. The wait above guarantees that find succeeds; substr would throw on
  // npos.
  std::string after = out.substr(out.find("after a change from Vadade"));
  EXPECT_NE(after.find("- two\n\nVadade: done\n"), std::string::npos) << after;
}

}  // namespace
}  // namespace vesk_e2e
