#pragma once
// One HTTP POST with libcurl, bounded by a deadline on vesk::clock(): TLS
// verified, no redirects followed, http and https only, the response body
// capped. Nothing here logs, and nothing of the request (its headers carry the
// key) goes into an error.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"

namespace vesk_model_gateway::http {

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; wiped after use
  std::string body;
  bool loopback = false;  // no proxy for this machine's own addresses
  size_t max_response_bytes = 4 << 20;
};

struct Response {
  long status = 0;
  std::string body;
  uint64_t retry_after_seconds = 0;  // 0: no Retry-After
};

enum class Failure : uint8_t {
  Timeout,   // the deadline passed
  TooLarge,  // the body outgrew the cap
  Connect,   // nothing answered at the address
  Resolve,   // the host name did not resolve
  Tls,       // the peer's certificate or handshake failed
  Other,
};

struct Error {
  Failure failure = Failure::Other;
  int curl_code = 0;
};

// Connect and total timeouts are what remains until `deadline`, never less
// than 1 ms (libcurl reads 0 as "no limit"). Call only with time remaining.
vesk::Result<Response, Error> post(Request& request, vesk::Instant deadline);

}  // namespace vesk_model_gateway::http
