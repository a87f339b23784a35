/*
 * Builds action specs, turns their bound arguments into payloads, and searches resource trees. A
 * spec's builder pairs a decoder with the contract its effect class implies; encode later runs
 * that decoder and checks the payload's kind against the declared operation type. Bad arguments
 * travel as an ordinary payload of the invalid-arguments kind, so an ActionError from encode means
 * the spec has no decoder. Searches return pointers into the tree's own vectors, which adding
 * actions or children may invalidate.
 */
#include "runtime/actions/resource.hpp"

#include <fmt/format.h>

#include <cstring>
#include <new>

namespace vesk_actions {

// The kind and the bytes follow the record in its own allocation.
class ArgDecoder::FixedPayload final : public ArgDecoder::Impl {
 public:
  // Lays out the record, then the kind, then the text, with no terminators, so the stored sizes
  // alone mark the boundary. For "chat.action" and 20 bytes of text it allocates 31 bytes past the
  // record, with the text starting at offset 11. The owner count starts at one, and the ArgDecoder
  // that takes the pointer holds that share.
  static const Impl* make(std::string_view kind, std::string_view text) {
    void* at = ::operator new(sizeof(FixedPayload) + kind.size() + text.size());
    auto* p = new (at) FixedPayload(kind.size(), text.size());
    char* chars = p->chars();
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!kind.empty()) std::memcpy(chars, kind.data(), kind.size());
    if (!text.empty()) std::memcpy(chars + kind.size(), text.data(), text.size());
    return p;
  }

  EncodedAction call(const ActionArgs&) const override {
    const char* chars = text_begin();
    const auto* bytes = reinterpret_cast<const uint8_t*>(chars + kind_size_);
    return EncodedAction{std::string(chars, kind_size_), std::vector<uint8_t>(bytes, bytes + text_size_)};
  }

 private:
  FixedPayload(size_t kind_size, size_t text_size) : kind_size_(kind_size), text_size_(text_size) {}
  ~FixedPayload() override = default;
  char* chars() { return reinterpret_cast<char*>(this + 1); }
  const char* text_begin() const { return reinterpret_cast<const char*>(this + 1); }
  // Replaces the inherited delete, which does not match raw storage larger than the object: the
  // destructor runs by hand, then the whole block is freed.
  void destroy() const noexcept override {
    auto* self = const_cast<FixedPayload*>(this);
    self->~FixedPayload();
    ::operator delete(static_cast<void*>(self));
  }

  size_t kind_size_;
  size_t text_size_;
};

ArgDecoder ArgDecoder::fixed(EncodedAction payload) {
  const auto* bytes = reinterpret_cast<const char*>(payload.payload.data());
  return fixed_text(payload.kind, std::string_view(bytes, payload.payload.size()));
}

ArgDecoder ArgDecoder::fixed_text(std::string_view kind, std::string_view text) {
  return ArgDecoder(FixedPayload::make(kind, text));
}

ActionContract default_contract(EffectClass effect) {
  ActionContract c;
  if (effect == EffectClass::View) {
    c.permission = Permission::Read;
    c.risk = Risk::None;
    c.retry = RetryPolicy::Idempotent;
  } else {
    c.permission = Permission::Write;
    c.risk = Risk::Low;
    c.retry = RetryPolicy::AtMostOnce;
  }
  return c;
}

ActionSpec ActionSpec::fixed(std::string id, std::string label, EncodedAction payload, EffectClass effect) {
  ActionSpec s(std::move(id), std::move(label));
  s.decoder = ArgDecoder::fixed(std::move(payload));
  s.effect = effect;
  s.contract = default_contract(effect);
  return s;
}

ActionSpec ActionSpec::fixed_text(std::string id, std::string label, std::string_view kind, std::string_view text,
                                  EffectClass effect) {
  ActionSpec s(std::move(id), std::move(label));
  s.decoder = ArgDecoder::fixed_text(kind, text);
  s.effect = effect;
  s.contract = default_contract(effect);
  return s;
}

ActionSpec ActionSpec::with_arguments(std::string id, std::string label, std::string description, EffectClass effect,
                                      std::vector<ActionParam> params, ArgDecoder decoder,
                                      std::optional<std::string> operation_type) {
  ActionSpec s(std::move(id), std::move(label));
  if (operation_type) {
    // The type is copied into the closure because operation_type itself is moved into the spec
    // further down.
    decoder = ArgDecoder([inner = std::move(decoder), type = *operation_type](const ActionArgs& args) {
      // The wrapper is never null, so encode's own check cannot notice a missing inner decoder; it
      // has to be caught here before the call.
      if (!inner) return EncodedAction::invalid_arguments("the action has no argument decoder");
      return resource::enforce_operation_type(inner(args), type);
    });
  }
  // Must come before the moves below, which empty params, decoder and description. The input's
  // decoder shares one callable with the spec's, so both enforce the declared type.
  s.input = resource::derive_input(params, decoder, description);
  s.description = std::move(description);
  s.params = std::move(params);
  s.decoder = std::move(decoder);
  s.operation_type = std::move(operation_type);
  s.effect = effect;
  s.contract = default_contract(effect);
  return s;
}

ActionSpec ActionSpec::with_content(std::string id, std::string label, std::string description,
                                    std::string content_name, ContentDecoder content) {
  ActionSpec s(std::move(id), std::move(label));
  s.params = {ActionParam::text("value", description, true)};
  // Captures a copy because content is moved into content_input below; both copies share one
  // function.
  s.decoder = ArgDecoder([content](const ActionArgs& args) {
    std::string hash = args.text("value").value_or("");
    if (!content) return EncodedAction::invalid_arguments("the action has no content decoder");
    return content(hash);
  });
  s.description = description;
  s.content_input = SpecContentInput{std::move(description), std::move(content_name), std::string(kContentKind),
                                     std::move(content), true};
  s.effect = EffectClass::DocumentEdit;
  s.contract = default_contract(EffectClass::DocumentEdit);
  return s;
}

// A risk other than None or Low stands. A later with_contract overwrites the raised risk but
// leaves is_destructive set, so it belongs before this call.
void ActionSpec::mark_destructive() {
  is_destructive = true;
  if (contract.risk == Risk::None || contract.risk == Risk::Low) contract.risk = Risk::Destructive;
}

vesk::Result<EncodedAction, ActionError> ActionSpec::encode(const ActionArgs& args) const {
  if (!decoder) return ActionError::encode(fmt::format("action `{}` has no argument decoder", id));
  EncodedAction e = decoder(args);
  // Covers a type set after building, as with_operation_type does. Payloads already checked by the
  // with_arguments wrapper pass through unchanged a second time.
  if (operation_type) e = resource::enforce_operation_type(std::move(e), *operation_type);
  return e;
}

const ActionSpec* Resource::action(std::string_view action_id) const {
  for (const auto& a : actions)
    if (a.id == action_id) return &a;
  return nullptr;
}

const Resource* Resource::find(std::string_view resource_id) const {
  if (id == resource_id) return this;
  for (const auto& c : children)
    if (const Resource* r = c.find(resource_id)) return r;
  return nullptr;
}

Resource* Resource::find(std::string_view resource_id) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting const away is sound because this object was reached as non-const.
  return const_cast<Resource*>(std::as_const(*this).find(resource_id));
}

const Resource* find_resource(std::span<const Resource> resources, std::string_view resource_id) {
  for (const auto& r : resources)
    if (const Resource* found = r.find(resource_id)) return found;
  return nullptr;
}

namespace resource {

ArgumentInput derive_input(std::span<const ActionParam> params, ArgDecoder decoder, std::string description) {
  json::Value props = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& p : params) {
    // Starts from the parameter's own constraints, so a type, description or enum given there wins
    // over the derived one.
    json::Value prop = p.constraints && p.constraints->is_object() ? *p.constraints : json::Value::object();
    static constexpr const char* kJsonTypes[] = {"string", "integer", "number", "boolean", "object",
                                                 "array",  "string",  "string", "string"};
    // The parameter type's numeric value indexes the table, so the entries must keep that enum's
    // order: 1 gives "integer", 5 gives "array". A value above 8 would read past the end.
    if (!prop.contains("type")) prop["type"] = kJsonTypes[static_cast<size_t>(p.type)];
    if (!p.description.empty() && !prop.contains("description")) prop["description"] = p.description;
    // An empty enum would accept no value at all, so it is left out when there are no choices.
    if (!p.choices.empty() && !prop.contains("enum")) {
      json::Value e = json::Value::array();
      for (const auto& c : p.choices) e.push_back(c);
      prop["enum"] = std::move(e);
    }
    props[p.name] = std::move(prop);
    if (p.required) required.push_back(p.name);
  }
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return ArgumentInput{std::move(description), std::move(schema), std::move(decoder)};
}

EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view declared_type) {
  // Letting the invalid-arguments kind through keeps the decoder's own sentence. With
  // "photos.action" declared, a "chat.action" payload is replaced by a sentence naming both kinds.
  if (encoded.kind == declared_type || encoded.kind == kInvalidArgumentsKind) return encoded;
  return EncodedAction::invalid_arguments(
      fmt::format("the action gave a `{}` payload where `{}` was declared", encoded.kind, declared_type));
}

}  // namespace resource

}  // namespace vesk_actions
