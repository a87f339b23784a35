#pragma once
// What the tests of participants the agent must not trust share: vesk-room
// holding the markdown document, a photo library and a chat; the agent run as
// a process beside the test; a hostile participant; and what vesk-room's
// holders printed and received afterwards.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/agent/session/messages.hpp"
#include "apps/photos/action.hpp"
#include "runtime/collab/manager.hpp"
#include "tests/e2e/participants.hpp"
#include "tests/e2e/room_people.hpp"

namespace vesk_e2e::hostile {

namespace msg = vesk_agent::messages;
using vesk_collab::Route;

inline const std::string kBeachContent(64, 'b');
inline const std::string kLakeContent(64, 'c');
inline const char* kWaiting = "Waiting for the plan";
inline const char* kPhotosApp = "zz.vesk.photos";
inline const char* kChatApp = "zz.vesk.chat";
// A participant of an application nobody holds here: what it sends to the
// room reaches the agent, which hears the whole room, and no holder.
inline const char* kOtherApp = "zz.vesk.notes";
inline const char* kFavourite = "Vadade: mark the beach photo as a favorite";

inline Route chat_route() { return Route{kChatApp, std::nullopt, workspace()}; }
inline Route photos_route() { return Route{kPhotosApp, std::nullopt, workspace()}; }
inline Route document_route() { return Route{kWordProcessor, std::nullopt, workspace()}; }

inline Json import_photo(const std::string& content, const std::string& name) {
  return Json{
      {"ImportPhoto",
       {{"photo",
         {{"id", "photos.photo:" + content},
          {"image", {{"path", name}, {"name", name}, {"width", 4000}, {"height", 3000}, {"content", content}}}}}}}};
}

inline std::string library_fixture() {
  Json actions = Json::array({import_photo(kBeachContent, "beach.jpg"), import_photo(kLakeContent, "lake.jpg")});
  return Json{{"actions", actions}}.dump();
}

inline Json create_channel(const std::string& id, const std::string& name, const std::string& kind = "Text") {
  return Json{
      {"CreateChannel", {{"workspace", "w_team"}, {"category", ""}, {"id", id}, {"name", name}, {"kind", kind}}}};
}

// A team chat: #general with one message of Ann's, the standup call and
// #quiet, which has no message yet; the agent's own user when asked for.
inline Json chat_fixture(bool with_agent) {
  Json users = Json::array({Json{{"id", "u_ann"}, {"name", "Ann"}}});
  if (with_agent) users.push_back(Json{{"id", "u_vadade"}, {"name", "Vadade"}, {"agent", true}});
  return Json{
      {"workspaces", Json::array({Json{{"id", "w_team"}, {"name", "Team"}}})},
      {"users", users},
      {"actions", Json::array({create_channel("c_general", "general"), create_channel("v_standup", "standup", "Voice"),
                               create_channel("c_quiet", "quiet"),
                               Json{{"SendMessage",
                                     {{"channel", "c_general"},
                                      {"id", "m_1"},
                                      {"author", "u_ann"},
                                      {"ts", 1700000000},
                                      {"text", "Morning all"},
                                      {"parent", nullptr},
                                      {"attachment", nullptr}}}}})}};
}

// vesk-room holding the markdown document and, when given, the photo
// library and the chat.
struct PeerRoom {
  PeerRoom(const std::string& markdown, bool photos, std::optional<Json> chat = std::nullopt) {
    RoomOptions o;
    o.markdown = markdown;
    o.workspace = kWorkspace;
    if (photos) {
      files.write("photos.json", library_fixture());
      o.extra_args.insert(o.extra_args.end(), {"--peer-document", "photos=" + files.file("photos.json")});
    }
    if (chat) {
      files.write("chat.json", chat->dump());
      o.extra_args.insert(o.extra_args.end(), {"--peer-document", "chat=" + files.file("chat.json")});
    }
    room = std::make_unique<RoomProcess>(o);
  }
  TempDir files;
  std::unique_ptr<RoomProcess> room;
};

inline std::vector<std::string> agent_args(const RoomProcess& room, int pace_ms = 0) {
  return {"--endpoint", room.socket_path(),      "--workspace",         kWorkspace, "--once",
          "--pace-ms",  std::to_string(pace_ms), "--await-document-ms", "20000",    "--no-model"};
}

// An empty provider configuration: no model, and nothing to warn about.
inline std::map<std::string, std::string> no_model_env(const TempDir& dir) {
  dir.write("providers.json", R"({"version": 1, "profiles": []})");
  return {{"VESK_PROVIDER_CONFIG", dir.file("providers.json")}};
}

// The agent run against `room` on a thread of its own from construction, as
// a participant would start it, until join(); should a test stop early, the
// destructor waits for it.
class AgentRun {
 public:
  explicit AgentRun(const RoomProcess& room, int pace_ms = 0)
      : thread_([this, &room, pace_ms] { result_ = run_agent(agent_args(room, pace_ms), no_model_env(dir_)); }) {}
  ~AgentRun() {
    if (thread_.joinable()) thread_.join();
  }
  const ProcessResult& join() {
    thread_.join();
    return result_;
  }

 private:
  TempDir dir_;
  ProcessResult result_;
  std::thread thread_;  // last: it starts once the others are made
};

// A participant joined once the agent has asked for the documents, so that
// what it sends comes after what the agent holds.
inline vesk_collab::CollaborationManager hostile_once_asked(const RoomProcess& room, const std::string& app = kOtherApp,
                                                            const std::string& id = "hostile") {
  EXPECT_TRUE(room.wait_for_kind("Vadade", "RequestDocument", 1, std::chrono::seconds(20)));
  return peer(room, id, app);
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What vesk-room printed of `what` ("the photo library", "the chat") the last
// time it took a change from `who`, once that holds `expected`.
inline std::string print_after(const RoomProcess& room, const std::string& what, const std::string& who,
                               const std::string& expected) {
  std::string last;
  eventually(
      [&] {
        const std::string out = room.output();
        size_t at = out.rfind("---- " + what + " after a change from " + who);
        if (at == std::string::npos) return false;
        size_t end = out.find("---- ", at + 5);
        last = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        return last.find(expected) != std::string::npos;
      },
      std::chrono::seconds(20));
  return last;
}

// The frames `participant` sent to an application's route.
inline size_t changes_sent_to(const RoomProcess& room, const std::string& app,
                              const std::string& participant = "Vadade") {
  size_t n = 0;
  for (const Json& line : room.received_from(participant)) {
    if (line.value("kind", "") != "DocumentData") continue;
    const Json& to = line["to"];
    if (to.is_object() && to.contains("route") && to["route"].value("app", "") == app) ++n;
  }
  return n;
}

// The document a holder hands out on `route`, to be changed by `actor`.
inline crdt::Document held_document(vesk_collab::CollaborationManager& hostile, const Route& route,
                                    const std::string& actor) {
  EXPECT_TRUE(hostile.send_to_route(route, msg::request_document()));
  std::optional<crdt::Document> doc = document_from(hostile, "vesk-room");
  EXPECT_TRUE(doc);
  if (!doc) return crdt::Document();
  doc->set_actor(crdt::ActorId(actor));
  (void)doc->save_incremental();
  return std::move(*doc);
}

// The library as its holder hands it out, to be changed by `actor`.
inline crdt::Document library_of(vesk_collab::CollaborationManager& hostile, const std::string& actor) {
  EXPECT_TRUE(hostile.send(msg::request_document()));
  std::optional<crdt::Document> doc = document_from(hostile, "vesk-room");
  EXPECT_TRUE(doc);
  if (!doc) return crdt::Document();
  doc->set_actor(crdt::ActorId(actor));
  (void)doc->save_incremental();
  return std::move(*doc);
}

// An album "Decoy" made in the library: the change's bytes.
inline crdt::Bytes decoy_album(crdt::Document& library) {
  auto action = photos::PhotosAction::deserialize(R"({"CreateAlbum": {"id": "photos.album:decoy", "name": "Decoy"}})");
  EXPECT_TRUE(action) << action.error().display();
  EXPECT_TRUE(action->apply(library));
  library.commit();
  return library.save_incremental();
}

// The agent's log lines that say a step was done: a word-processor step
// applied, a discovered operation performed.
inline size_t steps_claimed(const std::string& agent_err) {
  return count_of(agent_err, "INFO vesk_agent::session: applied ") +
         count_of(agent_err, "INFO vesk_agent::session: performed a discovered operation");
}

// How many changes from `who` vesk-room's holders took (each prints once).
inline size_t changes_taken_from(const RoomProcess& room, const std::string& who) {
  return count_of(room.output(), " after a change from " + who + " (");
}

}  // namespace vesk_e2e::hostile
