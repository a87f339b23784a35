#pragma once
// Records, enumerations and tagged variants over the pull reader and the
// compact writer of json.hpp, for the adapters' JSON forms and debug text.
//
// Contract:
// - Every value type has a Codec<T>: read from the reader, write compact
//   JSON, show its debug text. The scalars, std::vector and std::optional are
//   given here (a list is an array, null is not an empty list; null is an
//   optional's "absent"; an unsigned integer takes no sign, "-0" included).
//   Any other type is served by three functions found beside it by
//   argument-dependent lookup: json_read(Reader&, T&), json_write(std::string&,
//   const T&) and json_show(std::string&, const T&).
// - A record is described once, by a constexpr json_record(Tag<S>) beside
//   the type (VESK_JSON_FIELDS), giving its shown name, the name its errors
//   use, its error texts (RecordTexts) and its fields in declaration order.
//   It is read from an object (members in any order, unknown members skipped,
//   a field given twice refused by the reader) or from an array (fields by
//   position); it is written as an object in declaration order and shown as
//   `Name { field: value, … }`. A record starts default-constructed, which is
//   every field's default.
// - The error texts where the adapters' forms differ are the record's
//   RecordTexts: which count a short array reports, how a long array is
//   refused, whether a missing field names its record. Enumerations take
//   theirs as EnumTexts.
// No JSON value tree is built on either side, so a large payload is never
// held twice.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"

namespace vesk::json {

template <class T>
struct Tag {};

// Debug text of a float: the shortest exact form ("2.0", "0.1"), "NaN", "inf",
// "-inf".
std::string debug_f64(double v);
void append_i64(std::string& out, int64_t v);

// ---- values ----

template <class T>
struct Codec {
  static Status read(Reader& r, T& out) { return json_read(r, out); }
  static void write(std::string& out, const T& v) { json_write(out, v); }
  static void show(std::string& out, const T& v) { json_show(out, v); }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_string());
    return ok();
  }
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
  static void show(std::string& out, const std::string& v);
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_bool());
    return ok();
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static void show(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class U, uint64_t Max, const char* Name>
struct UnsignedCodec {
  static Status read(Reader& r, U& out) {
    VESK_ASSIGN_OR_RETURN(uint64_t v, r.read_uint_in(Max, Name));
    out = static_cast<U>(v);
    return ok();
  }
  static void write(std::string& out, U v) { append_u64(out, v); }
  static void show(std::string& out, U v) { append_u64(out, v); }
};
inline constexpr char kU8Name[] = "u8";
inline constexpr char kU32Name[] = "u32";
inline constexpr char kU64Name[] = "u64";
template <>
struct Codec<uint8_t> : UnsignedCodec<uint8_t, UINT8_MAX, kU8Name> {};
template <>
struct Codec<uint32_t> : UnsignedCodec<uint32_t, UINT32_MAX, kU32Name> {};
template <>
struct Codec<uint64_t> : UnsignedCodec<uint64_t, UINT64_MAX, kU64Name> {};

template <>
struct Codec<int64_t> {
  static Status read(Reader& r, int64_t& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_i64());
    return ok();
  }
  static void write(std::string& out, int64_t v) { append_i64(out, v); }
  static void show(std::string& out, int64_t v) { append_i64(out, v); }
};

// Any JSON number, an integer included; null is not a number.
template <>
struct Codec<double> {
  static Status read(Reader& r, double& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_f64());
    return ok();
  }
  static void write(std::string& out, double v) { append_f64(out, v); }
  static void show(std::string& out, double v) { out += debug_f64(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(Reader& r, std::vector<T>& out) {
    VESK_TRY(r.begin_array());
    out.clear();
    while (true) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) return ok();
      T item{};
      VESK_TRY(Codec<T>::read(r, item));
      out.push_back(std::move(item));
    }
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static void show(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::show(out, v[i]);
    }
    out += ']';
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Reader& r, std::optional<T>& out) {
    VESK_ASSIGN_OR_RETURN(Token t, r.peek());
    if (t == Token::Null) {
      out.reset();
      return r.read_null();
    }
    T value{};
    VESK_TRY(Codec<T>::read(r, value));
    out = std::move(value);
    return ok();
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v);
    else out += "null";
  }
  static void show(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<T>::show(out, *v);
    out += ')';
  }
};

// One whole value of a text: the value, then only white space.
template <class T>
Result<T> read_whole(std::string_view text, size_t max_depth = kMaxDepth) {
  Reader r(text, max_depth);
  T value{};
  VESK_TRY(Codec<T>::read(r, value));
  VESK_TRY(r.finish());
  return value;
}
template <class T>
std::string write_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}
template <class T>
std::string debug_of(const T& v) {
  std::string out;
  Codec<T>::show(out, v);
  return out;
}

// ---- records ----

enum class Missing : uint8_t {
  Required,  // refused when missing
  Optional,  // absent when left out of an object; an array must still hold it (as null)
  Default,   // the field's default when left out of an object or off the end of an array
  Omitted,   // as Default; the writer also leaves the member out while `omit` says so
};

// Which count "invalid length N" gives for an array that ends before a field
// it must hold: the elements read, or the position of that first field.
enum class ShortArray : uint8_t { ElementsRead, FirstMissing };
// What an array longer than the record's fields is refused as: "invalid
// length N, expected fewer elements in array", "trailing characters", or
// "invalid length N, expected {record} with …".
enum class LongArray : uint8_t { FewerElements, TrailingCharacters, InvalidLength };

struct RecordTexts {
  ShortArray short_array = ShortArray::ElementsRead;
  LongArray long_array = LongArray::FewerElements;
  bool missing_names_record = false;  // "missing field `x`, expected struct X"
  bool length_as_range = false;       // "with 7 to 9 elements" where trailing fields have defaults
};

template <class S>
struct FieldSpec {
  std::string_view name;
  Missing missing;
  Status (*read)(Reader&, S&);  // none in tables that are only written
  void (*write)(std::string&, const S&);
  void (*show)(std::string&, const S&);  // none in tables that are only written
  bool (*omit)(const S&) = nullptr;      // Omitted fields: left out of the JSON while it says so
};

template <class S, size_t N>
struct RecordTable {
  std::string_view name;       // as written and shown
  std::string_view expecting;  // as errors give it: "struct Span"
  RecordTexts texts;
  std::array<FieldSpec<S>, N> fields;
};

template <class S, class... F>
constexpr RecordTable<S, sizeof...(F)> make_record(std::string_view name, std::string_view expecting, RecordTexts texts,
                                                   F... fields) {
  return {name, expecting, texts, {fields...}};
}

template <class S, auto M>
Status read_member(Reader& r, S& s) {
  return Codec<std::decay_t<decltype(s.*M)>>::read(r, s.*M);
}
template <class S, auto M>
void write_member(std::string& out, const S& s) {
  Codec<std::decay_t<decltype(s.*M)>>::write(out, s.*M);
}
template <class S, auto M>
void show_member(std::string& out, const S& s) {
  Codec<std::decay_t<decltype(s.*M)>>::show(out, s.*M);
}
template <class S, auto M>
bool member_absent(const S& s) {
  return !(s.*M).has_value();
}

template <class S, auto M>
constexpr FieldSpec<S> field(std::string_view name, Missing missing) {
  return {name, missing, &read_member<S, M>, &write_member<S, M>, &show_member<S, M>, nullptr};
}
// Omitted: by default while the optional member is absent.
template <class S, auto M>
constexpr FieldSpec<S> omitted_field(std::string_view name, bool (*omit)(const S&) = &member_absent<S, M>) {
  return {name, Missing::Omitted, &read_member<S, M>, &write_member<S, M>, &show_member<S, M>, omit};
}
template <class S, auto M>
constexpr FieldSpec<S> written_field(std::string_view name) {
  return {name, Missing::Required, nullptr, &write_member<S, M>, nullptr, nullptr};
}

#define VESK_FIELD(S, m, missing) ::vesk::json::field<S, &S::m>(#m, ::vesk::json::Missing::missing)
#define VESK_OMITTED_FIELD(S, m, ...) ::vesk::json::omitted_field<S, &S::m>(#m __VA_OPT__(, ) __VA_ARGS__)
#define VESK_WRITTEN_FIELD(S, m) ::vesk::json::written_field<S, &S::m>(#m)

// The field table of S, beside S (in its namespace, where lookup by argument
// finds it).
#define VESK_JSON_FIELDS(S, display, expect, texts, ...)                      \
  [[maybe_unused]] constexpr auto json_record(::vesk::json::Tag<S>) {         \
    return ::vesk::json::make_record<S>(display, expect, texts, __VA_ARGS__); \
  }
// The three hooks of a record that other types hold, over its table.
#define VESK_JSON_RECORD_CODEC(S)                                                                         \
  ::vesk::Status json_read(::vesk::json::Reader& r, S& out) { return ::vesk::json::read_record(r, out); } \
  void json_write(std::string& out, const S& v) { ::vesk::json::write_record(out, v); }                   \
  void json_show(std::string& out, const S& v) { ::vesk::json::show_record(out, v); }
#define VESK_JSON_RECORD_HOOKS(S)                            \
  ::vesk::Status json_read(::vesk::json::Reader& r, S& out); \
  void json_write(std::string& out, const S& v);             \
  void json_show(std::string& out, const S& v);

template <class S>
inline constexpr auto record_of = json_record(Tag<S>{});

// "struct X with 2 elements", or "struct X with 7 to 9 elements" when the
// record's texts ask for the range its trailing defaults allow.
std::string array_expecting(std::string_view expecting, size_t min, size_t max);

template <class S>
std::string array_expecting_of() {
  constexpr auto& rec = record_of<S>;
  size_t max = rec.fields.size();
  size_t min = max;
  if (rec.texts.length_as_range)
    while (min > 0 &&
           (rec.fields[min - 1].missing == Missing::Default || rec.fields[min - 1].missing == Missing::Omitted))
      --min;
  return array_expecting(rec.expecting, min, max);
}

Error missing_field(Reader& r, std::string_view name, const RecordTexts& texts, std::string_view expecting);

template <class S>
Status read_record(Reader& r, S& s) {
  constexpr auto& rec = record_of<S>;
  constexpr size_t n = rec.fields.size();
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::Object) {
    VESK_TRY(r.begin_object());
    std::array<bool, n> seen{};
    while (true) {
      // The reader refuses a key met twice as it reads it, before its value.
      VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
      if (!key) break;
      size_t i = 0;
      while (i < n && rec.fields[i].name != *key) ++i;
      if (i == n) {
        VESK_TRY(r.skip_value());
        continue;
      }
      VESK_TRY(rec.fields[i].read(r, s));
      seen[i] = true;
    }
    for (size_t i = 0; i < n; ++i)
      if (!seen[i] && rec.fields[i].missing == Missing::Required)
        return missing_field(r, rec.fields[i].name, rec.texts, rec.expecting);
    return ok();
  }
  if (t == Token::Array) {
    VESK_TRY(r.begin_array());
    for (size_t i = 0; i < n; ++i) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) {
        for (size_t j = i; j < n; ++j)
          if (rec.fields[j].missing == Missing::Required || rec.fields[j].missing == Missing::Optional)
            return r.error(fmt::format("invalid length {}, expected {}",
                                       rec.texts.short_array == ShortArray::FirstMissing ? j : i,
                                       array_expecting_of<S>()));
        return ok();
      }
      VESK_TRY(rec.fields[i].read(r, s));
    }
    if constexpr (rec.texts.long_array == LongArray::TrailingCharacters) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (more) return r.error("trailing characters");
      return ok();
    } else {
      size_t total = n;
      while (true) {
        VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
        if (!more) break;
        VESK_TRY(r.skip_value());
        ++total;
      }
      if (total == n) return ok();
      if constexpr (rec.texts.long_array == LongArray::FewerElements)
        return r.error(fmt::format("invalid length {}, expected fewer elements in array", total));
      else return r.error(fmt::format("invalid length {}, expected {}", total, array_expecting_of<S>()));
    }
  }
  return r.invalid_type(rec.expecting);
}

template <class S>
void write_record(std::string& out, const S& s) {
  out += '{';
  bool first = true;
  for (const auto& f : record_of<S>.fields) {
    if (f.omit && f.omit(s)) continue;
    if (!first) out += ',';
    first = false;
    append_string(out, f.name);
    out += ':';
    f.write(out, s);
  }
  out += '}';
}

template <class S>
void show_record(std::string& out, const S& s) {
  out += record_of<S>.name;
  out += " { ";
  bool first = true;
  for (const auto& f : record_of<S>.fields) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    f.show(out, s);
  }
  out += " }";
}

// ---- enumerations ----
// A variant that carries nothing is its name as a JSON string (or
// {"Name":null}); one that carries something is an object with the name as
// its one member.

enum class Carries : uint8_t { Nothing, Value, Fields };

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_one_of(std::span<const std::string_view> names);
// "unknown variant `x`, expected …".
Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names);

// The errors an enumeration's reading gives where the forms differ; each
// default is the common text.
struct EnumTexts {
  // A bare name of a variant that carries something.
  Error (*unit_of_carrying)(Reader&, std::string_view expecting, std::string_view name,
                            Carries) = &unit_of_carrying_default;
  // Neither a string nor an object; consumes nothing.
  Error (*not_enum)(Reader&, std::string_view expecting) = &not_enum_default;
  Error (*empty_object)(Reader&, std::string_view expecting) = &empty_object_default;
  // A member after the variant's.
  Error (*second_member)(Reader&, std::string_view expecting, std::string_view key) = &second_member_default;

  // "invalid type: unit variant, expected newtype variant" (or struct variant).
  static Error unit_of_carrying_default(Reader& r, std::string_view, std::string_view, Carries what);
  // "invalid type: …, expected {expecting}".
  static Error not_enum_default(Reader& r, std::string_view expecting);
  // "invalid type: empty map, expected {expecting}".
  static Error empty_object_default(Reader& r, std::string_view expecting);
  // "expected `}` after the variant's value".
  static Error second_member_default(Reader& r, std::string_view, std::string_view);
};

std::optional<size_t> find_name(std::span<const std::string_view> names, std::string_view name);

// Reads `"Name"`, `{"Name":null}` for a variant that carries nothing, or
// `{"Name":content}` where `read_content(index)` reads the content of a
// variant that carries something. Gives the variant's index.
template <class ReadContent>
Result<size_t> read_enum(Reader& r, const EnumTexts& texts, std::string_view expecting,
                         std::span<const std::string_view> names, std::span<const Carries> carries,
                         ReadContent&& read_content) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    auto i = find_name(names, name);
    if (!i) return unknown_variant(r, name, names);
    if (carries[*i] == Carries::Nothing) return *i;
    return texts.unit_of_carrying(r, expecting, name, carries[*i]);
  }
  if (t != Token::Object) return texts.not_enum(r, expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return texts.empty_object(r, expecting);
  auto i = find_name(names, *key);
  if (!i) return unknown_variant(r, *key, names);
  if (carries[*i] == Carries::Nothing) VESK_TRY(r.read_null());
  else VESK_TRY(read_content(*i));
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return texts.second_member(r, expecting, *extra);
  return *i;
}

// An enumeration whose variants carry nothing: `E` from its index.
template <class E>
Status read_unit_enum(Reader& r, const EnumTexts& texts, std::string_view expecting,
                      std::span<const std::string_view> names, E& out) {
  static constexpr Carries kNothing[64] = {};
  if (names.size() > std::size(kNothing)) return r.error("an enumeration of more than 64 names");
  VESK_ASSIGN_OR_RETURN(
      size_t i, read_enum(r, texts, expecting, names, std::span(kNothing, names.size()), [](size_t) { return ok(); }));
  out = static_cast<E>(i);
  return ok();
}

// `{"Name":` … `}` around a variant's content.
inline void begin_tagged(std::string& out, std::string_view name) {
  out += '{';
  append_string(out, name);
  out += ':';
}

// ---- tagged variants of records ----
// A std::variant whose alternatives are records: {"Name":{fields}} with the
// alternative's shown name, read by the record's table.

template <class Variant, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names_of(std::index_sequence<I...>) {
  return {record_of<std::variant_alternative_t<I, Variant>>.name...};
}
template <class Variant>
inline constexpr auto variant_names =
    variant_names_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

template <class Variant, size_t I>
Status read_alternative(Reader& r, Variant& out) {
  std::variant_alternative_t<I, Variant> s{};
  VESK_TRY(read_record(r, s));
  out = std::move(s);
  return ok();
}
template <class Variant, size_t... I>
constexpr auto alternative_readers(std::index_sequence<I...>) {
  return std::array<Status (*)(Reader&, Variant&), sizeof...(I)>{&read_alternative<Variant, I>...};
}

template <class Variant>
Status read_tagged_variant(Reader& r, const EnumTexts& texts, std::string_view expecting, Variant& out) {
  constexpr size_t n = std::variant_size_v<Variant>;
  static constexpr auto readers = alternative_readers<Variant>(std::make_index_sequence<n>{});
  static constexpr auto carries = [] {
    std::array<Carries, n> all{};
    all.fill(Carries::Fields);
    return all;
  }();
  auto i =
      read_enum(r, texts, expecting, variant_names<Variant>, carries, [&](size_t k) { return readers[k](r, out); });
  if (!i) return std::move(i).error();
  return ok();
}

template <class Variant>
void write_tagged_variant(std::string& out, const Variant& v) {
  std::visit(
      [&](const auto& s) {
        begin_tagged(out, record_of<std::decay_t<decltype(s)>>.name);
        write_record(out, s);
        out += '}';
      },
      v);
}

template <class Variant>
void show_variant(std::string& out, const Variant& v) {
  std::visit([&](const auto& s) { show_record(out, s); }, v);
}

// The two as texts of their own: what the classes' write and debug members
// forward to.
template <class Variant>
std::string tagged_variant_json(const Variant& v) {
  std::string out;
  write_tagged_variant(out, v);
  return out;
}
template <class Variant>
std::string variant_debug_text(const Variant& v) {
  std::string out;
  show_variant(out, v);
  return out;
}

}  // namespace vesk::json
