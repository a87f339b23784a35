/*
 * Checks how a provider configuration turns into a model route and how a ModelStatus is worded.
 * The table cases build a ProviderConfig in memory with the helpers below, while the file case
 * writes JSON to a temporary directory and points an environment variable at it. That variable
 * belongs to the whole process, so the file case must not overlap with other code in the process
 * that reads it.
 */
#include "apps/agent/planning/model_route.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vesk_agent {
namespace {

using agent_provider_config::ModelDescriptor;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;

// The profile id is fixed at "local", so a case reaches the profile only by passing that as the
// active id. The padded label is there for the trimming check at the end of the Table test.
ProviderConfig config(std::optional<std::string> active, std::optional<std::string> selected,
                      std::vector<ModelDescriptor> models, bool discovery = true) {
  ProviderProfile p;
  p.id = "local";
  p.label = "  Model server  ";
  p.endpoint = "http://127.0.0.1:9/v1/messages";
  p.models = std::move(models);
  p.selected_model = std::move(selected);
  p.action_discovery = discovery;
  ProviderConfig c;
  c.active = std::move(active);
  c.profiles = {p};
  return c;
}

ModelDescriptor model(std::string id, std::string label = "") {
  ModelDescriptor m;
  m.id = std::move(id);
  m.label = std::move(label);
  return m;
}

TEST(RouteFromConfig, Table) {
  struct Case {
    const char* name;
    ProviderConfig config;
    std::optional<std::string> model_label;  // the chosen descriptor's label, or no route
  };
  // A route needs an unbroken chain: active id to profile, then selection to a listed model. Each
  // row but the last breaks one link. Ids compare by case, so "M" does not find "m", and among
  // equal ids the earlier in the list wins.
  const Case cases[] = {
      {"no active profile", config(std::nullopt, "m", {model("m", "M")}), std::nullopt},
      {"active names no profile", config("other", "m", {model("m", "M")}), std::nullopt},
      {"no selection", config("local", std::nullopt, {model("m", "M")}), std::nullopt},
      {"selection differs in case", config("local", "M", {model("m", "M")}), std::nullopt},
      {"selection not listed", config("local", "x", {model("m", "M")}), std::nullopt},
      {"the first of two equal ids", config("local", "m", {model("n"), model("m", "first"), model("m", "second")}),
       "first"},
  };
  for (const auto& c : cases) {
    auto route = route_from_config(c.config);
    EXPECT_EQ(route.has_value(), c.model_label.has_value()) << c.name;
    // EXPECT_EQ above reports a mismatch but lets the loop go on, so both optionals must be tested
    // before either is dereferenced.
    if (route && c.model_label) {
      EXPECT_EQ(route->model.label, *c.model_label) << c.name;
    }
  }
  auto route = route_from_config(config("local", "m", {model("m")}, false));
  ASSERT_TRUE(route);
  EXPECT_EQ(route->profile_id, "local");
  EXPECT_EQ(route->profile_label, "Model server");
  EXPECT_EQ(route->model.id, "m");
  EXPECT_FALSE(route->discovery_negotiated);
}

TEST(LoadModelRoute, FromTheConfigurationFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("vesk-route-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "providers.json").string();
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before load_model_route reads it.
  std::ofstream(path) << R"({"active_profile": "p", "profiles": [{"id": "p", "endpoint": "http://127.0.0.1:1/",
      "wire": "messages", "models": [{"id": "planner"}], "selected_model": "planner", "action_discovery": true}]})";
  ::setenv(agent_provider_config::kConfigPathVariable, path.c_str(), 1);
  auto route = load_model_route();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->model.id, "planner");
  EXPECT_TRUE(route->discovery_negotiated);
  // A missing file is an empty configuration: no route, nothing else.
  ::setenv(agent_provider_config::kConfigPathVariable, (dir / "missing.json").c_str(), 1);
  EXPECT_FALSE(load_model_route());
  ::unsetenv(agent_provider_config::kConfigPathVariable);
  std::filesystem::remove_all(dir);
}

TEST(ModelStatusText, Table) {
  EXPECT_EQ(model_status_text(ModelStatus::decided("the bullets become a table")),
            "vadade-opus-5: the bullets become a table");
  EXPECT_EQ(model_status_text(ModelStatus::decided("")), "vadade-opus-5: ");
  EXPECT_EQ(model_status_text(ModelStatus::unavailable()), "no api key");
  EXPECT_EQ(model_status_text(ModelStatus::switched_off()), "switched off");
  EXPECT_EQ(model_status_text(ModelStatus::call_failed(
                "OpenAI-compatible action discovery has not been negotiated for this provider")),
            "the call failed: OpenAI-compatible action discovery has not been negotiated for this provider");
  // The answer is shown in quotes with its inner quotes escaped, so a reader can tell where it
  // ends.
  EXPECT_EQ(model_status_text(ModelStatus::not_exported("word-processor.document#\"x\"")),
            "answered \"word-processor.document#\\\"x\\\"\", which the app does not export");
}

}  // namespace
}  // namespace vesk_agent
