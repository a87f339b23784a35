#pragma once
// The rules-only planner: no model, no network, no randomness. It picks at
// most one offer for a phrase by counting how many of the phrase's keywords
// occur in each offer's texts, narrows ties by whether the phrase quotes
// something, binds a quoted text to an offer that takes words, and otherwise
// says in one sentence why it cannot choose.
//
// What the words must hold for a choice to compete at all (the scoring of
// the ones that do is unchanged, a keyword matching at the start of a word
// of an offer's texts, British and American spellings alike):
// - a clause that is one of the choices a question listed (a label, with
//   the "(...)" the question wrote) chooses that offer;
// - an offer competes only when a keyword occurs in its action label: words
//   that only name a thing ("the agenda a numbered list" and the style
//   "List") never act on it;
// - a revision of the history competes only when the words ask for the
//   history (asks_for_history), never because they repeat the words of an
//   earlier instruction that its label, the run's message, holds;
// - the words of a quoted text are the text to use, not keywords;
// - a choice never does the opposite of the words: a face of a two-faced
//   state (runtime/actions/state_face.hpp) that the words ask the other face
//   of is never chosen, and what holds is the answer (AlreadySo); an offer
//   that makes something ("Insert", "Add") never answers words that take
//   something away ("delete", "remove"), nor the other way round;
// - words that name a kind of thing ("the photo", "this document") choose
//   among the offers on things of that kind (or that name it themselves);
//   a name beside a kind ("the Paris album") that no such thing bears is
//   answered as not there (NotThere), and one that a thing bears ("the lake
//   photo") keeps to that thing; what words that take away name after
//   "from" is where from, not what goes.
//
// In document mode the built-in recipes are scored beside the offers, by
// their names and descriptions (see KeywordOptions), so that "turn the
// bullets into a table" reaches the table recipe: its description holds
// "turn", "bullets" and "table" where an insert-table action holds "table".
// A recipe competes only when the phrase asks for what it makes from what is
// there (asks_for_recipe): a table or caption named, in the singular or
// plural, never with words that take something away; the table recipe,
// without bullets right above the instruction, only when the words also name
// what to put in it ("the agenda"); the heading recipe for a draft's
// structure ("headings", "structure"), and for the first line alone when
// the words ask for the first line as a heading or the title. A named table
// or caption recipe wins a tie with offers; the heading recipe's tie is a
// question.
//
// Case: matching is done on lower-cased text, but a quoted text is taken from
// the phrase as it was written (InstructionText), so "rename it to "Q3
// Report"" binds "Q3 Report" even when the instruction reached the planner
// lower-cased.
//
// The planner's parts: instruction_text.hpp reads the words (clauses,
// keywords, quotes); inside it, keyword_words.hpp compares them and says
// what they ask, and keyword_offers.hpp reads the offers (kinds, faces,
// named things); keyword_planner.cpp chooses and asks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/instruction_text.hpp"
#include "apps/agent/planning/offer.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// The words ask for the history: a keyword that starts with "revision",
// "version", "histor", "undo", "restor", "revert" or "rollback", or is
// "back", "previous", "earlier" or "older".
bool asks_for_history(const std::vector<std::string>& words);

// An offer of the document's history: a revision to show.
bool is_history_offer(const ActionOffer& offer);

// The planner's success: the chosen offer (an element of the list it was
// given) or, in document mode, a built-in recipe; and the arguments (empty,
// or one member binding a quoted text).
struct KeywordChoice {
  const ActionOffer* offer = nullptr;
  const LocalRecipe* recipe = nullptr;
  vesk::json::Value arguments = vesk::json::Value::object();
  // The heading recipe for the first line alone (one heading asked for).
  bool title_only = false;
};

class KeywordPlanError {
 public:
  enum class Kind : uint8_t { Nothing, Ambiguous, NeedsText, AlreadySo, NotThere };

  KeywordPlanError() = default;
  static KeywordPlanError nothing() { return KeywordPlanError(Kind::Nothing, {}); }
  // The labels of the first (at most 4) tied choices, in order. `named`:
  // the same choices as the reply writes them, given when two of them share
  // a label (see disambiguation_reply); empty otherwise.
  static KeywordPlanError ambiguous(std::vector<std::string> labels, std::vector<std::string> named = {}) {
    KeywordPlanError e(Kind::Ambiguous, std::move(labels));
    e.named_ = std::move(named);
    return e;
  }
  // The one matching offer takes words and the phrase gives none; its label.
  static KeywordPlanError needs_text(std::string label) {
    return KeywordPlanError(Kind::NeedsText, {std::move(label)});
  }
  // What the words ask is already so: the resource labels (at most 4) of the
  // toggles that would undo it, and the state as the reply words it
  // ("favorite", "muted", "not bold").
  // When what holds is said otherwise than "{resource} is ...", the
  // sentences themselves, and no state.
  static KeywordPlanError already_so(std::vector<std::string> resources, std::string state) {
    KeywordPlanError e(Kind::AlreadySo, std::move(resources));
    e.state_ = std::move(state);
    return e;
  }
  // The words name a thing of a kind ("album") by a name ("Paris") that no
  // such thing bears.
  static KeywordPlanError not_there(std::string kind, std::string name) {
    KeywordPlanError e(Kind::NotThere, {std::move(kind)});
    e.state_ = std::move(name);
    return e;
  }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::vector<std::string>& named() const { return named_; }
  const std::string& state() const { return state_; }
  // Nothing, Ambiguous(["a", "b"]), NeedsText("x"), AlreadySo(["a"], "s"),
  // NotThere("album", "Paris").
  std::string debug() const;

  bool operator==(const KeywordPlanError&) const = default;

 private:
  KeywordPlanError(Kind kind, std::vector<std::string> labels) : kind_(kind), labels_(std::move(labels)) {}
  Kind kind_ = Kind::Nothing;
  std::vector<std::string> labels_;
  std::vector<std::string> named_;
  std::string state_;
};

// What the recipes would work on, as the document stands at the
// instruction. The defaults let every recipe compete as its words allow.
struct RecipeGround {
  // A run of bullets right above the instruction (what the table recipe
  // turns into a table).
  bool bullets_right_above = true;
};

struct KeywordOptions {
  // Recipes scored beside the offers, before them, each only when the words
  // ask for what it makes (see the top of this file): then a keyword scores
  // it when it occurs in the recipe's name or description, and at the best
  // score the table or caption recipe wins over the offers that tie with it.
  std::span<const LocalRecipe> recipes;
  RecipeGround ground;
};

// Scoring: one point per keyword (duplicates counting) found in the lower-cased
// action label, resource label or resource kind of an offer (once per
// keyword and offer), for the offers that compete; the highest positive
// score wins; toggles that would undo what the words name are left out
// (none left: AlreadySo); ties keep list order and are narrowed to the
// choices whose need of words matches whether the phrase quotes a text;
// still tied: Ambiguous.
// Quoted texts are taken from the phrase's written form.
vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(const InstructionText& phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options = {});
// The same for a phrase that is its own written form (a task's title).
vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(std::string_view phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options = {});

// The reply for a phrase the planner could not decide: the phrase itself for
// Nothing; "{phrase} — that could mean {a} or {b}. Which one?" for Ambiguous
// (choices that share a label are written "{label} ({resource label})", and
// those that still read alike get ", {n} of {m}" inside the parentheses);
// "{phrase} — {label} needs the words to use, in quotes" for NeedsText;
// "{phrase} — {resource} is already {state}" (", " and " and " between
// several, "are") for AlreadySo, or its sentences joined by "; ";
// "{phrase} — there is no {kind} called {name}" for NotThere.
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
// Quoted texts are taken from the clause's written form.
BoundStep decide_by_rules(const InstructionText& clause, std::span<const ActionOffer> offers,
                          const RecipeGround& ground = {});
// The same for a clause that is its own written form.
BoundStep decide_by_rules(std::string_view clause, std::span<const ActionOffer> offers,
                          const RecipeGround& ground = {});

// One step per clause of the instruction, each clause's quoted text taken
// from its written twin.
std::vector<BoundStep> plan_by_rules(const InstructionText& instruction, std::span<const ActionOffer> offers,
                                     const RecipeGround& ground = {});
// The same for an instruction that is its own written form.
std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::span<const ActionOffer> offers);

}  // namespace vesk_agent
