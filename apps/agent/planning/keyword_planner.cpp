// Choosing among the offers for one clause, and the replies when no choice
// can be made. The words are read by instruction_text.hpp and compared by
// keyword_words.hpp; the offers are read by keyword_offers.hpp. Here, one
// clause at a time (plan_over): an answer typed to a question; a thing named
// that is not there; the faces the words ask the other face of; the
// candidates that compete and their scores; the narrowing of a tie; the
// choice, or the question.

#include "apps/agent/planning/keyword_planner.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "apps/agent/planning/keyword_offers.hpp"
#include "apps/agent/planning/keyword_words.hpp"
#include "runtime/base/text.hpp"

namespace vesk_agent {

using vesk::json::Value;
using namespace keyword_rules;
namespace text = vesk::text;

namespace {

constexpr size_t kMaxAmbiguousLabels = 4;

using Outcome = vesk::Result<KeywordChoice, KeywordPlanError>;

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

// ---- one clause as the planner reads it ----

// The words of one clause, read once against the offers: its keywords, every
// word it says, what its verbs ask, the kinds and the things it names. Each
// rule below reads what it needs of it.
struct Clause {
  const InstructionText& phrase;
  const OfferTexts& table;
  std::vector<std::string> words;  // the keywords outside quotes
  std::vector<Key> keys;
  std::vector<std::string> said;  // every word outside quotes, folded
  Verbs verbs;
  // What words that take something away name after "from": where from.
  std::vector<Key> from_keys;
  // The kind words among the keys ("the photo", "this document"), and the
  // key each is.
  std::vector<std::pair<const KindWord*, size_t>> kinds;
  // The things named by their names that are there ("the lake photo").
  std::vector<NamedThing> named_things;
  // What words that make something name after "to" or "into": where the
  // thing goes, a thing there by its name ("add a photo of the beach to the
  // Holidays album") or a kind ("… to the document").
  std::optional<NamedThing> to_place;
  const KindWord* to_kind = nullptr;
  // What words that make something ask for as a new one of its kind, when
  // they name no place for it: "add a table", "add another table below".
  const KindWord* new_kind = nullptr;
  std::vector<Key> new_kind_key;  // its word, as a key
  bool quoted = false;

  Clause(const InstructionText& text, const OfferTexts& offers) : Clause(text, offers, outside_quotes(text.text())) {}

  // `outside`: the text with its quoted spans blanked, read once for both word lists.
  Clause(const InstructionText& text, const OfferTexts& offers, const std::string& outside)
      : phrase(text), table(offers), words(keywords(outside)), keys(keys_of(words)), said(all_words(outside)),
        verbs(said), from_keys(words_after_from(said, verbs)), named_things(named_and_there(said, offers)),
        quoted(text.quoted().has_value()) {
    for (size_t n = 0; n < keys.size(); ++n)
      if (const KindWord* k = kind_word(keys[n].word, true)) kinds.emplace_back(k, n);
    if (verbs.making) read_place();
    if (verbs.making && !to_place && !to_kind) read_new_kind();
  }

  void read_place() {
    auto to = [&](size_t i) { return said[i] == "to" || said[i] == "into"; };
    for (size_t i = 0; i + 2 < said.size() && !to_place && !to_kind; ++i) {
      if (!to(i) || !among(kDeterminers, said[i + 1])) continue;
      to_kind = kind_word(said[i + 2], true);
      for (const NamedThing& named : named_things)
        if (named.at == i + 2) to_place = named;
    }
    if (to_place) to_kind = nullptr;
  }

  // The first kind the words name, when "a", "an" or "another" stands right
  // before it or one word before it ("a new table").
  void read_new_kind() {
    auto indefinite = [](const std::string& w) { return w == "a" || w == "an" || w == "another"; };
    for (size_t i = 0; i < said.size(); ++i) {
      const KindWord* kind = kind_word(said[i], false);
      if (!kind) continue;
      if ((i >= 1 && indefinite(said[i - 1])) || (i >= 2 && indefinite(said[i - 2]) && !kind_word(said[i - 1], true)))
        new_kind = kind, new_kind_key = keys_of({std::string(kind->word)});
      return;
    }
  }

  const std::string& action_words(size_t k) const { return table.words[k][0]; }
  const std::string& resource_words(size_t k) const { return table.words[k][1]; }
  const std::string& resource_kind(size_t k) const { return table.offers[k].opening.resource_kind; }

  // The offer is on a kind the words name, or names that kind itself in its
  // action or resource label; any offer when they name none.
  bool on_named_kind(size_t k) const {
    if (kinds.empty()) return true;
    return std::any_of(kinds.begin(), kinds.end(), [&](const auto& kind) {
      const Key& key = keys[kind.second];
      return of_kinds(resource_kind(k), kind.first->kinds) || at_word_start(action_words(k), key) ||
             at_word_start(resource_words(k), key);
    });
  }

  // The offer is on another thing of a kind whose one thing the words name:
  // a thing the kind's word stands for and that carries a name, not this
  // one ("join the general channel" is not the standup call's "Join call").
  bool on_another_named(size_t k) const {
    return std::any_of(named_things.begin(), named_things.end(), [&](const NamedThing& named) {
      return of_kinds(resource_kind(k), named.kind->kinds) && carries_names(resource_kind(k)) &&
             !at_word_start(resource_words(k), named.name);
    });
  }

  // What the words take something away from ("remove the lake photo from
  // the Holidays album") is not what goes, and an offer that takes its thing
  // from another place is not the one asked.
  bool takes_from_elsewhere(size_t k) const {
    if (from_keys.empty()) return false;
    const std::string& label = action_words(k);
    if (!among(kTaking, first_word(label))) return false;
    if (size_t from = label.find(" from "); from != std::string::npos)
      return !any_at_word_start(std::string_view(label).substr(from + 5), from_keys);
    return any_at_word_start(resource_words(k), from_keys);
  }

  // The words meet the offer's label only where it names the offer's own
  // kind ("Archive channel" for "mute the random channel"), while they ask
  // something else of it (a word that names neither a kind nor the thing:
  // "mute"): the offer does none of what they ask.
  bool met_only_by_its_kind(size_t k) const {
    const std::string& label = action_words(k);
    bool by_kind = false;
    bool asks_else = false;
    for (const Key& key : keys) {
      const KindWord* kind = kind_word(key.word, true);
      if (at_word_start(label, key)) {
        if (!kind || !of_kinds(resource_kind(k), kind->kinds)) return false;
        by_kind = true;
      } else if (!kind && !at_word_start(resource_words(k), key)) {
        asks_else = true;
      }
    }
    return by_kind && asks_else;
  }

  // An offer that makes something, on another thing or kind than the words
  // name as where it goes: "Import photograph" and "Create album" for "add a
  // photo of the beach to the Holidays album", "Import photograph" for "add
  // a photo to the document".
  bool makes_elsewhere(size_t k) const {
    if ((!to_place && !to_kind) || !among(kMaking, first_word(action_words(k)))) return false;
    return to_place ? !bears(*to_place, table, k) : !of_kinds(resource_kind(k), to_kind->kinds);
  }

  // An offer that makes a thing of a kind ("Import photograph", "Create
  // album"), on none of the things the words name, does not answer words
  // that name one of that kind that is there: "add "sunset" to the tags of
  // the beach photo" imports nothing.
  bool makes_one_there(size_t k) const {
    const std::string& label = action_words(k);
    if (named_things.empty() || !among(kMaking, first_word(label))) return false;
    auto on_it = [&](const NamedThing& named) { return bears(named, table, k); };
    if (std::any_of(named_things.begin(), named_things.end(), on_it)) return false;
    return std::any_of(kinds.begin(), kinds.end(), [&](const auto& kind) {
      return at_word_start(label, keys[kind.second]) &&
             std::any_of(named_things.begin(), named_things.end(),
                         [&](const NamedThing& named) { return named.kind->kinds == kind.first->kinds; });
    });
  }

  // An offer that acts on a thing of the kind the words ask a new one of,
  // without making one itself: "Add row" of a table there is not "add a
  // table".
  bool acts_on_one_there(size_t k) const {
    if (!new_kind || !of_kinds(resource_kind(k), new_kind->kinds)) return false;
    return !any_at_word_start(action_words(k), new_kind_key);
  }

  // An offer not on a kind the words name, whose label they meet only where
  // it names that kind, while they ask something its label does not hold:
  // "rename the table" is not "Insert table" ("add a table" and "turn it
  // into a table" are: they make, as "Insert" does).
  bool makes_what_is_named(size_t k) const {
    if (kinds.empty()) return false;
    const std::string& label = action_words(k);
    if (std::any_of(kinds.begin(), kinds.end(),
                    [&](const auto& kind) { return of_kinds(resource_kind(k), kind.first->kinds); }))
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
    const std::string_view first = first_word(label);
    const bool into = std::any_of(said.begin(), said.end(),
                                  [](const std::string& w) { return w == "turn" || w == "convert" || w == "into"; });
    return !(((verbs.making || into) && among(kMaking, first)) || (verbs.taking && among(kTaking, first)));
  }
};

// ---- the faces of a state ----

// Faces and the offers they are, as an answer lists them.
struct Holding {
  std::vector<const Face*> faces;
  std::vector<const ActionOffer*> offers;

  bool empty() const { return faces.empty(); }
  void add(const Face& face, const ActionOffer& offer) {
    faces.push_back(&face);
    offers.push_back(&offer);
  }
};

// The faces the words name, by which side they ask for.
struct FaceReading {
  std::vector<bool> contrary;  // the words ask its other face: never chosen
  std::vector<bool> asked;     // the words ask this face
  Holding undone;              // the contrary faces: what holds, when nothing else is left
  Holding decisive;            // those on a thing the words name: what holds, the answer
};

FaceReading read_faces(const Clause& clause) {
  const OfferTexts& table = clause.table;
  FaceReading out;
  size_t best_named = 0, best_asked = 0;
  out.contrary.assign(table.offers.size(), false);
  out.asked.assign(table.offers.size(), false);
  for (size_t k = 0; k < table.offers.size(); ++k) {
    const auto& face = table.faces[k];
    if (!face) continue;
    const Ask ask = asks(*face, clause.keys);
    if (ask == Ask::Neither) continue;
    // The words name what it acts on: of several, the ones they name most
    // ("favorite (lake.jpg)" is lake.jpg, though "jpg" is beach.jpg's too).
    const size_t named = count_at_word_start(clause.resource_words(k), clause.keys);
    if ((ask == Ask::Sets) == face->sets) {
      out.asked[k] = true;
      best_asked = std::max(best_asked, named);
      continue;
    }
    out.contrary[k] = true;
    out.undone.add(*face, table.offers[k]);
    if (named == 0 || named < best_named) continue;
    if (named > best_named) {
      best_named = named;
      out.decisive = {};
    }
    out.decisive.add(*face, table.offers[k]);
  }
  // A thing named better still, whose face is the one asked, is what the
  // words mean: "mark IMG_000001.jpg as a favorite" is not answered by the
  // favourites IMG_000000.jpg and IMG_000010.jpg, which share "img" and "jpg".
  if (best_asked > best_named) out.decisive = {};
  return out;
}

// What holds, for faces whose other face the words ask: "{resource} is
// {state}" when every sentence reads so with the same state, else the
// sentences themselves.
KeywordPlanError already_so(const Holding& holding) {
  std::vector<std::string> sentences, resources;
  std::string tail;
  bool alike = true;
  for (size_t k = 0; k < holding.faces.size() && sentences.size() < kMaxAmbiguousLabels; ++k) {
    const std::string& now = holding.faces[k]->now;
    if (std::find(sentences.begin(), sentences.end(), now) != sentences.end()) continue;
    sentences.push_back(now);
    const std::string& resource = holding.offers[k]->opening.resource_label;
    const std::string subject = resource + " is ";
    if (!now.starts_with(subject) || now.size() == subject.size()) {
      alike = false;
      continue;
    }
    std::string state = now.substr(subject.size());
    if (resources.empty()) tail = state;
    alike = alike && state == tail;
    resources.push_back(resource);
  }
  if (alike && !resources.empty()) return KeywordPlanError::already_so(std::move(resources), std::move(tail));
  return KeywordPlanError::already_so(std::move(sentences), "");
}

// ---- the candidates ----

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

// The candidates of one clause, with the recipes' texts they point into.
struct Candidates {
  std::vector<std::array<std::string, 2>> recipe_texts;
  std::vector<std::array<std::string, 2>> recipe_words;
  std::vector<Candidate> list;
};

// An offer competes when a keyword is in its action label; a revision when
// the words ask for the history, whatever its label; neither when it does
// the opposite of the words or acts on another kind of thing than they name.
bool competes(const Clause& clause, const FaceReading& faces, bool history, size_t k) {
  if (faces.contrary[k]) return false;
  const ActionOffer& offer = clause.table.offers[k];
  const std::string& action = clause.action_words(k);
  const bool met = is_history_offer(offer) ? history : any_at_word_start(action, clause.keys);
  if (!met || !clause.on_named_kind(k) || clause.on_another_named(k)) return false;
  // A face the words ask for is what they mean, whatever their verbs.
  if (faces.asked[k]) return true;
  const Verbs& verbs = clause.verbs;
  return !(contrary_verb(action, verbs) || view_for_verbs(offer, action, verbs) ||
           (verbs.taking && only_by_kind(action, clause.keys)) || clause.makes_what_is_named(k) ||
           clause.takes_from_elsewhere(k) || clause.makes_elsewhere(k) || clause.makes_one_there(k) ||
           clause.acts_on_one_there(k) || (!is_history_offer(offer) && clause.met_only_by_its_kind(k)));
}

// The recipes the words ask for, first, then the offers that compete.
Candidates gather(const Clause& clause, const FaceReading& faces, std::span<const LocalRecipe> recipes,
                  const RecipeGround& ground) {
  Candidates out;
  // The candidates point into these: no reallocation once filled.
  out.recipe_texts.reserve(recipes.size());
  out.recipe_words.reserve(recipes.size());
  out.list.reserve(recipes.size() + clause.table.offers.size());
  for (const auto& recipe : recipes) {
    RecipeAsk ask = asks_for_recipe(clause.keys, clause.said, recipe, ground);
    if (!ask.asks) continue;
    out.recipe_texts.push_back({text::to_lower(recipe.name), text::to_lower(recipe.description)});
    out.recipe_words.push_back({word_text(recipe.name), word_text(recipe.description)});
    out.list.push_back({nullptr, &recipe, out.recipe_texts.back(), out.recipe_words.back(), ask.title_only});
  }
  const bool history = asks_for_history(clause.words);
  for (size_t k = 0; k < clause.table.offers.size(); ++k)
    if (competes(clause, faces, history, k))
      out.list.push_back({&clause.table.offers[k], nullptr, clause.table.lowered[k], clause.table.words[k]});
  return out;
}

// The candidates with the highest positive score, in order.
std::vector<const Candidate*> best_scored(const std::vector<Candidate>& candidates, const std::vector<Key>& keys) {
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
  return kept;
}

// ---- narrowing a tie ----

// Among equals, what is of the kind the words name itself goes before what
// only lies under it: "delete the table" is the table's "Delete table", not
// a cell's "Delete row".
void prefer_the_kind_itself(std::vector<const Candidate*>& kept, const Clause& clause) {
  for (const auto& named : clause.kinds) {
    const KindWord* kind = named.first;
    const std::string_view exact = kind->kinds[0];
    auto is_exact = [&](const Candidate* c) { return c->offer && c->offer->opening.resource_kind == exact; };
    if (std::none_of(kept.begin(), kept.end(), is_exact)) continue;
    std::erase_if(kept, [&](const Candidate* c) {
      return c->offer && !is_exact(c) && of_kinds(c->offer->opening.resource_kind, kind->kinds);
    });
  }
}

// A face whose state the words name, and whose side they ask for, is what
// they mean of the thing it acts on among equals ("remove the lake photo
// from my favourites": its "Remove favorite", not "Remove from library").
void prefer_the_face_asked(std::vector<const Candidate*>& kept, const Clause& clause, const FaceReading& faces) {
  const ActionOffer* first = clause.table.offers.data();
  auto is_asked = [&](const Candidate* c) { return c->offer && faces.asked[static_cast<size_t>(c->offer - first)]; };
  std::vector<std::string_view> asked_on;
  for (const Candidate* c : kept)
    if (is_asked(c)) asked_on.push_back(c->offer->opening.resource_id);
  std::erase_if(kept, [&](const Candidate* c) {
    return c->offer && !is_asked(c) &&
           std::find(asked_on.begin(), asked_on.end(), c->offer->opening.resource_id) != asked_on.end();
  });
}

// One run leaves several revisions under one message; the words can only
// mean the run, so the last of them (the document as the run left it)
// stands for all.
void one_revision_per_run(std::vector<const Candidate*>& kept) {
  for (size_t k = 0; k < kept.size(); ++k) {
    const Candidate* c = kept[k];
    if (!c->offer || !is_history_offer(*c->offer)) continue;
    bool later = std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(k) + 1, kept.end(), [&](const Candidate* d) {
      return d->offer && is_history_offer(*d->offer) && d->texts[1] == c->texts[1];
    });
    if (later) kept[k] = nullptr;
  }
  std::erase(kept, nullptr);
}

// A tie keeps the choices whose need of words matches whether the phrase
// quotes a text, when any does.
void narrow_by_quote(std::vector<const Candidate*>& kept, bool quoted) {
  if (kept.size() < 2) return;
  std::vector<const Candidate*> narrowed;
  for (const auto* c : kept)
    if (c->takes_words() == quoted) narrowed.push_back(c);
  if (!narrowed.empty()) kept = std::move(narrowed);
}

// A table or caption the phrase names wins a tie with offers ("make a table"
// over bullets, beside the catalogue's "Insert table"). The heading recipe
// reworks the draft, so its tie is the question.
void named_recipe_wins(std::vector<const Candidate*>& kept) {
  if (std::any_of(kept.begin(), kept.end(),
                  [](const Candidate* c) { return c->recipe && c->recipe->step != BoundStep::Kind::Heading; }))
    std::erase_if(kept, [](const Candidate* c) { return c->recipe == nullptr; });
}

// ---- the choice, or the question ----

// The offer chosen, with a quoted text bound when it takes words.
Outcome choose(const ActionOffer& offer, const InstructionText& phrase) {
  KeywordChoice choice{&offer, nullptr, Value::object()};
  if (needs_text(offer)) {
    auto args = bind_quoted_text(offer, phrase.written());
    if (!args) return KeywordPlanError::needs_text(offer.opening.action_label);
    choice.arguments = std::move(*args);
  }
  return choice;
}

// Choices that still read alike, counted in list order: "open album (trip,
// 1 of 2)" and "open album (trip, 2 of 2)".
std::vector<std::string> counted_alike(std::vector<std::string> named) {
  std::vector<std::string> lowered;
  for (const auto& n : named) lowered.push_back(text::to_lower(n));
  std::unordered_map<std::string, size_t> seen;
  std::vector<std::string> out;
  for (size_t k = 0; k < named.size(); ++k) {
    const size_t same = static_cast<size_t>(std::count(lowered.begin(), lowered.end(), lowered[k]));
    if (same == 1) {
      out.push_back(named[k]);
      continue;
    }
    const size_t nth = ++seen[lowered[k]];
    const std::string place = std::to_string(nth) + " of " + std::to_string(same);
    if (named[k].ends_with(")")) {
      named[k].pop_back();
      out.push_back(named[k] + ", " + place + ")");
    } else {
      out.push_back(named[k] + " (" + place + ")");
    }
  }
  return out;
}

// A typed choice that ends "{n} of {m}" (a word text: " open album trip 2 of
// 2"): n, and the words before it.
struct CountedChoice {
  size_t nth = 0;
  std::string before;
};

std::optional<CountedChoice> counted_choice(const std::string& said) {
  const size_t of = said.rfind(" of ");
  if (of == std::string::npos || of == 0) return std::nullopt;
  const size_t before = said.rfind(' ', of - 1);
  if (before == std::string::npos) return std::nullopt;
  const std::string_view n = std::string_view(said).substr(before + 1, of - before - 1);
  const std::string_view m = std::string_view(said).substr(of + 4);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() < 4 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(n) || !digits(m) || n == "0") return std::nullopt;
  return CountedChoice{static_cast<size_t>(std::stoul(std::string(n))), said.substr(0, before)};
}

// The offer a clause chooses by being one of the choices a question wrote:
// its label, the label with "({resource})", or with "({resource}, {n} of
// {m})" (the n-th of the offers that read so), every word outside quotes
// compared, spellings folded. Only one offer can be chosen so: a label that
// several offers share is scored as any other words.
const ActionOffer* chosen_by_name(const Clause& clause, const OfferTexts& table) {
  const std::string said = word_text_of(clause.said);
  if (said.empty()) return nullptr;
  const std::optional<CountedChoice> counted = counted_choice(said);
  const ActionOffer* by_label = nullptr;
  const ActionOffer* by_resource = nullptr;
  const ActionOffer* by_count = nullptr;
  size_t labels = 0;
  size_t resources = 0;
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
    if (counted && counted->before == named && ++seen == counted->nth) by_count = &table.offers[k];
  }
  if (resources == 1) return by_resource;
  if (by_count) return by_count;
  if (labels == 1) return by_label;
  return nullptr;
}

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
  return counted_alike(std::move(named));
}

// The choice, or the question between the first four.
Outcome answer(const std::vector<const Candidate*>& kept, const Clause& clause) {
  if (kept.size() >= 2) {
    std::vector<std::string> labels;
    const size_t listed = std::min(kept.size(), kMaxAmbiguousLabels);
    for (size_t k = 0; k < listed; ++k) labels.push_back(kept[k]->label());
    return KeywordPlanError::ambiguous(std::move(labels), named_choices(std::span(kept).first(listed), clause.table));
  }
  const Candidate& chosen = *kept.front();
  if (chosen.recipe) {
    KeywordChoice choice{nullptr, chosen.recipe, Value::object()};
    choice.title_only = chosen.title_only;
    return choice;
  }
  return choose(*chosen.offer, clause.phrase);
}

// One clause over the offers read once, the recipes scored beside them.
Outcome plan_over(const InstructionText& phrase, const OfferTexts& table, std::span<const LocalRecipe> recipes,
                  const RecipeGround& ground) {
  const Clause clause(phrase, table);
  if ((table.offers.empty() && recipes.empty()) || clause.keys.empty()) return KeywordPlanError::nothing();

  // An answer to a question: the choice it listed, typed.
  if (const ActionOffer* named = chosen_by_name(clause, table)) return choose(*named, phrase);
  // A thing named that is not there.
  if (auto absent = named_but_absent(clause.said, all_words(outside_quotes(phrase.written()), false, false), table))
    return KeywordPlanError::not_there(std::move(absent->first), std::move(absent->second));
  // Faces whose other face the words ask for are never chosen; when the words
  // name what one of them acts on, what holds there is the answer.
  const FaceReading faces = read_faces(clause);
  if (!faces.decisive.empty()) return already_so(faces.decisive);

  const Candidates candidates = gather(clause, faces, recipes, ground);
  std::vector<const Candidate*> kept = best_scored(candidates.list, clause.keys);
  // Nothing left but the opposite of the words: what holds is the answer.
  if (kept.empty()) return faces.undone.empty() ? KeywordPlanError::nothing() : already_so(faces.undone);

  prefer_the_kind_itself(kept, clause);
  prefer_the_face_asked(kept, clause, faces);
  one_revision_per_run(kept);
  narrow_by_quote(kept, clause.quoted);
  named_recipe_wins(kept);
  return answer(kept, clause);
}

// decide_by_rules over the offers as read once. The bound step is the one
// bind_step_arguments and mark_consumes_content give over all the offers:
// both look the id up, and the first offer with it is all they read.
BoundStep decide_over(const InstructionText& clause, const OfferTexts& table, const RecipeGround& ground) {
  auto choice = plan_over(clause, table, LOCAL_RECIPES, ground);
  if (!choice) return BoundStep::deferred(disambiguation_reply(clause.text(), choice.error()));
  if (choice->recipe) {
    BoundStep step = BoundStep::of(choice->recipe->step);
    step.title_only = choice->title_only;
    return step;
  }

  const std::string id = qualified_action_id(*choice->offer);
  std::span<const ActionOffer> named = table.offers;
  if (auto it = table.first_of_id.find(id); it != table.first_of_id.end()) named = {it->second, 1};
  // A line a person typed is not a yes: an action of our own catalogues that
  // asks for confirmation (in the offer binding reads) is answered, and
  // nothing runs. An action host's offer is bound as any, and refused for the
  // confirmation it lacks in binding's own words.
  if (const ActionOffer* bound_offer = find_offer(named, id);
      bound_offer && !bound_offer->is_brokered() && bound_offer->opening.contract.confirmation.needs_confirmation())
    return BoundStep::deferred(confirmation_reply(clause.text(), bound_offer->opening.action_label));
  auto bound = bind_step_arguments(id, clause, choice->arguments, named);
  if (!bound) return BoundStep::deferred(bound.error().debug());
  return mark_consumes_content(std::move(*bound), named);
}

}  // namespace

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

std::string KeywordPlanError::debug() const {
  auto quoted_list = [](const std::vector<std::string>& labels) {
    std::string out = "[";
    for (size_t k = 0; k < labels.size(); ++k) {
      if (k) out += ", ";
      out += text::debug_quote(labels[k]);
    }
    return out + "]";
  };
  const std::string first = labels_.empty() ? std::string() : labels_.front();
  switch (kind_) {
    case Kind::Nothing: return "Nothing";
    case Kind::Ambiguous: return "Ambiguous(" + quoted_list(labels_) + ")";
    case Kind::NeedsText: return "NeedsText(" + text::debug_quote(first) + ")";
    case Kind::AlreadySo: return "AlreadySo(" + quoted_list(labels_) + ", " + text::debug_quote(state_) + ")";
    case Kind::NotThere: return "NotThere(" + text::debug_quote(first) + ", " + text::debug_quote(state_) + ")";
  }
  return "Nothing";
}

vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(const InstructionText& phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options) {
  if ((offers.empty() && options.recipes.empty()) || keywords_outside_quotes(phrase.text()).empty())
    return KeywordPlanError::nothing();
  return plan_over(phrase, OfferTexts(offers, false), options.recipes, options.ground);
}

vesk::Result<KeywordChoice, KeywordPlanError> plan_by_keywords(std::string_view phrase,
                                                               std::span<const ActionOffer> offers,
                                                               const KeywordOptions& options) {
  return plan_by_keywords(InstructionText(phrase), offers, options);
}

std::string confirmation_reply(std::string_view phrase, std::string_view label) {
  return std::string(phrase) + " \u2014 " + text::to_lower(label) +
         " needs a person's confirmation, which a typed line can't give";
}

std::string disambiguation_reply(std::string_view phrase, const KeywordPlanError& error) {
  auto joined = [](const std::vector<std::string>& parts, auto separator, bool lower) {
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k) out += separator(k, parts.size());
      out += lower ? text::to_lower(parts[k]) : parts[k];
    }
    return out;
  };
  const std::string said = std::string(phrase) + " \u2014 ";
  const std::string first = error.labels().empty() ? std::string() : error.labels().front();
  switch (error.kind()) {
    case KeywordPlanError::Kind::Nothing: return std::string(phrase);
    case KeywordPlanError::Kind::Ambiguous: {
      const auto& choices = error.named().empty() ? error.labels() : error.named();
      return said + "that could mean " +
             joined(
                 choices, [](size_t, size_t) { return " or "; }, true) +
             ". Which one?";
    }
    case KeywordPlanError::Kind::AlreadySo: {
      const auto& resources = error.labels();
      if (error.state().empty())
        return said + joined(
                          resources, [](size_t, size_t) { return "; "; }, false);
      auto between = [](size_t k, size_t n) { return k + 1 == n ? " and " : ", "; };
      return said + joined(resources, between, false) + (resources.size() > 1 ? " are " : " is ") + error.state();
    }
    case KeywordPlanError::Kind::NotThere: return said + "there is no " + first + " called " + error.state();
    case KeywordPlanError::Kind::NeedsText: return said + text::to_lower(first) + " needs the words to use, in quotes";
  }
  return std::string(phrase);
}

BoundStep decide_by_rules(const InstructionText& clause, std::span<const ActionOffer> offers,
                          const RecipeGround& ground) {
  return decide_over(clause, OfferTexts(offers, true), ground);
}

BoundStep decide_by_rules(std::string_view clause, std::span<const ActionOffer> offers, const RecipeGround& ground) {
  return decide_by_rules(InstructionText(clause), offers, ground);
}

std::vector<BoundStep> plan_by_rules(const InstructionText& instruction, std::span<const ActionOffer> offers,
                                     const RecipeGround& ground) {
  const OfferTexts table(offers, true);
  std::vector<BoundStep> steps;
  for (const InstructionText& clause : instruction.clauses()) steps.push_back(decide_over(clause, table, ground));
  return steps;
}

std::vector<BoundStep> plan_by_rules(std::string_view instruction, std::span<const ActionOffer> offers) {
  return plan_by_rules(InstructionText(instruction), offers);
}

}  // namespace vesk_agent
