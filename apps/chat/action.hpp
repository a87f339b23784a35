#pragma once
// ChatAction: the chat application's vocabulary of edits to its shared
// document. An action names its targets by id (channel, message, category,
// workspace, user) and carries every value it writes; it holds no reference
// into a document, so it can be encoded, sent and applied to any replica.
//
// Variants are plain records (the structs of `chat_variants`, also named
// ChatAction::SendMessage and so on); a variant's index in `Variant` is its
// number, 0 to 21. Lengths and mention offsets count bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/chat/field_types.hpp"
#include "apps/chat/work_record.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/base/error.hpp"

namespace vesk::json {
class Reader;
}  // namespace vesk::json
#include "runtime/base/tagged_variant.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

class OtherMessages;

// The payload kinds of encoded chat actions and of the requests the chat
// application carries out itself.
inline constexpr std::string_view kActionPayloadKind = "chat.action";
inline constexpr std::string_view kOperationPayloadKind = "chat.operation";

namespace chat_variants {
struct SendMessage {
  std::string channel;
  std::string id;
  std::string author;
  int64_t ts = 0;  // seconds since the Unix epoch
  std::string text;
  std::optional<std::string> parent;  // the message this one replies to
  std::optional<Attachment> attachment;
  std::vector<Mention> mentions;         // empty when not given
  std::optional<ResourceRef> reference;  // absent when not given
  bool operator==(const SendMessage&) const = default;
};
struct EditMessage {
  std::string channel;
  std::string id;
  std::string text;
  int64_t ts = 0;  // the time of the edit
  bool operator==(const EditMessage&) const = default;
};
struct DeleteMessage {
  std::string channel;
  std::string id;
  bool operator==(const DeleteMessage&) const = default;
};
struct AddReaction {
  std::string channel;
  std::string msg;
  std::string emoji;
  std::string user;
  bool operator==(const AddReaction&) const = default;
};
struct RemoveReaction {
  std::string channel;
  std::string msg;
  std::string emoji;
  std::string user;
  bool operator==(const RemoveReaction&) const = default;
};
struct PinMessage {
  std::string channel;
  std::string msg;
  bool pinned = false;
  bool operator==(const PinMessage&) const = default;
};
struct CreateChannel {
  std::string workspace;
  std::string category;  // empty: in no category
  std::string id;
  std::string name;
  ChannelKind kind = ChannelKind::Text;
  bool operator==(const CreateChannel&) const = default;
};
struct CreateCategory {
  std::string workspace;
  std::string id;
  std::string name;
  bool operator==(const CreateCategory&) const = default;
};
struct RenameCategory {
  std::string id;
  std::string name;
  bool operator==(const RenameCategory&) const = default;
};
struct DeleteCategory {
  std::string id;
  bool operator==(const DeleteCategory&) const = default;
};
struct SetCategoryCollapsed {
  std::string id;
  bool collapsed = false;
  bool operator==(const SetCategoryCollapsed&) const = default;
};
struct ReorderChannel {
  std::string id;
  bool up = false;
  bool operator==(const ReorderChannel&) const = default;
};
struct RenameChannel {
  std::string id;
  std::string name;
  bool operator==(const RenameChannel&) const = default;
};
struct DeleteChannel {
  std::string id;
  bool operator==(const DeleteChannel&) const = default;
};
struct ArchiveChannel {
  std::string id;
  bool archived = false;
  bool operator==(const ArchiveChannel&) const = default;
};
struct MarkRead {
  std::string channel;
  std::string user;
  int64_t count = 0;
  bool operator==(const MarkRead&) const = default;
};
struct SetAgentWork {
  std::string channel;
  std::string msg;
  AgentWork work;
  std::optional<std::string> say;  // absent when not given
  bool operator==(const SetAgentWork&) const = default;
};
struct JoinCall {
  std::string channel;
  std::string user;
  bool operator==(const JoinCall&) const = default;
};
struct LeaveCall {
  std::string channel;
  std::string user;
  bool operator==(const LeaveCall&) const = default;
};
struct SetCallState {
  std::string channel;
  std::string user;
  bool talking = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool operator==(const SetCallState&) const = default;
};
struct SetScreenShare {
  std::string channel;
  std::string user;
  bool sharing = false;
  bool operator==(const SetScreenShare&) const = default;
};
struct SetCallTicket {
  std::string channel;
  std::string user;
  std::string ticket;  // a credential: the debug text never shows it
  bool operator==(const SetCallTicket&) const = default;
};
}  // namespace chat_variants

using ChatActionVariant =
    std::variant<chat_variants::SendMessage, chat_variants::EditMessage, chat_variants::DeleteMessage,
                 chat_variants::AddReaction, chat_variants::RemoveReaction, chat_variants::PinMessage,
                 chat_variants::CreateChannel, chat_variants::CreateCategory, chat_variants::RenameCategory,
                 chat_variants::DeleteCategory, chat_variants::SetCategoryCollapsed, chat_variants::ReorderChannel,
                 chat_variants::RenameChannel, chat_variants::DeleteChannel, chat_variants::ArchiveChannel,
                 chat_variants::MarkRead, chat_variants::SetAgentWork, chat_variants::JoinCall,
                 chat_variants::LeaveCall, chat_variants::SetCallState, chat_variants::SetScreenShare,
                 chat_variants::SetCallTicket>;

class ChatAction : public vesk::TaggedVariant<ChatActionVariant> {
 public:
  using TaggedVariant::TaggedVariant;
  using SendMessage = chat_variants::SendMessage;
  using EditMessage = chat_variants::EditMessage;
  using DeleteMessage = chat_variants::DeleteMessage;
  using AddReaction = chat_variants::AddReaction;
  using RemoveReaction = chat_variants::RemoveReaction;
  using PinMessage = chat_variants::PinMessage;
  using CreateChannel = chat_variants::CreateChannel;
  using CreateCategory = chat_variants::CreateCategory;
  using RenameCategory = chat_variants::RenameCategory;
  using DeleteCategory = chat_variants::DeleteCategory;
  using SetCategoryCollapsed = chat_variants::SetCategoryCollapsed;
  using ReorderChannel = chat_variants::ReorderChannel;
  using RenameChannel = chat_variants::RenameChannel;
  using DeleteChannel = chat_variants::DeleteChannel;
  using ArchiveChannel = chat_variants::ArchiveChannel;
  using MarkRead = chat_variants::MarkRead;
  using SetAgentWork = chat_variants::SetAgentWork;
  using JoinCall = chat_variants::JoinCall;
  using LeaveCall = chat_variants::LeaveCall;
  using SetCallState = chat_variants::SetCallState;
  using SetScreenShare = chat_variants::SetScreenShare;
  using SetCallTicket = chat_variants::SetCallTicket;

  // The variant's name as the JSON form and the debug text spell it.
  std::string_view name() const;

  // ---- JSON (payload kind "chat.action") ----
  // One compact object: {"Variant":{every field in declaration order}}; an
  // absent optional is null, an empty list []. Never fails: a text that is not
  // UTF-8 is written with U+FFFD in place of its bad bytes.
  std::string serialize() const;
  // One action from payload bytes: the object form or the array form of the
  // variant's fields (an array may end before `mentions`, `reference` or
  // `say`), unknown members skipped, a member given twice refused, integers
  // without fraction or exponent and within their type, at most
  // kChatJsonMaxDepth levels; only white space may follow. A SetAgentWork
  // whose trace holds a step without an id, a step id of exactly eight ASCII
  // digits (the keys older records used) or one id twice is refused: the
  // document could not keep that trace as given. Errors name the problem,
  // what was expected, and the line and column.
  static vesk::Result<ChatAction> deserialize(std::string_view text);
  static vesk::Result<ChatAction> deserialize(std::span<const uint8_t> bytes);
  // One action as deserialize reads it, from the reader's next value: for a
  // list of many actions read where it stands (vesk-room's chat fixture).
  static vesk::Result<ChatAction> read(vesk::json::Reader& r);

  // `DeleteChannel { id: "c1" }`: the variant's name and its fields in
  // declaration order; a call ticket shows as [redacted].
  std::string debug_text() const;
  // What the action framework may ask of a decoded action; always no.
  bool query_flag() const { return false; }

  // Carries the action out inside the document's open transaction, each
  // variant by its writer; never commits. The chat never refuses (see
  // dispatch.hpp); it fails only with the engine's error, as Engine.
  // Defined with the dispatch of the writers. A new message's checks look
  // for the other messages through `others` (the chat's live reading, say),
  // else among every message of the document.
  vesk_actions::ActionStatus apply(crdt::Document& doc) const;
  vesk_actions::ActionStatus apply(crdt::Document& doc, OtherMessages& others) const;

  bool operator==(const ChatAction&) const = default;
};

// The 22 variant names in declaration order.
std::span<const std::string_view> chat_action_variant_names();

}  // namespace chat
