// The README's "Running with a model", taken from the README itself: its
// provider configurations are read as the agent reads them, and its script
// for trying the agent without a model service runs as it stands there, after
// the lines its commands start from (tree=build), from a directory laid out
// like the repository (build/ and docs/), with the
// loopback stub model service, vesk-room holding the sample document, and the
// vesk-agent binary. The model must decide and the document must change.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/agent/planning/model_route.hpp"
#include "runtime/model/gateway.hpp"
#include "runtime/model/provider_config.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/support/scoped_env.hpp"

namespace vesk_e2e {
namespace {

namespace fs = std::filesystem;

fs::path repository_root() {
  // This file is tests/e2e/readme_model_test.cpp in the repository.
  return fs::absolute(fs::path(__FILE__).parent_path().parent_path().parent_path());
}

// The README's section of that heading, up to the next one of its level.
std::string readme_section(const std::string& heading) {
  const std::string readme = read_file((repository_root() / "README.md").string());
  const size_t start = readme.find("\n## " + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The bodies of the section's fenced blocks of one language, in order.
std::vector<std::string> fenced_blocks(const std::string& section, const std::string& language) {
  std::vector<std::string> out;
  const std::string open = "```" + language + "\n";
  for (size_t at = section.find(open); at != std::string::npos; at = section.find(open, at)) {
    const size_t body = at + open.size();
    const size_t close = section.find("\n```", body);
    if (close == std::string::npos) break;
    out.push_back(section.substr(body, close + 1 - body));
    at = close;
  }
  return out;
}

TEST(ReadmeModel, TheProviderConfigurationsAreReadAndTheirProfilesCanBeAsked) {
  const std::vector<std::string> configs = fenced_blocks(readme_section("Running with a model"), "json");
  ASSERT_EQ(configs.size(), 2u) << "the section's two provider configurations";
  // The local server needs no key; the hosted service can be asked once its
  // key variable is set, and not before.
  vesk_test::ScopedEnv no_key("VESK_MODEL_KEY", std::nullopt);
  struct Case {
    std::string profile;
    std::string model;
    std::string without_key;  // check_route's reason with the variable unset; empty: none
  };
  const std::vector<Case> cases = {
      {"local", "planner-small", ""},
      {"hosted", "large", "the api key is not available: the environment variable VESK_MODEL_KEY is not set"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].profile);
    auto config = agent_provider_config::ProviderConfig::parse(configs[k]);
    ASSERT_TRUE(config) << config.error().display();
    auto route = vesk_agent::route_from_config(*config);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->profile_id, cases[k].profile);
    EXPECT_EQ(route->model.id, cases[k].model);
    EXPECT_TRUE(route->discovery_negotiated);
    auto status = vesk_model_gateway::check_route(*route);
    if (cases[k].without_key.empty()) {
      EXPECT_TRUE(status) << status.error().display();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), cases[k].without_key);
      vesk_test::ScopedEnv key("VESK_MODEL_KEY", "a-key-for-the-test");
      auto with_key = vesk_model_gateway::check_route(*route);
      EXPECT_TRUE(with_key) << with_key.error().display();
    }
  }
}

TEST(ReadmeModel, TheScriptWithTheStubModelServiceHasTheModelChangeTheDocument) {
  std::string script;
  for (const std::string& block : fenced_blocks(readme_section("Running with a model"), "sh"))
    if (block.find("stub-model --wire") != std::string::npos) script = block;
  ASSERT_FALSE(script.empty()) << "no script that starts stub-model in the README's section";
  // The README's commands run after the lines that say where the programs are
  // and which room they meet in.
  std::string setup;
  for (const std::string& block : fenced_blocks(readme_section("Running the agent against a broker"), "sh"))
    if (block.starts_with("tree=")) setup = block;
  ASSERT_FALSE(setup.empty()) << "no block that sets tree= in the README's section on running the agent";

  // A directory laid out like the repository, and its own temporary directory
  // for the script's mktemp, removed with it.
  TempDir work;
  fs::create_directory_symlink(fs::absolute(build_dir()), work.file("build"));
  fs::create_directory_symlink(repository_root() / "docs", work.file("docs"));
  fs::create_directory(work.file("tmp"));
  // Whatever way the script ends, the programs it started in the background
  // end with it; `timeout` ends the whole process group should it hang.
  const std::string run = "cd '" + work.path() + "'\ntrap 'kill $(jobs -p) 2>/dev/null' EXIT\n" + setup + script;
  ProcessResult r = run_process({"/usr/bin/timeout", "-k", "5", "100", "/bin/bash", "-c", run},
                                {{"TMPDIR", work.file("tmp")}, {"VESK_LOG", "info"}}, std::chrono::seconds(120));
  const std::string all = "---- stdout\n" + r.out + "---- stderr\n" + r.err;
  // Its last command stops the stub and vesk-room, which therefore lasted.
  ASSERT_EQ(r.exit_status, 0) << all;

  EXPECT_NE(r.out.find("stub-model listening on http://127.0.0.1:"), std::string::npos) << all;
  EXPECT_NE(r.err.find("INFO vesk_agent::session: action choice: a model chooses from the app's exported actions "
                       "live=true model=Some(\"stub-1\") timeout_ms=9000"),
            std::string::npos)
      << all;
  EXPECT_NE(r.err.find("INFO vesk_agent::session: vadade-opus-5: a table was asked for block="), std::string::npos)
      << all;
  EXPECT_NE(r.err.find(" asked=turn the bullets into a table steps=1 "), std::string::npos) << all;
  EXPECT_NE(r.err.find(" decided_by=model live=true\n"), std::string::npos) << all;
  EXPECT_EQ(r.err.find("decided_by=keywords"), std::string::npos) << all;
  EXPECT_NE(r.err.find("performed a discovered operation id=word-processor.document#insert-table"), std::string::npos)
      << all;

  // vesk-room printed the document after the agent's changes: the table the
  // model planned where the instruction stood, under the bullets it kept, the
  // instruction gone.
  const size_t last = r.out.rfind("---- after a change from Vadade");
  ASSERT_NE(last, std::string::npos) << all;
  const std::string after = r.out.substr(last);
  EXPECT_NE(after.find("\n# Team day\n\n- Stand-up - 09:30 - Room 2\n\n- Lunch - 12:30 - Cafeteria\n\n"
                       "- Review - 15:00 - Library\n\n|  |  |\n|  |  |\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("Vadade:"), std::string::npos) << after;
}

}  // namespace
}  // namespace vesk_e2e
