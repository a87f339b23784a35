// A document held for the room (vesk-room's holders of the document, the
// photo library and the chat) as participants write to it: each from a copy
// of what the holder held when it last looked, under its own actor, another
// participant's or the holder's, sending a snapshot, changes, changes cut
// short or changed, or bytes of its own. Nothing may crash, and after each
// frame: a refused one left the document as it was; a taken one was taken
// whole, and every change new to the document is under an actor the sender
// owns; nothing waits and nothing is pending.
//
// The input is a script read front to back (fuzz/support/input.hpp): per
// step, one byte for what happens, then the participant, and for a frame the
// actor, the edits and the form.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/input.hpp"
#include "runtime/collab/held_document.hpp"
#include "runtime/crdt/document.hpp"

namespace {

using fuzz_input::Input;

constexpr std::string_view kHolder = "vesk-room";
constexpr std::string_view kParticipants[] = {"writer", "hostile", "Vadade", "vesk-room"};
constexpr size_t kFrameBytes = size_t{1} << 20;
constexpr size_t kMostSteps = 64;

void must(bool ok) {
  if (!ok) std::abort();
}

crdt::Document fixture() {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId(std::string(kHolder)));
  must(doc.put(crdt::ROOT, "seeded", crdt::Scalar(true)).has_value());
  auto users = doc.put_object(crdt::ROOT, "users", crdt::ObjType::Map);
  must(users.has_value());
  must(doc.put(*users, "u_ann", crdt::Scalar(std::string("Ann"))).has_value());
  auto list = doc.put_object(crdt::ROOT, "messages", crdt::ObjType::List);
  must(list.has_value());
  must(doc.insert(*list, 0, crdt::Scalar(std::string("Morning all"))).has_value());
  doc.commit();
  return doc;
}

std::set<std::string> hashes_of(const crdt::Document& doc) {
  std::set<std::string> out;
  for (const crdt::ChangeInfo& c : doc.changes()) out.insert(c.hash.to_hex());
  return out;
}

void edit(crdt::Document& doc, Input& in) {
  static constexpr std::string_view kKeys[] = {"seeded", "users", "messages", "forged", "x"};
  const std::string_view key = kKeys[in.choose(std::size(kKeys))];
  switch (in.choose(4)) {
    case 0: (void)doc.put(crdt::ROOT, key, crdt::Scalar(static_cast<int64_t>(in.byte()))); break;
    case 1: (void)doc.put(crdt::ROOT, key, crdt::Scalar(in.str(24))); break;
    case 2: {
      auto list = doc.get(crdt::ROOT, "messages");
      if (list && *list && (*list)->object()) (void)doc.insert(*(*list)->object(), 0, crdt::Scalar(in.str(24)));
      break;
    }
    default: (void)doc.put_object(crdt::ROOT, key, crdt::ObjType::Map); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  vesk_collab::HeldDocument held{std::string(kHolder)};
  held.document() = fixture();
  // Each participant's copy, made from what the holder held when it looked.
  std::array<crdt::Document, std::size(kParticipants)> copies;
  auto look = [&](size_t p) {
    copies[p] = held.document().fork();
    copies[p].set_actor(crdt::ActorId(std::string(kParticipants[p])));
    (void)copies[p].save_incremental();
  };
  for (size_t p = 0; p < copies.size(); ++p) look(p);

  for (size_t n = 0; n < kMostSteps && in.remaining() > 0; ++n) {
    const bool looks = in.choose(4) == 0;
    const size_t p = in.choose(copies.size());
    if (looks) {
      look(p);
      continue;
    }
    crdt::Document& doc = copies[p];
    switch (in.choose(4)) {
      case 0: break;  // its own
      case 1: doc.set_actor(crdt::ActorId(std::string(kParticipants[in.choose(std::size(kParticipants))]))); break;
      case 2: doc.set_actor(crdt::ActorId(std::string(kHolder))); break;
      default: {
        const std::string actor = in.str(8);
        doc.set_actor(crdt::ActorId(actor.empty() ? std::string("someone") : actor));
      }
    }
    for (size_t k = in.choose(4); k > 0; --k) edit(doc, in);
    doc.commit();
    vesk_collab::DocumentData frame;
    switch (in.choose(4)) {
      case 0: frame = {0, doc.save()}; break;
      case 1: frame = {1, doc.save_incremental()}; break;
      case 2: {
        frame = {1, doc.save_incremental()};
        if (!frame.bytes.empty()) {
          const size_t at = in.u16() % frame.bytes.size();
          if (in.flag()) frame.bytes.resize(at);
          else frame.bytes[at] ^= static_cast<uint8_t>(in.byte() | 1);
        }
        break;
      }
      default: {
        const std::string raw = in.str(255);
        frame = {1, vesk_collab::Bytes(raw.begin(), raw.end())};
      }
    }
    const std::string from(kParticipants[p]);
    const std::set<std::string> before = hashes_of(held.document());
    const auto heads = held.document().heads();
    const bool taken = held.take(frame, from, kFrameBytes).has_value();
    const crdt::Document& now = held.document();
    must(now.waiting_changes() == 0);
    must(now.pending_ops() == 0);
    if (!taken) {
      must(now.heads() == heads);
      must(hashes_of(now) == before);
      continue;
    }
    // Whole: every change of the frame is held now.
    auto batch = crdt::ChangeBatch::decode(crdt::ByteView(frame.bytes.data(), frame.bytes.size()),
                                           crdt::LoadLimits::for_frame(kFrameBytes));
    must(batch.has_value());
    for (const crdt::ChangeHash& h : batch->hashes()) must(now.change_by_hash(h).has_value());
    // And only under the sender's actors.
    for (const crdt::ChangeInfo& c : now.changes()) {
      must(!held.owner_of(c.actor.bytes()).empty());
      if (!before.count(c.hash.to_hex())) must(held.owner_of(c.actor.bytes()) == from);
    }
  }
  return 0;
}
