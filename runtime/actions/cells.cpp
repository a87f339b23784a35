/*
 * Reads single map cells of a document as plain C++ values. scalar_cell does the lookup, and the
 * typed readers start from its copy and accept just the variant alternatives they can represent;
 * number_cell also converts between numeric kinds.
 */
#include "runtime/actions/cells.hpp"

#include <cmath>
#include <limits>
#include <variant>

namespace vesk_actions {

std::optional<crdt::Scalar> scalar_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  auto value = doc.get(object, key);
  // Two different misses are folded together: the read itself failing, and the key holding no
  // value.
  if (!value || !*value) return std::nullopt;
  const crdt::Scalar* scalar = (*value)->scalar();
  // A cell whose value is not a scalar has nothing to copy here.
  if (!scalar) return std::nullopt;
  return *scalar;
}

std::optional<std::string> string_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  auto scalar = scalar_cell(doc, object, key);
  if (!scalar) return std::nullopt;
  if (std::string* text = std::get_if<std::string>(&*scalar)) return std::move(*text);
  return std::nullopt;
}

std::optional<bool> bool_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key) {
  auto scalar = scalar_cell(doc, object, key);
  if (!scalar) return std::nullopt;
  if (const bool* b = std::get_if<bool>(&*scalar)) return *b;
  return std::nullopt;
}

std::optional<int64_t> number_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key,
                                   AboveRange above) {
  auto scalar = scalar_cell(doc, object, key);
  if (!scalar) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (const int64_t* i = std::get_if<int64_t>(&*scalar)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&*scalar)) {
    // With Wrap, 18446744073709551615 becomes -1; with Clamp it becomes kMax.
    if (above == AboveRange::Wrap || *u <= static_cast<uint64_t>(kMax)) return static_cast<int64_t>(*u);
    return kMax;
  }
  if (const crdt::Counter* c = std::get_if<crdt::Counter>(&*scalar)) return c->value;
  if (const crdt::Timestamp* t = std::get_if<crdt::Timestamp>(&*scalar)) return t->millis;
  if (const double* d = std::get_if<double>(&*scalar)) {
    // Not-a-number fails both comparisons below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(*d)) return 0;
    // 2^63 is exactly representable; anything at or beyond it is clamped.
    if (*d >= 9223372036854775808.0) return kMax;
    // Both range tests precede the cast for the same reason; -2.7 then gives -2.
    if (*d <= -9223372036854775808.0) return kMin;
    return static_cast<int64_t>(*d);  // cuts toward zero
  }
  return std::nullopt;
}

}  // namespace vesk_actions
