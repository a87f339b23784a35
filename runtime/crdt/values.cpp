// Ids, hashes and value accessors of the engine's interface.

#include <cstring>

#include "runtime/crdt/values.hpp"

namespace crdt {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Takes digits of either case. The -1 can't be mistaken for a digit's value, so unhex needs only a
// sign test to find a bad character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nothing for an odd length or a bad digit, but an empty string for empty input. The parity
// test comes first because the loop reads hex[i + 1].
std::optional<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "4f" gives (4 << 4) | 15, the byte 0x4f.
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first, the order unhex reads: 0xa7 is written as "a7".
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}
}  // namespace

ActorId ActorId::from_bytes(ByteView bytes) {
  return ActorId(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Sets no length: whatever unhex accepts becomes an id, the empty one included. Upper-case digits
// come back in lower case from to_hex_string.
std::optional<ActorId> ActorId::from_hex(std::string_view hex) {
  auto raw = unhex(hex);
  if (!raw) return std::nullopt;
  return ActorId(std::move(*raw));
}

std::string ActorId::to_hex_string() const {
  // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would be negative
  // and index outside kHex.
  return to_hex(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
}

std::optional<ChangeHash> ChangeHash::from_hex(std::string_view hex) {
  // 64 digits make 32 bytes, which the copying loop below relies on.
  if (hex.size() != 64) return std::nullopt;
  auto raw = unhex(hex);
  if (!raw) return std::nullopt;
  ChangeHash h;
  for (size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<uint8_t>((*raw)[i]);
  return h;
}

std::string ChangeHash::to_hex() const { return crdt::to_hex(bytes.data(), bytes.size()); }

// The pointer leads into this Value, so it lasts no longer than the alternative it points to.
const ObjId* Value::object() const {
  if (auto* o = std::get_if<1>(&v)) return &o->second;
  return nullptr;
}

const ObjId* Value::object_of(ObjType type) const {
  if (auto* o = std::get_if<1>(&v); o && o->first == type) return &o->second;
  return nullptr;
}

const std::string* Value::str() const {
  if (auto* s = scalar()) return std::get_if<std::string>(s);
  return nullptr;
}

// A text scalar gives null here, and a ByteString gives null from str(): they are separate
// alternatives though both hold a std::string.
const ByteString* Value::bytes() const {
  if (auto* s = scalar()) return std::get_if<ByteString>(s);
  return nullptr;
}

// Converts nothing: a 5 stored as uint64_t, a Counter or a Timestamp gives nothing here.
std::optional<int64_t> Value::int64() const {
  if (auto* s = scalar())
    if (auto* i = std::get_if<int64_t>(s)) return *i;
  return std::nullopt;
}

std::optional<uint64_t> Value::uint64() const {
  if (auto* s = scalar())
    if (auto* i = std::get_if<uint64_t>(s)) return *i;
  return std::nullopt;
}

std::optional<double> Value::float64() const {
  if (auto* s = scalar())
    if (auto* d = std::get_if<double>(s)) return *d;
  return std::nullopt;
}

std::optional<bool> Value::boolean() const {
  if (auto* s = scalar())
    if (auto* b = std::get_if<bool>(s)) return *b;
  return std::nullopt;
}

bool Value::is_null() const {
  auto* s = scalar();
  return s && std::holds_alternative<std::monostate>(*s);
}

std::optional<double> ValueView::float64() const {
  if (kind != ValueKind::Float) return std::nullopt;
  double d;
  // Copies the bit pattern; a cast from bits would convert the integer's value instead.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

ValueKind kind_of(const Value& value) {
  if (auto* o = std::get_if<1>(&value.v)) {
    switch (o->first) {
      case ObjType::Map: return ValueKind::Map;
      case ObjType::List: return ValueKind::List;
      case ObjType::Text: return ValueKind::Text;
    }
  }
  const Scalar& s = std::get<0>(value.v);
  // The case numbers are positions in Scalar's list of alternatives, so a change of order there
  // must be repeated here.
  switch (s.index()) {
    case 0: return ValueKind::Null;
    case 1: return ValueKind::Bool;
    case 2: return ValueKind::Int;
    case 3: return ValueKind::Uint;
    case 4: return ValueKind::Float;
    case 5: return ValueKind::Counter;
    case 6: return ValueKind::Timestamp;
    case 7: return ValueKind::Str;
    default: return ValueKind::Bytes;
  }
}

}  // namespace crdt
