// The chat's catalogue over small documents: which resources, in which order,
// with which labels and actions; what the bounded walk leaves out; the
// contracts; what invoking each kind of action gives; the mention scan.

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "apps/chat/action.hpp"
#include "apps/chat/args.hpp"
#include "apps/chat/catalogue.hpp"
#include "apps/chat/specs.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/state_face.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/text.hpp"
#include "tests/chat/chat_fixture.hpp"

namespace chat {
namespace {

namespace va = vesk_actions;
using testing::chat_doc;

// The untidy values are the point of this document. The blank name of w2 must fall back to
// "Workspace" and the empty name of v1 to "channel", while "  dev  " is trimmed. c2 is archived
// and k1 collapsed, so both offer the reverse action. Ann and the bot each sit in one call with
// different flags, so switching the acting user switches which call offers join and which offers
// leave. The last entries of c1 have wrong types and must not upset the count of messages.
constexpr const char* kTeam = R"({
  "seeded": true,
  "workspaces": {"w1": {"name": "Home", "order": 0}, "w2": {"name": "   ", "order": 1}},
  "users": {"u_ann": {"name": "Ann"}, "u_bot": {"name": "Vadade", "agent": true}},
  "categories": {"k1": {"workspace": "w1", "name": "Projects", "order": 0, "collapsed": true},
                 "k2": {"workspace": "w1", "name": "Later", "order": 1}},
  "channels": {
    "c1": {"workspace": "w1", "category": "", "name": "  dev  ", "kind": "text", "order": 0},
    "c2": {"workspace": "w1", "category": "k1", "name": "old", "kind": "text", "order": 1, "archived": true},
    "v1": {"workspace": "w1", "category": "", "name": "", "kind": "voice", "order": 2},
    "v2": {"workspace": "w2", "category": "", "name": "lounge", "kind": "voice", "order": 0}},
  "messages": {"c1": [
    {"id": "m1", "author": "u_ann", "parent": "", "text": {"$text": "hi"}},
    {"id": "m2", "author": "u_ann", "parent": "m1", "text": {"$text": "a reply"}},
    {"id": "m3", "author": "u_ann", "text": 7, "reactions": {"not": "a list"}, "history": "broken"},
    "not a message"]},
  "voice": {"v1": {"u_bot": {"talking": false, "muted": true, "deafened": false, "audio_only": true}},
            "v2": {"u_ann": {"talking": true, "muted": false, "deafened": false, "audio_only": false}}}
})";

// The workspace matters to order as well as content: the one named here is listed before the
// others, whatever its own "order" says. Tests that give no workspace therefore get w1 first.
ChatCatalogueView view_as(std::string acting_user, std::string workspace = "w1") {
  ChatCatalogueView v;
  v.acting_user = std::move(acting_user);
  v.workspace = std::move(workspace);
  return v;
}

// One line per resource, indented by depth: id, kind, label, then its action ids.
void outline(const va::Resource& r, int depth, std::vector<std::string>& out) {
  // Depth becomes two spaces a level, so a call under a channel under a workspace starts with
  // four. The label is quoted, which makes stray white space at its ends show up in a failed
  // comparison.
  std::string line = std::string(static_cast<size_t>(depth) * 2, ' ') + r.id + " " + r.kind + " \"" + r.label + "\":";
  for (const auto& a : r.actions) line += " " + a.id;
  out.push_back(line);
  // The parent's line is already in the list when its children are visited, so the result is in
  // reading order and tests may pick a line by its index.
  for (const auto& c : r.children) outline(c, depth + 1, out);
}
// Starts the recursion at depth 0 for the top-level resources, all writing into one list.
std::vector<std::string> outline(const std::vector<va::Resource>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) outline(r, 0, out);
  return out;
}

// The reference returned points into rs, so rs has to be a named variable that outlives its use. A
// missing resource or action is reported as a failure without stopping the test.
const va::ActionSpec& spec(const std::vector<va::Resource>& rs, std::string_view resource, std::string_view action) {
  const va::Resource* r = va::find_resource(rs, resource);
  EXPECT_NE(r, nullptr) << resource;
  const va::ActionSpec* a = r ? r->action(action) : nullptr;
  EXPECT_NE(a, nullptr) << resource << "#" << action;
  // Static, because a reference to it is handed out and must stay valid after the return. The
  // caller then compares against an empty spec instead of following a null pointer.
  static const va::ActionSpec none;
  return a ? *a : none;
}

// The payload an action gives for these arguments.
va::EncodedAction payload(const va::ActionSpec& s, va::json::Value args = va::json::Value::object()) {
  // The arguments go in unchecked, so a test can leave out a required "value" and see what the
  // encoder itself makes of that. With the default empty object, renaming a channel gives an empty
  // name, for example.
  auto e = s.encode(va::ActionArgs::unchecked(std::move(args)));
  EXPECT_TRUE(e) << (e ? "" : e.error().debug());
  return e ? *e : va::EncodedAction{};
}

// Reads the payload back into an action, for results that hold a random id and so cannot be
// compared as fixed text. An operation payload fails here by its kind.
ChatAction decoded(const va::EncodedAction& e) {
  EXPECT_EQ(e.kind, "chat.action") << e.payload_text();
  auto a = ChatAction::deserialize(e.payload_text());
  EXPECT_TRUE(a) << e.payload_text();
  return a ? *a : ChatAction{};
}

TEST(ChatCatalogue, ResourcesActionsAndTheirOrderAsTheActingUserSeesThem) {
  auto doc = chat_doc(kTeam);
  // The bot is in the call of v1, muted and without camera, so that call offers leave, unmute and
  // enable-camera, while v2 offers only open and join. c2 belongs to category k1 but is listed
  // straight under the workspace, and the channels come before the categories.
  EXPECT_EQ(outline(chat_resources(view_as("u_bot"), doc)),
            (std::vector<std::string>{
                "chat.workspace:w1 chat.workspace \"Home\": open new-channel new-category",
                "  chat.channel:c1 chat.channel \"# dev\": open post attach rename archive mark-read delete",
                "  chat.channel:c2 chat.channel \"# old\": open post attach rename unarchive mark-read delete",
                "  chat.channel:v1 chat.channel \"\U0001F50A channel\": open post attach rename archive mark-read "
                "delete",
                "    chat.call:v1 chat.call \"Call: \U0001F50A channel\": open leave unmute deafen enable-camera",
                "  chat.category:k1 chat.category \"Projects\": open rename expand delete",
                "  chat.category:k2 chat.category \"Later\": open rename collapse delete",
                "chat.workspace:w2 chat.workspace \"Workspace\": open new-channel new-category",
                "  chat.channel:v2 chat.channel \"\U0001F50A lounge\": open post attach rename archive mark-read "
                "delete",
                "    chat.call:v2 chat.call \"Call: \U0001F50A lounge\": open join",
                "chat.people chat.people \"People\":",
                "  chat.person:u_ann chat.person \"Ann\": open",
                "  chat.person:u_bot chat.person \"Vadade\": open",
            }));
}

// What would be done in a user's name is offered, so that asking for it is
// answered with why not, and refused: nothing is done in anybody's name.
TEST(ChatCatalogue, WithoutAnActingUserNothingIsDoneInAnybodysName) {
  auto doc = chat_doc(kTeam);
  // An acting user may be missing for two reasons, none being there or it being unclear which one
  // is meant. The offered actions are the same for both, and only the code of the refusal differs.
  for (bool unclear : {false, true}) {
    SCOPED_TRACE(unclear);
    ChatCatalogueView view = view_as("");
    view.acting_user_unclear = unclear;
    auto rs = chat_resources(view, doc);
    auto out = outline(rs);
    // The indexes follow the full outline of the test above: 0 is w1, 1 to 3 its channels with v1
    // last, 4 the call of v1, 5 and 6 the categories, 7 is w2, 8 is v2 and 9 its call.
    EXPECT_EQ(out[1], "  chat.channel:c1 chat.channel \"# dev\": open post attach rename archive mark-read delete");
    EXPECT_EQ(out[4], "    chat.call:v1 chat.call \"Call: \U0001F50A channel\": open join");
    // Whoever is in a call, nobody here is the acting user.
    EXPECT_EQ(out[9], "    chat.call:v2 chat.call \"Call: \U0001F50A lounge\": open join");
    const std::string code(unclear ? kOwnChatUserUnclearCode : kNoOwnChatUserCode);
    // These three write a user into their payload, as the author of a message, the reader or the
    // one who joins, so they cannot be carried out without one.
    for (auto [resource, action] : {std::pair{"chat.channel:c1", "post"}, std::pair{"chat.channel:c1", "mark-read"},
                                    std::pair{"chat.call:v2", "join"}}) {
      SCOPED_TRACE(action);
      const va::ActionSpec& s = spec(rs, resource, action);
      EXPECT_FALSE(s.contract.availability.available);
      EXPECT_EQ(s.contract.availability.code, code);
    }
    // Renaming carries only the channel's id and the new name, so it stays available when nobody
    // is acting.
    EXPECT_TRUE(spec(rs, "chat.channel:c1", "rename").contract.availability.available);
  }
}

TEST(ChatCatalogue, ActionLabels) {
  // Ann sits in v2, unmuted and with camera, so "leave", "mute" and "audio-only" are found there
  // and "join" on v1. A label can only be looked up while its action is the one offered.
  auto rs = chat_resources(view_as("u_ann"), chat_doc(kTeam));
  struct Case {
    const char* resource;
    const char* action;
    const char* label;
  };
  const Case cases[] = {
      {"chat.workspace:w1", "open", "Open workspace"},
      {"chat.workspace:w1", "new-channel", "New channel"},
      {"chat.workspace:w1", "new-category", "New category"},
      {"chat.channel:c1", "open", "Open conversation"},
      {"chat.channel:c1", "post", "Post message"},
      {"chat.channel:c1", "attach", "Attach file"},
      {"chat.channel:c1", "rename", "Rename channel"},
      {"chat.channel:c1", "archive", "Archive channel"},
      {"chat.channel:c2", "unarchive", "Unarchive channel"},
      {"chat.channel:c1", "mark-read", "Mark as read"},
      {"chat.channel:c1", "delete", "Delete channel"},
      {"chat.call:v1", "open", "Open call conversation"},
      {"chat.call:v1", "join", "Join call"},
      {"chat.call:v2", "leave", "Leave call"},
      {"chat.call:v2", "mute", "Mute"},
      {"chat.call:v2", "deafen", "Deafen"},
      {"chat.call:v2", "audio-only", "Audio only"},
      {"chat.category:k1", "open", "Open category"},
      {"chat.category:k1", "rename", "Rename category"},
      {"chat.category:k1", "expand", "Expand category"},
      {"chat.category:k2", "collapse", "Collapse category"},
      {"chat.category:k1", "delete", "Delete category"},
      {"chat.person:u_ann", "open", "Open person"},
  };
  for (const Case& c : cases) EXPECT_EQ(spec(rs, c.resource, c.action).label, c.label) << c.resource << "#" << c.action;
  // The bot's call state is the reverse, muted and audio only, which brings out the two labels
  // that Ann's view does not have.
  auto bot = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  EXPECT_EQ(spec(bot, "chat.call:v1", "unmute").label, "Unmute");
  EXPECT_EQ(spec(bot, "chat.call:v1", "enable-camera").label, "Enable camera");
}

// The actions that are the two faces of one state say so, with the other
// face's label and what holds while they are the one offered.
TEST(ChatCatalogue, TwoFacedStatesSayWhatHolds) {
  // Both lists must live until the end of the test, since the table below keeps pointers to them.
  auto as_bot = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  auto as_ann = chat_resources(view_as("u_ann"), chat_doc(kTeam));
  using Face = va::StateFace;
  struct Case {
    const std::vector<va::Resource>* resources;
    const char* resource;
    const char* action;
    // In order: the name of the state, the value it will have after the action, the label of the
    // opposite action, and the sentence that describes how things are now. For "archive" on c1 the
    // value is true and the sentence says that the channel is not archived yet; for "unmute" the
    // value is false and the sentence says it is already muted.
    Face face;
  };
  // The sentence for "leave" and "join" speaks as the acting user and names the channel, "the
  // \U0001F50A channel call", whereas the mute and deafen sentences start with the label of the
  // call resource.
  const Case cases[] = {
      {&as_bot, "chat.channel:c1", "archive", {"archived", true, "Unarchive channel", "# dev is not archived"}},
      {&as_bot, "chat.channel:c2", "unarchive", {"archived", false, "Archive channel", "# old is already archived"}},
      {&as_bot,
       "chat.call:v1",
       "leave",
       {"in the call", false, "Join call", "I'm already in the \U0001F50A channel call"}},
      {&as_bot, "chat.call:v1", "unmute", {"muted", false, "Mute", "Call: \U0001F50A channel is already muted"}},
      {&as_bot, "chat.call:v1", "deafen", {"deafened", true, "Undeafen", "Call: \U0001F50A channel is not deafened"}},
      {&as_ann, "chat.call:v1", "join", {"in the call", true, "Leave call", "I'm not in the \U0001F50A channel call"}},
      {&as_bot,
       "chat.category:k1",
       "expand",
       {"collapsed", false, "Collapse category", "Projects is already collapsed"}},
      {&as_bot, "chat.category:k2", "collapse", {"collapsed", true, "Expand category", "Later is not collapsed"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(va::state_face(spec(*c.resources, c.resource, c.action).contract), c.face)
        << c.resource << "#" << c.action;
  // Actions of one face only are no faces.
  EXPECT_EQ(va::state_face(spec(as_bot, "chat.channel:c1", "delete").contract), std::nullopt);
  // The flag audio_only does go both ways, as Ann is offered "audio-only" where the bot is offered
  // "enable-camera", yet the contract is expected to carry no face for it.
  EXPECT_EQ(va::state_face(spec(as_bot, "chat.call:v1", "enable-camera").contract), std::nullopt);
}

TEST(ChatCatalogue, FixedPayloads) {
  // One document seen by two users, so that the user inside the payloads can be told apart from
  // the rest.
  auto doc = chat_doc(kTeam);
  auto bot = chat_resources(view_as("u_bot"), doc);
  auto ann = chat_resources(view_as("u_ann"), doc);
  struct Case {
    const std::vector<va::Resource>* rs;
    const char* resource;
    const char* action;
    const char* kind;
    const char* json;
  };
  // Opening something gives a "chat.operation", while what changes the document gives a
  // "chat.action". The text is compared byte for byte, so the order of the keys counts too. The
  // call flags are sent as a full set: when Ann mutes in v2, muted turns true, talking drops from
  // true to false, and deafened and audio_only are repeated as they were. The count in "MarkRead"
  // is 2 for c1 because the reply m2 and the bare string are passed over, and 0 for c2, which has
  // no messages.
  const Case cases[] = {
      {&bot, "chat.workspace:w1", "open", "chat.operation", R"({"OpenWorkspace":{"workspace":"w1"}})"},
      {&bot, "chat.channel:c1", "open", "chat.operation", R"({"OpenChannel":{"workspace":"w1","channel":"c1"}})"},
      {&bot, "chat.channel:c1", "archive", "chat.action", R"({"ArchiveChannel":{"id":"c1","archived":true}})"},
      {&bot, "chat.channel:c2", "unarchive", "chat.action", R"({"ArchiveChannel":{"id":"c2","archived":false}})"},
      // m1 and m3 are not replies; the broken fields of m3 do not matter.
      {&bot, "chat.channel:c1", "mark-read", "chat.action",
       R"({"MarkRead":{"channel":"c1","user":"u_bot","count":2}})"},
      {&ann, "chat.channel:c1", "mark-read", "chat.action",
       R"({"MarkRead":{"channel":"c1","user":"u_ann","count":2}})"},
      {&bot, "chat.channel:c2", "mark-read", "chat.action",
       R"({"MarkRead":{"channel":"c2","user":"u_bot","count":0}})"},
      {&bot, "chat.channel:c1", "delete", "chat.action", R"({"DeleteChannel":{"id":"c1"}})"},
      {&bot, "chat.call:v1", "open", "chat.operation", R"({"OpenChannel":{"workspace":"w1","channel":"v1"}})"},
      {&bot, "chat.call:v1", "leave", "chat.action", R"({"LeaveCall":{"channel":"v1","user":"u_bot"}})"},
      // Muted, audio only: unmuting talks; the other flags stay.
      {&bot, "chat.call:v1", "unmute", "chat.action",
       R"({"SetCallState":{"channel":"v1","user":"u_bot","talking":true,"muted":false,"deafened":false,"audio_only":true}})"},
      {&bot, "chat.call:v1", "deafen", "chat.action",
       R"({"SetCallState":{"channel":"v1","user":"u_bot","talking":false,"muted":true,"deafened":true,"audio_only":true}})"},
      {&bot, "chat.call:v1", "enable-camera", "chat.action",
       R"({"SetCallState":{"channel":"v1","user":"u_bot","talking":false,"muted":true,"deafened":false,"audio_only":false}})"},
      {&ann, "chat.call:v2", "mute", "chat.action",
       R"({"SetCallState":{"channel":"v2","user":"u_ann","talking":false,"muted":true,"deafened":false,"audio_only":false}})"},
      {&ann, "chat.call:v2", "audio-only", "chat.action",
       R"({"SetCallState":{"channel":"v2","user":"u_ann","talking":true,"muted":false,"deafened":false,"audio_only":true}})"},
      {&bot, "chat.call:v2", "join", "chat.action", R"({"JoinCall":{"channel":"v2","user":"u_bot"}})"},
      {&bot, "chat.category:k1", "open", "chat.operation", R"({"OpenCategory":{"workspace":"w1","category":"k1"}})"},
      {&bot, "chat.category:k1", "expand", "chat.action", R"({"SetCategoryCollapsed":{"id":"k1","collapsed":false}})"},
      {&bot, "chat.category:k2", "collapse", "chat.action", R"({"SetCategoryCollapsed":{"id":"k2","collapsed":true}})"},
      {&bot, "chat.category:k1", "delete", "chat.action", R"({"DeleteCategory":{"id":"k1"}})"},
      {&bot, "chat.person:u_ann", "open", "chat.operation", R"({"OpenPerson":{"user":"u_ann"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + "#" + c.action);
    // No arguments are given, because these actions have everything they need from the document
    // and the view.
    auto e = payload(spec(*c.rs, c.resource, c.action));
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.payload_text(), c.json);
  }
}

// ---- the bounded walk ----

std::string workspaces_json(int count, int channels_each, const char* kind = "text") {
  va::json::Value ws = va::json::Value::object(), chans = va::json::Value::object();
  for (int w = 0; w < count; ++w) {
    std::string id = "w" + std::to_string(w);
    ws[id] = {{"name", "W" + std::to_string(w)}, {"order", w}};
    for (int c = 0; c < channels_each; ++c) {
      char key[32];
      // The channel number is padded to three digits so that sorting by key and sorting by "order"
      // agree. Channel 29 of w1 is "c1_029", which tells in one glance how far a walk got.
      std::snprintf(key, sizeof key, "c%d_%03d", w, c);
      chans[key] = {{"workspace", id}, {"category", ""}, {"name", key}, {"kind", kind}, {"order", c}};
    }
  }
  va::json::Value doc = {{"seeded", true}, {"workspaces", ws}, {"channels", chans}};
  return doc.dump();
}

// Top level only: the channels, categories and people below are left to the checks on children.
std::vector<std::string> ids(const std::vector<va::Resource>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.id);
  return out;
}

TEST(ChatCatalogueBudget, EightWorkspacesAtMostTheCurrentOneFirst) {
  auto doc = chat_doc(workspaces_json(10, 0));
  // With ten workspaces and w5 current, w5 takes the first of the eight places and the other seven
  // go to w0 to w4, w6 and w7. w8 and w9 are dropped. The people come after them and do not take
  // one of the eight.
  EXPECT_EQ(ids(chat_resources(view_as("", "w5"), doc)),
            (std::vector<std::string>{"chat.workspace:w5", "chat.workspace:w0", "chat.workspace:w1",
                                      "chat.workspace:w2", "chat.workspace:w3", "chat.workspace:w4",
                                      "chat.workspace:w6", "chat.workspace:w7", "chat.people"}));
}

TEST(ChatCatalogueBudget, SeventyTwoWorkspaceChannelAndCategoryNodes) {
  // One workspace of 100 channels and a category, then another workspace.
  auto v = *va::json::parse(workspaces_json(2, 100));
  v["categories"] = {{"k", {{"workspace", "w0"}, {"name", "K"}, {"order", 0}}}};
  // The workspace itself uses 1 of the 72 nodes, which leaves 71 for its channels, c0_000 to
  // c0_070. Nothing is left for the category or for w1, so neither appears, while the people still
  // do.
  auto rs = chat_resources(view_as("", "w0"), chat_doc(v.dump()));
  ASSERT_EQ(ids(rs), (std::vector<std::string>{"chat.workspace:w0", "chat.people"}));
  // An assertion that stops the test, since front and back below would be undefined on an empty
  // list.
  ASSERT_EQ(rs[0].children.size(), 71u);
  EXPECT_EQ(rs[0].children.front().id, "chat.channel:c0_000");
  EXPECT_EQ(rs[0].children.back().id, "chat.channel:c0_070");

  // Here the budget runs across two workspaces: w0 and its 40 channels use 41, which leaves 31,
  // and w1 takes 1 for itself and 30 for its channels. The last of those is number 29.
  rs = chat_resources(view_as("", "w0"), chat_doc(workspaces_json(2, 40)));
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].children.size(), 40u);
  EXPECT_EQ(rs[1].children.size(), 30u);
  EXPECT_EQ(rs[1].children.back().id, "chat.channel:c1_029");
  // The current workspace goes first, and takes its 40 first.
  rs = chat_resources(view_as("", "w1"), chat_doc(workspaces_json(2, 40)));
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].children.size(), 40u);
  EXPECT_EQ(rs[1].children.size(), 30u);
  EXPECT_EQ(rs[0].id, "chat.workspace:w1");
  EXPECT_EQ(rs[1].children.back().id, "chat.channel:c0_029");
}

TEST(ChatCatalogueBudget, LongNamesAreCutAndLongIdsLeftOutWithoutTakingFromTheBudget) {
  // Far longer than a label may be. It serves as the name of the workspace, the user, the category
  // and the voice channel, so the cut is tested with each kind of prefix.
  const std::string huge(30'000, 'x');
  // At 257 bytes this id is too long to be listed. An id cannot be shortened the way a label can,
  // because actions have to find the resource by it, so the whole entry goes.
  const std::string long_id(257, 'i');
  // The channel with the long id has "order" 1, right after c1, so the walk meets it early. If it
  // used up a place, the list would come out one short.
  va::json::Value v = {
      {"workspaces", {{"w", {{"name", huge}}}, {long_id, {{"name", "Hidden"}, {"order", 1}}}}},
      {"users", {{"u1", {{"name", huge}}}, {long_id, {{"name", "Hidden"}}}}},
      {"categories", {{"k", {{"workspace", "w"}, {"name", huge}}}, {long_id, {{"workspace", "w"}, {"name", "K"}}}}},
      {"channels",
       {{"c1", {{"workspace", "w"}, {"name", huge}, {"kind", "voice"}, {"order", 0}}},
        {long_id, {{"workspace", "w"}, {"name", "hidden"}, {"kind", "text"}, {"order", 1}}}}}};
  // Adds c2 to c79, so that there are more usable channels than places. Their order starts at 3,
  // behind c1 and the long id.
  for (int c = 2; c < 80; ++c)
    v["channels"]["c" + std::to_string(c)] = {{"workspace", "w"}, {"name", "n"}, {"order", c + 1}};
  auto rs = chat_resources(view_as("u1", "w"), chat_doc(v.dump()));
  ASSERT_EQ(ids(rs), (std::vector<std::string>{"chat.workspace:w", "chat.people"}));
  // The ellipsis is three bytes in UTF-8, so 477 letters and the ellipsis make 480 bytes.
  const std::string cut = std::string(477, 'x') + "\u2026";
  EXPECT_EQ(rs[0].label, cut);
  // The channel with the long id takes none of the 71 places.
  ASSERT_EQ(rs[0].children.size(), 71u);
  // The speaker sign takes four bytes and the space one, so 472 letters remain: 5 + 472 + 3 = 480.
  // The cut is applied to the finished label and not to the name before the prefix is added.
  EXPECT_EQ(rs[0].children[0].label, "\U0001F50A " + std::string(472, 'x') + "\u2026");
  // "Call: " adds six bytes more, hence 466 letters: 6 + 5 + 466 + 3 = 480. The label is built
  // from the full name and cut once; working from the channel's shortened label would leave a
  // different number of letters.
  EXPECT_EQ(rs[0].children[0].children.at(0).label, "Call: \U0001F50A " + std::string(466, 'x') + "\u2026");
  EXPECT_EQ(rs[0].children[1].id, "chat.channel:c2");
  ASSERT_EQ(rs[1].children.size(), 1u);
  EXPECT_EQ(rs[1].children[0].label, cut);
  // The category fits now that the budget has room.
  rs = chat_resources(
      view_as("u1", "w"),
      chat_doc(va::json::Value{{"workspaces", v["workspaces"]}, {"categories", v["categories"]}}.dump()));
  // One child, not two: the category with the long id is left out just as the channel was.
  ASSERT_EQ(rs[0].children.size(), 1u);
  EXPECT_EQ(rs[0].children[0].label, cut);
  for (const va::Resource& r : rs[0].children) EXPECT_LE(r.label.size(), kMaxLabelBytes);
}

TEST(ChatCatalogueBudget, CallsAreNotCounted) {
  // Eighty voice channels would give eighty calls. Only the workspace and 71 channels count
  // towards the 72, so the tree holds 143 resources under this one root, itself included, and no
  // listed channel loses its call.
  auto rs = chat_resources(view_as(""), chat_doc(workspaces_json(1, 80, "voice")));
  ASSERT_EQ(rs[0].children.size(), 71u);
  for (const auto& c : rs[0].children) {
    ASSERT_EQ(c.children.size(), 1u);
    EXPECT_EQ(c.children[0].kind, "chat.call");
  }
}

TEST(ChatCatalogueBudget, TwentyThreePeopleInTheirKeyOrder) {
  va::json::Value users = va::json::Value::object();
  // The users are added from u23 down to u00 and all have the same name, so neither the order of
  // adding nor the name can explain the result. The leading zero keeps u02 before u10 when keys
  // are compared as text.
  for (int u = 23; u >= 0; --u) users["u" + std::string(u < 10 ? "0" : "") + std::to_string(u)] = {{"name", "N"}};
  auto rs = chat_resources(view_as(""), chat_doc(va::json::Value{{"users", users}}.dump()));
  // An empty document gives the people alone.
  ASSERT_EQ(ids(rs), std::vector<std::string>{"chat.people"});
  // There are 24 users and room for 23, so u23, the last by key, is the one left out.
  ASSERT_EQ(rs[0].children.size(), 23u);
  EXPECT_EQ(rs[0].children.front().id, "chat.person:u00");
  EXPECT_EQ(rs[0].children.back().id, "chat.person:u22");
}

// ---- contracts ----

TEST(ChatCatalogueContracts, ByClass) {
  // The bot's view is needed here, as the table looks up "unmute" and "leave" on the call of v1,
  // which are offered only to somebody who is in it and muted.
  auto rs = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  using P = va::Permission;
  using R = va::Risk;
  using T = va::RetryPolicy;
  using E = va::EffectClass;
  using C = va::ConfirmationPolicy::Kind;
  struct Case {
    const char* resource;
    const char* action;
    E effect;
    P permission;
    R risk;
    C confirmation;
    T retry;
    bool reversible;
    bool destructive;
  };
  // The rows fall into four groups. Opening only reads and may be repeated. Ordinary edits are low
  // risk, reversible and not to be retried. Deleting asks for confirmation and cannot be taken
  // back. Attaching also asks for confirmation, but is an operation of the application and not
  // marked destructive.
  const Case cases[] = {
      {"chat.workspace:w1", "open", E::View, P::Read, R::None, C::None, T::Idempotent, false, false},
      {"chat.workspace:w1", "new-channel", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.workspace:w1", "new-category", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.channel:c1", "open", E::View, P::Read, R::None, C::None, T::Idempotent, false, false},
      {"chat.channel:c1", "post", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      // It publishes a file of this machine to the room.
      {"chat.channel:c1", "attach", E::ApplicationOperation, P::Write, R::Sensitive, C::Confirm, T::AtMostOnce, false,
       false},
      {"chat.channel:c1", "rename", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.channel:c1", "archive", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.channel:c1", "mark-read", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.channel:c1", "delete", E::DocumentEdit, P::Write, R::Destructive, C::Confirm, T::AtMostOnce, false, true},
      {"chat.call:v1", "open", E::View, P::Read, R::None, C::None, T::Idempotent, false, false},
      {"chat.call:v1", "unmute", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.call:v1", "leave", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.category:k1", "rename", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.category:k1", "expand", E::DocumentEdit, P::Write, R::Low, C::None, T::AtMostOnce, true, false},
      {"chat.category:k1", "delete", E::DocumentEdit, P::Write, R::Destructive, C::Confirm, T::AtMostOnce, false, true},
      {"chat.person:u_ann", "open", E::View, P::Read, R::None, C::None, T::Idempotent, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + "#" + c.action);
    const va::ActionSpec& s = spec(rs, c.resource, c.action);
    EXPECT_EQ(s.effect, c.effect);
    EXPECT_EQ(s.contract.permission, c.permission);
    EXPECT_EQ(s.contract.risk, c.risk);
    EXPECT_EQ(s.contract.confirmation.kind, c.confirmation);
    EXPECT_EQ(s.contract.retry, c.retry);
    EXPECT_EQ(s.contract.reversible, c.reversible);
    EXPECT_EQ(s.is_destructive, c.destructive);
    // The last two hold for all rows alike and so are not columns of the table: the action runs at
    // once and hands back no result.
    EXPECT_EQ(s.contract.execution, va::ExecutionMode::immediate());
    EXPECT_EQ(s.contract.result, va::ResultKind::none());
  }
}

TEST(ChatCatalogueContracts, FixedSpecsOfDeletionsAreDestructiveWhereverTheyAreBuilt) {
  // The id and label are the same neutral words for all three, so the marking can only come from
  // the kind of action passed in. Somebody who builds such a spec outside the catalogue gets it
  // without asking.
  for (const ChatAction& a :
       {ChatAction(ChatAction::DeleteMessage{"c", "m"}), ChatAction(ChatAction::DeleteChannel{"c"}),
        ChatAction(ChatAction::DeleteCategory{"k"})}) {
    va::ActionSpec s = fixed_chat_action_spec("remove", "Remove", a);
    EXPECT_TRUE(s.is_destructive) << a.debug_text();
    EXPECT_EQ(s.contract.risk, va::Risk::Destructive);
    EXPECT_FALSE(s.contract.reversible);
  }
  // The counter-check: a pin goes through the same function and must not be marked.
  EXPECT_FALSE(fixed_chat_action_spec("pin", "Pin", ChatAction::PinMessage{"c", "m", true}).is_destructive);
}

// ---- actions that take words ----

TEST(ChatCatalogueArguments, OneRequiredTextWithItsInputLabelAndPlaceholder) {
  auto rs = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  struct Case {
    const char* resource;
    const char* action;
    const char* input;
    const char* placeholder;
  };
  const Case cases[] = {
      {"chat.workspace:w1", "new-channel", "Name", "channel name\u2026"},
      {"chat.workspace:w1", "new-category", "Name", "category name\u2026"},
      {"chat.channel:c1", "post", "Message", "type a message\u2026"},
      {"chat.channel:c1", "attach", "File path", "/var/workspace/report.pdf"},
      {"chat.channel:c1", "rename", "Name", "channel name\u2026"},
      {"chat.category:k1", "rename", "Name", "category name\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + "#" + c.action);
    const va::ActionSpec& s = spec(rs, c.resource, c.action);
    ASSERT_EQ(s.params.size(), 1u);
    // The parameter is called "value" whatever the action, and only its label varies. That name is
    // what callers use as the key in their arguments.
    EXPECT_EQ(s.params[0], va::ActionParam::text("value", c.input, true));
    // The same words appear twice in a spec, in the parameter and as the input label, and have to
    // agree.
    EXPECT_EQ(s.input_label, std::optional<std::string>(c.input));
    EXPECT_EQ(s.placeholder, std::optional<std::string>(c.placeholder));
  }
}

TEST(ChatCatalogueArguments, WhatEachGivesForItsText) {
  auto rs = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  const std::regex hex32("[0-9a-f]{32}");
  using V = va::json::Value;

  // Only blanks count as no name, so the default "new-channel" steps in. The id is random, which
  // is why the fields are compared one by one.
  auto created = decoded(payload(spec(rs, "chat.workspace:w1", "new-channel"), V{{"value", "   "}}));
  const auto* ch = created.get<ChatAction::CreateChannel>();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->name, "new-channel");
  EXPECT_EQ(ch->workspace, "w1");
  EXPECT_EQ(ch->category, "");
  EXPECT_EQ(ch->kind, ChannelKind::Text);
  // The prefix is tested first, and the short circuit matters: substr throws when the id is
  // shorter than the position asked for.
  EXPECT_TRUE(ch->id.starts_with("c_") && std::regex_match(ch->id.substr(2), hex32)) << ch->id;
  // The action is assigned anew, so the pointer obtained above no longer serves and get is called
  // again.
  created = decoded(payload(spec(rs, "chat.workspace:w1", "new-channel"), V{{"value", " plans "}}));
  EXPECT_EQ(created.get<ChatAction::CreateChannel>()->name, "plans");

  // No argument at all is treated like a blank one: the category gets its default name.
  auto cat = decoded(payload(spec(rs, "chat.workspace:w1", "new-category")));
  ASSERT_NE(cat.get<ChatAction::CreateCategory>(), nullptr);
  EXPECT_EQ(cat.get<ChatAction::CreateCategory>()->name, "New Category");
  const std::string& cat_id = cat.get<ChatAction::CreateCategory>()->id;
  EXPECT_TRUE(cat_id.starts_with("cat_") && std::regex_match(cat_id.substr(4), hex32)) << cat_id;

  EXPECT_EQ(payload(spec(rs, "chat.channel:c1", "rename"), V{{"value", "  lobby "}}).payload_text(),
            R"({"RenameChannel":{"id":"c1","name":"lobby"}})");
  // Renaming has no default. A missing name goes through as an empty string, unlike when something
  // is created.
  EXPECT_EQ(payload(spec(rs, "chat.channel:c1", "rename")).payload_text(),
            R"({"RenameChannel":{"id":"c1","name":""}})");
  EXPECT_EQ(payload(spec(rs, "chat.category:k1", "rename"), V{{"value", " Crew "}}).payload_text(),
            R"({"RenameCategory":{"id":"k1","name":"Crew"}})");
}

TEST(ChatCatalogueArguments, APostIsTheActingUsersWithItsTextAsWrittenAndItsMentions) {
  // The wall clock is given in milliseconds and the message carries whole seconds:
  // 1'700'000'123'456 becomes 1'700'000'123, with the rest cut off. The clock is declared before
  // its scope and so is destroyed after it.
  vesk::ManualClock clock(vesk::Instant{1}, 1'700'000'123'456);
  vesk::ScopedClock scoped(clock);
  auto rs = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  auto posted = decoded(payload(spec(rs, "chat.channel:c1", "post"), va::json::Value{{"value", "  hi @ann "}}));
  const auto* m = posted.get<ChatAction::SendMessage>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channel, "c1");
  EXPECT_EQ(m->author, "u_bot");
  EXPECT_EQ(m->ts, 1'700'000'123);
  EXPECT_EQ(m->text, "  hi @ann ");
  // The "@" is the sixth byte of "  hi @ann ", so the offset is 5, and the length 4 includes the
  // "@". The offset counts the two leading blanks; trimming the text, as names are trimmed, would
  // make it point to the wrong place.
  EXPECT_EQ(m->mentions, (std::vector<Mention>{{"u_ann", 5, 4, false}}));
  EXPECT_EQ(m->parent, std::nullopt);
  EXPECT_EQ(m->attachment, std::nullopt);
  EXPECT_EQ(m->reference, std::nullopt);
  EXPECT_TRUE(m->id.starts_with("m_") && std::regex_match(m->id.substr(2), std::regex("[0-9a-f]{32}"))) << m->id;
  // Without words: an empty message.
  EXPECT_EQ(decoded(payload(spec(rs, "chat.channel:c1", "post"))).get<ChatAction::SendMessage>()->text, "");
}

TEST(ChatCatalogueArguments, AttachTakesOnlyAnAbsolutePathThatDoesNotClimb) {
  auto rs = chat_resources(view_as("u_bot"), chat_doc(kTeam));
  const va::ActionSpec& attach = spec(rs, "chat.channel:c1", "attach");
  struct Case {
    // A std::string and not a plain pointer, because one of the paths contains a NUL and its
    // length has to be kept.
    std::string path;
    std::string kind;
    std::string payload;
  };
  // A refused path still encodes, but to a payload of another kind whose text is the reason. That
  // is why the helper's own check for success passes on the bad rows too.
  const std::string ok = "chat.operation", bad = "vesk.invalid_arguments";
  // Blanks around the path are removed first. After that only a whole segment of two dots counts
  // as climbing, so "..hidden" and "a..b" pass. The tilde is not expanded and is simply a path
  // without a leading slash. The length 11 given for the last path is 6 bytes, the NUL and 4 more;
  // without it the string would end at the NUL.
  const Case cases[] = {
      {"  /var/workspace/report.pdf ", ok,
       R"({"ImportAttachment":{"channel":"c1","path":"/var/workspace/report.pdf"}})"},
      {"/var/..hidden/a..b", ok, R"({"ImportAttachment":{"channel":"c1","path":"/var/..hidden/a..b"}})"},
      {"report.pdf", bad, std::string(kPathNotAbsolute)},
      {"./report.pdf", bad, std::string(kPathNotAbsolute)},
      {"", bad, std::string(kPathNotAbsolute)},
      {"~/.ssh/id_ed25519", bad, std::string(kPathNotAbsolute)},
      {"/var/workspace/../../home/ann/.ssh/id_ed25519", bad, std::string(kPathClimbs)},
      {"/var/workspace/..", bad, std::string(kPathClimbs)},
      {"/..", bad, std::string(kPathClimbs)},
      {std::string("/var/a\0.pdf", 11), bad, std::string(kPathHasNul)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vesk::text::debug_quote(c.path));
    auto e = payload(attach, va::json::Value{{"value", c.path}});
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.payload_text(), c.payload);
  }

  // Through the door: refused without confirmation, then for its path; nothing
  // reaches the application.
  auto doc = chat_doc(kTeam);
  // Registry and transport start out empty and belong to this test, so any request found at the
  // end would come from the two calls below.
  va::ActionRegistry registry;
  va::LocalTransport transport;
  // The path is acceptable here, so the missing confirmation is the only thing that can stop it.
  auto asked = va::door::invoke_json(doc, rs, "chat.channel:c1", "attach", va::json::Value{{"value", "/var/a.pdf"}}, {},
                                     registry, transport);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().kind(), va::DoorError::Kind::NeedsConfirmation);
  // With confirmation given, the path is still looked at. The encoder's special kind comes out of
  // the door as an error of invalid arguments, with the same reason as its text.
  auto climbing = va::door::invoke_json_confirmed(
      doc, rs, "chat.channel:c1", "attach", va::json::Value{{"value", "/var/../etc/shadow"}}, {}, registry, transport);
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().kind(), va::DoorError::Kind::InvalidArguments);
  EXPECT_EQ(climbing.error().display(), kPathClimbs);
  EXPECT_TRUE(transport.requests().empty());
}

// ---- mentions ----

TEST(MentionScan, Table) {
  // The names overlap on purpose: "Ann" begins both "Annabel" and "Ann B", and "Bob" and "bob"
  // differ only in case. The user without a name must never match a lone "@".
  const std::vector<UserSummary> users = {
      {"u_ann", "Ann", false},  {"u_annabel", "Annabel", false}, {"u_annb", "Ann B", false}, {"u_bob", "Bob", false},
      {"u_bob2", "bob", false}, {"u_irem", "\u0130rem", false},  {"u_none", "", false},      {"u_bot", "Vadade", true},
  };
  struct Case {
    std::string text;
    std::vector<Mention> mentions;
  };
  // A mention is given as user, offset, length and whether the user is an agent, with the "@"
  // included in the length. In "@Ann and @annabel" the second one starts at byte 9 and is 8 long.
  // A letter or digit right after the name spoils the match, as in "@Ann2", but a full stop or an
  // underscore does not.
  const Case cases[] = {
      // At each "@" the longer names are tried first.
      {"@Ann and @annabel", {{"u_ann", 0, 4, false}, {"u_annabel", 9, 8, false}}},
      {"@Ann B. there", {{"u_annb", 0, 6, false}}},
      {"@Ann. ok", {{"u_ann", 0, 4, false}}},
      {"@Ann_", {{"u_ann", 0, 4, false}}},
      {"@ANNABEL!", {{"u_annabel", 0, 8, false}}},
      // Names of equal length in the order given.
      {"hey @BOB", {{"u_bob", 4, 4, false}}},
      {"mail ann@Ann.com", {}},
      {"@Ann2 is late", {}},
      {"@Ann\u00e9", {}},
      {"\u00e9@Ann", {}},
      {"@@Ann", {}},
      {"@ nobody", {}},
      // White space of any kind before the "@"; offsets count bytes.
      {"hi\t@Ann", {{"u_ann", 3, 4, false}}},
      {"x\u00a0@Ann", {{"u_ann", 3, 4, false}}},
      {"\u00e9t\u00e9 @Vadade", {{"u_bot", 6, 7, true}}},
      // Lower-casing "İ" takes a byte more: then names must match as written.
      {"@\u0130rem hi", {{"u_irem", 0, 6, false}}},
      {"@ANN \u0130", {}},
      {"@Ann \u0130", {{"u_ann", 0, 4, false}}},
      // "İ" grows by a byte and "ẞ" shrinks by one: the lengths add up, but
      // what lies between would move, so names match as written there too.
      {"\u0130 @Ann \u1e9e", {{"u_ann", 3, 4, false}}},
      {"\u0130 @ann \u1e9e", {}},
      // The name lower-cases to other bytes than it has: it is skipped when case is folded.
      {"@irem hi", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mention_scan(c.text, users), c.mentions) << vesk::text::debug_quote(c.text);
}

// The mentions as the rule says, trying every user at every "@": the longer
// names first, equal lengths in the given order.
std::vector<Mention> mentions_by_rule(std::string_view text, const std::vector<UserSummary>& users) {
  namespace t = vesk::text;
  std::vector<const UserSummary*> order;
  for (const UserSummary& u : users) order.push_back(&u);
  // The sort has to be stable, since users with names of equal length must keep the order they
  // were given in. Length is that of the name as written, in bytes.
  std::stable_sort(order.begin(), order.end(),
                   [](const UserSummary* a, const UserSummary* b) { return a->name.size() > b->name.size(); });
  const std::string lowered = t::to_lower(text);
  // Offsets found in the lowered text are reported for the original, which works only if no
  // character changes its size. Equal totals are a quick first test, not proof.
  bool folded = lowered.size() == text.size();
  for (size_t i = 0; folded && i < text.size();) {
    const size_t at = i;
    if (t::next_char(text, i) >= 0x80 && t::to_lower(text.substr(at, i - at)).size() != i - at) folded = false;
  }
  // Either way hay is as long as text. It may point into lowered, which therefore has to stay
  // alive for the rest of the function.
  const std::string_view hay = folded ? std::string_view(lowered) : text;
  std::vector<Mention> out;
  for (size_t p = 0; p < hay.size(); ++p) {
    if (hay[p] != '@') continue;
    // An "@" at the very start has nothing before it and is accepted.
    if (p > 0) {
      size_t start = p - 1;
      while (start > 0 && p - start < 4 && (static_cast<unsigned char>(hay[start]) & 0xC0) == 0x80) --start;
      if (!t::is_white_space(t::next_char(hay, start))) continue;
    }
    for (const UserSummary* u : order) {
      const std::string name = folded ? t::to_lower(u->name) : u->name;
      // An empty name would match any "@". A name that changes size when lowered would give a
      // wrong length, so it is passed over; without folding the two sizes are equal and the second
      // test does nothing.
      if (u->name.empty() || name.size() != u->name.size()) continue;
      if (!hay.substr(p + 1).starts_with(name)) continue;
      size_t after = p + 1 + name.size();
      // The end of the text ends a name as well, and there is no next character to read.
      if (after < hay.size()) {
        char32_t next = t::next_char(hay, after);
        // Goes on to the next shorter name and does not give up on this "@". In "@Ann Bo", "Ann B"
        // fails because of the "o", and then "Ann" matches.
        if (t::is_alphabetic(next) || t::is_numeric(next)) continue;
      }
      out.push_back(Mention{u->id, p, name.size() + 1, u->agent});
      // Moves to the last byte of the mention, and the loop's own step goes past it, so an "@"
      // inside a matched name such as "a@b" is not looked at again.
      p += name.size();
      break;
    }
  }
  return out;
}

TEST(MentionScan, AsTheRuleSaysOverRandomTextsAndUsers) {
  // Contains pairs that differ only in case, names that extend others, one with an "@" inside, an
  // empty one and one that changes size when lowered.
  const std::vector<std::string> names = {"Ann", "ann",       "Annabel",       "Ann B", "Bo",  "bo",
                                          "B",   "\u0130rem", "\u00e9t\u00e9", "",      "a@b", "Ann Annabel"};
  // "@" is listed twice so that it is drawn more often; without it a text can have no mentions.
  // The two characters whose size changes in opposite directions are both here, so some texts can
  // keep their total length while their inner offsets move.
  const std::vector<std::string> pieces = {"@",      "@", " ", "Ann",           "ANN", "abel",   "Bo",  " B", "\u0130",
                                           "\u1e9e", "x", "1", "\u00e9t\u00e9", "\t",  "\u00a0", "a@b", "_"};
  // A fixed start makes the rounds the same on each run, so a failure can be repeated.
  uint64_t state = 0xD1B54A32D192ED03u;
  auto next = [&](size_t n) {
    // A linear congruential step in 64 bits, where unsigned overflow wraps around by definition.
    // The low bits of such a generator repeat quickly, so the next line takes the upper ones. n
    // must not be 0.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<size_t>((state >> 33) % n);
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<UserSummary> users(next(8));
    // The ids are numbered, so two users who drew the same name can still be told apart. Values in
    // a braced list are evaluated from left to right, which keeps the sequence of draws fixed.
    for (size_t i = 0; i < users.size(); ++i)
      users[i] = UserSummary{"u" + std::to_string(i), names[next(names.size())], next(2) == 0};
    std::string text;
    // The number of pieces is drawn once, from 0 to 13, so empty texts occur as well.
    for (size_t n = next(14); n > 0; --n) text += pieces[next(pieces.size())];
    // Stops at the first difference, and prints the text in quoted form so that invisible
    // characters can be seen.
    ASSERT_EQ(mention_scan(text, users), mentions_by_rule(text, users)) << vesk::text::debug_quote(text);
  }
}

// 100,000 users and a text mentioning each of them once, the agent among them.
TEST(MentionScan, ManyUsersAndMentions) {
  // At this size the plain rule above would try up to 100,001 names at some 100,000 marks, about
  // ten billion comparisons. The expected list is therefore built along with the text.
  constexpr size_t kUsers = 100000;
  std::vector<UserSummary> users;
  for (size_t i = 0; i < kUsers; ++i) users.push_back({"u" + std::to_string(i), "User" + std::to_string(i), i == 7});
  users.push_back({"u_same", "User3", false});  // a second "User3" is never the one mentioned
  std::string text;
  std::vector<Mention> expected;
  // Counts down to 0 without the unsigned index going below it, because the comparison comes
  // before the decrement takes effect. Names that begin others, such as "User1" and "User10", all
  // occur.
  for (size_t i = kUsers; i-- > 0;) {
    const std::string name = "user" + std::to_string(i);
    // The size of the text before the mention is added is the offset of its "@". The first is
    // "@user99999" at 0 with length 10; a comma and a blank follow, so the next starts at 12. The
    // text is in lower case and the names are not, so the match relies on folding.
    expected.push_back(Mention{"u" + std::to_string(i), text.size(), name.size() + 1, i == 7});
    text += "@" + name + (i % 2 ? ", " : " ");
  }
  // Neither of these is expected. "User1000000" starts with names that exist, but a digit follows
  // them, and nobody is called just "user".
  text += "@User1000000 @user";
  EXPECT_EQ(mention_scan(text, users), expected);
}

}  // namespace
}  // namespace chat
