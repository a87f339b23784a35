// The agent asked, in the word-processor document, to mark a photograph
// favourite and to add it to an album: the real vesk-room holding both
// documents (the photo library built from a fixture and announced under
// zz.vesk.photos), the vesk-agent process planned by the keyword planner and
// by the loopback model service, and the change reaching vesk-room's copy of
// the library.

#include <gtest/gtest.h>

#include <filesystem>

#include "apps/agent/session/messages.hpp"
#include "apps/photos/library_doc.hpp"
#include "runtime/base/json.hpp"
#include "runtime/model/provider_config.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/participants.hpp"
#include "tests/support/stub_model_server.hpp"

namespace vesk_e2e::photos_room {
namespace {

using vesk_test::StubModelServer;
using vesk_test::StubReply;
using vesk_test::StubToolCall;
using vesk_test::StubWire;

constexpr const char* kRoom = "2b7e1516-28ae-4d2a-9f15-88094f3c4f3c";

const std::string kBeachContent(64, 'b');
const std::string kLakeContent(64, 'c');
const std::string kBeach = "photos.photo:" + kBeachContent;
const std::string kLake = "photos.photo:" + kLakeContent;

Json import_photo(const std::string& content, const std::string& name) {
  return Json{
      {"ImportPhoto",
       {{"photo",
         {{"id", "photos.photo:" + content},
          {"image", {{"path", name}, {"name", name}, {"width", 4000}, {"height", 3000}, {"content", content}}}}}}}};
}

std::string library_fixture() {
  Json actions = Json::array(
      {import_photo(kBeachContent, "beach.jpg"), import_photo(kLakeContent, "lake.jpg"),
       Json{{"CreateAlbum", {{"id", "photos.album:holidays"}, {"name", "Holidays"}}}},
       Json{{"SetAlbumMembership", {{"album_id", "photos.album:holidays"}, {"photo_ids", Json::array({kLake})}}}}});
  return Json{{"actions", actions}}.dump();
}

// vesk-room holding the markdown document and the photo library fixture.
struct PhotosRoom {
  explicit PhotosRoom(const std::string& markdown) {
    files.write("photos.json", library_fixture());
    RoomOptions o;
    o.markdown = markdown;
    o.workspace = kRoom;
    o.extra_args = {"--peer-document", "photos=" + files.file("photos.json")};
    room = std::make_unique<RoomProcess>(o);
  }
  TempDir files;
  std::unique_ptr<RoomProcess> room;
};

std::vector<std::string> photos_agent_args(const RoomProcess& room, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--endpoint", room.socket_path(),    "--workspace", kRoom, "--once", "--pace-ms",
                                   "0",          "--await-document-ms", "20000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Whether vesk-room prints the library, after a change from the agent,
// holding `expected` (waiting for it a while).
bool library_shows_after_the_agent(const RoomProcess& room, const std::string& expected) {
  return eventually([&] {
    const std::string out = room.output();
    size_t at = out.rfind("---- the photo library after a change from Vadade");
    return at != std::string::npos && out.find(expected, at) != std::string::npos;
  });
}

// The frames the agent sent to the photo library's route.
size_t changes_sent_to_the_library(const RoomProcess& room, const std::string& participant = "Vadade") {
  size_t n = 0;
  for (const Json& line : room.received_from(participant)) {
    if (line.value("kind", "") != "DocumentData") continue;
    const Json& to = line["to"];
    if (to.is_object() && to.contains("route") && to["route"].value("app", "") == "zz.vesk.photos") ++n;
  }
  return n;
}

TEST(PhotosRoom, TheKeywordPlannerMarksAPhotographFavourite) {
  PhotosRoom photos("# Notes\n\nVadade: mark the beach photo as a favorite\n");
  ASSERT_TRUE(photos.room->started()) << photos.room->failure();
  const RoomProcess& room = *photos.room;
  EXPECT_NE(room.output().find("Photographs\n  beach.jpg\n  lake.jpg\nAlbums\n  Holidays: lake.jpg\n"),
            std::string::npos)
      << room.output();

  ProcessResult agent = run_agent(photos_agent_args(room, {"--no-model"}));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_NE(agent.err.find("a second application's document joined the room app=photos"), std::string::npos)
      << agent.err;
  EXPECT_NE(agent.err.find("decided_by=keywords"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=" + kBeach + "#favorite"), std::string::npos)
      << agent.err;

  EXPECT_TRUE(library_shows_after_the_agent(room, "  beach.jpg (favourite)\n  lake.jpg\n")) << room.output();
  EXPECT_EQ(changes_sent_to_the_library(room), 1u);
  // The library's answer went to the agent's route, which is the document's
  // too: the document did not take the library in.
  EXPECT_EQ(room.output().find("after a change from vesk-room"), std::string::npos) << room.output();
  EXPECT_EQ(room.errors(), "");
}

// The keyword planner binds no list of photographs, so it cannot choose an
// album's membership; asked for both, it asks back and the library is left
// as it was, the favourite included.
TEST(PhotosRoom, TheKeywordPlannerRefusesRatherThanChangeHalfOfAnInstruction) {
  PhotosRoom photos("# Notes\n\nVadade: mark the beach photo as a favorite and add it to the holidays album\n");
  ASSERT_TRUE(photos.room->started()) << photos.room->failure();
  const RoomProcess& room = *photos.room;

  // Nothing the keywords can carry out adds to an album, so the whole
  // instruction is refused, its first half too.
  ProcessResult agent = run_agent(photos_agent_args(room, {"--no-model"}));
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  const std::string reply = "Vadade: I can't \"add it to the holidays album\", so I haven't done any of it.";
  ASSERT_TRUE(eventually([&] { return room.output().find(reply) != std::string::npos; })) << room.output();
  EXPECT_EQ(agent.err.find("performed a discovered operation"), std::string::npos) << agent.err;
  EXPECT_EQ(changes_sent_to_the_library(room), 0u);
  EXPECT_EQ(room.output().find("the photo library after a change"), std::string::npos) << room.output();
}

TEST(PhotosRoom, TheModelsPlanMarksAFavouriteAndAddsItToAnAlbum) {
  PhotosRoom photos("# Notes\n\nVadade: mark the beach photo as a favourite and put it in the Holidays album\n");
  ASSERT_TRUE(photos.room->started()) << photos.room->failure();
  const RoomProcess& room = *photos.room;

  auto server = StubModelServer::start(StubWire::Messages);
  ASSERT_TRUE(server) << server.error().display();
  TempDir config;
  config.write("providers.json", Json{{"active_profile", "stub"},
                                      {"profiles",
                                       {{{"id", "stub"},
                                         {"label", "Stub"},
                                         {"endpoint", (*server)->url()},
                                         {"wire", "messages"},
                                         {"models", {{{"id", "stub-model-1"}}}},
                                         {"selected_model", "stub-model-1"},
                                         {"action_discovery", true}}}}}
                                     .dump());
  // The model looks through the photo library's operations, then marks the
  // photograph and gives the album its whole new membership.
  (*server)->push(StubReply::tool_calls(
      {StubToolCall{"c1", "list_operations", vesk::json::Value{{"application", "photos"}, {"search", "beach"}}},
       StubToolCall{"c2", "list_operations", vesk::json::Value{{"application", "photos"}, {"search", "holidays"}}},
       StubToolCall{"c3", "describe_operation",
                    vesk::json::Value{{"operation", "photos.album:holidays#set-membership"}}}}));
  vesk::json::Value favourite = {{"operation", kBeach + "#favorite"}, {"arguments", vesk::json::Value::object()}};
  vesk::json::Value album = {{"operation", "photos.album:holidays#set-membership"},
                             {"arguments", {{"photo_ids", vesk::json::Value::array({kLake, kBeach})}}}};
  (*server)->push(StubReply::plan(vesk::json::Value{{"steps", vesk::json::Value::array({favourite, album})},
                                                    {"why", "a favourite and an album were asked for"},
                                                    {"then", nullptr}}));

  ProcessResult agent = run_agent(photos_agent_args(room, {"--model-timeout-ms", "9000"}),
                                  {{agent_provider_config::kConfigPathVariable, config.file("providers.json")}});
  ASSERT_EQ(agent.exit_status, 0) << agent.err;
  EXPECT_NE(agent.err.find("decided_by=model live=true"), std::string::npos) << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=" + kBeach + "#favorite"), std::string::npos)
      << agent.err;
  EXPECT_NE(agent.err.find("performed a discovered operation id=photos.album:holidays#set-membership"),
            std::string::npos)
      << agent.err;
  EXPECT_EQ((*server)->request_count(), 2u);
  // What the model was shown of the library holds the album's membership.
  const std::string shown = (*server)->requests()[1].to_json().dump();
  EXPECT_NE(shown.find("photos.album:holidays#set-membership"), std::string::npos);
  EXPECT_NE(shown.find("#favorite"), std::string::npos);
  // The album's own prompt for its membership, as the photo library words it.
  EXPECT_NE(shown.find("an empty array clears the album"), std::string::npos) << shown;

  EXPECT_TRUE(library_shows_after_the_agent(
      room, "  beach.jpg (favourite)\n  lake.jpg\nAlbums\n  Holidays: lake.jpg, beach.jpg\n"))
      << room.output();
  EXPECT_EQ(changes_sent_to_the_library(room), 2u);
  EXPECT_EQ(room.errors(), "");
}

// A participant names a photograph with as many megabytes as a frame of the
// room can carry (the name is written twice, in the photograph's record and
// its open image): the agent offers it under a label of a few hundred bytes,
// logs none of it, and still carries out the instruction that follows.
TEST(PhotosRoom, APhotographNamedWithMegabytesDoesNotStopTheNextInstruction) {
  PhotosRoom photos("# Notes\n\nVadade: mark the beach photo as a favorite\n");
  ASSERT_TRUE(photos.room->started()) << photos.room->failure();
  const RoomProcess& room = *photos.room;

  const vesk::Uuid room_id = *vesk::Uuid::parse(kRoom);
  auto namer = peer(room, "namer", "zz.vesk.photos", std::nullopt, room_id);
  ASSERT_TRUE(namer.send(vesk_agent::messages::request_document()));
  std::optional<crdt::Document> library;
  ASSERT_TRUE(eventually(
      [&] {
        for (const vesk_collab::CollabEvent& e : namer.poll()) {
          const auto* d = e.get<vesk_collab::DocumentEvent>();
          if (!d || library || e.from.participant_id != "vesk-room") continue;
          auto loaded = crdt::Document::load(d->bytes);
          if (loaded && !photos::photos_library_objects(*loaded).empty()) library = std::move(loaded).value();
        }
        return library.has_value();
      },
      std::chrono::seconds(20)));
  library->set_actor(crdt::ActorId("namer"));
  (void)library->save_incremental();
  photos::PhotoLibrary held = photos::load_library_or_default(*library);
  photos::LibraryPhoto named;
  const std::string content(64, 'd');
  named.id = "photos.photo:" + content;
  named.image = photos::OpenImage{"dunes.jpg", std::string(12'000'000, 'n'), 4000, 3000, content};
  held.photos.push_back(named);
  ASSERT_TRUE(photos::save_library(*library, held));
  library->commit();
  // To the library's holder: the application's route is where its changes go.
  ASSERT_TRUE(namer.send_to_route(vesk_collab::Route{"zz.vesk.photos", std::nullopt, room_id},
                                  vesk_agent::messages::incremental_changes(library->save_incremental())));
  ASSERT_TRUE(eventually([&] { return room.output().find("after a change from namer") != std::string::npos; }))
      << room.errors();

  ProcessResult agent = run_agent(photos_agent_args(room, {"--no-model"}));
  ASSERT_EQ(agent.exit_status, 0) << agent.err.substr(0, 4000);
  EXPECT_NE(agent.err.find("performed a discovered operation id=" + kBeach + "#favorite"), std::string::npos)
      << agent.err.substr(0, 4000);
  EXPECT_TRUE(library_shows_after_the_agent(room, "  beach.jpg (favourite)\n  lake.jpg\n")) << room.errors();
  // Neither the agent's log nor vesk-room's print carries the name whole.
  EXPECT_LT(agent.err.size(), size_t{1} << 20);
  EXPECT_LT(room.output().size(), size_t{1} << 20);
}

// The sample that docs/vesk-room.md and the README start vesk-room with.
TEST(PhotosRoom, TheSampleLibraryBuilds) {
  const std::string sample =
      (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "docs" / "samples" / "holiday-photos.json")
          .string();
  RoomOptions o;
  o.workspace = kRoom;
  o.markdown = "# Notes\n";
  o.extra_args = {"--peer-document", "photos=" + sample};
  RoomProcess room(o);
  ASSERT_TRUE(room.started()) << room.failure();
  EXPECT_NE(room.output().find(std::string("---- the photo library (app=\"zz.vesk.photos\" record=None room=") + kRoom +
                               ") ----\n"),
            std::string::npos)
      << room.output();
  EXPECT_NE(room.output().find("Photographs\n  beach.jpg tags: sea\n  lake.jpg\nAlbums\n  Holidays: lake.jpg\n"
                               "Open in the editor: lake.jpg\n"),
            std::string::npos)
      << room.output();
}

TEST(PhotosRoom, AFixtureThatDoesNotReadIsNamedWhereItIsWrong) {
  struct Case {
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {R"({"photos": []})", "photos: unknown member \"photos\""},
      {R"({"actions": {}})", "photos.actions: expected an array"},
      {R"([1, 2])", "photos: expected an object"},
      {R"({"actions": [)", "photos: "},
      {R"({"actions": [{"Nothing": {}}]})", "photos.actions[0]: "},
      // The library's own checks: an album id outside its prefix is refused
      // with the library's sentence.
      {R"({"actions": [{"CreateAlbum": {"id": "chat.album:x", "name": "X"}}]})",
       "photos.actions[0]: an album needs an id and a name"},
      {Json{{"actions", Json::array({import_photo(kBeachContent, "beach.jpg"),
                                     Json{{"SetFavorite", {{"photo_id", kLake}, {"favorite", true}}}}})}}
           .dump(),
       "photos.actions[1]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir files;
    files.write("photos.json", c.fixture);
    ProcessResult room = run_process({vesk_room_bin(), "--socket", files.file("room.sock"), "--workspace", kRoom,
                                      "--peer-document", "photos=" + files.file("photos.json")},
                                     {}, std::chrono::seconds(20));
    EXPECT_EQ(room.exit_status, 2);
    EXPECT_NE(room.err.find(c.error), std::string::npos) << room.err;
    EXPECT_EQ(room.out.find("listening"), std::string::npos) << room.out;
  }
}

TEST(PhotosRoom, APeerDocumentNeedsAKnownApplicationAndAFile) {
  TempDir files;
  files.write("photos.json", library_fixture());
  const std::vector<std::vector<std::string>> cases = {
      {"--peer-document", "albums=" + files.file("photos.json")},
      {"--peer-document", "photos="},
      {"--peer-document", "photos=" + files.file("photos.json"), "--peer-document",
       "photos=" + files.file("photos.json")},
      {"--peer-document", "photos=" + files.file("missing.json")},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> argv = {vesk_room_bin(), "--socket", files.file("room.sock"), "--workspace", kRoom};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult room = run_process(argv, {}, std::chrono::seconds(20));
    EXPECT_EQ(room.exit_status, 2) << extra.back();
    EXPECT_NE(room.err.find("Error: "), std::string::npos) << room.err;
  }
}

}  // namespace
}  // namespace vesk_e2e::photos_room
