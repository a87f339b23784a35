/*
 * Opens Unix-domain sockets for either end of a connection and moves frames over one connected
 * descriptor. Outgoing bytes go from queue into out_, and flush_some sends them from out_pos_
 * onward; incoming bytes go from read_some into reader_, where next_frame picks up whole frames.
 * drain repeats flush_some and wait_ready until the queue is empty, a write fails or time is up.
 * Nothing here locks, so calls on one channel must not overlap.
 */
#include "runtime/collab/socket.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "runtime/base/text.hpp"

namespace vesk_collab {

namespace {

// The path must leave room for a final NUL, which the zeroed addr supplies: with the 108-byte
// sun_path of Linux, 107 bytes pass and 108 are refused.
vesk::Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return vesk::Error("the socket path is empty");
  if (path.size() >= sizeof(addr.sun_path))
    return vesk::Error("the socket path is longer than " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes");
  // A NUL inside would cut the name short, and a leading one would select Linux's abstract
  // namespace instead of a file.
  if (path.find('\0') != std::string::npos) return vesk::Error("the socket path contains a NUL byte");
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

std::string errno_text(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

vesk::Result<int> connect_unix(const std::string& path) {
  VESK_ASSIGN_OR_RETURN(sockaddr_un addr, address_of(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return vesk::Error("create a socket: " + errno_text(errno));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // Kept before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == ENOENT) return vesk::Error("no socket exists at this path");
    if (err == ECONNREFUSED) {
      // A file or a directory there refuses too; the reason is then the path, not a listener.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return vesk::Error("this path is a directory, not a socket");
        if (S_ISREG(st.st_mode)) return vesk::Error("this path is a regular file, not a socket");
        return vesk::Error("this path is not a socket");
      }
      return vesk::Error("nothing accepts connections on this socket");
    }
    return vesk::Error(errno_text(err));
  }
  return fd;
}

vesk::Result<int> listen_unix(const std::string& path, int backlog) {
  VESK_ASSIGN_OR_RETURN(sockaddr_un addr, address_of(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return vesk::Error("create a socket: " + errno_text(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0) {
    int err = errno;
    ::close(fd);
    return vesk::Error("bind " + vesk::text::debug_quote(path) + ": " + errno_text(err));
  }
  if (::listen(fd, backlog) < 0) {
    int err = errno;
    ::close(fd);
    return vesk::Error("listen on " + vesk::text::debug_quote(path) + ": " + errno_text(err));
  }
  return fd;
}

// If fcntl fails the channel still does not block, because each send and recv passes MSG_DONTWAIT.
FrameChannel::FrameChannel(int fd, size_t max_frame_bytes) : fd_(fd), max_(max_frame_bytes), reader_(max_frame_bytes) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

FrameChannel::~FrameChannel() { close(); }

void FrameChannel::queue(Bytes frame) {
  // Sent bytes are dropped only once they make up at least half the buffer, so a move never shifts
  // more bytes than were sent. With 600 of 1000 sent, 400 move to the front; with 400 sent,
  // nothing moves yet.
  if (out_pos_ > 0 && out_pos_ * 2 >= out_.size()) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
  out_.insert(out_.end(), frame.begin(), frame.end());
}

vesk::Status FrameChannel::flush_some() {
  if (fd_ < 0) return vesk::Error("the connection is closed");
  while (out_pos_ < out_.size()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return vesk::Error("write to the socket: " + errno_text(n < 0 ? errno : EPIPE));
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  return vesk::ok();
}

vesk::Result<bool> FrameChannel::read_some(size_t budget) {
  if (fd_ < 0) return vesk::Error("the connection is closed");
  uint8_t buf[64 * 1024];
  size_t taken = 0;
  // The budget is tested between reads, so the last one may pass it: a budget of 100000 can take
  // two full reads, 131072 bytes.
  while (taken < budget) {
    ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      reader_.append(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      taken += static_cast<size_t>(n);
      received_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == ECONNRESET) return false;
    return vesk::Error("read from the socket: " + errno_text(errno));
  }
  return true;
}

void FrameChannel::wait_ready(vesk::Duration slice, bool want_read) {
  if (fd_ < 0) return;
  pollfd p{};
  p.fd = fd_;
  p.events = static_cast<short>((want_read ? POLLIN : 0) | (wants_write() ? POLLOUT : 0));
  // At least 1 ms, so that a zero slice does not make the caller spin, and at most 1000, so 5000
  // becomes 1000.
  int ms = static_cast<int>(std::clamp<uint64_t>(vesk::whole_millis(slice), 1, 1000));
  ::poll(&p, 1, ms);
}

bool FrameChannel::drain(vesk::Duration timeout) {
  // How long the socket may take is a matter of real time: a virtual or
  // scaled program clock must neither stretch nor shorten it.
  vesk::SystemClock real;
  vesk::Instant deadline = real.now() + timeout;
  while (wants_write()) {
    // Tried before the deadline test, so a zero timeout still gets one write.
    if (!flush_some()) return false;
    if (!wants_write()) break;
    vesk::Instant now = real.now();
    if (now >= deadline) return false;
    wait_ready(std::min(vesk::remaining(deadline, now), vesk::millis(5)), false);
  }
  return true;
}

void FrameChannel::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void FrameChannel::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the channel closed, so that a second call, such as the destructor's, cannot close a
    // descriptor number reused meanwhile.
    fd_ = -1;
  }
}

}  // namespace vesk_collab
