/*
 * Turns the action framework's values into JSON text for the wire and back, and raw bytes into an
 * invocation id. Writers chain the framework's to_json with the JSON writer; readers share one
 * template, so no field of a value is named here.
 */
#include "runtime/collab/action_values.hpp"

#include <cstring>

namespace vesk_collab {

namespace {

// T appears in no argument, so callers must name it. A parse failure is passed on with `what` as
// context, such as "read the action output", to tell which text was bad.
template <class T>
vesk::Result<T> read_text(std::string_view text, std::string_view what) {
  auto v = vesk_actions::parse_json<T>(text);
  if (!v) return std::move(v).error().context("read the " + std::string(what));
  return std::move(v).value();
}

}  // namespace

vesk::Result<InvocationId> invocation_from_bytes(std::span<const uint8_t> bytes) {
  // Must come before the copy, which reads 16 bytes whatever the span holds. An empty span is
  // refused too, not read as a nil id.
  if (bytes.size() != 16) return vesk::Error("an invocation id has 16 bytes, not " + std::to_string(bytes.size()));
  std::array<uint8_t, 16> raw{};
  std::memcpy(raw.data(), bytes.data(), 16);
  return InvocationId(raw);
}

std::string to_json_text(const ActionOpening& v) { return vesk::json::write(vesk_actions::to_json(v)); }
std::string to_json_text(const ActionContext& v) { return vesk::json::write(vesk_actions::to_json(v)); }
std::string to_json_text(const ActionOutput& v) { return vesk::json::write(vesk_actions::to_json(v)); }
std::string to_json_text(const InvocationState& v) { return vesk::json::write(vesk_actions::to_json(v)); }
std::string to_json_text(const ActionHostError& v) { return vesk::json::write(vesk_actions::to_json(v)); }

vesk::Result<ActionOpening> opening_from_json_text(std::string_view t) {
  return read_text<ActionOpening>(t, "action opening");
}
vesk::Result<ActionContext> context_from_json_text(std::string_view t) {
  return read_text<ActionContext>(t, "action context");
}
vesk::Result<ActionOutput> output_from_json_text(std::string_view t) {
  return read_text<ActionOutput>(t, "action output");
}
vesk::Result<InvocationState> state_from_json_text(std::string_view t) {
  return read_text<InvocationState>(t, "invocation state");
}
vesk::Result<ActionHostError> host_error_from_json_text(std::string_view t) {
  return read_text<ActionHostError>(t, "action host error");
}

}  // namespace vesk_collab
