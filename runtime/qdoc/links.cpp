/*
 * Decides whether a string may be used as a link target, by scanning it without decoding or
 * normalising anything. The entry point at the end refuses bad whitespace and length, settles "#"
 * targets on its own, then splits the rest at the first colon and hands what follows the scheme to
 * the https or mailto check. The https check cuts the authority into user info, host and port, and
 * each piece must pass its own character test.
 */
#include "runtime/qdoc/links.hpp"

#include <string>

#include "runtime/base/text.hpp"

namespace qdoc::links {
namespace {

bool is_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Fewer than three characters means nothing stands between the brackets, as in "[]".
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      bool ok = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (char c : host) {
    // Characters a host cannot hold, and "%": an encoded host is not plain.
    if (std::string_view(" #%/:<>?@[]^|\"").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool safe_https(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // Without a "/", "?" or "#" the search returns npos and substr takes the whole remainder as the
  // authority.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!userinfo.empty() && userinfo != ":") return false;  // a user name or a password
    host_port = authority.substr(at + 1);
  }
  std::string_view host = host_port;
  // A bracketed host holds colons itself, so its port is looked for only after the "]":
  // "[::1]:8443" gives host "[::1]" and port "8443".
  if (!host_port.empty() && host_port.front() == '[') {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    host = host_port.substr(0, close + 1);
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !valid_port(after.substr(1)))) return false;
  } else if (size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    if (!valid_port(host_port.substr(colon + 1))) return false;
  }
  return valid_host(host);
}

bool safe_mailto(std::string_view rest) {
  if (rest.substr(0, 2) == "//") return false;
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  size_t at = path.find('@');
  return at != std::string_view::npos && at != 0 && at + 1 != path.size();
}

}  // namespace

bool is_safe_link_target(std::string_view target) {
  if (target.empty()) return false;
  if (vesk::text::trim(target).size() != target.size()) return false;
  if (vesk::text::char_count(target) > 2048) return false;
  if (target.front() == '#') return is_name(target.substr(1));
  for (char c : target) {
    // Bytes of multi-byte UTF-8 characters are negative where char is signed and would count as
    // control characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') return false;
  }
  size_t colon = target.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = target.substr(0, colon);
  if (!valid_scheme(scheme)) return false;
  std::string lower = vesk::text::ascii_lower(scheme);
  std::string_view rest = target.substr(colon + 1);
  if (lower == "https") return safe_https(rest);
  if (lower == "mailto") return safe_mailto(rest);
  return false;
}

}  // namespace qdoc::links
