#pragma once
// A person at the word processor, for whole-process tests against vesk-room:
// holds its own copy of the document vesk-room holds, takes in what the room
// sends (the agent's replies and edits), and types into a paragraph as a
// person does, a key or a piece of a word at a time, each sent to the room as
// its own change.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/session/messages.hpp"
#include "runtime/base/text.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tests/e2e/room_people.hpp"

namespace vesk_e2e {

class TypingPerson {
 public:
  // Joins the room on the word processor's route as `id` and asks vesk-room
  // for the document it holds.
  TypingPerson(const RoomProcess& room, const std::string& id) : id_(id), manager_(peer(room, id, kWordProcessor)) {
    EXPECT_TRUE(manager_.send_to_route(vesk_collab::Route{kWordProcessor, std::nullopt, workspace()},
                                       vesk_agent::messages::request_document()));
    std::optional<crdt::Document> doc =
        document_from(manager_, "vesk-room", [](const crdt::Document& d) { return qdoc::model::open(d).has_value(); });
    EXPECT_TRUE(doc.has_value());
    if (!doc) return;
    doc_ = std::move(*doc);
    doc_.set_actor(crdt::ActorId(id));
    (void)doc_.save_incremental();
  }

  // Starts an empty paragraph at the end of the body; gives its id.
  std::string new_paragraph() {
    auto model = qdoc::model::open(doc_);
    EXPECT_TRUE(model.has_value());
    if (!model) return "";
    std::optional<std::string> last;
    if (auto order = qdoc::model::blocks_in_order(doc_, *model); order && !order->empty()) last = order->back();
    std::string id;
    {
      qdoc::DocMut mut(doc_, *model, qdoc::IdGen(doc_.actor().to_hex_string()));
      auto made = mut.insert_block(last, "paragraph");
      EXPECT_TRUE(made.has_value());
      if (made) id = *made;
    }
    send_change();
    return id;
  }

  // Types each piece at the end of the paragraph (where the person's caret
  // is), `gap` apart, first taking in what the room sent meanwhile.
  void type(const std::string& block, const std::vector<std::string>& pieces, std::chrono::milliseconds gap) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(gap);
      take_in();
      auto model = qdoc::model::open(doc_);
      ASSERT_TRUE(model.has_value());
      auto now = qdoc::model::block_text(doc_, *model, block);
      if (!now) return;  // the paragraph is gone: nowhere to type
      {
        qdoc::DocMut mut(doc_, *model, qdoc::IdGen(doc_.actor().to_hex_string()));
        ASSERT_TRUE(mut.splice_text(block, vesk::text::char_count(*now), 0, pieces[i]).has_value());
      }
      send_change();
    }
  }
  // One key at a time.
  void keys(const std::string& block, const std::string& text, std::chrono::milliseconds gap) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size();) {
      size_t next = at + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      pieces.push_back(text.substr(at, next - at));
      at = next;
    }
    type(block, pieces, gap);
  }

  // Takes in every document change the room has delivered.
  void take_in() {
    for (const vesk_collab::CollabEvent& e : manager_.poll()) {
      if (!e.is<vesk_collab::DocumentEvent>()) continue;
      auto mutation = e.document_mutation();
      if (!mutation || !mutation->has_value()) continue;
      if (const auto* snapshot = std::get_if<vesk_collab::Snapshot>(&**mutation)) {
        auto other = crdt::Document::load(snapshot->bytes);
        if (other && qdoc::model::open(*other)) (void)doc_.merge(*other);
      } else {
        (void)doc_.load_incremental(std::get<vesk_collab::Changes>(**mutation).bytes);
      }
    }
    (void)doc_.save_incremental();
  }

  // The paragraph's text as this person sees it ("<missing>" when it is gone).
  std::string text(const std::string& block) const {
    auto model = qdoc::model::open(doc_);
    if (!model) return "<no model>";
    auto t = qdoc::model::block_text(doc_, *model, block);
    return t ? *t : "<missing>";
  }
  // The characters of the paragraph under an "author" mark.
  std::string marked_by(const std::string& block, const std::string& author) const {
    auto model = qdoc::model::open(doc_);
    if (!model) return "";
    auto marks = qdoc::model::block_marks(doc_, *model, qdoc::Region::Body, block);
    if (!marks) return "";
    const std::u32string t = vesk::text::to_u32(text(block));
    std::vector<bool> under(t.size(), false);
    for (const crdt::Mark& m : *marks) {
      const std::string* who = std::get_if<std::string>(&m.value);
      if (m.name != "author" || !who || *who != author) continue;
      for (uint64_t i = m.start; i < m.end && i < t.size(); ++i) under[i] = true;
    }
    std::u32string out;
    for (size_t i = 0; i < t.size(); ++i)
      if (under[i]) out.push_back(t[i]);
    return vesk::text::from_u32(out);
  }
  const crdt::Document& document() const { return doc_; }

 private:
  void send_change() {
    qdoc::history::commit_stamped(doc_);
    EXPECT_TRUE(manager_.send(vesk_agent::messages::incremental_changes(doc_.save_incremental())));
  }

  std::string id_;
  vesk_collab::CollaborationManager manager_;
  crdt::Document doc_;
};

}  // namespace vesk_e2e
