// The offers as the keyword planner reads them: kinds, faces, named things.

#include "apps/agent/planning/keyword_offers.hpp"

#include <algorithm>

#include "apps/agent/planning/binding.hpp"
#include "apps/agent/planning/instruction_text.hpp"
#include "runtime/actions/state_face.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/text_cap.hpp"

namespace vesk_agent::keyword_rules {

namespace text = vesk::text;

namespace {

// Prepares the offers for word matching and answers which kinds, states and named things an
// instruction's words point at. The OfferTexts constructor fills vectors that share the offers'
// index, and read_faces runs last because it reads the lowered labels. A Face describes an offer
// that turns a state on or off, and asks() weighs the instruction's keys against it. The kind
// table links spoken words to resource kinds; namings() uses it to find phrases that name one
// thing, which named_but_absent and named_and_there then look up among the offers.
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

// Words that stand beside a kind without naming one of its things.
constexpr std::array<std::string_view, 33> kNotNames = {
    "first",     "second", "third",   "fourth", "last",     "next",   "previous", "other",  "same",  "whole", "entire",
    "new",       "old",    "current", "open",   "selected", "only",   "top",      "bottom", "voice", "text",  "main",
    "following", "latest", "earlier", "older",  "newest",   "oldest", "empty",    "blank",  "every", "all",   "both"};

Face face_of(std::string_view state, bool sets, std::string_view label, std::string_view other, std::string now) {
  Face f;
  f.sets = sets;
  f.now = std::move(now);
  // Whichever face the offer shows, `on` takes the words of the label that sets the state and
  // `off` those of the label that clears it. Both faces of a pair therefore get the same word
  // lists.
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
  // The flag is true when each word of the setting label also occurs in the clearing one; asks()
  // then accepts the state's name alone as a wish to set it.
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

// The undoing face an action host's label shows, when it is one.
std::optional<Undoing> undone_state(const ActionOffer& offer, std::string_view lowered_label) {
  const std::string& id = offer.opening.action_id;
  const std::string& label = offer.opening.action_label;
  constexpr std::string_view kRemove = "remove ";
  // An id that itself begins with remove, clear or delete is a real removal, not the undoing of a
  // state. The size test demands some text after "remove ".
  if (lowered_label.starts_with(kRemove) && lowered_label.size() > kRemove.size() && !id.starts_with("remove") &&
      !id.starts_with("clear") && !id.starts_with("delete")) {
    std::string state(lowered_label.substr(kRemove.size()));
    return Undoing{state, state, label.substr(kRemove.size())};
  }
  // Id and label must both begin with "un". The id "unmute-channel" with the label "Unmute
  // channel" gives the state "mute", done "muted" and the other label "mute channel".
  if (id.size() > 4 && id.starts_with("un") && lowered_label.starts_with("un")) {
    std::string state = id.substr(2);
    size_t dash = state.find('-');
    if (dash != std::string::npos) state.resize(dash);
    std::string done = state + (state.back() == 'e' ? "d" : "ed");
    return Undoing{std::move(state), std::move(done), label.substr(2)};
  }
  return std::nullopt;
}

}  // namespace

// Returns a pointer into the constant table, or null when no row fits. With plural_too a word may
// also be the row's word plus "s", as "photos" for "photo".
const KindWord* kind_word(std::string_view word, bool plural_too) {
  for (const KindWord& k : kKindWords) {
    if (word == k.word) return &k;
    if (plural_too && word.size() == k.word.size() + 1 && word.back() == 's' && word.starts_with(k.word)) return &k;
  }
  return nullptr;
}

bool of_kinds(std::string_view resource_kind, const std::array<std::string_view, 3>& kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) {
    // Unused slots of the array are empty and must be skipped, since every string starts with the
    // empty one.
    if (k.empty() || !resource_kind.starts_with(k)) return false;
    // A prefix ending in a dot covers a whole family, as "photos." covers "photos.album".
    // Otherwise the match must end at a dot or at the end: "chat.call" does not match
    // "chat.caller".
    return k.back() == '.' || resource_kind.size() == k.size() || resource_kind[k.size()] == '.';
  });
}

// Needs the exact kind, unlike of_kinds. A row whose `named` list is empty, such as "heading",
// fits no resource.
bool names_kind(const KindWord& kind, std::string_view resource_kind) {
  return std::any_of(kind.named.begin(), kind.named.end(),
                     [&](std::string_view n) { return !n.empty() && resource_kind == n; });
}

bool carries_names(std::string_view resource_kind) {
  return std::any_of(kKindWords.begin(), kKindWords.end(),
                     [&](const KindWord& kind) { return names_kind(kind, resource_kind); });
}

bool only_by_kind(std::string_view label_words, const std::vector<Key>& keys) {
  for (std::string_view w : text::words(label_words))
    if (among(kTaking, w)) return false;
  // Keys that the label does not contain are ignored, so the answer is also true when none of them
  // occurs in it. One matching key that is not a kind word makes it false.
  return std::all_of(keys.begin(), keys.end(),
                     [&](const Key& k) { return !at_word_start(label_words, k) || kind_word(k.word, true); });
}

Ask asks(const Face& f, const std::vector<Key>& keys) {
  // The keys must touch the state at all before an undoing word counts, since such a word may
  // belong to something else in the instruction.
  if (!names_any(keys, f.naming)) return Ask::Neither;
  const bool undoing = has_any(keys, kUndoing);
  const bool un_form = std::any_of(keys.begin(), keys.end(), [&](const Key& k) {
    // At least three bytes must follow "un", which keeps short words such as "unit" from being
    // read as an undoing form.
    if (k.word.size() < 5 || !k.word.starts_with("un")) return false;
    std::string_view rest = std::string_view(k.word).substr(2);
    auto named = [&](const std::string& w) { return names(rest, w); };
    return std::any_of(f.naming.begin(), f.naming.end(), named) ||
           std::any_of(f.sets_only.begin(), f.sets_only.end(), named);
  });
  // Clearing is tested first because a wish to undo usually names the state too: "remove favorite"
  // contains "favorite" and would otherwise be taken as setting it.
  if (names_any(keys, f.clears_only) || un_form || undoing) return Ask::Clears;
  // When the labels share no full wording, the state's name alone is not enough; a word found only
  // in the setting label is needed.
  if (f.shared_words || names_any(keys, f.sets_only)) return Ask::Sets;
  return Ask::Neither;
}

OfferTexts::OfferTexts(std::span<const ActionOffer> list, bool with_ids) : offers(list) {
  lowered.reserve(list.size());
  words.reserve(list.size());
  // Sized up front, unlike the two vectors above, because only some offers get a face and the rest
  // must keep an empty entry at their index.
  faces.resize(list.size());
  for (const auto& offer : list) {
    const auto& o = offer.opening;
    // The order is action label, resource label, resource kind, here and in `words`; other code
    // reads the entries by position 0, 1 and 2.
    lowered.push_back(
        {text::to_lower(o.action_label), text::to_lower(o.resource_label), text::to_lower(o.resource_kind)});
    words.push_back({word_text(o.action_label), word_text(o.resource_label), word_text(o.resource_kind)});
    // emplace keeps the first offer when an id repeats. The address points into the caller's
    // offers, so those must outlive this table.
    if (with_ids) first_of_id.emplace(qualified_action_id(offer), &offer);
  }
  read_faces();
}

// The faces the contracts declare; then, for offers without such tags, the
// undoing faces an action host's labels show, and the doing faces beside
// them (the same action id and kind).
void OfferTexts::read_faces() {
  // Keyed by action id and resource kind with a newline between them; holds the undoing state and
  // the label that showed it.
  std::unordered_map<std::string, std::pair<Undoing, std::string>> undoing_of;
  for (size_t k = 0; k < offers.size(); ++k) {
    const auto& o = offers[k].opening;
    if (auto tagged = vesk_actions::state_face(o.contract)) {
      // An offer to set a state implies that it is not set now, and an offer to clear it that it
      // is. For "Beach" and "favorite" the texts are "Beach is not favorite" and "Beach is already
      // favorite".
      std::string now = tagged->now.empty()
                            ? o.resource_label + (tagged->sets ? " is not " : " is already ") + tagged->state
                            : text::capped(tagged->now, kMaxOfferLabelBytes);
      faces[k] = face_of(tagged->state, tagged->sets, o.action_label, tagged->other, std::move(now));
    } else if (std::none_of(o.contract.tags.begin(), o.contract.tags.end(),
                            [](const std::string& t) { return t.starts_with("state"); })) {
      // Reached only when no tag begins with "state", so a contract that has such a tag but yields
      // no face is not judged by its label here.
      if (auto u = undone_state(offers[k], lowered[k][0])) {
        faces[k] = face_of(u->state, false, o.action_label, u->other, o.resource_label + " is already " + u->done);
        // Moves out of `u`, so it must follow the face_of call that reads it. For a repeated key
        // the first entry stays.
        undoing_of.emplace(o.action_id + '\n' + o.resource_kind, std::make_pair(std::move(*u), o.action_label));
      }
    }
  }
  if (undoing_of.empty()) return;
  // A second pass is needed because a doing offer may stand before the undoing one in the list. If
  // one photo shows "Remove favorite" and another "Favorite" under the same action id, the second
  // gets its setting face here.
  for (size_t k = 0; k < offers.size(); ++k) {
    if (faces[k]) continue;
    const auto& o = offers[k].opening;
    auto it = undoing_of.find(o.action_id + '\n' + o.resource_kind);
    if (it == undoing_of.end()) continue;
    const auto& [u, undoing_label] = it->second;
    faces[k] = face_of(u.state, true, o.action_label, undoing_label, o.resource_label + " is not " + u.done);
  }
}

std::vector<NamedThing> namings(const std::vector<std::string>& said) {
  std::vector<NamedThing> out;
  // Looks for three words in a row: determiner, name, kind. If "the" is a determiner, "open the
  // beach album" gives the kind album and the name "beach" at index 2. Adding to `i` avoids an
  // unsigned wrap on short input.
  for (size_t i = 0; i + 2 < said.size(); ++i) {
    if (!among(kDeterminers, said[i])) continue;
    const std::string& name = said[i + 1];
    // Only the singular names one thing, so "the beach photos" is not taken as a name.
    const KindWord* kind = kind_word(said[i + 2], false);
    if (!kind || kind->named[0].empty()) continue;
    // Leaves out words that describe instead of naming. "photo" in "the photo album" is dropped
    // because it is a kind word itself.
    if (text::char_count(name) < 3 || is_stop_word(name) || among(kNotNames, name) || kind_word(name, true)) continue;
    out.push_back({kind, Key{name, " " + name}, i + 1});
  }
  return out;
}

bool bears(const NamedThing& named, const OfferTexts& table, size_t k) {
  return names_kind(*named.kind, table.offers[k].opening.resource_kind) && at_word_start(table.words[k][1], named.name);
}

std::optional<std::pair<std::string, std::string>> named_but_absent(const std::vector<std::string>& said,
                                                                    const std::vector<std::string>& as_written,
                                                                    const OfferTexts& table) {
  for (const NamedThing& named : namings(said)) {
    const std::string& name = named.name.word;
    // A name made only of digits, as in "the 2024 album", is never reported as absent.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    bool there = false;
    for (size_t k = 0; k < table.offers.size() && !there; ++k)
      // A word of what can be done ("the favorite photo") says which, not
      // which one.
      there = at_word_start(table.words[k][0], named.name) || bears(named, table, k);
    if (there) continue;
    // The index fits the written words only if both lists have the same length; otherwise the name
    // is shown as it was matched.
    std::string shown = as_written.size() == said.size() ? as_written[named.at] : name;
    return std::make_pair(std::string(named.kind->word), std::move(shown));
  }
  return std::nullopt;
}

std::vector<NamedThing> named_and_there(const std::vector<std::string>& said, const OfferTexts& table) {
  std::vector<NamedThing> out;
  for (NamedThing& named : namings(said))
    for (size_t k = 0; k < table.offers.size(); ++k)
      if (bears(named, table, k)) {
        // `named` is moved from here, so the inner loop must stop at once. This also adds a thing
        // only once when several offers bear its name.
        out.push_back(std::move(named));
        break;
      }
  return out;
}

}  // namespace vesk_agent::keyword_rules
