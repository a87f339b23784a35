#pragma once
// A channel's messages: reading them into records, checking and posting a new
// one, editing (the earlier text kept in the message's history), deleting,
// reactions and pins. Message ids are unique over the whole document.
//
// A message map holds, in the order a post writes them: "id", "author" texts;
// "ts" integer; "parent" text ("" for none); "edited" boolean; "text" text
// object; "reactions" list of {emoji, user} (one per user and emoji);
// "mentions" list of {user, start, len, agent}; "reference" the JSON text of a
// ResourceRef, when there is one; "work" the agent's work record, when there is
// one; "history" list of {ts, text} (the text before each edit); "attachment"
// {kind, name, blob, and w, h, size as the kind has them}, when there is one.
// "pinned" is written the first time the message is pinned.
//
// Writers work inside the caller's open transaction and report only a failed
// engine write (the rule in runtime/actions/registry.hpp): a target that is
// missing, or held by a value of another kind, leaves the document as it was
// and is no failure. Lengths count bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "apps/chat/field_types.hpp"
#include "apps/chat/work_record.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// The most bytes a message text may hold, when posted and when edited.
inline constexpr size_t kMaxMessageTextBytes = 65536;

struct MessageEdit {
  std::string text;  // before the edit
  int64_t ts = 0;    // when the edit was made
  bool operator==(const MessageEdit&) const = default;
};

struct Reaction {
  std::string emoji;
  std::vector<std::string> users;  // each once, in the order first seen
  bool operator==(const Reaction&) const = default;
};

struct ChatMessage {
  std::string id;
  std::string channel;
  std::string author;
  std::string text;
  int64_t ts = 0;
  bool edited = false;
  bool pinned = false;
  std::optional<std::string> parent;  // absent for a message that is not a reply
  std::vector<MessageEdit> history;
  std::vector<Reaction> reactions;  // most users first, then by emoji bytes
  std::vector<Mention> mentions;
  std::optional<Attachment> attachment;
  std::optional<ResourceRef> reference;
  std::optional<AgentWork> work;
  bool operator==(const ChatMessage&) const = default;
};

// What the checks of a new message ask of the document's other messages. A
// whole reading looks at every message (EveryMessage); the chat's live
// reading keeps the ids (LiveChat); a caller that wrote every message itself
// may know them all.
class OtherMessages {
 public:
  // Whether a message of any channel has this id.
  virtual bool has_id(const crdt::Document& doc, std::string_view id) = 0;
  // Whether the channel's message with this id is a reply; none when the
  // channel holds no such message.
  virtual std::optional<bool> is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) = 0;
  // The list messages[channel] the last new message of the channel went
  // into, where the caller knows that nothing but new messages was written
  // since (so the list is still the channel's, and the channel still in
  // "channels"); none, and both are looked up, otherwise.
  virtual std::optional<crdt::ObjId> channel_list(std::string_view channel) {
    (void)channel;
    return std::nullopt;
  }
  // A new message went into `list`, messages[channel].
  virtual void wrote_into(std::string_view channel, const crdt::ObjId& list) {
    (void)channel;
    (void)list;
  }

 protected:
  ~OtherMessages() = default;
};

// The other messages as a whole reading finds them: every message looked at.
class EveryMessage final : public OtherMessages {
 public:
  bool has_id(const crdt::Document& doc, std::string_view id) override;
  std::optional<bool> is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) override;
};

// Whether a message may be posted: the channel is in the root "channels" map;
// the id is 1 to 128 bytes of ASCII letters, digits, "_" and "-" and names no
// message of any channel; the text is at most kMaxMessageTextBytes; an
// attachment's name is 1 to 255 bytes without control characters, its blob 64
// hexadecimal digits, an image 1 to 16384 pixels each way, a video or file 1 to
// 32 MiB (a video's sides at most 16384, 0 allowed); a parent found in the
// channel is not itself a reply (a parent not found is accepted). The other
// messages are looked up through `others`, or among every message.
bool validate_new_message(const crdt::Document& doc, std::string_view channel, std::string_view id, size_t text_bytes,
                          const std::optional<std::string>& parent, const std::optional<Attachment>& attachment,
                          OtherMessages& others);
bool validate_new_message(const crdt::Document& doc, std::string_view channel, std::string_view id, size_t text_bytes,
                          const std::optional<std::string>& parent, const std::optional<Attachment>& attachment);

// messages[channel], the channel's list of message maps, when it is one.
std::optional<crdt::ObjId> channel_messages(const crdt::Document& doc, std::string_view channel);
// messages[channel] in list order; empty when it is missing or not a list.
// Elements that are not maps are skipped, fields of the wrong kind take their
// defaults, a reference that does not read is dropped.
std::vector<ChatMessage> read_channel_messages(const crdt::Document& doc, std::string_view channel);
// One message map of messages[channel] as read_channel_messages reads it.
ChatMessage read_message(const crdt::Document& doc, const crdt::ObjId& m, std::string_view channel);
// How many of those are not replies (a parent "" counts as none).
size_t count_top_level_messages(const crdt::Document& doc, std::string_view channel);
// Whether a message of any channel has this id, every message looked at.
bool message_id_exists(const crdt::Document& doc, std::string_view id);

// The ids of a document's messages as hashes, kept from one question to the
// next (the chat's live reading holds them) and brought up to date with the
// message maps whose "id" was written since: a superset of the ids there are
// (a message removed keeps its hash), so an id whose hash is not there is
// new, and one whose hash is is looked for among the messages themselves.
// Asking about a new id does not walk every message.
class MessageIds {
 public:
  // Brings what is kept up to date with `doc`; everything is read again for
  // another document, or when it cannot say what changed.
  void update(const crdt::Document& doc);
  // Whether a message of any channel of `doc`, as of the last update, has this id.
  bool contains(const crdt::Document& doc, std::string_view id) const;

 private:
  void read_all(const crdt::Document& doc);
  std::optional<crdt::StateMark> mark_;
  std::vector<uint64_t> read_;            // sorted: the ids of the last whole reading
  std::unordered_set<uint64_t> written_;  // written since
};

// Adds the message at the end of messages[channel], in the layout above.
// Nothing happens when the id exists already, or when "messages" or
// messages[channel] holds something other than a map and a list. Mentions
// whose range leaves the text or cuts a character are left out.
vesk::Status insert_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                            const ChatMessage& message);
// The same for an id the caller knows to be new.
vesk::Status insert_new_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                                const ChatMessage& message);
// A message posted: written as insert_new_message writes it when
// validate_new_message takes it (its text, parent and attachment), with the
// other messages and the channel's list as `others` knows them.
vesk::Status post_new_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                              const ChatMessage& message, OtherMessages& others);

// Replaces the text of message `id`, adding the text before the edit, with the
// edit's time, to its history and marking it edited. Nothing happens when the
// text is unchanged, longer than kMaxMessageTextBytes, or the history is held
// by something other than a list. A text kept as a plain text scalar is what
// the history keeps as the old text; the message then gets a text object.
vesk::Status apply_edit_message(crdt::Document& doc, std::string_view channel, std::string_view id,
                                std::string_view text, int64_t ts);
// Removes the first message `id` of the channel; its replies stay.
vesk::Status apply_delete_message(crdt::Document& doc, std::string_view channel, std::string_view id);

// The index in `reactions` of the first map whose "emoji" and "user" are these.
std::optional<uint64_t> find_reaction(const crdt::Document& doc, const crdt::ObjId& reactions, std::string_view emoji,
                                      std::string_view user);
// One entry per user and emoji: adding one that is there, or removing one
// that is not, writes nothing.
vesk::Status apply_add_reaction(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                std::string_view emoji, std::string_view user);
vesk::Status apply_remove_reaction(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                   std::string_view emoji, std::string_view user);
// Writes "pinned" only when it changes (missing counts as not pinned).
vesk::Status apply_pin_message(crdt::Document& doc, std::string_view channel, std::string_view msg, bool pinned);

}  // namespace chat
