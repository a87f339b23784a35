#pragma once
// The photos catalogue: what the photo library holds and what the agent may
// do to it, as resource trees. The open image (when there is one) comes
// first, then the one tree rooted at "photos.library": the library's own and
// its analysis's actions, favourites, albums, places, people, the timeline,
// the first photographs, then the folders, people, tags, objects and pets the
// photographs name. Counts in labels are totals; only lists are capped.
//
// The tree is built afresh at every call, only reads the document and never
// fails. The provider configuration is loaded once per build and handed to
// every resource that asks whether a local image-analysis model is ready, so
// one build never mixes two configurations.
//
// A stored photograph whose id fails validate_photo_id or does not begin with
// "photos.photo:", and an album whose id fails validate_album_id, are not
// listed: the id would choose the permission subject and the replica an
// action is routed to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/photos/decoders.hpp"
#include "apps/photos/groups.hpp"
#include "apps/photos/records.hpp"
#include "runtime/actions/resource.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/model/provider_config.hpp"

namespace photos {

class LiveLibrary;

// ---- caps ----
inline constexpr size_t kCatalogueMaxPhotos = 48;
inline constexpr size_t kCatalogueMaxAlbums = 24;
inline constexpr size_t kCatalogueMaxPlaces = 24;
inline constexpr size_t kCatalogueMaxIndexEntries = 24;
inline constexpr size_t kCatalogueMaxMonths = 24;
inline constexpr size_t kCatalogueMaxDays = 48;
inline constexpr size_t kMaxTextParts = 12;
inline constexpr size_t kMaxListedLabels = 16;
inline constexpr size_t kTextPartBytes = 480;
// A label taken from the library (a name, a place, a label, a summary) shows
// at most this many bytes, like a text part; a folder, person, tag, object
// or pet label longer than any action takes is counted but not listed.
inline constexpr size_t kLabelBytes = kTextPartBytes;
inline constexpr size_t kListedIndexLabelChars = 128;

// The text when it has at most kLabelBytes bytes; else as many of its first
// characters as fit with "\xE2\x80\xA6" after them.
std::string capped_label(std::string_view text);
// Whether a folder, person, tag, object or pet label is listed: at most
// kListedIndexLabelChars characters, the most any photos action takes.
bool index_label_is_listed(std::string_view label);

// ---- entry points ----

// [image_resource if an image is open] + catalogue_resources, with the
// provider configuration loaded now. The library is read through `live`, its
// live reading (brought up to date here), or whole.
std::vector<vesk_actions::Resource> photos_resource_list(const crdt::Document& doc);
std::vector<vesk_actions::Resource> photos_resource_list(const crdt::Document& doc, LiveLibrary& live);
std::vector<vesk_actions::Resource> photos_resource_list(const crdt::Document& doc, LiveLibrary& live,
                                                         const agent_provider_config::ProviderConfig& config);
std::vector<vesk_actions::Resource> photos_resource_list(const crdt::Document& doc,
                                                         const agent_provider_config::ProviderConfig& config);
// Exactly one resource, the library tree.
std::vector<vesk_actions::Resource> catalogue_resources(const crdt::Document& doc, LiveLibrary& live,
                                                        const agent_provider_config::ProviderConfig& config);
std::vector<vesk_actions::Resource> catalogue_resources(const crdt::Document& doc,
                                                        const agent_provider_config::ProviderConfig& config);

// ---- the photograph and the open image ----

// What a listed photograph shows: the LibraryPhoto without its image path
// and content identifier.
struct PhotoSummary {
  std::string id;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  bool favorite = false;
  std::optional<std::string> folder;
  std::vector<std::string> people;
  std::vector<std::string> tags;
  std::optional<std::string> captured_at;
  std::optional<PhotoLocation> location;
  std::optional<ImageAnalysis> analysis;
};

PhotoSummary photo_summary(const LibraryPhoto& photo);
// "photos.image:" and the content identifier, else the path.
std::string image_resource_id(const OpenImage& image);
vesk_actions::Resource image_resource(const crdt::Document& doc, const OpenImage& image);
vesk_actions::Resource photo_resource(const PhotoSummary& summary, const agent_provider_config::ProviderConfig& config);
vesk_actions::Resource analysis_resource(const std::string& photo_id, const ImageAnalysis& analysis,
                                         const agent_provider_config::ProviderConfig& config);
vesk_actions::Resource provenance_resource(const std::string& id, std::string_view prefix,
                                           const AnalysisProvenance& provenance);
vesk_actions::Resource text_part_resources(const std::string& id, const std::string& kind, std::string_view prefix,
                                           std::string_view text);
vesk_actions::Resource label_resources(const std::string& id, const std::string& kind, std::string_view word,
                                       const std::vector<std::string>& labels);

// The details joined with " · "; empty when there are none.
std::string photo_metadata_summary(const PhotoSummary& summary);
// Byte ranges (begin, end) of consecutive parts of at most 480 bytes, never
// splitting a character; none for an empty text.
std::vector<std::pair<size_t, size_t>> text_parts(std::string_view text);
// The size shown after the crop and the quarter turns.
std::pair<uint32_t, uint32_t> edited_size(const OpenImage& image, const Edits& edits);
bool edits_are_identity(const Edits& edits);

// ---- the library tree ----

struct LabelCount {
  std::string label;
  uint64_t count = 0;
  bool operator==(const LabelCount&) const = default;
};
struct PlaceGroup {
  std::string key;
  std::string label;
  uint64_t count = 0;
  bool operator==(const PlaceGroup&) const = default;
};
struct TimelineProjection {
  std::vector<LabelCount> months;  // ascending
  std::vector<LabelCount> days;    // ascending
};
struct MetadataIndexGroups {
  std::vector<LabelCount> folders, people, tags, objects, pets;  // each ascending by label bytes
};

std::string index_resource_id(std::string_view prefix, std::string_view text);
// Photographs with a valid location, clustered by place_key; the label is the
// first photograph's. Ascending by key.
std::vector<PlaceGroup> place_groups(const PhotoLibrary& library);
// Each distinct person label of the photographs' people with the ids
// carrying it, ascending.
std::vector<std::pair<std::string, std::vector<std::string>>> approved_people_index(const PhotoLibrary& library);
MetadataIndexGroups metadata_index_groups(const PhotoLibrary& library);
TimelineProjection timeline_projection(const PhotoLibrary& library);

vesk_actions::Resource library_resource();
vesk_actions::Resource library_analysis_resource();
vesk_actions::Resource favorites_resource(uint64_t favorites);
vesk_actions::Resource albums_resource(const PhotoLibrary& library);
vesk_actions::Resource albums_root_resource(uint64_t albums);
vesk_actions::Resource album_resource(const Album& album);
vesk_actions::Resource places_resource(const PhotoLibrary& library);
vesk_actions::Resource places_root_resource(uint64_t located);
vesk_actions::Resource place_resource(const PlaceGroup& place);
vesk_actions::Resource people_resource(const PhotoLibrary& library);
vesk_actions::Resource person_resource(const std::string& label, uint64_t count);
vesk_actions::Resource timeline_resource(uint64_t photographs, const TimelineProjection& projection);

// new_photos_action_spec for a document change, marked reversible as every
// document-change ActionSpec of the catalogue is (with the destructive ones and a
// photograph's "favorite"); "open" and the other fixed ActionSpecs are not.
vesk_actions::ActionSpec catalogue_document_spec(std::string id, std::string label, std::string input_description,
                                                 std::vector<vesk_actions::ActionParam> params,
                                                 PhotosArgDecoder decoder);

// Whether a stored photograph or album may be listed (its id checks and
// carries the library's own prefix).
bool photo_is_listable(const LibraryPhoto& photo);
bool album_is_listable(const Album& album);

}  // namespace photos
