#include "runtime/crdt/codec.hpp"

// The SHA256_* calls hash on a context on the stack, with the same code as
// the EVP interface but without its per-digest allocations and dispatch,
// which cost more than hashing a change of a hundred bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <zlib.h>

namespace crdt::detail {

static_assert(sizeof(SHA256_CTX) <= sizeof(Sha256{}) && alignof(SHA256_CTX) <= 8);

void Sha256::reset() { SHA256_Init(reinterpret_cast<SHA256_CTX*>(ctx_)); }

void Sha256::update(ByteView data) { SHA256_Update(reinterpret_cast<SHA256_CTX*>(ctx_), data.data(), data.size()); }

ChangeHash Sha256::finish() {
  ChangeHash h;
  SHA256_Final(h.bytes.data(), reinterpret_cast<SHA256_CTX*>(ctx_));
  return h;
}

ChangeHash sha256(ByteView data) {
  Sha256 sha;
  sha.update(data);
  return sha.finish();
}

Bytes deflate_parts(std::span<const ByteView> parts) {
  size_t size = 0;
  for (ByteView p : parts) size += p.size();
  // The match search costs the input times the chain it walks. A large body
  // (a long structured document: the same keys and ids again and again)
  // finds long matches at once, so a fast search with short chains and no
  // lazy matching loses little there: a 6,000-block document deflates in a
  // quarter of the time for 2% more bytes (a seventh of the full search's
  // time with chains of 64). Smaller bodies, an edit history's among them,
  // get zlib's default search (level 6: lazy matching, its default 128 KiB
  // of memory) with chains of 64 instead of 128: on the editing traces that
  // takes a quarter to two thirds of the time of the full search (level 9)
  // for between 1% fewer and 0.7% more bytes, and four fifths of the time
  // of level 6 for at most 0.4% more.
  constexpr size_t kDefaultSearchUpTo = size_t{512} << 10;
  const bool large = size > kDefaultSearchUpTo;
  z_stream zs{};
  if (deflateInit2(&zs, large ? 2 : 6, Z_DEFLATED, -15, large ? 9 : 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Level 6's good, lazy and nice lengths, its chain halved.
  if (!large && deflateTune(&zs, 8, 16, 128, 64) != Z_OK) {
    deflateEnd(&zs);
    return {};
  }
  // The output starts at a quarter of the input (saved documents deflate to
  // far less) and grows if need be, rather than taking, and zeroing, room for
  // the worst case.
  const size_t bound = deflateBound(&zs, static_cast<uLong>(size)) + 16;
  Bytes out(std::min(bound, size / 4 + 4096));
  // The parts go in one after another, as one input: the stream (and so
  // the saved bytes) is the same as from them joined, without joining them.
  int rc = Z_OK;
  for (size_t i = 0; i < parts.size() && rc == Z_OK; ++i) {
    const int flush = i + 1 == parts.size() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = const_cast<Bytef*>(parts[i].data());
    zs.avail_in = static_cast<uInt>(parts[i].size());
    while (true) {
      zs.next_out = out.data() + zs.total_out;
      zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
      if (flush == Z_NO_FLUSH && zs.avail_in == 0) {
        rc = Z_OK;
        break;
      }
      if (zs.avail_out != 0 || out.size() >= bound) {
        rc = Z_STREAM_ERROR;  // no room wanted, or more than the bound: not deflate
        break;
      }
      out.resize(std::min(bound, out.size() * 2));
    }
  }
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  out.resize(n);
  return out;
}

Bytes deflate_bytes(ByteView data) { return deflate_parts(std::span<const ByteView>(&data, 1)); }

std::optional<Bytes> inflate_bytes(ByteView data, size_t max_out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  Bytes out;
  // Grow with what the stream really yields, never from a stated length.
  out.resize(std::min<size_t>(max_out, std::max<size_t>(4096, data.size() * 4)));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    if (produced == out.size()) {
      if (out.size() >= max_out) {
        rc = Z_BUF_ERROR;
        break;
      }
      out.resize(std::min(max_out, out.size() * 2));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
    size_t before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;  // truncated stream
      break;
    }
  }
  bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  out.resize(produced);
  return out;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      n = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 4;
      cp = c & 0x07;
    } else return false;
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += n;
  }
  return true;
}

size_t utf8_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

size_t utf8_offset(std::string_view s, size_t chars) {
  size_t i = 0;
  const size_t len = s.size();
  while (chars > 0 && i < len) {
    ++i;
    while (i < len && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
    --chars;
  }
  return i;
}

}  // namespace crdt::detail
