// The photos catalogue: the photograph, analysis and open-image resources,
// the library tree with its orders, caps, clusters and timeline, the ids it
// refuses to offer, and golden dumps of whole catalogues (golden/*.txt;
// VESK_UPDATE_GOLDEN=1 rewrites them when run from the build directory, as
// ctest does; review the diff). A test that keeps one is named ...Golden.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/photos/catalogue.hpp"
#include "apps/photos/edits.hpp"
#include "apps/photos/library_doc.hpp"
#include "runtime/actions/args.hpp"
#include "runtime/actions/state_face.hpp"
#include "runtime/base/json.hpp"
#include "tests/photos/doc_fixtures.hpp"
#include "tests/support/golden.hpp"

namespace photos {
namespace {

namespace va = vesk_actions;
namespace pc = agent_provider_config;
using photos::testing::new_doc;
using photos::testing::save_ok;

// An empty configuration, passed wherever a test has no local model to offer. With it the image
// analysis action is still listed, but unavailable and with an explanation that starts with
// "Unavailable: ".
const pc::ProviderConfig kNoModel{};

// Every parameter brings its own leading space, so the result can be appended straight to an
// action's line and is empty for an action without parameters. A required one ends in "!", and the
// order is the action's own, so reordering parameters changes the golden files.
std::string render_catalogue_params(const va::ActionSpec& a) {
  std::string out;
  for (const auto& p : a.params) {
    out += fmt::format(" {}:{}{}", p.name, va::param_type_name(p.type), p.required ? "!" : "");
  }
  return out;
}

// Walks a resource depth first: its own line, then its actions, then its children one level
// deeper. The golden files hold exactly this text, so a change of spacing or order here means
// rewriting them. It appends to `out`, which lets a test gather several trees in one text.
void render_into(const va::Resource& r, int depth, std::string& out) {
  // Two spaces a level. The depth must not be negative: the cast would turn it into an enormous
  // length.
  std::string pad(static_cast<size_t>(depth) * 2, ' ');
  out += fmt::format("{}[{}] {} \"{}\"\n", pad, r.kind, r.id, r.label);
  for (const auto& a : r.actions) {
    // Flags are printed when they say something: "destructive", "reversible" and "unavailable". An
    // available action carries no word for it, so losing availability shows up as a new word in
    // the golden diff.
    out += fmt::format("{}  - {} \"{}\"{}{}{}", pad, a.id, a.label, a.is_destructive ? " destructive" : "",
                       a.contract.reversible ? " reversible" : "",
                       a.contract.availability.available ? "" : " unavailable");
    out += render_catalogue_params(a);
    out += "\n";
    // Tests that an explanation is present, not that it has text: an empty one would still print
    // its "why:" line, so the dump tells absent from empty.
    if (a.explanation) out += fmt::format("{}      why: {}\n", pad, *a.explanation);
    // An action without parameters can be encoded from an empty object, so the dump shows the real
    // payload too. One with parameters would need made-up values, and its parameter list has to do
    // instead.
    if (a.params.empty()) {
      auto payload = a.encode(va::ActionArgs::unchecked(vesk::json::Value::object()));
      // When encoding gives no payload the line is left out rather than failing here; the golden
      // comparison then reports the missing line.
      if (payload) out += fmt::format("{}      {}: {}\n", pad, payload->kind, payload->payload_text());
    }
  }
  for (const auto& c : r.children) render_into(c, depth + 1, out);
}

std::string render(const std::vector<va::Resource>& list) {
  std::string out;
  for (const auto& r : list) render_into(r, 0, out);
  return out;
}

// The golden directory is found from the path the compiler recorded for this source file. If that
// path is relative it is resolved against the working directory, which is why the directory the
// test runs in matters.
void check_golden(const std::string& name, const std::string& rendered) {
  vesk_test::expect_golden(std::filesystem::path(__FILE__).parent_path() / "golden" / name, rendered);
}

// Direct children only, in their order. Comparing the whole list therefore catches an extra or
// moved child as well as a missing one.
std::vector<std::string> child_ids(const va::Resource& r) {
  std::vector<std::string> ids;
  for (const auto& c : r.children) ids.push_back(c.id);
  return ids;
}
std::vector<std::string> action_ids(const va::Resource& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.actions) ids.push_back(a.id);
  return ids;
}
// Looks below the direct children too: "photos.favorites#count" is found from the library although
// it sits inside the favourites group. A miss records a failure and yields an empty resource, so
// the test can read on without a null pointer. The reference points into `r`, which must outlive
// it.
const va::Resource& child(const va::Resource& r, std::string_view id) {
  const va::Resource* c = r.find(id);
  EXPECT_NE(c, nullptr) << id;
  // Static, because the function returns a reference and a local object would be gone by the time
  // the caller reads it.
  static const va::Resource none;
  return c ? *c : none;
}
// Unlike child(), this looks at direct children only. The pointers lead into `r.children`, so they
// hold as long as the tree lives and its list is not changed.
std::vector<const va::Resource*> children_of_kind(const va::Resource& r, std::string_view kind) {
  std::vector<const va::Resource*> out;
  for (const auto& c : r.children)
    if (c.kind == kind) out.push_back(&c);
  return out;
}

// Saves the library into a new document with no open image, so the catalogue holds the library
// resource alone. The tree is returned by value and does not depend on the document, which ends
// with this function.
va::Resource library_tree(const PhotoLibrary& library) {
  auto doc = new_doc();
  save_ok(doc, library);
  auto list = catalogue_resources(doc, kNoModel);
  // An ASSERT cannot be used in a function that returns a value, so the check does not stop here;
  // at(0) below throws on an empty list instead of reading past its end.
  EXPECT_EQ(list.size(), 1u);
  return list.at(0);
}

LibraryPhoto bare_photo(const std::string& key) { return photos::testing::photo(key); }

// A favourite with metadata, a place and an analysis, so that the optional children and actions of
// a photograph appear. Tests depend on its exact values; changing one also changes the golden
// files.
LibraryPhoto rich_favourite() {
  LibraryPhoto p = bare_photo("lake");
  p.favorite = true;
  p.folder = "Trips";
  p.people = {"Ann", "Bo"};
  p.tags = {"summer"};
  p.captured_at = "2024-02-29T10:00:00Z";
  // Multiplied by 10000, these coordinates give the place key "100:-200:Lake" that the place test
  // expects.
  p.location = PhotoLocation{0.01, -0.02, "Lake", {}};
  ImageAnalysis a;
  a.ocr_text = "EXIT";
  a.description = "A lake at dusk";
  a.objects = {"boat", "tree"};
  a.pets = {"dog"};
  // Kept apart from the photograph's own people, Ann and Bo: the analysis counts one person where
  // the photograph names two.
  a.people = {"Ann"};
  // The empty fourth value is the model revision, which is shown as "Not recorded". "deu" is the
  // language that refreshing the recognized text must ask for.
  a.ocr_provenance = AnalysisProvenance{"local-ocr", "ocr-engine", "m1", "", "deu", "c-lake", "shared"};
  p.analysis = a;
  return p;
}

TEST(PhotosCatalogue, EmptyDocumentHasTheFixedTreeOnly) {
  auto doc = new_doc();
  auto list = photos_resource_list(doc, kNoModel);
  ASSERT_EQ(list.size(), 1u);
  const auto& lib = list[0];
  // The groups are present even with nothing in them, and their order is part of what is checked.
  EXPECT_EQ(child_ids(lib), (std::vector<std::string>{"photos.library-analysis", "photos.favorites", "photos.albums",
                                                      "photos.places", "photos.people", "photos.timeline"}));
  EXPECT_EQ(action_ids(lib), (std::vector<std::string>{"open", "import", "import-directory", "reindex-directory",
                                                       "create-album", "set-favorites", "set-metadata-batch"}));
  // The counts sit one level down, inside their groups, and read zero rather than being left out.
  EXPECT_EQ(child(lib, "photos.favorites#count").label, "0 photographs");
  EXPECT_EQ(child(lib, "photos.albums#count").label, "0 albums");
  EXPECT_EQ(child(lib, "photos.places#count").label, "0 located photographs");
  EXPECT_EQ(child(lib, "photos.people#approved-count").label, "0 approved people");
  EXPECT_EQ(child(lib, "photos.timeline#count").label, "0 photographs");
  EXPECT_EQ(lib.action("set-metadata-batch")->params.size(), 15u);
}

TEST(PhotosCatalogue, EmptyLibraryGolden) {
  auto doc = new_doc();
  check_golden("catalogue-empty.txt", render(photos_resource_list(doc, kNoModel)));
}

TEST(PhotosCatalogue, SmallLibraryGolden) {
  // Shares the tag "summer" with the first photograph, so one tag covers two photographs and "b"
  // just one. Its place has no label, while the third photograph has neither tags nor a place.
  LibraryPhoto second = bare_photo("b");
  second.tags = {"summer", "b"};
  second.location = PhotoLocation{47.36, 8.55, std::nullopt, {}};
  auto doc = new_doc();
  save_ok(doc, testing::library_of({rich_favourite(), second, bare_photo("c")},
                                   {Album{"photos.album:trip", "Trip", {"photos.photo:c-lake"}}}));
  check_golden("catalogue-small.txt", render(photos_resource_list(doc, kNoModel)));
}

TEST(PhotosCatalogue, PhotographFixturesGolden) {
  // A photograph without content: its id is set by hand to the form built from the file path, in
  // contrast to the "c-" ids of the other two.
  LibraryPhoto path_photo;
  path_photo.image = OpenImage{"/pics/x.png", "x.png", 10, 20, std::nullopt};
  path_photo.id = "photos.photo:path:/pics/x.png";
  std::string out;
  for (const auto& p : {bare_photo("plain"), rich_favourite(), path_photo}) {
    render_into(photo_resource(photo_summary(p), kNoModel), 0, out);
  }
  check_golden("catalogue-photos.txt", out);
}

// Three states of an open image: with content, without it, and cropped to half its width with one
// turn. All are rendered into one golden text in that order.
TEST(PhotosCatalogue, OpenImageGolden) {
  struct Case {
    std::optional<std::string> content;
    Edits edits;
  };
  const Case cases[] = {
      {"c-open", identity_edits()},
      {std::nullopt, identity_edits()},
      {"c-open", Edits{Rect01{0, 0, 0.5, 1}, 1}},
  };
  std::string out;
  for (const auto& c : cases) {
    // A new document for each case, so the edits of one cannot show in the next.
    auto doc = new_doc();
    ASSERT_TRUE(open_image(doc, OpenImage{"/home/u/open.jpg", "open.jpg", 4000, 3000, c.content}));
    ASSERT_TRUE(write_edits(doc, c.edits));
    doc.commit();
    auto list = photos_resource_list(doc, kNoModel);
    // The open image comes first and the library second, and only the image is rendered here.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, "photos.image");
    render_into(list[0], 0, out);
  }
  check_golden("catalogue-image.txt", out);
}

TEST(PhotosCatalogue, OpenImageSizeAndReset) {
  OpenImage img{"/a.jpg", "a.jpg", 4000, 3000, "c1"};
  // The crop keeps half the width, 4000 * 0.5 = 2000, by the full 3000. One quarter turn then
  // swaps the sides, giving 3000 by 2000.
  EXPECT_EQ(edited_size(img, Edits{Rect01{0, 0, 0.5, 1}, 1}), (std::pair<uint32_t, uint32_t>{3000, 2000}));
  EXPECT_EQ(image_resource_id(img), "photos.image:c1");
  // Without content the id falls back to the file path.
  img.content.reset();
  EXPECT_EQ(image_resource_id(img), "photos.image:/a.jpg");
  // Four quarter turns end where they began, so a whole crop with four turns counts as no edit.
  EXPECT_TRUE(edits_are_identity(Edits{Rect01{0, 0, 1, 1}, 4}));
  // A crop edge off by 0.0000005 still counts as the whole image, so rounding noise does not look
  // like an edit.
  EXPECT_TRUE(edits_are_identity(Edits{Rect01{0.0000005, 0, 1, 1}, 0}));
  EXPECT_FALSE(edits_are_identity(Edits{Rect01{0, 0, 0.5, 1}, 0}));
}

TEST(PhotosCatalogue, BarePhotographHasOnlyItsSize) {
  auto r = photo_resource(photo_summary(bare_photo("p")), kNoModel);
  EXPECT_EQ(child_ids(r), (std::vector<std::string>{"photos.photo:c-p#size"}));
  // No "view-place", "clear-location" or "remove-analysis" here: those need a location or an
  // analysis, as the rich photograph shows.
  EXPECT_EQ(action_ids(r), (std::vector<std::string>{"open", "favorite", "share-reference", "set-metadata",
                                                     "set-location", "recognize-text", "analyze-image", "remove"}));
  EXPECT_EQ(r.action("favorite")->label, "Favorite");
  // The flag is the value the action would set, true for a photograph that is not yet a favourite.
  // The face's label is the one shown after the change, not the action's present label.
  EXPECT_EQ(vesk_actions::state_face(r.action("favorite")->contract),
            (vesk_actions::StateFace{"favorite", true, "Remove favorite", r.label + " is not favorite"}));
  const auto* analyze = r.action("analyze-image");
  // Stops the test when there is no explanation, since the next line dereferences it.
  ASSERT_TRUE(analyze->explanation);
  EXPECT_TRUE(analyze->explanation->starts_with("Unavailable: "));
  EXPECT_FALSE(analyze->contract.availability.available);
}

TEST(PhotosCatalogue, RichPhotographChildrenAndActions) {
  LibraryPhoto p = rich_favourite();
  p.location->latitude = 95;  // shown although applying would refuse it
  auto r = photo_resource(photo_summary(p), kNoModel);
  // The location child is listed even with latitude 95. The library's places are stricter and
  // leave such a photograph out of their count.
  EXPECT_EQ(child_ids(r), (std::vector<std::string>{"photos.photo:c-lake#size", "photos.photo:c-lake#metadata",
                                                    "photos.photo:c-lake#analysis", "photos.photo:c-lake#location"}));
  EXPECT_EQ(r.action("favorite")->label, "Remove favorite");
  // The favourite's two faces: this one is offered while it holds.
  EXPECT_EQ(vesk_actions::state_face(r.action("favorite")->contract),
            (vesk_actions::StateFace{"favorite", false, "Favorite", r.label + " is already favorite"}));
  // Document changes may be undone; opening a photograph is not one to undo.
  EXPECT_TRUE(r.action("favorite")->contract.reversible);
  EXPECT_TRUE(r.action("set-metadata")->contract.reversible);
  EXPECT_TRUE(r.action("remove")->contract.reversible);
  EXPECT_FALSE(r.action("open")->contract.reversible);
  EXPECT_FALSE(r.action("share-reference")->contract.reversible);
  // The toggle takes no arguments: the new value is fixed by the photograph's present state, so an
  // empty object is enough and the payload says false for a favourite.
  auto fav = r.action("favorite")->encode(va::ActionArgs::unchecked(vesk::json::Value::object()));
  ASSERT_TRUE(fav);
  EXPECT_NE(fav->payload_text().find("\"favorite\":false"), std::string::npos) << fav->payload_text();
  // This action and the two below are the ones a bare photograph lacks.
  EXPECT_NE(r.action("view-place"), nullptr);
  EXPECT_TRUE(r.action("clear-location")->is_destructive);
  EXPECT_NE(r.action("remove-analysis"), nullptr);
  const auto& ocr = child(r, "photos.photo:c-lake#analysis/ocr");
  auto refresh = ocr.action("refresh")->encode(va::ActionArgs::unchecked(vesk::json::Value::object()));
  ASSERT_TRUE(refresh);
  EXPECT_NE(refresh->payload_text().find("\"deu\""), std::string::npos);
  EXPECT_EQ(child(r, "photos.photo:c-lake#analysis/ocr/provenance/revision").label, "Model revision: Not recorded");
  // Counts the analysis's single person, not the two people set on the photograph, and so takes
  // the singular.
  EXPECT_EQ(child(r, "photos.photo:c-lake#analysis/vision/people").label, "1 person");
}

TEST(PhotosCatalogue, AReadyLocalModelOffersImageAnalysisAsAvailable) {
  auto ready = pc::ProviderConfig::load_from(
      (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "vision-ready.json").string());
  // Must stop here on failure, because the configuration is dereferenced below; the loader's error
  // becomes the message.
  ASSERT_TRUE(ready) << ready.error().display();
  // The same photograph as in the tests without a model, so the difference in availability comes
  // from the configuration.
  auto r = photo_resource(photo_summary(rich_favourite()), *ready);
  const auto* analyze = r.action("analyze-image");
  ASSERT_NE(analyze, nullptr);
  EXPECT_TRUE(analyze->contract.availability.available);
  // Compares the optional itself with the text, so a missing explanation fails the check instead
  // of being dereferenced.
  EXPECT_EQ(analyze->explanation,
            "Use the signed local model to describe this image, extract generic labels and recognize text; "
            "explicitly share only the bounded result");
  const auto* refresh = child(r, "photos.photo:c-lake#analysis/vision").action("refresh");
  ASSERT_NE(refresh, nullptr);
  EXPECT_TRUE(refresh->contract.availability.available);
  EXPECT_EQ(refresh->explanation,
            "Replace only the shared description and recognized-object components after a signed local analysis "
            "job");
}

// Which provenance the recognized text shows, and so which language "refresh"
// asks for: the OCR's own, else the analysis's when there is text, else none.
TEST(PhotosCatalogue, RecognizedTextRefreshLanguage) {
  struct Case {
    std::optional<AnalysisProvenance> ocr;
    AnalysisProvenance shared;
    std::string text;
    std::string language;
    bool has_provenance;
  };
  // The three differ in language alone, so the language in the payload reveals which provenance
  // was used.
  const AnalysisProvenance deu{"s", "e", "m", "r", "deu", "c", "shared"};
  const AnalysisProvenance fra{"s", "e", "m", "r", "fra", "c", "shared"};
  const AnalysisProvenance blank{"s", "e", "m", "r", "", "c", "shared"};
  // The second row matters most: an OCR provenance with a blank language still wins over "fra",
  // and the request falls to "eng". What decides is whether the provenance is present, not whether
  // it names a language. In the last row there is no text, so "fra" is not used either.
  const Case cases[] = {
      {deu, fra, "EXIT", "deu", true},
      {blank, fra, "EXIT", "eng", true},
      {std::nullopt, fra, "EXIT", "fra", true},
      {std::nullopt, fra, "", "eng", false},
  };
  for (const auto& c : cases) {
    LibraryPhoto p = bare_photo("o");
    ImageAnalysis a;
    a.ocr_text = c.text;
    a.provenance = c.shared;
    a.ocr_provenance = c.ocr;
    p.analysis = a;
    auto r = photo_resource(photo_summary(p), kNoModel);
    const auto& ocr = child(r, "photos.photo:c-o#analysis/ocr");
    auto payload = ocr.action("refresh")->encode(va::ActionArgs::unchecked(vesk::json::Value::object()));
    ASSERT_TRUE(payload);
    // Searches for the key together with the quoted value, so the same letters elsewhere in the
    // payload cannot satisfy the check.
    EXPECT_NE(payload->payload_text().find("\"language\":\"" + c.language + "\""), std::string::npos)
        << payload->payload_text();
    // Uses find directly because child() would record a failure in the row where absence is
    // expected.
    EXPECT_EQ(ocr.find("photos.photo:c-o#analysis/ocr/provenance") != nullptr, c.has_provenance) << c.language;
  }
}

TEST(PhotosCatalogue, TextPartsAndLabelLists) {
  struct Case {
    std::string text;
    std::string label;
    std::vector<size_t> sizes;
  };
  // Labels count characters while parts are cut by bytes, at most 480 each: 1000 letters give 480
  // + 480 + 40. The last row has 480 characters in 481 bytes, and cutting at byte 480 would split
  // the two-byte character.
  const Case cases[] = {
      {std::string(1000, 'a'), "T \xC2\xB7 1000 characters \xC2\xB7 3 parts", {480, 480, 40}},
      {"a", "T \xC2\xB7 1 character \xC2\xB7 1 part", {1}},
      {"", "T \xC2\xB7 0 characters \xC2\xB7 0 parts", {}},
      // 479 bytes then a two-byte character: it opens the second part.
      {std::string(479, 'a') + "\xC3\xA9", "T \xC2\xB7 480 characters \xC2\xB7 2 parts", {479, 2}},
  };
  for (const auto& c : cases) {
    auto r = text_part_resources("t", "k", "T", c.text);
    EXPECT_EQ(r.label, c.label);
    std::vector<size_t> sizes;
    for (const auto& part : r.children) sizes.push_back(part.label.size());
    EXPECT_EQ(sizes, c.sizes) << c.label;
  }
  // 9600 bytes would fill 20 parts, but no more than 12 are listed.
  auto many = text_part_resources("t", "k", "T", std::string(480 * 20, 'x'));
  EXPECT_EQ(many.children.size(), 12u);
  std::vector<std::string> objects;
  for (int i = 0; i < 20; ++i) objects.push_back(fmt::format("o{}", i));
  auto labels = label_resources("l", "photos.analysis.objects", "object", objects);
  // The label keeps the full total of 20 although the children stop at 16.
  EXPECT_EQ(labels.label, "20 objects");
  EXPECT_EQ(labels.children.size(), 16u);
  EXPECT_EQ(labels.children[0].kind, "photos.analysis.objects.label");
}

TEST(PhotosCatalogue, PlaceKeysAndClusters) {
  // The key is latitude and longitude times 10000 and then the label: 0.01 gives 100 and -0.02
  // gives -200. An absent label leaves the last colon in place.
  EXPECT_EQ(place_key(PhotoLocation{0.01, -0.02, "Lake", {}}), "100:-200:Lake");
  PhotoLocation unlabelled{0.01, -0.02, std::nullopt, {}};
  EXPECT_EQ(place_key(unlabelled), "100:-200:");
  EXPECT_EQ(default_location_label(unlabelled), "Shared location");

  auto at = [](const std::string& key, double lat, double lon, std::optional<std::string> label) {
    LibraryPhoto p = bare_photo(key);
    p.location = PhotoLocation{lat, lon, std::move(label), {}};
    return p;
  };
  // "Lake" and "lake" at the same point stay two clusters, since the label is compared by case.
  // The two unlabelled photographs share one. The last, at latitude 95, is out of range, which
  // leaves 4 located photographs in 3 clusters.
  auto lib = library_tree(
      testing::library_of({at("a", 1, 1, "Lake"), at("b", 1, 1, "lake"), at("c", 47.36, 8.55, std::nullopt),
                           at("d", 47.36, 8.55, std::nullopt), at("e", 95, 0, "Far")}));
  const auto& places = child(lib, "photos.places");
  EXPECT_EQ(child(lib, "photos.places#count").label, "4 located photographs");
  auto clusters = children_of_kind(places, "photos.place");
  ASSERT_EQ(clusters.size(), 3u);
  // Clusters follow the bytes of their keys: "10000:10000:Lake", "10000:10000:lake", then
  // "473600:85500:". Upper case sorts before lower case.
  EXPECT_EQ(clusters[0]->label, "Lake");
  EXPECT_EQ(clusters[1]->label, "lake");
  EXPECT_EQ(clusters[2]->label, "Shared location");
  EXPECT_EQ(clusters[2]->children.at(0).label, "2 photographs");
  EXPECT_EQ(clusters[0]->id, index_resource_id("photos.place:", "10000:10000:Lake"));
}

TEST(PhotosCatalogue, CapsKeepTotalsAndByteOrder) {
  std::vector<LibraryPhoto> photos;
  // Every second photograph is a favourite, giving 30. The 30 tags fall on two photographs each,
  // and the dates run through 60 different months, from 2020-01 to 2024-12.
  for (int i = 0; i < 60; ++i) {
    LibraryPhoto p = bare_photo(fmt::format("p{:02}", i));
    p.favorite = i % 2 == 0;
    p.tags = {fmt::format("t{:02}", i % 30)};
    p.captured_at = fmt::format("{}-{:02}-01", 2020 + i / 12, i % 12 + 1);
    // Sixty distinct places; their keys sort by latitude's digits.
    p.location = PhotoLocation{10 + i * 0.5, 0, std::nullopt, {}};
    photos.push_back(p);
  }
  // The first photograph trades "t00" for three tags, but photograph 30 still carries it, so there
  // are 33 different tags, more than the 24 that are listed.
  photos[0].tags = {"b", "B", "a"};
  std::vector<Album> albums;
  // The albums share one title and differ in id, so the count of 30 shows that equal titles are
  // not merged.
  for (int i = 0; i < 30; ++i) albums.push_back(Album{fmt::format("photos.album:a{}", i), "A", {}});
  auto lib = library_tree(testing::library_of(photos, albums));
  // Lists are cut, here to 48 of 60, while the count labels below keep the full totals.
  EXPECT_EQ(children_of_kind(lib, "photos.photo").size(), 48u);
  EXPECT_EQ(child(lib, "photos.favorites#count").label, "30 photographs");
  EXPECT_EQ(child(lib, "photos.timeline#count").label, "60 photographs");
  EXPECT_EQ(child(lib, "photos.albums#count").label, "30 albums");
  EXPECT_EQ(children_of_kind(child(lib, "photos.albums"), "photos.album").size(), 24u);
  EXPECT_EQ(child(lib, "photos.places#count").label, "60 located photographs");
  auto places = children_of_kind(child(lib, "photos.places"), "photos.place");
  ASSERT_EQ(places.size(), 24u);
  // The first 24 keys in byte order, not the first 24 photographs.
  EXPECT_EQ(places.front()->id, index_resource_id("photos.place:", "100000:0:"));
  // The 24th key comes from i = 23: 10 + 23 * 0.5 = 21.5 degrees, or 215000. All these keys have
  // six digits, so byte order and numeric order agree.
  EXPECT_EQ(places.back()->id, index_resource_id("photos.place:", "215000:0:"));
  auto tags = children_of_kind(lib, "photos.tag");
  ASSERT_EQ(tags.size(), 24u);
  // Byte order puts "B" before "a", where an order that ignores case would not.
  EXPECT_EQ(tags[0]->label, "B");
  EXPECT_EQ(tags[1]->label, "a");
  EXPECT_EQ(tags[2]->label, "b");
  const auto& timeline = child(lib, "photos.timeline");
  auto months = children_of_kind(timeline, "photos.timeline.month");
  ASSERT_EQ(months.size(), 24u);
  // Months run from the oldest, so the cap of 24 keeps exactly the first two years.
  EXPECT_EQ(months.front()->label, "2020-01");
  EXPECT_EQ(months.back()->label, "2021-12");
  EXPECT_EQ(children_of_kind(timeline, "photos.timeline.day").size(), 48u);
  // Photographs come before the index groups, folders, people, tags, objects, pets.
  EXPECT_EQ(lib.children.at(6).kind, "photos.photo");
}

TEST(PhotosCatalogue, CapturedDates) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  // The first ten characters must form a real date, and what follows may be free text, as in
  // "2024-12-31 late". A stray continuation byte right after the date is refused. 1900 is no leap
  // year but 2000 is, and the colon form of cameras gives no date here.
  const Case cases[] = {
      {"2024-02-29T10:00:00Z", "2024-02-29"}, {"2023-02-29", std::nullopt}, {"2024:02:28", std::nullopt},
      {"1900-02-29", std::nullopt},           {"2000-02-29", "2000-02-29"}, {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},           {"2024-1-01", std::nullopt},  {"2024-01-01\x80", std::nullopt},
      {"2024-12-31 late", "2024-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(captured_date(c.text), c.date) << c.text;
}

TEST(PhotosCatalogue, PeopleCountsAndAnalysisPeopleMakeNoPerson) {
  std::vector<LibraryPhoto> photos;
  for (int i = 0; i < 3; ++i) {
    LibraryPhoto p = bare_photo(fmt::format("x{}", i));
    p.people = {"Ann"};
    photos.push_back(p);
  }
  // "Zed" is named by the analysis alone and must not turn into a person of the library.
  ImageAnalysis a;
  a.people = {"Zed"};
  photos[0].analysis = a;
  auto lib = library_tree(testing::library_of(photos));
  // The word "people" stays plural even for one, unlike the other count labels.
  EXPECT_EQ(child(lib, "photos.people#approved-count").label, "1 approved people");
  auto people = children_of_kind(lib, "photos.person");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]->label, "Ann");
  EXPECT_EQ(people[0]->children.at(0).label, "3 photographs");
  EXPECT_EQ(people[0]->id, prefixed_label_hash(kPersonKeyPrefix, "Ann"));
}

TEST(PhotosCatalogue, IdsOutsideTheLibraryPrefixAreNotOffered) {
  auto doc = new_doc();
  save_ok(doc, testing::library_of({bare_photo("ok")}, {Album{"photos.album:ok", "Ok", {}}}));
  // A peer writes photographs and an album under ids the library would never
  // make; the catalogue must not route actions through them.
  PhotoLibrary lib = load_library_or_default(doc);
  LibraryPhoto foreign = bare_photo("f");
  // Replaced after the photograph is built, so the id is the one thing wrong with it. This one has
  // a foreign prefix; the next has the right prefix followed by a control character.
  foreign.id = "chat.message:1";
  LibraryPhoto control = bare_photo("g");
  control.id = "photos.photo:\x01";
  lib.photos.push_back(foreign);
  lib.photos.push_back(control);
  // The same two faults for albums: another prefix, then the right prefix with a space in the key.
  lib.albums.push_back(Album{"wp.doc:x", "Foreign", {}});
  lib.albums.push_back(Album{"photos.album:bad id", "Spaced", {}});
  save_ok(doc, lib);
  auto tree = catalogue_resources(doc, kNoModel).at(0);
  auto listed = children_of_kind(tree, "photos.photo");
  // Of three photographs and three albums one of each remains; the bad ones are left out and the
  // rest of the tree is still built.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->id, "photos.photo:c-ok");
  auto albums = children_of_kind(child(tree, "photos.albums"), "photos.album");
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0]->id, "photos.album:ok");
}

}  // namespace
}  // namespace photos
