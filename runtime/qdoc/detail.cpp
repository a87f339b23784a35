#include "runtime/qdoc/detail.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "runtime/qdoc/schema.hpp"

namespace qdoc::detail {

Result<std::optional<crdt::ObjId>> child(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key,
                                         crdt::ObjType type) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(map, key));
  if (!value) return std::optional<crdt::ObjId>{};
  if (const crdt::ObjId* id = value->object_of(type)) return std::optional<crdt::ObjId>(*id);
  return std::optional<crdt::ObjId>{};
}

Result<std::optional<std::string>> str_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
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

Result<std::optional<int64_t>> int_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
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

// Sorts `v` by a strict total order, given where its runs already in order
// begin: `bounds` holds 0 and each i where v[i] sorts before v[i - 1]. A
// region's blocks are read in about the order they were made, which is
// mostly their order in the text: the runs are merged, in about one pass
// when there are few, rather than the whole sorted again (which compares
// each block's order bytes, far apart in memory, about log n times).
template <class T, class Less>
void merge_runs(std::vector<T>& v, std::vector<size_t> bounds, Less less) {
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

// The same, the runs found here.
template <class T, class Less>
void sort_runs(std::vector<T>& v, Less less) {
  std::vector<size_t> bounds{0};
  for (size_t i = 1; i < v.size(); ++i)
    if (less(v[i], v[i - 1])) bounds.push_back(i);
  merge_runs(v, std::move(bounds), less);
}

// How many blocks are read together: enough for reading ahead to pay, few
// enough that what is read for them stays in cache until it is used.
constexpr size_t kReadBatch = 128;

// The values of a block map's keys that make a block.
struct BlockParts {
  const crdt::ValueView* order = nullptr;
  const crdt::ValueView* kind = nullptr;
  const crdt::ValueView* text = nullptr;
  const crdt::ValueView* attrs = nullptr;
  // A map without an order is not a block.
  std::optional<std::string_view> order_bytes() const { return order ? order->byte_str() : std::nullopt; }
  std::optional<crdt::ObjRef> text_obj() const { return text ? text->object_of(crdt::ObjType::Text) : std::nullopt; }
  std::optional<crdt::ObjRef> attrs_obj() const { return attrs ? attrs->object_of(crdt::ObjType::Map) : std::nullopt; }
};

// Whether `key` is the schema's `name`: compared in place, not through a
// call for each key of each block.
inline bool is_key(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

BlockParts parts_of(const crdt::EntryView* at, const crdt::EntryView* end) {
  BlockParts p;
  for (; at != end; ++at) {
    const std::string_view key = at->key;
    if (is_key(key, schema::kOrder)) p.order = &at->value;
    else if (is_key(key, schema::kKind)) p.kind = &at->value;
    else if (is_key(key, schema::kText)) p.text = &at->value;
    else if (is_key(key, schema::kAttrs)) p.attrs = &at->value;
  }
  return p;
}

// Sets the block's order and kind from a block map whose order is `order`
// (its text and attributes are read after), each copied once from the
// document.
void set_head(model::Block& block, const BlockParts& p, std::string_view order) {
  block.order.assign(order.begin(), order.end());
  const std::optional<std::string_view> kind = p.kind ? p.kind->str() : std::nullopt;
  block.kind.assign(kind ? *kind : schema::kParagraph);
}

void put_attrs(Attrs& out, const crdt::EntryView* at, const crdt::EntryView* end) {
  out.reserve(static_cast<size_t>(end - at));
  for (; at != end; ++at) out.emplace(at->key, AttrValue::from_view(at->value));
}

// What a batch of blocks reads after their maps: their texts and their
// attribute maps, each kept with the block it goes to.
struct Pending {
  std::vector<crdt::ObjRef> texts, attrs;
  std::vector<size_t> text_at, attrs_at;
  std::vector<std::string*> text_out;
  std::vector<crdt::EntryView> attr_entries;
  std::vector<size_t> attr_begin;

  void clear() {
    texts.clear();
    attrs.clear();
    text_at.clear();
    attrs_at.clear();
  }
  // Reads the texts and attributes of the blocks noted, block(k) being the
  // one noted as k.
  template <class BlockAt>
  vesk::Status read(const crdt::DocView& view, BlockAt&& block) {
    if (!texts.empty()) {
      text_out.clear();
      for (size_t k : text_at) text_out.push_back(&block(k).text);
      VESK_TRY(view.texts(texts, text_out));
    }
    if (!attrs.empty()) {
      attr_entries.clear();
      VESK_TRY(view.entries(attrs, attr_entries, attr_begin));
      for (size_t k = 0; k < attrs.size(); ++k)
        put_attrs(block(attrs_at[k]).attrs, attr_entries.data() + attr_begin[k],
                  attr_entries.data() + attr_begin[k + 1]);
    }
    return vesk::ok();
  }
  // Notes what a block read from its map `p` (the last of `blocks`) reads next.
  void note(const BlockParts& p, size_t block) {
    if (std::optional<crdt::ObjRef> t = p.text_obj()) {
      texts.push_back(*t);
      text_at.push_back(block);
    }
    if (std::optional<crdt::ObjRef> a = p.attrs_obj()) {
      attrs.push_back(*a);
      attrs_at.push_back(block);
    }
  }
};

}  // namespace

// A block's keys are read in one walk of its map, and the region's in one
// walk of the region: a key looked up one by one in a large region is a
// cache miss each. What is read is borrowed from the document and copied
// once, into the block.
Result<std::optional<model::Block>> read_block(const crdt::Document& doc, const crdt::ObjId& block_map,
                                               std::string id) {
  const crdt::DocView view(doc);
  VESK_ASSIGN_OR_RETURN(crdt::ObjRef map, view.ref(block_map));
  std::vector<crdt::EntryView> entries;
  std::vector<size_t> begin;
  VESK_TRY(view.entries(std::span(&map, 1), entries, begin));
  const BlockParts p = parts_of(entries.data(), entries.data() + entries.size());
  const std::optional<std::string_view> order = p.order_bytes();
  if (!order) return std::optional<model::Block>{};
  std::optional<model::Block> block(std::in_place);
  block->id = std::move(id);
  set_head(*block, p, *order);
  Pending next;
  next.note(p, 0);
  VESK_TRY(next.read(view, [&block](size_t) -> model::Block& { return *block; }));
  return block;
}

// The blocks are read in the order the region keeps them, which is about the
// order they were made and sit in memory (by id they jump about it), and
// sorted after. They are read a batch at a time, each part of a batch's
// blocks (their maps, texts, attributes) in one call that reads ahead, as
// read_block reads each; the objects under a map are reached through what
// the map's read gave, without a lookup of their ids.
Result<std::vector<model::Block>> read_blocks(const crdt::Document& doc, const crdt::ObjId& map) {
  const crdt::DocView view(doc);
  VESK_ASSIGN_OR_RETURN(crdt::ObjRef region, view.ref(map));
  VESK_ASSIGN_OR_RETURN(uint64_t live, doc.length(map));
  std::vector<model::Block> blocks;
  blocks.reserve(static_cast<size_t>(live));
  std::vector<crdt::EntryView> keys, fields;
  std::vector<crdt::ObjRef> maps;
  std::vector<size_t> key_at, begin;
  keys.reserve(kReadBatch);
  maps.reserve(kReadBatch);
  key_at.reserve(kReadBatch);
  // Where a block sorts before the one read before it, found while both
  // are at hand: mostly nowhere, and then there is nothing to sort.
  std::vector<size_t> bounds{0};
  std::string_view last_order, last_id;
  Pending next;
  size_t from = 0;
  for (bool more = true; more;) {
    keys.clear();
    VESK_ASSIGN_OR_RETURN(more, view.entries_kept(region, from, kReadBatch, keys));
    maps.clear();
    key_at.clear();
    for (size_t k = 0; k < keys.size(); ++k) {
      if (std::optional<crdt::ObjRef> m = keys[k].value.object_of(crdt::ObjType::Map)) {
        maps.push_back(*m);
        key_at.push_back(k);
      }
    }
    if (maps.empty()) continue;
    fields.clear();
    VESK_TRY(view.entries(maps, fields, begin));
    next.clear();
    for (size_t i = 0; i < maps.size(); ++i) {
      const BlockParts p = parts_of(fields.data() + begin[i], fields.data() + begin[i + 1]);
      const std::optional<std::string_view> order = p.order_bytes();
      if (!order) continue;
      const std::string_view id = keys[key_at[i]].key;
      if (!blocks.empty() && (*order < last_order || (*order == last_order && id < last_id)))
        bounds.push_back(blocks.size());
      last_order = *order;
      last_id = id;
      model::Block& b = blocks.emplace_back();
      b.id.assign(id);
      set_head(b, p, *order);
      next.note(p, blocks.size() - 1);
    }
    VESK_TRY(next.read(view, [&blocks](size_t k) -> model::Block& { return blocks[k]; }));
  }
  // Sorted by index, then each block moved once to its place, following the
  // cycles of the permutation: a block is several strings and a map, and a
  // sort moves each one about log n times. Ids are unique, so the order is
  // total. Blocks read in order already are not moved at all.
  if (bounds.size() == 1) return blocks;
  std::vector<uint32_t> by_order(blocks.size());
  for (size_t i = 0; i < by_order.size(); ++i) by_order[i] = static_cast<uint32_t>(i);
  merge_runs(by_order, std::move(bounds), [&blocks](uint32_t x, uint32_t y) {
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

std::vector<std::pair<uint64_t, uint64_t>> mark_runs(const std::vector<crdt::Mark>& marks, std::string_view name,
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

Result<std::optional<TextRange>> marked_range(const crdt::Document& doc, const crdt::ObjId& region_map,
                                              const std::string& block, std::string_view name, std::string_view value) {
  return MarkedRanges(doc, region_map, name).range(block, value);
}

MarkedRanges::MarkedRanges(const crdt::Document& doc, const crdt::ObjId& region_map, std::string_view name)
    : doc_(doc), region_map_(region_map), name_(name) {}

Result<std::optional<TextRange>> MarkedRanges::range(const std::string& block, std::string_view value) {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> by_value;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block_map, child(doc_, region_map_, block, crdt::ObjType::Map));
    std::optional<crdt::ObjId> text;
    if (block_map) {
      VESK_ASSIGN_OR_RETURN(text, child(doc_, *block_map, schema::kText, crdt::ObjType::Text));
    }
    if (text) {
      VESK_ASSIGN_OR_RETURN(std::vector<crdt::Mark> marks, doc_.marks(*text));
      for (const crdt::Mark& m : marks) {
        if (m.name != name_ || m.start >= m.end) continue;
        const std::string* v = std::get_if<std::string>(&m.value);
        if (!v) continue;
        auto [at, added] = by_value.try_emplace(*v, m.start, m.end);
        if (!added) at->second = {std::min(at->second.first, m.start), std::max(at->second.second, m.end)};
      }
    }
    it = blocks_.emplace(block, std::move(by_value)).first;
  }
  auto found = it->second.find(std::string(value));
  if (found == it->second.end()) return std::optional<TextRange>{};
  return std::optional<TextRange>(TextRange{block, found->second.first, found->second.second});
}

}  // namespace qdoc::detail
