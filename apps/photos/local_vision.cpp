#include "apps/photos/local_vision.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "runtime/base/text.hpp"

namespace photos {

namespace pc = agent_provider_config;

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of the URL, or none when it has none.
std::optional<std::string> url_part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

bool loopback_host(const std::string& raw) {
  // The parser percent-decodes the host and normalises IPv4 forms but keeps
  // the case of a domain.
  std::string host = vesk::text::ascii_lower(raw);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    in6_addr a6{};
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace

bool is_loopback_endpoint(std::string_view endpoint) {
  if (endpoint.empty() || endpoint.find('\0') != std::string_view::npos) return false;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return false;
  std::string text(endpoint);
  // Without a default scheme the parser takes only absolute URLs.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  auto user = url_part(u.get(), CURLUPART_USER);
  if (user && !user->empty()) return false;
  if (url_part(u.get(), CURLUPART_PASSWORD)) return false;
  auto host = url_part(u.get(), CURLUPART_HOST);
  return host && !host->empty() && loopback_host(*host);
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
  return local_vision_availability(pc::ProviderConfig::load());
}

}  // namespace photos
