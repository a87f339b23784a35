#pragma once
// The value checks a photos action's values must pass before the library
// changes: identifiers, labels and names, label lists, the crop, capture
// times, shared locations and analyses with their provenance. They keep what
// the shared library stores compact, portable and safe to show to every
// participant. All are pure; which action runs which, and the sentence of its
// refusal, belong to the apply rules. PhotoLocation::validate and
// ImageAnalysis::validate (records.hpp) are defined with these.
//
// Lengths count characters (Unicode scalar values), never bytes. A control
// character is one of U+0000 to U+001F and U+007F to U+009F. Trimming takes
// Unicode white space off both ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/photos/records.hpp"
#include "runtime/actions/registry.hpp"

namespace photos {

inline constexpr std::string_view kInvalidPhotoIdRefusal = "photograph resource id is invalid or too long";
// The refusal of a rule whose photograph is not in the library (any more).
inline constexpr std::string_view kPhotoGoneRefusal = "that photograph is no longer in the library";

inline constexpr size_t kMaxPhotoIdChars = 4096;
inline constexpr size_t kMaxDisplayNameChars = 256;
inline constexpr size_t kMaxPhotoLabelChars = 128;  // folder, person and tag labels
inline constexpr size_t kMaxPhotoLabels = 32;       // people or tags of one photograph
inline constexpr size_t kMaxAnalysisLabelChars = 128;
inline constexpr size_t kMaxAnalysisLabels = 64;  // objects, pets or people of an analysis
inline constexpr size_t kMaxAlbumIdChars = 160;
inline constexpr size_t kMaxLocationLabelChars = 256;
inline constexpr size_t kMaxProvenanceNameChars = 128;  // engine and model id
inline constexpr size_t kMaxLanguageChars = 16;
inline constexpr size_t kMaxDescriptionChars = 1024;
inline constexpr size_t kMaxOcrTextChars = 32768;
inline constexpr size_t kMaxCaptureTimeChars = 128;

bool is_control_char(char32_t c);
bool has_control_char(std::string_view text);

// ---- texts and labels ----

// Not empty when trimmed, at most 4096 characters, no control character;
// otherwise refused with kInvalidPhotoIdRefusal.
vesk_actions::ActionStatus validate_photo_id(std::string_view id);
// An image or album name: not empty when trimmed, at most 256 characters, no
// control character.
bool validate_display_name(std::string_view name);
// At most `limit` characters and no control character; the empty text passes.
bool validate_label(std::string_view text, size_t limit);
// A folder, person or tag label of a photograph: not empty when trimmed, at
// most 128 characters, no control character (so no label written into the
// shared library or shown to a planner carries one).
bool label_is_short(std::string_view label);
// A person label an action names: not empty when trimmed, at most 128
// characters once trimmed, no control character.
bool validate_person_label(std::string_view label);
// A photograph's people or tags: at most 32 labels, each label_is_short, no
// two equal (compared exactly).
bool photo_label_list_is_valid(std::span<const std::string> labels);
// An analysis's objects, pets or people: at most 64 labels, each not empty
// when trimmed and validate_label(128), no two equal.
bool label_list_is_valid(std::span<const std::string> labels);
// No id occurs twice (compared exactly).
bool photo_ids_are_distinct(std::span<const std::string> ids);
// "photos.album:" and a non-empty rest of ASCII letters, digits, "-", "." and
// "_"; at most 160 characters in all.
bool validate_album_id(std::string_view id);

// ---- crop ----

// All four finite, x and y in [0, 1], w and h above 0, x + w and y + h at most 1.
bool crop_is_valid(const Rect01& crop);

// ---- photo metadata ----

// The folder (when given) label_is_short, the capture time (when given)
// canonical, the people and the tags photo_label_list_is_valid; checked in
// that order.
bool validate_photo_metadata(const std::optional<std::string>& folder, std::span<const std::string> people,
                             std::span<const std::string> tags, const std::optional<std::string>& captured_at);

// ---- capture times ----

// The canonical form of a capture time given as a date (YYYY-MM-DD), or a date
// and time with minutes or seconds, an optional fraction of 1 to 9 digits and
// an optional zone ("Z" or "+hh:mm"/"-hh:mm"; minutes without seconds only
// without a zone). The camera form "YYYY:MM:DD hh:mm:ss" and a space between
// date and time are accepted; the canonical form has "-" in the date, "T"
// before the time, and "Z" for a zone of +00:00 or -00:00. Nothing when the
// text is not such a capture time.
std::optional<std::string> canonical_capture_time(std::string_view text);
// canonical_capture_time accepts the text and gives it back unchanged.
bool is_canonical_capture_time(std::string_view text);
// Exactly YYYY-MM-DD: a four-digit year, a month 1 to 12 and a day within that
// month of the Gregorian calendar.
bool is_valid_date(std::string_view text);
// The value of a non-empty text of the digits 0 to 9 that fits 32 bits.
std::optional<uint32_t> parse_decimal_digits(std::string_view text);

// ---- provenance ----

// Scope "shared"; a known source; engine and model id validate_label(128); a
// revision empty or 40 or 64 hexadecimal digits; "local-vision" needing a
// model id, a revision and the engine "vesk-vision"; a language
// validate_label(16); a content empty or 64 lower-case hexadecimal digits.
bool validate_provenance(const AnalysisProvenance& provenance);

}  // namespace photos
