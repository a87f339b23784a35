/*
 * Reads the chat document into plain values and creates the containers that writers need. The
 * readers go from a root key to its entries through child_map and child_list, which check an
 * object's kind, then take each field with a default. A failed read, an absent key and a wrong
 * kind all end as an empty optional, so the readers have no error to return. Only the ensure
 * functions change the document, and they report a failed put through internal_fault.
 */
#include "apps/chat/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace chat {

// The cause is const, so the context is added to a copy of it. A step "put map" reads "internal
// fault in the chat adapter: put map".
vesk::Error internal_fault(std::string_view step, const vesk::Error& cause) {
  return vesk::Error(cause).context("internal fault in the chat adapter: " + std::string(step));
}

namespace {

// The engine answers with a result holding an optional; a failed read and an absent key both
// become nothing here, which is where the readers' leniency starts.
std::optional<crdt::Value> value_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto got = doc.get(obj, key);
  if (!got || !*got) return std::nullopt;
  return std::move(**got);
}

// A value of another kind counts as absent: a list stored where a map is wanted gives nothing. The
// id is copied out because the pointer refers into the local value.
std::optional<crdt::ObjId> object_at(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key,
                                     crdt::ObjType type) {
  auto v = value_at(doc, parent, key);
  if (!v) return std::nullopt;
  const crdt::ObjId* id = v->object_of(type);
  if (!id) return std::nullopt;
  return *id;
}

vesk::Result<crdt::ObjId> ensure_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key,
                                    crdt::ObjType type, std::string_view fault) {
  // An object of the wanted kind is returned with its content untouched. Putting a new one each
  // time would replace it and lose everything stored beneath it.
  if (auto existing = object_at(doc, parent, key, type)) return *existing;
  auto made = doc.put_object(parent, key, type);
  if (!made) return internal_fault(fault, made.error());
  return *made;
}

// An order as stored: its low 32 bits, unsigned.
uint32_t order_of(const crdt::Document& doc, const crdt::ObjId& obj) {
  // The cast keeps the low 32 bits, so a stored 4294967296 becomes 0 and a stored -1 becomes
  // 4294967295, which sorts last. A missing order is 0 and sorts first.
  return static_cast<uint32_t>(static_cast<uint64_t>(doc_get_number(doc, obj, "order").value_or(0)));
}

// A missing text and a stored empty text look the same to callers of this.
std::string string_or_empty(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  return string_cell(doc, obj, key).value_or(std::string());
}

// Every entry of a root map whose value is a map, in key order.
template <class F>
void for_each_root_entry(const crdt::Document& doc, std::string_view root_key, F&& f) {
  // A missing root map means no calls at all. The key passed to f lives in a local vector, so f
  // must copy it to keep it, as the readers below do.
  auto root = child_map(doc, crdt::ROOT, root_key);
  if (!root) return;
  auto keys = doc.keys(*root);
  if (!keys) return;
  for (const auto& key : *keys)
    if (auto entry = child_map(doc, *root, key)) f(key, *entry);
}

// Stability matters because entries arrive in key order: a, b and c with orders 2, 1 and 2 come
// out as b, a, c, the same on each read.
template <class T>
void sort_by_order(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.order < b.order; });
}

}  // namespace

// Wrap keeps the bits of an unsigned value above the signed range, so 18446744073709551615 reads
// as -1 rather than as missing.
std::optional<int64_t> doc_get_number(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  return vesk_actions::number_cell(doc, obj, key, vesk_actions::AboveRange::Wrap);
}

// Reads text objects only: a text scalar at the key gives nothing here and is read with
// string_cell instead.
std::optional<std::string> doc_get_text(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto text_obj = object_at(doc, obj, key, crdt::ObjType::Text);
  if (!text_obj) return std::nullopt;
  auto content = doc.text(*text_obj);
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<crdt::ObjId> child_map(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key) {
  return object_at(doc, parent, key, crdt::ObjType::Map);
}

std::optional<crdt::ObjId> child_list(const crdt::Document& doc, const crdt::ObjId& parent, std::string_view key) {
  return object_at(doc, parent, key, crdt::ObjType::List);
}

vesk::Result<crdt::ObjId> ensure_map_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key) {
  return ensure_at(doc, parent, key, crdt::ObjType::Map, "put map");
}

vesk::Result<crdt::ObjId> ensure_list_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key) {
  return ensure_at(doc, parent, key, crdt::ObjType::List, "put list");
}

vesk::Result<crdt::ObjId> ensure_text_at(crdt::Document& doc, const crdt::ObjId& parent, std::string_view key) {
  return ensure_at(doc, parent, key, crdt::ObjType::Text, "put text");
}

std::vector<ChatWorkspace> read_chat_workspaces(const crdt::Document& doc) {
  std::vector<ChatWorkspace> out;
  for_each_root_entry(doc, "workspaces", [&](const std::string& id, const crdt::ObjId& m) {
    // The initializers are positional and several neighbours are strings, so a swapped pair would
    // still compile; keep them in the order the struct declares. The same holds for the readers
    // below.
    out.push_back(ChatWorkspace{id, string_or_empty(doc, m, "name"), string_or_empty(doc, m, "glyph"),
                                doc_get_number(doc, m, "color_idx").value_or(0), order_of(doc, m)});
  });
  sort_by_order(out);
  return out;
}

// Users have no order field, so they are not sorted and stay in the order the map's keys came.
std::vector<ChatUser> read_chat_users(const crdt::Document& doc) {
  std::vector<ChatUser> out;
  for_each_root_entry(doc, "users", [&](const std::string& id, const crdt::ObjId& m) {
    out.push_back(ChatUser{id, string_or_empty(doc, m, "name"), string_or_empty(doc, m, "initials"),
                           doc_get_number(doc, m, "color_idx").value_or(0),
                           parse_presence(string_or_empty(doc, m, "status")),
                           bool_cell(doc, m, "agent").value_or(false)});
  });
  return out;
}

std::vector<ChatCategory> read_chat_categories(const crdt::Document& doc) {
  std::vector<ChatCategory> out;
  for_each_root_entry(doc, "categories", [&](const std::string& id, const crdt::ObjId& m) {
    out.push_back(ChatCategory{id, string_or_empty(doc, m, "workspace"), string_or_empty(doc, m, "name"),
                               order_of(doc, m), bool_cell(doc, m, "collapsed").value_or(false)});
  });
  sort_by_order(out);
  return out;
}

std::vector<ChatChannel> read_chat_channels(const crdt::Document& doc) {
  std::vector<ChatChannel> out;
  for_each_root_entry(doc, "channels", [&](const std::string& id, const crdt::ObjId& m) {
    // A missing kind reads as "" and so gives a text channel.
    out.push_back(ChatChannel{id, string_or_empty(doc, m, "workspace"), string_or_empty(doc, m, "category"),
                              string_or_empty(doc, m, "name"), string_or_empty(doc, m, "topic"), order_of(doc, m),
                              is_voice_kind(string_or_empty(doc, m, "kind")) ? ChannelKind::Voice : ChannelKind::Text,
                              bool_cell(doc, m, "archived").value_or(false)});
  });
  sort_by_order(out);
  return out;
}

// Walks voice, then the channel, then each user; a missing level gives an empty list, and a user
// entry that is not a map is skipped.
std::vector<CallParticipant> read_call_participants(const crdt::Document& doc, std::string_view channel) {
  std::vector<CallParticipant> out;
  auto voice = child_map(doc, crdt::ROOT, "voice");
  if (!voice) return out;
  auto call = child_map(doc, *voice, channel);
  if (!call) return out;
  auto users = doc.keys(*call);
  if (!users) return out;
  for (const auto& user : *users) {
    auto p = child_map(doc, *call, user);
    if (!p) continue;
    CallParticipant c;
    c.user = user;
    // An empty ticket is left out, so a ticket that is present always has content.
    if (auto ticket = string_cell(doc, *p, "ticket"); ticket && !ticket->empty()) c.ticket = std::move(*ticket);
    c.talking = bool_cell(doc, *p, "talking").value_or(false);
    c.muted = bool_cell(doc, *p, "muted").value_or(false);
    c.deafened = bool_cell(doc, *p, "deafened").value_or(false);
    c.audio_only = bool_cell(doc, *p, "audio_only").value_or(false);
    c.sharing = bool_cell(doc, *p, "sharing").value_or(false);
    out.push_back(std::move(c));
  }
  // When the flags differ, a sorts first exactly if a is the one talking; otherwise the ids
  // decide. With b and c talking and a silent, the result is b, c, a.
  std::stable_sort(out.begin(), out.end(), [](const CallParticipant& a, const CallParticipant& b) {
    if (a.talking != b.talking) return a.talking;
    return a.user < b.user;
  });
  return out;
}

// The match is exact, so "Idle" is online, and so is the "" that a user without a status reads as.
Presence parse_presence(std::string_view text) {
  if (text == "idle") return Presence::Idle;
  if (text == "dnd") return Presence::Dnd;
  if (text == "offline") return Presence::Offline;
  return Presence::Online;
}

bool is_voice_kind(std::string_view text) { return text == "voice"; }

// Scans the list from its start, so the cost grows with the channel's messages and the earliest of
// two equal ids wins.
std::optional<crdt::ObjId> find_message(const crdt::Document& doc, std::string_view channel, std::string_view id) {
  auto messages = child_map(doc, crdt::ROOT, "messages");
  if (!messages) return std::nullopt;
  auto list = child_list(doc, *messages, channel);
  if (!list) return std::nullopt;
  auto items = doc.list_items(*list);
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    const crdt::ObjId* m = item.object_of(crdt::ObjType::Map);
    if (!m) continue;
    // A message without an id compares as "", so searching for an empty id finds the first such
    // message.
    if (string_cell(doc, *m, "id").value_or(std::string()) == id) return *m;
  }
  return std::nullopt;
}

}  // namespace chat
