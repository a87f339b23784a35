/*
 * Checks how provider profiles are read from JSON, found on disk and reported when they cannot be
 * used. `parse` works on text and `load_from` on a named file, and both return an error that says
 * why. `load` takes its path from the environment, turns a failure into an empty configuration and
 * leaves one log line in its place. That line's level depends on whether the file is absent, what
 * the caller asked for and whether a warning has already been given, so the tests set the
 * environment and capture the log around each load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/model/provider_config.hpp"
#include "tests/model/test_util.hpp"

namespace agent_provider_config {
namespace {

using vesk_test::LogCapture;
using vesk_test::ScopedEnv;
using vesk_test::TempDir;

// The active profile is the second one, so code that simply took the first would fail. It also
// holds what the reader must tolerate: an unknown member, padded strings and two models with the
// same id.
constexpr const char* kFull = R"({
  "version": 1,
  "active_profile": "local",
  "profiles": [
    {"id": "hosted", "endpoint": "https://models.example.test/v1/messages", "wire": "messages",
     "key": {"env": "VESK_TEST_KEY"}, "models": [{"id": "big"}], "selected_model": "big",
     "action_discovery": true},
    {"id": "local", "label": "  Local server  ", "endpoint": "http://127.0.0.1:8080/v1/chat/completions",
     "wire": "chat-completions", "key": {"file": "/home/someone/.config/vesk/local.key"},
     "headers": {"X-Client-Version": "7"},
     "models": [
       {"id": "vision-1", "label": "Vision one", "digest": " abc123 ", "context_tokens": 32768,
        "max_output_tokens": 4096, "requests_per_minute": 60, "capabilities": 3, "verified": true},
       {"id": "vision-1", "label": "second with the same id"},
       {"id": "plain"}
     ],
     "selected_model": "vision-1", "user_installed": true, "state": 1, "unknown_member": [1, 2]}
  ]
})";

TEST(ProviderConfig, ReadsEveryMemberOfTheFormat) {
  auto c = ProviderConfig::parse(kFull);
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_EQ(c->profiles.size(), 2u);
  auto active = c->active_profile();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, "local");
  // The padding in the file is trimmed when the label is shown, in contrast to the digest below,
  // which keeps its spaces.
  EXPECT_EQ(active->display_label(), "Local server");
  EXPECT_EQ(active->endpoint, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(active->wire, WireStyle::ChatCompletions);
  ASSERT_TRUE(active->key);
  EXPECT_EQ(active->key->source, KeyReference::Source::File);
  EXPECT_EQ(active->key->name, "/home/someone/.config/vesk/local.key");
  ASSERT_EQ(active->headers.size(), 1u);
  EXPECT_EQ(active->headers[0].first, "X-Client-Version");
  EXPECT_EQ(active->selected_model, "vision-1");
  // Left out of this profile, so it reads as false; the hosted profile sets it to true, and the
  // two together show that the value is kept per profile.
  EXPECT_FALSE(active->action_discovery);
  EXPECT_TRUE(active->user_installed);
  EXPECT_EQ(active->state, kStateReady);
  // Parsing keeps both models with the id `vision-1`; duplicates are neither merged nor refused.
  ASSERT_EQ(active->models.size(), 3u);
  const ModelDescriptor& m = active->models[0];
  EXPECT_EQ(m.display_label(), "Vision one");
  EXPECT_EQ(m.digest, " abc123 ");  // carried as written; callers trim
  EXPECT_EQ(m.context_tokens, 32768u);
  EXPECT_EQ(m.max_output_tokens, 4096u);
  EXPECT_EQ(m.requests_per_minute, 60u);
  // The file stores capabilities as a number, so 3 must stay equal to these two flags combined.
  // Renumbering a flag would change the meaning of files already written.
  EXPECT_EQ(m.capabilities, kCapabilityTools | kCapabilityVision);
  EXPECT_TRUE(m.verified);
  EXPECT_EQ(active->models[2].display_label(), "plain");  // no label: the id

  auto hosted = c->find_profile("hosted");
  ASSERT_TRUE(hosted);
  EXPECT_EQ(hosted->display_label(), "hosted");
  EXPECT_EQ(hosted->wire, WireStyle::Messages);
  EXPECT_EQ(hosted->key, (KeyReference{KeyReference::Source::Env, "VESK_TEST_KEY"}));
  EXPECT_TRUE(hosted->action_discovery);
  // No `state` member is given, which is the unknown state and not an error.
  EXPECT_EQ(hosted->state, kStateUnknown);
}

TEST(ProviderConfig, ActiveProfileIsTheFirstWithExactlyThatId) {
  struct Case {
    const char* text;
    const char* active_label;  // nullptr: no active profile
  };
  // An id that matches no profile is not a parse error; it only leaves no profile active. `A` does
  // not find `a`, since case counts, and of two profiles with the same id the earlier one wins. A
  // null `active_profile` is the same as none, and an empty object is a valid configuration.
  const Case cases[] = {
      {R"({"profiles": [{"id": "a", "endpoint": "x", "wire": "messages"}]})", nullptr},
      {R"({"active_profile": "A", "profiles": [{"id": "a", "endpoint": "x", "wire": "messages"}]})", nullptr},
      {R"({"active_profile": "a", "profiles": [{"id": "a", "label": "first", "endpoint": "x", "wire": "messages"},
                                               {"id": "a", "label": "second", "endpoint": "x", "wire": "messages"}]})",
       "first"},
      {R"({"active_profile": null})", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    auto config = ProviderConfig::parse(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error().display();
    auto active = config->active_profile();
    if (c.active_label) {
      ASSERT_TRUE(active) << c.text;
      EXPECT_EQ(active->display_label(), c.active_label);
    } else {
      EXPECT_FALSE(active) << c.text;
    }
  }
}

TEST(ProviderConfig, RefusesWhatIsWrongWithAClearErrorThatRepeatsNoKey) {
  const std::string secret = "sk-pasted-secret-0123456789";
  // Adds `extra` to an otherwise valid profile, right after the `wire` value, so `extra` has to
  // begin with a comma. The fixed text before it is 75 characters long, which is the base for the
  // columns below: in `, "state": 300` the number fills columns 87 to 89, and the error is at 89.
  auto profile = [](const std::string& extra) {
    return R"({"profiles": [{"id": "p", "endpoint": "https://h.test/", "wire": "messages")" + extra + "}]}";
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // The columns show when a check runs. The `env` and `file` values are judged once the whole key
  // object has been read, so those errors point at its closing brace, while a repeated member is
  // refused at its name. An unsupported version has no position at all. Errors repeat a wrong
  // `wire` value or a header's name, but not a key or a header's value.
  const Case cases[] = {
      {R"({"profiles": [{"id": "a", "id": "b", "endpoint": "x", "wire": "messages"}]})",
       "duplicate field `id` at line 1 column 30"},
      {R"({"active_profile": "a", "active_profile": "b"})", "duplicate field `active_profile` at line 1 column 40"},
      {R"({"profiles": [{"id": "a", "endpoint": "x"}]})", "missing field `wire` at line 1 column 42"},
      {profile(R"(, "wire": "grpc")"), "duplicate field `wire` at line 1 column 83"},
      {R"({"profiles": [{"id": "a", "endpoint": "x", "wire": "grpc"}]})",
       "unknown variant \"grpc\", expected `messages` or `chat-completions` at line 1 column 57"},
      {profile(R"(, "key": ")" + secret + R"(")"),
       "the key is written into the file; name where it is instead, as {\"env\": NAME} or {\"file\": PATH} at "
       "line 1 column 84"},
      {profile(R"(, "key": {"env": ")" + secret + R"("})"),
       "the key's `env` is not an environment variable name at line 1 column 122"},
      {profile(R"(, "key": {"file": ")" + secret + R"("})"),
       "the key's `file` must be an absolute path at line 1 column 123"},
      {profile(R"(, "key": {"env": "A", "file": "/k"})"),
       "the key must name exactly one of `env` and `file` at line 1 column 110"},
      {profile(R"(, "headers": {"Authorization": "Bearer )" + secret + R"("})"),
       "header `Authorization` is refused here: credentials are held by reference under `key` at line 1 column 105"},
      {profile(R"(, "headers": {"X-Api-Key": ")" + secret + R"("})"),
       "header `X-Api-Key` is refused here: credentials are held by reference under `key` at line 1 column 101"},
      {profile(R"(, "headers": {"X-Note": "a\nb"})"),
       "header `X-Note` has a control character in its value at line 1 column 105"},
      {profile(R"(, "state": 300)"), "invalid value: integer `300`, expected u8 at line 1 column 89"},
      {R"({"version": 2})", "unsupported configuration version 2"},
      {R"({"profiles": {}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {"{\"profiles\": [", "EOF while parsing a list at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto config = ProviderConfig::parse(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().display(), c.error) << c.text;
    // The exact comparison above covers this only as long as the expected text is right; this line
    // still fails if someone copies an error that holds the key into the table.
    EXPECT_EQ(config.error().display().find(secret), std::string::npos) << c.text;
  }
}

TEST(ProviderConfig, MissingFileLoadsEmptyWithOneWarning) {
  TempDir dir;
  std::string path = dir.file("absent.json");
  ScopedEnv env(kConfigPathVariable, path);
  // At `info` the capture drops debug lines. The second load does log one, as the quiet-load test
  // shows, but only the warning is counted here.
  LogCapture logs("info");
  EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
  EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});  // loaded per item by some callers: warned once
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_NE(logs.lines[0].find("WARN agent_provider_config: provider configuration not loaded"), std::string::npos)
      << logs.lines[0];
  EXPECT_NE(logs.lines[0].find(path), std::string::npos);
  // The system's own reason is part of the line, so a missing file can be told from one that is
  // there and does not read.
  EXPECT_NE(logs.lines[0].find("No such file or directory"), std::string::npos);
}

// A caller that asks no model (a --no-model run, the photos catalogue's local
// model check) loads quietly: a file that is not there is a debug line, and
// leaves the warning to a later load that wants a model; a file that is there
// and does not read is a warning whoever loads it.
TEST(ProviderConfig, AQuietLoadWarnsOnlyOfAFileThatIsThereAndDoesNotRead) {
  struct Load {
    IfAbsent absent;
    const char* level;  // of the line it logs; nullptr: none
  };
  struct Case {
    const char* what;
    std::optional<std::string> file;  // its content; none: no file
    std::vector<Load> loads;
  };
  // In the second case the quiet load does not use up the warning: the first load that wants a
  // model still gets WARN, and the ones after it DEBUG. With a malformed file the quiet load
  // itself warns, so the later one drops to DEBUG. Several cases expect their own WARN within one
  // process, so a single process-wide flag for having warned would not do; each case has a fresh
  // directory and so a new path.
  const Case cases[] = {
      {"no file, quiet", std::nullopt, {{IfAbsent::Quiet, "DEBUG"}, {IfAbsent::Quiet, "DEBUG"}}},
      {"no file, quiet then wanted",
       std::nullopt,
       {{IfAbsent::Quiet, "DEBUG"}, {IfAbsent::Warn, "WARN"}, {IfAbsent::Warn, "DEBUG"}, {IfAbsent::Quiet, "DEBUG"}}},
      {"malformed, quiet", R"({"active_profile": )", {{IfAbsent::Quiet, "WARN"}, {IfAbsent::Warn, "DEBUG"}}},
      {"a directory, quiet", "", {{IfAbsent::Quiet, "WARN"}}},
      {"good, quiet", R"({"active_profile": "a"})", {{IfAbsent::Quiet, nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("providers.json");
    // Empty content stands for a directory at the path: something is there, but it cannot be read
    // as a file, so even a quiet load warns.
    if (c.file && c.file->empty()) {
      std::filesystem::create_directory(path);
    } else if (c.file) {
      dir.write("providers.json", *c.file);
    }
    ScopedEnv env(kConfigPathVariable, path);
    for (const Load& load : c.loads) {
      // A new capture for each load keeps the lines of earlier loads out of the count below.
      LogCapture logs("debug");
      ProviderConfig config = ProviderConfig::load(load.absent);
      // Only the good file sets an active id, and it is also the only case without a log line, so
      // the two must agree: a load either yields the configuration or says why not.
      EXPECT_EQ(config.active.has_value(), load.level == nullptr);
      if (!load.level) {
        EXPECT_TRUE(logs.lines.empty());
        continue;
      }
      ASSERT_EQ(logs.lines.size(), 1u);
      EXPECT_NE(logs.lines[0].find(std::string(load.level) +
                                   " agent_provider_config: provider configuration not loaded; no model is configured"),
                std::string::npos)
          << logs.lines[0];
      EXPECT_NE(logs.lines[0].find(path), std::string::npos) << logs.lines[0];
    }
  }

  // No configuration directory at all counts as no file.
  ScopedEnv a(kConfigPathVariable, std::nullopt), b("XDG_CONFIG_HOME", std::nullopt), d("HOME", std::nullopt);
  LogCapture logs("debug");
  EXPECT_EQ(ProviderConfig::load(IfAbsent::Quiet), ProviderConfig{});
  // Only the start of the line is checked, as there is no path it could name.
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_NE(logs.lines[0].find("DEBUG agent_provider_config: provider configuration not loaded"), std::string::npos)
      << logs.lines[0];
}

TEST(ProviderConfig, MalformedFileLoadsEmptyWithAWarningAndLoadFromSaysWhy) {
  TempDir dir;
  std::string path = dir.write("providers.json", R"({"active_profile": "a",})");
  ScopedEnv env(kConfigPathVariable, path);
  // `load_from` hands the error to its caller, prefixed with the path. The column is that of the
  // closing brace: the comma is at 23 and the brace that makes it a trailing one at 24.
  auto strict = ProviderConfig::load_from(path);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().display(), "reading " + path + ": trailing comma at line 1 column 24");
  LogCapture logs("info");
  // The strict read of the same file just before does not use up the warning; this load still logs
  // it.
  EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});
  ASSERT_EQ(logs.lines.size(), 1u);
  EXPECT_NE(logs.lines[0].find("trailing comma at line 1 column 24"), std::string::npos) << logs.lines[0];

  std::string good = dir.write("good.json", R"({"active_profile": "a"})");
  ScopedEnv env2(kConfigPathVariable, good);
  // The variable is read again on each load, so the new path takes effect at once. `a` names no
  // profile in this file, and loading does not object.
  EXPECT_EQ(ProviderConfig::load().active, "a");
}

TEST(ProviderConfig, PathComesFromTheOverrideThenTheConfigurationDirectory) {
  struct Case {
    std::optional<std::string> over, xdg, home;
    std::optional<std::string> path;
  };
  // An override is used exactly as given, while a configuration directory gets
  // `vesk/providers.json` added. An empty override counts as unset. A relative XDG directory is
  // passed over in favour of the home directory, since it would otherwise depend on where the
  // program was started. With none of the three there is no path at all, not a guessed one.
  const Case cases[] = {
      {"/etc/p.json", "/x", "/h", "/etc/p.json"},
      {"", "/x", "/h", "/x/vesk/providers.json"},
      {std::nullopt, "/x", "/h", "/x/vesk/providers.json"},
      {std::nullopt, "relative/dir", "/h", "/h/.config/vesk/providers.json"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/vesk/providers.json"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A value of none unsets the variable, so settings of the machine running the test cannot leak
    // into a case. The old values return at the end of each pass.
    ScopedEnv a(kConfigPathVariable, c.over), b("XDG_CONFIG_HOME", c.xdg), d("HOME", c.home);
    EXPECT_EQ(config_path(), c.path);
  }
}

}  // namespace
}  // namespace agent_provider_config
