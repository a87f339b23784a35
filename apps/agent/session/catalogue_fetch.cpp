// The action catalogue, asked of the room's action hosts page by page.

#include "apps/agent/session/document_mode.hpp"
#include "apps/agent/session/messages.hpp"
#include "apps/agent/session/session.hpp"
#include "runtime/base/log.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kTarget = "vesk_agent::session";

}  // namespace

// Pages gather in a local value that replaces catalogue_ only after the last one, so a refusal, a
// silence or an error midway leaves the previous catalogue whole. The first two still return ok.
vesk::Status Session::fetch_catalogue() {
  vesk_collab::CataloguePage fetched;
  std::string cursor;
  size_t pages = 0;
  size_t restarts = 0;
  while (true) {
    // The page count is not reset by a restart, so it bounds the whole fetch.
    if (pages >= kMaxCataloguePages || restarts > kMaxCatalogueRestarts) {
      vesk::log::warn(kTarget, "the action host's catalogue did not come to an end; keeping the previous one",
                      {{"pages", pages}, {"restarts", restarts}});
      return vesk::ok();
    }
    const uint64_t sequence = next_request_number();
    std::optional<std::string> revision;
    // No revision is sent on the first request or after a restart, when none has been learnt yet.
    if (!fetched.revision.empty()) revision = fetched.revision;
    room_.send(messages::catalogue_request(sequence, cursor, revision));
    ++pages;

    VESK_ASSIGN_OR_RETURN(
        std::optional<CollabEvent> event,
        await_answer(room_, kCataloguePageWait, answer_to(&vesk_collab::CatalogueAnswer::sequence, sequence),
                     document_event_handler()));
    if (!event) {
      vesk::log::warn(kTarget, "the action host did not answer the catalogue request");
      return vesk::ok();
    }
    const auto& answer = *event->get<vesk_collab::CatalogueAnswer>();
    if (const auto* refusal = std::get_if<vesk_collab::ActionHostError>(&answer.result)) {
      vesk::log::warn(kTarget, "the action host refused the catalogue", {{"error", refusal->display()}});
      return vesk::ok();
    }
    const auto& page = std::get<vesk_collab::CataloguePage>(answer.result);
    // Entries gathered so far are dropped and the fetch begins again without a cursor, so entries
    // from before and after a restart never mix.
    if (page.restart) {
      ++restarts;
      fetched = {};
      cursor.clear();
      continue;
    }
    fetched.revision = page.revision;
    fetched.entries.insert(fetched.entries.end(), page.entries.begin(), page.entries.end());
    if (fetched.providers.empty()) fetched.providers = page.providers;
    // An empty cursor has to end the loop too: sent back, it would ask for the first page again.
    if (page.last_page || page.cursor.empty()) break;
    cursor = page.cursor;
  }
  vesk::log::debug(kTarget, "fetched the action catalogue", {{"actions", fetched.entries.size()}});
  catalogue_ = std::move(fetched);
  // Set only on success, so it keeps the time of the last complete fetch.
  last_catalogue_fetch_ = vesk::clock().now();
  return vesk::ok();
}

std::vector<ActionOffer> brokered_offers(const Session& session) {
  return brokered_offers(session.catalogue().entries, session.options().permissions);
}

}  // namespace vesk_agent
