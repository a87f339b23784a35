#pragma once
// Helpers shared by the adapter's apply tests: applying with the refusal
// invariant checked, and reading the document back.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/word-processor/action.hpp"
#include "runtime/qdoc/qdoc.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace word_processor::testing {

using A = WordProcessorAction;

// The document builder, for the fixtures each family's tests start from.
using qdoc::testing::build_doc;
using qdoc::testing::DocBuilder;
using qdoc::testing::outline_of;
using qdoc::testing::TestDoc;

// What a refusal must leave as it was.
struct TxState {
  std::vector<crdt::ChangeHash> heads;
  size_t pending = 0;
  std::string body;
  bool operator==(const TxState&) const = default;
};

inline TxState tx_state(const crdt::Document& doc) {
  return {doc.heads(), doc.pending_ops(), qdoc::testing::outline_of(doc)};
}

// Applies the action and checks the outcome: accepted, or refused with the
// stale-or-unsafe sentence leaving heads, pending operations and body as
// they were.
inline ::testing::AssertionResult applies(crdt::Document& doc, const A& action, bool accepted = true) {
  TxState before = tx_state(doc);
  auto got = action.apply(doc);
  if (accepted) {
    if (got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << action.debug_text() << " refused: " << got.error().debug();
  }
  if (got) return ::testing::AssertionFailure() << action.debug_text() << " was accepted";
  if (got.error().kind() != vesk_actions::ActionError::Kind::Refused || got.error().message() != kStaleRefusal)
    return ::testing::AssertionFailure() << action.debug_text() << " gave " << got.error().debug();
  if (!(tx_state(doc) == before))
    return ::testing::AssertionFailure() << action.debug_text() << " left operations behind: pending " << before.pending
                                         << " -> " << doc.pending_ops();
  return ::testing::AssertionSuccess();
}

inline qdoc::model::Materialized materialize(const crdt::Document& doc) {
  auto model = qdoc::model::open(doc);
  EXPECT_TRUE(model);
  auto mat = qdoc::model::materialize(doc, *model);
  EXPECT_TRUE(mat);
  return mat ? *mat : qdoc::model::Materialized{};
}

inline const qdoc::model::Block* find_block(const qdoc::model::Materialized& m, std::string_view id,
                                            qdoc::Region region = qdoc::Region::Body) {
  return m.find(region, id);
}

// An attribute rendered for comparisons: its debug form, "-" when absent.
inline std::string attr_of(const crdt::Document& doc, std::string_view block, std::string_view key,
                           qdoc::Region region = qdoc::Region::Body) {
  auto m = materialize(doc);
  const auto* b = m.find(region, block);
  if (!b) return "no block";
  const auto* v = b->attr(key);
  return v ? v->debug() : "-";
}

// The marks of a block as "name=value@start..end" in the engine's order.
inline std::vector<std::string> marks_of(const crdt::Document& doc, std::string_view block,
                                         qdoc::Region region = qdoc::Region::Body) {
  auto model = qdoc::model::open(doc);
  std::vector<std::string> out;
  if (!model) return out;
  auto marks = qdoc::model::block_marks(doc, *model, region, block);
  if (!marks) return out;
  for (const auto& m : *marks)
    out.push_back(m.name + "=" + qdoc::AttrValue::from_value(crdt::Value{m.value}).debug() + "@" +
                  std::to_string(m.start) + ".." + std::to_string(m.end));
  return out;
}

// One action of each variant, naming blocks that need not exist.
inline std::vector<A> one_action_per_variant() {
  return {
      A::SpliceText{Region::Body, "b", 0, 0, "x"},
      A::ReplaceSelection{Region::Body, "b", 0, "b", 0, "x"},
      A::SetMark{Region::Body, {Span{"b", 0, 1}}, "bold", MarkValue::boolean(true), {}},
      A::SetParagraphStyle{Region::Body, {"b"}, "heading", 1, std::nullopt},
      A::ApplyNamedStyle{Region::Body, {"b"}, "quote", std::nullopt, std::nullopt, std::nullopt},
      A::SetBlockAttr{Region::Body, {"b"}, "align", AttrValue::str("left")},
      A::SetPageMargins{10, 10, 10, 10},
      A::SetStyleProperty{"s", "bold", AttrValue::boolean(true)},
      A::DeleteStyle{"s", {}},
      A::SetImageCrop{"b", 0, 0, 0, 0},
      A::SetImageSize{"b", 20, 20},
      A::SetImagePlacement{"b", "inline", "none", 0, 0, 0},
      A::InsertTable{"b", 1, 1},
      A::EditTable{"t", TableEdit::delete_table()},
      A::InsertImage{"b", 0, {1}, std::nullopt, std::nullopt},
      A::InsertPageBreak{Region::Body, "b", 0},
      A::SplitBlock{Region::Body, "b", 0, "paragraph", std::nullopt},
      A::InsertField{Region::Body, "b", 0, "page-number"},
      A::GenerateToc{{TocTarget{"h", 1, "T", std::nullopt}}},
      A::PasteFragment{Region::Body, "b", 0, "b", 0, {ClipBlock{"paragraph", "x", {}, {}, {}, {}}}, false},
      A::InsertParagraph{"b", "x"},
      A::RemoveBlocks{{"b"}},
      A::ReplaceBody{"x"},
      A::AcceptChanges{},
      A::RejectChanges{},
      A::ResolveComment{"k"},
      A::AddComment{"b", 0, 1, "Ann", "", "x"},
      A::ReplyToComment{"k", "Ann", "", "x"},
  };
}

// One row of a family's table: an action made against a fresh document,
// whether it is accepted, and the body outline it leaves (checked when given).
struct Case {
  using Make = std::function<A(const qdoc::testing::TestDoc&)>;
  Case(std::string name, Make action, bool accepted = true, std::string outline = {})
      : name(std::move(name)), action(std::move(action)), accepted(accepted), outline(std::move(outline)) {}
  std::string name;
  Make action;
  bool accepted;
  std::string outline;
};

// Runs every case on its own copy of the document `make` builds.
inline void run_cases(const std::function<qdoc::testing::TestDoc()>& make, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qdoc::testing::TestDoc d = make();
    A action = c.action(d);
    EXPECT_TRUE(applies(d.doc, action, c.accepted));
    if (c.accepted && !c.outline.empty()) {
      EXPECT_EQ(qdoc::testing::outline_of(d.doc), c.outline);
    }
  }
}

}  // namespace word_processor::testing
