// vesk-room: a local broker for running the agent from a terminal, for the
// demo and for whole-process tests. See docs/vesk-room.md.

#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "runtime/base/clock.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/uuid.hpp"
#include "tools/vesk-room/broker.hpp"
#include "tools/vesk-room/chat_peer.hpp"
#include "tools/vesk-room/document_peer.hpp"
#include "tools/vesk-room/photos_peer.hpp"

namespace {

// The only thing the signal handler touches; broker.run is given it as its sign to stop.
volatile bool g_stop = false;

// Does no more than set the flag, because printing, locking or freeing memory is not allowed
// inside a signal handler. The cleanup is left to the normal return from main.
extern "C" void on_signal(int) { g_stop = true; }

// Shown by --help as the program's description. The application ids and script members are written
// out here as plain text, so a change to either has to be repeated here by hand.
constexpr const char* kAbout =
    "vesk-room: a broker for one machine. It listens on a Unix-domain socket, keeps rooms by workspace\n"
    "UUID and passes each participant's document data, document requests and awareness on to the\n"
    "room or to one route, stamped with the sender's route. From a script it plays the room's action\n"
    "hosts (catalogue pages, action answers and outcomes, cancellation) and its Task Center (task runs\n"
    "for the agent, answers to task actions and cancellation queries). With --document it also holds\n"
    "a word-processor document imported from Markdown, answers requests for it, applies the changes\n"
    "it receives and prints the document as text after each one. With --peer-document photos=FILE or\n"
    "chat=FILE it also holds a photo library or a chat built from a JSON fixture, announced under\n"
    "zz.vesk.photos or zz.vesk.chat, and prints it the same way.\n"
    "\n"
    "Typical use:\n"
    "  vesk-room --socket /tmp/room.sock --document brief.md --workspace <UUID> &\n"
    "  vesk-agent --workspace <UUID> --endpoint /tmp/room.sock --no-model --once\n"
    "\n"
    "The script (--script) is a JSON object; each member is optional:\n"
    "  refuse_participants, refuse_joins  a reason to turn every participant or join away\n"
    "  catalogue          answers to successive catalogue requests: {\"Page\": {revision, entries,\n"
    "                     providers, cursor, last_page, restart}}, {\"Refused\": {code, message}}, \"Silent\"\n"
    "  actions            action hosts: {resource_id, action_id, provider?, answer, outcomes}; answer\n"
    "                     Admitted, Finished, Failed, HostError, Cancelled or Silent; outcomes: the\n"
    "                     invocation states successive outcome queries get, the last repeating\n"
    "  cancel             {acknowledge, reason}: how a cancellation is acknowledged\n"
    "  tasks              task runs for the agent: {after_ms, to, version, run_id, id, title, lease,\n"
    "                     action_context | action_context_text, model_planning}\n"
    "  task_actions       {resource_id, action_id, provider?, answer: {\"State\": S} | {\"Refused\": ..} |\n"
    "                     {\"Error\": ..} | \"Silent\", outcomes}\n"
    "  task_cancellation  answers to successive cancellation queries of a lease: NotCancelled,\n"
    "                     Cancelled, {\"Error\": {text}} or Silent\n"
    "\n"
    "The log (--log) has one JSON line per frame received: n, kind, from (participant,\n"
    "participant_kind, app, record, room), to (room, broker or a route), fields, and refused when\n"
    "it was not taken. docs/vesk-room.md describes all of it in full.";

}  // namespace

// Sets up in a fixed order: options, script, workspace, broker, log, held documents, socket,
// signals. Each failure prints one line to stderr and ends the process before the broker runs. The
// exit code is 2 for a bad script, workspace or --peer-document, including a fixture that fails to
// load, and 1 when the log, the --document file or the socket fails.
int main(int argc, char** argv) {
  vesk::log::init();
  // Has to come before the peers are made and the broker runs, since the holders take the time
  // from vesk::clock() for their answers and refusal lines.
  vesk::install_clock_from_env();

  CLI::App app{kAbout, "vesk-room"};
  std::string socket_path, script_path, log_path, document_path, workspace_text, doc_app = "zz.vesk.word-processor";
  // Stays empty unless --record is given, which is how an untitled document is told from one with
  // a record.
  std::optional<std::string> record;
  uint64_t max_frame_bytes = vesk_collab::kDefaultMaxFrameBytes;
  uint32_t protocol_version = vesk_collab::kProtocolVersion;
  // Each option is bound to a local variable by reference, and app.parse writes into it. Options
  // that are not given leave the initial values above in place.
  app.add_option("--socket", socket_path, "The socket path to listen on (removed again on exit)")
      ->required()
      ->type_name("PATH");
  app.add_option("--script", script_path,
                 "A JSON file of scripted action hosts and task runs: catalogue pages (with cursors and "
                 "restarts), answers to action requests, outcome states that advance per query, cancellation, "
                 "task runs minted for the agent, answers to task actions and cancellation queries")
      ->type_name("FILE");
  app.add_option("--log", log_path,
                 "Append one JSON line per frame received (kind, sender route and participant, target, fields, "
                 "and why it was refused if it was), flushed at once")
      ->type_name("FILE");
  app.add_option("--document", document_path,
                 "Hold a word-processor document imported from this Markdown file as a participant of the room "
                 "given by --workspace; print it as text at start and after every change")
      ->type_name("FILE.md");
  // Gathers every use of the option in the order given, which is also the order in which the peers
  // are added below.
  std::vector<std::string> peer_documents;
  app.add_option("--peer-document", peer_documents,
                 "Also hold another application's document as a participant of the room given by --workspace: "
                 "photos=FILE builds a photo library from a JSON fixture (docs/vesk-room.md) and announces it under "
                 "zz.vesk.photos, chat=FILE a chat announced under zz.vesk.chat; print it at start and after every "
                 "change. May be given for each application")
      ->type_name("APP=FILE");
  app.add_option("--workspace", workspace_text, "The room the --document and --peer-document join (a UUID)")
      ->type_name("UUID");
  // default_str only sets what the help shows. The value in effect is the initializer of doc_app,
  // so the two have to be changed together.
  app.add_option("--app", doc_app, "The package id the --document is announced under")
      ->type_name("APP")
      ->default_str("zz.vesk.word-processor");
  app.add_option("--record", record, "The record the --document is announced under (none: untitled)")
      ->type_name("RECORD");
  app.add_option("--max-frame-bytes", max_frame_bytes, "The largest frame accepted and sent")
      ->type_name("BYTES")
      ->default_str(std::to_string(vesk_collab::kDefaultMaxFrameBytes));
  app.add_option("--protocol-version", protocol_version,
                 "The protocol version the broker says hello with (to try clients against a mismatch)")
      ->type_name("N")
      ->default_str(std::to_string(vesk_collab::kProtocolVersion));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives here as an exception. app.exit prints the help and returns 0
    // for it, and prints the message and returns a nonzero code for a real mistake.
    return app.exit(e);
  }

  vesk_room::BrokerOptions options;
  options.socket_path = socket_path;
  options.max_frame_bytes = max_frame_bytes;
  options.protocol_version = protocol_version;
  if (!script_path.empty()) {
    // Loaded before any socket or peer exists, so a mistake in the script ends the run without
    // anything to undo.
    auto script = vesk_room::load_script(script_path);
    if (!script) {
      std::fprintf(stderr, "Error: %s\n", script.error().report().c_str());
      return 2;
    }
    options.script = std::move(script).value();
  }
  // Parsed whenever it is given, even if no document needs it. The options that do need it check
  // for its absence themselves, so a plain broker runs without one.
  std::optional<vesk::Uuid> workspace;
  if (!workspace_text.empty()) {
    workspace = vesk::Uuid::parse(workspace_text);
    if (!workspace) {
      std::fprintf(stderr, "Error: --workspace %s is not a UUID\n", workspace_text.c_str());
      return 2;
    }
  }

  // The options are moved from here, so everything that sets them, the script included, has to
  // come earlier.
  vesk_room::Broker broker(std::move(options));
  if (!log_path.empty()) {
    if (auto st = broker.open_log(log_path); !st) {
      std::fprintf(stderr, "Error: %s\n", st.error().report().c_str());
      return 1;
    }
  }
  // The other applications' documents first: asked for at once by the agent,
  // their answers then reach it before the document it is to act in.
  std::set<std::string> held;
  for (const std::string& spec : peer_documents) {
    // For "photos=lib.json" eq is 6, the kind is "photos" and the path starts at 7. Only the first
    // sign splits, so a path may contain others.
    const size_t eq = spec.find('=');
    const std::string kind = spec.substr(0, eq);
    // Catches both "photos", which has no sign, and "photos=", which has no path. A spec such as
    // "=lib.json" passes here with an empty kind and is refused by the next check.
    if (eq == std::string::npos || eq + 1 == spec.size()) {
      std::fprintf(stderr, "Error: --peer-document %s: expected APP=FILE\n", spec.c_str());
      return 2;
    }
    if (kind != "photos" && kind != "chat") {
      std::fprintf(stderr, "Error: --peer-document %s: no application \"%s\" here (known: chat, photos)\n",
                   spec.c_str(), kind.c_str());
      return 2;
    }
    // The insert both tests and records the kind. A second document of one kind would be announced
    // under the same application id as the first, so it is refused even if its file differs.
    if (!held.insert(kind).second) {
      std::fprintf(stderr, "Error: --peer-document %s: a %s document is held already\n", spec.c_str(), kind.c_str());
      return 2;
    }
    if (!workspace) {
      std::fprintf(stderr, "Error: --peer-document needs --workspace\n");
      return 2;
    }
    // Building the peer reads the whole fixture, so a broken one is reported here, before anyone
    // can connect.
    auto peer = kind == "photos" ? vesk_room::make_photos_peer(spec.substr(eq + 1), *workspace)
                                 : vesk_room::make_chat_peer(spec.substr(eq + 1), *workspace);
    if (!peer) {
      std::fprintf(stderr, "Error: %s\n", peer.error().report().c_str());
      return 2;
    }
    broker.add_peer(std::move(peer).value());
  }
  if (!document_path.empty()) {
    if (!workspace) {
      std::fprintf(stderr, "Error: --document needs --workspace\n");
      return 2;
    }
    auto peer = vesk_room::make_document_peer(document_path, doc_app, record, *workspace);
    if (!peer) {
      std::fprintf(stderr, "Error: %s\n", peer.error().report().c_str());
      return 1;
    }
    // Added last, after the peers from the loop above, to keep the order described there.
    broker.add_peer(std::move(peer).value());
  }
  // Comes after the peers are added, so the first participant to connect already finds their
  // documents in the room.
  if (auto st = broker.listen(); !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().report().c_str());
    return 1;
  }
  // Writing to a participant that has just hung up would otherwise kill the whole process. With
  // the signal ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Printed once the socket listens and the handlers are in place, so a script that waits for this
  // line can connect or send SIGTERM at once. The flush matters because stdout is buffered when it
  // goes to a pipe or a file.
  std::printf("vesk-room listening on %s\n", socket_path.c_str());
  std::fflush(stdout);
  // Holds the main thread until the broker stops. Returning normally afterwards lets the
  // destructors run, the broker's among them.
  broker.run(g_stop);
  return 0;
}
