#pragma once
// The document-holding peer: a participant inside vesk-room that holds a
// word-processor document imported from Markdown.

#include <memory>
#include <optional>
#include <string>

#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "tools/vesk-room/broker.hpp"

namespace vesk_room {

vesk::Result<std::unique_ptr<LocalPeer>> make_document_peer(const std::string& markdown_path, const std::string& app,
                                                            const std::optional<std::string>& record,
                                                            vesk::Uuid workspace);

}  // namespace vesk_room
