// The whole catalogue of one representative document, kept as readable text
// in golden/catalogue.txt, and every action of it invoked through the door.
//
// To accept a deliberate change of the catalogue, run the test with
// VESK_UPDATE_GOLDEN=1 and review the diff of the golden file
// (tests/support/golden.hpp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "apps/word-processor/catalogue.hpp"
#include "apps/word-processor/decoder.hpp"
#include "apps/word-processor/operation.hpp"
#include "runtime/actions/door.hpp"
#include "tests/support/golden.hpp"
#include "tests/word-processor/catalogue_test_support.hpp"

namespace {

namespace va = vesk_actions;
namespace wp = word_processor;
using namespace wp_catalogue_test;

std::filesystem::path golden_path() {
  return std::filesystem::path(__FILE__).parent_path() / "golden" / "catalogue.txt";
}

TEST(CatalogueGolden, RepresentativeDocument) {
  Environment env;
  Representative fx(env);
  std::string rendered = render(wp::build_action_catalogue(fx.view, fx.td.doc));
  // Change hashes follow the engine's encoding, not the catalogue: each is
  // shown by its place in the history, after checking that it is there.
  auto history = fx.td.doc.changes();
  ASSERT_EQ(history.size(), 3u);
  for (size_t i = 0; i < history.size(); ++i) {
    std::string hex = history[i].hash.to_hex();
    size_t at = rendered.find(hex);
    ASSERT_NE(at, std::string::npos) << "change " << i << " is not in the catalogue";
    rendered.replace(at, hex.size(), "<hash of change " + std::to_string(i) + ">");
    EXPECT_EQ(rendered.find(hex), std::string::npos);
  }

  vesk_test::expect_golden(golden_path(), rendered);
}

TEST(CatalogueGolden, ResourceIdsAreUniqueAndActionIdsUniquePerResource) {
  Environment env;
  Representative fx(env);
  auto tree = wp::build_action_catalogue(fx.view, fx.td.doc);
  std::set<std::string> ids;
  std::vector<const va::Resource*> stack = {&tree.at(0)};
  while (!stack.empty()) {
    const va::Resource* r = stack.back();
    stack.pop_back();
    EXPECT_TRUE(ids.insert(r->id).second) << "resource id twice: " << r->id;
    std::set<std::string> actions;
    for (const auto& a : r->actions) EXPECT_TRUE(actions.insert(a.id).second) << r->id << " " << a.id;
    for (const auto& c : r->children) stack.push_back(&c);
  }
}

// Every action the catalogue offers on the representative document, invoked
// through the door on a fresh copy of it: edits are decoded by the registered
// decoder and applied (and leave pending operations); operations reach the
// transport. Actions that take arguments get usable ones.
TEST(CatalogueGolden, EveryOfferedActionDecodesAndApplies) {
  Environment env;
  Representative fx(env);
  auto hash = qdoc::blobstore::put(png_bytes(640, 480));
  ASSERT_TRUE(hash);

  auto tree = wp::build_action_catalogue(fx.view, fx.td.doc);
  va::ActionRegistry registry;
  wp::register_word_processor_action_decoder(registry);

  const std::map<std::string, std::string> args_by_action = {
      {"open", R"({"path":"/tmp/notes.md"})"},
      {"save-as", R"({"path":"/tmp/copy.md"})"},
      {"set-hyperlink", R"({"target":" https://example.com/a "})"},
      {"replace-selection", R"({"text":"Howdy"})"},
      {"replace", R"({"text":""})"},
      {"add-comment", R"({"author":"Ann","text":"Nice"})"},
      {"reply", R"({"author":"Bob","text":"Agreed","date":"2024-05-02"})"},
      {"place-image", R"({"value":")" + *hash + R"("})"},
  };
  const std::string actor = "catalogue-test";
  std::span<const uint8_t> actor_bytes(reinterpret_cast<const uint8_t*>(actor.data()), actor.size());

  size_t applied = 0;
  size_t operations = 0;
  for (const ActionRef& ref : all_actions(tree)) {
    SCOPED_TRACE(ref.resource->id + " / " + ref.spec->id);
    auto found = args_by_action.find(ref.spec->id);
    vesk::json::Value args =
        found == args_by_action.end() ? vesk::json::Value::object() : vesk::json::Value::parse(found->second);
    crdt::Document copy = fx.td.doc.fork();
    va::LocalTransport transport;
    // What must be confirmed is invoked as confirmed: each action is tried as a person would run it.
    auto out =
        ref.spec->contract.confirmation.needs_confirmation()
            ? va::door::invoke_json_confirmed(copy, tree, ref.resource->id, ref.spec->id, args, actor_bytes, registry,
                                              transport)
            : va::door::invoke_json(copy, tree, ref.resource->id, ref.spec->id, args, actor_bytes, registry, transport);
    ASSERT_TRUE(out) << out.error().debug();
    auto payload = ref.spec->encode(va::ActionArgs::unchecked(args));
    ASSERT_TRUE(payload);
    if (payload->kind == wp::kActionPayloadKind) {
      EXPECT_GT(copy.pending_ops(), 0u) << "applied without writing anything";
      EXPECT_TRUE(transport.requests().empty());
      ++applied;
    } else {
      EXPECT_EQ(payload->kind, wp::kOperationPayloadKind);
      ASSERT_EQ(transport.requests().size(), 1u);
      EXPECT_EQ(transport.requests()[0].payload, *payload);
      EXPECT_EQ(copy.pending_ops(), 0u);
      ++operations;
    }
  }
  // Keeps the walk honest: the representative document offers this many of each.
  EXPECT_EQ(applied, 54u);
  EXPECT_EQ(operations, 25u);
  EXPECT_EQ(fx.td.doc.pending_ops(), 0u);
}

}  // namespace
