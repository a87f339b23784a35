#pragma once
// The photos application's user-visible words: one message resource for the
// locale "en-US", registered with the message store (vesk_ui::I18nManager)
// the first time a text is looked up on a thread. The catalogue reads its
// timeline words from it; the words of the application's own screens travel
// with them so that every participant registers the same resource.

#include <string>
#include <string_view>

namespace photos {

inline constexpr std::string_view kPhotosMessagesLocale = "en-US";

// The resource: 49 lines of `key = value`, every key beginning "photos-".
std::string_view photos_messages_en_us();

// The text of `key`, registering the resource first when this thread has not
// registered it yet (a thread-local flag, set by the first lookup even should
// the registration have had no effect).
std::string i18n_lookup(std::string_view key);

// Selects "en-US" in the message store and adds the resource to it; neither
// result is checked.
void i18n_init_en_us();

}  // namespace photos
