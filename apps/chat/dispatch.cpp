/*
 * Turns an encoded chat action into writes on the document. A payload is read by read_chat_action
 * inside a decoder built by va::action_decoder, and applying the resulting action hands its
 * variant to write_action, which picks the writer by type. Sending a message and recording agent
 * work pass through local helpers first, one building the message and the other checking that the
 * record fits. Of the writers, only sending uses OtherMessages, which is either supplied by the
 * caller or made for a single apply. Engine statuses become action statuses in one place, the
 * second apply overload.
 */
#include "apps/chat/dispatch.hpp"

#include <string>
#include <utility>

#include "apps/chat/channels.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "apps/chat/slots.hpp"
#include "apps/chat/work_store.hpp"

namespace chat {

namespace va = vesk_actions;
using A = ChatAction;

namespace {

// Carries over the content only. The channel and the message id are passed to post_new_message
// separately, and any field not set here keeps ChatMessage's default.
ChatMessage new_message(const A::SendMessage& a) {
  ChatMessage m;
  m.author = a.author;
  m.text = a.text;
  m.ts = a.ts;
  m.parent = a.parent;
  m.attachment = a.attachment;
  m.mentions = a.mentions;
  m.reference = a.reference;
  return m;
}

vesk::Status send_message(crdt::Document& doc, const A::SendMessage& a, OtherMessages& others) {
  return post_new_message(doc, a.channel, a.id, new_message(a), others);
}

// Whether the message can take the record and the reply as they are: a reply
// within the text limit, and a "work" (and its "trace" and step entries) that
// is absent or of the kind the record is kept in. A "work" text, the oldest
// layout, is replaced by the map. Anything else there is left alone.
bool agent_work_fits(const crdt::Document& doc, const A::SetAgentWork& a) {
  // Tested before anything else, so a reply that is too long holds back the work record as well
  // and the message never gets one without the other. A reply of exactly the limit passes.
  if (a.say && a.say->size() > kMaxMessageTextBytes) return false;
  auto message = find_message(doc, a.channel, a.msg);
  if (!message) return true;  // nothing will be written anyway
  auto work = doc.get(*message, "work");
  // A failed read counts as not fitting, so nothing is written over a value that could not be
  // examined.
  if (!work) return false;
  if (!*work || (*work)->str()) return true;
  // Absent and text values have returned above, so only a map can still pass; a number or a list
  // gives null here.
  const crdt::ObjId* map = (*work)->object_of(crdt::ObjType::Map);
  if (!map) return false;
  if (!object_path_usable(doc, *map, {"trace"}, crdt::ObjType::Map)) return false;
  // The check above has ruled out a "trace" of another kind, so finding no map now means it is
  // absent and no step entry can be in the way.
  auto trace = child_map(doc, *map, "trace");
  if (!trace) return true;
  // All steps are checked before any is written. If the third of five has an id held by a plain
  // value, the whole record is refused and the first two are not left behind alone.
  for (const AgentStep& step : a.work.trace)
    if (!object_path_usable(doc, *trace, {step.id}, crdt::ObjType::Map)) return false;
  return true;
}

vesk::Status set_agent_work(crdt::Document& doc, const A::SetAgentWork& a) {
  // A record that does not fit ends as success with the document unchanged, the same outcome as
  // for a missing target. The check has to come before the writer, since there is no undo here for
  // a record written in part.
  if (!agent_work_fits(doc, a)) return {};
  VESK_TRY(apply_set_agent_work(doc, a.channel, a.msg, a.work, a.say));
  return {};
}

// Each variant by its writer.
vesk::Status write_action(crdt::Document& doc, const ChatAction& action, OtherMessages& others) {
  return std::visit(
      [&](const auto& a) -> vesk::Status {
        using T = std::decay_t<decltype(a)>;
        // The chain is resolved at compile time, once for each alternative. The closing
        // static_assert depends on T, so it fires only for a type that no branch takes: adding an
        // action to the variant without a writer here stops the build.
        if constexpr (std::is_same_v<T, A::SendMessage>) return send_message(doc, a, others);
        else if constexpr (std::is_same_v<T, A::EditMessage>)
          return apply_edit_message(doc, a.channel, a.id, a.text, a.ts);
        else if constexpr (std::is_same_v<T, A::DeleteMessage>) return apply_delete_message(doc, a.channel, a.id);
        else if constexpr (std::is_same_v<T, A::AddReaction>)
          return apply_add_reaction(doc, a.channel, a.msg, a.emoji, a.user);
        else if constexpr (std::is_same_v<T, A::RemoveReaction>)
          return apply_remove_reaction(doc, a.channel, a.msg, a.emoji, a.user);
        else if constexpr (std::is_same_v<T, A::PinMessage>) return apply_pin_message(doc, a.channel, a.msg, a.pinned);
        else if constexpr (std::is_same_v<T, A::CreateChannel>)
          return apply_create_channel(doc, a.id, a.workspace, a.category, a.name, a.kind);
        else if constexpr (std::is_same_v<T, A::CreateCategory>)
          return apply_create_category(doc, a.id, a.workspace, a.name);
        else if constexpr (std::is_same_v<T, A::RenameCategory>) return apply_rename_category(doc, a.id, a.name);
        else if constexpr (std::is_same_v<T, A::DeleteCategory>) return apply_delete_category(doc, a.id);
        else if constexpr (std::is_same_v<T, A::SetCategoryCollapsed>)
          return apply_set_category_collapsed(doc, a.id, a.collapsed);
        else if constexpr (std::is_same_v<T, A::ReorderChannel>) return apply_reorder_channel(doc, a.id, a.up);
        else if constexpr (std::is_same_v<T, A::RenameChannel>) return apply_rename_channel(doc, a.id, a.name);
        else if constexpr (std::is_same_v<T, A::DeleteChannel>) return apply_delete_channel(doc, a.id);
        else if constexpr (std::is_same_v<T, A::ArchiveChannel>) return apply_archive_channel(doc, a.id, a.archived);
        else if constexpr (std::is_same_v<T, A::MarkRead>) return apply_mark_read(doc, a.channel, a.user, a.count);
        else if constexpr (std::is_same_v<T, A::SetAgentWork>) return set_agent_work(doc, a);
        else if constexpr (std::is_same_v<T, A::JoinCall>) return apply_join_call(doc, a.channel, a.user);
        else if constexpr (std::is_same_v<T, A::LeaveCall>) return apply_leave_call(doc, a.channel, a.user);
        else if constexpr (std::is_same_v<T, A::SetCallState>)
          return apply_set_call_state(doc, a.channel, a.user, a.talking, a.muted, a.deafened, a.audio_only);
        else if constexpr (std::is_same_v<T, A::SetScreenShare>)
          return apply_set_screen_share(doc, a.channel, a.user, a.sharing);
        else if constexpr (std::is_same_v<T, A::SetCallTicket>)
          return apply_set_call_ticket(doc, a.channel, a.user, a.ticket);
        else static_assert(sizeof(T) == 0, "every chat action has its writer");
      },
      action.v);
}

}  // namespace

// `every` lives for this one call, so nothing it holds carries over to the next action. A caller
// with a reading that lasts longer passes it to the other overload.
va::ActionStatus ChatAction::apply(crdt::Document& doc) const {
  EveryMessage every;
  return apply(doc, every);
}

va::ActionStatus ChatAction::apply(crdt::Document& doc, OtherMessages& others) const {
  return va::from_engine(write_action(doc, *this, others));
}

namespace {

// Gives the decoders below one plain function to share, so all of them read a payload in the same
// way.
vesk::Result<ChatAction> read_chat_action(std::span<const uint8_t> payload) { return ChatAction::deserialize(payload); }

}  // namespace

// Builds the decoder and runs it at once, with the same kind and reader as the registered ones, so
// a payload can be decoded without a registry. No OtherMessages is supplied on this route.
vesk::Result<va::DecodedAction, va::ActionError> decode_chat_action(std::span<const uint8_t> payload) {
  return va::action_decoder(std::string(kActionPayloadKind), read_chat_action)(payload);
}

void register_chat_action_decoder(va::ActionRegistry& registry) {
  registry.insert(std::string(kActionPayloadKind),
                  va::action_decoder(std::string(kActionPayloadKind), read_chat_action));
}

// Uses the same kind as the overload without `live`, so payloads need not differ between the two.
// The cast hands action_decoder the OtherMessages interface that the second apply overload takes,
// instead of the LiveChat type.
void register_chat_action_decoder(va::ActionRegistry& registry, LiveChat& live) {
  registry.insert(std::string(kActionPayloadKind), va::action_decoder(std::string(kActionPayloadKind), read_chat_action,
                                                                      static_cast<OtherMessages&>(live)));
}

}  // namespace chat
