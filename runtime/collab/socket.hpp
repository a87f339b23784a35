#pragma once
// Unix-domain stream sockets and a non-blocking frame channel over one, used
// by the broker client and by the broker (tools/vesk-room) alike.

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/collab/wire.hpp"

namespace vesk_collab {

// A connected socket's descriptor (close-on-exec), or why there is none.
vesk::Result<int> connect_unix(const std::string& path);
// A listening socket bound to `path` (close-on-exec, non-blocking).
vesk::Result<int> listen_unix(const std::string& path, int backlog = 64);

// Frames in and out over one socket. Reads and writes never block: what the
// socket does not take now stays queued, in order.
class FrameChannel {
 public:
  // Takes the descriptor over and makes it non-blocking.
  FrameChannel(int fd, size_t max_frame_bytes);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  int fd() const { return fd_; }
  size_t max_frame_bytes() const { return max_; }

  void queue(Bytes frame);
  size_t queued() const { return out_.size() - out_pos_; }
  bool wants_write() const { return queued() > 0; }
  // Writes what the socket takes now; an error once the peer is gone.
  vesk::Status flush_some();
  // Reads what is there now, up to `budget` bytes. False once the peer has
  // closed its side (frames read before stay available).
  vesk::Result<bool> read_some(size_t budget = size_t{16} << 20);
  // Every byte read so far.
  uint64_t received() const { return received_; }
  vesk::Result<std::optional<Bytes>, FrameError> next_frame() { return reader_.next(); }
  std::optional<FrameError> at_end() const { return reader_.at_end(); }

  // Waits until the socket is readable or writable (as wanted) or `slice`
  // has passed; never longer.
  void wait_ready(vesk::Duration slice, bool want_read);
  // Writes out the queue, waiting at most `timeout`; true when all went out.
  bool drain(vesk::Duration timeout);
  void shutdown_write();
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
  size_t max_;
  FrameReader reader_;
  Bytes out_;
  size_t out_pos_ = 0;
  uint64_t received_ = 0;
};

std::string errno_text(int err);

}  // namespace vesk_collab
