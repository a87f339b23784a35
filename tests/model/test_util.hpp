#pragma once
// Small helpers of the model tests: a temporary directory, an environment
// variable set for one scope, and captured log lines.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/json.hpp"
#include "runtime/base/log.hpp"
#include "tests/support/scoped_env.hpp"

namespace vesk_test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-model-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file with the given permission bits and gives its path.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// Every event written while it lives, at the filter given.
class LogCapture {
 public:
  explicit LogCapture(const char* filter = "trace") {
    vesk::log::set_filter(filter);
    vesk::log::set_writer([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() {
    vesk::log::set_writer(nullptr);
    vesk::log::set_filter("info");
  }
  std::vector<std::string> lines;
};

// The tool_use blocks of a content-block response, in order.
inline std::vector<vesk::json::Value> tool_uses(const vesk::json::Value& response) {
  std::vector<vesk::json::Value> out;
  const vesk::json::Value* content = vesk::json::member(response, "content");
  if (!content || !content->is_array()) return out;
  for (const auto& block : *content)
    if (const std::string* type = vesk::json::string_member(block, "type"); type && *type == "tool_use")
      out.push_back(block);
  return out;
}

}  // namespace vesk_test
