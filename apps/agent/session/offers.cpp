/*
 * Turns two kinds of input into lists of ActionOffer. Catalogue entries become brokered offers,
 * while the resources of open documents become local offers, joined by one offer to open each
 * application that has none. Permission is checked before brokered_offers and survey_openings hand
 * a list back, but offers_from_catalogue does not check it. Lists are then merged by resource id
 * and action id, where the offer that came first wins.
 */
#include "apps/agent/session/offers.hpp"

#include <algorithm>
#include <set>

#include "apps/agent/planning/binding.hpp"
#include "runtime/actions/door.hpp"

namespace vesk_agent {

using vesk_actions::ActionOpening;
using vesk_collab::CatalogueEntry;
using vesk_ui::PermissionContext;

// Accepts decimal digits after at most one plus sign: "+42" gives 42, while "", "+", "++1" and
// "4a" give nothing.
std::optional<uint64_t> parse_provider_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 a digit of 5 still fits and gives UINT64_MAX, but for a digit of 6 the
    // bound drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ActionOffer> provider_room_of(const CatalogueEntry& entry) {
  // Stays 0 when the provider text is no number but passes the workspace room test; text that is
  // neither drops the entry.
  uint64_t provider = 0;
  if (auto number = parse_provider_number(entry.provider)) {
    provider = *number;
  } else if (!vesk_actions::remote::workspace_provider_room(entry.provider)) {
    return std::nullopt;
  }
  if (!entry.opening || !offerable(*entry.opening)) return std::nullopt;
  return ActionOffer::brokered(provider, entry.application, *entry.opening);
}

std::vector<ActionOffer> offers_from_catalogue(std::span<const CatalogueEntry> entries) {
  std::vector<ActionOffer> out;
  out.reserve(entries.size());
  for (const auto& entry : entries)
    if (auto offer = provider_room_of(entry)) out.push_back(std::move(*offer));
  return out;
}

std::vector<ActionOffer> brokered_offers(std::span<const CatalogueEntry> entries,
                                         const PermissionContext& permissions) {
  std::vector<ActionOffer> out;
  // The temporary vector lives as long as the loop, so its offers can be moved out.
  for (auto& offer : offers_from_catalogue(entries))
    if (check_action_permission(permissions, offer)) out.push_back(std::move(offer));
  return out;
}

// Asks for the Write level whatever permission the opening's own contract names.
bool check_entry_permission(const PermissionContext& permissions, const ActionOpening& opening) {
  return permissions.check(permission_subject(opening),
                           vesk_actions::permission_level(vesk_actions::Permission::Write));
}

ActionOffer application_offer(const AppAdapter& row, bool onto_content) {
  auto [resource_id, action_id] = open_operation_id(row.short_name);
  ActionOpening opening;
  opening.resource_id = std::move(resource_id);
  opening.action_id = std::move(action_id);
  opening.resource_kind = std::string(kApplicationOfferKind);
  opening.resource_label = std::string(row.noun);
  opening.action_label = "open " + std::string(row.noun);
  opening.description = std::string(row.noun) +
                        " is not open in this room, so none of what it can do is here to be named yet. "
                        "Opening it is what puts its own operations on this list.";
  opening.contract.permission = vesk_actions::Permission::Write;
  opening.contract.risk = vesk_actions::Risk::Low;
  opening.contract.confirmation = vesk_actions::ConfirmationPolicy::none();
  opening.contract.retry = vesk_actions::RetryPolicy::AtMostOnce;
  opening.contract.reversible = false;
  opening.contract.execution = vesk_actions::ExecutionMode::immediate();
  opening.contract.result = vesk_actions::ResultKind::none();
  if (onto_content) opening.content_input = vesk_actions::ContentInput{std::string(kOpenContentDescription), "", true};
  return ActionOffer::local(std::string(row.short_name), std::move(opening));
}

std::vector<ActionOffer> survey_openings(std::span<const OfferSource> sources, const AgentView& view,
                                         const PermissionContext& permissions, std::span<const AppAdapter> table) {
  std::vector<ActionOffer> out;
  // Applications with at least one catalogue resource on some source: these
  // are open, and get no offer that opens them.
  std::set<std::string, std::less<>> open;
  for (const auto& source : sources) {
    // A source lacking its adapter or document counts as not open, so its application can still
    // get an opening offer below.
    if (!source.adapter || !source.document) continue;
    std::vector<vesk_actions::Resource> scratch;
    // The returned reference may point into scratch, so scratch must outlive the survey of it.
    const std::vector<vesk_actions::Resource>& resources = source.resources(view, scratch);
    // Marked before the permission filter: an application whose operations are all refused still
    // counts as open and gets no opening offer.
    if (!resources.empty()) open.insert(std::string(source.adapter->short_name));
    for (auto& opening : vesk_actions::door::survey(resources))
      if (offerable(opening) && check_action_permission(permissions, opening))
        out.push_back(ActionOffer::local(std::string(source.adapter->short_name), std::move(opening)));
  }
  // One source with content to open is enough, and the answer then applies to every application
  // offered below.
  bool onto_content = false;
  for (const auto& source : sources) {
    if (!source.adapter || !source.document || !source.adapter->content_to_open) continue;
    if (source.adapter->content_to_open(view, *source.document)) {
      onto_content = true;
      break;
    }
  }
  for (const auto& row : table) {
    if (open.contains(row.short_name)) continue;
    auto offer = application_offer(row, onto_content);
    if (check_entry_permission(permissions, offer.opening)) out.push_back(std::move(offer));
  }
  return out;
}

// Looks only among permitted offers, so a refused action and an unknown one both give nothing. The
// qualified id is tried over the whole list first; the pair is a fallback and never beats a
// qualified match.
std::optional<ActionOffer> find_brokered_offer(std::span<const CatalogueEntry> entries,
                                               const PermissionContext& permissions, std::string_view qualified_id,
                                               const std::optional<std::pair<std::string, std::string>>& pair) {
  auto offers = brokered_offers(entries, permissions);
  for (auto& offer : offers)
    if (qualified_action_id(offer) == qualified_id) return std::move(offer);
  if (pair) {
    for (auto& offer : offers)
      if (offer.opening.resource_id == pair->first && offer.opening.action_id == pair->second) return std::move(offer);
  }
  return std::nullopt;
}

// Provider and application are left out of the comparison, the same identity append_distinct uses.
bool same_action(const ActionOffer& a, const ActionOffer& b) {
  return a.opening.resource_id == b.opening.resource_id && a.opening.action_id == b.opening.action_id;
}

// Repeats already in the list stay; only additions are filtered, against the list and each other.
// If the list holds (a, x) and more brings (a, x), (a, y), (a, y), just one (a, y) is added.
void append_distinct(std::vector<ActionOffer>& list, std::vector<ActionOffer> more) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& offer : list) seen.emplace(offer.opening.resource_id, offer.opening.action_id);
  for (auto& offer : more) {
    // The ids are copied into the set before the offer is moved from on the next line.
    if (!seen.emplace(offer.opening.resource_id, offer.opening.action_id).second) continue;
    list.push_back(std::move(offer));
  }
}

std::vector<ActionOffer> dedupe_offers(std::vector<ActionOffer> offers) {
  std::vector<ActionOffer> out;
  // Starting from an empty list makes every offer an addition, so the first of each pair is kept
  // in its original order.
  append_distinct(out, std::move(offers));
  return out;
}

}  // namespace vesk_agent
