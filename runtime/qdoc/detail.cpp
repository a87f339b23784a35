#include "runtime/qdoc/detail.hpp"

#include <algorithm>
#include <functional>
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

namespace {

// Sorts `v` by a strict total order. A region's blocks are read in about the
// order they were made, which is mostly their order in the text: the runs
// already in order are merged, in about one pass when there are few, rather
// than the whole sorted again (which compares each block's order bytes, far
// apart in memory, about log n times).
template <class T, class Less>
void sort_runs(std::vector<T>& v, Less less) {
  std::vector<size_t> bounds{0};
  for (size_t i = 1; i < v.size(); ++i)
    if (less(v[i], v[i - 1])) bounds.push_back(i);
  bounds.push_back(v.size());
  if (bounds.size() > 2 + v.size() / 16) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  while (bounds.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t k = 2; k < bounds.size(); k += 2) {
      std::inplace_merge(v.begin() + static_cast<std::ptrdiff_t>(bounds[k - 2]),
                         v.begin() + static_cast<std::ptrdiff_t>(bounds[k - 1]),
                         v.begin() + static_cast<std::ptrdiff_t>(bounds[k]), less);
      merged.push_back(bounds[k]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds.back());  // an odd run out
    bounds = std::move(merged);
  }
}

// How many blocks are read together: enough for reading ahead to pay, few
// enough that what is read for them stays in cache until it is used.
constexpr size_t kReadBatch = 256;

using MapEntry = std::pair<std::string, crdt::Value>;

// The values of a block map's keys that make a block.
struct BlockParts {
  const crdt::Value* order = nullptr;
  const crdt::Value* kind = nullptr;
  const crdt::Value* text = nullptr;
  const crdt::Value* attrs = nullptr;
  // A map without an order is not a block.
  const crdt::ByteString* order_bytes() const { return order ? order->bytes() : nullptr; }
  const crdt::ObjId* text_obj() const { return text ? text->object_of(crdt::ObjType::Text) : nullptr; }
  const crdt::ObjId* attrs_obj() const { return attrs ? attrs->object_of(crdt::ObjType::Map) : nullptr; }
};

BlockParts parts_of(const MapEntry* at, const MapEntry* end) {
  BlockParts p;
  for (; at != end; ++at) {
    const std::string& key = at->first;
    if (key == schema::kOrder)
      p.order = &at->second;
    else if (key == schema::kKind)
      p.kind = &at->second;
    else if (key == schema::kText)
      p.text = &at->second;
    else if (key == schema::kAttrs)
      p.attrs = &at->second;
  }
  return p;
}

// Sets the block's id, order and kind from a block map whose order is
// `order` (its text and attributes are read after).
void set_head(model::Block& block, const BlockParts& p, const crdt::ByteString& order, std::string id) {
  block.id = std::move(id);
  block.order.assign(order.bytes.begin(), order.bytes.end());
  const std::string* kind_str = p.kind ? p.kind->str() : nullptr;
  block.kind = kind_str ? *kind_str : std::string(schema::kParagraph);
}

void put_attrs(Attrs& out, MapEntry* at, MapEntry* end) {
  out.reserve(static_cast<size_t>(end - at));
  for (; at != end; ++at) out.emplace(std::move(at->first), AttrValue::from_value(at->second));
}

}  // namespace

// A block's keys are read in one walk of its map, and the region's in one
// walk of the region: a key looked up one by one in a large region is a
// cache miss each.
Result<std::optional<model::Block>> read_block(const crdt::Document& doc,
                                               const crdt::ObjId& block_map, std::string id) {
  VESK_ASSIGN_OR_RETURN(auto entries, doc.entries(block_map));
  const BlockParts p = parts_of(entries.data(), entries.data() + entries.size());
  const crdt::ByteString* order = p.order_bytes();
  if (!order) return std::optional<model::Block>{};
  model::Block block;
  set_head(block, p, *order, std::move(id));
  if (const crdt::ObjId* text_obj = p.text_obj()) {
    VESK_ASSIGN_OR_RETURN(block.text, doc.text(*text_obj));
  }
  if (const crdt::ObjId* attrs_obj = p.attrs_obj()) {
    VESK_ASSIGN_OR_RETURN(auto attr_entries, doc.entries(*attrs_obj));
    put_attrs(block.attrs, attr_entries.data(), attr_entries.data() + attr_entries.size());
  }
  return std::optional<model::Block>(std::move(block));
}

// The blocks are read in the order the region keeps them, which is about the
// order they were made and sit in memory (by id they jump about it), and
// sorted after. They are read a batch at a time, each part of a batch's
// blocks (their maps, texts, attributes) in one call that reads ahead, as
// read_block reads each.
Result<std::vector<model::Block>> read_blocks(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(auto entries, doc.entries_unordered(map));
  std::vector<model::Block> blocks;
  blocks.reserve(entries.size());
  std::vector<crdt::ObjId> maps, texts, attrs;
  std::vector<size_t> key_at, text_at, attrs_at;
  maps.reserve(std::min(entries.size(), kReadBatch));
  key_at.reserve(maps.capacity());
  for (size_t e = 0; e < entries.size();) {
    maps.clear();
    key_at.clear();
    for (; e < entries.size() && maps.size() < kReadBatch; ++e) {
      auto* obj = std::get_if<1>(&entries[e].second.v);
      if (!obj || obj->first != crdt::ObjType::Map) continue;
      maps.push_back(std::move(obj->second));
      key_at.push_back(e);
    }
    if (maps.empty()) break;
    VESK_ASSIGN_OR_RETURN(crdt::MapsEntries fields, doc.entries_of(maps));
    texts.clear();
    attrs.clear();
    text_at.clear();
    attrs_at.clear();
    for (size_t i = 0; i < maps.size(); ++i) {
      const BlockParts p = parts_of(fields.entries.data() + fields.begin[i],
                                    fields.entries.data() + fields.begin[i + 1]);
      const crdt::ByteString* order = p.order_bytes();
      if (!order) continue;
      set_head(blocks.emplace_back(), p, *order, std::move(entries[key_at[i]].first));
      if (const crdt::ObjId* text_obj = p.text_obj()) {
        texts.push_back(*text_obj);
        text_at.push_back(blocks.size() - 1);
      }
      if (const crdt::ObjId* attrs_obj = p.attrs_obj()) {
        attrs.push_back(*attrs_obj);
        attrs_at.push_back(blocks.size() - 1);
      }
    }
    if (!texts.empty()) {
      VESK_ASSIGN_OR_RETURN(std::vector<std::string> read, doc.texts(texts));
      for (size_t k = 0; k < read.size(); ++k) blocks[text_at[k]].text = std::move(read[k]);
    }
    if (!attrs.empty()) {
      VESK_ASSIGN_OR_RETURN(crdt::MapsEntries read, doc.entries_of(attrs));
      for (size_t k = 0; k < attrs.size(); ++k)
        put_attrs(blocks[attrs_at[k]].attrs, read.entries.data() + read.begin[k],
                  read.entries.data() + read.begin[k + 1]);
    }
  }
  // Sorted by index, then each block moved once to its place, following the
  // cycles of the permutation: a block is several strings and a map, and a
  // sort moves each one about log n times. Ids are unique, so the order is
  // total. Blocks read in order already are not moved at all.
  std::vector<uint32_t> by_order(blocks.size());
  for (size_t i = 0; i < by_order.size(); ++i) by_order[i] = static_cast<uint32_t>(i);
  sort_runs(by_order, [&blocks](uint32_t x, uint32_t y) {
    const model::Block& a = blocks[x];
    const model::Block& b = blocks[y];
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;
  });
  for (size_t i = 0; i < by_order.size(); ++i) {
    if (by_order[i] == i) continue;
    // Place j takes the block at by_order[j]; the cycle through i ends
    // where the block first at i belongs.
    model::Block first = std::move(blocks[i]);
    size_t j = i;
    for (;;) {
      const size_t from = by_order[j];
      by_order[j] = static_cast<uint32_t>(j);
      if (from == i) {
        blocks[j] = std::move(first);
        break;
      }
      blocks[j] = std::move(blocks[from]);
      j = from;
    }
  }
  return blocks;
}

Result<std::vector<OrderEntry>> read_orders(const crdt::Document& doc, const crdt::ObjId& map) {
  VESK_ASSIGN_OR_RETURN(auto entries, doc.entries_unordered(map));
  std::vector<OrderEntry> out;
  out.reserve(entries.size());
  for (auto& [key, value] : entries) {
    const crdt::ObjId* block_map = value.object_of(crdt::ObjType::Map);
    if (!block_map) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Bytes> order, order_of(doc, *block_map));
    if (order) out.push_back(OrderEntry{std::move(*order), std::move(key)});
  }
  sort_runs(out, std::less<OrderEntry>());
  return out;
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
