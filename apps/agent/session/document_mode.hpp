#pragma once
// Document mode's fixed rules and texts. The loop itself is Session's
// (run_document_mode, tick; document_mode.cpp), the handlers of received
// documents are in receiving.cpp and the catalogue fetch in
// catalogue_fetch.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "apps/agent/session/offers.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/types.hpp"

namespace vesk_agent {

struct AgentOptions;
class Session;

inline constexpr vesk::Duration kTickWait = std::chrono::milliseconds(100);
// While no document is held the room is asked again this often.
inline constexpr vesk::Duration kDocumentReask = std::chrono::milliseconds(750);
// How long a paragraph typed while the agent watches must rest unchanged
// before it is read, when no settle time is given: longer than a person's
// pause between keys (up to some 300 ms), short enough that the instruction
// is carried out well within a second and a half of the last key.
inline constexpr vesk::Duration kTypingRest = std::chrono::milliseconds(800);
// An empty instruction typed while the agent watches ("Vadade:") is someone
// thinking what to ask: it is answered only when it has rested this long.
inline constexpr vesk::Duration kEmptyInstructionRest = std::chrono::seconds(10);
// The catalogue is fetched again at most this often.
inline constexpr vesk::Duration kCatalogueRefresh = std::chrono::seconds(1);
inline constexpr vesk::Duration kCataloguePageWait = std::chrono::seconds(10);
// A catalogue that never comes to an end (an action host that keeps sending
// cursors, or keeps starting over) is given up after this many page requests
// or restarts in one fetch; the previous catalogue stays.
inline constexpr size_t kMaxCataloguePages = 64;
inline constexpr size_t kMaxCatalogueRestarts = 4;

// Why document mode gave up waiting for the document: names the app, room
// and record the agent announced, and the wait in whole seconds.
std::string no_document_error_text(const AgentOptions& options);

// The offers of the session's fetched catalogue that the agent's permission
// context allows, in catalogue order.
std::vector<ActionOffer> brokered_offers(const Session& session);

// Whether a peer's request for a document names the agent's own application
// and record (an absent record equals only an absent one).
bool requests_own_document(const vesk_collab::Route& asking, const AgentOptions& options);

}  // namespace vesk_agent
