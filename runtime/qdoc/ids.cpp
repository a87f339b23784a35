/*
 * Mints ids as a random prefix, a dash and a counter, and recovers the prefix from an id by
 * checking its shape. A generator draws its prefix when constructed and again only once its
 * counter reaches the top of its range. Each draw asks the process-wide replaceable source first
 * and falls back to hashing the actor with fresh salt.
 */
#include "runtime/qdoc/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>

#include "runtime/base/text.hpp"

namespace qdoc {
namespace {

std::function<std::string(std::string_view)>& prefix_source() {
  static std::function<std::string(std::string_view)> source;
  return source;
}

void random_bytes(uint8_t* out, size_t n) {
  // RAND_bytes returns 1 only on success; otherwise random_device fills the buffer, one draw per
  // byte.
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  std::random_device rd;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rd());
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

IdGen::IdGen(std::string_view actor_hex) : actor_hex_(actor_hex), prefix_(draw_prefix(actor_hex)) {}

IdGen IdGen::with_prefix(std::string_view actor_hex, std::string prefix) {
  IdGen gen;
  gen.actor_hex_ = std::string(actor_hex);
  gen.prefix_ = std::move(prefix);
  return gen;
}

std::string IdGen::mint() {
  // The largest value is never handed out: it triggers the redraw, so the increment below cannot
  // wrap to 0.
  if (next_ == std::numeric_limits<uint64_t>::max()) {
    prefix_ = draw_prefix(actor_hex_);
    next_ = 1;
  }
  return prefix_ + "-" + std::to_string(next_++);
}

std::string_view IdGen::prefix_of(std::string_view id) {
  // 18 is 16 digits, the dash and at least one character after it. The result points into the
  // caller's id.
  if (id.size() < 18 || id[16] != '-') return {};
  for (size_t i = 0; i < 16; ++i) {
    if (!is_lower_hex(id[i])) return {};
  }
  return id.substr(0, 16);
}

std::string IdGen::draw_prefix(std::string_view actor_hex) {
  if (auto& source = prefix_source()) return source(actor_hex);
  std::array<uint8_t, 16> salt{};
  random_bytes(salt.data(), salt.size());
  std::string input(actor_hex);
  input.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len < 8) {
    // No digest: the random bytes alone are as good a prefix.
    std::copy(salt.begin(), salt.begin() + 8, digest.begin());
  }
  return vesk::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

void IdGen::set_prefix_source_for_testing(std::function<std::string(std::string_view)> source) {
  prefix_source() = std::move(source);
}

}  // namespace qdoc
