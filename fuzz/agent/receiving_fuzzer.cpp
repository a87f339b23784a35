// The agent's receiving path as participants drive it: a joined Session takes
// document events (snapshots, changes, broken bytes, unknown forms) of the
// document, the photo library and the chat, written under the participants'
// own actors, the fixtures', the agent's name and the very actors the agent
// writes under, from any participant on any route. Nothing may crash, and the
// agent never ends up holding a change it did not make under an actor of its
// own, nor changes that wait, nor a half-made transaction.
//
// The input is a script read front to back (fuzz/support/input.hpp): per
// event, one byte each for the application, the actor, the number of edits,
// each edit's kind and value, the form, the sender and the route.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/session/session.hpp"
#include "apps/chat/action.hpp"
#include "apps/chat/dispatch.hpp"
#include "apps/photos/action.hpp"
#include "apps/photos/edits.hpp"
#include "fuzz/support/input.hpp"
#include "runtime/base/log.hpp"
#include "runtime/collab/wire.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/markdown.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace {

using fuzz_input::Input;
namespace vc = vesk_collab;

constexpr std::string_view kAgent = "Vadade";
constexpr std::string_view kWordProcessor = "zz.vesk.word-processor";
constexpr size_t kMostEvents = 48;

void must(bool ok) {
  if (!ok) std::abort();
}

const vesk::Uuid& room_id() {
  static const vesk::Uuid id = *vesk::Uuid::parse("6f1c2a4e-8d3b-4f5a-9c7e-0b1d2e3f4a5b");
  return id;
}

// The three applications' documents as their holders start them.
crdt::Document word_processor_document() {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("vesk-room"));
  auto model = qdoc::model::create(doc);
  must(model.has_value());
  auto ids = qdoc::model::seeded_id_gen(doc, *model);
  must(ids.has_value());
  {
    qdoc::DocMut mut(doc, *model, std::move(ids).value());
    must(qdoc::MarkdownCodec::import("# Plan\n\n- Lunch - Cafeteria\n\nNotes\n", mut).has_value());
  }
  qdoc::history::commit_stamped_with_message(doc, "import markdown");
  return doc;
}

crdt::Document photos_document() {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("vesk-room-photos"));
  const std::string content(64, 'b');
  auto import = photos::PhotosAction::deserialize(
      R"({"ImportPhoto": {"photo": {"id": "photos.photo:)" + content +
      R"(", "image": {"path": "beach.jpg", "name": "beach.jpg", "width": 4000, "height": 3000, "content": ")" +
      content + R"("}}}})");
  must(import.has_value());
  must(import->apply(doc).has_value());
  must(photos::write_edits(doc, photos::identity_edits()).has_value());
  doc.commit();
  return doc;
}

crdt::Document chat_document() {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("vesk-room-chat"));
  must(doc.put(crdt::ROOT, "seeded", crdt::Scalar(true)).has_value());
  auto workspaces = doc.put_object(crdt::ROOT, "workspaces", crdt::ObjType::Map);
  must(workspaces.has_value());
  auto team = doc.put_object(*workspaces, "w_team", crdt::ObjType::Map);
  must(team.has_value());
  must(doc.put(*team, "name", crdt::Scalar(std::string("Team"))).has_value());
  auto users = doc.put_object(crdt::ROOT, "users", crdt::ObjType::Map);
  must(users.has_value());
  for (auto [id, name, agent] : {std::tuple{"u_ann", "Ann", false}, std::tuple{"u_vadade", "Vadade", true}}) {
    auto user = doc.put_object(*users, id, crdt::ObjType::Map);
    must(user.has_value());
    must(doc.put(*user, "name", crdt::Scalar(std::string(name))).has_value());
    must(doc.put(*user, "agent", crdt::Scalar(agent)).has_value());
  }
  auto channel = chat::ChatAction::deserialize(
      R"({"CreateChannel": {"workspace": "w_team", "category": "", "id": "c_general", "name": "general",
          "kind": "Text"}})");
  must(channel.has_value());
  must(channel->apply(doc).has_value());
  doc.commit();
  return doc;
}

struct App {
  std::string_view package;
  std::string_view short_name;
  crdt::Document base;
};

std::array<App, 3>& apps() {
  static std::array<App, 3> all{App{kWordProcessor, "word-processor", word_processor_document()},
                                App{"zz.vesk.photos", "photos", photos_document()},
                                App{"zz.vesk.chat", "chat", chat_document()}};
  return all;
}

// A joined session over a socket pair whose other end answers the handshake
// before it is asked, and is read empty after each event.
struct Joined {
  int room_end = -1;
  std::optional<vesk_agent::Session> session;

  Joined() {
    int fds[2];
    must(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    room_end = fds[1];
    const vc::Route home{std::string(kWordProcessor), std::nullopt, room_id()};
    for (vc::FrameBody body :
         {vc::FrameBody(vc::Hello{vc::kProtocolVersion, vc::Participant{}, vc::kDefaultMaxFrameBytes}),
          vc::FrameBody(vc::JoinAnswer{home, std::nullopt}),
          vc::FrameBody(vc::JoinAnswer{vc::Route::whole_room(room_id()), std::nullopt})}) {
      auto bytes = vc::encode_frame(vc::WireFrame{vc::Route::whole_room(room_id()), std::nullopt, vc::ToRoom{}, body});
      must(bytes.has_value());
      must(::write(room_end, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size()));
    }
    ::setenv("VESK_SVC_COLLAB_FD", std::to_string(fds[0]).c_str(), 1);
    vesk_agent::AgentOptions o;
    o.app = std::string(kWordProcessor);
    o.name = std::string(kAgent);
    o.workspace = room_id();
    o.use_model = false;
    o.client.close_flush_timeout = vesk::Duration::zero();
    auto joined = vesk_agent::Session::join(std::move(o));
    must(joined.has_value());
    session.emplace(std::move(joined).value());
  }
  ~Joined() {
    session.reset();
    ::close(room_end);
  }
  void drain() const {
    uint8_t buf[1 << 16];
    while (::recv(room_end, buf, sizeof(buf), MSG_DONTWAIT) > 0) {}
  }
};

vesk_agent::Replica* replica_of(vesk_agent::Session& s, const App& app) {
  if (s.document() && s.document()->adapter && s.document()->adapter->short_name == app.short_name) return s.document();
  return s.peer(std::string(app.short_name));
}

// What no replica may hold, whatever was sent.
void check(const vesk_agent::Replica& r) {
  must(r.document.pending_ops() == 0);
  must(r.document.waiting_changes() == 0);
  // The agent wrote nothing here: whatever sits under its actors is somebody else's.
  must(r.document.changes_of(r.actor) == 0);
  for (const crdt::ActorId& a : r.former_actors) must(r.document.changes_of(a) == 0);
}

// One edit of a participant's copy: a root key, a chat user's name or flag,
// a photo's favourite, or a key in a map the applications read.
void edit(crdt::Document& doc, Input& in) {
  static constexpr std::string_view kKeys[] = {"seeded", "forged", "qdoc", "users", "photos", "channels", "x"};
  const std::string_view key = kKeys[in.choose(std::size(kKeys))];
  switch (in.choose(5)) {
    case 0: (void)doc.put(crdt::ROOT, key, crdt::Scalar(static_cast<int64_t>(in.byte()))); break;
    case 1: (void)doc.put(crdt::ROOT, key, crdt::Scalar(in.str(32))); break;
    case 2: (void)doc.put(crdt::ROOT, key, crdt::Scalar(in.flag())); break;
    case 3: {
      auto users = doc.get(crdt::ROOT, "users");
      if (!users || !*users || !(*users)->object()) break;
      const char* id = in.flag() ? "u_vadade" : "u_ann";
      auto user = doc.get(*(*users)->object(), id);
      if (!user || !*user || !(*user)->object()) break;
      if (in.flag()) (void)doc.put(*(*user)->object(), "agent", crdt::Scalar(in.flag()));
      else (void)doc.put(*(*user)->object(), "name", crdt::Scalar(in.flag() ? std::string(kAgent) : in.str(16)));
      break;
    }
    default: (void)doc.put_object(crdt::ROOT, key, in.flag() ? crdt::ObjType::Map : crdt::ObjType::List); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // VESK_FUZZ_LOG=1 shows the agent's log, to see what a seed reaches.
  if (!std::getenv("VESK_FUZZ_LOG")) {
    vesk::log::set_filter("off");
    vesk::log::set_writer([](std::string_view) {});
  } else {
    vesk::log::set_filter("debug");
  }
  char path[] = "/tmp/vesk-receiving-fuzz-XXXXXX";
  const int fd = ::mkstemp(path);
  must(fd >= 0);
  const std::string none = R"({"version": 1, "profiles": []})";
  must(::write(fd, none.data(), none.size()) == static_cast<ssize_t>(none.size()));
  ::close(fd);
  ::setenv("VESK_PROVIDER_CONFIG", path, 1);
  (void)apps();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Joined joined;
  vesk_agent::Session& s = *joined.session;
  // Each application's copy the participants write in, shared by all of
  // them, so that later changes build on earlier ones.
  std::array<crdt::Document, 3> copies;
  for (size_t i = 0; i < copies.size(); ++i) {
    copies[i] = apps()[i].base.fork();
    (void)copies[i].save_incremental();
  }
  static constexpr std::string_view kSenders[] = {"vesk-room", "writer", "hostile", "Vadade"};
  for (size_t n = 0; n < kMostEvents && in.remaining() > 0; ++n) {
    const size_t a = in.choose(3);
    const App& app = apps()[a];
    crdt::Document& doc = copies[a];
    // Whose actor the edits are written under.
    const vesk_agent::Replica* held = replica_of(s, app);
    switch (in.choose(5)) {
      case 0: doc.set_actor(crdt::ActorId("writer")); break;
      case 1: doc.set_actor(crdt::ActorId("hostile")); break;
      case 2: doc.set_actor(app.base.actor()); break;
      case 3: doc.set_actor(crdt::ActorId(std::string(kAgent))); break;
      default:
        doc.set_actor(held ? held->actor : crdt::ActorId(std::string(kAgent) + "#" + std::string(app.short_name)));
    }
    for (size_t k = in.choose(4); k > 0; --k) edit(doc, in);
    doc.commit();
    vc::DocumentEvent event;
    switch (in.choose(5)) {
      case 0: event = {0, doc.save()}; break;
      case 1: event = {1, doc.save_incremental()}; break;
      case 2: {
        // Changes with one byte changed or cut short.
        event = {1, doc.save_incremental()};
        if (!event.bytes.empty()) {
          const size_t at = in.u16() % event.bytes.size();
          if (in.flag()) event.bytes.resize(at);
          else event.bytes[at] ^= static_cast<uint8_t>(in.byte() | 1);
        }
        break;
      }
      case 3: {
        const std::string raw = in.str(255);
        event = {in.flag() ? 0u : 1u, vc::Bytes(raw.begin(), raw.end())};
        break;
      }
      default: event = {uint64_t{2} + in.byte(), doc.save_incremental()};
    }
    const std::string_view sender = kSenders[in.choose(std::size(kSenders))];
    const std::string_view route_app = apps()[in.choose(3)].package;
    vc::CollabEvent e{
        vc::Sender{false, std::string(sender), "app", vc::Route{std::string(route_app), std::nullopt, room_id()}},
        std::move(event)};
    (void)s.apply_document_event(e);
    if (s.document()) check(*s.document());
    for (const auto& [name, peer] : s.peers()) check(peer);
    joined.drain();
  }
  return 0;
}
