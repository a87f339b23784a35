/*
 * Fetches a key from an environment variable or a file and hands it over as a Secret. resolve_key
 * picks the source, and for a file it checks the opened descriptor before reading a byte. Both
 * paths end in clean, which trims and checks the text, so a key from either source meets the same
 * rules. Errors are built from the reference's name and a reason, without the text that was read.
 */
#include "runtime/model/key.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk_model_gateway {

using agent_provider_config::KeyReference;
using vesk::Error;
using vesk::Result;

void wipe(std::string& text) {
  // Must come before clear(), which sets the size to zero and would leave nothing to overwrite.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
Secret& Secret::operator=(Secret&& other) noexcept {
  // Without this test, moving a Secret onto itself would wipe the key it should keep.
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}
Secret::~Secret() { wipe(); }
void Secret::wipe() { vesk_model_gateway::wipe(text_); }

namespace {

// Printable ASCII without surrounding blanks; anything else would break the header.
Result<Secret> clean(std::string raw, std::string_view where) {
  // The key is the range from b up to but not including e: "  ab\n" gives b = 2 and e = 4. Text of
  // blanks alone ends with b == e and is reported as empty.
  size_t b = 0, e = raw.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (b < e && blank(raw[b])) ++b;
  while (e > b && blank(raw[e - 1])) --e;
  bool ok = b < e;
  for (size_t i = b; ok && i < e; ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c > 0x7e) ok = false;
  }
  if (!ok) {
    wipe(raw);
    return Error(fmt::format("{} {}", where, b < e ? "holds characters a key cannot have" : "is empty"));
  }
  Secret s(raw.substr(b, e - b));
  wipe(raw);
  return s;
}

}  // namespace

Result<Secret> resolve_key(const KeyReference& ref) {
  if (ref.source == KeyReference::Source::Env) {
    std::string where = fmt::format("the environment variable {}", ref.name);
    const char* v = std::getenv(ref.name.c_str());
    // An unset variable is told apart from a blank one, which clean reports as empty.
    if (!v) return Error(where + " is not set");
    return clean(std::string(v), where);
  }

  std::string where = fmt::format("the key file {}", ref.name);
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; it is then
  // refused as not a regular file.
  int fd = ::open(ref.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Error(fmt::format("{} cannot be opened: {}", where, strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    int e = errno;
    ::close(fd);
    return Error(fmt::format("{} cannot be read: {}", where, strerror(e)));
  }
  // Checked on the opened file itself, so a swap between check and read changes nothing.
  const char* refusal = nullptr;
  if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refusal = "is not owned by this user";
  } else if ((st.st_mode & 077) != 0) {
    ::close(fd);
    // Mode 0640 leaves 040 under the mask and is refused; 0600 and 0400 leave 0 and pass.
    return Error(fmt::format("{} is open to group or others (mode {:04o}); it must be readable by its owner only",
                             where, st.st_mode & 07777));
  } else if (static_cast<uint64_t>(st.st_size) > kMaxKeyFileBytes) {
    refusal = "is larger than a key";
  }
  if (refusal) {
    ::close(fd);
    return Error(fmt::format("{} {}", where, refusal));
  }
  std::string raw;
  // Room for the whole file up front keeps append from moving to a larger buffer and leaving key
  // text in the freed one.
  raw.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      bool failed = n < 0;
      ::close(fd);
      explicit_bzero(buf, sizeof buf);
      if (failed) {
        wipe(raw);
        return Error(fmt::format("{} cannot be read: {}", where, strerror(e)));
      }
      break;
    }
    raw.append(buf, static_cast<size_t>(n));
    // The file can grow after fstat, so the size limit is applied again to what was really read.
    if (raw.size() > kMaxKeyFileBytes) {
      ::close(fd);
      explicit_bzero(buf, sizeof buf);
      wipe(raw);
      return Error(where + " is larger than a key");
    }
  }
  return clean(std::move(raw), where);
}

}  // namespace vesk_model_gateway
