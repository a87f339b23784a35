// Which replica each document the room delivers goes to, and answering a
// peer's request for a document.

#include <fmt/format.h>

#include <algorithm>

#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";
// A document event's forms, as CollabEvent::document_mutation reads them.
constexpr uint64_t kWholeDocumentForm = 0;
constexpr uint64_t kChangesForm = 1;

// The sender's route as the broker stamped it; none for the broker's own frames.
std::optional<vesk_collab::Route> source_of(const vesk_collab::Sender* from) {
  if (!from || from->broker) return std::nullopt;
  return from->route;
}

std::string participant_of(const vesk_collab::Sender* from) {
  if (!from || from->broker) return std::string();
  return from->participant_id;
}

// A peer's frame refused, in the log: why, its size, the error and who sent it.
void warn_refused(std::string_view why, size_t bytes, const std::string& error, const vesk_collab::Sender* from) {
  vesk::log::warn(kTarget, why, {{"bytes", bytes}, {"error", error}, {"from", participant_of(from)}});
}

// A few warnings a minute about refused frames; the rest are counted.
constexpr size_t kRefusalWarningsPerWindow = 10;
constexpr vesk::Duration kRefusalWindow = std::chrono::seconds(60);

// A replica holds only what its holder holds: a change of the agent's that
// depended on anything else would wait at the holder for good, and so would
// every later one. A peer replica takes a state or changes only from the
// participant whose state made it, on that route: what somebody else sends,
// even on the application's route, may never reach the holder (vesk-room's
// holders take only what is sent to their route). The document takes them
// only from the route it came from, which is what its holder hears (a
// replica of unknown origin, made in process, from anyone).
bool from_holder(const Replica& replica, const vesk_collab::Sender* from) {
  const std::optional<vesk_collab::Route> route = source_of(from);
  return route && replica.source && *route == *replica.source && participant_of(from) == replica.source_participant;
}

bool from_document_route(const Replica& replica, const vesk_collab::Sender* from) {
  if (!replica.source) return true;
  const std::optional<vesk_collab::Route> route = source_of(from);
  return route && *route == *replica.source;
}

// A peer replica is made only from a state its own application sent.
bool from_application(const AppAdapter& adapter, const vesk_collab::Sender* from) {
  const std::optional<vesk_collab::Route> route = source_of(from);
  return route && route->app == adapter.package_id;
}

}  // namespace

bool requests_own_document(const vesk_collab::Route& asking, const AgentOptions& options) {
  return asking.app == options.app && asking.record == options.record;
}

crdt::LoadLimits Session::peer_limits() const {
  // A snapshot comes in one frame: of the size the broker and we both take.
  return crdt::LoadLimits::for_replica(room_.manager().frame_limit());
}

bool Session::admits(const Replica& replica, size_t changes, uint64_t counters, size_t bytes, std::string_view what,
                     const vesk_collab::Sender* from) {
  vesk::Status st = peer_limits().admits(replica.document, changes, counters);
  if (st) return true;
  if (may_warn_refusal())
    warn_refused(fmt::format("refused a peer's {}: the replica would pass what one replica may hold", what), bytes,
                 st.error().display(), from);
  return false;
}

bool Session::may_warn_refusal() {
  RefusalWarnings& w = refusal_warnings_;
  const vesk::Instant now = vesk::clock().now();
  if (!w.window_start || vesk::since(now, *w.window_start) >= kRefusalWindow) {
    if (w.unlogged)
      vesk::log::warn(kTarget, "refused more of peers' frames than were logged one by one",
                      {{"unlogged", w.unlogged}, {"seconds", vesk::whole_seconds(kRefusalWindow)}});
    w = RefusalWarnings{now, 0, 0};
  }
  if (w.logged < kRefusalWarningsPerWindow) {
    ++w.logged;
    return true;
  }
  if (w.unlogged++ == 0)
    vesk::log::warn(kTarget,
                    "peers' frames are refused faster than the log should take them: the next ones are "
                    "counted, not logged one by one",
                    {{"seconds", vesk::whole_seconds(kRefusalWindow)}});
  return false;
}

std::optional<crdt::Document> Session::load_snapshot(crdt::ByteView snapshot, const vesk_collab::Sender* from) {
  auto doc = crdt::Document::load(snapshot, peer_limits());
  if (doc) return std::move(doc).value();
  if (!may_warn_refusal()) return std::nullopt;
  warn_refused(crdt::past_load_limits(doc.error())
                   ? "refused a peer's snapshot: it expands past what one replica may hold"
                   : "refused a peer's snapshot: its bytes do not load",
               snapshot.size(), doc.error().display(), from);
  return std::nullopt;
}

vesk::Result<bool> Session::on_document_received(crdt::ByteView snapshot, const vesk_collab::Sender* from) {
  std::optional<crdt::Document> incoming = load_snapshot(snapshot, from);
  if (!incoming) return false;
  return on_document_received(std::move(*incoming), snapshot.size(), from);
}

vesk::Result<bool> Session::on_document_received(crdt::Document incoming, size_t bytes,
                                                 const vesk_collab::Sender* from) {
  if (!document_) {
    if (!qdoc_model_opens(incoming)) return on_peer_state(std::move(incoming), bytes, from);
    VESK_ASSIGN_OR_RETURN(Replica replica, Replica::load_claimed(std::move(incoming), options_.name));
    replica.source = source_of(from);
    replica.source_participant = participant_of(from);
    document_ = std::move(replica);
    note_arrived_document();
    vesk::log::info(kTarget, "received the document", {{"bytes", bytes}});
    return true;
  }
  // A re-sent snapshot of the same document merges and counts as a change even
  // when it brings nothing new, so the document is looked at again.
  if (from_document_route(*document_, from)) {
    if (document_->holds_foreign_own_change(incoming)) return refuse_foreign_own(*document_, bytes, from, "snapshot");
    if (shares_history(document_->document, incoming) &&
        !admits(*document_, incoming.change_count(), incoming.op_counters(), bytes, "snapshot", from))
      return false;
    if (document_->merge_snapshot(incoming, bytes)) return true;
  }
  // The held document is asked through its replica's reading, brought up to
  // date with what changed: a small snapshot of another application does not
  // cost a reading of the whole held document.
  if (document_->addresses(options_.name)) return on_peer_state(std::move(incoming), bytes, from);
  if (document_addresses_agent(incoming, options_.name)) {
    if (std::optional<std::string> why = why_not_replace(incoming, from)) {
      vesk::log::info(kTarget,
                      fmt::format("kept the document: a different one is addressed to {}, but {}", options_.name, *why),
                      {{"bytes", bytes}, {"from", participant_of(from)}});
      return on_peer_state(std::move(incoming), bytes, from);
    }
    document_->load_peer_snapshot(std::move(incoming));
    note_arrived_document();
    document_->source = source_of(from);
    document_->source_participant = participant_of(from);
    vesk::log::info(kTarget, fmt::format("took a different document: this is the one addressed to {}", options_.name),
                    {{"bytes", bytes}});
    return true;
  }
  return on_peer_state(std::move(incoming), bytes, from);
}

// The agent keeps its actor in whatever document it holds, so a different
// document may take the held one's place only when that cannot make the agent
// send an (actor, seq) it has already sent with other content, nor take it
// away from the document the room's application holds.
std::optional<std::string> Session::why_not_replace(const crdt::Document& incoming,
                                                    const vesk_collab::Sender* from) const {
  if (source_of(from) != document_->source || participant_of(from) != document_->source_participant)
    return std::string("it does not come from the participant the held one came from");
  auto lacks = [&](const crdt::ActorId& a) { return incoming.changes_of(a) < document_->document.changes_of(a); };
  if (lacks(document_->actor) || std::any_of(document_->former_actors.begin(), document_->former_actors.end(), lacks))
    return std::string("it lacks changes the agent made in the held one");
  if (document_->holds_foreign_own_change(incoming))
    return std::string("it holds changes written under the agent's own actor");
  return std::nullopt;
}

bool Session::refuse_foreign_own(Replica& replica, size_t bytes, const vesk_collab::Sender* from,
                                 std::string_view what) {
  replica.take_fresh_actor();
  if (!may_warn_refusal()) return false;
  const std::string app(replica.adapter ? replica.adapter->short_name : std::string_view());
  vesk::log::warn(kTarget,
                  what == "snapshot" ? "refused a peer's snapshot: it holds a change written under the agent's own "
                                       "actor; the agent writes under a fresh one from now on"
                                     : "refused a peer's changes: they are written under the agent's own actor; the "
                                       "agent writes under a fresh one from now on",
                  {{"app", app}, {"bytes", bytes}, {"from", participant_of(from)}});
  return false;
}

vesk::Result<bool> Session::on_peer_state(crdt::ByteView snapshot, const vesk_collab::Sender* from) {
  std::optional<crdt::Document> incoming = load_snapshot(snapshot, from);
  if (!incoming) return false;
  return on_peer_state(std::move(*incoming), snapshot.size(), from);
}

vesk::Result<bool> Session::on_peer_state(crdt::Document incoming, size_t bytes, const vesk_collab::Sender* from) {
  const AppAdapter* adapter = AppAdapter::claiming(incoming);
  if (!adapter) {
    vesk::log::debug(kTarget, "ignored a peer's state: no app here claims it", {{"bytes", bytes}});
    return false;
  }
  std::string key(adapter->short_name);
  auto it = peers_.find(key);
  if (it != peers_.end() ? !from_holder(it->second, from) : !from_application(*adapter, from)) {
    vesk::log::debug(kTarget, "ignored an application's state sent from outside its route",
                     {{"app", adapter->short_name}, {"bytes", bytes}, {"from", participant_of(from)}});
    return false;
  }
  if (it != peers_.end()) {
    if (it->second.holds_foreign_own_change(incoming)) return refuse_foreign_own(it->second, bytes, from, "snapshot");
    if (!admits(it->second, incoming.change_count(), incoming.op_counters(), bytes, "snapshot", from)) return false;
    return it->second.merge_app_state(incoming, bytes);
  }
  Replica replica = Replica::load_for_peer_app(*adapter, std::move(incoming), options_.name);
  replica.source = source_of(from);
  replica.source_participant = participant_of(from);
  if (adapter->short_name == "chat") {
    // Who the agent is in the chat is fixed now: what anybody changes of
    // the users later can make it act as nobody, never as somebody else.
    OwnChatUser own = own_chat_user_of(replica.document, options_.name);
    own_chat_user_ = own.id.value_or("");
    own_chat_user_unclear_ = own.unclear;
  }
  // Its loaded history is hashed now, while the body is inflated anyway:
  // the inflated body (42 MB for a library of 100,000 photographs) is
  // dropped before the next document arrives, not held beside it until the
  // replicas are prepared.
  (void)replica.document.heads();
  vesk::log::info(kTarget, "a second application's document joined the room",
                  {{"app", adapter->short_name}, {"bytes", bytes}});
  peers_.emplace(std::move(key), std::move(replica));
  return true;
}

vesk::Result<bool> Session::on_document_changes(crdt::ByteView changes, const vesk_collab::Sender* from) {
  // Decoded once, then given to the first replica whose history they build on.
  auto batch = crdt::ChangeBatch::decode(changes, peer_limits());
  if (!batch) {
    if (!may_warn_refusal()) return false;
    warn_refused(crdt::past_load_limits(batch.error())
                     ? "refused a peer's changes: they expand past what one replica may hold"
                     : "refused a peer's changes: their bytes do not decode",
                 changes.size(), batch.error().display(), from);
    return false;
  }
  auto take = [&](Replica& replica) {
    if (!admits(replica, batch->size(), batch->op_counters(), changes.size(), "changes", from)) return false;
    std::string refused;
    const bool moved = replica.take_changes(std::move(batch).value(), &refused);
    if (!refused.empty() && may_warn_refusal())
      warn_refused("refused a peer's changes: the document does not take them", changes.size(), refused, from);
    return moved;
  };
  // Somebody wrote as the agent: nobody's replica should take it, and the
  // agent's next change under that actor may meet it anywhere.
  if (document_ && document_->holds_foreign_own_change(*batch))
    return refuse_foreign_own(*document_, changes.size(), from, "changes");
  for (auto& [short_name, replica] : peers_)
    if (replica.holds_foreign_own_change(*batch)) return refuse_foreign_own(replica, changes.size(), from, "changes");
  if (document_ && document_->builds_on(*batch)) {
    if (!from_document_route(*document_, from)) {
      vesk::log::debug(kTarget, "ignored changes to the document sent from outside its route",
                       {{"bytes", changes.size()}, {"from", participant_of(from)}});
      return false;
    }
    return take(*document_);
  }
  for (auto& [short_name, replica] : peers_) {
    if (!replica.builds_on(*batch)) continue;
    if (!from_holder(replica, from)) {
      vesk::log::debug(kTarget, "ignored changes to an application's document sent from outside its route",
                       {{"app", short_name}, {"bytes", changes.size()}, {"from", participant_of(from)}});
      return false;
    }
    return take(replica);
  }
  return false;
}

vesk::Result<bool> Session::apply_document_event(const CollabEvent& event) {
  // A whole document or changes are read where the event holds them: a
  // large snapshot is not copied out first.
  if (const auto* doc = event.get<vesk_collab::DocumentEvent>(); doc && !doc->bytes.empty()) {
    if (doc->form == kWholeDocumentForm) return on_document_received(doc->bytes, &event.from);
    if (doc->form == kChangesForm) return on_document_changes(doc->bytes, &event.from);
  }
  // One participant's broken event must not end the agent: it is dropped.
  auto mutation = event.document_mutation();
  if (!mutation) {
    if (may_warn_refusal())
      vesk::log::warn(kTarget, "dropped a document event whose change could not be read",
                      {{"error", mutation.error().display()}, {"from", event.from.participant_id}});
    return false;
  }
  // What is left of the forms read above is an event without bytes.
  if (may_warn_refusal())
    vesk::log::warn(kTarget, "dropped a document event that carried no change", {{"from", event.from.participant_id}});
  return false;
}

DocumentHandler Session::document_event_handler() {
  return [this](const CollabEvent& event) -> vesk::Status {
    auto changed = apply_document_event(event);
    if (!changed) return std::move(changed).error();
    return vesk::ok();
  };
}

void Session::prepare_replicas() {
  const AgentView view = agent_view(std::nullopt);
  if (document_) (void)document_->document.heads();
  for (auto& [short_name, replica] : peers_) {
    (void)replica.document.heads();
    (void)replica.catalogue_resources(view);
  }
}

namespace {

// Askers remembered at most; past it the longest unanswered is forgotten.
constexpr size_t kMaxAnsweredRequests = 256;
// The same state of a document is given to the same asker again after this.
constexpr vesk::Duration kAnswerAgainAfter = std::chrono::seconds(5);

// Whether `asker` is due an answer for `replica` now; if so, remembered as answered.
bool answer_due(std::map<std::string, AnsweredRequest>& answered, const std::string& asker, const Replica& replica) {
  const vesk::Instant now = vesk::clock().now();
  std::vector<crdt::ChangeHash> heads = replica.document.heads();
  auto it = answered.find(asker);
  if (it != answered.end() && it->second.heads == heads && vesk::since(now, it->second.at) < kAnswerAgainAfter)
    return false;
  if (it == answered.end()) {
    if (answered.size() >= kMaxAnsweredRequests)
      answered.erase(std::min_element(answered.begin(), answered.end(),
                                      [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
    it = answered.emplace(asker, AnsweredRequest{}).first;
  }
  it->second = AnsweredRequest{std::move(heads), now};
  return true;
}

}  // namespace

void Session::answer_document_request(const vesk_collab::DocumentRequest& request, const std::string& participant) {
  const std::string asker = participant + "\n" + request.route.display() + "\n";
  if (requests_own_document(request.route, options_)) {
    if (document_ && answer_due(answered_requests_, asker, *document_))
      room_.send(messages::whole_document(document_->save()));
    return;
  }
  // Another application's document goes only to the one who asked, and only
  // from the replica of exactly the application and record asked for, as its
  // sender announced them; a replica of unknown origin is not handed out.
  for (auto& [short_name, replica] : peers_) {
    if (!replica.source || replica.adapter->package_id != request.route.app) continue;
    if (replica.source->app != request.route.app || replica.source->record != request.route.record) continue;
    if (answer_due(answered_requests_, asker + short_name, replica))
      room_.send_to_route(request.route, messages::whole_document(replica.save()));
    return;
  }
}

}  // namespace vesk_agent
