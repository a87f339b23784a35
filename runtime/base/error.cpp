#include "runtime/base/error.hpp"

namespace vesk {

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
