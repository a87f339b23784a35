#pragma once
// Error values with a chain of short lower-case context texts, and the Result
// type that carries them. Errors are values: nothing here throws.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wrap this error in an outer context: `ctx` becomes the outermost text.
  // Out of line: it runs only on error paths, and inlined into every caller
  // it would only grow them.
  Error context(std::string ctx) &&;
  Error context(std::string ctx) const&;

  // The outermost text alone.
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // Every text, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost cause.
  const std::string& root_cause() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // Every text joined with ": ", outermost first: one line for logs and replies.
  std::string display() const;
  // What start-up prints after "Error: ": the outermost text, then each cause.
  std::string report() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>,
                "a result whose value and error have one type cannot tell them apart");

 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, E>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  E& error() & {
    assert(!ok_);
    return error_;
  }
  const E& error() const& {
    assert(!ok_);
    return error_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok() { return {}; }

// Adds a context text to the error of a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> r, std::string ctx) {
  if (r) return r;
  return std::move(r).error().context(std::move(ctx));
}

}  // namespace vesk

// Propagate the error of an expression yielding a Result; give its value otherwise.
#define VESK_TRY_CONCAT_(a, b) a##b
#define VESK_TRY_NAME_(line) VESK_TRY_CONCAT_(vesk_try_tmp_, line)
#define VESK_TRY(expr)                                                                 \
  do {                                                                                 \
    auto&& VESK_TRY_NAME_(__LINE__) = (expr);                                          \
    if (!VESK_TRY_NAME_(__LINE__)) return std::move(VESK_TRY_NAME_(__LINE__)).error(); \
  } while (0)
#define VESK_ASSIGN_OR_RETURN(lhs, expr)                                             \
  auto&& VESK_TRY_NAME_(__LINE__) = (expr);                                          \
  if (!VESK_TRY_NAME_(__LINE__)) return std::move(VESK_TRY_NAME_(__LINE__)).error(); \
  lhs = std::move(VESK_TRY_NAME_(__LINE__)).value()
