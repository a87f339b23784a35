// The JSON form of the chat application's own requests: written only, by
// the same record toolkit as the actions.

#include "apps/chat/intent.hpp"

#include "apps/chat/json_fields.hpp"

namespace chat {

using Op = ChatOperation;

namespace operation_variants {

// V serves twice, as the C++ type and, through #V, as the name handed to the toolkit and as part
// of the expected text, so renaming a variant struct also renames it in the payload.
#define CHAT_OPERATION(V, ...) \
  VESK_JSON_FIELDS(Op::V, #V, "struct variant ChatOperation::" #V, kRecordTexts, __VA_ARGS__)

// Each table lists its fields in the order the struct declares them, the order serialize promises
// for the output. The one Optional entry matches the one std::optional member, parent.
CHAT_OPERATION(OpenWorkspace, VESK_FIELD(Op::OpenWorkspace, workspace, Required))
CHAT_OPERATION(OpenChannel, VESK_FIELD(Op::OpenChannel, workspace, Required),
               VESK_FIELD(Op::OpenChannel, channel, Required))
CHAT_OPERATION(OpenCategory, VESK_FIELD(Op::OpenCategory, workspace, Required),
               VESK_FIELD(Op::OpenCategory, category, Required))
CHAT_OPERATION(RevealMessage, VESK_FIELD(Op::RevealMessage, workspace, Required),
               VESK_FIELD(Op::RevealMessage, channel, Required), VESK_FIELD(Op::RevealMessage, message, Required),
               VESK_FIELD(Op::RevealMessage, parent, Optional))
CHAT_OPERATION(OpenPerson, VESK_FIELD(Op::OpenPerson, user, Required))
CHAT_OPERATION(ImportAttachment, VESK_FIELD(Op::ImportAttachment, channel, Required),
               VESK_FIELD(Op::ImportAttachment, path, Required))

#undef CHAT_OPERATION

}  // namespace operation_variants

std::span<const std::string_view> chat_operation_variant_names() { return vesk::json::variant_names<Op::Variant>; }

// The held alternative's index picks the name, so names follow the order of ChatOperationVariant:
// index 1 gives "OpenChannel".
std::string_view ChatOperation::name() const { return vesk::json::variant_names<Op::Variant>[v.index()]; }

// The variant's name becomes the single outer key: OpenPerson with user "u1" gives
// {"OpenPerson":{"user":"u1"}}.
std::string ChatOperation::serialize() const { return vesk::json::tagged_variant_json(v); }

std::string ChatOperation::debug_text() const { return vesk::json::variant_debug_text(v); }

}  // namespace chat
