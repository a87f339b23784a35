#pragma once
// WordProcessorAction: the closed vocabulary of edits the word processor's
// rich-text document accepts. An action names its targets by block id, region
// and character offset and carries every value it writes; it holds no
// reference into a document, so it can be encoded, sent and applied to any
// replica.
//
// Variants are plain records (the structs of `variants`, also named
// WordProcessorAction::SpliceText and so on; the index of a variant in
// `Variant` is its number, 0 to 27). Offsets and lengths count characters
// (Unicode scalar values), never bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/word-processor/field_types.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/tagged_variant.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"

namespace word_processor {

// The payload kind of an encoded action.
inline constexpr std::string_view kActionPayloadKind = "word-processor.action";

// The two refusals of apply: the rich-text model does not open over the
// document; a check refused the action.
inline constexpr std::string_view kUnavailableRefusal = "Quillet document is unavailable or has not been initialized";
inline constexpr std::string_view kStaleRefusal =
    "action targets are stale or its arguments are outside Quillet's safe limits";

// The nesting the action reader accepts, counting the outer object.
inline constexpr size_t kActionMaxDepth = 127;

// The family an action belongs to; apply switches on it first.
enum class Family : uint8_t { Text = 0, Formatting = 1, Image = 2, Table = 3, Insertion = 4, Review = 5 };

// The variants, in declaration order (declared outside WordProcessorAction so
// they are complete, with their default values, wherever it is).
namespace variants {
struct SpliceText {
  Region region = Region::Body;
  std::string block;
  uint64_t at = 0;
  uint64_t del = 0;
  std::string ins;
  bool operator==(const SpliceText&) const = default;
};
struct ReplaceSelection {
  Region region = Region::Body;
  std::string start_block;
  uint64_t start = 0;
  std::string end_block;
  uint64_t end = 0;
  std::string ins;
  bool operator==(const ReplaceSelection&) const = default;
};
struct SetMark {
  Region region = Region::Body;
  std::vector<Span> spans;
  std::string name;
  std::optional<MarkValue> value;  // absent removes the mark over the spans
  std::vector<std::string> also_clear;
  bool operator==(const SetMark&) const = default;
};
struct SetParagraphStyle {
  Region region = Region::Body;
  std::vector<std::string> blocks;
  std::string kind;
  std::optional<int64_t> level;
  std::optional<bool> ordered;
  bool operator==(const SetParagraphStyle&) const = default;
};
struct ApplyNamedStyle {
  Region region = Region::Body;
  std::vector<std::string> blocks;
  std::string style;
  std::optional<std::string> kind;
  std::optional<int64_t> level;
  std::optional<bool> ordered;
  bool operator==(const ApplyNamedStyle&) const = default;
};
struct SetBlockAttr {
  Region region = Region::Body;
  std::vector<std::string> blocks;
  std::string key;
  AttrValue value;
  bool operator==(const SetBlockAttr&) const = default;
};
struct SetPageMargins {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;
  bool operator==(const SetPageMargins&) const = default;
};
struct SetStyleProperty {
  std::string style;
  std::string key;
  AttrValue value;
  bool operator==(const SetStyleProperty&) const = default;
};
struct DeleteStyle {
  std::string style;
  std::vector<std::string> fallback_blocks;
  bool operator==(const DeleteStyle&) const = default;
};
struct SetImageCrop {
  std::string block;
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  bool operator==(const SetImageCrop&) const = default;
};
struct SetImageSize {
  std::string block;
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const SetImageSize&) const = default;
};
struct SetImagePlacement {
  std::string block;
  std::string anchor;
  std::string wrap;
  int64_t x = 0;
  int64_t y = 0;
  int64_t page = 0;
  bool operator==(const SetImagePlacement&) const = default;
};
struct InsertTable {
  std::string after;
  uint64_t rows = 0;
  uint64_t cols = 0;
  bool operator==(const InsertTable&) const = default;
};
struct EditTable {
  std::string table;
  TableEdit edit;
  bool operator==(const EditTable&) const = default;
};
struct InsertImage {
  std::string block;
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  bool operator==(const InsertImage&) const = default;
};
struct InsertPageBreak {
  Region region = Region::Body;
  std::string block;
  uint64_t at = 0;
  bool operator==(const InsertPageBreak&) const = default;
};
struct SplitBlock {
  Region region = Region::Body;
  std::string block;
  uint64_t at = 0;
  std::string kind;
  std::optional<bool> ordered;
  bool operator==(const SplitBlock&) const = default;
};
struct InsertField {
  Region region = Region::Body;
  std::string block;
  uint64_t at = 0;
  std::string field;
  bool operator==(const InsertField&) const = default;
};
struct GenerateToc {
  std::vector<TocTarget> entries;
  bool operator==(const GenerateToc&) const = default;
};
struct PasteFragment {
  Region region = Region::Body;
  std::string start_block;
  uint64_t start = 0;
  std::string end_block;
  uint64_t end = 0;
  std::vector<ClipBlock> blocks;
  bool adopt_first_style = false;
  bool operator==(const PasteFragment&) const = default;
};
struct InsertParagraph {
  std::string after;
  std::string text;
  bool operator==(const InsertParagraph&) const = default;
};
struct RemoveBlocks {
  std::vector<std::string> blocks;
  bool operator==(const RemoveBlocks&) const = default;
};
struct ReplaceBody {
  std::string markdown;
  bool operator==(const ReplaceBody&) const = default;
};
struct AcceptChanges {
  std::optional<std::string> id;  // absent: every change
  bool operator==(const AcceptChanges&) const = default;
};
struct RejectChanges {
  std::optional<std::string> id;  // absent: every change
  bool operator==(const RejectChanges&) const = default;
};
struct ResolveComment {
  std::string id;
  bool operator==(const ResolveComment&) const = default;
};
struct AddComment {
  std::string block;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string author;
  std::string date;
  std::string text;
  bool operator==(const AddComment&) const = default;
};
struct ReplyToComment {
  std::string comment;
  std::string author;
  std::string date;
  std::string text;
  bool operator==(const ReplyToComment&) const = default;
};
}  // namespace variants

using WordProcessorActionVariant =
    std::variant<variants::SpliceText, variants::ReplaceSelection, variants::SetMark, variants::SetParagraphStyle,
                 variants::ApplyNamedStyle, variants::SetBlockAttr, variants::SetPageMargins,
                 variants::SetStyleProperty, variants::DeleteStyle, variants::SetImageCrop, variants::SetImageSize,
                 variants::SetImagePlacement, variants::InsertTable, variants::EditTable, variants::InsertImage,
                 variants::InsertPageBreak, variants::SplitBlock, variants::InsertField, variants::GenerateToc,
                 variants::PasteFragment, variants::InsertParagraph, variants::RemoveBlocks, variants::ReplaceBody,
                 variants::AcceptChanges, variants::RejectChanges, variants::ResolveComment, variants::AddComment,
                 variants::ReplyToComment>;

// Each variant's family, beside the list: apply switches on it first, then
// each family's check and edit visit the family's own variants, and a variant
// without its family, its check or its edit does not compile.
template <class V>
struct FamilyOf;
#define WP_FAMILY(V, F)                        \
  template <>                                  \
  struct FamilyOf<variants::V> {               \
    static constexpr Family value = Family::F; \
  };
WP_FAMILY(SpliceText, Text)
WP_FAMILY(ReplaceSelection, Text)
WP_FAMILY(SetMark, Text)
WP_FAMILY(SetParagraphStyle, Formatting)
WP_FAMILY(ApplyNamedStyle, Formatting)
WP_FAMILY(SetBlockAttr, Formatting)
WP_FAMILY(SetPageMargins, Formatting)
WP_FAMILY(SetStyleProperty, Formatting)
WP_FAMILY(DeleteStyle, Formatting)
WP_FAMILY(SetImageCrop, Image)
WP_FAMILY(SetImageSize, Image)
WP_FAMILY(SetImagePlacement, Image)
WP_FAMILY(InsertTable, Table)
WP_FAMILY(EditTable, Table)
WP_FAMILY(InsertImage, Image)
WP_FAMILY(InsertPageBreak, Insertion)
WP_FAMILY(SplitBlock, Insertion)
WP_FAMILY(InsertField, Insertion)
WP_FAMILY(GenerateToc, Insertion)
WP_FAMILY(PasteFragment, Text)
WP_FAMILY(InsertParagraph, Text)
WP_FAMILY(RemoveBlocks, Text)
WP_FAMILY(ReplaceBody, Text)
WP_FAMILY(AcceptChanges, Review)
WP_FAMILY(RejectChanges, Review)
WP_FAMILY(ResolveComment, Review)
WP_FAMILY(AddComment, Review)
WP_FAMILY(ReplyToComment, Review)
#undef WP_FAMILY

class WordProcessorAction : public vesk::TaggedVariant<WordProcessorActionVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using SpliceText = variants::SpliceText;
  using ReplaceSelection = variants::ReplaceSelection;
  using SetMark = variants::SetMark;
  using SetParagraphStyle = variants::SetParagraphStyle;
  using ApplyNamedStyle = variants::ApplyNamedStyle;
  using SetBlockAttr = variants::SetBlockAttr;
  using SetPageMargins = variants::SetPageMargins;
  using SetStyleProperty = variants::SetStyleProperty;
  using DeleteStyle = variants::DeleteStyle;
  using SetImageCrop = variants::SetImageCrop;
  using SetImageSize = variants::SetImageSize;
  using SetImagePlacement = variants::SetImagePlacement;
  using InsertTable = variants::InsertTable;
  using EditTable = variants::EditTable;
  using InsertImage = variants::InsertImage;
  using InsertPageBreak = variants::InsertPageBreak;
  using SplitBlock = variants::SplitBlock;
  using InsertField = variants::InsertField;
  using GenerateToc = variants::GenerateToc;
  using PasteFragment = variants::PasteFragment;
  using InsertParagraph = variants::InsertParagraph;
  using RemoveBlocks = variants::RemoveBlocks;
  using ReplaceBody = variants::ReplaceBody;
  using AcceptChanges = variants::AcceptChanges;
  using RejectChanges = variants::RejectChanges;
  using ResolveComment = variants::ResolveComment;
  using AddComment = variants::AddComment;
  using ReplyToComment = variants::ReplyToComment;

  // The variant's name as the JSON form and the debug text spell it.
  std::string_view name() const;
  Family family() const;

  // ---- JSON (payload kind "word-processor.action") ----
  // One compact object: {"Variant":{fields in declaration order}}; an absent
  // optional is null. Never fails.
  std::string to_json() const;
  void write_json(std::string& out) const;
  // One action from payload bytes: the object form or the array form of the
  // variant's fields, unknown members skipped, a member given twice refused,
  // at most kActionMaxDepth levels; only white space may follow.
  static vesk::Result<WordProcessorAction> from_json(std::string_view text);
  static vesk::Result<WordProcessorAction> from_json(std::span<const uint8_t> bytes);

  // The one-line debug form: `InsertTable { after: "b7", rows: 2, cols: 2 }`.
  std::string debug_text() const;
  // What the action framework may ask of a decoded action; always no.
  bool query_flag() const { return false; }

  // ---- apply ----
  // Carries the action out on the word processor's document inside `doc`'s
  // open transaction; never commits. Refuses with ActionError::Refused and
  // one of the two sentences below; a refusal leaves the document and its
  // open transaction as they were.
  vesk_actions::ActionStatus apply(crdt::Document& doc) const;
  // The same, judged against a live tree that the caller keeps up to date
  // with `doc` (its last update saw the document as it is now): the check
  // reads that tree instead of materialising the document, and the ids are
  // drawn against the prefixes it keeps. What it does is the same.
  vesk_actions::ActionStatus apply(crdt::Document& doc, const qdoc::model::LiveTree& reading) const;

  // ---- constructors the agent and the catalogue use ----
  // `at` = start, `del` = end - start (0 when end < start).
  static WordProcessorAction splice_text(Region region, std::string block, uint64_t start, uint64_t end,
                                         std::string ins);
  static WordProcessorAction replace_selection(Region region, std::string start_block, uint64_t start,
                                               std::string end_block, uint64_t end, std::string ins);
  static WordProcessorAction set_mark(Region region, std::vector<Span> spans, std::string name,
                                      std::optional<MarkValue> value, std::vector<std::string> also_clear);
  static WordProcessorAction set_paragraph_style(Region region, std::vector<std::string> blocks, std::string kind,
                                                 std::optional<int64_t> level, std::optional<bool> ordered);
  static WordProcessorAction set_block_attr(Region region, std::vector<std::string> blocks, std::string key,
                                            AttrValue value);
  static WordProcessorAction set_style_property(std::string style, std::string key, AttrValue value);
  static WordProcessorAction delete_style(std::string style, std::vector<std::string> fallback_blocks);
  static WordProcessorAction set_image_crop(std::string block, int64_t left, int64_t top, int64_t right,
                                            int64_t bottom);
  static WordProcessorAction set_image_placement(std::string block, std::string anchor, std::string wrap, int64_t x,
                                                 int64_t y, int64_t page);
  static WordProcessorAction insert_table(std::string after, uint64_t rows, uint64_t cols);
  static WordProcessorAction edit_table(std::string table, TableEdit edit);
  static WordProcessorAction insert_image(std::string block, uint64_t at, std::vector<uint8_t> bytes,
                                          std::optional<int64_t> width, std::optional<int64_t> height);
  // Region Body.
  static WordProcessorAction insert_page_break(std::string block, uint64_t at);
  static WordProcessorAction insert_paragraph(std::string after, std::string text);
  static WordProcessorAction add_comment(std::string block, uint64_t start, uint64_t end, std::string author,
                                         std::string date, std::string text);
  static WordProcessorAction reply_to_comment(std::string comment, std::string author, std::string date,
                                              std::string text);

  bool operator==(const WordProcessorAction&) const = default;
};

// The 28 variant names in declaration order.
std::span<const std::string_view> action_variant_names();

// A SetMark "link" over the spans: the target trimmed of surrounding White_Space
// as a Str value, nothing else cleared.
WordProcessorAction set_hyperlink_action(Region region, std::vector<Span> spans, std::string_view target);
// A SetBlockAttr "align" in the body with the alignment as a Str value.
WordProcessorAction align_blocks_action(std::vector<std::string> blocks, std::string alignment);

// The short description of a step that activity records, logs and run steps
// share: "splice text (+{ins characters} -{del})", "set style {kind}",
// "insert table {rows}x{cols}", "insert paragraph", "remove {n} block(s)",
// and the debug form for every other variant. Call it qualified,
// `word_processor::describe_step`; it lives in a nested namespace reached
// through a using-directive so that argument-dependent lookup does not find
// it beside a caller's own function of that name.
namespace steps {
std::string describe_step(const WordProcessorAction& action);
}  // namespace steps
using namespace steps;

}  // namespace word_processor
