// JSON forms of the action framework's data (docs/actions-formats.md).

#include <fmt/format.h>

#include "runtime/actions/types.hpp"
#include "runtime/base/text.hpp"

namespace vesk_actions {

namespace {

using json::Field;
using json::Reader;
using json::Token;

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected one of {}", name, one_of(names)));
}

// A unit-only enumeration, written as its name.
template <class E>
Status read_name(Reader& r, E& out, std::span<const std::string_view> names) {
  VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = static_cast<E>(i);
      return vesk::ok();
    }
  }
  return unknown_variant(r, name, names);
}

// The head of a variant: a string is a unit variant (no body); an object of one
// member is the variant named by the key, the reader left at its body. After
// reading the body, end_variant closes the object.
struct VariantHead {
  std::string name;
  bool has_body = false;
};

Result<VariantHead> begin_variant(Reader& r, std::string_view expecting) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    return VariantHead{std::move(name), false};
  }
  if (t != Token::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error(fmt::format("invalid value: empty map, expected {}", expecting));
  return VariantHead{std::move(*key), true};
}

Status end_variant(Reader& r) {
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (key) return r.error(fmt::format("invalid value: more than one variant (`{}`)", *key));
  return vesk::ok();
}

Status unit_only(Reader& r, const VariantHead& h) {
  if (h.has_body) return r.error(fmt::format("invalid type: map, expected unit variant `{}`", h.name));
  return vesk::ok();
}

Status need_body(Reader& r, const VariantHead& h) {
  if (!h.has_body) return r.error(fmt::format("invalid type: unit variant, expected variant `{}` with fields", h.name));
  return vesk::ok();
}

std::function<Status(Reader&)> into_opt_value(std::optional<json::Value>& out) {
  return [&out](Reader& r) -> Status {
    VESK_ASSIGN_OR_RETURN(Token t, r.peek());
    if (t == Token::Null) {
      out.reset();
      return r.read_null();
    }
    VESK_ASSIGN_OR_RETURN(json::Value v, r.read_value());
    out = std::move(v);
    return vesk::ok();
  };
}

std::function<Status(Reader&)> into_texts(std::vector<std::string>& out) {
  return [&out](Reader& r) -> Status {
    out.clear();
    VESK_TRY(r.begin_array());
    while (true) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) return vesk::ok();
      VESK_ASSIGN_OR_RETURN(std::string s, r.read_string());
      out.push_back(std::move(s));
    }
  };
}

template <class T, class ReadOne>
std::function<Status(Reader&)> into_list(std::vector<T>& out, ReadOne read_one) {
  return [&out, read_one](Reader& r) -> Status {
    out.clear();
    VESK_TRY(r.begin_array());
    while (true) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) return vesk::ok();
      T item{};
      VESK_TRY(read_one(r, item));
      out.push_back(std::move(item));
    }
  };
}

// An optional record: null is none; anything else is read by `read_one`.
template <class T, class ReadOne>
std::function<Status(Reader&)> into_opt(std::optional<T>& out, ReadOne read_one) {
  return [&out, read_one](Reader& r) -> Status {
    VESK_ASSIGN_OR_RETURN(Token t, r.peek());
    if (t == Token::Null) {
      out.reset();
      return r.read_null();
    }
    T item{};
    VESK_TRY(read_one(r, item));
    out = std::move(item);
    return vesk::ok();
  };
}

constexpr std::string_view kPermissionNames[] = {"None", "Read", "Comment", "Write", "Invite", "Admin"};
constexpr std::string_view kRiskNames[] = {"None", "Low", "Destructive", "Privileged", "Sensitive"};
constexpr std::string_view kRetryNames[] = {"Idempotent", "RetryWithInvocationId", "AtMostOnce"};
constexpr std::string_view kConfirmationNames[] = {"None", "Confirm", "Phrase"};
constexpr std::string_view kExecutionNames[] = {"Immediate", "Background", "Streaming"};
constexpr std::string_view kResultNames[] = {"None", "Resource", "Job", "Json"};
constexpr std::string_view kAvailabilityNames[] = {"Available", "Unavailable"};
constexpr std::string_view kStateNames[] = {"Admitted", "Running", "Waiting", "Completed", "Failed", "Cancelled"};

size_t index_of(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

json::Value confirmation_json(const ConfirmationPolicy& c) {
  if (c.kind == ConfirmationPolicy::Kind::Phrase) {
    json::Value body = json::Value::object();
    body["phrase"] = c.phrase;
    json::Value v = json::Value::object();
    v["Phrase"] = std::move(body);
    return v;
  }
  return json::Value(std::string(kConfirmationNames[static_cast<size_t>(c.kind)]));
}

Status read_confirmation(Reader& r, ConfirmationPolicy& out) {
  VESK_ASSIGN_OR_RETURN(VariantHead h, begin_variant(r, "enum ConfirmationPolicy"));
  size_t i = index_of(kConfirmationNames, h.name);
  if (i == std::size(kConfirmationNames)) return unknown_variant(r, h.name, kConfirmationNames);
  out = {};
  out.kind = static_cast<ConfirmationPolicy::Kind>(i);
  if (out.kind != ConfirmationPolicy::Kind::Phrase) return unit_only(r, h);
  VESK_TRY(need_body(r, h));
  Field fields[] = {{"phrase", json::into(out.phrase)}};
  VESK_TRY(json::read_record(r, "struct variant ConfirmationPolicy::Phrase", fields));
  return end_variant(r);
}

json::Value execution_json(const ExecutionMode& e) {
  if (e.kind == ExecutionMode::Kind::Immediate) return json::Value("Immediate");
  json::Value body = json::Value::object();
  body["cancellable"] = e.cancellable;
  if (e.kind == ExecutionMode::Kind::Streaming)
    body["item_schema"] = e.item_schema ? *e.item_schema : json::Value(nullptr);
  json::Value v = json::Value::object();
  v[std::string(kExecutionNames[static_cast<size_t>(e.kind)])] = std::move(body);
  return v;
}

Status read_execution(Reader& r, ExecutionMode& out) {
  VESK_ASSIGN_OR_RETURN(VariantHead h, begin_variant(r, "enum ExecutionMode"));
  size_t i = index_of(kExecutionNames, h.name);
  if (i == std::size(kExecutionNames)) return unknown_variant(r, h.name, kExecutionNames);
  out = {};
  out.kind = static_cast<ExecutionMode::Kind>(i);
  if (out.kind == ExecutionMode::Kind::Immediate) return unit_only(r, h);
  VESK_TRY(need_body(r, h));
  if (out.kind == ExecutionMode::Kind::Background) {
    Field fields[] = {{"cancellable", json::into(out.cancellable)}};
    VESK_TRY(json::read_record(r, "struct variant ExecutionMode::Background", fields));
  } else {
    Field fields[] = {{"cancellable", json::into(out.cancellable)},
                      {"item_schema", into_opt_value(out.item_schema), [&] { out.item_schema.reset(); }}};
    VESK_TRY(json::read_record(r, "struct variant ExecutionMode::Streaming", fields));
  }
  return end_variant(r);
}

json::Value result_json(const ResultKind& k) {
  json::Value body = json::Value::object();
  switch (k.kind) {
    case ResultKind::Kind::None: return json::Value("None");
    case ResultKind::Kind::Job: return json::Value("Job");
    case ResultKind::Kind::Resource: body["resource_kind"] = k.resource_kind; break;
    case ResultKind::Kind::Json: body["schema"] = k.schema ? *k.schema : json::Value(nullptr); break;
  }
  json::Value v = json::Value::object();
  v[std::string(kResultNames[static_cast<size_t>(k.kind)])] = std::move(body);
  return v;
}

Status read_result(Reader& r, ResultKind& out) {
  VESK_ASSIGN_OR_RETURN(VariantHead h, begin_variant(r, "enum ResultKind"));
  size_t i = index_of(kResultNames, h.name);
  if (i == std::size(kResultNames)) return unknown_variant(r, h.name, kResultNames);
  out = {};
  out.kind = static_cast<ResultKind::Kind>(i);
  if (out.kind == ResultKind::Kind::None || out.kind == ResultKind::Kind::Job) return unit_only(r, h);
  VESK_TRY(need_body(r, h));
  if (out.kind == ResultKind::Kind::Resource) {
    Field fields[] = {{"resource_kind", json::into(out.resource_kind)}};
    VESK_TRY(json::read_record(r, "struct variant ResultKind::Resource", fields));
  } else {
    Field fields[] = {{"schema", into_opt_value(out.schema), [&] { out.schema.reset(); }}};
    VESK_TRY(json::read_record(r, "struct variant ResultKind::Json", fields));
  }
  return end_variant(r);
}

json::Value availability_json(const Availability& a) {
  if (a.available) return json::Value("Available");
  json::Value body = json::Value::object();
  body["code"] = a.code;
  body["message"] = a.message;
  json::Value v = json::Value::object();
  v["Unavailable"] = std::move(body);
  return v;
}

Status read_availability(Reader& r, Availability& out) {
  VESK_ASSIGN_OR_RETURN(VariantHead h, begin_variant(r, "enum Availability"));
  size_t i = index_of(kAvailabilityNames, h.name);
  if (i == std::size(kAvailabilityNames)) return unknown_variant(r, h.name, kAvailabilityNames);
  out = {};
  if (i == 0) return unit_only(r, h);
  VESK_TRY(need_body(r, h));
  out.available = false;
  Field fields[] = {{"code", json::into(out.code)}, {"message", json::into(out.message)}};
  VESK_TRY(json::read_record(r, "struct variant Availability::Unavailable", fields));
  return end_variant(r);
}

Status read_app(Reader& r, ActionApp& out) {
  Field fields[] = {{"id", json::into(out.id)}, {"label", json::into(out.label)}};
  return json::read_record(r, "struct ActionApp", fields);
}
Status read_resource(Reader& r, ActionResource& out) {
  Field fields[] = {{"id", json::into(out.id)}, {"kind", json::into(out.kind)}, {"label", json::into(out.label)}};
  return json::read_record(r, "struct ActionResource", fields);
}
Status read_group(Reader& r, ActionGroup& out) {
  Field fields[] = {{"id", json::into(out.id)}, {"kind", json::into(out.kind)}, {"label", json::into(out.label)}};
  return json::read_record(r, "struct ActionGroup", fields);
}
Status read_facet(Reader& r, ActionFacet& out) {
  Field fields[] = {{"key", json::into(out.key)}, {"value", json::into(out.value)}};
  return json::read_record(r, "struct ActionFacet", fields);
}

Status read_unavailability(Reader& r, Unavailability& out) {
  Field fields[] = {{"reason", json::into(out.reason)}, {"message", json::into(out.message)}};
  return json::read_record(r, "struct Unavailability", fields);
}
Status read_content_input(Reader& r, ContentInput& out) {
  Field fields[] = {{"description", json::into(out.description)},
                    {"kind", json::into(out.kind)},
                    {"consumes", json::into(out.consumes)}};
  return json::read_record(r, "struct ContentInput", fields);
}
Status read_produced(Reader& r, ProducedResource& out) {
  Field fields[] = {{"reference", json::into(out.reference)}};
  return json::read_record(r, "struct ProducedResource", fields);
}

}  // namespace

// ---- writers ----

json::Value to_json(const ActionContract& c) {
  json::Value v = json::Value::object();
  v["permission"] = std::string(kPermissionNames[static_cast<size_t>(c.permission)]);
  v["risk"] = std::string(kRiskNames[static_cast<size_t>(c.risk)]);
  v["confirmation"] = confirmation_json(c.confirmation);
  v["retry"] = std::string(kRetryNames[static_cast<size_t>(c.retry)]);
  v["reversible"] = c.reversible;
  v["execution"] = execution_json(c.execution);
  v["result"] = result_json(c.result);
  v["tags"] = json::Value::array();
  for (const auto& t : c.tags) v["tags"].push_back(t);
  v["availability"] = availability_json(c.availability);
  return v;
}

json::Value to_json(const ActionParam& p) {
  json::Value v = json::Value::object();
  v["name"] = p.name;
  v["description"] = p.description;
  v["type"] = std::string(param_type_name(p.type));
  v["required"] = p.required;
  v["choices"] = json::Value::array();
  for (const auto& c : p.choices) v["choices"].push_back(c);
  v["constraints"] = p.constraints ? *p.constraints : json::Value(nullptr);
  return v;
}

json::Value to_json(const ActionOpening& o) {
  json::Value v = json::Value::object();
  v["resource_id"] = o.resource_id;
  v["action_id"] = o.action_id;
  v["resource_kind"] = o.resource_kind;
  v["resource_label"] = o.resource_label;
  v["action_label"] = o.action_label;
  if (o.unavailable) {
    json::Value u = json::Value::object();
    u["reason"] = o.unavailable->reason;
    u["message"] = o.unavailable->message;
    v["unavailable"] = std::move(u);
  } else {
    v["unavailable"] = nullptr;
  }
  v["contract"] = to_json(o.contract);
  v["params"] = json::Value::array();
  for (const auto& p : o.params) v["params"].push_back(to_json(p));
  v["description"] = opt_text(o.description);
  if (o.content_input) {
    json::Value ci = json::Value::object();
    ci["description"] = o.content_input->description;
    ci["kind"] = o.content_input->kind;
    ci["consumes"] = o.content_input->consumes;
    v["content_input"] = std::move(ci);
  } else {
    v["content_input"] = nullptr;
  }
  return v;
}

json::Value to_json(const ActionContext& c) {
  json::Value v = json::Value::object();
  v["action_label"] = c.action_label;
  if (c.app) {
    json::Value a = json::Value::object();
    a["id"] = c.app->id;
    a["label"] = c.app->label;
    v["app"] = std::move(a);
  } else {
    v["app"] = nullptr;
  }
  if (c.resource) {
    json::Value res = json::Value::object();
    res["id"] = c.resource->id;
    res["kind"] = c.resource->kind;
    res["label"] = c.resource->label;
    v["resource"] = std::move(res);
  } else {
    v["resource"] = nullptr;
  }
  v["purpose"] = opt_text(c.purpose);
  if (c.group) {
    json::Value g = json::Value::object();
    g["id"] = c.group->id;
    g["kind"] = c.group->kind;
    g["label"] = c.group->label;
    v["group"] = std::move(g);
  } else {
    v["group"] = nullptr;
  }
  v["facets"] = json::Value::array();
  for (const auto& f : c.facets) {
    json::Value fv = json::Value::object();
    fv["key"] = f.key;
    fv["value"] = f.value;
    v["facets"].push_back(std::move(fv));
  }
  return v;
}

json::Value to_json(const InvocationId& id) { return json::Value(id.to_string()); }

json::Value to_json(const ActionOutput& o) {
  json::Value v = json::Value::object();
  v["value"] = o.value;
  v["resources"] = json::Value::array();
  for (const auto& r : o.resources) {
    json::Value rv = json::Value::object();
    rv["reference"] = r.reference;
    v["resources"].push_back(std::move(rv));
  }
  return v;
}

json::Value to_json(const InvocationState& s) {
  json::Value v = json::Value::object();
  v["invocation"] = to_json(s.id);
  json::Value body = json::Value::object();
  std::string name(kind_name(s.kind));
  switch (s.kind) {
    case InvocationState::Kind::Admitted:
    case InvocationState::Kind::Waiting: v["state"] = name; return v;
    case InvocationState::Kind::Running:
      body["progress"] = s.progress;
      body["message"] = s.message;
      break;
    case InvocationState::Kind::Completed: body["output"] = to_json(s.output); break;
    case InvocationState::Kind::Failed:
      body["code"] = s.code;
      body["message"] = s.message;
      break;
    case InvocationState::Kind::Cancelled: body["reason"] = opt_text(s.reason); break;
  }
  json::Value st = json::Value::object();
  st[name] = std::move(body);
  v["state"] = std::move(st);
  return v;
}

json::Value to_json(const ActionHostError& e) {
  json::Value v = json::Value::object();
  v["code"] = e.code;
  v["message"] = e.message;
  return v;
}

// ---- readers ----

Status read_json(Reader& r, ActionContract& out) {
  out = {};
  Field fields[] = {
      {"permission", [&](Reader& rr) { return read_name(rr, out.permission, kPermissionNames); }},
      {"risk", [&](Reader& rr) { return read_name(rr, out.risk, kRiskNames); }},
      {"confirmation", [&](Reader& rr) { return read_confirmation(rr, out.confirmation); }},
      {"retry", [&](Reader& rr) { return read_name(rr, out.retry, kRetryNames); }},
      {"reversible", json::into(out.reversible)},
      {"execution", [&](Reader& rr) { return read_execution(rr, out.execution); }},
      {"result", [&](Reader& rr) { return read_result(rr, out.result); }},
      {"tags", into_texts(out.tags), [&] { out.tags.clear(); }},
      {"availability", [&](Reader& rr) { return read_availability(rr, out.availability); },
       [&] { out.availability = Availability::yes(); }},
  };
  return json::read_record(r, "struct ActionContract", fields);
}

Status read_json(Reader& r, ActionParam& out) {
  out = {};
  Field fields[] = {
      {"name", json::into(out.name)},
      {"description", json::into(out.description), [] {}},
      {"type",
       [&](Reader& rr) -> Status {
         VESK_ASSIGN_OR_RETURN(std::string name, rr.read_string());
         auto t = param_type_from_name(name);
         if (!t) {
           static constexpr std::string_view kNames[] = {"text",  "integer",  "number",   "boolean", "object",
                                                         "array", "resource", "datetime", "secret"};
           return unknown_variant(rr, name, kNames);
         }
         out.type = *t;
         return vesk::ok();
       }},
      {"required", json::into(out.required), [] {}},
      {"choices", into_texts(out.choices), [] {}},
      {"constraints", into_opt_value(out.constraints), [] {}},
  };
  return json::read_record(r, "struct ActionParam", fields);
}

Status read_json(Reader& r, ActionOpening& out) {
  out = {};
  Field fields[] = {
      {"resource_id", json::into(out.resource_id)},
      {"action_id", json::into(out.action_id)},
      {"resource_kind", json::into(out.resource_kind), [] {}},
      {"resource_label", json::into(out.resource_label), [] {}},
      {"action_label", json::into(out.action_label), [] {}},
      {"unavailable", into_opt(out.unavailable, read_unavailability), [] {}},
      {"contract", [&](Reader& rr) { return read_json(rr, out.contract); }},
      {"params", into_list(out.params, [](Reader& rr, ActionParam& p) { return read_json(rr, p); }), [] {}},
      {"description", json::into(out.description), [] {}},
      {"content_input", into_opt(out.content_input, read_content_input), [] {}},
  };
  return json::read_record(r, "struct ActionOpening", fields);
}

Status read_json(Reader& r, ActionContext& out) {
  out = {};
  Field fields[] = {
      {"action_label", json::into(out.action_label), [] {}},      {"app", into_opt(out.app, read_app), [] {}},
      {"resource", into_opt(out.resource, read_resource), [] {}}, {"purpose", json::into(out.purpose), [] {}},
      {"group", into_opt(out.group, read_group), [] {}},          {"facets", into_list(out.facets, read_facet), [] {}},
  };
  return json::read_record(r, "struct ActionContext", fields);
}

Status read_json(Reader& r, InvocationId& out) {
  VESK_ASSIGN_OR_RETURN(std::string text, r.read_string());
  auto id = InvocationId::parse(text);
  if (!id)
    return r.error(fmt::format("invalid value: string \"{}\", expected an invocation id (a UUID)",
                               vesk::text::escape_controls(text)));
  out = *id;
  return vesk::ok();
}

Status read_json(Reader& r, ActionOutput& out) {
  out = {};
  Field fields[] = {
      {"value", json::into(out.value), [&] { out.value = nullptr; }},
      {"resources", into_list(out.resources, read_produced), [] {}},
  };
  return json::read_record(r, "struct ActionOutput", fields);
}

Status read_json(Reader& r, InvocationState& out) {
  out = {};
  auto read_state = [&](Reader& rr) -> Status {
    VESK_ASSIGN_OR_RETURN(VariantHead h, begin_variant(rr, "enum InvocationState"));
    size_t i = index_of(kStateNames, h.name);
    if (i == std::size(kStateNames)) return unknown_variant(rr, h.name, kStateNames);
    out.kind = static_cast<InvocationState::Kind>(i);
    switch (out.kind) {
      case InvocationState::Kind::Admitted:
      case InvocationState::Kind::Waiting: return unit_only(rr, h);
      case InvocationState::Kind::Running: {
        VESK_TRY(need_body(rr, h));
        Field f[] = {{"progress", json::into(out.progress), [&] { out.progress = nullptr; }},
                     {"message", json::into(out.message), [] {}}};
        VESK_TRY(json::read_record(rr, "struct variant InvocationState::Running", f));
        break;
      }
      case InvocationState::Kind::Completed: {
        VESK_TRY(need_body(rr, h));
        Field f[] = {{"output", [&](Reader& r3) { return read_json(r3, out.output); }}};
        VESK_TRY(json::read_record(rr, "struct variant InvocationState::Completed", f));
        break;
      }
      case InvocationState::Kind::Failed: {
        VESK_TRY(need_body(rr, h));
        Field f[] = {{"code", json::into(out.code)}, {"message", json::into(out.message)}};
        VESK_TRY(json::read_record(rr, "struct variant InvocationState::Failed", f));
        break;
      }
      case InvocationState::Kind::Cancelled: {
        VESK_TRY(need_body(rr, h));
        Field f[] = {{"reason", json::into(out.reason), [&] { out.reason.reset(); }}};
        VESK_TRY(json::read_record(rr, "struct variant InvocationState::Cancelled", f));
        break;
      }
    }
    return end_variant(rr);
  };
  Field fields[] = {
      {"invocation", [&](Reader& rr) { return read_json(rr, out.id); }},
      {"state", read_state},
  };
  return json::read_record(r, "struct InvocationState", fields);
}

Status read_json(Reader& r, ActionHostError& out) {
  out = {};
  Field fields[] = {{"code", json::into(out.code), [] {}}, {"message", json::into(out.message), [] {}}};
  return json::read_record(r, "struct ActionHostError", fields);
}

}  // namespace vesk_actions
