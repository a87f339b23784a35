// The photos decoder in an action registry: registering it, decoding every
// variant into a DocumentAction, and what an unreadable payload gives.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/dispatch.hpp"
#include "tests/photos/apply_fixtures.hpp"

namespace photos {
namespace {

namespace va = vesk_actions;

// Value-initialises one action for each index, in the order of the variant's alternatives, so a
// variant added to PhotosAction is included with no change here, provided it can be built from
// empty braces.
template <size_t... I>
std::vector<PhotosAction> one_of_each(std::index_sequence<I...>) {
  return {PhotosAction(std::variant_alternative_t<I, PhotosAction::Variant>{})...};
}

TEST(PhotosDispatch, RegisteringTwiceLeavesOneDecoder) {
  va::ActionRegistry registry;
  // A decoder already sits under the kind and always refuses. If registering kept it instead of
  // replacing it, the decode below would return this refusal and fail.
  registry.insert("photos.action", [](std::span<const uint8_t>) -> vesk::Result<va::DecodedAction, va::ActionError> {
    return va::ActionError::refused("the old decoder");
  });
  register_photos_action_decoder(registry);
  register_photos_action_decoder(registry);
  // Three insertions under one kind leave a single entry.
  EXPECT_EQ(registry.kinds(), std::vector<std::string>{"photos.action"});
  auto decoded = registry.decode(photos_action_to_encoded(PhotosAction::SelectPhoto{apply_testing::kA}));
  ASSERT_TRUE(decoded) << decoded.error().debug();
  EXPECT_EQ((*decoded)->debug_text(), PhotosAction(PhotosAction::SelectPhoto{apply_testing::kA}).debug_text());
}

TEST(PhotosDispatch, EveryVariantDecodesIntoAnActionThatNeverCommitsItself) {
  va::ActionRegistry registry;
  register_photos_action_decoder(registry);
  const std::vector<PhotosAction> actions = one_of_each(std::make_index_sequence<PhotosAction::kVariantCount>{});
  // Pins the count, so adding or removing a variant fails here until the number is changed too.
  ASSERT_EQ(actions.size(), 21u);
  for (const PhotosAction& action : actions) {
    SCOPED_TRACE(std::string(action.name()));
    EXPECT_FALSE(action.query_flag());
    const va::EncodedAction encoded = photos_action_to_encoded(action);
    EXPECT_EQ(encoded.kind, "photos.action");
    auto decoded = registry.decode(encoded);
    ASSERT_TRUE(decoded) << decoded.error().debug();
    EXPECT_FALSE((*decoded)->commits_itself());
    EXPECT_TRUE((*decoded)->debug_text().starts_with(std::string(action.name()) + " {"));
    // The decoded action is reached through a general interface, so its debug text stands in for
    // comparing fields: equal texts mean that encoding and decoding kept what the text shows.
    EXPECT_EQ((*decoded)->debug_text(), action.debug_text());
  }
}

TEST(PhotosDispatch, AnUnreadablePayloadIsADecodeErrorNamingTheKind) {
  va::ActionRegistry registry;
  register_photos_action_decoder(registry);
  const char* payloads[] = {
      R"({"Rename":{"id":"x"}})",                          // no such variant
      R"({"SetFavorite":{"photo_id":"photos.photo:x"}})",  // a field missing
      R"({"SelectPhoto":{"photo_id":"a"}} and more)",      // more after the value
      R"({"SetEdits":{"crop":[0,0,1,1],"rotate_quarters":256}})",
      "not json",
      "",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    auto decoded = registry.decode(va::EncodedAction::from_text("photos.action", payload));
    // The fatal form is needed because the next lines read the error, which exists only when
    // decoding failed.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), va::ActionError::Kind::Decode);
    EXPECT_EQ(decoded.error().payload_kind(), "photos.action");
    EXPECT_FALSE(decoded.error().message().empty());
  }
}

TEST(PhotosDispatch, TheDecodedActionAppliesIntoTheOpenTransactionWithoutCommitting) {
  va::ActionRegistry registry;
  register_photos_action_decoder(registry);
  crdt::Document doc = apply_testing::base_doc();
  // Taken before the action is applied. Heads move when a transaction is committed, so unchanged
  // heads together with pending operations show that the write is still in the open transaction.
  const auto heads = doc.heads();
  auto decoded = registry.decode(photos_action_to_encoded(PhotosAction::SetFavorite{apply_testing::kB, true}));
  ASSERT_TRUE(decoded);
  ASSERT_TRUE((*decoded)->apply(doc));
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_GT(doc.pending_ops(), 0u);
  EXPECT_TRUE(apply_testing::photo_in(doc, apply_testing::kB)->favorite);

  // A refusal through the box is the rule's sentence.
  auto refused = registry.decode(photos_action_to_encoded(PhotosAction::SetFavorite{apply_testing::kGone, true}));
  ASSERT_TRUE(refused);
  // The first action's operations are still pending here, so the refusal must neither add to them
  // nor roll them back: the count has to stay exactly this.
  const size_t pending = doc.pending_ops();
  auto status = (*refused)->apply(doc);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), va::ActionError::refused("that photograph is no longer in the library"));
  EXPECT_EQ(doc.pending_ops(), pending);
}

}  // namespace
}  // namespace photos
