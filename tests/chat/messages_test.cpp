// A channel's messages: the checks a new message must pass, the layout a
// post writes, edits with their history, reactions (grouped when read, one
// per user after a merge), pins, deletion, and the reader's defaults. "Writes
// nothing" is the open transaction's pending-operation count staying at 0.

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "apps/chat/layout.hpp"
#include "apps/chat/messages.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

using testing::chat_doc;

// Channels c1 and c2; c3 has a message list but is no channel.
constexpr const char* kChannels = R"({
  "channels": {"c1": {"name": "general"}, "c2": {"name": "random"}},
  "messages": {
    "c1": [{"id": "m1", "parent": ""}, "junk", {"id": "r1", "parent": "m1"}],
    "c2": [{"id": "other"}],
    "c3": []
  }
})";

// Repeats one character, which serves for ids and long names as well as for blob digits.
std::string hex(size_t n, char c = 'a') { return std::string(n, c); }

// The defaults satisfy every attachment check, so a case that changes one argument is refused for
// that argument alone.
Attachment image(uint32_t w, uint32_t h, std::string name = "a.png", std::string blob = hex(64)) {
  return Attachment{Attachment::Image{std::move(name), std::move(blob), w, h}};
}
// The name and blob are fixed and valid. Only the dimensions and the size are left for the cases
// to vary.
Attachment video(uint32_t w, uint32_t h, uint64_t size) {
  return Attachment{Attachment::Video{"v.mp4", hex(64), w, h, size}};
}
Attachment file(uint64_t size) { return Attachment{Attachment::File{"f.pdf", hex(64), size}}; }

TEST(NewMessage, ValidationBoundaries) {
  auto doc = chat_doc(kChannels);
  struct Case {
    const char* what;
    // The defaults describe an acceptable post to "c1", so each row names only what departs from
    // it, and `ok` has to be given only for a refusal.
    std::string channel = "c1";
    std::string id = "new";
    size_t text_bytes = 0;
    std::optional<std::string> parent = std::nullopt;
    std::optional<Attachment> attachment = std::nullopt;
    bool ok = true;
  };
  // Most limits appear as a pair, the last accepted value and the first refused one. Names are
  // measured in bytes: 251 letters and a four-byte emoji make 255 and pass, 252 make 256 and fail.
  // Control characters are refused by code point, which is why U+0085 fails although it is two
  // bytes long. A video may be 0 by 0, an image may not.
  const Case cases[] = {
      {"a plain message"},
      {"an id of 128 letters", "c1", hex(128)},
      {"an id of 129 letters", "c1", hex(129), 0, {}, {}, false},
      {"the empty id", "c1", "", 0, {}, {}, false},
      {"an id with a full stop", "c1", "a.b", 0, {}, {}, false},
      {"an id with a space", "c1", "a b", 0, {}, {}, false},
      {"an id with a letter beyond ASCII", "c1", "caf\xc3\xa9", 0, {}, {}, false},
      {"an id of letters, digits, _ and -", "c1", "Az09_-"},
      {"a text of 65536 bytes", "c1", "new", 65536},
      {"a text of 65537 bytes", "c1", "new", 65537, {}, {}, false},
      {"an id used in another channel", "c1", "other", 0, {}, {}, false},
      {"an id used in the same channel", "c1", "m1", 0, {}, {}, false},
      {"a message list without a channel", "c3", "new", 0, {}, {}, false},
      {"no such channel", "nope", "new", 0, {}, {}, false},
      {"a name of 255 bytes", "c1", "new", 0, {}, image(1, 1, hex(255, 'n'))},
      {"a name of 256 bytes", "c1", "new", 0, {}, image(1, 1, hex(256, 'n')), false},
      {"the empty name", "c1", "new", 0, {}, image(1, 1, ""), false},
      {"a name with a tab", "c1", "new", 0, {}, image(1, 1, "a\tb"), false},
      {"a name with U+007F", "c1", "new", 0, {}, image(1, 1, "a\x7f"), false},
      {"a name with U+0085", "c1", "new", 0, {}, image(1, 1, "a\xc2\x85"), false},
      {"a name with an emoji", "c1", "new", 0, {}, image(1, 1, hex(251, 'n') + "\xf0\x9f\x98\x80")},
      {"an emoji past 255 bytes", "c1", "new", 0, {}, image(1, 1, hex(252, 'n') + "\xf0\x9f\x98\x80"), false},
      {"a blob in upper case", "c1", "new", 0, {}, image(1, 1, "a.png", hex(64, 'F'))},
      {"a blob of 63 digits", "c1", "new", 0, {}, image(1, 1, "a.png", hex(63)), false},
      {"a blob with a g", "c1", "new", 0, {}, image(1, 1, "a.png", hex(63) + "g"), false},
      {"an image of 16384 by 16384", "c1", "new", 0, {}, image(16384, 16384)},
      {"an image 0 wide", "c1", "new", 0, {}, image(0, 1), false},
      {"an image 16385 wide", "c1", "new", 0, {}, image(16385, 1), false},
      {"an image 0 high", "c1", "new", 0, {}, image(1, 0), false},
      {"a video of 0 by 0 and 1 byte", "c1", "new", 0, {}, video(0, 0, 1)},
      {"a video of 32 MiB", "c1", "new", 0, {}, video(16384, 16384, 33554432)},
      {"a video of 0 bytes", "c1", "new", 0, {}, video(1, 1, 0), false},
      {"a video of 32 MiB and 1 byte", "c1", "new", 0, {}, video(1, 1, 33554433), false},
      {"a video 16385 high", "c1", "new", 0, {}, video(1, 16385, 1), false},
      {"a file of 1 byte", "c1", "new", 0, {}, file(1)},
      {"a file of 0 bytes", "c1", "new", 0, {}, file(0), false},
      {"a file of 32 MiB and 1 byte", "c1", "new", 0, {}, file(33554433), false},
      {"a reply to a top-level message", "c1", "new", 0, "m1"},
      {"a reply to a reply", "c1", "new", 0, "r1", {}, false},
      {"a reply to a message not found", "c1", "new", 0, "ghost"},
      {"a reply to a message of another channel", "c1", "new", 0, "other"},
      {"an empty parent", "c1", "new", 0, ""},
  };
  // Only the check runs and nothing is posted, so the id "new" stays free for every row. In the
  // reply rows a parent not found in the channel is accepted, and "other" counts as such because
  // it lives in "c2". Only a parent that is found and is itself a reply is refused.
  for (const Case& c : cases)
    EXPECT_EQ(validate_new_message(doc, c.channel, c.id, c.text_bytes, c.parent, c.attachment), c.ok) << c.what;
}

// The keys of a map with the kinds of their values.
std::map<std::string, crdt::ValueKind> shape(const crdt::Document& doc, const crdt::ObjId& map) {
  std::map<std::string, crdt::ValueKind> out;
  auto keys = doc.keys(map);
  // A map whose keys cannot be read gives an empty shape, which then fails the caller's comparison
  // instead of stopping the program.
  if (!keys) return out;
  for (const std::string& key : *keys)
    if (auto value = doc.get(map, key); value && *value) out[key] = crdt::kind_of(**value);
  return out;
}

TEST(InsertMessage, APlainPostWritesTheLayoutWithEmptyLists) {
  auto doc = chat_doc(kChannels);
  ChatMessage m;
  m.author = "u1";
  m.text = "hello";
  m.ts = 42;
  EXPECT_TRUE(insert_message(doc, "c2", "m2", m));
  auto found = find_message(doc, "c2", "m2");
  ASSERT_TRUE(found);
  using K = crdt::ValueKind;
  // The whole map is compared, so an extra key fails as well: a plain post must not write
  // "pinned", "attachment", "reference" or "work".
  EXPECT_EQ(shape(doc, *found), (std::map<std::string, K>{{"id", K::Str},
                                                          {"author", K::Str},
                                                          {"ts", K::Int},
                                                          {"parent", K::Str},
                                                          {"edited", K::Bool},
                                                          {"text", K::Text},
                                                          {"reactions", K::List},
                                                          {"mentions", K::List},
                                                          {"history", K::List}}));
  // A message without a parent stores the empty text, and the reader turns that back into no
  // parent, as the comparison at the end requires.
  EXPECT_EQ(string_cell(doc, *found, "parent"), "");
  EXPECT_EQ(doc_get_text(doc, *found, "text"), "hello");
  for (const char* list : {"reactions", "mentions", "history"})
    EXPECT_EQ(*doc.length(*child_list(doc, *found, list)), 0u);
  auto read = read_channel_messages(doc, "c2");
  // "c2" already held "other", so the new message is appended behind it and sits at index 1.
  ASSERT_EQ(read.size(), 2u);
  // The id and channel went in as separate arguments and were not set in `m`. The reader fills
  // them in, so they are needed here for the two to compare equal.
  m.id = "m2";
  m.channel = "c2";
  EXPECT_EQ(read[1], m);
}

TEST(InsertMessage, AFullPostStoresEveryPartAndReadsBackEqual) {
  auto doc = chat_doc(kChannels);
  ChatMessage m;
  m.author = "u1";
  m.text = "hi @Ann caf\xc3\xa9";
  m.ts = -5;
  m.parent = "m1";
  m.edited = true;
  // Listed in the order the reader produces, most users first. In any other order the message
  // would not read back equal.
  m.reactions = {Reaction{"+1", {"u2", "u3"}}, Reaction{"ok", {"u1"}}};
  // The first mention covers "@Ann", which starts at byte 3 of the text and is 4 bytes long. The
  // second is an empty range at the start and is kept too.
  m.mentions = {Mention{"u2", 3, 4, false}, Mention{"bot", 0, 0, true}};
  m.history = {MessageEdit{"before", 7}};
  m.attachment = video(640, 480, 1000);
  m.reference = ResourceRef{"chat.channel", "chat.channel:c2", "# random", Span{3, 7, SpanUnit::Bytes}};
  m.work = AgentWork{AgentWorkState{AgentWorkState::Taken{}}, 9, std::nullopt, {}};
  EXPECT_TRUE(insert_message(doc, "c1", "full", m));
  auto found = find_message(doc, "c1", "full");
  ASSERT_TRUE(found);
  using K = crdt::ValueKind;
  // The reference is stored as a single text while the work record is a map with its own keys. The
  // reader has to turn both back into their types.
  EXPECT_EQ(shape(doc, *found).at("reference"), K::Str);
  EXPECT_EQ(shape(doc, *found).at("work"), K::Map);
  // The message is not pinned, so the key is left out rather than written as false.
  EXPECT_FALSE(shape(doc, *found).count("pinned"));
  auto att = child_map(doc, *found, "attachment");
  ASSERT_TRUE(att);
  EXPECT_EQ(shape(doc, *att),
            (std::map<std::string, K>{
                {"kind", K::Str}, {"name", K::Str}, {"blob", K::Str}, {"w", K::Int}, {"h", K::Int}, {"size", K::Int}}));
  EXPECT_EQ(string_cell(doc, *att, "kind"), "video");
  // The two dereferences unwrap the call's result and then the optional value inside it.
  auto mention = **doc.get_at(*child_list(doc, *found, "mentions"), 0);
  EXPECT_EQ(shape(doc, *mention.object()),
            (std::map<std::string, K>{{"user", K::Str}, {"start", K::Int}, {"len", K::Int}, {"agent", K::Bool}}));
  auto read = read_channel_messages(doc, "c1");
  // The list holds "m1", a junk text, "r1" and the new message. The reader skips the junk, so the
  // new one is third.
  ASSERT_EQ(read.size(), 3u);
  m.id = "full";
  m.channel = "c1";
  EXPECT_EQ(read[2], m);
}

TEST(InsertMessage, MentionsOutsideTheTextOrInsideACharacterAreLeftOut) {
  auto doc = chat_doc(kChannels);
  ChatMessage m;
  m.text = "@Ann \xc3\xa9t\xc3\xa9";  // 5 + 2 + 1 + 2 bytes
  // Offsets count bytes, and the text has 10. A mention is kept only when its start and its end
  // both lie within the text and between characters. "past the end" reaches 5 + 6 = 11. "wraps"
  // would come to 3 if the sum were taken without an overflow check, and so would look as if it
  // lay inside.
  m.mentions = {
      Mention{"kept", 0, 4, false},            // "@Ann"
      Mention{"whole", 0, 10, false},          // the whole text
      Mention{"past the end", 5, 6, false},    // one byte too long
      Mention{"starts after", 11, 0, false},   // beyond the text
      Mention{"cuts the first", 6, 2, false},  // starts inside "é"
      Mention{"ends inside", 5, 1, false},     // ends inside "é"
      Mention{"wraps", 4, UINT64_MAX, false},  // start + len overflows
  };
  // A bad mention does not stop the post: the message goes in with the mentions that remain.
  EXPECT_TRUE(insert_message(doc, "c1", "m9", m));
  auto read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 3u);
  std::vector<std::string> users;
  for (const auto& mention : read[2].mentions) users.push_back(mention.user);
  EXPECT_EQ(users, (std::vector<std::string>{"kept", "whole"}));
}

TEST(InsertMessage, AnExistingIdOrAMessageListOfAnotherKindWritesNothing) {
  struct Case {
    const char* what;
    const char* doc;
  };
  // The first row shows that ids are unique over all channels, not within one. In the others the
  // value of the wrong kind is left as it is, where the ensure helpers would replace it and lose
  // its content.
  const Case cases[] = {
      {"the id exists in another channel", R"({"messages": {"c2": [{"id": "m1"}]}})"},
      {"messages[c1] is a map", R"({"messages": {"c1": {"0": {"id": "old"}}}})"},
      {"messages[c1] is a text", R"({"messages": {"c1": "old"}})"},
      {"the root messages is a list", R"({"messages": [1, 2]})"},
  };
  for (const Case& c : cases) {
    auto doc = chat_doc(c.doc);
    // Success is reported even when nothing is written, so callers cannot learn from the status
    // whether the message was added.
    EXPECT_TRUE(insert_message(doc, "c1", "m1", ChatMessage{}));
    EXPECT_EQ(doc.pending_ops(), 0u) << c.what;
  }
  auto empty = chat_doc("{}");
  // Unlike validate_new_message, this writer does not ask for the channel to exist. It makes the
  // missing root map and the list itself.
  EXPECT_TRUE(insert_message(empty, "c1", "m1", ChatMessage{}));
  EXPECT_EQ(read_channel_messages(empty, "c1").size(), 1u);
}

// Other messages that keep each channel's list as a caller that writes
// every message itself does; the ids are looked for among every message.
class KeptLists final : public OtherMessages {
 public:
  bool has_id(const crdt::Document& doc, std::string_view id) override { return every_.has_id(doc, id); }
  std::optional<bool> is_reply(const crdt::Document& doc, std::string_view channel, std::string_view id) override {
    return every_.is_reply(doc, channel, id);
  }
  // Nothing is returned until a post has reported its list through wrote_into, so the first post
  // to a channel still goes by the lookup.
  std::optional<crdt::ObjId> channel_list(std::string_view channel) override {
    auto it = lists_.find(std::string(channel));
    if (it == lists_.end()) return std::nullopt;
    // Counts the answers given from the kept lists, so the test can show that this path was really
    // taken.
    ++known_;
    return it->second;
  }
  // Replaces an earlier entry for the channel, so the list written last is the one handed out
  // next.
  void wrote_into(std::string_view channel, const crdt::ObjId& list) override { lists_[std::string(channel)] = list; }
  size_t known() const { return known_; }

 private:
  EveryMessage every_;
  std::map<std::string, crdt::ObjId> lists_;
  size_t known_ = 0;
};

TEST(PostMessage, ListsKnownFromTheLastPostWriteWhatTheLookupsWrite) {
  // c5 has no message list yet; c3 has one but is no channel.
  constexpr const char* kDoc = R"({
    "channels": {"c1": {"name": "general"}, "c2": {"name": "random"}, "c5": {"name": "new"}},
    "messages": {"c1": [{"id": "m1", "parent": ""}, {"id": "r1", "parent": "m1"}], "c2": [], "c3": []}
  })";
  struct Post {
    const char* channel;
    const char* id;
    const char* parent;
  };
  // Refused are the second "a1" and "m1", whose ids exist, "a6", whose "c3" is no channel, and
  // "a7", which replies to a reply. "a5" and "a8" name parents from other channels, which count as
  // not found and pass. The first post to "c5" also has to make its list.
  const Post posts[] = {
      {"c1", "a1", ""}, {"c5", "a2", ""},   {"c5", "a3", "a2"}, {"c1", "a4", "a1"},
      {"c1", "a1", ""}, {"c2", "a5", "r1"}, {"c3", "a6", ""},   {"c1", "a7", "r1"},
      {"c5", "m1", ""}, {"c2", "a8", "a2"}, {"c5", "a9", ""},   {"c1", "a10", "x"},
  };
  auto looked_up = chat_doc(kDoc);
  auto kept = chat_doc(kDoc);
  KeptLists lists;
  for (const Post& p : posts) {
    ChatMessage m;
    m.author = "u1";
    m.text = std::string("text of ") + p.id;
    m.ts = 7;
    // An empty parent in the table means a top-level post, so the field stays unset.
    if (*p.parent) m.parent = p.parent;
    // This side checks and inserts in two calls. post_new_message does both in one and reports
    // success for a refused post, so the other side has no condition.
    if (validate_new_message(looked_up, p.channel, p.id, m.text.size(), m.parent, m.attachment))
      ASSERT_TRUE(insert_new_message(looked_up, p.channel, p.id, m));
    ASSERT_TRUE(post_new_message(kept, p.channel, p.id, m, lists));
    // Comparing after each post points at the first one where the two ways differ, which the bytes
    // compared at the end could not do.
    ASSERT_EQ(kept.pending_ops(), looked_up.pending_ops()) << p.id;
  }
  // Five accepted posts, "a3", "a4", "a8", "a9" and "a10", go to a channel that an earlier
  // accepted post wrote into, so at least five answers come from the kept lists.
  EXPECT_GT(lists.known(), 4u);
  EXPECT_EQ(read_channel_messages(kept, "c5").size(), 3u);
  looked_up.commit();
  kept.commit();
  // Equal bytes are a stricter test than equal readings, since a reader can give the same messages
  // for documents that were written differently.
  EXPECT_EQ(kept.save(), looked_up.save());
}

TEST(EditMessage, KeepsEachEarlierTextInItsHistory) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "text": {"$text": "one"}, "edited": false}]}})");
  // An edit to the same text is no edit: it adds no history entry and leaves "edited" false.
  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", "one", 5));
  EXPECT_EQ(doc.pending_ops(), 0u) << "the same text";
  EXPECT_EQ(bool_cell(doc, *find_message(doc, "c1", "m1"), "edited"), false);

  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", "two", 10));
  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", "three", 20));
  auto read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, "three");
  EXPECT_TRUE(read[0].edited);
  // Each entry pairs the replaced text with the time of the edit that replaced it: "one" carries
  // 10, the time "two" was written. The current text is not in the history.
  EXPECT_EQ(read[0].history, (std::vector<MessageEdit>{{"one", 10}, {"two", 20}}));
}

TEST(EditMessage, AnEditThatCannotBeKeptWritesNothing) {
  struct Case {
    const char* what;
    const char* doc;
    std::string text;
  };
  const std::string too_long(kMaxMessageTextBytes + 1, 'x');
  // An edit is all or nothing. With a history that is a map the old text could not be kept, so the
  // new text is not written either. The message is looked for only in the channel given, so an
  // "m1" in "c2" does not help.
  const Case cases[] = {
      {"no such message", R"({"messages": {"c1": [{"id": "m0"}]}})", "new"},
      {"another channel", R"({"messages": {"c2": [{"id": "m1"}]}})", "new"},
      {"a text over the limit", R"({"messages": {"c1": [{"id": "m1", "text": {"$text": "a"}}]}})", too_long},
      {"a history of another kind", R"({"messages": {"c1": [{"id": "m1", "history": {"a": 1}}]}})", "new"},
      {"no root messages map", "{}", "new"},
  };
  for (const Case& c : cases) {
    auto doc = chat_doc(c.doc);
    EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", c.text, 1));
    EXPECT_EQ(doc.pending_ops(), 0u) << c.what;
  }
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "text": {"$text": "a"}}]}})");
  // Exactly the limit is accepted, and a message that has no history list yet can still be edited.
  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", std::string(kMaxMessageTextBytes, 'x'), 1));
  EXPECT_EQ(read_channel_messages(doc, "c1")[0].text.size(), kMaxMessageTextBytes);
}

TEST(EditMessage, APlainTextScalarIsKeptAsTheOldText) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "text": "plain words"}]}})");
  // The comparison sees the scalar's words, although read_channel_messages gives an empty text for
  // a scalar.
  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", "plain words", 3));
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_TRUE(apply_edit_message(doc, "c1", "m1", "new words", 4));
  auto read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 1u);
  // Reading the new words back shows that the edit replaced the scalar with a text object, the
  // only kind the reader takes.
  EXPECT_EQ(read[0].text, "new words");
  EXPECT_EQ(read[0].history, (std::vector<MessageEdit>{{"plain words", 4}}));
}

TEST(Reactions, ReadGroupedByEmojiMostUsersFirst) {
  // "b" has two users and leads. "a" counts "u1" once despite two entries, then ties with "c" at
  // one user and comes first by its bytes. Entries with an empty or missing emoji, and the one
  // that is no map, are skipped.
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "reactions": [
    {"emoji": "a", "user": "u1"}, {"emoji": "b", "user": "u1"}, {"emoji": "b", "user": "u2"},
    {"emoji": "a", "user": "u1"}, {"emoji": "", "user": "u3"}, {"user": "u4"}, "junk",
    {"emoji": "c", "user": "u5"}]}]}})");
  EXPECT_EQ(read_channel_messages(doc, "c1")[0].reactions,
            (std::vector<Reaction>{{"b", {"u1", "u2"}}, {"a", {"u1"}}, {"c", {"u5"}}}));
}

// Reactions read as the plain rule says: groups in the order their emoji is
// first seen, each user once in the order first seen, then most users first
// and equal counts by emoji bytes.
std::vector<Reaction> reactions_by_rule(const std::vector<std::pair<std::string, std::string>>& entries) {
  // A deliberately simple version that searches from the start for every entry. It suits the short
  // random lists, but its cost grows too fast for the large test below.
  std::vector<Reaction> groups;
  for (const auto& entry : entries) {
    const std::string& emoji = entry.first;
    const std::string& user = entry.second;
    // Only an empty emoji drops an entry. An empty user is kept and counted like any other.
    if (emoji.empty()) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Reaction& g) { return g.emoji == emoji; });
    if (group == groups.end()) groups.push_back(Reaction{emoji, {user}});
    else if (std::find(group->users.begin(), group->users.end(), user) == group->users.end())
      group->users.push_back(user);
  }
  // Each emoji has one group, so the two keys settle every order and no ties remain.
  std::stable_sort(groups.begin(), groups.end(), [](const Reaction& a, const Reaction& b) {
    if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
    return a.emoji < b.emoji;
  });
  return groups;
}

// Message m1 of channel c1 with these reaction entries, in order.
crdt::Document message_with_reactions(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1", "reactions": []}]}})");
  auto list = child_list(doc, *find_message(doc, "c1", "m1"), "reactions");
  // Each entry is inserted at the current end, which keeps the list in the order given. The order
  // matters because users are listed as first seen.
  uint64_t at = 0;
  for (const auto& [emoji, user] : entries) {
    auto entry = doc.insert_object(*list, at++, crdt::ObjType::Map);
    // A failed insert is recorded as a test failure and ends the loop, since there is no entry to
    // write the fields into.
    if (!entry) {
      ADD_FAILURE() << "reaction entry";
      break;
    }
    (void)doc.put(*entry, "emoji", emoji);
    (void)doc.put(*entry, "user", user);
  }
  doc.commit();
  return doc;
}

TEST(Reactions, ReadAsTheRuleSaysOverRandomEntries) {
  // Small pools make repeated pairs frequent. They include the empty texts that the rule treats
  // differently, and pairs such as "a" and "ab" where one is the start of the other.
  const std::vector<std::string> emojis = {"", "a", "b", "c", "\xF0\x9F\x91\x8D", "ab"};
  const std::vector<std::string> users = {"", "u1", "u2", "u3", "u10"};
  // The start value is fixed, so every run draws the same entries and a failing round can be
  // repeated by its number.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&](size_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Uses the upper bits, because the low bits of such a multiply-and-add generator repeat after
    // short periods. `n` must not be 0.
    return static_cast<size_t>((state >> 33) % n);
  };
  for (int round = 0; round < 200; ++round) {
    // Between 0 and 39 entries, so a message without reactions is among the possible draws.
    std::vector<std::pair<std::string, std::string>> entries(next(40));
    for (auto& [emoji, user] : entries) {
      emoji = emojis[next(emojis.size())];
      user = users[next(users.size())];
    }
    auto doc = message_with_reactions(entries);
    ASSERT_EQ(read_channel_messages(doc, "c1")[0].reactions, reactions_by_rule(entries)) << "round " << round;
  }
}

// A message nearly everyone reacted to: 60,000 users gave one emoji (some of
// them twice), and each of them one more emoji of their own.
TEST(Reactions, AMessageWithManyReactionsReadsGrouped) {
  constexpr int kUsers = 60000;
  std::vector<std::pair<std::string, std::string>> entries;
  Reaction thumbs{"+1", {}};
  std::vector<Reaction> own;
  for (int i = 0; i < kUsers; ++i) {
    const std::string user = "u" + std::to_string(i);
    entries.emplace_back("+1", user);
    thumbs.users.push_back(user);
    // User i / 2 is never later than user i and has already reacted, for example "u5" when i is
    // 10. The entry is therefore a duplicate and must not add a user.
    if (i % 10 == 0) entries.emplace_back("+1", "u" + std::to_string(i / 2));
    // The numbers count down from 60000, so the order in which the emojis are first seen is not
    // the order they must be read in.
    const std::string emoji = "e" + std::to_string(kUsers - i);
    entries.emplace_back(emoji, user);
    own.push_back(Reaction{emoji, {user}});
  }
  // These groups have one user each, so bytes decide their order and "e10" comes before "e2".
  // "+1", with all the users, stands ahead of them.
  std::sort(own.begin(), own.end(), [](const Reaction& a, const Reaction& b) { return a.emoji < b.emoji; });
  std::vector<Reaction> expected = {thumbs};
  expected.insert(expected.end(), own.begin(), own.end());

  auto doc = message_with_reactions(entries);
  const std::vector<ChatMessage> read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].reactions.size(), size_t{kUsers} + 1);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both lists of 60,001 groups.
  EXPECT_TRUE(read[0].reactions == expected);
}

TEST(Reactions, OneEntryPerUserAndEmoji) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1"}, {"id": "m2", "reactions": {"x": 1}}]}})");
  // "m1" has no reactions list yet, so the first reaction has to make it.
  EXPECT_TRUE(apply_add_reaction(doc, "c1", "m1", "+1", "u1"));
  EXPECT_TRUE(apply_add_reaction(doc, "c1", "m1", "+1", "u2"));
  // Committing closes the open transaction, so the zeros checked below count only what the later
  // calls write.
  doc.commit();
  EXPECT_TRUE(apply_add_reaction(doc, "c1", "m1", "+1", "u1"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "added twice";
  // Two ways of not being there: a user who did not give this emoji, and an emoji nobody gave.
  EXPECT_TRUE(apply_remove_reaction(doc, "c1", "m1", "+1", "u3"));
  EXPECT_TRUE(apply_remove_reaction(doc, "c1", "m1", "ok", "u1"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "removing one that is not there";
  EXPECT_TRUE(apply_add_reaction(doc, "c1", "m2", "+1", "u1"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "reactions held by a map";
  EXPECT_TRUE(apply_add_reaction(doc, "c1", "ghost", "+1", "u1"));
  EXPECT_TRUE(apply_remove_reaction(doc, "c1", "ghost", "+1", "u1"));
  EXPECT_EQ(doc.pending_ops(), 0u) << "no such message";

  EXPECT_TRUE(apply_remove_reaction(doc, "c1", "m1", "+1", "u1"));
  // Only the entry with both the same emoji and the same user goes, so the one from "u2" stays.
  EXPECT_EQ(read_channel_messages(doc, "c1")[0].reactions, (std::vector<Reaction>{{"+1", {"u2"}}}));
}

TEST(Reactions, TheSameReactionAddedOnTwoReplicasReadsAsOneUser) {
  auto base = chat_doc(R"({"messages": {"c1": [{"id": "m1", "reactions": []}]}})");
  auto left = base.fork();
  auto right = base.fork();
  // Each fork needs an actor id of its own before it writes, because operations are told apart by
  // their actor.
  left.set_actor(crdt::ActorId("left"));
  right.set_actor(crdt::ActorId("right"));
  EXPECT_TRUE(apply_add_reaction(left, "c1", "m1", "+1", "u1"));
  EXPECT_TRUE(apply_add_reaction(right, "c1", "m1", "+1", "u1"));
  left.commit();
  right.commit();
  ASSERT_TRUE(left.merge(right).has_value());
  auto m = find_message(left, "c1", "m1");
  ASSERT_TRUE(m);
  // Neither replica could see the other's entry, so the check for an existing reaction cannot
  // prevent the double. The reader has to fold the two into one user.
  EXPECT_EQ(*left.length(*child_list(left, *m, "reactions")), 2u) << "both inserts are kept";
  EXPECT_EQ(read_channel_messages(left, "c1")[0].reactions, (std::vector<Reaction>{{"+1", {"u1"}}}));
}

TEST(PinMessage, WritesOnlyAChange) {
  auto doc = chat_doc(R"({"messages": {"c1": [{"id": "m1"}, {"id": "m2", "pinned": "yes"}]}})");
  // A missing "pinned" already counts as false, so there is no change to write.
  EXPECT_TRUE(apply_pin_message(doc, "c1", "m1", false));
  EXPECT_EQ(doc.pending_ops(), 0u) << "unpinning a message never pinned";
  EXPECT_TRUE(apply_pin_message(doc, "c1", "m1", true));
  EXPECT_TRUE(read_channel_messages(doc, "c1")[0].pinned);
  doc.commit();
  EXPECT_TRUE(apply_pin_message(doc, "c1", "m1", true));
  // The text "yes" also counts as not pinned, so unpinning leaves the odd value where it is
  // instead of tidying it to false.
  EXPECT_TRUE(apply_pin_message(doc, "c1", "m2", false));
  EXPECT_EQ(doc.pending_ops(), 0u) << "pinned again; a pin of another kind counts as not pinned";
}

TEST(DeleteMessage, RemovesTheFirstWithTheIdAndKeepsReplies) {
  auto doc = chat_doc(R"({"messages": {"c1": [
    {"id": "m1"}, {"id": "r1", "parent": "m1"}, {"id": "m1", "text": {"$text": "twin"}}, {"id": "t", "parent": ""}]}})");
  // Counted are both messages called "m1" and "t", whose empty parent means none. "r1" is a reply
  // and is not counted.
  EXPECT_EQ(count_top_level_messages(doc, "c1"), 3u);
  EXPECT_TRUE(apply_delete_message(doc, "c1", "m1"));
  auto read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].id, "r1");
  // The reply keeps naming the deleted message, so code that follows a parent must expect to find
  // nothing, or, as here, a second message with that id.
  EXPECT_EQ(read[0].parent, "m1");
  EXPECT_EQ(read[1].text, "twin");
  EXPECT_EQ(count_top_level_messages(doc, "c1"), 2u);
  doc.commit();
  EXPECT_TRUE(apply_delete_message(doc, "c1", "ghost"));
  // "r1" exists, but in "c1". A deletion looks only in the channel it is given.
  EXPECT_TRUE(apply_delete_message(doc, "c2", "r1"));
  EXPECT_EQ(doc.pending_ops(), 0u);
}

TEST(ReadMessages, FieldsOfTheWrongKindTakeTheirDefaults) {
  auto doc = chat_doc(R"({"messages": {"c1": [
    {"id": "legacy", "attachment": {"kind": "image", "blob": "", "path": "ab12", "name": "p.png", "w": -1, "h": 3}},
    {"id": "odd kind", "attachment": {"kind": "audio", "blob": "ab", "name": "x"}},
    {"id": "bad reference", "reference": "{not json"},
    {"id": "scalar text", "text": "plain", "history": [5, {"text": "t"}], "mentions": [
      {"user": "u1", "start": -3, "len": 2, "agent": true}, {"start": 0, "len": 1}, {"user": "", "start": 0}]},
    {"id": "lists of another kind", "reactions": "x", "mentions": {"a": 1}, "history": "h", "ts": {"$float": 7.9}}
  ], "c2": {"0": {"id": "in a map"}}}})");
  auto read = read_channel_messages(doc, "c1");
  ASSERT_EQ(read.size(), 5u);
  // With an empty "blob" the reader takes the value of "path" instead. A width of -1 is cut to 32
  // bits and becomes 4294967295, so the limits for new messages do not hold for what is read.
  EXPECT_EQ(read[0].attachment, (Attachment{Attachment::Image{"p.png", "ab12", 4294967295u, 3}}));
  // An unknown attachment kind drops the attachment but keeps the message, and a reference that
  // does not parse is dropped the same way.
  EXPECT_EQ(read[1].attachment, std::nullopt);
  EXPECT_EQ(read[2].reference, std::nullopt);
  EXPECT_EQ(read[3].text, "");
  // The number 5 is no history entry and is skipped, while the entry without a time gets 0.
  EXPECT_EQ(read[3].history, (std::vector<MessageEdit>{{"t", 0}}));
  // A negative start is raised to 0. The other two mentions have a missing and an empty user and
  // are left out.
  EXPECT_EQ(read[3].mentions, (std::vector<Mention>{{"u1", 0, 2, true}}));
  EXPECT_TRUE(read[4].reactions.empty() && read[4].mentions.empty() && read[4].history.empty());
  EXPECT_EQ(read[4].ts, 7);
  EXPECT_EQ(read[4].parent, std::nullopt);
  EXPECT_TRUE(read_channel_messages(doc, "c2").empty());
  // The search for used ids follows the same rule as the reader: a message held in a map instead
  // of a list does not count, so its id is still free.
  EXPECT_FALSE(message_id_exists(doc, "in a map"));
  EXPECT_TRUE(message_id_exists(doc, "scalar text"));
}

}  // namespace
}  // namespace chat
