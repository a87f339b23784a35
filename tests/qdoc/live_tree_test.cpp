// A live tree, brought up to date after every edit, reads exactly what a full
// materialisation reads: random edits of every part of the document, made
// here and by a peer, merged, loaded as changes, committed and rolled back.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/qdoc/qdoc.hpp"

namespace qdoc::testing {
namespace {

// A document with the id generator its edits share. The generator is empty until the first edit,
// because it is made from the actor the document has by then.
struct Replica {
  crdt::Document doc;
  std::optional<IdGen> ids;
};

// Opens the model from the document as it stands, pending edits included. The document must
// already hold the schema.
model::Model open_model(const crdt::Document& doc) {
  auto m = model::open(doc);
  EXPECT_TRUE(m.has_value());
  return *m;
}

// Makes random edits through DocMut. Every choice is drawn from one seeded engine, so a failing
// seed can be run again with the same draws.
class Editor {
 public:
  explicit Editor(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap round at zero; callers test
  // for empty lists and texts first.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

  // The list holds an empty string, which makes an edit that inserts nothing, and a two-byte
  // letter, which makes byte and character offsets differ.
  std::string word() {
    static const char* const kWords[] = {"alpha", "beta", "Vadade: ", "γ", "", "x", "a longer run of text"};
    return kWords[pick(std::size(kWords))];
  }

  // One random edit through the model's own writer; errors (an edit that
  // does not fit what is there) leave whatever the writer did.
  void edit(Replica& r) {
    model::Model m = open_model(r.doc);
    if (!r.ids) r.ids.emplace(r.doc.actor().to_hex_string());
    DocMut mut(r.doc, m, *r.ids);
    auto blocks = model::blocks_in_order(r.doc, m);
    std::vector<std::string> ids = blocks ? *blocks : std::vector<std::string>{};
    // Picks from the ids read before this edit, or gives nothing when the body has no blocks.
    auto some_block = [&]() -> std::optional<std::string> {
      if (ids.empty()) return std::nullopt;
      return ids[pick(ids.size())];
    };
    // Length in characters, the unit of the offsets below; a block whose text cannot be read
    // counts as empty.
    auto length_of = [&](const std::string& id) -> uint64_t {
      auto t = model::block_text(r.doc, m, id);
      return t ? vesk_char_count(*t) : 0;
    };
    // Cases 0 and 1 share the text splice, so it comes up twice as often as any other edit.
    switch (pick(14)) {
      case 0:
      case 1: {
        if (auto b = some_block()) {
          uint64_t n = length_of(*b);
          uint64_t at = n ? pick(n + 1) : 0;
          // Deletes 1 to n - at characters, so the range stays inside the text: with n = 5 and at
          // = 3 it is 1 or 2. The n > at test also keeps pick from being called with zero.
          uint64_t del = n > at && chance(30) ? pick(n - at) + 1 : 0;
          (void)mut.splice_text(*b, at, del, word());
        }
        break;
      }
      case 2: {
        static const char* const kKinds[] = {"paragraph", "list_item", "heading", "cell", "image"};
        (void)mut.insert_block(chance(20) ? std::nullopt : some_block(), kKinds[pick(std::size(kKinds))]);
        break;
      }
      case 3:
        if (auto b = some_block()) (void)mut.tombstone_block_in(Region::Body, *b);
        break;
      case 4:
        if (auto b = some_block()) (void)mut.set_kind(*b, chance(50) ? "paragraph" : "quote");
        break;
      case 5:
        if (auto b = some_block()) {
          static const char* const kKeys[] = {"table", "row", "col", "align", "style"};
          const std::string key = kKeys[pick(std::size(kKeys))];
          // Rows and columns are 0 to 2 and the other keys take "t1" or "t2", so blocks often
          // claim the same table and place.
          crdt::Scalar value = key == "row" || key == "col" ? crdt::Scalar(int64_t(pick(3)))
                                                            : crdt::Scalar(std::string(chance(50) ? "t1" : "t2"));
          (void)mut.set_attr(Region::Body, *b, key, value);
        }
        break;
      case 6:
        if (auto b = some_block()) {
          uint64_t n = length_of(*b);
          if (n > 0) {
            // The start is at most n - 1 and the end lies from s + 1 to n, so the mark is never
            // empty: n = 4 and s = 2 give an end of 3 or 4.
            uint64_t s = pick(n);
            (void)mut.put_mark(Region::Body, *b, s, s + 1 + pick(n - s), chance(50) ? "bold" : "author",
                               crdt::Scalar(std::string("Vadade")));
          }
        }
        break;
      case 7:
        if (auto b = some_block()) {
          uint64_t n = length_of(*b);
          // The comment is made even when the block has no text to mark, so comments without a
          // mark occur too.
          auto c = mut.insert_comment("Ann", "2026-01-01");
          if (c && n > 0) {
            (void)mut.add_comment_mark(*b, 0, 1 + pick(n), *c);
            if (chance(50)) (void)mut.add_comment_reply(*c, "Bo", "2026-01-02", word());
          }
        }
        break;
      case 8:
        if (auto b = some_block()) {
          uint64_t n = length_of(*b);
          if (n > 0)
            (void)mut.insert_tracked_change(*b, 0, 1 + pick(n), chance(50) ? "insertion" : "deletion", "Cy", "d");
        }
        break;
      // Just nine note ids are possible, so the same id comes up repeatedly.
      case 9: (void)mut.insert_note(std::to_string(pick(9)), word()); break;
      case 10:
        // The offset is 0 to 2 whatever the text's length, so it can lie past the end of a short
        // block.
        if (auto b = some_block()) (void)mut.set_bookmark(chance(50) ? "top" : "end", *b, pick(3));
        break;
      case 11: (void)mut.set_style(chance(50) ? "memo" : "body", {{"bold", crdt::Scalar(chance(50))}}); break;
      case 12: (void)mut.set_meta_str(chance(50) ? "title" : "author", word()); break;
      case 13:
        (void)mut.insert_block_in(chance(50) ? Region::Header : Region::Footer, std::nullopt, "paragraph");
        break;
    }
    // Takes the generator back from the writer, so the next edit goes on from the ids minted here.
    r.ids = mut.ids();
  }

 private:
  // Counts UTF-8 characters by leaving out continuation bytes, whose top bits are 10: "γ" is CE B3
  // and counts as 1.
  static uint64_t vesk_char_count(const std::string& s) {
    uint64_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::mt19937 rng_;
};

// Whether the update read only what changed.
bool expect_same(model::LiveTree& live, const crdt::Document& doc, int step) {
  // Updates the kept tree and compares it with a full reading of the same state, then checks its
  // index and its prefix answers.
  model::Model m = open_model(doc);
  auto full = model::materialize(doc, m);
  EXPECT_TRUE(full.has_value());
  auto kept = live.update(doc, m);
  EXPECT_TRUE(kept.has_value()) << kept.error().display();
  if (!full || !kept) return false;
  EXPECT_TRUE(**kept == *full) << "after step " << step;
  for (size_t i = 0; i < full->body.size(); ++i) EXPECT_EQ(live.body_index(full->body[i].id), i);
  // The id prefixes it keeps answer as a fresh reading does.
  model::LiveTree fresh;
  EXPECT_TRUE(fresh.update(doc, m).has_value());
  // Starts with a prefix that no block should use, so a negative answer is compared as well.
  std::set<std::string> candidates = {"none-such"};
  auto note = [&](const std::string& id) { candidates.insert(std::string(IdGen::prefix_of(id))); };
  for (const auto& b : full->body) {
    note(b.id);
    // A table attribute names an id too, so its prefix is asked about along with those of the
    // blocks.
    if (const AttrValue* t = b.attr("table"); t && t->as_str()) note(*t->as_str());
  }
  for (const auto& b : full->header) note(b.id);
  for (const auto& c : full->comments) note(c.id);
  for (const auto& n : full->notes) note(n.id);
  for (const std::string& p : candidates) {
    auto kept_answer = live.prefix_used(doc, m, p);
    auto fresh_answer = fresh.prefix_used(doc, m, p);
    EXPECT_TRUE(kept_answer.has_value() && fresh_answer.has_value());
    if (kept_answer && fresh_answer) {
      EXPECT_EQ(*kept_answer, *fresh_answer) << p << " after step " << step;
    }
  }
  return !live.last_changes().all;
}

TEST(LiveTree, ReadsWhatAFullMaterialisationReads) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Editor e(seed);
    Replica a, b;
    a.doc.set_actor(crdt::ActorId("agent"));
    ASSERT_TRUE(model::create(a.doc).has_value());
    for (int i = 0; i < 8; ++i) e.edit(a);
    a.doc.commit();
    // The peer starts from a saved copy, so both replicas share the schema's objects and later
    // merges meet in the same maps.
    auto loaded = crdt::Document::load(a.doc.save());
    ASSERT_TRUE(loaded.has_value());
    b.doc = std::move(*loaded);
    // A different actor keeps the peer's changes distinct from the agent's. The incremental saves
    // that follow are thrown away, so case 5 sends only what comes later.
    b.doc.set_actor(crdt::ActorId("peer"));
    (void)a.doc.save_incremental();
    (void)b.doc.save_incremental();

    model::LiveTree live;
    int incremental = 0;
    for (int step = 0; step < 150; ++step) {
      switch (e.pick(8)) {
        case 0:
        case 1:
        case 2:
          e.edit(a);  // left pending: later steps read it, take it out and put it back
          break;
        case 3: a.doc.commit(); break;
        case 4: a.doc.rollback(); break;
        // Drops pending edits that the live tree may already have read, so its next update has to
        // undo them.
        case 5: {
          for (size_t n = 1 + e.pick(3); n-- > 0;) e.edit(b);
          b.doc.commit();
          ASSERT_TRUE(a.doc.load_incremental(b.doc.save_incremental()).has_value());
          break;
        }
        case 6: {
          e.edit(b);
          b.doc.commit();
          ASSERT_TRUE(a.doc.merge(b.doc).has_value());
          break;
        }
        case 7:
          // The peer catches up; the agent's pending edits get new ids when
          // its own committed changes went out meanwhile.
          a.doc.commit();
          ASSERT_TRUE(b.doc.merge(a.doc).has_value());
          // The actor changes just after a commit, when nothing is pending. The replica's id
          // generator is kept, so its prefix still comes from the first actor.
          if (e.chance(30)) a.doc.set_actor(crdt::ActorId(e.chance(50) ? "agent" : "agent-2"));
          break;
      }
      incremental += expect_same(live, a.doc, step);
      // Stops at the first difference, since the following steps would mostly repeat it.
      if (::testing::Test::HasFailure()) return;
      // Not every step is looked at, so updates also cover several edits.
      if (e.chance(30)) {
        e.edit(a);
        // The rollback takes out everything pending, including edits from earlier steps that the
        // tree has read.
        if (e.chance(50)) a.doc.rollback();
      }
    }
    // With 150 updates for each seed, at most nine may read everything again.
    EXPECT_GT(incremental, 140);  // the first reading and little else read everything
  }
}

TEST(LiveTree, ReportsTheBlocksItReadAgain) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("agent"));
  auto m = model::create(doc);
  ASSERT_TRUE(m.has_value());
  DocMut mut(doc, *m, IdGen(doc.actor().to_hex_string()));
  auto first = mut.insert_block(std::nullopt, "paragraph");
  ASSERT_TRUE(first.has_value());
  auto second = mut.insert_block(*first, "paragraph");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(mut.splice_text(*first, 0, 0, "one").has_value());
  doc.commit();

  model::LiveTree live;
  ASSERT_TRUE(live.update(doc, *m).has_value());
  EXPECT_TRUE(live.last_changes().all);

  // Left uncommitted: the update has to notice pending edits as well. Offset 3 is the end of
  // "one".
  ASSERT_TRUE(mut.splice_text(*first, 3, 0, "!").has_value());
  ASSERT_TRUE(live.update(doc, *m).has_value());
  const auto& changes = live.last_changes();
  EXPECT_FALSE(changes.all);
  ASSERT_EQ(changes.body.size(), 1u);
  EXPECT_EQ(changes.body[0].id, *first);
  // The change carries the text as it was at the previous update, not the text before the last
  // commit.
  EXPECT_EQ(changes.body[0].before, "one");
  EXPECT_EQ(live.body_block(*first)->text, "one!");

  ASSERT_TRUE(mut.tombstone_block_in(Region::Body, *second).has_value());
  ASSERT_TRUE(live.update(doc, *m).has_value());
  ASSERT_EQ(live.last_changes().body.size(), 1u);
  // The removed block never had text, so its earlier text is empty; the removal itself shows in
  // body_block giving null.
  EXPECT_EQ(live.last_changes().body[0].before, "");
  EXPECT_EQ(live.body_block(*second), nullptr);

  // A loaded copy is another document: everything is read again.
  auto copy = crdt::Document::load(doc.save());
  ASSERT_TRUE(copy.has_value());
  // The model opened on the first document still fits, because a loaded copy keeps the object ids.
  ASSERT_TRUE(live.update(*copy, *m).has_value());
  EXPECT_TRUE(live.last_changes().all);
}

}  // namespace
}  // namespace qdoc::testing
