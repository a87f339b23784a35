/*
 * Tests names, text lengths, link targets and styles, and finds blocks in a document that it only
 * reads. Lookups by region all go through region_blocks, while blocks_with_style reads the body
 * alone. RegionBlocks is the one part that keeps state between calls: it answers the first
 * question with a plain scan and builds an index at the second, so it expects the region's blocks
 * to stay the same while it is in use.
 */
#include "apps/word-processor/checks.hpp"

#include <charconv>
#include <set>

#include "runtime/base/text.hpp"
#include "runtime/qdoc/links.hpp"

namespace word_processor {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_')) return false;
  return true;
}

uint64_t char_count_capped(std::string_view text, uint64_t cap) {
  uint64_t n = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
    // letter counts once.
    if ((c & 0xC0) != 0x80) {
      // `cap + 1` means "more than cap": with a cap of 3, any text of four or more characters
      // gives 4 without being read further.
      if (n == cap) return cap + 1;
      ++n;
    }
  }
  return n;
}

bool within_text_limit(std::string_view text) {
  // Every character takes at least one byte.
  if (text.size() <= kTextLimit) return true;
  return char_count_capped(text, kTextLimit) <= kTextLimit;
}

bool is_safe_link_target(std::string_view target) {
  // One test for every path into a "link" mark (the Markdown import uses it too).
  return qdoc::links::is_safe_link_target(target);
}

bool is_builtin_style(std::string_view style) {
  for (std::string_view s : {"body", "heading1", "heading2", "heading3", "list", "quote"})
    if (s == style) return true;
  return false;
}

const std::vector<qdoc::model::Block>& region_blocks(const qdoc::model::Materialized& doc, Region region) {
  // The cast is right only while both Region enums give the same regions the same values.
  return doc.region(static_cast<qdoc::Region>(region));
}

std::optional<FoundBlock> block_in_region(const qdoc::model::Materialized& doc, Region region, std::string_view id) {
  const auto& blocks = region_blocks(doc, region);
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].id == id) return FoundBlock{i, vesk::text::char_count(blocks[i].text), &blocks[i]};
  return std::nullopt;
}

RegionBlocks::RegionBlocks(const qdoc::model::Materialized& doc, Region region) : doc_(doc), region_(region) {}

std::optional<FoundBlock> RegionBlocks::find(std::string_view id) {
  if (!asked_) {
    asked_ = true;
    return block_in_region(doc_, region_, id);
  }
  const auto& blocks = region_blocks(doc_, region_);
  // An empty region never builds the index; the lookup below then finds nothing.
  if (lengths_.size() != blocks.size()) {
    first_.reserve(blocks.size());
    // try_emplace keeps the first block of a repeated id, the same one block_in_region returns.
    for (size_t i = 0; i < blocks.size(); ++i) first_.try_emplace(blocks[i].id, i);
    lengths_.resize(blocks.size());
  }
  auto it = first_.find(id);
  if (it == first_.end()) return std::nullopt;
  const size_t i = it->second;
  if (!lengths_[i]) lengths_[i] = vesk::text::char_count(blocks[i].text);
  return FoundBlock{i, *lengths_[i], &blocks[i]};
}

bool blocks_in_region(const qdoc::model::Materialized& doc, Region region, const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  std::set<std::string_view> present;
  for (const auto& b : region_blocks(doc, region)) present.insert(b.id);
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!present.count(id)) return false;
    // A repeated id fails the whole list, even if its block exists.
    if (!seen.insert(id).second) return false;
  }
  return true;
}

std::string margin_text(double value) {
  // Fixed notation writes no exponent, and the largest double takes 309 digits, which fits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::vector<std::string> blocks_with_style(const qdoc::model::Materialized& doc, std::string_view style) {
  std::vector<std::string> out;
  for (const auto& b : doc.body) {
    const auto* v = b.attr("style");
    if (v && v->as_str() && *v->as_str() == style) out.push_back(b.id);
  }
  return out;
}

std::vector<std::string> text_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : vesk::text::words(text))
    if (!w.empty()) out.emplace_back(w);
  return out;
}

}  // namespace word_processor
