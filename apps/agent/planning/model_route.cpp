/*
 * Picks the model the provider configuration selects and words a decision's status for display. A
 * missing profile, a missing selection and a selected id that no descriptor carries all give
 * nullopt, which a ModelClient holds as having no route.
 */
#include "apps/agent/planning/model_route.hpp"

#include "runtime/base/text.hpp"

namespace vesk_agent {

std::optional<ModelRoute> route_from_config(const agent_provider_config::ProviderConfig& config) {
  auto profile = config.active_profile();
  if (!profile || !profile->selected_model) return std::nullopt;
  for (const auto& model : profile->models)
    if (model.id == *profile->selected_model) return ModelRoute::make(*profile, model);
  return std::nullopt;
}

std::optional<ModelRoute> load_model_route() {
  return route_from_config(agent_provider_config::ProviderConfig::load());
}

std::string model_status_text(const ModelStatus& status) {
  switch (status.kind()) {
    case ModelStatus::Kind::Decided: return std::string(kDecidedModelName) + ": " + status.text();
    case ModelStatus::Kind::Unavailable: return "no api key";
    case ModelStatus::Kind::SwitchedOff: return "switched off";
    case ModelStatus::Kind::CallFailed: return "the call failed: " + status.text();
    case ModelStatus::Kind::NotExported:
      // Quoted because the operation is text the model wrote.
      return "answered " + vesk::text::debug_quote(status.text()) + ", which the app does not export";
  }
  // Reached only by a value outside the enum; worded like Unavailable, the default kind.
  return "no api key";
}

}  // namespace vesk_agent
