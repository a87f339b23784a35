#pragma once
// Catalogue records: a Resource is one thing a person can point at, with the
// actions (ActionSpec) that may be done to it and its child resources, both in
// insertion order. Applications build a tree of them for every request; the
// door surveys the tree and invokes its actions.
//
// Records are plain structs with public fields, so a catalogue may also adjust
// specs after building them (see Resource::for_each_action); the builder
// methods give the record back for chaining, by reference on an lvalue and by
// value on a temporary:
//
//   Resource doc("word-processor.document", "word_processor.document", "Document");
//   doc.with_action(ActionSpec::fixed("insert-table", "Insert table", payload))
//      .with_child(Resource("word-processor.review", "word_processor.review", "Review"));
//
// Invoking a spec: bind the JSON arguments against `params`
// (ActionArgs::bind_json), then `encode` them: the argument decoder gives the
// EncodedAction, passed through enforce_operation_type when the action spec declares
// an operation type.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/actions/args.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/actions/types.hpp"
#include "runtime/base/out_of_line.hpp"

namespace vesk_actions {

// A shared argument decoder: bound arguments to the payload to run. Copies of
// a spec share one decoder; it may be called any number of times and from any
// thread (it must only read what it captured). A decoder is one allocation
// with its count of owners: the callable, or for a fixed payload its kind and
// bytes.
class ArgDecoder {
 public:
  using Fn = std::function<EncodedAction(const ActionArgs&)>;
  ArgDecoder() = default;
  template <class F, std::enable_if_t<std::is_invocable_r_v<EncodedAction, F&, const ActionArgs&> &&
                                          !std::is_same_v<std::decay_t<F>, ArgDecoder>,
                                      int> = 0>
  ArgDecoder(F f) : impl_(new Callable<F>(std::move(f))) {}
  ArgDecoder(const ArgDecoder& other) noexcept : impl_(other.impl_) {
    if (impl_) impl_->retain();
  }
  ArgDecoder(ArgDecoder&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
  ArgDecoder& operator=(const ArgDecoder& other) noexcept {
    ArgDecoder copy(other);
    std::swap(impl_, copy.impl_);
    return *this;
  }
  ArgDecoder& operator=(ArgDecoder&& other) noexcept {
    ArgDecoder taken(std::move(other));
    std::swap(impl_, taken.impl_);
    return *this;
  }
  ~ArgDecoder() {
    if (impl_) impl_->release();
  }

  // A decoder that gives a copy of `payload` whatever the arguments.
  static ArgDecoder fixed(EncodedAction payload);
  // The same for the payload of this kind whose bytes are `text`.
  static ArgDecoder fixed_text(std::string_view kind, std::string_view text);

  EncodedAction operator()(const ActionArgs& args) const { return impl_->call(args); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  class Impl {
   public:
    virtual EncodedAction call(const ActionArgs& args) const = 0;
    void retain() const noexcept { owners_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
      if (owners_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }

   protected:
    Impl() = default;
    virtual ~Impl() = default;
    // Frees this as it was made.
    virtual void destroy() const noexcept { delete this; }

   private:
    mutable std::atomic<uint32_t> owners_{1};
  };
  template <class F>
  class Callable final : public Impl {
   public:
    explicit Callable(F f) : f_(std::move(f)) {}
    EncodedAction call(const ActionArgs& args) const override { return f_(args); }

   private:
    mutable F f_;
  };
  class FixedPayload;

  explicit ArgDecoder(const Impl* impl) noexcept : impl_(impl) {}

  const Impl* impl_ = nullptr;
};

// A shared content decoder: the hash of the preceding step's content to the
// payload to run.
class ContentDecoder {
 public:
  using Fn = std::function<EncodedAction(std::string_view content_hash)>;
  ContentDecoder() = default;
  template <class F, std::enable_if_t<std::is_invocable_r_v<EncodedAction, F&, std::string_view> &&
                                          !std::is_same_v<std::decay_t<F>, ContentDecoder>,
                                      int> = 0>
  ContentDecoder(F f) : fn_(std::make_shared<const Fn>(std::move(f))) {}

  EncodedAction operator()(std::string_view hash) const { return (*fn_)(hash); }
  explicit operator bool() const { return fn_ != nullptr; }

 private:
  std::shared_ptr<const Fn> fn_;
};

// What an action does, which decides its default contract.
enum class EffectClass : uint8_t {
  DocumentEdit = 0,          // changes the shared document
  ApplicationOperation = 1,  // the application carries it out (files, imports)
  View = 2,                  // only changes what is shown
};

// View: Read, risk None, Idempotent; the others: Write, risk Low, AtMostOnce.
// All: no confirmation, Immediate, result None, not reversible, no tags, available.
ActionContract default_contract(EffectClass effect);

// The argument input of an action that takes words: its prompt, the JSON
// Schema of its arguments object (built from the parameters) and its decoder.
struct ArgumentInput {
  std::string description;
  json::Value schema;
  ArgDecoder decoder;
};

// The content input of an action that consumes what the preceding step
// produced (its "value" argument carries the content's hash).
struct SpecContentInput {
  std::string description;
  std::string name;                              // e.g. "content hash"
  std::string kind = std::string(kContentKind);  // the resource kind it takes
  ContentDecoder decoder;
  bool consumes = true;
};

using vesk::OutOfLine;

struct ActionSpec {
  std::string id;
  std::string label;
  // The input prompt, in the application's words ("Replacement text for ...").
  OutOfLine<std::string> description;
  // A sentence saying what the action does; the survey prefers it to the
  // description as the opening's description.
  OutOfLine<std::string> explanation;
  std::vector<ActionParam> params;
  OutOfLine<ArgumentInput> input;  // resource::derive_input
  ArgDecoder decoder;
  OutOfLine<std::string> operation_type;  // declared payload kind of its operations
  EffectClass effect = EffectClass::DocumentEdit;
  OutOfLine<SpecContentInput> content_input;
  // A short label and a placeholder for a one-line argument field (chat).
  OutOfLine<std::string> input_label;
  OutOfLine<std::string> placeholder;
  ActionContract contract = default_contract(EffectClass::DocumentEdit);
  bool is_destructive = false;

  ActionSpec() = default;
  ActionSpec(std::string id, std::string label) : id(std::move(id)), label(std::move(label)) {}

  // ---- builders ----
  // No parameters; the decoder gives a copy of `payload` on every call.
  static ActionSpec fixed(std::string id, std::string label, EncodedAction payload,
                          EffectClass effect = EffectClass::DocumentEdit);
  // The same for the payload of kind `kind` whose bytes are `text`.
  static ActionSpec fixed_text(std::string id, std::string label, std::string_view kind, std::string_view text,
                               EffectClass effect = EffectClass::DocumentEdit);
  // An action that takes arguments: the decoder (wrapped in
  // enforce_operation_type when a type is declared), its input from
  // derive_input, the default contract of its effect class.
  static ActionSpec with_arguments(std::string id, std::string label, std::string description, EffectClass effect,
                                   std::vector<ActionParam> params, ArgDecoder decoder,
                                   std::optional<std::string> operation_type = std::nullopt);
  // An action that consumes the preceding step's content: one required text
  // parameter "value" (described by `description`) carrying the content hash,
  // handed to `decoder` (absent reads as ""); effect DocumentEdit.
  static ActionSpec with_content(std::string id, std::string label, std::string description, std::string content_name,
                                 ContentDecoder decoder);

#define VESK_SPEC_SETTER(name, param, body) \
  ActionSpec& name(param)& {                \
    body;                                   \
    return *this;                           \
  }                                         \
  ActionSpec&& name(param)&& {              \
    body;                                   \
    return std::move(*this);                \
  }

  // Marks the action destructive and raises a risk of None or Low to
  // Destructive; adds no confirmation. Applying it twice changes nothing more.
  ActionSpec& destructive() & {
    mark_destructive();
    return *this;
  }
  ActionSpec&& destructive() && {
    mark_destructive();
    return std::move(*this);
  }
  VESK_SPEC_SETTER(execution, ExecutionMode mode, contract.execution = std::move(mode))
  VESK_SPEC_SETTER(returns, ResultKind result, contract.result = std::move(result))
  VESK_SPEC_SETTER(with_contract, ActionContract c, contract = std::move(c))
  VESK_SPEC_SETTER(reversible, bool yes, contract.reversible = yes)
  VESK_SPEC_SETTER(with_explanation_str, std::string_view text, explanation = std::string(text))
  VESK_SPEC_SETTER(with_explanation, std::string text, explanation = std::move(text))
  VESK_SPEC_SETTER(with_description, std::string text, description = std::move(text))
  VESK_SPEC_SETTER(with_tags, std::vector<std::string> tags, contract.tags = std::move(tags))
  VESK_SPEC_SETTER(with_availability, Availability a, contract.availability = std::move(a))
  VESK_SPEC_SETTER(with_confirmation, ConfirmationPolicy c, contract.confirmation = std::move(c))
  VESK_SPEC_SETTER(with_effect, EffectClass e, effect = e)
  VESK_SPEC_SETTER(with_params, std::vector<ActionParam> p, params = std::move(p))
  VESK_SPEC_SETTER(with_content_input, SpecContentInput ci, content_input = std::move(ci))
  VESK_SPEC_SETTER(with_operation_type, std::string t, operation_type = std::move(t))
#undef VESK_SPEC_SETTER
  ActionSpec& with_input_label(std::string label_text, std::string placeholder_text) & {
    input_label = std::move(label_text);
    placeholder = std::move(placeholder_text);
    return *this;
  }
  ActionSpec&& with_input_label(std::string label_text, std::string placeholder_text) && {
    input_label = std::move(label_text);
    placeholder = std::move(placeholder_text);
    return std::move(*this);
  }
  // Sets the availability to unavailable with this code and message.
  ActionSpec& unavailable_because(std::string code, std::string message) & {
    contract.availability = Availability::unavailable(std::move(code), std::move(message));
    return *this;
  }
  ActionSpec&& unavailable_because(std::string code, std::string message) && {
    contract.availability = Availability::unavailable(std::move(code), std::move(message));
    return std::move(*this);
  }

  // The payload for these bound arguments: the decoder's answer, passed
  // through enforce_operation_type when an operation type is declared. A spec
  // without a decoder gives an Encode error.
  vesk::Result<EncodedAction, ActionError> encode(const ActionArgs& args) const;

 private:
  void mark_destructive();
};

struct Resource {
  std::string id;
  std::string kind;
  std::string label;
  std::optional<std::string> content_reference;  // content this resource stands for, if any
  std::vector<ActionSpec> actions;
  std::vector<Resource> children;

  Resource() = default;
  Resource(std::string id, std::string kind, std::string label)
      : id(std::move(id)), kind(std::move(kind)), label(std::move(label)) {}

  // Append an action or a child.
  Resource& with_action(ActionSpec spec) & {
    actions.push_back(std::move(spec));
    return *this;
  }
  Resource&& with_action(ActionSpec spec) && {
    actions.push_back(std::move(spec));
    return std::move(*this);
  }
  Resource& with_child(Resource child) & {
    children.push_back(std::move(child));
    return *this;
  }
  Resource&& with_child(Resource child) && {
    children.push_back(std::move(child));
    return std::move(*this);
  }

  // The first action with this id, among this resource's own actions.
  const ActionSpec* action(std::string_view action_id) const;
  // This resource or the first descendant with this id, depth first.
  const Resource* find(std::string_view resource_id) const;
  Resource* find(std::string_view resource_id);

  // Calls fn(Resource&, ActionSpec&) for every action of this resource and of
  // all resources below it, in survey order.
  template <class F>
  void for_each_action(F&& fn) {
    for (auto& a : actions) fn(*this, a);
    for (auto& c : children) c.for_each_action(fn);
  }
};

// The first resource with this id in a list of trees, depth first.
const Resource* find_resource(std::span<const Resource> resources, std::string_view resource_id);

namespace resource {

// The argument input of an action that takes words: its prompt, the JSON
// Schema of the arguments object ("type": "object", "properties" by
// parameter, "required", "additionalProperties": false) and the decoder.
ArgumentInput derive_input(std::span<const ActionParam> params, ArgDecoder decoder, std::string description);

// `encoded` unchanged when its kind is `declared_type` or the invalid-arguments
// kind; otherwise the invalid-arguments payload "the action gave a `{kind}`
// payload where `{declared}` was declared", so a mistyped payload never runs.
EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view declared_type);

}  // namespace resource

}  // namespace vesk_actions
