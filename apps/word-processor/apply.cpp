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

namespace {

vesk_actions::ActionStatus apply_action(const WordProcessorAction& action, crdt::Document& doc,
                                        const qdoc::model::LiveTree* reading) {
  auto model = qdoc::model::open(doc);
  if (!model) return ActionError::refused(std::string(kUnavailableRefusal));

  // The check phase only reads, so a refusal leaves the open transaction as
  // it found it.
  bool passed = false;
  if (const auto* splice = action.get<WordProcessorAction::SpliceText>()) {
    passed = detail::quick_check_splice(doc, *model, *splice);
  } else {
    std::optional<qdoc::model::Materialized> read;
    const qdoc::model::Materialized* mat = reading ? reading->tree() : nullptr;
    if (!mat) {
      if (auto m = qdoc::model::materialize(doc, *model)) read = std::move(*m);
      if (read) mat = &*read;
    }
    if (mat) {
      detail::CheckContext c{doc, *model, *mat};
      switch (action.family()) {
        case Family::Text: passed = detail::check_text(c, action); break;
        case Family::Formatting: passed = detail::check_formatting(c, action); break;
        case Family::Image: passed = detail::check_image(c, action); break;
        case Family::Table: passed = detail::check_table(c, action); break;
        case Family::Insertion: passed = detail::check_insertion(c, action); break;
        case Family::Review: passed = detail::check_review(c, action); break;
      }
    }
  }
  if (!passed) return ActionError::refused(std::string(kStaleRefusal));

  // Every id the edit mints comes from a generator whose prefix no id in the
  // document uses. Drawing one fails only when no fresh prefix can be found,
  // which leaves the document unusable for new ids.
  auto ids = reading ? qdoc::model::seeded_id_gen(doc, *model, *reading) : qdoc::model::seeded_id_gen(doc, *model);
  if (!ids) return ActionError::refused(std::string(kUnavailableRefusal));
  qdoc::DocMut mut(doc, *model, std::move(*ids));
  switch (action.family()) {
    case Family::Text: return vesk_actions::from_engine(detail::edit_text(mut, action));
    case Family::Formatting: return vesk_actions::from_engine(detail::edit_formatting(mut, action));
    case Family::Image: return vesk_actions::from_engine(detail::edit_image(mut, action));
    case Family::Table: return vesk_actions::from_engine(detail::edit_table(mut, action));
    case Family::Insertion: return vesk_actions::from_engine(detail::edit_insertion(mut, action));
    case Family::Review: return vesk_actions::from_engine(detail::edit_review(mut, action));
  }
  return {};
}

}  // namespace

vesk_actions::ActionStatus WordProcessorAction::apply(crdt::Document& doc) const {
  return apply_action(*this, doc, nullptr);
}

vesk_actions::ActionStatus WordProcessorAction::apply(crdt::Document& doc, const qdoc::model::LiveTree& reading) const {
  return apply_action(*this, doc, &reading);
}

}  // namespace word_processor
