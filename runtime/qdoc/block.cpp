/*
 * Finds a block's attribute by key, giving null when it is absent.
 */
#include "runtime/qdoc/block.hpp"

namespace qdoc::model {

const AttrValue* Block::attr(std::string_view key) const {
  auto it = attrs.find(key);
  return it == attrs.end() ? nullptr : &it->second;
}

}  // namespace qdoc::model
