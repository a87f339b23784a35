#pragma once
// Internal reading helpers shared by the model's sources. Not for callers
// outside runtime/qdoc.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/block.hpp"
#include "runtime/qdoc/types.hpp"

namespace qdoc::detail {

using vesk::Result;

// The object of a kind under a map key; none when missing or of another kind.
Result<std::optional<crdt::ObjId>> child(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key,
                                         crdt::ObjType type);
// A text scalar under a key; none when missing or of another kind.
Result<std::optional<std::string>> str_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key);
// A boolean under a key; false when missing or of another kind.
Result<bool> flag_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key);
// A signed integer under a key (an unsigned one that fits); none otherwise.
Result<std::optional<int64_t>> int_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key);
// The byte-string order of a block map; none when missing or of another kind.
Result<std::optional<crdt::Bytes>> order_of(const crdt::Document& doc, const crdt::ObjId& block);

// A block read from its map; none when the map has no byte-string order.
Result<std::optional<model::Block>> read_block(const crdt::Document& doc, const crdt::ObjId& block_map, std::string id);
// Every block of a block map, in order of (order, id).
Result<std::vector<model::Block>> read_blocks(const crdt::Document& doc, const crdt::ObjId& map);

struct OrderEntry {
  crdt::Bytes order;
  std::string id;
  auto operator<=>(const OrderEntry&) const = default;
};
// The (order, id) of every block of a block map, sorted.
Result<std::vector<OrderEntry>> read_orders(const crdt::Document& doc, const crdt::ObjId& map);

// The runs of a text where the mark `name` holds the text value `value`.
std::vector<std::pair<uint64_t, uint64_t>> mark_runs(const std::vector<crdt::Mark>& marks, std::string_view name,
                                                     std::string_view value);
// The smallest range covering the runs of the mark `name` with each value, in
// the blocks of a region map, as marked_range gives it: each block's marks
// are read once, for every value looked up in it (a block can hold the marks
// of thousands of comments).
class MarkedRanges {
 public:
  MarkedRanges(const crdt::Document& doc, const crdt::ObjId& region_map, std::string_view name);
  Result<std::optional<TextRange>> range(const std::string& block, std::string_view value);

 private:
  const crdt::Document& doc_;
  crdt::ObjId region_map_;
  std::string name_;
  // By block, then by value: the smallest start and the largest end.
  std::unordered_map<std::string, std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>> blocks_;
};

// The smallest range covering those runs in one block's text of a region map.
Result<std::optional<TextRange>> marked_range(const crdt::Document& doc, const crdt::ObjId& region_map,
                                              const std::string& block, std::string_view name, std::string_view value);

}  // namespace qdoc::detail
