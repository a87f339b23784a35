/*
 * Checks the table of apps an agent can work in and the functions that go with its rows. A
 * document is first matched to a row by what its root holds; the word processor, chat and photos
 * functions then say what the agent sees, which resources it is offered and which content can be
 * opened. The tests call these functions directly on small in-memory documents, without loading a
 * replica. Row order is part of the contract, since other code picks the word processor by index
 * 0.
 */
#include "apps/agent/session/adapters.hpp"

#include <gtest/gtest.h>

#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/replica.hpp"
#include "tests/agent/doc_fixtures.hpp"

namespace vesk_agent {
namespace {

using testing::BlockSpec;
using testing::paragraphs;
using testing::wp_doc;

TEST(AppAdapters, ThreeRowsInOrder) {
  ASSERT_EQ(APP_ADAPTERS.size(), 3u);
  struct Want {
    std::string_view package, noun, short_name;
    bool document_app;
  } want[] = {
      {"zz.vesk.word-processor", "the word processor", "word-processor", true},
      {"zz.vesk.chat", "the conversation", "chat", false},
      {"zz.vesk.photos", "the photo editor", "photos", false},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(APP_ADAPTERS[i].package_id, want[i].package);
    EXPECT_EQ(APP_ADAPTERS[i].noun, want[i].noun);
    EXPECT_EQ(APP_ADAPTERS[i].short_name, want[i].short_name);
    EXPECT_EQ(APP_ADAPTERS[i].is_document_app, want[i].document_app);
    // Comparing addresses shows that the lookup hands back the row in the table itself, not a copy
    // of it.
    EXPECT_EQ(adapter_by_short_name(want[i].short_name), &APP_ADAPTERS[i]);
  }
  // Lookup goes by short name, so a full package id finds no row even though one of the rows
  // carries it.
  EXPECT_EQ(adapter_by_short_name("zz.vesk.chat"), nullptr);
}

// Claiming order differs from table order: the word processor is row 0 but is asked last, because
// a chat or photos document may hold rich text as well and would otherwise be taken for a plain
// document.
TEST(AppAdapters, ClaimingAsksTheOtherAppsBeforeTheDocumentApp) {
  auto wp = wp_doc(paragraphs({"Text"}));
  auto chat_and_wp = wp_doc(paragraphs({"Text"}));
  ASSERT_TRUE(chat_and_wp.doc.put(crdt::ROOT, "seeded", true).has_value());
  auto photos_and_wp = wp_doc(paragraphs({"Text"}));
  // An integer "edits" at the root is enough for photos to win over the rich text beside it.
  ASSERT_TRUE(photos_and_wp.doc.put(crdt::ROOT, "edits", int64_t{3}).has_value());
  auto both = testing::chat_doc();
  ASSERT_TRUE(both.put_object(crdt::ROOT, "photos_edits", crdt::ObjType::Map).has_value());
  auto unseeded = testing::chat_doc();
  // The key is still present but now false, so a claim that tested for presence alone would
  // wrongly succeed. The expected answer is no adapter, not a fallback to the word processor.
  ASSERT_TRUE(unseeded.put(crdt::ROOT, "seeded", false).has_value());
  crdt::Document empty;

  struct Case {
    const char* what;
    const crdt::Document* doc;
    const char* want;  // short name, or nullptr
  } cases[] = {
      {"rich text", &wp.doc, "word-processor"},
      {"chat over rich text", &chat_and_wp.doc, "chat"},
      {"photos over rich text", &photos_and_wp.doc, "photos"},
      {"chat and photos", &both, "chat"},
      {"photos", nullptr, "photos"},
      {"unseeded chat", &unseeded, nullptr},
      {"empty", &empty, nullptr},
  };
  auto photos = testing::photos_doc();
  // Row 4 is filled in here because its document is built after the table; its pointer is null
  // until then. A case inserted above it has to move this index too.
  cases[4].doc = &photos;
  for (const Case& c : cases) {
    const AppAdapter* got = AppAdapter::claiming(*c.doc);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.what;
    } else {
      // An ASSERT rather than an EXPECT, because the next line dereferences the result.
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_EQ(got->short_name, c.want) << c.what;
    }
  }
}

TEST(AppAdapters, PhotosClaimIsTheEditStateTest) {
  EXPECT_TRUE(photos_adapter_claims(testing::photos_doc()));
  EXPECT_FALSE(photos_adapter_claims(testing::chat_doc()));
}

TEST(AppAdapters, WordProcessorViewFromTheAgentsView) {
  auto d = wp_doc({{"heading", "Title", {{"level", int64_t{1}}}}, {"paragraph", "Body"}});
  AgentView none;
  auto wp = wp_view_from_agent_view(none, d.doc);
  // With no caret and no targets, the view falls back to the first block, here the heading, for
  // both the caret and the block list.
  EXPECT_EQ(wp.caret_block, d.ids[0]);
  EXPECT_EQ(wp.blocks, std::vector<std::string>{d.ids[0]});
  EXPECT_TRUE(wp.search_hits.empty());
  EXPECT_FALSE(wp.selection.has_value());

  AgentView at_body;
  at_body.caret_block = d.ids[1];
  at_body.target_blocks = {d.ids[1]};
  at_body.selection = Selection{d.ids[1], d.ids[1], 1, 3};
  at_body.caret_offset = 2;
  wp = wp_view_from_agent_view(at_body, d.doc);
  EXPECT_EQ(wp.caret_block, d.ids[1]);
  EXPECT_EQ(wp.blocks, std::vector<std::string>{d.ids[1]});
  ASSERT_TRUE(wp.selection.has_value());
  EXPECT_EQ(wp.selection->start, 1u);
  EXPECT_EQ(wp.selection->end, 3u);
  EXPECT_EQ(wp.caret_offset, 2u);
  EXPECT_EQ(wp.region, word_processor::Region::Body);

  auto empty = wp_doc({});
  // With no blocks there is nothing to fall back to, so the caret is an empty string and the list
  // is empty. A chat document, which has no body to read, gives the same answer and no error.
  wp = wp_view_from_agent_view(none, empty.doc);
  EXPECT_EQ(wp.caret_block, "");
  EXPECT_TRUE(wp.blocks.empty());
  wp = wp_view_from_agent_view(none, testing::chat_doc());
  EXPECT_EQ(wp.caret_block, "");
  EXPECT_TRUE(wp.blocks.empty());
}

TEST(AppAdapters, WordProcessorResourcesAreItsCatalogue) {
  auto d = wp_doc(paragraphs({"Body"}));
  auto resources = wp_adapter_resources(AgentView{}, d.doc);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].id, "word-processor.document");
  EXPECT_TRUE(chat_adapter_resources(AgentView{}, testing::chat_doc()).empty());
  // The photo library's row offers its library tree, with no image open.
  auto photos = photos_adapter_resources(AgentView{}, testing::photos_doc());
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].id, "photos.library");
  EXPECT_NE(photos[0].action("create-album"), nullptr);
}

// The blob reference is an attribute of the block, so the text stays empty.
BlockSpec image(std::string blob) { return {"image", "", {{"blob", std::move(blob)}}}; }

TEST(AppAdapters, ContentToOpenTable) {
  auto two = wp_doc({image("first"), {"paragraph", "x"}, image("second")});
  auto one = wp_doc({{"paragraph", "x"}, image("only")});
  auto blank = wp_doc({image("")});
  auto view_of = [](std::vector<std::string> targets) {
    AgentView v;
    v.target_blocks = std::move(targets);
    return v;
  };
  // A targeted image decides the matter, even when another image comes earlier in the document.
  EXPECT_EQ(wp_adapter_content_to_open(view_of({two.ids[2]}), two.doc), "second");
  // Targets that are not images are passed over: the paragraph comes first in the list, yet the
  // image after it is opened.
  EXPECT_EQ(wp_adapter_content_to_open(view_of({two.ids[1], two.ids[0]}), two.doc), "first");
  // Two images and no target leave the choice open, so nothing is returned. In the next case the
  // target is a paragraph, but the document has a single image and that one is used.
  EXPECT_EQ(wp_adapter_content_to_open(view_of({}), two.doc), std::nullopt);
  EXPECT_EQ(wp_adapter_content_to_open(view_of({one.ids[0]}), one.doc), "only");
  // A sole image with an empty blob counts as having no content, so callers are not handed an
  // empty reference.
  EXPECT_EQ(wp_adapter_content_to_open(view_of({}), blank.doc), std::nullopt);
  EXPECT_EQ(wp_adapter_content_to_open(view_of({}), testing::chat_doc()), std::nullopt);
  EXPECT_EQ(no_content_to_open(view_of({two.ids[2]}), two.doc), std::nullopt);
}

TEST(AppAdapters, RegistryHoldsTheDecodersThisProgramCarries) {
  vesk_actions::ActionRegistry registry = build_action_registry();
  EXPECT_TRUE(registry.contains("word-processor.action"));
  // The kinds are compared as a whole list, so a decoder added to the registry must be added here,
  // in alphabetical position.
  EXPECT_EQ(registry.kinds(), (std::vector<std::string>{"chat.action", "photos.action", "word-processor.action"}));
}

}  // namespace
}  // namespace vesk_agent
