#pragma once
// The chat document's layout and the readers the rest of the adapter goes
// through. Root keys:
//   "workspaces"  map: workspace id -> {name, glyph, color_idx, order}
//   "users"       map: user id -> {name, initials, color_idx, status, agent}
//   "categories"  map: category id -> {workspace, name, order, collapsed}
//   "channels"    map: channel id -> {workspace, category, name, topic, kind,
//                 order, archived}; category "" is none, kind "voice" or "text"
//   "messages"    map: channel id -> list of message maps, oldest first
//   "drafts"      map: channel id -> the chat application's own; only deleted here
//   "voice"       map: channel id -> map of user id -> {ticket, talking, muted,
//                 deafened, audio_only, sharing}
//   "read"        map: user id -> map of channel id -> integer count
//   "seeded"      boolean
// Texts are text scalars (a message's own text is a text object), integers
// signed 64-bit scalars (unsigned values keep their 64 bits), booleans
// boolean scalars. This program writes no workspace, no user and no "seeded".
//
// Readers are lenient and never change the document: an entry of the wrong
// kind is skipped, a field that is missing or of the wrong kind takes its
// default, and a failed engine read counts as a missing value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/field_types.hpp"
#include "runtime/actions/cells.hpp"
#include "runtime/base/error.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// What a writer answers when the engine refuses to create an object where
// the adapter has just made room for one (a document whose counters or size
// ran out, say): "internal fault in the chat adapter: {step}", with the
// engine's error as the cause. The action fails with it and nothing of it
// stays; the program goes on.
vesk::Error internal_fault(std::string_view step, const vesk::Error& cause);

enum class Presence : uint8_t { Online = 0, Idle = 1, Dnd = 2, Offline = 3 };

struct ChatWorkspace {
  std::string id;  // the map key
  std::string name;
  std::string glyph;
  int64_t color_idx = 0;
  uint32_t order = 0;
  bool operator==(const ChatWorkspace&) const = default;
};

struct ChatUser {
  std::string id;  // the map key
  std::string name;
  std::string initials;
  int64_t color_idx = 0;
  Presence status = Presence::Online;
  bool agent = false;
  bool operator==(const ChatUser&) const = default;
};

struct ChatCategory {
  std::string id;  // the map key
  std::string workspace;
  std::string name;
  uint32_t order = 0;
  bool collapsed = false;
  bool operator==(const ChatCategory&) const = default;
};

struct ChatChannel {
  std::string id;  // the map key
  std::string workspace;
  std::string category;  // "" for none
  std::string name;
  std::string topic;
  uint32_t order = 0;
  ChannelKind kind = ChannelKind::Text;
  bool archived = false;
  bool operator==(const ChatChannel&) const = default;
};

struct CallParticipant {
  std::string user;                   // the map key
  std::optional<std::string> ticket;  // absent when missing or empty
  bool talking = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
  bool operator==(const CallParticipant&) const = default;
};

// ---- value readers: the value at `key` of the map `obj` ----

// As every adapter reads them (runtime/actions/cells.hpp).
using vesk_actions::bool_cell;
using vesk_actions::scalar_cell;
using vesk_actions::string_cell;
// number_cell with an unsigned integer taken with its 64 bits.
std::optional<int64_t> doc_get_number(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
// The whole content of a text object.
std::optional<std::string> doc_get_text(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);

// ---- objects ----

std::optional<crdt::ObjId> child_map(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key);
std::optional<crdt::ObjId> child_list(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key);
// The object at the key when it has the wanted kind; otherwise a new empty
// one put there in place of whatever was there. The engine refusing that put
// is an internal fault ("put map", "put list", "put text").
vesk::Result<crdt::ObjId> ensure_map_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key);
vesk::Result<crdt::ObjId> ensure_list_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key);
vesk::Result<crdt::ObjId> ensure_text_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key);

// ---- root readers ----

// Sorted by order, stable (equal orders keep the map's key order).
std::vector<ChatWorkspace> read_chat_workspaces(const crdt::Document& doc);
std::vector<ChatCategory> read_chat_categories(const crdt::Document& doc);
std::vector<ChatChannel> read_chat_channels(const crdt::Document& doc);
// In the map's key order (byte order of the ids).
std::vector<ChatUser> read_chat_users(const crdt::Document& doc);
// voice[channel]: talking participants first, then by user id in byte order.
std::vector<CallParticipant> read_call_participants(const crdt::Document& doc, std::string_view channel);

// "idle", "dnd", "offline" exactly; anything else is online.
Presence parse_presence(std::string_view text);
// Only the exact "voice".
bool is_voice_kind(std::string_view text);

// The first map element of the list messages[channel] whose "id" text ("" when
// missing) is `id`; nothing when messages[channel] is not a list.
std::optional<crdt::ObjId> find_message(const crdt::Document& doc, std::string_view channel, std::string_view id);

}  // namespace chat
