/*
 * Makes text that came from participants fit to print on a terminal, and limits how many refusal
 * lines reach stderr. one_line turns line breaks into spaces and leaves the rest to
 * escape_controls. RefusalLines::take decides by count and time what to print, and print writes
 * whatever take returned.
 */
#include "tools/vesk-room/printing.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vesk_room {

namespace {

constexpr size_t kLinesPerWindow = 10;
constexpr vesk::Duration kWindow = std::chrono::seconds(60);

}  // namespace

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += '\n';
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey too.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return escape_controls(out);
}

std::string RefusalLines::take(const std::string& line) {
  const vesk::Instant now = vesk::clock().now();
  std::string out;
  if (!started_ || vesk::since(now, window_start_) >= kWindow) {
    if (unprinted_)
      out += fmt::format("vesk-room: refused {} more of peers' frames than were printed one by one\n", unprinted_);
    started_ = true;
    window_start_ = now;
    in_window_ = 0;
    unprinted_ = 0;
  }
  if (in_window_ < kLinesPerWindow) {
    ++in_window_;
    return out + one_line(line) + "\n";
  }
  // With 25 lines in one window, ten are printed, the 11th yields this notice and the rest an
  // empty string. The first line of a later window is then preceded by a count of 15.
  if (unprinted_++ == 0)
    out += "vesk-room: peers' frames are refused faster than they should be printed: the next ones are counted, not "
           "printed one by one\n";
  return out;
}

void RefusalLines::print(const std::string& line) {
  const std::string out = take(line);
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

RefusalLines& refusal_lines() {
  static RefusalLines lines;
  return lines;
}

}  // namespace vesk_room
