#pragma once
// A document vesk-room holds for another application of the room (the photo
// library, the chat): built from a fixture file through that application's
// own code, handed to whoever asks for it, and printed at start and after
// each change sent to it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/clock.hpp"
#include "runtime/base/error.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/collab/held_document.hpp"
#include "runtime/crdt/document.hpp"
#include "tools/vesk-room/broker.hpp"
#include "tools/vesk-room/printing.hpp"

namespace vesk_room {

// The application of a held document: what builds it from a fixture and
// prints it. One per peer, kept as long as the peer, so what it keeps of
// reading the document (the photo library's live reading) follows the
// document from its build to every print.
class HeldApp {
 public:
  HeldApp(std::string_view package, std::string_view name) : package(package), name(name) {}
  virtual ~HeldApp() = default;

  const std::string_view package;  // announced under this application id
  const std::string_view name;     // in messages and prints: "the chat"

  // Builds the fixture into the document the peer holds, where it stays.
  virtual vesk::Status build(crdt::Document& doc, std::string_view fixture) = 0;
  virtual std::string as_text(const crdt::Document& doc) = 0;
  // What is printed in place of as_text once the document is large: its
  // counts and the records `changed` touched (none: the first print, or the
  // document cannot say). Empty while the document is small enough to print
  // whole.
  virtual std::string summary(const crdt::Document& doc, const std::vector<crdt::Touched>* changed) = 0;

  // A build that reads its fixture front to back says what it is done with:
  // the fixture's memory before `offset` is given back (a chat of a million
  // messages is 160 MB of text). Nothing before it may be read again.
  void done_before(size_t offset) {
    if (fixture_) fixture_->done_before(offset);
  }

  // A fixture's text, read from its file into memory of its own.
  class FixtureText {
   public:
    FixtureText() = default;
    FixtureText(const FixtureText&) = delete;
    FixtureText& operator=(const FixtureText&) = delete;
    ~FixtureText();
    vesk::Status read(const std::string& path, const std::string& what);
    std::string_view text() const { return mapped_ ? std::string_view(mapped_, size_) : std::string_view(piped_); }
    // Gives back the whole pages before `offset`.
    void done_before(size_t offset);

   private:
    char* mapped_ = nullptr;  // the file's bytes in an anonymous mapping of `room_` bytes
    size_t size_ = 0, room_ = 0, given_back_ = 0;
    std::string piped_;  // from a pipe, which has no size
  };

 private:
  friend vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(std::unique_ptr<HeldApp>, const std::string&,
                                                                 vesk::Uuid);
  FixtureText* fixture_ = nullptr;  // while build reads it
};

// Past this many records (messages, photographs) a held document prints its
// summary instead of every record.
inline constexpr size_t kWholePrintRecords = 2000;

vesk::Result<std::unique_ptr<LocalPeer>> make_held_peer(std::unique_ptr<HeldApp> app, const std::string& fixture_path,
                                                        vesk::Uuid workspace);

// A holder's answers to participants' requests for its document: saved once
// for each state of the document, and given to one asker (a participant on
// one connection) once per change. A participant that asks again before
// anything changed gets nothing more, so one that asks in a loop makes the
// broker queue one copy, not one per request; one that connects anew asks
// afresh.
class DocumentAnswers {
 public:
  // The whole document for `asker` (its participant id and route), or none
  // when it got this state of it already.
  std::optional<crdt::Bytes> answer(const crdt::Document& doc, const std::string& asker);
  // The asker's connection is gone: one under the same id asks afresh.
  void forget(const std::string& asker) { answered_.erase(asker); }
  // How many saves were made: one per state asked for.
  size_t saves() const { return saves_; }

 private:
  struct Answered {
    std::vector<crdt::ChangeHash> heads;
    vesk::Instant at;
  };
  std::vector<crdt::ChangeHash> saved_heads_;
  crdt::Bytes saved_;
  bool have_saved_ = false;
  size_t saves_ = 0;
  std::map<std::string, Answered> answered_;  // by asker, at most kMaxAskers
};

// Who asked, as DocumentAnswers tells askers apart: the participant and its route.
std::string asker_of(const vesk_collab::WireFrame& frame);
std::string asker_of(const vesk_collab::Participant& who, const vesk_collab::Route& route);

}  // namespace vesk_room
