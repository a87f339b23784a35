#pragma once
// The word processor's catalogue: for one view and one replica's document,
// the resources and actions the agent may offer to its planners.
//
// The result is always one resource, the document ("word-processor.document"),
// whose actions are the file and view commands, the edits at the caret and
// on the view's blocks, and whose children are the things a person can point
// at: the selection, search results, review (comments with their replies,
// tracked changes), revisions, notes, bookmarks, styles, and one resource per
// image, table (with its cells) and heading.
//
// It is a pure function of its inputs: it keeps nothing, never writes to the
// document (the history is read without touching the open transaction), and
// builds the same tree for the same inputs. Actions capture copies of what
// they need from the view. Over a document that is not a rich-text document
// it still offers the file and view commands, "insert-table", the selection's
// actions and its child, and nothing that needs the document's content.

#include <span>
#include <vector>

#include "apps/word-processor/view.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"

namespace word_processor {

inline constexpr std::string_view kDocumentResourceId = "word-processor.document";

// The most search hits, revisions and replies per comment the catalogue shows.
inline constexpr size_t kMaxSearchHits = 64;
inline constexpr size_t kMaxRevisions = 64;
inline constexpr size_t kMaxRepliesPerComment = 64;

std::vector<vesk_actions::Resource> build_action_catalogue(const WordProcessorView& view, const crdt::Document& doc);

// ---- the child groups, in the order the document resource takes them ----
namespace catalogue {

// The alignment actions, each with the value it sets: the document's act on
// the blocks of the view, a section's on its heading, and a section offers
// the first kSectionAlignments of them (no "justify").
struct Alignment {
  const char* id;
  const char* label;
  const char* value;
};
inline constexpr Alignment kAlignments[] = {{"align-left", "Align left", "left"},
                                            {"align-center", "Align centre", "center"},
                                            {"align-right", "Align right", "right"},
                                            {"align-justify", "Justify", "justify"}};
inline constexpr size_t kSectionAlignments = 3;

// "word-processor.selection:{start_block}:{start}:{end_block}:{end}" with "replace".
vesk_actions::Resource selection_resource(const ViewSelection& selection, Region region);
// One child per distinct hit (at most kMaxSearchHits); the text of a hit is
// read from the body block it names.
vesk_actions::Resource search_results_resource(std::span<const Span> hits, const std::vector<qdoc::model::Block>& body);
// Comments (with their first replies) then tracked changes; "accept-all" and
// "reject-all" when there are changes.
vesk_actions::Resource review_resource(const qdoc::model::Materialized& doc);
// The last kMaxRevisions changes of the history, oldest first; each shows its
// position in the whole history.
vesk_actions::Resource revisions_resource(std::span<const crdt::ChangeInfo> history);
// The same from the end of the history only: `tail` holds its last changes,
// the first of them at position `first` of the whole history.
vesk_actions::Resource revisions_resource(std::span<const crdt::ChangeInfo> tail, size_t first);
vesk_actions::Resource notes_resource(const std::vector<qdoc::model::Note>& notes);
vesk_actions::Resource bookmarks_resource(const std::vector<qdoc::model::Bookmark>& bookmarks);
vesk_actions::Resource styles_resource(const qdoc::model::Materialized& doc);
// One table per table id of the body's cells, in order of first appearance.
void table_resources(std::vector<vesk_actions::Resource>& children, const std::vector<qdoc::model::Block>& body);
// One section per heading of the body.
void section_resources(std::vector<vesk_actions::Resource>& children, const std::vector<qdoc::model::Block>& body);

// The body's blocks that have children of their own, each kind in body
// order, found in one pass: a large body does not fit in the cache, and a
// pass per kind would read every block again.
struct BodyBlocks {
  std::vector<const qdoc::model::Block*> headings;
  std::vector<const qdoc::model::Block*> images;
  std::vector<const qdoc::model::Block*> cells;
};
BodyBlocks body_blocks(const std::vector<qdoc::model::Block>& body);
// The same from the blocks of that kind, in body order.
void table_resources(std::vector<vesk_actions::Resource>& children, std::span<const qdoc::model::Block* const> cells);
void section_resources(std::vector<vesk_actions::Resource>& children,
                       std::span<const qdoc::model::Block* const> headings);

}  // namespace catalogue

// One image resource per body block of kind "image", in block order.
void image_resources(std::vector<vesk_actions::Resource>& children, const std::vector<qdoc::model::Block>& body);
void image_resources(std::vector<vesk_actions::Resource>& children, std::span<const qdoc::model::Block* const> images);
// One comment resource per comment, in the document's comment order.
void comment_resources(const std::vector<qdoc::model::Comment>& comments,
                       std::vector<vesk_actions::Resource>& children);

}  // namespace word_processor
