#pragma once
// Apply's two phases per family. A check reads the opened model and the
// materialised document and writes nothing; an edit runs only after its
// check passed and writes through the edit context. An edit fails only when a
// write that the rest of its change hangs on fails (the rule in
// runtime/actions/registry.hpp); it then stops, and the door rolls back.

#include <type_traits>
#include <variant>

#include "apps/word-processor/action.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace word_processor::detail {

struct CheckContext {
  const crdt::Document& doc;
  const qdoc::model::Model& model;
  const qdoc::model::Materialized& mat;
};

// A family's rule: one lambda per variant of the family, each taking that
// variant (`[&](const A::SpliceText& a) -> bool {...}`).
template <class... Rule>
struct FamilyRules : Rule... {
  using Rule::operator()...;
};
template <class... Rule>
FamilyRules(Rule...) -> FamilyRules<Rule...>;

// Calls `rule` with the action's variant when it belongs to family F; gives
// `otherwise` for a variant of another family, which apply never hands over
// (it switches on the family first). A variant of the family that the rule
// does not take stops the build, naming the variant: a check gives bool, an
// edit vesk::Status.
template <Family F, class R, class Rule>
R visit_family(const WordProcessorAction& action, R otherwise, Rule&& rule) {
  return std::visit(
      [&]<class T>(const T& a) -> R {
        if constexpr (FamilyOf<T>::value == F) {
          constexpr bool has_rule = std::is_invocable_r_v<R, Rule&, const T&>;
          if constexpr (std::is_same_v<R, bool>)
            static_assert(has_rule, "every word-processor action has its check in its family's apply_*.cpp");
          else static_assert(has_rule, "every word-processor action has its edit in its family's apply_*.cpp");
          if constexpr (has_rule) return rule(a);
          else return otherwise;
        } else {
          return otherwise;
        }
      },
      action.v);
}

// SpliceText is judged without materialising the document.
bool quick_check_splice(const crdt::Document& doc, const qdoc::model::Model& model,
                        const WordProcessorAction::SpliceText& a);

bool check_text(const CheckContext& c, const WordProcessorAction& a);
bool check_formatting(const CheckContext& c, const WordProcessorAction& a);
bool check_image(const CheckContext& c, const WordProcessorAction& a);
bool check_table(const CheckContext& c, const WordProcessorAction& a);
bool check_insertion(const CheckContext& c, const WordProcessorAction& a);
bool check_review(const CheckContext& c, const WordProcessorAction& a);

vesk::Status edit_text(qdoc::DocMut& mut, const WordProcessorAction& a);
vesk::Status edit_formatting(qdoc::DocMut& mut, const WordProcessorAction& a);
vesk::Status edit_image(qdoc::DocMut& mut, const WordProcessorAction& a);
vesk::Status edit_table(qdoc::DocMut& mut, const WordProcessorAction& a);
vesk::Status edit_insertion(qdoc::DocMut& mut, const WordProcessorAction& a);
vesk::Status edit_review(qdoc::DocMut& mut, const WordProcessorAction& a);

// Inclusive range tests; a NaN is in no range.
inline bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
inline bool in_range(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi; }
inline bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A copy of block ids sorted by plain text order, the order per-block writes
// go in.
std::vector<std::string> sorted_ids(const std::vector<std::string>& ids);

// Tracked changes in the order settling all of them goes: sorted by where
// they lie in the body (block position, start, id; changes without a place
// after every other), then reversed, so changes without a place go first
// and the rest from the end of the body back.
std::vector<std::string> change_settle_order(const crdt::Document& doc, const qdoc::model::Model& model);

// The text of a table-of-contents line: two blanks per level above 1, the
// entry text trimmed, then " .......... " and the page when there is one.
std::string toc_line(const TocTarget& entry);

}  // namespace word_processor::detail
