/*
 * Keeps agents' work records in the chat document and writes back only what differs. Reading
 * accepts a work map or a single JSON text on the message, and within the map both the present
 * cells and an older layout. Setting a record finds the message, compares the stored work with the
 * new one, then updates the transition, the reasoning and the trace separately. Steps that leave
 * the trace are flagged as not present, and reading passes over them. All state lives in the
 * document, so nothing is remembered between calls.
 */
#include "apps/chat/work_store.hpp"

#include <algorithm>
#include <set>

#include "apps/chat/layout.hpp"

namespace chat {

namespace {

// Missing and empty become the same here, which suits the callers: an empty text fails to parse or
// match, just as a missing one should.
std::string text_or_empty(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  return string_cell(doc, obj, key).value_or(std::string());
}

// The state of the older layout: a "state" map whose "kind" names the case,
// and "since" on the work map.
std::optional<StoredAgentTransition> read_legacy_state(const crdt::Document& doc, const crdt::ObjId& work) {
  auto state = child_map(doc, work, "state");
  if (!state) return std::nullopt;
  std::string kind = text_or_empty(doc, *state, "kind");
  StoredAgentTransition t;
  if (kind == "taken") {
    t.state.v = AgentWorkState::Taken{};
  } else if (kind == "waiting") {
    t.state.v = AgentWorkState::Waiting{text_or_empty(doc, *state, "app")};
  } else if (kind == "doing") {
    t.state.v = AgentWorkState::Doing{text_or_empty(doc, *state, "did"), text_or_empty(doc, *state, "about")};
  } else if (kind == "done") {
    t.state.v = AgentWorkState::Done{text_or_empty(doc, *state, "did")};
  } else if (kind == "refused") {
    t.state.v = AgentWorkState::Refused{};
  } else {
    // An unknown or missing kind gives no state at all, and read_agent_work then reports no work.
    return std::nullopt;
  }
  t.since = doc_get_number(doc, work, "since").value_or(0);
  return t;
}

std::optional<AgentReasoning> read_reasoning(const crdt::Document& doc, const crdt::ObjId& work) {
  // A map under "reasoning" is the older layout and settles the matter; the JSON text is tried
  // only when there is no map.
  if (auto legacy = child_map(doc, work, "reasoning")) {
    // The flag is optional, and a missing one does not equal true, so it counts as absent.
    if (bool_cell(doc, *legacy, "present") != true) return std::nullopt;
    std::string route = text_or_empty(doc, *legacy, "route");
    AgentReasoning r;
    if (route == "model") r.route = ReasoningRoute::Model;
    else if (route == "floor") r.route = ReasoningRoute::Floor;
    else return std::nullopt;
    r.why = text_or_empty(doc, *legacy, "why");
    return r;
  }
  // A missing cell becomes an empty text, which is not valid JSON, so it ends as no reasoning, as
  // does a stored "null".
  auto parsed = deserialize_reasoning(text_or_empty(doc, work, "reasoning"));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A step entry's outcome: its JSON, or one of the plain tag words older
// records stored (a refusal's reason beside it in "why").
std::optional<AgentStepOutcome> read_outcome(const crdt::Document& doc, const crdt::ObjId& entry) {
  std::string text = text_or_empty(doc, entry, "outcome");
  // JSON goes first. The older form is a bare word such as applied, without quotes, which does not
  // parse and so falls through to the comparisons.
  if (auto parsed = AgentStepOutcome::deserialize(text)) return std::move(*parsed);
  if (text == "asked") return AgentStepOutcome{AgentStepOutcome::Asked{}};
  if (text == "applied") return AgentStepOutcome{AgentStepOutcome::Applied{}};
  if (text == "no_change") return AgentStepOutcome{AgentStepOutcome::NoChange{}};
  if (text == "refused") return AgentStepOutcome{AgentStepOutcome::Refused{text_or_empty(doc, entry, "why")}};
  return std::nullopt;
}

uint64_t read_sequence(const crdt::Document& doc, const crdt::ObjId& entry) {
  int64_t n = doc_get_number(doc, entry, "sequence").value_or(0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::vector<AgentStep> read_trace(const crdt::Document& doc, const crdt::ObjId& work) {
  std::vector<AgentStep> steps;
  auto trace = child_map(doc, work, "trace");
  if (!trace) return steps;
  auto keys = doc.keys(*trace);
  if (!keys) return steps;
  for (const auto& key : *keys) {
    auto entry = child_map(doc, *trace, key);
    if (!entry || bool_cell(doc, *entry, "present") != true) continue;
    auto outcome = read_outcome(doc, *entry);
    // An outcome that cannot be read drops this one step and leaves the rest of the trace intact.
    if (!outcome) continue;
    AgentStep step;
    // Older keys get a prefix, so the id given out differs from the key in the map.
    // write_agent_work relies on this when it stores such a step under its new id and retires the
    // old entry.
    step.id = is_legacy_step_key(key) ? std::string(kLegacyStepPrefix) + key : key;
    step.sequence = read_sequence(doc, *entry);
    step.resource = text_or_empty(doc, *entry, "resource");
    step.label = text_or_empty(doc, *entry, "label");
    step.outcome = std::move(*outcome);
    steps.push_back(std::move(step));
  }
  // Sorting makes the result independent of the order of the map's keys. Steps (2,"a"), (1,"b"),
  // (1,"a") come out as (1,"a"), (1,"b"), (2,"a").
  std::stable_sort(steps.begin(), steps.end(), [](const AgentStep& a, const AgentStep& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return a.id < b.id;
  });
  return steps;
}

vesk::Status put_text_if_changed(crdt::Document& doc, const crdt::ObjId& obj, std::string_view key,
                                 const std::string& v) {
  // A missing cell differs even from an empty string, so an empty text is still written the first
  // time.
  if (string_cell(doc, obj, key) != v) return doc.put(obj, key, v);
  return {};
}

// One step's entry, each field written only when it differs from the stored one.
vesk::Status write_step(crdt::Document& doc, const crdt::ObjId& trace, const AgentStep& step) {
  VESK_ASSIGN_OR_RETURN(crdt::ObjId entry, ensure_map_at(doc, trace, step.id));
  // Also brings back a step that had left the trace, since its entry is still there under the same
  // id.
  if (bool_cell(doc, entry, "present") != true) VESK_TRY(doc.put(entry, "present", true));
  // Unsigned sequences are kept with their 64 bits.
  auto sequence = static_cast<int64_t>(step.sequence);
  if (doc_get_number(doc, entry, "sequence") != sequence) VESK_TRY(doc.put(entry, "sequence", sequence));
  VESK_TRY(put_text_if_changed(doc, entry, "resource", step.resource));
  VESK_TRY(put_text_if_changed(doc, entry, "label", step.label));
  // Compares meanings, not texts: an outcome stored as an older bare word is left alone when it
  // already says the same.
  if (read_outcome(doc, entry) != step.outcome) return doc.put(entry, "outcome", step.outcome.serialize());
  return {};
}

}  // namespace

std::optional<AgentWork> read_agent_work(const crdt::Document& doc, const crdt::ObjId& work) {
  auto transition = StoredAgentTransition::deserialize(text_or_empty(doc, work, "transition"));
  std::optional<StoredAgentTransition> state;
  if (transition) state = std::move(*transition);
  else state = read_legacy_state(doc, work);
  // Without a state there is no record, even if a reasoning or steps are stored.
  if (!state) return std::nullopt;
  AgentWork out;
  out.state = std::move(state->state);
  out.since = state->since;
  out.reasoning = read_reasoning(doc, work);
  out.trace = read_trace(doc, work);
  return out;
}

std::optional<AgentWork> read_message_work(const crdt::Document& doc, const crdt::ObjId& message) {
  // Once a work map exists its answer is final, and an unreadable map does not fall back to the
  // text form.
  if (auto work = child_map(doc, message, "work")) return read_agent_work(doc, *work);
  std::string text = text_or_empty(doc, message, "work");
  if (text.empty()) return std::nullopt;
  auto parsed = AgentWork::deserialize(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

vesk::Status write_agent_work(crdt::Document& doc, const crdt::ObjId& message, const AgentWork& work) {
  // Must be read before ensure_map_at, which sees to it that a map is there. When the work was a
  // JSON text, `previous` stays empty and both transition and reasoning are written in full.
  std::optional<AgentWork> previous;
  if (auto existing = child_map(doc, message, "work")) previous = read_agent_work(doc, *existing);
  VESK_ASSIGN_OR_RETURN(crdt::ObjId map, ensure_map_at(doc, message, "work"));

  // State and time share one cell, so a change to either rewrites both and they stay a pair.
  if (!previous || previous->since != work.since || previous->state != work.state)
    VESK_TRY(doc.put(map, "transition", StoredAgentTransition{work.state, work.since}.serialize()));
  if (!previous || previous->reasoning != work.reasoning)
    VESK_TRY(doc.put(map, "reasoning", serialize_reasoning(work.reasoning)));

  VESK_ASSIGN_OR_RETURN(crdt::ObjId trace, ensure_map_at(doc, map, "trace"));
  // The ids stored in this call; every other key of the trace map is retired below.
  std::set<std::string> written;
  for (const auto& step : work.trace) {
    // An eight-digit entry would read back as an older step under another id.
    if (step.id.empty() || is_legacy_step_key(step.id)) continue;
    VESK_TRY(write_step(doc, trace, step));
    written.insert(step.id);
  }

  // Whatever else the trace map shows leaves the trace, the older layout's
  // eight-digit entries included (their steps, when kept, were just written
  // under their own ids).
  auto keys = doc.keys(trace);
  if (!keys) return {};
  for (const auto& key : *keys) {
    if (written.count(key)) continue;
    auto entry = child_map(doc, trace, key);
    // Entries already flagged false are passed over, so repeating the same call adds no operations
    // for them.
    if (entry && bool_cell(doc, *entry, "present") == true) VESK_TRY(doc.put(*entry, "present", false));
  }
  return {};
}

vesk::Result<bool> apply_set_agent_work(crdt::Document& doc, std::string_view channel, std::string_view msg,
                                        const AgentWork& work, const std::optional<std::string>& say) {
  auto message = find_message(doc, channel, msg);
  // An unknown message is not an error: the caller learns only that nothing changed.
  if (!message) return false;
  // The answer rests on this count, so it has to be taken before the first write.
  const size_t before = doc.pending_ops();
  auto current = read_message_work(doc, *message);
  if (!current || !(*current == work)) VESK_TRY(write_agent_work(doc, *message, work));
  // The words only fill a message whose text is still empty. Applying the same action again finds
  // a length above 0 and inserts nothing, and a "text" that is not a Text object is left alone.
  if (say && !say->empty()) {
    auto value = doc.get(*message, "text");
    const crdt::ObjId* text = value && *value ? (*value)->object_of(crdt::ObjType::Text) : nullptr;
    if (text) {
      auto length = doc.length(*text);
      if (length && *length == 0) VESK_TRY(doc.splice_text(*text, 0, 0, *say));
    }
  }
  // True only if some operation was really added; a record that differs from the stored one may
  // still need no write.
  return doc.pending_ops() != before;
}

}  // namespace chat
