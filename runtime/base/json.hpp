#pragma once
// The one JSON reader and writer of the program.
//
// Reader: a strict pull parser over UTF-8 text. Members may come in any order,
// nesting is capped, and every error names the line and column at which
// reading stopped. A key met again in an object is refused as it is read
// when its earlier value was read (a field given twice, or a member of a
// value read whole); one whose earlier value was skipped (a member that names
// no field) may come again, and a skipped value may hold repeats of its own. Typed decoders walk the
// tokens directly (no document tree is built for them), so a large payload is
// never held twice.
// Writer: compact, members in insertion (declaration) order.
// Records, enumerations and variants are read and written over these by the
// record toolkit (runtime/base/json_record.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/base/error.hpp"

namespace vesk::json {

using Value = nlohmann::ordered_json;

inline constexpr size_t kMaxDepth = 128;

enum class Token : uint8_t { Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  explicit Reader(std::string_view text, size_t max_depth = kMaxDepth);

  // The kind of the next value, after white space.
  Result<Token> peek();

  Status read_null();
  Result<bool> read_bool();
  Result<std::string> read_string();
  Result<int64_t> read_i64();
  Result<uint64_t> read_u64();
  Result<double> read_f64();  // any number
  // An integer in [lo, hi], for narrower fields; `expected` names the type ("u16").
  Result<int64_t> read_int_in(int64_t lo, int64_t hi, std::string_view expected);
  // An unsigned integer up to `hi`: no sign ("-0" included), no fraction, no
  // exponent; errors name `expected` ("u32") as read_u64's name "u64".
  Result<uint64_t> read_uint_in(uint64_t hi, std::string_view expected);

  // Objects: begin_object, then next_key until it gives nothing (at "}"),
  // reading or skipping each member's value in between.
  Status begin_object();
  Result<std::optional<std::string>> next_key();
  // Arrays: begin_array, then next_element until it gives false (at "]").
  Status begin_array();
  Result<bool> next_element();

  Status skip_value();
  Result<Value> read_value();
  // Only white space may follow the value.
  Status finish();

  // An error at the current position: "{message} at line {l} column {c}".
  Error error(std::string_view message) const;
  // "invalid type: {what the next value is}, expected {expected}", consuming nothing.
  Error invalid_type(std::string_view expected);
  size_t line() const { return line_; }
  size_t column() const { return column_; }

  // The byte offset in the text of what comes next.
  size_t offset() const { return pos_; }
  // Passes over the next `bytes` bytes, which the caller has read itself as
  // one whole element of the array being read (after next_element said one
  // comes): what follows reads, and errors name lines and columns, as if the
  // reader had read them.
  void pass_over(size_t bytes);

 private:
  struct Frame {
    bool object = false;
    bool first = true;
    // Each key met so far, and whether its value was skipped.
    std::unordered_map<std::string, bool> keys;
    bool* last_skipped = nullptr;  // the entry of the key just read
  };

  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }
  void advance();
  Status expect_literal(std::string_view lit);
  Result<std::string> parse_string_body();
  Status parse_number(std::string& out, bool& integral);
  Status push(bool object);
  Result<Value> read_value_at(size_t depth);
  Status skip_value_at(size_t depth);
  std::string describe_next();

  std::string_view text_;
  size_t max_depth_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
  size_t skipping_ = 0;  // inside a skipped value: keys are not tracked
  std::vector<Frame> stack_;
};

// A whole document into a value.
Result<Value> parse(std::string_view text, size_t max_depth = kMaxDepth);

// A member of an object value; none when `obj` is no object or lacks it.
inline const Value* member(const Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}
// A member's text; none when it is missing or not a string.
inline const std::string* string_member(const Value& obj, std::string_view name) {
  const Value* v = member(obj, name);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Compact text; invalid UTF-8 in strings is replaced, never thrown about.
std::string write(const Value& value);

// ---- writing straight into a text ----
// For encoders that write their compact form member by member, so a record
// never passes through a value tree. Strings take the escapes write() gives
// them: \" \\ \b \f \n \r \t, \u00xx (lower case) for the other controls below
// U+0020, everything else ("/" and non-ASCII included) as it is; invalid UTF-8
// becomes U+FFFD.
void append_string(std::string& out, std::string_view s);
void append_u64(std::string& out, uint64_t v);
// The shortest digits that read back as the same double, with ".0" added to a
// whole number written without an exponent ("2.0", "0.1", "1e-07"); null when
// the value is infinite or not a number.
void append_f64(std::string& out, double v);

}  // namespace vesk::json
