#include "apps/agent/planning/offer.hpp"

#include <utility>

#include "runtime/base/text_cap.hpp"

namespace vesk_agent {

using vesk_actions::ActionOpening;

namespace {

// Every offer is copied into lists, prompts and lower-cased forms: texts a
// peer wrote are bounded before that.
ActionOpening capped_opening(ActionOpening opening) {
  auto cap = [](std::string& text, size_t max) {
    if (text.size() > max) text = vesk::text::capped(text, max);
  };
  cap(opening.resource_label, kMaxOfferLabelBytes);
  cap(opening.action_label, kMaxOfferLabelBytes);
  cap(opening.resource_kind, kMaxOfferLabelBytes);
  if (opening.description) cap(*opening.description, kMaxOfferDescriptionBytes);
  return opening;
}

// The row's resources, through the live reading where the row reads one.
std::vector<vesk_actions::Resource> resources_of(const AppAdapter& adapter, const AgentView& view,
                                                 const crdt::Document& doc, LiveReading* live) {
  return adapter.live_resources && live ? adapter.live_resources(view, doc, *live) : adapter.resources(view, doc);
}

}  // namespace

bool offerable(const ActionOpening& opening) {
  return opening.resource_id.size() <= kMaxOfferIdBytes && opening.action_id.size() <= kMaxOfferIdBytes;
}

ActionOffer ActionOffer::local(std::string application, ActionOpening opening) {
  return ActionOffer{Origin::Local, 0, std::move(application), capped_opening(std::move(opening))};
}

ActionOffer ActionOffer::brokered(uint64_t provider, std::string application, ActionOpening opening) {
  return ActionOffer{Origin::Brokered, provider, std::move(application), capped_opening(std::move(opening))};
}

const std::vector<vesk_actions::Resource>& CatalogueMemo::resources(const AppAdapter& adapter, const AgentView& view,
                                                                    const crdt::Document& doc, LiveReading* live) {
  const bool same_view = adapter.same_catalogue_view ? adapter.same_catalogue_view(view_, view) : view_ == view;
  // The state mark moves with every change of what the document reads; the
  // change count with a commit of what was pending, which the mark does not
  // see but the catalogue (of committed history, for some readers) might.
  if (valid_ && adapter_ == &adapter && document_ == &doc && same_view && mark_ == doc.state_mark() &&
      changes_ == doc.change_count())
    return resources_;
  resources_ = resources_of(adapter, view, doc, live);
  adapter_ = &adapter;
  document_ = &doc;
  view_ = view;
  mark_ = doc.state_mark();
  changes_ = doc.change_count();
  valid_ = true;
  return resources_;
}

void CatalogueMemo::clear() {
  valid_ = false;
  resources_.clear();
}

const std::vector<vesk_actions::Resource>& OfferSource::resources(const AgentView& view,
                                                                  std::vector<vesk_actions::Resource>& scratch) const {
  if (memo) return memo->resources(*adapter, view, *document, live);
  scratch = resources_of(*adapter, view, *document, live);
  return scratch;
}

}  // namespace vesk_agent
