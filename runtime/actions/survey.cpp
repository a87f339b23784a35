// The survey half of the door: what a catalogue offers, in a fixed order.

#include "runtime/actions/door.hpp"

namespace vesk_actions::door {

namespace {

// Depth first: a resource's own actions come before those of its children, and siblings keep their
// stored order. The one vector is passed down, so nothing is merged afterwards.
void survey_into(const Resource& r, std::vector<ActionOpening>& out) {
  for (const auto& a : r.actions) out.push_back(opening_of(r, a));
  for (const auto& c : r.children) survey_into(c, out);
}

}  // namespace

ActionOpening opening_of(const Resource& resource, const ActionSpec& spec) {
  ActionOpening o;
  o.resource_id = resource.id;
  o.action_id = spec.id;
  o.resource_kind = resource.kind;
  o.resource_label = resource.label;
  o.action_label = spec.label;
  // Left unset for an available action, so presence alone marks the opening as unavailable. The
  // contract copied below still carries the same availability.
  if (!spec.contract.availability.available)
    o.unavailable = Unavailability{spec.contract.availability.code, spec.contract.availability.message};
  o.contract = spec.contract;
  o.params = spec.params;
  // The explanation wins when there is one; the plain description is the fallback.
  o.description = spec.explanation ? spec.explanation : spec.description;
  if (spec.content_input)
    o.content_input =
        ContentInput{spec.content_input->description, spec.content_input->kind, spec.content_input->consumes};
  return o;
}

std::vector<ActionOpening> survey(std::span<const Resource> resources) {
  std::vector<ActionOpening> out;
  for (const auto& r : resources) survey_into(r, out);
  return out;
}

}  // namespace vesk_actions::door
