#pragma once
// An instruction's words as the planners read them: its clauses, its
// keywords, the one text it quotes, and the instruction itself in its two
// forms. The session finds an instruction lower-cased, since words are
// matched without case, but a quoted text is the person's own:
// InstructionText keeps the words as matched and the same words as written
// together, and a clause split from it keeps its written twin.
//
// Also here, since binding and the keyword planner both use them: whether an
// offer takes its arguments from the instruction's words, and binding a
// quoted text to such an offer.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/offer.hpp"
#include "runtime/base/json.hpp"

namespace vesk_agent {

// The 38 stop words, in their fixed order.
extern const std::array<std::string_view, 38> STOP_WORDS;
// The clause separators, tried in this order at each position.
extern const std::array<std::string_view, 6> CLAUSE_SEPARATORS;

bool is_stop_word(std::string_view word);

// The instruction's clauses: split at the separators (matched with ASCII
// letters folded, only outside straight and curly quotes), trimmed, the empty
// ones removed.
std::vector<std::string> split_instruction_clauses(std::string_view instruction);

// The runs of letters and digits of the phrase, in phrase order, as written.
std::vector<std::string> word_runs(std::string_view phrase);

// The phrase lower-cased and split at every character that is not a letter or
// digit, keeping words of at least 3 characters that are not stop words;
// duplicates stay, in phrase order.
std::vector<std::string> keywords(std::string_view phrase);

// The phrase with its quoted spans (quotes included) blanked: straight pairs
// when the straight quotes pair up, and curly pairs, as quoted_text finds
// them.
std::string outside_quotes(std::string_view phrase);

// The keywords of the phrase outside its quoted texts: what the planner
// scores with.
std::vector<std::string> keywords_outside_quotes(std::string_view phrase);

// The one text the phrase quotes (in straight or curly double quotes), trimmed;
// nothing when it quotes none or more than one.
std::optional<std::string> quoted_text(std::string_view phrase);

// The end of `written` (trimmed) whose lower-casing is `instruction`, e.g. the
// original-case instruction inside "Vadade: Rename it to "Q3"" for the
// instruction "rename it to "q3""; nothing when there is none.
std::optional<std::string> written_instruction(std::string_view written, std::string_view instruction);

// An instruction, or one clause of it, in its two forms: the text the
// planners match words on and repeat in their replies (lower-cased in
// document mode), and the same words as written, where a quoted text and a
// name the reply shows are taken from. The written form is always the same
// words: one whose lower-casing differs is not kept, and the text stands for
// both.
class InstructionText {
 public:
  InstructionText() = default;
  // A text matched and quoted as it stands (a task's title).
  explicit InstructionText(std::string_view text) : text_(text), written_(text) {}
  // The text and, when it was lower-cased, the words as written.
  InstructionText(std::string_view text, std::optional<std::string_view> written);
  // The instruction and the paragraph (or the instruction as written) it was
  // found in: the written form is the end of the paragraph whose lower-casing
  // is the instruction (written_instruction).
  static InstructionText in_paragraph(std::string_view instruction, std::string_view paragraph);

  const std::string& text() const { return text_; }
  const std::string& written() const { return written_; }
  // The one text the written form quotes.
  std::optional<std::string> quoted() const { return quoted_text(written_); }
  // The clauses, each with its written twin. Lower-casing never makes or
  // removes a separator or a quote, so the two splits line up; should they
  // not, each clause stands for its own written form.
  std::vector<InstructionText> clauses() const;

 private:
  std::string text_;
  std::string written_;
};

// An offer takes words from the instruction: it has parameters and does not
// consume produced content.
bool needs_text(const ActionOffer& offer);

// {"<param>": "<quoted text>"} when the offer has exactly one parameter, of
// type text or secret, and the phrase quotes one text.
std::optional<vesk::json::Value> bind_quoted_text(const ActionOffer& offer, std::string_view phrase);

}  // namespace vesk_agent
