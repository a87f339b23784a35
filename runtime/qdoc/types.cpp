/*
 * Implements the model's value types. Stored values become typed attribute values on reading and
 * scalars again on writing, and anything without a typed form collapses to `other`. Attribute
 * lists stay a sorted vector because lookups and inserts share one binary-search order. The debug
 * texts of values and errors are built here as well.
 */
#include "runtime/qdoc/types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "runtime/base/text.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc {

std::string_view region_key(Region region) {
  switch (region) {
    case Region::Header: return schema::kHeader;
    case Region::Footer: return schema::kFooter;
    case Region::Body: break;
  }
  // Body leaves the switch to get here, as would a number cast to Region that matches no
  // enumerator.
  return schema::kBody;
}

AttrValue AttrValue::from_value(const crdt::Value& value) {
  const crdt::Scalar* s = value.scalar();
  if (!s) return other();
  if (const bool* b = std::get_if<bool>(s)) return boolean(*b);
  if (const int64_t* i = std::get_if<int64_t>(s)) return integer(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(s)) {
    // Values up to 2^63 - 1 fit the signed type; a larger one reads as `other` rather than
    // wrapping to a negative number.
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return integer(static_cast<int64_t>(*u));
    }
    return other();
  }
  if (const double* d = std::get_if<double>(s)) return float64(*d);
  if (const std::string* t = std::get_if<std::string>(s)) return str(*t);
  return other();
}

// Must give the same readings as from_value, including the unsigned limit. Text is copied into an
// owned string, so the result does not depend on the view's bytes.
AttrValue AttrValue::from_view(const crdt::ValueView& value) {
  switch (value.kind) {
    case crdt::ValueKind::Bool: return boolean(value.bits != 0);
    case crdt::ValueKind::Int: return integer(static_cast<int64_t>(value.bits));
    case crdt::ValueKind::Uint:
      if (value.bits <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return integer(static_cast<int64_t>(value.bits));
      }
      return other();
    case crdt::ValueKind::Float: return float64(*value.float64());
    case crdt::ValueKind::Str: return str(std::string(value.bytes));
    default: return other();
  }
}

// Not an exact inverse of reading: an unsigned integer that was read comes back signed, and a kind
// that read as `other` comes back as null.
crdt::Scalar AttrValue::to_scalar() const {
  if (const bool* b = as_bool()) return crdt::Scalar(*b);
  if (const int64_t* i = as_int()) return crdt::Scalar(*i);
  if (const double* d = as_float()) return crdt::Scalar(*d);
  if (const std::string* t = as_str()) return crdt::Scalar(*t);
  return crdt::Scalar(std::monostate{});
}

namespace {

std::string float_text(double d) {
  // NaN and infinities are handled first, because their to_chars spelling could pass the test
  // below and gain a ".0".
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Gives the shortest text that reads back as the same double, which fits the buffer with room to
  // spare, so the error code is not checked.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, res.ptr);
  // Keeps whole floats distinct from integers: 3.0 prints as "3" and becomes "3.0", while "1e+30"
  // is left alone.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string AttrValue::debug() const {
  if (const bool* b = as_bool()) return *b ? "Bool(true)" : "Bool(false)";
  if (const int64_t* i = as_int()) return "Int(" + std::to_string(*i) + ")";
  if (const double* d = as_float()) return "Float(" + float_text(*d) + ")";
  if (const std::string* t = as_str()) return "Str(" + vesk::text::debug_quote(*t) + ")";
  return "Other";
}

Attrs::Attrs(std::initializer_list<value_type> items) {
  items_.reserve(items.size());
  // Goes through emplace to sort and drop repeats: {b:1, a:2, b:3} ends as a:2, b:1.
  for (const value_type& item : items) emplace(item.first, item.second);
}

// Returns the first position whose key is not below `key`, which is also where an insert keeps the
// order. The empty test must come before back().
Attrs::iterator Attrs::lower_bound(std::string_view key) {
  // Attributes come in key order, and most blocks have few: the end is the
  // usual place, checked first.
  if (items_.empty() || std::string_view(items_.back().first) < key) return items_.end();
  return std::lower_bound(items_.begin(), items_.end(), key,
                          [](const value_type& item, std::string_view k) { return std::string_view(item.first) < k; });
}

Attrs::iterator Attrs::find(std::string_view key) {
  iterator at = lower_bound(key);
  // The position found may hold a larger key, so equality is checked before it counts as a match.
  return at != items_.end() && at->first == key ? at : items_.end();
}

Attrs::const_iterator Attrs::find(std::string_view key) const {
  // The member lower_bound is not const, so the search is repeated here; its comparison must stay
  // the same as that one's.
  auto at = std::lower_bound(items_.begin(), items_.end(), key, [](const value_type& item, std::string_view k) {
    return std::string_view(item.first) < k;
  });
  return at != items_.end() && at->first == key ? at : items_.end();
}

AttrValue& Attrs::at(std::string_view key) {
  iterator it = find(key);
  if (it == items_.end()) throw std::out_of_range("Attrs::at");
  return it->second;
}

const AttrValue& Attrs::at(std::string_view key) const {
  const_iterator it = find(key);
  if (it == items_.end()) throw std::out_of_range("Attrs::at");
  return it->second;
}

// Emplace leaves an existing value alone, so `other` lands only under a new key. The reference
// lasts until the vector is next changed, as an insert or erase can move the items.
AttrValue& Attrs::operator[](std::string_view key) { return emplace(key, AttrValue::other()).first->second; }

size_t Attrs::erase(std::string_view key) {
  iterator it = find(key);
  if (it == items_.end()) return 0;
  items_.erase(it);
  return 1;
}

// Only the error's display text is kept, so two engine errors with the same text compare equal.
DocModelError DocModelError::engine(const vesk::Error& error) { return DocModelError(Kind::Engine, error.display()); }
DocModelError DocModelError::load() { return DocModelError(Kind::Load, ""); }
DocModelError DocModelError::invalid(std::string what) { return DocModelError(Kind::Invalid, std::move(what)); }
DocModelError DocModelError::id_namespace_exhausted() { return DocModelError(Kind::IdNamespaceExhausted, ""); }

std::string DocModelError::debug() const {
  switch (kind_) {
    case Kind::Engine: return "Engine(" + vesk::text::debug_quote(detail_) + ")";
    case Kind::Load: return "Load";
    case Kind::Invalid: return "Invalid(" + vesk::text::debug_quote(detail_) + ")";
    case Kind::IdNamespaceExhausted: return "IdNamespaceExhausted";
  }
  // Reached only if the kind holds a value outside the enumerators.
  return "Load";
}

}  // namespace qdoc
