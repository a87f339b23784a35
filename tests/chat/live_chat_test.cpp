// The chat's kept reading against a whole reading of the same document, after
// random local and remote edits through the chat's own writers and raw
// engine writes a peer could make, merges both ways, rollbacks and a
// replacement of the document.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "apps/chat/catalogue.hpp"
#include "apps/chat/channels.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/live_chat.hpp"
#include "apps/chat/messages.hpp"
#include "apps/chat/slots.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {
namespace {

namespace va = vesk_actions;

class Edits {
 public:
  explicit Edits(uint32_t seed) : rng_(seed) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string channel() { return "c" + std::to_string(pick(4)); }

  // One edit of the chat, by `who` (its ids differ between the replicas).
  void edit(crdt::Document& doc, const std::string& who) {
    const std::string n = who + std::to_string(next_++);
    switch (pick(12)) {
      case 0:
        EXPECT_TRUE(apply_create_channel(doc, channel(), "w" + std::to_string(pick(2)), "", "name " + n,
                                         pick(2) ? ChannelKind::Voice : ChannelKind::Text));
        break;
      case 1: EXPECT_TRUE(apply_rename_channel(doc, channel(), "renamed " + n)); break;
      case 2: EXPECT_TRUE(apply_archive_channel(doc, channel(), pick(2) == 0)); break;
      case 3: EXPECT_TRUE(apply_delete_channel(doc, channel())); break;
      case 4: EXPECT_TRUE(apply_create_category(doc, "k" + std::to_string(pick(3)), "w0", "category " + n)); break;
      case 5: {
        auto ws = *map_path(doc, crdt::ROOT, {"workspaces", "w" + std::to_string(pick(2))});
        if (ws) (void)doc.put(*ws, "order", static_cast<int64_t>(pick(5)));
        if (ws) (void)doc.put(*ws, "name", "workspace " + n);
        break;
      }
      case 6: {
        auto u = *map_path(doc, crdt::ROOT, {"users", "u" + std::to_string(pick(3))});
        if (u) (void)doc.put(*u, "name", "user " + n);
        break;
      }
      case 7:
      case 8: {
        // A message, now and then a reply.
        ChatMessage m;
        m.author = "u0";
        m.text = "text " + n;
        if (pick(3) == 0) m.parent = "m";
        EXPECT_TRUE(insert_message(doc, channel(), "m" + n, m));
        break;
      }
      case 9: {
        // A message's parent, text or reactions change.
        auto messages = child_map(doc, crdt::ROOT, "messages");
        auto list = messages ? child_list(doc, *messages, channel()) : std::nullopt;
        auto length = list ? doc.length(*list) : vesk::Result<uint64_t>(uint64_t{0});
        if (!list || !length || *length == 0) break;
        auto at = doc.get_at(*list, pick(*length));
        const crdt::ObjId* m = at && *at ? (*at)->object_of(crdt::ObjType::Map) : nullptr;
        if (!m) break;
        if (pick(2)) (void)doc.put(*m, "parent", pick(2) ? std::string() : std::string("p"));
        else EXPECT_TRUE(apply_add_reaction(doc, channel(), "x", "\U0001F44D", "u1"));
        break;
      }
      case 10: {
        // A message removed, or a whole channel's list put anew.
        auto messages = child_map(doc, crdt::ROOT, "messages");
        auto list = messages ? child_list(doc, *messages, channel()) : std::nullopt;
        auto length = list ? doc.length(*list) : vesk::Result<uint64_t>(uint64_t{0});
        if (list && length && *length > 0 && pick(4)) (void)doc.delete_at(*list, pick(*length));
        else if (messages) (void)doc.put_object(*messages, channel(), crdt::ObjType::List);
        break;
      }
      default: {
        // A peer's odd layout: a root group of the wrong kind, then back.
        static const char* kGroups[] = {"channels", "messages", "users", "categories", "workspaces"};
        const char* group = kGroups[pick(5)];
        if (pick(2)) (void)doc.put(crdt::ROOT, group, std::string("not a map"));
        else (void)doc.put_object(crdt::ROOT, group, crdt::ObjType::Map);
        break;
      }
    }
  }

 private:
  std::mt19937 rng_;
  int next_ = 0;
};

// What a whole reading gives, and what the catalogue built from it gives.
void expect_same_as_whole(LiveChat& kept, const crdt::Document& doc, const std::string& when) {
  kept.update(doc);
  ASSERT_EQ(kept.workspaces(), read_chat_workspaces(doc)) << when;
  ASSERT_EQ(kept.users(), read_chat_users(doc)) << when;
  ASSERT_EQ(kept.categories(), read_chat_categories(doc)) << when;
  ASSERT_EQ(kept.channels(), read_chat_channels(doc)) << when;
  for (const std::string c : {"c0", "c1", "c2", "c3"})
    ASSERT_EQ(kept.top_level_messages(doc, c), count_top_level_messages(doc, c)) << when << " " << c;
  // The ids a post checks against, kept between questions: the same answers
  // as a look at every message.
  std::set<std::string> ids;
  if (auto messages = child_map(doc, crdt::ROOT, "messages"))
    if (auto channels = doc.keys(*messages))
      for (const std::string& c : *channels)
        for (const ChatMessage& m : read_channel_messages(doc, c)) ids.insert(m.id);
  for (const char* who : {"ml", "mr"})
    for (int k = 0; k < 160; k += 3) {
      const std::string id = who + std::to_string(k);
      ASSERT_EQ(kept.has_id(doc, id), ids.contains(id)) << when << " " << id;
    }
}

void seed(crdt::Document& doc) {
  for (const char* w : {"w0", "w1"}) {
    auto ws = *map_path(doc, crdt::ROOT, {"workspaces", w});
    ASSERT_TRUE(ws);
    (void)doc.put(*ws, "name", std::string(w));
  }
  for (const char* u : {"u0", "u1", "u2"}) {
    auto user = *map_path(doc, crdt::ROOT, {"users", u});
    ASSERT_TRUE(user);
    (void)doc.put(*user, "name", std::string(u));
  }
  for (int c = 0; c < 4; ++c)
    EXPECT_TRUE(apply_create_channel(doc, "c" + std::to_string(c), "w0", "", "channel", ChannelKind::Text));
  doc.commit();
}

TEST(LiveChat, KeptReadingEqualsAWholeReadingAfterRandomEditsMergesAndRollbacks) {
  for (uint32_t round = 0; round < 12; ++round) {
    Edits edits(round);
    crdt::Document local;
    local.set_actor(crdt::ActorId("aa"));
    seed(local);
    crdt::Document remote = local.fork();
    remote.set_actor(crdt::ActorId("bb"));
    (void)local.save_incremental();
    (void)remote.save_incremental();
    LiveChat kept;
    for (int step = 0; step < 150; ++step) {
      const std::string when = "round " + std::to_string(round) + " step " + std::to_string(step);
      switch (edits.pick(8)) {
        case 0: {
          // The remote replica's changes arrive as change bytes.
          edits.edit(remote, "r");
          remote.commit();
          ASSERT_TRUE(local.load_incremental(remote.save_incremental())) << when;
          break;
        }
        case 1: {
          edits.edit(remote, "r");
          remote.commit();
          ASSERT_TRUE(local.merge(remote)) << when;
          (void)local.save_incremental();
          break;
        }
        case 2: {
          // Written, read, then rolled back.
          edits.edit(local, "l");
          ASSERT_NO_FATAL_FAILURE(expect_same_as_whole(kept, local, when + " before the rollback"));
          local.rollback();
          break;
        }
        case 3: {
          // Local changes go to the remote one.
          edits.edit(local, "l");
          local.commit();
          ASSERT_TRUE(remote.merge(local)) << when;
          break;
        }
        default: edits.edit(local, "l"); break;  // pending, then read
      }
      ASSERT_NO_FATAL_FAILURE(expect_same_as_whole(kept, local, when));
      if (step == 100) {
        // The document replaced by a copy of itself: nothing kept may be taken for it.
        local.commit();
        auto again = crdt::Document::load(local.save());
        ASSERT_TRUE(again);
        local = std::move(again).value();
        local.set_actor(crdt::ActorId("aa"));
      }
    }
  }
}

TEST(LiveChat, TheCatalogueThroughAKeptReadingIsTheWholeOne) {
  Edits edits(7);
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("aa"));
  seed(doc);
  LiveChat kept;
  ChatCatalogueView view;
  view.acting_user = "u0";
  view.workspace = "w0";
  // Each resource's id and label, and each action with what a fixed one
  // encodes (the argument ones make new ids each time).
  std::function<void(const va::Resource&, std::string&)> line = [&](const va::Resource& r, std::string& out) {
    out += r.id + " " + r.label + ":";
    for (const va::ActionSpec& a : r.actions) {
      out += " " + a.id;
      if (!a.params.empty()) continue;
      auto e = a.encode(va::ActionArgs::unchecked(va::json::Value::object()));
      if (e) out += "=" + std::string(e->payload.begin(), e->payload.end());
    }
    out += "\n";
    for (const va::Resource& c : r.children) line(c, out);
  };
  auto outline = [&](const std::vector<va::Resource>& rs) {
    std::string out;
    for (const va::Resource& r : rs) line(r, out);
    return out;
  };
  for (int step = 0; step < 60; ++step) {
    edits.edit(doc, "l");
    if (step % 3 == 0) doc.commit();
    ASSERT_EQ(outline(chat_resources(view, doc, kept)), outline(chat_resources(view, doc))) << step;
  }
}

}  // namespace
}  // namespace chat
