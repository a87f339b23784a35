/*
 * Serves the application's words by key from one text compiled into the program. i18n_lookup is
 * the way in: on a thread's first call it has i18n_init_en_us hand the whole text to the message
 * store, and then it asks the store for the key. The text itself never changes; the one state kept
 * here is a flag for each thread.
 */
#include "apps/photos/messages.hpp"

#include <utility>

#include "runtime/ui/i18n.hpp"

namespace photos {

namespace {

// One message a line, each line ending with a line feed; no comments or
// blank lines.
constexpr std::string_view kResource = R"msg(
photos-open = Open
photos-library = Library
photos-timeline = Timeline
photos-open-timeline = Open timeline
photos-open-timeline-month = Open month in timeline
photos-open-timeline-day = Open day in timeline
photos-timeline-description = Browse the shared library in chronological order.
photos-timeline-month-description = Jump to this recorded capture month in the timeline.
photos-timeline-day-description = Jump to this recorded capture day in the timeline.
photos-photographs = photographs
photos-library-empty-title = Your library is empty
photos-library-empty-body = Import a photograph to start a shared library.
photos-open-title = Open a photograph
photos-filter-images = Images
photos-rotate-left = Rotate left
photos-rotate-right = Rotate right
photos-crop = Crop to view
photos-reset = Reset
photos-copy = Copy
photos-share = Share
photos-save = Save
photos-more = More
photos-edited = edited
photos-copied = Copied to the clipboard
photos-copy-failed = Could not reach the clipboard
photos-share-copied = Shareable photo reference copied to the clipboard
photos-share-failed = No portable photograph reference is available
photos-saved = Saved to
photos-save-failed = Could not save
photos-open-failed = That file is not an image this app can read
photos-crop-noop = Zoom in first — cropping to the whole photograph would change nothing
photos-empty-title = No photograph open
photos-empty-body = Open an image to view and adjust it.
photos-loading-title = Waiting for photograph
photos-loading-body = The shared image is arriving.
photos-error-title = Could not load photograph
photos-error-body = Open another image to continue.
photos-app = Photos
photos-tools = Photo tools
photos-image = Photograph
photos-image-help = Scroll to zoom and drag to pan the photograph.
photos-shared-details = Shared details
photos-no-shared-context = No capture time or place has been shared
photos-description = Description
photos-captured = Captured
photos-place = Place
photos-people = People
photos-tags = Tags
photos-folder = Folder
)msg";

}  // namespace

// The view points into static storage, so it stays valid for the whole run. Dropping one character
// is right only while the literal starts with a line break: without it the first key would become
// "hotos-open".
std::string_view photos_messages_en_us() {
  // The literal opens with a line break so the lines above stay aligned.
  return kResource.substr(1);
}

void i18n_init_en_us() {
  (void)vesk_ui::I18nManager::init(kPhotosMessagesLocale);
  (void)vesk_ui::I18nManager::add_resource(kPhotosMessagesLocale, std::string(photos_messages_en_us()));
}

std::string i18n_lookup(std::string_view key) {
  thread_local bool registered = false;
  // exchange sets the flag and returns its old value: the first call sees false and registers, the
  // second sees true and goes straight to the lookup. A direct call of i18n_init_en_us leaves the
  // flag alone, so the first lookup on that thread still registers.
  if (!std::exchange(registered, true)) i18n_init_en_us();
  return vesk_ui::I18nManager::lookup(key);
}

}  // namespace photos
