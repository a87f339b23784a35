/*
 * Gives the action data its text forms and builds or checks the small values around it: parameter
 * types, the change message, content references, invocation states and provider rooms. The debug
 * functions nest, so an invocation state prints its output through ActionOutput::debug, and
 * schemas go through one helper. Lookups and parsers answer none for input they do not accept,
 * while the enum switches end in a fixed fallback for a value outside the enum.
 */
#include "runtime/actions/types.hpp"

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk_actions {

namespace {

// An absent schema and a JSON null schema stay distinct: the first gives "None", the second
// "Some(null)".
std::string debug_schema(const std::optional<json::Value>& schema) {
  return schema ? "Some(" + json::write(*schema) + ")" : "None";
}

// Upper case is refused, so a content hash has a single accepted spelling.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// White space runs become one space, other control characters go, and the
// result is trimmed: a commit message stays one readable line.
std::string one_line(std::string_view s) {
  std::string out;
  bool pending_space = false;
  // There is no increment here because next_char moves i past the character it decodes.
  for (size_t i = 0; i < s.size();) {
    char32_t c = vesk::text::next_char(s, i);
    // This test must come before the control test: a line break or tab is both, and dropping it as
    // a control character would join the words on either side.
    if (vesk::text::is_white_space(c)) {
      // The space is only remembered, and is written when a later character is kept. Leading space
      // is lost because out is still empty, trailing space because nothing follows: "  a \n b "
      // becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    // A dropped character leaves pending_space as it was, so a space seen before it still
    // separates the words.
    if (vesk::text::is_control(c) || c == 0x2028 || c == 0x2029) continue;
    if (pending_space) out += ' ';
    pending_space = false;
    vesk::text::append_char(out, c);
  }
  return out;
}

}  // namespace

// Levels are spelled out because they differ from the enum's own numbers: Comment is enumerator 2
// but level 1, since None and Read share level 0. A value outside the enum gets the top level, 4.
uint8_t permission_level(Permission p) {
  switch (p) {
    case Permission::None:
    case Permission::Read: return 0;
    case Permission::Comment: return 1;
    case Permission::Write: return 2;
    case Permission::Invite: return 3;
    case Permission::Admin: return 4;
  }
  return 4;
}

std::string debug(Permission p) {
  switch (p) {
    case Permission::None: return "None";
    case Permission::Read: return "Read";
    case Permission::Comment: return "Comment";
    case Permission::Write: return "Write";
    case Permission::Invite: return "Invite";
    case Permission::Admin: return "Admin";
  }
  return "None";
}

std::string debug(Risk r) {
  switch (r) {
    case Risk::None: return "None";
    case Risk::Low: return "Low";
    case Risk::Destructive: return "Destructive";
    case Risk::Privileged: return "Privileged";
    case Risk::Sensitive: return "Sensitive";
  }
  return "None";
}

std::string debug(RetryPolicy r) {
  switch (r) {
    case RetryPolicy::Idempotent: return "Idempotent";
    case RetryPolicy::RetryWithInvocationId: return "RetryWithInvocationId";
    case RetryPolicy::AtMostOnce: return "AtMostOnce";
  }
  return "AtMostOnce";
}

// The phrase is quoted and escaped through debug_quote.
std::string debug(const ConfirmationPolicy& c) {
  switch (c.kind) {
    case ConfirmationPolicy::Kind::None: return "None";
    case ConfirmationPolicy::Kind::Confirm: return "Confirm";
    case ConfirmationPolicy::Kind::Phrase: return "Phrase { phrase: " + vesk::text::debug_quote(c.phrase) + " }";
  }
  return "None";
}

std::string debug(const ExecutionMode& e) {
  switch (e.kind) {
    case ExecutionMode::Kind::Immediate: return "Immediate";
    // Doubled braces are fmt's escape for literal ones; the bool prints as true or false.
    case ExecutionMode::Kind::Background: return fmt::format("Background {{ cancellable: {} }}", e.cancellable);
    case ExecutionMode::Kind::Streaming:
      return fmt::format("Streaming {{ cancellable: {}, item_schema: {} }}", e.cancellable,
                         debug_schema(e.item_schema));
  }
  return "Immediate";
}

std::string debug(const ResultKind& r) {
  switch (r.kind) {
    case ResultKind::Kind::None: return "None";
    case ResultKind::Kind::Resource:
      return "Resource { resource_kind: " + vesk::text::debug_quote(r.resource_kind) + " }";
    case ResultKind::Kind::Job: return "Job";
    case ResultKind::Kind::Json: return "Json { schema: " + debug_schema(r.schema) + " }";
  }
  return "None";
}

std::string debug(const Availability& a) {
  if (a.available) return "Available";
  return "Unavailable { code: " + vesk::text::debug_quote(a.code) + ", message: " + vesk::text::debug_quote(a.message) +
         " }";
}

std::string_view param_type_name(ParamType t) {
  switch (t) {
    case ParamType::Text: return "text";
    case ParamType::Integer: return "integer";
    case ParamType::Number: return "number";
    case ParamType::Boolean: return "boolean";
    case ParamType::Object: return "object";
    case ParamType::Array: return "array";
    case ParamType::Resource: return "resource";
    case ParamType::DateTime: return "datetime";
    case ParamType::Secret: return "secret";
  }
  return "text";
}

std::optional<ParamType> param_type_from_code(uint64_t code) {
  // The range is checked on the full 64-bit code before the cast to a one-byte enum; otherwise 256
  // would wrap to 0 and read as Text. The bound 8 is the last enumerator, and param_type_from_name
  // repeats it, so a new type must raise both.
  if (code > 8) return std::nullopt;
  return static_cast<ParamType>(code);
}

// Searches the names param_type_name gives, so both directions share one table. The match is
// exact, including case.
std::optional<ParamType> param_type_from_name(std::string_view name) {
  for (uint8_t c = 0; c <= 8; ++c) {
    auto t = static_cast<ParamType>(c);
    if (param_type_name(t) == name) return t;
  }
  return std::nullopt;
}

// ---- context ----

const std::string* ActionContext::facet(std::string_view key) const {
  // The pointer refers into facets, so it is valid only until that vector changes or the context
  // goes away.
  for (const auto& f : facets)
    if (f.key == key) return &f.value;
  return nullptr;
}

// Each part passes through one_line before it is tested, so a part made only of white space or
// control characters counts as absent. A label "Agent\ntask" with a blank purpose and the app
// "Agent" gives "Agent task (Agent)".
std::string ActionContext::change_message() const {
  std::string head = one_line(action_label);
  if (head.empty()) head = "Action";
  std::string msg = head;
  if (purpose) {
    std::string p = one_line(*purpose);
    if (!p.empty()) msg += ": " + p;
  }
  // The names are collected first so that the brackets and commas appear only when there is
  // something to put in them.
  std::vector<std::string> who;
  if (app) {
    std::string a = one_line(app->label);
    if (!a.empty()) who.push_back(std::move(a));
  }
  if (const std::string* by = facet("assigned-by")) {
    std::string b = one_line(*by);
    if (!b.empty()) who.push_back("assigned by " + b);
  }
  if (!who.empty()) {
    msg += " (";
    for (size_t i = 0; i < who.size(); ++i) {
      if (i) msg += ", ";
      msg += who[i];
    }
    msg += ")";
  }
  constexpr size_t kMaxChars = 200;
  // The limit counts characters, not bytes. A message of exactly 200 stays whole; one of 201 keeps
  // its first 199 and gains the ellipsis, making 200 again.
  if (vesk::text::char_count(msg) > kMaxChars) {
    msg = std::string(vesk::text::char_slice(msg, 0, kMaxChars - 1)) + "\u2026";
  }
  return msg;
}

namespace context {
std::optional<std::string> nonempty(std::string_view text) {
  // Trimming serves only the test; the text returned keeps its outer white space, so " a " comes
  // back as " a ".
  if (vesk::text::trim(text).empty()) return std::nullopt;
  return std::string(text);
}
}  // namespace context

// ---- invocations ----

std::optional<InvocationId> InvocationId::parse(std::string_view text) {
  auto u = vesk::Uuid::parse(text);
  if (!u) return std::nullopt;
  return InvocationId(*u);
}

std::string ActionOutput::debug() const {
  std::string out = "ActionOutput { value: " + json::write(value) + ", resources: [";
  for (size_t i = 0; i < resources.size(); ++i) {
    if (i) out += ", ";
    out += "ProducedResource { reference: " + vesk::text::debug_quote(resources[i].reference) + " }";
  }
  out += "] }";
  return out;
}

namespace outcome {
std::optional<std::string> content_hash(std::string_view reference) {
  // The exact length is settled first: 13 for the prefix plus 64 digits makes 77. Both substr
  // calls below are therefore in range, and trailing text is refused here.
  if (reference.size() != kContentReferencePrefix.size() + 64) return std::nullopt;
  if (reference.substr(0, kContentReferencePrefix.size()) != kContentReferencePrefix) return std::nullopt;
  std::string_view hash = reference.substr(kContentReferencePrefix.size());
  for (char c : hash)
    if (!is_lower_hex(c)) return std::nullopt;
  return std::string(hash);
}

// content_hash gives the hash back only if it was 64 lower-case hex digits.
std::string content_reference(std::string_view hash) {
  return std::string(kContentReferencePrefix) + std::string(hash);
}
}  // namespace outcome

// This and the factories below set the kind and just the fields that belong to it. The rest keep
// their defaults, which matters because the defaulted equality compares every field, whatever the
// kind.
InvocationState InvocationState::admitted(InvocationId id) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Admitted;
  return s;
}
InvocationState InvocationState::running(InvocationId id, json::Value progress, std::string message) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Running;
  s.progress = std::move(progress);
  s.message = std::move(message);
  return s;
}
InvocationState InvocationState::waiting(InvocationId id) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Waiting;
  return s;
}
InvocationState InvocationState::completed(InvocationId id, ActionOutput output) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Completed;
  s.output = std::move(output);
  return s;
}
InvocationState InvocationState::failed(InvocationId id, std::string code, std::string message) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Failed;
  s.code = std::move(code);
  s.message = std::move(message);
  return s;
}
InvocationState InvocationState::cancelled(InvocationId id, std::optional<std::string> reason) {
  InvocationState s;
  s.id = id;
  s.kind = Kind::Cancelled;
  s.reason = std::move(reason);
  return s;
}

std::string_view kind_name(InvocationState::Kind k) {
  switch (k) {
    case InvocationState::Kind::Admitted: return "Admitted";
    case InvocationState::Kind::Running: return "Running";
    case InvocationState::Kind::Waiting: return "Waiting";
    case InvocationState::Kind::Completed: return "Completed";
    case InvocationState::Kind::Failed: return "Failed";
    case InvocationState::Kind::Cancelled: return "Cancelled";
  }
  return "Admitted";
}

std::string InvocationState::debug() const {
  std::string id_text = id.to_string();
  switch (kind) {
    case Kind::Admitted:
    // These two kinds carry nothing but the id, so they share the short form.
    case Kind::Waiting: return fmt::format("{}({})", kind_name(kind), id_text);
    case Kind::Running:
      return fmt::format("Running {{ id: {}, progress: {}, message: {} }}", id_text, json::write(progress),
                         vesk::text::debug_quote(message));
    case Kind::Completed: return fmt::format("Completed {{ id: {}, output: {} }}", id_text, output.debug());
    case Kind::Failed:
      return fmt::format("Failed {{ id: {}, code: {}, message: {} }}", id_text, vesk::text::debug_quote(code),
                         vesk::text::debug_quote(message));
    case Kind::Cancelled:
      return fmt::format("Cancelled {{ id: {}, reason: {} }}", id_text, vesk::text::debug_optional(reason));
  }
  return "";
}

// The result is never empty, since each text is returned only when it holds something and the last
// is fixed.
std::string ActionHostError::display() const {
  if (!message.empty()) return message;
  if (!code.empty()) return code;
  return "the action host refused the request";
}

namespace remote {
std::optional<vesk::Uuid> workspace_provider_room(std::string_view provider) {
  constexpr std::string_view kPrefix = "workspace:";
  // The prefix is removed only when the whole length is 46, that is 10 plus 36. Any other text of
  // that length stays as it is and fails the length test below.
  if (provider.size() == kPrefix.size() + 36 && provider.substr(0, kPrefix.size()) == kPrefix)
    provider.remove_prefix(kPrefix.size());
  // Only the hyphenated form: a provider text is an address, not free input.
  if (provider.size() != 36) return std::nullopt;
  auto u = vesk::Uuid::parse(provider);
  // The nil UUID parses well, so it needs its own test to name no room.
  if (!u || u->is_nil()) return std::nullopt;
  return u;
}
}  // namespace remote

}  // namespace vesk_actions
