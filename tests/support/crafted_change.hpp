#pragma once
// A change chunk written byte by byte, with whatever counters a test needs:
// one change of `actor` (seq `seq`) on `deps`, starting at `start_op`, that
// puts the integer `value` under the root key `key`. The engine never makes
// such a change with counters of its choosing; a hostile participant can.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_testing {

inline crdt::Bytes crafted_change(const std::string& actor, uint64_t seq, uint64_t start_op,
                                  std::vector<crdt::ChangeHash> deps, const std::string& key, int64_t value = 1) {
  using namespace crdt::detail;
  auto col = [](Writer& w, uint8_t id, const crdt::Bytes& b) {
    w.uvar(id);
    w.uvar(b.size());
    w.raw(b.data(), b.size());
  };
  auto rle = [](std::initializer_list<uint64_t> values) {
    RleWriter w;
    for (uint64_t v : values) w.put(v);
    return w.finish();
  };
  auto delta = [](std::initializer_list<int64_t> values) {
    DeltaWriter w;
    for (int64_t v : values) w.put(v);
    return w.finish();
  };
  std::sort(deps.begin(), deps.end());
  Writer body;
  body.uvar(1);  // actors
  body.str(actor);
  body.uvar(1);  // changes
  body.uvar(1);  // ops
  body.uvar(deps.size());
  for (const crdt::ChangeHash& h : deps) body.raw(h.bytes.data(), h.bytes.size());
  body.uvar(1);  // keys
  col(body, 1, rle({0}));
  col(body, 2, delta({static_cast<int64_t>(seq)}));
  col(body, 3, delta({static_cast<int64_t>(start_op)}));
  col(body, 4, delta({0}));  // time
  col(body, 5, rle({0}));    // no message
  col(body, 7, rle({deps.size()}));
  if (!deps.empty()) {
    RleWriter kinds, outside;
    for (size_t i = 0; i < deps.size(); ++i) {
      kinds.put(0);  // outside the chunk
      outside.put(i);
    }
    col(body, 8, kinds.finish());
    col(body, 9, outside.finish());
  }
  col(body, 10, rle({1}));    // ops
  col(body, 16, rle({0}));    // put
  col(body, 17, rle({0}));    // on the root
  col(body, 18, delta({0}));  // its counter
  col(body, 19, rle({0}));    // the key
  col(body, 23, rle({0}));    // no preds
  col(body, 26, rle({3}));    // an int
  col(body, 27, delta({value}));
  Writer keys;
  keys.str(key);
  col(body, 40, keys.out());

  Writer w;
  w.raw("vkcd", 4);
  w.u8(1);  // version
  w.u8(0);  // not deflated
  w.uvar(body.size());
  w.raw(body.out().data(), body.size());
  return w.out();
}

}  // namespace vesk_testing
