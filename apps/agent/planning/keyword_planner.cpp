#include "apps/agent/planning/keyword_planner.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "runtime/actions/state_face.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/text_cap.hpp"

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

template <size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// ---- words as the planner compares them ----

// British and American spellings of the catalogues' words, each as the start
// of a word. Both sides of every comparison are folded to the second form,
// so either spelling matches the other. Longer forms come first.
struct Spelling {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Spelling, 15> kSpellings = {{{"favour", "favor"},
                                                  {"colour", "color"},
                                                  {"centred", "centered"},
                                                  {"centre", "center"},
                                                  {"analys", "analyz"},
                                                  {"recognis", "recogniz"},
                                                  {"organis", "organiz"},
                                                  {"normalis", "normaliz"},
                                                  {"customis", "customiz"},
                                                  {"grey", "gray"},
                                                  {"catalogue", "catalog"},
                                                  {"dialogue", "dialog"},
                                                  {"cancell", "cancel"},
                                                  {"labell", "label"},
                                                  {"licence", "license"}}};

std::string fold_spelling(std::string word) {
  for (const Spelling& s : kSpellings)
    if (word.starts_with(s.from)) return std::string(s.to) + word.substr(s.from.size());
  return word;
}

// Every word of a text (a run of letters and digits), in order, lower-cased
// unless `lower` is false; `fold` folds the spellings too.
std::vector<std::string> all_words(std::string_view text, bool fold = true, bool lower = true) {
  std::string lowered = lower ? text::to_lower(text) : std::string(text);
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(fold ? fold_spelling(std::move(word)) : std::move(word));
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

// The words of a text as the planner matches in it, each after one space
// (" insert table"): a keyword matches at the start of a word when a space
// and the keyword occur in it, so "tab" and "table" match "Insert table"
// while "ada" no longer matches "Set photo metadata".
std::string word_text(std::string_view text) {
  std::string out;
  for (const std::string& w : all_words(text)) {
    out += ' ';
    out += w;
  }
  return out;
}

// The words of a word text that can be keywords.
std::vector<std::string> content_words(std::string_view words) {
  std::vector<std::string> out;
  for (std::string_view w : text::words(words))
    if (text::char_count(w) >= 3 && !is_stop_word(w)) out.emplace_back(w);
  return out;
}

// A keyword of the phrase as it is looked for.
struct Key {
  std::string word;   // folded
  std::string probe;  // " " + word
};

std::vector<Key> keys_of(const std::vector<std::string>& words) {
  std::vector<Key> keys;
  keys.reserve(words.size());
  for (const std::string& w : words) {
    std::string folded = fold_spelling(w);
    keys.push_back({folded, " " + folded});
  }
  return keys;
}

bool at_word_start(std::string_view words, const Key& key) { return words.find(key.probe) != std::string_view::npos; }

bool any_at_word_start(std::string_view words, const std::vector<Key>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return at_word_start(words, k); });
}

template <size_t N>
bool has_any(const std::vector<Key>& keys, const std::array<std::string_view, N>& table) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return among(table, k.word); });
}

bool has_key(const std::vector<Key>& keys, std::string_view word) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.word == word; });
}

// A keyword names a word when one starts the other, the shorter of at least
// three characters: "muted" names "mute", "fav" names "favorite".
bool names(std::string_view key, std::string_view word) {
  if (key.size() < 3 || word.size() < 3) return false;
  return word.starts_with(key) || key.starts_with(word);
}

bool names_any(const std::vector<Key>& keys, const std::vector<std::string>& words) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return names(k.word, w); });
  });
}

// ---- what the words do ----

// Words that take something away, and words that make something: an offer
// whose label starts with one never answers words that hold only the other
// ("delete the table" is not "Insert table"; "add the photo to the album" is
// not "Remove album").
// A view or a navigation never answers them: it makes and takes nothing.
constexpr std::array<std::string_view, 6> kTaking = {"delete", "remove", "erase", "clear", "drop", "discard"};
constexpr std::array<std::string_view, 10> kMaking = {"add",   "insert", "create", "new",  "put",
                                                      "place", "attach", "import", "make", "made"};

// What the words' verbs ask for: to make something, to take something away.
struct Verbs {
  bool making = false;
  bool taking = false;

  explicit Verbs(const std::vector<std::string>& said) {
    for (const std::string& w : said) {
      making = making || among(kMaking, w);
      taking = taking || among(kTaking, w);
    }
  }
  bool any() const { return making || taking; }
};

// The offer does the opposite of the words' verbs: its label starts with a
// word of making and the words only take away, or the other way round.
bool contrary_verb(std::string_view label_words, const Verbs& verbs) {
  std::string_view first = label_words.substr(label_words.empty() ? 0 : 1);
  first = first.substr(0, first.find(' '));
  if (among(kMaking, first)) return verbs.taking && !verbs.making;
  if (among(kTaking, first)) return verbs.making && !verbs.taking;
  return false;
}

// A view or navigation offer whose label holds none of the words' verbs of
// making or taking away.
bool view_for_verbs(const ActionOffer& offer, std::string_view label_words, const Verbs& verbs) {
  const auto permission = offer.opening.contract.permission;
  if (!verbs.any() || (permission != vesk_actions::Permission::None && permission != vesk_actions::Permission::Read))
    return false;
  for (std::string_view w : text::words(label_words))
    if (among(kMaking, w) || among(kTaking, w)) return false;
  return true;
}

constexpr std::array<std::string_view, 6> kDeterminers = {"the", "this", "that", "my", "our", "your"};

// The content words after "from" in words that take something away: where
// it is taken from.
std::vector<Key> words_after_from(const std::vector<std::string>& said, const Verbs& verbs) {
  std::vector<std::string> after;
  if (!verbs.taking) return {};
  auto from = std::find(said.begin(), said.end(), "from");
  if (from == said.end()) return {};
  for (auto it = from + 1; it != said.end(); ++it)
    if (text::char_count(*it) >= 3 && !is_stop_word(*it) && !among(kDeterminers, *it)) after.push_back(*it);
  return keys_of(after);
}

// Words that ask a state to go, beside the state they name.
constexpr std::array<std::string_view, 11> kUndoing = {"remove", "clear", "undo",  "off",   "not",   "unmark",
                                                       "unset",  "stop",  "never", "leave", "delete"};

// ---- the recipes ----

// A recipe's name is what it makes ("table", "caption", "heading"); the
// phrase names it in the singular or plural.
bool is_recipe_name(std::string_view word, const LocalRecipe& recipe) {
  if (word.size() == recipe.name.size() + 1 && word.back() == 's') word.remove_suffix(1);
  return word == recipe.name;
}

bool names_recipe(const std::vector<Key>& keys, const LocalRecipe& recipe) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return is_recipe_name(k.word, recipe); });
}

// The words point at one the document has ("rename the table"), which a
// recipe does not make.
bool names_one_there(const std::vector<std::string>& said, const LocalRecipe& recipe) {
  for (size_t i = 1; i < said.size(); ++i)
    if (is_recipe_name(said[i], recipe) && (said[i - 1] == "the" || said[i - 1] == "this" || said[i - 1] == "that"))
      return true;
  return false;
}

// Words that ask for a table without saying what to put in it.
constexpr std::array<std::string_view, 21> kPlainTable = {
    "table", "tables", "add",    "insert", "create", "new",   "put",     "place", "empty", "blank", "small",
    "big",   "large",  "simple", "here",   "below",  "above", "another", "quick", "now",   "under"};

bool names_contents(const std::vector<Key>& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const Key& k) {
    if (among(kPlainTable, k.word)) return false;
    return std::none_of(k.word.begin(), k.word.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

struct RecipeAsk {
  bool asks = false;
  bool title_only = false;
};

// Whether the words ask for what the recipe makes from what is there. Words
// that take something away never do ("delete the table" over bullets). The
// table recipe, without bullets right above the instruction, only when the
// words also say what goes in the table ("put today's agenda in a table");
// "add a table" is then the catalogue's table. The heading recipe gives a
// whole draft its structure ("headings", "structure"); the first line as a
// heading or the title is one heading, and only the first line gets it. No
// recipe makes one the words point at as there ("rename the table").
RecipeAsk asks_for_recipe(const std::vector<Key>& keys, const std::vector<std::string>& said, const LocalRecipe& recipe,
                          const RecipeGround& ground) {
  if (has_any(keys, kTaking) || names_one_there(said, recipe)) return {};
  switch (recipe.step) {
    case BoundStep::Kind::Heading:
      if (has_key(keys, "headings") || has_key(keys, "structure")) return {true, false};
      if (has_key(keys, "first") && has_key(keys, "line") && (has_key(keys, "heading") || has_key(keys, "title")))
        return {true, true};
      return {};
    case BoundStep::Kind::Table:
      if (!names_recipe(keys, recipe)) return {};
      return {ground.bullets_right_above || names_contents(keys), false};
    default: return {names_recipe(keys, recipe), false};
  }
}

// ---- the kinds of things the words name ----

// The kinds of things people name in the catalogues' words: the resource
// kinds a word stands for (with what lies under them: "photos.analysis"
// covers "photos.analysis.ocr"; the album list is reached by its label,
// "View albums"), and those whose resources are labelled by their names
// ("the Holidays album").
struct KindWord {
  std::string_view word;
  std::array<std::string_view, 3> kinds;
  std::array<std::string_view, 2> named;
};
constexpr std::array<KindWord, 24> kKindWords = {{
    {"album", {"photos.album"}, {"photos.album"}},
    {"photo", {"photos.photo", "photos.image", "photos.analysis"}, {"photos.photo", "photos.image"}},
    {"photograph", {"photos.photo", "photos.image", "photos.analysis"}, {"photos.photo", "photos.image"}},
    {"picture", {"photos.photo", "photos.image", "photos.analysis"}, {"photos.photo", "photos.image"}},
    {"channel", {"chat.channel", "chat.call"}, {"chat.channel"}},
    {"call", {"chat.call"}, {"chat.call"}},
    {"category", {"chat.category"}, {"chat.category"}},
    {"workspace", {"chat.workspace"}, {"chat.workspace"}},
    {"person", {"chat.person", "photos.person", "photos.people"}, {"chat.person", "photos.person"}},
    {"place", {"photos.place"}, {"photos.place"}},
    {"folder", {"photos.folder"}, {"photos.folder"}},
    {"style", {"word_processor.style"}, {"word_processor.style"}},
    {"bookmark", {"word_processor.bookmark"}, {"word_processor.bookmark"}},
    {"section", {"word_processor.section"}, {"word_processor.section"}},
    {"heading", {"word_processor.section"}, {}},
    {"title", {"word_processor.section"}, {}},
    {"table", {"word_processor.table"}, {}},
    {"image", {"word_processor.image", "photos.image"}, {}},
    {"comment", {"word_processor.comment", "word_processor.review"}, {}},
    {"revision", {"word_processor.revision"}, {}},
    {"version", {"word_processor.revision"}, {}},
    {"document", {"word_processor."}, {}},
    {"library", {"photos."}, {}},
    {"chat", {"chat."}, {}},
}};

const KindWord* kind_word(std::string_view word, bool plural_too) {
  for (const KindWord& k : kKindWords) {
    if (word == k.word) return &k;
    if (plural_too && word.size() == k.word.size() + 1 && word.back() == 's' && word.starts_with(k.word)) return &k;
  }
  return nullptr;
}

// A kind is itself and what lies under it ("photos.analysis.ocr" under
// "photos.analysis"), not another whose name starts alike ("photos.albums"
// is not "photos.album"); one ending in "." is an application's.
bool of_kinds(std::string_view resource_kind, const std::array<std::string_view, 3>& kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) {
    if (k.empty() || !resource_kind.starts_with(k)) return false;
    return k.back() == '.' || resource_kind.size() == k.size() || resource_kind[k.size()] == '.';
  });
}

// Words that stand beside a kind without naming one of its things.
constexpr std::array<std::string_view, 33> kNotNames = {
    "first",     "second", "third",   "fourth", "last",     "next",   "previous", "other",  "same",  "whole", "entire",
    "new",       "old",    "current", "open",   "selected", "only",   "top",      "bottom", "voice", "text",  "main",
    "following", "latest", "earlier", "older",  "newest",   "oldest", "empty",    "blank",  "every", "all",   "both"};

// Words that take something away ask for nothing of an offer that takes
// nothing away and whose label they meet only where it names the kind of
// thing it acts on: "delete everything in this document" is not "Save
// document".
bool only_by_kind(std::string_view label_words, const std::vector<Key>& keys) {
  for (std::string_view w : text::words(label_words))
    if (among(kTaking, w)) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&](const Key& k) { return !at_word_start(label_words, k) || kind_word(k.word, true); });
}

// ---- the two faces of a state ----

// One face of a two-faced state, as the planner reads it: from the offer's
// contract (runtime/actions/state_face.hpp), or, for an offer without one
// (an action host's), from its label: "Remove X" whose action id is no
// removal of its own, or "Un..." under the action id "un" + x, is the face
// that makes X go; an offer with the same action id and kind as such a face
// is the one that makes it hold.
struct Face {
  bool sets = true;  // the face offered makes the state hold (so it does not hold now)
  std::string now;   // what holds now, as an answer says it
  // The words that name the state, and those of each face's label alone.
  std::vector<std::string> naming;
  std::vector<std::string> sets_only;
  std::vector<std::string> clears_only;
  bool shared_words = false;  // the faces differ by a word of undoing only ("X" and "Remove X")
};

Face face_of(std::string_view state, bool sets, std::string_view label, std::string_view other, std::string now) {
  Face f;
  f.sets = sets;
  f.now = std::move(now);
  const std::vector<std::string> on = content_words(word_text(sets ? label : other));
  const std::vector<std::string> off = content_words(word_text(sets ? other : label));
  auto has = [](const std::vector<std::string>& v, const std::string& w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  };
  std::vector<std::string> common;
  for (const auto& w : on) (has(off, w) ? common : f.sets_only).push_back(w);
  for (const auto& w : off)
    if (!has(on, w)) f.clears_only.push_back(w);
  f.naming = content_words(word_text(state));
  // "Favorite" and "Remove favorite": the words they share are the state.
  // "Join call" and "Leave call": what they share is the thing, and the
  // state is named by the face's own words.
  f.shared_words = f.sets_only.empty();
  if (f.shared_words) {
    f.naming.insert(f.naming.end(), common.begin(), common.end());
  } else {
    f.naming.insert(f.naming.end(), f.sets_only.begin(), f.sets_only.end());
    f.naming.insert(f.naming.end(), f.clears_only.begin(), f.clears_only.end());
  }
  return f;
}

struct Undoing {
  std::string state;  // as the words would name it: "favorite", "mute"
  std::string done;   // as a reply says it is: "favorite", "muted"
  std::string other;  // the other face's label
};

std::optional<Undoing> undone_state(const ActionOffer& offer, std::string_view lowered_label) {
  const std::string& id = offer.opening.action_id;
  const std::string& label = offer.opening.action_label;
  constexpr std::string_view kRemove = "remove ";
  if (lowered_label.starts_with(kRemove) && lowered_label.size() > kRemove.size() && !id.starts_with("remove") &&
      !id.starts_with("clear") && !id.starts_with("delete")) {
    std::string state(lowered_label.substr(kRemove.size()));
    return Undoing{state, state, label.substr(kRemove.size())};
  }
  if (id.size() > 4 && id.starts_with("un") && lowered_label.starts_with("un")) {
    std::string state = id.substr(2);
    size_t dash = state.find('-');
    if (dash != std::string::npos) state.resize(dash);
    std::string done = state + (state.back() == 'e' ? "d" : "ed");
    return Undoing{std::move(state), std::move(done), label.substr(2)};
  }
  return std::nullopt;
}

enum class Ask : uint8_t { Neither, Sets, Clears };

// Which face the words ask for, when they name the state at all.
Ask asks(const Face& f, const std::vector<Key>& keys) {
  if (!names_any(keys, f.naming)) return Ask::Neither;
  const bool undoing = has_any(keys, kUndoing);
  const bool un_form = std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
    if (k.word.size() < 5 || !k.word.starts_with("un")) return false;
    std::string_view rest = std::string_view(k.word).substr(2);
    auto named = [&](const std::string& w) { return names(rest, w); };
    return std::any_of(f.naming.begin(), f.naming.end(), named) ||
           std::any_of(f.sets_only.begin(), f.sets_only.end(), named);
  });
  if (names_any(keys, f.clears_only) || un_form || undoing) return Ask::Clears;
  if (f.shared_words || names_any(keys, f.sets_only)) return Ask::Sets;
  return Ask::Neither;
}

// One thing the planner may choose: an offer or a recipe, with its texts
// lower-cased once (for an offer: action label, resource label, kind) and
// as word texts (word_text).
struct Candidate {
  const ActionOffer* offer = nullptr;
  const LocalRecipe* recipe = nullptr;
  std::span<const std::string> texts;
  std::span<const std::string> words;
  bool title_only = false;

  bool takes_words() const { return offer && needs_text(*offer); }
  std::string label() const { return offer ? offer->opening.action_label : std::string(recipe->label); }
  std::string resource() const { return offer ? offer->opening.resource_label : std::string(); }
};

size_t score(const Candidate& candidate, const std::vector<Key>& keys) {
  size_t points = 0;
  for (const Key& key : keys) {
    bool found = std::any_of(candidate.words.begin(), candidate.words.end(),
                             [&](const std::string& t) { return at_word_start(t, key); });
    if (found) ++points;
  }
  return points;
}

// The written phrase when it is the same words as the phrase.
std::string_view quote_source(std::string_view phrase, const std::optional<std::string_view>& written) {
  if (written && text::to_lower(*written) == text::to_lower(phrase)) return *written;
  return phrase;
}

// The phrase with its quoted spans (quotes included) blanked: straight pairs
// when the straight quotes pair up, and curly pairs, as quoted_text finds
// them.
std::string outside_quotes(std::string_view phrase) {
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
  return outside;
}

// The offers as the planner reads them, made once for all the clauses of an
// instruction: each offer's texts lower-cased and as word texts, its face
// when it is one, and the first offer of each qualified id (what binding
// finds by that id).
struct OfferTexts {
  std::span<const ActionOffer> offers;
  std::vector<std::array<std::string, 3>> lowered;
  std::vector<std::array<std::string, 3>> words;
  std::vector<std::optional<Face>> faces;
  std::unordered_map<std::string, const ActionOffer*> first_of_id;

  explicit OfferTexts(std::span<const ActionOffer> list, bool with_ids) : offers(list) {
    lowered.reserve(list.size());
    words.reserve(list.size());
    faces.resize(list.size());
    // The undoing faces an action host's labels show, by action id and kind.
    std::unordered_map<std::string, std::pair<Undoing, std::string>> undoing_of;
    for (const auto& offer : list) {
      const auto& o = offer.opening;
      lowered.push_back(
          {text::to_lower(o.action_label), text::to_lower(o.resource_label), text::to_lower(o.resource_kind)});
      words.push_back({word_text(o.action_label), word_text(o.resource_label), word_text(o.resource_kind)});
      if (with_ids) first_of_id.emplace(qualified_action_id(offer), &offer);
    }
    for (size_t k = 0; k < list.size(); ++k) {
      const auto& o = list[k].opening;
      if (auto tagged = vesk_actions::state_face(o.contract)) {
        std::string now = tagged->now.empty()
                              ? o.resource_label + (tagged->sets ? " is not " : " is already ") + tagged->state
                              : text::capped(tagged->now, kMaxOfferLabelBytes);
        faces[k] = face_of(tagged->state, tagged->sets, o.action_label, tagged->other, std::move(now));
      } else if (o.contract.tags.empty() || std::none_of(o.contract.tags.begin(), o.contract.tags.end(),
                                                         [](const std::string& t) { return t.starts_with("state"); })) {
        if (auto u = undone_state(list[k], lowered[k][0])) {
          faces[k] = face_of(u->state, false, o.action_label, u->other, o.resource_label + " is already " + u->done);
          undoing_of.emplace(o.action_id + '\n' + o.resource_kind, std::make_pair(std::move(*u), o.action_label));
        }
      }
    }
    if (undoing_of.empty()) return;
    for (size_t k = 0; k < list.size(); ++k) {
      if (faces[k]) continue;
      const auto& o = list[k].opening;
      auto it = undoing_of.find(o.action_id + '\n' + o.resource_kind);
      if (it == undoing_of.end()) continue;
      const auto& [u, undoing_label] = it->second;
      faces[k] = face_of(u.state, true, o.action_label, undoing_label, o.resource_label + " is not " + u.done);
    }
  }
};

vesk::Result<KeywordChoice, KeywordPlanError> plan_over(std::string_view phrase, const OfferTexts& table,
                                                        const KeywordOptions& options);

// decide_by_rules over the offers as read once. The bound step is the one
// bind_step_arguments and mark_consumes_content give over all the offers:
// both look the id up, and the first offer with it is all they read.
BoundStep decide_over(std::string_view clause, const OfferTexts& table, std::optional<std::string_view> written_clause,
                      const RecipeGround& ground) {
  KeywordOptions options{written_clause, LOCAL_RECIPES, ground};
  auto choice = plan_over(clause, table, options);
  if (!choice) return BoundStep::deferred(disambiguation_reply(clause, choice.error()));
  if (choice->recipe) {
    BoundStep step = BoundStep::of(choice->recipe->step);
    step.title_only = choice->title_only;
    return step;
  }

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

std::vector<std::string> keywords_outside_quotes(std::string_view phrase) { return keywords(outside_quotes(phrase)); }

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
    case Kind::NotThere:
      return "NotThere(" + text::debug_quote(labels_.empty() ? std::string() : labels_.front()) + ", " +
             text::debug_quote(state_) + ")";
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

// The choices of an Ambiguous answer as the reply writes them, when a listed
// one shares its label with another offer on the list (reached by the words
// or not): each of those names what it acts on, so that typing it chooses
// that one, and those that still read alike are counted. Empty when every
// label is its own.
std::vector<std::string> named_choices(std::span<const Candidate* const> listed, const OfferTexts& table) {
  std::vector<std::string> labels;
  for (const auto* c : listed) labels.push_back(text::to_lower(c->label()));
  std::vector<bool> shared(listed.size(), false);
  bool any = false;
  for (size_t k = 0; k < listed.size(); ++k) {
    size_t same = static_cast<size_t>(std::count(labels.begin(), labels.end(), labels[k]));
    // An offer is on the list itself: another offer there with its label.
    if (same < 2 && listed[k]->offer) {
      same = 0;
      for (const auto& l : table.lowered)
        if (l[0] == labels[k] && ++same > 1) break;
    }
    shared[k] = same > 1;
    any = any || shared[k];
  }
  if (!any) return {};
  std::vector<std::string> named;
  for (size_t k = 0; k < listed.size(); ++k)
    named.push_back(shared[k] && !listed[k]->resource().empty()
                        ? listed[k]->label() + " (" + listed[k]->resource() + ")"
                        : listed[k]->label());
  auto count = [](const std::vector<std::string>& v, const std::string& x) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
  };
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

// The offer a clause chooses by being one of the choices a question wrote:
// its label, the label with "({resource})", or with "({resource}, {n} of
// {m})" (the n-th of the offers that read so), every word outside quotes
// compared, spellings folded. Only one offer can be chosen so: a label that
// several offers share is scored as any other words.
const ActionOffer* chosen_by_name(std::string_view phrase, const OfferTexts& table) {
  const std::string said = word_text(outside_quotes(phrase));
  if (said.empty()) return nullptr;
  const ActionOffer* by_label = nullptr;
  size_t labels = 0;
  const ActionOffer* by_resource = nullptr;
  size_t resources = 0;
  // "… 2 of 3": the n-th of those whose label and resource read so.
  std::optional<size_t> nth;
  std::string counted;
  if (size_t of = said.rfind(" of "); of != std::string::npos) {
    size_t before = said.rfind(' ', of - 1);
    if (before != std::string::npos) {
      std::string_view n = std::string_view(said).substr(before + 1, of - before - 1);
      std::string_view m = std::string_view(said).substr(of + 4);
      auto digits = [](std::string_view d) {
        return !d.empty() && d.size() < 4 &&
               std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      if (digits(n) && digits(m) && n != "0") {
        nth = static_cast<size_t>(std::stoul(std::string(n)));
        counted = said.substr(0, before);
      }
    }
  }
  const ActionOffer* by_count = nullptr;
  size_t seen = 0;
  for (size_t k = 0; k < table.offers.size(); ++k) {
    const std::string& label = table.words[k][0];
    if (label.empty() || !said.starts_with(label)) continue;
    if (said == label) {
      by_label = &table.offers[k];
      ++labels;
    }
    const std::string named = label + table.words[k][1];
    if (said == named) {
      by_resource = &table.offers[k];
      ++resources;
    }
    if (nth && counted == named && ++seen == *nth) by_count = &table.offers[k];
  }
  if (resources == 1) return by_resource;
  if (by_count) return by_count;
  if (labels == 1) return by_label;
  return nullptr;
}

// The words name a thing of a kind by its name ("the Paris album": a
// determiner, a name, a kind whose things are labelled by their names) and
// no such thing bears that name: the kind and the name as written.
std::optional<std::pair<std::string, std::string>> named_but_absent(std::string_view phrase, std::string_view written,
                                                                    const OfferTexts& table) {
  const std::vector<std::string> said = all_words(outside_quotes(phrase));
  std::vector<std::string> as_written = all_words(outside_quotes(written), false, false);
  for (size_t i = 0; i + 2 < said.size(); ++i) {
    if (!among(kDeterminers, said[i])) continue;
    const std::string& name = said[i + 1];
    const KindWord* kind = kind_word(said[i + 2], false);
    if (!kind || kind->named[0].empty()) continue;
    if (text::char_count(name) < 3 || is_stop_word(name) || among(kNotNames, name) || kind_word(name, true)) continue;
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const Key key{name, " " + name};
    bool acts = false;
    bool bears = false;
    for (size_t k = 0; k < table.offers.size() && !bears; ++k) {
      const std::string& resource_kind = table.offers[k].opening.resource_kind;
      // A word of what can be done ("the favorite photo") says which, not
      // which one.
      acts = acts || at_word_start(table.words[k][0], key);
      bears = std::any_of(kind->named.begin(), kind->named.end(),
                          [&](std::string_view n) { return !n.empty() && resource_kind == n; }) &&
              at_word_start(table.words[k][1], key);
    }
    if (bears || acts) continue;
    std::string shown = as_written.size() == said.size() ? as_written[i + 1] : name;
    return std::make_pair(std::string(kind->word), std::move(shown));
  }
  return std::nullopt;
}

// The things the words name by their names that are there ("the lake
// photo"): the kind and the name. An offer on another thing of that kind is
// not what they ask.
std::vector<std::pair<const KindWord*, Key>> named_and_there(std::string_view phrase, const OfferTexts& table) {
  const std::vector<std::string> said = all_words(outside_quotes(phrase));
  std::vector<std::pair<const KindWord*, Key>> out;
  for (size_t i = 0; i + 2 < said.size(); ++i) {
    if (!among(kDeterminers, said[i])) continue;
    const std::string& name = said[i + 1];
    const KindWord* kind = kind_word(said[i + 2], false);
    if (!kind || kind->named[0].empty()) continue;
    if (text::char_count(name) < 3 || is_stop_word(name) || among(kNotNames, name) || kind_word(name, true)) continue;
    const Key key{name, " " + name};
    for (size_t k = 0; k < table.offers.size(); ++k) {
      const std::string& resource_kind = table.offers[k].opening.resource_kind;
      if (std::any_of(kind->named.begin(), kind->named.end(),
                      [&](std::string_view n) { return !n.empty() && resource_kind == n; }) &&
          at_word_start(table.words[k][1], key)) {
        out.emplace_back(kind, key);
        break;
      }
    }
  }
  return out;
}

// What holds, for faces whose other face the words ask: "{resource} is
// {state}" when every sentence reads so with the same state, else the
// sentences themselves.
KeywordPlanError already_so(const std::vector<const Face*>& faces, const std::vector<const ActionOffer*>& offers) {
  std::vector<std::string> sentences, resources;
  std::string tail;
  bool alike = true;
  for (size_t k = 0; k < faces.size() && sentences.size() < kMaxAmbiguousLabels; ++k) {
    const std::string& now = faces[k]->now;
    if (std::find(sentences.begin(), sentences.end(), now) != sentences.end()) continue;
    sentences.push_back(now);
    const std::string subject = offers[k]->opening.resource_label + " is ";
    if (!now.starts_with(subject) || now.size() == subject.size()) {
      alike = false;
      continue;
    }
    std::string state = now.substr(subject.size());
    if (resources.empty()) tail = state;
    alike = alike && state == tail;
    resources.push_back(offers[k]->opening.resource_label);
  }
  if (alike && !resources.empty()) return KeywordPlanError::already_so(std::move(resources), std::move(tail));
  return KeywordPlanError::already_so(std::move(sentences), "");
}

vesk::Result<KeywordChoice, KeywordPlanError> plan_over(std::string_view phrase, const OfferTexts& table,
                                                        const KeywordOptions& options) {
  const std::span<const ActionOffer> offers = table.offers;
  auto words = keywords_outside_quotes(phrase);
  if ((offers.empty() && options.recipes.empty()) || words.empty()) return KeywordPlanError::nothing();
  const std::vector<Key> keys = keys_of(words);
  std::string_view source = quote_source(phrase, options.written);
  bool quoted = quoted_text(source).has_value();

  auto choose = [&](const ActionOffer& offer) -> vesk::Result<KeywordChoice, KeywordPlanError> {
    KeywordChoice choice{&offer, nullptr, Value::object()};
    if (needs_text(offer)) {
      auto args = bind_quoted_text(offer, source);
      if (!args) return KeywordPlanError::needs_text(offer.opening.action_label);
      choice.arguments = std::move(*args);
    }
    return choice;
  };

  // An answer to a question: the choice it listed, typed.
  if (const ActionOffer* named = chosen_by_name(phrase, table)) return choose(*named);

  // A thing named that is not there.
  if (auto absent = named_but_absent(phrase, source, table))
    return KeywordPlanError::not_there(std::move(absent->first), std::move(absent->second));

  // Faces whose other face the words ask for: never chosen. When the words
  // name what one of them acts on, what holds there is the answer.
  std::vector<bool> contrary(offers.size(), false);
  std::vector<bool> asked(offers.size(), false);
  std::vector<const Face*> contrary_faces, decisive_faces;
  std::vector<const ActionOffer*> contrary_offers, decisive_offers;
  for (size_t k = 0; k < offers.size(); ++k) {
    const auto& face = table.faces[k];
    if (!face) continue;
    Ask ask = asks(*face, keys);
    if (ask == Ask::Neither) continue;
    if ((ask == Ask::Sets) == face->sets) {
      asked[k] = true;
      continue;
    }
    contrary[k] = true;
    contrary_faces.push_back(&*face);
    contrary_offers.push_back(&offers[k]);
    if (any_at_word_start(table.words[k][1], keys)) {
      decisive_faces.push_back(&*face);
      decisive_offers.push_back(&offers[k]);
    }
  }
  if (!decisive_faces.empty()) return already_so(decisive_faces, decisive_offers);

  // The kinds of things the words name ("the photo", "this document").
  std::vector<const KindWord*> kinds;
  std::vector<const Key*> kind_keys;
  for (const Key& key : keys)
    if (const KindWord* k = kind_word(key.word, true)) {
      kinds.push_back(k);
      kind_keys.push_back(&key);
    }
  auto on_named_kind = [&](size_t k) {
    if (kinds.empty()) return true;
    const std::string& resource_kind = offers[k].opening.resource_kind;
    for (size_t n = 0; n < kinds.size(); ++n)
      if (of_kinds(resource_kind, kinds[n]->kinds) || at_word_start(table.words[k][0], *kind_keys[n]) ||
          at_word_start(table.words[k][1], *kind_keys[n]))
        return true;
    return false;
  };

  const std::vector<std::string> said = all_words(outside_quotes(phrase));
  const Verbs verbs(said);
  // What the words take something away from ("remove the lake photo from
  // the Holidays album"): the place is not what goes, and an offer that
  // takes its thing from another place is not the one asked.
  const std::vector<Key> from_keys = words_after_from(said, verbs);
  const auto named_things = named_and_there(phrase, table);
  auto on_another_named = [&](size_t k) {
    const std::string& resource_kind = offers[k].opening.resource_kind;
    return std::any_of(named_things.begin(), named_things.end(), [&](const auto& named) {
      const auto& kinds = named.first->named;
      return std::any_of(kinds.begin(), kinds.end(),
                         [&](std::string_view n) { return !n.empty() && resource_kind == n; }) &&
             !at_word_start(table.words[k][1], named.second);
    });
  };
  auto takes_from_elsewhere = [&](size_t k) {
    if (from_keys.empty()) return false;
    const std::string& label = table.words[k][0];
    std::string_view first = std::string_view(label).substr(label.empty() ? 0 : 1);
    if (!among(kTaking, first.substr(0, first.find(' ')))) return false;
    if (size_t from = label.find(" from "); from != std::string::npos)
      return !any_at_word_start(std::string_view(label).substr(from + 5), from_keys);
    return any_at_word_start(table.words[k][1], from_keys);
  };
  // An offer not on a kind the words name, whose label they meet only where
  // it names that kind, while they ask something its label does not hold:
  // "rename the table" is not "Insert table" ("add a table" and "turn it
  // into a table" are: they make, as "Insert" does).
  auto makes_what_is_named = [&](size_t k) {
    if (kinds.empty()) return false;
    const std::string& label = table.words[k][0];
    const std::string& resource_kind = offers[k].opening.resource_kind;
    if (std::any_of(kinds.begin(), kinds.end(), [&](const KindWord* w) { return of_kinds(resource_kind, w->kinds); }))
      return false;
    bool other = false;
    for (const Key& key : keys) {
      const bool kind = kind_word(key.word, true) != nullptr;
      if (at_word_start(label, key)) {
        if (!kind) return false;
      } else if (!kind) {
        other = true;
      }
    }
    if (!other) return false;
    std::string_view first = std::string_view(label).substr(label.empty() ? 0 : 1);
    first = first.substr(0, first.find(' '));
    const bool into = std::any_of(said.begin(), said.end(),
                                  [](const std::string& w) { return w == "turn" || w == "convert" || w == "into"; });
    return !(((verbs.making || into) && among(kMaking, first)) || (verbs.taking && among(kTaking, first)));
  };

  std::vector<std::array<std::string, 2>> recipe_texts;
  recipe_texts.reserve(options.recipes.size());
  std::vector<std::array<std::string, 2>> recipe_words;
  recipe_words.reserve(options.recipes.size());
  std::vector<Candidate> candidates;
  candidates.reserve(options.recipes.size() + offers.size());
  for (const auto& recipe : options.recipes) {
    RecipeAsk ask = asks_for_recipe(keys, said, recipe, options.ground);
    if (!ask.asks) continue;
    recipe_texts.push_back({text::to_lower(recipe.name), text::to_lower(recipe.description)});
    recipe_words.push_back({word_text(recipe.name), word_text(recipe.description)});
    candidates.push_back({nullptr, &recipe, recipe_texts.back(), recipe_words.back(), ask.title_only});
  }
  // An offer competes when a keyword is in its action label; a revision
  // when the words ask for the history, whatever its label; neither when it
  // does the opposite of the words or acts on another kind of thing than
  // they name.
  const bool history = asks_for_history(words);
  for (size_t k = 0; k < offers.size(); ++k) {
    if (contrary[k]) continue;
    const std::string& action = table.words[k][0];
    bool competes = is_history_offer(offers[k]) ? history : any_at_word_start(action, keys);
    if (!competes || !on_named_kind(k) || on_another_named(k)) continue;
    // A face the words ask for is what they mean, whatever their verbs.
    if (!asked[k] &&
        (contrary_verb(action, verbs) || view_for_verbs(offers[k], action, verbs) ||
         (verbs.taking && only_by_kind(action, keys)) || makes_what_is_named(k) || takes_from_elsewhere(k)))
      continue;
    candidates.push_back({&offers[k], nullptr, table.lowered[k], table.words[k]});
  }

  std::vector<const Candidate*> kept;
  size_t best = 0;
  for (const auto& candidate : candidates) {
    size_t points = score(candidate, keys);
    if (points == 0 || points < best) continue;
    if (points > best) {
      best = points;
      kept.clear();
    }
    kept.push_back(&candidate);
  }
  // Nothing left but the opposite of the words: what holds is the answer.
  if (kept.empty() && !contrary_faces.empty()) return already_so(contrary_faces, contrary_offers);
  if (kept.empty()) return KeywordPlanError::nothing();

  // Among equals, what is of the kind the words name itself goes before
  // what only lies under it: "delete the table" is the table's "Delete
  // table", not a cell's "Delete row".
  for (const KindWord* kind : kinds) {
    const std::string_view exact = kind->kinds[0];
    auto is_exact = [&](const Candidate* c) { return c->offer && c->offer->opening.resource_kind == exact; };
    if (std::none_of(kept.begin(), kept.end(), is_exact)) continue;
    std::erase_if(kept, [&](const Candidate* c) {
      return c->offer && !is_exact(c) && of_kinds(c->offer->opening.resource_kind, kind->kinds);
    });
  }

  // A face whose state the words name, and whose side they ask for, is
  // what they mean of the thing it acts on among equals ("remove the lake
  // photo from my favourites": its "Remove favorite", not "Remove from
  // library").
  auto is_asked = [&](const Candidate* c) { return c->offer && asked[static_cast<size_t>(c->offer - offers.data())]; };
  std::vector<std::string_view> asked_on;
  for (const Candidate* c : kept)
    if (is_asked(c)) asked_on.push_back(c->offer->opening.resource_id);
  std::erase_if(kept, [&](const Candidate* c) {
    return c->offer && !is_asked(c) &&
           std::find(asked_on.begin(), asked_on.end(), c->offer->opening.resource_id) != asked_on.end();
  });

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

  if (kept.size() >= 2) {
    std::vector<const Candidate*> narrowed;
    for (const auto* c : kept)
      if (c->takes_words() == quoted) narrowed.push_back(c);
    if (!narrowed.empty()) kept = std::move(narrowed);
  }
  // A table or caption the phrase names wins a tie with offers ("make a
  // table" over bullets, beside the catalogue's "Insert table"). The heading
  // recipe reworks the draft, so its tie is the question.
  if (std::any_of(kept.begin(), kept.end(),
                  [](const Candidate* c) { return c->recipe && c->recipe->step != BoundStep::Kind::Heading; }))
    std::erase_if(kept, [](const Candidate* c) { return c->recipe == nullptr; });
  if (kept.size() >= 2) {
    std::vector<std::string> labels;
    const size_t listed = std::min(kept.size(), kMaxAmbiguousLabels);
    for (size_t k = 0; k < listed; ++k) labels.push_back(kept[k]->label());
    return KeywordPlanError::ambiguous(std::move(labels), named_choices(std::span(kept).first(listed), table));
  }

  const Candidate& chosen = *kept.front();
  if (chosen.recipe) {
    KeywordChoice choice{nullptr, chosen.recipe, Value::object()};
    choice.title_only = chosen.title_only;
    return choice;
  }
  return choose(*chosen.offer);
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
        if (k) joined += error.state().empty() ? "; " : k + 1 == resources.size() ? " and " : ", ";
        joined += resources[k];
      }
      if (error.state().empty()) return std::string(phrase) + " \u2014 " + joined;
      return std::string(phrase) + " \u2014 " + joined + (resources.size() > 1 ? " are " : " is ") + error.state();
    }
    case KeywordPlanError::Kind::NotThere:
      return std::string(phrase) + " \u2014 there is no " +
             (error.labels().empty() ? std::string() : error.labels().front()) + " called " + error.state();
    case KeywordPlanError::Kind::NeedsText: {
      std::string label = error.labels().empty() ? std::string() : text::to_lower(error.labels().front());
      return std::string(phrase) + " \u2014 " + label + " needs the words to use, in quotes";
    }
  }
  return std::string(phrase);
}

BoundStep decide_by_rules(std::string_view clause, std::span<const ActionOffer> offers,
                          std::optional<std::string_view> written_clause, const RecipeGround& ground) {
  return decide_over(clause, OfferTexts(offers, true), written_clause, ground);
}

std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::span<const ActionOffer> offers) {
  const OfferTexts table(offers, true);
  std::vector<BoundStep> steps;
  for (const auto& clause : split_instruction_clauses(instruction))
    steps.push_back(decide_over(clause, table, std::nullopt, RecipeGround{}));
  return steps;
}

std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::string_view written,
                                     std::span<const ActionOffer> offers, const RecipeGround& ground) {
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
    steps.push_back(decide_over(clauses[k], table, w, ground));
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
