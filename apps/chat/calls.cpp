// Calls: voice[channel] maps each participant's user id to {ticket, talking,
// muted, deafened, audio_only, sharing}.

#include <string>

#include "apps/chat/channels.hpp"
#include "apps/chat/layout.hpp"
#include "apps/chat/slots.hpp"

namespace chat {

namespace {

// The participant's map as it stands, made nowhere.
std::optional<crdt::ObjId> existing_participant(const crdt::Document& doc, std::string_view channel,
                                                std::string_view user) {
  auto voice = child_map(doc, crdt::ROOT, "voice");
  if (!voice) return std::nullopt;
  auto call = child_map(doc, *voice, channel);
  if (!call) return std::nullopt;
  return child_map(doc, *call, user);
}

// The participant's map, made where absent, on a voice channel only: a call
// entry for a channel that does not exist, or is a text channel, would only
// collect junk.
vesk::Result<std::optional<crdt::ObjId>> participant(crdt::Document& doc, std::string_view channel,
                                                     std::string_view user) {
  if (!is_voice_channel(doc, channel)) return std::optional<crdt::ObjId>{};
  return map_path(doc, crdt::ROOT, {"voice", channel, user});
}

}  // namespace

bool is_voice_channel(const crdt::Document& doc, std::string_view channel) {
  auto channels = child_map(doc, crdt::ROOT, "channels");
  if (!channels) return false;
  auto c = child_map(doc, *channels, channel);
  return c && is_voice_kind(string_cell(doc, *c, "kind").value_or(std::string()));
}

vesk::Result<std::optional<crdt::ObjId>> call_participant_entry(crdt::Document& doc, std::string_view channel) {
  return map_path(doc, crdt::ROOT, {"voice", channel});
}

vesk::Status apply_join_call(crdt::Document& doc, std::string_view channel, std::string_view user) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> p, participant(doc, channel, user));
  if (!p) return {};
  // Joining again keeps the participant's state.
  if (auto talking = doc.get(*p, "talking"); !talking || *talking) return {};
  for (std::string_view flag : {"talking", "muted", "deafened", "audio_only", "sharing"})
    VESK_TRY(doc.put(*p, flag, false));
  return {};
}

vesk::Status apply_leave_call(crdt::Document& doc, std::string_view channel, std::string_view user) {
  auto voice = child_map(doc, crdt::ROOT, "voice");
  if (!voice) return {};
  if (auto call = child_map(doc, *voice, channel)) return doc.delete_key(*call, user);
  return {};
}

vesk::Status apply_set_call_state(crdt::Document& doc, std::string_view channel, std::string_view user, bool talking,
                                  bool muted, bool deafened, bool audio_only) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> p, participant(doc, channel, user));
  if (!p) return {};
  VESK_TRY(doc.put(*p, "talking", talking));
  VESK_TRY(doc.put(*p, "muted", muted));
  VESK_TRY(doc.put(*p, "deafened", deafened));
  return doc.put(*p, "audio_only", audio_only);
}

// The screen share and the ticket are written only when they change; a value
// that stays as it is does not even make the participant.
vesk::Status apply_set_screen_share(crdt::Document& doc, std::string_view channel, std::string_view user,
                                    bool sharing) {
  auto current = existing_participant(doc, channel, user);
  bool stored = current ? bool_cell(doc, *current, "sharing").value_or(false) : false;
  if (stored == sharing) return {};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> p, participant(doc, channel, user));
  if (p) return doc.put(*p, "sharing", sharing);
  return {};
}

vesk::Status apply_set_call_ticket(crdt::Document& doc, std::string_view channel, std::string_view user,
                                   std::string_view ticket) {
  auto current = existing_participant(doc, channel, user);
  std::string stored = current ? string_cell(doc, *current, "ticket").value_or(std::string()) : std::string();
  if (stored == ticket) return {};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> p, participant(doc, channel, user));
  if (p) return doc.put(*p, "ticket", std::string(ticket));
  return {};
}

}  // namespace chat
