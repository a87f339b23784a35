// The catalogue's shape for different views and documents, the contracts of
// its builder kinds, its purity, and the edge cases of the child groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "apps/word-processor/decoder.hpp"
#include "apps/word-processor/specs.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/state_face.hpp"
#include "tests/word-processor/catalogue_test_support.hpp"

namespace {

namespace va = vesk_actions;
namespace wp = word_processor;
using namespace wp_catalogue_test;
using Action = wp::WordProcessorAction;
using Op = wp::WordProcessorOperation;
using Ids = std::vector<std::string>;

// These thirteen operations open the document's action list for every view tested here. Whole
// lists are compared below, so their order is part of the contract, and a new operation must be
// added at the position where it is offered.
const Ids kOperations = {"open",       "save",   "save-as", "find",  "zoom-in", "zoom-out", "zoom-reset",
                         "spellcheck", "markup", "styles",  "ruler", "outline", "history"};

// The first list is taken by value, so kOperations stays unchanged while its copy grows.
Ids concat(Ids a, const Ids& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Searches direct children only and gives null when none has the id. The pointer leads into the
// caller's tree, so it must not be used after that tree is rebuilt or destroyed.
const va::Resource* child(const va::Resource& r, std::string_view id) {
  for (const auto& c : r.children)
    if (c.id == id) return &c;
  return nullptr;
}

// The decoded action of a fixed spec.
Action payload_action(const va::ActionSpec& spec) {
  // Empty arguments suit specs whose payload was fixed when the catalogue was built. One that
  // derives its payload from arguments needs real ones, as the hyperlink and replacement checks
  // further down pass.
  auto e = spec.encode({});
  EXPECT_TRUE(e);
  EXPECT_EQ(e->kind, wp::kActionPayloadKind);
  auto a = Action::from_json(e->payload);
  EXPECT_TRUE(a) << e->payload_text();
  return a ? *a : Action{};
}

// Compares encoded forms: the expected operation goes through the same encoder, with the
// catalogue's payload kind, and the two results must be equal. The operation is handed back only
// for convenience.
Op payload_operation_text_is(const va::ActionSpec& spec, const Op& op) {
  auto e = spec.encode({});
  EXPECT_TRUE(e);
  EXPECT_EQ(*e, wp::encode_operation(wp::kOperationPayloadKind, op));
  return op;
}

// ---- the document resource for different views ----

TEST(DocumentCatalogue, ActionOrderByView) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("Some text");
  const std::string p = td.id(0);
  crdt::Document not_rich;  // an empty engine document: the model does not open

  // The fields run start block, end block, start offset, end offset, so this selects characters 1
  // to 4 of a single block.
  wp::ViewSelection one_block{p, p, 1, 4};
  // A rich-text document always has a history.
  const std::string kRev = "word-processor.revisions";
  struct Case {
    const char* name;
    bool rich;
    wp::WordProcessorView view;
    Ids actions;
    Ids children;
  };
  // These actions appear only when the document opens as rich text. They follow the actions that
  // depend on the view alone.
  const Ids tail = {"place-image", "insert-page-break", "align-left", "align-center", "align-right", "align-justify"};
  // The spans stay empty here, so rows built with this helper alone show that a selection by
  // itself does not bring set-hyperlink.
  auto with_sel = [&](wp::ViewSelection s, wp::Region region) {
    wp::WordProcessorView v;
    v.caret_block = p;
    v.selection = s;
    v.region = region;
    return v;
  };
  // The id pairs each block with its offset, unlike the selection struct, which lists both blocks
  // first: {p, "other", 0, 3} becomes p:0:other:3.
  std::string sel_id = "word-processor.selection:" + p + ":1:" + p + ":4";
  wp::WordProcessorView full = with_sel(one_block, wp::Region::Body);
  full.spans = {{p, 1, 4}};
  wp::WordProcessorView spans_only;
  spans_only.spans = {{p, 0, 1}};

  // The rows separate three conditions. Spans bring set-hyperlink, even with no selection. Any
  // selection brings replace-selection and a selection child, even a collapsed one. add-comment
  // needs a selection that is not empty, stays in one block and lies in the body; the collapsed,
  // two-block and header rows each break one of these. None of the three depends on the document
  // being rich text, as the second row shows.
  const Case cases[] = {
      {"bare view, not rich text", false, {}, concat(kOperations, {"insert-table"}), {}},
      {"selection and spans, not rich text",
       false,
       full,
       concat(kOperations, {"insert-table", "set-hyperlink", "replace-selection", "add-comment"}),
       {sel_id}},
      {"bare view", true, {}, concat(concat(kOperations, {"insert-table"}), tail), {kRev}},
      {"selection and spans in one body block",
       true,
       full,
       concat(concat(kOperations, {"insert-table", "set-hyperlink", "replace-selection", "add-comment"}), tail),
       {sel_id, kRev}},
      {"collapsed selection",
       true,
       with_sel({p, p, 2, 2}, wp::Region::Body),
       concat(concat(kOperations, {"insert-table", "replace-selection"}), tail),
       {"word-processor.selection:" + p + ":2:" + p + ":2", kRev}},
      {"selection over two blocks",
       true,
       with_sel({p, "other", 0, 3}, wp::Region::Body),
       concat(concat(kOperations, {"insert-table", "replace-selection"}), tail),
       {"word-processor.selection:" + p + ":0:other:3", kRev}},
      {"selection in the header",
       true,
       with_sel(one_block, wp::Region::Header),
       concat(concat(kOperations, {"insert-table", "replace-selection"}), tail),
       {sel_id, kRev}},
      {"spans without a selection",
       true,
       spans_only,
       concat(concat(kOperations, {"insert-table", "set-hyperlink"}), tail),
       {kRev}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both operands are lvalues of the same type, so the choice gives a reference and the document
    // is not copied.
    auto tree = wp::build_action_catalogue(c.view, c.rich ? td.doc : not_rich);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].id, "word-processor.document");
    // The id has a hyphen where the kind has an underscore. Both spellings are fixed, and they are
    // easy to mix up.
    EXPECT_EQ(tree[0].kind, "word_processor.document");
    EXPECT_EQ(tree[0].label, "Document");
    EXPECT_FALSE(tree[0].content_reference);
    EXPECT_EQ(action_ids(tree[0]), c.actions);
    EXPECT_EQ(child_ids(tree[0]), c.children);
  }
}

TEST(DocumentCatalogue, PayloadsFollowTheView) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("Some text");
  const std::string p = td.id(0);

  // Nothing is checked against the document at this point: with no caret block the actions are
  // still offered and carry an empty block id, offset 0 and an empty block list.
  wp::WordProcessorView empty_blocks;  // empty caret block, no blocks
  auto tree = wp::build_action_catalogue(empty_blocks, td.doc);
  EXPECT_EQ(payload_action(*tree[0].action("insert-table")), Action::insert_table("", 2, 2));
  EXPECT_EQ(payload_action(*tree[0].action("insert-page-break")), Action::insert_page_break("", 0));
  EXPECT_EQ(payload_action(*tree[0].action("align-justify")), wp::align_blocks_action({}, "justify"));

  wp::WordProcessorView v;
  v.caret_block = p;
  v.caret_offset = 3;
  // "second" is not a block of this document. It still reaches the alignment payloads, because the
  // catalogue copies the view's block list as it stands.
  v.blocks = {p, "second"};
  // The tree must be built again, because the earlier one holds payloads copied from the other
  // view.
  tree = wp::build_action_catalogue(v, td.doc);
  EXPECT_EQ(payload_action(*tree[0].action("insert-table")), Action::insert_table(p, 2, 2));
  EXPECT_EQ(payload_action(*tree[0].action("insert-page-break")), Action::insert_page_break(p, 3));
  const std::pair<const char*, const char*> aligns[] = {
      {"align-left", "left"}, {"align-center", "center"}, {"align-right", "right"}, {"align-justify", "justify"}};
  // Alignment goes to the view's list of blocks, while table and page break use the caret block.
  for (auto [id, value] : aligns)
    EXPECT_EQ(payload_action(*tree[0].action(id)),
              Action::set_block_attr(wp::Region::Body, {p, "second"}, "align", wp::AttrValue::str(value)));
  EXPECT_EQ(tree[0].action("align-center")->label, "Align centre");
  EXPECT_EQ(tree[0].action("zoom-reset")->label, "Reset zoom to 100%");
  payload_operation_text_is(*tree[0].action("zoom-reset"), Op::ZoomReset{});
  payload_operation_text_is(*tree[0].action("history"), Op::ToggleHistory{});
}

// One row per builder kind: the whole contract and what else the action spec carries.
TEST(DocumentCatalogue, ContractsByBuilderKind) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("Some text");
  const std::string p = td.id(0);
  wp::WordProcessorView v;
  v.caret_block = p;
  // The spans are there so that set-hyperlink is offered; without them its row would find no
  // action.
  v.spans = {{p, 0, 4}};
  auto tree = wp::build_action_catalogue(v, td.doc);
  const va::Resource& doc = tree[0];

  struct Row {
    const char* id;
    va::Permission permission;
    va::Risk risk;
    va::RetryPolicy retry;
    bool reversible;
    va::ExecutionMode execution;
    va::ResultKind result;
    bool destructive;
    va::EffectClass effect;
    // The payload type that the spec itself declares. Of the rows below only "open" has one: it is
    // an operation whose payload is derived from arguments, so its kind has to be stated and
    // checked.
    std::optional<std::string> declared;
    size_t params;
    bool content;
    bool explanation;
  };
  // "open" is the one destructive row and the one that runs in the background and yields a job.
  // "place-image" is the one reversible row and the one that takes content, which also gives it an
  // explanation. "find" only changes what is shown, so it needs no more than Read and may be
  // retried.
  const Row rows[] = {
      {"open", va::Permission::Write, va::Risk::Destructive, va::RetryPolicy::AtMostOnce, false,
       va::ExecutionMode::background(false), va::ResultKind::job(), true, va::EffectClass::ApplicationOperation,
       "word-processor.operation", 1, false, false},
      {"find", va::Permission::Read, va::Risk::None, va::RetryPolicy::Idempotent, false, va::ExecutionMode::immediate(),
       va::ResultKind::none(), false, va::EffectClass::View, std::nullopt, 0, false, false},
      {"insert-table", va::Permission::Write, va::Risk::Low, va::RetryPolicy::AtMostOnce, false,
       va::ExecutionMode::immediate(), va::ResultKind::none(), false, va::EffectClass::DocumentEdit, std::nullopt, 0,
       false, false},
      {"set-hyperlink", va::Permission::Write, va::Risk::Low, va::RetryPolicy::AtMostOnce, false,
       va::ExecutionMode::immediate(), va::ResultKind::none(), false, va::EffectClass::DocumentEdit, std::nullopt, 1,
       false, false},
      {"place-image", va::Permission::Write, va::Risk::Low, va::RetryPolicy::AtMostOnce, true,
       va::ExecutionMode::immediate(), va::ResultKind::none(), false, va::EffectClass::DocumentEdit, std::nullopt, 1,
       true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const va::ActionSpec* s = doc.action(r.id);
    // The pointer is null when the action is not offered, and every line below reads through it.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->contract.permission, r.permission);
    EXPECT_EQ(s->contract.risk, r.risk);
    // What is destructive cannot be taken back here: a person confirms it.
    EXPECT_EQ(s->contract.confirmation,
              r.destructive ? va::ConfirmationPolicy::confirm() : va::ConfirmationPolicy::none());
    EXPECT_EQ(s->contract.retry, r.retry);
    EXPECT_EQ(s->contract.reversible, r.reversible);
    EXPECT_EQ(s->contract.execution, r.execution);
    EXPECT_EQ(s->contract.result, r.result);
    EXPECT_EQ(s->is_destructive, r.destructive);
    EXPECT_EQ(s->effect, r.effect);
    EXPECT_EQ(s->operation_type, r.declared);
    EXPECT_EQ(s->params.size(), r.params);
    EXPECT_EQ(s->content_input.has_value(), r.content);
    EXPECT_EQ(s->explanation.has_value(), r.explanation);
    for (const auto& param : s->params) EXPECT_EQ(param.type, va::ParamType::Text);
    // A spec describes its arguments in one of two places. Ordinary parameters fill input, but
    // place-image has a parameter and still leaves input empty, because content_input describes
    // it.
    EXPECT_EQ(s->input.has_value(), r.params > 0 && !r.content);
  }
  const va::ActionSpec* place = doc.action("place-image");
  EXPECT_EQ(place->content_input->name, "content hash");
  EXPECT_TRUE(place->content_input->consumes);
  EXPECT_EQ(place->content_input->description, "Image content produced by the preceding action");
  // The name "value" is the key under which the content spec looks for the store key, so it has to
  // stay in step with the callers that pass the content along.
  EXPECT_EQ(place->params[0], va::ActionParam::text("value", "Image content produced by the preceding action", true));
  EXPECT_EQ(*place->explanation, "Place the single content result of the immediately preceding action at the caret");
  // The path is optional, which fits the decoder: it turns an absent path into an operation
  // without one.
  EXPECT_EQ(doc.action("open")->params[0],
            va::ActionParam::text("path", "Direct filesystem path; omit to open the system file picker", false));
  EXPECT_EQ(*doc.action("set-hyperlink")->description, "Web URL (https://\u2026 or mailto:\u2026) or #bookmark");
}

// ---- purity ----

TEST(DocumentCatalogue, CapturesCopiesAndLeavesTheDocumentAlone) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("Some text");
  const std::string p = td.id(0);
  {
    // The inner scope ends this editing object before the catalogue reads the document.
    qdoc::DocMut mut(td.doc, td.model, qdoc::IdGen::with_prefix("00", "00000000000000ff"));
    ASSERT_TRUE(mut.insert_block(p, "paragraph"));  // a pending edit the catalogue must not touch
  }
  size_t pending_before = td.doc.pending_ops();
  // With nothing pending, the later comparison could not show that a pending edit survives the
  // build.
  ASSERT_GT(pending_before, 0u);
  auto heads_before = td.doc.heads();

  // The view lives on the heap so that it can be destroyed while the tree is still in use. An
  // action holding a reference to it would then read freed memory.
  auto view = std::make_unique<wp::WordProcessorView>();
  view->caret_block = p;
  view->spans = {{p, 0, 4}};
  view->selection = wp::ViewSelection{p, p, 0, 4};
  view->blocks = {p};
  auto tree = wp::build_action_catalogue(*view, td.doc);
  // Building twice from the same input has to give the same text, so the result may not depend on
  // anything that the first build left behind.
  auto again = wp::build_action_catalogue(*view, td.doc);
  EXPECT_EQ(render(tree), render(again));
  EXPECT_EQ(td.doc.pending_ops(), pending_before);
  // Unchanged heads together with an unchanged pending count mean that the build neither wrote to
  // the document nor committed what was waiting there.
  EXPECT_EQ(td.doc.heads(), heads_before);

  // The view changes (and goes) after the build: the actions keep what they copied.
  view->caret_block = "changed";
  view->spans.clear();
  view->selection.reset();
  view.reset();
  EXPECT_EQ(payload_action(*tree[0].action("insert-table")), Action::insert_table(p, 2, 2));
  // This action and the next derive their payload only now, after the view is gone, so they test
  // what their decoders captured and not just bytes stored at build time.
  auto link = tree[0]
                  .action("set-hyperlink")
                  ->encode(va::ActionArgs::unchecked(vesk::json::Value::parse(R"({"target":"#top"})")));
  ASSERT_TRUE(link);
  EXPECT_EQ(*Action::from_json(link->payload), wp::set_hyperlink_action(wp::Region::Body, {{p, 0, 4}}, "#top"));
  auto replace = tree[0]
                     .action("replace-selection")
                     ->encode(va::ActionArgs::unchecked(vesk::json::Value::parse(R"({"text":"x"})")));
  ASSERT_TRUE(replace);
  EXPECT_EQ(*Action::from_json(replace->payload), Action::replace_selection(wp::Region::Body, p, 0, p, 4, "x"));
}

// ---- child groups ----

TEST(ChildCatalogue, SearchHits) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("caf\u00e9 au lait   ok");
  const std::string p = td.id(0);
  wp::WordProcessorView v;
  v.search_hits = {{p, 0, 4}, {p, 0, 4}, {p, 5, 7}, {"gone", 0, 1}, {p, 12, 15}, {p, 7, 3}, {p, 999, UINT64_MAX}};
  auto tree = wp::build_action_catalogue(v, td.doc);
  const va::Resource* results = child(tree[0], "word-processor.search-results");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->label, "Search results");
  EXPECT_TRUE(results->actions.empty());
  std::vector<std::string> labels;
  for (const auto& c : results->children) labels.push_back(c.label);
  EXPECT_EQ(labels, (Ids{"Result: caf\u00e9", "Result: au", "Result 3", "Result: Empty match", "Result: Empty match",
                         "Result: Empty match"}));
  EXPECT_EQ(results->children[0].id, "word-processor.search-hit:" + p + ":0:4");
  EXPECT_EQ(results->children[0].kind, "word_processor.search-hit");
  payload_operation_text_is(results->children[0].actions.at(0), Op::NavigateTo{p, 0, 4});
  // The label copes with offsets out of range, but the operation carries them exactly as the view
  // gave them, up to the largest 64-bit value.
  payload_operation_text_is(results->children[5].actions.at(0), Op::NavigateTo{p, 999, UINT64_MAX});

  // At most 64 numbered hits; an empty list gives no resource at all.
  v.search_hits.clear();
  // All 70 hits differ, so dropping repeats removes none of them and only the limit of 64 shortens
  // the list.
  for (uint64_t i = 0; i < 70; ++i) v.search_hits.push_back({p, i, i + 1});
  tree = wp::build_action_catalogue(v, td.doc);
  EXPECT_EQ(child(tree[0], "word-processor.search-results")->children.size(), 64u);
  v.search_hits.clear();
  // The tree is a temporary that lives until the end of this statement, so the pointer is only
  // tested for null and not kept.
  EXPECT_FALSE(child(wp::build_action_catalogue(v, td.doc)[0], "word-processor.search-results"));
}

// Hits on several blocks, named in any order and more than once, each read
// from the block it names.
TEST(ChildCatalogue, SearchHitsReadTheBlockTheyName) {
  Environment env;
  TestDoc td = qdoc::testing::build_doc("alpha one\nbeta two\ngamma three");
  wp::WordProcessorView v;
  // Seven hits go in and six come out, because {td.id(0), 6, 9} is there twice. The order of the
  // view is kept: "gamma" from the last block stays ahead of "one" from the first, so results are
  // not sorted by document position.
  v.search_hits = {{td.id(2), 0, 5}, {td.id(0), 6, 9}, {"gone", 0, 1},  {td.id(2), 6, 11},
                   {td.id(1), 0, 4}, {td.id(0), 6, 9}, {td.id(0), 0, 5}};
  auto tree = wp::build_action_catalogue(v, td.doc);
  const va::Resource* results = child(tree[0], "word-processor.search-results");
  ASSERT_TRUE(results);
  std::vector<std::string> labels;
  for (const auto& c : results->children) labels.push_back(c.label);
  EXPECT_EQ(labels,
            (Ids{"Result: gamma", "Result: one", "Result 3", "Result: three", "Result: beta", "Result: alpha"}));
}

// Each style that may be deleted names its own blocks, in body order, with
// the styles' blocks interleaved; a style no block has names none.
TEST(ChildCatalogue, StyleDeletesNameEachStylesBlocks) {
  Environment env;
  DocBuilder b;
  // Blocks "a" and "e" share one style and "b" and "d" the other, so taking neighbouring blocks as
  // a group would give wrong lists. "c" has no style and must appear in neither.
  b.paragraph("a", {{"style", std::string("memo")}})
      .paragraph("b", {{"style", std::string("note")}})
      .paragraph("c")
      .paragraph("d", {{"style", std::string("note")}})
      .paragraph("e", {{"style", std::string("memo")}})
      .style("memo", {})
      .style("note", {})
      .style("unused", {});
  TestDoc td = b.build();
  // An empty view is enough: the styles come from the document alone.
  auto tree = wp::build_action_catalogue({}, td.doc);
  const va::Resource* styles = child(tree[0], "word-processor.styles");
  ASSERT_TRUE(styles);
  const struct {
    const char* style;
    Ids blocks;
  } cases[] = {{"memo", {td.id(0), td.id(4)}}, {"note", {td.id(1), td.id(3)}}, {"unused", {}}};
  for (const auto& c : cases) {
    const va::Resource* r = child(*styles, std::string("word-processor.style:") + c.style);
    ASSERT_TRUE(r) << c.style;
    // Actions are reached by index below, so their order has to be certain first.
    ASSERT_EQ(action_ids(*r), (Ids{"toggle-bold", "delete"})) << c.style;
    // Deleting a style carries the ids of the blocks that use it, found when the catalogue was
    // built. For "unused" the list is empty and the action is still offered.
    EXPECT_EQ(payload_action(r->actions[1]), Action::delete_style(c.style, c.blocks)) << c.style;
  }
}

// A heading's alignments carry exactly the bytes their actions encode to.
TEST(ChildCatalogue, SectionAlignmentPayloadsAreTheirActionsBytes) {
  Environment env;
  DocBuilder b;
  // The quotes in the second heading would break a payload put together from text without
  // escaping, if heading text ever got into it.
  b.heading(1, "One").paragraph("text").heading(3, "Two \"quoted\"");
  TestDoc td = b.build();
  auto tree = wp::build_action_catalogue({}, td.doc);
  // Index 1 is the plain paragraph, so only blocks 0 and 2 are looked up as sections.
  for (size_t index : {size_t{0}, size_t{2}}) {
    const va::Resource* s = child(tree[0], "word-processor.section:" + td.id(index));
    ASSERT_TRUE(s);
    // Sections offer three alignments; the document itself also has align-justify.
    ASSERT_EQ(s->actions.size(), 3u);
    const char* alignments[] = {"left", "center", "right"};
    for (size_t i = 0; i < 3; ++i) {
      auto e = s->actions[i].encode({});
      ASSERT_TRUE(e);
      EXPECT_EQ(*e, wp::encode_word_processor_action(wp::align_blocks_action({td.id(index)}, alignments[i])))
          << s->actions[i].id;
    }
  }
}

TEST(ChildCatalogue, ReviewCommentsAndChanges) {
  Environment env;
  DocBuilder b;
  b.paragraph("Hello world")
      .comment(0, 0, 5, "Ann", "A  very\nlong comment text that goes on and on beyond the label limit");
  // Seventy replies are more than the 64 that a comment lists.
  for (int i = 0; i < 70; ++i) b.reply("Bob", "reply " + std::to_string(i));
  TestDoc td = b.build();
  const std::string p = td.id(0);
  const std::string c = td.comments.at(0);

  auto tree = wp::build_action_catalogue({}, td.doc);
  const va::Resource* review = child(tree[0], "word-processor.review");
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->actions.empty());  // no tracked changes: no accept-all, reject-all
  ASSERT_EQ(review->children.size(), 1u);
  const va::Resource& comment = review->children[0];
  EXPECT_EQ(comment.id, "word-processor.comment:" + c);
  // Whitespace in the comment is collapsed first. The result is longer than 48 characters, so its
  // first 45 are kept, up to and including the space after "on and on", and the ellipsis follows.
  // The limit covers only the comment's own text: "Comment by Ann: " comes on top.
  EXPECT_EQ(comment.label, "Comment by Ann: A very long comment text that goes on and on \u2026");
  EXPECT_EQ(action_ids(comment), (Ids{"resolve", "go-to-anchor", "reply"}));
  payload_operation_text_is(comment.actions[1], Op::NavigateTo{p, 0, 5});
  EXPECT_EQ(comment.children.size(), 64u);
  // The first 64 replies are kept, so the last one listed is number 63. Revisions do the opposite
  // and keep the newest.
  EXPECT_EQ(comment.children[63].label, "Reply by Bob: reply 63");
  EXPECT_EQ(comment.children[0].kind, "word_processor.comment-reply");
  EXPECT_TRUE(comment.children[0].actions.empty());

  std::string ins;
  {
    qdoc::DocMut mut(td.doc, td.model, qdoc::IdGen::with_prefix("00", "00000000000000ff"));
    ins = *mut.insert_tracked_change(p, 0, 5, "insertion", "Cy", "");
    // This change has neither the kind "insertion" nor an author, so both fallbacks show up in a
    // single label.
    ASSERT_TRUE(mut.insert_tracked_change(p, 6, 11, "format", "", ""));
  }
  qdoc::testing::commit(td.doc);
  tree = wp::build_action_catalogue({}, td.doc);
  // Assigning the new tree destroyed the old one, so the pointer has to be looked up again, and
  // "comment" above may no longer be read.
  review = child(tree[0], "word-processor.review");
  EXPECT_EQ(action_ids(*review), (Ids{"accept-all", "reject-all"}));
  // No id means every tracked change; the per-change actions below carry the id of their own.
  EXPECT_EQ(payload_action(review->actions[0]), Action(Action::AcceptChanges{std::nullopt}));
  // One comment, listed first, and two changes.
  ASSERT_EQ(review->children.size(), 3u);
  std::vector<std::string> labels = {review->children[1].label, review->children[2].label};
  // Sorting keeps the check free of the order in which the two changes are listed.
  std::sort(labels.begin(), labels.end());
  // Every kind but an insertion reads as a deletion.
  EXPECT_EQ(labels, (Ids{"Deletion by Unknown author", "Insertion by Cy"}));
  const va::Resource* change = child(*review, "word-processor.change:" + ins);
  ASSERT_TRUE(change);
  EXPECT_EQ(payload_action(change->actions.at(0)), Action(Action::AcceptChanges{ins}));
  EXPECT_EQ(payload_action(change->actions.at(1)), Action(Action::RejectChanges{ins}));
}

TEST(ChildCatalogue, RevisionsKeepTheLast64WithTheirHistoryPositions) {
  Environment env;
  DocBuilder b;  // the schema genesis is change 0
  b.paragraph("x");
  commit_now(b, "   ");  // a blank message
  // Each round writes a value, so that its commit has something to record. The rounds make changes
  // 2 to 68, following the genesis and the blank-message change.
  for (int i = 2; i < 69; ++i) {
    b.meta("step", std::to_string(i));
    commit_now(b);
  }
  b.meta("title", "Final");
  TestDoc td = b.build();  // change 69, with the builder's message
  auto history = td.doc.changes();
  // That is the genesis, the blank one, 67 from the loop and the final one: 1 + 1 + 67 + 1 = 70.
  ASSERT_EQ(history.size(), 70u);
  auto revisions = wp::catalogue::revisions_resource(history);
  ASSERT_EQ(revisions.children.size(), 64u);
  const va::Resource& first = revisions.children[0];
  // Of 70 changes the last 64 stay, so the first one shown stands at position 70 - 64 = 6. Its
  // label counts from 1, giving "Revision 7", while the operation carries the position counted
  // from 0. Numbering by place in the shortened list would open the wrong revision.
  EXPECT_EQ(first.id, "word-processor.revision:" + history[6].hash.to_hex());
  EXPECT_EQ(first.label, "Revision 7");
  payload_operation_text_is(first.actions.at(0), Op::ShowRevision{6});
  EXPECT_EQ(revisions.children[63].label, "build the test document");
  EXPECT_EQ(revisions.children[62].label, "Revision 69");
  payload_operation_text_is(revisions.children[63].actions.at(0), Op::ShowRevision{69});

  // A history shorter than the limit is listed whole, which brings the two oldest changes into
  // view.
  auto all = wp::catalogue::revisions_resource(std::span(history).first(2));
  EXPECT_EQ(all.children[0].label, "qdoc: create the document schema");
  EXPECT_EQ(all.children[1].label, "Revision");  // a blank message gives the fallback
}

TEST(ChildCatalogue, StylesBoldToggleDeleteAndFallbackBlocks) {
  Environment env;
  qdoc::testing::BuilderOptions options;
  options.builtin_styles = true;
  DocBuilder b(options);
  b.paragraph("a", {{"style", std::string("memo")}})
      .paragraph("c", {{"style", int64_t{1}}})  // not a text: matches nothing
      .paragraph("d", {{"style", std::string("memo")}})
      .style("memo", {{"bold", std::string("true")}})  // not the boolean: not bold
      .style("gone", {{"bold", true}});
  // The tombstoned style must be missing from the list below, although it was defined like any
  // other.
  EXPECT_TRUE(b.mut().tombstone_style("gone"));
  TestDoc td = b.build();
  const std::string a = td.id(0);
  const std::string d = td.id(2);

  auto tree = wp::build_action_catalogue({}, td.doc);
  const va::Resource* styles = child(tree[0], "word-processor.styles");
  ASSERT_TRUE(styles);
  EXPECT_EQ(styles->label, "Paragraph styles");
  // Built-in styles and the document's own share one list in name order, so "memo" stands between
  // "list" and "quote".
  EXPECT_EQ(child_ids(*styles),
            (Ids{"word-processor.style:body", "word-processor.style:heading1", "word-processor.style:heading2",
                 "word-processor.style:heading3", "word-processor.style:list", "word-processor.style:memo",
                 "word-processor.style:quote"}));
  const va::Resource* heading1 = child(*styles, "word-processor.style:heading1");
  // Built-in styles can be changed but not deleted.
  EXPECT_EQ(action_ids(*heading1), Ids{"toggle-bold"});
  const va::Resource* memo = child(*styles, "word-processor.style:memo");
  EXPECT_EQ(memo->label, "memo");
  EXPECT_EQ(action_ids(*memo), (Ids{"toggle-bold", "delete"}));
  // The stored value is the text "true", not a boolean, so the style counts as not bold and the
  // toggle offers to switch bold on.
  EXPECT_EQ(memo->actions[0].label, "Make bold");
  EXPECT_EQ(payload_action(memo->actions[0]), Action::set_style_property("memo", "bold", wp::AttrValue::boolean(true)));
  // The middle paragraph stores a number as its style, so it belongs to no style and is not handed
  // to the delete.
  EXPECT_EQ(payload_action(memo->actions[1]), Action::delete_style("memo", {a, d}));
  EXPECT_TRUE(memo->actions[1].is_destructive);
  // Bold's two faces: the one offered says what holds.
  EXPECT_EQ(va::state_face(memo->actions[0].contract),
            (va::StateFace{"bold", true, "Remove bold", "memo is not bold"}));
  // Without this flag the loop would pass even if no style offered "Remove bold".
  bool bold = false;
  for (const auto& s : styles->children)
    if (s.actions[0].label == "Remove bold") {
      bold = true;
      EXPECT_EQ(payload_action(s.actions[0]),
                Action::set_style_property(s.label, "bold", wp::AttrValue::boolean(false)));
      EXPECT_EQ(va::state_face(s.actions[0].contract),
                (va::StateFace{"bold", false, "Make bold", s.label + " is already bold"}));
    }
  EXPECT_TRUE(bold) << "a built-in heading style is bold";
}

TEST(ChildCatalogue, ImagesCropInsetLimitsAndReset) {
  Environment env;
  DocBuilder b;
  struct Crop {
    int64_t left, top, right, bottom;
    bool inset;
    bool reset;
  };
  // An inset adds 250 on each side and is offered only while opposite sides together stay within
  // 9000 afterwards. Left 4300 and right 4200 become 4550 + 4450 = 9000, which just fits; with
  // 4201 on the right the sum is 9001 and the action is missing. The fourth row shows the same
  // limit for top and bottom. Reset is offered once there is a crop to undo, and -50 does not
  // count as one.
  const Crop crops[] = {
      {0, 0, 0, 0, true, false},       {4300, 0, 4200, 0, true, true}, {4300, 0, 4201, 0, false, true},
      {0, 4300, 0, 4201, false, true}, {-50, 0, 0, 0, true, false},    {20000, 0, 0, 0, false, true},
  };
  for (const Crop& c : crops) {
    b.image()
        .attr(b.last(), "crop_left", c.left)
        .attr(b.last(), "crop_top", c.top)
        .attr(b.last(), "crop_right", c.right)
        .attr(b.last(), "crop_bottom", c.bottom);
  }
  TestDoc td = b.build();
  const std::vector<std::string>& images = td.body;
  std::vector<va::Resource> children;
  // The images are built directly from the materialized body and appended to the given list,
  // without going through the whole catalogue.
  wp::image_resources(children, td.materialize().body);
  // The loop pairs image i with crop row i, so a different count must stop the test here.
  ASSERT_EQ(children.size(), std::size(crops));
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    const Crop& c = crops[i];
    Ids expected = {"delete"};
    if (c.inset) expected.push_back("crop-inset");
    if (c.reset) expected.push_back("reset-crop");
    expected.insert(expected.end(), {"free-position", "flow-left", "flow-right"});
    EXPECT_EQ(action_ids(children[i]), expected);
    EXPECT_EQ(children[i].id, "word-processor.image:" + images[i]);
    EXPECT_EQ(children[i].label, "Image");
  }
  // Row 1 had 4300, 0, 4200, 0, and each side grows by 250, the uncropped ones too. The payload
  // holds the finished values and not the step, so applying it twice crops no further.
  EXPECT_EQ(payload_action(*children[1].action("crop-inset")), Action::set_image_crop(images[1], 4550, 250, 4450, 250));
  EXPECT_EQ(payload_action(*children[5].action("reset-crop")), Action::set_image_crop(images[5], 0, 0, 0, 0));
  EXPECT_EQ(payload_action(*children[0].action("delete")), Action(Action::RemoveBlocks{{images[0]}}));
  EXPECT_TRUE(children[0].action("delete")->is_destructive);
  EXPECT_EQ(payload_action(*children[0].action("flow-left")),
            Action::set_image_placement(images[0], "paragraph", "left", 0, 0, 0));
  EXPECT_EQ(children[0].action("flow-left")->label, "Wrap text on right");
}

TEST(ChildCatalogue, TablesGridFromCellAttributes) {
  Environment env;
  DocBuilder b;
  // Three rows of two cells. The text in row 2, column 2 has 7 characters but more bytes, which
  // the go-to check below depends on.
  b.paragraph("before").table({{"", ""}, {"", "na\u00efve \U0001F600"}, {"", ""}});
  // No table is created for "t2": it comes into being only because a cell names it. Its row is
  // negative and its column is a text.
  b.block("cell", "", {{"table", std::string("t2")}, {"row", int64_t{-4}}, {"col", std::string("3")}});
  b.block("cell", "", {{"table", int64_t{5}}});  // a table id that is not a text: in no table
  TestDoc td = b.build();
  const std::string t1_id = td.tables.at(0);
  // The body starts with the paragraph at 0. The six cells of the first table follow at 1 to 6,
  // the "t2" cell is 7 and the stray one is 8.
  std::vector<std::string> cells(td.body.begin() + 1, td.body.begin() + 7);
  const std::string stray = td.id(8);

  auto tree = wp::build_action_catalogue({}, td.doc);
  const va::Resource* t1 = child(tree[0], "word-processor.table:" + t1_id);
  const va::Resource* t2 = child(tree[0], "word-processor.table:t2");
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(action_ids(*t1), (Ids{"append-row", "append-column", "delete"}));
  // Appending inserts at an index equal to the current count: 3 for the rows and 2 for the
  // columns.
  EXPECT_EQ(payload_action(t1->actions[0]), Action::edit_table(t1_id, wp::TableEdit::insert_row(3)));
  EXPECT_EQ(payload_action(t1->actions[1]), Action::edit_table(t1_id, wp::TableEdit::insert_column(2)));
  EXPECT_EQ(payload_action(t1->actions[2]), Action::edit_table(t1_id, wp::TableEdit::delete_table()));
  EXPECT_TRUE(t1->actions[2].is_destructive);
  ASSERT_EQ(t1->children.size(), 6u);
  EXPECT_EQ(t1->children[0].label, "Cell 1, 1");
  EXPECT_EQ(t1->children[0].kind, "word_processor.table-cell");
  // Cells are listed row by row, so index 3 is the second row's second cell. Labels count from 1
  // and the edit actions from 0, so "Cell 2, 2" deletes row 1 and column 1.
  EXPECT_EQ(t1->children[3].label, "Cell 2, 2");
  EXPECT_EQ(action_ids(t1->children[3]), (Ids{"delete-row", "delete-column", "go-to"}));
  EXPECT_EQ(payload_action(t1->children[3].actions[0]), Action::edit_table(t1_id, wp::TableEdit::delete_row(1)));
  EXPECT_EQ(payload_action(t1->children[3].actions[1]), Action::edit_table(t1_id, wp::TableEdit::delete_column(1)));
  payload_operation_text_is(t1->children[3].actions[2], Op::NavigateTo{cells[3], 0, 7});  // characters, not bytes
  ASSERT_EQ(t2->children.size(), 1u);
  EXPECT_EQ(t2->children[0].label, "Cell 1, 1");  // a negative or non-integer index counts as 0
  // The row stored as -4 counts as row 0, so the table has one row and the next goes in at 1.
  EXPECT_EQ(payload_action(t2->actions[0]), Action::edit_table("t2", wp::TableEdit::insert_row(1)));
  // Six cells and one: the cell with the numeric table id was added to neither table.
  EXPECT_EQ(t1->children.size() + t2->children.size(), 7u);
  for (const auto& c : t2->children) EXPECT_NE(c.id, "word-processor.cell:" + stray);
}

TEST(ChildCatalogue, SectionsNotesAndBookmarks) {
  Environment env;
  qdoc::testing::BuilderOptions options;
  options.builtin_styles = true;
  DocBuilder b(options);
  // The first heading has spaces around it and a tab inside, and the second has no text at all, so
  // the section labels show both the clean-up and the fallback. The note is empty for the same
  // reason.
  b.heading(1, "  Getting\tstarted ").heading(2, "").note("*", "").bookmark("start", 0);
  TestDoc td = b.build();
  const std::string h1 = td.id(0);
  const std::string h2 = td.id(1);
  auto tree = wp::build_action_catalogue({}, td.doc);

  const va::Resource* s1 = child(tree[0], "word-processor.section:" + h1);
  const va::Resource* s2 = child(tree[0], "word-processor.section:" + h2);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->label, "Getting started");
  EXPECT_EQ(s2->label, "Heading");
  EXPECT_EQ(action_ids(*s1), (Ids{"align-left", "align-center", "align-right"}));
  EXPECT_EQ(payload_action(s1->actions[1]), wp::align_blocks_action({h1}, "center"));

  const va::Resource* notes = child(tree[0], "word-processor.notes");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->children.size(), 1u);
  // The fallback replaces only the note's text; its marker still comes first, so an empty note can
  // be told from others.
  EXPECT_EQ(notes->children[0].label, "*: Empty note");
  EXPECT_TRUE(notes->children[0].actions.empty());
  const va::Resource* bookmarks = child(tree[0], "word-processor.bookmarks");
  ASSERT_TRUE(bookmarks);
  EXPECT_EQ(child_ids(*bookmarks), Ids{"word-processor.bookmark:start"});
  EXPECT_EQ(bookmarks->children[0].label, "start");

  // Children come in the fixed group order.
  Ids order = child_ids(tree[0]);
  // Groups with nothing to show are left out altogether, so selection, search results and review
  // do not appear here. Sections come one for each heading, in document order, directly under the
  // document and not inside a group of their own.
  EXPECT_EQ(order, (Ids{"word-processor.revisions", "word-processor.notes", "word-processor.bookmarks",
                        "word-processor.styles", "word-processor.section:" + h1, "word-processor.section:" + h2}));
}

}  // namespace
