// What the vesk-agent process says of the provider configuration, through the
// real vesk-room holding a document and the sample photo library (whose
// catalogue reads the configuration for its local image-analysis check): a
// user who set up no model and runs with --no-model is told nothing; one who
// runs without it, or whose file is there and does not read, is told once.

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/model/provider_config.hpp"
#include "tests/e2e/harness.hpp"

namespace vesk_e2e::provider_config_process {
namespace {

constexpr const char* kRoom = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kWarning =
    "WARN agent_provider_config: provider configuration not loaded; no model is configured";

std::string sample_library() {
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "docs" / "samples" / "holiday-photos.json")
      .string();
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ProviderConfigProcess, OnlyAConfigurationThatIsWantedOrBrokenIsWarnedAbout) {
  struct Case {
    const char* what;
    const char* file;  // the configuration's content; nullptr: no file
    bool no_model;
    size_t warnings;
  };
  const Case cases[] = {
      {"no file, --no-model", nullptr, true, 0},
      {"no file, a model wanted", nullptr, false, 1},
      {"a malformed file, --no-model", R"({"active_profile": )", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomOptions o;
    o.markdown = "# Notes\n\nVadade: mark the beach photo as a favorite\n";
    o.workspace = kRoom;
    o.extra_args = {"--peer-document", "photos=" + sample_library()};
    RoomProcess room(o);
    ASSERT_TRUE(room.started()) << room.failure();
    TempDir dir;
    if (c.file) dir.write("providers.json", c.file);
    std::vector<std::string> args = {"--endpoint", room.socket_path(),    "--workspace", kRoom, "--once", "--pace-ms",
                                     "0",          "--await-document-ms", "20000"};
    if (c.no_model) args.push_back("--no-model");
    ProcessResult agent = run_agent(args, {{agent_provider_config::kConfigPathVariable, dir.file("providers.json")}});
    ASSERT_EQ(agent.exit_status, 0) << agent.err;
    // The library's catalogue was built: the favourite was marked there.
    EXPECT_NE(agent.err.find("performed a discovered operation id=photos.photo:"), std::string::npos) << agent.err;
    EXPECT_EQ(count_of(agent.err, kWarning), c.warnings) << agent.err;
    EXPECT_EQ(count_of(agent.err, " WARN "), c.warnings) << agent.err;
  }
}

}  // namespace
}  // namespace vesk_e2e::provider_config_process
