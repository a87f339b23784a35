#pragma once
// Hand-written chunks of empty changes, for tests of what a load takes and
// refuses.

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/document.hpp"

namespace crdt::testing {

// A chunk of the raw (not deflated) body `body`.
inline Bytes chunk(ByteView body) {
  detail::Writer w;
  w.raw("vkcd", 4);
  w.u8(1);
  w.u8(0);
  w.uvar(body.size());
  w.raw(body.data(), body.size());
  return w.out();
}
inline Bytes chunk(const detail::Writer& body) { return chunk(ByteView(body.out())); }

// A chunk of no changes: after another chunk, no whole history, so the
// bytes before it load the ordinary way.
inline const Bytes kEmptyChunk = {'v', 'k', 'c', 'd', 1, 0, 5, 0, 0, 0, 0, 0};
inline Bytes with_empty_chunk(const Bytes& b) {
  Bytes two = b;
  two.insert(two.end(), kEmptyChunk.begin(), kEmptyChunk.end());
  return two;
}

// Empty changes by one actor, each column written as two runs: one for the
// first changes, decoded change by change, and one for the rest, decoded
// together, whose values a case sets.
struct RunCase {
  const char* name;
  uint64_t actor = 0, msg = 0, ndeps = 1, dep = 1, nops = 0;
  int64_t dseq = 1, dstart = 1;
  bool loads = true;
};

inline Bytes two_run_chunk(const RunCase& c) {
  constexpr uint64_t kFirst = 512, kRest = 600;
  detail::Writer body;
  body.uvar(1);
  body.str("x");
  body.uvar(kFirst + kRest);
  body.uvar(c.nops * kRest);
  body.uvar(0);
  body.uvar(0);
  auto zz = [](int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); };
  auto col = [&](uint8_t id, std::vector<std::pair<uint64_t, uint64_t>> runs) {
    detail::Writer w;
    for (auto [n, v] : runs) {
      if (n == 0) continue;
      w.uvar(n << 1);
      w.uvar(v);
    }
    body.uvar(id);
    body.uvar(w.size());
    body.raw(w.out().data(), w.size());
  };
  col(1, {{kFirst, 0}, {kRest, c.actor}});
  col(2, {{kFirst, zz(1)}, {kRest, zz(c.dseq)}});
  col(3, {{kFirst, zz(1)}, {kRest, zz(c.dstart)}});
  col(4, {{kFirst + kRest, 0}});
  col(5, {{kFirst, 0}, {kRest, c.msg}});
  col(7, {{1, 0}, {kFirst - 1, 1}, {kRest, c.ndeps}});
  col(8, {{kFirst - 1, 1}, {c.ndeps * kRest, c.dep}});
  col(10, {{kFirst, 0}, {kRest, c.nops}});
  return chunk(body);
}

// Empty changes by actor "x" (or `actor`), change i on the changes
// deps(i) gives, as distances back from i (1: the change before).
template <class Deps>
Bytes changes_on(uint64_t n, const Deps& deps, const char* actor = "x") {
  detail::Writer body;
  body.uvar(1);
  body.str(actor);
  body.uvar(n);
  body.uvar(0);
  body.uvar(0);
  body.uvar(0);
  auto col = [&](uint8_t id, const Bytes& b) {
    body.uvar(id);
    body.uvar(b.size());
    body.raw(b.data(), b.size());
  };
  detail::RleWriter actor_col, zero, ndeps, dep;
  detail::DeltaWriter seq, start;
  for (uint64_t i = 0; i < n; ++i) {
    actor_col.put(0);
    zero.put(0);
    seq.put(static_cast<int64_t>(i + 1));
    start.put(static_cast<int64_t>(i + 1));
    const std::vector<uint64_t> d = deps(i);
    ndeps.put(d.size());
    for (uint64_t back : d) dep.put(back);
  }
  col(1, actor_col.finish());
  col(2, seq.finish());
  col(3, start.finish());
  Bytes z = zero.finish();
  col(4, z);
  col(5, z);
  col(7, ndeps.finish());
  col(8, dep.finish());
  col(10, z);
  return chunk(body);
}

}  // namespace crdt::testing
