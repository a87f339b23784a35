// The frame of WordProcessorAction::apply: open the model, check, then edit.

#include <algorithm>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/apply_internal.hpp"

namespace word_processor {

namespace detail {

std::vector<std::string> sorted_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out = ids;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detail

using vesk_actions::ActionError;

vesk_actions::ActionStatus WordProcessorAction::apply(crdt::Document& doc) const {
  auto model = qdoc::model::open(doc);
  if (!model) return ActionError::refused(std::string(kUnavailableRefusal));

  // The check phase only reads, so a refusal leaves the open transaction as
  // it found it.
  bool passed = false;
  if (const auto* splice = get<SpliceText>()) {
    passed = detail::quick_check_splice(doc, *model, *splice);
  } else {
    auto mat = qdoc::model::materialize(doc, *model);
    if (mat) {
      detail::CheckContext c{doc, *model, *mat};
      switch (family()) {
        case Family::Text: passed = detail::check_text(c, *this); break;
        case Family::Formatting: passed = detail::check_formatting(c, *this); break;
        case Family::Image: passed = detail::check_image(c, *this); break;
        case Family::Table: passed = detail::check_table(c, *this); break;
        case Family::Insertion: passed = detail::check_insertion(c, *this); break;
        case Family::Review: passed = detail::check_review(c, *this); break;
      }
    }
  }
  if (!passed) return ActionError::refused(std::string(kStaleRefusal));

  // Every id the edit mints comes from a generator whose prefix no id in the
  // document uses. Drawing one fails only when no fresh prefix can be found,
  // which leaves the document unusable for new ids.
  auto ids = qdoc::model::seeded_id_gen(doc, *model);
  if (!ids) return ActionError::refused(std::string(kUnavailableRefusal));
  qdoc::DocMut mut(doc, *model, std::move(*ids));
  switch (family()) {
    case Family::Text: detail::edit_text(mut, *this); break;
    case Family::Formatting: detail::edit_formatting(mut, *this); break;
    case Family::Image: detail::edit_image(mut, *this); break;
    case Family::Table: detail::edit_table(mut, *this); break;
    case Family::Insertion: detail::edit_insertion(mut, *this); break;
    case Family::Review: detail::edit_review(mut, *this); break;
  }
  return {};
}

}  // namespace word_processor
