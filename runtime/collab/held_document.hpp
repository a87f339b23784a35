#pragma once
// A document a participant holds for the room (vesk-room's holders hold the
// document, the photo library and the chat): what it takes of what the other
// participants send it. A participant's changes are taken whole or not at
// all, and only under actors that participant may write: the one that first
// wrote under an actor keeps it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/collab/wire.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_collab {

class HeldDocument {
 public:
  // `holder`: the participant id the holder speaks as, the owner of every
  // actor the document holds before anybody sent anything.
  explicit HeldDocument(std::string holder) : holder_(std::move(holder)) {}

  crdt::Document& document() { return doc_; }
  const crdt::Document& document() const { return doc_; }

  // Takes a participant's document data, snapshot or changes, decoded once
  // within crdt::LoadLimits::for_replica of the frame bound (a small snapshot
  // that would expand to a huge text is refused before it costs anything) and
  // taken only while the document stays within them, so one grown change by
  // change holds no more than one snapshot may bring.
  // The changes are taken whole or not at all, as the agent takes them
  // (crdt::why_not_whole): all of them build on what the document holds (or
  // on one another), each actor's carry on from its last one held, none
  // starts a history of its own. Each actor new here is `from`'s from then
  // on; a change under an actor another participant wrote under first is
  // somebody writing as them, and refused. On an error the document is as it
  // was.
  vesk::Status take(const DocumentData& data, std::string_view from, size_t max_frame_bytes);

  // Who wrote first under the actor (its bytes); empty when nobody has.
  std::string owner_of(const std::string& actor) const;

 private:
  std::string holder_;
  crdt::Document doc_;
  std::map<std::string, std::string> owners_;  // actor bytes -> participant id
};

}  // namespace vesk_collab
