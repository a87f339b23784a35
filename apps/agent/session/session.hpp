#pragma once
// The agent's options and the run state both modes share, and joining the
// room.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "apps/agent/planning/model_planner.hpp"
#include "apps/agent/planning/model_route.hpp"
#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/brokered.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/agent/session/room.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/manager.hpp"
#include "runtime/collab/types.hpp"
#include "runtime/model/gateway.hpp"
#include "runtime/ui/history_source.hpp"
#include "runtime/ui/permissions.hpp"

namespace vesk_agent {

// What start-up hands to Session::join.
struct AgentOptions {
  vesk_ui::PermissionContext permissions;
  std::string app;                                // the served application's package id
  std::string name;                               // participant id, history author, instruction prefix
  std::optional<std::string> endpoint;            // none: the inherited connection
  std::optional<vesk_collab::Identity> identity;  // left empty at start-up
  std::optional<std::string> record;              // none: an untitled document
  std::optional<std::string> extra_path;          // left empty at start-up
  vesk::Duration pace{};
  vesk::Duration model_timeout{};
  vesk::Duration document_wait{};  // zero waits forever
  vesk::Duration settle{};
  vesk::Uuid workspace;
  bool once = false;
  bool use_model = true;
  // How the broker client behaves (frame bound, handshake and close waits).
  vesk_collab::ClientOptions client;
};

// ---- the session ----

// The run in progress: created when the agent acts on an instruction.
struct AgentRun {
  std::string instruction;
  std::string decision_status;
  std::string run_id;  // "agent-run:{block id}"
  std::vector<vesk_ui::history_source::RunStep> steps;
  std::optional<std::string> assigned_by;
};

// How many warnings about peers' refused frames the log took in the current
// window of the clock, and how many more were only counted.
struct RefusalWarnings {
  std::optional<vesk::Instant> window_start;
  size_t logged = 0;
  size_t unlogged = 0;
};

// The last answer to one participant's request for one document: the state
// it gave and when, so a request repeated before anything changed is not
// answered again (see Session::answer_document_request).
struct AnsweredRequest {
  std::vector<crdt::ChangeHash> heads;
  vesk::Instant at;
};

// A paragraph seen but not yet settled: its text and when it was seen, and
// how long it must rest unchanged from then before it is read.
struct PendingInstruction {
  std::string text;
  vesk::Instant seen;
  vesk::Duration wait{};
};

// The numbers of the agent's requests (catalogue, task actions, cancellation
// queries): from 1, one a request, saturating at the largest value.
class RequestCounter {
 public:
  explicit RequestCounter(uint64_t first = 1) : current_(first) {}
  // The current value; the counter moves on.
  uint64_t next() {
    const uint64_t n = current_;
    if (current_ != std::numeric_limits<uint64_t>::max()) ++current_;
    return n;
  }
  uint64_t current() const { return current_; }

 private:
  uint64_t current_;
};

class Session {
 public:
  // Connects, joins the whole room, asks for the document and announces the
  // agent. Fails when the connection or the join fails.
  static vesk::Result<Session> join(AgentOptions options);

  // ---- what the session's parts read ----
  // The session owns its state: every part reads it here, and changes it
  // only through the operations below that say what the change is.

  const AgentOptions& options() const { return options_; }
  // The joined connection: every part sends and waits on it.
  Room& room() { return room_; }
  const Room& room() const { return room_; }
  // The last decision's status; none before the first.
  const std::optional<ModelStatus>& status() const { return status_; }
  // The action catalogue as the last complete fetch gave it (fetch_catalogue),
  // and when that was.
  const vesk_collab::CataloguePage& catalogue() const { return catalogue_; }
  const std::optional<vesk::Instant>& last_catalogue_fetch() const { return last_catalogue_fetch_; }
  // The document replica; none until the room delivers it. The receiving part
  // makes and replaces it; the executing part writes through it.
  Replica* document() { return document_ ? &*document_ : nullptr; }
  const Replica* document() const { return document_ ? &*document_ : nullptr; }
  // The other applications' replicas by short name, made and merged into by
  // the receiving part; one to write an action through: `peer`.
  const std::map<std::string, Replica>& peers() const { return peers_; }
  Replica* peer(const std::string& short_name);
  const ModelClient& model() const { return model_; }
  // The run in progress: begun when the agent acts on an instruction or a
  // task, given steps (push_run_step), ended by record_run.
  const std::optional<AgentRun>& run() const { return run_; }
  // The instruction paragraphs' bookkeeping of document mode: those acted on,
  // those seen but not settled, the one left to rest, and whether the next
  // tick looks again without an event.
  const std::set<std::string>& handled() const { return handled_; }
  const std::map<std::string, PendingInstruction>& pending() const { return pending_; }
  const std::optional<std::string>& resting() const { return resting_; }
  bool look_again() const { return look_again_; }
  uint64_t request_counter() const { return request_counter_.current(); }

  // ---- what the parts change ----

  // The model planning asks from now on (join fills it from the provider
  // configuration).
  void set_model(ModelClient model) { model_ = std::move(model); }
  // The dedupe set of the plan being carried out: the keys of the catalogue
  // actions already done in it (execute_plan starts it empty).
  bool done_in_plan(const std::string& key) const { return dedupe_.count(key) > 0; }
  void note_done_in_plan(std::string key) { dedupe_.insert(std::move(key)); }
  // Whether a task run (by run id, task id and lease) is taken on for the
  // first time; a run the broker delivers again is not carried out again.
  bool take_task_run(uint64_t run_id, const std::string& id, const std::string& lease) {
    return task_runs_taken_.emplace(run_id, id, lease).second;
  }
  // What the agent does with a settled instruction (act_on_instruction).
  using InstructionHandler = std::function<vesk::Result<bool>(Session&, const FoundInstruction&)>;
  void set_instruction_handler(InstructionHandler handler) { instruction_handler_ = std::move(handler); }
  // What brokered steps lend of the session (brokered.hpp).
  BrokerLink broker_link();

  // The current counter value for a request's sequence number; the counter
  // moves on, saturating at the largest value.
  uint64_t next_request_number() { return request_counter_.next(); }

  // ---- document mode ----

  // Ticks of 100 ms back to back until an error, or until the first
  // instruction acted on with --once; gives up when no document came within
  // the document wait (unless that is zero).
  vesk::Status run_document_mode();
  // At most one room event, waited for no longer than a resting paragraph
  // has left; yes when an instruction was acted on. The tick after one that
  // acted takes no event: it looks for the next instruction. A tick in which
  // no replica changed reads a resting paragraph whose wait is over.
  vesk::Result<bool> tick(vesk::Duration timeout);
  // What a tick does once a replica changed: refresh the catalogue when due,
  // find the first open instruction, settle it and act on it.
  vesk::Result<bool> look_for_instruction();
  // The look of a tick in which nothing changed: only when the resting
  // paragraph's wait is over.
  vesk::Result<bool> look_if_rested();
  // How long until the resting paragraph's wait is over (the longest
  // duration when none rests).
  vesk::Duration until_rested() const;
  // The settle rule for the found paragraph at `now`; yes: act on it.
  bool settled(const FoundInstruction& found, vesk::Instant now);
  // How long the paragraph must rest unchanged before it is read: the settle
  // time; with none, nothing for a page seeded before the agent came, and a
  // short rest of its own for one typed while the agent watches; an empty
  // instruction typed while the agent watches waits longer still.
  vesk::Duration rest_wanted(const std::string& block_id, const std::string& text, std::string_view instruction) const;
  // Notes the addressed paragraphs of a document that has just become the
  // document replica (`seeded`).
  void note_arrived_document();
  // A decision made on a text the paragraph no longer holds is dropped: the
  // paragraph is open again, resting from now, and read again once it rests.
  void read_again_later(const std::string& block_id, const std::string& text);

  // The handlers of received documents; yes when a replica changed. `from`
  // is the event's sender as the broker stamped it.
  // A peer's snapshot or changes are loaded once, within `peer_limits`; past
  // them, or when they do not load, they are refused with a warning (no
  // change; see may_warn_refusal). A peer replica takes a snapshot or
  // changes only from the route its first snapshot came from, and is made
  // only from a snapshot sent from its own application's route.
  vesk::Result<bool> on_document_received(crdt::ByteView snapshot, const vesk_collab::Sender* from = nullptr);
  vesk::Result<bool> on_peer_state(crdt::ByteView snapshot, const vesk_collab::Sender* from = nullptr);
  vesk::Result<bool> on_document_changes(crdt::ByteView changes, const vesk_collab::Sender* from = nullptr);
  // Whether the warning about one more refused frame goes to the log: ten a
  // minute of the clock; past them one warning says the rest are counted,
  // and the first warning of a later minute gives their number.
  bool may_warn_refusal();
  // What one replica may hold, whether it comes as one snapshot (in one frame
  // of at most the largest the connection carries: the agent's bound or the
  // broker's, the smaller) or as many changes.
  crdt::LoadLimits peer_limits() const;
  // Whether the replica may take `changes` more changes of `counters` op
  // counters within peer_limits; a warning naming the sender otherwise.
  bool admits(const Replica& replica, size_t changes, uint64_t counters, size_t bytes, std::string_view what,
              const vesk_collab::Sender* from);
  // A document event's mutation to its handler. An event whose mutation is
  // unreadable, or that carries none, is dropped with a warning (no change).
  vesk::Result<bool> apply_document_event(const CollabEvent& event);
  // The same for the answer waits (await_answer).
  DocumentHandler document_event_handler();
  // Sends the document a peer asked for, if the agent holds it: once per
  // state of it to one participant (`participant`, asking from the request's
  // route), so one that asks in a loop makes the agent queue one copy rather
  // than one per request; the same state again only after a few seconds (the
  // participant may have connected anew). The save is made once per state.
  void answer_document_request(const vesk_collab::DocumentRequest& request, const std::string& participant = {});

  // What depends only on the replicas, done when they arrive or change rather
  // than when an instruction comes: the hashes of a loaded history (which the
  // first change needs) and each peer replica's reading and catalogue (which
  // every instruction's offers ask for).
  void prepare_replicas();

  // Fetches the action catalogue page by page; a refusal, a silent host or a
  // catalogue that does not end keeps the previous one (with a warning).
  vesk::Status fetch_catalogue();

  // ---- brokered actions: those of brokered.hpp over broker_link() ----

  vesk::Result<StepOutcome> run_brokered_step(const std::string& qualified_id, const ActionOffer& offer,
                                              const vesk::json::Value& arguments,
                                              const vesk_actions::ConfirmationPolicy& confirmation);
  vesk::Result<ObservedOutcome> await_outcome(const vesk_actions::InvocationId& invocation);
  vesk::Result<bool> cancel_invocation(const vesk_actions::InvocationId& invocation);

  // ---- carrying an instruction out (decide.cpp, execute.cpp, apply.cpp,
  // run_context.cpp, history.cpp) ----

  // What follows settling an instruction: the offers, the decision (a live
  // model first, then the keyword planner), the run, and the plan carried
  // out. Hand it to set_instruction_handler to act on instructions.
  vesk::Result<bool> carry_out_instruction(const FoundInstruction& found);
  // The steps in order; a step that cannot be done is answered in the
  // instruction's paragraph and ends the plan; a plan carried out to its end
  // removes what the agent read there (`instruction_text`: the paragraph's
  // text when the instruction was found; without it, the text at the start),
  // keeping what others wrote there since. The run is recorded either way.
  // Yes unless an error of the room, the document or the replicas ends it.
  vesk::Result<bool> execute_plan(const std::string& block_id, const std::vector<BoundStep>& steps,
                                  const std::optional<std::string>& instruction_text = std::nullopt);
  // One word-processor step on the document replica, told to the room as it
  // goes (activity, caret, change), then the pace pause.
  vesk::Status apply_local_step(const std::string& block_id, const word_processor::WordProcessorAction& action);
  // The context of the run's actions; none without a run.
  std::optional<vesk_actions::ActionContext> invocation_context() const;
  // Appends a step to the run (dropped without a run).
  void push_run_step(std::string application, std::string record, std::string description, std::string entry_id);
  // The reply over the text the run read in the block (`read`; without it
  // the whole text the block has now). When the block no longer holds what
  // the run read, the reply is a paragraph of its own right after it, and
  // the block stays as the others left it; nothing when the block is gone.
  vesk::Status report_step(const std::string& block_id, const std::string& reply,
                           const std::optional<std::string>& read = std::nullopt);
  // Ends the run, writing it into the document's history when it has steps.
  void record_run();
  // A pause of the plan (the pace, the wait between outcome queries) that
  // goes on reading the room: document events are taken in at once (their
  // error ends the pause with it), awareness is dropped, anything else is
  // kept in order for later; a broken connection ends the pause. So the
  // broker's queue for the agent does not fill while it waits, and a room
  // gone away is seen at once.
  vesk::Status pause(vesk::Duration d);
  // The error that ends a plan whose changes no longer leave the agent (the
  // connection lost, the queue refused a frame); none while they do.
  std::optional<vesk::Error> undelivered() const;

  // The first paragraph of the document replica addressed to the agent that
  // is neither handled nor one of the agent's replies.
  vesk::Result<std::optional<FoundInstruction>> find_instruction();
  // The view of the instruction's block handed to the applications.
  AgentView agent_view(const std::optional<std::string>& block_id) const;
  // What the agent does with a settled instruction (its block already in
  // `handled`): the instruction handler when set, else it logs what it found.
  // Yes when it acted.
  vesk::Result<bool> act_on_instruction(const FoundInstruction& found);

 private:
  Session(AgentOptions o, Room r) : options_(std::move(o)), room_(std::move(r)) {}

  AgentOptions options_;
  Room room_;
  std::optional<ModelStatus> status_;
  vesk_collab::CataloguePage catalogue_;  // empty until the first complete fetch
  std::optional<Replica> document_;
  ModelClient model_;
  std::optional<AgentRun> run_;
  std::set<std::string> dedupe_;
  vesk::Instant last_document_request_;
  std::optional<vesk::Instant> last_catalogue_fetch_;
  std::set<std::string> handled_;
  std::map<std::string, PendingInstruction> pending_;
  // The paragraph the last look left to rest (the first open instruction):
  // the tick looks again once its wait is over, with or without an edit.
  std::optional<std::string> resting_;
  // The paragraphs addressed to the agent in the document as it arrived
  // (block id to text): a page written before the agent came. While one
  // keeps that text it is read at once; anything else was typed while the
  // agent watched, and waits until it rests.
  std::map<std::string, std::string> seeded_;
  bool look_again_ = false;               // the last tick acted: the next looks again without an event
  std::map<std::string, Replica> peers_;  // by application short name
  RequestCounter request_counter_;
  RefusalWarnings refusal_warnings_;
  std::map<std::string, AnsweredRequest> answered_requests_;  // by asker and document
  // Who the agent is in the chat, fixed when the chat's replica is made: the
  // user id ("" for none, or more than one: own_chat_user_unclear_); none
  // before. Handed to the chat's catalogue in every view.
  std::optional<std::string> own_chat_user_;
  bool own_chat_user_unclear_ = false;
  // The task runs taken on, by run id, task id and lease.
  std::set<std::tuple<uint64_t, std::string, std::string>> task_runs_taken_;
  InstructionHandler instruction_handler_;

  // A peer's snapshot loaded within the limits; none (with a warning, as
  // may_warn_refusal lets it) when it does not load.
  std::optional<crdt::Document> load_snapshot(crdt::ByteView snapshot, const vesk_collab::Sender* from);
  vesk::Result<bool> on_document_received(crdt::Document incoming, size_t bytes, const vesk_collab::Sender* from);
  vesk::Result<bool> on_peer_state(crdt::Document incoming, size_t bytes, const vesk_collab::Sender* from);
  // A peer's snapshot or changes holding a change under one of the agent's
  // actors that the replica does not hold: refused whole, with a warning, and
  // the replica writes under a fresh actor from now on. Always no change.
  bool refuse_foreign_own(Replica& replica, size_t bytes, const vesk_collab::Sender* from, std::string_view what);
  // Why a different document addressed to the agent may not replace the
  // held one; none when it may.
  std::optional<std::string> why_not_replace(const crdt::Document& incoming, const vesk_collab::Sender* from) const;
};

}  // namespace vesk_agent
