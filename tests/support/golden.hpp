#pragma once
// Golden files: a test compares what it renders with a file kept beside its
// source. With VESK_UPDATE_GOLDEN=1 it rewrites the file instead, compares
// nothing and is reported skipped, saying which file it rewrote.
//
// Every test that keeps a golden file has "Golden" in its name, so that one
// filter (`ctest -R Golden`) finds them all; a test named otherwise fails
// here, in every run, rather than be missed by the update.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vesk_test {

inline constexpr const char* kUpdateGoldenVariable = "VESK_UPDATE_GOLDEN";

inline bool golden_update_requested() {
  const char* update = std::getenv(kUpdateGoldenVariable);
  return update && std::string_view(update) == "1";
}

// Compares `actual` with the file at `path` byte for byte, or rewrites the
// file when an update is asked for.
inline void expect_golden(const std::filesystem::path& path, const std::string& actual) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  EXPECT_NE(name.find("Golden"), std::string::npos)
      << name << " keeps the golden file " << path
      << ", so its name must hold \"Golden\" for `ctest -R Golden` to rewrite it";
  if (golden_update_requested()) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    GTEST_SKIP() << kUpdateGoldenVariable << "=1: rewrote " << path
                 << " instead of comparing with it; review the change with git diff";
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  ASSERT_FALSE(golden.str().empty()) << "missing " << path << " (" << kUpdateGoldenVariable << "=1 writes it)";
  EXPECT_EQ(actual, golden.str()) << "differs from " << path << " (" << kUpdateGoldenVariable
                                  << "=1 rewrites it; review the diff)";
}

}  // namespace vesk_test
