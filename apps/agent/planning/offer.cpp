#include "apps/agent/planning/offer.hpp"

#include <utility>

namespace vesk_agent {

using vesk_actions::ActionOpening;

ActionOffer ActionOffer::local(std::string application, ActionOpening opening) {
  return ActionOffer{Origin::Local, 0, std::move(application), std::move(opening)};
}

ActionOffer ActionOffer::brokered(uint64_t provider, std::string application, ActionOpening opening) {
  return ActionOffer{Origin::Brokered, provider, std::move(application), std::move(opening)};
}

}  // namespace vesk_agent
