// The photos message texts: the resource as registered, the lookups the
// catalogue makes, and registration once per thread.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/messages.hpp"
#include "runtime/ui/i18n.hpp"

namespace photos {
namespace {

using vesk_ui::I18nManager;

// Runs `body` on a thread of its own, whose message store starts empty.
template <class F>
void on_fresh_thread(F body) {
  // Joining before the return keeps what the body captured alive while it runs, and lets its
  // failures count for the calling test. A fatal assertion in the body leaves only the body, not
  // the test.
  std::thread t(body);
  t.join();
}

// The byte and line counts are fixed, so adding, removing or rewording a message means updating
// them here as well.
TEST(PhotosMessages, ResourceIsFortyNineLinesOfKeyAndValue) {
  std::string_view text = photos_messages_en_us();
  EXPECT_EQ(text.size(), 2040u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  size_t lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    // The closing newline checked above makes the last step land on text.size(), which ends the
    // loop.
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    SCOPED_TRACE(std::string(line));
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(line.rfind("photos-", 0), 0u);
    EXPECT_NE(line.find(" = "), std::string_view::npos);
    // Braces and hash signs are kept out of the whole line, so the texts are plain, without
    // arguments or comments.
    EXPECT_EQ(line.find_first_of("{}#"), std::string_view::npos);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 49u);
}

TEST(PhotosMessages, CatalogueTextsLookUp) {
  on_fresh_thread([] {
    struct Row {
      const char* key;
      const char* text;
    };
    for (const Row& r : std::vector<Row>{
             {"photos-timeline", "Timeline"},
             {"photos-open-timeline", "Open timeline"},
             {"photos-open-timeline-month", "Open month in timeline"},
             {"photos-open-timeline-day", "Open day in timeline"},
             {"photos-timeline-description", "Browse the shared library in chronological order."},
             {"photos-timeline-month-description", "Jump to this recorded capture month in the timeline."},
             {"photos-timeline-day-description", "Jump to this recorded capture day in the timeline."},
             {"photos-photographs", "photographs"},
             {"photos-open", "Open"},
             {"photos-folder", "Folder"},
             {"photos-crop-noop", "Zoom in first \u2014 cropping to the whole photograph would change nothing"},
         }) {
      SCOPED_TRACE(r.key);
      EXPECT_EQ(i18n_lookup(r.key), r.text);
    }
    // The message holds the noun alone; the caller puts the number and the space in front.
    EXPECT_EQ("12 " + i18n_lookup("photos-photographs"), "12 photographs");
  });
}

// The order matters: the count and the raw lookup come first, while the store is empty and a key
// comes back as itself. The first i18n_lookup then registers the resource, and the repeats must
// leave the count at one.
TEST(PhotosMessages, RegisteredOncePerThread) {
  on_fresh_thread([] {
    EXPECT_EQ(I18nManager::resource_count(), 0u);
    EXPECT_EQ(I18nManager::lookup("photos-timeline"), "photos-timeline");  // nothing registered yet
    EXPECT_EQ(i18n_lookup("photos-timeline"), "Timeline");
    EXPECT_EQ(I18nManager::resource_count(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i18n_lookup("photos-library"), "Library");
    EXPECT_EQ(I18nManager::resource_count(), 1u);
  });
  // Another thread registers for itself.
  on_fresh_thread([] {
    // A count of one here, not two, shows that the first thread's registration isn't shared.
    EXPECT_EQ(i18n_lookup("photos-app"), "Photos");
    EXPECT_EQ(I18nManager::resource_count(), 1u);
  });
}

TEST(PhotosMessages, TheResourceParsesWhole) {
  on_fresh_thread([] {
    // The manager is used directly, so add_resource's own result can be checked; i18n_lookup
    // returns only a text.
    ASSERT_TRUE(I18nManager::init("en-US"));
    EXPECT_TRUE(I18nManager::add_resource("en-US", std::string(photos_messages_en_us())));
    EXPECT_EQ(I18nManager::lookup("photos-share-failed"), "No portable photograph reference is available");
  });
}

}  // namespace
}  // namespace photos
