#pragma once
// The model gateway: whether a route's model can be asked at all (local checks
// only, never the network), and one planning request to the profile's
// endpoint within the time the caller has left.
//
// plan() sends the content-block request (docs/model-gateway.md)
// as it stands or translated to a chat-completions request, as the profile's
// wire style says, and gives the response back as content-block JSON text in
// either case. A service that answers overloaded or rate-limited (HTTP 429,
// 503, 529) is asked again after a short backoff, carved out of the deadline,
// never added to it. Failures are `ClientError`s whose display text is short,
// lower case, and never holds the key, a header or the endpoint URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/model/provider_config.hpp"

namespace vesk_model_gateway {

// The chosen provider profile and model, as the agent keeps them from start-up.
struct ModelRoute {
  std::string profile_id;
  std::string profile_label;  // ProviderProfile::display_label
  std::string endpoint;       // the profile's endpoint URL
  agent_provider_config::ModelDescriptor model;
  std::optional<agent_provider_config::KeyReference> key;
  bool discovery_negotiated = false;  // the profile's action_discovery flag

  static ModelRoute make(const agent_provider_config::ProviderProfile& profile,
                         const agent_provider_config::ModelDescriptor& model);

  bool operator==(const ModelRoute&) const = default;
};

enum class ClientErrorKind : uint8_t {
  Config,      // no such profile, unusable endpoint, key not available
  Request,     // the request cannot be sent in the profile's wire style
  Timeout,     // no answer within the time left (or none left to begin with)
  Overloaded,  // still overloaded or rate-limited when the time ran out
  Http,        // any other unsuccessful status
  Redirect,    // a redirect, which is never followed
  TooLarge,    // a response larger than kMaxResponseBytes
  Unreadable,  // a successful status with a body that is not a response
  Transport,   // connection, name resolution or TLS failure
};

class ClientError {
 public:
  ClientError() = default;
  ClientError(ClientErrorKind kind, std::string text, std::optional<uint16_t> http_status = std::nullopt)
      : kind_(kind), text_(std::move(text)), http_status_(http_status) {}

  ClientErrorKind kind() const { return kind_; }
  // What the agent reports: short, lower case, no secret.
  const std::string& display() const { return text_; }
  std::optional<uint16_t> http_status() const { return http_status_; }

  bool operator==(const ClientError&) const = default;

 private:
  ClientErrorKind kind_ = ClientErrorKind::Config;
  std::string text_;
  std::optional<uint16_t> http_status_;
};

inline constexpr size_t kMaxResponseBytes = 4 << 20;
inline constexpr int kMaxAttempts = 5;
inline constexpr uint64_t kFirstBackoffMs = 250;  // doubled after each refusal
inline constexpr uint64_t kMaxBackoffMs = 2000;

// Why a route cannot be used, or nothing wrong: the profile and model are
// named, the endpoint parses with an allowed scheme, and the key reference
// resolves (a key is required unless the endpoint is on this machine).
// Local only: reads at most an environment variable and a small key file.
vesk::Status check_route(const ModelRoute& route);
// check_route without the reason; logs the reason at debug.
bool available(const ModelRoute& route);

using PlanResult = vesk::Result<std::string, ClientError>;

// One planning request for the profile with this id (looked up in a fresh
// ProviderConfig::load()), within `remaining` from now on vesk::clock().
PlanResult plan(std::string_view profile_id, std::string_view model_id, const vesk::json::Value& request,
                uint64_t remaining_secs, uint32_t remaining_nanos);
// The same with the deadline itself.
PlanResult plan(std::string_view profile_id, std::string_view model_id, const vesk::json::Value& request,
                vesk::Instant deadline);
// The same with a profile at hand.
PlanResult plan(const agent_provider_config::ProviderProfile& profile, std::string_view model_id,
                const vesk::json::Value& request, vesk::Instant deadline);

}  // namespace vesk_model_gateway
