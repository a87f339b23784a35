#pragma once
// Reading a profile's key from where its reference points. The key text lives
// only in a `Secret` for the length of one request; error texts name the
// reference (a variable name or a path), never the key.

#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/model/provider_config.hpp"

namespace vesk_model_gateway {

// Key text that wipes itself and has no printing operator.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  // For building the one request header that carries it.
  const std::string& reveal() const { return text_; }

 private:
  void wipe();
  std::string text_;
};

// Overwrites the text's bytes before it is freed.
void wipe(std::string& text);

// Largest key file read.
inline constexpr size_t kMaxKeyFileBytes = 16 * 1024;

// The key the reference points at: a set, non-empty environment variable, or
// a regular file owned by this user with no group or other permissions at all.
// Surrounding white space is dropped; a key holding any other control or
// non-ASCII character is refused (it would not fit in a header).
vesk::Result<Secret> resolve_key(const agent_provider_config::KeyReference& ref);

}  // namespace vesk_model_gateway
