#pragma once
// Plain value types of the rich-text model: regions, typed attribute values,
// character ranges and the model's error. See docs/qdoc-schema.md for the
// document layout these describe.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/crdt/document.hpp"

namespace qdoc {

// The three block containers of a document. The numbering matches the word
// processor's own region type, so a cast converts between them.
enum class Region : uint8_t { Body = 0, Header = 1, Footer = 2 };

// The root key of a region's block map: "body", "header", "footer".
std::string_view region_key(Region region);

// The value of a block attribute or a style property as the model reads it:
// a boolean, a signed 64-bit integer, a 64-bit float or a text. Any other
// stored kind (bytes, null, objects, counters, ...) reads as `other`, which
// matches none of the typed accessors. An unsigned integer that fits in 63
// bits reads as an integer.
struct AttrValue {
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string>;
  Variant v;

  static AttrValue other() { return {Variant(std::in_place_index<0>)}; }
  static AttrValue boolean(bool b) { return {Variant(std::in_place_index<1>, b)}; }
  static AttrValue integer(int64_t i) { return {Variant(std::in_place_index<2>, i)}; }
  static AttrValue float64(double d) { return {Variant(std::in_place_index<3>, d)}; }
  static AttrValue str(std::string s) { return {Variant(std::in_place_index<4>, std::move(s))}; }

  bool is_other() const { return v.index() == 0; }
  const bool* as_bool() const { return std::get_if<1>(&v); }
  const int64_t* as_int() const { return std::get_if<2>(&v); }
  const double* as_float() const { return std::get_if<3>(&v); }
  const std::string* as_str() const { return std::get_if<4>(&v); }

  // How a stored value reads (see above).
  static AttrValue from_value(const crdt::Value& value);
  static AttrValue from_view(const crdt::ValueView& value);
  // The scalar to store; `other` stores null.
  crdt::Scalar to_scalar() const;
  // `Bool(true)`, `Int(3)`, `Float(1.5)`, `Str("x")`, `Other`.
  std::string debug() const;

  bool operator==(const AttrValue&) const = default;
};

// Attributes and style properties, by key in byte order: a sorted vector
// with the map's interface. A block has a few attributes, so one allocation
// holds them all (a tree would take one per key), and copying, walking and
// freeing them touches one run of memory. Keys are unique; as in a map, an
// emplace of a key already there keeps the value that was there.
class Attrs {
 public:
  using key_type = std::string;
  using mapped_type = AttrValue;
  using value_type = std::pair<std::string, AttrValue>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using size_type = size_t;

  Attrs() = default;
  // As a map from these pairs: in key order, the first of equal keys kept.
  Attrs(std::initializer_list<value_type> items);

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The value under the key; std::out_of_range when there is none.
  AttrValue& at(std::string_view key);
  const AttrValue& at(std::string_view key) const;
  // The value under the key, made `other` when there was none.
  AttrValue& operator[](std::string_view key);

  // Adds the pair unless the key is there; the position of the key's pair
  // and whether it was added. Keys arriving in order go on the end.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    std::string_view k(key);
    iterator at = lower_bound(k);
    if (at != items_.end() && at->first == k) return {at, false};
    return {items_.emplace(at, std::string(std::forward<K>(key)), AttrValue(std::forward<V>(value))), true};
  }
  std::pair<iterator, bool> insert(value_type item) { return emplace(std::move(item.first), std::move(item.second)); }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& value) {
    iterator at = lower_bound(key);
    if (at != items_.end() && at->first == key) {
      at->second = std::forward<V>(value);
      return {at, false};
    }
    return {items_.emplace(at, std::string(key), AttrValue(std::forward<V>(value))), true};
  }
  size_t erase(std::string_view key);
  iterator erase(const_iterator at) { return items_.erase(at); }

  bool operator==(const Attrs&) const = default;

 private:
  iterator lower_bound(std::string_view key);
  std::vector<value_type> items_;
};

// Characters [start, end) of one block's text.
struct TextRange {
  std::string block;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const TextRange&) const = default;
};

// Why the model does not open (or an id cannot be minted).
//  - Engine: a read of the document failed; the detail is the engine's error.
//  - Load: the root holds no qdoc schema marker: not a rich-text document.
//  - Invalid: the marker is there but the layout is unusable (unknown schema
//    version, a required map missing or of another kind); the detail says what.
//  - IdNamespaceExhausted: no fresh id prefix could be drawn for a generator.
class DocModelError {
 public:
  enum class Kind : uint8_t { Engine, Load, Invalid, IdNamespaceExhausted };

  static DocModelError engine(const vesk::Error& error);
  static DocModelError load();
  static DocModelError invalid(std::string what);
  static DocModelError id_namespace_exhausted();

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The stable debug form: `Engine("...")`, `Load`, `Invalid("...")`,
  // `IdNamespaceExhausted`. Callers embed it in their own texts.
  std::string debug() const;
  // The same as an error value (its message is the debug form).
  vesk::Error to_error() const { return vesk::Error(debug()); }

  bool operator==(const DocModelError&) const = default;

 private:
  DocModelError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_ = Kind::Load;
  std::string detail_;
};

template <class T>
using ModelResult = vesk::Result<T, DocModelError>;

}  // namespace qdoc
