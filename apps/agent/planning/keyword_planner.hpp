#pragma once
// The rules-only planner: no model, no network, no randomness. It picks at
// most one offer for a phrase by counting how many of the phrase's keywords
// occur in each offer's texts, narrows ties by whether the phrase quotes
// something, binds a quoted text to an offer that takes words, and otherwise
// says in one sentence why it cannot choose.
//
// In document mode the built-in recipes are scored beside the offers, by
// their names and descriptions (see KeywordOptions), so that "turn the
// bullets into a table" reaches the table recipe: its description holds
// "turn", "bullets" and "table" where an insert-table action holds "table".
// A recipe competes only when the phrase names what it makes ("table",
// "caption", "heading", or the plural), so "make the first line bold" never
// makes headings, and a named recipe wins a tie with offers.
//
// Case: matching is done on lower-cased text, but a quoted text is taken from
// the phrase as it was written, so "rename it to "Q3 Report"" binds
// "Q3 Report" even when the instruction reached the planner lower-cased.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/offer.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// The 38 stop words, in their fixed order.
extern const std::array<std::string_view, 38> STOP_WORDS;
// The clause separators, tried in this order at each position.
extern const std::array<std::string_view, 6> CLAUSE_SEPARATORS;

// The instruction's clauses: split at the separators (matched with ASCII
// letters folded, only outside straight and curly quotes), trimmed, the empty
// ones removed.
std::vector<std::string> split_instruction_clauses(std::string_view instruction);

// The phrase lower-cased and split at every character that is not a letter or
// digit, keeping words of at least 3 characters that are not stop words;
// duplicates stay, in phrase order.
std::vector<std::string> keywords(std::string_view phrase);

// The one text the phrase quotes (in straight or curly double quotes), trimmed;
// nothing when it quotes none or more than one.
std::optional<std::string> quoted_text(std::string_view phrase);

// An offer takes words from the instruction: it has parameters and does not
// consume produced content.
bool needs_text(const ActionOffer& offer);

// {"<param>": "<quoted text>"} when the offer has exactly one parameter, of
// type text or secret, and the phrase quotes one text.
std::optional<vesk::json::Value> bind_quoted_text(const ActionOffer& offer, std::string_view phrase);

// The planner's success: the chosen offer (an element of the list it was
// given) or, in document mode, a built-in recipe; and the arguments (empty,
// or one member binding a quoted text).
struct KeywordChoice {
  const ActionOffer* offer = nullptr;
  const LocalRecipe* recipe = nullptr;
  vesk::json::Value arguments = vesk::json::Value::object();
};

class KeywordPlanError {
 public:
  enum class Kind : uint8_t { Nothing, Ambiguous, NeedsText };

  KeywordPlanError() = default;
  static KeywordPlanError nothing() { return KeywordPlanError(Kind::Nothing, {}); }
  // The labels of the first (at most 4) tied choices, in order.
  static KeywordPlanError ambiguous(std::vector<std::string> labels) {
    return KeywordPlanError(Kind::Ambiguous, std::move(labels));
  }
  // The one matching offer takes words and the phrase gives none; its label.
  static KeywordPlanError needs_text(std::string label) { return KeywordPlanError(Kind::NeedsText, {std::move(label)}); }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& labels() const { return labels_; }
  // Nothing, Ambiguous(["a", "b"]), NeedsText("x").
  std::string debug() const;

  bool operator==(const KeywordPlanError&) const = default;

 private:
  KeywordPlanError(Kind kind, std::vector<std::string> labels) : kind_(kind), labels_(std::move(labels)) {}
  Kind kind_ = Kind::Nothing;
  std::vector<std::string> labels_;
};

struct KeywordOptions {
  // The phrase as written, when the phrase itself was lower-cased: quoted
  // texts are taken from it. Must be the same words (its lower-casing equal
  // to the phrase); otherwise the phrase is used.
  std::optional<std::string_view> written;
  // Recipes scored beside the offers, before them, each only when a keyword
  // is its name or its name and "s": then a keyword scores it when it occurs
  // in the recipe's name or description, and at the best score it wins over
  // the offers that tie with it.
  std::span<const LocalRecipe> recipes;
};

// Scoring: one point per keyword (duplicates counting) found in the lower-cased
// action label, resource label or resource kind of an offer (once per
// keyword and offer); the highest positive score wins; ties keep list order
// and are narrowed to the choices whose need of words matches whether the
// phrase quotes a text; still tied: Ambiguous.
vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(std::string_view phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options = {});

// The reply for a phrase the planner could not decide: the phrase itself for
// Nothing; "{phrase} — that could mean {a} or {b}. Which one?" for Ambiguous;
// "{phrase} — {label} needs the words to use, in quotes" for NeedsText.
std::string disambiguation_reply(std::string_view phrase, const KeywordPlanError& error);

// The reply for a phrase whose one choice asks for confirmation:
// "{phrase} — {label} needs a person's confirmation, which a typed line can't
// give".
std::string confirmation_reply(std::string_view phrase, std::string_view label);

// One clause to one step: the chosen recipe's step, or the chosen offer bound
// (bind_step_arguments) and marked (mark_consumes_content); every failure a
// Deferred step carrying the reply or the binding error's debug form. An offer
// that asks for confirmation is never bound: the step is Deferred with its
// confirmation_reply. The built-in recipes are scored beside the offers.
BoundStep decide_by_rules(std::string_view clause, std::span<const ActionOffer> offers,
                          std::optional<std::string_view> written_clause = std::nullopt);

// One step per clause of the instruction.
std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::span<const ActionOffer> offers);
// The same, taking quoted texts from `written`: the instruction as written,
// or the whole paragraph it came from (the part whose lower-casing is the
// instruction is used; when no part is, quotes come from the instruction).
std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::string_view written,
                                     std::span<const ActionOffer> offers);

// The end of `written` (trimmed) whose lower-casing is `instruction`, e.g. the
// original-case instruction inside "Vadade: Rename it to "Q3"" for the
// instruction "rename it to "q3""; nothing when there is none.
std::optional<std::string> written_instruction(std::string_view written, std::string_view instruction);

}  // namespace vesk_agent
