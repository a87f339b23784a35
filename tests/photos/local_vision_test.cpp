// The local image-analysis model check: the endpoint host rule, the digest
// form, and the profile conditions against fixture configuration files.

#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/local_vision.hpp"
#include "tests/support/scoped_env.hpp"

namespace photos {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in photos itself,
// beside the type, and not in the unnamed namespace below. With it, a failed comparison of models
// shows their four texts instead of raw bytes.
void PrintTo(const LocalVisionModel& m, std::ostream* os) {
  *os << "{" << m.profile << ", " << m.model << ", " << m.label << ", " << m.digest << "}";
}

namespace {

namespace pc = agent_provider_config;

// Builds the path from the place of this source file as the compiler was given it, not from a data
// directory. Nothing checks that the file exists, and the last test relies on that to name a
// missing one.
std::string fixture(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
}

// ASSERT_TRUE can't be used here, since it returns void. A fixture that fails to load is recorded
// as a failure with its error text, and the caller goes on with an empty configuration.
pc::ProviderConfig load_fixture(const char* name) {
  auto config = pc::ProviderConfig::load_from(fixture(name));
  EXPECT_TRUE(config) << (config ? "" : config.error().display());
  return config ? std::move(*config) : pc::ProviderConfig{};
}

// Sixty-four lower-case hex digits. ProfileConditions expects this same text out of the fixture,
// and DigestForm cuts and extends it, so the two must change together. It needs some letters, or
// the upper-case row below would equal the accepted one.
const char* kDigest64 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(PhotosLocalVision, EndpointHostRule) {
  struct Row {
    const char* url;
    bool loopback;
  };
  for (const Row& r : std::vector<Row>{
           {"http://localhost", true},
           {"http://localhost:11434/v1/chat/completions", true},
           {"https://127.0.0.1/", true},
           {"http://127.200.3.4:9/x", true},
           {"http://[::1]:8080/v1", true},
           {"http://[0:0:0:0:0:0:0:1]/", true},
           {"http://LOCALHOST/", true},
           {"HTTP://LocalHost:1/", true},
           {"http://localhost/?q=1#frag", true},
           {"http://127.1/", true},  // the parser's IPv4 forms
           {"http://0x7f000001/", true},
           {"http://%6cocalhost/", true},  // hosts are percent-decoded
           {"http://@localhost/", true},   // an empty user name
           {"http://localhost.example/", false},
           {"http://localhostx/", false},
           {"http://my-localhost/", false},
           {"http://128.0.0.1/", false},
           {"http://10.0.0.1/", false},
           {"http://[::2]/", false},
           {"http://[::ffff:127.0.0.1]/", false},
           {"http://0.0.0.0/", false},
           {"ftp://localhost/", false},
           {"file:///tmp/socket", false},
           {"ws://localhost/", false},
           {"localhost:8080", false},
           {"127.0.0.1", false},
           {"not a url", false},
           {"", false},
           {"http://user@localhost/", false},
           {"http://user:pw@127.0.0.1/", false},
           {"http://:pw@localhost/", false},
           {"http:///", false},
       }) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(is_loopback_endpoint(r.url), r.loopback);
  }
}

TEST(PhotosLocalVision, DigestForm) {
  std::string d64 = kDigest64;
  std::string upper = d64;
  // The cast to unsigned char comes first because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    std::string text;
    bool ok;
  };
  // Two lengths pass, 40 and 64, and the rows try one digit less and one more of both: 39 and 41,
  // 63 and 65.
  for (const Row& r : std::vector<Row>{
           {d64, true},
           {d64.substr(0, 40), true},
           {d64.substr(0, 63), false},
           {d64 + "0", false},
           {d64.substr(0, 39), false},
           {d64.substr(0, 41), false},
           {upper, false},
           {d64 + "\n", false},  // trimming is the lookup's, not the form's
           {"g" + d64.substr(1), false},
           {"", false},
       }) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(is_hex_digest(r.text), r.ok);
  }
}

TEST(PhotosLocalVision, ProfileConditions) {
  pc::ProviderConfig config = load_fixture("vision-profiles.json");
  struct Row {
    const char* active;
    // Empty where the profile must not yield a model.
    std::optional<LocalVisionModel> model;
  };
  const std::vector<Row> rows = {
      {"ready", LocalVisionModel{"ready", "describe-1", "Describer", kDigest64}},
      {"ready-sha1",
       LocalVisionModel{"ready-sha1", "describe-1", "describe-1", "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3"}},
      {"ready-localhost", LocalVisionModel{"ready-localhost", "describe-1", "Describer", kDigest64}},
      {"missing-profile", std::nullopt},
      {"not-installed", std::nullopt},
      {"stopped", std::nullopt},
      {"unknown-state", std::nullopt},
      {"discovery", std::nullopt},
      {"remote", std::nullopt},
      {"credentials", std::nullopt},
      {"not-a-url", std::nullopt},
      {"no-selection", std::nullopt},
      {"unknown-selection", std::nullopt},
      {"first-wins", std::nullopt},
      {"no-digest", std::nullopt},
      {"unverified", std::nullopt},
      {"upper-digest", std::nullopt},
      {"digest-63", std::nullopt},
      {"digest-65", std::nullopt},
      {"digest-not-hex", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.active);
    // The file is loaded once and only the active name changes, so the rows differ in nothing but
    // the profile chosen.
    config.active = row.active;
    EXPECT_EQ(verified_local_vision_model(config), row.model);
    // The sense is reversed here: an empty result means the model can be used, and a text is the
    // reason it can't.
    EXPECT_EQ(local_vision_availability(config),
              row.model ? std::nullopt : std::optional<std::string>(std::string(kLocalVisionUnavailable)));
  }
  // With no active profile there is no model, even though the configuration still holds usable
  // ones.
  config.active.reset();
  EXPECT_EQ(verified_local_vision_model(config), std::nullopt);
}

TEST(PhotosLocalVision, OnlyTheFirstDescriptorWithTheIdIsExamined) {
  pc::ProviderConfig config = load_fixture("vision-profiles.json");
  auto profile = config.find_profile("first-wins");
  ASSERT_TRUE(profile);
  // Stops the test before models[0] is touched if the fixture has changed.
  ASSERT_EQ(profile->models.size(), 2u);
  // Comparing addresses shows which descriptor was found, where equal contents could hide it. The
  // "first-wins" row above expects no model, so a first descriptor that fails isn't passed over
  // for the next. The id must match whole and in case.
  EXPECT_EQ(find_model_by_id(profile->models, "describe-1"), &profile->models[0]);
  EXPECT_EQ(find_model_by_id(profile->models, "describe"), nullptr);
  EXPECT_EQ(find_model_by_id(profile->models, "Describe-1"), nullptr);
}

// Three files are named in turn within one process, so a result kept from the first call would
// fail the second block. The blocks end one ScopedEnv before the next begins.
TEST(PhotosLocalVision, AvailabilityLoadsTheConfigurationEachTime) {
  {
    vesk_test::ScopedEnv env(pc::kConfigPathVariable, fixture("vision-ready.json"));
    EXPECT_EQ(local_vision_availability(), std::nullopt);
  }
  {
    vesk_test::ScopedEnv env(pc::kConfigPathVariable, fixture("vision-none-active.json"));
    EXPECT_EQ(local_vision_availability(), std::string(kLocalVisionUnavailable));
  }
  {
    // A file that can't be loaded gives the same text as a configuration without an active
    // profile, not an error of its own.
    vesk_test::ScopedEnv env(pc::kConfigPathVariable, fixture("no-such-file.json"));
    EXPECT_EQ(local_vision_availability(), std::string(kLocalVisionUnavailable));
  }
}

}  // namespace
}  // namespace photos
