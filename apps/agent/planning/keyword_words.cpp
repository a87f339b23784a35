// Words as the keyword planner compares them, and what they ask.

#include "apps/agent/planning/keyword_words.hpp"

#include "apps/agent/planning/instruction_text.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent::keyword_rules {

namespace text = vesk::text;

namespace {

// British and American spellings of the catalogues' words, each as the start
// of a word. Both sides of every comparison are folded to the second form,
// so either spelling matches the other. Longer forms come first.
struct Spelling {
  std::string_view from;
  std::string_view to;
};
// The first matching entry wins, so "centred" has to stand before "centre": with the two swapped,
// "centred" would fold to "centerd" and miss "centered".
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

}  // namespace

// At most one entry is applied, and the rest of the word is kept: "cancelled" becomes "cancel" +
// "ed", "canceled". No folded form starts with a British one of the table, so folding a word twice
// changes nothing more.
std::string fold_spelling(std::string word) {
  for (const Spelling& s : kSpellings)
    if (word.starts_with(s.from)) return std::string(s.to) + word.substr(s.from.size());
  return word;
}

std::vector<std::string> all_words(std::string_view text, bool fold, bool lower) {
  // Lower-casing comes before folding because the spelling table is in lower case; with `lower`
  // false, "Colour" keeps its spelling even when `fold` is set.
  std::vector<std::string> out = word_runs(lower ? text::to_lower(text) : std::string(text));
  if (fold)
    for (std::string& word : out) word = fold_spelling(std::move(word));
  return out;
}

std::string word_text(std::string_view text) { return word_text_of(all_words(text)); }

// The space before the first word matters as much as those between words: without it a probe such
// as " insert" could not match at the start of the text. No words give an empty string.
std::string word_text_of(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string> content_words(std::string_view words) {
  std::vector<std::string> out;
  for (std::string_view w : text::words(words))
    if (text::char_count(w) >= 3 && !is_stop_word(w)) out.emplace_back(w);
  return out;
}

// Duplicates are kept, so a keyword said twice yields two keys and counts twice in
// count_at_word_start.
std::vector<Key> keys_of(const std::vector<std::string>& words) {
  std::vector<Key> keys;
  keys.reserve(words.size());
  for (const std::string& w : words) {
    std::string folded = fold_spelling(w);
    keys.push_back({folded, " " + folded});
  }
  return keys;
}

bool any_at_word_start(std::string_view words, const std::vector<Key>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return at_word_start(words, k); });
}

// A key adds one however often the text holds it: the keys "table", "table" and "row" against "
// insert table" give 2.
size_t count_at_word_start(std::string_view words, const std::vector<Key>& keys) {
  return static_cast<size_t>(
      std::count_if(keys.begin(), keys.end(), [&](const Key& k) { return at_word_start(words, k); }));
}

bool has_key(const std::vector<Key>& keys, std::string_view word) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.word == word; });
}

bool names(std::string_view key, std::string_view word) {
  if (key.size() < 3 || word.size() < 3) return false;
  return word.starts_with(key) || key.starts_with(word);
}

bool names_any(const std::vector<Key>& keys, const std::vector<std::string>& words) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return names(k.word, w); });
  });
}

std::string_view first_word(std::string_view words) {
  // Skips the leading space that word_text_of writes, so a text without it would lose its first
  // letter. The empty case is guarded because substr(1) on an empty view throws.
  std::string_view first = words.substr(words.empty() ? 0 : 1);
  return first.substr(0, first.find(' '));
}

// Words are compared whole, not by their start, so "deleted" sets neither flag. Both flags can be
// set by the same words.
Verbs::Verbs(const std::vector<std::string>& said) {
  for (const std::string& w : said) {
    making = making || among(kMaking, w);
    taking = taking || among(kTaking, w);
  }
}

// Words that hold both kinds of verb, or neither, rule nothing out. For "delete the table" only
// `taking` is set, so " insert table" is contrary and " remove table" is not.
bool contrary_verb(std::string_view label_words, const Verbs& verbs) {
  const std::string_view first = first_word(label_words);
  if (among(kMaking, first)) return verbs.taking && !verbs.making;
  if (among(kTaking, first)) return verbs.making && !verbs.taking;
  return false;
}

bool view_for_verbs(const ActionOffer& offer, std::string_view label_words, const Verbs& verbs) {
  const auto permission = offer.opening.contract.permission;
  if (!verbs.any() || (permission != vesk_actions::Permission::None && permission != vesk_actions::Permission::Read))
    return false;
  // The whole label is searched, not just its first word as in contrary_verb: a label like " show
  // new photos" returns false here because of "new".
  for (std::string_view w : text::words(label_words))
    if (among(kMaking, w) || among(kTaking, w)) return false;
  return true;
}

// Only the first "from" counts: "delete the photo from the Paris album" gives the keys "paris" and
// "album", while "photo" stays out. Without a word of taking away, or with no "from", the result
// is empty, so "add the photo from the album" gives no keys.
std::vector<Key> words_after_from(const std::vector<std::string>& said, const Verbs& verbs) {
  std::vector<std::string> after;
  if (!verbs.taking) return {};
  auto from = std::find(said.begin(), said.end(), "from");
  if (from == said.end()) return {};
  for (auto it = from + 1; it != said.end(); ++it)
    if (text::char_count(*it) >= 3 && !is_stop_word(*it) && !among(kDeterminers, *it)) after.push_back(*it);
  return keys_of(after);
}

}  // namespace vesk_agent::keyword_rules
