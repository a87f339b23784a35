#pragma once
// The values of the document's interface (document.hpp): objects' ids,
// scalars and values, as read and written and as a borrowed read gives
// them, and what a change says of itself. The engine's own side speaks of
// them too, so they sit below the interface rather than in it.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/crdt/types.hpp"

namespace crdt {

// The id of an object: the op that created it, or the root map.
// Valid on every replica of the document.
struct ObjId {
  uint64_t counter = 0;  // 0 only for the root
  ActorId actor;
  bool is_root() const { return counter == 0; }
  auto operator<=>(const ObjId&) const = default;
};
inline const ObjId ROOT{};

struct Counter {
  int64_t value = 0;
  auto operator<=>(const Counter&) const = default;
};
struct Timestamp {
  int64_t millis = 0;  // since the Unix epoch
  auto operator<=>(const Timestamp&) const = default;
};
struct ByteString {
  std::string bytes;
  auto operator<=>(const ByteString&) const = default;
};

// A scalar value. std::monostate is null; std::string is a text scalar.
using Scalar =
    std::variant<std::monostate, bool, int64_t, uint64_t, double, Counter, Timestamp, std::string, ByteString>;

// What a map entry or list element holds: an object or a scalar.
struct Value {
  std::variant<Scalar, std::pair<ObjType, ObjId>> v;

  bool is_object() const { return v.index() == 1; }
  const Scalar* scalar() const { return std::get_if<Scalar>(&v); }
  const ObjId* object() const;  // any object
  const ObjId* object_of(ObjType type) const;
  // Typed scalar reads; nothing when the value has another kind.
  const std::string* str() const;
  const ByteString* bytes() const;
  std::optional<int64_t> int64() const;
  std::optional<uint64_t> uint64() const;
  std::optional<double> float64() const;
  std::optional<bool> boolean() const;
  bool is_null() const;
};

// Kind of an entry, for readers that only need to tell kinds apart.
enum class ValueKind : uint8_t { Map, List, Text, Null, Bool, Int, Uint, Float, Counter, Timestamp, Str, Bytes };
ValueKind kind_of(const Value& value);

// An object of a document's state by its place there, as a DocView hands it
// out for the objects under what it reads: reading one next needs no lookup
// of its id. Valid as long as the view that gave it.
struct ObjRef {
  uint32_t index = 0xffffffffu;
  bool operator==(const ObjRef&) const = default;
};

// A value as a DocView reads it: an object as its ObjRef, a text or bytes
// scalar as a view of the document's memory, any other scalar by value.
struct ValueView {
  ValueKind kind = ValueKind::Null;
  ObjRef obj;              // Map, List, Text
  std::string_view bytes;  // Str, Bytes
  uint64_t bits = 0;       // Bool (0 or 1), Int, Uint, Float (its bits), Counter, Timestamp

  // Read for every entry of every map a reader walks: kept inline.
  bool is_object() const { return kind == ValueKind::Map || kind == ValueKind::List || kind == ValueKind::Text; }
  // The object when the value is one of this type.
  std::optional<ObjRef> object_of(ObjType type) const {
    const ValueKind want = type == ObjType::Map    ? ValueKind::Map
                           : type == ObjType::List ? ValueKind::List
                                                   : ValueKind::Text;
    if (kind == want) return obj;
    return std::nullopt;
  }
  std::optional<std::string_view> str() const {
    if (kind == ValueKind::Str) return bytes;
    return std::nullopt;
  }
  std::optional<std::string_view> byte_str() const {
    if (kind == ValueKind::Bytes) return bytes;
    return std::nullopt;
  }
  std::optional<bool> boolean() const {
    if (kind == ValueKind::Bool) return bits != 0;
    return std::nullopt;
  }
  std::optional<int64_t> int64() const {
    if (kind == ValueKind::Int) return static_cast<int64_t>(bits);
    return std::nullopt;
  }
  std::optional<uint64_t> uint64() const {
    if (kind == ValueKind::Uint) return bits;
    return std::nullopt;
  }
  std::optional<double> float64() const;
};

struct EntryView {
  std::string_view key;
  ValueView value;
};

struct ChangeInfo {
  ChangeHash hash;
  ActorId actor;
  uint64_t seq = 0;
  uint64_t start_op = 0;
  int64_t time_millis = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;  // byte order
  size_t op_count = 0;
};

}  // namespace crdt
