/*
 * Decides whether values for the photo library are acceptable: ids, names, labels, crops, capture
 * times, locations and analysis results. Small tests for length, control characters and character
 * classes are combined into checks for whole records, which accept only if each part passes. Most
 * answers are a plain yes or no; photo ids yield a refusal instead, and capture times can also be
 * rewritten into one standard form. The code keeps no state between calls, so the checks can run
 * in any order.
 */
#include "apps/photos/checks.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "runtime/base/text.hpp"

namespace photos {

namespace {

using vesk::text::trim;

bool at_most_chars(std::string_view text, size_t limit) {
  // Every character takes at least one byte.
  if (text.size() <= limit) return true;
  // Needed only when bytes exceed the limit: with a limit of 4, "éééé" takes eight bytes and still
  // passes.
  return vesk::text::char_count(text) <= limit;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Empty text passes, so callers that need at least one character test for that themselves.
bool all_of(std::string_view text, bool (*pred)(char)) { return std::all_of(text.begin(), text.end(), pred); }

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Short lists, so the pairwise comparison beats building a set.
bool all_distinct(std::span<const std::string> labels) {
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t j = i + 1; j < labels.size(); ++j)
      if (labels[i] == labels[j]) return false;
  return true;
}

}  // namespace

// Covers the codes below the space, DEL, and the block from 0x80 to 0x9F. Tab and line breaks are
// included.
bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// next_char moves the position on, so the loop has no step of its own. Decoding matters: "À" is
// stored as C3 80, and a test on single bytes would take its second byte for a control character.
bool has_control_char(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (is_control_char(vesk::text::next_char(text, i))) return true;
  }
  return false;
}

// Trimming serves only to refuse blank ids. The id itself is judged as given, so surrounding
// spaces count towards the limit.
vesk_actions::ActionStatus validate_photo_id(std::string_view id) {
  if (trim(id).empty() || !at_most_chars(id, kMaxPhotoIdChars) || has_control_char(id))
    return vesk_actions::ActionError::refused(std::string(kInvalidPhotoIdRefusal));
  return {};
}

bool validate_display_name(std::string_view name) {
  return !trim(name).empty() && at_most_chars(name, kMaxDisplayNameChars) && !has_control_char(name);
}

// Empty text passes, which suits fields that may be left blank; the label lists add their own test
// for blanks.
bool validate_label(std::string_view text, size_t limit) {
  return at_most_chars(text, limit) && !has_control_char(text);
}

bool label_is_short(std::string_view label) {
  return !trim(label).empty() && at_most_chars(label, kMaxPhotoLabelChars) && !has_control_char(label);
}

// Measures the length after trimming, unlike label_is_short, so a name at the limit with a
// trailing space passes here. Control characters are searched for in the whole input, ends
// included.
bool validate_person_label(std::string_view label) {
  std::string_view trimmed = trim(label);
  return !trimmed.empty() && at_most_chars(trimmed, kMaxPhotoLabelChars) && !has_control_char(label);
}

// The count is tested first, which also bounds the pairwise comparison at the end. Labels are
// compared exactly, so "Sea" and "sea" may stand together.
bool photo_label_list_is_valid(std::span<const std::string> labels) {
  if (labels.size() > kMaxPhotoLabels) return false;
  for (const auto& label : labels)
    if (!label_is_short(label)) return false;
  return all_distinct(labels);
}

bool label_list_is_valid(std::span<const std::string> labels) {
  if (labels.size() > kMaxAnalysisLabels) return false;
  for (const auto& label : labels)
    if (trim(label).empty() || !validate_label(label, kMaxAnalysisLabelChars)) return false;
  return all_distinct(labels);
}

// This list has no size limit here, so a hash set replaces the pairwise comparison. It holds views
// into the ids, which stay in place for the whole call.
bool photo_ids_are_distinct(std::span<const std::string> ids) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(ids.size());
  for (const auto& id : ids)
    if (!seen.insert(id).second) return false;
  return true;
}

// The size limit includes the prefix and counts bytes, which equal characters here because just
// ASCII is allowed after the prefix. The prefix alone is not an id.
bool validate_album_id(std::string_view id) {
  if (!id.starts_with(kAlbumIdPrefix) || id.size() > kMaxAlbumIdChars) return false;
  std::string_view key = id.substr(kAlbumIdPrefix.size());
  return !key.empty() && all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool crop_is_valid(const Rect01& c) {
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) return false;
  // The far edges may touch 1 but not pass it: 0,0,1,1 is valid, while x 0.6 with width 0.5 is
  // refused. There is no tolerance for rounding.
  return c.x >= 0 && c.y >= 0 && c.w > 0 && c.h > 0 && c.x <= 1 && c.y <= 1 && c.x + c.w <= 1 && c.y + c.h <= 1;
}

// A missing folder or time is fine. A time that is present must already be in standard form; it is
// not converted here.
bool validate_photo_metadata(const std::optional<std::string>& folder, std::span<const std::string> people,
                             std::span<const std::string> tags, const std::optional<std::string>& captured_at) {
  if (folder && !label_is_short(*folder)) return false;
  if (captured_at && !is_canonical_capture_time(*captured_at)) return false;
  return photo_label_list_is_valid(people) && photo_label_list_is_valid(tags);
}

std::optional<uint32_t> parse_decimal_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool is_valid_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto year = parse_decimal_digits(text.substr(0, 4));
  auto month = parse_decimal_digits(text.substr(5, 2));
  auto day = parse_decimal_digits(text.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return false;
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000-02-29 is valid, 1900-02-29 is
  // not.
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  uint32_t last = *month == 2 && leap ? 29 : kDays[*month - 1];
  return *day <= last;
}

// Returns the standard form, or nothing if the input is no valid time. "2024:05:01 10:20:30+00:00"
// becomes "2024-05-01T10:20:30Z", and a bare date stays a bare date.
std::optional<std::string> canonical_capture_time(std::string_view input) {
  // Only ASCII from here on, so positions count bytes and characters alike.
  if (input.size() > kMaxCaptureTimeChars) return std::nullopt;
  for (char c : input) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || is_control_char(b)) return std::nullopt;
  }
  std::string text(input);
  // EXIF writes dates with colons; these become dashes before any further parsing.
  if (text.size() >= 8 && text[4] == ':' && text[7] == ':') {
    text[4] = '-';
    text[7] = '-';
  }
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  if (text.size() == 10) {
    if (!is_valid_date(text)) return std::nullopt;
    return text;
  }

  std::string_view all = text;
  std::string_view zone;
  std::string_view body = all;
  if (all.ends_with('Z')) {
    zone = all.substr(all.size() - 1);
    body = all.substr(0, all.size() - 1);
  } else if (all.size() >= 6) {
    std::string_view tail = all.substr(all.size() - 6);
    if ((tail[0] == '+' || tail[0] == '-') && tail[3] == ':') {
      zone = tail;
      body = all.substr(0, all.size() - 6);
    }
  }

  // The minimum length covers a date, the T, hours and minutes, so the fixed positions read next
  // exist.
  if (body.size() < 16 || !is_valid_date(body.substr(0, 10)) || body[10] != 'T') return std::nullopt;
  std::string_view time = body;
  if (size_t dot = body.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = body.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9 || !all_of(fraction, is_digit)) return std::nullopt;
    time = body.substr(0, dot);
  }
  bool with_seconds = time.size() == 19;
  // Minutes without seconds are accepted only when no zone follows.
  if (!with_seconds && !(time.size() == 16 && zone.empty())) return std::nullopt;
  if (time[13] != ':' || (with_seconds && time[16] != ':')) return std::nullopt;
  // The bound is exclusive, so 60 is refused for seconds as well as minutes.
  auto below = [](std::string_view digits, uint32_t bound) {
    auto v = parse_decimal_digits(digits);
    return v && *v < bound;
  };
  if (!below(time.substr(11, 2), 24) || !below(time.substr(14, 2), 60)) return std::nullopt;
  if (with_seconds && !below(time.substr(17, 2), 60)) return std::nullopt;
  if (zone.size() == 6 && (!below(zone.substr(1, 2), 24) || !below(zone.substr(4, 2), 60))) return std::nullopt;

  // The fraction and other offsets are kept as written: a time at +02:00 is not moved to UTC, and
  // one without a zone does not gain one.
  std::string out(body);
  if (zone == "Z" || zone == "+00:00" || zone == "-00:00") out += 'Z';
  else out += zone;
  return out;
}

// Text is canonical when rewriting it changes nothing.
bool is_canonical_capture_time(std::string_view text) {
  auto canonical = canonical_capture_time(text);
  return canonical && *canonical == text;
}

bool validate_provenance(const AnalysisProvenance& p) {
  if (p.scope != "shared") return false;
  if (!one_of(p.source, {"local-ocr", "local-vision", "local-description", "user"})) return false;
  if (!validate_label(p.engine, kMaxProvenanceNameChars) || !validate_label(p.model_id, kMaxProvenanceNameChars))
    return false;
  if (!p.model_revision.empty() &&
      !((p.model_revision.size() == 40 || p.model_revision.size() == 64) && all_of(p.model_revision, is_hex)))
    return false;
  // Results from the vision model must name the model and its revision; other sources may leave
  // both empty.
  if (p.source == "local-vision" && (p.model_id.empty() || p.model_revision.empty() || p.engine != "vesk-vision"))
    return false;
  if (!validate_label(p.language, kMaxLanguageChars)) return false;
  return p.content.empty() || (p.content.size() == 64 && all_of(p.content, is_lower_hex));
}

bool PhotoLocation::validate() const {
  // NaN would slip through the range tests below, as every comparison with it is false.
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) return false;
  if (label && (trim(*label).empty() || !at_most_chars(*label, kMaxLocationLabelChars) || has_control_char(*label)))
    return false;
  return one_of(provenance.source, {"user", "map", "exif", "device"}) && provenance.scope == "shared";
}

bool ImageAnalysis::validate() const {
  if (!at_most_chars(ocr_text, kMaxOcrTextChars)) return false;
  for (size_t i = 0; i < ocr_text.size();) {
    char32_t c = vesk::text::next_char(ocr_text, i);
    // Recognized text spans lines, so tab and line breaks are let through here, unlike in labels.
    if (is_control_char(c) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  // An analysis with no findings is still valid if it has OCR or vision provenance, which records
  // a run that found nothing.
  bool no_content = ocr_text.empty() && description.empty() && objects.empty() && pets.empty() && people.empty();
  if (no_content && !ocr_provenance && !vision_provenance) return false;
  if (!validate_label(description, kMaxDescriptionChars)) return false;
  if (!label_list_is_valid(objects) || !label_list_is_valid(pets) || !label_list_is_valid(people)) return false;
  if (!validate_provenance(provenance)) return false;
  // Recognized text has a narrower set of sources: "local-description" passes validate_provenance
  // but is refused here.
  if (ocr_provenance &&
      (!validate_provenance(*ocr_provenance) || !one_of(ocr_provenance->source, {"local-ocr", "local-vision", "user"})))
    return false;
  return !vision_provenance || validate_provenance(*vision_provenance);
}

}  // namespace photos
