// The run in progress: the context every action of the run is invoked under,
// the steps the run history will list, and the agent's reply over the
// instruction's paragraph.

#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

}  // namespace

std::optional<vesk_actions::ActionContext> Session::invocation_context() const {
  if (!run_) return std::nullopt;
  // An empty record names an empty resource; only a missing one is the active document.
  const std::string resource = options_.record ? *options_.record : std::string("active document");
  vesk_actions::ActionContext context("Agent task", vesk_actions::ActionResource{resource, "document", resource});
  context.with_app(vesk_actions::ActionApp{options_.app, "Agent"});
  context.with_purpose(vesk_actions::context::nonempty(run_->instruction));
  context.with_group(vesk_actions::ActionGroup{run_->run_id, "agent-run", run_->instruction});
  if (run_->assigned_by) context.with_facet("assigned-by", *run_->assigned_by);
  return context;
}

void Session::push_run_step(std::string application, std::string record, std::string description,
                            std::string entry_id) {
  if (!run_) return;
  std::string view_entry = entry_id;
  run_->steps.push_back(vesk_ui::history_source::RunStep{
      std::move(application), std::move(record), std::move(description), std::move(entry_id), std::move(view_entry)});
}

vesk::Status Session::report_step(const std::string& block_id, const std::string& reply,
                                  const std::optional<std::string>& read) {
  if (!document_) return vesk::Error("no document yet");
  // The paragraph as it is now: people may have written in it since the plan
  // started (the run takes their edits in as it goes).
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, document_->current_tree());
  std::optional<size_t> at = document_->body_index(block_id);
  if (!at) {
    vesk::log::warn(kTarget, "the instruction's paragraph is gone, so the reply was not written",
                    {{"block", block_id}, {"reply", reply}});
    return vesk::ok();
  }
  using word_processor::Region;
  using word_processor::WordProcessorAction;
  const std::string now = tree->body[*at].text;
  if (!read || *read == now)
    return apply_local_step(
        block_id, WordProcessorAction::splice_text(Region::Body, block_id, 0, vesk::text::char_count(now), reply));
  // Somebody wrote in the paragraph since the run read it: what is there now
  // is theirs, and the reply answers what the run read, in a paragraph of
  // its own right below.
  vesk::log::info(kTarget, "the paragraph changed since the agent read it, so the reply goes below it",
                  {{"block", block_id}});
  return apply_local_step(block_id, WordProcessorAction::insert_paragraph(block_id, reply));
}

}  // namespace vesk_agent
