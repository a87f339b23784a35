#pragma once
// Hand-written chunks of empty changes, for tests of what a load takes and
// refuses.

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/document.hpp"

namespace crdt::testing {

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
  detail::Writer w;
  w.raw("vkcd", 4);
  w.u8(1);
  w.u8(0);
  w.uvar(body.size());
  w.raw(body.out().data(), body.size());
  return w.out();
}

}  // namespace crdt::testing
