// The chat document's readers over one fixture document: value kinds and
// their defaults, sorting with ties, orders as u32, participants and the
// message lookup.

#include <limits>

#include <gtest/gtest.h>

#include "apps/chat/layout.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

using testing::chat_doc;

// Well-formed entries stand beside entries of the wrong kind, such as "wx", "bad", "clist" and
// "u9", which the readers must skip. Keys are deliberately out of sorted order in places, so that
// a result in the right order shows real sorting. Several tests share this text, and changing an
// entry can shift what each of them expects.
constexpr const char* kFixture = R"({
  "workspaces": {
    "w2": {"name": "Two", "order": 1},
    "w1": {"name": "One", "glyph": "*", "color_idx": 3, "order": 0},
    "wx": "not a map"
  },
  "users": {
    "u1": {"name": "Ann", "initials": "A", "status": "IDLE", "agent": false},
    "u0": {"name": "Bo", "status": "dnd", "agent": true, "color_idx": {"$uint": 7}},
    "u2": {"status": "offline"},
    "u3": {"status": "idle", "agent": "true"},
    "u4": {},
    "bad": 5
  },
  "categories": {
    "cat1": {"workspace": "w1", "name": "Team", "order": 7, "collapsed": true},
    "cat0": {"workspace": "w1", "name": "Misc", "order": 0, "collapsed": "yes"}
  },
  "channels": {
    "c2": {"workspace": "w1", "name": "two", "order": 2},
    "c0": {"workspace": "w1", "name": "zero", "order": 0, "kind": "voice", "archived": true, "topic": "t"},
    "c1": {"workspace": "w1", "name": "one", "order": 1, "kind": "Voice", "category": "cat1", "archived": "true"},
    "cb": {"name": "tie-b", "order": 5},
    "ca": {"name": "tie-a", "order": 5},
    "cneg": {"order": -1},
    "cuint": {"order": {"$uint": 18446744073709551615}},
    "cfloat": {"order": {"$float": 2.9}},
    "cnan": {"order": {"$nan": null}},
    "cbig": {"order": 4294967299},
    "ccount": {"order": {"$counter": 4}},
    "cts": {"order": {"$timestamp": 6}},
    "cstr": {"order": "9", "name": {"$text": "a text object"}},
    "clist": []
  },
  "voice": {
    "c0": {
      "u2": {"talking": true, "ticket": "t2"},
      "u1": {"talking": false, "ticket": ""},
      "u0": {"talking": true, "muted": true, "deafened": true, "audio_only": true, "sharing": true},
      "u9": "junk",
      "u5": {"talking": "yes", "ticket": 5}
    },
    "c1": "junk"
  },
  "messages": {
    "c1": [{"id": "m1", "text": {"$text": "first"}}, "junk", {"id": "m1", "text": {"$text": "dup"}}, {"id": "m2"}, {}],
    "cmap": {"x": {"id": "m1"}}
  },
  "seeded": true
})";

TEST(ChatLayout, ChannelsSortByOrderAsU32KeepingKeyOrderOnTies) {
  auto doc = chat_doc(kFixture);
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const auto& c : read_chat_channels(doc)) got.emplace_back(c.id, c.order);
  // An order is first read as a whole number and then cut to its low 32 bits: -1 becomes
  // 4294967295, 4294967299 (2^32 + 3) becomes 3, and 2.9 becomes 2. NaN and the text "9" give 0,
  // so "cnan" and "cstr" tie with "c0" and follow it by key. "clist" is no map and is absent.
  const std::vector<std::pair<std::string, uint32_t>> want = {
      {"c0", 0},
      {"cnan", 0},
      {"cstr", 0},
      {"c1", 1},
      {"c2", 2},
      {"cfloat", 2},
      {"cbig", 3},
      {"ccount", 4},
      {"ca", 5},
      {"cb", 5},
      {"cts", 6},
      {"cneg", 4294967295u},
      {"cuint", 4294967295u},
  };
  EXPECT_EQ(got, want);
  // Reading must leave the document untouched, even where it meets values of the wrong kind.
  EXPECT_EQ(doc.pending_ops(), 0u);
}

TEST(ChatLayout, ChannelFieldsTakeTheirKindsOrTheirDefaults) {
  auto doc = chat_doc(kFixture);
  auto channels = read_chat_channels(doc);
  // Returns a copy of the channel. An unknown id records a failure and yields a default channel,
  // so the comparison that follows can still run.
  auto find = [&](std::string_view id) {
    for (const auto& c : channels)
      if (c.id == id) return c;
    ADD_FAILURE() << id;
    return ChatChannel{};
  };
  EXPECT_EQ(find("c0"), (ChatChannel{"c0", "w1", "", "zero", "t", 0, ChannelKind::Voice, true}));
  // "Voice" is not the exact "voice"; "true" as text is not a boolean.
  EXPECT_EQ(find("c1"), (ChatChannel{"c1", "w1", "cat1", "one", "", 1, ChannelKind::Text, false}));
  // A text object where a text scalar belongs reads as the default.
  EXPECT_EQ(find("cstr").name, "");
}

TEST(ChatLayout, WorkspacesCategoriesAndUsers) {
  auto doc = chat_doc(kFixture);
  // "w2" comes first in the fixture but has order 1, so it reads second. Its missing glyph and
  // colour take the empty text and 0, and "wx" is left out.
  EXPECT_EQ(read_chat_workspaces(doc), (std::vector<ChatWorkspace>{{"w1", "One", "*", 3, 0}, {"w2", "Two", "", 0, 1}}));
  // The text "yes" is not a boolean, so "cat0" reads as not collapsed.
  EXPECT_EQ(read_chat_categories(doc),
            (std::vector<ChatCategory>{{"cat0", "w1", "Misc", 0, false}, {"cat1", "w1", "Team", 7, true}}));
  // Users come back in key order. "IDLE" is not the exact "idle" and falls back to Online, the
  // text "true" does not make "u3" an agent, and "bad", which holds a number, is skipped.
  EXPECT_EQ(read_chat_users(doc), (std::vector<ChatUser>{
                                      {"u0", "Bo", "", 7, Presence::Dnd, true},
                                      {"u1", "Ann", "A", 0, Presence::Online, false},
                                      {"u2", "", "", 0, Presence::Offline, false},
                                      {"u3", "", "", 0, Presence::Idle, false},
                                      {"u4", "", "", 0, Presence::Online, false},
                                  }));
}

TEST(ChatLayout, RootMapsThatAreMissingOrNotMapsReadEmpty) {
  // The second description puts a text, a list, a number and a text object where the root maps
  // belong. Neither description has "voice" or "messages", so the last two checks below cover only
  // a missing root.
  for (const char* description :
       {R"({})", R"({"channels":"x","workspaces":[],"users":5,"categories":{"$text":"t"}})"}) {
    auto doc = chat_doc(description);
    EXPECT_TRUE(read_chat_channels(doc).empty()) << description;
    EXPECT_TRUE(read_chat_workspaces(doc).empty()) << description;
    EXPECT_TRUE(read_chat_users(doc).empty()) << description;
    EXPECT_TRUE(read_chat_categories(doc).empty()) << description;
    EXPECT_TRUE(read_call_participants(doc, "c0").empty()) << description;
    EXPECT_FALSE(find_message(doc, "c1", "m1")) << description;
  }
}

TEST(ChatLayout, CallParticipantsTalkingFirstThenByUser) {
  auto doc = chat_doc(kFixture);
  auto got = read_call_participants(doc, "c0");
  // Four of the five entries count: "u9" holds a text instead of a map. "u0" and "u2" are talking
  // and lead, then "u1" and "u5" follow, each pair ordered by user id.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (CallParticipant{"u0", std::nullopt, true, true, true, true, true}));
  EXPECT_EQ(got[1], (CallParticipant{"u2", "t2", true, false, false, false, false}));
  // The fixture gives "u1" an empty ticket, which reads as no ticket, just like the missing one of
  // "u0".
  EXPECT_EQ(got[2], (CallParticipant{"u1", std::nullopt, false, false, false, false, false}));
  // Flags and tickets of the wrong kind read as their defaults.
  EXPECT_EQ(got[3], (CallParticipant{"u5", std::nullopt, false, false, false, false, false}));
  // The voice entry of "c1" is a text and "nowhere" has none at all; both read as a call without
  // participants.
  EXPECT_TRUE(read_call_participants(doc, "c1").empty());
  EXPECT_TRUE(read_call_participants(doc, "nowhere").empty());
}

TEST(ChatLayout, FindMessageTakesTheFirstMapWithTheId) {
  auto doc = chat_doc(kFixture);
  auto first = find_message(doc, "c1", "m1");
  ASSERT_TRUE(first);
  // Two elements carry the id "m1", with the texts "first" and "dup", so the text tells which of
  // them was found.
  EXPECT_EQ(doc_get_text(doc, *first, "text"), "first");
  EXPECT_TRUE(find_message(doc, "c1", "m2"));
  // An element without an id matches only the empty id.
  EXPECT_TRUE(find_message(doc, "c1", ""));
  EXPECT_FALSE(find_message(doc, "c1", "m3"));
  // The messages of "cmap" are held by a map instead of a list, so the "m1" inside it is not
  // found.
  EXPECT_FALSE(find_message(doc, "cmap", "m1"));
  EXPECT_FALSE(find_message(doc, "c9", "m1"));
}

TEST(ChatLayout, PresenceAndVoiceKindAreExact) {
  EXPECT_EQ(parse_presence("idle"), Presence::Idle);
  EXPECT_EQ(parse_presence("dnd"), Presence::Dnd);
  EXPECT_EQ(parse_presence("offline"), Presence::Offline);
  // Whatever is not one of the three exact words means Online, including a different case or a
  // leading space.
  for (const char* other : {"", "online", "IDLE", " idle", "Dnd", "away"})
    EXPECT_EQ(parse_presence(other), Presence::Online) << other;
  EXPECT_TRUE(is_voice_kind("voice"));
  for (const char* other : {"", "Voice", "VOICE", "text", "voice "}) EXPECT_FALSE(is_voice_kind(other)) << other;
}

TEST(ChatValueReaders, EachTakesOnlyItsKinds) {
  auto doc = chat_doc(R"({"v": {
    "int": -5, "uint": {"$uint": 18446744073709551615}, "f": {"$float": 2.9}, "fneg": {"$float": -2.9},
    "nan": {"$nan": null}, "huge": {"$float": 1e300}, "tiny": {"$float": -1e300},
    "count": {"$counter": 4}, "ts": {"$timestamp": 6}, "s": "5", "b": true, "null": null,
    "bytes": {"$bytes": "ab"}, "map": {}, "list": [], "text": {"$text": "hello"}
  }})");
  auto v = child_map(doc, crdt::ROOT, "v");
  ASSERT_TRUE(v);
  struct Case {
    const char* key;
    // An empty optional means that the reader refuses the value's kind, which differs from a
    // number that reads as 0, as NaN does.
    std::optional<int64_t> number;
    std::optional<std::string> string;
    std::optional<bool> boolean;
    std::optional<std::string> text;
    // True for null and bytes too, although none of the four typed readers takes them. Only
    // objects and missing keys are not scalars.
    bool scalar;
  };
  constexpr auto max = std::numeric_limits<int64_t>::max();
  constexpr auto min = std::numeric_limits<int64_t>::min();
  // Numbers that do not fit follow fixed rules. The largest unsigned value keeps its 64 bits and
  // reads as -1; floats are cut toward zero, so -2.9 gives -2; and 1e300 and -1e300 stop at the
  // ends of the int64 range. The text "5" is never parsed as a number.
  const Case cases[] = {
      {"int", -5, {}, {}, {}, true},        {"uint", -1, {}, {}, {}, true},     {"f", 2, {}, {}, {}, true},
      {"fneg", -2, {}, {}, {}, true},       {"nan", 0, {}, {}, {}, true},       {"huge", max, {}, {}, {}, true},
      {"tiny", min, {}, {}, {}, true},      {"count", 4, {}, {}, {}, true},     {"ts", 6, {}, {}, {}, true},
      {"s", {}, "5", {}, {}, true},         {"b", {}, {}, true, {}, true},      {"null", {}, {}, {}, {}, true},
      {"bytes", {}, {}, {}, {}, true},      {"map", {}, {}, {}, {}, false},     {"list", {}, {}, {}, {}, false},
      {"text", {}, {}, {}, "hello", false}, {"missing", {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc_get_number(doc, *v, c.key), c.number) << c.key;
    EXPECT_EQ(string_cell(doc, *v, c.key), c.string) << c.key;
    EXPECT_EQ(bool_cell(doc, *v, c.key), c.boolean) << c.key;
    EXPECT_EQ(doc_get_text(doc, *v, c.key), c.text) << c.key;
    EXPECT_EQ(scalar_cell(doc, *v, c.key).has_value(), c.scalar) << c.key;
  }
  // An empty map or list is still found. Only the kind of the object matters, and a text object
  // counts as neither.
  EXPECT_TRUE(child_map(doc, *v, "map"));
  EXPECT_FALSE(child_map(doc, *v, "list"));
  EXPECT_FALSE(child_map(doc, *v, "text"));
  EXPECT_TRUE(child_list(doc, *v, "list"));
  EXPECT_FALSE(child_list(doc, *v, "map"));
  EXPECT_FALSE(child_list(doc, *v, "s"));
}

TEST(ChatObjectHelpers, EnsureKeepsTheRightKindAndReplacesAnyOther) {
  auto doc = chat_doc(R"({"m": {}, "l": [1], "t": {"$text": "x"}, "s": "scalar"})");
  // Each of the three keys already holds the kind asked for, so the existing object must come back
  // and no operation may be written.
  auto m = *ensure_map_at(doc, crdt::ROOT, "m");
  auto l = *ensure_list_at(doc, crdt::ROOT, "l");
  auto t = *ensure_text_at(doc, crdt::ROOT, "t");
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(child_map(doc, crdt::ROOT, "m"), m);
  EXPECT_EQ(child_list(doc, crdt::ROOT, "l"), l);
  EXPECT_EQ(doc_get_text(doc, crdt::ROOT, "t"), "x");

  // "m" holds a map, so asking for a list puts a new, empty one in its place. Whatever the key
  // held before is no longer reachable through it, so callers must be ready to lose it.
  auto replaced = *ensure_list_at(doc, crdt::ROOT, "m");
  EXPECT_EQ(child_list(doc, crdt::ROOT, "m"), replaced);
  EXPECT_EQ(*doc.length(replaced), 0u);
  auto from_scalar = *ensure_map_at(doc, crdt::ROOT, "s");
  EXPECT_EQ(child_map(doc, crdt::ROOT, "s"), from_scalar);
  // A key that does not exist yet gets a new, empty text object.
  ASSERT_TRUE(ensure_text_at(doc, crdt::ROOT, "new"));
  EXPECT_EQ(doc_get_text(doc, crdt::ROOT, "new"), "");
  // One operation for each object made: the list at "m", the map at "s" and the text at "new". The
  // three calls that kept their objects added none.
  EXPECT_EQ(doc.pending_ops(), 3u);
}

// The engine refusing to make what a writer makes room for is an error that
// names the step, which the action fails with: the program goes on.
TEST(ChatObjectHelpers, AnObjectTheEngineDoesNotMakeIsAnInternalFaultNamingTheStep) {
  auto doc = chat_doc(R"({"m": {}})");
  // An object id from an actor that never wrote to this document, so the engine has no such object
  // to write into.
  const crdt::ObjId nowhere{7, crdt::ActorId("nobody")};
  for (auto [made, step] : {std::pair{ensure_list_at(doc, nowhere, "l"), "put list"},
                            std::pair{ensure_map_at(doc, nowhere, "m"), "put map"},
                            std::pair{ensure_text_at(doc, nowhere, "t"), "put text"}}) {
    ASSERT_FALSE(made.has_value()) << step;
    // Only the start of the message is compared, up to the name of the step. What follows is the
    // engine's own reason, which this test does not fix.
    EXPECT_EQ(made.error().display().rfind("internal fault in the chat adapter: " + std::string(step) + ": ", 0), 0u)
        << made.error().display();
  }
  EXPECT_EQ(doc.pending_ops(), 0u);
}

TEST(ChatLayout, TextsReadFromTheDocumentAreAlwaysUtf8) {
  // The writers rely on it: the engine keeps no text scalar and no text
  // object content that is not UTF-8, so every text a reader returns is.
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("t"));
  // The byte FF occurs in no UTF-8 text. The C3 spliced in below is different: it opens a two-byte
  // character whose second byte is missing.
  EXPECT_FALSE(doc.put(crdt::ROOT, "name", std::string("a\xFF")).has_value());
  auto text = doc.put_object(crdt::ROOT, "text", crdt::ObjType::Text);
  ASSERT_TRUE(text);
  EXPECT_FALSE(doc.splice_text(*text, 0, 0, "\xC3").has_value());
  // A refused write leaves no trace: the key stays missing, and the text object stays empty
  // instead of holding part of the bytes.
  EXPECT_EQ(string_cell(doc, crdt::ROOT, "name"), std::nullopt);
  EXPECT_EQ(doc_get_text(doc, crdt::ROOT, "text"), "");
}

}  // namespace
}  // namespace chat
