#pragma once
// WordProcessorView: what the word processor's catalogue is built for. The
// agent fills it from its own view of the document (the caret block, the
// blocks an instruction targets); the catalogue copies what its actions need
// and keeps no reference to it.
//
// Offsets count characters (Unicode scalar values) of a block's text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/word-processor/field_types.hpp"

namespace word_processor {

// A selection from `start` in `start_block` to `end` in `end_block`.
struct ViewSelection {
  std::string start_block;
  std::string end_block;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ViewSelection&) const = default;
};

struct WordProcessorView {
  // The block holding the caret: "insert-table" inserts after it,
  // "insert-page-break" and "place-image" work in it.
  std::string caret_block;
  // The blocks the paragraph actions (alignment) target.
  std::vector<std::string> blocks;
  // Selected ranges a hyperlink is set on; "set-hyperlink" needs at least one.
  std::vector<Span> spans;
  // Matches of a search; each becomes a child of the search results.
  std::vector<Span> search_hits;
  // The current selection, if any.
  std::optional<ViewSelection> selection;
  // The caret's offset within `caret_block`.
  uint64_t caret_offset = 0;
  // The region the view's ranges lie in.
  Region region = Region::Body;

  bool operator==(const WordProcessorView&) const = default;
};

}  // namespace word_processor
