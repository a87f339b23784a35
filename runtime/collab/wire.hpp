#pragma once
// The frames of the broker wire and their codec (docs/wire-protocol.md).
// A frame is one Cap'n Proto message in the standard stream framing: a
// segment table (the frame's prefix) followed by the segments. Frames are
// bounded in size; every decoder treats its bytes as hostile and reports a
// `FrameError`, never crashes or allocates beyond the bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "runtime/base/error.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_collab {

inline constexpr size_t kDefaultMaxFrameBytes = size_t{32} << 20;

enum class FrameErrorKind : uint8_t { RouteMismatch, TooLarge, UnknownKind, Truncated, MissingPrefix, Malformed };

struct FrameError {
  FrameErrorKind kind = FrameErrorKind::Malformed;
  std::string message;
  vesk::Error to_error() const { return vesk::Error(message); }
  std::string display() const { return message; }
};

FrameError route_mismatch(std::string_view detail);
FrameError frame_too_large(uint64_t actual, uint64_t max);

struct Participant {
  std::string id;
  std::string kind;
  bool operator==(const Participant&) const = default;
};

struct Hello {
  uint32_t protocol_version = kProtocolVersion;
  Participant participant;  // empty in the broker's hello
  uint64_t max_frame_bytes = kDefaultMaxFrameBytes;
  bool operator==(const Hello&) const = default;
};
struct BrokerError {
  std::string message;
  bool operator==(const BrokerError&) const = default;
};
struct JoinRoute {
  Route route;
  bool operator==(const JoinRoute&) const = default;
};
struct JoinAnswer {
  Route route;
  std::optional<std::string> refused;  // none: joined
  bool operator==(const JoinAnswer&) const = default;
};

struct ToRoom {
  bool operator==(const ToRoom&) const = default;
};
struct ToBroker {
  bool operator==(const ToBroker&) const = default;
};
using Target = std::variant<ToRoom, Route, ToBroker>;

using FrameBody =
    std::variant<Hello, BrokerError, JoinRoute, JoinAnswer, DocumentData, RequestDocument, Awareness, ActionHostRequest,
                 TaskStatus, TaskActionRequest, TaskCancellationQuery, CatalogueAnswer, ActionAnswer, OutcomeEvent,
                 CancelAcknowledged, TaskEnvelope, TaskActionAnswer, TaskCancellationStatus>;

struct WireFrame {
  Route route;
  std::optional<Participant> origin;  // none: the broker
  Target target = ToRoom{};
  FrameBody body;
  bool operator==(const WireFrame&) const = default;
};

// The body kind's name as the wire documentation and the broker's log use it.
std::string_view body_kind_name(const FrameBody& body);
// Kinds only the broker may originate: answers, catalogue pages, task runs,
// join answers and error reports.
bool is_broker_only(const FrameBody& body);

// The frame's bytes; an error when they would exceed `max_bytes`.
vesk::Result<Bytes, FrameError> encode_frame(const WireFrame& frame, size_t max_bytes = kDefaultMaxFrameBytes);
// Exactly one whole frame.
vesk::Result<WireFrame, FrameError> decode_frame(std::span<const uint8_t> bytes,
                                                 size_t max_bytes = kDefaultMaxFrameBytes);

// How many bytes the frame that `prefix` begins occupies: none until the
// segment table is complete, an error when it announces too much or is
// malformed.
vesk::Result<std::optional<size_t>, FrameError> frame_size_from_prefix(std::span<const uint8_t> prefix,
                                                                       size_t max_bytes);

// Cuts a byte stream into frames.
class FrameReader {
 public:
  explicit FrameReader(size_t max_frame_bytes = kDefaultMaxFrameBytes) : max_(max_frame_bytes) {}
  void append(std::span<const uint8_t> bytes);
  // The next whole frame's bytes, or none while it is incomplete. After an
  // error the stream cannot be resynchronised.
  vesk::Result<std::optional<Bytes>, FrameError> next();
  // What the end of the stream means here: an error when it cut a frame off.
  std::optional<FrameError> at_end() const;
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  // Room for `more` bytes past what is buffered.
  void make_room(size_t more);
  // Drops the bytes of the frames already handed out.
  void drop_read();
  size_t max_;
  Bytes buf_;
  size_t pos_ = 0;
};

}  // namespace vesk_collab
