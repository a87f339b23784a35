/*
 * Compares the old and new text as UTF-32, so the position and length passed to the splice count
 * whole code points.
 */
#include "runtime/ui/doc.hpp"

#include <string>

#include "runtime/base/text.hpp"

namespace vesk_ui::doc {

vesk::Status splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text_obj, std::string_view new_text) {
  VESK_ASSIGN_OR_RETURN(std::string current, doc.text(text_obj));
  std::u32string before = vesk::text::to_u32(current);
  std::u32string after = vesk::text::to_u32(new_text);
  size_t prefix = 0;
  size_t limit = std::min(before.size(), after.size());
  while (prefix < limit && before[prefix] == after[prefix]) ++prefix;
  size_t suffix = 0;
  // The bound keeps suffix from overlapping prefix: for "aa" to "aaa" prefix is 2, suffix stays 0,
  // and one "a" goes in at 2.
  while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  uint64_t del = before.size() - prefix - suffix;
  std::u32string_view middle(after.data() + prefix, after.size() - prefix - suffix);
  if (del == 0 && middle.empty()) return vesk::ok();
  return doc.splice_text(text_obj, prefix, del, vesk::text::from_u32(middle));
}

}  // namespace vesk_ui::doc
