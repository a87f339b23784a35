// The image family: crop, size and placement of image blocks, and placing a
// new image inside a paragraph. Images live in the body only.

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

// This is 67,108,864 bytes, or 64 MiB. A picture of exactly this size is still accepted.
constexpr size_t kMaxImageBytes = size_t{1} << 26;
// Limits each side and also the sum of two opposite sides: left 5,000 with right 4,500 passes,
// left 5,000 with right 4,501 is refused.
constexpr int64_t kMaxCrop = 9'500;

// Looks in the body only and gives false for an id that is not found there, so the rules below
// need no separate test for a missing block.
bool is_image_block(const CheckContext& c, const std::string& id) {
  auto b = block_in_region(c.mat, Region::Body, id);
  return b && b->block->kind == "image";
}

// Used by InsertImage, where a size may be left out. A given size starts at 1 here, while
// SetImageSize starts at 16.
bool dimension_ok(const std::optional<int64_t>& v) { return !v || in_range(*v, int64_t{1}, int64_t{100'000}); }

bool one_of(const std::string& s, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (s == w) return true;
  return false;
}

// Fixes the region to the body, the same region is_image_block searches, so a write goes to the
// block that was checked.
void put_int(qdoc::DocMut& mut, const std::string& block, std::string_view key, int64_t v) {
  put_block_attr(mut, Region::Body, block, key, AttrValue::integer(v));
}

void put_str(qdoc::DocMut& mut, const std::string& block, std::string_view key, const std::string& v) {
  put_block_attr(mut, Region::Body, block, key, AttrValue::str(v));
}

vesk::Status edit_insert_image(qdoc::DocMut& mut, const A::InsertImage& a) {
  // The picture, the cut and the image block are what the rest hangs on.
  VESK_ASSIGN_OR_RETURN(std::string blob, mut.put_blob(crdt::ByteView(a.bytes.data(), a.bytes.size())));
  // The paragraph is cut at `at` (its tail keeps its marks), and the image
  // goes between the two halves.
  VESK_TRY(split_block(mut, Region::Body, a.block, a.at, "paragraph"));
  // The first half keeps the id a.block, so inserting after that id puts the image before the
  // tail. A paragraph of 11 characters cut at 5 becomes 5 characters, the image, then 6
  // characters. The split has to come first, because there is no tail to go in front of until it
  // is done.
  VESK_ASSIGN_OR_RETURN(std::string image, mut.insert_block(a.block, "image"));
  // The string put_blob returned is what ties the block to the stored bytes. Width and height stay
  // unset when the action gives none.
  put_str(mut, image, "blob", blob);
  if (a.width) put_int(mut, image, "width", *a.width);
  if (a.height) put_int(mut, image, "height", *a.height);
  return {};
}

}  // namespace

// The three rules that change an existing image ask for a block of kind "image". InsertImage
// instead asks for a body block and an offset to cut it at.
bool check_image(const CheckContext& c, const A& action) {
  return visit_family<Family::Image>(
      action, false,
      FamilyRules{
          [&](const A::SetImageCrop& a) -> bool {
            if (!is_image_block(c, a.block)) return false;
            for (int64_t side : {a.left, a.top, a.right, a.bottom})
              if (!in_range(side, int64_t{0}, kMaxCrop)) return false;
            // Each side is at most 9,500 here, so the sums cannot overflow.
            return a.left + a.right <= kMaxCrop && a.top + a.bottom <= kMaxCrop;
          },
          [&](const A::SetImageSize& a) -> bool {
            return is_image_block(c, a.block) && in_range(a.width, int64_t{16}, int64_t{100'000}) &&
                   in_range(a.height, int64_t{16}, int64_t{100'000});
          },
          [&](const A::SetImagePlacement& a) -> bool {
            // Anchor and wrap must match one of the listed words exactly. The offsets may be
            // negative, while the page starts at 0.
            return is_image_block(c, a.block) && one_of(a.anchor, {"inline", "paragraph", "page"}) &&
                   one_of(a.wrap, {"none", "left", "right", "both"}) &&
                   in_range(a.x, int64_t{-100'000}, int64_t{100'000}) &&
                   in_range(a.y, int64_t{-100'000}, int64_t{100'000}) && in_range(a.page, int64_t{0}, int64_t{10'000});
          },
          [&](const A::InsertImage& a) -> bool {
            auto b = block_in_region(c.mat, Region::Body, a.block);
            // The block is tested first because the offset test reads its length. An offset equal
            // to the length passes and means the end of the block.
            return b && a.at <= b->length && !a.bytes.empty() && a.bytes.size() <= kMaxImageBytes &&
                   dimension_ok(a.width) && dimension_ok(a.height);
          },
      });
}

// The first three rules give back an ok status whatever their writes do; InsertImage alone can
// return a failure.
vesk::Status edit_image(qdoc::DocMut& mut, const A& action) {
  return visit_family<Family::Image>(
      action, vesk::Status{},
      FamilyRules{
          [&](const A::SetImageCrop& a) -> vesk::Status {
            // All four sides are written, zeros included, so no side of an earlier crop stays
            // behind.
            put_int(mut, a.block, "crop_left", a.left);
            put_int(mut, a.block, "crop_top", a.top);
            put_int(mut, a.block, "crop_right", a.right);
            put_int(mut, a.block, "crop_bottom", a.bottom);
            return {};
          },
          [&](const A::SetImageSize& a) -> vesk::Status {
            put_int(mut, a.block, "width", a.width);
            put_int(mut, a.block, "height", a.height);
            return {};
          },
          [&](const A::SetImagePlacement& a) -> vesk::Status {
            put_str(mut, a.block, "anchor", a.anchor);
            put_str(mut, a.block, "wrap", a.wrap);
            put_int(mut, a.block, "offset_x", a.x);
            put_int(mut, a.block, "offset_y", a.y);
            put_int(mut, a.block, "page", a.page);
            return {};
          },
          [&](const A::InsertImage& a) -> vesk::Status { return edit_insert_image(mut, a); },
      });
}

}  // namespace word_processor::detail
