// The JSON form of the chat application's own requests: written only, by
// the same field tables and writer as the actions.

#include "apps/chat/intent.hpp"

#include "apps/chat/json_fields.hpp"

namespace chat {

using Op = ChatOperation;

#define CHAT_OPERATION(V, ...) CHAT_RECORD(Op::V, #V, "struct variant ChatOperation::" #V, __VA_ARGS__)

CHAT_OPERATION(OpenWorkspace, CHAT_FIELD(Op::OpenWorkspace, workspace, Required))
CHAT_OPERATION(OpenChannel, CHAT_FIELD(Op::OpenChannel, workspace, Required),
               CHAT_FIELD(Op::OpenChannel, channel, Required))
CHAT_OPERATION(OpenCategory, CHAT_FIELD(Op::OpenCategory, workspace, Required),
               CHAT_FIELD(Op::OpenCategory, category, Required))
CHAT_OPERATION(RevealMessage, CHAT_FIELD(Op::RevealMessage, workspace, Required),
               CHAT_FIELD(Op::RevealMessage, channel, Required), CHAT_FIELD(Op::RevealMessage, message, Required),
               CHAT_FIELD(Op::RevealMessage, parent, Optional))
CHAT_OPERATION(OpenPerson, CHAT_FIELD(Op::OpenPerson, user, Required))
CHAT_OPERATION(ImportAttachment, CHAT_FIELD(Op::ImportAttachment, channel, Required),
               CHAT_FIELD(Op::ImportAttachment, path, Required))

#undef CHAT_OPERATION

namespace {

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  return {Fields<std::variant_alternative_t<I, Op::Variant>>::name...};
}
constexpr auto kVariantNames = variant_names(std::make_index_sequence<Op::kVariantCount>{});

}  // namespace

std::span<const std::string_view> chat_operation_variant_names() { return kVariantNames; }

std::string_view ChatOperation::name() const { return kVariantNames[v.index()]; }

std::string ChatOperation::serialize() const {
  return std::visit([&](const auto& s) { return vesk::json::write(tagged(name(), record_value(s))); }, v);
}

std::string ChatOperation::debug_text() const {
  std::string out;
  std::visit([&](const auto& s) { show_record(out, s); }, v);
  return out;
}

}  // namespace chat
