/*
 * Stores byte blobs as files named by the SHA-256 of their contents, and tells an image's type and
 * size from its first bytes. put() hashes the bytes, writes a temporary file and renames it into
 * place; get() hashes what it reads again, so a damaged blob looks the same as a missing one. Both
 * find the folder through root(), which prefers the process-wide override of set_root() to the
 * environment. sniff() uses no store: it matches the signature and hands over to a reader for that
 * format, which leaves the size 0 by 0 when the header does not give it.
 */
#include "runtime/qdoc/blobstore.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "runtime/base/text.hpp"

namespace qdoc::blobstore {
namespace {

// A static inside a function is built on first use, so it is ready even for a call made during
// static initialisation.
std::optional<std::filesystem::path>& root_override() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Sole owner of a descriptor, so every early return closes it. A negative one, from a failed open,
// is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The first two digits become a subfolder, `ab12...` going to `ab/ab12...`, which spreads the
// files over up to 256 folders. get() checks the key first, so no slash or dot can reach the path.
std::filesystem::path blob_path(const std::filesystem::path& folder, std::string_view key) {
  return folder / std::string(key.substr(0, 2)) / std::string(key);
}

}  // namespace

std::string hash_bytes(crdt::ByteView bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    len = 0;  // cannot happen with the built-in digest; an empty text never equals a key
  }
  return vesk::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

std::string hash_bytes(std::string_view bytes) {
  return hash_bytes(crdt::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Capital digits are refused: get() compares the key with the lower-case text of hash_bytes().
bool is_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::filesystem::path> root() {
  // The environment is read anew on each call, so a change takes effect at once. Passing nullopt
  // to set_root() brings this lookup back.
  if (root_override()) return root_override();
  if (std::string dir = env("VESK_BLOB_DIR"); !dir.empty()) return std::filesystem::path(dir);
  // Relative data directories are ignored, as the base directory rules say.
  if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    return std::filesystem::path(xdg) / "vesk" / "blobs";
  }
  if (std::string home = env("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "share" / "vesk" / "blobs";
  }
  return std::nullopt;
}

void set_root(std::optional<std::filesystem::path> folder) { root_override() = std::move(folder); }

std::optional<crdt::Bytes> get(std::string_view hash) {
  if (!is_key(hash)) return std::nullopt;
  std::optional<std::filesystem::path> folder = root();
  if (!folder) return std::nullopt;
  std::filesystem::path path = blob_path(*folder, hash);
  // O_NOFOLLOW makes the open fail when the blob's own name is a symbolic link; links in the
  // folders above are still followed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // The size is bounded before it is used to allocate the buffer.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxBlobBytes) {
    return std::nullopt;
  }
  crdt::Bytes bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // an error, or the file shrank under us
    got += static_cast<size_t>(n);
  }
  if (hash_bytes(bytes) != hash) return std::nullopt;
  return bytes;
}

vesk::Result<std::string> put(crdt::ByteView bytes) {
  if (bytes.empty()) return vesk::Error("an empty blob is not stored");
  if (bytes.size() > kMaxBlobBytes) return vesk::Error("the blob is too large to store");
  std::optional<std::filesystem::path> folder = root();
  if (!folder) return vesk::Error("no blob store folder: neither XDG_DATA_HOME nor HOME is set");
  std::string key = hash_bytes(bytes);
  std::filesystem::path path = blob_path(*folder, key);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return vesk::Error("create the blob folder " + path.parent_path().string() + ": " + ec.message());
  // get() has checked the hash, so a sound copy needs no writing. A damaged one gives nothing here
  // and is replaced by the rename below.
  if (get(key)) return key;

  // The temporary file lies in the blob's own folder, so the rename stays within one file system.
  // The process id keeps processes apart, the counter the calls within one.
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = path.parent_path() / (".tmp-" + key + "-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter.fetch_add(1)));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return vesk::Error("write the blob " + key + ": " + errno_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop might never end.
    if (n <= 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      return vesk::Error("write the blob " + key + ": " + errno_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // close() can report a late write error, which the destructor would drop, so the descriptor is
  // taken out of Fd first. Left there, its number would be closed twice.
  int closing = fd.release();
  // Synced before the rename, so that a crash does not leave the final name on a file whose
  // contents never reached the disk.
  if (::fsync(closing) != 0 || ::close(closing) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return vesk::Error("write the blob " + key + ": " + errno_text(err));
  }
  // Readers see the old file or the whole new one, never a part. Two writers of one key bring the
  // same bytes, so it does not matter who is last.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return vesk::Error("store the blob " + key + ": " + errno_text(err));
  }
  return key;
}

// ---- sniffing ----

namespace {

bool starts_with(crdt::ByteView b, std::string_view magic, size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// None of these four checks bounds; the caller must know the bytes are there. Bytes 01 02 give 258
// through be16 and 513 through le16.
uint32_t be16(crdt::ByteView b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t be32(crdt::ByteView b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(crdt::ByteView b, size_t at) { return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8); }
uint32_t le24(crdt::ByteView b, size_t at) { return le16(b, at) | (uint32_t{b[at + 2]} << 16); }

Sniffed png(crdt::ByteView b) {
  Sniffed s{"image/png", 0, 0};
  // After the 8-byte signature come a 4-byte length and the name IHDR at 12, then width and
  // height, ending at byte 24.
  if (b.size() >= 24 && starts_with(b, "IHDR", 12)) {
    s.width = be32(b, 16);
    s.height = be32(b, 20);
  }
  return s;
}

Sniffed gif(crdt::ByteView b) {
  Sniffed s{"image/gif", 0, 0};
  if (b.size() >= 10) {
    s.width = le16(b, 6);
    s.height = le16(b, 8);
  }
  return s;
}

// C4, C8 and CC lie in the range but do not start a frame header, so they carry no size.
bool is_sof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

Sniffed jpeg(crdt::ByteView b) {
  Sniffed s{"image/jpeg", 0, 0};
  // Skips the two-byte start marker. Each turn of the loop begins where a marker should be.
  size_t pos = 2;
  while (pos < b.size()) {
    if (b[pos] != 0xFF) return s;                    // not at a marker: give up
    while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return s;
    uint8_t marker = b[pos++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return s;                      // end of image, start of scan
    if (pos + 2 > b.size()) return s;
    uint32_t len = be16(b, pos);
    // The length counts its own two bytes, so less than 2 is malformed, and 0 would leave `pos`
    // where it is.
    if (len < 2) return s;
    if (is_sof(marker)) {
      // Length (2), precision (1), height (2) and width (2) make 7 bytes, with height before
      // width.
      if (len >= 7 && pos + 7 <= b.size()) {
        s.height = be16(b, pos + 3);
        s.width = be16(b, pos + 5);
      }
      return s;
    }
    // From a marker's length field at 4, a length of 16 leads to the next marker at 20.
    pos += len;
  }
  return s;
}

Sniffed webp(crdt::ByteView b) {
  Sniffed s{"image/webp", 0, 0};
  if (starts_with(b, "VP8X", 12) && b.size() >= 30) {
    // Stored as 24-bit values one less than the size: bytes 7F 07 00 are 1919, so the width is
    // 1920.
    s.width = uint64_t{le24(b, 24)} + 1;
    s.height = uint64_t{le24(b, 27)} + 1;
  } else if (starts_with(b, "VP8 ", 12) && b.size() >= 30) {
    // The start code of a key frame; the size follows it. The mask drops the top two bits of each
    // field, which hold a scaling hint.
    if (b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
      s.width = le16(b, 26) & 0x3FFF;
      s.height = le16(b, 28) & 0x3FFF;
    }
  } else if (starts_with(b, "VP8L", 12) && b.size() >= 25 && b[20] == 0x2F) {
    // Two 14-bit fields packed from the lowest bit up, each one less than the size: a field of 99
    // means 100.
    uint32_t bits = uint32_t{b[21]} | (uint32_t{b[22]} << 8) | (uint32_t{b[23]} << 16) | (uint32_t{b[24]} << 24);
    s.width = (bits & 0x3FFF) + 1;
    s.height = ((bits >> 14) & 0x3FFF) + 1;
  }
  return s;
}

}  // namespace

Sniffed sniff(crdt::ByteView b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return png(b);
  // The third byte matters to jpeg(), which starts there and expects a marker.
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg(b);
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return gif(b);
  // RIFF also holds other formats, such as WAV, so the form name at byte 8 decides.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return webp(b);
  return Sniffed{"application/octet-stream", 0, 0};
}

}  // namespace qdoc::blobstore
