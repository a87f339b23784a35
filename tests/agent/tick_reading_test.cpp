// What the tick reads of the document replica (the tree kept between ticks
// and the paragraphs addressed to the agent) is exactly what reading the
// whole document again gives, after random edits: a peer's changes as they
// arrive, snapshots merged, the agent's own steps with their authorship
// marks and replies, refused steps, rolled-back edits and a replaced
// document.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/word-processor/action.hpp"
#include "runtime/base/text.hpp"
#include "tests/agent/doc_fixtures.hpp"

namespace vesk_agent {
namespace {

using word_processor::Region;
using word_processor::WordProcessorAction;

constexpr std::string_view kName = "Vadade";

struct Reference {
  qdoc::model::Materialized tree;
  std::optional<FoundBlock> found;
};

Reference read_whole(const crdt::Document& doc, const std::set<std::string>& handled) {
  Reference ref;
  auto model = qdoc::model::open(doc);
  EXPECT_TRUE(model.has_value());
  auto tree = qdoc::model::materialize(doc, *model);
  EXPECT_TRUE(tree.has_value());
  ref.tree = std::move(*tree);
  std::vector<BlockView> blocks = collect_blocks(ref.tree);
  std::set<std::string> replies = agent_reply_blocks(doc, *model, blocks, kName);
  ref.found = find_open_instruction(blocks, kName, {&handled, &replies});
  return ref;
}

class Edits {
 public:
  explicit Edits(uint32_t seed) : rng_(seed) {}
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

  std::string text() {
    static const char* const kTexts[] = {
        "Vadade: make a table", "  vadade:  turn it", "Notes", "", "x", "Vadade : not this", "VADADE:"};
    return kTexts[pick(std::size(kTexts))];
  }

  std::vector<std::string> blocks(const crdt::Document& doc) {
    auto model = qdoc::model::open(doc);
    if (!model) return {};
    auto ids = qdoc::model::blocks_in_order(doc, *model);
    return ids ? *ids : std::vector<std::string>{};
  }

  // A person's edit, committed, as the peer's application would make it.
  void person_edits(crdt::Document& doc) {
    auto model = qdoc::model::open(doc);
    ASSERT_TRUE(model.has_value());
    std::vector<std::string> ids = blocks(doc);
    {
      qdoc::DocMut mut(doc, *model, testing::test_ids(doc));
      const std::string* some = ids.empty() ? nullptr : &ids[pick(ids.size())];
      switch (pick(6)) {
        case 0:
        case 1:
          if (some) {
            auto t = qdoc::model::block_text(doc, *model, *some);
            uint64_t n = t ? vesk::text::char_count(*t) : 0;
            uint64_t at = n ? pick(n + 1) : 0;
            (void)mut.splice_text(*some, at, n > at && chance(40) ? 1 : 0, chance(50) ? "a" : ":");
          }
          break;
        case 2: {
          auto made = mut.insert_block(some ? std::optional<std::string>(*some) : std::nullopt,
                                       chance(80) ? "paragraph" : "list_item");
          if (made) (void)mut.splice_text(*made, 0, 0, text());
          break;
        }
        case 3:
          if (some) (void)mut.tombstone_block_in(qdoc::Region::Body, *some);
          break;
        case 4:
          if (some) (void)mut.set_kind(*some, chance(50) ? "paragraph" : "heading");
          break;
        case 5:
          // Someone else's authorship over what looks like the agent's reply.
          if (some) {
            auto t = qdoc::model::block_text(doc, *model, *some);
            if (t && !t->empty())
              (void)mut.put_mark(qdoc::Region::Body, *some, 0, 1, "author",
                                 crdt::Scalar(std::string(chance(50) ? "Vadade" : "Ann")));
          }
          break;
      }
    }
    doc.commit();
  }

  // One of the agent's own steps on its replica.
  void agent_acts(Replica& r) {
    std::vector<std::string> ids = blocks(r.document);
    if (ids.empty()) return;
    const std::string& some = ids[pick(ids.size())];
    switch (pick(4)) {
      case 0:  // a reply over the paragraph: marked as the agent's whole
        (void)r.apply_action(WordProcessorAction::splice_text(Region::Body, some, 0, 0, "Vadade: I can't."));
        break;
      case 1: (void)r.apply_action(WordProcessorAction::insert_paragraph(some, "Figure 1")); break;
      case 2: (void)r.apply_action(WordProcessorAction{WordProcessorAction::RemoveBlocks{{some}}}); break;
      case 3:  // refused: nothing of it stays
        (void)r.apply_action(WordProcessorAction::splice_text(Region::Body, some, 999, 999, "no"));
        break;
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(TickReading, IsWhatReadingTheWholeDocumentGives) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    Edits e(seed);
    auto person = testing::wp_doc(
        testing::paragraphs({"Title", "Vadade: turn the bullets into a table", "Body text", "vadade: later"}));
    auto loaded = Replica::load_claimed(person.save(), std::string(kName));
    ASSERT_TRUE(loaded.has_value());
    Replica r = std::move(*loaded);
    std::set<std::string> handled;
    for (int step = 0; step < 120; ++step) {
      switch (e.pick(7)) {
        case 0:
        case 1:
        case 2:
          e.person_edits(person.doc);
          (void)r.apply_incoming_changes(person.doc.save_incremental());
          break;
        case 3:
          e.person_edits(person.doc);
          (void)r.merge_snapshot(person.doc.save());
          break;
        case 4:
          e.agent_acts(r);
          // The person's application takes the agent's changes in.
          ASSERT_TRUE(person.doc.merge(r.document).has_value());
          (void)person.doc.save_incremental();
          break;
        case 5: {
          // Edits the agent rolls back (a step that failed half way).
          auto model = qdoc::model::open(r.document);
          ASSERT_TRUE(model.has_value());
          std::vector<std::string> ids = e.blocks(r.document);
          qdoc::DocMut mut(r.document, *model, testing::test_ids(r.document));
          if (!ids.empty()) (void)mut.splice_text(ids.front(), 0, 0, "Vadade: half");
          (void)mut.insert_block(std::nullopt, "paragraph");
          if (e.chance(50)) {
            // Read while the edit is pending, then roll back.
            auto mid = r.current_tree();
            ASSERT_TRUE(mid.has_value());
          }
          r.document.rollback();
          break;
        }
        case 6:
          if (e.chance(20)) {
            // Another document takes the replica's place.
            auto other = testing::wp_doc(testing::paragraphs({"Vadade: a fresh start"}));
            ASSERT_TRUE(r.load_peer_snapshot(other.save()).has_value());
            person = std::move(other);
          }
          break;
      }
      Reference ref = read_whole(r.document, handled);
      auto tree = r.current_tree();
      ASSERT_TRUE(tree.has_value()) << tree.error().display();
      ASSERT_TRUE(**tree == ref.tree) << "after step " << step;
      auto found = r.first_open_instruction(kName, handled);
      ASSERT_TRUE(found.has_value());
      ASSERT_EQ(*found, ref.found) << "after step " << step;
      // The agent takes up what it finds, sometimes.
      if (*found && e.chance(30)) handled.insert(ref.tree.body[(*found)->index].id);
    }
  }
}

// The agent's own replies, however many, are passed over at no cost to a
// tick: a document of tens of thousands of them, looked at tick after tick
// with the instructions between them taken up one by one.
TEST(TickReading, TensOfThousandsOfRepliesAroundTheOpenInstructions) {
  constexpr size_t kReplies = 30000;
  constexpr size_t kTicks = 40000;
  const std::string reply = "Vadade: I couldn't do that - the table is locked";
  std::vector<testing::BlockSpec> specs;
  std::vector<size_t> instructions;  // body indices of the open ones
  for (size_t k = 0; k < kReplies; ++k) {
    if (k == 7 || k == kReplies / 2 || k == kReplies - 1) {
      instructions.push_back(specs.size());
      specs.push_back({"paragraph", "Vadade: turn it into a table " + std::to_string(k)});
    }
    specs.push_back({"paragraph", reply});
  }
  auto d = testing::wp_doc(specs);
  {
    auto model = qdoc::model::open(d.doc);
    ASSERT_TRUE(model.has_value());
    qdoc::DocMut mut(d.doc, *model, testing::test_ids(d.doc));
    for (size_t k = 0; k < specs.size(); ++k) {
      if (specs[k].text == reply) {
        ASSERT_TRUE(mut.put_mark(qdoc::Region::Body, d.ids[k], 0, 7, "author", std::string(kName)).has_value());
      }
    }
  }
  qdoc::history::commit_stamped(d.doc);
  auto loaded = Replica::load_claimed(d.save(), std::string(kName));
  ASSERT_TRUE(loaded.has_value());
  Replica r = std::move(*loaded);

  std::set<std::string> handled;
  ASSERT_EQ(read_whole(r.document, handled).found, (FoundBlock{instructions[0], "turn it into a table 7"}));
  for (size_t tick = 0; tick < kTicks; ++tick) {
    // Each tick takes up one more instruction, until none is left, then starts over.
    const size_t taken = tick % (instructions.size() + 1);
    handled.clear();
    for (size_t k = 0; k < taken; ++k) handled.insert(d.ids[instructions[k]]);
    auto found = r.first_open_instruction(kName, handled);
    ASSERT_TRUE(found.has_value());
    if (taken == instructions.size()) {
      ASSERT_EQ(*found, std::nullopt) << tick;
    } else {
      ASSERT_TRUE(found->has_value()) << tick;
      ASSERT_EQ((*found)->index, instructions[taken]) << tick;
      ASSERT_EQ((*found)->instruction, "turn it into a table " + std::to_string(instructions[taken] - taken)) << tick;
    }
  }
}

}  // namespace
}  // namespace vesk_agent
