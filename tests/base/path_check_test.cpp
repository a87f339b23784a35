/*
 * Checks which fault, if any, is reported for a path that has to be absolute, free of parent
 * segments and free of NUL bytes.
 */
#include "runtime/base/path_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(PathCheck, AbsoluteWithoutParentSegmentOrNul) {
  using F = PathFault;
  struct Case {
    // Owned strings are needed because a plain literal would end at an embedded NUL. The count of
    // 8 covers the six bytes of /tmp/x, the NUL and the y.
    std::string path;
    std::optional<F> fault;
  };
  const Case cases[] = {
      {"/", std::nullopt},
      {"/tmp/a b.md", std::nullopt},
      {"/tmp/..x/x../.../a..b", std::nullopt},  // only a whole ".." segment climbs
      {"//tmp//x", std::nullopt},
      {"/tmp/./x", std::nullopt},
      {"", F::NotAbsolute},
      {"tmp/x", F::NotAbsolute},
      {" /tmp/x", F::NotAbsolute},
      {"~/x", F::NotAbsolute},
      {"/..", F::ParentSegment},
      {"/tmp/../etc", F::ParentSegment},
      {"/tmp/..", F::ParentSegment},
      {"/tmp/../", F::ParentSegment},
      {std::string("/tmp/x\0y", 8), F::Nul},
      {std::string("../\0", 4), F::Nul},  // a NUL is named before the rest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_fault(c.path), c.fault);
  }
}

}  // namespace
}  // namespace vesk
