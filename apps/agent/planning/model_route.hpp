#pragma once
// Which model, if any, the agent may ask (the route, chosen once at start-up
// from the provider configuration), and how each decision was made (the
// status, shown in the run history and the log).
//
// A route holds a reference to where the key is, never the key; what is shown
// of it is its profile id, its display label and its model id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/model/gateway.hpp"
#include "runtime/model/provider_config.hpp"

namespace vesk_agent {

using ModelRoute = vesk_model_gateway::ModelRoute;

// The active profile's selected model: the first descriptor whose id equals
// the selection exactly. Nothing without an active profile, a selection or
// such a descriptor.
std::optional<ModelRoute> route_from_config(const agent_provider_config::ProviderConfig& config);
// route_from_config of the configuration as it is on disk now.
std::optional<ModelRoute> load_model_route();

// How the last decision was made.
class ModelStatus {
 public:
  enum class Kind : uint8_t { Decided, Unavailable, SwitchedOff, CallFailed, NotExported };

  ModelStatus() = default;
  // The model's plan was bound in full; the plan's reason.
  static ModelStatus decided(std::string why) { return {Kind::Decided, std::move(why)}; }
  static ModelStatus unavailable() { return {Kind::Unavailable, {}}; }
  static ModelStatus switched_off() { return {Kind::SwitchedOff, {}}; }
  // The conversation failed; its text.
  static ModelStatus call_failed(std::string text) { return {Kind::CallFailed, std::move(text)}; }
  // A step of the model's plan did not bind; the operation it named.
  static ModelStatus not_exported(std::string text) { return {Kind::NotExported, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool operator==(const ModelStatus&) const = default;

 private:
  ModelStatus(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Unavailable;
  std::string text_;
};

// The name every Decided status gives, whatever model the route chose.
inline constexpr std::string_view kDecidedModelName = "vadade-opus-5";
// What is shown before the first decision.
inline constexpr std::string_view kNoDecisionText = "decision unavailable";

// "vadade-opus-5: {why}", "no api key", "switched off",
// "the call failed: {text}", "answered {text, quoted}, which the app does not export".
std::string model_status_text(const ModelStatus& status);

}  // namespace vesk_agent
