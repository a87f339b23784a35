/*
 * Takes a URL apart with libcurl's parser, judges its parts, and hands back the URL as the parser
 * writes it. Whether the host is loopback is worked out once, decides if plain http passes, and is
 * kept in the result for callers.
 */
#include "runtime/model/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "runtime/base/text.hpp"

namespace vesk_model_gateway {

using vesk::Error;
using vesk::Result;

namespace {

// Lets unique_ptr release the handle on every return of check_endpoint.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of the URL, or nothing when it has none.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  // libcurl allocated the string, so it is copied first and then released with curl_free.
  curl_free(out);
  return s;
}

// Judges the host as written and looks no name up: a name other than localhost is not loopback,
// whatever it resolves to.
bool loopback_host(std::string host) {
  host = vesk::text::ascii_lower(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    // inet_pton takes no brackets, so "[::1]" is tested as "::1".
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

Result<Endpoint> check_endpoint(std::string_view text) {
  if (text.empty()) return Error("the endpoint is empty");
  // c_str() would end at an embedded NUL, and libcurl would judge only the text before it.
  if (text.find('\0') != std::string_view::npos) return Error("the endpoint is not a URL");
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return Error("out of memory");
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return Error("the endpoint is not a URL");
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https"))
    return Error("the endpoint's scheme must be https (or http to this machine)");
  // An empty user name ("http://@host/") is no credential.
  auto user = part(u.get(), CURLUPART_USER);
  if ((user && !user->empty()) || part(u.get(), CURLUPART_PASSWORD))
    return Error("the endpoint must not hold a user name or password; keys are held by reference");
  auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return Error("the endpoint has no host");
  Endpoint e;
  e.loopback = loopback_host(*host);
  if (*scheme == "http" && !e.loopback) return Error("plain http is allowed to this machine only; use https");
  auto url = part(u.get(), CURLUPART_URL);
  if (!url) return Error("the endpoint is not a URL");
  e.url = std::move(*url);
  return e;
}

}  // namespace vesk_model_gateway
