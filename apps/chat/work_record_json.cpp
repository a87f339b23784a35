// The JSON form and the debug text of agents' work records.

#include "apps/chat/work_record.hpp"

#include <utility>

#include "apps/chat/json_fields.hpp"
#include "runtime/base/text.hpp"

namespace chat {

namespace {

// Position is meaning here: json_read switches on the place where the tag was found, and tag()
// indexes with the variant's index. "waiting" is at 1 because Waiting is the second alternative;
// table, variant and switch have to change together.
constexpr std::string_view kStateTags[] = {"taken", "waiting", "doing", "done", "refused"};
// Debug names in the same order, picked by the variant's index in json_show.
constexpr std::string_view kStateDebug[] = {"Taken", "Waiting", "Doing", "Done", "Refused"};
constexpr std::string_view kOutcomeTags[] = {"asked", "applied", "no_change", "refused"};
constexpr std::string_view kOutcomeDebug[] = {"Asked", "Applied", "NoChange", "Refused"};
// The order follows the values of ReasoningRoute, Model 0 and Floor 1.
constexpr std::string_view kRouteTags[] = {"model", "floor"};

// True means that the member is left out when writing. A reasoning that is present but has an
// empty "why" is still written, since only the optional itself is tested.
bool no_reasoning(const AgentWork& w) { return !w.reasoning; }
bool no_trace(const AgentWork& w) { return w.trace.empty(); }
bool no_id(const AgentStep& s) { return s.id.empty(); }
// Zero is also the value a step starts with, so a missing "sequence" and a stored 0 cannot be told
// apart after reading.
bool no_sequence(const AgentStep& s) { return s.sequence == 0; }

// An internally tagged value: an object whose `tag_key` member names the case
// beside the case's own text fields. Members are gathered first, since the tag
// may come after the fields; members no case uses are skipped.
struct TaggedObject {
  // Set only once the whole object has been read and the tag recognised, so the default 0 never
  // reaches a caller as a guess.
  size_t case_index = 0;                                          // the tag's place among the case tags
  std::vector<std::pair<std::string, vesk::json::Value>> fields;  // the known field names found

  // Null means that the member was not in the object; the pointer belongs to `fields` and must not
  // outlive it.
  const vesk::json::Value* field(std::string_view name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return &v;
    return nullptr;
  }
};

// The object and its case; a tag none of `tags` is refused.
Result<TaggedObject> read_tagged_object(JsonReader& r, std::string_view tag_key, std::span<const std::string_view> tags,
                                        std::span<const std::string_view> field_names, std::string_view expecting) {
  // The kind is looked at before the object is entered, so an array or a string is refused with a
  // message that names the enumeration expected.
  VESK_ASSIGN_OR_RETURN(JsonToken t, r.peek());
  if (t != JsonToken::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  TaggedObject out;
  // An optional, so that an empty tag word differs from no tag at all: the first ends as an
  // unknown variant, the second as a missing field.
  std::optional<std::string> tag;
  while (true) {
    VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
    if (!key) break;
    if (*key == tag_key) {
      VESK_ASSIGN_OR_RETURN(JsonToken vt, r.peek());
      if (vt != JsonToken::String) return r.invalid_type(fmt::format("the tag of {} as a string", expecting));
      VESK_ASSIGN_OR_RETURN(tag, r.read_string());
      continue;
    }
    bool known = false;
    for (auto name : field_names) known = known || name == *key;
    if (!known) {
      // Skipping moves the reader past the value, which it needs before it can give the next key.
      VESK_TRY(r.skip_value());
      continue;
    }
    // Types are not checked yet, because whether a field matters depends on a tag that may still
    // be to come.
    VESK_ASSIGN_OR_RETURN(vesk::json::Value v, r.read_value());
    out.fields.emplace_back(std::move(*key), std::move(v));
  }
  if (!tag) return r.error(fmt::format("missing field `{}`, expected {}", tag_key, expecting));
  // The tag is looked up after the closing brace, so a malformed member further on is reported
  // before an unknown tag is. On success the callers get an index within `tags` and need no check
  // of their own.
  auto i = vesk::json::find_name(tags, *tag);
  if (!i) return vesk::json::unknown_variant(r, *tag, tags);
  out.case_index = *i;
  return out;
}

// A text field the case needs: missing or not a string is refused. Members
// the case does not use are not looked at.
Result<std::string> case_text(JsonReader& r, const TaggedObject& o, std::string_view name, std::string_view case_name) {
  // The message names the case, such as AgentWorkState::Doing, because the same field can be
  // needed by one case and ignored by another.
  const vesk::json::Value* v = o.field(name);
  if (!v) return r.error(fmt::format("missing field `{}`, expected {}", name, case_name));
  if (!v->is_string())
    return r.error(fmt::format("invalid type: {} in field `{}`, expected a string", v->type_name(), name));
  return v->get<std::string>();
}

}  // namespace

// The entries' order is the order of the keys written and of the values in the array form, so it
// cannot be changed without changing the stored format.
VESK_JSON_FIELDS(AgentReasoning, "AgentReasoning", "struct AgentReasoning", kRecordTexts,
                 VESK_FIELD(AgentReasoning, route, Required), VESK_FIELD(AgentReasoning, why, Default))
VESK_JSON_FIELDS(AgentStep, "AgentStep", "struct AgentStep", kRecordTexts, VESK_OMITTED_FIELD(AgentStep, id, &no_id),
                 VESK_OMITTED_FIELD(AgentStep, sequence, &no_sequence), VESK_FIELD(AgentStep, resource, Required),
                 VESK_FIELD(AgentStep, label, Required), VESK_FIELD(AgentStep, outcome, Required))
VESK_JSON_FIELDS(AgentWork, "AgentWork", "struct AgentWork", kRecordTexts, VESK_FIELD(AgentWork, state, Required),
                 VESK_FIELD(AgentWork, since, Required), VESK_OMITTED_FIELD(AgentWork, reasoning, &no_reasoning),
                 VESK_OMITTED_FIELD(AgentWork, trace, &no_trace))
VESK_JSON_FIELDS(StoredAgentTransition, "StoredAgentTransition", "struct StoredAgentTransition", kRecordTexts,
                 VESK_FIELD(StoredAgentTransition, state, Required), VESK_FIELD(StoredAgentTransition, since, Required))

// ---- AgentWorkState ----

Status json_read(JsonReader& r, AgentWorkState& out) {
  // Every field that some case uses. One that is missing from this list is thrown away during
  // gathering and then reported as missing when its case asks for it.
  static constexpr std::string_view kFields[] = {"app", "did", "about"};
  VESK_ASSIGN_OR_RETURN(TaggedObject o,
                        read_tagged_object(r, "state", kStateTags, kFields, "internally tagged enum AgentWorkState"));
  // The index is already known to lie within kStateTags, 0 to 4, so the default branch stands for
  // "refused" alone. A sixth tag would need its own case to keep from reading as Refused.
  switch (o.case_index) {
    case 0: out.v = AgentWorkState::Taken{}; return vesk::ok();
    case 1: {
      // Reading into a local first keeps `out` unchanged when the field is missing or is not a
      // string.
      VESK_ASSIGN_OR_RETURN(std::string app, case_text(r, o, "app", "AgentWorkState::Waiting"));
      out.v = AgentWorkState::Waiting{std::move(app)};
      return vesk::ok();
    }
    case 2: {
      // "did" is checked before "about", so when both are missing the error speaks of "did".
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
    default: out.v = AgentWorkState::Refused{}; return vesk::ok();
  }
}

namespace {

// `,"name":"text"` after an object's first member.
void append_text_member(std::string& out, std::string_view name, const std::string& text) {
  // The comma is written unconditionally, so a member must already stand before this one; called
  // right after the brace it would give invalid JSON. The quotes around name and text come from
  // append_string, which is why none are added here.
  out += ',';
  vesk::json::append_string(out, name);
  out += ':';
  vesk::json::append_string(out, text);
}

}  // namespace

// Writes the JSON straight into `out`, so the order of these calls is the order of the keys.
// Waiting for "mail" becomes {"state":"waiting","app":"mail"}, and Taken becomes
// {"state":"taken"}.
void json_write(std::string& out, const AgentWorkState& v) {
  out += R"({"state":)";
  vesk::json::append_string(out, v.tag());
  // Only the alternative held gives a non-null pointer, so the tag is followed by the fields of
  // its own case and no others.
  if (const auto* w = std::get_if<AgentWorkState::Waiting>(&v.v)) append_text_member(out, "app", w->app);
  if (const auto* d = std::get_if<AgentWorkState::Doing>(&v.v)) {
    append_text_member(out, "did", d->did);
    append_text_member(out, "about", d->about);
  }
  if (const auto* d = std::get_if<AgentWorkState::Done>(&v.v)) append_text_member(out, "did", d->did);
  out += '}';
}

// Adds to the end of `out`. Done with "sorted" shows as `Done { did: "sorted" }`, whereas Taken
// and Refused, which hold no text, show as the name alone.
void json_show(std::string& out, const AgentWorkState& v) {
  out += kStateDebug[v.v.index()];
  if (const auto* w = std::get_if<AgentWorkState::Waiting>(&v.v)) {
    out += " { app: " + vesk::text::debug_quote(w->app) + " }";
  } else if (const auto* d = std::get_if<AgentWorkState::Doing>(&v.v)) {
    out += " { did: " + vesk::text::debug_quote(d->did) + ", about: " + vesk::text::debug_quote(d->about) + " }";
  } else if (const auto* d = std::get_if<AgentWorkState::Done>(&v.v)) {
    out += " { did: " + vesk::text::debug_quote(d->did) + " }";
  }
}

std::string_view AgentWorkState::tag() const { return kStateTags[v.index()]; }
std::string AgentWorkState::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> work_state_tags() { return kStateTags; }

// ---- ReasoningRoute and AgentReasoning ----

VESK_JSON_UNIT_ENUM_CODEC(ReasoningRoute, kUnitEnumTexts, "enum ReasoningRoute", kRouteTags, reasoning_route_tag,
                          reasoning_route_debug)

std::string_view reasoning_route_tag(ReasoningRoute route) {
  // Two-way choice with "model" as the fallback, so a third route would be written as "model"
  // until it is handled here and in the debug form.
  return route == ReasoningRoute::Floor ? "floor" : "model";
}
std::string_view reasoning_route_debug(ReasoningRoute route) {
  return route == ReasoningRoute::Floor ? "Floor" : "Model";
}

VESK_JSON_RECORD_CODEC(AgentReasoning)

std::string serialize_reasoning(const std::optional<AgentReasoning>& reasoning) { return write_text(reasoning); }

// An outer error means that the text could not be read; success with an empty optional means that
// it was "null".
Result<std::optional<AgentReasoning>> deserialize_reasoning(std::string_view text) {
  return read_whole<std::optional<AgentReasoning>>(text);
}

// ---- AgentStepOutcome ----

Status json_read(JsonReader& r, AgentStepOutcome& out) {
  // Only a refusal carries a field, so with any other outcome a "why" is gathered but never looked
  // at.
  static constexpr std::string_view kFields[] = {"why"};
  VESK_ASSIGN_OR_RETURN(TaggedObject o, read_tagged_object(r, "outcome", kOutcomeTags, kFields,
                                                           "internally tagged enum AgentStepOutcome"));
  switch (o.case_index) {
    case 0: out.v = AgentStepOutcome::Asked{}; return vesk::ok();
    case 1: out.v = AgentStepOutcome::Applied{}; return vesk::ok();
    case 2: out.v = AgentStepOutcome::NoChange{}; return vesk::ok();
    // Index 3. The reason is mandatory here, even if empty, and json_write puts it out for each
    // refusal to match.
    default: {
      VESK_ASSIGN_OR_RETURN(std::string why, case_text(r, o, "why", "AgentStepOutcome::Refused"));
      out.v = AgentStepOutcome::Refused{std::move(why)};
      return vesk::ok();
    }
  }
}

// A refusal for "busy" gives {"outcome":"refused","why":"busy"}; the other three outcomes give the
// tag alone.
void json_write(std::string& out, const AgentStepOutcome& v) {
  out += R"({"outcome":)";
  vesk::json::append_string(out, v.tag());
  if (const auto* refused = std::get_if<AgentStepOutcome::Refused>(&v.v)) append_text_member(out, "why", refused->why);
  out += '}';
}

void json_show(std::string& out, const AgentStepOutcome& v) {
  out += kOutcomeDebug[v.v.index()];
  if (const auto* refused = std::get_if<AgentStepOutcome::Refused>(&v.v))
    out += " { why: " + vesk::text::debug_quote(refused->why) + " }";
}

std::string_view AgentStepOutcome::tag() const { return kOutcomeTags[v.index()]; }
std::string AgentStepOutcome::serialize() const { return write_text(*this); }
Result<AgentStepOutcome> AgentStepOutcome::deserialize(std::string_view text) {
  return read_whole<AgentStepOutcome>(text);
}
std::string AgentStepOutcome::debug_text() const { return debug_of(*this); }
std::span<const std::string_view> step_outcome_tags() { return kOutcomeTags; }

bool is_legacy_step_key(std::string_view key) {
  // Exactly eight characters, each from '0' to '9': "00000012" qualifies, "12" and "0000001x" do
  // not. An empty key fails on its length.
  if (key.size() != 8) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return true;
}

// ---- AgentStep, AgentWork, StoredAgentTransition ----

VESK_JSON_RECORD_CODEC(AgentStep)
std::string AgentStep::debug_text() const { return debug_of(*this); }

// The codec follows the field table above, and the nested state, reasoning and steps use their own
// readers and writers, so a format change in any of them also changes stored work records.
VESK_JSON_RECORD_CODEC(AgentWork)

std::string AgentWork::serialize() const { return write_text(*this); }
Result<AgentWork> AgentWork::deserialize(std::string_view text) { return read_whole<AgentWork>(text); }
std::string AgentWork::debug_text() const { return debug_of(*this); }

VESK_JSON_RECORD_CODEC(StoredAgentTransition)

std::string StoredAgentTransition::serialize() const { return write_text(*this); }
// Reads the state object and "since" together and needs both, so a success never leaves half a
// transition.
Result<StoredAgentTransition> StoredAgentTransition::deserialize(std::string_view text) {
  return read_whole<StoredAgentTransition>(text);
}

}  // namespace chat
