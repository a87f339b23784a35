#pragma once
// Small helpers for the adapter's compact JSON and debug text, shared by the
// action and the operation encoders. Writing goes straight into a string, so
// a large InsertImage never passes through a JSON value tree.

#include <cstdint>
#include <string>
#include <string_view>

namespace word_processor::detail {

// A JSON string with the escapes JSON requires; invalid UTF-8 becomes U+FFFD.
void write_json_string(std::string& out, std::string_view s);
void write_u64(std::string& out, uint64_t v);
void write_i64(std::string& out, int64_t v);
// The shortest text that reads back as the same number ("2.0", "0.1",
// "1e+300"); null when the value is infinite or not a number.
void write_json_f64(std::string& out, double v);

// Debug text of a float: shortest exact form ("2.0", "0.1", "1e+300"), "NaN",
// "inf", "-inf".
std::string debug_f64(double v);

}  // namespace word_processor::detail
