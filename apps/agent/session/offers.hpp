#pragma once
// What the planners choose from: every action the agent may perform right now,
// either through an action host in the room (a brokered offer, made from the
// fetched catalogue) or on one of the agent's own replicas (a local offer,
// surveyed from the replica's catalogue), plus one offer per application that
// is not open yet, whose action opens it.
//
// Nothing here fails: entries and openings that cannot be offered, or that the
// permission context refuses, are left out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/agent/planning/offer.hpp"
#include "apps/agent/session/adapters.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/collab/types.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/ui/permissions.hpp"

namespace vesk_agent {

// A provider text as an unsigned 64-bit decimal: an optional leading "+", then
// digits only, without overflow.
std::optional<uint64_t> parse_provider_number(std::string_view text);

// The brokered offer of one catalogue entry: its provider as a number, or 0
// when the provider text names a room; none for any other provider text and
// for an entry without an opening.
std::optional<ActionOffer> provider_room_of(const vesk_collab::CatalogueEntry& entry);
// The offers of all entries, in catalogue order.
std::vector<ActionOffer> offers_from_catalogue(std::span<const vesk_collab::CatalogueEntry> entries);
// The catalogue's offers that the permission context allows
// (check_action_permission), in catalogue order.
std::vector<ActionOffer> brokered_offers(std::span<const vesk_collab::CatalogueEntry> entries,
                                         const vesk_ui::PermissionContext& permissions);

// The opening's subject at level 2 (write): whether the offer may be made.
bool check_entry_permission(const vesk_ui::PermissionContext& permissions, const vesk_actions::ActionOpening& opening);

// The offer that opens the application of this row, with or without the
// content input of an opening onto content.
ActionOffer application_offer(const AppAdapter& row, bool onto_content);

// The local offers: each source's surveyed openings that the permission
// context allows, in source and survey order, then an offer that opens each
// application of `table` (in table order) that no source holds open, kept when
// check_entry_permission allows it. When some source's application has
// content to open, the application offers carry the content input.
std::vector<ActionOffer> survey_openings(std::span<const OfferSource> sources, const AgentView& view,
                                         const vesk_ui::PermissionContext& permissions,
                                         std::span<const AppAdapter> table);
// The same over APP_ADAPTERS.
std::vector<ActionOffer> survey_openings(std::span<const OfferSource> sources, const AgentView& view,
                                         const vesk_ui::PermissionContext& permissions);

// The brokered offer a planned step names: among the permitted brokered
// offers, the first whose qualified id equals `qualified_id`; otherwise, when
// `pair` (resource id, action id) is given, the first with that resource and
// action; otherwise none.
std::optional<ActionOffer> find_brokered_offer(std::span<const vesk_collab::CatalogueEntry> entries,
                                               const vesk_ui::PermissionContext& permissions,
                                               std::string_view qualified_id,
                                               const std::optional<std::pair<std::string, std::string>>& pair);

// Whether two offers name the same action: equal resource ids and equal action
// ids (origin and application are not compared).
bool same_action(const ActionOffer& a, const ActionOffer& b);
// Appends each of `more` whose action is not already in `list` (nor earlier in
// `more`): the first one listed wins.
void append_distinct(std::vector<ActionOffer>& list, std::vector<ActionOffer> more);
// The list without later offers of an action already listed.
std::vector<ActionOffer> dedupe_offers(std::vector<ActionOffer> offers);

}  // namespace vesk_agent
