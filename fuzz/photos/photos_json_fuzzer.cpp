// Bytes as a peer's document cell or a "photos.action" payload brings them,
// read as an action and as every record. Whatever reads writes out as a text
// that reads back the same; reading never crashes, hangs or runs away with
// memory. The value checks run over what was read, and the capture-time
// reader over the raw text, whose canonical form must be canonical.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "apps/photos/action.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/record_json.hpp"

namespace {

// Aborting, rather than returning an error, is what makes the fuzzer record the input as a
// failure.
void must(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(std::string_view text) {
  // Text that does not read as T is an acceptable outcome and ends the check here; only accepted
  // values owe a round trip.
  auto value = photos::from_json<T>(text);
  if (!value) return;
  std::string json = photos::to_json(*value);
  auto again = photos::from_json<T>(json);
  // The second text is compared with the first one written, not with the input, which may spell
  // the same value differently. Testing `again` first keeps a failed second read from being
  // dereferenced.
  must(again && *again == *value && photos::to_json(*again) == json);
  (void)photos::debug_text(*value);
}

// Verdicts are discarded, because an action that decodes may still hold values the checks turn
// down. What is tested is that the checks themselves get through whatever was read.
void check_values(const photos::PhotosAction& action) {
  using A = photos::PhotosAction;
  if (const auto* edits = action.get<A::SetEdits>()) (void)photos::crop_is_valid(edits->crop);
  if (const auto* import = action.get<A::ImportPhoto>()) {
    const auto& p = import->photo;
    (void)photos::validate_photo_id(p.id);
    (void)photos::validate_display_name(p.image.name);
    (void)photos::validate_photo_metadata(p.folder, p.people, p.tags, p.captured_at);
    // Location and analysis may be absent from an imported photo, so each is validated only when
    // present.
    if (p.location) (void)p.location->validate();
    if (p.analysis) (void)p.analysis->validate();
  }
  if (const auto* m = action.get<A::SetMetadata>())
    (void)photos::validate_photo_metadata(m->folder, m->people, m->tags, m->captured_at);
  if (const auto* a = action.get<A::MergeImageAnalysis>()) (void)a->analysis.validate();
  if (const auto* album = action.get<A::SaveAlbum>()) {
    (void)photos::validate_album_id(album->id);
    (void)photos::photo_ids_are_distinct(album->photo_ids);
  }
  if (const auto* p = action.get<A::SetPersonMembership>()) (void)photos::validate_person_label(p->person);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A view over the fuzzer's buffer, with no copy and no terminating zero; readers must stop at
  // its length.
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The payload kind passed is the expected one, so a failure here comes from the bytes and must
  // be reported below as a Decode error naming that kind.
  auto decoded = photos::read_photos_action_payload(photos::kActionPayloadKind, std::span<const uint8_t>(data, size));
  if (decoded) {
    const photos::PhotosAction& action = *decoded;
    std::string json = action.serialize();
    auto again = photos::PhotosAction::deserialize(json);
    must(again && *again == action && again->serialize() == json);
    (void)action.debug_text();
    check_values(action);
  } else {
    must(decoded.error().kind() == vesk_actions::ActionError::Kind::Decode &&
         decoded.error().payload_kind() == photos::kActionPayloadKind);
  }

  // The same bytes are tried as each record type in turn, and a type that rejects them does not
  // stop the next.
  round_trip<photos::OpenImage>(text);
  round_trip<photos::Rect01>(text);
  round_trip<photos::Edits>(text);
  round_trip<photos::LibraryPhoto>(text);
  round_trip<photos::ImageAnalysis>(text);
  round_trip<photos::OcrAnalysisComponent>(text);
  round_trip<photos::VisionAnalysisComponent>(text);
  round_trip<photos::AnalysisProvenance>(text);
  round_trip<photos::PhotoLocation>(text);
  round_trip<photos::LocationProvenance>(text);
  round_trip<photos::MetadataIndexEntry>(text);
  round_trip<std::vector<std::string>>(text);
  round_trip<std::optional<std::string>>(text);
  if (auto library = photos::from_json<photos::PhotoLibrary>(text)) {
    // Each photo of an accepted library is written out alone and must read back by itself, outside
    // the library around it.
    for (const auto& p : library->photos) round_trip<photos::LibraryPhoto>(photos::to_json(p));
  }
  (void)photos::from_json<photos::Album>(text);

  // Text with no canonical form passes.
  if (auto canonical = photos::canonical_capture_time(text)) must(photos::is_canonical_capture_time(*canonical));
  return 0;
}
