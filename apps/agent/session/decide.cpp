// Acting on a settled instruction: gather what may be done, decide (a model
// first when one is live, the keyword planner otherwise or after), say how
// the decision was made, start the run and carry the plan out.

#include <span>

#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/planning/keyword_planner.hpp"
#include "apps/agent/planning/model_planner.hpp"
#include "apps/agent/planning/model_route.hpp"
#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/execute.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/offers.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/history.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";
// The most steps one decision may plan.
constexpr size_t kStepLimit = 8;

struct Decision {
  std::vector<BoundStep> steps;
  ModelStatus status;
  bool by_model = false;
};

Decision decide(const Session& s, const FoundInstruction& found, const std::vector<ActionOffer>& offers,
                const PlanningContext& context) {
  Decision d;
  const InstructionText& text = found.instruction;
  auto planned = plan_with_model(s.model(), text.text(), prompt_blocks(found.blocks), context, kStepLimit);
  if (planned) {
    auto bound = bind_model_plan(*planned, text, offers);
    if (bound) {
      d.steps = std::move(bound).value();
      d.status = ModelStatus::decided(planned->why);
      d.by_model = true;
      return d;
    }
    // A plan that names something the room does not offer is dropped whole.
    d.status = model_status_of(bound.error());
  } else {
    d.status = model_status_of(planned.error());
  }
  // The table recipe turns the bullets right above the instruction into a
  // table; without them "add a table" is the catalogue's table.
  RecipeGround ground;
  ground.bullets_right_above = !bullet_run_above(found.blocks, found.index).empty();
  d.steps = plan_by_rules(text, offers, ground);
  return d;
}

// The author of the newest version of the document that is neither the
// schema's creation nor the agent's own (under any actor of the agent's, or
// its name's from an earlier session).
// From the newest back, a few at a time, as Replica::latest_entry_id reads
// it: a long history is not read whole for each instruction.
std::optional<std::string> assigned_by(const Replica& replica) {
  const size_t total = replica.document.change_count();
  for (size_t n = 4;; n *= 4) {
    std::vector<qdoc::history::Version> versions = qdoc::history::last_versions(replica.document, n);
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (qdoc::history::is_schema_genesis(*it)) continue;
      if (replica.written_by_agent(it->actor_hex)) continue;
      return it->actor_hex;
    }
    if (n >= total) return std::nullopt;
  }
}

}  // namespace

vesk::Result<bool> Session::carry_out_instruction(const FoundInstruction& found) {
  // 12. What planning chooses from: the replicas (the document first), the
  // view of the instruction, the offers and the planning context.
  // Each replica's catalogue is built once for what follows: the offers, the
  // planning context and the steps ask their replica's memo.
  std::vector<OfferSource> sources;
  if (document_ && document_->adapter) {
    document_->catalogue.clear();
    sources.push_back(document_->offer_source());
  }
  for (auto& [name, peer] : peers_) {
    if (!peer.adapter) continue;
    peer.catalogue.clear();
    sources.push_back(peer.offer_source());
  }
  const AgentView view = agent_view(found.block_id);

  std::vector<ActionOffer> offers = brokered_offers(*this);
  append_distinct(offers, survey_openings(sources, view, options_.permissions));

  std::vector<PlanningResource> resources;
  std::vector<std::string> open_applications;
  for (const OfferSource& source : sources) {
    std::vector<vesk_actions::Resource> scratch;
    for (PlanningResource& r : collect_resources(source.resources(view, scratch))) resources.push_back(std::move(r));
    open_applications.emplace_back(source.adapter->short_name);
  }
  PlanningContext context = PlanningContext::for_document(offers, std::move(resources), open_applications);

  // 13. Decide.
  Decision d = decide(*this, found, offers, context);

  // 14. How it was decided; 15. kept for the run history.
  vesk::log::info(kTarget, model_status_text(d.status),
                  {{"block", found.block_id},
                   {"asked", found.instruction.text()},
                   {"steps", d.steps.size()},
                   {"offers", offers.size()},
                   {"decided_by", d.by_model ? "model" : "keywords"},
                   {"live", d.by_model}});
  status_ = d.status;

  // 16. The run.
  AgentRun started;
  started.instruction = found.instruction.text();
  started.decision_status = status_ ? model_status_text(*status_) : std::string(kNoDecisionText);
  started.run_id = run_id_for(found.block_id);
  if (document_) started.assigned_by = assigned_by(*document_);
  run_ = std::move(started);

  // 17. Carry it out.
  return execute_plan(found.block_id, d.steps, found.text);
}

}  // namespace vesk_agent
