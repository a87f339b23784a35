// The JSON form and the debug text of ChatAction and of the value types it
// carries: their field tables and names, over the record toolkit. Writing
// puts U+FFFD in place of bytes that are not UTF-8 instead of failing.

#include <set>
#include <utility>

#include "apps/chat/action.hpp"
#include "apps/chat/json_fields.hpp"

namespace chat {

using A = ChatAction;

namespace {

// These spellings and the ones channel_kind_name returns must stay the same, because the codec
// below is given both. The same holds for kSpanUnitNames and span_unit_name.
constexpr std::string_view kChannelKindNames[] = {"Text", "Voice"};
constexpr std::string_view kSpanUnitNames[] = {"Chars", "Bytes"};

// A SetAgentWork's record must be one the document can keep as given: its
// trace is stored by step id, and eight-digit keys belong to older records.
Status read_storable_work(JsonReader& r, A::SetAgentWork& s) {
  // This function is the reader in the hand-written "work" entry of SetAgentWork's table, where
  // the other fields use a plain member reader. The record is read into `s` before its ids are
  // checked, so after an error `s.work` may already be filled and must not be used.
  VESK_TRY(json_read(r, s.work));
  // The set holds views into the ids of `s.work.trace`, not copies, so the trace must not be
  // changed while the loop runs.
  std::set<std::string_view> ids;
  for (const auto& step : s.work.trace) {
    // The empty id is tested first, so two steps without ids are reported as having an empty id
    // and not as a repeated one.
    if (step.id.empty())
      return r.error("invalid value: a trace step with an empty id, expected every step to have an id");
    // By the rule the message gives, "00000012" is refused, while "0000012" and "0000012a" pass.
    if (is_legacy_step_key(step.id))
      return r.error(fmt::format(
          "invalid value: trace step id `{}`, expected an id that is not exactly eight ASCII digits", step.id));
    // `insert` gives false in `second` when the id is already there: for the ids a, b, a the third
    // step fails. The comparison is byte for byte, so "a" and "A" are two different ids.
    if (!ids.insert(step.id).second)
      return r.error(fmt::format("invalid value: trace step id `{}` given twice, expected each id once", step.id));
  }
  // A trace without steps gets here directly and is accepted.
  return vesk::ok();
}

// Stands in the ticket's table entry as its show function and ignores the record, so neither the
// ticket nor its length or absence appears in what it appends. The entry's write function is the
// ordinary one, so the JSON still carries the ticket.
void show_redacted(std::string& out, const A::SetCallTicket&) { out += "[redacted]"; }

}  // namespace

// ---- field types ----

VESK_JSON_FIELDS(Span, "Span", "struct Span", kRecordTexts, VESK_FIELD(Span, start, Required),
                 VESK_FIELD(Span, end, Required), VESK_FIELD(Span, unit, Required))
VESK_JSON_FIELDS(ResourceRef, "ResourceRef", "struct ResourceRef", kRecordTexts,
                 VESK_FIELD(ResourceRef, kind, Required), VESK_FIELD(ResourceRef, id, Required),
                 VESK_FIELD(ResourceRef, label, Required), VESK_FIELD(ResourceRef, span, Optional))
VESK_JSON_FIELDS(Mention, "Mention", "struct Mention", kRecordTexts, VESK_FIELD(Mention, user, Required),
                 VESK_FIELD(Mention, start, Required), VESK_FIELD(Mention, len, Required),
                 VESK_FIELD(Mention, is_agent, Required))
namespace attachment {
// Unlike the records above, these three get no record codec here: an attachment is read and
// written as a variant, through the json_read and json_write of Attachment below.
VESK_JSON_FIELDS(Attachment::Image, "Image", "struct variant Attachment::Image", kRecordTexts,
                 VESK_FIELD(Attachment::Image, name, Required), VESK_FIELD(Attachment::Image, blob, Required),
                 VESK_FIELD(Attachment::Image, w, Required), VESK_FIELD(Attachment::Image, h, Required))
VESK_JSON_FIELDS(Attachment::Video, "Video", "struct variant Attachment::Video", kRecordTexts,
                 VESK_FIELD(Attachment::Video, name, Required), VESK_FIELD(Attachment::Video, blob, Required),
                 VESK_FIELD(Attachment::Video, w, Required), VESK_FIELD(Attachment::Video, h, Required),
                 VESK_FIELD(Attachment::Video, size, Required))
VESK_JSON_FIELDS(Attachment::File, "File", "struct variant Attachment::File", kRecordTexts,
                 VESK_FIELD(Attachment::File, name, Required), VESK_FIELD(Attachment::File, blob, Required),
                 VESK_FIELD(Attachment::File, size, Required))
}  // namespace attachment

// channel_kind_name answers "Text" for every value but Voice, so a kind added to the enum would
// silently be named "Text" until both that function and the name table are extended.
VESK_JSON_UNIT_ENUM_CODEC(ChannelKind, kUnitEnumTexts, "enum ChannelKind", kChannelKindNames, channel_kind_name,
                          channel_kind_name)
std::string_view channel_kind_name(ChannelKind kind) { return kind == ChannelKind::Voice ? "Voice" : "Text"; }

// The fallback here is "Chars": a further unit would be named so until span_unit_name tells it
// apart.
VESK_JSON_UNIT_ENUM_CODEC(SpanUnit, kUnitEnumTexts, "enum SpanUnit", kSpanUnitNames, span_unit_name, span_unit_name)
std::string_view span_unit_name(SpanUnit unit) { return unit == SpanUnit::Bytes ? "Bytes" : "Chars"; }

VESK_JSON_RECORD_CODEC(Span)

VESK_JSON_RECORD_CODEC(ResourceRef)
std::string ResourceRef::serialize() const { return write_text(*this); }
Result<ResourceRef> ResourceRef::deserialize(std::string_view text) { return read_whole<ResourceRef>(text); }
std::string ResourceRef::debug_text() const { return debug_of(*this); }

VESK_JSON_RECORD_CODEC(Mention)

Status json_read(JsonReader& r, Attachment& out) {
  return vesk::json::read_tagged_variant(r, kTaggedTexts, "enum Attachment", out.v);
}
void json_write(std::string& out, const Attachment& v) { vesk::json::write_tagged_variant(out, v.v); }
void json_show(std::string& out, const Attachment& v) { vesk::json::show_variant(out, v.v); }

// The table is indexed by the variant's alternative number, so `v` must hold a value; a valueless
// variant reports variant_npos, which is no index of the table.
std::string_view Attachment::variant_name() const { return vesk::json::variant_names<decltype(v)>[v.index()]; }
const std::string& Attachment::name() const {
  // The return type is spelled out because a lambda would otherwise deduce std::string and return
  // a copy, leaving this function with a reference to a temporary. The reference is good only
  // while the attachment lives and keeps its current alternative.
  return std::visit([](const auto& x) -> const std::string& { return x.name; }, v);
}
const std::string& Attachment::blob() const {
  // Needs the explicit reference type for the same reason as name(). An alternative without a
  // `blob` member would not compile here.
  return std::visit([](const auto& x) -> const std::string& { return x.blob; }, v);
}
std::string Attachment::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> attachment_variant_names() {
  // decltype does not evaluate `v`, so the names are available without an Attachment object.
  return vesk::json::variant_names<decltype(Attachment::v)>;
}

// ---- the action's variants ----

// Beside the variants, where lookup by argument finds them.
namespace chat_variants {

// `#V` turns the C++ type name into the table's name: JoinCall gives "JoinCall" and "struct
// variant ChatAction::JoinCall". Renaming a struct therefore renames it in its table too.
// Hand-written FieldSpec entries are wrapped in parentheses because braces do not keep the
// preprocessor from splitting arguments at commas.
#define CHAT_VARIANT(V, ...) VESK_JSON_FIELDS(A::V, #V, "struct variant ChatAction::" #V, kRecordTexts, __VA_ARGS__)

// Parent, attachment, mentions and reference are the fields not marked Required, so a message may
// come without them.
CHAT_VARIANT(SendMessage, VESK_FIELD(A::SendMessage, channel, Required), VESK_FIELD(A::SendMessage, id, Required),
             VESK_FIELD(A::SendMessage, author, Required), VESK_FIELD(A::SendMessage, ts, Required),
             VESK_FIELD(A::SendMessage, text, Required), VESK_FIELD(A::SendMessage, parent, Optional),
             VESK_FIELD(A::SendMessage, attachment, Optional), VESK_FIELD(A::SendMessage, mentions, Default),
             VESK_FIELD(A::SendMessage, reference, Default))
CHAT_VARIANT(EditMessage, VESK_FIELD(A::EditMessage, channel, Required), VESK_FIELD(A::EditMessage, id, Required),
             VESK_FIELD(A::EditMessage, text, Required), VESK_FIELD(A::EditMessage, ts, Required))
CHAT_VARIANT(DeleteMessage, VESK_FIELD(A::DeleteMessage, channel, Required), VESK_FIELD(A::DeleteMessage, id, Required))
CHAT_VARIANT(AddReaction, VESK_FIELD(A::AddReaction, channel, Required), VESK_FIELD(A::AddReaction, msg, Required),
             VESK_FIELD(A::AddReaction, emoji, Required), VESK_FIELD(A::AddReaction, user, Required))
CHAT_VARIANT(RemoveReaction, VESK_FIELD(A::RemoveReaction, channel, Required),
             VESK_FIELD(A::RemoveReaction, msg, Required), VESK_FIELD(A::RemoveReaction, emoji, Required),
             VESK_FIELD(A::RemoveReaction, user, Required))
CHAT_VARIANT(PinMessage, VESK_FIELD(A::PinMessage, channel, Required), VESK_FIELD(A::PinMessage, msg, Required),
             VESK_FIELD(A::PinMessage, pinned, Required))
CHAT_VARIANT(CreateChannel, VESK_FIELD(A::CreateChannel, workspace, Required),
             VESK_FIELD(A::CreateChannel, category, Required), VESK_FIELD(A::CreateChannel, id, Required),
             VESK_FIELD(A::CreateChannel, name, Required), VESK_FIELD(A::CreateChannel, kind, Required))
CHAT_VARIANT(CreateCategory, VESK_FIELD(A::CreateCategory, workspace, Required),
             VESK_FIELD(A::CreateCategory, id, Required), VESK_FIELD(A::CreateCategory, name, Required))
CHAT_VARIANT(RenameCategory, VESK_FIELD(A::RenameCategory, id, Required), VESK_FIELD(A::RenameCategory, name, Required))
CHAT_VARIANT(DeleteCategory, VESK_FIELD(A::DeleteCategory, id, Required))
CHAT_VARIANT(SetCategoryCollapsed, VESK_FIELD(A::SetCategoryCollapsed, id, Required),
             VESK_FIELD(A::SetCategoryCollapsed, collapsed, Required))
CHAT_VARIANT(ReorderChannel, VESK_FIELD(A::ReorderChannel, id, Required), VESK_FIELD(A::ReorderChannel, up, Required))
CHAT_VARIANT(RenameChannel, VESK_FIELD(A::RenameChannel, id, Required), VESK_FIELD(A::RenameChannel, name, Required))
CHAT_VARIANT(DeleteChannel, VESK_FIELD(A::DeleteChannel, id, Required))
CHAT_VARIANT(ArchiveChannel, VESK_FIELD(A::ArchiveChannel, id, Required),
             VESK_FIELD(A::ArchiveChannel, archived, Required))
CHAT_VARIANT(MarkRead, VESK_FIELD(A::MarkRead, channel, Required), VESK_FIELD(A::MarkRead, user, Required),
             VESK_FIELD(A::MarkRead, count, Required))
CHAT_VARIANT(SetAgentWork, VESK_FIELD(A::SetAgentWork, channel, Required), VESK_FIELD(A::SetAgentWork, msg, Required),
             (vesk::json::FieldSpec<A::SetAgentWork>{
                 "work", vesk::json::Missing::Required, &read_storable_work,
                 &vesk::json::write_member<A::SetAgentWork, &A::SetAgentWork::work>,
                 &vesk::json::show_member<A::SetAgentWork, &A::SetAgentWork::work>}),
             VESK_FIELD(A::SetAgentWork, say, Default))
CHAT_VARIANT(JoinCall, VESK_FIELD(A::JoinCall, channel, Required), VESK_FIELD(A::JoinCall, user, Required))
CHAT_VARIANT(LeaveCall, VESK_FIELD(A::LeaveCall, channel, Required), VESK_FIELD(A::LeaveCall, user, Required))
CHAT_VARIANT(SetCallState, VESK_FIELD(A::SetCallState, channel, Required), VESK_FIELD(A::SetCallState, user, Required),
             VESK_FIELD(A::SetCallState, talking, Required), VESK_FIELD(A::SetCallState, muted, Required),
             VESK_FIELD(A::SetCallState, deafened, Required), VESK_FIELD(A::SetCallState, audio_only, Required))
CHAT_VARIANT(SetScreenShare, VESK_FIELD(A::SetScreenShare, channel, Required),
             VESK_FIELD(A::SetScreenShare, user, Required), VESK_FIELD(A::SetScreenShare, sharing, Required))
CHAT_VARIANT(SetCallTicket, VESK_FIELD(A::SetCallTicket, channel, Required),
             VESK_FIELD(A::SetCallTicket, user, Required),
             (vesk::json::FieldSpec<A::SetCallTicket>{
                 "ticket", vesk::json::Missing::Required,
                 &vesk::json::read_member<A::SetCallTicket, &A::SetCallTicket::ticket>,
                 &vesk::json::write_member<A::SetCallTicket, &A::SetCallTicket::ticket>, &show_redacted}))

#undef CHAT_VARIANT

}  // namespace chat_variants

namespace {

constexpr auto& kVariantNames = vesk::json::variant_names<A::Variant>;
// Equals the number of CHAT_VARIANT tables above. A variant added to the action stops the build
// here until the number is raised, which is the moment to add its table; names and order are not
// checked.
static_assert(A::kVariantCount == 22);

}  // namespace

// Element i names the action whose `v.index()` is i.
std::span<const std::string_view> chat_action_variant_names() { return kVariantNames; }

std::string_view ChatAction::name() const { return kVariantNames[v.index()]; }

// A SetCallTicket is written with its real ticket, so this text must not be used where debug_text
// is meant.
std::string ChatAction::serialize() const { return vesk::json::tagged_variant_json(v); }

Result<ChatAction> ChatAction::deserialize(std::string_view text) {
  // The depth limit is set here for a whole text; read() below works on the caller's reader and
  // passes no limit of its own.
  return vesk::json::read_tagged_variant_text<ChatAction>(text, kTaggedTexts, "enum ChatAction", kChatJsonMaxDepth);
}

Result<ChatAction> ChatAction::read(JsonReader& r) {
  ChatAction action;
  // The variant is filled in a local action that is returned only on success, so a caller never
  // receives a half-read one.
  VESK_TRY(vesk::json::read_tagged_variant(r, kTaggedTexts, "enum ChatAction", action.v));
  return action;
}

Result<ChatAction> ChatAction::deserialize(std::span<const uint8_t> bytes) {
  // The bytes are viewed in place, not copied, and the length comes from the span, so a zero byte
  // does not end the text. The string_view argument selects the text overload, so this does not
  // call itself.
  return deserialize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ChatAction::debug_text() const { return vesk::json::variant_debug_text(v); }

}  // namespace chat
