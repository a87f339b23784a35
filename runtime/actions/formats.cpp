// JSON forms of the action framework's data (docs/actions-formats.md).

#include <variant>

#include <fmt/format.h>

#include "runtime/actions/types.hpp"
#include "runtime/base/json_record.hpp"
#include "runtime/base/text.hpp"

namespace vesk_actions {

namespace {

using json::Carries;
using json::Reader;

// An absent text becomes null rather than a missing member, so the writers that use this keep
// their key in the object. A text that is present but empty is still written as "", because the
// test is on the optional and not on its contents.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// Joins the names for an error message, each in backticks with a comma between: None and Read give
// "`None`, `Read`". The separator goes in front of every name but the first, so an empty list
// gives an empty string.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Shared by both text tables below, so a plain name and a variant with data are refused in the
// same words. Reading "Maybe" as a risk gives "unknown variant `Maybe`, expected one of `None`,
// `Low`, ..." with the whole list of names.
Error unknown_name(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected one of {}", name, one_of(names)));
}

// The framework's texts. A short array reports the first field it lacks and a
// missing field does not name its record. An enumeration without data is its
// name and nothing else; a variant with data is an object of exactly one
// member, and a variant without data is never one.
constexpr json::RecordTexts kRecordTexts{.short_array = json::ShortArray::FirstMissing};
// For Permission, Risk, RetryPolicy and ParamType, which are read with read_unit_enum. The
// not_enum text asks for "a string" and ignores the expecting text it is handed, so a phrase such
// as "enum Risk" does not appear in that message.
constexpr json::EnumTexts kNameTexts{
    .not_enum = [](Reader& r, std::string_view) { return r.invalid_type("a string"); },
    .unknown = &unknown_name,
    .names_only = true,
};
// For the enumerations where at least one variant has data. Each callback words one mismatch
// between the JSON shape and the variant, and they differ only in what they name: the variant, the
// expected enumeration or the surplus member.
constexpr json::EnumTexts kVariantTexts{
    .unit_of_carrying =
        [](Reader& r, std::string_view, std::string_view name, Carries) {
          // The case of a bare name for a variant that needs a body, such as "Phrase" where
          // {"Phrase":{"phrase":"..."}} is expected.
          return r.error(fmt::format("invalid type: unit variant, expected variant `{}` with fields", name));
        },
    .empty_object =
        [](Reader& r, std::string_view expecting) {
          return r.error(fmt::format("invalid value: empty map, expected {}", expecting));
        },
    .second_member =
        [](Reader& r, std::string_view, std::string_view key) {
          return r.error(fmt::format("invalid value: more than one variant (`{}`)", key));
        },
    .unknown = &unknown_name,
    .unit_as_object =
        [](Reader& r, std::string_view, std::string_view name) {
          // The opposite case: {"Confirm":{}} is refused, since a variant without data has the
          // bare string "Confirm" as its one form.
          return r.error(fmt::format("invalid type: map, expected unit variant `{}`", name));
        },
};

// The writers index these tables with the enumerator's numeric value, so each table must keep the
// order of its enumeration and gain an entry whenever the enumeration does. A missing entry would
// make the writer read past the end of the array, and a swapped pair would silently write the
// wrong name.
constexpr std::string_view kPermissionNames[] = {"None", "Read", "Comment", "Write", "Invite", "Admin"};
constexpr std::string_view kRiskNames[] = {"None", "Low", "Destructive", "Privileged", "Sensitive"};
constexpr std::string_view kRetryNames[] = {"Idempotent", "RetryWithInvocationId", "AtMostOnce"};
// This table, kExecutionNames and kResultNames serve the writers alone. The readers take the same
// names from the VESK_JSON_UNIT and VESK_JSON_FIELDS lines further down, so a renamed variant has
// to change in both places or written data can no longer be read back.
constexpr std::string_view kConfirmationNames[] = {"None", "Confirm", "Phrase"};
constexpr std::string_view kExecutionNames[] = {"Immediate", "Background", "Streaming"};
constexpr std::string_view kResultNames[] = {"None", "Resource", "Job", "Json"};
// Used for reading only; the ActionParam writer takes its names from param_type_name. The two must
// agree, name for name, for a written parameter type to be read back.
constexpr std::string_view kParamTypeNames[] = {"text",  "integer",  "number",   "boolean", "object",
                                                "array", "resource", "datetime", "secret"};

// Phrase is the one policy with data and becomes {"Phrase":{"phrase":"..."}}; None and Confirm
// become their bare names. A phrase left in the record under another kind is not written.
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

// Immediate returns at once as a bare name, so its cancellable flag is lost. A cancellable
// background action becomes {"Background":{"cancellable":true}}, with the kind's name as the
// single member of the outer object.
json::Value execution_json(const ExecutionMode& e) {
  if (e.kind == ExecutionMode::Kind::Immediate) return json::Value("Immediate");
  json::Value body = json::Value::object();
  body["cancellable"] = e.cancellable;
  // A streaming body has the item_schema key even without a schema, then as null. A background
  // body does not get the key at all, because its variant has no such field.
  if (e.kind == ExecutionMode::Kind::Streaming)
    body["item_schema"] = e.item_schema ? *e.item_schema : json::Value(nullptr);
  json::Value v = json::Value::object();
  v[std::string(kExecutionNames[static_cast<size_t>(e.kind)])] = std::move(body);
  return v;
}

// None and Job leave from inside the switch as bare names, and the body made above is dropped.
// Resource and Json fill that body and go on to the wrapping below, so a kind of "page" gives
// {"Resource":{"resource_kind":"page"}}. A new variant with data must break out of the switch to
// be wrapped, and one without data must return.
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

// The choice rests on a flag, not on a kind with a name table. When the flag is set, any code or
// message still in the record is left out.
json::Value availability_json(const Availability& a) {
  if (a.available) return json::Value("Available");
  json::Value body = json::Value::object();
  body["code"] = a.code;
  body["message"] = a.message;
  json::Value v = json::Value::object();
  v["Unavailable"] = std::move(body);
  return v;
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
  // The array is created before the loop so that a contract without tags writes [] and not a
  // missing or null member. The other lists in these writers are set up the same way.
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
  // The opening's own unavailability uses the keys "reason" and "message", while the availability
  // inside its contract uses "code" and "message". The two are written independently, and nothing
  // here checks that they agree.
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

// The app, resource and group are each an object or null, so the same six members are written
// however much of the context is known. Facets stay a list of key and value objects, which keeps
// their order and any repeated keys; one object keyed by facet would lose both.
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

// The id travels as plain text, and the json_read overload for InvocationId turns that text back
// with InvocationId::parse.
json::Value to_json(const InvocationId& id) { return json::Value(id.to_string()); }

json::Value to_json(const ActionOutput& o) {
  json::Value v = json::Value::object();
  v["value"] = o.value;
  v["resources"] = json::Value::array();
  // Each produced resource is an object with the single member "reference", not a bare value,
  // because the reader treats ProducedResource as a record.
  for (const auto& r : o.resources) {
    json::Value rv = json::Value::object();
    rv["reference"] = r.reference;
    v["resources"].push_back(std::move(rv));
  }
  return v;
}

// Writes the id beside the state, as in {"invocation":"...","state":"Waiting"} or
// {"invocation":"...","state":{"Failed":{"code":"...","message":"..."}}}. Only the fields that
// belong to the current kind are written; anything else held in the record is dropped. The name
// comes from kind_name and must equal the one the state readers below declare.
json::Value to_json(const InvocationState& s) {
  json::Value v = json::Value::object();
  v["invocation"] = to_json(s.id);
  json::Value body = json::Value::object();
  std::string name(kind_name(s.kind));
  switch (s.kind) {
    case InvocationState::Kind::Admitted:
    // These two states have no data, so the name is stored as a string and the function returns
    // before the wrapping. Going on would write {"Waiting":{}} or the like, which the reader
    // refuses for a variant without data.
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
    // A cancellation without a reason still has a body, {"Cancelled":{"reason":null}}, since the
    // variant is declared with a field and its bare name would be refused.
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
// Over the record toolkit: each record's table, each enumeration's names, and
// each variant with data read in the shape of its JSON form (a std::variant of
// one struct per variant, in the order of the record's Kind, so that the
// alternative's index is the kind) and then kept in the record's own shape.

// The records that others hold, read by the tables below.
VESK_JSON_RECORD_HOOKS(ActionApp)
VESK_JSON_RECORD_HOOKS(ActionResource)
VESK_JSON_RECORD_HOOKS(ActionGroup)
VESK_JSON_RECORD_HOOKS(ActionFacet)
VESK_JSON_RECORD_HOOKS(Unavailability)
VESK_JSON_RECORD_HOOKS(ContentInput)
VESK_JSON_RECORD_HOOKS(ProducedResource)
VESK_JSON_RECORD_HOOKS(ActionParam)
VESK_JSON_RECORD_HOOKS(ActionContract)
VESK_JSON_RECORD_HOOKS(ActionOutput)

Status json_read(Reader& r, Permission& out) {
  return json::read_unit_enum(r, kNameTexts, "enum Permission", kPermissionNames, out);
}
// The call passes only the name table and the output, so a name's position in the table is all
// that ties it to an enumerator. With "Low" second in kRiskNames, it must stay the second Risk.
Status json_read(Reader& r, Risk& out) { return json::read_unit_enum(r, kNameTexts, "enum Risk", kRiskNames, out); }
Status json_read(Reader& r, RetryPolicy& out) {
  return json::read_unit_enum(r, kNameTexts, "enum RetryPolicy", kRetryNames, out);
}
Status json_read(Reader& r, ParamType& out) {
  return json::read_unit_enum(r, kNameTexts, "enum ParamType", kParamTypeNames, out);
}
// Reads a string first and parses it second, so a value of another JSON type fails in read_string
// and a malformed id fails here with its own message. The output is assigned only after both
// succeed.
Status json_read(Reader& r, InvocationId& out) {
  VESK_ASSIGN_OR_RETURN(std::string text, r.read_string());
  auto id = InvocationId::parse(text);
  // The refused text is quoted in the message, with its control characters escaped so that a line
  // break in the input does not break up the error text.
  if (!id)
    return r.error(fmt::format("invalid value: string \"{}\", expected an invocation id (a UUID)",
                               vesk::text::escape_controls(text)));
  out = *id;
  return vesk::ok();
}

namespace {
namespace confirmation {
// One struct for each policy. They sit in a namespace of their own because the result kinds
// further down also need a struct called None.
struct None {};
struct Confirm {};
struct Phrase {
  std::string phrase;
};
VESK_JSON_UNIT(None, "None")
VESK_JSON_UNIT(Confirm, "Confirm")
VESK_JSON_FIELDS(Phrase, "Phrase", "struct variant ConfirmationPolicy::Phrase", kRecordTexts,
                 VESK_READ_FIELD(Phrase, phrase, Required))
using Form = std::variant<None, Confirm, Phrase>;
}  // namespace confirmation
}  // namespace

// Reads into a local form first, so a failed read returns with the output untouched. After that
// the output is reset and filled, which clears any phrase it held from an earlier policy.
Status json_read(Reader& r, ConfirmationPolicy& out) {
  confirmation::Form form;
  VESK_TRY(json::read_tagged_variant(r, kVariantTexts, "enum ConfirmationPolicy", form));
  out = {};
  // The alternative's index becomes the kind: "Confirm" is the second alternative, so index 1
  // becomes the enumerator with value 1. Reordering either the variant or the enumeration alone
  // would compile and read the wrong policy.
  out.kind = static_cast<ConfirmationPolicy::Kind>(form.index());
  if (auto* phrase = std::get_if<confirmation::Phrase>(&form)) out.phrase = std::move(phrase->phrase);
  return vesk::ok();
}

namespace {
namespace execution {
struct Immediate {};
struct Background {
  bool cancellable = false;
};
// The schema is optional here and declared Default below, so a body with only "cancellable" is
// accepted. The flag is Required in both Background and Streaming.
struct Streaming {
  bool cancellable = false;
  std::optional<json::Value> item_schema;
};
VESK_JSON_UNIT(Immediate, "Immediate")
VESK_JSON_FIELDS(Background, "Background", "struct variant ExecutionMode::Background", kRecordTexts,
                 VESK_READ_FIELD(Background, cancellable, Required))
VESK_JSON_FIELDS(Streaming, "Streaming", "struct variant ExecutionMode::Streaming", kRecordTexts,
                 VESK_READ_FIELD(Streaming, cancellable, Required), VESK_READ_FIELD(Streaming, item_schema, Default))
using Form = std::variant<Immediate, Background, Streaming>;
}  // namespace execution
}  // namespace

// Background and Streaming are separate alternatives but share the record's one cancellable field.
// At most one of the two tests below matches; for Immediate neither does, and the reset values
// stand.
Status json_read(Reader& r, ExecutionMode& out) {
  execution::Form form;
  VESK_TRY(json::read_tagged_variant(r, kVariantTexts, "enum ExecutionMode", form));
  out = {};
  out.kind = static_cast<ExecutionMode::Kind>(form.index());
  if (auto* b = std::get_if<execution::Background>(&form)) out.cancellable = b->cancellable;
  if (auto* s = std::get_if<execution::Streaming>(&form)) {
    out.cancellable = s->cancellable;
    out.item_schema = std::move(s->item_schema);
  }
  return vesk::ok();
}

namespace {
namespace result {
struct None {};
struct Resource {
  std::string resource_kind;
};
struct Job {};
struct Json {
  std::optional<json::Value> schema;
};
VESK_JSON_UNIT(None, "None")
VESK_JSON_FIELDS(Resource, "Resource", "struct variant ResultKind::Resource", kRecordTexts,
                 VESK_READ_FIELD(Resource, resource_kind, Required))
VESK_JSON_UNIT(Job, "Job")
VESK_JSON_FIELDS(Json, "Json", "struct variant ResultKind::Json", kRecordTexts, VESK_READ_FIELD(Json, schema, Default))
using Form = std::variant<None, Resource, Job, Json>;
}  // namespace result
}  // namespace

// Works as for the confirmation policy. Only the field that belongs to the kind read is set, so a
// "Job" leaves both the resource kind and the schema at their defaults.
Status json_read(Reader& r, ResultKind& out) {
  result::Form form;
  VESK_TRY(json::read_tagged_variant(r, kVariantTexts, "enum ResultKind", form));
  out = {};
  out.kind = static_cast<ResultKind::Kind>(form.index());
  if (auto* k = std::get_if<result::Resource>(&form)) out.resource_kind = std::move(k->resource_kind);
  if (auto* j = std::get_if<result::Json>(&form)) out.schema = std::move(j->schema);
  return vesk::ok();
}

namespace {
namespace availability {
struct Available {};
struct Unavailable {
  std::string code;
  std::string message;
};
VESK_JSON_UNIT(Available, "Available")
VESK_JSON_FIELDS(Unavailable, "Unavailable", "struct variant Availability::Unavailable", kRecordTexts,
                 VESK_READ_FIELD(Unavailable, code, Required), VESK_READ_FIELD(Unavailable, message, Required))
using Form = std::variant<Available, Unavailable>;
}  // namespace availability
}  // namespace

// No index is turned into a kind here, since the record holds a flag. Reading "Available" sets
// nothing after the reset, so it relies on a default Availability being available; changing that
// default would change what "Available" is read as.
Status json_read(Reader& r, Availability& out) {
  availability::Form form;
  VESK_TRY(json::read_tagged_variant(r, kVariantTexts, "enum Availability", form));
  out = {};
  if (auto* u = std::get_if<availability::Unavailable>(&form))
    out = Availability::unavailable(std::move(u->code), std::move(u->message));
  return vesk::ok();
}

namespace {
namespace state {
struct Admitted {};
// Both fields are declared Default, so {"Running":{}} is accepted, but the bare name "Running" is
// not, because the variant has fields.
struct Running {
  json::Value progress;
  std::string message;
};
struct Waiting {};
// The output member is Required, yet the fields of ActionOutput itself are both Default, so
// {"Completed":{"output":{}}} is a complete state.
struct Completed {
  ActionOutput output;
};
struct Failed {
  std::string code;
  std::string message;
};
struct Cancelled {
  std::optional<std::string> reason;
};
VESK_JSON_UNIT(Admitted, "Admitted")
VESK_JSON_FIELDS(Running, "Running", "struct variant InvocationState::Running", kRecordTexts,
                 VESK_READ_FIELD(Running, progress, Default), VESK_READ_FIELD(Running, message, Default))
VESK_JSON_UNIT(Waiting, "Waiting")
VESK_JSON_FIELDS(Completed, "Completed", "struct variant InvocationState::Completed", kRecordTexts,
                 VESK_READ_FIELD(Completed, output, Required))
VESK_JSON_FIELDS(Failed, "Failed", "struct variant InvocationState::Failed", kRecordTexts,
                 VESK_READ_FIELD(Failed, code, Required), VESK_READ_FIELD(Failed, message, Required))
VESK_JSON_FIELDS(Cancelled, "Cancelled", "struct variant InvocationState::Cancelled", kRecordTexts,
                 VESK_READ_FIELD(Cancelled, reason, Default))
// The "state" member, and the record it sits in.
struct Form {
  // The order must follow InvocationState::Kind, because read_json casts this index to the kind.
  // Failed, the fifth alternative, has index 4.
  std::variant<Admitted, Running, Waiting, Completed, Failed, Cancelled> v;
};
// Gives the wrapped variant an overload of its own, through which the field table of Message can
// read "state" like any other field.
Status json_read(Reader& r, Form& out) {
  return json::read_tagged_variant(r, kVariantTexts, "enum InvocationState", out.v);
}
// Mirrors the JSON, where the state is nested beside the id, while InvocationState keeps the kind
// and the data of all states flat in one record. Errors still call it "struct InvocationState", so
// callers do not meet this helper's name.
struct Message {
  InvocationId invocation;
  Form state;
};
VESK_JSON_FIELDS(Message, "InvocationState", "struct InvocationState", kRecordTexts,
                 VESK_READ_FIELD(Message, invocation, Required), VESK_READ_FIELD(Message, state, Required))
}  // namespace state
}  // namespace

// In the tables that follow, Required fields must be present and Default ones may be left out:
// {"name":"x","type":"text"} is enough for a parameter, and an opening needs only its two ids and
// its contract. Making a field Required, or adding a new one that way, would refuse data written
// without it.
VESK_JSON_FIELDS(ActionApp, "ActionApp", "struct ActionApp", kRecordTexts, VESK_READ_FIELD(ActionApp, id, Required),
                 VESK_READ_FIELD(ActionApp, label, Required))
VESK_JSON_FIELDS(ActionResource, "ActionResource", "struct ActionResource", kRecordTexts,
                 VESK_READ_FIELD(ActionResource, id, Required), VESK_READ_FIELD(ActionResource, kind, Required),
                 VESK_READ_FIELD(ActionResource, label, Required))
VESK_JSON_FIELDS(ActionGroup, "ActionGroup", "struct ActionGroup", kRecordTexts,
                 VESK_READ_FIELD(ActionGroup, id, Required), VESK_READ_FIELD(ActionGroup, kind, Required),
                 VESK_READ_FIELD(ActionGroup, label, Required))
VESK_JSON_FIELDS(ActionFacet, "ActionFacet", "struct ActionFacet", kRecordTexts,
                 VESK_READ_FIELD(ActionFacet, key, Required), VESK_READ_FIELD(ActionFacet, value, Required))
VESK_JSON_FIELDS(Unavailability, "Unavailability", "struct Unavailability", kRecordTexts,
                 VESK_READ_FIELD(Unavailability, reason, Required), VESK_READ_FIELD(Unavailability, message, Required))
VESK_JSON_FIELDS(ContentInput, "ContentInput", "struct ContentInput", kRecordTexts,
                 VESK_READ_FIELD(ContentInput, description, Required), VESK_READ_FIELD(ContentInput, kind, Required),
                 VESK_READ_FIELD(ContentInput, consumes, Required))
VESK_JSON_FIELDS(ProducedResource, "ProducedResource", "struct ProducedResource", kRecordTexts,
                 VESK_READ_FIELD(ProducedResource, reference, Required))
VESK_JSON_FIELDS(ActionContract, "ActionContract", "struct ActionContract", kRecordTexts,
                 VESK_READ_FIELD(ActionContract, permission, Required), VESK_READ_FIELD(ActionContract, risk, Required),
                 VESK_READ_FIELD(ActionContract, confirmation, Required),
                 VESK_READ_FIELD(ActionContract, retry, Required),
                 VESK_READ_FIELD(ActionContract, reversible, Required),
                 VESK_READ_FIELD(ActionContract, execution, Required),
                 VESK_READ_FIELD(ActionContract, result, Required), VESK_READ_FIELD(ActionContract, tags, Default),
                 VESK_READ_FIELD(ActionContract, availability, Default))
VESK_JSON_FIELDS(ActionParam, "ActionParam", "struct ActionParam", kRecordTexts,
                 VESK_READ_FIELD(ActionParam, name, Required), VESK_READ_FIELD(ActionParam, description, Default),
                 VESK_READ_FIELD(ActionParam, type, Required), VESK_READ_FIELD(ActionParam, required, Default),
                 VESK_READ_FIELD(ActionParam, choices, Default), VESK_READ_FIELD(ActionParam, constraints, Default))
VESK_JSON_FIELDS(
    ActionOpening, "ActionOpening", "struct ActionOpening", kRecordTexts,
    VESK_READ_FIELD(ActionOpening, resource_id, Required), VESK_READ_FIELD(ActionOpening, action_id, Required),
    VESK_READ_FIELD(ActionOpening, resource_kind, Default), VESK_READ_FIELD(ActionOpening, resource_label, Default),
    VESK_READ_FIELD(ActionOpening, action_label, Default), VESK_READ_FIELD(ActionOpening, unavailable, Default),
    VESK_READ_FIELD(ActionOpening, contract, Required), VESK_READ_FIELD(ActionOpening, params, Default),
    VESK_READ_FIELD(ActionOpening, description, Default), VESK_READ_FIELD(ActionOpening, content_input, Default))
VESK_JSON_FIELDS(ActionContext, "ActionContext", "struct ActionContext", kRecordTexts,
                 VESK_READ_FIELD(ActionContext, action_label, Default), VESK_READ_FIELD(ActionContext, app, Default),
                 VESK_READ_FIELD(ActionContext, resource, Default), VESK_READ_FIELD(ActionContext, purpose, Default),
                 VESK_READ_FIELD(ActionContext, group, Default), VESK_READ_FIELD(ActionContext, facets, Default))
VESK_JSON_FIELDS(ActionOutput, "ActionOutput", "struct ActionOutput", kRecordTexts,
                 VESK_READ_FIELD(ActionOutput, value, Default), VESK_READ_FIELD(ActionOutput, resources, Default))
VESK_JSON_FIELDS(ActionHostError, "ActionHostError", "struct ActionHostError", kRecordTexts,
                 VESK_READ_FIELD(ActionHostError, code, Default), VESK_READ_FIELD(ActionHostError, message, Default))

Status json_read(Reader& r, ActionApp& out) { return json::read_record(r, out); }
// These overloads serve records that sit inside other records, as a field or as a list element.
// They do not reset the output first, so a Default field missing from the input keeps what was
// there; the read_json functions below start from a fresh outer value for that reason.
Status json_read(Reader& r, ActionResource& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ActionGroup& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ActionFacet& out) { return json::read_record(r, out); }
Status json_read(Reader& r, Unavailability& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ContentInput& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ProducedResource& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ActionParam& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ActionContract& out) { return json::read_record(r, out); }
Status json_read(Reader& r, ActionOutput& out) { return json::read_record(r, out); }

// Each reads into a fresh value, so what `out` held before plays no part.
Status read_json(Reader& r, ActionContract& out) {
  // The reset comes before the read, so after an error the previous contract is gone. This differs
  // from the variant readers above, which leave the output alone when they fail.
  out = {};
  return json::read_record(r, out);
}
Status read_json(Reader& r, ActionParam& out) {
  out = {};
  return json::read_record(r, out);
}
Status read_json(Reader& r, ActionOpening& out) {
  out = {};
  return json::read_record(r, out);
}
Status read_json(Reader& r, ActionContext& out) {
  out = {};
  return json::read_record(r, out);
}
// Needs no reset, because the id is replaced as a whole on success and left alone on failure.
Status read_json(Reader& r, InvocationId& out) { return json_read(r, out); }
Status read_json(Reader& r, ActionOutput& out) {
  out = {};
  return json::read_record(r, out);
}
// Reads the nested form into a local message and then flattens it into the record. The output is
// reset only once the read has succeeded, so a failure leaves the earlier state in place, and a
// success keeps nothing of it.
Status read_json(Reader& r, InvocationState& out) {
  state::Message m;
  VESK_TRY(json::read_record(r, m));
  out = {};
  out.id = m.invocation;
  out.kind = static_cast<InvocationState::Kind>(m.state.v.index());
  // Moves the data of the alternative that was read into the flat record. Admitted and Waiting
  // match no branch and leave the defaults. Running and Failed both store into the same message
  // field, so the kind must be checked to know which one a message belongs to. A new state with
  // data needs a branch here, or its fields would be read and then lost without an error.
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, state::Running>) {
          out.progress = std::move(s.progress);
          out.message = std::move(s.message);
        } else if constexpr (std::is_same_v<S, state::Completed>) {
          out.output = std::move(s.output);
        } else if constexpr (std::is_same_v<S, state::Failed>) {
          out.code = std::move(s.code);
          out.message = std::move(s.message);
        } else if constexpr (std::is_same_v<S, state::Cancelled>) {
          out.reason = std::move(s.reason);
        }
      },
      m.state.v);
  return vesk::ok();
}
// Both fields are Default, so an empty object is accepted and gives an error record with its
// default code and message.
Status read_json(Reader& r, ActionHostError& out) {
  out = {};
  return json::read_record(r, out);
}

}  // namespace vesk_actions
