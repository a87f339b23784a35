/*
 * Reads a JSON script into a Script: scripted answers for catalogue requests, actions,
 * cancellations and task actions, and the tasks themselves. load_script fetches the file and
 * read_script parses it, passing each list through list_at with the reader for one of its items. A
 * Path goes down beside each value, so an error names the place in the script that caused it. The
 * first fault ends the reading and is returned in place of the Script. Invocation states are kept
 * as JSON and tried out while reading, then built for a real id by for_invocation.
 */
#include "tools/vesk-room/script.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "runtime/actions/types.hpp"
#include "tools/vesk-room/fixture_json.hpp"

namespace vesk_room {

namespace {

using vesk::Error;
using vesk::json::Value;

// Nothing is converted: the number 5 is an error here and does not become "5".
vesk::Result<std::string> text_at(const Value& v, const Path& p) {
  if (!v.is_string()) return p.error("expected a string");
  return v.get<std::string>();
}

// A missing key and an explicit null both mean no text, while an empty string counts as a text. A
// value of another type is an error, so a slip in the script is not taken for absence.
vesk::Result<std::optional<std::string>> opt_text_at(const Value& obj, std::string_view key, const Path& p) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  VESK_ASSIGN_OR_RETURN(std::string s, text_at(*it, p[key]));
  return std::optional<std::string>{std::move(s)};
}

// A missing key has its own error. A null is present, so it passes on to text_at and fails there
// as not being a string.
vesk::Result<std::string> req_text(const Value& obj, std::string_view key, const Path& p) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return p[key].error("missing");
  return text_at(*it, p[key]);
}

// The fallback stands in only for a missing key. A null, a negative number such as -1 and a
// fraction such as 1.5 are errors.
vesk::Result<uint64_t> u64_at(const Value& obj, std::string_view key, const Path& p, uint64_t fallback) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fallback;
  if (!it->is_number_unsigned()) return p[key].error("expected an unsigned integer");
  return it->get<uint64_t>();
}

// As in u64_at, null is an error here and does not select the fallback.
vesk::Result<bool> bool_at(const Value& obj, std::string_view key, const Path& p, bool fallback) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) return p[key].error("expected true or false");
  return it->get<bool>();
}

// A variant in the framework's convention: a unit variant is its name as a
// string, one with data an object with exactly one member, the name.
struct Variant {
  std::string name;
  Value data;
};
// "Silent" gives that name with null data, and {"Failed": {"code": "x"}} gives the name "Failed"
// with the inner object as data. An object with no member or with two is refused. The name itself
// is not checked here; each caller compares it with the names it knows.
vesk::Result<Variant> variant_at(const Value& v, const Path& p) {
  if (v.is_string()) return Variant{v.get<std::string>(), Value()};
  if (v.is_object() && v.size() == 1) return Variant{v.begin().key(), v.begin().value()};
  return p.error("expected a variant: a name, or an object with one member, the name");
}

// The list of expected names is typed out at each call, so a branch added to a reader needs its
// name added to that text too.
vesk::Error unknown_variant(const Path& p, const std::string& name, std::string_view expected) {
  return p.error("unknown variant \"" + name + "\", expected one of " + std::string(expected));
}

// Leaves the parsing to the framework's own from_json, whose error knows nothing of the script, so
// the path is added to it as context.
template <class T>
vesk::Result<T> framework_value(const Value& v, const Path& p) {
  auto r = vesk_actions::from_json<T>(v);
  if (!r) return r.error().context(p.at);
  return std::move(r).value();
}

// "Unknown" and "Silent" are words of the script and must be caught before the value is tried as
// an invocation state. For other values the JSON itself is kept, because the real invocation id is
// known only later; kind then stays at its default.
vesk::Result<ScriptedState> state_at(const Value& v, const Path& p) {
  ScriptedState out;
  if (v.is_string() && v.get<std::string>() == "Unknown") {
    out.kind = ScriptedState::Kind::Unknown;
    return out;
  }
  if (v.is_string() && v.get<std::string>() == "Silent") {
    out.kind = ScriptedState::Kind::Silent;
    return out;
  }
  out.state = v;
  // Checked now against a throwaway id, so a bad state is refused at start.
  VESK_TRY(with_context(out.for_invocation(InvocationId()), p.at));
  return out;
}

// A missing key gives an empty list, but null is refused as not being an array. The order of the
// script is kept, and an error in the third state names index 2.
vesk::Result<std::vector<ScriptedState>> states_at(const Value& obj, std::string_view key, const Path& p) {
  std::vector<ScriptedState> out;
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return out;
  if (!it->is_array()) return p[key].error("expected an array");
  for (size_t i = 0; i < it->size(); ++i) {
    VESK_ASSIGN_OR_RETURN(ScriptedState s, state_at((*it)[i], p[key][i]));
    out.push_back(std::move(s));
  }
  return out;
}

vesk::Result<vesk_collab::CataloguePage> page_at(const Value& v, const Path& p) {
  VESK_TRY(only_keys(v, p, {"revision", "entries", "providers", "cursor", "last_page", "restart"}));
  vesk_collab::CataloguePage page;
  VESK_ASSIGN_OR_RETURN(auto revision, opt_text_at(v, "revision", p));
  page.revision = revision.value_or("");
  if (auto it = v.find("entries"); it != v.end()) {
    if (!it->is_array()) return p["entries"].error("expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const Value& e = (*it)[i];
      Path ep = p["entries"][i];
      VESK_TRY(only_keys(e, ep, {"provider", "application", "opening"}));
      vesk_collab::CatalogueEntry entry;
      VESK_ASSIGN_OR_RETURN(entry.provider, req_text(e, "provider", ep));
      VESK_ASSIGN_OR_RETURN(auto app, opt_text_at(e, "application", ep));
      entry.application = app.value_or("");
      // A null opening is treated like a missing one: the entry is still added, with its opening
      // left as constructed.
      if (auto op = e.find("opening"); op != e.end() && !op->is_null()) {
        VESK_ASSIGN_OR_RETURN(auto opening, framework_value<vesk_collab::ActionOpening>(*op, ep["opening"]));
        entry.opening = std::move(opening);
      }
      page.entries.push_back(std::move(entry));
    }
  }
  if (auto it = v.find("providers"); it != v.end()) {
    if (!it->is_array()) return p["providers"].error("expected an array");
    for (size_t i = 0; i < it->size(); ++i) {
      VESK_ASSIGN_OR_RETURN(std::string s, text_at((*it)[i], p["providers"][i]));
      page.providers.push_back(std::move(s));
    }
  }
  VESK_ASSIGN_OR_RETURN(auto cursor, opt_text_at(v, "cursor", p));
  page.cursor = cursor.value_or("");
  // The default depends on the cursor, which must therefore be read first: a page with the cursor
  // "p2" is taken not to be the last, one without a cursor is. An explicit last_page overrides
  // this in both cases.
  VESK_ASSIGN_OR_RETURN(page.last_page, bool_at(v, "last_page", p, page.cursor.empty()));
  VESK_ASSIGN_OR_RETURN(page.restart, bool_at(v, "restart", p, false));
  return page;
}

// The Page branch does not set kind, so it relies on Page being the default of a CatalogueStep.
vesk::Result<CatalogueStep> catalogue_step_at(const Value& v, const Path& p) {
  VESK_ASSIGN_OR_RETURN(Variant var, variant_at(v, p));
  CatalogueStep step;
  if (var.name == "Page") {
    VESK_ASSIGN_OR_RETURN(step.page, page_at(var.data, p["Page"]));
  } else if (var.name == "Refused") {
    step.kind = CatalogueStep::Kind::Refused;
    VESK_ASSIGN_OR_RETURN(step.refusal, framework_value<vesk_collab::ActionHostError>(var.data, p["Refused"]));
  } else if (var.name == "Silent") {
    step.kind = CatalogueStep::Kind::Silent;
  } else {
    return unknown_variant(p, var.name, "Page, Refused, Silent");
  }
  return step;
}

// The provider may be left out, while resource_id and action_id must be given. Without an "answer"
// the script's answer stays at the default of ActionScript.
vesk::Result<ActionScript> action_at(const Value& v, const Path& p) {
  VESK_TRY(only_keys(v, p, {"provider", "resource_id", "action_id", "answer", "outcomes"}));
  ActionScript a;
  VESK_ASSIGN_OR_RETURN(a.provider, opt_text_at(v, "provider", p));
  VESK_ASSIGN_OR_RETURN(a.resource_id, req_text(v, "resource_id", p));
  VESK_ASSIGN_OR_RETURN(a.action_id, req_text(v, "action_id", p));
  if (auto it = v.find("answer"); it != v.end()) {
    Path ap = p["answer"];
    VESK_ASSIGN_OR_RETURN(Variant var, variant_at(*it, ap));
    a.answer = var.name;
    // These two names carry nothing to read. The empty branch keeps them from reaching the
    // unknown-variant error at the end of the chain.
    if (var.name == "Admitted" || var.name == "Silent") {
    } else if (var.name == "Finished") {
      VESK_ASSIGN_OR_RETURN(a.output, framework_value<vesk_collab::ActionOutput>(var.data, ap["Finished"]));
    } else if (var.name == "Failed") {
      VESK_TRY(only_keys(var.data, ap["Failed"], {"code", "message"}));
      VESK_ASSIGN_OR_RETURN(a.code, req_text(var.data, "code", ap["Failed"]));
      VESK_ASSIGN_OR_RETURN(a.message, req_text(var.data, "message", ap["Failed"]));
    } else if (var.name == "HostError") {
      VESK_ASSIGN_OR_RETURN(a.host_error, framework_value<vesk_collab::ActionHostError>(var.data, ap["HostError"]));
    } else if (var.name == "Cancelled") {
      // The plain string "Cancelled" arrives with null data and leaves the reason unset.
      // {"Cancelled": {"reason": "busy"}} sets it to "busy".
      if (!var.data.is_null()) {
        VESK_TRY(only_keys(var.data, ap["Cancelled"], {"reason"}));
        VESK_ASSIGN_OR_RETURN(a.reason, opt_text_at(var.data, "reason", ap["Cancelled"]));
      }
    } else {
      return unknown_variant(ap, var.name, "Admitted, Finished, Failed, HostError, Cancelled, Silent");
    }
  }
  VESK_ASSIGN_OR_RETURN(a.outcomes, states_at(v, "outcomes", p));
  return a;
}

vesk::Result<TaskScript> task_at(const Value& v, const Path& p) {
  VESK_TRY(only_keys(v, p,
                     {"after_ms", "to", "version", "run_id", "id", "title", "lease", "action_context",
                      "action_context_text", "model_planning"}));
  TaskScript t;
  VESK_ASSIGN_OR_RETURN(t.after_ms, u64_at(v, "after_ms", p, 0));
  VESK_ASSIGN_OR_RETURN(t.to, opt_text_at(v, "to", p));
  VESK_ASSIGN_OR_RETURN(uint64_t version, u64_at(v, "version", p, 1));
  // Checked before the cast to 16 bits, which would otherwise turn 65536 into 0 without an error.
  if (version > 0xFFFF) return p["version"].error("above 65535");
  t.envelope.version = static_cast<uint16_t>(version);
  VESK_ASSIGN_OR_RETURN(t.envelope.run_id, u64_at(v, "run_id", p, 1));
  VESK_ASSIGN_OR_RETURN(t.envelope.id, req_text(v, "id", p));
  VESK_ASSIGN_OR_RETURN(t.envelope.title, req_text(v, "title", p));
  VESK_ASSIGN_OR_RETURN(t.envelope.lease, req_text(v, "lease", p));
  bool has_value = v.contains("action_context");
  bool has_text = v.contains("action_context_text");
  if (has_value && has_text) return p.error("give \"action_context\" or \"action_context_text\", not both");
  if (has_text) {
    // This text goes into the envelope exactly as written, so a script can also send a context
    // that is not valid JSON. The "action_context" form is written out from a parsed value and is
    // always JSON.
    VESK_ASSIGN_OR_RETURN(t.envelope.action_context, req_text(v, "action_context_text", p));
  } else if (has_value) {
    t.envelope.action_context = vesk::json::write(v["action_context"]);
  } else {
    // A context that binds the task, as the Task Center mints it.
    Value ctx = Value::object();
    // Uses the id and title already read above. A task with id "t1" and title "Tidy" gets "Tidy"
    // as label, purpose and group label, and "t1" as the group's id.
    ctx["action_label"] = t.envelope.title;
    ctx["purpose"] = t.envelope.title;
    ctx["group"] = Value{{"id", t.envelope.id}, {"kind", "task"}, {"label", t.envelope.title}};
    t.envelope.action_context = vesk::json::write(ctx);
  }
  VESK_ASSIGN_OR_RETURN(t.envelope.model_planning, bool_at(v, "model_planning", p, false));
  return t;
}

// The provider is a number here, where action_at reads it as a string.
vesk::Result<TaskActionScript> task_action_at(const Value& v, const Path& p) {
  VESK_TRY(only_keys(v, p, {"provider", "resource_id", "action_id", "answer", "outcomes"}));
  TaskActionScript a;
  // The guard keeps a missing provider distinct from provider 0; because of it the fallback of
  // u64_at is never used.
  if (v.contains("provider")) {
    VESK_ASSIGN_OR_RETURN(uint64_t prov, u64_at(v, "provider", p, 0));
    a.provider = prov;
  }
  VESK_ASSIGN_OR_RETURN(a.resource_id, req_text(v, "resource_id", p));
  VESK_ASSIGN_OR_RETURN(a.action_id, req_text(v, "action_id", p));
  // Set before the answer is looked at, so a script without one still has a state ready. A "State"
  // answer replaces it.
  a.state.state = "Admitted";
  if (auto it = v.find("answer"); it != v.end()) {
    Path ap = p["answer"];
    VESK_ASSIGN_OR_RETURN(Variant var, variant_at(*it, ap));
    a.answer = var.name;
    if (var.name == "State") {
      VESK_ASSIGN_OR_RETURN(a.state, state_at(var.data, ap["State"]));
      // state_at also accepts "Unknown" and "Silent", which are allowed among the outcomes but
      // hold no state that could be given as an answer.
      if (a.state.kind != ScriptedState::Kind::State) return ap["State"].error("expected an invocation state");
    } else if (var.name == "Refused") {
      // For a refusal the text is optional, and so is the data as a whole. The "Error" branch
      // below requires both.
      if (!var.data.is_null()) {
        VESK_TRY(only_keys(var.data, ap["Refused"], {"text"}));
        VESK_ASSIGN_OR_RETURN(a.text, opt_text_at(var.data, "text", ap["Refused"]));
      }
    } else if (var.name == "Error") {
      VESK_TRY(only_keys(var.data, ap["Error"], {"text"}));
      VESK_ASSIGN_OR_RETURN(std::string text, req_text(var.data, "text", ap["Error"]));
      a.text = std::move(text);
    } else if (var.name != "Silent") {
      return unknown_variant(ap, var.name, "State, Refused, Error, Silent");
    }
  }
  VESK_ASSIGN_OR_RETURN(a.outcomes, states_at(v, "outcomes", p));
  return a;
}

// Only "Error" carries data, and its text is required. The other names set nothing but the kind.
vesk::Result<CancellationStep> cancellation_at(const Value& v, const Path& p) {
  VESK_ASSIGN_OR_RETURN(Variant var, variant_at(v, p));
  CancellationStep step;
  if (var.name == "NotCancelled") {
    step.kind = CancellationStep::Kind::NotCancelled;
  } else if (var.name == "Cancelled") {
    step.kind = CancellationStep::Kind::Cancelled;
  } else if (var.name == "Silent") {
    step.kind = CancellationStep::Kind::Silent;
  } else if (var.name == "Error") {
    step.kind = CancellationStep::Kind::Error;
    VESK_TRY(only_keys(var.data, p["Error"], {"text"}));
    VESK_ASSIGN_OR_RETURN(step.text, req_text(var.data, "text", p["Error"]));
  } else {
    return unknown_variant(p, var.name, "NotCancelled, Cancelled, Error, Silent");
  }
  return step;
}

// The item reader is passed in, and its result type follows from the vector to fill. A missing key
// leaves the vector as it was. Items read before a faulty one stay in it, which does no harm in
// read_script, since it returns the error and drops the whole Script.
template <class T, class F>
vesk::Status list_at(const Value& root, std::string_view key, const Path& p, std::vector<T>& out, F&& item) {
  auto it = root.find(std::string(key));
  if (it == root.end()) return vesk::ok();
  if (!it->is_array()) return p[key].error("expected an array");
  for (size_t i = 0; i < it->size(); ++i) {
    VESK_ASSIGN_OR_RETURN(T v, item((*it)[i], p[key][i]));
    out.push_back(std::move(v));
  }
  return vesk::ok();
}

}  // namespace

// Puts the kept state and the given id together, as in {"invocation": "<id>", "state":
// "Admitted"}, and lets the framework parse the whole. One scripted state can so serve many
// invocations. It does not look at kind, so a caller must deal with Unknown and Silent before
// calling it.
vesk::Result<InvocationState> ScriptedState::for_invocation(const InvocationId& id) const {
  Value whole = Value::object();
  whole["invocation"] = id.to_string();
  whole["state"] = state;
  return vesk_actions::from_json<InvocationState>(whole);
}

vesk::Result<Script> read_script(std::string_view text) {
  VESK_ASSIGN_OR_RETURN(Value root, vesk::json::parse(text));
  Path p{"script"};
  VESK_TRY(only_keys(root, p,
                     {"refuse_participants", "refuse_joins", "catalogue", "actions", "cancel", "tasks", "task_actions",
                      "task_cancellation"}));
  Script s;
  VESK_ASSIGN_OR_RETURN(s.refuse_participants, opt_text_at(root, "refuse_participants", p));
  VESK_ASSIGN_OR_RETURN(s.refuse_joins, opt_text_at(root, "refuse_joins", p));
  VESK_TRY(list_at(root, "catalogue", p, s.catalogue, catalogue_step_at));
  VESK_TRY(list_at(root, "actions", p, s.actions, action_at));
  // Without a "cancel" member the defaults of Script stay in force. With one, acknowledge is true
  // unless the script says otherwise.
  if (auto it = root.find("cancel"); it != root.end()) {
    Path cp = p["cancel"];
    VESK_TRY(only_keys(*it, cp, {"acknowledge", "reason"}));
    VESK_ASSIGN_OR_RETURN(s.acknowledge_cancel, bool_at(*it, "acknowledge", cp, true));
    // A missing reason leaves cancel_reason as Script set it up, while an explicit null clears it.
    // Calling opt_text_at without this test would make the two alike.
    if (it->contains("reason")) {
      VESK_ASSIGN_OR_RETURN(s.cancel_reason, opt_text_at(*it, "reason", cp));
    }
  }
  VESK_TRY(list_at(root, "tasks", p, s.tasks, task_at));
  VESK_TRY(list_at(root, "task_actions", p, s.task_actions, task_action_at));
  VESK_TRY(list_at(root, "task_cancellation", p, s.task_cancellation, cancellation_at));
  return s;
}

vesk::Result<Script> load_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return vesk::Error("cannot open the script " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  // Errors from parsing and from the readers gain the file's path here, in front of the place
  // inside the script that they already name.
  return with_context(read_script(ss.str()), "read the script " + path);
}

}  // namespace vesk_room
