// The image family on small documents: main paths and refusals.

#include <gtest/gtest.h>

#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// Builds small documents, runs image actions on them and checks what is accepted, what is refused
// and what the body then holds. The case tables pair a name with a function that makes the action,
// false where it must be refused, and at times the outline expected afterwards. The action is made
// from the built document because block ids come from there: id(1) is the image between two
// paragraphs, and header[0] is an image outside the body. The longer checks apply actions directly
// and read attributes, marks and stored bytes back.
TestDoc with_image() {
  DocBuilder b;
  b.paragraph("before").image(64, 32).paragraph("after");
  b.header("logo", "image");
  return b.build();
}

TEST(ImageAttributes, CropSizeAndPlacement) {
  run_cases(
      with_image,
      {
          {"crop 9,500 on one side",
           [](const TestDoc& d) {
             // The four values are left, top, right and bottom. Opposite sides are limited
             // together: their sum may reach 9,500 but not pass it.
             return A::SetImageCrop{d.id(1), 9'500, 0, 0, 0};
           }},
          {"crop 4,751 and 4,750",
           [](const TestDoc& d) {
             // Left and right add up to 9,501, one over the limit, though either value would pass
             // by itself.
             return A::SetImageCrop{d.id(1), 4'751, 0, 4'750, 0};
           },
           false},
          {"crop 4,750 and 4,750 from above",
           [](const TestDoc& d) {
             // Top and bottom add up to exactly 9,500, so the limit itself is allowed on the
             // vertical pair too.
             return A::SetImageCrop{d.id(1), 0, 4'750, 0, 4'750};
           }},
          {"crop 9,501",
           [](const TestDoc& d) {
             return A::SetImageCrop{d.id(1), 0, 9'501, 0, 0};
           },
           false},
          {"crop negative",
           [](const TestDoc& d) {
             return A::SetImageCrop{d.id(1), 0, 0, -1, 0};
           },
           false},
          {"crop extreme values",
           [](const TestDoc& d) {
             // The sum of these two does not fit in a signed 64-bit integer. Wrapped around it
             // would be -2 and look like a small crop, so the refusal must not depend on a plain
             // addition.
             return A::SetImageCrop{d.id(1), INT64_MAX, 0, INT64_MAX, 0};
           },
           false},
          {"crop a paragraph",
           [](const TestDoc& d) {
             // Zeros are fine as crop values, so it is the kind of the block that refuses this
             // one.
             return A::SetImageCrop{d.id(0), 0, 0, 0, 0};
           },
           false},
          {"crop a header image",
           [](const TestDoc& d) {
             // The block is an image, but the action carries no region and is refused for a block
             // of the header.
             return A::SetImageCrop{d.header[0], 0, 0, 0, 0};
           },
           false},
          {"size 16",
           [](const TestDoc& d) {
             // Both bounds at once: 16 is the smallest side and 100,000 the largest.
             return A::SetImageSize{d.id(1), 16, 100'000};
           },
           true, "before\n![image 16x100000]\nafter"},
          {"size 15",
           [](const TestDoc& d) {
             // The lower bound of 16 belongs to resizing. InsertImage takes a 10 by 10 image
             // further down.
             return A::SetImageSize{d.id(1), 15, 20};
           },
           false},
          {"size 100,001",
           [](const TestDoc& d) {
             return A::SetImageSize{d.id(1), 20, 100'001};
           },
           false},
          {"size of a paragraph",
           [](const TestDoc& d) {
             return A::SetImageSize{d.id(2), 20, 20};
           },
           false},
          {"place",
           [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "page", "both", -100'000, 100'000, 10'000}; }},
          {"place Inline", [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "Inline", "none", 0, 0, 0}; },
           false},
          {"wrap top", [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "inline", "top", 0, 0, 0}; }, false},
          {"page 10,001",
           [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "inline", "none", 0, 0, 10'001}; }, false},
          {"page -1", [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "inline", "none", 0, 0, -1}; },
           false},
          {"x -100,001",
           [](const TestDoc& d) { return A::SetImagePlacement{d.id(1), "inline", "none", -100'001, 0, 0}; }, false},
          {"place a header image",
           [](const TestDoc& d) { return A::SetImagePlacement{d.header[0], "inline", "none", 0, 0, 0}; }, false},
      });

  // Both actions go to one document and the attributes are read after the second, so this also
  // shows that placing an image leaves its crop as it was.
  auto d = with_image();
  ASSERT_TRUE(applies(d.doc, A::SetImageCrop{d.id(1), 1, 2, 3, 4}));
  ASSERT_TRUE(applies(d.doc, A::SetImagePlacement{d.id(1), "paragraph", "left", -5, 6, 7}));
  const char* keys[] = {"crop_left", "crop_top", "crop_right", "crop_bottom", "anchor",
                        "wrap",      "offset_x", "offset_y",   "page"};
  // The expected values are debug strings, so the type counts as well as the value: an offset
  // stored as text would not match Int(-5). Entries pair with keys by index, so both lists must
  // keep the same length and order.
  const char* want[] = {"Int(1)",        "Int(2)",  "Int(3)", "Int(4)", "Str(\"paragraph\")",
                        "Str(\"left\")", "Int(-5)", "Int(6)", "Int(7)"};
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(attr_of(d.doc, d.id(1), keys[i]), want[i]) << keys[i];
}

TEST(InsertImage, CutsTheParagraph) {
  // Inserting an image stores its bytes as a blob, so the test needs a blob root for as long as it
  // applies actions and reads the blob back.
  qdoc::testing::ScopedBlobRoot blobs;
  auto make = [] {
    DocBuilder b;
    b.paragraph("Hello world").paragraph("next");
    return b.build();
  };
  auto png = qdoc::testing::png_bytes(8, 8);
  run_cases(make, {
                      {"in the middle",
                       [&](const TestDoc& d) {
                         // The cut at 5 leaves "Hello" before the image and moves " world", with
                         // its leading space, into a new block after it.
                         return A::InsertImage{d.id(0), 5, png, 40, 30};
                       },
                       true, "Hello\n![image 40x30]\n world\nnext"},
                      {"at the end",
                       [&](const TestDoc& d) {
                         // 11 is the length of "Hello world", the last valid offset. The text
                         // after the cut is empty but still gets its block, hence the blank line
                         // before "next". With no width or height the outline shows no size.
                         return A::InsertImage{d.id(0), 11, png, {}, {}};
                       },
                       true, "Hello world\n![image]\n\nnext"},
                      {"at the start",
                       [&](const TestDoc& d) {
                         // At offset 0 it is the first half that is empty, and it stays in front
                         // of the image.
                         return A::InsertImage{d.id(0), 0, png, {}, {}};
                       },
                       true, "\n![image]\nHello world\nnext"},
                      {"past the end",
                       [&](const TestDoc& d) {
                         return A::InsertImage{d.id(0), 12, png, {}, {}};
                       },
                       false},
                      {"no bytes",
                       [&](const TestDoc& d) {
                         return A::InsertImage{d.id(0), 0, {}, {}, {}};
                       },
                       false},
                      {"width 0",
                       [&](const TestDoc& d) {
                         // A width that is given is checked even when the height is left out.
                         return A::InsertImage{d.id(0), 0, png, 0, {}};
                       },
                       false},
                      {"height 100,001",
                       [&](const TestDoc& d) {
                         return A::InsertImage{d.id(0), 0, png, 10, 100'001};
                       },
                       false},
                      {"unknown block",
                       [&](const TestDoc&) {
                         return A::InsertImage{"nope", 0, png, {}, {}};
                       },
                       false},
                      {"too many bytes",
                       [&](const TestDoc& d) {
                         // One byte over the limit of 2^26, or 67,108,864 bytes.
                         // TheLargestImageFits holds the other side of this bound.
                         return A::InsertImage{d.id(0), 0, std::vector<uint8_t>((size_t{1} << 26) + 1), {}, {}};
                       },
                       false},
                  });

  auto d = make();
  ASSERT_TRUE(applies(d.doc, A::InsertImage{d.id(0), 5, png, std::nullopt, std::nullopt}));
  auto m = materialize(d.doc);
  // "Hello", the image, " world" and "next".
  ASSERT_EQ(m.body.size(), 4u);
  const auto& image = m.body[1];
  EXPECT_EQ(image.kind, "image");
  ASSERT_EQ(image.attrs.size(), 1u);  // only the blob without a width or height
  // The block holds only a reference to the blob. The bytes are fetched through the model with it.
  const std::string* ref = image.attr("blob")->as_str();
  ASSERT_TRUE(ref);
  auto model = *qdoc::model::open(d.doc);
  auto stored = qdoc::model::blob_bytes(d.doc, model, *ref);
  // The lookup can fail, and it can succeed without finding a blob. Both layers must hold a value
  // before the bytes are compared.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, png);
}

TEST(InsertImage, TheMovedTextKeepsItsMarks) {
  qdoc::testing::ScopedBlobRoot blobs;
  DocBuilder b;
  b.paragraph("see the link");
  // Characters 8 to 12 are the word "link"; the end is exclusive.
  b.mark(0, 8, 12, "link", crdt::Scalar(std::string("https://x.org")));
  auto d = b.build();
  ASSERT_TRUE(applies(d.doc, A::InsertImage{d.id(0), 4, qdoc::testing::png_bytes(4, 4), std::nullopt, std::nullopt}));
  EXPECT_EQ(outline_of(d.doc), "see \n![image]\nthe link");
  auto m = materialize(d.doc);
  // The cut at 4 moves "the link" to a new block, where offsets count from its own start: 8..12
  // becomes 4..8.
  EXPECT_EQ(marks_of(d.doc, m.body[2].id), (std::vector<std::string>{"link=Str(\"https://x.org\")@4..8"}));
}

TEST(InsertImage, TheLargestImageFits) {
  qdoc::testing::ScopedBlobRoot blobs;
  DocBuilder b;
  b.paragraph("x");
  auto d = b.build();
  // Exactly 2^26 bytes, the most that is accepted. The offset 1 is the end of "x", so an empty
  // paragraph follows the image and the outline ends in a newline.
  EXPECT_TRUE(applies(d.doc, A::InsertImage{d.id(0), 1, std::vector<uint8_t>(size_t{1} << 26, 7), 10, 10}));
  EXPECT_EQ(outline_of(d.doc), "x\n![image 10x10]\n");
}

}  // namespace
}  // namespace word_processor
