#pragma once
// Value types that word-processor actions carry besides texts and numbers: the
// region an edit addresses, a character range in one block, formatting marks,
// one block of a pasted fragment, one table-of-contents line, a table edit and
// a typed attribute value. All are plain values that own their texts.
//
// Offsets (`start`, `end`) count characters (Unicode scalar values) of a
// block's text, from 0; `end` is the position after the last character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/json_record.hpp"

namespace word_processor {

// Which part of the document holds the blocks an action names.
enum class Region : uint8_t { Body = 0, Header = 1, Footer = 2 };

std::string_view region_name(Region r);  // "Body", "Header", "Footer"

// A character range in one block.
struct Span {
  std::string block;
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

// The value of a formatting mark: Bool, Int or Str.
struct MarkValue {
  enum class Kind : uint8_t { Bool = 0, Int = 1, Str = 2 };
  using Variant = std::variant<bool, int64_t, std::string>;
  Variant v;

  static MarkValue boolean(bool b) { return {Variant(std::in_place_index<0>, b)}; }
  static MarkValue integer(int64_t i) { return {Variant(std::in_place_index<1>, i)}; }
  static MarkValue str(std::string s) { return {Variant(std::in_place_index<2>, std::move(s))}; }
  Kind kind() const { return static_cast<Kind>(v.index()); }
  const bool* as_bool() const { return std::get_if<0>(&v); }
  const int64_t* as_int() const { return std::get_if<1>(&v); }
  const std::string* as_str() const { return std::get_if<2>(&v); }
  bool operator==(const MarkValue&) const = default;
};

// One formatting mark over a range of a text.
struct MarkSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string name;
  MarkValue value;
  bool operator==(const MarkSpan&) const = default;
};

// One block of a pasted fragment; `marks` offsets count characters of `text`.
struct ClipBlock {
  std::string kind;
  std::string text;
  std::vector<MarkSpan> marks;
  std::optional<int64_t> level;
  std::optional<bool> ordered;
  std::optional<std::string> align;
  bool operator==(const ClipBlock&) const = default;
};

// One line of a generated table of contents.
struct TocTarget {
  std::string heading;  // block id of the heading the line points to
  int64_t level = 0;
  std::string text;
  std::optional<uint64_t> page;
  bool operator==(const TocTarget&) const = default;
};

// The variants of TableEdit (declared outside it so they are complete, with
// their default values, wherever TableEdit is).
namespace table_edit {
struct InsertRow {
  uint64_t at = 0;
  bool operator==(const InsertRow&) const = default;
};
struct InsertColumn {
  uint64_t at = 0;
  bool operator==(const InsertColumn&) const = default;
};
struct DeleteRow {
  uint64_t row = 0;
  bool operator==(const DeleteRow&) const = default;
};
struct DeleteColumn {
  uint64_t column = 0;
  bool operator==(const DeleteColumn&) const = default;
};
VESK_JSON_UNIT_STRUCT(Delete)
}  // namespace table_edit

// What an EditTable does to a table.
struct TableEdit {
  using InsertRow = table_edit::InsertRow;
  using InsertColumn = table_edit::InsertColumn;
  using DeleteRow = table_edit::DeleteRow;
  using DeleteColumn = table_edit::DeleteColumn;
  using Delete = table_edit::Delete;
  // The index is the variant's number: InsertRow 0 ... Delete 4.
  std::variant<InsertRow, InsertColumn, DeleteRow, DeleteColumn, Delete> v;

  static TableEdit insert_row(uint64_t at) { return {InsertRow{at}}; }
  static TableEdit insert_column(uint64_t at) { return {InsertColumn{at}}; }
  static TableEdit delete_row(uint64_t row) { return {DeleteRow{row}}; }
  static TableEdit delete_column(uint64_t column) { return {DeleteColumn{column}}; }
  static TableEdit delete_table() { return {Delete{}}; }
  bool operator==(const TableEdit&) const = default;
};

// The typed value of a block attribute or a named style's property.
struct AttrValue {
  enum class Kind : uint8_t { Bool = 0, Int = 1, Float = 2, Str = 3 };
  using Variant = std::variant<bool, int64_t, double, std::string>;
  Variant v;

  static AttrValue boolean(bool b) { return {Variant(std::in_place_index<0>, b)}; }
  static AttrValue integer(int64_t i) { return {Variant(std::in_place_index<1>, i)}; }
  static AttrValue float64(double d) { return {Variant(std::in_place_index<2>, d)}; }
  static AttrValue str(std::string s) { return {Variant(std::in_place_index<3>, std::move(s))}; }
  Kind kind() const { return static_cast<Kind>(v.index()); }
  const bool* as_bool() const { return std::get_if<0>(&v); }
  const int64_t* as_int() const { return std::get_if<1>(&v); }
  const double* as_float() const { return std::get_if<2>(&v); }
  const std::string* as_str() const { return std::get_if<3>(&v); }
  bool operator==(const AttrValue&) const = default;
};

// Debug forms, one line each: `Header`, `Span { block: "b1", start: 0, end: 3 }`,
// `Str("center")`, `InsertRow { at: 2 }`, `Delete`.
std::string debug(Region r);
std::string debug(const Span& s);
std::string debug(const MarkValue& v);
std::string debug(const MarkSpan& s);
std::string debug(const ClipBlock& b);
std::string debug(const TocTarget& t);
std::string debug(const TableEdit& e);
std::string debug(const AttrValue& v);

}  // namespace word_processor
