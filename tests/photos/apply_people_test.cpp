// Applying the actions on people: who carries a person, renaming a person and
// removing one, each a table of its main path, its refusals and its edge cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/photos/apply_fixtures.hpp"

namespace photos {
namespace {

using namespace photos::apply_testing;
using Doc = const crdt::Document&;
using Labels = std::vector<std::string>;

// Reads one photograph's labels back from the resulting document. The photograph must still be
// there, because the lookup result is dereferenced directly.
Labels people_of(Doc d, const std::string& id) { return photo_in(d, id)->people; }

// Builds n different labels, P0 to P(n-1), so a row can reach the limit on their number without
// breaking the rule on duplicates. With n = 32 the list ends at P31, and adding Zed would make 33,
// which is refused.
Labels person_labels(size_t n) {
  Labels out;
  for (size_t i = 0; i < n; ++i) out.push_back("P" + std::to_string(i));
  return out;
}

std::function<crdt::Document()> people_base_with(std::function<void(PhotoLibrary&)> change,
                                                 Layout layout = Layout::Current) {
  // The closure holds copies of change and layout, so it can run after this call has returned. It
  // starts from a new base_library() on each run, which keeps one row's changes out of the next.
  return [change, layout] {
    PhotoLibrary library = base_library();
    change(library);
    return library_doc(library, layout);
  };
}

TEST(ApplyPeople, SetPersonMembership) {
  const std::string bad = "person membership must name a short label and unique valid photograph ids";
  const std::string gone = "a person membership photograph is no longer in the library";
  const std::string too_large = "person membership would exceed this photograph's metadata limit";
  Labels many;
  // The 257 ids differ from one another, so the rule against an id given twice cannot be what
  // refuses the row.
  for (int i = 0; i < 257; ++i) many.push_back("photos.photo:n" + std::to_string(i));
  run_rows({
      {"the listed photographs carry a new person", A::SetPersonMembership{"Cy", {kC, kA}}, "",
       [](Doc d) {
         // A new label goes after those already carried: Ann, then Cy.
         EXPECT_EQ(people_of(d, kA), (Labels{"Ann", "Cy"}));
         EXPECT_EQ(people_of(d, kB), (Labels{"Ann", "Bo"}));
         EXPECT_EQ(people_of(d, kC), Labels{"Cy"});
       }},
      {"exactly the listed ones: the label is trimmed, others lose it", A::SetPersonMembership{" Ann ", {kB}}, "",
       [](Doc d) {
         EXPECT_EQ(people_of(d, kA), Labels{});
         // B already has Ann and is listed, so its list keeps its order and gains no second Ann.
         EXPECT_EQ(people_of(d, kB), (Labels{"Ann", "Bo"}));
       }},
      {"no photographs: the person is gone", A::SetPersonMembership{"Ann", {}}, "",
       [](Doc d) {
         EXPECT_EQ(people_of(d, kA), Labels{});
         EXPECT_EQ(people_of(d, kB), Labels{"Bo"});
       }},
      // The label twice on B is no change for B, so B is not checked (and
      // the stored form keeps each label once).
      {"a photograph carrying the label twice and still listed", A::SetPersonMembership{"Ann", {kB}}, "",
       [](Doc d) {
         EXPECT_EQ(people_of(d, kA), Labels{});
         EXPECT_EQ(people_of(d, kB), (Labels{"Ann", "Bo"}));
       },
       people_base_with(
           [](PhotoLibrary& l) {
             l.photos[1].people = {"Ann", "Bo", "Ann"};
           },
           Layout::Legacy)},
      // C breaks the tag limit but its people do not change.
      {"a photograph left as it is is not checked", A::SetPersonMembership{"Cy", {kA}}, "",
       [](Doc d) {
         EXPECT_EQ(people_of(d, kA), (Labels{"Ann", "Cy"}));
       },
       people_base_with([](PhotoLibrary& l) {
         for (int i = 0; i < 33; ++i) l.photos[2].tags.push_back("t" + std::to_string(i));
       })},
      {"a photograph that loses the label is checked",
       A::SetPersonMembership{"Ann", {kA, kB}},
       too_large,
       {},
       people_base_with([](PhotoLibrary& l) {
         // C carries Ann but is not in the list, so the action would have to change it, and its
         // 200-character folder then fails the check. Taking a label away does not excuse a
         // photograph from its limits.
         l.photos[2].people = {"Ann"};
         l.photos[2].folder = std::string(200, 'f');
       })},
      {"32 people on a listed photograph that lacks the label",
       A::SetPersonMembership{"Zed", {kA, kB}},
       too_large,
       {},
       people_base_with([](PhotoLibrary& l) { l.photos[1].people = person_labels(32); })},
      {"a blank person", A::SetPersonMembership{"  ", {kA}}, bad},
      {"a person of 129 characters", A::SetPersonMembership{std::string(129, 'p'), {kA}}, bad},
      {"a control character", A::SetPersonMembership{"A\tnn", {kA}}, bad},
      {"257 ids", A::SetPersonMembership{"Ann", many}, bad},
      {"an invalid id", A::SetPersonMembership{"Ann", {kA, ""}}, bad},
      {"an id twice", A::SetPersonMembership{"Ann", {kA, kA}}, bad},
      {"a photograph that is gone", A::SetPersonMembership{"Ann", {kA, kGone}}, gone},
      {"a photograph stored twice does not stand in for a missing one",
       A::SetPersonMembership{"Zed", {kA, kB}},
       gone,
       {},
       people_base_with(
           [](PhotoLibrary& l) {
             // The library now has A, A and C. Two stored photographs match the ids A and B, so a
             // check that counted matches would find the two it wants; B has to be looked for by
             // itself.
             l.photos = {l.photos[0], l.photos[0], l.photos[2]};
           },
           Layout::Legacy)},
  });
}

TEST(ApplyPeople, RenamePerson) {
  const std::string bad = "person labels must be short, non-empty, and free of control characters";
  const std::string gone = "that person is no longer in the shared library";
  // Also the answer when the fault is not in the people: the last row breaks the rule on the form
  // of the capture time.
  const std::string too_large = "renaming this person would exceed a photograph's metadata limit";
  run_rows({
      {"every photograph carrying the person", A::RenamePerson{"Ann", " Anna "}, "",
       [](Doc d) {
         // The new label is trimmed before it is stored, and takes the place of the old one in the
         // list.
         EXPECT_EQ(people_of(d, kA), Labels{"Anna"});
         EXPECT_EQ(people_of(d, kB), (Labels{"Anna", "Bo"}));
       }},
      {"onto a label already carried: once", A::RenamePerson{"Bo", "Ann"}, "",
       [](Doc d) {
         EXPECT_EQ(people_of(d, kA), Labels{"Ann"});
         // B goes from Ann, Bo to Ann, Ann, and the repeat is dropped.
         EXPECT_EQ(people_of(d, kB), Labels{"Ann"});
       }},
      {"the same label once trimmed renames nothing", A::RenamePerson{" Ann ", "Ann"}, "",
       [](Doc d) { EXPECT_EQ(load_library_or_default(d), library_for_sharing(base_library())); }},
      {"a blank from", A::RenamePerson{"", "Anna"}, bad},
      {"a control character in to", A::RenamePerson{"Ann", "An\x7fna"}, bad},
      {"a person nobody carries", A::RenamePerson{"Nobody", "Anna"}, gone},
      {"labels compare exactly", A::RenamePerson{"ann", "Anna"}, gone},
      {"a carrying photograph that breaks a limit",
       A::RenamePerson{"Ann", "Anna"},
       too_large,
       {},
       people_base_with([](PhotoLibrary& l) { l.photos[1].captured_at = "2024-05-01 10:00"; })},
  });
}

TEST(ApplyPeople, RemovePerson) {
  const std::string bad = "person label must be short, non-empty, and free of control characters";
  // A label of spaces does not get this answer: it is refused as blank before anyone looks for who
  // carries it.
  const std::string gone = "that person is no longer in the shared library";
  run_rows({
      {"from every photograph", A::RemovePerson{"Ann"}, "",
       [](Doc d) {
         // A is left with an empty list but stays in the library, or people_of could not read it.
         EXPECT_EQ(people_of(d, kA), Labels{});
         EXPECT_EQ(people_of(d, kB), Labels{"Bo"});
       }},
      {"the label is trimmed", A::RemovePerson{"  Bo "}, "", [](Doc d) { EXPECT_EQ(people_of(d, kB), Labels{"Ann"}); }},
      {"a blank label", A::RemovePerson{" "}, bad},
      {"a tab is a control character, not white space to trim", A::RemovePerson{"\tBo"}, bad},
      {"a label of 129 characters", A::RemovePerson{std::string(129, 'x')}, bad},
      {"a person nobody carries", A::RemovePerson{"Zed"}, gone},
  });
}

}  // namespace
}  // namespace photos
