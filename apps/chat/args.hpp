#pragma once
// The encoders of the chat catalogue's actions that take words, and what they
// work out from them: the mentions in a posted text and the time of a post.
//
// Each encoder takes the argument text and the ids it was built for, and gives
// the payload to run. The ids of the user a post or a read mark is made as come
// from the catalogue, never from the arguments, so a planner cannot act in
// another person's name. Trimming removes White_Space at both ends.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/field_types.hpp"
#include "apps/chat/summaries.hpp"
#include "runtime/actions/registry.hpp"

namespace chat {

// The sentences of the invalid-arguments payloads of "attach".
inline constexpr std::string_view kPathNotAbsolute = "the file path must be absolute (start with /)";
inline constexpr std::string_view kPathClimbs = "the file path must not contain a .. segment";
inline constexpr std::string_view kPathHasNul = "the file path must not contain a NUL character";

// SendMessage in `channel` by `author`: a new id "m_" and 32 hexadecimal
// digits, the time unix_now_secs, the text as given (not trimmed), no parent,
// attachment or reference, the mentions mention_scan finds over `users`.
vesk_actions::EncodedAction post_message_encoder(std::string_view text, std::string_view channel,
                                                 std::string_view author, std::span<const UserSummary> users);
// ImportAttachment of the trimmed path into `channel`, under "chat.operation"
// and checked against that kind. The path must be absolute and hold no ".."
// segment and no NUL; otherwise the invalid-arguments payload saying which.
vesk_actions::EncodedAction operation_encoder(std::string_view text, std::string_view channel);
// RenameChannel / RenameCategory to the trimmed text (which may be empty).
vesk_actions::EncodedAction rename_channel_encoder(std::string_view text, std::string_view channel);
vesk_actions::EncodedAction rename_category_encoder(std::string_view text, std::string_view category);
// CreateChannel in `workspace`, in no category, a text channel with a new id
// "c_" and 32 hexadecimal digits, named by the trimmed text ("new-channel"
// when it is empty).
vesk_actions::EncodedAction new_channel_encoder(std::string_view text, std::string_view workspace);
// CreateCategory in `workspace` with a new id "cat_" and 32 hexadecimal
// digits, named by the trimmed text ("New Category" when it is empty).
vesk_actions::EncodedAction new_category_encoder(std::string_view text, std::string_view workspace);

// The mentions of users in a text: an "@" at the start or after White_Space,
// directly followed by a user's name and then by the end of the text or a
// character that is neither alphabetic nor numeric. Longer names are tried
// first (equal lengths in the given order), users without a name never. Case
// is ignored (full Unicode lower-casing) unless lower-casing would change the
// byte length of a character of the text; then names must match as written. Offsets and lengths
// count bytes and cover the "@".
std::vector<Mention> mention_scan(std::string_view text, std::span<const UserSummary> users);

// Whole seconds since the Unix epoch by the program's clock; 0 before it.
int64_t unix_now_secs();

}  // namespace chat
