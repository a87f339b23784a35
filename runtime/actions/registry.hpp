#pragma once
// Encoded actions, the errors of decoding and applying them, the decoded
// action's interface, and the registry of decoders by payload kind.
//
// An application adapter registers one decoder for its payload kind
// ("word-processor.action", "photos.action", "chat.action"); the door looks a
// payload's kind up here, decodes it and applies the decoded DocumentAction
// inside the caller's open transaction.

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/actions/types.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_actions {

// An action encoded for transport: its payload kind and its payload bytes
// (compact JSON for actions and operations; a UTF-8 sentence for
// "vesk.invalid_arguments").
struct EncodedAction {
  std::string kind;
  std::vector<uint8_t> payload;

  static EncodedAction from_text(std::string kind, std::string_view text) {
    return {std::move(kind), std::vector<uint8_t>(text.begin(), text.end())};
  }
  // The invalid-arguments payload carrying `sentence`.
  static EncodedAction invalid_arguments(std::string_view sentence) {
    return from_text(std::string(kInvalidArgumentsKind), sentence);
  }
  std::string payload_text() const { return std::string(payload.begin(), payload.end()); }
  bool operator==(const EncodedAction&) const = default;
};

// The action framework's error. Debug forms (they appear inside "apply {}: {}"
// error texts, so they are stable):
//   Engine("<engine error>")
//   UnknownType("<payload kind>")
//   Decode { kind: "<payload kind>", cause: "<reader error>" }
//   Encode("<cause>")
//   Refused("<sentence>")
// Display forms (shown to people after "I couldn't do that - "):
//   Engine       "the document engine failed: <engine error>"
//   UnknownType  "nothing here can apply a `<kind>` payload"
//   Decode       "the `<kind>` payload could not be read: <cause>"
//   Encode       "the action could not be encoded: <cause>"
//   Refused      the sentence itself
class ActionError {
 public:
  enum class Kind : uint8_t { Engine, UnknownType, Decode, Encode, Refused };

  ActionError() = default;
  static ActionError engine(vesk::Error error);
  static ActionError unknown_type(std::string payload_kind);
  static ActionError decode(std::string payload_kind, std::string cause);
  static ActionError encode(std::string cause);
  static ActionError refused(std::string sentence);

  Kind kind() const { return kind_; }
  // UnknownType and Decode: the payload kind; empty otherwise.
  const std::string& payload_kind() const { return payload_kind_; }
  // Engine: the error's display; Decode and Encode: the cause; Refused: the sentence.
  const std::string& message() const { return message_; }
  // Engine: the engine's error with its chain.
  const vesk::Error& engine_error() const { return engine_; }

  std::string debug() const;
  std::string display() const;
  bool operator==(const ActionError&) const = default;

 private:
  Kind kind_ = Kind::Refused;
  std::string payload_kind_;
  std::string message_;
  vesk::Error engine_;
};

using ActionStatus = vesk::Result<void, ActionError>;

// An engine status as an ActionStatus (Engine on failure).
inline ActionStatus from_engine(vesk::Status s) {
  if (s) return {};
  return ActionError::engine(std::move(s).error());
}

// Engine write errors inside an apply, the one rule for every application:
// refusals are decided before the first write, so what the engine may still
// refuse afterwards (an object gone or of another kind, an index past the
// end, no open transaction) is never the input's fault, and it is never
// reported as a success either. A failure the engine reports passes on as
// ActionError::engine; the door then rolls the whole transaction back, so
// nothing half-written is kept. A step that finds nothing to write (its
// target missing, its value already stored) is no failure and writes nothing.
// Photos and the chat write through the engine itself and pass every failure
// on. The word processor writes through the rich-text model (qdoc::DocMut),
// whose errors do not tell "no such block" or "past the end" from an engine
// failure, and its edit phase must succeed once its check has passed: there a
// write that makes what the rest of the change hangs on (a new block, cell,
// comment, reply or picture) passes its failure on, and a write of one value
// into a target the check has read goes through pass_over.
//
// Such a write of one value: the rule above passes its failure over.
template <class T>
inline void pass_over(const vesk::Result<T>&) {}

// Inside a function returning an ActionStatus or Result<T, ActionError>: run an
// engine call and return its error as ActionError::engine.
#define VESK_ACTION_TRY(expr)                                                                  \
  do {                                                                                         \
    auto&& VESK_TRY_NAME_(__LINE__) = (expr);                                                  \
    if (!VESK_TRY_NAME_(__LINE__))                                                             \
      return ::vesk_actions::ActionError::engine(std::move(VESK_TRY_NAME_(__LINE__)).error()); \
  } while (0)

// A decoded action, the same interface for every application.
class DocumentAction {
 public:
  virtual ~DocumentAction() = default;
  // The action's debug form, for logs and errors.
  virtual std::string debug_text() const = 0;
  // Writes the action into the document's open transaction; never commits.
  // A refusal should leave nothing written; the door rolls back either way.
  virtual ActionStatus apply(crdt::Document& doc) = 0;
  // Whether the action closes the transaction itself. Every action of this
  // program answers no; the door refuses one that says yes, since it could
  // neither stamp nor roll back such a change.
  virtual bool commits_itself() const = 0;
};

using DecodedAction = std::unique_ptr<DocumentAction>;

// An application's action held as a DocumentAction: the three operations are
// the action's own, so every adapter boxes its decoded actions alike.
template <class A>
concept BoxableAction = requires(const A& a, crdt::Document& doc) {
  { a.debug_text() } -> std::convertible_to<std::string>;
  { a.apply(doc) } -> std::same_as<ActionStatus>;
  { a.query_flag() } -> std::same_as<bool>;
};

template <BoxableAction A>
class BoxedAction final : public DocumentAction {
 public:
  explicit BoxedAction(A action) : action_(std::move(action)) {}
  std::string debug_text() const override { return action_.debug_text(); }
  ActionStatus apply(crdt::Document& doc) override { return action_.apply(doc); }
  bool commits_itself() const override { return action_.query_flag(); }

 private:
  A action_;
};

template <BoxableAction A>
DecodedAction boxed(A action) {
  return std::make_unique<BoxedAction<A>>(std::move(action));
}

// An application's action judged against a live reading of the document it
// is applied to (what the application keeps of it from one reading to the
// next), which the caller owns and keeps for as long as the decoded action
// lives: its apply is the action's apply(doc, reading).
template <class A, class Reading>
class WithReading {
 public:
  WithReading(A action, Reading& reading) : action_(std::move(action)), reading_(&reading) {}
  std::string debug_text() const { return action_.debug_text(); }
  ActionStatus apply(crdt::Document& doc) const { return action_.apply(doc, *reading_); }
  bool query_flag() const { return action_.query_flag(); }

 private:
  A action_;
  Reading* reading_;
};

template <class A, class Reading>
DecodedAction boxed_with(A action, Reading& reading) {
  return boxed(WithReading<A, Reading>(std::move(action), reading));
}
using ActionDecoder = std::function<vesk::Result<DecodedAction, ActionError>(std::span<const uint8_t> payload)>;

// The decoder an adapter registers under `kind`: `read` reads the payload as
// its action (a vesk::Result of it), which is boxed, with `reading` when one
// is given (boxed_with). A read that fails with an ActionError gives it; one
// that fails with any other error gives the ActionError Decode carrying
// `kind` and that error's display.
template <class Read, class... Reading>
auto action_decoder(std::string kind, Read read, Reading&... reading) {
  static_assert(sizeof...(Reading) <= 1, "an action is judged against one reading at most");
  return [kind = std::move(kind), read = std::move(read),
          &reading...](std::span<const uint8_t> payload) -> vesk::Result<DecodedAction, ActionError> {
    auto action = read(payload);
    if (!action) {
      if constexpr (std::is_same_v<typename decltype(action)::error_type, ActionError>)
        return std::move(action).error();
      else return ActionError::decode(kind, action.error().display());
    }
    if constexpr (sizeof...(Reading) == 0) return boxed(std::move(*action));
    else return boxed_with(std::move(*action), reading...);
  };
}

class ActionRegistry {
 public:
  ActionRegistry() = default;
  // An empty registry (what other code calls `ActionRegistry::new`).
  static ActionRegistry create() { return {}; }

  // Registers the decoder of a payload kind; one registered before under the
  // same kind is replaced and dropped.
  void insert(std::string kind, ActionDecoder decoder);
  bool contains(std::string_view kind) const;
  const ActionDecoder* find(std::string_view kind) const;
  size_t size() const { return decoders_.size(); }
  std::vector<std::string> kinds() const;  // byte order

  // UnknownType when no decoder is registered for the kind; the decoder's own
  // result otherwise (a decoder giving no action counts as a Decode error).
  vesk::Result<DecodedAction, ActionError> decode(const EncodedAction& encoded) const;

 private:
  std::map<std::string, ActionDecoder, std::less<>> decoders_;
};

}  // namespace vesk_actions
