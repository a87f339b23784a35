// The agent's room over a broker end written by the test, so that what
// arrives in one poll is exactly known; time is virtual.

#include "apps/agent/session/room.hpp"

#include <gtest/gtest.h>

#include "runtime/base/clock.hpp"
#include "tests/collab/cursors.hpp"
#include "tests/collab/fake_broker.hpp"

namespace vesk_collab_test {
namespace {

using vesk_agent::Room;

// Virtual time that also notes every sleep.
class NotingClock final : public vesk::Clock {
 public:
  // Time is read from the manual clock, so it moves only when sleep() advances it; a test's result
  // doesn't depend on how fast the machine runs.
  vesk::Instant now() override { return inner_.now(); }
  int64_t wall_millis() override { return inner_.wall_millis(); }
  // Records the request and moves the manual clock by the same amount, so a wait of 10000 ms
  // reaches its deadline without real waiting, and the sum of sleeps equals the virtual time spent
  // in them.
  void sleep(vesk::Duration d) override {
    sleeps.push_back(d);
    inner_.advance(d);
  }
  std::vector<vesk::Duration> sleeps;

 private:
  vesk::ManualClock inner_;
};

// Takes the broker's client descriptor, which is handed over once, so a broker can carry one room.
// Events a test writes before this call are already in the socket when the room first polls.
Room room_over(FakeBroker& broker) {
  auto client = connect_agent(broker);
  EXPECT_TRUE(client) << (client ? "" : client.error().display());
  return Room(std::move(client).value());
}

class RoomTest : public ::testing::Test {
 protected:
  // The hello and the admission go in first because connect_agent() expects to find both waiting;
  // events written by a test body therefore follow them in the stream.
  RoomTest() : scoped_(clock_) {
    broker_.hello();
    broker_.admit();
  }
  void peer_says(uint64_t n) { broker_.from_participant("Ann", chat_route(), cursor(n)); }

  // Declared before scoped_, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the clock outlives its scope.
  NotingClock clock_;
  vesk::ScopedClock scoped_;
  FakeBroker broker_;
};

TEST_F(RoomTest, EventsOfOnePollComeOutOneAtATimeInArrivalOrder) {
  for (uint64_t n = 1; n <= 3; ++n) peer_says(n);
  Room room = room_over(broker_);
  auto first = room.next_event(vesk::Duration(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(cursor_of(*first), 1u);
  EXPECT_EQ(room.queued(), 2u);  // all three came in the one poll
  EXPECT_EQ(cursor_of(*room.next_event(vesk::Duration(0))), 2u);
  EXPECT_EQ(cursor_of(*room.next_event(vesk::Duration(0))), 3u);
  EXPECT_FALSE(room.next_event(vesk::Duration(0)));
  EXPECT_TRUE(clock_.sleeps.empty());  // a zero timeout polls once and never sleeps
}

// Three of five events are taken and handed back while 4 and 5 still wait. Appending them to the
// queue instead would give 4, 5, 1, 2, 3.
TEST_F(RoomTest, PutBackEventsComeOutBeforeQueuedOnes) {
  for (uint64_t n = 1; n <= 5; ++n) peer_says(n);
  Room room = room_over(broker_);
  std::vector<CollabEvent> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(*room.next_event(vesk::Duration(0)));
  ASSERT_EQ(room.queued(), 2u);  // 4 and 5 wait in the queue
  room.put_back_events(std::move(taken));
  std::vector<uint64_t> order;
  while (auto e = room.next_event(vesk::Duration(0))) order.push_back(cursor_of(*e));
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

// With nothing to read, a wait of 12 ms may sleep for example 5, 5 and 2 ms. The cap bounds each
// sleep, and the exact total shows that the last one is shortened to the time left.
TEST_F(RoomTest, WaitingSleepsAtMostFiveMillisecondsBetweenPolls) {
  Room room = room_over(broker_);
  EXPECT_FALSE(room.next_event(vesk::millis(12)));
  ASSERT_FALSE(clock_.sleeps.empty());
  vesk::Duration total{0};
  for (vesk::Duration d : clock_.sleeps) {
    EXPECT_LE(d, vesk::millis(5));
    total += d;
  }
  EXPECT_EQ(total, vesk::millis(12));
}

// The predicate for the waits below. The null check comes first because get() gives null for an
// event of another kind; an answer with sequence 2 is refused too.
bool is_answer_1(const CollabEvent& e) {
  const auto* a = e.get<CatalogueAnswer>();
  return a && a->sequence == 1;
}

// Cursor 1, answer 2 and cursor 3 are passed over before the match, the document goes to the
// handler, and cursor 4 comes after the match. What remains must read as if the wait had taken
// only the document and answer 1.
TEST_F(RoomTest, AWaitAppliesDocumentsAndPutsTheRestBackInOrder) {
  peer_says(1);
  broker_.from_participant("Ann", chat_route(), DocumentData{1, {7}});
  broker_.from_broker(CatalogueAnswer{2, CataloguePage{}});  // a late answer to another request
  peer_says(3);
  broker_.from_broker(CatalogueAnswer{1, CataloguePage{"rev", {}, {}, "", true, false}});
  peer_says(4);
  Room room = room_over(broker_);
  std::vector<Bytes> applied;
  // The handler dereferences the DocumentEvent without a check, so it relies on await_answer()
  // passing it nothing but document events.
  auto answer = vesk_agent::await_answer(room, vesk::millis(10000), is_answer_1, [&](const CollabEvent& e) {
    applied.push_back(e.get<DocumentEvent>()->bytes);
    return vesk::ok();
  });
  ASSERT_TRUE(answer) << answer.error().display();
  ASSERT_TRUE(*answer);
  EXPECT_EQ(std::get<CataloguePage>((*answer)->get<CatalogueAnswer>()->result).revision, "rev");
  EXPECT_EQ(applied, (std::vector<Bytes>{{7}}));
  std::vector<std::string> order;
  while (auto e = room.next_event(vesk::Duration(0))) {
    order.push_back(e->is<CatalogueAnswer>() ? "answer " + std::to_string(e->get<CatalogueAnswer>()->sequence)
                                             : "cursor " + std::to_string(cursor_of(*e)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"cursor 1", "answer 2", "cursor 3", "cursor 4"}));
}

TEST_F(RoomTest, AWaitThatTimesOutStillPutsItsEventsBack) {
  peer_says(1);
  peer_says(2);
  broker_.from_participant("Ann", chat_route(), DocumentData{0, {1}});
  Room room = room_over(broker_);
  // Without a document handler, document events are set aside too.
  auto answer = vesk_agent::await_answer(room, vesk::millis(10000), is_answer_1, nullptr);
  // A timeout is a success holding no answer, so the outer result and the inner optional are
  // checked separately.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  ASSERT_TRUE(room.queued() == 3u);
  EXPECT_EQ(cursor_of(*room.next_event(vesk::Duration(0))), 1u);
  EXPECT_EQ(cursor_of(*room.next_event(vesk::Duration(0))), 2u);
  EXPECT_TRUE(room.next_event(vesk::Duration(0))->is<DocumentEvent>());
}

// The broker closes after the room is connected, so its two frames can still be read before the
// end of the stream. The first wait sets cursor 1 aside and fails in the document handler; the
// second gets past cursors and fails on the queued error event.
TEST_F(RoomTest, AWaitEndsWithAnErrorEventOrAFailedDocumentAndStillPutsBack) {
  peer_says(1);
  broker_.from_participant("Ann", chat_route(), DocumentData{0, {1}});
  Room room = room_over(broker_);
  broker_.close();
  auto failed_doc = vesk_agent::await_answer(room, vesk::millis(10000), is_answer_1, [](const CollabEvent&) {
    return vesk::Status(vesk::Error("load the document snapshot"));
  });
  ASSERT_FALSE(failed_doc);
  EXPECT_EQ(failed_doc.error().display(), "load the document snapshot");
  EXPECT_EQ(room.queued(), 2u);  // cursor 1 put back; the error event still queued
  EXPECT_EQ(cursor_of(*room.next_event(vesk::Duration(0))), 1u);
  auto closed = vesk_agent::await_answer(room, vesk::millis(10000), is_answer_1, nullptr);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "the broker closed the connection");
}

}  // namespace
}  // namespace vesk_collab_test
