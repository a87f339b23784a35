#pragma once
// An optional value in an allocation of its own.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace vesk {

// An optional value kept in its own allocation: what std::optional gives,
// copies included, in one pointer. For records held by the ten thousand
// whose optional fields are mostly empty (a catalogue's action specs, a
// library's photographs): they are built, copied and freed in much less
// memory than with the values in place.
template <class T>
class OutOfLine {
 public:
  OutOfLine() = default;
  OutOfLine(std::nullopt_t) {}
  OutOfLine(T value) : p_(std::make_unique<T>(std::move(value))) {}
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, OutOfLine> &&
                                          !std::is_same_v<std::decay_t<U>, std::nullopt_t> &&
                                          !std::is_same_v<std::decay_t<U>, std::optional<T>>,
                                      int> = 0>
  OutOfLine(U&& value) : p_(std::make_unique<T>(std::forward<U>(value))) {}
  OutOfLine(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
  OutOfLine(std::optional<T>&& o) : p_(o ? std::make_unique<T>(std::move(*o)) : nullptr) {}
  OutOfLine(const OutOfLine& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  ~OutOfLine() = default;

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T&& operator*() && { return std::move(*p_); }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  const T& value() const& {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  T& value() & {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OutOfLine& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }
  template <class U, std::enable_if_t<!std::is_same_v<std::decay_t<U>, OutOfLine> &&
                                          !std::is_same_v<std::decay_t<U>, std::nullopt_t> &&
                                          !std::is_same_v<std::decay_t<U>, std::optional<T>>,
                                      int> = 0>
  friend bool operator==(const OutOfLine& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace vesk
