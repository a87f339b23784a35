#pragma once
// The agent's own copy of one application's room document: the document
// replica of the served application, or a peer replica of another
// application that showed its state in the room.
//
// What came from the room is never sent back as the agent's change: after
// loading, merging and applying received changes the replica takes one
// incremental save and drops it, so the next incremental save holds only what
// the agent itself wrote.
//
// Two documents are never mixed: a snapshot or a run of changes that shares no
// history with the replica (none of its root changes is known here) is not
// merged into it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/offer.hpp"
#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/instructions.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/error.hpp"
#include "runtime/collab/types.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"

namespace word_processor {
class WordProcessorAction;
}  // namespace word_processor

namespace vesk_agent {

// Node id to node text, over the materialised tree, ordered by id.
using DocumentView = std::map<std::string, std::string>;

// The value of the authorship mark the agent puts over the text it writes.
inline constexpr std::string_view kAuthorMark = "author";

class Replica {
 public:
  crdt::Document document;
  std::string name;  // the agent's name: the value of its authorship marks
  std::optional<vesk_actions::ActionContext> context;
  // What the agent writes under: "{name}#{short name}#" and 32 random hex
  // digits, made for this replica (so nobody can write under it first), and
  // made anew when somebody else's change under it turns up (take_fresh_actor).
  crdt::ActorId actor;
  // The actors the agent wrote under before `actor`, this session.
  std::vector<crdt::ActorId> former_actors;
  const AppAdapter* adapter = nullptr;
  // Where the document came from, as the broker stamped the snapshot that made
  // the replica: a peer's request is answered only for this route, and only
  // this participant may hand the agent a different document in its place.
  std::optional<vesk_collab::Route> source;
  std::string source_participant;
  // The application's catalogue of this document, built once for as long as
  // neither the document nor what the catalogue reads of the view changes.
  mutable CatalogueMemo catalogue;

  // The catalogue for the view, through the memo and the live reading.
  const std::vector<vesk_actions::Resource>& catalogue_resources(const AgentView& view) const;
  // The replica as the offers see it: its row, document, memo and live reading.
  OfferSource offer_source() const;
  // `registry` with this replica's application's decoder applying its actions
  // through the live reading: what actions invoked on it are decoded with.
  vesk_actions::ActionRegistry live_registry(const vesk_actions::ActionRegistry& registry) const;

  // A replica of `adapter`'s application writing under the bytes of
  // `actor_text`. Fails with "load the document snapshot".
  //
  // Each operation that takes a peer's bytes loads them within `limits`;
  // the session loads a peer's bytes once and hands the loaded document or
  // decoded changes to the overloads that take those.
  static vesk::Result<Replica> load(const AppAdapter& adapter, crdt::ByteView snapshot, std::string name,
                                    std::string_view actor_text, const crdt::LoadLimits& limits = {});
  static Replica load(const AppAdapter& adapter, crdt::Document doc, std::string name, std::string_view actor_text);
  // Loaded for the application that claims the snapshot, writing under
  // fresh_actor_text. "no app the agent speaks to claims this document" when
  // none does.
  static vesk::Result<Replica> load_claimed(crdt::ByteView snapshot, std::string name,
                                            const crdt::LoadLimits& limits = {});
  static vesk::Result<Replica> load_claimed(crdt::Document doc, std::string name);
  // A peer replica writing under fresh_actor_text, as every replica does.
  // A holder takes changes from anyone it hears, so an actor only the name
  // and the application make could already hold changes the agent never saw:
  // its first change would reuse their (actor, seq) with other content and be
  // refused, and every later one with it.
  static vesk::Result<Replica> load_for_peer_app(const AppAdapter& adapter, crdt::ByteView snapshot, std::string name,
                                                 const crdt::LoadLimits& limits = {});
  static Replica load_for_peer_app(const AppAdapter& adapter, crdt::Document doc, std::string name);

  // Merges a rich-text snapshot of this same document; no for anything else.
  // `bytes`: the snapshot's size, for the log.
  bool merge_snapshot(crdt::ByteView snapshot, const crdt::LoadLimits& limits = {});
  bool merge_snapshot(const crdt::Document& other, size_t bytes);
  // Merges a snapshot of this replica's own application (its adapter claims
  // it) and of this same document; no otherwise, with a warning when the
  // engine refuses the merge.
  bool merge_app_state(crdt::ByteView snapshot, const crdt::LoadLimits& limits = {});
  bool merge_app_state(const crdt::Document& other, size_t bytes);
  // Replaces the document by the snapshot, keeping name, context, actor,
  // adapter and source. Fails with "load a peer snapshot", leaving the
  // replica as it was.
  vesk::Status load_peer_snapshot(crdt::ByteView snapshot, const crdt::LoadLimits& limits = {});
  void load_peer_snapshot(crdt::Document other);
  // Yes when the changes moved the replica's heads. Changes that build on a
  // history the replica does not have (an unknown dependency, or a root
  // change of another document) are dropped whole.
  bool apply_incoming_changes(crdt::ByteView changes, const crdt::LoadLimits& limits = {});
  // Whether decoded changes build on this replica's history (every change
  // they depend on, and every first change among them, is known here) and
  // bring something it lacks; then `take_changes` applies them.
  bool builds_on(const crdt::ChangeBatch& changes) const;
  // Yes when the changes moved the replica's heads. When the document
  // refuses them, `refused` (if given) gets why.
  bool take_changes(crdt::ChangeBatch&& changes, std::string* refused = nullptr);

  // ---- the agent's own actors ----
  // The actor is the agent's, this session's or a former one.
  bool is_own_actor(const crdt::ActorId& a) const;
  // Whether a version's author (its actor in hex) is the agent: one of its
  // actors, or, from an earlier session, its name or "{name}#" and more.
  bool written_by_agent(std::string_view actor_hex) const;
  // Whether the changes hold one under an actor of the agent's that this
  // replica does not hold: somebody else wrote as the agent.
  bool holds_foreign_own_change(const crdt::ChangeBatch& changes) const;
  bool holds_foreign_own_change(const crdt::Document& incoming) const;
  // Writes under a new actor from now on: the old one may have been taken
  // by somebody else, whose replicas would refuse the agent's next change
  // under it.
  void take_fresh_actor();

  // The whole document, saved once for each state of it.
  crdt::Bytes save() const;
  crdt::Bytes save_incremental();

  // The rich-text tree; "the document has no qdoc schema: {}" when the model
  // does not open.
  vesk::Result<qdoc::model::Materialized> materialize() const;
  // The same tree without a copy: kept from one reading to the next and
  // brought up to date with only what changed since (what the tick reads on
  // every change). Valid until the next call that reads or changes the
  // replica.
  vesk::Result<const qdoc::model::Materialized*> current_tree() const;
  // The first paragraph addressed to `name` that is neither in `handled` nor
  // the agent's own reply (find_open_instruction over the tree's blocks),
  // found in what the replica keeps of the document.
  vesk::Result<std::optional<FoundBlock>> first_open_instruction(std::string_view name,
                                                                 const std::set<std::string>& handled) const;
  // Whether any paragraph is addressed to `name`, handled, a reply or not
  // (document_addresses_agent of the replica's document), from what the
  // replica keeps of it rather than from a whole reading.
  bool addresses(std::string_view name) const;
  // The position of a body block in the current tree, by its order.
  std::optional<size_t> body_index(std::string_view block) const;
  // Whether a reading since the last call read this body block again
  // because something of it changed (a reading that read everything again
  // names no block); each call starts the count anew.
  bool take_changed(std::string_view block) const;
  // Empty when the model does not open.
  DocumentView document_view() const;
  // The history entry id of the newest version that is not the schema genesis.
  std::optional<std::string> latest_entry_id() const;
  void set_context(std::optional<vesk_actions::ActionContext> context);

  // ---- the agent's own changes (apply.cpp) ----
  // Each writes under the agent's actor, marks what it wrote, commits with the
  // context's change message and gives the change bytes (none: no change). A
  // failure leaves nothing of the change behind.

  // "apply {action}: {cause}" when the word processor refuses or fails.
  vesk::Result<std::optional<crdt::Bytes>> apply_action(const word_processor::WordProcessorAction& action);
  // A catalogue action through the door, with the adapter's resources for the view.
  vesk::Result<std::optional<crdt::Bytes>, vesk_actions::DoorError> invoke_action(
      const AgentView& view, std::string_view resource_id, std::string_view action_id,
      const vesk::json::Value& arguments, const vesk_actions::ActionRegistry& registry);
  // The same for an action whose confirmation was given.
  vesk::Result<std::optional<crdt::Bytes>, vesk_actions::DoorError> invoke_action_confirmed(
      const AgentView& view, std::string_view resource_id, std::string_view action_id,
      const vesk::json::Value& arguments, const vesk_actions::ActionRegistry& registry);
  // Commits what is pending, stamped with the context's change message.
  void commit_with_message();
  // Right after the agent's own change: the history entry id of the newest
  // version, which is that change, the one head of the document (it builds
  // on everything the replica holds), so no history is read for it. The
  // value latest_entry_id gives.
  std::optional<std::string> own_change_entry_id() const;
  // The "author" mark over exactly the characters [start, end) of a body block
  // the agent just wrote (nothing with an empty name or an empty range).
  void mark_written(const std::string& block, uint64_t start, uint64_t end);

  // After an action was applied and before its commit: puts the "author" mark
  // with the agent's name over the text inserted since `before` (per node,
  // the part between the longest common prefix and suffix, when the text
  // grew). A node whose text the agent changed and that now begins with the
  // agent's name and a colon is the agent's reply: it is marked whole,
  // however long, so the reply is never read as an instruction later, also
  // after a restart. Nothing with an empty name or without a rich-text model.
  void mark_authorship(const DocumentView& before);
  // The same against the current tree as it was read before the action
  // (current_tree), comparing only the blocks the action changed.
  void mark_authorship_since_reading();

 private:
  // What is kept of the document between readings: the application's live
  // reading, and what the agent keeps of the word processor's tree.
  struct Reading {
    LiveReading live;
    AddressedParagraphs addressed;
    std::string name;
    std::set<std::string, std::less<>> changed;  // body blocks read again since take_changed
  };
  struct AuthoredRange {
    std::string node;
    uint64_t start = 0, end = 0;
  };
  vesk::Result<const qdoc::model::Materialized*> read(std::string_view name) const;
  void write_author_marks(const std::vector<AuthoredRange>& ranges);
  mutable Reading reading_;
  // The last whole save, for the state it was made of.
  struct Saved {
    crdt::StateMark mark;
    size_t changes = 0;
    const crdt::Document* document = nullptr;
    crdt::Bytes bytes;
  };
  mutable std::optional<Saved> saved_;
};

// The characters [start, end) of a node's new text that count as inserted
// when `before` became `after`, if any (the rule of mark_authorship, without
// the reply case).
std::optional<std::pair<uint64_t, uint64_t>> inserted_range(std::string_view before, std::string_view after);

// Whether two documents share history: some root change (one without
// dependencies) of `incoming` is known to `held`. A document without
// changes shares history with anything.
bool shares_history(const crdt::Document& held, const crdt::Document& incoming);

// The actor text of a new replica: "{name}#{short name}#" and 32 random hex
// digits.
std::string fresh_actor_text(std::string_view name, const AppAdapter& adapter);

bool snapshot_is_qdoc(crdt::ByteView snapshot);
// The highest seq of the actor's changes in the document; 0 when it has none.
uint64_t last_seq_of(const crdt::Document& doc, const crdt::ActorId& actor);
const AppAdapter* claiming_adapter(crdt::ByteView snapshot);
// The snapshot loads, opens as a rich-text document and holds a paragraph
// addressed to the agent.
bool snapshot_addresses_agent(crdt::ByteView snapshot, std::string_view name);
// The same for a document held.
bool document_addresses_agent(const crdt::Document& doc, std::string_view name);

}  // namespace vesk_agent
