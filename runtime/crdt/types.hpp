#pragma once
// The engine's vocabulary: the names every part of it shares, from the saved
// bytes up to the document's interface (document.hpp, which gives them to its
// callers as they are). Every engine file includes this rather than the
// document's interface, so that the storage and the state never reach up to
// the face they serve.

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/error.hpp"

namespace crdt {

using vesk::Error;
using vesk::Result;
using vesk::Status;

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Any byte string names an actor; the agent uses the bytes of its name.
class ActorId {
 public:
  ActorId() = default;
  explicit ActorId(std::string bytes) : bytes_(std::move(bytes)) {}
  static ActorId from_bytes(ByteView bytes);
  static std::optional<ActorId> from_hex(std::string_view hex);
  const std::string& bytes() const { return bytes_; }
  Bytes to_bytes() const { return Bytes(bytes_.begin(), bytes_.end()); }
  std::string to_hex_string() const;  // lower case
  auto operator<=>(const ActorId&) const = default;

 private:
  std::string bytes_;
};

struct ChangeHash {
  std::array<uint8_t, 32> bytes{};
  static std::optional<ChangeHash> from_hex(std::string_view hex);
  std::string to_hex() const;  // 64 lower-case hex digits
  auto operator<=>(const ChangeHash&) const = default;
};

enum class ObjType : uint8_t { Map, List, Text };

class Document;

// Bounds a loader enforces on outside bytes, each checked before anything is
// sized from it; the defaults fit any document the program makes and keep
// hostile input from asking for unbounded memory.
struct LoadLimits {
  size_t max_input_bytes = size_t{1} << 30;
  // What the input may expand to: its chunks' bodies once inflated, its
  // changes, its ops, and the counters the ops take (one per map op or mark,
  // one per element a sequence op inserts or deletes).
  size_t max_inflated_bytes = size_t{1} << 30;
  size_t max_ops = size_t{1} << 28;
  size_t max_changes = size_t{1} << 24;
  size_t max_counters = size_t{1} << 40;

  // For bytes that come in one frame of at most `frame_bytes`: they may
  // expand to no more than a frame could carry uncompressed, and to op,
  // change and counter numbers whose records cost a few times the frame
  // (docs/crdt-encoding.md, "Hostile input").
  static LoadLimits for_frame(size_t frame_bytes);
  // For the whole of one replica of another participant's document, whether
  // it arrives as one snapshot (in one frame of at most `frame_bytes`) or as
  // many changes: with the default frame, room for a library of a few hundred
  // thousand photographs or a chat of a million messages, and still a bound
  // on the memory a peer can make the receiver spend (docs/crdt-encoding.md,
  // "Load limits").
  static LoadLimits for_replica(size_t frame_bytes);
  // Whether `held` may take `changes` more changes taking `counters` more op
  // counters and stay within these limits: what keeps a replica built
  // change by change within what one snapshot may bring. An error whose
  // innermost text reads as a load's past these limits otherwise.
  Status admits(const Document& held, size_t changes, uint64_t counters) const;
};

namespace detail {

// Packed element / op id: counter in the high 40 bits, actor index in the low 24.
using PackedId = uint64_t;
constexpr int kActorBits = 24;
constexpr uint64_t kActorMask = (uint64_t{1} << kActorBits) - 1;
constexpr uint64_t kMaxCounter = (uint64_t{1} << 40) - 1;
constexpr uint64_t kMaxActors = uint64_t{1} << kActorBits;
inline PackedId pack_id(uint64_t ctr, uint32_t actor) { return (ctr << kActorBits) | actor; }
inline uint64_t id_ctr(PackedId id) { return id >> kActorBits; }
inline uint32_t id_actor(PackedId id) { return static_cast<uint32_t>(id & kActorMask); }
// No index: an empty slot, a missing object, change or key.
constexpr uint32_t kNone = 0xffffffffu;

inline Error err(std::string msg) { return Error(std::move(msg)); }

// A member its owner's copy does not take: room kept for work the owner does
// again and again, and caches a copy fills anew. A copy starts with a fresh T.
template <class T>
class NotCopied {
 public:
  NotCopied() = default;
  NotCopied(const NotCopied&) {}
  NotCopied& operator=(const NotCopied&) { return *this; }
  NotCopied(NotCopied&&) noexcept = default;
  NotCopied& operator=(NotCopied&&) noexcept = default;

  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
};

// An atomic its owner's copy takes as the value it holds then: a flag or a
// count that readers look at without a lock, copied under the lock its
// writers take.
template <class T>
class CopiedAtomic : public std::atomic<T> {
 public:
  using std::atomic<T>::operator=;
  CopiedAtomic() = default;
  constexpr explicit CopiedAtomic(T value) : std::atomic<T>(value) {}
  CopiedAtomic(const CopiedAtomic& o) : std::atomic<T>(o.load(std::memory_order_relaxed)) {}
  CopiedAtomic& operator=(const CopiedAtomic& o) {
    this->store(o.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};

}  // namespace detail

}  // namespace crdt
