#pragma once
// The one check of a file path that came from input (a planner's arguments,
// a peer's request) before it is handed to an application: an absolute path,
// no ".." segment, no NUL. It reads the text only; it never looks at the file
// system, so a link may still lead elsewhere. Each adapter says the outcome
// in its own sentence.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

enum class PathFault : uint8_t {
  Nul,            // a NUL character anywhere
  NotAbsolute,    // does not start with "/"
  ParentSegment,  // a segment that is exactly ".."
};

// The first fault of `path` in the order above, or none.
std::optional<PathFault> path_fault(std::string_view path);

// The sentences an adapter says each fault in.
struct PathFaultSentences {
  std::string_view nul;
  std::string_view not_absolute;
  std::string_view parent_segment;
};
// The sentence of `path`'s first fault, or none.
std::optional<std::string_view> path_fault_sentence(std::string_view path, const PathFaultSentences& say);

}  // namespace vesk
