/*
 * Reads JSON text one token at a time and writes values back as JSON. The typed reads first call
 * peek, which skips white space and names the next value by its first byte, and then consume that
 * value. An opened container puts a frame on stack_; next_key or next_element is then called until
 * it reports the end, with one value read or skipped in between, and that last call pops the
 * frame. parse builds a whole tree through the same steps. Position, line and column move
 * together, so an error carries the place where reading stopped.
 */
#include "runtime/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "runtime/base/text.hpp"

namespace vesk::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
  // A result of 0xFFFD marks bad input, yet the same character may be properly written in the text
  // as EF BF BD. Comparing the bytes tells the two apart, so a genuine replacement character is
  // kept.
  size_t j = i;
  char32_t c = text::next_char(s, j);
  if (c == 0xFFFD && s.substr(i, 3) != "\xEF\xBF\xBD") return 0;
  return j - i;
}

}  // namespace

Reader::Reader(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

// Columns count bytes, not characters: a three-byte UTF-8 character moves the column by three. The
// caller must have checked at_end(), as text_[pos_] is read without a test.
void Reader::advance() {
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

// Gives the same position as calling advance once per byte. Passing "ab\ncd" finds the last
// newline at 2, so the line grows by one and the column becomes 5 - 2 - 1 = 2. A count past the
// end is cut to what remains.
void Reader::pass_over(size_t bytes) {
  const std::string_view passed = text_.substr(pos_, bytes);
  const size_t last = passed.rfind('\n');
  if (last == std::string_view::npos) {
    column_ += passed.size();
  } else {
    line_ += static_cast<size_t>(std::count(passed.begin(), passed.end(), '\n'));
    column_ = passed.size() - last - 1;
  }
  pos_ += passed.size();
}

void Reader::skip_ws() {
  while (!at_end() && is_ws(cur())) advance();
}

Error Reader::error(std::string_view message) const {
  return Error(fmt::format("{} at line {} column {}", message, line_, column_));
}

// Leaves the token itself unread, so calling it again gives the same answer. Only the first byte
// is judged: "nul" is reported as Null here and fails later in expect_literal.
Result<Token> Reader::peek() {
  skip_ws();
  if (at_end()) return error("EOF while parsing a value");
  switch (cur()) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    default:
      if (cur() == '-' || (cur() >= '0' && cur() <= '9')) return Token::Number;
      // The offending byte is passed before the error is made, so the reported column includes it.
      // The other syntax errors below follow the same habit.
      advance();
      return error("expected value");
  }
}

// Does not look at what follows the literal. In "nullx" the word is accepted and the x is refused
// by the next step: next_key, next_element or finish.
Status Reader::expect_literal(std::string_view lit) {
  for (char c : lit) {
    if (at_end()) return error("EOF while parsing a value");
    if (cur() != c) {
      advance();
      return error("expected ident");
    }
    advance();
  }
  return ok();
}

Status Reader::read_null() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Null) return invalid_type("unit");
  return expect_literal("null");
}

Result<bool> Reader::read_bool() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Bool) return invalid_type("a boolean");
  if (cur() == 't') {
    VESK_TRY(expect_literal("true"));
    return true;
  }
  VESK_TRY(expect_literal("false"));
  return false;
}

Result<std::string> Reader::parse_string_body() {
  // At the opening quote.
  advance();
  std::string out;
  // A string without escapes, as most are, is made at its size rather than
  // grown to up to twice it (a kept record holds its strings as read).
  if (const size_t end = text_.find_first_of("\"\\", pos_); end != std::string_view::npos && text_[end] == '"')
    out.reserve(end - pos_);
  while (true) {
    if (at_end()) return error("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(cur());
    if (c == '"') {
      advance();
      return out;
    }
    // JSON allows control characters in a string only as escapes, so a raw newline or tab ends the
    // read with an error.
    if (c < 0x20) {
      advance();
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c == '\\') {
      advance();
      if (at_end()) return error("EOF while parsing a string");
      char e = cur();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Reads exactly four hex digits in either case and leaves the position after them. It is
          // used twice for a surrogate pair.
          auto hex4 = [&]() -> Result<uint32_t> {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (at_end()) return error("EOF while parsing a string");
              char h = cur();
              advance();
              int d = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                               : -1;
              if (d < 0) return error("invalid escape");
              v = v * 16 + static_cast<uint32_t>(d);
            }
            return v;
          };
          VESK_ASSIGN_OR_RETURN(uint32_t cp, hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              return error("unexpected end of hex escape");
            advance();
            advance();
            VESK_ASSIGN_OR_RETURN(uint32_t lo, hex4());
            if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_char(out, cp);
          break;
        }
        default: return error("invalid escape");
      }
      continue;
    }
    // Whole sequences are checked and copied unchanged, so the result is valid UTF-8 whichever way
    // its characters were written.
    size_t n = utf8_seq_len(text_, pos_);
    if (n == 0) {
      advance();
      return error("invalid UTF-8 in string");
    }
    out.append(text_.substr(pos_, n));
    for (size_t k = 0; k < n; ++k) advance();
  }
}

Result<std::string> Reader::read_string() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::String) return invalid_type("a string");
  return parse_string_body();
}

// Checks the JSON grammar and hands back the text of the number, leaving conversion to the caller,
// who knows the wanted type and range. A fraction or an exponent clears `integral`, so 1.0 and 1e3
// are not integers here. The caller must have seen Token::Number, since the first byte is read
// without an end test.
Status Reader::parse_number(std::string& out, bool& integral) {
  size_t start = pos_;
  integral = true;
  if (cur() == '-') advance();
  if (at_end()) return error("EOF while parsing a value");
  if (cur() == '0') {
    advance();
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (!at_end() && cur() >= '0' && cur() <= '9') return error("invalid number");
  } else if (cur() >= '1' && cur() <= '9') {
    while (!at_end() && cur() >= '0' && cur() <= '9') advance();
  } else {
    return error("invalid number");
  }
  if (!at_end() && cur() == '.') {
    integral = false;
    advance();
    if (at_end() || cur() < '0' || cur() > '9') return error("invalid number");
    while (!at_end() && cur() >= '0' && cur() <= '9') advance();
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    integral = false;
    advance();
    if (!at_end() && (cur() == '+' || cur() == '-')) advance();
    if (at_end() || cur() < '0' || cur() > '9') return error("invalid number");
    while (!at_end() && cur() >= '0' && cur() <= '9') advance();
  }
  out.assign(text_.substr(start, pos_ - start));
  return ok();
}

std::string Reader::describe_next() {
  // Looks ahead on a copy, so this reader's position stays at the start of the value being
  // described and the error built from the text points there.
  Reader probe = *this;
  auto t = probe.peek();
  if (!t) return "end of input";
  switch (*t) {
    case Token::Null: return "null";
    case Token::Bool: return fmt::format("boolean `{}`", probe.cur() == 't' ? "true" : "false");
    case Token::String: {
      auto s = probe.parse_string_body();
      // dump puts the quotes and escapes back, so a string holding a newline still gives a
      // one-line message.
      return s ? fmt::format("string {}", Value(*s).dump(-1, ' ', false, Value::error_handler_t::replace)) : "string";
    }
    case Token::Number: {
      std::string lex;
      bool integral = false;
      if (!probe.parse_number(lex, integral)) return "number";
      return fmt::format("{} `{}`", integral ? "integer" : "floating point", lex);
    }
    case Token::Array: return "sequence";
    case Token::Object: return "map";
  }
  return "value";
}

Error Reader::invalid_type(std::string_view expected) {
  std::string what = describe_next();
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

Result<int64_t> Reader::read_i64() { return read_int_in(INT64_MIN, INT64_MAX, "i64"); }

Result<int64_t> Reader::read_int_in(int64_t lo, int64_t hi, std::string_view expected) {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Number) return invalid_type(expected);
  std::string lex;
  bool integral = false;
  VESK_TRY(parse_number(lex, integral));
  if (!integral) return error(fmt::format("invalid type: floating point `{}`, expected {}", lex, expected));
  int64_t v = 0;
  auto [p, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), v);
  // from_chars reports a number too large for int64_t rather than wrapping it; the bounds then
  // narrow the range further. With lo 0 and hi 255, 300 converts well but is refused by v > hi.
  // `expected` only words the message and limits nothing.
  if (ec != std::errc() || p != lex.data() + lex.size() || v < lo || v > hi)
    return error(fmt::format("invalid value: integer `{}`, expected {}", lex, expected));
  return v;
}

Result<uint64_t> Reader::read_u64() { return read_uint_in(UINT64_MAX, "u64"); }

Result<uint64_t> Reader::read_uint_in(uint64_t hi, std::string_view expected) {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Number) return invalid_type(expected);
  std::string lex;
  bool integral = false;
  VESK_TRY(parse_number(lex, integral));
  if (!integral) return error(fmt::format("invalid type: floating point `{}`, expected {}", lex, expected));
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), v);
  // A minus sign is refused even for -0, which is an integer by the grammar.
  if (lex[0] == '-' || ec != std::errc() || p != lex.data() + lex.size() || v > hi)
    return error(fmt::format("invalid value: integer `{}`, expected {}", lex, expected));
  return v;
}

Result<double> Reader::read_f64() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Number) return invalid_type("f64");
  std::string lex;
  bool integral = false;
  VESK_TRY(parse_number(lex, integral));
  double v = 0;
  auto [p, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), v);
  if (ec != std::errc() || p != lex.data() + lex.size() || !std::isfinite(v)) return error("number out of range");
  return v;
}

Status Reader::push(bool object) {
  // Checked before the bracket is consumed. This also bounds the recursion in read_value_at and
  // skip_value_at, since both come through here for each nested container. With a limit of 2,
  // [[1]] is read and the third bracket of [[[1]]] is refused.
  if (stack_.size() >= max_depth_) return error("recursion limit exceeded");
  advance();  // the bracket
  stack_.push_back(Frame{object, true, {}, nullptr});
  return ok();
}

Status Reader::begin_object() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Object) return invalid_type("a map");
  return push(true);
}

Status Reader::begin_array() {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  if (t != Token::Array) return invalid_type("a sequence");
  return push(false);
}

// Returns the key with the position just after the colon, ready for its value, or an empty
// optional once the closing brace is consumed. An object must be open, because the top of stack_
// is used without a test.
Result<std::optional<std::string>> Reader::next_key() {
  Frame& f = stack_.back();
  skip_ws();
  if (at_end()) return error("EOF while parsing an object");
  if (cur() == '}') {
    advance();
    stack_.pop_back();
    return std::optional<std::string>{};
  }
  // A comma is required before each member but the first. The brace is tested again after the
  // comma so that {"a":1,} is named a trailing comma instead of a bad key.
  if (!f.first) {
    if (cur() != ',') {
      advance();
      return error("expected `,` or `}`");
    }
    advance();
    skip_ws();
    if (at_end()) return error("EOF while parsing an object");
    if (cur() == '}') {
      advance();
      return error("trailing comma");
    }
  }
  f.first = false;
  if (cur() != '"') {
    advance();
    return error("key must be a string");
  }
  VESK_ASSIGN_OR_RETURN(std::string key, parse_string_body());
  // The entry holds whether the value last given for this key was skipped. In {"a":1,"a":2},
  // reading the first value leaves it false, so the second "a" is a duplicate; skipping the first
  // sets it true and lets the second through. Inside a skipped value no keys are recorded, so
  // repeats there pass.
  if (skipping_ == 0) {
    auto [entry, first_time] = f.keys.try_emplace(key, false);
    // Whoever reads the members read the earlier value: a field given twice.
    if (!first_time && !entry->second) return error(fmt::format("duplicate field `{}`", key));
    entry->second = false;  // until this value is skipped too
    f.last_skipped = &entry->second;
  }
  skip_ws();
  if (at_end()) return error("EOF while parsing an object");
  if (cur() != ':') {
    advance();
    return error("expected `:`");
  }
  advance();
  return std::optional<std::string>(std::move(key));
}

// True means an element is waiting and must be read or skipped before the next call; false means
// the closing bracket was consumed and the frame is gone.
Result<bool> Reader::next_element() {
  Frame& f = stack_.back();
  skip_ws();
  if (at_end()) return error("EOF while parsing a list");
  if (cur() == ']') {
    advance();
    stack_.pop_back();
    return false;
  }
  if (!f.first) {
    if (cur() != ',') {
      advance();
      return error("expected `,` or `]`");
    }
    advance();
    skip_ws();
    if (at_end()) return error("EOF while parsing a list");
    if (cur() == ']') {
      advance();
      return error("trailing comma");
    }
  }
  f.first = false;
  return true;
}

Status Reader::skip_value() {
  // A member's value skipped: its key names nothing the reader wants, and may
  // come again.
  if (!stack_.empty() && stack_.back().object && stack_.back().last_skipped) {
    *stack_.back().last_skipped = true;
    // Cleared so that one key is marked by one skip; next_key sets it again for the following
    // member.
    stack_.back().last_skipped = nullptr;
  }
  // The status is held instead of returned early, so the counter comes down on failure too and key
  // tracking resumes. It is raised after the mark above, which concerns the member itself and not
  // what lies inside its value.
  ++skipping_;
  Status skipped = skip_value_at(0);
  --skipping_;
  return skipped;
}

// Skipped text is still parsed in full: bad escapes, bad numbers and excess nesting fail just as
// they do when the value is kept.
Status Reader::skip_value_at(size_t depth) {
  (void)depth;
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  switch (t) {
    case Token::Null: return expect_literal("null");
    case Token::Bool: return read_bool().has_value() ? ok() : Status(error("expected ident"));
    case Token::String: {
      auto s = parse_string_body();
      if (!s) return std::move(s).error();
      return ok();
    }
    case Token::Number: {
      std::string lex;
      bool integral = false;
      return parse_number(lex, integral);
    }
    case Token::Array: {
      // No pop matches this push here: next_element removes the frame when it returns false, as
      // next_key does for objects.
      VESK_TRY(push(false));
      while (true) {
        VESK_ASSIGN_OR_RETURN(bool more, next_element());
        if (!more) return ok();
        VESK_TRY(skip_value_at(depth + 1));
      }
    }
    case Token::Object: {
      VESK_TRY(push(true));
      while (true) {
        VESK_ASSIGN_OR_RETURN(auto key, next_key());
        if (!key) return ok();
        VESK_TRY(skip_value_at(depth + 1));
      }
    }
  }
  return ok();
}

Result<Value> Reader::read_value() { return read_value_at(0); }

Result<Value> Reader::read_value_at(size_t depth) {
  VESK_ASSIGN_OR_RETURN(Token t, peek());
  switch (t) {
    case Token::Null: VESK_TRY(expect_literal("null")); return Value(nullptr);
    case Token::Bool: {
      VESK_ASSIGN_OR_RETURN(bool b, read_bool());
      return Value(b);
    }
    case Token::String: {
      VESK_ASSIGN_OR_RETURN(std::string s, parse_string_body());
      return Value(std::move(s));
    }
    case Token::Number: {
      std::string lex;
      bool integral = false;
      VESK_TRY(parse_number(lex, integral));
      const char* b = lex.data();
      const char* e = b + lex.size();
      if (integral) {
        // Non-negative integers are stored unsigned and negative ones signed, so the whole range
        // of both 64-bit types is kept exactly.
        if (lex[0] != '-') {
          uint64_t u = 0;
          auto [p, ec] = std::from_chars(b, e, u);
          if (ec == std::errc() && p == e) return Value(u);
        } else {
          int64_t i = 0;
          auto [p, ec] = std::from_chars(b, e, i);
          if (ec == std::errc() && p == e) return Value(i);
        }
      }
      // Reached by fractions, exponents and integers too large for 64 bits. 18446744073709551616,
      // one above the largest uint64_t, fails the unsigned conversion and is stored as the nearest
      // double.
      double d = 0;
      auto [p, ec] = std::from_chars(b, e, d);
      if (ec != std::errc() || p != e || !std::isfinite(d)) return error("number out of range");
      return Value(d);
    }
    case Token::Array: {
      VESK_TRY(push(false));
      Value arr = Value::array();
      while (true) {
        VESK_ASSIGN_OR_RETURN(bool more, next_element());
        if (!more) return arr;
        VESK_ASSIGN_OR_RETURN(Value v, read_value_at(depth + 1));
        arr.push_back(std::move(v));
      }
    }
    case Token::Object: {
      VESK_TRY(push(true));
      Value obj = Value::object();
      // Keys are already known to be unique: append without the map's lookup.
      auto& members = static_cast<std::vector<std::pair<const std::string, Value>>&>(obj.get_ref<Value::object_t&>());
      while (true) {
        // Nothing is skipped on this path, so each recorded key stays marked as read and a repeat
        // fails in next_key. Appending below depends on that.
        VESK_ASSIGN_OR_RETURN(auto key, next_key());
        if (!key) return obj;
        VESK_ASSIGN_OR_RETURN(Value v, read_value_at(depth + 1));
        members.emplace_back(std::move(*key), std::move(v));
      }
    }
  }
  return Value();
}

// Call after the outermost value; without it "1 2" would be accepted as 1. White space may follow.
Status Reader::finish() {
  skip_ws();
  if (!at_end()) {
    advance();
    return error("trailing characters");
  }
  return ok();
}

Result<Value> parse(std::string_view text, size_t max_depth) {
  Reader r(text, max_depth);
  VESK_ASSIGN_OR_RETURN(Value v, r.read_value());
  VESK_TRY(r.finish());
  return v;
}

// An indent of -1 gives one line, and the replace handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw.
std::string write(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending run of bytes copied as they are
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    // Plain bytes are copied in runs, not singly. For "ab\ncd" the newline at 2 flushes "ab", its
    // escape is written, the run restarts at 3, and the tail "cd" is added after the loop.
    out.append(s.substr(run, i - run));
    if (b >= 0x80) {
      size_t at = i;
      char32_t c = text::next_char(s, i);
      // An invalid byte moves i by one, while a real U+FFFD takes three bytes and is copied as it
      // stands.
      if (c == 0xFFFD && i - at == 1) text::append_char(out, 0xFFFD);  // an invalid byte
      else out.append(s.substr(at, i - at));
    } else {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      ++i;
    }
    run = i;
  }
  out.append(s.substr(run));
  out += '"';
}

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every uint64
  out.append(buf, end);
}

void append_f64(std::string& out, double v) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 64 bytes hold the shortest form of every double
  std::string_view digits(buf, static_cast<size_t>(end - buf));
  out += digits;
  // Keeps the number a floating one when read back: 3.0 is first written as "3" and becomes "3.0",
  // while a form with an exponent already reads as floating.
  if (digits.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace vesk::json
