/*
 * Checks the JSON arguments of one action call against the action's declared parameters and keeps
 * them as a bound object with typed readers. bind_json settles the outer shape, bind_object
 * refuses undeclared members and then takes the parameters in declaration order, and check_value
 * tests type, date form, choices and finally the parameter's schema through the recursive
 * check_schema. These checks return nothing on success or a finished sentence for ArgError, so the
 * first failure ends the walk. The readers at the end go through value(), which hides null
 * members.
 */
#include "runtime/actions/args.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk_actions {

namespace {

// A member name from outside, safe to show: one line, at most 64 characters.
std::string shown_name(std::string_view name) {
  // Escaping comes before counting, since an escape can be longer than the character it replaces.
  // A name of 65 characters keeps 63 and gains the ellipsis, which makes 64.
  std::string s = vesk::text::escape_controls(name);
  if (vesk::text::char_count(s) > 64) s = std::string(vesk::text::char_slice(s, 0, 63)) + "\u2026";
  return s;
}

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// A float without a fraction counts as whole: 3.0 passes like 3, while 3.5 does not. The isfinite
// test is needed because floor(infinity) equals infinity.
bool is_integral(const json::Value& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// Gives the kind of a value, not its content, because the result goes into error texts. An empty
// text has its own wording so that a refused empty resource id reads "must be a resource id, not
// an empty text".
std::string describe(const json::Value& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().empty() ? "an empty text" : "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return is_integral(v) ? "a whole number" : "a fractional number";
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  return "null";
}

std::string_view expected_of(ParamType t) {
  switch (t) {
    case ParamType::Text: return "a text";
    case ParamType::Integer: return "a whole number";
    case ParamType::Number: return "a number";
    case ParamType::Boolean: return "true or false";
    case ParamType::Object: return "an object";
    case ParamType::Array: return "an array";
    case ParamType::Resource: return "a resource id";
    case ParamType::DateTime: return "a date and time";
    case ParamType::Secret: return "a secret text";
  }
  return "a text";
}

// ---- date and time: "YYYY-MM-DD", optionally followed by "T" (or a space)
// and "hh:mm", optional ":ss" and fraction, and an optional "Z" or "+hh:mm".

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  // A range past the end fails here instead of being read, so is_datetime can call this before it
  // knows the full length. After a failure `out` may hold part of a number and must not be used.
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool is_datetime(std::string_view s) {
  int y = 0, mo = 0, d = 0;
  // The size test stands before s[4] and s[7] are read; the first digits call alone proves just
  // four characters.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. February has 29 there, so 2023-02-29 gets past
  // this line and is refused by the leap year test below.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) return false;
  // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  if (s.size() == 10) return true;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  int h = 0, mi = 0, sec = 0;
  // As with the date, the size test guards the read of s[13]. Hours and minutes are both required
  // once a separator follows the date.
  if (!digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mi)) return false;
  if (h > 23 || mi > 59) return false;
  size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    // 60 is let through for a leap second, whatever the hour and minute are.
    if (!digits(s, i + 1, 2, sec) || sec > 60) return false;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      size_t start = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      // A point needs at least one digit after it, so "09:30:00." is refused; the number of digits
      // has no limit.
      if (i == start) return false;
    }
  }
  // Must come before the zone tests, which read s[i].
  if (i == s.size()) return true;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return true;
  if (s[i] != '+' && s[i] != '-') return false;
  int oh = 0, om = 0;
  // Each read is covered by the test to its left. For "2024-05-01T09:30+02:00" i is 16 at the
  // sign, and i + 6 is 22, the whole length; the last comparison thus refuses trailing characters.
  if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return false;
  return oh <= 23 && om <= 59 && i + 6 == s.size();
}

// ---- JSON Schema subset ----

bool has_type(const json::Value& v, std::string_view type) {
  if (type == "string") return v.is_string();
  if (type == "number") return v.is_number();
  if (type == "integer") return v.is_number() && is_integral(v);
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  return true;  // a type this check does not know passes
}

// A limit that is missing or not a number gives nothing, and the caller then skips that
// constraint.
std::optional<double> num(const json::Value& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// For limits on lengths and item counts. A negative or fractional limit, such as a minLength of
// 2.5, is ignored like a missing one.
std::optional<uint64_t> count(const json::Value& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number() || !is_integral(*it) || it->get<double>() < 0) return std::nullopt;
  return it->get<uint64_t>();
}

std::string fmt_number(double d) {
  // Whole limits below 1e15 print as plain integers, and that bound also keeps the cast inside
  // int64_t. Others get fmt's own form for a double.
  if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
  return fmt::format("{}", d);
}

// The first way `v` fails `schema`, as "{where} {what}", or nothing.
std::optional<std::string> check_schema(const json::Value& schema, const json::Value& v, const std::string& where) {
  // A schema that is not an object, such as a plain true, accepts whatever it is given.
  if (!schema.is_object()) return std::nullopt;

  // `type` is tested first, so a value of the wrong kind is reported as such and not by a later
  // constraint. A `type` that is neither a string nor an array checks nothing.
  if (auto t = schema.find("type"); t != schema.end()) {
    bool ok = true;
    if (t->is_string()) {
      ok = has_type(v, t->get_ref<const std::string&>());
    } else if (t->is_array()) {
      // With a list of types one match is enough; entries that are not strings are passed over
      // here and in the message.
      ok = false;
      for (const auto& one : *t)
        if (one.is_string() && has_type(v, one.get_ref<const std::string&>())) ok = true;
    }
    if (!ok) {
      auto name_of = [](std::string_view type) -> std::string {
        if (type == "string") return "a text";
        if (type == "number") return "a number";
        if (type == "integer") return "a whole number";
        if (type == "boolean") return "true or false";
        if (type == "object") return "an object";
        if (type == "array") return "an array";
        return std::string(type);
      };
      std::string expected;
      if (t->is_string()) {
        expected = name_of(t->get_ref<const std::string&>());
      } else {
        // ["string", "null"] reads as "a text or null", the second name coming from the fallback
        // in name_of.
        for (const auto& one : *t) {
          if (!one.is_string()) continue;
          if (!expected.empty()) expected += " or ";
          expected += name_of(one.get_ref<const std::string&>());
        }
      }
      return fmt::format("{} must be {}, not {}", where, expected, describe(v));
    }
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    for (const auto& one : *e)
      if (one == v) found = true;
    if (!found) {
      // The message lists the schema's permitted values, not the refused one.
      std::string list;
      for (const auto& one : *e) {
        if (!list.empty()) list += ", ";
        list += json::write(one);
      }
      return fmt::format("{} must be one of {}", where, list);
    }
  }
  if (auto c = schema.find("const"); c != schema.end() && *c != v)
    return fmt::format("{} must be {}", where, json::write(*c));

  // From here on, constraints apply by the kind of the value: a `minimum` has no effect on a text,
  // and a `minLength` none on a number.
  if (v.is_string()) {
    uint64_t n = vesk::text::char_count(v.get_ref<const std::string&>());
    if (auto lo = count(schema, "minLength"); lo && n < *lo)
      return fmt::format("{} must be at least {} long", where, plural(*lo, "character", "characters"));
    if (auto hi = count(schema, "maxLength"); hi && n > *hi)
      return fmt::format("{} must be at most {} long", where, plural(*hi, "character", "characters"));
  }
  if (v.is_number()) {
    double d = v.get<double>();
    if (auto lo = num(schema, "minimum"); lo && d < *lo)
      return fmt::format("{} must be at least {}", where, fmt_number(*lo));
    if (auto hi = num(schema, "maximum"); hi && d > *hi)
      return fmt::format("{} must be at most {}", where, fmt_number(*hi));
    if (auto lo = num(schema, "exclusiveMinimum"); lo && d <= *lo)
      return fmt::format("{} must be more than {}", where, fmt_number(*lo));
    if (auto hi = num(schema, "exclusiveMaximum"); hi && d >= *hi)
      return fmt::format("{} must be less than {}", where, fmt_number(*hi));
  }
  if (v.is_array()) {
    uint64_t n = v.size();
    if (auto lo = count(schema, "minItems"); lo && n < *lo)
      return fmt::format("{} must have at least {}", where, plural(*lo, "item", "items"));
    if (auto hi = count(schema, "maxItems"); hi && n > *hi)
      return fmt::format("{} must have at most {}", where, plural(*hi, "item", "items"));
    if (auto u = schema.find("uniqueItems"); u != schema.end() && u->is_boolean() && u->get<bool>()) {
      // Items are compared by their written JSON, which lets one set hold values of different
      // kinds; insert reports false when that text is already there.
      std::set<std::string> seen;
      for (const auto& item : v)
        if (!seen.insert(json::write(item)).second) return fmt::format("{} must not repeat an item", where);
    }
    if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
      // Items are numbered from 1 in messages, and `where` grows with the depth, as in "argument
      // `rows` item 2 member `name`".
      for (size_t i = 0; i < v.size(); ++i)
        if (auto e = check_schema(*items, v[i], fmt::format("{} item {}", where, i + 1))) return e;
    }
  }
  if (v.is_object()) {
    // Required members are looked for before the given ones are checked, so a missing name is
    // reported ahead of a bad value. A member that is present but null satisfies this test, unlike
    // a null top-level argument.
    if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
      for (const auto& name : *req)
        if (name.is_string() && !v.contains(name.get_ref<const std::string&>()))
          return fmt::format("{} needs the member `{}`", where, shown_name(name.get_ref<const std::string&>()));
    }
    auto props = schema.find("properties");
    bool have_props = props != schema.end() && props->is_object();
    auto extra = schema.find("additionalProperties");
    for (const auto& [key, member] : v.items()) {
      std::string at = fmt::format("{} member `{}`", where, shown_name(key));
      if (have_props) {
        // A member described in `properties` is judged by that schema alone; the `continue` keeps
        // additionalProperties from applying to it.
        if (auto p = props->find(key); p != props->end()) {
          if (auto e = check_schema(*p, member, at)) return e;
          continue;
        }
      }
      // Without additionalProperties an undeclared member is accepted. False refuses it, an object
      // is used as its schema, and true passes because check_schema accepts a schema that is not
      // an object.
      if (extra != schema.end()) {
        if (extra->is_boolean() && !extra->get<bool>())
          return fmt::format("{} has the unknown member `{}`", where, shown_name(key));
        if (auto e = check_schema(*extra, member, at)) return e;
      }
    }
  }
  return std::nullopt;
}

// Expects a value that is not null, since bind_object treats null as absent. The type test has to
// come first: the later steps take a string reference from the value without asking again.
std::optional<std::string> check_value(const ActionParam& p, const json::Value& v) {
  std::string where = fmt::format("argument `{}`", p.name);
  bool ok = false;
  switch (p.type) {
    case ParamType::Text:
    case ParamType::Secret:
    case ParamType::Resource:
    case ParamType::DateTime: ok = v.is_string(); break;
    case ParamType::Integer: ok = v.is_number() && is_integral(v); break;
    case ParamType::Number: ok = v.is_number(); break;
    case ParamType::Boolean: ok = v.is_boolean(); break;
    case ParamType::Object: ok = v.is_object(); break;
    case ParamType::Array: ok = v.is_array(); break;
  }
  // An empty resource id is handled as a type failure, so it gets the same message form.
  if (ok && p.type == ParamType::Resource && v.get_ref<const std::string&>().empty()) ok = false;
  if (!ok) return fmt::format("{} must be {}, not {}", where, expected_of(p.type), describe(v));
  if (p.type == ParamType::DateTime && !is_datetime(v.get_ref<const std::string&>()))
    return fmt::format("{} must be a date and time such as 2024-05-01T09:30:00Z", where);
  if (!p.choices.empty()) {
    // Choices are kept as strings, so a value of another kind is compared by its JSON text: the
    // number 3 matches the choice "3".
    std::string given = v.is_string() ? v.get<std::string>() : json::write(v);
    bool found = false;
    for (const auto& c : p.choices)
      if (c == given) found = true;
    if (!found) {
      std::string list;
      for (const auto& c : p.choices) {
        if (!list.empty()) list += ", ";
        list += json::write(json::Value(c));
      }
      return fmt::format("{} must be one of {}", where, list);
    }
  }
  // Runs last and with the same `where`, so schema failures also start with the argument's name.
  if (p.constraints) return check_schema(*p.constraints, v, where);
  return std::nullopt;
}

}  // namespace

std::string ArgError::debug() const { return "ArgError(" + vesk::text::debug_quote(message) + ")"; }

Result<ActionArgs, ArgError> ActionArgs::bind_json(std::span<const ActionParam> params, const json::Value& args) {
  // Static, so null arguments can be bound by reference to a lasting empty object.
  static const json::Value kEmpty = json::Value::object();
  if (!args.is_null() && !args.is_object())
    return ArgError{fmt::format("arguments must be a JSON object, not {}", describe(args))};
  return bind_object(params, args.is_null() ? kEmpty : args);
}

Result<ActionArgs, ArgError> ActionArgs::bind_object(std::span<const ActionParam> params, const json::Value& args) {
  // Unknown members are refused even when their value is null, so a misspelt name is reported
  // before any missing argument.
  for (const auto& [key, member] : args.items()) {
    bool known = false;
    for (const auto& p : params)
      if (p.name == key) known = true;
    if (known) continue;
    if (params.empty())
      return ArgError{fmt::format("unknown argument `{}`; this action takes no arguments", shown_name(key))};
    std::string names;
    for (const auto& p : params) {
      if (!names.empty()) names += ", ";
      names += fmt::format("`{}`", p.name);
    }
    return ArgError{fmt::format("unknown argument `{}`; this action takes {}", shown_name(key), names)};
  }

  ActionArgs bound;
  for (const auto& p : params) {
    auto it = args.find(p.name);
    // Null is treated like a missing member: an error for a required parameter, skipped for an
    // optional one.
    if (it == args.end() || it->is_null()) {
      if (p.required) return ArgError{fmt::format("missing required argument `{}`", p.name)};
      continue;
    }
    if (auto e = check_value(p, *it)) return ArgError{std::move(*e)};
  }
  // Keep the members in the order they were given.
  for (const auto& [key, member] : args.items())
    if (!member.is_null()) bound.values_[key] = member;
  return bound;
}

// Anything but an object leaves the arguments empty. Null members are kept in values() here,
// though value() still hides them.
ActionArgs ActionArgs::unchecked(json::Value object) {
  ActionArgs a;
  if (object.is_object()) a.values_ = std::move(object);
  return a;
}

// The pointer leads into values_, so it must not be used after this object is gone or changed.
const json::Value* ActionArgs::value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> ActionArgs::text(std::string_view name) const {
  const json::Value* v = value(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> ActionArgs::number(std::string_view name) const {
  const json::Value* v = value(name);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> ActionArgs::integer(std::string_view name) const {
  const json::Value* v = value(name);
  if (!v) return std::nullopt;
  // Unsigned values are taken first so that the range is tested before the cast:
  // 9223372036854775808, one above INT64_MAX, gives nothing.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The limits lie slightly inside the 64-bit range, whose ends are near 9.22e18, so the cast is
    // always defined. A fraction gives nothing instead of being rounded.
    if (!std::isfinite(d) || std::floor(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<bool> ActionArgs::boolean(std::string_view name) const {
  const json::Value* v = value(name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::vector<json::Value>> ActionArgs::array(std::string_view name) const {
  const json::Value* v = value(name);
  if (!v || !v->is_array()) return std::nullopt;
  // Copies the elements, so the result stays valid apart from these arguments.
  return std::vector<json::Value>(v->begin(), v->end());
}

}  // namespace vesk_actions
