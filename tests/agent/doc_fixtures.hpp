#pragma once
// Small documents for the agent's replica, adapter and instruction tests: a
// rich-text document from (kind, text) blocks, a chat document and a photo
// library document, each committed and saved like a peer would send it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace vesk_agent::testing {

struct BlockSpec {
  std::string kind;
  std::string text;
  std::vector<std::pair<std::string, crdt::Scalar>> attrs = {};
};

struct WpDoc {
  crdt::Document doc;
  std::vector<std::string> ids;  // body block ids in order
  crdt::Bytes save() const { return doc.save(); }
};

inline qdoc::IdGen test_ids(const crdt::Document& doc) { return qdoc::IdGen(doc.actor().to_hex_string()); }

// Appends blocks at the end of the body in one commit; gives their ids.
inline std::vector<std::string> append_blocks(crdt::Document& doc, const std::vector<BlockSpec>& blocks) {
  auto model = qdoc::model::open(doc);
  EXPECT_TRUE(model.has_value());
  std::vector<std::string> ids;
  if (!model) return ids;
  std::optional<std::string> anchor;
  if (auto order = qdoc::model::blocks_in_order(doc, *model); order && !order->empty()) anchor = order->back();
  {
    qdoc::DocMut mut(doc, *model, test_ids(doc));
    for (const BlockSpec& b : blocks) {
      auto id = mut.insert_block(anchor, b.kind);
      EXPECT_TRUE(id.has_value());
      if (!id) return ids;
      if (!b.text.empty()) {
        EXPECT_TRUE(mut.splice_text(*id, 0, 0, b.text).has_value());
      }
      for (const auto& [k, v] : b.attrs) EXPECT_TRUE(mut.set_attr(qdoc::Region::Body, *id, k, v).has_value());
      ids.push_back(*id);
      anchor = *id;
    }
  }
  qdoc::history::commit_stamped(doc);
  return ids;
}

inline WpDoc wp_doc(const std::vector<BlockSpec>& blocks, const std::string& actor = "person") {
  WpDoc d;
  d.doc.set_actor(crdt::ActorId(actor));
  EXPECT_TRUE(qdoc::model::create(d.doc).has_value());
  if (!blocks.empty()) d.ids = append_blocks(d.doc, blocks);
  return d;
}

inline std::vector<BlockSpec> paragraphs(const std::vector<std::string>& texts) {
  std::vector<BlockSpec> out;
  for (const std::string& t : texts) out.push_back({"paragraph", t});
  return out;
}

// The text of a body block, or "<missing>".
inline std::string block_text(const crdt::Document& doc, const std::string& id) {
  auto model = qdoc::model::open(doc);
  if (!model) return "<no model>";
  auto t = qdoc::model::block_text(doc, *model, id);
  return t ? *t : "<missing>";
}

// Replaces the text of a body block and commits.
inline void set_block_text(crdt::Document& doc, const std::string& id, const std::string& text) {
  auto model = qdoc::model::open(doc);
  ASSERT_TRUE(model.has_value());
  {
    qdoc::DocMut mut(doc, *model, test_ids(doc));
    auto old = qdoc::model::block_text(doc, *model, id);
    ASSERT_TRUE(old.has_value());
    uint64_t n = 0;
    for (unsigned char c : *old) n += (c & 0xC0) != 0x80;
    ASSERT_TRUE(mut.splice_text(id, 0, n, text).has_value());
  }
  qdoc::history::commit_stamped(doc);
}

// A chat document: root "seeded" = true.
inline crdt::Document chat_doc(const std::string& actor = "chat-app") {
  crdt::Document d;
  d.set_actor(crdt::ActorId(actor));
  EXPECT_TRUE(d.put(crdt::ROOT, "seeded", true).has_value());
  d.commit();
  return d;
}

// A photo library document: a "photos_edits" map at the root.
inline crdt::Document photos_doc(const std::string& actor = "photos-app") {
  crdt::Document d;
  d.set_actor(crdt::ActorId(actor));
  EXPECT_TRUE(d.put_object(crdt::ROOT, "photos_edits", crdt::ObjType::Map).has_value());
  d.commit();
  return d;
}

inline crdt::Document copy_of(const crdt::Document& doc, const std::string& actor) {
  auto d = crdt::Document::load(doc.save());
  EXPECT_TRUE(d.has_value());
  d->set_actor(crdt::ActorId(actor));
  return std::move(d).value();
}

}  // namespace vesk_agent::testing
