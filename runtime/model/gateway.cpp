/*
 * Asks a model service for one answer over HTTP and returns it as content-block JSON text. The
 * plan overloads lead to the one that takes a profile and a deadline; it calls prepare for the
 * endpoint and key, writes the body in the profile's wire form, and leaves sending to exchange.
 * One absolute deadline covers every attempt and the waits between them. The resolved key stays in
 * Prepared, and redact_key searches replies and errors for it. check_route and available run the
 * same preparation but send no request.
 */
#include "runtime/model/gateway.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/model/chat_wire.hpp"
#include "runtime/model/endpoint.hpp"
#include "runtime/model/http.hpp"
#include "runtime/model/key.hpp"

namespace vesk_model_gateway {

using agent_provider_config::KeyReference;
using agent_provider_config::ModelDescriptor;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;
using agent_provider_config::WireStyle;
using vesk::Error;
using vesk::Result;
using vesk::json::Value;

namespace {

constexpr std::string_view kTarget = "vesk_model_gateway";

// What a request needs beyond its body. No key here means a loopback endpoint with none
// configured, since prepare refuses that case for other hosts.
struct Prepared {
  Endpoint endpoint;
  std::optional<Secret> key;
};

// Checks the endpoint before it resolves the key, so a bad URL fails without the key being
// fetched. A key that is configured but can't be resolved is an error even for a loopback
// endpoint.
Result<Prepared> prepare(std::string_view endpoint, const std::optional<KeyReference>& key) {
  Prepared p;
  VESK_ASSIGN_OR_RETURN(p.endpoint, check_endpoint(endpoint));
  if (key) {
    auto secret = resolve_key(*key);
    if (!secret) return std::move(secret).error().context("the api key is not available");
    p.key = std::move(secret).value();
  } else if (!p.endpoint.loopback) {
    return Error("no api key is configured, and the endpoint is not on this machine");
  }
  return p;
}

// Texts from elsewhere (parser messages naming a server's member) stay one short line.
std::string short_text(std::string_view s) {
  // Escaping comes before counting because it can lengthen the text; the limit of 160 characters
  // applies to what is shown.
  std::string one = vesk::text::escape_controls(s);
  if (vesk::text::char_count(one) <= 160) return one;
  return std::string(vesk::text::char_slice(one, 0, 160)) + "…";
}

// The error type a service names in its error body, when it is a plain token;
// nothing else of the body is repeated, since bodies may echo the request.
std::optional<std::string> error_token(const std::string& body) {
  auto v = vesk::json::parse(body);
  if (!v || !v->is_object()) return std::nullopt;
  auto e = v->find("error");
  if (e == v->end() || !e->is_object()) return std::nullopt;
  // "type" is tried first, and one that is no plain token does not end the search: {"type": "E1",
  // "code": "rate_limit"} gives "rate_limit".
  for (const char* name : {"type", "code"}) {
    auto t = e->find(name);
    if (t == e->end() || !t->is_string()) continue;
    const auto& s = t->get_ref<const std::string&>();
    // Words such as "rate_limit_error": lower-case letters and underscores
    // only, which no key or echoed header looks like.
    bool token = !s.empty() && s.size() <= 40 &&
                 std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    if (token) return s;
  }
  return std::nullopt;
}

// The statuses exchange may retry; any other status outside 200 to 299 ends the call at once.
bool overloaded(long status) { return status == 429 || status == 503 || status == 529; }

// Turns a failure without an HTTP answer into a fixed text for the caller. Only the fallback adds
// a detail, curl's numeric code.
ClientError transport_error(const http::Error& e) {
  switch (e.failure) {
    case http::Failure::Timeout: return {ClientErrorKind::Timeout, "the model did not answer in time"};
    case http::Failure::TooLarge:
      return {ClientErrorKind::TooLarge, "the model service's response is larger than 4 MiB"};
    case http::Failure::Connect: return {ClientErrorKind::Transport, "could not connect to the model service"};
    case http::Failure::Resolve: return {ClientErrorKind::Transport, "could not resolve the model service's host name"};
    case http::Failure::Tls:
      return {ClientErrorKind::Transport, "the model service's TLS connection could not be verified"};
    // Leaves the switch for the general message below, which thus also covers a value with no case
    // of its own.
    case http::Failure::Other: break;
  }
  return {ClientErrorKind::Transport,
          fmt::format("the connection to the model service failed (curl error {})", e.curl_code)};
}

// Gives content-block JSON text for either wire. A chat completion is translated and written anew;
// any other body is parsed only to check that it is a JSON object, then returned as received.
Result<std::string, ClientError> decode(WireStyle wire, const std::string& body) {
  auto unreadable = [](const Error& e) {
    return ClientError(ClientErrorKind::Unreadable,
                       "the model service's response is not readable: " + short_text(e.display()));
  };
  if (wire == WireStyle::ChatCompletions) {
    auto v = from_chat_response(body);
    if (!v) return unreadable(v.error());
    return vesk::json::write(*v);
  }
  auto v = vesk::json::parse(body);
  if (!v) return unreadable(v.error());
  if (!v->is_object()) return unreadable(Error("the response is not a JSON object"));
  return body;
}

// Declared ahead because plan calls both before their definitions further down.
bool redact_key(std::string& text, const Prepared& prepared);
PlanResult exchange(const ProviderProfile& profile, const Prepared& prepared, const std::string& body,
                    vesk::Instant deadline);

}  // namespace

ModelRoute ModelRoute::make(const ProviderProfile& profile, const ModelDescriptor& model) {
  // The route takes the key's reference, not the key; prepare resolves it when the route is
  // checked.
  return ModelRoute{profile.id,  profile.display_label(), profile.endpoint, model,
                    profile.key, profile.action_discovery};
}

// Success means the names are set, the endpoint is acceptable and the key can be resolved. It
// doesn't show that the service answers or knows the model.
vesk::Status check_route(const ModelRoute& route) {
  if (route.profile_id.empty()) return Error("the route names no provider profile");
  if (route.model.id.empty()) return Error("the route names no model");
  auto prepared = prepare(route.endpoint, route.key);
  if (!prepared) return std::move(prepared).error();
  return vesk::ok();
}

// Reduces check_route to yes or no; the reason goes to the debug log alone, so a caller who must
// show it should use check_route.
bool available(const ModelRoute& route) {
  auto status = check_route(route);
  if (!status) {
    vesk::log::debug(kTarget, "model not available",
                     {{"profile", route.profile_id}, {"reason", status.error().display()}});
  }
  return status.has_value();
}

PlanResult plan(std::string_view profile_id, std::string_view model_id, const Value& request, uint64_t remaining_secs,
                uint32_t remaining_nanos) {
  // Saturating: a huge budget is "very long", never an overflow.
  uint64_t secs = std::min<uint64_t>(remaining_secs, UINT64_MAX / 1000);
  // The deadline is fixed before the profile is looked up, so time spent loading the configuration
  // comes out of the budget.
  vesk::Instant deadline = vesk::clock().now() + vesk::millis(secs * 1000);
  // The nanoseconds add less than a second: 1500000000 counts as 999999999.
  deadline = deadline + vesk::Duration(std::min<uint32_t>(remaining_nanos, 999'999'999));
  return plan(profile_id, model_id, request, deadline);
}

PlanResult plan(std::string_view profile_id, std::string_view model_id, const Value& request, vesk::Instant deadline) {
  auto profile = ProviderConfig::load().find_profile(profile_id);
  if (!profile)
    return ClientError(ClientErrorKind::Config,
                       fmt::format("no provider profile named {}", vesk::text::debug_quote(profile_id)));
  return plan(*profile, model_id, request, deadline);
}

PlanResult plan(const ProviderProfile& profile, std::string_view model_id, const Value& request,
                vesk::Instant deadline) {
  // Comes first so that a spent budget is reported as Timeout, whatever else is wrong, and no key
  // is resolved for it.
  if (vesk::remaining(deadline, vesk::clock().now()) < vesk::millis(1))
    return ClientError(ClientErrorKind::Timeout, "no time was left to ask the model");
  if (model_id.empty()) return ClientError(ClientErrorKind::Config, "no model is named");
  auto prepared = prepare(profile.endpoint, profile.key);
  if (!prepared)
    return ClientError(
        ClientErrorKind::Config,
        fmt::format("provider profile {}: {}", vesk::text::debug_quote(profile.id), prepared.error().display()));
  if (!request.is_object()) return ClientError(ClientErrorKind::Request, "the request is not a JSON object");

  // A copy, since the caller's request is const; model_id replaces any model the request names.
  Value outgoing = request;
  outgoing["model"] = std::string(model_id);
  std::string body;
  if (profile.wire == WireStyle::ChatCompletions) {
    // Must follow the line that sets the model, because to_chat_request copies "model" from the
    // value it is given.
    auto chat = to_chat_request(outgoing);
    if (!chat)
      return ClientError(ClientErrorKind::Request,
                         "the request cannot be written as chat completions: " + chat.error().display());
    body = vesk::json::write(*chat);
  } else {
    body = vesk::json::write(outgoing);
  }

  PlanResult result = exchange(profile, *prepared, body, deadline);
  // Last line of defence: whatever a service sent back, the key is not repeated.
  if (!result) {
    std::string text = result.error().display();
    // The error is rebuilt only if a copy of the key was replaced, with its kind and HTTP status
    // kept so that callers can still tell cases apart.
    if (redact_key(text, *prepared)) return ClientError(result.error().kind(), text, result.error().http_status());
  }
  return result;
}

namespace {

// Replaces every copy of the profile's key in `text`; whether there was one.
bool redact_key(std::string& text, const Prepared& prepared) {
  // An empty key must stop here: find would match it at position 0 every time and the loop below
  // would not end.
  if (!prepared.key || prepared.key->reveal().empty()) return false;
  const std::string& key = prepared.key->reveal();
  bool found = false;
  for (size_t at; (at = text.find(key)) != std::string::npos; found = true) text.replace(at, key.size(), "[redacted]");
  return found;
}

// Sends the body until there is an answer to return. Only an overloaded status leads to another
// attempt; transport failures, redirects and other statuses return on first sight.
PlanResult exchange(const ProviderProfile& profile, const Prepared& prepared, const std::string& body,
                    vesk::Instant deadline) {
  uint64_t backoff_ms = kFirstBackoffMs;
  // Has no end condition: each pass returns or sleeps, and the attempt limit and the deadline
  // bound the number of passes.
  for (int attempt = 1;; ++attempt) {
    http::Request req;
    req.url = prepared.endpoint.url;
    req.loopback = prepared.endpoint.loopback;
    req.body = body;
    req.max_response_bytes = kMaxResponseBytes;
    // "Expect:" without a value is libcurl's way to leave that header out, so a large body doesn't
    // wait for a "100 Continue".
    req.headers = {"Content-Type: application/json", "Accept: application/json", "Expect:"};
    if (prepared.key) {
      const std::string& key = prepared.key->reveal();
      // The wire style decides the header as well as the body: a bearer token for chat
      // completions, x-api-key otherwise.
      req.headers.push_back(profile.wire == WireStyle::ChatCompletions ? "Authorization: Bearer " + key
                                                                       : "x-api-key: " + key);
    }
    for (const auto& [name, value] : profile.headers) req.headers.push_back(name + ": " + value);

    vesk::log::debug(kTarget, "model request",
                     {{"profile", profile.id},
                      {"wire", agent_provider_config::wire_style_name(profile.wire)},
                      {"attempt", attempt},
                      {"bytes", body.size()}});
    // Every attempt gets the same absolute deadline, so a later one has only what earlier attempts
    // and waits left over.
    auto reply = http::post(req, deadline);
    if (!reply) return transport_error(reply.error());
    long status = reply->status;
    vesk::log::debug(kTarget, "model response", {{"status", status}, {"bytes", reply->body.size()}});
    // Clamped before it is used as the error's status, so a value outside 0 to 999 can't wrap in
    // the cast to 16 bits.
    auto code = static_cast<uint16_t>(std::clamp<long>(status, 0, 999));

    if (status >= 200 && status < 300) {
      // A service echoing the key into its answer must not carry it into
      // the log, the document or the room.
      redact_key(reply->body, prepared);
      return decode(profile.wire, reply->body);
    }
    if (status >= 300 && status < 400)
      return ClientError(
          ClientErrorKind::Redirect,
          fmt::format("the model service answered with a redirect (HTTP {}), which is not followed", status), code);
    if (!overloaded(status)) {
      auto token = error_token(reply->body);
      return ClientError(ClientErrorKind::Http,
                         token ? fmt::format("the model service answered HTTP {} ({})", status, *token)
                               : fmt::format("the model service answered HTTP {}", status),
                         code);
    }

    // Overloaded: wait and ask again, if the wait and another try fit in the time left.
    if (attempt >= kMaxAttempts)
      return ClientError(ClientErrorKind::Overloaded,
                         fmt::format("the model service stayed busy (HTTP {}) after {} attempts", status, attempt),
                         code);
    // The longer wait wins: with a backoff of 2000 ms and a service asking for 5 seconds, it is
    // 5000 ms.
    uint64_t wait_ms = std::max(backoff_ms, reply->retry_after_seconds * 1000);
    vesk::Duration left = vesk::remaining(deadline, vesk::clock().now());
    // More than a millisecond must remain after the wait: with 5001 ms left, a wait of 5000 is
    // given up at once instead of slept through for nothing.
    if (vesk::millis(wait_ms) + vesk::millis(1) >= left)
      return ClientError(ClientErrorKind::Overloaded,
                         fmt::format("the model service stayed busy (HTTP {}) for the time there was", status), code);
    vesk::log::info(kTarget, "the model service is busy; asking again",
                    {{"status", status}, {"attempt", attempt}, {"wait_ms", wait_ms}});
    vesk::clock().sleep(vesk::millis(wait_ms));
    // Doubles the backoff itself, not the wait just used, so a long wait asked for by the service
    // doesn't lengthen later ones.
    backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
  }
}

}  // namespace

}  // namespace vesk_model_gateway
