#pragma once
// What vesk-room writes to its --log file: one JSON line per frame received,
// flushed as it is written, so that tests and people can follow the room.

#include <cstdio>
#include <optional>
#include <string>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/collab/wire.hpp"

namespace vesk_room {

vesk::json::Value route_json(const vesk_collab::Route& route);
vesk::json::Value target_json(const vesk_collab::Target& target);
// The body's fields by name, in declaration order.
vesk::json::Value fields_json(const vesk_collab::FrameBody& body);

class RecordLog {
 public:
  RecordLog() = default;
  ~RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  vesk::Status open(const std::string& path);
  // {"n", "kind", "from": {participant, participant_kind, app, record, room},
  //  "to", "fields", "refused"?}
  void received(const vesk_collab::Participant& who, const vesk_collab::Route& route,
                const vesk_collab::WireFrame& frame, const std::optional<std::string>& refused);
  // A line of the broker's own (a connection closed, a protocol fault).
  void note(std::string_view event, const vesk::json::Value& fields);

 private:
  void write(const vesk::json::Value& line);
  std::FILE* file_ = nullptr;
  uint64_t n_ = 0;
};

}  // namespace vesk_room
