#pragma once
// Whether a verified local image-analysis model is ready: the active provider
// profile must be a model server the user installed and started on this
// machine, and it must select a model that the user verified and whose
// digest is pinned. The photos catalogue offers image analysis as available
// only then. Which configuration members these conditions read is written
// down in docs/provider-config.md.
//
// Nothing is cached and nothing is reported: a condition that fails gives
// "no model", and the configuration is never changed or kept.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/model/provider_config.hpp"

namespace photos {

// The availability note of the image-analysis actions when no model is ready.
inline constexpr std::string_view kLocalVisionUnavailableCode = "local_vision_unavailable";
inline constexpr std::string_view kLocalVisionUnavailable =
    "No verified local image-analysis model is ready. Install and start one in Settings.";

struct LocalVisionModel {
  std::string profile;  // the active profile's id
  std::string model;    // the selected model's id
  std::string label;    // the model's display label
  std::string digest;   // the model's digest, trimmed
  bool operator==(const LocalVisionModel&) const = default;
};

// Absent when a verified local model is ready under `config`, else the
// sentence kLocalVisionUnavailable. The catalogue loads the configuration once
// per build and passes it here for every resource, so one build never mixes
// two configurations.
std::optional<std::string> local_vision_availability(const agent_provider_config::ProviderConfig& config);
// The same with the configuration loaded now (ProviderConfig::load).
std::optional<std::string> local_vision_availability();

// The active profile's selected model when every condition holds, in this
// order: there is an active profile; it is user_installed, its state is ready
// (1) and action_discovery is clear; its endpoint is_loopback_endpoint; it
// selects a model; find_model_by_id finds it; that model has a digest, is
// verified, and its digest trimmed (Unicode white space) is_hex_digest.
std::optional<LocalVisionModel> verified_local_vision_model(const agent_provider_config::ProviderConfig& config);

// An absolute http or https URL without user name or password whose host is
// "localhost" (hosts are compared lower-cased), an IPv4 address in
// 127.0.0.0/8 or the IPv6 address ::1. Port, path, query and fragment are not
// looked at. IPv4 hosts are read as the URL parser normalises them, so
// "127.1" is 127.0.0.1.
bool is_loopback_endpoint(std::string_view endpoint);

// The first model whose id equals `id` byte for byte.
const agent_provider_config::ModelDescriptor* find_model_by_id(
    std::span<const agent_provider_config::ModelDescriptor> models, std::string_view id);

// Exactly 40 or 64 characters, each "0" to "9" or "a" to "f".
bool is_hex_digest(std::string_view text);

}  // namespace photos
