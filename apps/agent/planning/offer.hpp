#pragma once
// The offer as the planners see it: one action the agent may perform right
// now, made by the session from the fetched catalogue or from a replica's
// catalogue (session/offers.hpp gathers them), and chosen among here.

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/agent/planning/app_adapter.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_agent {

struct ActionOffer {
  enum class Origin : uint8_t { Local, Brokered };

  Origin origin = Origin::Local;
  // Brokered only: the action host's number; 0 when the catalogue named the
  // provider by a room text rather than a number.
  uint64_t provider = 0;
  // Local: the short name of the application whose replica offers it.
  // Brokered: the catalogue entry's application text.
  std::string application;
  vesk_actions::ActionOpening opening;

  static ActionOffer local(std::string application, vesk_actions::ActionOpening opening);
  static ActionOffer brokered(uint64_t provider, std::string application, vesk_actions::ActionOpening opening);

  bool is_brokered() const { return origin == Origin::Brokered; }
  // It takes what the preceding step produced (its content input consumes).
  bool consumes_content() const { return opening.consumes_content(); }

  bool operator==(const ActionOffer&) const = default;
};

// One replica the agent holds, with the row of its application.
struct OfferSource {
  const AppAdapter* adapter = nullptr;
  const crdt::Document* document = nullptr;
};

// The resource kind, description and content input texts of the offers that
// open an application.
inline constexpr std::string_view kApplicationOfferKind = "applications.app";
inline constexpr std::string_view kOpenContentDescription = "The content to open it onto";

}  // namespace vesk_agent
