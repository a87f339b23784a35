#pragma once
// The shell the adapters' action and operation classes share: one of a
// closed set of variant structs, held in `v`. A class derives from
// TaggedVariant<std::variant<…>> and keeps, as one-line forwards, only what
// its own vocabulary names: its variants' names and its read, write and debug
// members (to_json/from_json or serialize/deserialize, debug_text),
// defined over runtime/base/json_record.hpp where its field tables are.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

// A variant that carries nothing: an empty struct, equal to any other of its
// type. VESK_JSON_UNIT_STRUCT (json_record.hpp) declares one with its JSON
// form, its name.
#define VESK_UNIT_STRUCT(Name)                    \
  struct Name {                                   \
    bool operator==(const Name&) const = default; \
  };

namespace vesk {

template <class V>
struct TaggedVariant {
  using Variant = V;
  static constexpr size_t kVariantCount = std::variant_size_v<Variant>;

  Variant v;

  TaggedVariant() = default;
  // From any one of the variant structs.
  template <class T,
            std::enable_if_t<
                std::is_constructible_v<Variant, T&&> && !std::is_base_of_v<TaggedVariant, std::decay_t<T>>, int> = 0>
  TaggedVariant(T&& variant) : v(std::forward<T>(variant)) {}

  size_t index() const { return v.index(); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&v);
  }

  bool operator==(const TaggedVariant&) const = default;
};

}  // namespace vesk
