#pragma once
// The two faces of one state. Several catalogue actions are the two sides of
// one state of the thing they act on: a photograph's favourite, a style's
// bold, a channel's archive, a call's mute and deafen, the agent's being in
// a call, a category's collapse. A catalogue offers only the face that
// changes something (a photograph that is a favourite offers "Remove
// favorite", one that is not offers "Favorite"), so the face offered says
// what holds now; knowing which actions are faces lets a planner see that
// words asking for the other face ask for what is already so.
//
// A face travels in its action's contract tags, so it reaches every place a
// contract goes (the openings a survey lists, a brokered catalogue's
// entries) without a field of its own. Four tags, each a fixed prefix and a
// text (docs/actions-formats.md):
//   "state:{name}"        the state, in the catalogue's words ("favorite")
//   "state-face:sets" or "state-face:clears"
//                         this face makes the state hold, or makes it go
//   "state-other:{label}" the other face's action label ("Remove favorite")
//   "state-now:{text}"    what holds now, as an answer says it
//                         ("lake.jpg is not favorite")

#include <optional>
#include <string>
#include <vector>

#include "runtime/actions/resource.hpp"
#include "runtime/actions/types.hpp"

namespace vesk_actions {

struct StateFace {
  std::string state;
  bool sets = true;
  std::string other;
  std::string now;

  bool operator==(const StateFace&) const = default;
};

// The four tags of a face, in the order above.
std::vector<std::string> state_face_tags(const StateFace& face);

// The face a contract's tags describe; none unless all four are there, once
// each, with a non-empty state and other label.
std::optional<StateFace> state_face(const ActionContract& contract);

// The spec with the face's tags appended to its contract's tags.
ActionSpec& with_state_face(ActionSpec& spec, const StateFace& face);
ActionSpec&& with_state_face(ActionSpec&& spec, const StateFace& face);

}  // namespace vesk_actions
