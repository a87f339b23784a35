/*
 * Puts a fixture-built document into the room and keeps it current. make_held_peer reads the file
 * into a FixtureText, lets the application's build fill the document inside a HeldPeer, frees the
 * text and prints the result. From then on deliver drives the peer: a document request is answered
 * through DocumentAnswers, and document data sent to the peer's own route is merged, then printed
 * if it moved the document's heads. The same heads decide whether an asker is answered again,
 * until left drops what is remembered of it.
 */
#include "tools/vesk-room/held_peer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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
  // The key has to come out exactly as deliver made it from the request's frame. Otherwise the
  // entry would stay, and a participant coming back on that route would get no answer while the
  // document is unchanged.
  void left(const Participant& who, const Route& home) override { answers_.forget(asker_of(who, home)); }

  void print(std::string_view why) {
    const crdt::Document& doc = held_.document();
    std::optional<std::vector<crdt::Touched>> changed;
    // On the first print there is no mark, so summary gets a null list rather than an empty one.
    // The mark is renewed on each print, so the next list covers just what happened since this
    // one.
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
      // An asker that was already given these heads gets no frame at all. The 0 in the reply is
      // the form that the refusal message below calls a snapshot.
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
    // Copied before the merge, because data can be accepted and still bring nothing new: when the
    // heads come out equal, nothing is printed.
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

HeldApp::FixtureText::~FixtureText() {
  // The length is that of the whole mapping, not size_, which is smaller when the file shrank
  // while it was read.
  if (mapped_) ::munmap(mapped_, room_);
}

vesk::Status HeldApp::FixtureText::read(const std::string& path, const std::string& what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vesk::Error("cannot open " + what);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // A regular file that reports size 0 also goes to the stream loop below, since mmap refuses a
  // length of zero. An empty file therefore succeeds with an empty text.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Read once into memory of the file's size that can be given back page
    // by page: a stream's buffer, grown by doubling and then copied out,
    // held a fixture of 160 MB three times over.
    room_ = static_cast<size_t>(st.st_size);
    void* at = ::mmap(nullptr, room_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return vesk::Error("cannot make room for " + what);
    mapped_ = static_cast<char*>(at);
    // One read may return less than was asked for, so size_ advances by what arrived. Bytes added
    // to the file after fstat are left out, because the mapping has room for room_ bytes only.
    while (size_ < room_) {
      const ssize_t got = ::read(fd, mapped_ + size_, room_ - size_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return vesk::Error("cannot read " + what);
      if (got == 0) break;  // shorter than it was: what is there
      size_ += static_cast<size_t>(got);
    }
    return vesk::ok();
  }
  // A pipe, which has no size, is read as a stream.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return vesk::Error("cannot read " + what);
    if (got == 0) return vesk::ok();
    piped_.append(buffer, static_cast<size_t>(got));
  }
}

void HeldApp::FixtureText::done_before(size_t offset) {
  if (!mapped_) return;
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a page boundary, since the page that holds the offset may still be needed. With
  // pages of 4096 bytes, offset 10000 gives back the first 8192; a following call with 12000
  // rounds to 8192 again and returns early.
  const size_t end = std::min(offset, size_) / page * page;
  if (end <= given_back_) return;
  ::madvise(mapped_ + given_back_, end - given_back_, MADV_DONTNEED);
  given_back_ = end;
}

vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(std::unique_ptr<HeldApp> app, const std::string& fixture_path,
                                                        vesk::Uuid workspace) {
  const std::string fixture = std::string(app->name) + " fixture " + fixture_path;
  // Taken before the move below: app is null afterwards, but the object itself lives on inside the
  // peer, so this reference stays valid.
  HeldApp& held = *app;
  auto peer = std::make_unique<HeldPeer>(std::move(app), Route{std::string(held.package), std::nullopt, workspace});
  {
    HeldApp::FixtureText text;
    VESK_TRY(text.read(fixture_path, fixture));
    // Set only while build runs, so that done_before on the application reaches this text. It
    // points into this block and has to be cleared before the block ends, on failure too.
    held.fixture_ = &text;
    auto built = held.build(peer->document(), text.text());
    held.fixture_ = nullptr;
    if (!built) return std::move(built).error().context("read " + fixture);
  }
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
  // The save is shared between askers. Two participants asking at the same heads cost one save and
  // get a copy each; if the first asks again it has already returned above with none, and after a
  // change both are answered from one new save.
  if (!have_saved_ || saved_heads_ != heads) {
    saved_ = doc.save();
    saved_heads_ = heads;
    have_saved_ = true;
    ++saves_;
  }
  if (it == answered_.end()) {
    // Only an asker without an entry can push another out; a known one reuses its own, so the map
    // stays within the limit.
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
  // Without an origin the id part is left empty but the line break stays, so the key keeps the
  // same shape as the one below.
  return frame.origin ? asker_of(*frame.origin, frame.route) : "\n" + frame.route.display();
}

std::string asker_of(const vesk_collab::Participant& who, const vesk_collab::Route& route) {
  return who.id + "\n" + route.display();
}

}  // namespace vesk_room
