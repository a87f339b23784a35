#include "tools/vesk-room/chat_peer.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "apps/chat/action.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "apps/chat/plain_json.hpp"
#include "runtime/base/json.hpp"
#include "runtime/crdt/big_vec.hpp"
#include "runtime/qdoc/history.hpp"
#include "tools/vesk-room/fixture_json.hpp"

namespace vesk_room {

namespace {

using namespace vesk_collab;
using vesk::Error;
using vesk::json::Value;

vesk::Result<std::string> text_of(const Value& obj, std::string_view key, const Path& p, bool required) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) {
    if (required) return p[key].error("missing");
    return std::string();
  }
  if (!it->is_string()) return p[key].error("expected a string");
  return it->get<std::string>();
}

vesk::Result<int64_t> int_of(const Value& obj, std::string_view key, const Path& p, int64_t fallback) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fallback;
  if (!it->is_number_integer()) return p[key].error("expected an integer");
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return p[key].error("expected an integer of at most 64 bits");
  return it->get<int64_t>();
}

vesk::Result<bool> bool_of(const Value& obj, std::string_view key, const Path& p) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return false;
  if (!it->is_boolean()) return p[key].error("expected true or false");
  return it->get<bool>();
}

// The record's map under root[`group`][`id`], made new; refused when the id is
// empty or given twice.
vesk::Result<crdt::ObjId> new_entry(crdt::Document& doc, const crdt::ObjId& group, const std::string& id,
                                    std::set<std::string>& seen, const Path& p) {
  if (id.empty()) return p["id"].error("must not be empty");
  if (!seen.insert(id).second) return p["id"].error("\"" + id + "\" is given twice");
  auto entry = doc.put_object(group, id, crdt::ObjType::Map);
  if (!entry) return p.error("the document did not take it: " + entry.error().display());
  return *entry;
}

vesk::Status put_all(crdt::Document& doc, const crdt::ObjId& map,
                     std::initializer_list<std::pair<std::string_view, crdt::Scalar>> values, const Path& p) {
  for (const auto& [key, value] : values)
    if (auto st = doc.put(map, key, value); !st)
      return p.error("the document did not take it: " + st.error().display());
  return vesk::ok();
}

vesk::Status add_workspaces(crdt::Document& doc, const Value& list, const Path& p) {
  if (!list.is_array()) return p.error("expected an array");
  auto group = doc.put_object(crdt::ROOT, "workspaces", crdt::ObjType::Map);
  if (!group) return p.error("the document did not take it: " + group.error().display());
  std::set<std::string> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& w = list[i];
    const Path at = p[i];
    VESK_TRY(only_keys(w, at, {"id", "name", "glyph", "color_idx", "order"}));
    VESK_ASSIGN_OR_RETURN(std::string id, text_of(w, "id", at, true));
    VESK_ASSIGN_OR_RETURN(std::string name, text_of(w, "name", at, false));
    VESK_ASSIGN_OR_RETURN(std::string glyph, text_of(w, "glyph", at, false));
    VESK_ASSIGN_OR_RETURN(int64_t color, int_of(w, "color_idx", at, 0));
    VESK_ASSIGN_OR_RETURN(int64_t order, int_of(w, "order", at, static_cast<int64_t>(i)));
    VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, new_entry(doc, *group, id, seen, at));
    VESK_TRY(put_all(doc, entry,
                     {{"name", crdt::Scalar(name)},
                      {"glyph", crdt::Scalar(glyph)},
                      {"color_idx", crdt::Scalar(color)},
                      {"order", crdt::Scalar(order)}},
                     at));
  }
  return vesk::ok();
}

vesk::Status add_users(crdt::Document& doc, const Value& list, const Path& p) {
  if (!list.is_array()) return p.error("expected an array");
  auto group = doc.put_object(crdt::ROOT, "users", crdt::ObjType::Map);
  if (!group) return p.error("the document did not take it: " + group.error().display());
  std::set<std::string> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& u = list[i];
    const Path at = p[i];
    VESK_TRY(only_keys(u, at, {"id", "name", "initials", "color_idx", "status", "agent"}));
    VESK_ASSIGN_OR_RETURN(std::string id, text_of(u, "id", at, true));
    VESK_ASSIGN_OR_RETURN(std::string name, text_of(u, "name", at, false));
    VESK_ASSIGN_OR_RETURN(std::string initials, text_of(u, "initials", at, false));
    VESK_ASSIGN_OR_RETURN(int64_t color, int_of(u, "color_idx", at, 0));
    VESK_ASSIGN_OR_RETURN(std::string status, text_of(u, "status", at, false));
    if (status.empty()) status = "online";
    if (status != "online" && status != "idle" && status != "dnd" && status != "offline")
      return at["status"].error("expected one of online, idle, dnd, offline");
    VESK_ASSIGN_OR_RETURN(bool agent, bool_of(u, "agent", at));
    VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, new_entry(doc, *group, id, seen, at));
    VESK_TRY(put_all(doc, entry,
                     {{"name", crdt::Scalar(name)},
                      {"initials", crdt::Scalar(initials)},
                      {"color_idx", crdt::Scalar(color)},
                      {"status", crdt::Scalar(status)},
                      {"agent", crdt::Scalar(agent)}},
                     at));
  }
  return vesk::ok();
}

// Actions of a fixture committed together, at most.
constexpr size_t kFixtureChange = 10000;

// The fixture's messages are all the document has: what the chat's checks of
// a new message ask of the others (is the id taken, is the parent a reply) is
// kept here as the fixture writes them, rather than looked for among every
// message for each new one. A million messages are a table of 12-byte slots
// and their ids' bytes in blocks of 1 MiB, not a million strings each in a
// node of its own.
class FixtureMessages final : public chat::OtherMessages {
 public:
  FixtureMessages() { slots_.assign(kFirstSlots, Slot{}); }
  bool has_id(const crdt::Document&, std::string_view id) override { return find(id) != nullptr; }
  // Asks for the id's home slot ahead of the checks that look it up: a
  // table of a million ids misses the cache on nearly every one. The slot's
  // address goes through a volatile: GCC 12 drops a prefetch that a branch
  // leads to past the hash's loop.
  void prefetch(std::string_view id) const {
    const Slot* volatile at = &slots_[hash(id) & (slots_.size() - 1)];
    __builtin_prefetch(at);
  }
  std::optional<bool> is_reply(const crdt::Document&, std::string_view channel, std::string_view id) override {
    const Slot* s = find(id);
    if (!s || channels_[s->channel()] != channel) return std::nullopt;
    return s->reply();
  }
  // While only new messages are written, each channel's list stays where
  // the last one went.
  std::optional<crdt::ObjId> channel_list(std::string_view channel) override { return channel_named(channel).list; }
  void wrote_into(std::string_view channel, const crdt::ObjId& list) override { channel_named(channel).list = list; }
  // What an action that wrote its change did to the messages; false when
  // there is no more room for ids.
  bool took(const chat::ChatAction& action) {
    using A = chat::ChatAction;
    if (const auto* a = std::get_if<A::SendMessage>(&action.v))
      return add(a->id, channel_named(a->channel).number, a->parent && !a->parent->empty());
    // Any other action may move a channel or its list: they are looked up
    // again.
    for (auto& [name, c] : channel_at_) c.list.reset();
    if (const auto* a = std::get_if<A::DeleteMessage>(&action.v)) {
      if (Slot* s = find(a->id)) s->info = kGone;
    } else if (const auto* a = std::get_if<A::DeleteChannel>(&action.v)) {
      const uint32_t c = channel_named(a->id).number;
      for (Slot& s : slots_)
        if (s.live() && s.channel() == c) s.info = kGone;
    }
    return true;
  }

 private:
  // An id's hash (its high half as the tag), where its length and bytes
  // are, and its channel (a number: a fixture of a million messages names a
  // few dozen channels) with its reply mark. A removed one stays as gone,
  // so that the ids after it in the probe are found.
  static constexpr uint32_t kLive = 1, kReply = 2, kGone = 4;
  struct Slot {
    uint32_t tag = 0;
    uint32_t info = 0;  // 0: free; then kLive, kReply and the channel above them, or kGone
    uint32_t at = 0;    // the block (from bit kBlockBits up) and the place in it
    bool live() const { return info & kLive; }
    bool reply() const { return info & kReply; }
    uint32_t channel() const { return info >> 3; }
  };
  static constexpr size_t kFirstSlots = 1024;
  static constexpr unsigned kBlockBits = 20;
  static constexpr size_t kBlock = size_t{1} << kBlockBits;
  static constexpr size_t kMaxBlocks = size_t{1} << (32 - kBlockBits);  // 4 GiB of ids
  static uint64_t hash(std::string_view id) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ id.size();
    for (unsigned char c : id) h = (h ^ c) * 0x100000001B3ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }
  std::string_view id_at(const Slot& s) const {
    const char* at = blocks_[s.at >> kBlockBits].get() + (s.at & (kBlock - 1));
    return std::string_view(at + 1, static_cast<unsigned char>(at[0]));
  }
  Slot* find(std::string_view id) {
    if (slots_.empty()) return nullptr;
    const uint64_t h = hash(id);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.info == 0) return nullptr;
      if (s.live() && s.tag == static_cast<uint32_t>(h >> 32) && id_at(s) == id) return &s;
    }
  }
  void place(const Slot& slot, uint64_t h) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].info != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  // Ids are 1 to 128 bytes (the chat refuses others before this), each
  // kept as its length and its bytes within one block.
  bool add(std::string_view id, uint32_t channel, bool reply) {
    if (blocks_.empty() || used_in_block_ + 1 + id.size() > kBlock) {
      if (blocks_.size() == kMaxBlocks) return false;
      blocks_.push_back(std::unique_ptr<char[]>(new char[kBlock]));
      used_in_block_ = 0;
    }
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    Slot s;
    const uint64_t h = hash(id);
    s.tag = static_cast<uint32_t>(h >> 32);
    s.info = kLive | (reply ? kReply : 0) | (channel << 3);
    s.at = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockBits) | used_in_block_);
    char* at = blocks_.back().get() + used_in_block_;
    at[0] = static_cast<char>(id.size());
    std::memcpy(at + 1, id.data(), id.size());
    used_in_block_ += 1 + id.size();
    place(s, h);
    ++used_;
    return true;
  }
  // Twice the room, the gone ones left behind.
  void grow() {
    crdt::detail::BigVec<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& s : old) {
      if (!s.live()) continue;
      place(s, hash(id_at(s)));
      ++used_;
    }
  }
  // A channel by its number, and its list while it is known.
  struct Channel {
    uint32_t number = 0;
    std::optional<crdt::ObjId> list;
  };
  struct ByBytes {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A message's channel is asked for three times, by the post and then by
  // took(): the last one found is kept at hand.
  Channel& channel_named(std::string_view id) {
    if (last_ && last_->first == id) return last_->second;
    auto it = channel_at_.find(id);
    if (it == channel_at_.end()) {
      it = channel_at_.emplace(std::string(id), Channel{static_cast<uint32_t>(channels_.size()), std::nullopt}).first;
      channels_.emplace_back(id);
    }
    last_ = &*it;
    return it->second;
  }
  // A power of two of them, at most 7/10 in use (gone ones too), in huge
  // pages: each id is found at random among millions.
  crdt::detail::BigVec<Slot> slots_;
  size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_in_block_ = 0;
  std::vector<std::string> channels_;
  std::unordered_map<std::string, Channel, ByBytes, std::equal_to<>> channel_at_;
  std::pair<const std::string, Channel>* last_ = nullptr;  // nodes stay where they are
};

// The fixture's actions, read on a thread of their own while the chat applies
// them: reading is about a tenth of a large chat's build and needs nothing
// the writes make. It reads in batches, at most kAhead of them ahead, and
// stops at the end of the list or at its first fault, which is handed over
// in its place so that the actions before it are applied (and their faults
// named) first.
class ActionReader {
 public:
  struct Item {
    vesk::Result<bool> have = false;  // false at the end of the list
    chat::ChatAction action;
    size_t offset = 0;  // the text read up to here is not needed again
  };
  using Batch = std::vector<Item>;

  ActionReader(vesk::json::Reader& r, std::string_view text, const Path& p) : r_(r), text_(text), p_(p) {
    thread_ = std::thread([this] { run(); });
  }
  ~ActionReader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ActionReader(const ActionReader&) = delete;
  ActionReader& operator=(const ActionReader&) = delete;

  // The next batch; the last one ends with an item that is not an action.
  Batch next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty(); });
    Batch b = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_all();
    return b;
  }
  // A batch applied: its actions' strings are freed by the thread that made
  // them, where malloc keeps them at hand for the next batch.
  void give_back(Batch b) {
    std::lock_guard lock(mu_);
    spent_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kAhead = 8;

  vesk::Result<bool> read_one(size_t i, chat::ChatAction& into) {
    auto more = r_.next_element();
    if (!more) return p_.error(more.error().display());
    if (!*more) return false;
    if (auto plain = chat::read_plain_send_message(text_, r_.offset())) {
      r_.pass_over(plain->end - r_.offset());
      into.v = std::move(plain->message);
    } else {
      auto read = chat::ChatAction::read(r_);
      if (!read) return p_[i].error(read.error().display());
      into = std::move(*read);
    }
    return true;
  }
  void run() {
    bool done = false;
    for (size_t i = 0; !done;) {
      Batch b;
      {
        std::lock_guard lock(mu_);
        if (!spent_.empty()) {
          b = std::move(spent_.front());
          spent_.pop_front();
        }
      }
      b.clear();
      b.reserve(kBatch);
      while (b.size() < kBatch && !done) {
        Item& item = b.emplace_back();
        try {
          item.have = read_one(i++, item.action);
        } catch (const std::bad_alloc&) {
          item.have = p_.error("out of memory while reading the actions");
        }
        item.offset = r_.offset();
        done = !item.have || !*item.have;
      }
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
      if (stop_) return;
      ready_.push_back(std::move(b));
      cv_.notify_all();
    }
  }

  vesk::json::Reader& r_;
  std::string_view text_;
  const Path& p_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> ready_;
  std::deque<Batch> spent_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// Each action as the chat applies it, read where it stands in the text (a
// chat of a million messages is never held as a whole JSON tree); one the
// chat would not take (a message whose channel is missing, say) is a mistake
// in the fixture. A message in the plain form a fixture writes is read
// without the general reader's bookkeeping (chat::read_plain_send_message),
// anything else by the general reader.
vesk::Status apply_actions(crdt::Document& doc, vesk::json::Reader& r, std::string_view text, const Path& p,
                           const std::function<void(size_t)>& read_before) {
  auto fault = [&](const Error& e) { return p.error(e.display()); };
  auto list = r.peek();
  if (!list) return fault(list.error());
  if (*list != vesk::json::Token::Array) return p.error("expected an array");
  if (auto st = r.begin_array(); !st) return fault(st.error());
  FixtureMessages known;
  // The reader is done with r once the last batch is handed over, and is
  // ended (joined) before this returns, before anyone reads r again.
  ActionReader reader(r, text, p);
  ActionReader::Batch batch = reader.next();
  ActionReader::Batch following;
  size_t at = 0;  // action i in batch[at]
  for (size_t i = 0;; ++i) {
    ActionReader::Item& item = batch[at];
    if (!item.have) return std::move(item.have).error();
    if (!*item.have) break;
    // The next action is read already: the id table's slot of a message is
    // asked for a whole action ahead of its check.
    const bool last_of_batch = at + 1 == batch.size();
    if (last_of_batch) following = reader.next();
    const ActionReader::Item& next = last_of_batch ? following[0] : batch[at + 1];
    if (next.have && *next.have) {
      if (const auto* send = std::get_if<chat::ChatAction::SendMessage>(&next.action.v)) known.prefetch(send->id);
    }
    const chat::ChatAction& action = item.action;
    const size_t before = doc.pending_ops();
    if (auto applied = action.apply(doc, known); !applied) return p[i].error(applied.error().display());
    if (doc.pending_ops() == before)
      return p[i].error("the chat took nothing from it (a missing channel, a message id already used, or a "
                        "value it already holds?)");
    if (!known.took(action)) return p[i].error("more message ids than vesk-room keeps (4 GiB of them)");
    // A long fixture goes to the document in changes of kFixtureChange
    // actions: one transaction of millions of ops costs far more memory
    // than the history they make. The text read so far (the next action's
    // included, which is held apart) is not needed again.
    if ((i + 1) % kFixtureChange == 0) {
      qdoc::history::commit_stamped_with_message(doc, "the chat fixture");
      read_before(next.offset);
    }
    if (last_of_batch) {
      batch.swap(following);
      reader.give_back(std::move(following));
      at = 0;
    } else {
      ++at;
    }
  }
  return vesk::ok();
}

// The chat, read whole for each print.
class ChatApp final : public HeldApp {
 public:
  ChatApp() : HeldApp(kChatApp, "the chat") {}
  vesk::Status build(crdt::Document& doc, std::string_view fixture) override;
  std::string as_text(const crdt::Document& doc) override;
  std::string summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed) override;
};

vesk::Status ChatApp::build(crdt::Document& doc, std::string_view fixture) {
  const Path p{"chat"};
  auto fault = [&](const Error& e) { return p.error(e.display()); };
  // An actor of its own: the chat's history and the document's never share one.
  doc.set_actor(crdt::ActorId("vesk-room-chat"));
  if (auto st = doc.put(crdt::ROOT, "seeded", crdt::Scalar(true)); !st) return p.error(st.error().display());
  // The members in the order they come; the workspaces and users are small
  // and read whole, the actions one at a time.
  vesk::json::Reader r(fixture);
  auto token = r.peek();
  if (!token) return fault(token.error());
  if (*token != vesk::json::Token::Object) return p.error("expected an object");
  if (auto st = r.begin_object(); !st) return fault(st.error());
  for (;;) {
    auto key = r.next_key();
    if (!key) return fault(key.error());
    if (!*key) break;
    const std::string& k = **key;
    if (k == "actions") {
      VESK_TRY(apply_actions(doc, r, fixture, p["actions"], [&](size_t offset) { done_before(offset); }));
      continue;
    }
    if (k != "workspaces" && k != "users") return p.error("unknown member \"" + k + "\"");
    auto value = r.read_value();
    if (!value) return fault(value.error());
    if (k == "workspaces") VESK_TRY(add_workspaces(doc, *value, p["workspaces"]));
    else VESK_TRY(add_users(doc, *value, p["users"]));
  }
  if (auto st = r.finish(); !st) return fault(st.error());
  qdoc::history::commit_stamped_with_message(doc, "the chat fixture");
  return vesk::ok();
}

std::string ChatApp::as_text(const crdt::Document& doc) {
  std::map<std::string, std::string> names;
  for (const chat::ChatUser& u : chat::read_chat_users(doc)) names[u.id] = one_line(u.name);
  std::map<std::string, std::string> categories;
  for (const chat::ChatCategory& k : chat::read_chat_categories(doc)) categories[k.id] = one_line(k.name);
  const std::vector<chat::ChatChannel> channels = chat::read_chat_channels(doc);
  std::string out;
  for (const chat::ChatWorkspace& w : chat::read_chat_workspaces(doc)) {
    out += one_line(w.name) + "\n";
    for (const chat::ChatChannel& c : channels) {
      if (c.workspace != w.id) continue;
      out += "  ";
      if (auto k = categories.find(c.category); k != categories.end()) out += "[" + k->second + "] ";
      out += (c.kind == chat::ChannelKind::Voice ? "\U0001F50A " : "# ") + one_line(c.name);
      if (c.archived) out += " (archived)";
      std::string in_call;
      for (const chat::CallParticipant& p : chat::read_call_participants(doc, c.id))
        in_call += (in_call.empty() ? "" : ", ") + (names.count(p.user) ? names[p.user] : one_line(p.user));
      if (!in_call.empty()) out += " (in the call: " + in_call + ")";
      out += "\n";
      for (const chat::ChatMessage& m : chat::read_channel_messages(doc, c.id)) {
        auto author = names.find(m.author);
        out += std::string(m.parent ? "      " : "    ") + (author != names.end() ? author->second : "?") + " (" +
               one_line(m.author) + "): " + one_line(m.text) + "\n";
      }
    }
  }
  return out;
}

// Every message counted; false once there are more than `limit`.
bool at_most_messages(const crdt::Document& doc, const std::vector<chat::ChatChannel>& channels, size_t limit,
                      size_t& total) {
  total = 0;
  auto messages = doc.get(crdt::ROOT, "messages");
  const crdt::ObjId* map = messages && *messages ? (*messages)->object_of(crdt::ObjType::Map) : nullptr;
  if (!map) return true;
  for (const chat::ChatChannel& c : channels) {
    auto list = doc.get(*map, c.id);
    const crdt::ObjId* l = list && *list ? (*list)->object_of(crdt::ObjType::List) : nullptr;
    if (!l) continue;
    if (auto n = doc.length(*l)) total += *n;
  }
  return total <= limit;
}

std::string ChatApp::summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed) {
  const std::vector<chat::ChatChannel> channels = chat::read_chat_channels(doc);
  size_t total = 0;
  if (at_most_messages(doc, channels, kWholePrintRecords, total)) return std::string();
  std::map<std::string, std::string> names;
  for (const chat::ChatUser& u : chat::read_chat_users(doc)) names[u.id] = one_line(u.name);
  std::map<std::string, std::string> channel_names;
  for (const chat::ChatChannel& c : channels) channel_names[c.id] = one_line(c.name);
  std::string out = std::to_string(chat::read_chat_workspaces(doc).size()) + " workspace(s), " +
                    std::to_string(channels.size()) + " channel(s), " + std::to_string(names.size()) + " user(s), " +
                    std::to_string(total) + " message(s): too many to print each\n";
  if (!changed) return out;
  // The messages the change touched, each once, as the whole print shows them.
  std::set<crdt::ObjId> seen;
  for (const crdt::Touched& t : *changed) {
    auto at = doc.path_of(t, 8);
    if (!at || !*at) continue;
    const crdt::KeyPath& keys = **at;
    // messages / channel / (the list's element) / field
    if (keys.size() != 4 || keys[0] != "messages" || !keys[1] || keys[2]) continue;
    // A key of the message's map, or an object under one (its text).
    crdt::ObjId message = t.obj;
    if (!t.key) {
      std::optional<crdt::Placement> placed = doc.placement(t.obj);
      if (!placed) continue;
      message = placed->parent;
    }
    if (!seen.insert(message).second) continue;
    const chat::ChatMessage m = chat::read_message(doc, message, *keys[1]);
    auto author = names.find(m.author);
    auto channel = channel_names.find(*keys[1]);
    out += "  # " + (channel != channel_names.end() ? channel->second : one_line(*keys[1])) + ": " +
           (author != names.end() ? author->second : "?") + " (" + one_line(m.author) + "): " + one_line(m.text) + "\n";
  }
  return out;
}

}  // namespace

vesk::Result<std::unique_ptr<LocalPeer>> make_chat_peer(const std::string& fixture_path, vesk::Uuid workspace) {
  return make_held_peer(std::make_unique<ChatApp>(), fixture_path, workspace);
}

}  // namespace vesk_room
