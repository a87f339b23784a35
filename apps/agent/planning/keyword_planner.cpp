#include "apps/agent/planning/keyword_planner.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
namespace text = vesk::text;

const std::array<std::string_view, 38> STOP_WORDS = {
    "the",    "this", "that", "a",     "an",    "and", "or",  "to",   "of",   "in",   "on", "for",  "with",
    "please", "can",  "you",  "could", "would", "it",  "its", "my",   "our",  "me",   "us", "into", "from",
    "at",     "by",   "as",   "is",    "are",   "be",  "do",  "does", "make", "made", "up", "out"};

const std::array<std::string_view, 6> CLAUSE_SEPARATORS = {", and then ", " and then ", ", then ",
                                                           " then ",      ", and ",     " and "};

namespace {

constexpr char32_t kLeftCurly = 0x201C;
constexpr char32_t kRightCurly = 0x201D;
constexpr std::string_view kLeftCurlyText = "\u201C";
constexpr std::string_view kRightCurlyText = "\u201D";
constexpr size_t kMaxAmbiguousLabels = 4;

// `s` from byte `at` starts with `sep`, ASCII letters folded.
bool starts_with_folded(std::string_view s, size_t at, std::string_view sep) {
  if (s.size() - at < sep.size()) return false;
  for (size_t k = 0; k < sep.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != sep[k]) return false;
  }
  return true;
}

bool is_stop_word(std::string_view word) {
  return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), word) != STOP_WORDS.end();
}

// A recipe's name is what it makes ("table", "caption", "heading"). Its
// description is full of everyday words ("turn", "first", "line", "add"), so
// it competes only when the phrase names that, in the singular or plural.
bool names_recipe(const std::vector<std::string>& words, const LocalRecipe& recipe) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    std::string_view word = w;
    if (word.size() == recipe.name.size() + 1 && word.back() == 's') word.remove_suffix(1);
    return word == recipe.name;
  });
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The heading recipe gives a whole draft its structure, so one heading
// ("center the heading", "add a heading called ...") never asks for it: the
// words must name headings, the structure, or the first line as the title
// (or its heading).
bool asks_for_structure(const std::vector<std::string>& words) {
  if (has_word(words, "headings") || has_word(words, "structure")) return true;
  return has_word(words, "first") && has_word(words, "line") &&
         (has_word(words, "title") || has_word(words, "heading"));
}

bool asks_for_recipe(const std::vector<std::string>& words, const LocalRecipe& recipe) {
  if (recipe.step == BoundStep::Kind::Heading) return asks_for_structure(words);
  return names_recipe(words, recipe);
}

// A toggle's two faces: an offer that undoes a state, and which state. Two
// shapes occur in the catalogues: one action id under both labels, "X" and
// "Remove X" (a photograph's favorite, a style's bold), and a pair of ids,
// "x" and "unx" labelled "X" and "Unx" (a call's mute, a channel's archive).
// A "Remove ..." whose id is its own (remove, clear-location, remove-person)
// takes something away and is no toggle.
struct Undoing {
  std::string state;  // as the words would name it: "favorite", "mute"
  std::string done;   // as a reply says it is: "favorite", "muted"
};

std::optional<Undoing> undone_state(const ActionOffer& offer, std::string_view lowered_label) {
  const std::string& id = offer.opening.action_id;
  constexpr std::string_view kRemove = "remove ";
  if (lowered_label.starts_with(kRemove) && lowered_label.size() > kRemove.size() && !id.starts_with("remove") &&
      !id.starts_with("clear") && !id.starts_with("delete")) {
    std::string state(lowered_label.substr(kRemove.size()));
    return Undoing{state, state};
  }
  if (id.size() > 4 && id.starts_with("un") && lowered_label.starts_with("un")) {
    std::string state = id.substr(2);
    size_t dash = state.find('-');
    if (dash != std::string::npos) state.resize(dash);
    return Undoing{state, state + (state.back() == 'e' ? "d" : "ed")};
  }
  return std::nullopt;
}

std::string_view first_word(std::string_view state) { return state.substr(0, state.find(' ')); }

// A keyword names the state: it occurs in it ("bold" in "bold"), or it is a
// form of its first word ("muted", "favorites").
bool names_state(const std::vector<std::string>& words, std::string_view state) {
  std::string_view head = first_word(state);
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return state.find(w) != std::string_view::npos || (head.size() >= 3 && std::string_view(w).starts_with(head));
  });
}

// The words ask for the state to go: a word of undoing, or "un" before the
// state itself ("unmute", "unfavorite").
bool asks_undoing(const std::vector<std::string>& words, std::string_view state) {
  static constexpr std::array<std::string_view, 9> kUndoing = {"remove", "clear", "undo", "off",  "not",
                                                               "unmark", "unset", "stop", "never"};
  std::string_view head = first_word(state);
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    if (std::find(kUndoing.begin(), kUndoing.end(), w) != kUndoing.end()) return true;
    std::string_view word = w;
    return word.size() >= 5 && word.starts_with("un") && head.size() >= 3 &&
           (word.substr(2).starts_with(head) || head.starts_with(word.substr(2)));
  });
}

// One thing the planner may choose: an offer or a recipe, with its texts
// lower-cased once (for an offer: action label, resource label, kind).
struct Candidate {
  const ActionOffer* offer = nullptr;
  const LocalRecipe* recipe = nullptr;
  std::span<const std::string> texts;

  bool takes_words() const { return offer && needs_text(*offer); }
  std::string label() const { return offer ? offer->opening.action_label : std::string(recipe->label); }
  std::string resource() const { return offer ? offer->opening.resource_label : std::string(); }
};

size_t score(const Candidate& candidate, const std::vector<std::string>& words) {
  size_t points = 0;
  for (const auto& word : words) {
    bool found = std::any_of(candidate.texts.begin(), candidate.texts.end(),
                             [&](const std::string& t) { return t.find(word) != std::string::npos; });
    if (found) ++points;
  }
  return points;
}

// The written phrase when it is the same words as the phrase.
std::string_view quote_source(std::string_view phrase, const std::optional<std::string_view>& written) {
  if (written && text::to_lower(*written) == text::to_lower(phrase)) return *written;
  return phrase;
}

// The offers as the planner reads them, made once for all the clauses of an
// instruction: each offer's texts lower-cased, and the first offer of each
// qualified id (what binding finds by that id).
struct OfferTexts {
  std::span<const ActionOffer> offers;
  std::vector<std::array<std::string, 3>> lowered;
  std::unordered_map<std::string, const ActionOffer*> first_of_id;

  explicit OfferTexts(std::span<const ActionOffer> list, bool with_ids) : offers(list) {
    lowered.reserve(list.size());
    for (const auto& offer : list) {
      const auto& o = offer.opening;
      lowered.push_back(
          {text::to_lower(o.action_label), text::to_lower(o.resource_label), text::to_lower(o.resource_kind)});
      if (with_ids) first_of_id.emplace(qualified_action_id(offer), &offer);
    }
  }
};

vesk::Result<KeywordChoice, KeywordPlanError> plan_over(std::string_view phrase, const OfferTexts& table,
                                                        const KeywordOptions& options);

// decide_by_rules over the offers as read once. The bound step is the one
// bind_step_arguments and mark_consumes_content give over all the offers:
// both look the id up, and the first offer with it is all they read.
BoundStep decide_over(std::string_view clause, const OfferTexts& table,
                      std::optional<std::string_view> written_clause) {
  KeywordOptions options{written_clause, LOCAL_RECIPES};
  auto choice = plan_over(clause, table, options);
  if (!choice) return BoundStep::deferred(disambiguation_reply(clause, choice.error()));
  if (choice->recipe) return BoundStep::of(choice->recipe->step);

  std::string_view source = quote_source(clause, written_clause);
  const std::string id = qualified_action_id(*choice->offer);
  std::span<const ActionOffer> named = table.offers;
  if (auto it = table.first_of_id.find(id); it != table.first_of_id.end()) named = {it->second, 1};
  // A line a person typed is not a yes: an action that asks for confirmation
  // (in the offer binding reads) is answered, and nothing runs.
  if (const ActionOffer* bound_offer = find_offer(named, id);
      bound_offer && bound_offer->opening.contract.confirmation.needs_confirmation())
    return BoundStep::deferred(confirmation_reply(clause, bound_offer->opening.action_label));
  auto bound = bind_step_arguments(id, clause, choice->arguments, named, source);
  if (!bound) return BoundStep::deferred(bound.error().debug());
  return mark_consumes_content(std::move(*bound), named);
}

}  // namespace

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
    if (!in_straight && !in_curly) {
      bool matched = false;
      for (auto sep : CLAUSE_SEPARATORS) {
        if (starts_with_folded(instruction, i, sep)) {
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
    if (c == U'"') in_straight = !in_straight;
    else if (c == kLeftCurly) in_curly = true;
    else if (c == kRightCurly) in_curly = false;
  }
  add(instruction.substr(start));
  return clauses;
}

std::vector<std::string> keywords_outside_quotes(std::string_view phrase) {
  // The quoted spans, quotes included, found as quoted_text finds them.
  std::vector<bool> quoted(phrase.size(), false);
  auto mark = [&](size_t from, size_t to) { std::fill(quoted.begin() + from, quoted.begin() + to, true); };
  std::vector<size_t> straight;
  for (size_t at = phrase.find('"'); at != std::string_view::npos; at = phrase.find('"', at + 1))
    straight.push_back(at);
  if (straight.size() % 2 == 0)
    for (size_t k = 0; k + 1 < straight.size(); k += 2) mark(straight[k], straight[k + 1] + 1);
  size_t at = 0;
  while (true) {
    size_t left = phrase.find(kLeftCurlyText, at);
    if (left == std::string_view::npos) break;
    size_t right = phrase.find(kRightCurlyText, left + kLeftCurlyText.size());
    if (right == std::string_view::npos) break;
    at = right + kRightCurlyText.size();
    mark(left, at);
  }
  std::string outside(phrase);
  for (size_t k = 0; k < outside.size(); ++k)
    if (quoted[k]) outside[k] = ' ';
  return keywords(outside);
}

bool asks_for_history(const std::vector<std::string>& words) {
  static constexpr std::array<std::string_view, 7> kStems = {"revision", "version", "histor",  "undo",
                                                             "restor",   "revert",  "rollback"};
  static constexpr std::array<std::string_view, 4> kWords = {"back", "previous", "earlier", "older"};
  return std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return std::any_of(kStems.begin(), kStems.end(), [&](std::string_view stem) { return w.starts_with(stem); }) ||
           std::find(kWords.begin(), kWords.end(), w) != kWords.end();
  });
}

bool is_history_offer(const ActionOffer& offer) { return offer.opening.resource_kind == "word_processor.revision"; }

std::vector<std::string> keywords(std::string_view phrase) {
  std::string lowered = text::to_lower(phrase);
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (text::char_count(word) >= 3 && !is_stop_word(word)) out.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < lowered.size();) {
    size_t at = i;
    char32_t c = text::next_char(lowered, i);
    if (text::is_alphanumeric(c)) word.append(lowered, at, i - at);
    else flush();
  }
  flush();
  return out;
}

std::optional<std::string> quoted_text(std::string_view phrase) {
  std::vector<std::string_view> segments;
  std::vector<std::string_view> pieces;
  size_t from = 0;
  while (true) {
    size_t q = phrase.find('"', from);
    if (q == std::string_view::npos) {
      pieces.push_back(phrase.substr(from));
      break;
    }
    pieces.push_back(phrase.substr(from, q - from));
    from = q + 1;
  }
  if (pieces.size() % 2 == 1)
    for (size_t k = 1; k < pieces.size(); k += 2) segments.push_back(pieces[k]);

  size_t at = 0;
  while (true) {
    size_t left = phrase.find(kLeftCurlyText, at);
    if (left == std::string_view::npos) break;
    size_t inner = left + kLeftCurlyText.size();
    size_t right = phrase.find(kRightCurlyText, inner);
    if (right == std::string_view::npos) break;
    segments.push_back(phrase.substr(inner, right - inner));
    at = right + kRightCurlyText.size();
  }

  std::optional<std::string> found;
  for (auto segment : segments) {
    auto trimmed = text::trim(segment);
    if (trimmed.empty()) continue;
    if (found) return std::nullopt;
    found = std::string(trimmed);
  }
  return found;
}

bool needs_text(const ActionOffer& offer) { return !offer.opening.params.empty() && !offer.consumes_content(); }

std::optional<Value> bind_quoted_text(const ActionOffer& offer, std::string_view phrase) {
  const auto& params = offer.opening.params;
  if (params.size() != 1) return std::nullopt;
  auto type = params.front().type;
  if (type != vesk_actions::ParamType::Text && type != vesk_actions::ParamType::Secret) return std::nullopt;
  auto quoted = quoted_text(phrase);
  if (!quoted) return std::nullopt;
  Value args = Value::object();
  args[params.front().name] = std::move(*quoted);
  return args;
}

std::string KeywordPlanError::debug() const {
  switch (kind_) {
    case Kind::Nothing: return "Nothing";
    case Kind::Ambiguous: {
      std::string out = "Ambiguous([";
      for (size_t k = 0; k < labels_.size(); ++k) {
        if (k) out += ", ";
        out += text::debug_quote(labels_[k]);
      }
      return out + "])";
    }
    case Kind::NeedsText:
      return "NeedsText(" + text::debug_quote(labels_.empty() ? std::string() : labels_.front()) + ")";
    case Kind::AlreadySo: {
      std::string out = "AlreadySo([";
      for (size_t k = 0; k < labels_.size(); ++k) {
        if (k) out += ", ";
        out += text::debug_quote(labels_[k]);
      }
      return out + "], " + text::debug_quote(state_) + ")";
    }
  }
  return "Nothing";
}

vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(std::string_view phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options) {
  if ((offers.empty() && options.recipes.empty()) || keywords_outside_quotes(phrase).empty())
    return KeywordPlanError::nothing();
  return plan_over(phrase, OfferTexts(offers, false), options);
}

namespace {

// The choices of an Ambiguous answer as the reply writes them, when two of
// them share a label: each of those names what it acts on, and those that
// still read alike are counted. Empty when every label is its own.
std::vector<std::string> named_choices(std::span<const Candidate* const> listed) {
  std::vector<std::string> labels;
  for (const auto* c : listed) labels.push_back(text::to_lower(c->label()));
  auto count = [](const std::vector<std::string>& v, const std::string& x) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
  };
  bool shared = false;
  for (const auto& l : labels) shared = shared || count(labels, l) > 1;
  if (!shared) return {};
  std::vector<std::string> named;
  for (size_t k = 0; k < listed.size(); ++k)
    named.push_back(count(labels, labels[k]) > 1 && !listed[k]->resource().empty()
                        ? listed[k]->label() + " (" + listed[k]->resource() + ")"
                        : listed[k]->label());
  std::vector<std::string> lowered;
  for (const auto& n : named) lowered.push_back(text::to_lower(n));
  std::unordered_map<std::string, size_t> seen;
  std::vector<std::string> out;
  for (size_t k = 0; k < named.size(); ++k) {
    size_t same = count(lowered, lowered[k]);
    if (same == 1) {
      out.push_back(named[k]);
      continue;
    }
    size_t nth = ++seen[lowered[k]];
    std::string place = std::to_string(nth) + " of " + std::to_string(same);
    if (named[k].ends_with(")")) {
      named[k].pop_back();
      out.push_back(named[k] + ", " + place + ")");
    } else {
      out.push_back(named[k] + " (" + place + ")");
    }
  }
  return out;
}

// The toggles among the kept choices that would undo the state the words
// name, or do the state the words undo (only where the list shows the
// toggle's other face: the same action id under "Remove ..."), with what
// the reply says of each.
std::vector<std::pair<const Candidate*, std::string>> opposites(std::span<const Candidate* const> kept,
                                                                const OfferTexts& table,
                                                                const std::vector<std::string>& words) {
  std::vector<std::pair<const Candidate*, std::string>> out;
  for (const auto* c : kept) {
    if (!c->offer) continue;
    if (auto undoing = undone_state(*c->offer, c->texts[0])) {
      if (names_state(words, undoing->state) && !asks_undoing(words, undoing->state))
        out.emplace_back(c, "already " + undoing->done);
      continue;
    }
    for (size_t k = 0; k < table.offers.size(); ++k) {
      const ActionOffer& other = table.offers[k];
      if (other.opening.action_id != c->offer->opening.action_id ||
          other.opening.resource_kind != c->offer->opening.resource_kind)
        continue;
      auto undoing = undone_state(other, table.lowered[k][0]);
      if (!undoing) continue;
      if (names_state(words, undoing->state) && asks_undoing(words, undoing->state))
        out.emplace_back(c, "not " + undoing->done);
      break;
    }
  }
  return out;
}

vesk::Result<KeywordChoice, KeywordPlanError> plan_over(std::string_view phrase, const OfferTexts& table,
                                                        const KeywordOptions& options) {
  const std::span<const ActionOffer> offers = table.offers;
  auto words = keywords_outside_quotes(phrase);
  if ((offers.empty() && options.recipes.empty()) || words.empty()) return KeywordPlanError::nothing();

  std::vector<std::array<std::string, 2>> recipe_texts;
  recipe_texts.reserve(options.recipes.size());
  std::vector<Candidate> candidates;
  candidates.reserve(options.recipes.size() + offers.size());
  for (const auto& recipe : options.recipes)
    if (asks_for_recipe(words, recipe)) {
      recipe_texts.push_back({text::to_lower(recipe.name), text::to_lower(recipe.description)});
      candidates.push_back({nullptr, &recipe, recipe_texts.back()});
    }
  // An offer competes when a keyword is in its action label; a revision
  // when the words ask for the history, whatever its label.
  const bool history = asks_for_history(words);
  for (size_t k = 0; k < offers.size(); ++k) {
    const std::string& action = table.lowered[k][0];
    bool competes =
        is_history_offer(offers[k]) ? history : std::any_of(words.begin(), words.end(), [&](const std::string& w) {
          return action.find(w) != std::string::npos;
        });
    if (competes) candidates.push_back({&offers[k], nullptr, table.lowered[k]});
  }

  std::vector<const Candidate*> kept;
  size_t best = 0;
  for (const auto& candidate : candidates) {
    size_t points = score(candidate, words);
    if (points == 0 || points < best) continue;
    if (points > best) {
      best = points;
      kept.clear();
    }
    kept.push_back(&candidate);
  }
  if (kept.empty()) return KeywordPlanError::nothing();

  // A toggle never turns the state the words name into its opposite. When
  // the words name the thing it acts on ("the beach photo"), or nothing
  // else is left, what was asked is already so; otherwise it only leaves
  // the tie ("make the first line bold" beside a style already bold).
  auto contrary = opposites(kept, table, words);
  if (!contrary.empty()) {
    auto named = [&](const Candidate* c) {
      const std::string& resource = c->texts[1];
      return std::any_of(words.begin(), words.end(),
                         [&](const std::string& w) { return resource.find(w) != std::string::npos; });
    };
    std::erase_if(kept, [&](const Candidate* c) {
      return std::any_of(contrary.begin(), contrary.end(), [&](const auto& o) { return o.first == c; });
    });
    std::vector<std::pair<const Candidate*, std::string>> decisive;
    for (const auto& o : contrary)
      if (named(o.first)) decisive.push_back(o);
    if (decisive.empty() && kept.empty()) decisive = contrary;
    if (!decisive.empty()) {
      std::vector<std::string> resources;
      for (const auto& [c, state] : decisive)
        if (resources.size() < kMaxAmbiguousLabels &&
            std::find(resources.begin(), resources.end(), c->resource()) == resources.end())
          resources.push_back(c->resource());
      return KeywordPlanError::already_so(std::move(resources), decisive.front().second);
    }
  }

  // One run leaves several revisions under one message; the words can only
  // mean the run, so the last of them (the document as the run left it)
  // stands for all.
  for (size_t k = 0; k < kept.size(); ++k) {
    const Candidate* c = kept[k];
    if (!c->offer || !is_history_offer(*c->offer)) continue;
    bool later = std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(k) + 1, kept.end(), [&](const Candidate* d) {
      return d->offer && is_history_offer(*d->offer) && d->texts[1] == c->texts[1];
    });
    if (later) kept[k] = nullptr;
  }
  std::erase(kept, nullptr);

  std::string_view source = quote_source(phrase, options.written);
  bool quoted = quoted_text(source).has_value();
  if (kept.size() >= 2) {
    std::vector<const Candidate*> narrowed;
    for (const auto* c : kept)
      if (c->takes_words() == quoted) narrowed.push_back(c);
    if (!narrowed.empty()) kept = std::move(narrowed);
  }
  // A table or caption the phrase names wins a tie with offers ("make a
  // table" over bullets, beside the catalogue's "Insert table"). The heading
  // recipe reworks the whole draft, so its tie is the question.
  if (std::any_of(kept.begin(), kept.end(),
                  [](const Candidate* c) { return c->recipe && c->recipe->step != BoundStep::Kind::Heading; }))
    std::erase_if(kept, [](const Candidate* c) { return c->recipe == nullptr; });
  if (kept.size() >= 2) {
    std::vector<std::string> labels;
    const size_t listed = std::min(kept.size(), kMaxAmbiguousLabels);
    for (size_t k = 0; k < listed; ++k) labels.push_back(kept[k]->label());
    return KeywordPlanError::ambiguous(std::move(labels), named_choices(std::span(kept).first(listed)));
  }

  const Candidate& chosen = *kept.front();
  KeywordChoice choice{chosen.offer, chosen.recipe, Value::object()};
  if (chosen.takes_words()) {
    auto args = bind_quoted_text(*chosen.offer, source);
    if (!args) return KeywordPlanError::needs_text(chosen.offer->opening.action_label);
    choice.arguments = std::move(*args);
  }
  return choice;
}

}  // namespace

std::string confirmation_reply(std::string_view phrase, std::string_view label) {
  return std::string(phrase) + " \u2014 " + text::to_lower(label) +
         " needs a person's confirmation, which a typed line can't give";
}

std::string disambiguation_reply(std::string_view phrase, const KeywordPlanError& error) {
  switch (error.kind()) {
    case KeywordPlanError::Kind::Nothing: return std::string(phrase);
    case KeywordPlanError::Kind::Ambiguous: {
      const auto& choices = error.named().empty() ? error.labels() : error.named();
      std::string joined;
      for (size_t k = 0; k < choices.size(); ++k) {
        if (k) joined += " or ";
        joined += text::to_lower(choices[k]);
      }
      return std::string(phrase) + " \u2014 that could mean " + joined + ". Which one?";
    }
    case KeywordPlanError::Kind::AlreadySo: {
      const auto& resources = error.labels();
      std::string joined;
      for (size_t k = 0; k < resources.size(); ++k) {
        if (k) joined += k + 1 == resources.size() ? " and " : ", ";
        joined += resources[k];
      }
      return std::string(phrase) + " \u2014 " + joined + (resources.size() > 1 ? " are " : " is ") + error.state();
    }
    case KeywordPlanError::Kind::NeedsText: {
      std::string label = error.labels().empty() ? std::string() : text::to_lower(error.labels().front());
      return std::string(phrase) + " \u2014 " + label + " needs the words to use, in quotes";
    }
  }
  return std::string(phrase);
}

BoundStep decide_by_rules(std::string_view clause, std::span<const ActionOffer> offers,
                          std::optional<std::string_view> written_clause) {
  return decide_over(clause, OfferTexts(offers, true), written_clause);
}

std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::span<const ActionOffer> offers) {
  const OfferTexts table(offers, true);
  std::vector<BoundStep> steps;
  for (const auto& clause : split_instruction_clauses(instruction))
    steps.push_back(decide_over(clause, table, std::nullopt));
  return steps;
}

std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::string_view written,
                                     std::span<const ActionOffer> offers) {
  auto clauses = split_instruction_clauses(instruction);
  std::vector<std::string> written_clauses;
  if (auto original = written_instruction(written, instruction)) written_clauses = split_instruction_clauses(*original);
  // Lower-casing never makes or removes a separator or a quote, so the two
  // splits line up; should they not, quotes come from the instruction.
  bool aligned = written_clauses.size() == clauses.size();
  const OfferTexts table(offers, true);
  std::vector<BoundStep> steps;
  steps.reserve(clauses.size());
  for (size_t k = 0; k < clauses.size(); ++k) {
    std::optional<std::string_view> w;
    if (aligned) w = written_clauses[k];
    steps.push_back(decide_over(clauses[k], table, w));
  }
  return steps;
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
  for (size_t i = 0; i < whole.size();) {
    starts.push_back(i);
    lowered_at.push_back(lowered.size());
    size_t at = i;
    text::next_char(whole, i);
    lowered += text::to_lower(whole.substr(at, i - at));
  }
  if (wanted.empty()) return std::string();
  if (lowered.size() < wanted.size()) return std::nullopt;
  size_t from = lowered.size() - wanted.size();
  auto it = std::lower_bound(lowered_at.begin(), lowered_at.end(), from);
  if (it == lowered_at.end() || *it != from) return std::nullopt;
  std::string_view candidate = whole.substr(starts[static_cast<size_t>(it - lowered_at.begin())]);
  // Lower-casing one character at a time misses the context rules (the final
  // sigma), so the whole-text lower-casing may decide as well.
  if (std::string_view(lowered).substr(from) != wanted && text::to_lower(candidate) != wanted) return std::nullopt;
  return std::string(candidate);
}

}  // namespace vesk_agent
