/*
 * Checks that frames survive encoding and decoding, that spoiled bytes are refused with the right
 * error, and that a byte stream is cut back into the frames it was made of. Sample bodies go
 * through encode_frame() and decode_frame() and are compared by value. Bad input is made either by
 * editing the bytes of a good frame or with the generated Cap'n Proto writer, which gets past the
 * checks of the encoder. The stream tests feed a FrameReader with append(), take frames with
 * next() until it has none, and ask at_end() whether a partial frame is left over.
 */
#include "runtime/collab/wire.hpp"

#include <algorithm>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "runtime/collab/wire.capnp.h"
#include "tests/collab/fake_broker.hpp"

namespace vesk_collab_test {
namespace {

namespace w = vesk_collab::wire;

// Fills all sixteen bytes with one value, so ids made from different numbers differ and the same
// number gives an equal id wherever it is used.
InvocationId id_of(uint8_t b) {
  std::array<uint8_t, 16> raw{};
  raw.fill(b);
  return InvocationId(raw);
}

// An activity with its nested parts filled in, including two text spans and a failure with its
// optional code, so that a field dropped by the codec shows up as an inequality.
ActivityRecord sample_record() {
  ActivityRecord r;
  r.target = TextSpans{"document", {TextSpan{"b1", 0, 5}, TextSpan{"b2", 1, 2}}};
  r.state = ActivityFailed{"The operation made no change", std::string("no_change")};
  r.actor_name = "Vadade";
  r.action_id = "word-processor.edit";
  r.action_label = "reply";
  r.application = IdLabel{"zz.vesk.word-processor", "Word Processor"};
  r.resource = ResourceLabel{"word-processor.document", "word-processor.document", "Open document"};
  r.group = GroupLabel{"agent-run:b1", "make a table", "agent-run"};
  r.invocation_id = id_of(7);
  r.report_number = 1;
  return r;
}

// Sample bodies for the round trip. Optional fields appear both set and absent, and some strings
// are empty, since the codec must keep those cases apart. A body kind added to the protocol is
// covered by that test only once it has an entry here.
std::vector<FrameBody> every_body() {
  vesk_actions::ActionOpening opening;
  opening.resource_id = "photos.library";
  opening.action_id = "create-album";
  vesk_actions::ActionContext ctx("Agent task",
                                  vesk_actions::ActionResource{"active document", "document", "active document"});
  CataloguePage page{
      "r2",       {CatalogueEntry{"7", "photos", opening}, CatalogueEntry{"workspace:x", "chat", std::nullopt}},
      {"host-a"}, "c2",
      false,      true};
  ActionRequest req{"7",
                    "photos.library",
                    "create-album",
                    ctx,
                    std::string("vesk.content:ab"),
                    vesk::json::Value{{"name", "Trip"}},
                    ConfirmationPhrase{"delete it"},
                    id_of(3)};
  // The counterpart of req: no context, no content, no arguments and no confirmation, so the other
  // alternative of each of those fields is encoded as well.
  ActionRequest bare{"8", "r", "a", std::nullopt, std::nullopt, NoArguments{}, NotConfirmed{}, id_of(4)};
  return {
      Hello{1, Participant{"Vadade", "agent"}, 4096},
      BrokerError{"route mismatch: x"},
      JoinRoute{Route::whole_room(room_a())},
      JoinAnswer{agent_route(), std::string("no")},
      DocumentData{1, {1, 2, 3, 0, 255}},
      RequestDocument{},
      Awareness{AwarenessPath{{"wp_block", "b7"}}, SelectionRange{3, 9}},
      Awareness{AwarenessWorkspace{room_a().to_string()}, Joined{}},
      Awareness{ResourceRef{"photos", "photos.photo:path:/a.jpg", "photos.photo"}, Activity{sample_record()}},
      Awareness{AwarenessPath{{}}, CursorAt{42}},
      ActionHostRequest{CatalogueRequest{
          CatalogueQuery{"c1", std::string("r1"), std::nullopt, std::nullopt, std::nullopt, 2, false, true}, 5}},
      ActionHostRequest{req},
      ActionHostRequest{bare},
      ActionHostRequest{OutcomeQuery{id_of(9)}},
      ActionHostRequest{CancelInvocation{id_of(9)}},
      TaskStatus{TaskRunStatus{TaskRunStatus::Kind::Progress, "Running 1/2 · Open"}, "lease-1", 77},
      TaskActionRequest{"lease-1", "r", "a", vesk::json::Value::object(), 3, id_of(1), 77, 12},
      TaskCancellationQuery{"lease-1", 4, 77},
      CatalogueAnswer{5, page},
      CatalogueAnswer{6, vesk_actions::ActionHostError{"denied", "not admitted"}},
      ActionAnswer{id_of(3), ActionAdmitted{}},
      ActionAnswer{id_of(3), ActionFinished{vesk_actions::ActionOutput{vesk::json::Value(5), {{"vesk.content:ab"}}}}},
      ActionAnswer{id_of(3), ActionFailed{"boom", "it broke"}},
      ActionAnswer{id_of(3), vesk_actions::ActionHostError{"", "busy"}},
      ActionAnswer{id_of(3), ActionCancelled{std::nullopt}},
      OutcomeEvent{id_of(3), vesk_actions::InvocationState::running(id_of(3), vesk::json::Value{{"done", 1}}, "half")},
      OutcomeEvent{id_of(3), std::nullopt},
      CancelAcknowledged{id_of(3)},
      TaskEnvelope{2, 0, "task-1", "Tidy up", "lease-1", "{not json", true},
      TaskActionAnswer{3, TaskRefused{std::nullopt}},
      TaskActionAnswer{3, TaskAnswerError{"no"}},
      TaskActionAnswer{3, vesk_actions::InvocationState::completed(id_of(1), {})},
      TaskCancellationStatus{4, std::nullopt, true},
      TaskCancellationStatus{4, std::string("lost the lease"), false},
  };
}

// Origin and target are both set in the loop, so sender and addressee are compared along with the
// body. The frame after it covers the other forms: no participant as origin, and the broker as
// target.
TEST(Wire, EveryKindSurvivesTheRoundTrip) {
  for (const FrameBody& body : every_body()) {
    WireFrame frame{agent_route(), Participant{"Vadade", "agent"}, Route{"zz.vesk.chat", std::nullopt, room_a()}, body};
    auto bytes = encode_frame(frame);
    ASSERT_TRUE(bytes) << body_kind_name(body);
    auto back = decode_frame(*bytes);
    ASSERT_TRUE(back) << body_kind_name(body) << ": " << back.error().message;
    EXPECT_EQ(*back, frame) << body_kind_name(body);
  }
  WireFrame from_broker{Route::whole_room(room_a()), std::nullopt, ToBroker{}, RequestDocument{}};
  auto back = decode_frame(*encode_frame(from_broker));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, from_broker);
}

// The payload alone is 5000 bytes, over the 4096 allowed here. The encoder must refuse the frame,
// not shorten it, and name the limit in its message.
TEST(Wire, AFrameIsBoundedWhenEncoded) {
  WireFrame frame{agent_route(), std::nullopt, ToRoom{}, DocumentData{0, Bytes(5000, 1)}};
  auto bytes = encode_frame(frame, 4096);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, FrameErrorKind::TooLarge);
  EXPECT_NE(bytes.error().message.find("at most 4096"), std::string::npos) << bytes.error().message;
}

Bytes valid_frame() { return *encode_frame(WireFrame{agent_route(), std::nullopt, ToRoom{}, RequestDocument{}}); }

// Builds a frame with the generated writer, then lets `patch` spoil it.
Bytes raw_frame(const std::function<void(w::Frame::Builder)>& patch) {
  // Every part is given a valid value before the patch runs, so the decoder's complaint can come
  // only from what the patch changed.
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<w::Frame>();
  auto route = root.initRoute();
  route.setApp("a");
  route.initRecord().setNone();
  // A named copy, because the Data::Reader below only points at the bytes; they must live until
  // setRoom() has copied them into the message.
  std::array<uint8_t, 16> room = room_a().bytes();
  route.setRoom(capnp::Data::Reader(room.data(), 16));
  root.getOrigin().setBroker();
  root.getTarget().setRoom();
  root.initBody().setRequestDocument();
  patch(root);
  // The flat array holds the segment table followed by the segments, the same layout the decoder
  // reads. It is copied out because the array is freed on return.
  auto flat = capnp::messageToFlatArray(message);
  auto b = flat.asBytes();
  return Bytes(b.begin(), b.end());
}

// The byte offset, in the frame's data section, of the body's discriminant:
// the one 16-bit word that differs between two frames with other bodies.
size_t body_discriminant_offset() {
  // Both roots stay at their defaults except for the body. RequestDocument carries no data and the
  // error text sits behind a pointer, outside the data section, so the discriminant is the only
  // difference found there.
  capnp::MallocMessageBuilder a, b;
  auto ra = a.initRoot<w::Frame>();
  auto rb = b.initRoot<w::Frame>();
  ra.initBody().setRequestDocument();
  rb.initBody().setError("x");
  auto da = capnp::AnyStruct::Builder(w::Frame::Builder(ra)).getDataSection();
  auto db = capnp::AnyStruct::Builder(w::Frame::Builder(rb)).getDataSection();
  // Steps by two bytes because Cap'n Proto aligns a 16-bit discriminant to 16 bits; the condition
  // keeps i + 1 inside the section.
  for (size_t i = 0; i + 1 < da.size(); i += 2)
    if (da[i] != db[i] || da[i + 1] != db[i + 1]) return i;
  ADD_FAILURE() << "no discriminant found";
  return 0;
}

// One refused input: the name labels failures, and text is a piece that the error message must
// contain, not the whole message.
struct BadFrame {
  const char* name;
  Bytes bytes;
  FrameErrorKind kind;
  const char* text;
};

TEST(Wire, HostileFramesGiveFrameErrors) {
  Bytes good = valid_frame();
  // Drops the last 8-byte word while the segment table still promises it, so the frame counts as
  // truncated.
  Bytes cut(good.begin(), good.end() - 8);
  Bytes longer = good;
  // One extra word after a complete frame. decode_frame() takes exactly one frame, so it must not
  // ignore the rest.
  longer.insert(longer.end(), 8, 0);
  // The size is 2^28 * 8 = 2147483648 bytes plus the 8 of the prefix, which gives the 2147483656
  // in the expected message. Only the prefix is present, so the limit has to be applied before the
  // lack of a body is noticed.
  Bytes huge = {0, 0, 0, 0, 0, 0, 0, 0x10};         // one segment of 2^28 words
  // The table stores the segment count minus one, little-endian: 0x03e7 is 999, so 1000 segments.
  Bytes segments = {0xe7, 0x03, 0, 0, 1, 0, 0, 0};  // 1000 segments
  // A count field of 1 means two segments, whose table takes 4 + 2 * 4 bytes padded to 16; only 8
  // are here.
  Bytes short_table = {1, 0, 0, 0, 1, 0, 0, 0};     // two segments, one size given
  // The table announces one segment of two words and exactly 16 bytes follow, so the framing is
  // right and the failure must come from following the root pointer.
  Bytes garbage = {0, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8};
  size_t disc = body_discriminant_offset();
  // Overwrites the discriminant with 0x7fff, low byte first, a value that the decoder has no body
  // kind for. The generated setters can write only known kinds, hence the raw access.
  Bytes unknown = raw_frame([&](w::Frame::Builder f) {
    auto data = capnp::AnyStruct::Builder(w::Frame::Builder(f)).getDataSection();
    data[disc] = 0xff;
    data[disc + 1] = 0x7f;
  });
  Bytes bad_room = raw_frame([](w::Frame::Builder f) {
    uint8_t fifteen[15] = {};
    f.getRoute().setRoom(capnp::Data::Reader(fifteen, 15));
  });
  // The byte 0xff can't occur in UTF-8. The generated setter takes it without checking, so it is
  // the decoder that must refuse it.
  Bytes bad_text = raw_frame([](w::Frame::Builder f) { f.getRoute().setApp(capnp::Text::Reader("\xff\xfe", 2)); });
  // The message is well formed as Cap'n Proto; it fails one layer up, where the opening's text is
  // parsed as JSON.
  Bytes bad_json = raw_frame([](w::Frame::Builder f) {
    auto e = f.getBody().initCatalogueAnswer().initPage().initEntries(1)[0];
    e.initOpening().setSome("{not json");
  });
  std::vector<BadFrame> cases = {
      {"empty", {}, FrameErrorKind::MissingPrefix, "missing frame prefix"},
      {"half a prefix", {0, 0, 0, 0}, FrameErrorKind::MissingPrefix, "missing frame prefix"},
      {"table cut off", short_table, FrameErrorKind::MissingPrefix, "segment table is cut off"},
      {"cut short", cut, FrameErrorKind::Truncated, "truncated frame"},
      {"bytes after the end", longer, FrameErrorKind::Malformed, "after its end"},
      {"too large", huge, FrameErrorKind::TooLarge, "frame too large: 2147483656 bytes, at most 33554432"},
      {"too many segments", segments, FrameErrorKind::Malformed, "1000 segments"},
      {"garbage pointers", garbage, FrameErrorKind::Malformed, "malformed frame"},
      {"unknown body kind", unknown, FrameErrorKind::UnknownKind, "unknown frame kind"},
      {"room of 15 bytes", bad_room, FrameErrorKind::Malformed, "15 bytes, not 16"},
      {"text not UTF-8", bad_text, FrameErrorKind::Malformed, "not valid UTF-8"},
      {"opening not JSON", bad_json, FrameErrorKind::Malformed, "read the action opening"},
  };
  // Both kind and text are checked, since several cases share Malformed and only the message tells
  // them apart.
  for (const BadFrame& c : cases) {
    auto r = decode_frame(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << c.name << ": " << r.error().message;
  }
}

TEST(Wire, TheReaderCutsAStreamIntoFrames) {
  std::vector<Bytes> frames;
  Bytes stream;
  for (uint64_t i = 0; i < 3; ++i) {
    // Payloads of 1, 2 and 3 bytes make the frames differ, so a lost, repeated or swapped frame
    // shows up in the comparison.
    frames.push_back(*encode_frame(WireFrame{agent_route(), std::nullopt, ToRoom{}, DocumentData{0, Bytes(i + 1, 9)}}));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
  }
  FrameReader reader;
  std::vector<Bytes> out;
  for (uint8_t b : stream) {  // one byte at a time: every split point is seen
    reader.append(std::span<const uint8_t>(&b, 1));
    auto next = reader.next();
    ASSERT_TRUE(next);
    // A successful result without a value means that more bytes are needed. That is the normal
    // answer here until the last byte of a frame arrives.
    if (*next) out.push_back(**next);
  }
  EXPECT_EQ(out, frames);
  EXPECT_FALSE(reader.at_end());

  FrameReader partial;
  // Three bytes are less than the 8-byte prefix, so the stream would end inside it. With 12 more
  // the prefix is whole and the body is not, which changes the error. Asking at_end() doesn't
  // finish the reader: bytes can still be added afterwards.
  partial.append(std::span<const uint8_t>(frames[0].data(), 3));
  ASSERT_TRUE(partial.at_end());
  EXPECT_EQ(partial.at_end()->kind, FrameErrorKind::MissingPrefix);
  partial.append(std::span<const uint8_t>(frames[0].data() + 3, 12));
  ASSERT_TRUE(partial.at_end());
  EXPECT_EQ(partial.at_end()->kind, FrameErrorKind::Truncated);

  Bytes big = *encode_frame(WireFrame{agent_route(), std::nullopt, ToRoom{}, DocumentData{0, Bytes(100, 1)}});
  FrameReader bounded(64);
  // Only the prefix is given. The 100-byte payload puts the frame over the bound of 64, and next()
  // must refuse it from the announced size, without waiting for the body or buffering it.
  bounded.append(std::span<const uint8_t>(big.data(), 8));
  auto refused = bounded.next();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FrameErrorKind::TooLarge);
}

TEST(Wire, TheReaderCutsLargeFramesAsSmallOnesWhateverTheReadsAre) {
  // Frames past the size the reader hands over in their own buffer, beside
  // small ones, read back whole in order however the stream is cut: one read
  // of a large frame and the start of the next, reads of a socket's size, odd
  // sizes that split prefixes.
  std::vector<Bytes> frames;
  Bytes stream;
  // Large and small payloads alternate, so the reader has to switch between its two ways of
  // handing frames over in both directions. The sizes in the middle are 204800 and 71680 bytes,
  // the last one 65536.
  for (size_t payload : {size_t{10}, size_t{200} << 10, size_t{5}, size_t{70} << 10, size_t{3}, size_t{64} << 10}) {
    Bytes data(payload);
    // The bytes follow position and size, for example 10, 17, 24 for the payload of 10, so a
    // shifted or misplaced piece doesn't compare equal.
    for (size_t i = 0; i < payload; ++i) data[i] = static_cast<uint8_t>(i * 7 + payload);
    frames.push_back(*encode_frame(WireFrame{agent_route(), std::nullopt, ToRoom{}, DocumentData{0, data}}));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
  }
  // Frames are taken after each read, or only once a burst of reads is in
  // (as a connection reads what a socket holds before handing frames on).
  for (bool burst : {false, true}) {
    // The first size delivers all six frames in one read. Frames are whole 8-byte words, and 1021
    // and 7 are not multiples of 8, so those cuts move through the words and fall inside prefixes
    // too.
    for (size_t piece : {stream.size(), size_t{64} << 10, size_t{1021}, size_t{7}}) {
      FrameReader reader;
      std::vector<Bytes> out;
      // Loops until nothing is ready, because one read can complete several frames. The ASSERT
      // inside leaves only the lambda, not the test.
      auto take = [&] {
        while (true) {
          auto next = reader.next();
          ASSERT_TRUE(next) << piece;
          if (!*next) break;
          out.push_back(std::move(**next));
        }
      };
      for (size_t at = 0; at < stream.size(); at += piece) {
        reader.append(std::span<const uint8_t>(stream.data() + at, std::min(piece, stream.size() - at)));
        if (!burst) take();
      }
      // In a burst this is the only call, so the whole stream is buffered before the first frame
      // is taken; otherwise the loop has taken what was complete and this finds nothing more.
      take();
      EXPECT_EQ(out, frames) << "reads of " << piece << " bytes, burst " << burst;
      EXPECT_EQ(reader.buffered(), 0u) << piece;
      EXPECT_FALSE(reader.at_end()) << piece;
    }
  }
}

}  // namespace
}  // namespace vesk_collab_test
