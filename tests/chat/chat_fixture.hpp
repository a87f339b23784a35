#pragma once
// Chat documents for tests, written from a compact JSON description through
// the engine: objects become maps, arrays lists, strings text scalars,
// integers signed 64-bit scalars, other numbers floats. A one-member object
// whose name starts with "$" places a value of another kind:
//   {"$text": "hi"}       a text object holding "hi"
//   {"$uint": 5}          an unsigned integer scalar
//   {"$counter": 5}       a counter
//   {"$timestamp": 5}     a timestamp (milliseconds)
//   {"$float": 2.9}       a float, also for whole numbers
//   {"$nan": null}        a float that is not a number
//   {"$bytes": "ab"}      a byte-string scalar

#include <cmath>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "apps/chat/work_record.hpp"
#include "runtime/base/json.hpp"
#include "runtime/crdt/document.hpp"

namespace chat {
// Test failures show records by their debug text.
inline void PrintTo(const AgentWork& w, std::ostream* os) { *os << w.debug_text(); }
inline void PrintTo(const AgentStep& s, std::ostream* os) { *os << s.debug_text(); }
inline void PrintTo(const AgentWorkState& s, std::ostream* os) { *os << s.debug_text(); }
}  // namespace chat

namespace chat::testing {

using Json = vesk::json::Value;

inline const Json* special(const Json& v, std::string_view name) {
  if (!v.is_object() || v.size() != 1 || v.begin().key() != name) return nullptr;
  return &v.begin().value();
}

inline std::optional<crdt::Scalar> scalar_of(const Json& v) {
  if (const Json* x = special(v, "$uint")) return crdt::Scalar(x->get<uint64_t>());
  if (const Json* x = special(v, "$counter")) return crdt::Scalar(crdt::Counter{x->get<int64_t>()});
  if (const Json* x = special(v, "$timestamp")) return crdt::Scalar(crdt::Timestamp{x->get<int64_t>()});
  if (const Json* x = special(v, "$float")) return crdt::Scalar(x->get<double>());
  if (special(v, "$nan")) return crdt::Scalar(std::nan(""));
  if (const Json* x = special(v, "$bytes")) return crdt::Scalar(crdt::ByteString{x->get<std::string>()});
  if (v.is_null()) return crdt::Scalar(std::monostate{});
  if (v.is_boolean()) return crdt::Scalar(v.get<bool>());
  if (v.is_string()) return crdt::Scalar(v.get<std::string>());
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return crdt::Scalar(static_cast<int64_t>(u));
    return crdt::Scalar(u);
  }
  if (v.is_number_integer()) return crdt::Scalar(v.get<int64_t>());
  if (v.is_number_float()) return crdt::Scalar(v.get<double>());
  return std::nullopt;  // a map or a list
}

inline void must(bool ok, std::string_view what) {
  if (!ok) ADD_FAILURE() << "fixture: " << what;
}

void fill(crdt::Document& doc, const crdt::ObjId& obj, const Json& v);

// Puts `v` at `key` of the map `map`.
inline void put_json(crdt::Document& doc, const crdt::ObjId& map, const std::string& key, const Json& v) {
  if (const Json* text = special(v, "$text")) {
    auto t = doc.put_object(map, key, crdt::ObjType::Text);
    must(t.has_value(), "text object");
    if (t) must(doc.splice_text(*t, 0, 0, text->get<std::string>()).has_value(), "text");
    return;
  }
  if (auto s = scalar_of(v)) {
    must(doc.put(map, key, *s).has_value(), key);
    return;
  }
  auto obj = doc.put_object(map, key, v.is_array() ? crdt::ObjType::List : crdt::ObjType::Map);
  must(obj.has_value(), key);
  if (obj) fill(doc, *obj, v);
}

inline void fill(crdt::Document& doc, const crdt::ObjId& obj, const Json& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) put_json(doc, obj, it.key(), it.value());
    return;
  }
  uint64_t i = 0;
  for (const auto& item : v) {
    if (const Json* text = special(item, "$text")) {
      auto t = doc.insert_object(obj, i, crdt::ObjType::Text);
      must(t.has_value(), "text element");
      if (t) must(doc.splice_text(*t, 0, 0, text->get<std::string>()).has_value(), "text");
    } else if (auto s = scalar_of(item)) {
      must(doc.insert(obj, i, *s).has_value(), "element");
    } else {
      auto child = doc.insert_object(obj, i, item.is_array() ? crdt::ObjType::List : crdt::ObjType::Map);
      must(child.has_value(), "element");
      if (child) fill(doc, *child, item);
    }
    ++i;
  }
}

// A committed document holding the description's root members; the actor
// for later edits is "agent", so what a test writes is its own pending change.
inline crdt::Document chat_doc(std::string_view description) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("fixture"));
  auto parsed = vesk::json::parse(description);
  must(parsed.has_value(), "description is JSON");
  if (parsed) fill(doc, crdt::ROOT, *parsed);
  doc.commit();
  doc.set_actor(crdt::ActorId("agent"));
  return doc;
}

}  // namespace chat::testing
