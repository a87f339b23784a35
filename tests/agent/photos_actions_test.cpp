// Every photos action, one payload per variant, decoded through the registry
// the session builds for an invocation and applied to a photo library
// replica inside its open transaction, then read back from a replica loaded
// from the saved document.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/photos/action.hpp"
#include "tests/photos/apply_fixtures.hpp"

namespace vesk_agent::photos_row_test {
namespace {

namespace pt = photos::apply_testing;
using Doc = const crdt::Document&;
using Ids = std::vector<std::string>;

// The payload with $A, $B and $D standing for the content ids of A, B and a
// new photograph D, and $C for C's path id.
std::string payload(std::string text) {
  // The $A, $B and $D values are bare content ids, so the payloads write them after
  // "photos.photo:", while $C stands alone because kC is already a whole id.
  const std::pair<const char*, std::string> keys[] = {
      {"$A", pt::content_id('a')}, {"$B", pt::content_id('b')}, {"$D", pt::content_id('d')}, {"$C", pt::kC}};
  // Searching goes on from the end of the inserted value, so text just put in is not scanned again
  // for the same key and the loop must end. The replaced length is fixed at 2, so a new key has to
  // be two characters long.
  for (const auto& [key, value] : keys)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, 2, value);
  return text;
}

// A missing photograph fails the test and gives a default LibraryPhoto, so the caller's comparison
// still runs instead of reading an empty optional. A predicate that may meet an absent photograph
// has to ask photo_in first.
photos::LibraryPhoto photo(Doc d, const std::string& id) {
  auto p = pt::photo_in(d, id);
  EXPECT_TRUE(p.has_value()) << id;
  return p.value_or(photos::LibraryPhoto{});
}

// Each case gets a fixture of its own and goes through decode, apply, commit, save and load. The
// predicate runs at both ends of that path, first on the untouched fixture and last on the
// reloaded replica.
TEST(PhotosActions, EachVariantAppliesThroughTheSessionsRegistry) {
  const std::string a = pt::kA, b = pt::kB, c = pt::kC, d = pt::id_of('d');
  struct Case {
    std::string payload;
    // Must be false on the fixture and true after the action. Because it also runs before the
    // action, it has to cope with a document where the expected photograph, album or analysis does
    // not exist yet.
    std::function<bool(Doc)> done;
  };
  // Spliced into the MergeImageAnalysis payload below. Its $A is still a placeholder at that point
  // and is filled in when payload() runs over the joined text.
  const std::string local_ocr =
      R"({"source":"local-ocr","engine":"ocr","model_id":"m1","model_revision":"","language":"eng","content":"$A","scope":"shared"})";
  // The order matters: case i is checked against the i-th variant name, so a new case belongs at
  // its variant's position, not simply at the end.
  const Case cases[] = {
      {R"({"SetEdits":{"crop":{"x":0.25,"y":0,"w":0.5,"h":1},"rotate_quarters":1}})",
       [](Doc x) {
         return photos::read_edits(x) == photos::Edits{{0.25, 0, 0.5, 1}, 1};
       }},
      {R"({"ImportPhoto":{"photo":{"id":"photos.photo:$D","image":{"path":"/home/u/d.jpg","name":"d.jpg","width":64,"height":48,"content":"$D"},"favorite":false,"folder":null,"people":["Dee"],"tags":[],"captured_at":null,"location":null,"analysis":null}}})",
       [=](Doc x) {
         // The photo_in test comes first because D is absent from the fixture, where photo() would
         // record a failure. The new photograph also becomes the open image, which is why its name
         // is checked.
         auto open = photos::read_open_image(x);
         return pt::photo_in(x, d) && photo(x, d).people == Ids{"Dee"} && open && open->name == "d.jpg";
       }},
      {R"({"RefreshImportedMetadata":{"photo_id":"photos.photo:$B","captured_at":"2026:07:12 10:30:00","location":null}})",
       [=](Doc x) { return photo(x, b).captured_at == "2026-07-12T10:30:00"; }},
      {R"({"SelectPhoto":{"photo_id":"photos.photo:$B"}})",
       [](Doc x) { return photos::read_open_image(x) && photos::read_open_image(x)->name == "b.jpg"; }},
      {R"({"RemovePhoto":{"photo_id":"$C"}})", [=](Doc x) { return !pt::photo_in(x, c) && pt::photo_in(x, a); }},
      {R"({"SetFavorite":{"photo_id":"photos.photo:$A","favorite":true}})",
       [=](Doc x) { return photo(x, a).favorite && !photo(x, b).favorite; }},
      {R"({"SetFavorites":{"photo_ids":["photos.photo:$B","$C"],"favorite":true}})",
       [=](Doc x) { return photo(x, b).favorite && photo(x, c).favorite && !photo(x, a).favorite; }},
      {R"({"SetMetadata":{"photo_id":"$C","folder":"Home","people":["Zoe"],"tags":["cat"],"captured_at":"2020-01-02"}})",
       [=](Doc x) {
         // A date without a time comes back as written, 2020-01-02, whereas the refresh case above
         // turns 2026:07:12 10:30:00 into 2026-07-12T10:30:00.
         auto p = photo(x, c);
         return p.folder == "Home" && p.people == Ids{"Zoe"} && p.tags == Ids{"cat"} && p.captured_at == "2020-01-02";
       }},
      {R"({"SetMetadataBatch":{"photo_ids":["photos.photo:$A","photos.photo:$B"],"folder":"Keep","people":"Keep","tags":{"Add":["x"]},"captured_at":"Keep","location":"Clear"}})",
       [=](Doc x) {
         // "Add" extends the tags already there: A goes from sea to sea, x, and B ends with x
         // alone. "Keep" leaves the folder at Trips and "Clear" removes A's location, so one
         // payload covers three ways of treating a field.
         return photo(x, a).tags == Ids{"sea", "x"} && photo(x, b).tags == Ids{"x"} && !photo(x, a).location &&
                photo(x, a).folder == "Trips";
       }},
      {R"({"SetPersonMembership":{"person":"Cy","photo_ids":["$C"]}})",
       [=](Doc x) { return photo(x, c).people == Ids{"Cy"} && photo(x, a).people == Ids{"Ann"}; }},
      {R"({"RenamePerson":{"from":"Bo","to":"Bob"}})",
       [=](Doc x) {
         // The new name takes the old one's place in the list, and Ann before it is untouched.
         return photo(x, b).people == Ids{"Ann", "Bob"};
       }},
      {R"({"RemovePerson":{"person":"Ann"}})",
       [=](Doc x) { return photo(x, a).people.empty() && photo(x, b).people == Ids{"Bo"}; }},
      {R"({"SetImageAnalysis":{"photo_id":"photos.photo:$A","analysis":{"description":"a lake","objects":["boat"]}}})",
       [=](Doc x) {
         // The payload states no provenance, so the "user" source expected here is filled in while
         // the action is decoded or applied.
         auto an = photo(x, a).analysis;
         return an && an->description == "a lake" && an->objects == Ids{"boat"} && an->provenance.source == "user";
       }},
      {R"({"MergeImageAnalysis":{"photo_id":"photos.photo:$A","analysis":{"ocr_text":"EXIT","provenance":)" +
           local_ocr + "}}}",
       [=](Doc x) {
         // The payload's provenance arrives as the provenance of the OCR text, which is kept in a
         // field apart from that of the analysis as a whole.
         auto an = photo(x, a).analysis;
         return an && an->ocr_text == "EXIT" && an->ocr_provenance && an->ocr_provenance->source == "local-ocr";
       }},
      {R"({"SetPhotoLocation":{"photo_id":"$C","location":{"latitude":1.5,"longitude":-2,"label":"Pier","provenance":{"source":"user","scope":"shared"}}}})",
       [=](Doc x) { return photo(x, c).location && photo(x, c).location->label == "Pier"; }},
      {R"({"ClearPhotoLocation":{"photo_id":"photos.photo:$A"}})",
       [=](Doc x) { return !photo(x, a).location && photo(x, b).location; }},
      {R"({"CreateAlbum":{"id":"photos.album:new","name":" New "}})",
       [](Doc x) { return pt::album_in(x, "photos.album:new") && pt::album_in(x, "photos.album:new")->name == "New"; }},
      {R"({"RenameAlbum":{"id":"photos.album:trip","name":"Road"}})",
       [](Doc x) { return pt::album_in(x, pt::kTrip)->name == "Road"; }},
      {R"({"RemoveAlbum":{"id":"photos.album:empty"}})",
       [](Doc x) { return !pt::album_in(x, pt::kEmpty) && pt::album_in(x, pt::kTrip); }},
      {R"({"SetAlbumMembership":{"album_id":"photos.album:empty","photo_ids":["$C","photos.photo:$B"]}})",
       [=](Doc x) {
         // Members keep the payload's order, C before B. The album is read without a check, so the
         // fixture has to contain it.
         return pt::album_in(x, pt::kEmpty)->photo_ids == Ids{c, b};
       }},
      {R"({"SaveAlbum":{"id":"photos.album:best","name":"Best","photo_ids":["photos.photo:$A"],"create":true}})",
       [=](Doc x) {
         auto album = pt::album_in(x, "photos.album:best");
         return album && album->name == "Best" && album->photo_ids == Ids{a};
       }},
  };
  // A variant added without a case stops the test here, before the loop pairs cases with names by
  // index.
  ASSERT_EQ(std::size(cases), photos::PhotosAction::kVariantCount);
  const vesk_actions::ActionRegistry registry = build_action_registry();
  const auto names = photos::photos_action_variant_names();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string text = payload(cases[i].payload);
    SCOPED_TRACE(text);
    // A fresh document for each case keeps them independent: RemoveAlbum deletes the empty album
    // that SetAlbumMembership needs two cases later.
    crdt::Document doc = pt::base_doc();
    // Without this, an action that did nothing could pass because the fixture already looked
    // right.
    ASSERT_FALSE(cases[i].done(doc)) << "the fixture already holds the result";
    auto decoded = registry.decode(vesk_actions::EncodedAction::from_text("photos.action", text));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    // The " {" after the name matters: "SetFavorite" alone is also the start of "SetFavorites",
    // but "SetFavorite {" is not.
    EXPECT_TRUE((*decoded)->debug_text().starts_with(std::string(names[i]) + " {"));
    EXPECT_FALSE((*decoded)->commits_itself());
    const auto heads = doc.heads();
    auto applied = (*decoded)->apply(doc);
    ASSERT_TRUE(applied.has_value()) << applied.error().debug();
    // Written into the open transaction, left for the session to stamp.
    EXPECT_EQ(doc.heads(), heads);
    // Unchanged heads would also fit an action that wrote nothing, so the pending operations show
    // that there is a write waiting for the commit.
    EXPECT_GT(doc.pending_ops(), 0u);
    ASSERT_TRUE(doc.commit().has_value());
    // Reading from a reloaded copy shows that the result is in the saved bytes, not just in the
    // memory of the document that was changed.
    auto replica = crdt::Document::load(doc.save());
    ASSERT_TRUE(replica.has_value());
    EXPECT_TRUE(cases[i].done(*replica));
  }
}

// Each replica reads its library through its own live reading, which follows
// the replica's document when another one takes its place.
TEST(PhotosActions, EachReplicaActsThroughItsOwnLiveReading) {
  const std::string a = pt::kA, d = pt::id_of('d');
  // This library holds D and not A, while the base fixture holds A and not D. Each id is therefore
  // known to exactly one of the two replicas, and an answer from the wrong library shows at once.
  photos::PhotoLibrary other;
  other.photos.push_back(pt::content_photo('d', "d.jpg"));
  // The photos row is taken by its position in the table, so reordering APP_ADAPTERS means
  // changing this index too.
  Replica first = Replica::load_for_peer_app(APP_ADAPTERS[2], pt::base_doc(), "Vadade");
  Replica second = Replica::load_for_peer_app(APP_ADAPTERS[2], pt::library_doc(other), "Vadade");
  const vesk_actions::ActionRegistry registry = build_action_registry();
  auto favourite = [&](Replica& r, const std::string& id) {
    auto decoded = r.live_registry(registry).decode(vesk_actions::EncodedAction::from_text(
        "photos.action", R"({"SetFavorite":{"photo_id":")" + id + R"(","favorite":true}})"));
    EXPECT_TRUE(decoded.has_value());
    auto applied = (*decoded)->apply(r.document);
    // A refused action is rolled back so that it leaves no open transaction for the next call on
    // the same replica.
    if (applied) r.document.commit();
    else r.document.rollback();
    return applied ? std::string("done") : applied.error().display();
  };
  const AgentView view;
  for (Replica* r : {&first, &second}) (void)r->catalogue_resources(view);  // as a replica's arrival reads it
  const std::string gone = "that photograph is no longer in the library";
  EXPECT_EQ(favourite(first, a), "done");
  EXPECT_EQ(favourite(first, d), gone);
  EXPECT_EQ(favourite(second, d), "done");
  EXPECT_EQ(favourite(second, a), gone);
  EXPECT_TRUE(photo(first.document, a).favorite);

  // Another library in the first one's place, at the same address.
  first.load_peer_snapshot(pt::library_doc(other));
  // The answers for A and D are now the reverse of those above. A reading still tied to the
  // replaced document would go on accepting A.
  EXPECT_EQ(favourite(first, a), gone);
  EXPECT_EQ(favourite(first, d), "done");
  EXPECT_TRUE(photo(first.document, d).favorite);
}

TEST(PhotosActions, AnUnreadablePayloadIsADecodeErrorNamingPhotosAction) {
  const vesk_actions::ActionRegistry registry = build_action_registry();
  // Well-formed JSON naming a real variant, but without photo_id, so it is refused in decoding,
  // before there is an action to apply.
  auto decoded =
      registry.decode(vesk_actions::EncodedAction::from_text("photos.action", R"({"SetFavorite":{"favorite":true}})"));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind(), vesk_actions::ActionError::Kind::Decode);
  EXPECT_EQ(decoded.error().payload_kind(), "photos.action");
  // The fixed opening alone is compared; the detail after the colon is left free to change.
  EXPECT_TRUE(decoded.error().display().starts_with("the `photos.action` payload could not be read: "))
      << decoded.error().display();
}

TEST(PhotosActions, TheRowRegistersOnceAmongTheOthers) {
  vesk_actions::ActionRegistry registry = build_action_registry();
  const size_t kinds = registry.size();
  // The registry already has the photos decoder from build_action_registry, so registering it a
  // second time must leave the number of kinds as it was.
  adapter_by_short_name("photos")->register_decoders(registry);
  EXPECT_EQ(registry.size(), kinds);
  EXPECT_TRUE(registry.contains("photos.action"));
}

}  // namespace
}  // namespace vesk_agent::photos_row_test
