#pragma once
// Inside the keyword planner: words as it compares them. Every text (a
// keyword, an offer's label, a recipe's description) is compared as its
// words, lower-cased and with British spellings folded to American ones; a
// keyword matches where a word of the text starts with it. Also the small
// vocabularies of what words ask: to make, to take away, a state to go.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/offer.hpp"

namespace vesk_agent::keyword_rules {

template <size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// The word with a British spelling of the catalogues' words folded to the
// American one, both as the start of a word ("favourite" is "favorite").
std::string fold_spelling(std::string word);

// Every word of a text (a run of letters and digits), in order, lower-cased
// unless `lower` is false; `fold` folds the spellings too.
std::vector<std::string> all_words(std::string_view text, bool fold = true, bool lower = true);

// The words of a text as the planner matches in it, each after one space
// (" insert table"): a keyword matches at the start of a word when a space
// and the keyword occur in it, so "tab" and "table" match "Insert table"
// while "ada" does not match "Set photo metadata".
std::string word_text(std::string_view text);
// The same of words already read (all_words).
std::string word_text_of(const std::vector<std::string>& words);

// The words of a word text that can be keywords.
std::vector<std::string> content_words(std::string_view words);

// A keyword of the phrase as it is looked for.
struct Key {
  std::string word;   // folded
  std::string probe;  // " " + word
};

std::vector<Key> keys_of(const std::vector<std::string>& words);

inline bool at_word_start(std::string_view words, const Key& key) {
  return words.find(key.probe) != std::string_view::npos;
}

bool any_at_word_start(std::string_view words, const std::vector<Key>& keys);

// How many of the keys (each occurrence) occur at a word start of the text.
size_t count_at_word_start(std::string_view words, const std::vector<Key>& keys);

template <size_t N>
bool has_any(const std::vector<Key>& keys, const std::array<std::string_view, N>& table) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return among(table, k.word); });
}

bool has_key(const std::vector<Key>& keys, std::string_view word);

// A keyword names a word when one starts the other, the shorter of at least
// three characters: "muted" names "mute", "fav" names "favorite".
bool names(std::string_view key, std::string_view word);
bool names_any(const std::vector<Key>& keys, const std::vector<std::string>& words);

// The first word of a word text (" insert table": "insert").
std::string_view first_word(std::string_view words);

// ---- what the words do ----

// Words that take something away, and words that make something: an offer
// whose label starts with one never answers words that hold only the other
// ("delete the table" is not "Insert table"; "add the photo to the album" is
// not "Remove album"). A view or a navigation never answers them: it makes
// and takes nothing.
inline constexpr std::array<std::string_view, 6> kTaking = {"delete", "remove", "erase", "clear", "drop", "discard"};
inline constexpr std::array<std::string_view, 10> kMaking = {"add",   "insert", "create", "new",  "put",
                                                             "place", "attach", "import", "make", "made"};

// Words that ask a state to go, beside the state they name.
inline constexpr std::array<std::string_view, 11> kUndoing = {"remove", "clear", "undo",  "off",   "not",   "unmark",
                                                              "unset",  "stop",  "never", "leave", "delete"};

inline constexpr std::array<std::string_view, 6> kDeterminers = {"the", "this", "that", "my", "our", "your"};

// What the words' verbs ask for: to make something, to take something away.
struct Verbs {
  bool making = false;
  bool taking = false;

  Verbs() = default;
  explicit Verbs(const std::vector<std::string>& said);
  bool any() const { return making || taking; }
};

// The offer does the opposite of the words' verbs: its label starts with a
// word of making and the words only take away, or the other way round.
bool contrary_verb(std::string_view label_words, const Verbs& verbs);

// A view or navigation offer whose label holds none of the words' verbs of
// making or taking away.
bool view_for_verbs(const ActionOffer& offer, std::string_view label_words, const Verbs& verbs);

// The content words after "from" in words that take something away: where
// it is taken from.
std::vector<Key> words_after_from(const std::vector<std::string>& said, const Verbs& verbs);

}  // namespace vesk_agent::keyword_rules
