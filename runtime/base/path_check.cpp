/*
 * Scans a path's text for the first of three faults and, on request, maps that fault to the
 * caller's own wording.
 */
#include "runtime/base/path_check.hpp"

namespace vesk {

std::optional<PathFault> path_fault(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return PathFault::Nul;
  if (!path.starts_with('/')) return PathFault::NotAbsolute;
  size_t at = 0;
  // "/a/.." splits into "", "a" and "..", so its last segment fails; "/a..b" passes, because a
  // segment must equal ".." in full.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return PathFault::ParentSegment;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> path_fault_sentence(std::string_view path, const PathFaultSentences& say) {
  std::optional<PathFault> fault = path_fault(path);
  if (!fault) return std::nullopt;
  switch (*fault) {
    case PathFault::Nul: return say.nul;
    case PathFault::NotAbsolute: return say.not_absolute;
    case PathFault::ParentSegment: return say.parent_segment;
  }
  return say.not_absolute;
}

}  // namespace vesk
