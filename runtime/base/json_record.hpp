#pragma once
// Records, enumerations and tagged variants over the pull reader and the
// compact writer of json.hpp: every JSON form the program owns (the adapters'
// actions, operations and records, the action framework's data, the provider
// configuration) and the debug text of those that have one.
//
// Contract:
// - Every value type has a Codec<T>: read from the reader, write compact
//   JSON, show its debug text. The scalars, std::vector, std::optional and
//   json::Value (a free-form member, read whole) are given here (a list is an
//   array, null is not an empty list; null is an optional's "absent"; an
//   unsigned integer takes no sign, "-0" included).
//   Any other type is served by three functions found beside it by
//   argument-dependent lookup: json_read(Reader&, T&), json_write(std::string&,
//   const T&) and json_show(std::string&, const T&).
// - A record is described once, by a constexpr json_record(Tag<S>) beside
//   the type (VESK_JSON_FIELDS), giving its shown name, the name its errors
//   use, its error texts (RecordTexts) and its fields in declaration order.
//   The table must hold one row per member of S: one that leaves a member
//   out, or names a field twice, does not compile. A row reads, writes and
//   shows its member by the member's codec (VESK_FIELD), only writes it
//   (VESK_WRITTEN_FIELD, for forms this program only writes), only reads it
//   (VESK_READ_FIELD, for forms it only reads), or reads it by a function of
//   its own (VESK_FIELD_READ_WITH, where a form checks what it reads).
//   It is read from an object (members in any order, unknown members skipped,
//   a field given twice refused by the reader) or from an array (fields by
//   position); it is written as an object in declaration order and shown as
//   `Name { field: value, … }`. A record starts default-constructed, which is
//   every field's default.
// - A tagged variant (a std::variant) has three kinds of alternative: a unit
//   (an empty struct, or a record whose table has no rows: VESK_JSON_UNIT),
//   written as its name; a record with fields, {"Name":{fields}}; and a
//   newtype, {"Name":value}: any other value, a struct of one member standing
//   for that member. Its names are its alternatives' tables', or a list given
//   with the variant where its alternatives are plain values.
// - The error texts where the adapters' forms differ are the record's
//   RecordTexts: which count a short array reports, how a long array is
//   refused, whether a missing field names its record. Enumerations take
//   theirs as EnumTexts.
// No JSON value tree is built on either side (but for a json::Value member),
// so a large payload is never held twice.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <vector>
#include "runtime/base/tagged_variant.hpp"

#include <fmt/format.h>

#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/out_of_line.hpp"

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
inline constexpr char kU16Name[] = "u16";
template <>
struct Codec<uint16_t> : UnsignedCodec<uint16_t, UINT16_MAX, kU16Name> {};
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

// Any JSON value, kept whole (a schema, a free-form result); null included.
template <>
struct Codec<Value> {
  static Status read(Reader& r, Value& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_value());
    return ok();
  }
  static void write(std::string& out, const Value& v) { out += json::write(v); }
  static void show(std::string& out, const Value& v) { out += json::write(v); }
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

// The writing of a T that may be absent: an optional, or what stands for
// one (anything that tests as a bool and gives its T with *).
template <class T>
struct MaybeCodec {
  template <class Maybe>
  static void write(std::string& out, const Maybe& v) {
    if (v) Codec<T>::write(out, *v);
    else out += "null";
  }
  template <class Maybe>
  static void show(std::string& out, const Maybe& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<T>::show(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::optional<T>> : MaybeCodec<T> {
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
};

// A value held out of line reads and writes as the optional it stands for.
template <class T>
struct Codec<OutOfLine<T>> : MaybeCodec<T> {
  static Status read(Reader& r, OutOfLine<T>& out) {
    std::optional<T> value;
    VESK_TRY(Codec<std::optional<T>>::read(r, value));
    out = std::move(value);
    return ok();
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
template <class S, auto M, auto Read>
Status read_member_with(Reader& r, S& s) {
  return Read(r, s.*M);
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
template <class S, auto M>
constexpr FieldSpec<S> read_field(std::string_view name, Missing missing) {
  return {name, missing, &read_member<S, M>, nullptr, nullptr, nullptr};
}
// `Read` is a Status(Reader&, T&) for the member's type T.
template <class S, auto M, auto Read>
constexpr FieldSpec<S> field_read_with(std::string_view name, Missing missing) {
  return {name, missing, &read_member_with<S, M, Read>, nullptr, nullptr, nullptr};
}

#define VESK_FIELD(S, m, missing) ::vesk::json::field<S, &S::m>(#m, ::vesk::json::Missing::missing)
#define VESK_OMITTED_FIELD(S, m, ...) ::vesk::json::omitted_field<S, &S::m>(#m __VA_OPT__(, ) __VA_ARGS__)
#define VESK_WRITTEN_FIELD(S, m) ::vesk::json::written_field<S, &S::m>(#m)
#define VESK_READ_FIELD(S, m, missing) ::vesk::json::read_field<S, &S::m>(#m, ::vesk::json::Missing::missing)
#define VESK_FIELD_READ_WITH(S, m, missing, read) \
  ::vesk::json::field_read_with<S, &S::m, read>(#m, ::vesk::json::Missing::missing)

// ---- every member has its row ----
// A table's rows are counted against the members of its record: the record
// must bind to exactly as many names as the table has rows (a record of the
// wrong count fails here, "decomposes into N elements"), a table without rows
// belongs to an empty record, and no name is given twice.
template <size_t N, class S>
constexpr auto record_binds_to_one_name_per_row(S& s) {
  static_assert(N <= 16, "a record of more than 16 members: add its count here");
  if constexpr (N == 0) {
    static_assert(std::is_empty_v<S>, "a table without rows belongs to a record without members");
  }
#define VESK_BINDS_(n, ...)                   \
  else if constexpr (N == n) {                \
    [[maybe_unused]] auto& [__VA_ARGS__] = s; \
  }
  VESK_BINDS_(1, m1)
  VESK_BINDS_(2, m1, m2)
  VESK_BINDS_(3, m1, m2, m3)
  VESK_BINDS_(4, m1, m2, m3, m4)
  VESK_BINDS_(5, m1, m2, m3, m4, m5)
  VESK_BINDS_(6, m1, m2, m3, m4, m5, m6)
  VESK_BINDS_(7, m1, m2, m3, m4, m5, m6, m7)
  VESK_BINDS_(8, m1, m2, m3, m4, m5, m6, m7, m8)
  VESK_BINDS_(9, m1, m2, m3, m4, m5, m6, m7, m8, m9)
  VESK_BINDS_(10, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10)
  VESK_BINDS_(11, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11)
  VESK_BINDS_(12, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12)
  VESK_BINDS_(13, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13)
  VESK_BINDS_(14, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14)
  VESK_BINDS_(15, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15)
  VESK_BINDS_(16, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16)
#undef VESK_BINDS_
  return std::true_type{};
}
template <class S, size_t N>
constexpr bool names_are_distinct(const RecordTable<S, N>& table) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (table.fields[i].name == table.fields[j].name) return false;
  return true;
}
template <class S, size_t N>
constexpr bool table_covers_record(const RecordTable<S, N>&) {
  return decltype(record_binds_to_one_name_per_row<N>(std::declval<S&>())){};
}

// The field table of S, beside S (in its namespace, where lookup by argument
// finds it).
#define VESK_JSON_FIELDS(S, display, expect, texts, ...)                                    \
  [[maybe_unused]] constexpr auto json_record(::vesk::json::Tag<S>) {                       \
    return ::vesk::json::make_record<S>(display, expect, texts __VA_OPT__(, ) __VA_ARGS__); \
  }                                                                                         \
  static_assert(::vesk::json::table_covers_record(json_record(::vesk::json::Tag<S>{})),     \
                "every member of " #S " has its row in the field table");                   \
  static_assert(::vesk::json::names_are_distinct(json_record(::vesk::json::Tag<S>{})),      \
                "the field table of " #S " names a field once");
// A variant that carries nothing (an empty struct), named.
#define VESK_JSON_UNIT(S, display) VESK_JSON_FIELDS(S, display, display, ::vesk::json::RecordTexts{})
// The same declared where it is defined: the empty struct `Name` and its
// table, written as "Name". Its header then holds the variant's one row.
#define VESK_JSON_UNIT_STRUCT(Name) \
  VESK_UNIT_STRUCT(Name)            \
  VESK_JSON_UNIT(Name, #Name)
// The three hooks of a record that other types hold, over its table.
#define VESK_JSON_RECORD_CODEC(S)                                                                         \
  ::vesk::Status json_read(::vesk::json::Reader& r, S& out) { return ::vesk::json::read_record(r, out); } \
  void json_write(std::string& out, const S& v) { ::vesk::json::write_record(out, v); }                   \
  void json_show(std::string& out, const S& v) { ::vesk::json::show_record(out, v); }
// The three hooks of an enumeration whose variants carry nothing: read by
// read_unit_enum from `names` (in the enumeration's order), written as the
// JSON string `written(v)`, shown as `shown(v)`.
#define VESK_JSON_UNIT_ENUM_CODEC(E, texts, expecting, names, written, shown)                     \
  ::vesk::Status json_read(::vesk::json::Reader& r, E& out) {                                     \
    return ::vesk::json::read_unit_enum(r, texts, expecting, names, out);                         \
  }                                                                                               \
  void json_write(std::string& out, const E& v) { ::vesk::json::append_string(out, written(v)); } \
  void json_show(std::string& out, const E& v) { out += shown(v); }
// The hooks of a type (a record, an enumeration, a variant) declared where
// the types that hold it need them; defined beside its table or its names.
#define VESK_JSON_RECORD_HOOKS(S)                            \
  ::vesk::Status json_read(::vesk::json::Reader& r, S& out); \
  void json_write(std::string& out, const S& v);             \
  void json_show(std::string& out, const S& v);

template <class S>
inline constexpr auto record_of = json_record(Tag<S>{});
template <class S>
concept HasRecord = requires {
  json_record(Tag<S>{});
};

// Whether every row of S's table has what `pick` picks (its read, write or show).
template <class S, class Pick>
constexpr bool rows_all(Pick pick) {
  for (const auto& f : record_of<S>.fields)
    if (!pick(f)) return false;
  return true;
}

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
  static_assert(rows_all<S>([](const auto& f) { return f.read != nullptr; }),
                "a table of rows that are only written is never read");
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
  static_assert(rows_all<S>([](const auto& f) { return f.write != nullptr; }),
                "a table of rows that are only read is never written");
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

// The record's fields as `Name { field: value, … }`, under `name`.
template <class S>
void show_record_as(std::string& out, std::string_view name, const S& s) {
  static_assert(rows_all<S>([](const auto& f) { return f.show != nullptr; }),
                "a table of rows that are only read or written is never shown");
  out += name;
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
template <class S>
void show_record(std::string& out, const S& s) {
  show_record_as(out, record_of<S>.name, s);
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
  // Neither a string nor an object (with names_only: anything but a string);
  // consumes nothing.
  Error (*not_enum)(Reader&, std::string_view expecting) = &not_enum_default;
  Error (*empty_object)(Reader&, std::string_view expecting) = &empty_object_default;
  // A member after the variant's.
  Error (*second_member)(Reader&, std::string_view expecting, std::string_view key) = &second_member_default;
  // A name that is none of the variants'.
  Error (*unknown)(Reader&, std::string_view name, std::span<const std::string_view> names) = &unknown_variant;
  // A variant that carries nothing given as an object's member; none: it is
  // read when its value is null.
  Error (*unit_as_object)(Reader&, std::string_view expecting, std::string_view name) = nullptr;
  // Only the string form: an object is refused as not_enum.
  bool names_only = false;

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
    if (!i) return texts.unknown(r, name, names);
    if (carries[*i] == Carries::Nothing) return *i;
    return texts.unit_of_carrying(r, expecting, name, carries[*i]);
  }
  if (t != Token::Object || texts.names_only) return texts.not_enum(r, expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return texts.empty_object(r, expecting);
  auto i = find_name(names, *key);
  if (!i) return texts.unknown(r, *key, names);
  if (carries[*i] == Carries::Nothing) {
    if (texts.unit_as_object) return texts.unit_as_object(r, expecting, *key);
    VESK_TRY(r.read_null());
  } else {
    VESK_TRY(read_content(*i));
  }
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

// ---- tagged variants ----
// A std::variant whose alternatives are units, records or newtypes (the
// contract above). Each alternative's kind follows from its type: a record
// table with rows makes a record, one without rows or an empty struct a
// unit, and anything else a newtype, whose content is the value itself or,
// for a struct, its one member.

template <class T>
constexpr Carries carries_of() {
  if constexpr (HasRecord<T>) return record_of<T>.fields.empty() ? Carries::Nothing : Carries::Fields;
  else if constexpr (std::is_empty_v<T>) return Carries::Nothing;
  else return Carries::Value;
}

// A newtype's content: the value, or the one member of a struct.
template <class T>
auto& newtype_content(T& x) {
  if constexpr (std::is_class_v<T> && std::is_aggregate_v<T>) {
    auto& [content] = x;
    return content;
  } else {
    return x;
  }
}

template <class Variant, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names_of(std::index_sequence<I...>) {
  return {record_of<std::variant_alternative_t<I, Variant>>.name...};
}
// The names of a variant whose alternatives all have tables, in order.
template <class Variant>
inline constexpr auto variant_names =
    variant_names_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

template <class Variant>
using VariantNames = std::span<const std::string_view, std::variant_size_v<Variant>>;

// Puts alternative I into `out`, reading its content unless it carries nothing.
template <class Variant, size_t I>
Status read_alternative(Reader& r, Variant& out) {
  using T = std::variant_alternative_t<I, Variant>;
  T x{};
  if constexpr (carries_of<T>() == Carries::Fields) VESK_TRY(read_record(r, x));
  else if constexpr (carries_of<T>() == Carries::Value)
    VESK_TRY(Codec<std::decay_t<decltype(newtype_content(x))>>::read(r, newtype_content(x)));
  out.template emplace<I>(std::move(x));
  return ok();
}

template <class Variant>
Status read_tagged_variant(Reader& r, const EnumTexts& texts, std::string_view expecting, Variant& out,
                           VariantNames<Variant> names) {
  constexpr size_t n = std::variant_size_v<Variant>;
  static constexpr auto readers = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Status (*)(Reader&, Variant&), n>{&read_alternative<Variant, I>...};
  }
  (std::make_index_sequence<n>{});
  static constexpr auto carries = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Carries, n>{carries_of<std::variant_alternative_t<I, Variant>>()...};
  }
  (std::make_index_sequence<n>{});
  Variant v;
  VESK_ASSIGN_OR_RETURN(size_t i,
                        read_enum(r, texts, expecting, names, carries, [&](size_t k) { return readers[k](r, v); }));
  if (carries[i] == Carries::Nothing) VESK_TRY(readers[i](r, v));
  out = std::move(v);
  return ok();
}
template <class Variant>
Status read_tagged_variant(Reader& r, const EnumTexts& texts, std::string_view expecting, Variant& out) {
  return read_tagged_variant(r, texts, expecting, out, VariantNames<Variant>(variant_names<Variant>));
}

template <class Variant>
void write_tagged_variant(std::string& out, const Variant& v, VariantNames<Variant> names) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        std::string_view name = names[v.index()];
        if constexpr (carries_of<T>() == Carries::Nothing) {
          append_string(out, name);
          return;
        } else {
          begin_tagged(out, name);
          if constexpr (carries_of<T>() == Carries::Fields) write_record(out, x);
          else Codec<std::decay_t<decltype(newtype_content(x))>>::write(out, newtype_content(x));
          out += '}';
        }
      },
      v);
}
template <class Variant>
void write_tagged_variant(std::string& out, const Variant& v) {
  write_tagged_variant(out, v, VariantNames<Variant>(variant_names<Variant>));
}

// A unit as its name, a record as `Name { field: value, … }`, a newtype as
// `Name(value)`.
template <class Variant>
void show_variant(std::string& out, const Variant& v, VariantNames<Variant> names) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        std::string_view name = names[v.index()];
        if constexpr (carries_of<T>() == Carries::Nothing) {
          out += name;
        } else if constexpr (carries_of<T>() == Carries::Fields) {
          show_record_as(out, name, x);
        } else {
          out += name;
          out += '(';
          Codec<std::decay_t<decltype(newtype_content(x))>>::show(out, newtype_content(x));
          out += ')';
        }
      },
      v);
}
template <class Variant>
void show_variant(std::string& out, const Variant& v) {
  show_variant(out, v, VariantNames<Variant>(variant_names<Variant>));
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
// And back: a class over TaggedVariant (tagged_variant.hpp) from one whole
// text, its variant read as read_tagged_variant reads it, then only white
// space.
template <class T>
Result<T> read_tagged_variant_text(std::string_view text, const EnumTexts& texts, std::string_view expecting,
                                   size_t max_depth = kMaxDepth) {
  Reader r(text, max_depth);
  T out;
  VESK_TRY(read_tagged_variant(r, texts, expecting, out.v));
  VESK_TRY(r.finish());
  return out;
}

}  // namespace vesk::json
