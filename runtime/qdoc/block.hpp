#pragma once
// One block of the materialised document, apart from the rest of the model
// (runtime/qdoc/model.hpp) so that the reading helpers below the model
// (detail.hpp) can make blocks without reaching up to it.

#include <string>
#include <string_view>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/types.hpp"

namespace qdoc::model {

// One block: its id, kind (a missing kind reads "paragraph"), text and
// attributes. Block maps without a byte-string "order" are not blocks.
struct Block {
  std::string id;
  std::string kind;
  std::string text;
  Attrs attrs;
  crdt::Bytes order;

  const AttrValue* attr(std::string_view key) const;
  bool operator==(const Block&) const = default;
};

}  // namespace qdoc::model
