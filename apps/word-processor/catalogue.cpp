/*
 * Builds the tree of actions and child resources offered for one view of a document, under a
 * single root resource. Entries that need only the view are added first; the document is then
 * opened and materialized, and the entries that follow are added only if both succeed. Actions
 * whose input is already complete are encoded on the spot, while those waiting for text or a
 * content hash carry a decoder that holds copies of the ids and offsets. The tree is thus a
 * snapshot, to be built again when the view or the document changes.
 */
#include "apps/word-processor/catalogue.hpp"

#include <utility>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/args.hpp"
#include "apps/word-processor/operation.hpp"
#include "apps/word-processor/specs.hpp"

namespace word_processor {

namespace va = vesk_actions;
using Op = WordProcessorOperation;

namespace {

// Shared by open, save and save-as, which differ only in id, label and the operation the decoder
// encodes. The payload kind given to the spec must be the one derive_file_operation encodes under,
// since the spec checks it.
va::ActionSpec file_operation(std::string id, std::string label, FileOperation which) {
  std::vector<va::ActionParam> params = {
      va::ActionParam::text("path", "Direct filesystem path; omit to open the system file picker", false)};
  va::ActionSpec spec =
      word_processor_args_spec(std::move(id), std::move(label), "path (omit to use the system file picker)",
                               va::EffectClass::ApplicationOperation, std::move(params),
                               std::string(kOperationPayloadKind), derive_file_operation(which));
  // These calls change `spec` in place, and their result is dropped. They apply to all three file
  // operations, opening included.
  make_destructive(spec).execution(va::ExecutionMode::background(false)).returns(va::ResultKind::job());
  return spec;
}

// The view is not passed in, so these entries are offered whatever is selected. The file
// operations decode a path when invoked; the others carry a finished operation, and the toggles
// hold no on or off state.
void add_file_and_view_operations(va::Resource& doc) {
  doc.with_action(file_operation("open", "Open document", FileOperation::Open))
      .with_action(file_operation("save", "Save document", FileOperation::Save))
      .with_action(file_operation("save-as", "Save document as", FileOperation::SaveAs));

  doc.with_action(word_processor_operation_spec("find", "Find in document", Op::Find{}))
      .with_action(word_processor_operation_spec("zoom-in", "Zoom in", Op::ZoomIn{}))
      .with_action(word_processor_operation_spec("zoom-out", "Zoom out", Op::ZoomOut{}))
      .with_action(word_processor_operation_spec("zoom-reset", "Reset zoom to 100%", Op::ZoomReset{}))
      .with_action(word_processor_operation_spec("spellcheck", "Toggle spellcheck", Op::ToggleSpellcheck{}))
      .with_action(word_processor_operation_spec("markup", "Toggle review markup", Op::ToggleMarkup{}))
      .with_action(word_processor_operation_spec("styles", "Toggle styles panel", Op::ToggleStyles{}))
      .with_action(word_processor_operation_spec("ruler", "Toggle ruler", Op::ToggleRuler{}))
      .with_action(word_processor_operation_spec("outline", "Toggle outline", Op::ToggleOutline{}))
      .with_action(word_processor_operation_spec("history", "Toggle history", Op::ToggleHistory{}));
}

// The document resource as the catalogue's one tree. A braced list would copy
// the whole tree out of its initializer list; this moves it.
std::vector<va::Resource> only(va::Resource res) {
  std::vector<va::Resource> out;
  out.push_back(std::move(res));
  return out;
}

// add_comment takes one block id and no region, so the selection has to lie within a single block
// of the body. The strict comparison also rules out a bare caret: offsets 4 to 4 fail, 4 to 5
// pass.
bool can_comment_on(const WordProcessorView& view) {
  const auto& s = view.selection;
  return s && view.region == Region::Body && s->start_block == s->end_block && s->start < s->end;
}

}  // namespace

std::vector<va::Resource> build_action_catalogue(const WordProcessorView& view, const crdt::Document& doc) {
  va::Resource res =
      new_word_processor_resource(std::string(kDocumentResourceId), "word_processor.document", "Document");
  add_file_and_view_operations(res);

  // Needs only the caret's block id, so it is offered even when the document cannot be read. The
  // size is fixed at 2 by 2.
  res.with_action(word_processor_action_spec("insert-table", "Insert table",
                                             WordProcessorAction::insert_table(view.caret_block, 2, 2)));

  // The link mark is laid over the spans, not the selection, so the spans decide whether there is
  // anything to link.
  if (!view.spans.empty()) {
    res.with_action(word_processor_args_spec(
        "set-hyperlink", "Add or change hyperlink", "Web URL (https://\u2026 or mailto:\u2026) or #bookmark",
        va::EffectClass::DocumentEdit,
        {va::ActionParam::text("target", "A safe external URL, mail address, or document-local #bookmark target",
                               true)},
        std::nullopt, derive_set_hyperlink(view.spans, view.region)));
  }

  // Unlike a comment, a replacement may cross blocks and lie in any region, so a selection being
  // present is the only condition.
  if (const auto& sel = view.selection) {
    res.with_action(word_processor_args_spec(
        "replace-selection", "Replace selection", "Replacement text for the selected document range",
        va::EffectClass::DocumentEdit,
        {va::ActionParam::text("text", "Text that replaces the current selection (empty deletes it)", true)},
        std::nullopt, derive_replace_selection(view.region, sel->start_block, sel->start, sel->end_block, sel->end)));
    res.with_child(catalogue::selection_resource(*sel, view.region));
  }

  // The test has already established that a selection exists, so it can be dereferenced below.
  // Passing the start block alone is enough, as the end block is the same one.
  if (can_comment_on(view)) {
    const ViewSelection& sel = *view.selection;
    res.with_action(word_processor_args_spec(
        "add-comment", "Add comment", "Comment text and author for the selected text", va::EffectClass::DocumentEdit,
        {va::ActionParam::text("author", "Comment author", true), va::ActionParam::text("text", "Comment text", true),
         va::ActionParam::text("date", "ISO-8601 comment date", false)},
        std::nullopt, derive_add_comment(sel.start_block, sel.start, sel.end)));
  }

  // Everything below reads the document's content.
  auto model = qdoc::model::open(doc);
  // On failure here or at the next step, the caller still gets the tree built so far, with the
  // file and view operations in it, instead of an empty list.
  if (!model) return only(std::move(res));
  auto materialized = qdoc::model::materialize(doc, *model);
  if (!materialized) return only(std::move(res));
  const qdoc::model::Materialized& m = *materialized;

  // The hits come from the view, but their resource also needs the materialized body, so this has
  // to wait until here.
  if (!view.search_hits.empty()) res.with_child(catalogue::search_results_resource(view.search_hits, m.body));

  const std::string description = "Image content produced by the preceding action";
  // The caret is captured now and the hash arrives at invocation, so the image goes to where the
  // caret was when the tree was built.
  res.with_action(
      word_processor_content_spec("place-image", "Place image", description, "content hash",
                                  derive_place_image(view.caret_block, view.caret_offset))
          .with_explanation_str("Place the single content result of the immediately preceding action at the caret")
          .reversible(true));

  res.with_action(
      word_processor_action_spec("insert-page-break", "Insert page break",
                                 WordProcessorAction::insert_page_break(view.caret_block, view.caret_offset)));

  // Each alignment becomes a ready action over the same blocks of the view, so a new row in the
  // table is enough to offer another one.
  for (const catalogue::Alignment& a : catalogue::kAlignments)
    res.with_action(word_processor_action_spec(a.id, a.label, align_blocks_action(view.blocks, a.value)));

  // Comments and tracked changes share one child, so either of them alone is enough to add it.
  if (!m.comments.empty() || !m.changes.empty()) res.with_child(catalogue::review_resource(m));
  // The end of the committed history, read without touching the open transaction.
  std::vector<crdt::ChangeInfo> tail = doc.last_changes(kMaxRevisions);
  // The second argument is the number of changes before the tail: with 120 changes and 50 in the
  // tail it is 70. The subtraction relies on the tail never being longer than the whole history.
  if (!tail.empty()) res.with_child(catalogue::revisions_resource(tail, doc.change_count() - tail.size()));
  if (!m.notes.empty()) res.with_child(catalogue::notes_resource(m.notes));
  if (!m.bookmarks.empty()) res.with_child(catalogue::bookmarks_resource(m.bookmarks));
  if (!m.styles.empty()) res.with_child(catalogue::styles_resource(m));
  // One child per image and per heading (tables make room for theirs), so
  // the children are not moved again as they come.
  const catalogue::BodyBlocks blocks = catalogue::body_blocks(m.body);
  res.children.reserve(res.children.size() + blocks.images.size() + blocks.headings.size());
  // These three calls append straight to the root's children, so their order is the order in the
  // tree: images, tables, then sections, after the children added above.
  image_resources(res.children, blocks.images);
  catalogue::table_resources(res.children, blocks.cells);
  catalogue::section_resources(res.children, blocks.headings);

  return only(std::move(res));
}

}  // namespace word_processor
