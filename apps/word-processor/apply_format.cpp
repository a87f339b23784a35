// The formatting family: block kinds and named styles, block attributes,
// page margins and style properties.

#include <cmath>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/text.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

// Serves both the block attribute and the style property "align", so the two accept the same four
// words. The match is exact: "Left" is refused.
bool is_alignment(const std::string& s) { return s == "left" || s == "center" || s == "right" || s == "justify"; }

// A value that is not held as a float gives a null pointer and fails, and so do NaN and the
// infinities. Both bounds are included.
bool float_in(const AttrValue& v, double lo, double hi) {
  const double* d = v.as_float();
  return d && std::isfinite(*d) && in_range(*d, lo, hi);
}

// The block attributes SetBlockAttr may write, with the values they take.
bool block_attr_ok(const std::string& key, const AttrValue& v) {
  if (key == "align") return v.as_str() && is_alignment(*v.as_str());
  if (key == "page_break_before" || key == "flip_h" || key == "flip_v") return v.as_bool() != nullptr;
  if (key == "indent" || key == "line_spacing") return float_in(v, 0, 10'000);
  // This length may go below zero, unlike "indent" and "line_spacing" above: -36 passes here and
  // fails there.
  if (key == "first_line_indent") return float_in(v, -10'000, 10'000);
  // The limit is in bytes, since size() counts bytes, so text outside ASCII reaches it with fewer
  // characters.
  if (key == "tab_stops" || key == "style") return v.as_str() && v.as_str()->size() <= 4096;
  if (key == "width" || key == "height") return v.as_int() && in_range(*v.as_int(), int64_t{1}, int64_t{100'000});
  // A key not listed above is refused, so a new block attribute needs its own line here before
  // SetBlockAttr can write it.
  return false;
}

// The style properties SetStyleProperty may write, with the values they take.
bool style_property_ok(const std::string& key, const AttrValue& v) {
  // The name is measured with char_count and not with size(), so its limit does not shrink for
  // letters that take several bytes.
  if (key == "name") return v.as_str() && vesk::text::char_count(*v.as_str()) <= 256;
  if (key == "font") {
    const std::string* s = v.as_str();
    return s && (*s == "sans" || *s == "serif" || *s == "mono");
  }
  if (key == "size") return float_in(v, 6, 200);
  if (key == "bold" || key == "italic") return v.as_bool() != nullptr;
  // The value is seven bytes starting with '#', as in "#1a2b3c". The size test must come before
  // front(), which is undefined on an empty string.
  if (key == "color") return v.as_str() && v.as_str()->size() == 7 && v.as_str()->front() == '#';
  if (key == "align") return v.as_str() && is_alignment(*v.as_str());
  if (key == "space_before" || key == "space_after" || key == "indent") return float_in(v, 0, 10'000);
  return false;
}

// Zero is no valid margin: the smallest is 4.0, and both 4.0 and 10,000.0 pass.
bool margin_ok(double m) { return std::isfinite(m) && in_range(m, 4.0, 10'000.0); }

// An absent level passes because the edit then writes none. A given level may be 0 to 9, both
// included.
bool level_ok(const std::optional<int64_t>& level) { return !level || in_range(*level, int64_t{0}, int64_t{9}); }

}  // namespace

// Each rule is one chain of conditions, so a single bad block, name or value refuses the whole
// action before edit_formatting has written anything.
bool check_formatting(const CheckContext& c, const A& action) {
  return visit_family<Family::Formatting>(
      action, false,
      FamilyRules{
          [&](const A::SetParagraphStyle& a) -> bool {
            return blocks_in_region(c.mat, a.region, a.blocks) && is_valid_name(a.kind) && level_ok(a.level);
          },
          [&](const A::ApplyNamedStyle& a) -> bool {
            // The kind is optional here, but a level is tested for its range even when no kind
            // comes with it.
            return blocks_in_region(c.mat, a.region, a.blocks) && !a.style.empty() && a.style.size() <= 128 &&
                   (!a.kind || is_valid_name(*a.kind)) && level_ok(a.level);
          },
          [&](const A::SetBlockAttr& a) -> bool {
            return blocks_in_region(c.mat, a.region, a.blocks) && block_attr_ok(a.key, a.value);
          },
          [&](const A::SetPageMargins& a) -> bool {
            return margin_ok(a.top) && margin_ok(a.right) && margin_ok(a.bottom) && margin_ok(a.left);
          },
          [&](const A::SetStyleProperty& a) -> bool {
            if (!is_valid_name(a.style)) return false;
            auto gone = qdoc::model::style_is_tombstoned(c.doc, c.model, a.style);
            // An empty result means the read failed, and true means the style was deleted. Both
            // refuse, so properties are not written to a deleted style.
            if (!gone || *gone) return false;
            return style_property_ok(a.key, a.value);
          },
          [&](const A::DeleteStyle& a) -> bool {
            if (!is_valid_name(a.style) || is_builtin_style(a.style)) return false;
            // The style must still be among the ids the model lists. A failed read counts the same
            // as a missing style.
            auto ids = qdoc::model::style_ids(c.doc, c.model);
            if (!ids || std::find(ids->begin(), ids->end(), a.style) == ids->end()) return false;
            RegionBlocks body(c.mat, Region::Body);
            for (const auto& id : a.fallback_blocks) {
              auto b = body.find(id);
              if (!b) return false;
              // Each fallback block must still carry this very style. If it was given another one
              // after the action was built, the action is out of date, and going on would
              // overwrite the newer choice.
              const auto* style = b->block->attr("style");
              if (!style || !style->as_str() || *style->as_str() != a.style) return false;
            }
            // An empty fallback list also gets here, and the style is then deleted without
            // touching a block.
            return true;
          },
      });
}

vesk::Status edit_formatting(qdoc::DocMut& mut, const A& action) {
  // Every write here is of values into blocks, metadata or styles the check
  // has read: none makes what the rest hangs on.
  return visit_family<Family::Formatting>(
      action, vesk::Status{},
      FamilyRules{
          [&](const A::SetParagraphStyle& a) -> vesk::Status {
            // Writes go in id order, not in list order, so the lists b2, b1 and b1, b2 give the
            // same sequence of writes.
            for (const auto& id : sorted_ids(a.blocks)) {
              set_block_kind(mut, a.region, id, a.kind);
              // An absent level or ordered flag means no write, not a reset.
              if (a.level) put_block_attr(mut, a.region, id, "level", AttrValue::integer(*a.level));
              if (a.ordered) put_block_attr(mut, a.region, id, "ordered", AttrValue::boolean(*a.ordered));
            }
            return {};
          },
          [&](const A::ApplyNamedStyle& a) -> vesk::Status {
            for (const auto& id : sorted_ids(a.blocks)) {
              // Level and ordered are written only together with a kind. Without one they are
              // ignored, and the block just gets the named style.
              if (a.kind) {
                set_block_kind(mut, a.region, id, *a.kind);
                if (a.level) put_block_attr(mut, a.region, id, "level", AttrValue::integer(*a.level));
                if (a.ordered) put_block_attr(mut, a.region, id, "ordered", AttrValue::boolean(*a.ordered));
              }
              put_block_attr(mut, a.region, id, "style", AttrValue::str(a.style));
            }
            return {};
          },
          [&](const A::SetBlockAttr& a) -> vesk::Status {
            for (const auto& id : sorted_ids(a.blocks)) put_block_attr(mut, a.region, id, a.key, a.value);
            return {};
          },
          [&](const A::SetPageMargins& a) -> vesk::Status {
            // Margins are kept as text in the document metadata, one key per side. The action
            // carries all four sides, so all four are written even if only one of them changed.
            vesk_actions::pass_over(mut.set_meta_str("page_margin_top", margin_text(a.top)));
            vesk_actions::pass_over(mut.set_meta_str("page_margin_right", margin_text(a.right)));
            vesk_actions::pass_over(mut.set_meta_str("page_margin_bottom", margin_text(a.bottom)));
            vesk_actions::pass_over(mut.set_meta_str("page_margin_left", margin_text(a.left)));
            return {};
          },
          [&](const A::SetStyleProperty& a) -> vesk::Status {
            vesk_actions::pass_over(mut.set_style(a.style, qdoc::StyleValues{{a.key, to_scalar(a.value)}}));
            return {};
          },
          [&](const A::DeleteStyle& a) -> vesk::Status {
            // The blocks are taken off the style before the style itself is tombstoned, and only
            // blocks named in the action are written.
            for (const auto& id : sorted_ids(a.fallback_blocks))
              put_block_attr(mut, Region::Body, id, "style", AttrValue::str(""));
            vesk_actions::pass_over(mut.tombstone_style(a.style));
            return {};
          },
      });
}

}  // namespace word_processor::detail
