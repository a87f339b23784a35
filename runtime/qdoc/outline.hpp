#pragma once
// A compact plain-text outline of a region's blocks, one line per block, for
// printing a document in a terminal and for comparing documents in tests:
//
//   # Title                 heading, "level" 1 ("##" for 2, ...)
//   - item                  list item ("  " per "level" before the dash)
//   1. item                 ordered list item
//   > text                  quote
//   ![image 64x32]          image with "width" and "height" ("![image]" without)
//   | a | b |               one row of a table's cells, rows in "row" order
//   [code] text             any other kind
//   text                    paragraph (an empty line: an empty paragraph)
//
// A paragraph whose text would read as another kind gets a leading "\".
// Line breaks inside a text show as "\n" (backslash, n). The test document
// builder (tests/support/qdoc_builder.hpp) reads the same notation.

#include <string>

#include "runtime/qdoc/model.hpp"

namespace qdoc::outline {

std::string render(const std::vector<model::Block>& blocks);
std::string render(const model::Materialized& doc, Region region = Region::Body);

}  // namespace qdoc::outline
