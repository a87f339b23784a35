#include "apps/chat/live_chat.hpp"

#include <algorithm>
#include <random>

#include "apps/chat/messages.hpp"

namespace chat {

namespace {

// Deeper than any object of the chat's layout: a change this far down is
// taken as touching everything rather than walked further.
constexpr size_t kMaxDepth = 32;

}  // namespace

void LiveChat::clear() {
  mark_.reset();
  touches_.clear();
  workspaces_.clear();
  users_.clear();
  categories_.clear();
  channels_.clear();
  counts_.clear();
  ids_ = MessageIds{};
}

bool LiveChat::has_id(const crdt::Document& doc, std::string_view id) {
  ids_.update(doc);
  return ids_.contains(doc, id);
}

std::optional<bool> LiveChat::is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) {
  EveryMessage every;
  return every.is_reply(doc, channel, id);
}

void LiveChat::forget(const crdt::Document& doc, const crdt::Touched& t, unsigned& groups) {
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
  auto kept = counts_.find(*keys[1]);
  if (kept == counts_.end()) return;
  // The list itself, and a message's parent: told apart at the end of the
  // update, once the list can be compared with what is kept of it.
  if (depth == 2 && !t.key) {
    touches_[*keys[1]].list = true;
  } else if (depth == 3 && t.key == "parent") {
    touches_[*keys[1]].parents.push_back(element_of(t.obj));
  } else if (depth <= 2) {
    counts_.erase(kept);
  }
}

LiveChat::Element LiveChat::element_of(const crdt::ObjId& map) {
  return Element{map.counter, std::hash<std::string>{}(map.actor.bytes())};
}

namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The hash of an empty list.
constexpr uint64_t kNoElements = 0x9E3779B97F4A7C15ull;

// This process's own key of the elements' hash: the mixing can be undone,
// so without it a peer could choose a message whose element hashes as a
// kept one does and have the count taken as kept.
const uint64_t kElementKey = [] {
  std::random_device r;
  return (uint64_t{r()} << 32) ^ r();
}();

}  // namespace

uint64_t LiveChat::add_element(uint64_t hash, const Element& e) {
  return mix(hash ^ mix(mix(e.counter ^ kElementKey) ^ e.actor));
}

bool LiveChat::count_whole(const crdt::Document& doc, const std::string& channel, Count& out) {
  // As count_top_level_messages: the map elements whose "parent" is empty.
  out = Count{};
  auto list = channel_messages(doc, channel);
  if (!list) return false;
  auto items = doc.list_items(*list);
  if (!items) return false;
  out.list = *list;
  out.length = items->size();
  out.elements = kNoElements;
  for (const crdt::Value& v : *items) {
    const crdt::ObjId* m = v.object_of(crdt::ObjType::Map);
    out.elements = add_element(out.elements, m ? element_of(*m) : Element{});
    if (m && string_cell(doc, *m, "parent").value_or(std::string()).empty()) ++out.top_level;
  }
  return true;
}

bool LiveChat::count_added(const crdt::Document& doc, const std::string& channel, Count& c, Touches& touches) {
  auto list = channel_messages(doc, channel);
  if (!list || *list != c.list) return false;
  // A parent written without the list touched is a kept message's.
  if (!touches.list) return touches.parents.empty();
  auto items = doc.list_items(*list);
  if (!items || items->size() < c.length) return false;
  std::sort(touches.parents.begin(), touches.parents.end());
  // The kept elements must all still be there, in their order, before only
  // new messages: anything else (an element gone or set in place, a new
  // one between kept ones, a kept message's parent written) is counted
  // whole.
  uint64_t hash = kNoElements;
  size_t added = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    if (i == c.length && hash != c.elements) return false;
    const crdt::ObjId* m = (*items)[i].object_of(crdt::ObjType::Map);
    const Element e = m ? element_of(*m) : Element{};
    hash = add_element(hash, e);
    if (i < c.length) {
      if (m && std::binary_search(touches.parents.begin(), touches.parents.end(), e)) return false;
      continue;
    }
    if (!m) return false;
    if (string_cell(doc, *m, "parent").value_or(std::string()).empty()) ++added;
  }
  if (items->size() == c.length && hash != c.elements) return false;
  c.top_level += added;
  c.length = items->size();
  c.elements = hash;
  return true;
}

unsigned LiveChat::touched_groups(const crdt::Document& doc, const std::vector<crdt::Touched>& touched) {
  unsigned groups = 0;
  for (const crdt::Touched& t : touched) {
    if (groups == kAll) break;
    forget(doc, t, groups);
  }
  return groups;
}

void LiveChat::update(const crdt::Document& doc) {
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
  for (auto& [channel, touches] : touches_) {
    auto kept = counts_.find(channel);
    if (kept != counts_.end() && !count_added(doc, channel, kept->second, touches)) counts_.erase(kept);
  }
  touches_.clear();
  mark_ = doc.state_mark();
  // A post's check that its id is new reads what is kept of the ids: kept
  // up to date here, as the document arrives or changes.
  ids_.update(doc);
}

size_t LiveChat::top_level_messages(const crdt::Document& doc, const std::string& channel) {
  if (auto at = counts_.find(channel); at != counts_.end()) return at->second.top_level;
  Count c;
  // A channel without a message list has nothing to keep: it is asked again.
  if (!count_whole(doc, channel, c)) return 0;
  return counts_.emplace(channel, std::move(c)).first->second.top_level;
}

}  // namespace chat
