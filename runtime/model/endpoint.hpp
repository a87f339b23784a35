#pragma once
// Which endpoint URLs the gateway will talk to: https anywhere, plain http
// only to this machine's loopback addresses, never a URL with credentials in
// it. Error texts never repeat the URL (it may hold a key in its query).

#include <string>
#include <string_view>

#include "runtime/base/error.hpp"

namespace vesk_model_gateway {

struct Endpoint {
  std::string url;        // normalised by the URL parser
  bool loopback = false;  // localhost, 127.0.0.0/8 or ::1
};

vesk::Result<Endpoint> check_endpoint(std::string_view text);

}  // namespace vesk_model_gateway
