#pragma once
// What the fixture readers of vesk-room share: a place in a fixture named as
// its errors name it ("chat.channels[2].name"), and the check that an object
// holds only known members.

#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_room {

struct Path {
  std::string at;
  Path operator[](std::string_view key) const { return Path{at + "." + std::string(key)}; }
  Path operator[](size_t i) const { return Path{at + "[" + std::to_string(i) + "]"}; }
  vesk::Error error(std::string_view what) const { return vesk::Error(at + ": " + std::string(what)); }
};

inline vesk::Status only_keys(const vesk::json::Value& v, const Path& p, std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return p.error("expected an object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = false;
    for (auto k : keys) known = known || it.key() == k;
    if (!known) return p.error("unknown member \"" + it.key() + "\"");
  }
  return vesk::ok();
}

}  // namespace vesk_room
