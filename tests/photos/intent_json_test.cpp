// The exact JSON of every intent: the contract with the photos application,
// which reads what this program only writes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/photos/intent.hpp"
#include "runtime/base/json.hpp"

namespace photos {
namespace {

using O = PhotosOperation;

// An intent and the exact text it must serialize to, spacing and member order included.
struct Sample {
  O intent;
  std::string json;
};

// Holds at least one sample for each variant, and more where a field can be absent or take several
// forms. A variant without fields is a bare string; one with fields is an object whose single
// member carries its name. An absent optional is written as null, not left out, and whole doubles
// keep their fraction, as in 1.0. Quotes are escaped while UTF-8 bytes pass through unchanged; the
// person sample is an ordinary literal because a raw string would not interpret its hex escapes.
std::vector<Sample> samples() {
  return {
      {O::View{}, R"("View")"},
      {O::ViewLibrary{}, R"("ViewLibrary")"},
      {O::ViewTimeline{}, R"({"ViewTimeline":{"anchor":null}})"},
      {O::ViewTimeline{TimelineAnchor::month("2026-07")},
       R"({"ViewTimeline":{"anchor":{"Month":{"month":"2026-07"}}}})"},
      {O::ViewTimeline{TimelineAnchor::day("2026-07-12")},
       R"({"ViewTimeline":{"anchor":{"Day":{"day":"2026-07-12"}}}})"},
      {O::ViewPeople{}, R"("ViewPeople")"},
      {O::ManagePeopleRecognition{}, R"("ManagePeopleRecognition")"},
      {O::EnablePeopleRecognition{}, R"("EnablePeopleRecognition")"},
      {O::AnalyzePeopleLibrary{}, R"("AnalyzePeopleLibrary")"},
      {O::ViewLibraryAnalysis{}, R"("ViewLibraryAnalysis")"},
      {O::AnalyzeLibrary{}, R"("AnalyzeLibrary")"},
      {O::PauseLibraryAnalysis{}, R"("PauseLibraryAnalysis")"},
      {O::ResumeLibraryAnalysis{}, R"("ResumeLibraryAnalysis")"},
      {O::RetryLibraryAnalysisFailures{}, R"("RetryLibraryAnalysisFailures")"},
      {O::ViewFavorites{}, R"("ViewFavorites")"},
      {O::ViewAlbums{}, R"("ViewAlbums")"},
      {O::ViewPlaces{}, R"("ViewPlaces")"},
      {O::ViewPlace{"472500:85000:Lake"}, R"({"ViewPlace":{"place_key":"472500:85000:Lake"}})"},
      {O::ViewAlbum{"photos.album:trip"}, R"({"ViewAlbum":{"album_id":"photos.album:trip"}})"},
      {O::ViewFolder{"Trips/2026"}, R"({"ViewFolder":{"folder":"Trips/2026"}})"},
      {O::ViewPerson{"Zo\xC3\xAB"}, "{\"ViewPerson\":{\"person\":\"Zo\xC3\xAB\"}}"},
      {O::ViewTag{"sea \"blue\""}, R"({"ViewTag":{"tag":"sea \"blue\""}})"},
      {O::ViewObject{"dog"}, R"({"ViewObject":{"object":"dog"}})"},
      {O::ViewPet{"cat"}, R"({"ViewPet":{"pet":"cat"}})"},
      {O::Open{}, R"({"Open":{"path":null}})"},
      {O::Open{"/home/z/a.jpg"}, R"({"Open":{"path":"/home/z/a.jpg"}})"},
      {O::ImportDirectory{std::nullopt, true}, R"({"ImportDirectory":{"path":null,"retain_exif_location":true}})"},
      {O::ImportDirectory{"/home/z/Pictures", false},
       R"({"ImportDirectory":{"path":"/home/z/Pictures","retain_exif_location":false}})"},
      {O::ImportCameraMedia{"media-1", "IMG_1.jpg"},
       R"({"ImportCameraMedia":{"media_id":"media-1","name":"IMG_1.jpg"}})"},
      {O::ReindexDirectory{"", true}, R"({"ReindexDirectory":{"path":"","retain_exif_location":true}})"},
      {O::ReindexDirectory{"/home/z/Pictures", false},
       R"({"ReindexDirectory":{"path":"/home/z/Pictures","retain_exif_location":false}})"},
      {O::Copy{}, R"("Copy")"},
      {O::ShareReference{"photos.photo:c1"}, R"({"ShareReference":{"resource_id":"photos.photo:c1"}})"},
      {O::ExportEditedContent{"photos.photo:c1", "c1", Edits{Rect01{0.25, 0, 0.5, 1}, 3}},
       R"({"ExportEditedContent":{"resource_id":"photos.photo:c1","source_content":"c1",)"
       R"("edits":{"crop":{"x":0.25,"y":0.0,"w":0.5,"h":1.0},"rotate_quarters":3}}})"},
      {O::Save{}, R"({"Save":{"path":null}})"},
      {O::Save{"/home/z/out.png"}, R"({"Save":{"path":"/home/z/out.png"}})"},
      {O::AnalyzeText{"photos.photo:c1", "en"}, R"({"AnalyzeText":{"resource_id":"photos.photo:c1","language":"en"}})"},
      {O::AnalyzeImage{"photos.photo:c1"}, R"({"AnalyzeImage":{"resource_id":"photos.photo:c1"}})"},
  };
}

TEST(IntentJson, EveryVariantIsWrittenExactly) {
  // One flag for each alternative, set by index, so a variant that has no sample is found after
  // the loop.
  std::vector<bool> covered(O::kVariantCount, false);
  size_t bare = 0;
  for (const auto& s : samples()) {
    covered[s.intent.index()] = true;
    std::string json = s.intent.serialize();
    // Texts are compared, not parsed values, since parsing would hide a change in spacing or in
    // member order.
    EXPECT_EQ(json, s.json);
    // Each text is one well-formed JSON value whose only member (or the string
    // itself) names the variant.
    auto value = vesk::json::parse(json);
    // Fatal, because the value is read straight after this.
    ASSERT_TRUE(value) << json;
    if (value->is_string()) {
      ++bare;
      EXPECT_EQ(value->get<std::string>(), s.intent.name());
    } else {
      // The size must be known to be one before the first member is read: an empty object has
      // none, and a second member would go unnoticed.
      ASSERT_EQ(value->size(), 1u);
      EXPECT_EQ(value->begin().key(), s.intent.name());
    }
  }
  // Prints the name of the variant that lacks a sample, not just its index.
  for (size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << photos_operation_variant_names()[i];
  // Each variant without fields has one sample, so this counts the variants as well; a second
  // sample of one would raise it. The other 17 of the 32 are written as objects.
  EXPECT_EQ(bare, 15u);  // the variants without fields, never objects
  EXPECT_EQ(photos_operation_variant_names().size(), 32u);
  // The kind travels beside the JSON, so the reader depends on its exact spelling too.
  EXPECT_EQ(kOperationPayloadKind, "photos.operation");
}

}  // namespace
}  // namespace photos
