/*
 * Builds and prints the chain of error texts: context puts each new text at the front, so the
 * front is outermost and the back is the root cause.
 */
#include "runtime/base/error.hpp"

namespace vesk {

Error Error::context(std::string ctx) && {
  chain_.insert(chain_.begin(), std::move(ctx));
  return std::move(*this);
}

Error Error::context(std::string ctx) const& {
  // Works on a copy, so this error keeps its chain.
  Error e = *this;
  return std::move(e).context(std::move(ctx));
}

std::string Error::display() const {
  std::string out;
  for (const auto& text : chain_) {
    if (!out.empty()) out += ": ";
    out += text;
  }
  return out;
}

std::string Error::report() const {
  std::string out = message();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain_.size(); ++i) {
      out += "\n    ";
      out += chain_[i];
    }
  }
  return out;
}

}  // namespace vesk
