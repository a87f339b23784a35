// The checks' shared lookups.

#include <gtest/gtest.h>

#include "apps/word-processor/checks.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// RegionBlocks finds what block_in_region finds, for every block of every
// region and for ids a region lacks, asked in any order and more than once.
TEST(RegionBlocks, FindsWhatTheRegionWalkFinds) {
  // Each row holds a factory instead of a finished document, so the document is built inside the
  // loop, after SCOPED_TRACE has named the row.
  struct Row {
    std::string name;
    std::function<TestDoc()> make;
  };
  const std::vector<Row> rows = {
      {"an empty document", [] { return DocBuilder().build(); }},
      {"one paragraph", [] { return build_doc("only"); }},
      {"texts of every width",
       [] {
         DocBuilder b;
         b.paragraph("")
             .paragraph("plain")
             .paragraph("d\xc3\xa9j\xc3\xa0 vu")
             .paragraph("\xf0\x9f\x99\x82 \xe2\x82\xac");
         b.header("head \xc3\xa9").header("").footer("foot");
         return b.build();
       }},
      {"a table and headings",
       [] { return build_doc("# Title\n| a | b |\n| c | \xc3\xa9 |\n## More\n- item\n> quote"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestDoc d = row.make();
    const auto m = materialize(d.doc);
    // These three seeds stand for ids that match nothing. The loop below adds the ids of all three
    // regions to one list, so each region is also asked for blocks that belong to another.
    std::vector<std::string> ids = {"", "nope", "x-1"};
    for (Region r : {Region::Body, Region::Header, Region::Footer})
      for (const auto& b : region_blocks(m, r)) ids.push_back(b.id);
    for (Region r : {Region::Body, Region::Header, Region::Footer}) {
      // One RegionBlocks serves both passes, so the second pass asks an instance that has already
      // answered for every id, found or not.
      RegionBlocks blocks(m, r);
      for (int pass = 0; pass < 2; ++pass) {
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
          SCOPED_TRACE(*it);
          auto want = block_in_region(m, r, *it);
          auto got = blocks.find(*it);
          // The assertion stops the test when only one side finds a block. Past the next line both
          // optionals hold a value and can be dereferenced.
          ASSERT_EQ(got.has_value(), want.has_value());
          if (!want) continue;
          EXPECT_EQ(got->position, want->position);
          EXPECT_EQ(got->length, want->length);
          EXPECT_EQ(got->block, want->block);
        }
      }
    }
  }
}

}  // namespace
}  // namespace word_processor
