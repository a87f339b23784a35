#pragma once
// The action framework's data: what an action promises (its contract), what it
// takes (its parameters), how it is offered (an opening), who asks for it and
// why (the action context), and how a brokered invocation goes (its id, its
// states and its output). Every value here has a debug form and a JSON form;
// the JSON forms are written down in docs/actions-formats.md and are what the
// broker wire embeds.
//
// JSON conventions: records are objects with members in declaration order (the
// reader also takes the array form, fields by position); a unit variant is its
// name as a string ("Write", "Immediate"); a variant with fields is an object
// whose only member is the variant name and whose value is the object of its
// fields ({"Phrase": {"phrase": "delete it"}}). Readers skip unknown members and
// refuse duplicate ones (the record toolkit, runtime/base/json_record.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/uuid.hpp"

namespace vesk_actions {

using vesk::Error;
using vesk::Result;
using vesk::Status;
namespace json = vesk::json;

// The resource kind of produced content that a following step may consume.
inline constexpr std::string_view kContentKind = "vesk.content";
// The payload kind an argument decoder gives instead of its action's own kind
// when the arguments are unusable; the payload is the UTF-8 sentence saying why.
inline constexpr std::string_view kInvalidArgumentsKind = "vesk.invalid_arguments";

// ---------------------------------------------------------------------------
// Contract

// What a subject must be allowed to do to perform the action. The permission
// check compares levels: None and Read 0, Comment 1, Write 2, Invite 3, Admin 4.
enum class Permission : uint8_t { None, Read, Comment, Write, Invite, Admin };
enum class Risk : uint8_t { None, Low, Destructive, Privileged, Sensitive };
enum class RetryPolicy : uint8_t { Idempotent, RetryWithInvocationId, AtMostOnce };

uint8_t permission_level(Permission p);  // 0, 0, 1, 2, 3, 4

struct ConfirmationPolicy {
  enum class Kind : uint8_t { None, Confirm, Phrase };
  Kind kind = Kind::None;
  std::string phrase;  // Phrase only

  static ConfirmationPolicy none() { return {}; }
  static ConfirmationPolicy confirm() { return {Kind::Confirm, {}}; }
  static ConfirmationPolicy with_phrase(std::string phrase) { return {Kind::Phrase, std::move(phrase)}; }
  bool needs_confirmation() const { return kind != Kind::None; }
  bool operator==(const ConfirmationPolicy&) const = default;
};

struct ExecutionMode {
  enum class Kind : uint8_t { Immediate, Background, Streaming };
  Kind kind = Kind::Immediate;
  bool cancellable = false;                // Background, Streaming
  std::optional<json::Value> item_schema;  // Streaming

  static ExecutionMode immediate() { return {}; }
  static ExecutionMode background(bool cancellable) { return {Kind::Background, cancellable, {}}; }
  static ExecutionMode streaming(bool cancellable, std::optional<json::Value> item_schema = {}) {
    return {Kind::Streaming, cancellable, std::move(item_schema)};
  }
  bool operator==(const ExecutionMode&) const = default;
};

struct ResultKind {
  enum class Kind : uint8_t { None, Resource, Job, Json };
  Kind kind = Kind::None;
  std::string resource_kind;          // Resource
  std::optional<json::Value> schema;  // Json

  static ResultKind none() { return {}; }
  static ResultKind resource(std::string resource_kind) { return {Kind::Resource, std::move(resource_kind), {}}; }
  static ResultKind job() { return {Kind::Job, {}, {}}; }
  static ResultKind json_value(std::optional<json::Value> schema = {}) { return {Kind::Json, {}, std::move(schema)}; }
  bool operator==(const ResultKind&) const = default;
};

// Available, or unavailable with a machine code and a sentence for people.
struct Availability {
  bool available = true;
  std::string code;
  std::string message;

  static Availability yes() { return {}; }
  static Availability unavailable(std::string code, std::string message) {
    return {false, std::move(code), std::move(message)};
  }
  bool operator==(const Availability&) const = default;
};

struct ActionContract {
  Permission permission = Permission::Write;
  Risk risk = Risk::Low;
  ConfirmationPolicy confirmation;
  RetryPolicy retry = RetryPolicy::AtMostOnce;
  bool reversible = false;
  ExecutionMode execution;
  ResultKind result;
  std::vector<std::string> tags;
  Availability availability;

  bool operator==(const ActionContract&) const = default;
};

// Debug forms, as descriptions print them: "Write", "Low", "AtMostOnce",
// "Phrase { phrase: \"delete it\" }", "Background { cancellable: true }",
// "Streaming { cancellable: false, item_schema: None }",
// "Resource { resource_kind: \"vesk.content\" }", "Json { schema: Some({...}) }"
// (a schema is shown as Some(compact JSON) or None).
std::string debug(Permission p);
std::string debug(Risk r);
std::string debug(RetryPolicy r);
std::string debug(const ConfirmationPolicy& c);
std::string debug(const ExecutionMode& e);
std::string debug(const ResultKind& r);
std::string debug(const Availability& a);  // "Available", "Unavailable { code: .., message: .. }"

// ---------------------------------------------------------------------------
// Parameters

// The value kind of a parameter, by code.
enum class ParamType : uint8_t {
  Text = 0,
  Integer = 1,
  Number = 2,
  Boolean = 3,
  Object = 4,
  Array = 5,
  Resource = 6,
  DateTime = 7,
  Secret = 8,
};
// "text", "integer", "number", "boolean", "object", "array", "resource",
// "datetime", "secret".
std::string_view param_type_name(ParamType t);
std::optional<ParamType> param_type_from_name(std::string_view name);
std::optional<ParamType> param_type_from_code(uint64_t code);

// One named argument of an action. `constraints` is a JSON Schema that the
// value must also satisfy (the subset ActionArgs::bind_json checks is listed in
// docs/actions-formats.md); descriptions print it as compact JSON.
struct ActionParam {
  std::string name;
  std::string description;
  ParamType type = ParamType::Text;
  bool required = false;
  std::vector<std::string> choices;  // allowed values, when not empty
  std::optional<json::Value> constraints;

  ActionParam() = default;
  ActionParam(std::string name, std::string description, ParamType type, bool required)
      : name(std::move(name)), description(std::move(description)), type(type), required(required) {}
  static ActionParam text(std::string name, std::string description, bool required) {
    return {std::move(name), std::move(description), ParamType::Text, required};
  }

  ActionParam& with_schema(json::Value schema) & {
    constraints = std::move(schema);
    return *this;
  }
  ActionParam&& with_schema(json::Value schema) && {
    constraints = std::move(schema);
    return std::move(*this);
  }
  ActionParam& with_choices(std::vector<std::string> c) & {
    choices = std::move(c);
    return *this;
  }
  ActionParam&& with_choices(std::vector<std::string> c) && {
    choices = std::move(c);
    return std::move(*this);
  }

  bool operator==(const ActionParam&) const = default;
};

// ---------------------------------------------------------------------------
// Openings: one performable action as the survey lists it and a catalogue
// entry carries it.

struct Unavailability {
  std::string reason;   // a machine code
  std::string message;  // a sentence for people
  bool operator==(const Unavailability&) const = default;
};

// The action takes what an earlier step produced rather than words.
struct ContentInput {
  std::string description;
  std::string kind;  // the content's resource kind; empty for any
  bool consumes = false;
  bool operator==(const ContentInput&) const = default;
};

struct ActionOpening {
  std::string resource_id;
  std::string action_id;
  std::string resource_kind;
  std::string resource_label;
  std::string action_label;
  std::optional<Unavailability> unavailable;
  ActionContract contract;
  std::vector<ActionParam> params;
  std::optional<std::string> description;  // in the application's own words
  std::optional<ContentInput> content_input;

  bool consumes_content() const { return content_input && content_input->consumes; }
  bool operator==(const ActionOpening&) const = default;
};

// ---------------------------------------------------------------------------
// Action context: who acts, on what, why, and as part of which group.

struct ActionApp {
  std::string id;
  std::string label;
  bool operator==(const ActionApp&) const = default;
};
struct ActionResource {
  std::string id;
  std::string kind;
  std::string label;
  bool operator==(const ActionResource&) const = default;
};
struct ActionGroup {
  std::string id;
  std::string kind;
  std::string label;
  bool operator==(const ActionGroup&) const = default;
};
struct ActionFacet {
  std::string key;
  std::string value;
  bool operator==(const ActionFacet&) const = default;
};

struct ActionContext {
  std::string action_label;
  std::optional<ActionApp> app;
  std::optional<ActionResource> resource;
  std::optional<std::string> purpose;
  std::optional<ActionGroup> group;
  std::vector<ActionFacet> facets;

  ActionContext() = default;
  ActionContext(std::string action_label, ActionResource resource)
      : action_label(std::move(action_label)), resource(std::move(resource)) {}

  ActionContext& with_app(ActionApp a) & {
    app = std::move(a);
    return *this;
  }
  ActionContext&& with_app(ActionApp a) && {
    app = std::move(a);
    return std::move(*this);
  }
  ActionContext& with_purpose(std::optional<std::string> p) & {
    purpose = std::move(p);
    return *this;
  }
  ActionContext&& with_purpose(std::optional<std::string> p) && {
    purpose = std::move(p);
    return std::move(*this);
  }
  ActionContext& with_group(ActionGroup g) & {
    group = std::move(g);
    return *this;
  }
  ActionContext&& with_group(ActionGroup g) && {
    group = std::move(g);
    return std::move(*this);
  }
  // Appends a facet (keys may repeat; order is kept).
  ActionContext& with_facet(std::string key, std::string value) & {
    facets.push_back({std::move(key), std::move(value)});
    return *this;
  }
  ActionContext&& with_facet(std::string key, std::string value) && {
    facets.push_back({std::move(key), std::move(value)});
    return std::move(*this);
  }
  // The first facet with this key.
  const std::string* facet(std::string_view key) const;

  // The commit message of changes made under this context, seen by people as
  // a revision label: "{action label}: {purpose} ({app label}, assigned by
  // {assigned-by facet})", each part left out when absent or blank, "Action"
  // for a blank label; white space runs (line breaks included) become one
  // space and control characters are dropped; at most 200 characters (cut
  // with "…"). Example: "Agent task: turn the bullets into a table (Agent,
  // assigned by Ann)".
  std::string change_message() const;

  bool operator==(const ActionContext&) const = default;
};

namespace context {
// The text unchanged when it holds anything but White_Space; none otherwise.
std::optional<std::string> nonempty(std::string_view text);
}  // namespace context

// ---------------------------------------------------------------------------
// Invocations

// The id of one invocation: 16 random bytes, shown as a hyphenated UUID.
class InvocationId {
 public:
  InvocationId() = default;
  explicit InvocationId(std::array<uint8_t, 16> bytes) : uuid_(bytes) {}
  explicit InvocationId(vesk::Uuid uuid) : uuid_(uuid) {}
  // A fresh random id (what other code calls `InvocationId::new`).
  static InvocationId create() { return InvocationId(vesk::Uuid::new_v4()); }
  // Any text form vesk::Uuid::parse accepts.
  static std::optional<InvocationId> parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return uuid_.bytes(); }
  const vesk::Uuid& uuid() const { return uuid_; }
  std::string to_string() const { return uuid_.to_string(); }  // hyphenated, lower case
  auto operator<=>(const InvocationId&) const = default;

 private:
  vesk::Uuid uuid_;
};

// A resource an action produced, named by its reference text; for produced
// content the reference is "vesk.content:" followed by the content's SHA-256
// in 64 lower-case hex digits (outcome::content_reference).
struct ProducedResource {
  std::string reference;
  bool operator==(const ProducedResource&) const = default;
};

struct ActionOutput {
  json::Value value;  // null when the action gives no value
  std::vector<ProducedResource> resources;

  // "ActionOutput { value: null, resources: [ProducedResource { reference: \"…\" }] }"
  // with the value as compact JSON.
  std::string debug() const;
  bool operator==(const ActionOutput&) const = default;
};

namespace outcome {
inline constexpr std::string_view kContentReferencePrefix = "vesk.content:";
// The hash of a "vesk.content" reference: exactly the prefix and 64 lower-case
// hex digits, nothing around them; none for any other text.
std::optional<std::string> content_hash(std::string_view reference);
// The reference text of content with this hash (the hash is not checked).
std::string content_reference(std::string_view hash);
}  // namespace outcome

// The state of one brokered invocation, as its action host reports it.
struct InvocationState {
  enum class Kind : uint8_t {
    Admitted,   // taken, not started
    Running,    // progress and a message
    Waiting,    // held by the host for something outside it (a person, a resource)
    Completed,  // terminal: the output
    Failed,     // terminal: a code and a message
    Cancelled,  // terminal: an optional reason
  };
  InvocationId id;
  Kind kind = Kind::Admitted;
  json::Value progress;               // Running; null when the host gives none
  std::string message;                // Running, Failed
  ActionOutput output;                // Completed
  std::string code;                   // Failed
  std::optional<std::string> reason;  // Cancelled

  static InvocationState admitted(InvocationId id);
  static InvocationState running(InvocationId id, json::Value progress, std::string message);
  static InvocationState waiting(InvocationId id);
  static InvocationState completed(InvocationId id, ActionOutput output);
  static InvocationState failed(InvocationId id, std::string code, std::string message);
  static InvocationState cancelled(InvocationId id, std::optional<std::string> reason);

  bool is_terminal() const { return kind == Kind::Completed || kind == Kind::Failed || kind == Kind::Cancelled; }
  // "Admitted(<id>)", "Running { id: .., progress: .., message: \"..\" }", ...
  std::string debug() const;
  bool operator==(const InvocationState&) const = default;
};
std::string_view kind_name(InvocationState::Kind k);  // "Admitted", ...

// An action host refused a request or could not take it.
struct ActionHostError {
  std::string code;     // machine code, may be empty
  std::string message;  // for people
  // The message; the code when there is no message; "the action host refused
  // the request" when both are empty.
  std::string display() const;
  bool operator==(const ActionHostError&) const = default;
};

namespace remote {
// The room a provider text names: "workspace:" followed by a hyphenated UUID,
// or the hyphenated UUID alone (hex digits in either case). The nil UUID and
// every other text name no room.
std::optional<vesk::Uuid> workspace_provider_room(std::string_view provider);
}  // namespace remote

// ---------------------------------------------------------------------------
// JSON forms (docs/actions-formats.md). `to_json` gives the value; `read_json`
// reads one value from a reader, for embedding in a larger message; the
// helpers below read a whole text or a value.

json::Value to_json(const ActionContract& c);
json::Value to_json(const ActionParam& p);
json::Value to_json(const ActionOpening& o);
json::Value to_json(const ActionContext& c);
json::Value to_json(const InvocationId& id);  // the hyphenated string
json::Value to_json(const ActionOutput& o);
json::Value to_json(const InvocationState& s);
json::Value to_json(const ActionHostError& e);

Status read_json(json::Reader& r, ActionContract& out);
Status read_json(json::Reader& r, ActionParam& out);
Status read_json(json::Reader& r, ActionOpening& out);
// Every field may be absent ("action_label" empty, "facets" empty, the rest
// none); null reads as none for "app", "resource", "purpose" and "group" and
// is a type error for "action_label" and "facets". ActionApp, ActionResource,
// ActionGroup and ActionFacet have only required fields.
Status read_json(json::Reader& r, ActionContext& out);
Status read_json(json::Reader& r, InvocationId& out);
Status read_json(json::Reader& r, ActionOutput& out);
Status read_json(json::Reader& r, InvocationState& out);
Status read_json(json::Reader& r, ActionHostError& out);

// One whole JSON text: the value, then only white space.
template <class T>
Result<T> parse_json(std::string_view text) {
  json::Reader r(text);
  T out{};
  VESK_TRY(read_json(r, out));
  VESK_TRY(r.finish());
  return out;
}
// A JSON value (written out and read back, so the same rules apply).
template <class T>
Result<T> from_json(const json::Value& value) {
  return parse_json<T>(json::write(value));
}

}  // namespace vesk_actions
