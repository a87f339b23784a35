#pragma once
// People of a whole-process test's room: a participant that reads the
// document vesk-room holds and writes a paragraph into it, as a person with
// the word processor open would.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/qdoc/model.hpp"
#include "tests/agent/doc_fixtures.hpp"
#include "tests/e2e/participants.hpp"

namespace vesk_e2e {

// The first document event from `participant` that reaches `m` (and that
// `wanted` takes, when given).
inline std::optional<crdt::Document> document_from(vesk_collab::CollaborationManager& m, const std::string& participant,
                                                   bool (*wanted)(const crdt::Document&) = nullptr) {
  std::optional<crdt::Document> doc;
  eventually(
      [&] {
        for (const vesk_collab::CollabEvent& e : m.poll()) {
          const auto* d = e.get<vesk_collab::DocumentEvent>();
          if (!d || doc || e.from.participant_id != participant) continue;
          auto loaded = crdt::Document::load(d->bytes);
          if (loaded && (!wanted || wanted(*loaded))) doc = std::move(loaded).value();
        }
        return doc.has_value();
      },
      std::chrono::seconds(20));
  return doc;
}

// The id of the body block whose text is `text`.
inline std::string block_with_text(const crdt::Document& doc, const std::string& text) {
  auto model = qdoc::model::open(doc);
  if (!model) return "";
  auto tree = qdoc::model::materialize(doc, *model);
  if (!tree) return "";
  for (const auto& b : tree->body)
    if (b.text == text) return b.id;
  return "";
}

// A person writes `instruction` into the document vesk-room holds (announced
// under the word processor, no record): asks for it, replaces the text of the paragraph `replacing` and sends the change to
// the room, then waits until vesk-room took it.
inline void write_instruction(const RoomProcess& room, const std::string& replacing, const std::string& instruction) {
  auto person = peer(room, "person", kWordProcessor);
  // Asked of the document's route: the other documents vesk-room holds hear
  // what is asked of the whole room.
  ASSERT_TRUE(person.send_to_route(vesk_collab::Route{kWordProcessor, std::nullopt, workspace()},
                                   vesk_agent::messages::request_document()));
  // Only the word processor's document: another one the room holds may answer too.
  std::optional<crdt::Document> doc =
      document_from(person, "vesk-room", [](const crdt::Document& d) { return qdoc::model::open(d).has_value(); });
  ASSERT_TRUE(doc);
  doc->set_actor(crdt::ActorId("person"));
  (void)doc->save_incremental();
  std::string id = block_with_text(*doc, replacing);
  ASSERT_FALSE(id.empty());
  vesk_agent::testing::set_block_text(*doc, id, instruction);
  ASSERT_TRUE(person.send(vesk_agent::messages::incremental_changes(doc->save_incremental())));
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from person") != std::string::npos; }));
}

// What vesk-room printed last, once a change from the agent has taken the
// instruction out of the document it holds.
inline std::string document_once_done(const RoomProcess& room) {
  std::string last;
  eventually(
      [&] {
        const std::string out = room.output();
        size_t at = out.rfind("---- ");
        last = at == std::string::npos ? out : out.substr(at);
        return last.find("after a change from Vadade") != std::string::npos &&
               last.find("Vadade:") == std::string::npos;
      },
      std::chrono::seconds(20));
  return last;
}

}  // namespace vesk_e2e
