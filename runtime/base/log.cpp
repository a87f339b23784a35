/*
 * Turns a log call into one time-stamped line and gives it to a replaceable writer or to standard
 * error, provided the filter admits its level and target. One process-wide state holds the
 * directives, the writer and the mutex that guards both. An event takes that mutex twice, once in
 * the filter check and once to copy the writer, and does its formatting and writing with it
 * released. Records of spdlog's default logger join the same path through a sink that init
 * installs.
 */
#include "runtime/base/log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "runtime/base/text.hpp"

namespace vesk::log {

namespace {

// A larger level admits more: 3 (info) lets error and warn through and stops debug.
struct Directive {
  std::string target;  // empty: the default level
  int level = 0;       // 0 = off
};

struct State {
  std::mutex mu;
  std::vector<Directive> directives{{"", static_cast<int>(Level::Info)}};
  std::function<void(std::string_view)> writer;
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
};

// Built on first use, so a log call made during another file's static initialisation still finds
// it ready.
State& state() {
  static State s;
  return s;
}

// No value means the word is not a level, which parse_directives takes as the cue to try it as a
// target.
std::optional<int> parse_level(std::string_view s) {
  std::string l = text::ascii_lower(s);
  if (l == "off") return 0;
  if (l == "error") return static_cast<int>(Level::Error);
  if (l == "warn") return static_cast<int>(Level::Warn);
  if (l == "info") return static_cast<int>(Level::Info);
  if (l == "debug") return static_cast<int>(Level::Debug);
  if (l == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
  return true;
}

// Empty parts are skipped, so ",info," reads as "info", but a string with nothing else in it gives
// no value. One bad part rejects the whole list. "info,a::b=debug" yields {"", 3} and {"a::b", 4}.
std::optional<std::vector<Directive>> parse_directives(std::string_view s) {
  std::vector<Directive> out;
  bool any = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view part = text::trim(s.substr(0, comma));
    if (!part.empty()) {
      any = true;
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          out.push_back({"", *level});
        } else if (valid_target(part)) {
          // A target named without a level gets everything down to trace.
          out.push_back({std::string(part), static_cast<int>(Level::Trace)});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = text::trim(part.substr(0, eq));
        auto level = parse_level(text::trim(part.substr(eq + 1)));
        // "=debug" is refused here, because an empty target is reserved for bare levels.
        if (!level || !valid_target(target)) return std::nullopt;
        out.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return out;
}

// A prefix counts only when it ends at a "::" boundary: "a::net" matches "a::net" and
// "a::net::tcp" but not "a::network".
bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  // Seconds and fraction come from the same clock reading, so they cannot disagree; the remainder
  // keeps just the part below one second.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// Records of the plain logging interface go through the same filter and format.
class BridgeSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = Level::Info;
    switch (msg.level) {
      case spdlog::level::trace: level = Level::Trace; break;
      case spdlog::level::debug: level = Level::Debug; break;
      case spdlog::level::info: level = Level::Info; break;
      case spdlog::level::warn: level = Level::Warn; break;
      // spdlog's critical level has no counterpart here and is written as an error.
      default: level = Level::Error; break;
    }
    std::string target = msg.logger_name.size() ? std::string(msg.logger_name.data(), msg.logger_name.size()) : "log";
    // The base sink holds its own mutex during this call, so a writer must not log through
    // spdlog's default logger in turn.
    event(level, target, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

}  // namespace

Field::Field(std::string_view name, std::string_view value) : name_(name), rendered_(text::escape_controls(value)) {}
Field::Field(std::string_view name, bool value) : name_(name), rendered_(value ? "true" : "false") {}
Field::Field(std::string_view name, double value) : name_(name), rendered_(fmt::format("{}", value)) {}

Field Field::dbg(std::string_view name, std::string_view text) { return raw(name, text::debug_quote(text)); }
Field Field::dbg(std::string_view name, const std::optional<std::string>& text) {
  return raw(name, text::debug_optional(text));
}
Field Field::raw(std::string_view name, std::string rendered) {
  Field f;
  f.name_ = name;
  // Escaping text from dbg a second time changes nothing, since its control characters are already
  // printable escapes.
  f.rendered_ = text::escape_controls(rendered);
  return f;
}

bool set_filter(std::string_view directives) {
  auto parsed = parse_directives(directives);
  if (!parsed) return false;
  std::lock_guard lock(state().mu);
  // Parsing was finished before the lock, so a concurrent enabled sees either the old list or the
  // new one whole.
  state().directives = std::move(*parsed);
  return true;
}

void init() {
  const char* env = std::getenv("VESK_LOG");
  if (!env || !set_filter(env)) set_filter("info");
  auto bridge = std::make_shared<spdlog::logger>("log", std::make_shared<BridgeSink>());
  // Lets every record reach the sink; spdlog's own default of info would drop debug records before
  // the filter saw them.
  bridge->set_level(spdlog::level::trace);
  spdlog::set_default_logger(bridge);
}

// The longest matching target wins, and the later of two equal ones. With
// "info,a=warn,a::net=debug", "a::net::tcp" gets debug, "a::db" warn and "b" info. The lock stays
// held to the end because best points into the shared list.
bool enabled(Level level, std::string_view target) {
  std::lock_guard lock(state().mu);
  const Directive* best = nullptr;
  for (const auto& d : state().directives) {
    if (d.target.empty()) {
      if (!best) best = &d;
      continue;
    }
    if (target_matches(d.target, target) && (!best || best->target.size() <= d.target.size())) best = &d;
  }
  // A bare level applies where no target directive is more specific.
  int allowed = best ? best->level : 0;
  return static_cast<int>(level) <= allowed;
}

std::string format_event(Level level, std::string_view target, std::string_view message, Fields fields) {
  std::string line = fmt::format("{} {}: {}", level_name(level), target, text::escape_controls(message));
  for (const auto& f : fields) {
    line += ' ';
    line += f.name();
    line += '=';
    line += f.rendered();
  }
  return line;
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  if (!enabled(level, target)) return;
  std::string line = timestamp() + " " + format_event(level, target, message, fields);
  // Calling a copy outside the lock lets the writer log or replace itself without deadlock.
  std::function<void(std::string_view)> writer;
  {
    std::lock_guard lock(state().mu);
    writer = state().writer;
  }
  if (writer) {
    writer(line);
    return;
  }
  line += '\n';
  // Line and newline go out in one call, so events from several threads do not mix within a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_writer(std::function<void(std::string_view line)> writer) {
  std::lock_guard lock(state().mu);
  state().writer = std::move(writer);
}

}  // namespace vesk::log
