/*
 * Carries out block and text edits through qdoc::DocMut, converting the adapter's regions and
 * typed values to the engine's on the way. Most writes drop their result through pass_over, so the
 * caller is not told when one fails; split_block hands its result back. The splice across blocks
 * combines several of these steps: it reads the texts it needs first, rewrites the start block,
 * then tombstones the others.
 */
#include "apps/word-processor/edit_ops.hpp"

#include <algorithm>
#include <limits>

#include "runtime/base/text.hpp"
#include "runtime/qdoc/schema.hpp"

namespace word_processor {

namespace {

// Casts by number, so both Region enums must give body, header and footer the same values;
// reordering one of them would send edits to the wrong region.
qdoc::Region to_qdoc(Region r) { return static_cast<qdoc::Region>(r); }

// A deletion count as the engine takes it.
constexpr uint64_t kMaxDelete = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Stops at the largest uint64_t instead of wrapping round, so a huge start cannot turn into a
// small insert position.
uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The offset counts characters but substr takes bytes, hence the conversion: in UTF-8 text
// starting with a two-byte letter, offset 1 cuts at byte 2.
std::string chars_after(std::string_view text, uint64_t offset) {
  return std::string(text.substr(vesk::text::byte_offset(text, offset)));
}

}  // namespace

crdt::Scalar to_scalar(const AttrValue& value) {
  return std::visit([](const auto& v) { return crdt::Scalar(v); }, value.v);
}

crdt::Scalar to_scalar(const MarkValue& value) {
  return std::visit([](const auto& v) { return crdt::Scalar(v); }, value.v);
}

std::optional<crdt::ObjId> region_map(const crdt::Document& doc, const qdoc::model::Model& model, Region region) {
  if (region == Region::Body) return model.body;
  if (auto known = model.region(to_qdoc(region))) return known;
  // Reached when the model does not know the header or footer. A failed read, an absent key and a
  // value that is not a map all end in nullopt.
  auto entry = doc.get(model.root, qdoc::region_key(to_qdoc(region)));
  if (!entry || !*entry) return std::nullopt;
  const crdt::ObjId* map = (*entry)->object_of(crdt::ObjType::Map);
  if (!map) return std::nullopt;
  return *map;
}

void put_block_attr(qdoc::DocMut& mut, Region region, std::string_view block, std::string_view key,
                    const AttrValue& value) {
  vesk_actions::pass_over(mut.set_attr(to_qdoc(region), block, key, to_scalar(value)));
}

void put_mark(qdoc::DocMut& mut, Region region, const Span& span, std::string_view name, const MarkValue& value) {
  vesk_actions::pass_over(
      mut.put_mark(to_qdoc(region), span.block, span.start, span.end, name, to_scalar(value), crdt::ExpandMark::After));
}

void put_text_mark(qdoc::DocMut& mut, const Span& span, std::string_view name, std::string_view value) {
  // Whoever types next to the marked text wrote what they typed: the mark
  // never grows.
  vesk_actions::pass_over(mut.put_mark(to_qdoc(Region::Body), span.block, span.start, span.end, name,
                                       to_scalar(MarkValue::str(std::string(value))), crdt::ExpandMark::None));
}

void remove_text_mark(qdoc::DocMut& mut, Region region, const Span& span, std::string_view name) {
  vesk_actions::pass_over(mut.remove_mark_in(to_qdoc(region), span.block, span.start, span.end, name));
}

void set_block_kind(qdoc::DocMut& mut, Region region, std::string_view block, std::string_view kind) {
  vesk_actions::pass_over(mut.set_kind_in(to_qdoc(region), block, kind));
}

std::string current_block_text(qdoc::DocMut& mut, Region region, std::string_view block) {
  auto text = qdoc::model::block_text_in(mut.doc(), mut.model(), to_qdoc(region), block);
  return text ? *text : std::string();
}

vesk::Result<std::string> split_block(qdoc::DocMut& mut, Region region, std::string_view block, uint64_t offset,
                                      std::string_view kind, std::span<const std::string> through) {
  // The model's split carries the marks of the moved text along, so links,
  // emphasis, fields, authorship and anchors in it are not lost.
  return mut.split_block_in(to_qdoc(region), block, offset, kind, through);
}

void splice_across_blocks(qdoc::DocMut& mut, Region region, std::string_view start_block, uint64_t start,
                          std::string_view end_block, uint64_t end, std::string_view ins) {
  if (start_block == end_block) {
    // A reversed range deletes nothing, so start 5 with end 2 only inserts at 5; a longer range is
    // capped at what the engine takes as a count.
    uint64_t del = end < start ? 0 : std::min(end - start, kMaxDelete);
    vesk_actions::pass_over(mut.splice_text_in(to_qdoc(region), start_block, start, del, ins));
    return;
  }
  auto order = qdoc::model::blocks_in_order_in(mut.doc(), mut.model(), to_qdoc(region));
  if (!order) return;
  auto p = std::find(order->begin(), order->end(), start_block);
  auto q = std::find(order->begin(), order->end(), end_block);
  // Both ends must be found before the first write, so an unknown block leaves the document as it
  // was.
  if (p == order->end() || q == order->end()) return;
  // Read before the end block is tombstoned below, since this tail has to outlive it.
  std::string end_tail = chars_after(current_block_text(mut, region, end_block), end);
  uint64_t n = vesk::text::char_count(current_block_text(mut, region, start_block));
  // Cuts the start block from start to its end. With "Hello" from 2, "World" up to 3 and "X"
  // inserted, n is 5, three characters go and "HeX" remains; the tail "ld" then goes in at 2 + 1,
  // giving "HeXld".
  vesk_actions::pass_over(mut.splice_text_in(to_qdoc(region), start_block, start, start > n ? 0 : n - start, ins));
  if (!end_tail.empty())
    vesk_actions::pass_over(
        mut.splice_text_in(to_qdoc(region), start_block, sat_add(start, vesk::text::char_count(ins)), 0, end_tail));
  // Begins after p because the start block now holds the joined text, and runs to q + 1 so that
  // the end block goes too.
  for (auto it = p + 1; it < q + 1 && it != order->end(); ++it)
    vesk_actions::pass_over(mut.tombstone_block_in(to_qdoc(region), *it));
}

}  // namespace word_processor
