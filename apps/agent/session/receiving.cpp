// Which replica each document the room delivers goes to, and answering a
// peer's request for a document.

#include <fmt/format.h>

#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

// The sender's route as the broker stamped it; none for the broker's own frames.
std::optional<vesk_collab::Route> source_of(const vesk_collab::Sender* from) {
  if (!from || from->broker) return std::nullopt;
  return from->route;
}

}  // namespace

bool requests_own_document(const vesk_collab::Route& asking, const AgentOptions& options) {
  return asking.app == options.app && asking.record == options.record;
}

vesk::Result<bool> Session::on_document_received(crdt::ByteView snapshot, const vesk_collab::Sender* from) {
  if (!document) {
    if (!snapshot_is_qdoc(snapshot)) return on_peer_state(snapshot, from);
    VESK_ASSIGN_OR_RETURN(Replica replica, Replica::load_claimed(snapshot, options.name));
    replica.source = source_of(from);
    document = std::move(replica);
    vesk::log::info(kTarget, "received the document", {{"bytes", snapshot.size()}});
    return true;
  }
  // A re-sent snapshot of the same document merges and counts as a change even
  // when it brings nothing new, so the document is looked at again.
  if (document->merge_snapshot(snapshot)) return true;
  if (document_addresses_agent(document->document, options.name)) return on_peer_state(snapshot, from);
  if (snapshot_addresses_agent(snapshot, options.name)) {
    VESK_TRY(document->load_peer_snapshot(snapshot));
    document->source = source_of(from);
    vesk::log::info(kTarget, fmt::format("took a different document: this is the one addressed to {}", options.name),
                    {{"bytes", snapshot.size()}});
    return true;
  }
  return on_peer_state(snapshot, from);
}

vesk::Result<bool> Session::on_peer_state(crdt::ByteView snapshot, const vesk_collab::Sender* from) {
  const AppAdapter* adapter = claiming_adapter(snapshot);
  if (!adapter) {
    vesk::log::debug(kTarget, "ignored a peer's state: no app here claims it", {{"bytes", snapshot.size()}});
    return false;
  }
  std::string key(adapter->short_name);
  if (auto it = peers.find(key); it != peers.end()) return it->second.merge_app_state(snapshot);
  VESK_ASSIGN_OR_RETURN(Replica replica, Replica::load_for_peer_app(*adapter, snapshot, options.name));
  replica.source = source_of(from);
  vesk::log::info(kTarget, "a second application's document joined the room",
                  {{"app", adapter->short_name}, {"bytes", snapshot.size()}});
  peers.emplace(std::move(key), std::move(replica));
  return true;
}

vesk::Result<bool> Session::on_document_changes(crdt::ByteView changes) {
  if (document && document->apply_incoming_changes(changes)) return true;
  for (auto& [short_name, replica] : peers)
    if (replica.apply_incoming_changes(changes)) return true;
  return false;
}

vesk::Result<bool> Session::apply_document_event(const CollabEvent& event) {
  auto mutation = event.document_mutation();
  // One participant's broken event must not end the agent: it is dropped.
  if (!mutation) {
    vesk::log::warn(kTarget, "dropped a document event whose change could not be read",
                    {{"error", mutation.error().display()}, {"from", event.from.participant_id}});
    return false;
  }
  if (!mutation->has_value()) {
    vesk::log::warn(kTarget, "dropped a document event that carried no change",
                    {{"from", event.from.participant_id}});
    return false;
  }
  if (const auto* snapshot = std::get_if<vesk_collab::Snapshot>(&**mutation))
    return on_document_received(snapshot->bytes, &event.from);
  return on_document_changes(std::get<vesk_collab::Changes>(**mutation).bytes);
}

DocumentHandler Session::document_event_handler() {
  return [this](const CollabEvent& event) -> vesk::Status {
    auto changed = apply_document_event(event);
    if (!changed) return std::move(changed).error();
    return vesk::ok();
  };
}

void Session::answer_document_request(const vesk_collab::DocumentRequest& request) {
  if (requests_own_document(request.route, options)) {
    if (document) room.send(messages::whole_document(document->save()));
    return;
  }
  // Another application's document goes only to the one who asked, and only
  // from the replica of exactly the application and record asked for, as its
  // sender announced them; a replica of unknown origin is not handed out.
  for (auto& [short_name, replica] : peers) {
    if (!replica.source || replica.adapter->package_id != request.route.app) continue;
    if (replica.source->app != request.route.app || replica.source->record != request.route.record) continue;
    room.send_to_route(request.route, messages::whole_document(replica.save()));
    return;
  }
}

}  // namespace vesk_agent
