#pragma once
// Growable arrays of plain records for the engine's large tables.
//
// Memory a process touches for the first time is what a document's build-up
// costs most (one page fault per 4 KiB page). Small arrays come from malloc;
// from kMapFrom bytes on an array has a mapping of its own, aligned for and
// advised to use transparent huge pages, that grows with mremap: pages move
// instead of being copied, so every byte is touched once, and one fault
// brings in 2 MiB.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace crdt::detail {

// Raw blocks. big_alloc and big_grow return the capacity they give in *cap
// (at least what was asked for); big_grow keeps the first `used` bytes.
void* big_alloc(size_t bytes, size_t* cap);
void* big_grow(void* p, size_t used, size_t old_cap, size_t want, size_t* cap);
void big_free(void* p, size_t cap);

template <class T>
class BigVec {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  using value_type = T;
  BigVec() = default;
  ~BigVec() { release(); }
  BigVec(const BigVec& o) { copy_from(o); }
  BigVec& operator=(const BigVec& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  BigVec(BigVec&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
  BigVec& operator=(BigVec&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_, n_ = o.n_, cap_ = o.cap_;
      o.p_ = nullptr, o.n_ = o.cap_ = 0;
    }
    return *this;
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  size_t capacity() const { return cap_ / sizeof(T); }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& back() { return p_[n_ - 1]; }
  const T& back() const { return p_[n_ - 1]; }

  void reserve(size_t n) {
    if (n * sizeof(T) > cap_) grow_to(n);
  }
  void push_back(const T& v) {
    if ((n_ + 1) * sizeof(T) > cap_) {
      T copy = v;  // v may live inside this array
      grow_to(n_ + 1);
      p_[n_++] = copy;
      return;
    }
    p_[n_++] = v;
  }
  void pop_back() { --n_; }
  // Appends n elements; the source must not lie inside this array.
  void append(const T* src, size_t n) {
    if (n == 0) return;
    reserve(n_ + n);
    std::memcpy(static_cast<void*>(p_ + n_), src, n * sizeof(T));
    n_ += n;
  }
  void resize(size_t n, const T& v = T{}) {
    if (n > n_) {
      reserve(n);
      for (size_t i = n_; i < n; ++i) p_[i] = v;
    }
    n_ = n;
  }
  void assign(size_t n, const T& v) {
    n_ = 0;
    resize(n, v);
  }
  void clear() { n_ = 0; }
  // For writers that fill reserved room in place: the size, at most capacity().
  void set_size(size_t n) { n_ = n; }
  // Gives the memory back.
  void reset() {
    release();
    p_ = nullptr;
    n_ = cap_ = 0;
  }
  size_t memory() const { return cap_; }

 private:
  void grow_to(size_t n) {
    size_t want = n * sizeof(T);
    size_t twice = cap_ * 2;
    if (twice > want) want = twice;
    if (want < 64) want = 64;
    size_t got = 0;
    void* q = p_ ? big_grow(p_, n_ * sizeof(T), cap_, want, &got) : big_alloc(want, &got);
    p_ = static_cast<T*>(q);
    cap_ = got;
  }
  void copy_from(const BigVec& o) {
    p_ = nullptr;
    n_ = cap_ = 0;
    if (o.n_ == 0) return;
    size_t got = 0;
    p_ = static_cast<T*>(big_alloc(o.n_ * sizeof(T), &got));
    cap_ = got;
    std::memcpy(static_cast<void*>(p_), o.p_, o.n_ * sizeof(T));
    n_ = o.n_;
  }
  void release() {
    if (p_) big_free(p_, cap_);
  }

  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;  // bytes
};

// Bytes of a pool of strings.
class BigPool : public BigVec<char> {
 public:
  std::string_view view(uint32_t off, uint32_t len) const { return std::string_view(data() + off, len); }
  void append_str(std::string_view s) { append(s.data(), s.size()); }
};

}  // namespace crdt::detail
