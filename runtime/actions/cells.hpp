#pragma once
// One cell of a document's map read as a value of one kind: the readers the
// adapters read their documents with. Each gives none when the key holds no
// value, a value of another kind, or cannot be read; after concurrent writes
// the key's winning value is the one read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/crdt/document.hpp"

namespace vesk_actions {

std::optional<crdt::Scalar> scalar_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
// A text scalar.
std::optional<std::string> string_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);
std::optional<bool> bool_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key);

// How an unsigned integer above the signed 64-bit range reads as a number:
// clamped to the range's top, or taken with its 64 bits.
enum class AboveRange : uint8_t { Clamp, Wrap };
// A signed or unsigned integer, a timestamp or a counter's value as a signed
// 64-bit integer, or a float cut toward zero and clamped to that range
// (not-a-number giving 0).
std::optional<int64_t> number_cell(const crdt::Document& doc, const crdt::ObjId& object, std::string_view key,
                                   AboveRange above = AboveRange::Clamp);

}  // namespace vesk_actions
