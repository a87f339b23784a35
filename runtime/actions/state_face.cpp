/*
 * Turns a StateFace into four contract tags and reads it back from them, so the writer and the
 * reader share one set of prefixes. The reader is strict: it counts how often each prefix occurs
 * and gives nothing unless each count is one. Tags with other prefixes are ignored.
 */
#include "runtime/actions/state_face.hpp"

#include <string_view>

namespace vesk_actions {

namespace {

constexpr std::string_view kState = "state:";
constexpr std::string_view kFace = "state-face:";
constexpr std::string_view kOther = "state-other:";
constexpr std::string_view kNow = "state-now:";
constexpr std::string_view kSets = "sets";
constexpr std::string_view kClears = "clears";

}  // namespace

std::vector<std::string> state_face_tags(const StateFace& face) {
  return {std::string(kState) + face.state, std::string(kFace) + std::string(face.sets ? kSets : kClears),
          std::string(kOther) + face.other, std::string(kNow) + face.now};
}

std::optional<StateFace> state_face(const ActionContract& contract) {
  StateFace face;
  int seen[4] = {0, 0, 0, 0};
  for (const std::string& tag : contract.tags) {
    // Each prefix ends in a colon, so "state-face:sets" does not match "state:" and the order of
    // these tests does not matter.
    std::string_view t = tag;
    if (t.starts_with(kState)) {
      face.state = t.substr(kState.size());
      ++seen[0];
    } else if (t.starts_with(kFace)) {
      std::string_view which = t.substr(kFace.size());
      if (which != kSets && which != kClears) return std::nullopt;
      face.sets = which == kSets;
      ++seen[1];
    } else if (t.starts_with(kOther)) {
      face.other = t.substr(kOther.size());
      ++seen[2];
    } else if (t.starts_with(kNow)) {
      face.now = t.substr(kNow.size());
      ++seen[3];
    }
  }
  for (int n : seen)
    if (n != 1) return std::nullopt;
  // An empty now text is accepted.
  if (face.state.empty() || face.other.empty()) return std::nullopt;
  return face;
}

ActionSpec& with_state_face(ActionSpec& spec, const StateFace& face) {
  // This appends without looking for earlier face tags; a second call on the same spec makes
  // state_face return none.
  for (std::string& tag : state_face_tags(face)) spec.contract.tags.push_back(std::move(tag));
  return spec;
}

ActionSpec&& with_state_face(ActionSpec&& spec, const StateFace& face) {
  with_state_face(spec, face);
  return std::move(spec);
}

}  // namespace vesk_actions
