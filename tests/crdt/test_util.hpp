#pragma once
// Helpers shared by the engine's tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/crdt/document.hpp"

namespace crdt::testing {

inline ActorId actor(const std::string& name) { return ActorId(name); }

// prefix + decimal n (built by appending: GCC 12 at -O3 warns wrongly about
// "literal" + std::to_string(n)).
inline std::string numbered(std::string_view prefix, uint64_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

inline Document doc_for(const std::string& name) {
  Document d;
  d.set_actor(actor(name));
  return d;
}

inline std::string text_of(const Document& d, const ObjId& t) {
  auto r = d.text(t);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? *r : std::string();
}

inline ObjId get_obj(const Document& d, const ObjId& map, const std::string& key) {
  auto r = d.get(map, key);
  EXPECT_TRUE(r.has_value() && r->has_value()) << key;
  if (!r || !r->has_value()) return ROOT;
  const ObjId* o = (**r).object();
  EXPECT_NE(o, nullptr) << key;
  return o ? *o : ROOT;
}

// Every read a test compares between replicas, as one text.
std::string dump(const Document& d);

}  // namespace crdt::testing

#define ASSERT_OK(expr)                                  \
  do {                                                   \
    auto&& r_ = (expr);                                  \
    ASSERT_TRUE(r_.has_value()) << r_.error().display(); \
  } while (0)
#define EXPECT_OK(expr)                                  \
  do {                                                   \
    auto&& r_ = (expr);                                  \
    EXPECT_TRUE(r_.has_value()) << r_.error().display(); \
  } while (0)
