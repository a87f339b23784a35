// The JSON form and the debug text of WordProcessorAction and its field types.
//
// Each record (an action variant, a field type record, a TableEdit variant)
// is described once by a table of its fields in declaration order: the name,
// what happens when the field is missing, and how to read, write and show the
// member. Reading walks the pull reader's tokens directly, so the bytes of an
// InsertImage are read number by number into the vector and never held as a
// JSON tree.

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/json_writer.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/text.hpp"

namespace word_processor {

using vesk::Error;
using vesk::Result;
using vesk::Status;
using vesk::json::Reader;
using vesk::json::Token;
using Action = WordProcessorAction;

namespace {

// ---------------------------------------------------------------------------
// Values: read, write and debug per member type.

Status read(Reader& r, std::string& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_string());
  return vesk::ok();
}
Status read(Reader& r, uint64_t& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_u64());
  return vesk::ok();
}
Status read(Reader& r, int64_t& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_i64());
  return vesk::ok();
}
Status read(Reader& r, double& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_f64());
  return vesk::ok();
}
Status read(Reader& r, bool& out) {
  VESK_ASSIGN_OR_RETURN(out, r.read_bool());
  return vesk::ok();
}
Status read(Reader& r, uint8_t& out) {
  VESK_ASSIGN_OR_RETURN(int64_t v, r.read_int_in(0, 255, "u8"));
  out = static_cast<uint8_t>(v);
  return vesk::ok();
}
Status read(Reader& r, Region& out);
Status read(Reader& r, Span& out);
Status read(Reader& r, MarkValue& out);
Status read(Reader& r, MarkSpan& out);
Status read(Reader& r, ClipBlock& out);
Status read(Reader& r, TocTarget& out);
Status read(Reader& r, TableEdit& out);
Status read(Reader& r, AttrValue& out);

template <class T>
Status read(Reader& r, std::vector<T>& out) {
  VESK_TRY(r.begin_array());
  out.clear();
  while (true) {
    VESK_ASSIGN_OR_RETURN(bool more, r.next_element());
    if (!more) return vesk::ok();
    T item{};
    VESK_TRY(read(r, item));
    out.push_back(std::move(item));
  }
}

template <class T>
Status read(Reader& r, std::optional<T>& out) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::Null) {
    out.reset();
    return r.read_null();
  }
  T value{};
  VESK_TRY(read(r, value));
  out = std::move(value);
  return vesk::ok();
}

void write(std::string& out, const std::string& v) { detail::write_json_string(out, v); }
void write(std::string& out, uint64_t v) { detail::write_u64(out, v); }
void write(std::string& out, int64_t v) { detail::write_i64(out, v); }
void write(std::string& out, double v) { detail::write_json_f64(out, v); }
void write(std::string& out, bool v) { out += v ? "true" : "false"; }
void write(std::string& out, uint8_t v) { detail::write_u64(out, v); }
void write(std::string& out, Region v);
void write(std::string& out, const Span& v);
void write(std::string& out, const MarkValue& v);
void write(std::string& out, const MarkSpan& v);
void write(std::string& out, const ClipBlock& v);
void write(std::string& out, const TocTarget& v);
void write(std::string& out, const TableEdit& v);
void write(std::string& out, const AttrValue& v);

template <class T>
void write(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write(out, v[i]);
  }
  out += ']';
}

template <class T>
void write(std::string& out, const std::optional<T>& v) {
  if (v)
    write(out, *v);
  else
    out += "null";
}

void show(std::string& out, const std::string& v) { out += vesk::text::debug_quote(v); }
void show(std::string& out, uint64_t v) { detail::write_u64(out, v); }
void show(std::string& out, int64_t v) { detail::write_i64(out, v); }
void show(std::string& out, double v) { out += detail::debug_f64(v); }
void show(std::string& out, bool v) { out += v ? "true" : "false"; }
void show(std::string& out, uint8_t v) { detail::write_u64(out, v); }
void show(std::string& out, Region v);
void show(std::string& out, const Span& v);
void show(std::string& out, const MarkValue& v);
void show(std::string& out, const MarkSpan& v);
void show(std::string& out, const ClipBlock& v);
void show(std::string& out, const TocTarget& v);
void show(std::string& out, const TableEdit& v);
void show(std::string& out, const AttrValue& v);

template <class T>
void show(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    show(out, v[i]);
  }
  out += ']';
}

template <class T>
void show(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  show(out, *v);
  out += ')';
}

// ---------------------------------------------------------------------------
// Records: field tables.

enum class Missing : uint8_t {
  Required,  // refused when missing
  Optional,  // absent when missing from an object; an array must still hold it
  Default,   // the declared default (Body, empty list) in both forms
};

template <class S>
struct FieldSpec {
  std::string_view name;
  Missing missing;
  Status (*read)(Reader&, S&);
  void (*write)(std::string&, const S&);
  void (*show)(std::string&, const S&);
};

template <class S, auto M>
Status read_member(Reader& r, S& s) {
  return read(r, s.*M);
}
template <class S, auto M>
void write_member(std::string& out, const S& s) {
  write(out, s.*M);
}
template <class S, auto M>
void show_member(std::string& out, const S& s) {
  show(out, s.*M);
}

#define WP_FIELD(S, m, missing) \
  FieldSpec<S> { #m, Missing::missing, &read_member<S, &S::m>, &write_member<S, &S::m>, &show_member<S, &S::m> }

// Fields<S>: `name` (as written and shown), `expecting` (the type error's
// expected part; the array form adds " with N elements"), `list`.
template <class S>
struct Fields;

#define WP_RECORD(S, display, expect, ...)                \
  template <>                                             \
  struct Fields<S> {                                      \
    static constexpr std::string_view name = display;     \
    static constexpr std::string_view expecting = expect; \
    static constexpr FieldSpec<S> list[] = {__VA_ARGS__}; \
  };

#define WP_VARIANT(V, ...) \
  WP_RECORD(Action::V, #V, "struct variant WordProcessorAction::" #V, __VA_ARGS__)

WP_RECORD(Span, "Span", "struct Span",
          WP_FIELD(Span, block, Required), WP_FIELD(Span, start, Required), WP_FIELD(Span, end, Required))
WP_RECORD(MarkSpan, "MarkSpan", "struct MarkSpan",
          WP_FIELD(MarkSpan, start, Required), WP_FIELD(MarkSpan, end, Required),
          WP_FIELD(MarkSpan, name, Required), WP_FIELD(MarkSpan, value, Required))
WP_RECORD(ClipBlock, "ClipBlock", "struct ClipBlock",
          WP_FIELD(ClipBlock, kind, Required), WP_FIELD(ClipBlock, text, Required),
          WP_FIELD(ClipBlock, marks, Required), WP_FIELD(ClipBlock, level, Optional),
          WP_FIELD(ClipBlock, ordered, Optional), WP_FIELD(ClipBlock, align, Optional))
WP_RECORD(TocTarget, "TocTarget", "struct TocTarget",
          WP_FIELD(TocTarget, heading, Required), WP_FIELD(TocTarget, level, Required),
          WP_FIELD(TocTarget, text, Required), WP_FIELD(TocTarget, page, Optional))
WP_RECORD(TableEdit::InsertRow, "InsertRow", "struct variant TableEdit::InsertRow",
          WP_FIELD(TableEdit::InsertRow, at, Required))
WP_RECORD(TableEdit::InsertColumn, "InsertColumn", "struct variant TableEdit::InsertColumn",
          WP_FIELD(TableEdit::InsertColumn, at, Required))
WP_RECORD(TableEdit::DeleteRow, "DeleteRow", "struct variant TableEdit::DeleteRow",
          WP_FIELD(TableEdit::DeleteRow, row, Required))
WP_RECORD(TableEdit::DeleteColumn, "DeleteColumn", "struct variant TableEdit::DeleteColumn",
          WP_FIELD(TableEdit::DeleteColumn, column, Required))

using A = Action;
WP_VARIANT(SpliceText, WP_FIELD(A::SpliceText, region, Required), WP_FIELD(A::SpliceText, block, Required),
           WP_FIELD(A::SpliceText, at, Required), WP_FIELD(A::SpliceText, del, Required),
           WP_FIELD(A::SpliceText, ins, Required))
WP_VARIANT(ReplaceSelection, WP_FIELD(A::ReplaceSelection, region, Required),
           WP_FIELD(A::ReplaceSelection, start_block, Required), WP_FIELD(A::ReplaceSelection, start, Required),
           WP_FIELD(A::ReplaceSelection, end_block, Required), WP_FIELD(A::ReplaceSelection, end, Required),
           WP_FIELD(A::ReplaceSelection, ins, Required))
WP_VARIANT(SetMark, WP_FIELD(A::SetMark, region, Required), WP_FIELD(A::SetMark, spans, Required),
           WP_FIELD(A::SetMark, name, Required), WP_FIELD(A::SetMark, value, Optional),
           WP_FIELD(A::SetMark, also_clear, Default))
WP_VARIANT(SetParagraphStyle, WP_FIELD(A::SetParagraphStyle, region, Default),
           WP_FIELD(A::SetParagraphStyle, blocks, Required), WP_FIELD(A::SetParagraphStyle, kind, Required),
           WP_FIELD(A::SetParagraphStyle, level, Optional), WP_FIELD(A::SetParagraphStyle, ordered, Optional))
WP_VARIANT(ApplyNamedStyle, WP_FIELD(A::ApplyNamedStyle, region, Default),
           WP_FIELD(A::ApplyNamedStyle, blocks, Required), WP_FIELD(A::ApplyNamedStyle, style, Required),
           WP_FIELD(A::ApplyNamedStyle, kind, Optional), WP_FIELD(A::ApplyNamedStyle, level, Optional),
           WP_FIELD(A::ApplyNamedStyle, ordered, Optional))
WP_VARIANT(SetBlockAttr, WP_FIELD(A::SetBlockAttr, region, Required), WP_FIELD(A::SetBlockAttr, blocks, Required),
           WP_FIELD(A::SetBlockAttr, key, Required), WP_FIELD(A::SetBlockAttr, value, Required))
WP_VARIANT(SetPageMargins, WP_FIELD(A::SetPageMargins, top, Required), WP_FIELD(A::SetPageMargins, right, Required),
           WP_FIELD(A::SetPageMargins, bottom, Required), WP_FIELD(A::SetPageMargins, left, Required))
WP_VARIANT(SetStyleProperty, WP_FIELD(A::SetStyleProperty, style, Required),
           WP_FIELD(A::SetStyleProperty, key, Required), WP_FIELD(A::SetStyleProperty, value, Required))
WP_VARIANT(DeleteStyle, WP_FIELD(A::DeleteStyle, style, Required),
           WP_FIELD(A::DeleteStyle, fallback_blocks, Required))
WP_VARIANT(SetImageCrop, WP_FIELD(A::SetImageCrop, block, Required), WP_FIELD(A::SetImageCrop, left, Required),
           WP_FIELD(A::SetImageCrop, top, Required), WP_FIELD(A::SetImageCrop, right, Required),
           WP_FIELD(A::SetImageCrop, bottom, Required))
WP_VARIANT(SetImageSize, WP_FIELD(A::SetImageSize, block, Required), WP_FIELD(A::SetImageSize, width, Required),
           WP_FIELD(A::SetImageSize, height, Required))
WP_VARIANT(SetImagePlacement, WP_FIELD(A::SetImagePlacement, block, Required),
           WP_FIELD(A::SetImagePlacement, anchor, Required), WP_FIELD(A::SetImagePlacement, wrap, Required),
           WP_FIELD(A::SetImagePlacement, x, Required), WP_FIELD(A::SetImagePlacement, y, Required),
           WP_FIELD(A::SetImagePlacement, page, Required))
WP_VARIANT(InsertTable, WP_FIELD(A::InsertTable, after, Required), WP_FIELD(A::InsertTable, rows, Required),
           WP_FIELD(A::InsertTable, cols, Required))
WP_VARIANT(EditTable, WP_FIELD(A::EditTable, table, Required), WP_FIELD(A::EditTable, edit, Required))
WP_VARIANT(InsertImage, WP_FIELD(A::InsertImage, block, Required), WP_FIELD(A::InsertImage, at, Required),
           WP_FIELD(A::InsertImage, bytes, Required), WP_FIELD(A::InsertImage, width, Optional),
           WP_FIELD(A::InsertImage, height, Optional))
WP_VARIANT(InsertPageBreak, WP_FIELD(A::InsertPageBreak, region, Default),
           WP_FIELD(A::InsertPageBreak, block, Required), WP_FIELD(A::InsertPageBreak, at, Required))
WP_VARIANT(SplitBlock, WP_FIELD(A::SplitBlock, region, Required), WP_FIELD(A::SplitBlock, block, Required),
           WP_FIELD(A::SplitBlock, at, Required), WP_FIELD(A::SplitBlock, kind, Required),
           WP_FIELD(A::SplitBlock, ordered, Optional))
WP_VARIANT(InsertField, WP_FIELD(A::InsertField, region, Required), WP_FIELD(A::InsertField, block, Required),
           WP_FIELD(A::InsertField, at, Required), WP_FIELD(A::InsertField, field, Required))
WP_VARIANT(GenerateToc, WP_FIELD(A::GenerateToc, entries, Required))
WP_VARIANT(PasteFragment, WP_FIELD(A::PasteFragment, region, Required),
           WP_FIELD(A::PasteFragment, start_block, Required), WP_FIELD(A::PasteFragment, start, Required),
           WP_FIELD(A::PasteFragment, end_block, Required), WP_FIELD(A::PasteFragment, end, Required),
           WP_FIELD(A::PasteFragment, blocks, Required), WP_FIELD(A::PasteFragment, adopt_first_style, Required))
WP_VARIANT(InsertParagraph, WP_FIELD(A::InsertParagraph, after, Required),
           WP_FIELD(A::InsertParagraph, text, Required))
WP_VARIANT(RemoveBlocks, WP_FIELD(A::RemoveBlocks, blocks, Required))
WP_VARIANT(ReplaceBody, WP_FIELD(A::ReplaceBody, markdown, Required))
WP_VARIANT(AcceptChanges, WP_FIELD(A::AcceptChanges, id, Optional))
WP_VARIANT(RejectChanges, WP_FIELD(A::RejectChanges, id, Optional))
WP_VARIANT(ResolveComment, WP_FIELD(A::ResolveComment, id, Required))
WP_VARIANT(AddComment, WP_FIELD(A::AddComment, block, Required), WP_FIELD(A::AddComment, start, Required),
           WP_FIELD(A::AddComment, end, Required), WP_FIELD(A::AddComment, author, Required),
           WP_FIELD(A::AddComment, date, Required), WP_FIELD(A::AddComment, text, Required))
WP_VARIANT(ReplyToComment, WP_FIELD(A::ReplyToComment, comment, Required),
           WP_FIELD(A::ReplyToComment, author, Required), WP_FIELD(A::ReplyToComment, date, Required),
           WP_FIELD(A::ReplyToComment, text, Required))

#undef WP_VARIANT
#undef WP_RECORD
#undef WP_FIELD

std::string array_expecting(std::string_view expecting, size_t fields) {
  return fmt::format("{} with {} element{}", expecting, fields, fields == 1 ? "" : "s");
}

// A record's fields, from an object (by name, any order) or an array (by
// position). `s` starts default-constructed, which is every field's default.
template <class S>
Status read_record(Reader& r, S& s) {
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
          if (list[j].missing != Missing::Default)
            return r.error(fmt::format("invalid length {}, expected {}", j,
                                       array_expecting(Fields<S>::expecting, n)));
        return vesk::ok();
      }
      VESK_TRY(list[i].read(r, s));
    }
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
  return r.invalid_type(Fields<S>::expecting);
}

template <class S>
void write_fields(std::string& out, const S& s) {
  out += '{';
  bool first = true;
  for (const auto& f : Fields<S>::list) {
    if (!first) out += ',';
    first = false;
    detail::write_json_string(out, f.name);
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

// ---------------------------------------------------------------------------
// Enumerations.

std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error unknown_variant(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
}

// What a variant of an enumeration carries, for the reading rules.
enum class Carries : uint8_t { Nothing, Value, Fields };

// Reads `"Name"` or `{"Name": content}`; `read_content(index)` reads the
// content of a variant that carries something. Gives the variant's index.
template <class ReadContent>
Result<size_t> read_enum(Reader& r, std::span<const std::string_view> names, std::span<const Carries> carries,
                         ReadContent&& read_content) {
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
  if (t != Token::Object) return r.error("expected value");
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error("expected value");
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

constexpr std::string_view kRegionNames[] = {"Body", "Header", "Footer"};
constexpr Carries kRegionCarries[] = {Carries::Nothing, Carries::Nothing, Carries::Nothing};
constexpr std::string_view kMarkValueNames[] = {"Bool", "Int", "Str"};
constexpr Carries kMarkValueCarries[] = {Carries::Value, Carries::Value, Carries::Value};
constexpr std::string_view kAttrValueNames[] = {"Bool", "Int", "Float", "Str"};
constexpr Carries kAttrValueCarries[] = {Carries::Value, Carries::Value, Carries::Value, Carries::Value};
constexpr std::string_view kTableEditNames[] = {"InsertRow", "InsertColumn", "DeleteRow", "DeleteColumn", "Delete"};
constexpr Carries kTableEditCarries[] = {Carries::Fields, Carries::Fields, Carries::Fields, Carries::Fields,
                                         Carries::Nothing};

Status read(Reader& r, Region& out) {
  VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, kRegionNames, kRegionCarries, [](size_t) { return vesk::ok(); }));
  out = static_cast<Region>(i);
  return vesk::ok();
}

Status read(Reader& r, MarkValue& out) {
  MarkValue v;
  VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, kMarkValueNames, kMarkValueCarries, [&](size_t i) -> Status {
                          switch (i) {
                            case 0: {
                              VESK_ASSIGN_OR_RETURN(bool b, r.read_bool());
                              v = MarkValue::boolean(b);
                              return vesk::ok();
                            }
                            case 1: {
                              VESK_ASSIGN_OR_RETURN(int64_t n, r.read_i64());
                              v = MarkValue::integer(n);
                              return vesk::ok();
                            }
                            default: {
                              VESK_ASSIGN_OR_RETURN(std::string s, r.read_string());
                              v = MarkValue::str(std::move(s));
                              return vesk::ok();
                            }
                          }
                        }));
  (void)i;
  out = std::move(v);
  return vesk::ok();
}

Status read(Reader& r, AttrValue& out) {
  AttrValue v;
  VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, kAttrValueNames, kAttrValueCarries, [&](size_t i) -> Status {
                          switch (i) {
                            case 0: {
                              VESK_ASSIGN_OR_RETURN(bool b, r.read_bool());
                              v = AttrValue::boolean(b);
                              return vesk::ok();
                            }
                            case 1: {
                              VESK_ASSIGN_OR_RETURN(int64_t n, r.read_i64());
                              v = AttrValue::integer(n);
                              return vesk::ok();
                            }
                            case 2: {
                              VESK_ASSIGN_OR_RETURN(double d, r.read_f64());
                              v = AttrValue::float64(d);
                              return vesk::ok();
                            }
                            default: {
                              VESK_ASSIGN_OR_RETURN(std::string s, r.read_string());
                              v = AttrValue::str(std::move(s));
                              return vesk::ok();
                            }
                          }
                        }));
  (void)i;
  out = std::move(v);
  return vesk::ok();
}

Status read(Reader& r, TableEdit& out) {
  TableEdit e;
  VESK_ASSIGN_OR_RETURN(size_t i, read_enum(r, kTableEditNames, kTableEditCarries, [&](size_t i) -> Status {
                          switch (i) {
                            case 0: {
                              TableEdit::InsertRow x;
                              VESK_TRY(read_record(r, x));
                              e.v = x;
                              return vesk::ok();
                            }
                            case 1: {
                              TableEdit::InsertColumn x;
                              VESK_TRY(read_record(r, x));
                              e.v = x;
                              return vesk::ok();
                            }
                            case 2: {
                              TableEdit::DeleteRow x;
                              VESK_TRY(read_record(r, x));
                              e.v = x;
                              return vesk::ok();
                            }
                            default: {
                              TableEdit::DeleteColumn x;
                              VESK_TRY(read_record(r, x));
                              e.v = x;
                              return vesk::ok();
                            }
                          }
                        }));
  if (i == 4) e.v = TableEdit::Delete{};
  out = std::move(e);
  return vesk::ok();
}

Status read(Reader& r, Span& out) { return read_record(r, out); }
Status read(Reader& r, MarkSpan& out) { return read_record(r, out); }
Status read(Reader& r, ClipBlock& out) { return read_record(r, out); }
Status read(Reader& r, TocTarget& out) { return read_record(r, out); }

void write(std::string& out, Region v) { detail::write_json_string(out, region_name(v)); }

template <class V>
void write_tagged(std::string& out, std::string_view name, const V& value) {
  out += '{';
  detail::write_json_string(out, name);
  out += ':';
  write(out, value);
  out += '}';
}

void write(std::string& out, const MarkValue& v) {
  std::visit([&](const auto& x) { write_tagged(out, kMarkValueNames[v.v.index()], x); }, v.v);
}
void write(std::string& out, const AttrValue& v) {
  std::visit([&](const auto& x) { write_tagged(out, kAttrValueNames[v.v.index()], x); }, v.v);
}
void write(std::string& out, const TableEdit& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, TableEdit::Delete>) {
          detail::write_json_string(out, "Delete");
        } else {
          out += '{';
          detail::write_json_string(out, Fields<T>::name);
          out += ':';
          write_fields(out, x);
          out += '}';
        }
      },
      v.v);
}
void write(std::string& out, const Span& v) { write_fields(out, v); }
void write(std::string& out, const MarkSpan& v) { write_fields(out, v); }
void write(std::string& out, const ClipBlock& v) { write_fields(out, v); }
void write(std::string& out, const TocTarget& v) { write_fields(out, v); }

void show(std::string& out, Region v) { out += region_name(v); }

template <class V>
void show_tagged(std::string& out, std::string_view name, const V& value) {
  out += name;
  out += '(';
  show(out, value);
  out += ')';
}

void show(std::string& out, const MarkValue& v) {
  std::visit([&](const auto& x) { show_tagged(out, kMarkValueNames[v.v.index()], x); }, v.v);
}
void show(std::string& out, const AttrValue& v) {
  std::visit([&](const auto& x) { show_tagged(out, kAttrValueNames[v.v.index()], x); }, v.v);
}
void show(std::string& out, const TableEdit& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, TableEdit::Delete>)
          out += "Delete";
        else
          show_fields(out, x);
      },
      v.v);
}
void show(std::string& out, const Span& v) { show_fields(out, v); }
void show(std::string& out, const MarkSpan& v) { show_fields(out, v); }
void show(std::string& out, const ClipBlock& v) { show_fields(out, v); }
void show(std::string& out, const TocTarget& v) { show_fields(out, v); }

// ---------------------------------------------------------------------------
// The action's variants, by index.

template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names(std::index_sequence<I...>) {
  return {Fields<std::variant_alternative_t<I, Action::Variant>>::name...};
}
constexpr auto kVariantNames = variant_names(std::make_index_sequence<Action::kVariantCount>{});

using ReadVariant = Status (*)(Reader&, Action&);

template <size_t I>
Status read_variant(Reader& r, Action& out) {
  std::variant_alternative_t<I, Action::Variant> s{};
  VESK_TRY(read_record(r, s));
  out.v = std::move(s);
  return vesk::ok();
}

template <size_t... I>
constexpr std::array<ReadVariant, sizeof...(I)> variant_readers(std::index_sequence<I...>) {
  return {&read_variant<I>...};
}
constexpr auto kVariantReaders = variant_readers(std::make_index_sequence<Action::kVariantCount>{});

constexpr Family kFamilies[] = {
    Family::Text,       Family::Text,       Family::Text,       Family::Formatting, Family::Formatting,
    Family::Formatting, Family::Formatting, Family::Formatting, Family::Formatting, Family::Image,
    Family::Image,      Family::Image,      Family::Table,      Family::Table,      Family::Image,
    Family::Insertion,  Family::Insertion,  Family::Insertion,  Family::Insertion,  Family::Text,
    Family::Text,       Family::Text,       Family::Text,       Family::Review,     Family::Review,
    Family::Review,     Family::Review,     Family::Review,
};
static_assert(std::size(kFamilies) == Action::kVariantCount);

Result<Action> read_action(Reader& r) {
  VESK_ASSIGN_OR_RETURN(Token t, r.peek());
  if (t == Token::String) {
    VESK_ASSIGN_OR_RETURN(std::string name, r.read_string());
    for (auto known : kVariantNames)
      if (known == name)
        return r.error(fmt::format("invalid type: unit variant, expected struct variant WordProcessorAction::{}",
                                   name));
    return unknown_variant(r, name, kVariantNames);
  }
  if (t != Token::Object) return r.invalid_type("enum WordProcessorAction");
  VESK_TRY(r.begin_object());
  VESK_ASSIGN_OR_RETURN(auto key, r.next_key());
  if (!key) return r.error("expected value");
  size_t i = 0;
  while (i < kVariantNames.size() && kVariantNames[i] != *key) ++i;
  if (i == kVariantNames.size()) return unknown_variant(r, *key, kVariantNames);
  Action action;
  VESK_TRY(kVariantReaders[i](r, action));
  VESK_ASSIGN_OR_RETURN(auto extra, r.next_key());
  if (extra) return r.error("expected `}` after the variant's value");
  VESK_TRY(r.finish());
  return action;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view region_name(Region r) {
  auto i = static_cast<size_t>(r);
  return i < std::size(kRegionNames) ? kRegionNames[i] : "Body";
}

std::string debug(Region r) { return std::string(region_name(r)); }
std::string debug(const Span& s) {
  std::string out;
  show(out, s);
  return out;
}
std::string debug(const MarkValue& v) {
  std::string out;
  show(out, v);
  return out;
}
std::string debug(const MarkSpan& s) {
  std::string out;
  show(out, s);
  return out;
}
std::string debug(const ClipBlock& b) {
  std::string out;
  show(out, b);
  return out;
}
std::string debug(const TocTarget& t) {
  std::string out;
  show(out, t);
  return out;
}
std::string debug(const TableEdit& e) {
  std::string out;
  show(out, e);
  return out;
}
std::string debug(const AttrValue& v) {
  std::string out;
  show(out, v);
  return out;
}

std::span<const std::string_view> action_variant_names() { return kVariantNames; }

std::string_view WordProcessorAction::name() const { return kVariantNames[v.index()]; }

Family WordProcessorAction::family() const { return kFamilies[v.index()]; }

void WordProcessorAction::write_json(std::string& out) const {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        out += '{';
        detail::write_json_string(out, Fields<S>::name);
        out += ':';
        write_fields(out, s);
        out += '}';
      },
      v);
}

std::string WordProcessorAction::to_json() const {
  std::string out;
  out.reserve(128);
  write_json(out);
  return out;
}

Result<WordProcessorAction> WordProcessorAction::from_json(std::string_view text) {
  Reader r(text, kActionMaxDepth);
  return read_action(r);
}

Result<WordProcessorAction> WordProcessorAction::from_json(std::span<const uint8_t> bytes) {
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string WordProcessorAction::debug() const {
  std::string out;
  std::visit([&](const auto& s) { show_fields(out, s); }, v);
  return out;
}

}  // namespace word_processor
