// The rules for people: a person is a label that photographs carry, and it is
// in the library while any photograph carries it.

#include <algorithm>
#include <unordered_set>

#include "apps/photos/apply.hpp"
#include "apps/photos/checks.hpp"
#include "apps/photos/library_doc.hpp"
#include "apps/photos/live_library.hpp"
#include "runtime/base/text.hpp"

namespace photos {

namespace {

// Sets who carries a person's label, renames the label or removes it, by rewriting the people
// lists of the photographs concerned. There is no separate person record to update. Labels are
// validated, then trimmed, then compared exactly with the stored ones. Each rule gathers all its
// changed photographs into one edit, so a refusal partway through the scan saves none of them.
constexpr std::string_view kBadMembership = "person membership must name a short label and unique valid photograph ids";
constexpr std::string_view kMemberGone = "a person membership photograph is no longer in the library";
constexpr std::string_view kMembershipTooLarge = "person membership would exceed this photograph's metadata limit";
constexpr std::string_view kBadRenameLabels = "person labels must be short, non-empty, and free of control characters";
constexpr std::string_view kRenameTooLarge = "renaming this person would exceed a photograph's metadata limit";
constexpr std::string_view kBadPersonLabel = "person label must be short, non-empty, and free of control characters";
constexpr std::string_view kPersonGone = "that person is no longer in the shared library";

constexpr size_t kMaxMembershipIds = 256;

using rules::refuse;
using rules::Status;

// Compares exactly, including case and spaces, so callers pass the trimmed label.
bool carries(const LibraryPhoto& photo, std::string_view label) {
  return std::find(photo.people.begin(), photo.people.end(), label) != photo.people.end();
}

bool anyone_carries(const PhotoLibrary& library, std::string_view label) {
  return std::any_of(library.photos.begin(), library.photos.end(),
                     [&](const LibraryPhoto& p) { return carries(p, label); });
}

// The photographs whose people change, each with its new list.
Status save_people(crdt::Document& doc, LiveLibrary& live,
                   std::vector<std::pair<const LibraryPhoto*, std::vector<std::string>>>& changes) {
  // The pointers in the list refer to photographs in the live library, so each is copied into the
  // edit before the save. The new people lists are moved out, leaving the caller's changes spent.
  LibraryEdit edit;
  edit.photos.reserve(changes.size());
  for (auto& [photo, people] : changes) edit.photos.emplace_back(*photo).people = std::move(people);
  return save_library_edit(doc, live, edit);
}

// Checks the photograph as it would be: the proposed people with the stored folder, tags and
// capture time, since the limit covers them together.
bool metadata_fits(const LibraryPhoto& photo, std::span<const std::string> people) {
  return validate_photo_metadata(photo.folder, people, photo.tags, photo.captured_at);
}

}  // namespace

namespace rules {

// The ids are the person's complete membership, not additions. If A and B carry the label and the
// ids are B and C, then A loses it, B is skipped and C gains it. An empty list takes the label off
// every photograph.
Status set_person_membership(crdt::Document& doc, LiveLibrary& live, const A::SetPersonMembership& a) {
  if (!validate_person_label(a.person) || a.photo_ids.size() > kMaxMembershipIds) return refuse(kBadMembership);
  for (const std::string& id : a.photo_ids)
    if (!validate_photo_id(id)) return refuse(kBadMembership);
  if (!photo_ids_are_distinct(a.photo_ids)) return refuse(kBadMembership);

  const std::string label(vesk::text::trim(a.person));
  const LiveLibrary& kept = live.up_to_date(doc);
  const PhotoLibrary& library = kept.library();
  if (!all_photos_present(kept, a.photo_ids)) return refuse(kMemberGone);
  // Holds views of the action's id strings, so it must not outlive the action.
  const std::unordered_set<std::string_view> members(a.photo_ids.begin(), a.photo_ids.end());

  // Only the photographs whose people change are checked: one that already
  // breaks a limit and is left as it is does not hold up everyone else.
  std::vector<std::pair<const LibraryPhoto*, std::vector<std::string>>> changes;
  for (const LibraryPhoto& photo : library.photos) {
    const bool member = members.count(photo.id) > 0;
    const bool has = carries(photo, label);
    if (member == has) continue;
    std::vector<std::string> people = photo.people;
    if (member) people.push_back(label);
    else std::erase(people, label);
    // Runs for removals as well as additions, and one failure refuses the whole action.
    if (!metadata_fits(photo, people)) return refuse(kMembershipTooLarge);
    changes.emplace_back(&photo, std::move(people));
  }
  return save_people(doc, live, changes);
}

Status rename_person(crdt::Document& doc, LiveLibrary& live, const A::RenamePerson& a) {
  if (!validate_person_label(a.from) || !validate_person_label(a.to)) return refuse(kBadRenameLabels);
  const std::string from(vesk::text::trim(a.from));
  const std::string to(vesk::text::trim(a.to));
  const PhotoLibrary& library = live.up_to_date(doc).library();
  if (!anyone_carries(library, from)) return refuse(kPersonGone);
  // Checked after the person is known to exist, so renaming a missing person to the same name is
  // still refused. The edit passed on is empty.
  if (from == to) return save_library_edit(doc, live, {});

  std::vector<std::pair<const LibraryPhoto*, std::vector<std::string>>> changes;
  for (const LibraryPhoto& photo : library.photos) {
    if (!carries(photo, from)) continue;
    std::vector<std::string> people = photo.people;
    std::erase(people, from);
    // Renaming to a label already present merges the two: Ann, Bo with Ann renamed to Bo becomes
    // just Bo. Otherwise the new label goes to the end, so Ann, Bo with Ann renamed to Cy becomes
    // Bo, Cy.
    if (std::find(people.begin(), people.end(), to) == people.end()) people.push_back(to);
    if (!metadata_fits(photo, people)) return refuse(kRenameTooLarge);
    changes.emplace_back(&photo, std::move(people));
  }
  return save_people(doc, live, changes);
}

// The person disappears once no photograph carries the label; the photographs themselves stay.
// Unlike the other two rules, this one does not call metadata_fits, and the lists only get
// shorter.
Status remove_person(crdt::Document& doc, LiveLibrary& live, const A::RemovePerson& a) {
  if (!validate_person_label(a.person)) return refuse(kBadPersonLabel);
  const std::string label(vesk::text::trim(a.person));
  const PhotoLibrary& library = live.up_to_date(doc).library();
  if (!anyone_carries(library, label)) return refuse(kPersonGone);
  LibraryEdit edit;
  for (const LibraryPhoto& photo : library.photos)
    if (carries(photo, label)) std::erase(edit.photos.emplace_back(photo).people, label);
  return save_library_edit(doc, live, edit);
}

}  // namespace rules

}  // namespace photos
