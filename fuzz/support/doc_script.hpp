#pragma once
// The byte code the document fuzz targets read: first a peer's document built
// record by record (actions applied as a participant would, and raw cells
// written anywhere, as a hostile or older participant would, on up to three
// replicas that are merged at the end), then a script of actions to carry out
// on that document once it has been loaded as the agent loads it.
//
// Every record starts with one op byte; its arguments are texts, each a
// two-byte little-endian length and that many bytes, and single bytes. A spent
// input reads as zeros, so every input is a valid script. The seeds are
// written by fuzz/support/make_doc_seeds.py, which spells the same code.
//
// Build records (op % 8):
//   0 action     text: an action's JSON, decoded by the registry and applied
//   1 put        text path, byte type, text value (see put_value)
//   2 delete     text path
//   3 replica    byte: which of the three replicas the next records go to
//   4 fill       text path, byte count, text value: count * 16 entries under
//                the path, keyed by the value's text and a number
//   5 repeat     text path, text unit, two bytes count: the unit repeated
//                (deep nesting, long texts), put as a text scalar
//   6, 7 end of the build
// A path is keys joined by "/"; "#n" is element n of a list, "#+" a new
// element at its end. Missing steps on the way are made maps (lists before a
// "#" step); a step through a scalar replaces it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/input.hpp"
#include "runtime/crdt/document.hpp"

namespace fuzz_doc {

// A broken rule stops the run, naming the check that failed.
inline void must_at(bool ok, const char* what, const char* file, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_MUST(...) ::fuzz_doc::must_at(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__, __FILE__, __LINE__)

using fuzz_input::Input;

inline std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

inline bool is_index_step(std::string_view step) { return !step.empty() && step[0] == '#'; }

// "#+" appends (the list's length); "#n" is element n, clamped to the length
// when `insert` so that a new element always has a place.
inline std::optional<uint64_t> list_index(crdt::Document& doc, const crdt::ObjId& list, std::string_view step,
                                          bool insert) {
  auto len = doc.length(list);
  if (!len) return std::nullopt;
  if (step == "#+") return *len;
  uint64_t n = std::strtoull(std::string(step.substr(1)).c_str(), nullptr, 10);
  if (insert) return std::min(n, *len);
  if (n >= *len) return std::nullopt;
  return n;
}

// The object at one step below `at`, made (of the kind the following step
// needs) when it is missing or not an object of that kind.
inline std::optional<crdt::ObjId> step_into(crdt::Document& doc, const crdt::ObjId& at, std::string_view step,
                                            bool next_is_index) {
  crdt::ObjType want = next_is_index ? crdt::ObjType::List : crdt::ObjType::Map;
  auto type = doc.object_type(at);
  if (!type) return std::nullopt;
  if (*type == crdt::ObjType::Map) {
    if (is_index_step(step)) return std::nullopt;
    auto v = doc.get(at, step);
    if (v && *v)
      if (const crdt::ObjId* o = (*v)->object_of(want)) return *o;
    auto made = doc.put_object(at, step, want);
    if (!made) return std::nullopt;
    return *made;
  }
  if (*type == crdt::ObjType::List) {
    if (!is_index_step(step)) return std::nullopt;
    bool append = step == "#+";
    auto index = list_index(doc, at, step, append);
    if (!index) return std::nullopt;
    if (!append) {
      auto v = doc.get_at(at, *index);
      if (v && *v)
        if (const crdt::ObjId* o = (*v)->object_of(want)) return *o;
      if (!doc.delete_at(at, *index)) return std::nullopt;
    }
    auto made = doc.insert_object(at, *index, want);
    if (!made) return std::nullopt;
    return *made;
  }
  return std::nullopt;
}

// Value types of a put (type % 12): 0 text scalar, 1 signed, 2 unsigned,
// 3 float (the texts read as decimal), 4 boolean (a text not "" and not
// "false"), 5 null, 6 empty map, 7 empty list, 8 text object holding the text,
// 9 counter, 10 timestamp, 11 byte string.
inline void put_value(crdt::Document& doc, std::string_view path, uint8_t type, const std::string& value) {
  std::vector<std::string> steps = split_path(path);
  crdt::ObjId at = crdt::ROOT;
  for (size_t k = 0; k + 1 < steps.size(); ++k) {
    auto next = step_into(doc, at, steps[k], is_index_step(steps[k + 1]));
    if (!next) return;
    at = *next;
  }
  const std::string& last = steps.back();
  auto kind = doc.object_type(at);
  if (!kind || *kind == crdt::ObjType::Text) return;
  std::optional<uint64_t> index;
  bool insert = last == "#+";
  if (*kind == crdt::ObjType::List) {
    if (!is_index_step(last)) return;
    index = list_index(doc, at, last, insert);
    if (!index) return;
  } else if (is_index_step(last)) {
    return;
  }
  auto put_object = [&](crdt::ObjType t) -> std::optional<crdt::ObjId> {
    if (index && !insert && !doc.delete_at(at, *index)) return std::nullopt;
    auto made = index ? doc.insert_object(at, *index, t) : doc.put_object(at, last, t);
    if (!made) return std::nullopt;
    return *made;
  };
  crdt::Scalar scalar;
  switch (type % 12) {
    case 0: scalar = value; break;
    case 1: scalar = static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10)); break;
    case 2: scalar = static_cast<uint64_t>(std::strtoull(value.c_str(), nullptr, 10)); break;
    case 3: scalar = std::strtod(value.c_str(), nullptr); break;
    case 4: scalar = !value.empty() && value != "false"; break;
    case 5: scalar = std::monostate{}; break;
    case 6: (void)put_object(crdt::ObjType::Map); return;
    case 7: (void)put_object(crdt::ObjType::List); return;
    case 8:
      if (auto text = put_object(crdt::ObjType::Text)) (void)doc.splice_text(*text, 0, 0, value);
      return;
    case 9: scalar = crdt::Counter{static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10))}; break;
    case 10: scalar = crdt::Timestamp{static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10))}; break;
    default: scalar = crdt::ByteString{value}; break;
  }
  if (index) (void)(insert ? doc.insert(at, *index, std::move(scalar)) : doc.set_at(at, *index, std::move(scalar)));
  else (void)doc.put(at, last, std::move(scalar));
}

inline void delete_path(crdt::Document& doc, std::string_view path) {
  std::vector<std::string> steps = split_path(path);
  crdt::ObjId at = crdt::ROOT;
  for (size_t k = 0; k + 1 < steps.size(); ++k) {
    auto v = is_index_step(steps[k]) ? doc.get_at(at, std::strtoull(steps[k].c_str() + 1, nullptr, 10))
                                     : doc.get(at, steps[k]);
    if (!v || !*v || !(*v)->object()) return;
    at = *(*v)->object();
  }
  if (is_index_step(steps.back())) {
    auto index = list_index(doc, at, steps.back(), false);
    if (index) (void)doc.delete_at(at, *index);
  } else {
    (void)doc.delete_key(at, steps.back());
  }
}

// Builds the document of the build records, the actions going to `apply`
// (called with the replica and the action's JSON inside an empty transaction;
// it commits or rolls back). Gives the merged replicas' saved bytes.
template <class Apply>
crdt::Bytes build_document(Input& in, Apply&& apply) {
  constexpr size_t kMaxRecords = 64;
  std::vector<crdt::Document> replicas;
  replicas.reserve(3);  // `doc` below stays valid as replicas are added
  replicas.emplace_back();
  replicas[0].set_actor(crdt::ActorId("replica-0"));
  size_t current = 0;
  for (size_t r = 0; r < kMaxRecords && in.remaining() > 0; ++r) {
    crdt::Document& doc = replicas[current];
    uint8_t op = in.byte() % 8;
    if (op >= 6) break;
    switch (op) {
      case 0: apply(doc, in.text()); break;
      case 1: {
        std::string path = in.text();
        uint8_t type = in.byte();
        put_value(doc, path, type, in.text());
        break;
      }
      case 2: delete_path(doc, in.text()); break;
      case 3: {
        size_t want = in.byte() % 3;
        doc.commit();
        while (replicas.size() <= want) {
          replicas.push_back(replicas[current].fork());
          replicas.back().set_actor(crdt::ActorId("replica-" + std::to_string(replicas.size() - 1)));
        }
        current = want;
        break;
      }
      case 4: {
        std::string path = in.text();
        size_t count = size_t{in.byte()} * 16;
        std::string value = in.text();
        for (size_t k = 0; k < count; ++k) put_value(doc, path + "/" + value + std::to_string(k), 0, value);
        break;
      }
      case 5: {
        std::string path = in.text();
        std::string unit = in.text().substr(0, 16);
        size_t count = in.u16();
        std::string value;
        value.reserve(unit.size() * count);
        for (size_t k = 0; k < count; ++k) value += unit;
        put_value(doc, path, 0, value);
        break;
      }
    }
    doc.commit();
  }
  for (size_t k = 1; k < replicas.size(); ++k) FUZZ_MUST(replicas[0].merge(replicas[k]));
  return replicas[0].save();
}

}  // namespace fuzz_doc
