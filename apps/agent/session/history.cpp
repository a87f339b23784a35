// The run history: at the end of every plan execution the run is taken from
// the session and, when it changed the document, written into the document's
// own history and sent to the room.

#include "runtime/qdoc/history.hpp"
#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/ui/history_source.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

}  // namespace

std::string describe_step(const word_processor::WordProcessorAction& action) {
  return word_processor::describe_step(action);
}

vesk_collab::AwarenessSubject wp_block_ref(const std::string& block_id) { return messages::block_path(block_id); }

std::string run_id_for(std::string_view block_id) { return "agent-run:" + std::string(block_id); }

void Session::record_run() {
  std::optional<AgentRun> taken = std::move(run_);
  run_.reset();

  // Whatever happens to the record, no later commit may carry this run's
  // change message.
  if (document_) document_->set_context(std::nullopt);
  for (auto& [name, peer] : peers_) peer.set_context(std::nullopt);

  if (!taken || !document_) return;
  if (taken->steps.empty()) {
    vesk::log::debug(kTarget, "the run changed nothing, so it is not recorded", {{"run", taken->run_id}});
    return;
  }

  crdt::Document& doc = document_->document;
  doc.set_actor(document_->actor);
  // The run's author is the agent's name as an actor, as readers of the run
  // history know it, not the random actor the agent writes under.
  std::optional<std::string> recorded = vesk_ui::history_source::runs::record_run_with_details(
      doc, taken->instruction, crdt::ActorId(options_.name).to_hex_string(), taken->assigned_by, taken->instruction,
      taken->decision_status, taken->steps);
  if (!recorded) return;
  qdoc::history::commit_stamped(doc);
  crdt::Bytes bytes = document_->save_incremental();
  if (!bytes.empty()) room_.send(messages::incremental_changes(std::move(bytes)));
  vesk::log::debug(kTarget, "recorded the run in the document's history",
                   {{"run", taken->run_id}, {"steps", taken->steps.size()}});
}

}  // namespace vesk_agent
