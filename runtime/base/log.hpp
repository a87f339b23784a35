#pragma once
// Structured logging: events with a level, a target (a module path such as
// vesk_agent::session), a message and named fields, one line each on standard
// error. Which events are written is decided by the filter directives in
// VESK_LOG ("info,vesk_agent::apply=debug"); unset or unparsable means "info".
// Control characters in messages and values are escaped, so an event can
// never spill onto a second line.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk::log {

enum class Level : uint8_t { Error = 1, Warn, Info, Debug, Trace };

// One named field. Text given as is is shown as is (escaped); `dbg` shows a
// text in its quoted debug form.
class Field {
 public:
  Field(std::string_view name, std::string_view value);
  Field(std::string_view name, const std::string& value) : Field(name, std::string_view(value)) {}
  Field(std::string_view name, const char* value) : Field(name, std::string_view(value)) {}
  Field(std::string_view name, bool value);
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Field(std::string_view name, T value) : name_(name), rendered_(std::to_string(value)) {}
  Field(std::string_view name, double value);

  static Field dbg(std::string_view name, std::string_view text);
  static Field dbg(std::string_view name, const std::optional<std::string>& text);
  // A value already written in its final form.
  static Field raw(std::string_view name, std::string rendered);

  std::string_view name() const { return name_; }
  const std::string& rendered() const { return rendered_; }

 private:
  Field() = default;
  std::string name_;
  std::string rendered_;
};

using Fields = std::initializer_list<Field>;

// Installs the filter from VESK_LOG and the standard-error writer; also routes
// records of the plain logging interface (spdlog's default logger) here.
void init();
// Parses directives; false (and no change) when they do not parse.
bool set_filter(std::string_view directives);
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Debug, target, message, fields);
}

// The line of one event as written (without the time stamp), for tests:
// "INFO vesk_agent::session: message a=1 b=\"x\"".
std::string format_event(Level level, std::string_view target, std::string_view message, Fields fields);

// Replaces the writer (tests capture lines); nullptr restores standard error.
void set_writer(std::function<void(std::string_view line)> writer);

}  // namespace vesk::log
