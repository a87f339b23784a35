/*
 * Decides whether the active provider profile offers a usable model on this machine.
 * verified_local_vision_model runs a chain of checks over the configuration and gives no value at
 * the first failure, so later steps may rely on what earlier ones established.
 * local_vision_availability turns that answer round into a note, so an empty result there means a
 * model is ready.
 */
#include "apps/photos/local_vision.hpp"

#include "runtime/base/text.hpp"
#include "runtime/model/endpoint.hpp"

namespace photos {

namespace pc = agent_provider_config;

// The gateway's own endpoint check decides what "this machine" is, so the
// local model and the gateway never disagree about an address.
bool is_loopback_endpoint(std::string_view endpoint) {
  auto checked = vesk_model_gateway::check_endpoint(endpoint);
  // An endpoint that fails the check counts as not local, and loopback is read only when there is
  // a result.
  return checked && checked->loopback;
}

const pc::ModelDescriptor* find_model_by_id(std::span<const pc::ModelDescriptor> models, std::string_view id) {
  for (const auto& m : models)
    if (m.id == id) return &m;
  return nullptr;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<LocalVisionModel> verified_local_vision_model(const pc::ProviderConfig& config) {
  std::optional<pc::ProviderProfile> profile = config.active_profile();
  if (!profile) return std::nullopt;
  if (!profile->user_installed || profile->state != pc::kStateReady || profile->action_discovery) return std::nullopt;
  if (!is_loopback_endpoint(profile->endpoint)) return std::nullopt;
  if (!profile->selected_model) return std::nullopt;
  // The pointer leads into profile->models, and profile is local to this function, so the returned
  // record takes copies of the strings and keeps neither this pointer nor the digest view.
  const pc::ModelDescriptor* model = find_model_by_id(profile->models, *profile->selected_model);
  if (!model || !model->digest) return std::nullopt;
  std::string_view digest = vesk::text::trim(*model->digest);
  if (!model->verified || !is_hex_digest(digest)) return std::nullopt;
  return LocalVisionModel{profile->id, model->id, model->display_label(), std::string(digest)};
}

std::optional<std::string> local_vision_availability(const pc::ProviderConfig& config) {
  if (verified_local_vision_model(config)) return std::nullopt;
  return std::string(kLocalVisionUnavailable);
}

std::optional<std::string> local_vision_availability() {
  return local_vision_availability(pc::ProviderConfig::load(pc::IfAbsent::Quiet));
}

}  // namespace photos
