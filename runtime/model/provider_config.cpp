#include "runtime/model/provider_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "runtime/base/json.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace agent_provider_config {

namespace {

using vesk::Error;
using vesk::Result;
using vesk::Status;
using vesk::json::Field;
using vesk::json::Reader;
using vesk::json::Token;

constexpr std::string_view kTarget = "agent_provider_config";
constexpr size_t kMaxConfigBytes = 1 << 20;

std::function<Status(Reader&)> into_int(auto& out, int64_t hi, std::string_view expected) {
  return [&out, hi, expected](Reader& r) -> Status {
    VESK_ASSIGN_OR_RETURN(int64_t v, r.read_int_in(0, hi, expected));
    out = static_cast<std::remove_reference_t<decltype(out)>>(v);
    return vesk::ok();
  };
}

bool valid_env_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Header names that carry credentials or that the gateway sets itself.
bool refused_header(std::string_view lower) {
  static const char* const kExact[] = {"host",       "content-length", "content-type", "transfer-encoding",
                                       "connection", "expect",         "cookie",       "proxy-authorization"};
  for (const char* e : kExact)
    if (lower == e) return true;
  static const char* const kParts[] = {"auth", "key", "token", "secret", "password", "cookie"};
  for (const char* p : kParts)
    if (lower.find(p) != std::string_view::npos) return true;
  return false;
}

// The key member. A string here is most likely a key pasted into the file: it
// is refused without being repeated in the error, which is logged.
Status read_key(Reader& r, std::optional<KeyReference>& out) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::Null) {
    out.reset();
    return r.read_null();
  }
  if (t == Token::String) {
    return r.error(
        "the key is written into the file; name where it is instead, as {\"env\": NAME} or {\"file\": PATH}");
  }
  if (t != Token::Object) return r.error("the key must be an object such as {\"env\": NAME}");
  std::optional<std::string> env, file;
  Field fields[] = {
      {"env", vesk::json::into(env), [] {}},
      {"file", vesk::json::into(file), [] {}},
  };
  VESK_TRY(vesk::json::read_record(r, "struct KeyReference", fields));
  if (env.has_value() == file.has_value()) return r.error("the key must name exactly one of `env` and `file`");
  if (env) {
    if (!valid_env_name(*env)) return r.error("the key's `env` is not an environment variable name");
    out = KeyReference{KeyReference::Source::Env, std::move(*env)};
  } else {
    if (file->empty() || (*file)[0] != '/' || file->find('\0') != std::string::npos)
      return r.error("the key's `file` must be an absolute path");
    out = KeyReference{KeyReference::Source::File, std::move(*file)};
  }
  return vesk::ok();
}

Status read_wire(Reader& r, WireStyle& out) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::String) return r.invalid_type("a wire style");
  VESK_ASSIGN_OR_RETURN(std::string s, r.read_string());
  if (s == "messages") {
    out = WireStyle::Messages;
  } else if (s == "chat-completions") {
    out = WireStyle::ChatCompletions;
  } else {
    return r.error(
        fmt::format("unknown variant {}, expected `messages` or `chat-completions`", vesk::text::debug_quote(s)));
  }
  return vesk::ok();
}

Status read_headers(Reader& r, std::vector<std::pair<std::string, std::string>>& out) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Object) return r.invalid_type("a map of header names to values");
  VESK_TRY(r.begin_object());
  while (true) {
    VESK_ASSIGN_OR_RETURN(auto name, r.next_key());
    if (!name) break;
    if (name->empty() || name->size() > 64 || !std::all_of(name->begin(), name->end(), is_token_char))
      return r.error("a header name is not a valid token");
    std::string lower = vesk::text::ascii_lower(*name);
    if (refused_header(lower))
      return r.error(fmt::format("header `{}` is refused here: credentials are held by reference under `key`", *name));
    VESK_ASSIGN_OR_RETURN(Token vt, r.peek());
    if (vt != Token::String) return r.error(fmt::format("header `{}` must have a text value", *name));
    VESK_ASSIGN_OR_RETURN(std::string value, r.read_string());
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return r.error(fmt::format("header `{}` has a control character in its value", *name));
    out.emplace_back(std::move(*name), std::move(value));
  }
  return vesk::ok();
}

template <class T>
Status read_list(Reader& r, std::vector<T>& out, Result<T> (*read_one)(Reader&)) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Array) return r.invalid_type("a sequence");
  VESK_TRY(r.begin_array());
  while (true) {
    VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) break;
    VESK_ASSIGN_OR_RETURN(T item, read_one(r));
    out.push_back(std::move(item));
  }
  return vesk::ok();
}

Result<ModelDescriptor> read_model(Reader& r) {
  ModelDescriptor m;
  Field fields[] = {
      {"id", vesk::json::into(m.id)},
      {"label", vesk::json::into(m.label), [] {}},
      {"digest", vesk::json::into(m.digest), [] {}},
      {"context_tokens", into_int(m.context_tokens, UINT32_MAX, "u32"), [] {}},
      {"max_output_tokens", into_int(m.max_output_tokens, UINT32_MAX, "u32"), [] {}},
      {"requests_per_minute", into_int(m.requests_per_minute, UINT16_MAX, "u16"), [] {}},
      {"capabilities", into_int(m.capabilities, UINT8_MAX, "u8"), [] {}},
      {"verified", vesk::json::into(m.verified), [] {}},
  };
  VESK_TRY(vesk::json::read_record(r, "struct ModelDescriptor", fields));
  return m;
}

Result<ProviderProfile> read_profile(Reader& r) {
  ProviderProfile p;
  Field fields[] = {
      {"id", vesk::json::into(p.id)},
      {"label", vesk::json::into(p.label), [] {}},
      {"endpoint", vesk::json::into(p.endpoint)},
      {"wire", [&p](Reader& rr) { return read_wire(rr, p.wire); }},
      {"key", [&p](Reader& rr) { return read_key(rr, p.key); }, [] {}},
      {"headers", [&p](Reader& rr) { return read_headers(rr, p.headers); }, [] {}},
      {"models", [&p](Reader& rr) { return read_list(rr, p.models, &read_model); }, [] {}},
      {"selected_model", vesk::json::into(p.selected_model), [] {}},
      {"action_discovery", vesk::json::into(p.action_discovery), [] {}},
      {"user_installed", vesk::json::into(p.user_installed), [] {}},
      {"state", into_int(p.state, UINT8_MAX, "u8"), [] {}},
  };
  VESK_TRY(vesk::json::read_record(r, "struct ProviderProfile", fields));
  return p;
}

// `absent` is set when there is no file at the path (nor, perhaps, its
// directory), as opposed to one that is there and cannot be read.
Result<std::string> read_small_file(const std::string& path, bool* absent = nullptr) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come;
  // whatever is not a regular file is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (absent) *absent = e == ENOENT;
    return Error(std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Error(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxConfigBytes) {
    ::close(fd);
    return Error("larger than 1 MiB");
  }
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error(std::strerror(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxConfigBytes) {
      ::close(fd);
      return Error("larger than 1 MiB");
    }
  }
  ::close(fd);
  return data;
}

std::string trimmed_or(const std::string& label, const std::string& id) {
  std::string_view t = vesk::text::trim(label);
  return t.empty() ? id : std::string(t);
}

// A failure is a warning the first time it is seen for a path, then debug:
// the photos catalogue loads the configuration once per listed photograph.
// A quiet one is debug and leaves the warning to a later load that wants it.
void report_unloaded(const std::string& path, const Error& error, bool quiet) {
  static std::mutex mu;
  static std::set<std::string> seen;
  bool first = false;
  if (!quiet) {
    std::lock_guard lock(mu);
    first = seen.insert(path + '\n' + error.display()).second;
  }
  auto level = first ? vesk::log::Level::Warn : vesk::log::Level::Debug;
  vesk::log::event(level, kTarget, "provider configuration not loaded; no model is configured",
                   {{"path", path}, {"error", error.display()}});
}

}  // namespace

std::string_view wire_style_name(WireStyle style) {
  return style == WireStyle::ChatCompletions ? "chat-completions" : "messages";
}

std::string ModelDescriptor::display_label() const { return trimmed_or(label, id); }
std::string ProviderProfile::display_label() const { return trimmed_or(label, id); }

Result<ProviderConfig> ProviderConfig::parse(std::string_view text) {
  ProviderConfig c;
  uint8_t version = 1;
  Reader r(text);
  Field fields[] = {
      {"version", into_int(version, UINT8_MAX, "u8"), [] {}},
      {"active_profile", vesk::json::into(c.active), [] {}},
      {"profiles", [&c](Reader& rr) { return read_list(rr, c.profiles, &read_profile); }, [] {}},
  };
  VESK_TRY(vesk::json::read_record(r, "struct ProviderConfig", fields));
  VESK_TRY(r.finish());
  if (version != 1) return Error(fmt::format("unsupported configuration version {}", version));
  return c;
}

namespace {

Result<ProviderConfig> load_file(const std::string& path, bool* absent) {
  auto text = read_small_file(path, absent);
  if (!text) return std::move(text).error().context(fmt::format("reading {}", path));
  return vesk::with_context(ProviderConfig::parse(*text), fmt::format("reading {}", path));
}

}  // namespace

Result<ProviderConfig> ProviderConfig::load_from(const std::string& path) { return load_file(path, nullptr); }

ProviderConfig ProviderConfig::load(IfAbsent if_absent) {
  const bool quiet_if_absent = if_absent == IfAbsent::Quiet;
  auto path = config_path();
  if (!path) {
    report_unloaded("", Error("no configuration directory: neither XDG_CONFIG_HOME nor HOME is set"), quiet_if_absent);
    return {};
  }
  bool absent = false;
  auto config = load_file(*path, &absent);
  if (!config) {
    report_unloaded(*path, config.error(), quiet_if_absent && absent);
    return {};
  }
  return std::move(config).value();
}

std::optional<ProviderProfile> ProviderConfig::active_profile() const {
  if (!active) return std::nullopt;
  return find_profile(*active);
}

std::optional<ProviderProfile> ProviderConfig::find_profile(std::string_view id) const {
  for (const auto& p : profiles)
    if (p.id == id) return p;
  return std::nullopt;
}

std::optional<std::string> config_path() {
  const char* over = std::getenv(kConfigPathVariable);
  if (over && *over) return std::string(over);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vesk/providers.json";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/vesk/providers.json";
  return std::nullopt;
}

}  // namespace agent_provider_config
