#include "apps/chat/catalogue.hpp"

#include <algorithm>
#include <utility>

#include "apps/chat/action.hpp"
#include "apps/chat/args.hpp"
#include "apps/chat/intent.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/live_chat.hpp"
#include "apps/chat/messages.hpp"
#include "apps/chat/specs.hpp"
#include "runtime/actions/state_face.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/text_cap.hpp"

namespace chat {

namespace va = vesk_actions;
using Op = ChatOperation;

namespace {

std::string workspace_id(std::string_view id) { return "chat.workspace:" + std::string(id); }

// The acting user's place in the call, if any.
std::optional<CallParticipant> participant_of(const crdt::Document& doc, std::string_view channel,
                                              std::string_view user) {
  for (CallParticipant& p : read_call_participants(doc, channel))
    if (p.user == user) return std::move(p);
  return std::nullopt;
}

// The participant's call state with one of its flags set to `value`; talking
// follows muted.
ChatAction call_state(std::string_view channel, const CallParticipant& p, bool ChatAction::SetCallState::*flag,
                      bool value) {
  ChatAction::SetCallState s{std::string(channel), p.user, false, p.muted, p.deafened, p.audio_only};
  s.*flag = value;
  s.talking = !s.muted;
  return ChatAction(std::move(s));
}

// An action that would be done in the acting user's name, when there is
// none: offered, so a request for it is answered with why it cannot be done
// rather than with other actions in its place, and refused when invoked.
// `doing` and `doing_any` say what the agent would do: "I have no chat user
// of my own in this chat to {doing} as", "... so I {doing_any} as none of them".
va::ActionSpec without_acting_user(va::ActionSpec spec, const ChatCatalogueView& view, std::string_view doing,
                                   std::string_view doing_any) {
  if (!view.acting_user_lost.empty())
    return std::move(spec).unavailable_because(std::string(kOwnChatUserLostCode),
                                               view.acting_user_lost + ", so I " + std::string(doing_any) + " as none");
  if (view.acting_user_unclear)
    return std::move(spec).unavailable_because(
        std::string(kOwnChatUserUnclearCode),
        "more than one user in this chat could be my own, so I " + std::string(doing_any) + " as none of them");
  return std::move(spec).unavailable_because(
      std::string(kNoOwnChatUserCode), "I have no chat user of my own in this chat to " + std::string(doing) + " as");
}

// A two-faced state (runtime/actions/state_face.hpp), in the catalogue's
// words, and the action id and label of its two faces: the one that sets it,
// offered while it does not hold, and the one that clears it.
struct Toggle {
  std::string_view state, sets_id, sets_label, clears_id, clears_label;
};
constexpr Toggle kArchive{"archived", "archive", "Archive channel", "unarchive", "Unarchive channel"};
constexpr Toggle kCollapse{"collapsed", "collapse", "Collapse category", "expand", "Expand category"};
constexpr Toggle kInCall{"in the call", "join", "Join call", "leave", "Leave call"};
constexpr Toggle kMute{"muted", "mute", "Mute", "unmute", "Unmute"};
constexpr Toggle kDeafen{"deafened", "deafen", "Deafen", "undeafen", "Undeafen"};

// The face offered while the state holds (`holds`) or not: the one that
// clears it or the one that sets it, doing `action`; `now` says what holds,
// as an answer says it.
va::ActionSpec toggle_face(const Toggle& t, bool holds, ChatAction action, std::string now) {
  const bool sets = !holds;
  va::ActionSpec spec = fixed_chat_action_spec(std::string(sets ? t.sets_id : t.clears_id),
                                               std::string(sets ? t.sets_label : t.clears_label), std::move(action));
  return va::with_state_face(
      std::move(spec), {std::string(t.state), sets, std::string(sets ? t.clears_label : t.sets_label), std::move(now)});
}
// The same, what holds said of `subject`: "{subject} is already {state}" or
// "{subject} is not {state}".
va::ActionSpec toggle_face_of(const std::string& subject, const Toggle& t, bool holds, ChatAction action) {
  return toggle_face(t, holds, std::move(action),
                     subject + (holds ? " is already " : " is not ") + std::string(t.state));
}

}  // namespace

std::string channel_title(const ChannelSummary& channel) {
  std::string_view name = vesk::text::trim(channel.name);
  std::string title = channel.kind == ChannelKind::Voice ? "\U0001F50A " : "# ";
  title += name.empty() ? std::string_view("channel") : name;
  return vesk::text::capped(title, kMaxLabelBytes);
}

va::Resource workspace_resource(std::string_view workspace, std::string_view name) {
  std::string label =
      vesk::text::trim(name).empty() ? std::string("Workspace") : vesk::text::capped(name, kMaxLabelBytes);
  va::Resource r(workspace_id(workspace), "chat.workspace", std::move(label));
  const std::string ws(workspace);
  r.with_action(fixed_chat_operation_spec("open", "Open workspace", Op(Op::OpenWorkspace{ws})))
      .with_action(chat_text_spec("new-channel", "New channel", "Name", "channel name\u2026",
                                  [ws](std::string_view t) { return new_channel_encoder(t, ws); }))
      .with_action(chat_text_spec("new-category", "New category", "Name", "category name\u2026",
                                  [ws](std::string_view t) { return new_category_encoder(t, ws); }));
  return r;
}

namespace {

// The channel's resource; `top_level` is its count of top-level messages when
// the caller has it, otherwise it is counted here.
va::Resource build_channel(const ChatCatalogueView& view, const crdt::Document& doc, std::string_view workspace,
                           const ChannelSummary& channel, SharedUsers users, std::optional<size_t> top_level) {
  if (!users) users = std::make_shared<const std::vector<UserSummary>>(view.users);
  const std::string ws(workspace);
  const std::string id = channel.id;
  const std::string& me = view.acting_user;
  va::Resource r("chat.channel:" + id, "chat.channel", channel_title(channel));

  r.with_action(fixed_chat_operation_spec("open", "Open conversation", Op(Op::OpenChannel{ws, id})));
  va::ActionSpec post =
      chat_text_spec("post", "Post message", "Message", "type a message\u2026",
                     [id, me, users](std::string_view t) { return post_message_encoder(t, id, me, *users); });
  r.with_action(me.empty() ? without_acting_user(std::move(post), view, "post", "post") : std::move(post));
  r.with_action(attach_spec("attach", "Attach file", "File path", "/var/workspace/report.pdf",
                            [id](std::string_view t) { return operation_encoder(t, id); }))
      .with_action(chat_text_spec("rename", "Rename channel", "Name", "channel name\u2026",
                                  [id](std::string_view t) { return rename_channel_encoder(t, id); }));
  r.with_action(toggle_face_of(r.label, kArchive, channel.archived, ChatAction::ArchiveChannel{id, !channel.archived}));
  if (!me.empty()) {
    // Only the "parent" of each message is read to count them.
    const auto count = static_cast<int64_t>(top_level ? *top_level : count_top_level_messages(doc, id));
    r.with_action(fixed_chat_action_spec("mark-read", "Mark as read", ChatAction::MarkRead{id, me, count}));
  } else {
    r.with_action(
        without_acting_user(fixed_chat_action_spec("mark-read", "Mark as read", ChatAction::MarkRead{id, "", 0}), view,
                            "mark messages read", "mark messages read"));
  }
  r.with_action(fixed_chat_action_spec("delete", "Delete channel", ChatAction::DeleteChannel{id}));
  if (channel.kind == ChannelKind::Voice) r.with_child(call_resource(view, doc, workspace, channel));
  return r;
}

}  // namespace

va::Resource channel_resource(const ChatCatalogueView& view, const crdt::Document& doc, std::string_view workspace,
                              const ChannelSummary& channel, SharedUsers users) {
  return build_channel(view, doc, workspace, channel, std::move(users), std::nullopt);
}

va::Resource call_resource(const ChatCatalogueView& view, const crdt::Document& doc, std::string_view workspace,
                           const ChannelSummary& channel) {
  const std::string id = channel.id;
  va::Resource r("chat.call:" + id, "chat.call", vesk::text::capped("Call: " + channel_title(channel), kMaxLabelBytes));
  r.with_action(
      fixed_chat_operation_spec("open", "Open call conversation", Op(Op::OpenChannel{std::string(workspace), id})));
  const std::string& me = view.acting_user;
  const std::string title = channel_title(channel);
  if (me.empty()) {
    r.with_action(without_acting_user(fixed_chat_action_spec("join", "Join call", ChatAction::JoinCall{id, ""}), view,
                                      "join the call", "join calls"));
    return r;
  }
  using State = ChatAction::SetCallState;
  if (auto p = participant_of(doc, id, me)) {
    r.with_action(toggle_face(kInCall, true, ChatAction::LeaveCall{id, me}, "I'm already in the " + title + " call"));
    r.with_action(toggle_face_of(r.label, kMute, p->muted, call_state(id, *p, &State::muted, !p->muted)));
    r.with_action(toggle_face_of(r.label, kDeafen, p->deafened, call_state(id, *p, &State::deafened, !p->deafened)));
    r.with_action(
        p->audio_only
            ? fixed_chat_action_spec("enable-camera", "Enable camera", call_state(id, *p, &State::audio_only, false))
            : fixed_chat_action_spec("audio-only", "Audio only", call_state(id, *p, &State::audio_only, true)));
  } else {
    r.with_action(toggle_face(kInCall, false, ChatAction::JoinCall{id, me}, "I'm not in the " + title + " call"));
  }
  return r;
}

va::Resource category_resource(std::string_view workspace, const CategorySummary& category) {
  const std::string id = category.id;
  va::Resource r("chat.category:" + id, "chat.category", vesk::text::capped(category.name, kMaxLabelBytes));
  r.with_action(fixed_chat_operation_spec("open", "Open category", Op(Op::OpenCategory{std::string(workspace), id})))
      .with_action(chat_text_spec("rename", "Rename category", "Name", "category name\u2026",
                                  [id](std::string_view t) { return rename_category_encoder(t, id); }));
  r.with_action(toggle_face_of(r.label, kCollapse, category.collapsed,
                               ChatAction::SetCategoryCollapsed{id, !category.collapsed}));
  r.with_action(fixed_chat_action_spec("delete", "Delete category", ChatAction::DeleteCategory{id}));
  return r;
}

std::vector<va::Resource> chat_resources(const ChatCatalogueView& view, const crdt::Document& doc) {
  LiveChat live;
  return chat_resources(view, doc, live);
}

std::vector<va::Resource> chat_resources(const ChatCatalogueView& view_in, const crdt::Document& doc, LiveChat& live) {
  live.update(doc);
  // 1. The users, from the document, in place of the view's own.
  ChatCatalogueView view = view_in;
  view.users.clear();
  for (const ChatUser& u : live.users()) view.users.push_back({u.id, u.name, u.agent});
  auto users = std::make_shared<const std::vector<UserSummary>>(view.users);

  // 2. Channels and workspaces; the current workspace first.
  const std::vector<ChatChannel>& channels = live.channels();
  std::vector<ChatWorkspace> workspaces = live.workspaces();
  std::stable_partition(workspaces.begin(), workspaces.end(),
                        [&](const ChatWorkspace& w) { return w.id == view.workspace; });
  const std::vector<ChatCategory>& categories = live.categories();

  // 3. The workspaces, within the budget.
  std::vector<va::Resource> out;
  size_t budget = kNodeBudget;
  for (const ChatWorkspace& w : workspaces) {
    if (out.size() == kMaxWorkspaces || budget == 0) break;
    if (w.id.size() > kMaxIdBytes) continue;
    va::Resource r = workspace_resource(w.id, w.name);
    --budget;
    for (const ChatChannel& c : channels) {
      if (budget == 0) break;
      if (c.workspace != w.id || c.id.size() > kMaxIdBytes) continue;
      std::optional<size_t> top_level;
      if (!view.acting_user.empty()) top_level = live.top_level_messages(doc, c.id);
      r.with_child(build_channel(view, doc, w.id, ChannelSummary{c.id, c.name, c.kind, c.archived}, users, top_level));
      --budget;
    }
    for (const ChatCategory& k : categories) {
      if (budget == 0) break;
      if (k.workspace != w.id || k.id.size() > kMaxIdBytes) continue;
      r.with_child(category_resource(w.id, CategorySummary{k.id, k.name, k.collapsed}));
      --budget;
    }
    r.for_each_action([](va::Resource&, va::ActionSpec& spec) { settle_document_edit(spec); });
    out.push_back(std::move(r));
  }

  // 4. The people.
  va::Resource people("chat.people", "chat.people", "People");
  size_t persons = 0;
  for (const UserSummary& u : view.users) {
    if (persons == kMaxPersons) break;
    if (u.id.size() > kMaxIdBytes) continue;
    people.with_child(va::Resource("chat.person:" + u.id, "chat.person", vesk::text::capped(u.name, kMaxLabelBytes))
                          .with_action(fixed_chat_operation_spec("open", "Open person", Op(Op::OpenPerson{u.id}))));
    ++persons;
  }
  out.push_back(std::move(people));
  return out;
}

}  // namespace chat
