// Rollback takes back exactly what the open transaction did: a document that
// rolls back (and takes remote changes while a transaction is open) reads and
// goes on exactly like one that never had those pending ops.

#include <random>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

struct Objs {
  ObjId map, list, text;
};

Scalar scalar(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return std::monostate{};
    case 1: return static_cast<int64_t>(rng() % 100);
    case 2: return std::string("s") + static_cast<char>('a' + rng() % 26);
    case 3: return ByteString{std::string(1, static_cast<char>(rng()))};
    case 4: return 0.5 * static_cast<double>(rng() % 9);
    default: return static_cast<bool>(rng() % 2);
  }
}

// One random edit of every kind the engine offers, including edits of an
// object made earlier in the same transaction.
void edit(Document& d, const Objs& o, std::mt19937& rng) {
  const std::string key = numbered("k", rng() % 4);
  const uint64_t tlen = *d.length(o.text), llen = *d.length(o.list);
  switch (rng() % 14) {
    case 0: EXPECT_OK(d.put(rng() % 2 ? ROOT : o.map, key, scalar(rng))); break;
    case 1: EXPECT_OK(d.delete_key(o.map, key)); break;
    case 2: {
      auto v = *d.get(o.map, "n");
      if (v && kind_of(*v) == ValueKind::Counter)
        EXPECT_OK(d.increment(o.map, "n", static_cast<int64_t>(rng() % 5) + 1));
      else EXPECT_OK(d.put(o.map, "n", Counter{static_cast<int64_t>(rng() % 10)}));
      break;
    }
    case 3: {
      auto v = *d.get(o.map, "sub");
      if (v && kind_of(*v) == ValueKind::List) {
        ObjId sub = *v->object();
        EXPECT_OK(d.insert(sub, rng() % (*d.length(sub) + 1), scalar(rng)));
      } else {
        EXPECT_TRUE(d.put_object(o.map, "sub", rng() % 3 ? ObjType::List : ObjType::Map).has_value());
      }
      break;
    }
    case 4: EXPECT_OK(d.insert(o.list, rng() % (llen + 1), scalar(rng))); break;
    case 5:
      if (llen) EXPECT_OK(d.delete_at(o.list, rng() % llen));
      break;
    case 6:
      if (llen) EXPECT_OK(d.set_at(o.list, rng() % llen, scalar(rng)));
      break;
    case 7: EXPECT_TRUE(d.insert_object(o.list, rng() % (llen + 1), ObjType::Text).has_value()); break;
    case 8:
    case 9: {
      // Typing: mostly at the end, so runs grow (also runs already committed).
      static const char* words[] = {"a", "bc", "\xc3\xa9", "xyz", "\xf0\x9f\x98\x80", " "};
      uint64_t at = rng() % 3 ? tlen : rng() % (tlen + 1);
      EXPECT_OK(d.splice_text(o.text, at, 0, words[rng() % 6]));
      break;
    }
    case 10:
    case 11:
      if (tlen) {
        uint64_t at = rng() % tlen;
        EXPECT_OK(d.splice_text(o.text, at, 1 + rng() % 4, rng() % 4 ? "" : "Q"));
      }
      break;
    default:
      if (tlen > 1) {
        uint64_t a = rng() % tlen, b = rng() % tlen;
        if (a > b) std::swap(a, b);
        auto expand = static_cast<ExpandMark>(rng() % 4);
        if (rng() % 4 == 0) EXPECT_OK(d.unmark(o.text, a, b + 1, "bold", expand));
        else EXPECT_OK(d.mark(o.text, a, b + 1, rng() % 2 ? "bold" : "link", scalar(rng), expand));
      }
      break;
  }
}

// Everything a replica reads: the tree, and every object's length.
std::string reads(const Document& d, const Objs& o) {
  std::string out = dump(d);
  for (const ObjId* x : {&ROOT, &o.map, &o.list, &o.text}) out += numbered(" ", *d.length(*x));
  auto v = *d.get(o.map, "sub");
  if (v && v->object()) out += numbered(" sub ", *d.length(*v->object()));
  return out;
}

void transaction(Document& d, const Objs& o, uint32_t seed, int edits) {
  std::mt19937 rng(seed);
  for (int e = 0; e < edits; ++e) edit(d, o, rng);
}

Objs start(Document& d) {
  Objs o;
  o.map = *d.put_object(ROOT, "m", ObjType::Map);
  o.list = *d.put_object(ROOT, "l", ObjType::List);
  o.text = *d.put_object(ROOT, "t", ObjType::Text);
  EXPECT_OK(d.splice_text(o.text, 0, 0, "some text to edit"));
  d.commit();
  return o;
}

// `subject` rolls back about half of its transactions; `mirror` holds the same
// history and never has pending ops; `peer` edits concurrently and its changes
// reach both, sometimes while the subject's transaction is open.
void run(uint32_t seed) {
  std::mt19937 rng(seed);
  Document subject = doc_for("subject");
  Objs o = start(subject);
  Document mirror = subject.fork();
  Document peer = subject.fork();
  peer.set_actor(actor("peer"));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    if (rng() % 3 == 0) {
      transaction(peer, o, static_cast<uint32_t>(rng()), 1 + static_cast<int>(rng() % 4));
      peer.commit();
    }
    const uint32_t txn = static_cast<uint32_t>(rng());
    const int edits = 1 + static_cast<int>(rng() % 6);
    transaction(subject, o, txn, edits);
    if (subject.pending_ops() == 0) continue;  // edits that change nothing
    // Remote changes arriving while the transaction is open, or a new actor.
    const uint32_t midway = rng() % 5;
    if (midway == 0) {
      ASSERT_OK(subject.merge(peer));
      ASSERT_OK(mirror.merge(peer));
    } else if (midway == 1) {
      Bytes chunk = peer.save();
      ASSERT_OK(subject.load_incremental(chunk));
      ASSERT_OK(mirror.load_incremental(chunk));
    } else if (midway == 2 && round % 7 == 0) {
      subject.set_actor(actor(numbered("subject-", static_cast<uint64_t>(round))));
      mirror.set_actor(subject.actor());
    }
    const bool keep = rng() % 2;
    if (keep) {
      auto h = subject.commit();
      ASSERT_TRUE(h);
      if (midway > 1) {
        // Nothing came in meanwhile: the same edits on the mirror make the
        // very same change, so every choice the ops made agrees.
        transaction(mirror, o, txn, edits);
        EXPECT_EQ(mirror.commit(), h);
      } else {
        ASSERT_OK(mirror.merge(subject));
      }
    } else {
      const size_t pending = subject.pending_ops();
      EXPECT_EQ(subject.rollback(), pending);
      EXPECT_EQ(subject.pending_ops(), 0u);
    }
    ASSERT_EQ(reads(subject, o), reads(mirror, o));
    ASSERT_EQ(subject.heads(), mirror.heads());
  }
  auto fresh = Document::load(subject.save());
  ASSERT_OK(fresh);
  EXPECT_EQ(reads(*fresh, o), reads(subject, o));
}

TEST(Rollback, UndoMatchesADocumentThatNeverHadThePendingOps) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    run(seed);
  }
}

TEST(Rollback, TypingIntoACommittedRunAndDeletingItThenRollingBack) {
  Document d = doc_for("a");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(d.splice_text(t, 0, 0, "hello"));
  d.commit();
  // Pending: the committed run grows, parts of it go, a mark, an object.
  ASSERT_OK(d.splice_text(t, 5, 0, " world"));
  ASSERT_OK(d.splice_text(t, 11, 0, "!"));
  ASSERT_OK(d.splice_text(t, 1, 2, ""));
  ASSERT_OK(d.mark(t, 0, 3, "b", true, ExpandMark::After));
  auto l = *d.put_object(ROOT, "l", ObjType::List);
  ASSERT_OK(d.insert(l, 0, int64_t{1}));
  EXPECT_EQ(text_of(d, t), "hlo world!");
  EXPECT_EQ(d.rollback(), 12u);
  EXPECT_EQ(text_of(d, t), "hello");
  EXPECT_TRUE(d.marks(t)->empty());
  EXPECT_FALSE(d.get(ROOT, "l")->has_value());
  EXPECT_FALSE(d.length(l));
  // Typing on goes on as in a document loaded from the history alone.
  auto fresh = Document::load(d.save());
  ASSERT_OK(fresh);
  fresh->set_actor(actor("a"));
  for (Document* x : {&d, &*fresh}) {
    ASSERT_OK(x->splice_text(t, 5, 0, "!"));
    ASSERT_OK(x->splice_text(t, 6, 0, "?"));
    ASSERT_OK(x->splice_text(t, 0, 1, ""));
  }
  EXPECT_EQ(d.commit(), fresh->commit());
  EXPECT_EQ(text_of(d, t), "ello!?");
  EXPECT_EQ(dump(d), dump(*fresh));
}

// Empty lists and texts share one empty sequence and get their own with
// their first element: a rollback takes those made in the transaction back,
// whatever order they were made in (a new list first, then older ones), and
// a fork's empty sequences are never written by the other's edits.
TEST(Rollback, SequencesFirstWrittenInTheTransactionAreEmptyAgain) {
  Document d = doc_for("a");
  auto older = *d.put_object(ROOT, "older", ObjType::List);
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  auto last = *d.put_object(ROOT, "last", ObjType::List);
  d.commit();
  Document other = d.fork();
  const std::string empty = dump(d);

  auto fresh = *d.put_object(ROOT, "fresh", ObjType::List);
  ASSERT_OK(d.insert(fresh, 0, int64_t{1}));
  ASSERT_OK(d.insert(older, 0, int64_t{2}));
  ASSERT_OK(d.splice_text(t, 0, 0, "hi"));
  ASSERT_OK(d.mark(t, 0, 2, "b", true, ExpandMark::After));
  ASSERT_OK(d.insert(last, 0, int64_t{3}));
  EXPECT_EQ(*other.length(older), 0u);
  EXPECT_EQ(text_of(other, t), "");
  d.rollback();
  EXPECT_EQ(dump(d), empty);
  EXPECT_TRUE(d.marks(t)->empty());
  EXPECT_FALSE(d.length(fresh));

  // Written again, in another order, it goes on as the fork does.
  for (Document* x : {&d, &other}) {
    ASSERT_OK(x->insert(last, 0, int64_t{4}));
    ASSERT_OK(x->splice_text(t, 0, 0, "ok"));
    ASSERT_OK(x->insert(older, 0, int64_t{5}));
  }
  EXPECT_EQ(d.commit(), other.commit());
  EXPECT_EQ(dump(d), dump(other));
  auto loaded = Document::load(d.save());
  ASSERT_OK(loaded);
  EXPECT_EQ(dump(*loaded), dump(d));
}

}  // namespace
}  // namespace crdt::testing
