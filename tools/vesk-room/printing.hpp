#pragma once
// How vesk-room prints what participants sent: their texts with control
// characters escaped, and refusals at most ten a minute, as the agent logs
// its own.

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/base/clock.hpp"

namespace vesk_room {

// `s` with its control characters written out ("\x1b", "\u009b"), so that a
// peer's text cannot move the terminal's cursor, clear it or hide what
// follows; line breaks stay.
std::string escape_controls(std::string_view s);

// `s` with its line breaks made spaces and its other control characters
// escaped: what a peer's document holds never breaks the print's layout.
std::string one_line(std::string_view s);

// Lines about refused frames, at most ten a minute: past them one line says
// that the next ones are counted, and the first refusal of a later minute is
// preceded by their number.
class RefusalLines {
 public:
  // Writes `line` (escaped, and a newline) to stderr unless the minute's
  // share is spent.
  void print(const std::string& line);
  // What print would write now, and counts it: the lines, each with its
  // newline (empty when the line is only counted).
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
