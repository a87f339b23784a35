// The JSON form and the debug text of PhotosAction and of the two edits that
// only its batch variant carries, and the payload entry points over them.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "apps/photos/action.hpp"
#include "apps/photos/json_fields.hpp"

namespace photos {

namespace detail {

constexpr std::string_view kFieldEditNames[] = {"Keep", "Clear", "Set"};
constexpr Carries kFieldEditCarries[] = {Carries::Nothing, Carries::Nothing, Carries::Value};
constexpr std::string_view kLabelListEditNames[] = {"Keep", "Clear", "Set", "Add", "Remove"};
constexpr Carries kLabelListEditCarries[] = {Carries::Nothing, Carries::Nothing, Carries::Value, Carries::Value,
                                             Carries::Value};

template <class T>
struct Codec<FieldEdit<T>> {
  using Edit = FieldEdit<T>;
  static Status read(Reader& r, Edit& out) {
    T value{};
    VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, "enum FieldEdit", kFieldEditNames, kFieldEditCarries,
                                              [&](size_t) { return Codec<T>::read(r, value); }));
    if (i == 0)
      out = Edit::keep();
    else if (i == 1)
      out = Edit::clear();
    else
      out = Edit::set(std::move(value));
    return vesk::ok();
  }
  static void write(std::string& out, const Edit& e) {
    if (const T* value = e.set_value()) {
      begin_tagged(out, "Set");
      Codec<T>::write(out, *value);
      out += '}';
      return;
    }
    vesk::json::append_string(out, kFieldEditNames[e.v.index()]);
  }
  static void show(std::string& out, const Edit& e) {
    out += kFieldEditNames[e.v.index()];
    if (const T* value = e.set_value()) {
      out += '(';
      Codec<T>::show(out, *value);
      out += ')';
    }
  }
};

// The labels a Set, Add or Remove carries; none for Keep and Clear.
const std::vector<std::string>* carried_labels(const LabelListEdit& e) {
  return std::visit(
      [](const auto& x) -> const std::vector<std::string>* {
        if constexpr (requires { x.labels; })
          return &x.labels;
        else
          return nullptr;
      },
      e.v);
}

template <>
struct Codec<LabelListEdit> {
  static Status read(Reader& r, LabelListEdit& out) {
    std::vector<std::string> labels;
    VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, "enum LabelListEdit", kLabelListEditNames, kLabelListEditCarries,
                                              [&](size_t) { return Codec<std::vector<std::string>>::read(r, labels); }));
    switch (i) {
      case 0: out = LabelListEdit::keep(); break;
      case 1: out = LabelListEdit::clear(); break;
      case 2: out = LabelListEdit::set(std::move(labels)); break;
      case 3: out = LabelListEdit::add(std::move(labels)); break;
      default: out = LabelListEdit::remove(std::move(labels)); break;
    }
    return vesk::ok();
  }
  static void write(std::string& out, const LabelListEdit& e) {
    std::string_view name = kLabelListEditNames[e.v.index()];
    if (const auto* labels = carried_labels(e)) {
      begin_tagged(out, name);
      Codec<std::vector<std::string>>::write(out, *labels);
      out += '}';
      return;
    }
    vesk::json::append_string(out, name);
  }
  static void show(std::string& out, const LabelListEdit& e) {
    out += kLabelListEditNames[e.v.index()];
    if (const auto* labels = carried_labels(e)) {
      out += '(';
      Codec<std::vector<std::string>>::show(out, *labels);
      out += ')';
    }
  }
};

using A = PhotosAction;

#define PHOTOS_VARIANT(V, ...) \
  PHOTOS_RECORD(A::V, #V, "struct variant PhotosAction::" #V, TrailingCharacters, __VA_ARGS__)

PHOTOS_VARIANT(SetEdits, PHOTOS_FIELD(A::SetEdits, crop, Required), PHOTOS_FIELD(A::SetEdits, rotate_quarters, Required))
PHOTOS_VARIANT(ImportPhoto, PHOTOS_FIELD(A::ImportPhoto, photo, Required))
PHOTOS_VARIANT(RefreshImportedMetadata, PHOTOS_FIELD(A::RefreshImportedMetadata, photo_id, Required),
               PHOTOS_FIELD(A::RefreshImportedMetadata, captured_at, Optional),
               PHOTOS_FIELD(A::RefreshImportedMetadata, location, Optional))
PHOTOS_VARIANT(SelectPhoto, PHOTOS_FIELD(A::SelectPhoto, photo_id, Required))
PHOTOS_VARIANT(RemovePhoto, PHOTOS_FIELD(A::RemovePhoto, photo_id, Required))
PHOTOS_VARIANT(SetFavorite, PHOTOS_FIELD(A::SetFavorite, photo_id, Required),
               PHOTOS_FIELD(A::SetFavorite, favorite, Required))
PHOTOS_VARIANT(SetFavorites, PHOTOS_FIELD(A::SetFavorites, photo_ids, Required),
               PHOTOS_FIELD(A::SetFavorites, favorite, Required))
PHOTOS_VARIANT(SetMetadata, PHOTOS_FIELD(A::SetMetadata, photo_id, Required),
               PHOTOS_FIELD(A::SetMetadata, folder, Optional), PHOTOS_FIELD(A::SetMetadata, people, Required),
               PHOTOS_FIELD(A::SetMetadata, tags, Required), PHOTOS_FIELD(A::SetMetadata, captured_at, Optional))
PHOTOS_VARIANT(SetMetadataBatch, PHOTOS_FIELD(A::SetMetadataBatch, photo_ids, Required),
               PHOTOS_FIELD(A::SetMetadataBatch, folder, Required), PHOTOS_FIELD(A::SetMetadataBatch, people, Required),
               PHOTOS_FIELD(A::SetMetadataBatch, tags, Required),
               PHOTOS_FIELD(A::SetMetadataBatch, captured_at, Required),
               PHOTOS_FIELD(A::SetMetadataBatch, location, Required))
PHOTOS_VARIANT(SetPersonMembership, PHOTOS_FIELD(A::SetPersonMembership, person, Required),
               PHOTOS_FIELD(A::SetPersonMembership, photo_ids, Required))
PHOTOS_VARIANT(RenamePerson, PHOTOS_FIELD(A::RenamePerson, from, Required), PHOTOS_FIELD(A::RenamePerson, to, Required))
PHOTOS_VARIANT(RemovePerson, PHOTOS_FIELD(A::RemovePerson, person, Required))
PHOTOS_VARIANT(SetImageAnalysis, PHOTOS_FIELD(A::SetImageAnalysis, photo_id, Required),
               PHOTOS_FIELD(A::SetImageAnalysis, analysis, Optional))
PHOTOS_VARIANT(MergeImageAnalysis, PHOTOS_FIELD(A::MergeImageAnalysis, photo_id, Required),
               PHOTOS_FIELD(A::MergeImageAnalysis, analysis, Required))
PHOTOS_VARIANT(SetPhotoLocation, PHOTOS_FIELD(A::SetPhotoLocation, photo_id, Required),
               PHOTOS_FIELD(A::SetPhotoLocation, location, Required))
PHOTOS_VARIANT(ClearPhotoLocation, PHOTOS_FIELD(A::ClearPhotoLocation, photo_id, Required))
PHOTOS_VARIANT(CreateAlbum, PHOTOS_FIELD(A::CreateAlbum, id, Required), PHOTOS_FIELD(A::CreateAlbum, name, Required))
PHOTOS_VARIANT(RenameAlbum, PHOTOS_FIELD(A::RenameAlbum, id, Required), PHOTOS_FIELD(A::RenameAlbum, name, Required))
PHOTOS_VARIANT(RemoveAlbum, PHOTOS_FIELD(A::RemoveAlbum, id, Required))
PHOTOS_VARIANT(SetAlbumMembership, PHOTOS_FIELD(A::SetAlbumMembership, album_id, Required),
               PHOTOS_FIELD(A::SetAlbumMembership, photo_ids, Required))
PHOTOS_VARIANT(SaveAlbum, PHOTOS_FIELD(A::SaveAlbum, id, Required), PHOTOS_FIELD(A::SaveAlbum, name, Required),
               PHOTOS_FIELD(A::SaveAlbum, photo_ids, Required), PHOTOS_FIELD(A::SaveAlbum, create, Required))

#undef PHOTOS_VARIANT

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  return {Fields<std::variant_alternative_t<I, A::Variant>>::name...};
}
constexpr auto kVariantNames = variant_names(std::make_index_sequence<A::kVariantCount>{});

using ReadVariant = Status (*)(Reader&, A&);

template <size_t I>
Status read_variant(Reader& r, A& out) {
  std::variant_alternative_t<I, A::Variant> s{};
  VESK_TRY(read_fields(r, s));
  out.v = std::move(s);
  return vesk::ok();
}

template <size_t... I>
constexpr std::array<ReadVariant, sizeof...(I)> variant_readers(std::index_sequence<I...>) {
  return {&read_variant<I>...};
}
constexpr auto kVariantReaders = variant_readers(std::make_index_sequence<A::kVariantCount>{});

// {"Variant":content}, and nothing else in the object.
Result<A> read_action(Reader& r) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    for (auto known : kVariantNames)
      if (known == name)
        return r.error(fmt::format("invalid type: unit variant, expected struct variant PhotosAction::{}", name));
    return unknown_variant(r, name, kVariantNames);
  }
  if (t != Token::Object) return r.invalid_type("enum PhotosAction");
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error("invalid type: empty map, expected enum PhotosAction");
  size_t i = 0;
  while (i < kVariantNames.size() && kVariantNames[i] != *key) ++i;
  if (i == kVariantNames.size()) return unknown_variant(r, *key, kVariantNames);
  A action;
  VESK_TRY(kVariantReaders[i](r, action));
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return r.error("expected `}` after the variant's value");
  return action;
}

}  // namespace detail

std::span<const std::string_view> photos_action_variant_names() { return detail::kVariantNames; }

std::string_view PhotosAction::name() const { return detail::kVariantNames[v.index()]; }

void PhotosAction::serialize_into(std::string& out) const {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        detail::begin_tagged(out, detail::Fields<S>::name);
        detail::write_fields(out, s);
        out += '}';
      },
      v);
}

std::string PhotosAction::serialize() const {
  std::string out;
  serialize_into(out);
  return out;
}

vesk::Result<PhotosAction> PhotosAction::deserialize(std::string_view text) {
  detail::Reader r(text);
  VESK_ASSIGN_OR_RETURN(PhotosAction action, detail::read_action(r));
  VESK_TRY(r.finish());
  return action;
}

vesk::Result<PhotosAction> PhotosAction::deserialize(std::span<const uint8_t> bytes) {
  return deserialize(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string PhotosAction::debug_text() const {
  std::string out;
  std::visit([&](const auto& s) { detail::show_fields(out, s); }, v);
  return out;
}

vesk::Result<PhotosAction, vesk_actions::ActionError> read_photos_action_payload(std::string_view kind,
                                                                                 std::span<const uint8_t> payload) {
  auto action = PhotosAction::deserialize(payload);
  if (!action) return vesk_actions::ActionError::decode(std::string(kind), action.error().display());
  return std::move(*action);
}

vesk::Result<vesk_actions::EncodedAction, vesk_actions::ActionError> encode_photos_action(
    std::string_view kind, const PhotosAction& action) {
  return vesk_actions::EncodedAction::from_text(std::string(kind), action.serialize());
}

vesk_actions::EncodedAction photos_action_to_encoded(const PhotosAction& action) {
  auto encoded = encode_photos_action(kActionPayloadKind, action);
  if (!encoded) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kAlwaysSerializable.size()), kAlwaysSerializable.data());
    std::abort();
  }
  return std::move(*encoded);
}

}  // namespace photos
