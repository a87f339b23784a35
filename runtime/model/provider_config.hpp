#pragma once
// The user's model-provider configuration: which model services there are,
// how to reach them, and which one is active. It lives in one JSON file
// (docs/provider-config.md), by default under the user's configuration
// directory. Keys are never in it: a profile names where its key is (an
// environment variable or an owner-only file), and only the gateway reads the
// key itself, at request time.
//
// None of these types has a printing or formatting operator, on purpose: what
// is printed of a profile is chosen field by field where it is printed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/error.hpp"

namespace agent_provider_config {

// How requests to the profile's endpoint are written.
enum class WireStyle : uint8_t {
  Messages,         // the content-block request as the agent builds it
  ChatCompletions,  // translated to an OpenAI-compatible chat-completions request
};
std::string_view wire_style_name(WireStyle style);  // "messages", "chat-completions"

// Where a profile's key is found; never the key itself.
struct KeyReference {
  enum class Source : uint8_t { Env, File };
  Source source = Source::Env;
  // The environment variable's name, or the key file's absolute path.
  std::string name;

  bool operator==(const KeyReference&) const = default;
};

// Profile states (the `state` member). Other values are carried unchanged.
inline constexpr uint8_t kStateUnknown = 0;
inline constexpr uint8_t kStateReady = 1;  // installed and serving
inline constexpr uint8_t kStateStopped = 2;

// Capability bits of a model (the `capabilities` member); carried, not acted on.
inline constexpr uint8_t kCapabilityTools = 1;
inline constexpr uint8_t kCapabilityVision = 2;

struct ModelDescriptor {
  std::string id;
  std::string label;
  std::optional<std::string> digest;  // pinned content digest of a local model
  uint32_t context_tokens = 0;        // 0: not stated
  uint32_t max_output_tokens = 0;     // 0: not stated
  uint16_t requests_per_minute = 0;   // 0: no stated limit
  uint8_t capabilities = 0;
  bool verified = false;  // the digest has been checked against the installed model

  // The label when it holds more than white space, else the id.
  std::string display_label() const;

  bool operator==(const ModelDescriptor&) const = default;
};

struct ProviderProfile {
  std::string id;
  std::string label;
  std::string endpoint;  // the URL requests are POSTed to
  WireStyle wire = WireStyle::Messages;
  std::optional<KeyReference> key;  // absent: no key is sent (loopback endpoints only)
  // Further request headers the service needs (never credentials; those are refused).
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<ModelDescriptor> models;
  std::optional<std::string> selected_model;
  bool action_discovery = false;  // tool-driven action discovery has been negotiated
  bool user_installed = false;    // a model server the user installed on this machine
  uint8_t state = kStateUnknown;

  // The label when it holds more than white space, else the id.
  std::string display_label() const;

  bool operator==(const ProviderProfile&) const = default;
};

// How load() reports a configuration that is simply not there (no file at the
// path, or no configuration directory): a warning for a caller that was going
// to ask a model, else a debug line, since a user who set up no model has
// nothing to fix.
enum class IfAbsent : uint8_t { Warn, Quiet };

struct ProviderConfig {
  std::optional<std::string> active;  // the active profile's id
  std::vector<ProviderProfile> profiles;

  // Reads the file at config_path(). Never fails: a missing, unreadable or
  // malformed file gives an empty configuration and a warning (once per path
  // and reason; repeats are logged at debug, since some callers load per item).
  // With IfAbsent::Quiet a missing file is logged at debug only; one that is
  // there but cannot be read or parsed is still a warning.
  static ProviderConfig load(IfAbsent absent = IfAbsent::Warn);
  // Reads one file; every failure is an error value.
  static vesk::Result<ProviderConfig> load_from(const std::string& path);
  // Reads the file format from text.
  static vesk::Result<ProviderConfig> parse(std::string_view text);

  // The first profile whose id equals `active` exactly; none without one.
  std::optional<ProviderProfile> active_profile() const;
  // The first profile with this id.
  std::optional<ProviderProfile> find_profile(std::string_view id) const;

  bool operator==(const ProviderConfig&) const = default;
};

// The environment variable that overrides where the configuration is read.
inline constexpr const char* kConfigPathVariable = "VESK_PROVIDER_CONFIG";

// Where load() reads: $VESK_PROVIDER_CONFIG when set and not empty, else
// $XDG_CONFIG_HOME/vesk/providers.json (when absolute), else
// $HOME/.config/vesk/providers.json; none when no home is known.
std::optional<std::string> config_path();

}  // namespace agent_provider_config
