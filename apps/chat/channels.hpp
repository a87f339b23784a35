#pragma once
// Channels and categories (created, renamed, collapsed, archived, reordered,
// deleted), calls (joined, left, their participants' state, screen share and
// ticket) and read counts. Each operation works inside the caller's open
// transaction and reports only a failed engine write (the rule in
// runtime/actions/registry.hpp); none checks that a workspace, a category or a
// user exists. A target that is missing, or a map or list held by a value of
// another kind, leaves the document as it was and is no failure.
//
// Orders: a channel's counts among the channels of its workspace and
// category, a category's among its workspace's; readers take the low 32 bits.
// A new order is one past the largest, held at 4294967295 rather than wrapping
// round to the front.

#include <cstdint>
#include <optional>
#include <string_view>

#include "apps/chat/field_types.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {

// One past the largest order among the channels of that workspace and
// category (held at 4294967295); 0 when there are none.
uint32_t next_channel_order(const crdt::Document& doc, std::string_view workspace, std::string_view category);

// Writes the channel map's "workspace", "category", "name", "topic", "kind"
// ("voice" or "text") and "order"; other keys of an existing map stay.
vesk::Status put_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, std::string_view topic, bool voice,
                         uint32_t order);
// Writes "workspace", "name", "order" and "collapsed" = false.
vesk::Status put_category(crdt::Document& doc, std::string_view id, std::string_view workspace, std::string_view name,
                          uint32_t order);
// Puts the channel into `category`, after that category's channels.
vesk::Status move_channel_to_category(crdt::Document& doc, std::string_view channel, std::string_view category);

// The channel, last in its workspace and category; a voice channel also gets
// its (empty) call map. A channel that exists is rewritten, keeping "archived".
vesk::Status apply_create_channel(crdt::Document& doc, std::string_view id, std::string_view workspace,
                                  std::string_view category, std::string_view name, ChannelKind kind);
// The category, last in its workspace, expanded.
vesk::Status apply_create_category(crdt::Document& doc, std::string_view id, std::string_view workspace,
                                   std::string_view name);
vesk::Status apply_rename_category(crdt::Document& doc, std::string_view id, std::string_view name);
// Its channels (by category id, whatever their workspace) move, in their
// order, after their workspace's uncategorised channels; then it goes.
vesk::Status apply_delete_category(crdt::Document& doc, std::string_view id);
vesk::Status apply_set_category_collapsed(crdt::Document& doc, std::string_view id, bool collapsed);
// One place up or down among its siblings (same workspace and category).
// Siblings that share an order are first numbered 0, 1, ... in the order they
// show, so the move happens; a channel already first (up) or last (down)
// writes nothing.
vesk::Status apply_reorder_channel(crdt::Document& doc, std::string_view id, bool up);
vesk::Status apply_rename_channel(crdt::Document& doc, std::string_view id, std::string_view name);
// Removes the channel, its messages, its call and its draft; read counts stay.
vesk::Status apply_delete_channel(crdt::Document& doc, std::string_view id);
// Writes "archived" only when it changes.
vesk::Status apply_archive_channel(crdt::Document& doc, std::string_view id, bool archived);
// Records the user's read count for the channel when it differs from the one
// stored (none stored counts as 0, so a count of 0 writes nothing).
vesk::Status apply_mark_read(crdt::Document& doc, std::string_view channel, std::string_view user, int64_t count);

// ---- calls: voice[channel][user] ----
// Joining, call state, screen share and tickets need an existing voice
// channel; leaving does not, and creates nothing.

// Whether channels[channel] is a map whose kind is "voice".
bool is_voice_channel(const crdt::Document& doc, std::string_view channel);
// voice[channel], made when absent; nothing when it, or "voice", holds a value
// of another kind.
vesk::Result<std::optional<crdt::ObjId>> call_participant_entry(crdt::Document& doc, std::string_view channel);
// Adds the participant with every flag false; one already there keeps its state.
vesk::Status apply_join_call(crdt::Document& doc, std::string_view channel, std::string_view user);
vesk::Status apply_leave_call(crdt::Document& doc, std::string_view channel, std::string_view user);
// Writes the four flags (also when unchanged), joining the user when needed;
// "sharing" and "ticket" stay.
vesk::Status apply_set_call_state(crdt::Document& doc, std::string_view channel, std::string_view user, bool talking,
                                  bool muted, bool deafened, bool audio_only);
// Write only when the value changes (missing: not sharing, no ticket).
vesk::Status apply_set_screen_share(crdt::Document& doc, std::string_view channel, std::string_view user, bool sharing);
vesk::Status apply_set_call_ticket(crdt::Document& doc, std::string_view channel, std::string_view user,
                                   std::string_view ticket);

}  // namespace chat
