/*
 * Decides whether a participant may act at a given level by looking for one grant that meets every
 * condition by itself. Conditions are not combined across grants, and without a match the answer
 * is no.
 */
#include "runtime/ui/permissions.hpp"

#include <algorithm>

#include "runtime/base/clock.hpp"

namespace vesk_ui {

bool application_covers(std::string_view grant_application, std::string_view subject_application) {
  if (grant_application.empty() || subject_application.empty()) return false;
  if (grant_application == subject_application) return true;
  // Without a dot, rfind gives npos and npos + 1 would wrap to 0, so npos is tested first.
  size_t dot = grant_application.rfind('.');
  return dot != std::string_view::npos && grant_application.substr(dot + 1) == subject_application;
}

PermissionContext PermissionContext::from_capabilities(Capabilities capabilities, std::vector<CapabilityGrant> grants) {
  PermissionContext ctx;
  for (auto& p : capabilities.principals)
    if (!p.id.empty()) ctx.principals_.push_back(std::move(p));
  for (auto& g : grants)
    if (!g.holder.empty() && g.min_level <= g.max_level) ctx.grants_.push_back(std::move(g));
  return ctx;
}

bool PermissionContext::check(const PermissionSubject& subject, uint8_t level) const {
  if (subject.application.empty()) return false;
  for (const auto& g : grants_) {
    bool held =
        std::any_of(principals_.begin(), principals_.end(), [&](const Principal& p) { return p.id == g.holder; });
    if (!held) continue;
    if (level < g.min_level || level > g.max_level) continue;
    if (g.scope == GrantScope::OwnApplication && !application_covers(g.application, subject.application)) continue;
    // A grant is already expired at the exact millisecond of its expiry time.
    if (g.expires_at_millis && vesk::clock().wall_millis() >= *g.expires_at_millis) continue;
    if (g.actions) {
      // A subject without an action, such as opening an application, is not covered by a grant
      // limited to listed actions.
      if (!subject.action) continue;
      if (std::find(g.actions->begin(), g.actions->end(), *subject.action) == g.actions->end()) continue;
    }
    return true;
  }
  return false;
}

}  // namespace vesk_ui
