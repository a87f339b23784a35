/*
 * Edits the channels, categories and read counts kept as maps under the document's root, keyed by
 * id. Operations that change an existing entry look it up without creating anything; those that
 * may create one go through map_path. New orders are worked out from what the document holds
 * before the operation's first write, so an item's place never depends on a half-finished edit. A
 * failed engine write ends the operation at once through VESK_TRY, and the writes already made
 * stay in the caller's transaction.
 */
#include "apps/chat/channels.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/chat/layout.hpp"
#include "apps/chat/slots.hpp"

namespace chat {

namespace {

// One past `largest`, held at the top of the range: wrapping round to 0 would
// put the new item before the first one.
uint32_t one_past(uint32_t largest) { return largest == std::numeric_limits<uint32_t>::max() ? largest : largest + 1; }

// Two lookups in turn, the root map and then the entry inside it. A missing step gives nullopt,
// and with a const document nothing is made on the way.
std::optional<crdt::ObjId> entry_of(const crdt::Document& doc, std::string_view root_key, std::string_view id) {
  auto root = child_map(doc, crdt::ROOT, root_key);
  if (!root) return std::nullopt;
  return child_map(doc, *root, id);
}

std::optional<crdt::ObjId> find_channel(const crdt::Document& doc, std::string_view id) {
  return entry_of(doc, "channels", id);
}

std::optional<crdt::ObjId> find_category(const crdt::Document& doc, std::string_view id) {
  return entry_of(doc, "categories", id);
}

// Widened to a signed 64-bit value, so orders above 2147483647 are stored as positive numbers.
vesk::Status put_order(crdt::Document& doc, const crdt::ObjId& entry, uint32_t order) {
  return doc.put(entry, "order", static_cast<int64_t>(order));
}

}  // namespace

uint32_t next_channel_order(const crdt::Document& doc, std::string_view workspace, std::string_view category) {
  // Stays empty until a channel matches, which tells an empty group (next order 0) from one whose
  // largest order is 0 (next order 1). Orders 0, 4 and 2 give 5; gaps are not filled.
  std::optional<uint32_t> largest;
  for (const ChatChannel& c : read_chat_channels(doc))
    if (c.workspace == workspace && c.category == category) largest = std::max(largest.value_or(0), c.order);
  return largest ? one_past(*largest) : 0;
}

vesk::Status put_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, std::string_view topic, bool voice,
                         uint32_t order) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> c, map_path(doc, crdt::ROOT, {"channels", id}));
  // No map to write into counts as success with nothing written, so a caller cannot tell this case
  // from the status.
  if (!c) return {};
  VESK_TRY(doc.put(*c, "workspace", std::string(workspace)));
  VESK_TRY(doc.put(*c, "category", std::string(category)));
  VESK_TRY(doc.put(*c, "name", std::string(name)));
  VESK_TRY(doc.put(*c, "topic", std::string(topic)));
  VESK_TRY(doc.put(*c, "kind", std::string(voice ? "voice" : "text")));
  return put_order(doc, *c, order);
}

vesk::Status put_category(crdt::Document& doc, std::string_view id, std::string_view workspace, std::string_view name,
                          uint32_t order) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> c, map_path(doc, crdt::ROOT, {"categories", id}));
  if (!c) return {};
  VESK_TRY(doc.put(*c, "workspace", std::string(workspace)));
  VESK_TRY(doc.put(*c, "name", std::string(name)));
  VESK_TRY(put_order(doc, *c, order));
  // Creating a category over an existing one therefore expands it again.
  return doc.put(*c, "collapsed", false);
}

vesk::Status move_channel_to_category(crdt::Document& doc, std::string_view channel, std::string_view category) {
  auto channels = read_chat_channels(doc);
  auto it = std::find_if(channels.begin(), channels.end(), [&](const ChatChannel& c) { return c.id == channel; });
  if (it == channels.end()) return {};
  // Must be read before the category is written. A channel that is already in `category` counts
  // itself: alone there with order 3, it is rewritten with order 4. The workspace comes from the
  // channel and does not change.
  uint32_t order = next_channel_order(doc, it->workspace, category);
  auto c = find_channel(doc, channel);
  if (!c) return {};
  VESK_TRY(doc.put(*c, "category", std::string(category)));
  return put_order(doc, *c, order);
}

vesk::Status apply_create_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
                                  std::string_view category, std::string_view name, ChannelKind kind) {
  const bool voice = kind == ChannelKind::Voice;
  // Both places must take the channel before either is written.
  if (!object_path_usable(doc, crdt::ROOT, {"channels", id}, crdt::ObjType::Map)) return {};
  if (voice && !object_path_usable(doc, crdt::ROOT, {"voice", id}, crdt::ObjType::Map)) return {};
  // A channel that already exists in this group is counted too, so creating it again moves it past
  // its old place.
  uint32_t order = next_channel_order(doc, workspace, category);
  VESK_TRY(put_channel(doc, id, workspace, category, name, "", voice, order));
  // Only a failure is passed on; the entry's id is not needed, because making the empty call map
  // is the whole purpose.
  if (voice) VESK_TRY(call_participant_entry(doc, id));
  return {};
}

vesk::Status apply_create_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
                                   std::string_view name) {
  std::optional<uint32_t> largest;
  for (const ChatCategory& c : read_chat_categories(doc))
    if (c.workspace == workspace) largest = std::max(largest.value_or(0), c.order);
  return put_category(doc, id, workspace, name, largest ? one_past(*largest) : 0);
}

vesk::Status apply_rename_category(crdt::Document& doc, std::string_view id, std::string_view name) {
  if (auto c = find_category(doc, id)) return doc.put(*c, "name", std::string(name));
  return {};
}

// Each of the category's channels follows the uncategorised channels of its
// workspace, those moved before it included, as moving them one by one would
// place them; the channels are read once, not again for each one moved.
vesk::Status apply_delete_category(crdt::Document& doc, std::string_view id) {
  // The keys of `largest` are views into these channels, so the vector has to outlive the map and
  // stay unchanged while the map is in use.
  const std::vector<ChatChannel> channels = read_chat_channels(doc);
  std::unordered_map<std::string_view, uint32_t> largest;  // uncategorised, by workspace
  for (const ChatChannel& c : channels) {
    if (!c.category.empty()) continue;
    auto [at, added] = largest.try_emplace(c.workspace, c.order);
    if (!added) at->second = std::max(at->second, c.order);
  }
  for (const ChatChannel& c : channels) {
    if (c.category != id) continue;
    auto entry = find_channel(doc, c.id);
    if (!entry) continue;
    // A workspace with no uncategorised channels starts at 0; otherwise the stored value is
    // advanced for each channel moved. With uncategorised orders 0 and 3, two moved channels get 4
    // and 5; with none, they get 0 and 1.
    auto [at, added] = largest.try_emplace(c.workspace, 0);
    if (!added) at->second = one_past(at->second);
    VESK_TRY(doc.put(*entry, "category", std::string()));
    VESK_TRY(put_order(doc, *entry, at->second));
  }
  // Comes after the moves, so a failed write above returns while the category is still there.
  if (auto categories = child_map(doc, crdt::ROOT, "categories")) return doc.delete_key(*categories, id);
  return {};
}

vesk::Status apply_set_category_collapsed(crdt::Document& doc, std::string_view id, bool collapsed) {
  if (auto c = find_category(doc, id)) return doc.put(*c, "collapsed", collapsed);
  return {};
}

vesk::Status apply_reorder_channel(crdt::Document& doc, std::string_view id, bool up) {
  auto channels = read_chat_channels(doc);
  auto found = std::find_if(channels.begin(), channels.end(), [&](const ChatChannel& c) { return c.id == id; });
  if (found == channels.end()) return {};
  std::vector<ChatChannel> siblings;
  for (const ChatChannel& c : channels)
    if (c.workspace == found->workspace && c.category == found->category) siblings.push_back(c);
  // The loop needs no bound: the channel found above passes the sibling filter itself, so its id
  // is in the list.
  size_t p = 0;
  while (siblings[p].id != id) ++p;
  if (up ? p == 0 : p + 1 == siblings.size()) return {};
  size_t q = up ? p - 1 : p + 1;

  // Swapping equal orders would move nothing, so siblings that share an order
  // are numbered by their place first.
  std::vector<uint32_t> orders;
  for (const ChatChannel& c : siblings) orders.push_back(c.order);
  // Comparing neighbours finds every shared order only when the siblings are listed by order, so
  // this relies on the sequence read_chat_channels returns.
  if (std::adjacent_find(orders.begin(), orders.end()) != orders.end())
    for (size_t i = 0; i < orders.size(); ++i) orders[i] = static_cast<uint32_t>(i);
  // Exchanges the two numbers and leaves the list in place, so orders[i] is now the new order of
  // siblings[i].
  std::swap(orders[p], orders[q]);
  // Only changed orders are written. Moving the last of 1, 4, 9 up gives 1, 9, 4 and two writes.
  // Moving the last of 2, 2, 5 up numbers them 0, 1, 2 and swaps to 0, 2, 1; the middle one
  // already holds 2 and is skipped.
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (orders[i] == siblings[i].order) continue;
    if (auto c = find_channel(doc, siblings[i].id)) VESK_TRY(put_order(doc, *c, orders[i]));
  }
  return {};
}

vesk::Status apply_rename_channel(crdt::Document& doc, std::string_view id, std::string_view name) {
  if (auto c = find_channel(doc, id)) return doc.put(*c, "name", std::string(name));
  return {};
}

vesk::Status apply_delete_channel(crdt::Document& doc, std::string_view id) {
  // Each root is handled separately, so an absent one does not stop the rest, and leftovers under
  // this id are removed even when the channel's own entry is gone.
  for (std::string_view root_key : {"channels", "messages", "voice", "drafts"})
    if (auto root = child_map(doc, crdt::ROOT, root_key)) VESK_TRY(doc.delete_key(*root, id));
  return {};
}

vesk::Status apply_archive_channel(crdt::Document& doc, std::string_view id, bool archived) {
  auto c = find_channel(doc, id);
  if (!c) return {};
  // A missing flag reads as false, so unarchiving a channel that was never archived writes
  // nothing.
  if (bool_cell(doc, *c, "archived").value_or(false) != archived) return doc.put(*c, "archived", archived);
  return {};
}

vesk::Status apply_mark_read(crdt::Document& doc, std::string_view channel, std::string_view user, int64_t count) {
  int64_t stored = 0;
  // Looks the count up without making anything; map_path follows only when there is a change to
  // record, so an unchanged count does not leave an empty map behind for the user.
  if (auto reads = entry_of(doc, "read", user)) stored = doc_get_number(doc, *reads, channel).value_or(0);
  if (stored == count) return {};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> reads, map_path(doc, crdt::ROOT, {"read", user}));
  if (reads) return doc.put(*reads, channel, count);
  return {};
}

}  // namespace chat
