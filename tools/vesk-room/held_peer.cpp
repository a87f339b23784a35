#include "tools/vesk-room/held_peer.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesk_room {

namespace {

using namespace vesk_collab;

class HeldPeer final : public LocalPeer {
 public:
  HeldPeer(std::unique_ptr<HeldApp> app, Route route) : app_(std::move(app)), route_(std::move(route)) {}

  crdt::Document& document() { return held_.document(); }

  const Participant& who() const override { return who_; }
  const Route& route() const override { return route_; }
  // The agent asks the whole room for its documents.
  bool hears_whole_room() const override { return true; }
  void left(const Participant& who, const Route& home) override { answers_.forget(asker_of(who, home)); }

  void print(std::string_view why) {
    const crdt::Document& doc = held_.document();
    std::optional<std::vector<crdt::Touched>> changed;
    if (printed_) changed = doc.touched_since(*printed_);
    std::string body = app_->summary(doc, changed ? &*changed : nullptr);
    printed_ = doc.state_mark();
    if (body.empty()) body = app_->as_text(doc);
    std::string text = "---- " + one_line(why) + " (" + route_.display() + ") ----\n" + escape_controls(body);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void deliver(const WireFrame& frame, Broker& broker) override {
    if (std::holds_alternative<RequestDocument>(frame.body)) {
      if (std::optional<crdt::Bytes> bytes = answers_.answer(held_.document(), asker_of(frame)))
        broker.send_from_peer(*this, DocumentData{0, std::move(*bytes)}, frame.route);
      return;
    }
    // Only changes sent to this document: what goes to the whole room belongs
    // to the other applications' documents.
    const auto* data = std::get_if<DocumentData>(&frame.body);
    const auto* to = std::get_if<Route>(&frame.target);
    if (!data || !to || *to != route_) return;
    const std::string from = frame.origin ? frame.origin->id : std::string(kHolder);
    std::vector<crdt::ChangeHash> before = held_.document().heads();
    if (auto st = held_.take(*data, from, broker.max_frame_bytes()); !st) {
      refusal_lines().print(
          "vesk-room: " + std::string(app_->name) + " did not take " + (data->form == 0 ? "a snapshot" : "changes") +
          " from " + (frame.origin ? frame.origin->id : std::string("the broker")) + ": " + st.error().display());
    }
    if (held_.document().heads() != before)
      print(std::string(app_->name) + " after a change from " + (frame.origin ? frame.origin->id : std::string("?")));
  }

 private:
  Participant who_{"vesk-room", "app"};
  std::unique_ptr<HeldApp> app_;
  vesk_collab::HeldDocument held_{std::string(kHolder)};
  Route route_;
  std::optional<crdt::StateMark> printed_;  // the state last printed
  DocumentAnswers answers_;
};

}  // namespace

vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(std::unique_ptr<HeldApp> app, const std::string& fixture_path,
                                                        vesk::Uuid workspace) {
  const std::string fixture = std::string(app->name) + " fixture " + fixture_path;
  std::ifstream in(fixture_path, std::ios::binary);
  if (!in) return vesk::Error("cannot open " + fixture);
  // Read once into a string of its size: a stream's buffer, grown by
  // doubling and then copied out, held a fixture of 160 MB three times over.
  // A pipe, which has no size, is read as a stream.
  std::string text;
  std::streamoff size = -1;
  if (in.seekg(0, std::ios::end)) size = in.tellg();
  if (size >= 0 && in.seekg(0)) {
    text.resize(static_cast<size_t>(size));
    if (!in.read(text.data(), size)) return vesk::Error("cannot read " + fixture);
  } else {
    in.clear();
    std::ostringstream ss;
    ss << in.rdbuf();
    text = std::move(ss).str();
  }
  HeldApp& held = *app;
  auto peer = std::make_unique<HeldPeer>(std::move(app), Route{std::string(held.package), std::nullopt, workspace});
  auto built = held.build(peer->document(), text);
  text = std::string();
  if (!built) return std::move(built).error().context("read " + fixture);
  peer->print(held.name);
  return std::unique_ptr<LocalPeer>(std::move(peer));
}

namespace {

// Askers remembered at most; past it the longest unanswered is forgotten (and
// gets the document again when it asks).
constexpr size_t kMaxAskers = 256;

}  // namespace

std::optional<crdt::Bytes> DocumentAnswers::answer(const crdt::Document& doc, const std::string& asker) {
  const vesk::Instant now = vesk::clock().now();
  std::vector<crdt::ChangeHash> heads = doc.heads();
  auto it = answered_.find(asker);
  if (it != answered_.end() && it->second.heads == heads) return std::nullopt;
  if (!have_saved_ || saved_heads_ != heads) {
    saved_ = doc.save();
    saved_heads_ = heads;
    have_saved_ = true;
    ++saves_;
  }
  if (it == answered_.end()) {
    if (answered_.size() >= kMaxAskers) {
      auto oldest = std::min_element(answered_.begin(), answered_.end(),
                                     [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
      answered_.erase(oldest);
    }
    it = answered_.emplace(asker, Answered{}).first;
  }
  it->second = Answered{std::move(heads), now};
  return saved_;
}

std::string asker_of(const vesk_collab::WireFrame& frame) {
  return frame.origin ? asker_of(*frame.origin, frame.route) : "\n" + frame.route.display();
}

std::string asker_of(const vesk_collab::Participant& who, const vesk_collab::Route& route) {
  return who.id + "\n" + route.display();
}

}  // namespace vesk_room
