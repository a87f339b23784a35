#pragma once
// The offer as the planners see it: one action the agent may perform right
// now, made by the session from the fetched catalogue or from a replica's
// catalogue (session/offers.hpp gathers them), and chosen among here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/app_adapter.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_agent {

// What one offer may carry of texts its application or action host wrote:
// labels and kinds of at most kMaxOfferLabelBytes and a description of at
// most kMaxOfferDescriptionBytes (longer ones are cut, vesk::text::capped),
// and ids of at most kMaxOfferIdBytes (an opening with a longer one is not
// offered: an id cannot be cut and still name its action). The applications'
// catalogues cap their own labels within these.
inline constexpr size_t kMaxOfferLabelBytes = 480;
inline constexpr size_t kMaxOfferDescriptionBytes = 4096;
inline constexpr size_t kMaxOfferIdBytes = 1024;

// Whether the opening's ids are within kMaxOfferIdBytes.
bool offerable(const vesk_actions::ActionOpening& opening);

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

// One application's catalogue of one document, kept until the document or
// what the catalogue reads of the view changes: what an instruction's
// offers, planning context and steps ask for again is built once.
class CatalogueMemo {
 public:
  // Built through the row's live_resources and `live`, the live reading of
  // the replica that holds `doc`, when there are both.
  const std::vector<vesk_actions::Resource>& resources(const AppAdapter& adapter, const AgentView& view,
                                                       const crdt::Document& doc, LiveReading* live = nullptr);
  void clear();

 private:
  const AppAdapter* adapter_ = nullptr;
  const crdt::Document* document_ = nullptr;
  crdt::StateMark mark_;
  size_t changes_ = 0;
  AgentView view_;
  bool valid_ = false;
  std::vector<vesk_actions::Resource> resources_;
};

// One replica the agent holds, with the row of its application, where its
// catalogue is kept (none: built for each question) and its live reading
// (none: the document is read whole).
struct OfferSource {
  const AppAdapter* adapter = nullptr;
  const crdt::Document* document = nullptr;
  CatalogueMemo* memo = nullptr;
  LiveReading* live = nullptr;

  // The adapter's resources for the view, through the memo when there is one;
  // `scratch` holds them otherwise.
  const std::vector<vesk_actions::Resource>& resources(const AgentView& view,
                                                       std::vector<vesk_actions::Resource>& scratch) const;
};

// The resource kind, description and content input texts of the offers that
// open an application.
inline constexpr std::string_view kApplicationOfferKind = "applications.app";
inline constexpr std::string_view kOpenContentDescription = "The content to open it onto";

}  // namespace vesk_agent
