#include "tools/vesk-room/document_peer.hpp"

namespace vesk_room {

vesk::Result<std::unique_ptr<LocalPeer>> make_document_peer(const std::string&, const std::string&,
                                                            const std::optional<std::string>&, vesk::Uuid) {
  return vesk::Error("holding a document needs the rich-text model, which this build does not have yet");
}

}  // namespace vesk_room
