// An instruction's words: clauses, keywords, quoted texts, the written form.

#include "apps/agent/planning/instruction_text.hpp"

#include <algorithm>

#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
namespace text = vesk::text;

// Cuts an instruction into clauses, keywords and quoted text by scanning it for separators, quote
// marks and runs of letters and digits, and keeps a matched text paired with the same words in
// their original case. InstructionText::in_paragraph recovers that case through
// written_instruction, and clauses() later puts both forms through the same splitter and pairs the
// pieces by index. outside_quotes blanks the spans that quoted_text would read, so a quoted word
// does not also count as a keyword. The functions share only constant tables and keep nothing
// between calls.
const std::array<std::string_view, 38> STOP_WORDS = {
    "the",    "this", "that", "a",     "an",    "and", "or",  "to",   "of",   "in",   "on", "for",  "with",
    "please", "can",  "you",  "could", "would", "it",  "its", "my",   "our",  "me",   "us", "into", "from",
    "at",     "by",   "as",   "is",    "are",   "be",  "do",  "does", "make", "made", "up", "out"};

// The first match wins, so a longer separator must stand before one it begins with. In "a, and
// then b" a leading ", and " would match first and leave "then b" as the next clause. Entries must
// be lower case, since only the instruction is folded.
const std::array<std::string_view, 6> CLAUSE_SEPARATORS = {", and then ", " and then ", ", then ",
                                                           " then ",      ", and ",     " and "};

namespace {

constexpr char32_t kLeftCurly = 0x201C;
constexpr char32_t kRightCurly = 0x201D;
// The same two marks as text, for byte searches with find; the char32_t forms above are compared
// with decoded characters.
constexpr std::string_view kLeftCurlyText = "\u201C";
constexpr std::string_view kRightCurlyText = "\u201D";

// `s` from byte `at` starts with `sep`, ASCII letters folded.
bool starts_with_folded(std::string_view s, size_t at, std::string_view sep) {
  // `at` must not exceed s.size(), or the unsigned subtraction wraps and the length test passes.
  // The splitter calls this only with an offset inside the text.
  if (s.size() - at < sep.size()) return false;
  for (size_t k = 0; k < sep.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != sep[k]) return false;
  }
  return true;
}

// The byte offsets of the phrase's straight quotes, and whether they pair up.
std::vector<size_t> straight_quotes(std::string_view phrase) {
  std::vector<size_t> at;
  for (size_t q = phrase.find('"'); q != std::string_view::npos; q = phrase.find('"', q + 1)) at.push_back(q);
  return at;
}

// Every curly pair of the phrase, from the start: (left quote, right quote).
std::vector<std::pair<size_t, size_t>> curly_pairs(std::string_view phrase) {
  std::vector<std::pair<size_t, size_t>> pairs;
  size_t at = 0;
  while (true) {
    size_t left = phrase.find(kLeftCurlyText, at);
    if (left == std::string_view::npos) break;
    size_t right = phrase.find(kRightCurlyText, left + kLeftCurlyText.size());
    // A left quote without a right one ends the scan but keeps the pairs found before it. A right
    // quote with no left one before it is passed over, and a second left quote inside a pair is
    // part of the quoted text.
    if (right == std::string_view::npos) break;
    pairs.emplace_back(left, right);
    at = right + kRightCurlyText.size();
  }
  return pairs;
}

}  // namespace

bool is_stop_word(std::string_view word) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

std::vector<std::string> split_instruction_clauses(std::string_view instruction) {
  std::vector<std::string> clauses;
  auto add = [&](std::string_view piece) {
    auto trimmed = text::trim(piece);
    if (!trimmed.empty()) clauses.emplace_back(trimmed);
  };
  size_t start = 0;
  size_t i = 0;
  bool in_straight = false;
  bool in_curly = false;
  while (i < instruction.size()) {
    // Separators are tried only at the start of a character, because `i` moves by whole characters
    // or whole separators.
    if (!in_straight && !in_curly) {
      bool matched = false;
      for (auto sep : CLAUSE_SEPARATORS) {
        if (starts_with_folded(instruction, i, sep)) {
          // In "mute it and rename it" the separator " and " is found at byte 7: "mute it" is
          // added, `i` and `start` become 12, and the rest, "rename it", is added after the loop.
          add(instruction.substr(start, i - start));
          i += sep.size();
          start = i;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    char32_t c = text::next_char(instruction, i);
    // A straight quote opens and closes with the same mark, so it toggles. One left unpaired stops
    // splitting up to the end of the instruction, whereas quoted_text ignores straight quotes when
    // their number is odd.
    if (c == U'"') in_straight = !in_straight;
    else if (c == kLeftCurly) in_curly = true;
    else if (c == kRightCurly) in_curly = false;
  }
  add(instruction.substr(start));
  return clauses;
}

std::vector<std::string> word_runs(std::string_view phrase) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < phrase.size();) {
    size_t at = i;
    char32_t c = text::next_char(phrase, i);
    if (text::is_alphanumeric(c)) {
      // Appends the character's original bytes, so case and multi-byte letters are kept.
      word.append(phrase, at, i - at);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word
      // is gathered.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<std::string> keywords(std::string_view phrase) {
  std::vector<std::string> out = word_runs(text::to_lower(phrase));
  // The length is in characters, not bytes: a two-letter word with an accent may take three bytes
  // and is still dropped.
  std::erase_if(out, [](const std::string& word) { return text::char_count(word) < 3 || is_stop_word(word); });
  return out;
}

std::string outside_quotes(std::string_view phrase) {
  // One flag per byte, so that straight and curly spans may overlap and be marked in either order.
  std::vector<bool> quoted(phrase.size(), false);
  auto mark = [&](size_t from, size_t to) { std::fill(quoted.begin() + from, quoted.begin() + to, true); };
  const std::vector<size_t> straight = straight_quotes(phrase);
  // With an odd number of straight quotes none is treated as a quotation: the words of `the 5"
  // photo` all stay.
  if (straight.size() % 2 == 0)
    for (size_t k = 0; k + 1 < straight.size(); k += 2) mark(straight[k], straight[k + 1] + 1);
  for (const auto& [left, right] : curly_pairs(phrase)) mark(left, right + kRightCurlyText.size());
  std::string outside(phrase);
  // Blanking instead of erasing keeps the words on either side of a quotation apart: a"b"c becomes
  // an a and a c with three spaces between them.
  for (size_t k = 0; k < outside.size(); ++k)
    if (quoted[k]) outside[k] = ' ';
  return outside;
}

std::vector<std::string> keywords_outside_quotes(std::string_view phrase) { return keywords(outside_quotes(phrase)); }

std::optional<std::string> quoted_text(std::string_view phrase) {
  std::vector<std::string_view> segments;
  // Straight quotes count only when they pair up: then every second piece
  // between them, starting with the second, is quoted.
  const std::vector<size_t> straight = straight_quotes(phrase);
  if (straight.size() % 2 == 0)
    for (size_t k = 0; k + 1 < straight.size(); k += 2)
      segments.push_back(phrase.substr(straight[k] + 1, straight[k + 1] - straight[k] - 1));
  for (const auto& [left, right] : curly_pairs(phrase)) {
    const size_t inner = left + kLeftCurlyText.size();
    segments.push_back(phrase.substr(inner, right - inner));
  }

  std::optional<std::string> found;
  for (auto segment : segments) {
    auto trimmed = text::trim(segment);
    // Blank quotations do not count, so `rename "" to "Q3"` still yields Q3.
    if (trimmed.empty()) continue;
    // A second non-blank quotation makes the choice ambiguous, even when both say the same. A
    // straight pair inside a curly pair counts as a second one.
    if (found) return std::nullopt;
    found = std::string(trimmed);
  }
  return found;
}

std::optional<std::string> written_instruction(std::string_view written, std::string_view instruction) {
  std::string_view whole = text::trim(written);
  std::string_view wanted = text::trim(instruction);
  // Lower-case the written text one character at a time, remembering where
  // each character starts, then look for the suffix whose lower-casing is
  // the instruction.
  std::vector<size_t> starts;      // byte offset in `whole` of each character
  std::vector<size_t> lowered_at;  // byte offset in `lowered` of each character
  std::string lowered;
  // Lower-casing can change the byte length of a character, so offsets in `lowered` cannot be used
  // in `whole`. The two vectors share an index per character and translate between them.
  for (size_t i = 0; i < whole.size();) {
    starts.push_back(i);
    lowered_at.push_back(lowered.size());
    size_t at = i;
    text::next_char(whole, i);
    lowered += text::to_lower(whole.substr(at, i - at));
  }
  // An empty instruction matches the empty end of any text. Without this line the search below
  // would run off the last character and return nothing.
  if (wanted.empty()) return std::string();
  if (lowered.size() < wanted.size()) return std::nullopt;
  size_t from = lowered.size() - wanted.size();
  // `from` must fall on the start of a character. For "Vadade: Rename it" and "rename it" the
  // lengths are 17 and 9, so `from` is 8, which is where "Rename it" starts in both texts.
  auto it = std::lower_bound(lowered_at.begin(), lowered_at.end(), from);
  if (it == lowered_at.end() || *it != from) return std::nullopt;
  std::string_view candidate = whole.substr(starts[static_cast<size_t>(it - lowered_at.begin())]);
  // Lower-casing one character at a time misses the context rules (the final
  // sigma), so the whole-text lower-casing may decide as well.
  if (std::string_view(lowered).substr(from) != wanted && text::to_lower(candidate) != wanted) return std::nullopt;
  return std::string(candidate);
}

InstructionText::InstructionText(std::string_view text, std::optional<std::string_view> written)
    : text_(text), written_(written && text::to_lower(*written) == text::to_lower(text) ? *written : text) {}

InstructionText InstructionText::in_paragraph(std::string_view instruction, std::string_view paragraph) {
  std::optional<std::string> written = written_instruction(paragraph, instruction);
  // `written` may view a local string here; the constructor copies it into its own member before
  // that string goes away.
  return InstructionText(instruction, written ? std::optional<std::string_view>(*written) : std::nullopt);
}

std::vector<InstructionText> InstructionText::clauses() const {
  const std::vector<std::string> clauses = split_instruction_clauses(text_);
  std::vector<std::string> written;
  // When both forms are equal the second split is skipped. `written` then stays empty, the counts
  // differ, and each clause stands for its own written form.
  if (written_ != text_) written = split_instruction_clauses(written_);
  const bool aligned = written.size() == clauses.size();
  std::vector<InstructionText> out;
  out.reserve(clauses.size());
  for (size_t k = 0; k < clauses.size(); ++k)
    out.emplace_back(clauses[k], aligned ? std::optional<std::string_view>(written[k]) : std::nullopt);
  return out;
}

bool needs_text(const ActionOffer& offer) { return !offer.opening.params.empty() && !offer.consumes_content(); }

std::optional<Value> bind_quoted_text(const ActionOffer& offer, std::string_view phrase) {
  const auto& params = offer.opening.params;
  // With several parameters a single quoted text would not tell which of them it fills.
  if (params.size() != 1) return std::nullopt;
  auto type = params.front().type;
  if (type != vesk_actions::ParamType::Text && type != vesk_actions::ParamType::Secret) return std::nullopt;
  auto quoted = quoted_text(phrase);
  if (!quoted) return std::nullopt;
  Value args = Value::object();
  args[params.front().name] = std::move(*quoted);
  return args;
}

}  // namespace vesk_agent
