#pragma once
// Inside the photos adapter: the field tables behind the JSON form and the
// debug text of the records, the actions and the intents.
//
// Every value type has a Codec (read from the pull reader, write compact
// JSON, show the debug form). A record is described once by Fields<S>: its
// name, the name its errors use, and its fields in declaration order with
// what happens when each is missing. Reading walks the reader's tokens
// directly; no JSON value tree is built.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "apps/photos/records.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/text.hpp"

namespace photos::detail {

using vesk::Result;
using vesk::Status;
using vesk::json::Reader;
using vesk::json::Token;

// The shortest exact form of a float for debug text ("2.0", "0.1"), "NaN",
// "inf", "-inf".
std::string debug_f64(double v);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_string());
    return vesk::ok();
  }
  static void write(std::string& out, const std::string& v) { vesk::json::append_string(out, v); }
  static void show(std::string& out, const std::string& v) { out += vesk::text::debug_quote(v); }
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_bool());
    return vesk::ok();
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static void show(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// Unsigned integers: no fraction, no exponent, no sign, within the type's range.
template <class U, int64_t Max, const char* Name>
struct UnsignedCodec {
  static Status read(Reader& r, U& out) {
    VESK_ASSIGN_OR_RETURN(int64_t v, r.read_int_in(0, Max, Name));
    out = static_cast<U>(v);
    return vesk::ok();
  }
  static void write(std::string& out, U v) { vesk::json::append_u64(out, v); }
  static void show(std::string& out, U v) { vesk::json::append_u64(out, v); }
};
inline constexpr char kU8Name[] = "u8";
inline constexpr char kU32Name[] = "u32";
template <>
struct Codec<uint8_t> : UnsignedCodec<uint8_t, 255, kU8Name> {};
template <>
struct Codec<uint32_t> : UnsignedCodec<uint32_t, 4294967295, kU32Name> {};

template <>
struct Codec<uint64_t> {
  static Status read(Reader& r, uint64_t& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_u64());
    return vesk::ok();
  }
  static void write(std::string& out, uint64_t v) { vesk::json::append_u64(out, v); }
  static void show(std::string& out, uint64_t v) { vesk::json::append_u64(out, v); }
};

// Any JSON number, an integer included; null is not a number.
template <>
struct Codec<double> {
  static Status read(Reader& r, double& out) {
    VESK_ASSIGN_OR_RETURN(out, r.read_f64());
    return vesk::ok();
  }
  static void write(std::string& out, double v) { vesk::json::append_f64(out, v); }
  static void show(std::string& out, double v) { out += debug_f64(v); }
};

// An array of the element type; null is not an empty list.
template <class T>
struct Codec<std::vector<T>> {
  static Status read(Reader& r, std::vector<T>& out) {
    VESK_TRY(r.begin_array());
    out.clear();
    while (true) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) return vesk::ok();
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

// Null is absent; any other value is read as the inner type.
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
    return vesk::ok();
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(out, *v);
    else
      out += "null";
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

// The records' codecs, defined with their field tables in record_json.cpp.
#define PHOTOS_DECLARE_CODEC(T)                   \
  template <>                                     \
  struct Codec<T> {                               \
    static Status read(Reader& r, T& out);        \
    static void write(std::string& out, const T& v); \
    static void show(std::string& out, const T& v);  \
  };
PHOTOS_DECLARE_CODEC(OpenImage)
PHOTOS_DECLARE_CODEC(Rect01)
PHOTOS_DECLARE_CODEC(Edits)
PHOTOS_DECLARE_CODEC(LibraryPhoto)
PHOTOS_DECLARE_CODEC(Album)
PHOTOS_DECLARE_CODEC(PhotoLibrary)
PHOTOS_DECLARE_CODEC(ImageAnalysis)
PHOTOS_DECLARE_CODEC(OcrAnalysisComponent)
PHOTOS_DECLARE_CODEC(VisionAnalysisComponent)
PHOTOS_DECLARE_CODEC(AnalysisProvenance)
PHOTOS_DECLARE_CODEC(PhotoLocation)
PHOTOS_DECLARE_CODEC(LocationProvenance)
PHOTOS_DECLARE_CODEC(MetadataIndexEntry)

// ---------------------------------------------------------------------------
// Field tables.

enum class Missing : uint8_t {
  Required,  // refused when missing
  Optional,  // absent when left out of an object; an array must still hold it (as null)
  Default,   // the field's default when left out of an object or off the end of an array
  Omitted,   // as Default; the writer also leaves the member out while it is absent
};

// What an array longer than the record's fields is refused as.
enum class LongArray : uint8_t { InvalidLength, TrailingCharacters };

template <class S>
struct FieldSpec {
  std::string_view name;
  Missing missing;
  Status (*read)(Reader&, S&);  // none in tables that are only written
  void (*write)(std::string&, const S&);
  void (*show)(std::string&, const S&);  // none in tables that are only written
  bool (*absent)(const S&);              // Omitted fields only
};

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

// A field read, written and shown.
#define PHOTOS_FIELD(S, m, missing)                                                                   \
  ::photos::detail::FieldSpec<S> {                                                                    \
    #m, ::photos::detail::Missing::missing, &::photos::detail::read_member<S, &S::m>,                 \
        &::photos::detail::write_member<S, &S::m>, &::photos::detail::show_member<S, &S::m>, nullptr \
  }
// An optional field that the writer leaves out while it is absent.
#define PHOTOS_OMITTED_FIELD(S, m)                                                                 \
  ::photos::detail::FieldSpec<S> {                                                                 \
    #m, ::photos::detail::Missing::Omitted, &::photos::detail::read_member<S, &S::m>,              \
        &::photos::detail::write_member<S, &S::m>, &::photos::detail::show_member<S, &S::m>,       \
        &::photos::detail::member_absent<S, &S::m>                                                 \
  }
// A field that is only ever written.
#define PHOTOS_WRITTEN_FIELD(S, m)                                                                       \
  ::photos::detail::FieldSpec<S> {                                                                       \
    #m, ::photos::detail::Missing::Required, nullptr, &::photos::detail::write_member<S, &S::m>, nullptr, \
        nullptr                                                                                          \
  }

// Fields<S>: `name` (as written and shown), `expecting` (the name errors give
// the record; the array form adds " with N elements"), `long_array`, `list`.
template <class S>
struct Fields;

#define PHOTOS_RECORD(S, display, expect, long_arr, ...)                                    \
  template <>                                                                               \
  struct Fields<S> {                                                                        \
    static constexpr std::string_view name = display;                                       \
    static constexpr std::string_view expecting = expect;                                   \
    static constexpr ::photos::detail::LongArray long_array = ::photos::detail::LongArray::long_arr; \
    static constexpr ::photos::detail::FieldSpec<S> list[] = {__VA_ARGS__};                 \
  };

std::string array_expecting(std::string_view expecting, size_t fields);

// A record's fields, from an object (by name, any order) or an array (by
// position). `s` starts default-constructed, which is every field's default.
template <class S>
Status read_fields(Reader& r, S& s) {
  constexpr auto& list = Fields<S>::list;
  constexpr size_t n = std::size(list);
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::Object) {
    VESK_TRY(r.begin_object());
    std::array<bool, n> seen{};
    while (true) {
      // The reader refuses a key met twice as it reads it, before its value.
      VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
      if (!key) break;
      size_t i = 0;
      while (i < n && list[i].name != *key) ++i;
      if (i == n) {
        VESK_TRY(r.skip_value());
        continue;
      }
      VESK_TRY(list[i].read(r, s));
      seen[i] = true;
    }
    for (size_t i = 0; i < n; ++i)
      if (!seen[i] && list[i].missing == Missing::Required)
        return r.error(fmt::format("missing field `{}`", list[i].name));
    return vesk::ok();
  }
  if (t == Token::Array) {
    VESK_TRY(r.begin_array());
    for (size_t i = 0; i < n; ++i) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) {
        for (size_t j = i; j < n; ++j)
          if (list[j].missing == Missing::Required || list[j].missing == Missing::Optional)
            return r.error(
                fmt::format("invalid length {}, expected {}", i, array_expecting(Fields<S>::expecting, n)));
        return vesk::ok();
      }
      VESK_TRY(list[i].read(r, s));
    }
    if constexpr (Fields<S>::long_array == LongArray::TrailingCharacters) {
      VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
      if (more) return r.error("trailing characters");
      return vesk::ok();
    } else {
      size_t total = n;
      while (true) {
        VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
        if (!more) break;
        VESK_TRY(r.skip_value());
        ++total;
      }
      if (total > n) return r.error(fmt::format("invalid length {}, expected fewer elements in array", total));
      return vesk::ok();
    }
  }
  return r.invalid_type(Fields<S>::expecting);
}

template <class S>
void write_fields(std::string& out, const S& s) {
  out += '{';
  bool first = true;
  for (const auto& f : Fields<S>::list) {
    if (f.absent && f.absent(s)) continue;
    if (!first) out += ',';
    first = false;
    vesk::json::append_string(out, f.name);
    out += ':';
    f.write(out, s);
  }
  out += '}';
}

template <class S>
void show_fields(std::string& out, const S& s) {
  out += Fields<S>::name;
  out += " { ";
  bool first = true;
  for (const auto& f : Fields<S>::list) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    f.show(out, s);
  }
  out += " }";
}

// The codec of a record described by Fields<S>.
template <class S>
struct RecordCodec {
  static Status read(Reader& r, S& out) { return read_fields(r, out); }
  static void write(std::string& out, const S& v) { write_fields(out, v); }
  static void show(std::string& out, const S& v) { show_fields(out, v); }
};

// ---------------------------------------------------------------------------
// Enumerations: a variant that carries nothing is its name as a JSON string;
// one that carries something is an object with the name as its one member.

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_one_of(std::span<const std::string_view> names);
vesk::Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names);

enum class Carries : uint8_t { Nothing, Value, Fields };

// Reads `"Name"`, `{"Name":null}` for a variant that carries nothing, or
// `{"Name":content}` where `read_content(index)` reads the content of a
// variant that carries something. Gives the variant's index.
template <class ReadContent>
Result<size_t> read_enum(Reader& r, std::string_view expecting, std::span<const std::string_view> names,
                         std::span<const Carries> carries, ReadContent&& read_content) {
  auto find = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::nullopt;
  };
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    auto i = find(name);
    if (!i) return unknown_variant(r, name, names);
    if (carries[*i] == Carries::Nothing) return *i;
    return r.error(fmt::format("invalid type: unit variant, expected {}",
                               carries[*i] == Carries::Value ? "newtype variant" : "struct variant"));
  }
  if (t != Token::Object) return r.invalid_type(expecting);
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error(fmt::format("invalid type: empty map, expected {}", expecting));
  auto i = find(*key);
  if (!i) return unknown_variant(r, *key, names);
  if (carries[*i] == Carries::Nothing)
    VESK_TRY(r.read_null());
  else
    VESK_TRY(read_content(*i));
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return r.error("expected `}` after the variant's value");
  return *i;
}

// `{"Name":` ... `}` around a variant's content.
inline void begin_tagged(std::string& out, std::string_view name) {
  out += '{';
  vesk::json::append_string(out, name);
  out += ':';
}

}  // namespace photos::detail
