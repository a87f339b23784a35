/*
 * Supplies saturating 64-bit nanosecond arithmetic and the clocks behind clock(). That call
 * returns the clock in g_installed, or a function-local system clock while the pointer is null, so
 * set_clock redirects later calls. The pointer does not own its clock, which must outlive its use.
 * A scaled clock multiplies the real time elapsed since its origin and divides sleeps by the same
 * factor, so the two agree.
 */
#include "runtime/base/clock.hpp"

#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

namespace vesk {

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Clock* g_installed = nullptr;
}  // namespace

Duration millis(uint64_t ms) {
  // The largest count that still fits after scaling is 9'223'372'036'854 ms; one more gives kMax
  // instead of a wrapped product.
  if (ms > static_cast<uint64_t>(kMax / 1'000'000)) return Duration(kMax);
  return Duration(static_cast<int64_t>(ms) * 1'000'000);
}

Instant operator+(Instant at, Duration d) {
  int64_t n = d.count();
  // Comparing with kMax - n keeps the test itself from overflowing, which at.nanos + n could do.
  if (n > 0 && at.nanos > kMax - n) return Instant{kMax};
  if (n < 0 && at.nanos < kMin - n) return Instant{kMin};
  return Instant{at.nanos + n};
}

Duration since(Instant later, Instant earlier) {
  if (later.nanos <= earlier.nanos) return Duration(0);
  // Both are on one clock; the difference of two non-negative origins fits.
  if (earlier.nanos < 0 && later.nanos > kMax + earlier.nanos) return Duration(kMax);
  return Duration(later.nanos - earlier.nanos);
}

Duration remaining(Instant deadline, Instant now) { return since(deadline, now); }

uint64_t whole_millis(Duration d) { return d.count() <= 0 ? 0 : static_cast<uint64_t>(d.count()) / 1'000'000; }
uint64_t whole_seconds(Duration d) { return d.count() <= 0 ? 0 : static_cast<uint64_t>(d.count()) / 1'000'000'000; }

Instant SystemClock::now() { return Instant{steady_nanos()}; }

int64_t SystemClock::wall_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

ScaledClock::ScaledClock(double scale) : scale_(scale < 1 ? 1 : scale), origin_{steady_nanos()} {}

Instant ScaledClock::now() {
  double elapsed = static_cast<double>(steady_nanos() - origin_.nanos) * scale_;
  // Clamped while still a double, because casting one outside the int64_t range is undefined.
  return origin_ + Duration(elapsed >= static_cast<double>(kMax) ? kMax : static_cast<int64_t>(elapsed));
}

int64_t ScaledClock::wall_millis() { return SystemClock().wall_millis(); }

void ScaledClock::sleep(Duration d) {
  if (d.count() > 0)
    std::this_thread::sleep_for(Duration(static_cast<int64_t>(static_cast<double>(d.count()) / scale_)));
}

Clock& clock() {
  static SystemClock system;
  return g_installed ? *g_installed : system;
}

void set_clock(Clock* c) { g_installed = c; }

void install_clock_from_env() {
  const char* v = std::getenv("VESK_TIME_SCALE");
  if (!v) return;
  char* end = nullptr;
  double scale = std::strtod(v, &end);
  // Refuses empty text, trailing characters as in "10x", and factors above a million; the negated
  // test also turns away NaN.
  if (end == v || *end != '\0' || !(scale > 1) || scale > 1e6) return;
  static std::unique_ptr<ScaledClock> scaled;
  scaled = std::make_unique<ScaledClock>(scale);
  set_clock(scaled.get());
}

}  // namespace vesk
