#include "tools/vesk-room/held_peer.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesk_room {

namespace {

using namespace vesk_collab;

class HeldPeer final : public LocalPeer {
 public:
  HeldPeer(const HeldApp& app, Route route) : app_(app), route_(std::move(route)) {}

  crdt::Document& document() { return doc_; }

  const Participant& who() const override { return who_; }
  const Route& route() const override { return route_; }
  // The agent asks the whole room for its documents.
  bool hears_whole_room() const override { return true; }

  void print(std::string_view why) {
    std::string text = "---- " + std::string(why) + " (" + route_.display() + ") ----\n" + app_.as_text(doc_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void deliver(const WireFrame& frame, Broker& broker) override {
    if (std::holds_alternative<RequestDocument>(frame.body)) {
      broker.send_from_peer(*this, DocumentData{0, doc_.save()}, frame.route);
      return;
    }
    // Only changes sent to this document: what goes to the whole room belongs
    // to the other applications' documents.
    const auto* data = std::get_if<DocumentData>(&frame.body);
    const auto* to = std::get_if<Route>(&frame.target);
    if (!data || !to || *to != route_) return;
    std::vector<crdt::ChangeHash> before = doc_.heads();
    if (auto st = take_document_data(doc_, *data, broker.max_frame_bytes()); !st) {
      std::fprintf(stderr, "vesk-room: %s did not take %s from %s: %s\n", std::string(app_.name).c_str(),
                   data->form == 0 ? "a snapshot" : "changes", frame.origin ? frame.origin->id.c_str() : "the broker",
                   st.error().display().c_str());
    }
    if (doc_.heads() != before)
      print(std::string(app_.name) + " after a change from " + (frame.origin ? frame.origin->id : std::string("?")));
  }

 private:
  Participant who_{"vesk-room", "app"};
  const HeldApp& app_;
  crdt::Document doc_;
  Route route_;
};

}  // namespace

vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(const HeldApp& app, const std::string& fixture_path,
                                                        vesk::Uuid workspace) {
  const std::string fixture = std::string(app.name) + " fixture " + fixture_path;
  std::ifstream in(fixture_path, std::ios::binary);
  if (!in) return vesk::Error("cannot open " + fixture);
  std::ostringstream ss;
  ss << in.rdbuf();
  auto peer = std::make_unique<HeldPeer>(app, Route{std::string(app.package), std::nullopt, workspace});
  if (auto built = app.build(peer->document(), ss.str()); !built)
    return std::move(built).error().context("read " + fixture);
  peer->print(app.name);
  return std::unique_ptr<LocalPeer>(std::move(peer));
}

vesk::Status take_document_data(crdt::Document& doc, const vesk_collab::DocumentData& data, size_t max_frame_bytes) {
  auto batch = crdt::ChangeBatch::decode(crdt::ByteView(data.bytes.data(), data.bytes.size()),
                                         crdt::LoadLimits::for_frame(max_frame_bytes));
  if (!batch) return std::move(batch).error();
  VESK_TRY(doc.load_incremental(std::move(batch).value()));
  if (const size_t waiting = doc.waiting_changes()) {
    doc.drop_waiting();
    return vesk::Error(std::to_string(waiting) +
                       " change(s) build on changes this document does not hold, and were dropped");
  }
  return vesk::ok();
}

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace vesk_room
