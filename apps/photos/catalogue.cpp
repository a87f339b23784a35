// The library tree: its own actions, the groups computed from the
// photographs, and where each photograph and the open image go.
#include "apps/photos/catalogue.hpp"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "apps/photos/checks.hpp"
#include "apps/photos/decoders.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"
#include "apps/photos/messages.hpp"
#include "apps/photos/specs.hpp"
#include "runtime/qdoc/blobstore.hpp"

namespace photos {

namespace va = vesk_actions;
using O = PhotosOperation;
using A = PhotosAction;

namespace {

// The spec is taken by value so the explanation can be set on this function's own copy before it
// is moved into the resource. An empty spec adds nothing, so a resource simply lacks that action
// instead of failing to build.
void add_optional(va::Resource& r, std::optional<va::ActionSpec> spec, std::optional<std::string_view> why = {}) {
  if (!spec) return;
  if (why) spec->with_explanation_str(*why);
  r.with_action(std::move(*spec));
}

// Deriving the id from the parent keeps count children distinct within the tree:
// "photos.favorites" gets "photos.favorites#count".
va::Resource count_child(const std::string& parent_id, std::string label) {
  return va::Resource(parent_id + "#count", "photos.count", std::move(label));
}

std::string photographs(uint64_t n) { return fmt::format("{} photographs", n); }

// std::map<std::string, ...> orders by bytes (char_traits compares as unsigned char).
std::vector<LabelCount> to_list(const std::map<std::string, uint64_t>& m) {
  // The map's order is carried into the vector unchanged, and that is what gives the groups and
  // the timeline their ascending order; nothing sorts them later.
  std::vector<LabelCount> out;
  out.reserve(m.size());
  for (const auto& [label, count] : m) out.push_back({label, count});
  return out;
}

// Gives each label view the same plain function signature, so views of different types can sit
// side by side in kIndexGroups. A View used here must be brace-constructible from one label.
template <class View>
O view_of(const std::string& label) {
  return View{label};
}

// The metadata index groups, in the order the library keeps them (the live
// reading's label_counts index): where each lists its labels, the prefix of
// its resources' ids (records.hpp) and their kind, and the open action's
// label, the view it opens and why. A person's resource carries more
// (person_resource).
struct IndexGroup {
  // A pointer to member, not a list: it is applied to a particular MetadataIndexGroups with
  // `groups.*list`, so one loop can fill or read whichever list the row names.
  std::vector<LabelCount> MetadataIndexGroups::*list;
  std::string_view prefix;
  std::string_view kind;
  std::string_view open_label;
  // Receives the full label, never the capped text, because the view has to match the label as
  // stored.
  O (*view)(const std::string& label);
  std::string_view why;
};
// The row position is data. catalogue_resources passes it to label_counts(i) and stores the result
// through the same row's `list`, so swapping two rows here alone would put, say, pet counts under
// tags. The order is also that of the label resources in the tree.
constexpr IndexGroup kIndexGroups[] = {
    {&MetadataIndexGroups::folders, kFolderKeyPrefix, "photos.folder", "Open folder", &view_of<O::ViewFolder>,
     "Show photographs in this shared folder"},
    {&MetadataIndexGroups::people, kPersonKeyPrefix, "photos.person", "View person", &view_of<O::ViewPerson>,
     "Show photographs tagged with this person"},
    {&MetadataIndexGroups::tags, kTagKeyPrefix, "photos.tag", "View tag", &view_of<O::ViewTag>,
     "Show photographs carrying this shared tag"},
    {&MetadataIndexGroups::objects, kObjectKeyPrefix, "photos.object", "View object", &view_of<O::ViewObject>,
     "Show photographs with this explicitly shared object label"},
    {&MetadataIndexGroups::pets, kPetKeyPrefix, "photos.pet", "View pet", &view_of<O::ViewPet>,
     "Show photographs with this explicitly shared pet label"},
};
// Must equal the position of the people row above. It selects the row person_resource builds on,
// the label_counts entry whose size is the number of approved people, and the group whose labels
// get the person actions.
constexpr size_t kPeopleGroup = 1;

// A label of the group: its count of photographs and the view of them.
va::Resource index_label_resource(const IndexGroup& group, const std::string& label, uint64_t count) {
  // The id hashes the whole label while the visible text is capped, so labels that look alike
  // after capping still get separate ids. Capping can apply even to a listed label: 128 characters
  // of four bytes each are 512 bytes, above the 480 shown.
  std::string id = index_resource_id(group.prefix, label);
  va::Resource r(id, std::string(group.kind), capped_label(label));
  r.with_child(count_child(id, photographs(count)));
  add_optional(r, operation_view_spec("open", std::string(group.open_label), group.view(label)), group.why);
  return r;
}

// A granularity of the timeline: its name in resource ids and kinds, the
// message keys of its open action's label and explanation, where that action
// jumps, and how many of its stops are listed.
struct TimelineUnit {
  std::string_view name;
  std::string_view open_key;
  std::string_view why_key;
  // Turns a stop's label into the point where the opened timeline starts. It must suit the labels
  // given with the unit: months for kTimelineMonths, days for kTimelineDays.
  TimelineAnchor (*anchor)(std::string label);
  size_t most;
};
constexpr TimelineUnit kTimelineMonths{"month", "photos-open-timeline-month", "photos-timeline-month-description",
                                       &TimelineAnchor::month, kCatalogueMaxMonths};
constexpr TimelineUnit kTimelineDays{"day", "photos-open-timeline-day", "photos-timeline-day-description",
                                     &TimelineAnchor::day, kCatalogueMaxDays};

// The timeline's first months or days, each with its count of photographs
// (`words` after the number) and the action that opens the timeline there.
void add_timeline_stops(va::Resource& timeline, const TimelineUnit& unit, const std::vector<LabelCount>& stops,
                        const std::string& words) {
  // Both texts are the same for each stop of a unit, so they are looked up once before the loop.
  const std::string label = i18n_lookup(unit.open_key);
  const std::string why = i18n_lookup(unit.why_key);
  // The stops arrive in ascending order, so the cap keeps the earliest: of 30 months the first 24
  // are listed. The count on the timeline itself is not reduced by this.
  for (size_t i = 0; i < stops.size() && i < unit.most; ++i) {
    const LabelCount& s = stops[i];
    // With the unit "month" and the label "2024-05" the id is "photos.timeline:month:2024-05" and
    // the kind "photos.timeline.month". The unit in the id keeps month and day stops apart.
    va::Resource stop(fmt::format("photos.timeline:{}:{}", unit.name, s.label),
                      fmt::format("photos.timeline.{}", unit.name), s.label);
    stop.with_child(count_child(stop.id, fmt::format("{} {}", s.count, words)));
    add_optional(stop, operation_view_spec("open", label, O::ViewTimeline{unit.anchor(s.label)}), why);
    // The move comes last because the count child above is built from stop.id.
    timeline.with_child(std::move(stop));
  }
}

}  // namespace

// Both tests must pass: an id that validates but carries another prefix is left out too. This
// decides listing only; totals such as the timeline's count still include the photograph.
bool photo_is_listable(const LibraryPhoto& photo) {
  return validate_photo_id(photo.id).has_value() && photo.id.starts_with(kPhotoIdPrefix);
}

// album_resource uses the stored id as its resource id and hands it to every album action without
// checking it, so callers need to ask this first, as albums_resource does.
bool album_is_listable(const Album& album) {
  return validate_album_id(album.id) && album.id.starts_with(kAlbumIdPrefix);
}

// Hashing lets a label of any length or content serve in an id, and the same text gives the same
// id at each build. A folder and a tag with the same text hash alike, so only the prefix separates
// them. The label cannot be read back from the id, which is why the actions carry the label or key
// themselves.
std::string index_resource_id(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + qdoc::blobstore::hash_bytes(text);
}

// The map holds, for each place key, the label and the running count. Its key order becomes the
// order of the result, which in turn decides which places survive the cap in places_of.
std::vector<PlaceGroup> place_groups(const PhotoLibrary& library) {
  std::map<std::string, std::pair<std::string, uint64_t>> groups;
  for (const auto& p : library.photos) {
    // places_resource applies the same test when it counts located photographs, so its total
    // equals the sum of the group counts. Change both together.
    if (!p.location || !p.location->validate()) continue;
    // A new entry starts with an empty label and a count of zero; an existing one is returned
    // untouched.
    auto [it, fresh] = groups.try_emplace(place_key(*p.location));
    // Only the photograph that creates the group names it, so the label depends on the order of
    // library.photos. Later photographs just raise the count.
    if (fresh) it->second.first = default_location_label(*p.location);
    // Outside the `fresh` test on purpose: the first photograph counts as well, so a group never
    // has a count of zero.
    ++it->second.second;
  }
  std::vector<PlaceGroup> out;
  for (auto& [key, v] : groups) out.push_back({key, v.first, v.second});
  return out;
}

// People come out in label order, while the ids under each person keep the order of
// library.photos. One id is added per occurrence of a label in a photograph's people.
std::vector<std::pair<std::string, std::vector<std::string>>> approved_people_index(const PhotoLibrary& library) {
  std::map<std::string, std::vector<std::string>> index;
  for (const auto& p : library.photos) {
    for (const auto& person : p.people) index[person].push_back(p.id);
  }
  // The move iterators spare copying the id lists; the labels are still copied, since map keys are
  // const. The map must not be read after this.
  return {std::make_move_iterator(index.begin()), std::make_move_iterator(index.end())};
}

// One pass fills five counters, adding one per occurrence of a label. The lists are complete:
// neither the entry cap nor the label length limit is applied here, so catalogue_resources has to
// apply both.
MetadataIndexGroups metadata_index_groups(const PhotoLibrary& library) {
  std::map<std::string, uint64_t> folders, people, tags, objects, pets;
  for (const auto& p : library.photos) {
    if (p.folder) ++folders[*p.folder];
    for (const auto& l : p.people) ++people[l];
    for (const auto& l : p.tags) ++tags[l];
    // Objects and pets come from the analysis alone, so a photograph that has none still counts
    // for its folder, people and tags.
    if (p.analysis) {
      for (const auto& l : p.analysis->objects) ++objects[l];
      for (const auto& l : p.analysis->pets) ++pets[l];
    }
  }
  // The values must follow the member order of MetadataIndexGroups. All five have the same type,
  // so a swapped pair would compile and mislabel two groups.
  return {to_list(folders), to_list(people), to_list(tags), to_list(objects), to_list(pets)};
}

TimelineProjection timeline_projection(const PhotoLibrary& library) {
  std::map<std::string, uint64_t> months, days;
  for (const auto& p : library.photos) {
    // A photograph without a capture time, or with one captured_date cannot turn into a date,
    // joins neither list. The stops can therefore add up to less than the timeline's total.
    if (!p.captured_at) continue;
    auto d = captured_date(*p.captured_at);
    if (!d) continue;
    // The month is the first seven characters of the day, so the day "2024-05-17" counts under
    // "2024-05" here and under its full text below. Each dated photograph thus adds one to both
    // lists.
    ++months[d->substr(0, 7)];
    ++days[*d];
  }
  return {to_list(months), to_list(days)};
}

// Takes no progress or model state, so the rows offered do not depend on whether an analysis is
// running, paused or finished.
va::Resource library_analysis_resource() {
  va::Resource r("photos.library-analysis", "photos.library-analysis", "Photo analysis");
  struct Row {
    const char* id;
    const char* label;
    O intent;
    const char* why;
  };
  const Row rows[] = {
      {"open", "Open photo analysis", O::ViewLibraryAnalysis{},
       "Review local model availability, library coverage, progress, and failures"},
      {"analyze-library", "Analyze unprocessed photographs", O::AnalyzeLibrary{},
       "Use the verified local model on locally available photographs and share only bounded searchable results"},
      {"pause", "Pause photo analysis", O::PauseLibraryAnalysis{},
       "Stop scheduling photographs after the current local item finishes"},
      {"resume", "Resume photo analysis", O::ResumeLibraryAnalysis{},
       "Continue the explicitly started queue on this device"},
      {"retry-failures", "Retry failed photographs", O::RetryLibraryAnalysisFailures{},
       "Retry only photographs listed in the bounded local failure report"},
  };
  // Each row passes through add_optional separately, so a row without a spec drops out and the
  // others stay.
  for (const auto& row : rows) add_optional(r, operation_view_spec(row.id, row.label, row.intent), row.why);
  return r;
}

// Holds only what does not depend on the library's contents: the actions and the analysis child.
// catalogue_resources appends the children that do.
va::Resource library_resource() {
  va::Resource r("photos.library", "photos.library", "Photo library");
  add_optional(r, operation_view_spec("open", "View photo library", O::ViewLibrary{}),
               "Browse and manage photographs in Photos");
  r.with_action(file_operation_spec("import", "Import photograph", true));
  r.with_action(directory_operation_spec(false));
  r.with_action(directory_operation_spec(true));
  // The photograph list is optional and may be empty, so an album can be created with no members.
  // The caller supplies the id as well as the name.
  r.with_action(
      catalogue_document_spec("create-album", "Create album", "Stable album id and visible name",
                              {va::ActionParam::text("id", "stable album id, for example photos.album:holiday", true),
                               va::ActionParam::text("name", "visible album name", true),
                               photo_ids_param(false, "JSON array of stable photo ids", 0)},
                              PhotosArgDecoder::create_album())
          .with_explanation_str("Create an album and its initial photograph membership atomically"));
  // Takes the wanted state rather than toggling it, so one batch can mix photographs that are
  // favorites with others that are not and all end up the same. At least one id is asked for.
  r.with_action(
      catalogue_document_spec("set-favorites", "Set favorites", "Photograph ids and desired favorite state",
                              {photo_ids_param(true, "non-empty JSON array of stable photograph resource ids", 1),
                               va::ActionParam("favorite", "whether to mark favorite", va::ParamType::Boolean, true)},
                              PhotosArgDecoder::set_favorites())
          .with_explanation_str("Set the favorite marker for a bounded batch of selected photographs"));
  // Shared by people_mode and tags_mode, so both dimensions offer the same four choices.
  const std::vector<std::string> modes = {"set", "add", "remove", "clear"};
  // The flags are required while the values they govern are optional. That separates "leave alone"
  // from "clear": apply_folder true without a folder clears it, whereas apply_folder false leaves
  // the stored folder as it is.
  auto flag = [](const char* name, const char* why) {
    return va::ActionParam(name, why, va::ParamType::Boolean, true);
  };
  // Coordinates are optional because apply_location also serves to clear a location, when there is
  // nothing to give.
  auto number = [](const char* name, const char* why) {
    return va::ActionParam(name, why, va::ParamType::Number, false);
  };
  r.with_action(
      catalogue_document_spec(
          "set-metadata-batch", "Edit selected photo details",
          "Photograph ids and explicit metadata dimensions to replace",
          {photo_ids_param(true, "non-empty JSON array of stable photograph resource ids", 1),
           flag("apply_folder", "replace folder values"),
           va::ActionParam::text("folder", "new folder; omit to clear", false),
           flag("apply_people", "apply people operation"),
           va::ActionParam::text("people", "comma-separated people labels", false),
           va::ActionParam::text("people_mode", "set, add, remove, or clear", false).with_choices(modes),
           flag("apply_tags", "apply tag operation"),
           va::ActionParam::text("tags", "comma-separated tag labels", false),
           va::ActionParam::text("tags_mode", "set, add, remove, or clear", false).with_choices(modes),
           flag("apply_captured_at", "replace capture date/time"),
           va::ActionParam::text("captured_at", "new capture date/time; omit to clear", false),
           flag("apply_location", "replace or clear shared location"), number("latitude", "latitude from -90 to 90"),
           number("longitude", "longitude from -180 to 180"),
           va::ActionParam::text("place", "optional shared place label", false)},
          PhotosArgDecoder::metadata_batch())
          .with_explanation_str("Atomically change chosen metadata: labels can be set, added, removed, or cleared "
                                "without replacing unrelated values"));
  // Added before catalogue_resources appends its own children, so the analysis comes first among
  // the library's children.
  r.with_child(library_analysis_resource());
  return r;
}

// The count is passed in, so the same resource serves both the kept tallies and a fresh scan.
va::Resource favorites_resource(uint64_t n) {
  va::Resource r("photos.favorites", "photos.favorites", "Favorites");
  r.with_child(count_child(r.id, photographs(n)));
  add_optional(r, operation_view_spec("open", "View favorites", O::ViewFavorites{}),
               "Show photographs marked as favorites in the shared library");
  return r;
}

va::Resource albums_root_resource(uint64_t n) {
  va::Resource r("photos.albums", "photos.albums", "Albums");
  // One album reads "1 album"; zero and larger numbers take the plural, as in "0 albums".
  r.with_child(count_child(r.id, n == 1 ? std::string("1 album") : fmt::format("{} albums", n)));
  add_optional(r, operation_view_spec("open", "View albums", O::ViewAlbums{}),
               "Browse and manage the shared library's durable albums");
  return r;
}

// The resource id is the album's stored id, not a hash of its name, so renaming leaves the id and
// the actions bound to it unchanged.
va::Resource album_resource(const Album& album) {
  va::Resource r(album.id, "photos.album", capped_label(album.name));
  // Counts the ids the album holds, without looking them up in the library.
  r.with_child(count_child(album.id, photographs(album.photo_ids.size())));
  add_optional(r, operation_view_spec("open", "Open album", O::ViewAlbum{album.id}),
               "Show this album's photographs without changing membership");
  // Marked both destructive and reversible: the two say different things about the action, and
  // neither replaces the other.
  if (auto spec = photos_action_spec("remove", "Remove album", A::RemoveAlbum{album.id})) {
    r.with_action(std::move(spec->destructive().reversible(true)));
  }
  r.with_action(catalogue_document_spec("rename", "Rename album", "New album name",
                                        {va::ActionParam::text("name", "new album name", true)},
                                        PhotosArgDecoder::rename_album(album.id))
                    .with_explanation_str("Change this album's visible name while keeping its stable id"));
  // Replaces the whole list, so a caller must send the ids to keep along with the new ones. The
  // minimum is zero because an empty array is the way to clear the album.
  r.with_action(catalogue_document_spec(
                    "set-membership", "Set album membership",
                    "JSON array of photos.photo:\xE2\x80\xA6 ids (an empty array clears the album)",
                    {photo_ids_param(true, "JSON array of stable photo ids; an empty array clears the album", 0)},
                    PhotosArgDecoder::album_membership(album.id))
                    .with_explanation_str("Replace this album's photograph membership atomically"));
  // Here the id list may be left out, unlike in set-membership. The decoder is also given the
  // membership as it stood when this resource was built.
  r.with_action(catalogue_document_spec("save", "Save album", "Name and complete membership",
                                        {va::ActionParam::text("name", "visible album name", true),
                                         photo_ids_param(false, "JSON array of stable photo ids", 0)},
                                        PhotosArgDecoder::save_album(album.id, album.photo_ids))
                    .with_explanation_str("Atomically rename this album and replace its membership"));
  return r;
}

// The root's count covers all stored albums, including those not listed. With 30 albums, two of
// the first 26 not listable, the label says "30 albums" and the 24 children come from the first
// 26.
va::Resource albums_resource(const PhotoLibrary& library) {
  va::Resource r = albums_root_resource(library.albums.size());
  size_t listed = 0;
  for (const auto& album : library.albums) {
    if (listed == kCatalogueMaxAlbums) break;
    // Skipped before `listed` is raised, so an unlistable album does not use up a slot.
    if (!album_is_listable(album)) continue;
    r.with_child(album_resource(album));
    ++listed;
  }
  return r;
}

va::Resource places_root_resource(uint64_t located) {
  va::Resource r("photos.places", "photos.places", "Places");
  r.with_child(count_child(r.id, fmt::format("{} located photographs", located)));
  add_optional(r, operation_view_spec("open", "View places", O::ViewPlaces{}),
               "Browse explicitly shared photo locations on an offline-first map; Photos never uploads coordinates");
  return r;
}

va::Resource place_resource(const PlaceGroup& place) {
  // Both the id and the view use the place key; the label is only shown. Two clusters with the
  // same label stay separate, and a changed label leaves the id as it was.
  std::string id = index_resource_id("photos.place:", place.key);
  va::Resource r(id, "photos.place", capped_label(place.label));
  r.with_child(count_child(id, photographs(place.count)));
  add_optional(r, operation_view_spec("open", "View place", O::ViewPlace{place.key}),
               "Show this offline-capable place cluster; no location is sent to a map service");
  return r;
}

namespace {

// The total is a separate argument because `groups` may already be cut to the cap, as it is on the
// incremental path, so summing its counts could give too few.
va::Resource places_of(uint64_t located, const std::vector<PlaceGroup>& groups) {
  va::Resource r = places_root_resource(located);
  for (size_t i = 0; i < groups.size() && i < kCatalogueMaxPlaces; ++i) r.with_child(place_resource(groups[i]));
  return r;
}

// Declared ahead because people_resource uses it before its definition below. Both unnamed blocks
// are the same namespace within one source file, so this is the same function.
va::Resource people_of(uint64_t approved);

}  // namespace

va::Resource places_resource(const PhotoLibrary& library) {
  uint64_t located = 0;
  // `&&` binds tighter than `?:`, so the whole test picks 1 or 0, and validate is not called on a
  // missing location.
  for (const auto& p : library.photos) located += p.location && p.location->validate() ? 1 : 0;
  return places_of(located, place_groups(library));
}

va::Resource people_resource(const PhotoLibrary& library) {
  // Only the number of distinct labels is shown: no list of ids is made.
  std::unordered_set<std::string_view> people;
  // The set holds views into the library's own strings, so `p` must stay a reference; with a copy
  // of each photograph the views would dangle after its iteration.
  for (const auto& p : library.photos) people.insert(p.people.begin(), p.people.end());
  return people_of(people.size());
}

namespace {

// Carries the People actions and the count only. The persons are not children of this resource:
// catalogue_resources adds them to the library root with the other index labels.
va::Resource people_of(uint64_t approved) {
  va::Resource r("photos.people", "photos.people", "People");
  r.with_child(
      va::Resource("photos.people#approved-count", "photos.count", fmt::format("{} approved people", approved)));
  add_optional(r, operation_view_spec("open", "Open People", O::ViewPeople{}),
               "Review local suggestions and browse approved people");
  add_optional(
      r, operation_view_spec("manage-recognition", "Manage local recognition model", O::ManagePeopleRecognition{}),
      "Install or manage a signed local face-recognition model in Settings");
  add_optional(r,
               operation_view_spec("enable-local-recognition", "Enable private People recognition",
                                   O::EnablePeopleRecognition{}),
               "Allow signed local face recognition on this device; it does not scan or share anything yet");
  add_optional(r, operation_view_spec("scan-local-library", "Scan local library for faces", O::AnalyzePeopleLibrary{}),
               "Use the opt-in signed local face model on a bounded local batch; suggestions remain private until "
               "approved");
  // The name is an argument because the person may not exist yet. The set-membership action of
  // person_resource instead has its label fixed in the decoder.
  r.with_action(
      catalogue_document_spec("set-person-membership", "Create or set person membership",
                              "An approved name and the complete JSON array of approved photos.photo:\xE2\x80\xA6 ids",
                              {va::ActionParam::text("name", "approved person label", true),
                               photo_ids_param(true, "JSON array of stable photo ids", 0)},
                              PhotosArgDecoder::set_person_membership())
          .with_explanation_str("Create a shared person or replace one person's complete approved membership"));
  return r;
}

}  // namespace

// Starts from the common label resource, with its id, count and open action, then adds the changes
// only people have. The decoders receive the full label, even where the shown one is capped.
va::Resource person_resource(const std::string& label, uint64_t count) {
  va::Resource r = index_label_resource(kIndexGroups[kPeopleGroup], label, count);
  r.with_action(
      catalogue_document_spec(
          "set-membership", "Set person membership",
          "JSON array of approved photos.photo:\xE2\x80\xA6 ids (an empty array removes the label)",
          {photo_ids_param(true, "JSON array of stable photo ids; an empty array removes this person label", 0)},
          PhotosArgDecoder::person_membership(label))
          .with_explanation_str("Replace this approved person's shared photograph membership atomically"));
  // The resource id is hashed from the label, so after a rename the person appears under a
  // different id, unlike a renamed album. A new name that is already in use joins the two
  // memberships.
  r.with_action(catalogue_document_spec("rename", "Rename or merge person",
                                        "New approved person label; an existing label merges shared memberships",
                                        {va::ActionParam::text("name", "new approved person label", true)},
                                        PhotosArgDecoder::rename_person(label))
                    .with_explanation_str("Rename this approved person label, or merge it into an existing label"));
  if (auto spec = photos_action_spec("remove-person", "Remove person label", A::RemovePerson{label})) {
    // The setters change the spec in place and their result is dropped; the finished spec is moved
    // out just below.
    spec->destructive().reversible(true).with_explanation_str(
        "Remove this approved person label from every shared photograph");
    r.with_action(std::move(*spec));
  }
  return r;
}

// `n` is the number of all photographs, dated or not, while the projection holds dated ones only.
va::Resource timeline_resource(uint64_t n, const TimelineProjection& projection) {
  const std::string words = i18n_lookup("photos-photographs");
  va::Resource r("photos.timeline", "photos.timeline", i18n_lookup("photos-timeline"));
  r.with_child(count_child(r.id, fmt::format("{} {}", n, words)));
  // No anchor is given here, unlike in the month and day stops, so this opens the timeline without
  // choosing a point in it.
  add_optional(r, operation_view_spec("open", i18n_lookup("photos-open-timeline"), O::ViewTimeline{}),
               i18n_lookup("photos-timeline-description"));
  add_timeline_stops(r, kTimelineMonths, projection.months, words);
  add_timeline_stops(r, kTimelineDays, projection.days, words);
  return r;
}

// Builds the tree from kept tallies where the reading has them, otherwise by scanning the
// photographs. Both branches append favorites, albums, places, people and timeline in the same
// order and leave `groups` filled for the shared code after them, so a change to one branch needs
// its match in the other.
std::vector<va::Resource> catalogue_resources(const crdt::Document& doc, LiveLibrary& live,
                                              const agent_provider_config::ProviderConfig& config) {
  // The live reading: read again only where the library changed since, with
  // its counts kept up to date as well.
  const LiveLibrary& kept = live.up_to_date(doc);
  // A reference into the live reading, not a copy, so `live` must not be brought up to date again
  // while this build is using it.
  const PhotoLibrary& library = kept.library();
  va::Resource root = library_resource();
  MetadataIndexGroups groups;
  if (kept.incremental()) {
    const LiveLibrary::Tallies& t = kept.tallies();
    root.with_child(favorites_resource(t.favorites));
    root.with_child(albums_resource(library));
    std::vector<PlaceGroup> places;
    // Stopping at the cap means a label is worked out only for places that will be listed. A place
    // with 3 labelled and 2 unlabelled photographs gets a count of 5.
    for (auto it = t.places.begin(); it != t.places.end() && places.size() < kCatalogueMaxPlaces; ++it)
      places.push_back(
          {it->first, kept.place_label(it->first, it->second), it->second.labelled + it->second.unlabelled});
    // The total comes from the tally, since `places` may hold only the first 24.
    root.with_child(places_of(t.located, places));
    // There is one entry per distinct label, so the size is the number of people, including those
    // whose label is too long to be listed.
    root.with_child(people_of(kept.label_counts(kPeopleGroup).size()));
    TimelineProjection timeline;
    // Uses the same cap as add_timeline_stops, so cutting the list early does not change which
    // months are shown.
    for (auto it = t.months.begin(); it != t.months.end() && timeline.months.size() < kCatalogueMaxMonths; ++it)
      timeline.months.push_back({it->first, it->second});
    for (auto it = t.days.begin(); it != t.days.end() && timeline.days.size() < kCatalogueMaxDays; ++it)
      timeline.days.push_back({it->first, it->second});
    root.with_child(timeline_resource(library.photos.size(), timeline));
    // Only what is listed: the first labels short enough to be, in label order.
    for (size_t i = 0; i < std::size(kIndexGroups); ++i) {
      std::vector<LabelCount>& list = groups.*kIndexGroups[i].list;
      for (const auto& [label, count] : kept.label_counts(i)) {
        // The cap counts labels kept, not labels visited: one that is too long is passed over
        // without using a slot.
        if (list.size() == kCatalogueMaxIndexEntries) break;
        if (index_label_is_listed(label)) list.push_back({label, count});
      }
    }
  } else {
    uint64_t favorites = 0;
    for (const auto& p : library.photos) favorites += p.favorite ? 1 : 0;
    root.with_child(favorites_resource(favorites));
    root.with_child(albums_resource(library));
    root.with_child(places_resource(library));
    root.with_child(people_resource(library));
    root.with_child(timeline_resource(library.photos.size(), timeline_projection(library)));
    // These lists are complete and unfiltered, unlike those of the other branch.
    groups = metadata_index_groups(library);
  }
  size_t listed = 0;
  for (const auto& p : library.photos) {
    if (listed == kCatalogueMaxPhotos) break;
    if (!photo_is_listable(p)) continue;
    // The summary leaves out the image path and the content identifier. Every photograph gets the
    // same `config`, so they all reflect one provider configuration.
    root.with_child(photo_resource(photo_summary(p), config));
    ++listed;
  }
  // Applies the cap and the length test again. That changes nothing for lists the incremental
  // branch cut, but it is the only limit on those from metadata_index_groups.
  for (size_t g = 0; g < std::size(kIndexGroups); ++g) {
    const std::vector<LabelCount>& list = groups.*kIndexGroups[g].list;
    // Starts at zero for each group, separately from the photograph counter above, so the cap is
    // per group: five groups of 24 give at most 120 label resources.
    size_t listed = 0;
    for (size_t i = 0; i < list.size() && listed < kCatalogueMaxIndexEntries; ++i) {
      // Tested before `listed` is raised: if the first of 40 tags is too long, the 2nd to the 25th
      // are listed.
      if (!index_label_is_listed(list[i].label)) continue;
      const auto& [label, count] = list[i];
      // People need the membership, rename and remove actions, so they take the fuller resource;
      // the other groups only open a view.
      root.with_child(g == kPeopleGroup ? person_resource(label, count)
                                        : index_label_resource(kIndexGroups[g], label, count));
      ++listed;
    }
  }
  std::vector<va::Resource> out;
  // Moved in with push_back because returning a braced list would copy the whole tree.
  out.push_back(std::move(root));
  return out;
}

// The reading lives for this call only, so nothing is kept for the next build. A caller that
// builds repeatedly gains by passing its own LiveLibrary.
std::vector<va::Resource> catalogue_resources(const crdt::Document& doc,
                                              const agent_provider_config::ProviderConfig& config) {
  LiveLibrary live;
  return catalogue_resources(doc, live, config);
}

std::vector<va::Resource> photos_resource_list(const crdt::Document& doc, LiveLibrary& live,
                                               const agent_provider_config::ProviderConfig& config) {
  std::vector<va::Resource> out;
  // Without an open image the result is the library tree alone, so callers cannot rely on the tree
  // being at index 1.
  if (auto image = read_open_image(doc)) out.push_back(image_resource(doc, *image));
  // The returned vector lives until the loop ends, so its elements can be moved out rather than
  // copied.
  for (auto& r : catalogue_resources(doc, live, config)) out.push_back(std::move(r));
  return out;
}

std::vector<va::Resource> photos_resource_list(const crdt::Document& doc,
                                               const agent_provider_config::ProviderConfig& config) {
  LiveLibrary live;
  return photos_resource_list(doc, live, config);
}

// The configuration is loaded here, once, and passed down by reference; the overloads that take a
// configuration do not load one themselves.
std::vector<va::Resource> photos_resource_list(const crdt::Document& doc, LiveLibrary& live) {
  return photos_resource_list(doc, live,
                              agent_provider_config::ProviderConfig::load(agent_provider_config::IfAbsent::Quiet));
}

// Combines both defaults: a reading made for this call, and the configuration loaded by the
// overload it calls.
std::vector<va::Resource> photos_resource_list(const crdt::Document& doc) {
  LiveLibrary live;
  return photos_resource_list(doc, live);
}

}  // namespace photos
