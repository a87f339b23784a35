// The JSON form and the debug text of agents' work records.

#include "apps/chat/work_record.hpp"

#include <utility>

#include "apps/chat/json_fields.hpp"
#include "runtime/base/text.hpp"

namespace chat {

namespace {

// The tables are indexed by the variant's index: tag() reads them forwards and json_read looks a
// tag up backwards. "doing" sits at 2 because Doing is the third alternative, so reordering the
// table, the variant or the switch in json_read alone would turn one case into another.
constexpr std::string_view kStateTags[] = {"taken", "waiting", "doing", "done", "refused"};
constexpr std::string_view kStateDebug[] = {"Taken", "Waiting", "Doing", "Done", "Refused"};
// Same rule as for the states, with its own numbering: "refused" is 3 here but 4 among the states,
// so an index found in one table means nothing in the other.
constexpr std::string_view kOutcomeTags[] = {"asked", "applied", "no_change", "refused"};
constexpr std::string_view kOutcomeDebug[] = {"Asked", "Applied", "NoChange", "Refused"};
// A position here is cast straight to ReasoningRoute, so "model" must stay at 0 and "floor" at 1.
constexpr std::string_view kRouteTags[] = {"model", "floor"};

// These predicates are handed to the record tables below, and a true result leaves the member out
// of the JSON. Each is true just when the field holds what a missing member reads back as, so
// leaving it out loses nothing.
bool no_reasoning(const AgentWork& w) { return !w.reasoning; }
bool no_trace(const AgentWork& w) { return w.trace.empty(); }
bool no_id(const AgentStep& s) { return s.id.empty(); }
bool no_sequence(const AgentStep& s) { return s.sequence == 0; }

// An internally tagged value: an object whose `tag_key` member names the case
// beside the case's own text fields. Members are gathered first, since the tag
// may come after the fields; members no case uses are skipped.
struct TaggedObject {
  std::string tag;
  std::vector<std::pair<std::string, JsonValue>> fields;  // the known field names found

  // Gives a pointer into `fields`, or null when the object had no such member. The pointer is good
  // only while this object lives and its vector is not changed.
  const JsonValue* field(std::string_view name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return &v;
    return nullptr;
  }
};

// Reads one whole object in a single pass, keeping the tag and the listed fields. It does not
// judge the tag word or the types of the fields: the caller matches the tag with find_tag, and
// case_text checks a field once the case is known.
Result<TaggedObject> read_tagged_object(JsonReader& r, std::string_view tag_key,
                                        std::span<const std::string_view> field_names, std::string_view expecting) {
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t != JsonToken::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  TaggedObject out;
  // Kept apart from the tag's text so that an empty tag, {"state":""}, counts as given and is
  // later refused as an unknown variant, not as a missing field.
  bool tagged = false;
  while (true) {
    VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
    if (!key) break;
    if (*key == tag_key) {
      VESK_ASSIGN_OR_RETURN(JsonToken vt, r.peek());
      if (vt != JsonToken::String) return r.invalid_type(fmt::format("the tag of {} as a string", expecting));
      VESK_ASSIGN_OR_RETURN(out.tag, r.read_string());
      tagged = true;
      continue;
    }
    bool known = false;
    for (auto name : field_names) known = known || name == *key;
    if (!known) {
      // The unwanted value still has to be consumed, or the next call for a key would start in the
      // middle of this member.
      VESK_TRY(r.skip_value());
      continue;
    }
    // Stored whatever its type. {"state":"taken","app":5} therefore reads as Taken, while the same
    // "app" beside "waiting" is refused by case_text.
    VESK_ASSIGN_OR_RETURN(JsonValue v, r.read_value());
    out.fields.emplace_back(std::move(*key), std::move(v));
  }
  // Can be decided only after the last member, since the tag may stand anywhere in the object.
  if (!tagged) return r.error(fmt::format("missing field `{}`, expected {}", tag_key, expecting));
  return out;
}

// A text field the case needs: missing or not a string is refused. Members
// the case does not use are not looked at.
Result<std::string> case_text(JsonReader& r, const TaggedObject& o, std::string_view name,
                              std::string_view case_name) {
  const JsonValue* v = o.field(name);
  if (!v) return r.error(fmt::format("missing field `{}`, expected {}", name, case_name));
  // A member that is there with the wrong type gets its own message, naming the type found, so it
  // is not mistaken for a missing one.
  if (!v->is_string())
    return r.error(fmt::format("invalid type: {} in field `{}`, expected a string", v->type_name(), name));
  return v->get<std::string>();
}

// Exact, case-sensitive match. The position returned is the case number the callers switch on;
// nothing is returned for a word outside the table.
std::optional<size_t> find_tag(std::span<const std::string_view> tags, std::string_view tag) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == tag) return i;
  return std::nullopt;
}

}  // namespace

// The order of the entries is part of the format: it fixes the order of the keys written and the
// place of each value in the array form. Moving an entry changes how array records are read.
CHAT_RECORD(AgentReasoning, "AgentReasoning", "struct AgentReasoning", CHAT_FIELD(AgentReasoning, route, Required),
            CHAT_FIELD(AgentReasoning, why, Default))
CHAT_RECORD(AgentStep, "AgentStep", "struct AgentStep", CHAT_FIELD_OMIT(AgentStep, id, Default, &no_id),
            CHAT_FIELD_OMIT(AgentStep, sequence, Default, &no_sequence), CHAT_FIELD(AgentStep, resource, Required),
            CHAT_FIELD(AgentStep, label, Required), CHAT_FIELD(AgentStep, outcome, Required))
CHAT_RECORD(AgentWork, "AgentWork", "struct AgentWork", CHAT_FIELD(AgentWork, state, Required),
            CHAT_FIELD(AgentWork, since, Required), CHAT_FIELD_OMIT(AgentWork, reasoning, Default, &no_reasoning),
            CHAT_FIELD_OMIT(AgentWork, trace, Default, &no_trace))
CHAT_RECORD(StoredAgentTransition, "StoredAgentTransition", "struct StoredAgentTransition",
            CHAT_FIELD(StoredAgentTransition, state, Required), CHAT_FIELD(StoredAgentTransition, since, Required))

// ---- AgentWorkState ----

Status json_read(JsonReader& r, AgentWorkState& out) {
  // The fields of all five cases together, since the case is not yet known while members are
  // gathered. A name left out here would be skipped as unknown and then reported missing by
  // case_text.
  static constexpr std::string_view kFields[] = {"app", "did", "about"};
  VESK_ASSIGN_OR_RETURN(TaggedObject o,
                        read_tagged_object(r, "state", kFields, "internally tagged enum AgentWorkState"));
  auto i = find_tag(kStateTags, o.tag);
  if (!i) return unknown_variant(r, o.tag, kStateTags);
  switch (*i) {
    // A case without fields never calls case_text, so stray known fields beside its tag are
    // ignored.
    case 0: out.v = AgentWorkState::Taken{}; return vesk::ok();
    case 1: {
      // `out` is assigned only after the text was read, so a refused record leaves the caller's
      // value as it was.
      VESK_ASSIGN_OR_RETURN(std::string app, case_text(r, o, "app", "AgentWorkState::Waiting"));
      out.v = AgentWorkState::Waiting{std::move(app)};
      return vesk::ok();
    }
    case 2: {
      // Both texts must be present, though either may be empty. With {"state":"doing","did":"x"}
      // the second read fails on "about".
      VESK_ASSIGN_OR_RETURN(std::string did, case_text(r, o, "did", "AgentWorkState::Doing"));
      VESK_ASSIGN_OR_RETURN(std::string about, case_text(r, o, "about", "AgentWorkState::Doing"));
      out.v = AgentWorkState::Doing{std::move(did), std::move(about)};
      return vesk::ok();
    }
    case 3: {
      VESK_ASSIGN_OR_RETURN(std::string did, case_text(r, o, "did", "AgentWorkState::Done"));
      out.v = AgentWorkState::Done{std::move(did)};
      return vesk::ok();
    }
    // Reached only for index 4, "refused", because unknown tags have already returned. A tag added
    // to the table without its own case would land here and read as Refused.
    default: out.v = AgentWorkState::Refused{}; return vesk::ok();
  }
}

// Builds the tag member plus the texts of the case held. Doing with "read" and "notes" gives state
// "doing", did "read" and about "notes"; Taken gives the state alone.
JsonValue json_value(const AgentWorkState& v) {
  JsonValue obj = JsonValue::object();
  obj["state"] = std::string(v.tag());
  // get_if yields null for every alternative but the one held, so at most one of these three tests
  // adds members.
  if (const auto* w = std::get_if<AgentWorkState::Waiting>(&v.v)) obj["app"] = w->app;
  if (const auto* d = std::get_if<AgentWorkState::Doing>(&v.v)) {
    obj["did"] = d->did;
    obj["about"] = d->about;
  }
  if (const auto* d = std::get_if<AgentWorkState::Done>(&v.v)) obj["did"] = d->did;
  return obj;
}

// Appends to `out` without clearing it, so that the text can be nested in that of a larger record.
// Waiting for "mail" shows as `Waiting { app: "mail" }`, and the cases without fields show as the
// bare name.
void debug_show(std::string& out, const AgentWorkState& v) {
  out += kStateDebug[v.v.index()];
  if (const auto* w = std::get_if<AgentWorkState::Waiting>(&v.v)) {
    out += " { app: " + vesk::text::debug_quote(w->app) + " }";
  } else if (const auto* d = std::get_if<AgentWorkState::Doing>(&v.v)) {
    out += " { did: " + vesk::text::debug_quote(d->did) + ", about: " + vesk::text::debug_quote(d->about) + " }";
  } else if (const auto* d = std::get_if<AgentWorkState::Done>(&v.v)) {
    out += " { did: " + vesk::text::debug_quote(d->did) + " }";
  }
}

// The view points into a constant table, so it outlives the state it was asked of.
std::string_view AgentWorkState::tag() const { return kStateTags[v.index()]; }
std::string AgentWorkState::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> work_state_tags() { return kStateTags; }

// ---- ReasoningRoute and AgentReasoning ----

Status json_read(JsonReader& r, ReasoningRoute& out) {
  VESK_ASSIGN_OR_RETURN(size_t i, read_unit_enum(r, kRouteTags, "enum ReasoningRoute"));
  // Sound because the index comes from kRouteTags, whose order matches the enumerators' values.
  out = static_cast<ReasoningRoute>(i);
  return vesk::ok();
}
JsonValue json_value(ReasoningRoute v) { return JsonValue(std::string(reasoning_route_tag(v))); }
void debug_show(std::string& out, ReasoningRoute v) { out += reasoning_route_debug(v); }

// Whatever is not Floor is written as "model". A new route needs a branch here and in
// reasoning_route_debug as well as an entry in kRouteTags, or it would be stored as the wrong one.
std::string_view reasoning_route_tag(ReasoningRoute route) {
  return route == ReasoningRoute::Floor ? "floor" : "model";
}
std::string_view reasoning_route_debug(ReasoningRoute route) {
  return route == ReasoningRoute::Floor ? "Floor" : "Model";
}

Status json_read(JsonReader& r, AgentReasoning& out) { return read_record(r, out); }
JsonValue json_value(const AgentReasoning& v) { return record_value(v); }
void debug_show(std::string& out, const AgentReasoning& v) { show_record(out, v); }

std::string serialize_reasoning(const std::optional<AgentReasoning>& reasoning) {
  return vesk::json::write(json_value(reasoning));
}

// Two kinds of absence must be kept apart: the text "null" succeeds and holds an empty optional,
// while unreadable text is an error.
Result<std::optional<AgentReasoning>> deserialize_reasoning(std::string_view text) {
  return read_whole<std::optional<AgentReasoning>>(text);
}

// ---- AgentStepOutcome ----

Status json_read(JsonReader& r, AgentStepOutcome& out) {
  static constexpr std::string_view kFields[] = {"why"};
  VESK_ASSIGN_OR_RETURN(TaggedObject o,
                        read_tagged_object(r, "outcome", kFields, "internally tagged enum AgentStepOutcome"));
  auto i = find_tag(kOutcomeTags, o.tag);
  if (!i) return unknown_variant(r, o.tag, kOutcomeTags);
  switch (*i) {
    case 0: out.v = AgentStepOutcome::Asked{}; return vesk::ok();
    case 1: out.v = AgentStepOutcome::Applied{}; return vesk::ok();
    case 2: out.v = AgentStepOutcome::NoChange{}; return vesk::ok();
    // Index 3, "refused", the one outcome with a field. {"outcome":"refused"} alone is an error,
    // but an empty "why" is accepted.
    default: {
      VESK_ASSIGN_OR_RETURN(std::string why, case_text(r, o, "why", "AgentStepOutcome::Refused"));
      out.v = AgentStepOutcome::Refused{std::move(why)};
      return vesk::ok();
    }
  }
}

JsonValue json_value(const AgentStepOutcome& v) {
  JsonValue obj = JsonValue::object();
  obj["outcome"] = std::string(v.tag());
  // The reason is written even when empty, because the reader insists on the member for this case.
  if (const auto* refused = std::get_if<AgentStepOutcome::Refused>(&v.v)) obj["why"] = refused->why;
  return obj;
}

void debug_show(std::string& out, const AgentStepOutcome& v) {
  out += kOutcomeDebug[v.v.index()];
  if (const auto* refused = std::get_if<AgentStepOutcome::Refused>(&v.v))
    out += " { why: " + vesk::text::debug_quote(refused->why) + " }";
}

std::string_view AgentStepOutcome::tag() const { return kOutcomeTags[v.index()]; }
std::string AgentStepOutcome::serialize() const { return vesk::json::write(json_value(*this)); }
Result<AgentStepOutcome> AgentStepOutcome::deserialize(std::string_view text) {
  return read_whole<AgentStepOutcome>(text);
}
std::string AgentStepOutcome::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> step_outcome_tags() { return kOutcomeTags; }

bool is_legacy_step_key(std::string_view key) {
  // Length is tested first, then each character against '0' to '9', which does not depend on the
  // locale. "00000012" passes; "1234567" is too short and "1234567a" has a letter.
  if (key.size() != 8) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return true;
}

// ---- AgentStep, AgentWork, StoredAgentTransition ----

Status json_read(JsonReader& r, AgentStep& out) { return read_record(r, out); }
JsonValue json_value(const AgentStep& v) { return record_value(v); }
void debug_show(std::string& out, const AgentStep& v) { show_record(out, v); }
std::string AgentStep::debug_text() const { return debug_of(*this); }

// The field table drives the reading, and the state, the reasoning and the steps each go through
// their own json_read above. A refusal in one nested value therefore refuses the whole work
// record.
Status json_read(JsonReader& r, AgentWork& out) { return read_record(r, out); }
JsonValue json_value(const AgentWork& v) { return record_value(v); }
void debug_show(std::string& out, const AgentWork& v) { show_record(out, v); }

std::string AgentWork::serialize() const { return vesk::json::write(json_value(*this)); }
Result<AgentWork> AgentWork::deserialize(std::string_view text) { return read_whole<AgentWork>(text); }
std::string AgentWork::debug_text() const { return debug_of(*this); }

Status json_read(JsonReader& r, StoredAgentTransition& out) { return read_record(r, out); }
JsonValue json_value(const StoredAgentTransition& v) { return record_value(v); }
void debug_show(std::string& out, const StoredAgentTransition& v) { show_record(out, v); }

// Writes the state as a nested object beside "since", not merged into it:
// {"state":{"state":"taken"},"since":5}.
std::string StoredAgentTransition::serialize() const { return vesk::json::write(json_value(*this)); }
Result<StoredAgentTransition> StoredAgentTransition::deserialize(std::string_view text) {
  return read_whole<StoredAgentTransition>(text);
}

}  // namespace chat
