// The planning entry points that read the application table itself. They live
// apart from the rest so that code taking its table as a parameter links
// without the table.

#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/offers.hpp"

namespace vesk_agent {

std::vector<ActionOffer> survey_openings(std::span<const OfferSource> sources, const AgentView& view,
                                         const vesk_ui::PermissionContext& permissions) {
  return survey_openings(sources, view, permissions, APP_ADAPTERS);
}

PlanningContext PlanningContext::for_document(std::vector<ActionOffer> offers, std::vector<PlanningResource> resources,
                                              std::vector<std::string> open_applications) {
  PlanningContext c;
  c.offers = std::move(offers);
  c.resources = std::move(resources);
  c.open_applications = std::move(open_applications);
  c.applications = planning_applications(APP_ADAPTERS);
  return c;
}

PlanningContext PlanningContext::for_task(std::vector<ActionOffer> offers) {
  return for_document(std::move(offers), {}, {});
}

}  // namespace vesk_agent
