#pragma once
// Arguments bound for one invocation, and the check that binds them.
//
// ActionArgs::bind_json checks a JSON object against an action's parameters
// (required parameters present, each value of its parameter's type, among its
// choices, within its JSON Schema constraints, no member the action does not
// declare) and gives the bound arguments or an ArgError whose text is shown to
// people and to the model. The texts are listed in docs/actions-formats.md
// ("Argument errors"); they never repeat a given value, so a secret stays out
// of replies and logs.
//
// The readers (text, number, boolean, array, ...) give nothing for a missing or
// mistyped value; argument decoders treat nothing as absent.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/types.hpp"

namespace vesk_actions {

// Why arguments do not bind: one short sentence, e.g.
// "missing required argument `text`".
struct ArgError {
  std::string message;
  const std::string& display() const { return message; }
  std::string debug() const;  // ArgError("...")
  bool operator==(const ArgError&) const = default;
};

class ActionArgs {
 public:
  ActionArgs() = default;

  // `args` must be a JSON object (null counts as the empty object). Members
  // that are null count as absent. The first failure is reported: an unknown
  // member first, then the parameters in declaration order.
  static Result<ActionArgs, ArgError> bind_json(std::span<const ActionParam> params, const json::Value& args);
  // Arguments taken as they are, without a check (tests, fixed payloads).
  static ActionArgs unchecked(json::Value object);

  // A string value.
  std::optional<std::string> text(std::string_view name) const;
  // Any number, integers included, as a double.
  std::optional<double> number(std::string_view name) const;
  // An integral number that fits 64 bits signed.
  std::optional<int64_t> integer(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  // The elements of an array value.
  std::optional<std::vector<json::Value>> array(std::string_view name) const;
  // Any value, or nullptr.
  const json::Value* value(std::string_view name) const;
  bool has(std::string_view name) const { return value(name) != nullptr; }
  // The bound arguments as one object, members in the order given.
  const json::Value& values() const { return values_; }

 private:
  static Result<ActionArgs, ArgError> bind_object(std::span<const ActionParam> params, const json::Value& args);
  json::Value values_ = json::Value::object();
};

}  // namespace vesk_actions
