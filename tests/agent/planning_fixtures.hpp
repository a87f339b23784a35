/*
 * Lets a test put an offer together from the inside out: opening() fills in the ids and labels,
 * the functions taking an ActionOpening return it with one aspect changed, and local or brokered
 * wraps the result. They take their argument by value, so an opening kept in a variable can be
 * reused for several variants. The permission context is built separately and is passed beside the
 * offers.
 */
#pragma once
// Small builders for the planning tests: openings, offers and the agent's
// permission context.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/session/offers.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/json.hpp"
#include "runtime/ui/permissions.hpp"

namespace vesk_agent {
// Failures print steps in their debug form.
inline void PrintTo(const BoundStep& step, std::ostream* os) { *os << step.debug(); }
}  // namespace vesk_agent

namespace vesk_agent::testing {

using vesk::json::Value;
using vesk_actions::ActionOpening;
using vesk_actions::ActionParam;
using vesk_actions::ConfirmationPolicy;
using vesk_actions::ParamType;

// JSON written in a test; text that does not parse fails the test.
inline Value j(std::string_view text) {
  // Gives a default Value after a failure, so the rest of the test still runs.
  auto v = vesk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// The defaults describe a word-processor document, so an opening for another application should
// pass its own label and kind. Parameters, content input and contract stay at the defaults of
// ActionOpening.
inline ActionOpening opening(std::string resource_id, std::string action_id, std::string action_label,
                             std::string resource_label = "Document",
                             std::string resource_kind = "word_processor.document") {
  ActionOpening o;
  o.resource_id = std::move(resource_id);
  o.action_id = std::move(action_id);
  o.resource_kind = std::move(resource_kind);
  o.resource_label = std::move(resource_label);
  o.action_label = std::move(action_label);
  return o;
}

// Replaces the whole parameter list and does not add to it.
inline ActionOpening with_params(ActionOpening o, std::vector<ActionParam> params) {
  o.params = std::move(params);
  return o;
}

// Sets the parameter list as well as the content input, so parameters given earlier are lost;
// with_params applied afterwards would in turn drop "value".
inline ActionOpening consuming(ActionOpening o) {
  o.content_input = vesk_actions::ContentInput{"The content to use", "vesk.content", true};
  o.params = {ActionParam::text("value", "The content hash", true)};
  return o;
}

inline ActionOpening confirming(ActionOpening o, vesk_actions::ConfirmationPolicy policy) {
  o.contract.confirmation = std::move(policy);
  return o;
}

inline ActionOffer local(std::string app, ActionOpening o) { return ActionOffer::local(std::move(app), std::move(o)); }
inline ActionOffer brokered(uint64_t provider, std::string app, ActionOpening o) {
  return ActionOffer::brokered(provider, std::move(app), std::move(o));
}

// The agent's grant as start-up gives it: levels 0 to 2 in every
// application of the room.
inline vesk_ui::PermissionContext agent_permissions(vesk_ui::GrantScope scope = vesk_ui::GrantScope::Room,
                                                    std::string application = "zz.vesk.word-processor") {
  vesk_ui::Capabilities caps;
  caps.principals.push_back({"Vadade", std::nullopt, std::nullopt});
  vesk_ui::CapabilityGrant grant;
  // The same name as the principal added above. If one changes, the other must too, or the grant
  // goes to a holder the capabilities do not list.
  grant.holder = "Vadade";
  grant.application = std::move(application);
  grant.reason = "invited";
  grant.min_level = 0;
  grant.max_level = 2;
  grant.scope = scope;
  return vesk_ui::PermissionContext::from_capabilities(std::move(caps), {grant});
}

}  // namespace vesk_agent::testing
