// Channels, categories, calls and read counts: order arithmetic (held at the
// top of the range), the delete-category example, reorders at the ends and
// with shared orders, and the operations that write nothing, counted as the
// open transaction's pending operations.

#include <functional>
#include <unordered_map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/chat/channels.hpp"
#include "apps/chat/layout.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

using testing::chat_doc;

// Runs the chat operations on small documents built from JSON and checks what they leave behind.
// The fixture commits its document before handing it over, so the pending count covers only what
// the test body wrote, and zero proves that an operation wrote nothing. That count matters because
// the operations are expected to return true even when they change nothing. Results are looked up
// in two ways: as decoded records through the chat readers, and as raw map cells when a test cares
// which keys are stored. Within a test the steps build on each other, so their order and the point
// where the count is taken matter.
std::optional<crdt::ObjId> entry(const crdt::Document& doc, std::string_view root, std::string_view id) {
  auto map = child_map(doc, crdt::ROOT, root);
  return map ? child_map(doc, *map, id) : std::nullopt;
}

// Reads the whole document again on each call, so the record is a copy of the state at that
// moment. An unknown id gives nullopt, which the tests use to check that a channel is gone.
std::optional<ChatChannel> channel(const crdt::Document& doc, std::string_view id) {
  for (auto& c : read_chat_channels(doc))
    if (c.id == id) return c;
  return std::nullopt;
}

// The ids of the channels of a workspace and category, in the order they show.
std::vector<std::string> shown(const crdt::Document& doc, std::string_view workspace = "w",
                               std::string_view category = "") {
  // Nothing is sorted here: the ids keep the order in which read_chat_channels returns them, so an
  // expectation on this list also checks the reader's ordering.
  std::vector<std::string> out;
  for (const auto& c : read_chat_channels(doc))
    if (c.workspace == workspace && c.category == category) out.push_back(c.id);
  return out;
}

TEST(CreateChannel, OrdersCountWithinTheWorkspaceAndCategory) {
  // Only "a" shares both workspace and category with the channel "next". Counting by workspace
  // alone would reach 41 through "b", and by category alone 51 through "c"; the right answer is 3
  // + 1 = 4.
  auto doc = chat_doc(R"({"channels": {
    "a": {"workspace": "w", "category": "k", "order": 3},
    "b": {"workspace": "w", "category": "other", "order": 40},
    "c": {"workspace": "v", "category": "k", "order": 50}}})");
  EXPECT_TRUE(apply_create_channel(doc, "first", "w", "new", "first", ChannelKind::Text));
  EXPECT_TRUE(apply_create_channel(doc, "next", "w", "k", "next", ChannelKind::Text));
  // No channel is in category "new" yet, so numbering starts at 0 rather than 1.
  EXPECT_EQ(channel(doc, "first")->order, 0u);
  EXPECT_EQ(channel(doc, "next")->order, 4u);
  EXPECT_EQ(channel(doc, "next")->kind, ChannelKind::Text);
  EXPECT_FALSE(entry(doc, "voice", "next")) << "a text channel has no call";
}

TEST(CreateChannel, RewritesAnExistingChannelKeepingArchived) {
  // The document has no "voice" root, so turning this text channel into a voice channel has to
  // make that root as well as the channel's own call map.
  auto doc = chat_doc(R"({"channels": {
    "a": {"workspace": "w", "category": "", "order": 7, "topic": "old", "archived": true, "name": "x", "kind": "text"}}})");
  EXPECT_TRUE(apply_create_channel(doc, "a", "w", "", "talk", ChannelKind::Voice));
  auto c = channel(doc, "a");
  ASSERT_TRUE(c);
  // The channel's own order 7 is part of the maximum, which gives 8. The old topic is replaced by
  // an empty one, while the archived flag survives the rewrite.
  EXPECT_EQ(*c, (ChatChannel{"a", "w", "", "talk", "", 8, ChannelKind::Voice, true})) << "it counts itself";
  auto call = entry(doc, "voice", "a");
  ASSERT_TRUE(call);
  EXPECT_EQ(*doc.length(*call), 0u);
}

TEST(CreateChannel, PlacesHeldByAnotherKindTakeNothing) {
  // The wrong kind sits in turn at the channels root, the channel's own key, the voice root and
  // the call's key. In the last two the channel itself could be written, yet nothing may be, so
  // both places must be checked before the first write.
  const char* docs[] = {
      R"({"channels": "not a map"})",
      R"({"channels": {"a": 5}})",
      R"({"voice": [1]})",
      R"({"voice": {"a": "not a map"}})",
  };
  for (const char* d : docs) {
    auto doc = chat_doc(d);
    EXPECT_TRUE(apply_create_channel(doc, "a", "w", "", "talk", ChannelKind::Voice));
    EXPECT_EQ(doc.pending_ops(), 0u) << d;
  }
}

TEST(Orders, ANewOrderIsHeldAtTheTopOfTheRange) {
  // 4294967295 is the largest 32-bit unsigned value, so adding one would wrap to 0 and put the new
  // entry first. The stored -1 must count as the top of the range too: read as 0, it would give
  // the new channel order 1.
  auto doc = chat_doc(R"({
    "channels": {"top": {"workspace": "w", "category": "", "order": -1}},
    "categories": {"top": {"workspace": "w", "order": 4294967295}}})");
  EXPECT_TRUE(apply_create_channel(doc, "new", "w", "", "new", ChannelKind::Text));
  EXPECT_TRUE(apply_create_category(doc, "newcat", "w", "New"));
  EXPECT_EQ(channel(doc, "new")->order, 4294967295u);
  // Both categories now have the same order, so back() gives the expected value whichever of them
  // is listed last.
  EXPECT_EQ(read_chat_categories(doc).back().order, 4294967295u);
  // Asked directly, with two channels already at the top, the next order still stays there.
  EXPECT_EQ(next_channel_order(doc, "w", ""), 4294967295u);
}

TEST(CreateCategory, FollowsTheLargestOrderAndStartsExpanded) {
  // Workspace "w" reaches 7, so its new category gets 8. The 90 belongs to workspace "v" and must
  // not count.
  auto doc = chat_doc(R"({"categories": {
    "a": {"workspace": "w", "order": 0}, "b": {"workspace": "w", "order": 7},
    "c": {"workspace": "v", "order": 90}}})");
  EXPECT_TRUE(apply_create_category(doc, "n", "w", "New"));
  EXPECT_TRUE(apply_create_category(doc, "first", "u", "First"));
  auto n = entry(doc, "categories", "n");
  ASSERT_TRUE(n);
  // Read from the raw cells, so this checks what was stored and not what the category reader makes
  // of it.
  EXPECT_EQ(doc_get_number(doc, *n, "order"), 8);
  EXPECT_EQ(bool_cell(doc, *n, "collapsed"), false);
  EXPECT_EQ(doc_get_number(doc, *entry(doc, "categories", "first"), "order"), 0);
}

TEST(DeleteCategory, ItsChannelsFollowTheUncategorisedOnesInTheirOrder) {
  auto doc = chat_doc(R"({
    "categories": {"k": {"workspace": "w", "name": "Team"}, "other": {"workspace": "w"}},
    "channels": {
      "u0": {"workspace": "w", "category": "", "order": 0},
      "u4": {"workspace": "w", "category": "", "order": 4},
      "k1": {"workspace": "w", "category": "k", "order": 1},
      "k0": {"workspace": "w", "category": "k", "order": 0},
      "far": {"workspace": "v", "category": "k", "order": 0},
      "kept": {"workspace": "w", "category": "other", "order": 9}}})");
  // The uncategorised channels of "w" end at order 4, so k0 and k1, taken by their old orders 0
  // and 1, become 5 and 6. The 9 of "kept" must not count, as it is in another category; otherwise
  // k0 would become 10.
  EXPECT_TRUE(apply_delete_category(doc, "k"));
  EXPECT_EQ(channel(doc, "k0")->order, 5u);
  EXPECT_EQ(channel(doc, "k1")->order, 6u);
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"u0", "u4", "k0", "k1"}));
  EXPECT_EQ(channel(doc, "far")->category, "") << "matched on the category id alone";
  // Workspace "v" has no uncategorised channel, so numbering there starts at 0, independently of
  // "w".
  EXPECT_EQ(channel(doc, "far")->order, 0u);
  EXPECT_EQ(channel(doc, "kept")->category, "other");
  ASSERT_EQ(read_chat_categories(doc).size(), 1u);
  EXPECT_EQ(read_chat_categories(doc)[0].id, "other");
}

// A large category's channels, with channels of another workspace among
// them: each follows the uncategorised ones of its own workspace, in order.
TEST(DeleteCategory, ACategoryOfThousandsOfChannelsIsEmptiedInOnePass) {
  constexpr int kChannels = 20'000;
  std::string json = R"({"categories": {"k": {"workspace": "w"}}, "channels": {)"
                     R"("u": {"workspace": "w", "category": "", "order": 7})";
  // Channels are read, and moved, in their order: c00000 first.
  auto id = [](int i) { return fmt::format("c{:05}", i); };
  // Each fourth channel, starting with the first, goes to "v", giving 5,000 there and 15,000 in
  // "w". The orders rise with i, so the expected sequence after the move is simply that of i.
  for (int i = 0; i < kChannels; ++i)
    json += fmt::format(R"(, "{}": {{"workspace": "{}", "category": "k", "order": {}}})", id(i), i % 4 ? "w" : "v",
                        100 + i);
  json += "}}";
  auto doc = chat_doc(json);
  EXPECT_TRUE(apply_delete_category(doc, "k"));
  std::unordered_map<std::string, ChatChannel> by_id;
  // Indexed once because channel() would read the whole document again for each of the thousands
  // of lookups. The key is copied from c.id before the record is moved, since a pair builds its
  // first member before its second.
  for (ChatChannel& c : read_chat_channels(doc)) by_id.emplace(c.id, std::move(c));
  // The extra one is "u", the channel that was uncategorised from the start.
  ASSERT_EQ(by_id.size(), static_cast<size_t>(kChannels + 1));
  // "u" holds order 7 in "w", so moved channels start at 8 there; "v" has no uncategorised channel
  // and starts at 0.
  uint32_t next_w = 8, next_v = 0;
  for (int i = 0; i < kChannels; ++i) {
    const ChatChannel& c = by_id.at(id(i));
    ASSERT_EQ(c.category, "");
    // The two counters advance separately: i = 0 expects 0 in "v", i = 1, 2, 3 expect 8, 9, 10 in
    // "w", and i = 4 expects 1 in "v". The macro evaluates its arguments once, so the increments
    // are not repeated.
    ASSERT_EQ(c.order, i % 4 ? next_w++ : next_v++) << c.id;
  }
  EXPECT_TRUE(read_chat_categories(doc).empty());
}

TEST(ReorderChannel, SwapsWithTheNeighbourAndNotPastTheEnds) {
  // "x" has an order between those of "a" and "b" but is in another category, so it must never act
  // as their neighbour.
  auto doc = chat_doc(R"({"channels": {
    "a": {"workspace": "w", "order": 0}, "b": {"workspace": "w", "order": 5}, "c": {"workspace": "w", "order": 9},
    "x": {"workspace": "w", "category": "k", "order": 1}}})");
  EXPECT_TRUE(apply_reorder_channel(doc, "a", true));
  EXPECT_TRUE(apply_reorder_channel(doc, "c", false));
  EXPECT_TRUE(apply_reorder_channel(doc, "x", true));
  EXPECT_TRUE(apply_reorder_channel(doc, "ghost", true));
  EXPECT_EQ(doc.pending_ops(), 0u) << "first up, last down, an only child, no such channel";
  // The neighbours exchange orders, 5 for 0, and "c" keeps its 9. The gaps remain, as the siblings
  // are not renumbered when their orders already differ.
  EXPECT_TRUE(apply_reorder_channel(doc, "b", true));
  EXPECT_EQ(doc.pending_ops(), 2u) << "only the two orders";
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(channel(doc, "b")->order, 0u);
  EXPECT_EQ(channel(doc, "a")->order, 5u);
  EXPECT_TRUE(apply_reorder_channel(doc, "b", false));
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ReorderChannel, SiblingsSharingAnOrderAreNumberedFirstSoTheMoveHappens) {
  // Exchanging two equal orders would leave the list as it was, so the siblings need distinct
  // orders before a swap can show. The tied ones count as a, b, c.
  auto doc = chat_doc(R"({"channels": {
    "a": {"workspace": "w", "order": 0}, "b": {"workspace": "w", "order": 0}, "c": {"workspace": "w", "order": 0},
    "d": {"workspace": "w", "order": 3}}})");
  // The end of the list is recognised before any numbering, so a move that can't happen doesn't
  // renumber the siblings either.
  EXPECT_TRUE(apply_reorder_channel(doc, "a", true));
  EXPECT_EQ(doc.pending_ops(), 0u) << "already first";
  // Numbered by position, for example, a, b, c, d hold 0, 1, 2, 3; swapping "c" with "b" then
  // gives a 0, c 1, b 2, d 3. The later moves start from this state.
  EXPECT_TRUE(apply_reorder_channel(doc, "c", true));
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_TRUE(apply_reorder_channel(doc, "a", false));
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_TRUE(apply_reorder_channel(doc, "d", true));
  EXPECT_EQ(shown(doc), (std::vector<std::string>{"c", "a", "d", "b"}));
}

TEST(Channels, RenameArchiveAndDelete) {
  auto doc = chat_doc(R"({
    "channels": {"a": {"workspace": "w", "name": "old", "archived": true}, "b": {"workspace": "w"}},
    "messages": {"a": [{"id": "m1"}]}, "voice": {"a": {}}, "drafts": {"a": "draft", "b": "kept"},
    "read": {"u1": {"a": 3}}})");
  EXPECT_TRUE(apply_archive_channel(doc, "a", true));
  EXPECT_TRUE(apply_archive_channel(doc, "b", false));
  EXPECT_TRUE(apply_rename_channel(doc, "ghost", "x"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "archived again, unarchived without a key, no such channel";
  // The count was zero just before, so this one operation is the rename itself. Archiving differs:
  // it compares with the stored state first.
  EXPECT_TRUE(apply_rename_channel(doc, "a", "old"));
  EXPECT_EQ(doc.pending_ops(), 1u) << "a rename is written also when unchanged";
  EXPECT_TRUE(apply_archive_channel(doc, "a", false));
  EXPECT_FALSE(channel(doc, "a")->archived);

  // Deleting clears the channel's entries under channels, messages, voice and drafts. The root
  // maps themselves stay, and so does the draft of "b".
  EXPECT_TRUE(apply_delete_channel(doc, "a"));
  EXPECT_FALSE(channel(doc, "a"));
  EXPECT_FALSE(entry(doc, "voice", "a"));
  EXPECT_FALSE(child_list(doc, *child_map(doc, crdt::ROOT, "messages"), "a"));
  EXPECT_EQ(*doc.keys(*child_map(doc, crdt::ROOT, "drafts")), std::vector<std::string>{"b"});
  EXPECT_EQ(doc_get_number(doc, *entry(doc, "read", "u1"), "a"), 3) << "read counts stay";
}

TEST(Categories, RenameAndCollapseAreWrittenAlsoWhenUnchanged) {
  auto doc = chat_doc(R"({"categories": {"k": {"name": "Team", "collapsed": false}}})");
  EXPECT_TRUE(apply_rename_category(doc, "k", "Team"));
  EXPECT_TRUE(apply_set_category_collapsed(doc, "k", false));
  // One operation for each call, although both values equal the stored ones.
  EXPECT_EQ(doc.pending_ops(), 2u);
  EXPECT_TRUE(apply_set_category_collapsed(doc, "k", true));
  EXPECT_TRUE(read_chat_categories(doc)[0].collapsed);
}

TEST(MarkRead, WritesACountThatDiffers) {
  auto doc = chat_doc(R"({"read": {"u1": {"a": 5}, "bad": "not a map"}})");
  // An absent count compares as 0, so marking 0 for "u2" is no change, just like 5 over the stored
  // 5 for "u1".
  EXPECT_TRUE(apply_mark_read(doc, "a", "u1", 5));
  EXPECT_TRUE(apply_mark_read(doc, "fresh", "u2", 0));
  EXPECT_TRUE(apply_mark_read(doc, "a", "bad", 3));
  EXPECT_EQ(doc.pending_ops(), 0u) << "the same count, 0 never read before, reads of another kind";
  EXPECT_FALSE(entry(doc, "read", "u2")) << "no read map made for nothing";
  EXPECT_TRUE(apply_mark_read(doc, "a", "u1", 2));
  EXPECT_TRUE(apply_mark_read(doc, "ghost", "u2", 4));
  EXPECT_EQ(doc_get_number(doc, *entry(doc, "read", "u1"), "a"), 2) << "a lower count is written too";
  EXPECT_EQ(doc_get_number(doc, *entry(doc, "read", "u2"), "ghost"), 4) << "no channel needed";
  // With no "read" root at all, a count other than 0 makes both the root and the user's map.
  auto empty = chat_doc("{}");
  EXPECT_TRUE(apply_mark_read(empty, "a", "u1", 1));
  EXPECT_EQ(doc_get_number(empty, *entry(empty, "read", "u1"), "a"), 1);
}

// "t" has a call map although it is a text channel, so refusing it must rest on the kind and not
// on a missing map. "odd" shows that the kind is compared with its exact case.
constexpr const char* kCalls = R"({
  "channels": {"v": {"kind": "voice"}, "t": {"kind": "text"}, "odd": {"kind": "Voice"}},
  "voice": {"v": {}, "t": {}}})";

std::vector<CallParticipant> call(const crdt::Document& doc) { return read_call_participants(doc, "v"); }

TEST(Calls, JoinKeepsTheStateOfAParticipantAlreadyThere) {
  auto doc = chat_doc(kCalls);
  EXPECT_TRUE(apply_join_call(doc, "v", "u1"));
  auto p = entry(doc, "voice", "v");
  auto u1 = child_map(doc, *p, "u1");
  ASSERT_TRUE(u1);
  // Joining writes all five flags at once, but no ticket key.
  EXPECT_EQ(*doc.keys(*u1), (std::vector<std::string>{"audio_only", "deafened", "muted", "sharing", "talking"}));
  EXPECT_TRUE(apply_set_call_state(doc, "v", "u1", true, true, false, true));
  // Closes the open transaction so that the next count covers only the second join.
  doc.commit();
  EXPECT_TRUE(apply_join_call(doc, "v", "u1"));
  EXPECT_EQ(doc.pending_ops(), 0u);
  // The four flags set above survive the second join, and the last one is still false from the
  // first.
  EXPECT_EQ(call(doc), (std::vector<CallParticipant>{{"u1", std::nullopt, true, true, false, true, false}}));
  EXPECT_TRUE(apply_leave_call(doc, "v", "u2"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "leaving a call one is not in";
  EXPECT_TRUE(apply_leave_call(doc, "v", "u1"));
  EXPECT_TRUE(call(doc).empty());
}

TEST(Calls, StateWithoutAJoinMakesTheParticipantWithoutSharing) {
  auto doc = chat_doc(kCalls);
  EXPECT_TRUE(apply_set_call_state(doc, "v", "u1", false, true, true, false));
  auto u1 = child_map(doc, *entry(doc, "voice", "v"), "u1");
  ASSERT_TRUE(u1);
  // Only the four flags that the call carries are written; "sharing" is missing here, whereas a
  // join stores it.
  EXPECT_EQ(*doc.keys(*u1), (std::vector<std::string>{"audio_only", "deafened", "muted", "talking"}));
}

TEST(Calls, ShareAndTicketWriteOnlyAChange) {
  // "u1" already holds the values written first. "u2" is absent, which compares like an empty
  // ticket and no sharing, so those writes change nothing either.
  auto doc = chat_doc(R"({"channels": {"v": {"kind": "voice"}},
    "voice": {"v": {"u1": {"ticket": "t1", "sharing": true}}}})");
  EXPECT_TRUE(apply_set_call_ticket(doc, "v", "u1", "t1"));
  EXPECT_TRUE(apply_set_screen_share(doc, "v", "u1", true));
  EXPECT_TRUE(apply_set_call_ticket(doc, "v", "u2", ""));
  EXPECT_TRUE(apply_set_screen_share(doc, "v", "u2", false));
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(call(doc).size(), 1u) << "no participant made for an unchanged value";
  // A real value does make the participant, even without a join, so the call now lists "u1" and
  // then "u2".
  EXPECT_TRUE(apply_set_call_ticket(doc, "v", "u2", "t2"));
  EXPECT_TRUE(apply_set_screen_share(doc, "v", "u1", false));
  auto got = call(doc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].sharing);
  EXPECT_EQ(got[1].ticket, "t2");
}

TEST(Calls, NeedAnExistingVoiceChannel) {
  const std::function<void(crdt::Document&)> ops[] = {
      [](crdt::Document& d) { EXPECT_TRUE(apply_join_call(d, "t", "u1")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_join_call(d, "odd", "u1")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_join_call(d, "ghost", "u1")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_call_state(d, "t", "u1", true, false, false, false)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_screen_share(d, "ghost", "u1", true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_call_ticket(d, "t", "u1", "x")); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    // A fresh document for each case keeps one operation's writes out of the next one's count.
    auto doc = chat_doc(kCalls);
    ops[i](doc);
    EXPECT_EQ(doc.pending_ops(), 0u) << "case " << i;
  }
}

TEST(Calls, ACallMapOfAnotherKindIsLeftAlone) {
  // The wrong kind moves one level down each time: the voice root, the channel's call map, then
  // the participant's own value. None of them may be replaced by a map.
  const char* docs[] = {
      R"({"channels": {"v": {"kind": "voice"}}, "voice": "x"})",
      R"({"channels": {"v": {"kind": "voice"}}, "voice": {"v": ["u1"]}})",
      R"({"channels": {"v": {"kind": "voice"}}, "voice": {"v": {"u1": "junk"}}})",
  };
  for (const char* d : docs) {
    auto doc = chat_doc(d);
    EXPECT_TRUE(apply_join_call(doc, "v", "u1"));
    EXPECT_TRUE(apply_set_call_state(doc, "v", "u1", true, true, true, true));
    EXPECT_TRUE(apply_set_screen_share(doc, "v", "u1", true));
    EXPECT_TRUE(apply_set_call_ticket(doc, "v", "u1", "t"));
    EXPECT_EQ(doc.pending_ops(), 0u) << d;
  }
  // Absent is not the same as wrong kind: here both the voice root and the call map are missing,
  // and the join makes them.
  auto absent = chat_doc(R"({"channels": {"v": {"kind": "voice"}}})");
  EXPECT_TRUE(apply_join_call(absent, "v", "u1"));
  EXPECT_EQ(read_call_participants(absent, "v").size(), 1u) << "an absent call map is made";
}

TEST(Channels, DocumentsWithoutTheRootMapsAreLeftAsTheyAre) {
  // The create operations are left out because they make missing maps, as the end of the test
  // shows. Marking read uses 0 for the same reason: a higher count would make the read map in an
  // empty document.
  const std::function<void(crdt::Document&)> ops[] = {
      [](crdt::Document& d) { EXPECT_TRUE(apply_rename_channel(d, "a", "x")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_archive_channel(d, "a", true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_reorder_channel(d, "a", true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_delete_channel(d, "a")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_rename_category(d, "k", "x")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_category_collapsed(d, "k", true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_delete_category(d, "k")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_mark_read(d, "a", "u1", 0)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_join_call(d, "a", "u1")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_leave_call(d, "a", "u1")); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_call_state(d, "a", "u1", true, true, true, true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_screen_share(d, "a", "u1", true)); },
      [](crdt::Document& d) { EXPECT_TRUE(apply_set_call_ticket(d, "a", "u1", "t")); },
  };
  // Nothing at all, and the root keys held by values that are not maps.
  for (const char* d : {"{}", R"({"channels": 1, "categories": "x", "voice": [], "read": true, "messages": 2,
                                  "drafts": "d"})"}) {
    for (size_t i = 0; i < std::size(ops); ++i) {
      auto doc = chat_doc(d);
      ops[i](doc);
      EXPECT_EQ(doc.pending_ops(), 0u) << d << " case " << i;
    }
  }
  // From an empty document, creating a voice channel makes the channels and voice roots, and
  // creating a category makes its own.
  auto doc = chat_doc("{}");
  EXPECT_TRUE(apply_create_channel(doc, "a", "w", "", "a", ChannelKind::Voice));
  EXPECT_TRUE(apply_create_category(doc, "k", "w", "K"));
  EXPECT_EQ(read_chat_channels(doc).size(), 1u);
  EXPECT_EQ(read_chat_categories(doc).size(), 1u);
  EXPECT_TRUE(entry(doc, "voice", "a"));
}

}  // namespace
}  // namespace chat
