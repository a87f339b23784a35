#pragma once
// The machine's local blob store: content-addressed files named by the
// SHA-256 of their bytes in lower-case hex, and the hash and media sniffing
// that go with it.
//
// The store lives in "vesk/blobs" under the user's data directory
// ($XDG_DATA_HOME, else ~/.local/share); VESK_BLOB_DIR, when set, names the
// folder itself, and `set_root` overrides both (tests). A key is exactly 64
// lower-case hex digits: any other text is "not found" and never reaches the
// file system, so no outside text ever becomes a path. Reads check that the
// bytes hash to their name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/crdt/document.hpp"

namespace qdoc::blobstore {

// The largest blob the store reads or writes.
inline constexpr size_t kMaxBlobBytes = size_t{256} << 20;

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string hash_bytes(crdt::ByteView bytes);
std::string hash_bytes(std::string_view bytes);

// Whether the text is a blob key: exactly 64 characters 0-9 and a-f.
bool is_key(std::string_view text);

// The store's folder as configured now; none when no data directory is known.
std::optional<std::filesystem::path> root();
// Overrides the folder (none: back to the environment).
void set_root(std::optional<std::filesystem::path> folder);

// The bytes stored under a key; none for a text that is not a key, a blob the
// store does not hold, bytes that no longer hash to the key, or a read error.
std::optional<crdt::Bytes> get(std::string_view hash);
// Stores the bytes (atomically: a temporary file, then a rename) and gives
// their key. Fails on an empty or oversized blob or when the store cannot be
// written.
vesk::Result<std::string> put(crdt::ByteView bytes);

// What the first bytes of a picture say.
struct Sniffed {
  std::string media_type;  // "image/png", "image/jpeg", "image/gif", "image/webp",
                           // else "application/octet-stream"
  uint64_t width = 0;      // pixels; 0 when the bytes do not tell
  uint64_t height = 0;
  bool operator==(const Sniffed&) const = default;
};

// Reads PNG, JPEG, GIF and WebP headers; every read is bounds-checked, so any
// bytes are safe to pass.
Sniffed sniff(crdt::ByteView bytes);

}  // namespace qdoc::blobstore
