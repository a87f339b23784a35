// The JSON form and the debug text of ChatAction and of the value types it
// carries. Each record is described once by its field table; reading walks
// the pull reader's tokens directly, writing builds a value for the compact
// writer, which puts U+FFFD in place of bytes that are not UTF-8 instead of
// failing.

#include <set>
#include <utility>

#include "apps/chat/action.hpp"
#include "apps/chat/json_fields.hpp"

namespace chat {

using A = ChatAction;

namespace {

constexpr std::string_view kChannelKindNames[] = {"Text", "Voice"};
constexpr std::string_view kSpanUnitNames[] = {"Chars", "Bytes"};
constexpr std::string_view kAttachmentNames[] = {"Image", "Video", "File"};

// A SetAgentWork's record must be one the document can keep as given: its
// trace is stored by step id, and eight-digit keys belong to older records.
Status read_storable_work(JsonReader& r, A::SetAgentWork& s) {
  VESK_TRY(json_read(r, s.work));
  std::set<std::string_view> ids;
  for (const auto& step : s.work.trace) {
    if (step.id.empty())
      return r.error("invalid value: a trace step with an empty id, expected every step to have an id");
    if (is_legacy_step_key(step.id))
      return r.error(fmt::format(
          "invalid value: trace step id `{}`, expected an id that is not exactly eight ASCII digits", step.id));
    if (!ids.insert(step.id).second)
      return r.error(fmt::format("invalid value: trace step id `{}` given twice, expected each id once", step.id));
  }
  return vesk::ok();
}

void show_redacted(std::string& out, const A::SetCallTicket&) { out += "[redacted]"; }

}  // namespace

// ---- field types ----

CHAT_RECORD(Span, "Span", "struct Span", CHAT_FIELD(Span, start, Required), CHAT_FIELD(Span, end, Required),
            CHAT_FIELD(Span, unit, Required))
CHAT_RECORD(ResourceRef, "ResourceRef", "struct ResourceRef", CHAT_FIELD(ResourceRef, kind, Required),
            CHAT_FIELD(ResourceRef, id, Required), CHAT_FIELD(ResourceRef, label, Required),
            CHAT_FIELD(ResourceRef, span, Optional))
CHAT_RECORD(Mention, "Mention", "struct Mention", CHAT_FIELD(Mention, user, Required),
            CHAT_FIELD(Mention, start, Required), CHAT_FIELD(Mention, len, Required),
            CHAT_FIELD(Mention, is_agent, Required))
CHAT_RECORD(Attachment::Image, "Image", "struct variant Attachment::Image",
            CHAT_FIELD(Attachment::Image, name, Required), CHAT_FIELD(Attachment::Image, blob, Required),
            CHAT_FIELD(Attachment::Image, w, Required), CHAT_FIELD(Attachment::Image, h, Required))
CHAT_RECORD(Attachment::Video, "Video", "struct variant Attachment::Video",
            CHAT_FIELD(Attachment::Video, name, Required), CHAT_FIELD(Attachment::Video, blob, Required),
            CHAT_FIELD(Attachment::Video, w, Required), CHAT_FIELD(Attachment::Video, h, Required),
            CHAT_FIELD(Attachment::Video, size, Required))
CHAT_RECORD(Attachment::File, "File", "struct variant Attachment::File",
            CHAT_FIELD(Attachment::File, name, Required), CHAT_FIELD(Attachment::File, blob, Required),
            CHAT_FIELD(Attachment::File, size, Required))

Status json_read(JsonReader& r, ChannelKind& out) {
  VESK_ASSIGN_OR_RETURN(size_t i, read_unit_enum(r, kChannelKindNames, "enum ChannelKind"));
  out = static_cast<ChannelKind>(i);
  return vesk::ok();
}
JsonValue json_value(ChannelKind v) { return JsonValue(std::string(channel_kind_name(v))); }
void debug_show(std::string& out, ChannelKind v) { out += channel_kind_name(v); }
std::string_view channel_kind_name(ChannelKind kind) { return kind == ChannelKind::Voice ? "Voice" : "Text"; }

Status json_read(JsonReader& r, SpanUnit& out) {
  VESK_ASSIGN_OR_RETURN(size_t i, read_unit_enum(r, kSpanUnitNames, "enum SpanUnit"));
  out = static_cast<SpanUnit>(i);
  return vesk::ok();
}
JsonValue json_value(SpanUnit v) { return JsonValue(std::string(span_unit_name(v))); }
void debug_show(std::string& out, SpanUnit v) { out += span_unit_name(v); }
std::string_view span_unit_name(SpanUnit unit) { return unit == SpanUnit::Bytes ? "Bytes" : "Chars"; }

Status json_read(JsonReader& r, Span& out) { return read_record(r, out); }
JsonValue json_value(const Span& v) { return record_value(v); }
void debug_show(std::string& out, const Span& v) { show_record(out, v); }

Status json_read(JsonReader& r, ResourceRef& out) { return read_record(r, out); }
JsonValue json_value(const ResourceRef& v) { return record_value(v); }
void debug_show(std::string& out, const ResourceRef& v) { show_record(out, v); }
std::string ResourceRef::serialize() const { return vesk::json::write(json_value(*this)); }
Result<ResourceRef> ResourceRef::deserialize(std::string_view text) { return read_whole<ResourceRef>(text); }
std::string ResourceRef::debug_text() const { return debug_of(*this); }

Status json_read(JsonReader& r, Mention& out) { return read_record(r, out); }
JsonValue json_value(const Mention& v) { return record_value(v); }
void debug_show(std::string& out, const Mention& v) { show_record(out, v); }

Status json_read(JsonReader& r, Attachment& out) {
  VESK_ASSIGN_OR_RETURN(size_t i, begin_tagged_variant(r, kAttachmentNames, "enum Attachment"));
  switch (i) {
    case 0: {
      Attachment::Image x;
      VESK_TRY(read_record(r, x));
      out.v = std::move(x);
      break;
    }
    case 1: {
      Attachment::Video x;
      VESK_TRY(read_record(r, x));
      out.v = std::move(x);
      break;
    }
    default: {
      Attachment::File x;
      VESK_TRY(read_record(r, x));
      out.v = std::move(x);
      break;
    }
  }
  return end_tagged_variant(r);
}

JsonValue json_value(const Attachment& v) {
  return std::visit([&](const auto& x) { return tagged(v.variant_name(), record_value(x)); }, v.v);
}
void debug_show(std::string& out, const Attachment& v) {
  std::visit([&](const auto& x) { show_record(out, x); }, v.v);
}

std::string_view Attachment::variant_name() const { return kAttachmentNames[v.index()]; }
const std::string& Attachment::name() const {
  return std::visit([](const auto& x) -> const std::string& { return x.name; }, v);
}
const std::string& Attachment::blob() const {
  return std::visit([](const auto& x) -> const std::string& { return x.blob; }, v);
}
std::string Attachment::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> attachment_variant_names() { return kAttachmentNames; }

// ---- the action's variants ----

#define CHAT_VARIANT(V, ...) CHAT_RECORD(A::V, #V, "struct variant ChatAction::" #V, __VA_ARGS__)

CHAT_VARIANT(SendMessage, CHAT_FIELD(A::SendMessage, channel, Required), CHAT_FIELD(A::SendMessage, id, Required),
             CHAT_FIELD(A::SendMessage, author, Required), CHAT_FIELD(A::SendMessage, ts, Required),
             CHAT_FIELD(A::SendMessage, text, Required), CHAT_FIELD(A::SendMessage, parent, Optional),
             CHAT_FIELD(A::SendMessage, attachment, Optional), CHAT_FIELD(A::SendMessage, mentions, Default),
             CHAT_FIELD(A::SendMessage, reference, Default))
CHAT_VARIANT(EditMessage, CHAT_FIELD(A::EditMessage, channel, Required), CHAT_FIELD(A::EditMessage, id, Required),
             CHAT_FIELD(A::EditMessage, text, Required), CHAT_FIELD(A::EditMessage, ts, Required))
CHAT_VARIANT(DeleteMessage, CHAT_FIELD(A::DeleteMessage, channel, Required),
             CHAT_FIELD(A::DeleteMessage, id, Required))
CHAT_VARIANT(AddReaction, CHAT_FIELD(A::AddReaction, channel, Required), CHAT_FIELD(A::AddReaction, msg, Required),
             CHAT_FIELD(A::AddReaction, emoji, Required), CHAT_FIELD(A::AddReaction, user, Required))
CHAT_VARIANT(RemoveReaction, CHAT_FIELD(A::RemoveReaction, channel, Required),
             CHAT_FIELD(A::RemoveReaction, msg, Required), CHAT_FIELD(A::RemoveReaction, emoji, Required),
             CHAT_FIELD(A::RemoveReaction, user, Required))
CHAT_VARIANT(PinMessage, CHAT_FIELD(A::PinMessage, channel, Required), CHAT_FIELD(A::PinMessage, msg, Required),
             CHAT_FIELD(A::PinMessage, pinned, Required))
CHAT_VARIANT(CreateChannel, CHAT_FIELD(A::CreateChannel, workspace, Required),
             CHAT_FIELD(A::CreateChannel, category, Required), CHAT_FIELD(A::CreateChannel, id, Required),
             CHAT_FIELD(A::CreateChannel, name, Required), CHAT_FIELD(A::CreateChannel, kind, Required))
CHAT_VARIANT(CreateCategory, CHAT_FIELD(A::CreateCategory, workspace, Required),
             CHAT_FIELD(A::CreateCategory, id, Required), CHAT_FIELD(A::CreateCategory, name, Required))
CHAT_VARIANT(RenameCategory, CHAT_FIELD(A::RenameCategory, id, Required),
             CHAT_FIELD(A::RenameCategory, name, Required))
CHAT_VARIANT(DeleteCategory, CHAT_FIELD(A::DeleteCategory, id, Required))
CHAT_VARIANT(SetCategoryCollapsed, CHAT_FIELD(A::SetCategoryCollapsed, id, Required),
             CHAT_FIELD(A::SetCategoryCollapsed, collapsed, Required))
CHAT_VARIANT(ReorderChannel, CHAT_FIELD(A::ReorderChannel, id, Required), CHAT_FIELD(A::ReorderChannel, up, Required))
CHAT_VARIANT(RenameChannel, CHAT_FIELD(A::RenameChannel, id, Required), CHAT_FIELD(A::RenameChannel, name, Required))
CHAT_VARIANT(DeleteChannel, CHAT_FIELD(A::DeleteChannel, id, Required))
CHAT_VARIANT(ArchiveChannel, CHAT_FIELD(A::ArchiveChannel, id, Required),
             CHAT_FIELD(A::ArchiveChannel, archived, Required))
CHAT_VARIANT(MarkRead, CHAT_FIELD(A::MarkRead, channel, Required), CHAT_FIELD(A::MarkRead, user, Required),
             CHAT_FIELD(A::MarkRead, count, Required))
CHAT_VARIANT(SetAgentWork, CHAT_FIELD(A::SetAgentWork, channel, Required),
             CHAT_FIELD(A::SetAgentWork, msg, Required),
             (FieldSpec<A::SetAgentWork>{"work", Missing::Required, &read_storable_work,
                                         &value_member<A::SetAgentWork, &A::SetAgentWork::work>,
                                         &show_member<A::SetAgentWork, &A::SetAgentWork::work>}),
             CHAT_FIELD(A::SetAgentWork, say, Default))
CHAT_VARIANT(JoinCall, CHAT_FIELD(A::JoinCall, channel, Required), CHAT_FIELD(A::JoinCall, user, Required))
CHAT_VARIANT(LeaveCall, CHAT_FIELD(A::LeaveCall, channel, Required), CHAT_FIELD(A::LeaveCall, user, Required))
CHAT_VARIANT(SetCallState, CHAT_FIELD(A::SetCallState, channel, Required), CHAT_FIELD(A::SetCallState, user, Required),
             CHAT_FIELD(A::SetCallState, talking, Required), CHAT_FIELD(A::SetCallState, muted, Required),
             CHAT_FIELD(A::SetCallState, deafened, Required), CHAT_FIELD(A::SetCallState, audio_only, Required))
CHAT_VARIANT(SetScreenShare, CHAT_FIELD(A::SetScreenShare, channel, Required),
             CHAT_FIELD(A::SetScreenShare, user, Required), CHAT_FIELD(A::SetScreenShare, sharing, Required))
CHAT_VARIANT(SetCallTicket, CHAT_FIELD(A::SetCallTicket, channel, Required),
             CHAT_FIELD(A::SetCallTicket, user, Required),
             (FieldSpec<A::SetCallTicket>{"ticket", Missing::Required,
                                          &read_member<A::SetCallTicket, &A::SetCallTicket::ticket>,
                                          &value_member<A::SetCallTicket, &A::SetCallTicket::ticket>,
                                          &show_redacted}))

#undef CHAT_VARIANT

namespace {

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  return {Fields<std::variant_alternative_t<I, A::Variant>>::name...};
}
constexpr auto kVariantNames = variant_names(std::make_index_sequence<A::kVariantCount>{});
static_assert(A::kVariantCount == 22);

using ReadVariant = Status (*)(JsonReader&, A&);

template <size_t I>
Status read_variant(JsonReader& r, A& out) {
  std::variant_alternative_t<I, A::Variant> s{};
  VESK_TRY(read_record(r, s));
  out.v = std::move(s);
  return vesk::ok();
}

template <size_t... I>
constexpr std::array<ReadVariant, sizeof...(I)> variant_readers(std::index_sequence<I...>) {
  return {&read_variant<I>...};
}
constexpr auto kVariantReaders = variant_readers(std::make_index_sequence<A::kVariantCount>{});

}  // namespace

std::span<const std::string_view> chat_action_variant_names() { return kVariantNames; }

std::string_view ChatAction::name() const { return kVariantNames[v.index()]; }

std::string ChatAction::serialize() const {
  return std::visit(
      [&](const auto& s) { return vesk::json::write(tagged(name(), record_value(s))); }, v);
}

Result<ChatAction> ChatAction::deserialize(std::string_view text) {
  JsonReader r(text, kChatJsonMaxDepth);
  VESK_ASSIGN_OR_RETURN(size_t i, begin_tagged_variant(r, kVariantNames, "enum ChatAction"));
  ChatAction action;
  VESK_TRY(kVariantReaders[i](r, action));
  VESK_TRY(end_tagged_variant(r));
  VESK_TRY(r.finish());
  return action;
}

Result<ChatAction> ChatAction::deserialize(std::span<const uint8_t> bytes) {
  return deserialize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ChatAction::debug_text() const {
  std::string out;
  std::visit([&](const auto& s) { show_record(out, s); }, v);
  return out;
}

}  // namespace chat
