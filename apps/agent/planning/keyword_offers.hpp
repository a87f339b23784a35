#pragma once
// Inside the keyword planner: the offers as it reads them, and what the words
// name among them. The kinds of things people name ("the photo", "this
// document") and the things they name by name ("the Holidays album"); the
// two faces of a state ("Favorite" and "Remove favorite") and which of them
// the words ask for; and each offer's texts lowered and as words, read once
// for all the clauses of an instruction.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps/agent/planning/keyword_words.hpp"
#include "apps/agent/planning/offer.hpp"

namespace vesk_agent::keyword_rules {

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

// The kind a word stands for ("albums" too when `plural_too`), or none.
const KindWord* kind_word(std::string_view word, bool plural_too);

// A kind is itself and what lies under it ("photos.analysis.ocr" under
// "photos.analysis"), not another whose name starts alike ("photos.albums"
// is not "photos.album"); one ending in "." is an application's.
bool of_kinds(std::string_view resource_kind, const std::array<std::string_view, 3>& kinds);

// A resource of this kind is labelled by its name ("photos.album").
bool names_kind(const KindWord& kind, std::string_view resource_kind);
// Some kind word names resources of this kind by their names
// ("chat.call", not "photos.analysis").
bool carries_names(std::string_view resource_kind);

// Words that take something away ask for nothing of an offer that takes
// nothing away and whose label they meet only where it names the kind of
// thing it acts on: "delete everything in this document" is not "Save
// document".
bool only_by_kind(std::string_view label_words, const std::vector<Key>& keys);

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

enum class Ask : uint8_t { Neither, Sets, Clears };

// Which face the words ask for, when they name the state at all.
Ask asks(const Face& face, const std::vector<Key>& keys);

// ---- the offers as read once ----

// The offers as the planner reads them, made once for all the clauses of an
// instruction: each offer's texts lower-cased and as word texts (action
// label, resource label, resource kind), its face when it is one, and the
// first offer of each qualified id (what binding finds by that id).
struct OfferTexts {
  std::span<const ActionOffer> offers;
  std::vector<std::array<std::string, 3>> lowered;
  std::vector<std::array<std::string, 3>> words;
  std::vector<std::optional<Face>> faces;
  std::unordered_map<std::string, const ActionOffer*> first_of_id;

  explicit OfferTexts(std::span<const ActionOffer> list, bool with_ids);

 private:
  void read_faces();
};

// ---- things named by their names ----

// A thing the words name by its name: a determiner, a name and a kind whose
// things carry their names ("the Holidays album"); `at` is where the name
// stands among the words.
struct NamedThing {
  const KindWord* kind = nullptr;
  Key name;
  size_t at = 0;
};

// Every such naming in the words (all_words of the phrase outside quotes),
// whether or not something bears the name.
std::vector<NamedThing> namings(const std::vector<std::string>& said);

// A resource of the naming's kind that bears its name.
bool bears(const NamedThing& named, const OfferTexts& table, size_t k);

// The naming no resource of its kind bears, and no action label holds
// either ("the favorite photo" says which, not which one): the kind and the
// name as written (`as_written`: all_words of the written form, unfolded).
std::optional<std::pair<std::string, std::string>> named_but_absent(const std::vector<std::string>& said,
                                                                    const std::vector<std::string>& as_written,
                                                                    const OfferTexts& table);

// The namings some resource bears ("the lake photo"): an offer on another
// thing of that kind is not what the words ask.
std::vector<NamedThing> named_and_there(const std::vector<std::string>& said, const OfferTexts& table);

}  // namespace vesk_agent::keyword_rules
