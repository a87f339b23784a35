#include "apps/chat/json_fields.hpp"

#include <limits>

#include "runtime/base/text.hpp"

namespace chat {

Status json_read(JsonReader& r, std::string& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_string());
  return vesk::ok();
}

Status json_read(JsonReader& r, int64_t& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_i64());
  return vesk::ok();
}

Status json_read(JsonReader& r, uint64_t& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_u64());
  return vesk::ok();
}

// Through the unsigned reader, so "-0" is refused here as it is for u64.
Status json_read(JsonReader& r, uint32_t& out) {
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t != JsonToken::Number) return r.invalid_type("u32");
  auto v = r.read_u64();
  if (!v) {
    std::string message = v.error().message();
    // The number's own complaint, with the narrower type it was read for.
    if (auto at = message.find("expected u64"); at != std::string::npos) {
      message.replace(at, 12, "expected u32");
      return vesk::Error(std::move(message));
    }
    return std::move(v).error();
  }
  if (*v > std::numeric_limits<uint32_t>::max())
    return r.error(fmt::format("invalid value: integer `{}`, expected u32", *v));
  out = static_cast<uint32_t>(*v);
  return vesk::ok();
}

Status json_read(JsonReader& r, bool& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_bool());
  return vesk::ok();
}

JsonValue json_value(const std::string& v) { return JsonValue(v); }
JsonValue json_value(int64_t v) { return JsonValue(v); }
JsonValue json_value(uint64_t v) { return JsonValue(v); }
JsonValue json_value(uint32_t v) { return JsonValue(static_cast<uint64_t>(v)); }
JsonValue json_value(bool v) { return JsonValue(v); }

void debug_show(std::string& out, const std::string& v) { out += vesk::text::debug_quote(v); }
void debug_show(std::string& out, int64_t v) { out += fmt::format("{}", v); }
void debug_show(std::string& out, uint64_t v) { out += fmt::format("{}", v); }
void debug_show(std::string& out, uint32_t v) { out += fmt::format("{}", v); }
void debug_show(std::string& out, bool v) { out += v ? "true" : "false"; }

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

vesk::Error unknown_variant(JsonReader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
}

namespace {

std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

Result<size_t> read_unit_enum(JsonReader& r, std::span<const std::string_view> names, std::string_view expecting) {
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t == JsonToken::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    auto i = find_name(names, name);
    if (!i) return unknown_variant(r, name, names);
    return *i;
  }
  if (t != JsonToken::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error(fmt::format("invalid length 0, expected {}", expecting));
  auto i = find_name(names, *key);
  if (!i) return unknown_variant(r, *key, names);
  VESK_TRY(r.read_null());
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return r.error(fmt::format("a second member `{}`, expected {} with one member", *extra, expecting));
  return *i;
}

Result<size_t> begin_tagged_variant(JsonReader& r, std::span<const std::string_view> names,
                                    std::string_view expecting) {
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t == JsonToken::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    auto i = find_name(names, name);
    if (!i) return unknown_variant(r, name, names);
    return r.error(fmt::format("invalid type: unit variant `{}`, expected the variant's fields", name));
  }
  if (t != JsonToken::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error(fmt::format("invalid length 0, expected {} with one member", expecting));
  auto i = find_name(names, *key);
  if (!i) return unknown_variant(r, *key, names);
  return *i;
}

Status end_tagged_variant(JsonReader& r) {
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return r.error(fmt::format("a second member `{}`, expected the object to close", *extra));
  return vesk::ok();
}

JsonValue tagged(std::string_view name, JsonValue fields) {
  JsonValue obj = JsonValue::object();
  obj[std::string(name)] = std::move(fields);
  return obj;
}

}  // namespace chat
