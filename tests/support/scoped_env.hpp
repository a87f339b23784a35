#pragma once
// An environment variable set (or unset) for one scope, restored as it was
// when the scope ends. Tests that configure the model provider use it for the
// configuration path and the key variables.

#include <cstdlib>
#include <optional>
#include <string>

namespace vesk_test {

class ScopedEnv {
 public:
  // No value: the variable is unset for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vesk_test
