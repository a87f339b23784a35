/*
 * Finds the JSON file that lists the model providers, checks it and turns it into a
 * ProviderConfig. load() takes the path from config_path(), load_file() fetches the bytes through
 * read_small_file(), and parse() runs the record reader over a ConfigFile, whose nested values go
 * through the field readers and json_read overloads here. Failures travel upward as error values;
 * load() alone turns them into a log line and an empty configuration. The set of failures already
 * reported, in report_unloaded(), is shared by all threads and lasts as long as the process.
 */
#include "runtime/model/provider_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "runtime/base/json_record.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"

namespace agent_provider_config {

namespace {

using vesk::Error;
using vesk::Result;
using vesk::Status;
using vesk::json::Reader;
using vesk::json::Token;

constexpr std::string_view kTarget = "agent_provider_config";
// 1,048,576 bytes. A file of exactly this size is still read; one byte more is refused.
constexpr size_t kMaxConfigBytes = 1 << 20;

// A short array reports the first field it lacks; a missing field does not
// name its record.
constexpr vesk::json::RecordTexts kRecordTexts{.short_array = vesk::json::ShortArray::FirstMissing};

// Counts and codes: integers from 0 to the type's largest.
template <class U, const char* Name>
Status read_count(Reader& r, U& out) {
  // The upper bound comes from U, so the cast below cannot cut anything off: for uint16_t, 65535
  // is taken and 65536 is an error.
  VESK_ASSIGN_OR_RETURN(int64_t v, r.read_int_in(0, std::numeric_limits<U>::max(), Name));
  out = static_cast<U>(v);
  return vesk::ok();
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char kU8[] = "u8";
constexpr char kU16[] = "u16";
constexpr char kU32[] = "u32";

// Accepts `_KEY1` but not `1KEY` or `MY-KEY`. The casts matter: isalpha and isalnum are undefined
// for negative values, which a plain char can hold for bytes from 0x80 up.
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
  // Compared as whole names, so `content-type` is refused while `x-content-type` passes. The
  // argument must already be in lower case, since both lists are.
  static const char* const kExact[] = {"host",       "content-length", "content-type", "transfer-encoding",
                                       "connection", "expect",         "cookie",       "proxy-authorization"};
  for (const char* e : kExact)
    if (lower == e) return true;
  // Matched anywhere in the name: `x-api-key` is caught by `key` and `authorization` by `auth`. A
  // harmless name such as `x-keyboard` is refused too.
  static const char* const kParts[] = {"auth", "key", "token", "secret", "password", "cookie"};
  for (const char* p : kParts)
    if (lower.find(p) != std::string_view::npos) return true;
  return false;
}

// Where the key is: exactly one of the two.
struct KeyPlace {
  // Both members are optional so that json_read for KeyReference can tell which were given and
  // insist on one.
  std::optional<std::string> env;
  std::optional<std::string> file;
};
VESK_JSON_FIELDS(KeyPlace, "KeyReference", "struct KeyReference", kRecordTexts, VESK_READ_FIELD(KeyPlace, env, Default),
                 VESK_READ_FIELD(KeyPlace, file, Default))

Status read_headers(Reader& r, std::vector<std::pair<std::string, std::string>>& out) {
  // Peeking leaves the value unread, so a wrong type is reported in terms of this member before
  // anything is consumed.
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Object) return r.invalid_type("a map of header names to values");
  VESK_TRY(r.begin_object());
  while (true) {
    VESK_ASSIGN_OR_RETURN(auto name, r.next_key());
    if (!name) break;
    if (name->empty() || name->size() > 64 || !std::all_of(name->begin(), name->end(), is_token_char))
      return r.error("a header name is not a valid token");
    // The lower-case copy serves the check only; the name is stored as the file spells it.
    std::string lower = vesk::text::ascii_lower(*name);
    if (refused_header(lower))
      return r.error(fmt::format("header `{}` is refused here: credentials are held by reference under `key`", *name));
    VESK_ASSIGN_OR_RETURN(Token vt, r.peek());
    if (vt != Token::String) return r.error(fmt::format("header `{}` must have a text value", *name));
    VESK_ASSIGN_OR_RETURN(std::string value, r.read_string());
    // A carriage return or line feed in a value could end the header line and begin another. Tab
    // is refused as well. Without the cast, bytes from 0x80 up would be negative where char is
    // signed and would count as control characters.
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return r.error(fmt::format("header `{}` has a control character in its value", *name));
    out.emplace_back(std::move(*name), std::move(value));
  }
  return vesk::ok();
}

// `absent` is set when there is no file at the path (nor, perhaps, its
// directory), as opposed to one that is there and cannot be read.
Result<std::string> read_small_file(const std::string& path, bool* absent = nullptr) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come;
  // whatever is not a regular file is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno. `absent` is written on this path
    // alone, so the caller must set it to false first.
    int e = errno;
    if (absent) *absent = e == ENOENT;
    return Error(std::strerror(e));
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file that is checked is the file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Error(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file");
  }
  // Turns away a large file before any of it is read.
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
    // Checked again because the file may have grown since fstat. At most one buffer beyond the
    // limit is held before giving up.
    if (data.size() > kMaxConfigBytes) {
      ::close(fd);
      return Error("larger than 1 MiB");
    }
  }
  ::close(fd);
  return data;
}

// The result is the trimmed label: `  Home ` becomes `Home`, and a label of spaces gives the id.
std::string trimmed_or(const std::string& label, const std::string& id) {
  std::string_view t = vesk::text::trim(label);
  return t.empty() ? id : std::string(t);
}

// A failure is a warning the first time it is seen for a path, then debug:
// the photos catalogue loads the configuration once per listed photograph.
// A quiet one is debug and leaves the warning to a later load that wants it.
void report_unloaded(const std::string& path, const Error& error, bool quiet) {
  // The mutex guards `seen`, and is released before the event is logged. The key joins path and
  // error text, so a new error for the same path warns again, while the same error repeated does
  // not.
  static std::mutex mu;
  static std::set<std::string> seen;
  bool first = false;
  // A quiet failure is not put in the set; otherwise it would use up the warning of a later load.
  if (!quiet) {
    std::lock_guard lock(mu);
    first = seen.insert(path + '\n' + error.display()).second;
  }
  auto level = first ? vesk::log::Level::Warn : vesk::log::Level::Debug;
  vesk::log::event(level, kTarget, "provider configuration not loaded; no model is configured",
                   {{"path", path}, {"error", error.display()}});
}

}  // namespace

// ---- reading, over the record toolkit ----

VESK_JSON_RECORD_HOOKS(WireStyle)
VESK_JSON_RECORD_HOOKS(KeyReference)
VESK_JSON_RECORD_HOOKS(ModelDescriptor)
VESK_JSON_RECORD_HOOKS(ProviderProfile)

namespace {

// In the order of WireStyle's enumerators: read_unit_enum is given just this list and the enum to
// fill, so position ties a name to its value. wire_style_name() spells the same names again.
constexpr std::string_view kWireNames[] = {"messages", "chat-completions"};
constexpr vesk::json::EnumTexts kWireTexts{
    .not_enum = [](Reader& r, std::string_view) { return r.invalid_type("a wire style"); },
    .unknown =
        [](Reader& r, std::string_view name, std::span<const std::string_view>) {
          // The accepted names are written out by hand here, so a new wire style has to be added
          // to this text too.
          return r.error(fmt::format("unknown variant {}, expected `messages` or `chat-completions`",
                                     vesk::text::debug_quote(name)));
        },
    .names_only = true,
};

}  // namespace

Status json_read(Reader& r, WireStyle& out) {
  return vesk::json::read_unit_enum(r, kWireTexts, "a wire style", kWireNames, out);
}

// The key member. A string here is most likely a key pasted into the file: it
// is refused without being repeated in the error, which is logged.
Status json_read(Reader& r, KeyReference& out) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    return r.error(
        "the key is written into the file; name where it is instead, as {\"env\": NAME} or {\"file\": PATH}");
  }
  if (t != Token::Object) return r.error("the key must be an object such as {\"env\": NAME}");
  // The record is read into a KeyPlace first, and `out` is assigned once every check has passed.
  KeyPlace place;
  VESK_TRY(vesk::json::read_record(r, place));
  // Equal means both or neither: `{}` and an object with both members each fail here.
  if (place.env.has_value() == place.file.has_value())
    return r.error("the key must name exactly one of `env` and `file`");
  if (place.env) {
    // Like the other messages of this function, this one leaves out the value it refuses, which
    // might be a misplaced key.
    if (!valid_env_name(*place.env)) return r.error("the key's `env` is not an environment variable name");
    out = KeyReference{KeyReference::Source::Env, std::move(*place.env)};
  } else {
    const std::string& file = *place.file;
    // A relative path would depend on the working directory. A NUL would end the path early once
    // it is used as a C string, so another file than the one named could be opened.
    if (file.empty() || file[0] != '/' || file.find('\0') != std::string::npos)
      return r.error("the key's `file` must be an absolute path");
    out = KeyReference{KeyReference::Source::File, std::move(*place.file)};
  }
  return vesk::ok();
}

// `id` is the one Required member. The read_count arguments stand in parentheses because the
// preprocessor would otherwise split them at the comma between the template arguments. Each limit
// follows the field's type, so `requests_per_minute` goes up to 65535 and `capabilities` up to
// 255.
VESK_JSON_FIELDS(ModelDescriptor, "ModelDescriptor", "struct ModelDescriptor", kRecordTexts,
                 VESK_READ_FIELD(ModelDescriptor, id, Required), VESK_READ_FIELD(ModelDescriptor, label, Default),
                 VESK_READ_FIELD(ModelDescriptor, digest, Default),
                 VESK_FIELD_READ_WITH(ModelDescriptor, context_tokens, Default, (&read_count<uint32_t, kU32>)),
                 VESK_FIELD_READ_WITH(ModelDescriptor, max_output_tokens, Default, (&read_count<uint32_t, kU32>)),
                 VESK_FIELD_READ_WITH(ModelDescriptor, requests_per_minute, Default, (&read_count<uint16_t, kU16>)),
                 VESK_FIELD_READ_WITH(ModelDescriptor, capabilities, Default, (&read_count<uint8_t, kU8>)),
                 VESK_READ_FIELD(ModelDescriptor, verified, Default))
VESK_JSON_FIELDS(ProviderProfile, "ProviderProfile", "struct ProviderProfile", kRecordTexts,
                 VESK_READ_FIELD(ProviderProfile, id, Required), VESK_READ_FIELD(ProviderProfile, label, Default),
                 VESK_READ_FIELD(ProviderProfile, endpoint, Required), VESK_READ_FIELD(ProviderProfile, wire, Required),
                 VESK_READ_FIELD(ProviderProfile, key, Default),
                 VESK_FIELD_READ_WITH(ProviderProfile, headers, Default, &read_headers),
                 VESK_READ_FIELD(ProviderProfile, models, Default),
                 VESK_READ_FIELD(ProviderProfile, selected_model, Default),
                 VESK_READ_FIELD(ProviderProfile, action_discovery, Default),
                 VESK_READ_FIELD(ProviderProfile, user_installed, Default),
                 VESK_FIELD_READ_WITH(ProviderProfile, state, Default, (&read_count<uint8_t, kU8>)))

Status json_read(Reader& r, ModelDescriptor& out) { return vesk::json::read_record(r, out); }
Status json_read(Reader& r, ProviderProfile& out) { return vesk::json::read_record(r, out); }

namespace {

// The file as written: the configuration's members, with its version.
struct ConfigFile {
  // The initial value lets a file without a version count as version 1.
  uint8_t version = 1;
  std::optional<std::string> active_profile;
  std::vector<ProviderProfile> profiles;
};
// Registered under the public type's name, ProviderConfig, not that of this helper.
VESK_JSON_FIELDS(ConfigFile, "ProviderConfig", "struct ProviderConfig", kRecordTexts,
                 VESK_FIELD_READ_WITH(ConfigFile, version, Default, (&read_count<uint8_t, kU8>)),
                 VESK_READ_FIELD(ConfigFile, active_profile, Default), VESK_READ_FIELD(ConfigFile, profiles, Default))

}  // namespace

std::string_view wire_style_name(WireStyle style) {
  return style == WireStyle::ChatCompletions ? "chat-completions" : "messages";
}

std::string ModelDescriptor::display_label() const { return trimmed_or(label, id); }
std::string ProviderProfile::display_label() const { return trimmed_or(label, id); }

// The whole text is read before the version is looked at, so a file of another version whose
// members do not fit reports the misfit, not the version. Version 2 fails at the check below,
// while 300 already fails in read_count. Whether `active` names a listed profile is not checked;
// active_profile() then finds none.
Result<ProviderConfig> ProviderConfig::parse(std::string_view text) {
  Reader r(text);
  ConfigFile file;
  VESK_TRY(vesk::json::read_record(r, file));
  VESK_TRY(r.finish());
  if (file.version != 1) return Error(fmt::format("unsupported configuration version {}", file.version));
  ProviderConfig c;
  c.active = std::move(file.active_profile);
  c.profiles = std::move(file.profiles);
  return c;
}

namespace {

// Both kinds of failure get the path as context. A parse error leaves `absent` untouched, since
// read_small_file() is the one that sets it.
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
    // Having no directory counts as absence, so IfAbsent::Quiet applies here without looking at
    // `absent`.
    report_unloaded("", Error("no configuration directory: neither XDG_CONFIG_HOME nor HOME is set"), quiet_if_absent);
    return {};
  }
  bool absent = false;
  auto config = load_file(*path, &absent);
  if (!config) {
    // Both conditions are needed: with IfAbsent::Quiet, a file that exists but denies permission
    // leaves `absent` false and still gets its warning.
    report_unloaded(*path, config.error(), quiet_if_absent && absent);
    return {};
  }
  return std::move(config).value();
}

// The result is a copy, so it stays valid when the configuration is changed or destroyed. An
// `active` id that matches no profile gives the same empty result as no `active` at all.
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
  // Taken as given, even when relative. An empty value counts as unset.
  const char* over = std::getenv(kConfigPathVariable);
  if (over && *over) return std::string(over);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over, not an error: with XDG_CONFIG_HOME=conf and HOME=/home/u the
  // result is /home/u/.config/vesk/providers.json.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vesk/providers.json";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/vesk/providers.json";
  return std::nullopt;
}

}  // namespace agent_provider_config
