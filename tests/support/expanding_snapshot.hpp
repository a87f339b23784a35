#pragma once
// A saved document that is small on the wire and large once loaded: one
// change creating a text under the root key "t" and inserting `chars` times
// the letter "a" in one op. The deflated body is written as it is produced,
// so a hundred million characters take about 100 KB and little memory here.

#include <zlib.h>

#include <cstdint>
#include <string>

#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_testing {

inline crdt::Bytes expanding_snapshot(uint64_t chars, const std::string& actor = "expander") {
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
  // Everything but the inserted characters, whose column goes last.
  Writer head;
  head.uvar(1);  // actors
  head.str(actor);
  head.uvar(1);                  // changes
  head.uvar(2);                  // ops
  head.uvar(0);                  // outside deps
  head.uvar(1);                  // keys
  col(head, 1, rle({0}));        // change: actor
  col(head, 2, delta({1}));      // seq
  col(head, 3, delta({1}));      // start op
  col(head, 4, delta({0}));      // time
  col(head, 5, rle({0}));        // no message
  col(head, 7, rle({0}));        // no deps
  col(head, 10, rle({2}));       // ops
  col(head, 16, rle({0, 3}));    // put, then insert
  col(head, 17, rle({0, 1}));    // the root, then the new text (actor 1)
  col(head, 18, delta({0, 1}));  // its counter
  col(head, 19, rle({0}));       // key "t"
  col(head, 20, rle({0}));       // inserted at the start
  col(head, 22, rle({chars}));   // width
  col(head, 23, rle({0}));       // no preds
  col(head, 26, rle({12, 13}));  // a text object, then characters
  col(head, 31, rle({chars}));   // byte length of the characters
  Writer keys;
  keys.str("t");
  col(head, 40, keys.out());
  head.uvar(32);  // the characters' column
  head.uvar(chars);
  const uint64_t raw_len = head.size() + chars;

  crdt::Bytes z;
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  unsigned char out[1 << 16];
  auto pump = [&](const uint8_t* data, size_t n, int flush) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      deflate(&zs, flush);
      z.insert(z.end(), out, out + (sizeof out - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  pump(head.out().data(), head.size(), Z_NO_FLUSH);
  const std::string letters(1 << 20, 'a');
  for (uint64_t left = chars; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, letters.size()));
    left -= n;
    pump(reinterpret_cast<const uint8_t*>(letters.data()), n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  if (chars == 0) pump(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);

  Writer len;
  len.uvar(raw_len);
  Writer w;
  w.raw("vkcd", 4);
  w.u8(1);  // version
  w.u8(1);  // deflated
  w.uvar(len.size() + z.size());
  w.raw(len.out().data(), len.size());
  w.raw(z.data(), z.size());
  return w.out();
}

}  // namespace vesk_testing
