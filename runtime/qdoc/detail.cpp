#include "runtime/qdoc/detail.hpp"

#include <algorithm>
#include <limits>

#include "runtime/qdoc/schema.hpp"

namespace qdoc::detail {

Result<std::optional<crdt::ObjId>> child(const crdt::Document& doc, const crdt::ObjId& map,
                                         std::string_view key, crdt::ObjType type) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
  if (!value) return std::optional<crdt::ObjId>{};
  if (const crdt::ObjId* id = value->object_of(type)) return std::optional<crdt::ObjId>(*id);
  return std::optional<crdt::ObjId>{};
}

Result<std::optional<std::string>> str_at(const crdt::Document& doc, const crdt::ObjId& map,
                                          std::string_view key) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
  if (value) {
    if (const std::string* s = value->str()) return std::optional<std::string>(*s);
  }
  return std::optional<std::string>{};
}

Result<bool> flag_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
  if (!value) return false;
  return value->boolean().value_or(false);
}

Result<std::optional<int64_t>> int_at(const crdt::Document& doc, const crdt::ObjId& map,
                                      std::string_view key) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
  if (!value) return std::optional<int64_t>{};
  AttrValue attr = AttrValue::from_value(*value);
  if (const int64_t* i = attr.as_int()) return std::optional<int64_t>(*i);
  return std::optional<int64_t>{};
}

Result<std::optional<crdt::Bytes>> order_of(const crdt::Document& doc, const crdt::ObjId& block) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(block, schema::kOrder));
  if (value) {
    if (const crdt::ByteString* b = value->bytes()) {
      return std::optional<crdt::Bytes>(crdt::Bytes(b->bytes.begin(), b->bytes.end()));
    }
  }
  return std::optional<crdt::Bytes>{};
}

Result<std::optional<model::Block>> read_block(const crdt::Document& doc,
                                               const crdt::ObjId& block_map, std::string id) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Bytes> order, order_of(doc, block_map));
  if (!order) return std::optional<model::Block>{};
  model::Block block;
  block.id = std::move(id);
  block.order = std::move(*order);
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> kind, str_at(doc, block_map, schema::kKind));
  block.kind = kind ? std::move(*kind) : std::string(schema::kParagraph);
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text,
                        child(doc, block_map, schema::kText, crdt::ObjType::Text));
  if (text) {
    VESK_ASSIGN_OR_RETURN(block.text, doc.text(*text));
  }
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> attrs,
                        child(doc, block_map, schema::kAttrs, crdt::ObjType::Map));
  if (attrs) {
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*attrs));
    for (std::string& key : keys) {
      VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(*attrs, key));
      if (value) block.attrs.emplace(std::move(key), AttrValue::from_value(*value));
    }
  }
  return std::optional<model::Block>(std::move(block));
}

Result<std::vector<model::Block>> read_blocks(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(map));
  std::vector<model::Block> blocks;
  blocks.reserve(keys.size());
  for (std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
    if (!value) continue;
    const crdt::ObjId* block_map = value->object_of(crdt::ObjType::Map);
    if (!block_map) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<model::Block> block,
                          read_block(doc, *block_map, std::move(key)));
    if (block) blocks.push_back(std::move(*block));
  }
  std::sort(blocks.begin(), blocks.end(), [](const model::Block& a, const model::Block& b) {
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;
  });
  return blocks;
}

Result<std::vector<OrderEntry>> read_orders(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(map));
  std::vector<OrderEntry> entries;
  entries.reserve(keys.size());
  for (std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
    if (!value) continue;
    const crdt::ObjId* block_map = value->object_of(crdt::ObjType::Map);
    if (!block_map) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Bytes> order, order_of(doc, *block_map));
    if (order) entries.push_back(OrderEntry{std::move(*order), std::move(key)});
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::pair<uint64_t, uint64_t>> mark_runs(const std::vector<crdt::Mark>& marks,
                                                     std::string_view name,
                                                     std::string_view value) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const crdt::Mark& m : marks) {
    if (m.name != name || m.start >= m.end) continue;
    const std::string* v = std::get_if<std::string>(&m.value);
    if (v && *v == value) runs.emplace_back(m.start, m.end);
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

Result<std::optional<TextRange>> marked_range(const crdt::Document& doc,
                                              const crdt::ObjId& region_map,
                                              const std::string& block, std::string_view name,
                                              std::string_view value) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map,
                        child(doc, region_map, block, crdt::ObjType::Map));
  if (!block_map) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> text,
                        child(doc, *block_map, schema::kText, crdt::ObjType::Text));
  if (!text) return std::optional<TextRange>{};
  VESK_ASSIGN_OR_RETURN(std::vector<crdt::Mark> marks, doc.marks(*text));
  auto runs = mark_runs(marks, name, value);
  if (runs.empty()) return std::optional<TextRange>{};
  uint64_t start = runs.front().first;
  uint64_t end = 0;
  for (const auto& r : runs) end = std::max(end, r.second);
  return std::optional<TextRange>(TextRange{block, start, end});
}

}  // namespace qdoc::detail
