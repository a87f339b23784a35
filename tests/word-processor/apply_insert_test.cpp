// The insertion family: page breaks, splits, fields and the table of contents.

#include <gtest/gtest.h>

#include "apps/word-processor/apply_internal.hpp"
#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// Checks the actions that add structure to a text: page breaks, block splits, page-number fields
// and a table of contents built from headings. The shared document has a paragraph, a level 1
// heading, a level 2 heading and a paragraph as id(0) to id(3), and one header block for the
// region checks. Case tables compare outlines or expect a refusal; the checks after them apply
// several actions to one document, so each step there starts from the blocks the previous one
// left. The contents are tested from the text of a single line up to the largest number of
// entries.
TestDoc doc() {
  DocBuilder b;
  b.paragraph("Hello").heading(1, "Intro").heading(2, "Details").paragraph("end");
  b.header("Header text");
  return b.build();
}

TEST(InsertPageBreakSplitField, MainPathsAndRefusals) {
  run_cases(doc, {
                     {"break at the start",
                      [](const TestDoc& d) {
                        // A break always cuts the block, even at 0: an empty paragraph stays in
                        // front and the whole text moves to the block that carries the break.
                        return A::InsertPageBreak{Region::Body, d.id(0), 0};
                      },
                      true, "\nHello\n# Intro\n## Details\nend"},
                     {"break at the end",
                      [](const TestDoc& d) {
                        // 5 is the length of "Hello", so the new block is empty. Offset 6 in the
                        // next case is the first one refused.
                        return A::InsertPageBreak{Region::Body, d.id(0), 5};
                      },
                      true, "Hello\n\n# Intro\n## Details\nend"},
                     {"break past the end",
                      [](const TestDoc& d) {
                        return A::InsertPageBreak{Region::Body, d.id(0), 6};
                      },
                      false},
                     {"break a body block named in the header",
                      [](const TestDoc& d) {
                        // The id exists, but in the body. A block is looked up only in the region
                        // the action names.
                        return A::InsertPageBreak{Region::Header, d.id(0), 0};
                      },
                      false},
                     {"split into a list item",
                      [](const TestDoc& d) {
                        // The first half keeps its kind and the second takes the one given. The
                        // last value makes the item ordered, which the outline shows as "1.".
                        return A::SplitBlock{Region::Body, d.id(0), 2, "list_item", true};
                      },
                      true, "He\n1. llo\n# Intro\n## Details\nend"},
                     {"split into a paragraph",
                      [](const TestDoc& d) {
                        // The split works on a heading too: "Int" stays a level 1 heading and "ro"
                        // becomes plain text.
                        return A::SplitBlock{Region::Body, d.id(1), 3, "paragraph", std::nullopt};
                      },
                      true, "Hello\n# Int\nro\n## Details\nend"},
                     {"split into a heading",
                      [](const TestDoc& d) {
                        // The offset is valid, so the kind is what refuses this: a split can't
                        // make a heading.
                        return A::SplitBlock{Region::Body, d.id(0), 2, "heading", std::nullopt};
                      },
                      false},
                     {"split past the end",
                      [](const TestDoc& d) {
                        return A::SplitBlock{Region::Body, d.id(0), 9, "paragraph", std::nullopt};
                      },
                      false},
                     {"page-number field",
                      [](const TestDoc& d) {
                        // A field takes up one character in the text, U+FFFC, written here as its
                        // three UTF-8 bytes.
                        return A::InsertField{Region::Body, d.id(0), 5, "page-number"};
                      },
                      true, "Hello\xEF\xBF\xBC\n# Intro\n## Details\nend"},
                     {"page_number field",
                      [](const TestDoc& d) {
                        // The field name must match exactly; neither an underscore nor, in the
                        // next case, a capital letter is forgiven.
                        return A::InsertField{Region::Body, d.id(0), 5, "page_number"};
                      },
                      false},
                     {"Page-number field",
                      [](const TestDoc& d) {
                        return A::InsertField{Region::Body, d.id(0), 5, "Page-number"};
                      },
                      false},
                     {"field past the end",
                      [](const TestDoc& d) {
                        return A::InsertField{Region::Body, d.id(0), 6, "page-number"};
                      },
                      false},
                 });

  auto d = doc();
  ASSERT_TRUE(applies(d.doc, A::InsertPageBreak{Region::Body, d.id(0), 2}));
  auto m = materialize(d.doc);
  // The outline does not show the break itself, so the attributes are read: "He" | "llo", with the
  // flag on the second half alone.
  EXPECT_EQ(m.body[1].text, "llo");
  EXPECT_EQ(m.body[1].attr("page_break_before")->debug(), "Bool(true)");
  EXPECT_EQ(m.body[0].attr("page_break_before"), nullptr);

  // Block 0 is now "He", so this cuts it into "H" and "e", and body[1] is the "e".
  ASSERT_TRUE(applies(d.doc, A::SplitBlock{Region::Body, d.id(0), 1, "paragraph", std::nullopt}));
  EXPECT_EQ(materialize(d.doc).body[1].attrs.size(), 0u);  // no "ordered" without one

  ASSERT_TRUE(applies(d.doc, A::InsertPageBreak{Region::Header, d.header[0], 6}));
  EXPECT_EQ(outline_of(d.doc, qdoc::Region::Header), "Header\n text");
  ASSERT_TRUE(applies(d.doc, A::InsertField{Region::Header, d.header[0], 0, "page-number"}));
  // The inserted character is told apart by a mark that covers just that character and names the
  // field.
  EXPECT_EQ(marks_of(d.doc, d.header[0], qdoc::Region::Header),
            (std::vector<std::string>{"field=Str(\"page-number\")@0..1"}));
}

TEST(GenerateToc, LineTexts) {
  // The indent is two spaces for each level below the first, so level 3 gives four. The text is
  // trimmed at both ends before the dots and the page are added.
  EXPECT_EQ(detail::toc_line(TocTarget{"h", 3, "  word \n", 12}), "    word .......... 12");
  // Without a page the dots are left out as well.
  EXPECT_EQ(detail::toc_line(TocTarget{"h", 3, "  word \n", std::nullopt}), "    word");
  // Page 0 is a page like any other, not the same as having none.
  EXPECT_EQ(detail::toc_line(TocTarget{"h", 1, "Intro", 0}), "Intro .......... 0");
}

TEST(GenerateToc, MainPathsAndRefusals) {
  // The label depends only on i: 1 gives "Intro", anything else "Details". A case that passes the
  // paragraph at 0 is therefore refused for its id, not for its text.
  auto entry = [](const TestDoc& d, size_t i, int64_t level, std::optional<uint64_t> page = {}) {
    return TocTarget{d.id(i), level, i == 1 ? "Intro" : "Details", page};
  };
  run_cases(
      doc,
      {
          {"two lines",
           [&](const TestDoc& d) {
             // The lines go in front of the whole body. The second entry has no page and is
             // indented for level 2.
             return A::GenerateToc{{entry(d, 1, 1, 1), entry(d, 2, 2)}};
           },
           true, "Intro .......... 1\n  Details\nHello\n# Intro\n## Details\nend"},
          {"no entries", [](const TestDoc&) { return A::GenerateToc{{}}; }, false},
          {"10,001 entries",
           [&](const TestDoc& d) { return A::GenerateToc{std::vector<TocTarget>(10'001, entry(d, 1, 1))}; }, false},
          {"a heading twice",
           [&](const TestDoc& d) {
             // The levels differ, but a heading may be listed only once.
             return A::GenerateToc{{entry(d, 1, 1), entry(d, 1, 2)}};
           },
           false},
          {"a paragraph", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 0, 1)}}; }, false},
          {"level 0", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 1, 0)}}; }, false},
          {"level 10", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 1, 10)}}; }, false},
          {"level 9", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 1, 9)}}; }},
          {"page 100,001", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 1, 1, 100'001)}}; }, false},
          {"page 100,000", [&](const TestDoc& d) { return A::GenerateToc{{entry(d, 1, 1, 100'000)}}; }},
          {"text over the limit",
           [](const TestDoc& d) {
             return A::GenerateToc{{TocTarget{d.id(1), 1, std::string(1'000'001, 'a'), {}}}};
           },
           false},
      });

  // A second run replaces the first; a refused run leaves it.
  auto d = doc();
  ASSERT_TRUE(applies(d.doc, A::GenerateToc{{entry(d, 1, 1), entry(d, 2, 2)}}));
  // The level comes from the entry and not from the heading: "Details" is a level 2 heading, yet
  // its line is not indented.
  ASSERT_TRUE(applies(d.doc, A::GenerateToc{{entry(d, 2, 1, 4)}}));
  EXPECT_EQ(outline_of(d.doc), "Details .......... 4\nHello\n# Intro\n## Details\nend");
  EXPECT_TRUE(applies(d.doc, A::GenerateToc{{entry(d, 0, 1)}}, false));
  // The refused run above must leave the line of the second run as the first block, with its link
  // to the heading's id intact.
  auto line = materialize(d.doc).body[0];
  EXPECT_EQ(line.attr("toc")->debug(), "Bool(true)");
  EXPECT_EQ(line.attr("toc_level")->debug(), "Int(1)");
  EXPECT_EQ(*line.attr("toc_heading")->as_str(), d.id(2));
}

// The most entries a contents may have: each heading is found in one index of
// the body, not by a walk of it.
TEST(GenerateToc, TenThousandEntries) {
  constexpr size_t kHeadings = 10'000;
  DocBuilder b;
  for (size_t i = 0; i < kHeadings; ++i) b.heading(1 + static_cast<int64_t>(i % 3), "H" + std::to_string(i));
  auto d = b.build();
  std::vector<TocTarget> entries;
  std::string want;
  // Runs from 9,999 down to 0; testing before the decrement keeps the unsigned index from
  // wrapping. The reversed order shows that the lines follow the entries, not the order of
  // headings in the body.
  for (size_t i = kHeadings; i-- > 0;) {
    entries.push_back(TocTarget{d.id(i), 1 + static_cast<int64_t>(i % 3), "H" + std::to_string(i), i});
    // Level 1 + i % 3 is indented by 2 * (i % 3) spaces. For 9,998 the remainder is 2, so the line
    // starts with four spaces.
    want += std::string(2 * (i % 3), ' ') + "H" + std::to_string(i) + " .......... " + std::to_string(i) + "\n";
  }
  for (size_t i = 0; i < kHeadings; ++i) want += std::string(1 + i % 3, '#') + " H" + std::to_string(i) + "\n";
  // The outline has no newline after its last block.
  want.pop_back();
  // A heading that is not there refuses the whole contents.
  std::vector<TocTarget> with_paragraph = entries;
  // The bad entry is the last one, after 9,999 good ones. The exact outline compared at the end,
  // on the same document, would show any line that the refused run had left behind.
  with_paragraph.back().heading = "nope";
  EXPECT_TRUE(applies(d.doc, A::GenerateToc{with_paragraph}, false));
  ASSERT_TRUE(applies(d.doc, A::GenerateToc{entries}));
  EXPECT_EQ(outline_of(d.doc), want);
}

}  // namespace
}  // namespace word_processor
