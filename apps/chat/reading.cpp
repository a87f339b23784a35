#include "apps/chat/reading.hpp"

#include <algorithm>

#include "apps/chat/messages.hpp"

namespace chat {

namespace {

// Deeper than any object of the chat's layout: a change this far down is
// taken as touching everything rather than walked further.
constexpr size_t kMaxDepth = 32;

}  // namespace

void ChatReading::clear() {
  mark_.reset();
  workspaces_.clear();
  users_.clear();
  categories_.clear();
  channels_.clear();
  counts_.clear();
}

void ChatReading::forget(const crdt::Document& doc, const crdt::Touched& t, unsigned& groups) {
  // Where the touched object sits; nothing when the document cannot place it
  // (an object gone again) or it lies too deep.
  vesk::Result<std::optional<crdt::KeyPath>> at = doc.path_of(t, kMaxDepth);
  if (!at || !*at || (*at)->empty() || !(*at)->front()) {
    groups = kAll;
    return;
  }
  const crdt::KeyPath& keys = **at;
  const size_t depth = keys.size() - (t.key ? 1 : 0);  // of the object; the touched key is one further
  const std::string& root_key = *keys.front();
  if (root_key == "workspaces") groups |= kWorkspaces;
  else if (root_key == "users") groups |= kUsers;
  else if (root_key == "categories") groups |= kCategories;
  else if (root_key == "channels") groups |= kChannels;
  if (root_key != "messages" || (groups & kCounts)) return;
  // messages[channel] is a list of message maps; only the list, what holds
  // it and a message's "parent" decide the count.
  if (keys.size() == 1 || !keys[1]) {
    groups |= kCounts;
    return;
  }
  const bool list_or_above = depth <= 2;
  const bool parent_of_message = depth == 3 && t.key == "parent";
  if (list_or_above || parent_of_message) counts_.erase(*keys[1]);
}

unsigned ChatReading::touched_groups(const crdt::Document& doc, const std::vector<crdt::Touched>& touched) {
  unsigned groups = 0;
  for (const crdt::Touched& t : touched) {
    if (groups == kAll) break;
    forget(doc, t, groups);
  }
  return groups;
}

void ChatReading::update(const crdt::Document& doc) {
  unsigned groups = kAll;
  if (mark_) {
    if (std::optional<std::vector<crdt::Touched>> touched = doc.touched_since(*mark_))
      groups = touched_groups(doc, *touched);
  }
  if (groups & kWorkspaces) workspaces_ = read_chat_workspaces(doc);
  if (groups & kUsers) users_ = read_chat_users(doc);
  if (groups & kCategories) categories_ = read_chat_categories(doc);
  if (groups & kChannels) channels_ = read_chat_channels(doc);
  if (groups & kCounts) counts_.clear();
  mark_ = doc.state_mark();
  // A post's check that its id is new reads what is kept of the ids: kept
  // up to date here, as the document arrives or changes.
  prepare_message_ids(doc);
}

size_t ChatReading::top_level_messages(const crdt::Document& doc, const std::string& channel) {
  auto [at, added] = counts_.try_emplace(channel, 0);
  if (added) at->second = count_top_level_messages(doc, channel);
  return at->second;
}

}  // namespace chat
