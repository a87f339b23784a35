#include "runtime/crdt/big_vec.hpp"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace crdt::detail {

namespace {

#if defined(__linux__)
constexpr size_t kHuge = size_t{2} << 20;
// Blocks from this size on get a mapping of their own.
constexpr size_t kMapFrom = size_t{1} << 20;

size_t round_huge(size_t n) { return (n + kHuge - 1) & ~(kHuge - 1); }

// A fresh mapping of `bytes` (a multiple of kHuge), aligned to kHuge.
void* map_aligned(size_t bytes) {
  void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto a = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = (a + kHuge - 1) & ~(kHuge - 1);
  if (start > a) munmap(raw, start - a);
  uintptr_t end = start + bytes;
  uintptr_t raw_end = a + bytes + kHuge;
  if (raw_end > end) munmap(reinterpret_cast<void*>(end), raw_end - end);
  void* p = reinterpret_cast<void*>(start);
  (void)madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}
#endif

}  // namespace

void* big_alloc(size_t bytes, size_t* cap) {
#if defined(__linux__)
  if (bytes >= kMapFrom) {
    size_t n = round_huge(bytes);
    void* p = map_aligned(n);
    if (!p) throw std::bad_alloc();
    *cap = n;
    return p;
  }
#endif
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  *cap = bytes;
  return p;
}

void* big_grow(void* p, size_t used, size_t old_cap, size_t want, size_t* cap) {
#if defined(__linux__)
  if (want >= kMapFrom) {
    size_t n = round_huge(want);
    if (old_cap < kMapFrom) {
      void* q = map_aligned(n);
      if (!q) throw std::bad_alloc();
      std::memcpy(q, p, used);
      std::free(p);
      *cap = n;
      return q;
    }
    // In place when the address space after the block is free; otherwise
    // the pages move to a new aligned place, which keeps them huge.
    void* q = mremap(p, old_cap, n, 0);
    if (q == MAP_FAILED) {
      q = map_aligned(n);
      if (!q) throw std::bad_alloc();
      void* moved = mremap(p, old_cap, old_cap, MREMAP_MAYMOVE | MREMAP_FIXED, q);
      if (moved == MAP_FAILED) {
        std::memcpy(q, p, used);
        munmap(p, old_cap);
      }
    } else {
      (void)madvise(q, n, MADV_HUGEPAGE);
    }
    *cap = n;
    return q;
  }
#endif
  (void)used;
  (void)old_cap;
  void* q = std::realloc(p, want);
  if (!q) throw std::bad_alloc();
  *cap = want;
  return q;
}

void big_free(void* p, size_t cap) {
#if defined(__linux__)
  if (cap >= kMapFrom) {
    munmap(p, cap);
    return;
  }
#endif
  (void)cap;
  std::free(p);
}

}  // namespace crdt::detail
