#pragma once
// Internal to the chat adapter: how its records are read from the strict
// pull reader, built as JSON values for the compact writer, and shown as
// debug text. Each record is described once by a table of its fields in
// declaration order (Fields<S>); the overloads below are declared together so
// the list and optional templates find every element type.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "apps/chat/field_types.hpp"
#include "apps/chat/work_record.hpp"
#include "runtime/base/json.hpp"

namespace chat {

using vesk::Result;
using vesk::Status;
using JsonReader = vesk::json::Reader;
using JsonToken = vesk::json::Token;
using JsonValue = vesk::json::Value;

// ---- values ----
Status json_read(JsonReader& r, std::string& out);
Status json_read(JsonReader& r, int64_t& out);
Status json_read(JsonReader& r, uint64_t& out);
Status json_read(JsonReader& r, uint32_t& out);
Status json_read(JsonReader& r, bool& out);
Status json_read(JsonReader& r, ChannelKind& out);
Status json_read(JsonReader& r, SpanUnit& out);
Status json_read(JsonReader& r, Span& out);
Status json_read(JsonReader& r, ResourceRef& out);
Status json_read(JsonReader& r, Mention& out);
Status json_read(JsonReader& r, Attachment& out);
Status json_read(JsonReader& r, AgentWorkState& out);
Status json_read(JsonReader& r, ReasoningRoute& out);
Status json_read(JsonReader& r, AgentReasoning& out);
Status json_read(JsonReader& r, AgentStepOutcome& out);
Status json_read(JsonReader& r, AgentStep& out);
Status json_read(JsonReader& r, AgentWork& out);
Status json_read(JsonReader& r, StoredAgentTransition& out);

JsonValue json_value(const std::string& v);
JsonValue json_value(int64_t v);
JsonValue json_value(uint64_t v);
JsonValue json_value(uint32_t v);
JsonValue json_value(bool v);
JsonValue json_value(ChannelKind v);
JsonValue json_value(SpanUnit v);
JsonValue json_value(const Span& v);
JsonValue json_value(const ResourceRef& v);
JsonValue json_value(const Mention& v);
JsonValue json_value(const Attachment& v);
JsonValue json_value(const AgentWorkState& v);
JsonValue json_value(ReasoningRoute v);
JsonValue json_value(const AgentReasoning& v);
JsonValue json_value(const AgentStepOutcome& v);
JsonValue json_value(const AgentStep& v);
JsonValue json_value(const AgentWork& v);
JsonValue json_value(const StoredAgentTransition& v);

void debug_show(std::string& out, const std::string& v);
void debug_show(std::string& out, int64_t v);
void debug_show(std::string& out, uint64_t v);
void debug_show(std::string& out, uint32_t v);
void debug_show(std::string& out, bool v);
void debug_show(std::string& out, ChannelKind v);
void debug_show(std::string& out, SpanUnit v);
void debug_show(std::string& out, const Span& v);
void debug_show(std::string& out, const ResourceRef& v);
void debug_show(std::string& out, const Mention& v);
void debug_show(std::string& out, const Attachment& v);
void debug_show(std::string& out, const AgentWorkState& v);
void debug_show(std::string& out, ReasoningRoute v);
void debug_show(std::string& out, const AgentReasoning& v);
void debug_show(std::string& out, const AgentStepOutcome& v);
void debug_show(std::string& out, const AgentStep& v);
void debug_show(std::string& out, const AgentWork& v);
void debug_show(std::string& out, const StoredAgentTransition& v);

// A list: a JSON array (null is not an empty list).
template <class T>
Status json_read(JsonReader& r, std::vector<T>& out) {
  VESK_TRY(r.begin_array());
  out.clear();
  while (true) {
    VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) return vesk::ok();
    T item{};
    VESK_TRY(json_read(r, item));
    out.push_back(std::move(item));
  }
}

// An optional: null is absent.
template <class T>
Status json_read(JsonReader& r, std::optional<T>& out) {
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t == JsonToken::Null) {
    out.reset();
    return r.read_null();
  }
  T value{};
  VESK_TRY(json_read(r, value));
  out = std::move(value);
  return vesk::ok();
}

template <class T>
JsonValue json_value(const std::vector<T>& v) {
  JsonValue arr = JsonValue::array();
  for (const auto& item : v) arr.push_back(json_value(item));
  return arr;
}

template <class T>
JsonValue json_value(const std::optional<T>& v) {
  return v ? json_value(*v) : JsonValue(nullptr);
}

template <class T>
void debug_show(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    debug_show(out, v[i]);
  }
  out += ']';
}

template <class T>
void debug_show(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_show(out, *v);
  out += ')';
}

// ---- records ----

enum class Missing : uint8_t {
  Required,  // refused when missing
  Optional,  // absent when missing from an object; an array must still hold it
  Default,   // the field's default in both forms (an array may end before it)
};

template <class S>
struct FieldSpec {
  std::string_view name;
  Missing missing;
  Status (*read)(JsonReader&, S&);
  JsonValue (*value)(const S&);
  void (*show)(std::string&, const S&);
  bool (*omit)(const S&) = nullptr;  // left out of the JSON when it says so
};

template <class S, auto M>
Status read_member(JsonReader& r, S& s) {
  return json_read(r, s.*M);
}
template <class S, auto M>
JsonValue value_member(const S& s) {
  return json_value(s.*M);
}
template <class S, auto M>
void show_member(std::string& out, const S& s) {
  debug_show(out, s.*M);
}

#define CHAT_FIELD(S, m, missing) \
  ::chat::FieldSpec<S> { #m, ::chat::Missing::missing, &::chat::read_member<S, &S::m>, &::chat::value_member<S, &S::m>, &::chat::show_member<S, &S::m> }
#define CHAT_FIELD_OMIT(S, m, missing, omit_when)                                                         \
  ::chat::FieldSpec<S> {                                                                                   \
    #m, ::chat::Missing::missing, &::chat::read_member<S, &S::m>, &::chat::value_member<S, &S::m>,         \
        &::chat::show_member<S, &S::m>, omit_when                                                          \
  }

// Fields<S>: `name` (as written and shown), `expecting` (the type error's
// expected part; the array form adds " with N elements"), `list`.
template <class S>
struct Fields;

#define CHAT_RECORD(S, display, expect, ...)              \
  template <>                                             \
  struct Fields<S> {                                      \
    static constexpr std::string_view name = display;     \
    static constexpr std::string_view expecting = expect; \
    static constexpr FieldSpec<S> list[] = {__VA_ARGS__}; \
  };

// "struct X with 2 elements", or "with 7 to 9 elements" when trailing fields
// have defaults.
template <class S>
std::string array_expecting() {
  constexpr auto& list = Fields<S>::list;
  size_t max = std::size(list);
  size_t min = max;
  while (min > 0 && list[min - 1].missing == Missing::Default) --min;
  if (min == max) return fmt::format("{} with {} element{}", Fields<S>::expecting, max, max == 1 ? "" : "s");
  return fmt::format("{} with {} to {} elements", Fields<S>::expecting, min, max);
}

// A record's fields, from an object (by name, any order, unknown members
// skipped but read) or an array (by position). `s` starts with every field's
// default.
template <class S>
Status read_record(JsonReader& r, S& s) {
  constexpr auto& list = Fields<S>::list;
  constexpr size_t n = std::size(list);
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t == JsonToken::Object) {
    VESK_TRY(r.begin_object());
    std::array<bool, n> seen{};
    while (true) {
      // The reader refuses a key met twice as it reads it, before its value.
      VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
      if (!key) break;
      size_t i = 0;
      while (i < n && list[i].name != *key) ++i;
      if (i == n) {
        VESK_TRY(r.skip_value());
        continue;
      }
      VESK_TRY(list[i].read(r, s));
      seen[i] = true;
    }
    for (size_t i = 0; i < n; ++i)
      if (!seen[i] && list[i].missing == Missing::Required)
        return r.error(fmt::format("missing field `{}`, expected {}", list[i].name, Fields<S>::expecting));
    return vesk::ok();
  }
  if (t == JsonToken::Array) {
    VESK_TRY(r.begin_array());
    for (size_t i = 0; i < n; ++i) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) {
        for (size_t j = i; j < n; ++j)
          if (list[j].missing != Missing::Default)
            return r.error(
                fmt::format("invalid length {}, expected {}", i, array_expecting<S>()));
        return vesk::ok();
      }
      VESK_TRY(list[i].read(r, s));
    }
    size_t total = n;
    while (true) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) break;
      VESK_TRY(r.skip_value());
      ++total;
    }
    if (total > n)
      return r.error(
          fmt::format("invalid length {}, expected {}", total, array_expecting<S>()));
    return vesk::ok();
  }
  return r.invalid_type(Fields<S>::expecting);
}

template <class S>
JsonValue record_value(const S& s) {
  JsonValue obj = JsonValue::object();
  for (const auto& f : Fields<S>::list) {
    if (f.omit && f.omit(s)) continue;
    obj[std::string(f.name)] = f.value(s);
  }
  return obj;
}

// `Name { field: value, … }`.
template <class S>
void show_record(std::string& out, const S& s) {
  out += Fields<S>::name;
  out += " { ";
  bool first = true;
  for (const auto& f : Fields<S>::list) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    f.show(out, s);
  }
  out += " }";
}

// ---- enumerations ----

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);
vesk::Error unknown_variant(JsonReader& r, std::string_view name, std::span<const std::string_view> names);

// A variant without fields: "Name", or {"Name":null}. Gives its index.
Result<size_t> read_unit_enum(JsonReader& r, std::span<const std::string_view> names, std::string_view expecting);

// An externally tagged variant with fields: the opening of {"Name": …} up to
// the member's value. Gives the variant's index; a bare string naming a
// variant, another name or another kind of value is refused.
Result<size_t> begin_tagged_variant(JsonReader& r, std::span<const std::string_view> names,
                                    std::string_view expecting);
// The close after the member's value; a second member is refused.
Status end_tagged_variant(JsonReader& r);

// {"Name":{fields}}.
JsonValue tagged(std::string_view name, JsonValue fields);

// One whole value of a text: `read` it, then only white space.
template <class T>
Result<T> read_whole(std::string_view text) {
  JsonReader r(text, kChatJsonMaxDepth);
  T value{};
  VESK_TRY(json_read(r, value));
  VESK_TRY(r.finish());
  return value;
}

template <class T>
std::string debug_of(const T& v) {
  std::string out;
  debug_show(out, v);
  return out;
}

}  // namespace chat
