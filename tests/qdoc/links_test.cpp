/*
 * Runs one table of link targets through is_safe_link_target and compares each verdict. Accepted
 * are https addresses, mailto addresses and "#" anchors, with the scheme matched in either letter
 * case; plain http and other schemes are refused.
 */
#include "runtime/qdoc/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qdoc::links {
namespace {

TEST(SafeLinkTarget, Table) {
  struct Case {
    std::string target;
    bool safe;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"https://example.com/a b?q=1#frag", true},
      {"HTTPS://Example.com/", true},
      {"https://example.com:8443/x", true},
      {"https://[::1]:8080/", true},
      {"https://@example.com", true},
      {"https://user@example.com", false},
      {"https://:pw@example.com", false},
      {"https://user:pw@example.com", false},
      {"https://", false},
      {"https:///path", false},
      {"https:example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com:99999", false},
      {"https://example.com:8x", false},
      {"https://exa%6dple.com", false},
      {"https:\\\\example.com", false},
      {"https://example.com/\n", false},
      {"http://example.com", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"mailto:ada@example.com", true},
      {"MAILTO:ada@example.com?subject=hi", true},
      {"mailto:@example.com", false},
      {"mailto:ada@", false},
      {"mailto:ada", false},
      {"mailto://ada@example.com", false},
      {"#intro", true},
      {"#intro-2_b", true},
      {"#", false},
      {"#in tro", false},
      {"#" + std::string(128, 'a'), true},
      {"#" + std::string(129, 'a'), false},
      {"", false},
      {" https://example.com", false},
      {"https://example.com ", false},
      {"example.com", false},
      {"https://example.com/" + std::string(2048 - 20, 'a'), true},
      {"https://example.com/" + std::string(2049 - 20, 'a'), false},
  };
  // The target is printed on failure, since the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(is_safe_link_target(c.target), c.safe) << c.target;
}

}  // namespace
}  // namespace qdoc::links
