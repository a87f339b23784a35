// The JSON form and the debug text of WordProcessorAction and its field
// types: their field tables, names and error texts over the record toolkit
// (runtime/base/json_record.hpp). Reading walks the pull reader's tokens
// directly, so the bytes of an InsertImage are read number by number into the
// vector and never held as a JSON tree.

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "apps/word-processor/action.hpp"
#include "runtime/base/json_record.hpp"

namespace word_processor {

using vesk::Result;
using vesk::Status;
using vesk::json::Carries;
using vesk::json::Codec;
using vesk::json::Reader;
using Action = WordProcessorAction;

namespace {

// The word processor's texts: a short array reports the first field it lacks,
// a missing field does not name its record, and an enumeration that is no
// string or object, or an empty object, is "expected value".
constexpr vesk::json::RecordTexts kRecordTexts{.short_array = vesk::json::ShortArray::FirstMissing};
// Shared by the four value enumerations read below: Region, MarkValue, AttrValue and TableEdit.
// Both hooks ignore their string argument, so the error does not say which enumeration was
// expected. Hooks not named here stay at their defaults.
constexpr vesk::json::EnumTexts kEnumTexts{
    .not_enum = [](Reader& r, std::string_view) { return r.error("expected value"); },
    .empty_object = [](Reader& r, std::string_view) { return r.error("expected value"); },
};
// Used only for the outermost object of an action; enumerations nested in its fields report
// through kEnumTexts instead. The not_enum hook is left at its default here, so the two tables
// differ in more than the added hook and cannot be merged without changing error texts.
constexpr vesk::json::EnumTexts kActionTexts{
    .unit_of_carrying =
        [](Reader& r, std::string_view, std::string_view name, Carries) {
          // Every action variant is a struct, so the Carries argument makes no difference and one
          // sentence serves all of them. A payload of just "InsertTable", with no fields, ends in
          // "expected struct variant WordProcessorAction::InsertTable".
          return r.error(
              fmt::format("invalid type: unit variant, expected struct variant WordProcessorAction::{}", name));
        },
    .empty_object = [](Reader& r, std::string_view) { return r.error("expected value"); },
};

// Indexed by the numeric value of Region in region_name, so the order must follow the enumerators.
// The same strings are the JSON spelling, so changing one makes payloads already written with it
// unreadable.
constexpr std::string_view kRegionNames[] = {"Body", "Header", "Footer"};
// Entry i names alternative i of the variant inside MarkValue, so the alternative at index 2 is
// tagged "Str". Reading, writing and the debug text all take this one list; if its order and that
// of the alternatives part ways, values are labelled with the wrong type.
constexpr std::string_view kMarkValueNames[] = {"Bool", "Int", "Str"};
// Float sits between Int and Str, which puts Str at index 3 here but at 2 in the MarkValue list.
// The two lists therefore cannot stand in for each other.
constexpr std::string_view kAttrValueNames[] = {"Bool", "Int", "Float", "Str"};

}  // namespace

// ---------------------------------------------------------------------------
// The value types' hooks, found beside them by the toolkit's codecs.

VESK_JSON_RECORD_HOOKS(Region)
VESK_JSON_RECORD_HOOKS(Span)
VESK_JSON_RECORD_HOOKS(MarkValue)
VESK_JSON_RECORD_HOOKS(MarkSpan)
VESK_JSON_RECORD_HOOKS(ClipBlock)
VESK_JSON_RECORD_HOOKS(TocTarget)
VESK_JSON_RECORD_HOOKS(TableEdit)
VESK_JSON_RECORD_HOOKS(AttrValue)

VESK_JSON_FIELDS(Span, "Span", "struct Span", kRecordTexts, VESK_FIELD(Span, block, Required),
                 VESK_FIELD(Span, start, Required), VESK_FIELD(Span, end, Required))
VESK_JSON_FIELDS(MarkSpan, "MarkSpan", "struct MarkSpan", kRecordTexts, VESK_FIELD(MarkSpan, start, Required),
                 VESK_FIELD(MarkSpan, end, Required), VESK_FIELD(MarkSpan, name, Required),
                 VESK_FIELD(MarkSpan, value, Required))
VESK_JSON_FIELDS(ClipBlock, "ClipBlock", "struct ClipBlock", kRecordTexts, VESK_FIELD(ClipBlock, kind, Required),
                 VESK_FIELD(ClipBlock, text, Required), VESK_FIELD(ClipBlock, marks, Required),
                 VESK_FIELD(ClipBlock, level, Optional), VESK_FIELD(ClipBlock, ordered, Optional),
                 VESK_FIELD(ClipBlock, align, Optional))
VESK_JSON_FIELDS(TocTarget, "TocTarget", "struct TocTarget", kRecordTexts, VESK_FIELD(TocTarget, heading, Required),
                 VESK_FIELD(TocTarget, level, Required), VESK_FIELD(TocTarget, text, Required),
                 VESK_FIELD(TocTarget, page, Optional))

VESK_JSON_RECORD_CODEC(Span)
VESK_JSON_RECORD_CODEC(MarkSpan)
VESK_JSON_RECORD_CODEC(ClipBlock)
VESK_JSON_RECORD_CODEC(TocTarget)

namespace table_edit {
// The second argument of each table is the tag of that edit, as in {"InsertRow":{"at":2}}. This is
// why the TableEdit functions below pass no name list, unlike those of MarkValue and AttrValue.
// The inserting edits call their position "at", while the deleting ones say "row" or "column", and
// each is required.
VESK_JSON_FIELDS(TableEdit::InsertRow, "InsertRow", "struct variant TableEdit::InsertRow", kRecordTexts,
                 VESK_FIELD(TableEdit::InsertRow, at, Required))
VESK_JSON_FIELDS(TableEdit::InsertColumn, "InsertColumn", "struct variant TableEdit::InsertColumn", kRecordTexts,
                 VESK_FIELD(TableEdit::InsertColumn, at, Required))
VESK_JSON_FIELDS(TableEdit::DeleteRow, "DeleteRow", "struct variant TableEdit::DeleteRow", kRecordTexts,
                 VESK_FIELD(TableEdit::DeleteRow, row, Required))
VESK_JSON_FIELDS(TableEdit::DeleteColumn, "DeleteColumn", "struct variant TableEdit::DeleteColumn", kRecordTexts,
                 VESK_FIELD(TableEdit::DeleteColumn, column, Required))
}  // namespace table_edit

// A region has no fields, so it travels as a bare string such as "Header" and not as a tagged
// object. The function region_name fills both name arguments, which keeps the spellings the codec
// produces the same.
VESK_JSON_UNIT_ENUM_CODEC(Region, kEnumTexts, "enum Region", kRegionNames, region_name, region_name)

Status json_read(Reader& r, MarkValue& out) {
  // The tag selects which alternative of out.v is filled, so {"Int":3} gives the alternative at
  // index 1. An unsuitable value comes back as an error Status, worded by kEnumTexts where that
  // table has a hook.
  return vesk::json::read_tagged_variant(r, kEnumTexts, "enum MarkValue", out.v, kMarkValueNames);
}
// Must use the same name list as the reader above, or written values would not read back as the
// same alternative.
void json_write(std::string& out, const MarkValue& v) { vesk::json::write_tagged_variant(out, v.v, kMarkValueNames); }
void json_show(std::string& out, const MarkValue& v) { vesk::json::show_variant(out, v.v, kMarkValueNames); }

Status json_read(Reader& r, AttrValue& out) {
  // The tag decides between Int and Float, not the way the number is spelled, so an attribute
  // keeps its type across a round trip.
  return vesk::json::read_tagged_variant(r, kEnumTexts, "enum AttrValue", out.v, kAttrValueNames);
}
void json_write(std::string& out, const AttrValue& v) { vesk::json::write_tagged_variant(out, v.v, kAttrValueNames); }
void json_show(std::string& out, const AttrValue& v) { vesk::json::show_variant(out, v.v, kAttrValueNames); }

Status json_read(Reader& r, TableEdit& out) {
  // No name list is passed: the alternatives are structs and their tags come from the tables in
  // table_edit.
  return vesk::json::read_tagged_variant(r, kEnumTexts, "enum TableEdit", out.v);
}
void json_write(std::string& out, const TableEdit& v) { vesk::json::write_tagged_variant(out, v.v); }
void json_show(std::string& out, const TableEdit& v) { vesk::json::show_variant(out, v.v); }

// ---------------------------------------------------------------------------
// The action's variants, beside them.

namespace variants {

using A = Action;
// The variant's identifier is turned into text twice, once as the JSON tag and once inside the
// error wording. Renaming one of the structs therefore changes the encoded form, and payloads
// written under the former name stop being readable. The fields must be listed in declaration
// order, since the array form identifies them by position alone.
#define WP_VARIANT(V, ...) \
  VESK_JSON_FIELDS(A::V, #V, "struct variant WordProcessorAction::" #V, kRecordTexts, __VA_ARGS__)

// Required refuses a payload that lacks the field, Optional leaves it empty, and Default falls
// back to the default value. Most variants with a region demand it, but SetParagraphStyle,
// ApplyNamedStyle and InsertPageBreak may omit it and then mean the body; SetMark may likewise
// omit also_clear, which clears nothing more. Tightening one of these to Required would refuse
// payloads that are accepted today.
WP_VARIANT(SpliceText, VESK_FIELD(A::SpliceText, region, Required), VESK_FIELD(A::SpliceText, block, Required),
           VESK_FIELD(A::SpliceText, at, Required), VESK_FIELD(A::SpliceText, del, Required),
           VESK_FIELD(A::SpliceText, ins, Required))
WP_VARIANT(ReplaceSelection, VESK_FIELD(A::ReplaceSelection, region, Required),
           VESK_FIELD(A::ReplaceSelection, start_block, Required), VESK_FIELD(A::ReplaceSelection, start, Required),
           VESK_FIELD(A::ReplaceSelection, end_block, Required), VESK_FIELD(A::ReplaceSelection, end, Required),
           VESK_FIELD(A::ReplaceSelection, ins, Required))
WP_VARIANT(SetMark, VESK_FIELD(A::SetMark, region, Required), VESK_FIELD(A::SetMark, spans, Required),
           VESK_FIELD(A::SetMark, name, Required), VESK_FIELD(A::SetMark, value, Optional),
           VESK_FIELD(A::SetMark, also_clear, Default))
WP_VARIANT(SetParagraphStyle, VESK_FIELD(A::SetParagraphStyle, region, Default),
           VESK_FIELD(A::SetParagraphStyle, blocks, Required), VESK_FIELD(A::SetParagraphStyle, kind, Required),
           VESK_FIELD(A::SetParagraphStyle, level, Optional), VESK_FIELD(A::SetParagraphStyle, ordered, Optional))
WP_VARIANT(ApplyNamedStyle, VESK_FIELD(A::ApplyNamedStyle, region, Default),
           VESK_FIELD(A::ApplyNamedStyle, blocks, Required), VESK_FIELD(A::ApplyNamedStyle, style, Required),
           VESK_FIELD(A::ApplyNamedStyle, kind, Optional), VESK_FIELD(A::ApplyNamedStyle, level, Optional),
           VESK_FIELD(A::ApplyNamedStyle, ordered, Optional))
WP_VARIANT(SetBlockAttr, VESK_FIELD(A::SetBlockAttr, region, Required), VESK_FIELD(A::SetBlockAttr, blocks, Required),
           VESK_FIELD(A::SetBlockAttr, key, Required), VESK_FIELD(A::SetBlockAttr, value, Required))
WP_VARIANT(SetPageMargins, VESK_FIELD(A::SetPageMargins, top, Required), VESK_FIELD(A::SetPageMargins, right, Required),
           VESK_FIELD(A::SetPageMargins, bottom, Required), VESK_FIELD(A::SetPageMargins, left, Required))
WP_VARIANT(SetStyleProperty, VESK_FIELD(A::SetStyleProperty, style, Required),
           VESK_FIELD(A::SetStyleProperty, key, Required), VESK_FIELD(A::SetStyleProperty, value, Required))
WP_VARIANT(DeleteStyle, VESK_FIELD(A::DeleteStyle, style, Required),
           VESK_FIELD(A::DeleteStyle, fallback_blocks, Required))
WP_VARIANT(SetImageCrop, VESK_FIELD(A::SetImageCrop, block, Required), VESK_FIELD(A::SetImageCrop, left, Required),
           VESK_FIELD(A::SetImageCrop, top, Required), VESK_FIELD(A::SetImageCrop, right, Required),
           VESK_FIELD(A::SetImageCrop, bottom, Required))
WP_VARIANT(SetImageSize, VESK_FIELD(A::SetImageSize, block, Required), VESK_FIELD(A::SetImageSize, width, Required),
           VESK_FIELD(A::SetImageSize, height, Required))
WP_VARIANT(SetImagePlacement, VESK_FIELD(A::SetImagePlacement, block, Required),
           VESK_FIELD(A::SetImagePlacement, anchor, Required), VESK_FIELD(A::SetImagePlacement, wrap, Required),
           VESK_FIELD(A::SetImagePlacement, x, Required), VESK_FIELD(A::SetImagePlacement, y, Required),
           VESK_FIELD(A::SetImagePlacement, page, Required))
WP_VARIANT(InsertTable, VESK_FIELD(A::InsertTable, after, Required), VESK_FIELD(A::InsertTable, rows, Required),
           VESK_FIELD(A::InsertTable, cols, Required))
WP_VARIANT(EditTable, VESK_FIELD(A::EditTable, table, Required), VESK_FIELD(A::EditTable, edit, Required))
WP_VARIANT(InsertImage, VESK_FIELD(A::InsertImage, block, Required), VESK_FIELD(A::InsertImage, at, Required),
           VESK_FIELD(A::InsertImage, bytes, Required), VESK_FIELD(A::InsertImage, width, Optional),
           VESK_FIELD(A::InsertImage, height, Optional))
WP_VARIANT(InsertPageBreak, VESK_FIELD(A::InsertPageBreak, region, Default),
           VESK_FIELD(A::InsertPageBreak, block, Required), VESK_FIELD(A::InsertPageBreak, at, Required))
WP_VARIANT(SplitBlock, VESK_FIELD(A::SplitBlock, region, Required), VESK_FIELD(A::SplitBlock, block, Required),
           VESK_FIELD(A::SplitBlock, at, Required), VESK_FIELD(A::SplitBlock, kind, Required),
           VESK_FIELD(A::SplitBlock, ordered, Optional))
WP_VARIANT(InsertField, VESK_FIELD(A::InsertField, region, Required), VESK_FIELD(A::InsertField, block, Required),
           VESK_FIELD(A::InsertField, at, Required), VESK_FIELD(A::InsertField, field, Required))
WP_VARIANT(GenerateToc, VESK_FIELD(A::GenerateToc, entries, Required))
WP_VARIANT(PasteFragment, VESK_FIELD(A::PasteFragment, region, Required),
           VESK_FIELD(A::PasteFragment, start_block, Required), VESK_FIELD(A::PasteFragment, start, Required),
           VESK_FIELD(A::PasteFragment, end_block, Required), VESK_FIELD(A::PasteFragment, end, Required),
           VESK_FIELD(A::PasteFragment, blocks, Required), VESK_FIELD(A::PasteFragment, adopt_first_style, Required))
WP_VARIANT(InsertParagraph, VESK_FIELD(A::InsertParagraph, after, Required),
           VESK_FIELD(A::InsertParagraph, text, Required))
WP_VARIANT(RemoveBlocks, VESK_FIELD(A::RemoveBlocks, blocks, Required))
WP_VARIANT(ReplaceBody, VESK_FIELD(A::ReplaceBody, markdown, Required))
WP_VARIANT(AcceptChanges, VESK_FIELD(A::AcceptChanges, id, Optional))
WP_VARIANT(RejectChanges, VESK_FIELD(A::RejectChanges, id, Optional))
WP_VARIANT(ResolveComment, VESK_FIELD(A::ResolveComment, id, Required))
WP_VARIANT(AddComment, VESK_FIELD(A::AddComment, block, Required), VESK_FIELD(A::AddComment, start, Required),
           VESK_FIELD(A::AddComment, end, Required), VESK_FIELD(A::AddComment, author, Required),
           VESK_FIELD(A::AddComment, date, Required), VESK_FIELD(A::AddComment, text, Required))
WP_VARIANT(ReplyToComment, VESK_FIELD(A::ReplyToComment, comment, Required),
           VESK_FIELD(A::ReplyToComment, author, Required), VESK_FIELD(A::ReplyToComment, date, Required),
           VESK_FIELD(A::ReplyToComment, text, Required))
#undef WP_VARIANT

}  // namespace variants

namespace {

// Built from the variant list itself, so a name's position is the variant's index and no second
// list has to be kept in step. Being a constexpr reference, it is bound to static storage.
constexpr auto& kVariantNames = vesk::json::variant_names<Action::Variant>;

}  // namespace

// ---------------------------------------------------------------------------

std::string_view region_name(Region r) {
  // An out-of-range value, possible through a cast, must not index past the array. With three
  // names, a value of 3 fails the test and yields "Body". A new enumerator without an entry in
  // kRegionNames would thus be written as the body without any error.
  auto i = static_cast<size_t>(r);
  return i < std::size(kRegionNames) ? kRegionNames[i] : "Body";
}

// Returns the bare name in a string of its own, without going through debug_of as the overloads
// below do.
std::string debug(Region r) { return std::string(region_name(r)); }
// This overload and those after it leave the layout to the toolkit, so a type's debug text is
// changed in its field table or json_show function and not here.
std::string debug(const Span& s) { return vesk::json::debug_of(s); }
std::string debug(const MarkValue& v) { return vesk::json::debug_of(v); }
std::string debug(const MarkSpan& s) { return vesk::json::debug_of(s); }
std::string debug(const ClipBlock& b) { return vesk::json::debug_of(b); }
std::string debug(const TocTarget& t) { return vesk::json::debug_of(t); }
std::string debug(const TableEdit& e) { return vesk::json::debug_of(e); }
std::string debug(const AttrValue& v) { return vesk::json::debug_of(v); }

// The span views static storage, so callers may keep it for as long as the program runs.
std::span<const std::string_view> action_variant_names() { return kVariantNames; }

// The index leads straight to the name: InsertTable is number 12, so entry 12 is its name. The
// action must hold a variant, since a valueless one has an index outside the array.
std::string_view WordProcessorAction::name() const { return kVariantNames[v.index()]; }

Family WordProcessorAction::family() const {
  // The lambda receives a const reference, and decay strips that so the type matches a FamilyOf
  // specialisation. The family cannot be told from index ranges: InsertImage belongs to Image
  // although it stands between EditTable and InsertPageBreak.
  return std::visit([](const auto& s) { return FamilyOf<std::decay_t<decltype(s)>>::value; }, v);
}

void WordProcessorAction::write_json(std::string& out) const { vesk::json::write_tagged_variant(out, v); }

std::string WordProcessorAction::to_json() const { return vesk::json::tagged_variant_json(v); }

Result<WordProcessorAction> WordProcessorAction::from_json(std::string_view text) {
  // The action's own error texts apply to this outer level only; fields are read through the
  // json_read functions above. The depth limit bounds how far nested input can take the reader,
  // and failure comes back in the Result.
  return vesk::json::read_tagged_variant_text<Action>(text, kActionTexts, "enum WordProcessorAction", kActionMaxDepth);
}

Result<WordProcessorAction> WordProcessorAction::from_json(std::span<const uint8_t> bytes) {
  // Views the bytes as text without copying them. The decoded action owns its strings and vectors,
  // so the caller may release the payload once this returns.
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Meant for people to read: from_json does not accept this form, so anything that must be decoded
// again has to use to_json.
std::string WordProcessorAction::debug_text() const { return vesk::json::variant_debug_text(v); }

}  // namespace word_processor
