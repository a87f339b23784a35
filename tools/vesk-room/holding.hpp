#pragma once
// What vesk-room's document holders do with what participants send them, and
// how they print it: a participant's changes are taken whole or not at all,
// and only under actors that participant may write (the one that first wrote
// under an actor keeps it); peers' texts are printed with control characters
// escaped, and refusals at most ten a minute.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/collab/wire.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_room {

// A held document and who writes under each of its actors.
class Holding {
 public:
  crdt::Document& document() { return doc_; }
  const crdt::Document& document() const { return doc_; }

  // Takes a participant's document data, snapshot or changes, decoded once
  // within crdt::LoadLimits::for_frame of the broker's frame bound (a small
  // snapshot that would expand to a huge text is refused before it costs
  // anything). The changes are taken whole or not at all, as the agent takes
  // them: all of them build on what the document holds (or on one another),
  // each actor's carry on from its last one held, none starts a history of its
  // own, and each actor new here is `from`'s from now on; a change under an
  // actor another participant wrote under first is somebody writing as them,
  // and the actors of what the holder built before anybody sent anything are
  // its own (kHolder's). On an error the document is as it was.
  vesk::Status take(const vesk_collab::DocumentData& data, std::string_view from, size_t max_frame_bytes);

  // Who wrote first under the actor (its bytes); empty when nobody has.
  std::string owner_of(const std::string& actor) const;

  // The participant id the holders speak as, which no participant may take.
  static constexpr std::string_view kHolder = "vesk-room";

 private:
  crdt::Document doc_;
  std::map<std::string, std::string> owners_;  // actor bytes -> participant id
};

// `s` with its control characters written out ("\x1b", "\u009b"), so that a
// peer's text cannot move the terminal's cursor, clear it or hide what
// follows; line breaks stay.
std::string escape_controls(std::string_view s);

// `s` with its line breaks made spaces and its other control characters
// escaped: what a peer's document holds never breaks the print's layout.
std::string one_line(std::string_view s);

// Lines about refused frames, at most ten a minute: past them one line says
// that the next ones are counted, and the first refusal of a later minute is
// preceded by their number, as the agent logs its refusals.
class RefusalLines {
 public:
  // Writes `line` (and a newline) to stderr unless the minute's share is spent.
  void print(const std::string& line);
  // What print would write now, and counts it; the lines, each with its
  // newline (empty when the line is counted only).
  std::string take(const std::string& line);

 private:
  vesk::Instant window_start_{};
  bool started_ = false;
  size_t in_window_ = 0;
  size_t unprinted_ = 0;
};

// The refusal lines of the whole room: every holder prints through them.
RefusalLines& refusal_lines();

}  // namespace vesk_room
