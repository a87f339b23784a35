#pragma once
// The checks apply shares between its variants and with the catalogue, and
// the small text helpers the catalogue uses. Each is a pure function of its
// arguments (the document ones read a materialised document).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/word-processor/field_types.hpp"
#include "runtime/qdoc/model.hpp"

namespace word_processor {

// The most characters an inserted or stored text may have.
inline constexpr uint64_t kTextLimit = 1'000'000;

// 1 to 128 bytes, each an ASCII letter, an ASCII digit, "-" or "_". Mark names,
// block kinds and style ids.
bool is_valid_name(std::string_view name);

// At most kTextLimit characters; counting stops at the first one beyond.
bool within_text_limit(std::string_view text);

// Characters of `text`, counting no further than `cap` (gives `cap` + 1 when
// there are more).
uint64_t char_count_capped(std::string_view text, uint64_t cap);

// A link target the document may carry: not empty, no surrounding White_Space,
// at most 2048 characters, and either "#" and a valid name, or an "https" URL
// with a host and no user name or password, or a "mailto" URL whose path has
// an "@" that is neither its first nor its last character.
bool is_safe_link_target(std::string_view target);

// "body", "heading1", "heading2", "heading3", "list", "quote".
bool is_builtin_style(std::string_view style);

// The region's blocks of a materialised document.
const std::vector<qdoc::model::Block>& region_blocks(const qdoc::model::Materialized& doc, Region region);

// The first block of the region with this id: its position in document order
// and the number of characters of its text.
struct FoundBlock {
  size_t position = 0;
  uint64_t length = 0;
  const qdoc::model::Block* block = nullptr;
};
std::optional<FoundBlock> block_in_region(const qdoc::model::Materialized& doc, Region region, std::string_view id);

// The same for many ids: the first lookup walks the region as
// block_in_region does; from the second on the region's blocks are indexed
// by id, and each block's length is counted once, so a check of thousands
// of spans, entries or blocks neither walks the region nor counts a long
// text once per item.
class RegionBlocks {
 public:
  RegionBlocks(const qdoc::model::Materialized& doc, Region region);
  std::optional<FoundBlock> find(std::string_view id);

 private:
  const qdoc::model::Materialized& doc_;
  Region region_;
  bool asked_ = false;
  std::unordered_map<std::string_view, size_t> first_;  // id -> position
  std::vector<std::optional<uint64_t>> lengths_;
};

// Refused (false) when the list is empty, names a block the region lacks, or
// names a block twice.
bool blocks_in_region(const qdoc::model::Materialized& doc, Region region, const std::vector<std::string>& ids);

// A margin as the document metadata stores it: the shortest decimal text that
// reads back as the same number, never in exponent form, without a decimal
// point when whole (72 -> "72", 25.4 -> "25.4").
std::string margin_text(double value);

// The ids, in body order, of the body blocks whose "style" attribute is a
// text equal to `style`.
std::vector<std::string> blocks_with_style(const qdoc::model::Materialized& doc, std::string_view style);

// The words of the text: what lies between runs of White_Space, never empty.
std::vector<std::string> text_words(std::string_view text);

}  // namespace word_processor
