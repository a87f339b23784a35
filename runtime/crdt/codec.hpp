#pragma once
// Byte-level helpers of the engine's encodings: LEB128 varints, run-length and
// delta columns, SHA-256 and deflate. Readers never read past their input and
// report a bad input through `ok()`, so callers check once per structure.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/types.hpp"

namespace crdt::detail {

class Writer {
 public:
  // The bytes written. (buf_ is kept larger than what was written, so
  // small writes need no size bookkeeping; out() trims it.)
  Bytes& out() const {
    buf_.resize(n_);
    return buf_;
  }
  size_t size() const { return n_; }
  // The bytes written, leaving the room (out() trims it, so that a writer
  // cleared and used again grows again).
  ByteView view() const { return {buf_.data(), n_}; }
  void clear() { n_ = 0; }
  // The bytes it holds room for.
  size_t room() const { return buf_.capacity(); }

  [[gnu::always_inline]] void u8(uint8_t v) { *room(1) = v, ++n_; }
  // Inline while there is room (mostly one byte; counters and times more),
  // out of line when the writer must grow.
  [[gnu::always_inline]] void uvar(uint64_t v) {
    if (v < 0x80 && n_ < buf_.size()) [[likely]] {
      buf_[n_++] = static_cast<uint8_t>(v);
      return;
    }
    if (n_ + 10 <= buf_.size()) {
      uint8_t* q = buf_.data() + n_;
      while (v >= 0x80) {
        *q++ = static_cast<uint8_t>(v) | 0x80;
        v >>= 7;
      }
      *q++ = static_cast<uint8_t>(v);
      n_ = static_cast<size_t>(q - buf_.data());
      return;
    }
    uvar_long(v);
  }
  [[gnu::noinline]] void uvar_long(uint64_t v) {
    uint8_t* p = room(10);
    uint8_t* q = p;
    while (v >= 0x80) {
      *q++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *q++ = static_cast<uint8_t>(v);
    n_ += static_cast<size_t>(q - p);
  }
  void svar(int64_t v) {
    // zig-zag
    uvar((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }
  void raw(const void* p, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    n_ += n;
  }
  void str(std::string_view s) {
    uvar(s.size());
    raw(s.data(), s.size());
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    uint8_t* p = room(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
    n_ += 8;
  }

 private:
  uint8_t* room(size_t k) {
    if (buf_.size() < n_ + k) [[unlikely]]
      grow(k);
    return buf_.data() + n_;
  }
  [[gnu::noinline]] void grow(size_t k) { buf_.resize(std::max<size_t>(n_ + k + 64, 2 * buf_.size())); }
  mutable Bytes buf_;
  size_t n_ = 0;
};

class Reader {
 public:
  Reader() = default;
  explicit Reader(ByteView in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool ok() const { return ok_; }
  void fail() {
    ok_ = false;
    p_ = end_;
  }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool done() const { return p_ == end_; }
  const uint8_t* pos() const { return p_; }

  uint8_t u8() {
    if (p_ == end_) {
      fail();
      return 0;
    }
    return *p_++;
  }
  [[gnu::always_inline]] uint64_t uvar() {
    if (p_ != end_ && *p_ < 0x80) [[likely]]
      return *p_++;
    return uvar_slow();
  }
  [[gnu::noinline]] uint64_t uvar_slow() {
    // Ten bytes or more left: no end to watch for (the same value and the
    // same failures as the byte-by-byte loop below).
    if (end_ - p_ >= 10) {
      uint64_t v = 0;
      for (int k = 0; k < 10; ++k) {
        const uint8_t b = p_[k];
        if (k == 9 && (b & 0x7e)) break;
        v |= static_cast<uint64_t>(b & 0x7f) << (7 * k);
        if (!(b & 0x80)) {
          p_ += k + 1;
          return v;
        }
      }
      fail();
      return 0;
    }
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) {
        fail();
        return 0;
      }
      uint8_t b = *p_++;
      if (shift == 63 && (b & 0x7e)) {
        fail();
        return 0;
      }
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    fail();
    return 0;
  }
  int64_t svar() {
    uint64_t u = uvar();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  double f64() {
    if (remaining() < 8) {
      fail();
      return 0;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // A view of the next n bytes; empty and failed when fewer remain.
  ByteView take(uint64_t n) {
    if (n > remaining()) {
      fail();
      return {};
    }
    ByteView v(p_, static_cast<size_t>(n));
    p_ += n;
    return v;
  }
  std::string_view str() {
    uint64_t n = uvar();
    ByteView v = take(n);
    return {reinterpret_cast<const char*>(v.data()), v.size()};
  }

 private:
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ok_ = true;
};

// Run-length column of unsigned integers: a run is (uvar count<<1 | 0, value)
// for `count` repeats, or (uvar count<<1 | 1, count literal values).
class RleWriter {
 public:
  void put(uint64_t v) {
    if (run_ > 0 && v == cur_) {
      ++run_;
      return;
    }
    emit();
    cur_ = v;
    run_ = 1;
  }
  Bytes finish() {
    emit();
    flush_lits();
    return std::move(w_.out());
  }
  // The same bytes, kept here (valid until the writer is used again).
  ByteView finish_view() {
    emit();
    flush_lits();
    return w_.view();
  }
  // Empty again, keeping its room.
  void reset() {
    w_.clear();
    lits_.clear();
    cur_ = 0;
    run_ = 0;
  }
  size_t room() const { return w_.room() + lits_.capacity() * sizeof(uint64_t); }

 private:
  void emit() {
    if (run_ >= 2) {
      flush_lits();
      w_.uvar(run_ << 1);
      w_.uvar(cur_);
    } else if (run_ == 1) {
      lits_.push_back(cur_);
    }
    run_ = 0;
  }
  void flush_lits() {
    if (lits_.empty()) return;
    w_.uvar((static_cast<uint64_t>(lits_.size()) << 1) | 1);
    for (uint64_t v : lits_) w_.uvar(v);
    lits_.clear();
  }
  Writer w_;
  std::vector<uint64_t> lits_;
  uint64_t cur_ = 0;
  uint64_t run_ = 0;
};

class RleReader {
 public:
  RleReader() = default;
  explicit RleReader(ByteView in) : r_(in) {}
  bool ok() const { return r_.ok(); }
  void fail() { r_.fail(); }
  // Values still to come in the current run or literal block are not checked
  // here; `next` fails at the end of input.
  [[gnu::always_inline]] uint64_t next() {
    if (left_ == 0) [[unlikely]]
      start_run();
    --left_;
    if (literal_) return r_.uvar();
    return value_;
  }
  bool at_end() const { return left_ == 0 && r_.done(); }
  // How many of the next values are one repeated value (*value), as far as
  // the current run tells: 0 in a literal block or at the end.
  uint64_t run(uint64_t* value) {
    if (left_ == 0 && !r_.done()) start_run();
    *value = value_;
    return literal_ ? 0 : left_;
  }
  // Skips n values of the current run (n at most what `run` gave).
  void skip_run(uint64_t n) { left_ -= n; }
  // The next n values into out, as n calls of `next` would give them: a
  // run is copied out at once, with no test per value.
  void take(uint64_t* out, size_t n) {
    while (n > 0) {
      if (left_ == 0) start_run();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(left_, n));
      left_ -= k;
      n -= k;
      if (literal_) {
        for (size_t j = 0; j < k; ++j) out[j] = r_.uvar();
      } else {
        std::fill_n(out, k, value_);
      }
      out += k;
    }
  }

 private:
  [[gnu::noinline]] void start_run() {
    uint64_t head = r_.uvar();
    if (!r_.ok() || head < 2) {
      r_.fail();
      left_ = 1;  // the value given is 0, as for any read past the end
      literal_ = false;
      value_ = 0;
      return;
    }
    left_ = head >> 1;
    literal_ = head & 1;
    if (!literal_) value_ = r_.uvar();
  }
  Reader r_;
  uint64_t left_ = 0;
  uint64_t value_ = 0;
  bool literal_ = false;
};

// Signed deltas against the previous value, zig-zagged, run-length coded.
class DeltaWriter {
 public:
  void put(int64_t v) {
    uint64_t d = static_cast<uint64_t>(v) - static_cast<uint64_t>(prev_);
    prev_ = v;
    int64_t sd = static_cast<int64_t>(d);
    rle_.put((static_cast<uint64_t>(sd) << 1) ^ static_cast<uint64_t>(sd >> 63));
  }
  Bytes finish() { return rle_.finish(); }
  ByteView finish_view() { return rle_.finish_view(); }
  void reset() {
    rle_.reset();
    prev_ = 0;
  }
  size_t room() const { return rle_.room(); }

 private:
  RleWriter rle_;
  int64_t prev_ = 0;
};

class DeltaReader {
 public:
  DeltaReader() = default;
  explicit DeltaReader(ByteView in) : rle_(in) {}
  bool ok() const { return rle_.ok(); }
  [[gnu::always_inline]] int64_t next() {
    uint64_t u = rle_.next();
    int64_t d = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
    prev_ = static_cast<int64_t>(static_cast<uint64_t>(prev_) + static_cast<uint64_t>(d));
    return prev_;
  }
  bool at_end() const { return rle_.at_end(); }
  // The next n values into out, as n calls of `next` would give them.
  void take(int64_t* out, size_t n) {
    auto* u = reinterpret_cast<uint64_t*>(out);
    uint64_t prev = static_cast<uint64_t>(prev_);
    while (n > 0) {
      // A run of one delta adds it each time; the rest, value by value.
      uint64_t z;
      const size_t k = static_cast<size_t>(std::min<uint64_t>(rle_.run(&z), n));
      if (k > 0) {
        const uint64_t d = (z >> 1) ^ (~(z & 1) + 1);
        for (size_t j = 0; j < k; ++j) u[j] = prev += d;
        rle_.skip_run(k);
      } else {
        const uint64_t x = rle_.next();
        u[0] = prev += (x >> 1) ^ (~(x & 1) + 1);
      }
      const size_t done = k > 0 ? k : 1;
      u += done;
      n -= done;
    }
    prev_ = static_cast<int64_t>(prev);
  }
  // As `RleReader::run`, for the deltas: how many of the next values each
  // add *delta to the one before.
  uint64_t run(int64_t* delta) {
    uint64_t z;
    const uint64_t k = rle_.run(&z);
    *delta = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
    return k;
  }
  int64_t last() const { return prev_; }
  void skip_run(uint64_t n) {
    uint64_t z;
    rle_.run(&z);
    prev_ = static_cast<int64_t>(static_cast<uint64_t>(prev_) + n * ((z >> 1) ^ (~(z & 1) + 1)));
    rle_.skip_run(n);
  }

 private:
  RleReader rle_;
  int64_t prev_ = 0;
};

ChangeHash sha256(ByteView data);

// SHA-256 of bytes given in pieces: the canonical bytes of a change of
// millions of ops are hashed as they are written, never held whole.
class Sha256 {
 public:
  Sha256() { reset(); }
  void reset();
  void update(ByteView data);
  ChangeHash finish();

 private:
  alignas(8) unsigned char ctx_[128];  // the library's context
};

// Raw deflate (no zlib header) at the effort deflate_bytes in codec.cpp
// explains; nothing if it fails.
Bytes deflate_bytes(ByteView data);
// The same of the parts joined, without joining them.
Bytes deflate_parts(std::span<const ByteView> parts);
// Inflates at most `max_out` bytes; nothing when the input is bad or larger.
std::optional<Bytes> inflate_bytes(ByteView data, size_t max_out);

// UTF-8 helpers. Texts inside the engine are valid UTF-8.
bool valid_utf8(std::string_view s);
size_t utf8_count(std::string_view s);
// Byte offset of the character at index `chars` (or the end).
size_t utf8_offset(std::string_view s, size_t chars);

}  // namespace crdt::detail
