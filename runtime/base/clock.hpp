#pragma once
// The one clock of the program: monotonic now, wall now and sleep, injected so
// that tests can run the program's waits in virtual time. Deadline arithmetic
// saturates: a timeout near the largest u64 of milliseconds means "very long",
// never an overflow.

#include <chrono>
#include <cstdint>

namespace vesk {

using Duration = std::chrono::nanoseconds;

// A point on the monotonic clock, in nanoseconds since an arbitrary origin.
struct Instant {
  int64_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

Duration millis(uint64_t ms);               // saturating
Instant operator+(Instant at, Duration d);  // saturating
// Time from `earlier` to `later`; zero when `later` is before `earlier`.
Duration since(Instant later, Instant earlier);
// Time left until `deadline`; zero once it has passed.
Duration remaining(Instant deadline, Instant now);
uint64_t whole_millis(Duration d);
uint64_t whole_seconds(Duration d);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual int64_t wall_millis() = 0;  // since the Unix epoch
  virtual void sleep(Duration d) = 0;
};

// The steady and system clocks, and a real sleep.
class SystemClock final : public Clock {
 public:
  Instant now() override;
  int64_t wall_millis() override;
  void sleep(Duration d) override;
};

// Virtual time for tests: time moves only when somebody sleeps or advances it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{1'000'000'000}, int64_t wall = 1'700'000'000'000)
      : start_(start), now_(start), wall_(wall) {}
  Instant now() override { return now_; }
  int64_t wall_millis() override {
    return wall_ + std::chrono::duration_cast<std::chrono::milliseconds>(Duration(now_.nanos - start_.nanos)).count();
  }
  void sleep(Duration d) override { advance(d); }
  void advance(Duration d) { now_ = now_ + d; }

 private:
  Instant start_;
  Instant now_;
  int64_t wall_;
};

// Monotonic time running `scale` times faster than real time (sleeps are
// shortened to match), so whole-process tests can exercise long timeouts in a
// fraction of a second while still talking to real peers.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double scale);
  Instant now() override;
  int64_t wall_millis() override;
  void sleep(Duration d) override;

 private:
  double scale_;
  Instant origin_;
};

// The clock in use: the system clock unless one was installed. Start-up
// installs a scaled clock when VESK_TIME_SCALE holds a factor above 1.
Clock& clock();
void set_clock(Clock* clock);  // nullptr restores the system clock
void install_clock_from_env();

// Installs a clock for the life of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace vesk
