// Maps, values, transactions and change records of one document.

#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {

// Declared ahead because the two functions call each other: an object prints its values, and a
// value that is an object prints its contents.
std::string dump_value(const Document& d, const Value& v, int depth);

// Writes an object and what lies below it as text, so that two documents can be compared with one
// string. An id the document can't resolve gives "?". The depth is only passed along and doesn't
// change the output.
std::string dump_obj(const Document& d, const ObjId& obj, int depth) {
  std::ostringstream out;
  auto type = d.object_type(obj);
  if (!type) return "?";
  switch (*type) {
    case ObjType::Map: {
      out << "{";
      auto keys = *d.keys(obj);
      for (const auto& k : keys) {
        out << k << ":";
        // Takes all values of the key, not just the winner, so documents that differ only in a
        // conflict, or in the order of its values, dump differently.
        auto all = *d.get_all(obj, k);
        out << "[";
        for (const auto& v : all) out << dump_value(d, v, depth + 1) << ",";
        out << "]";
      }
      out << "}";
      break;
    }
    case ObjType::List: {
      out << "[";
      auto items = *d.list_items(obj);
      for (const auto& v : items) out << dump_value(d, v, depth + 1) << ",";
      out << "]";
      break;
    }
    case ObjType::Text: {
      out << "'" << *d.text(obj) << "'";
      // A mark shows its name, its range and the index of its value's type, not the value, so
      // equal dumps don't prove equal mark values.
      auto marks = *d.marks(obj);
      for (const auto& m : marks) {
        out << "<" << m.name << " " << m.start << "-" << m.end << " " << m.value.index() << ">";
      }
      break;
    }
  }
  return out.str();
}

// Objects are handed back to dump_obj(); what remains is a scalar, so dereferencing scalar() is
// sound after that check. The type index goes in front because a signed 1, an unsigned 1 and a
// counter of 1 would otherwise print the same.
std::string dump_value(const Document& d, const Value& v, int depth) {
  if (const ObjId* o = v.object()) return dump_obj(d, *o, depth);
  const Scalar& s = *v.scalar();
  std::ostringstream out;
  out << "#" << s.index() << "=";
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Null, counter, timestamp and byte string need branches of their own, since what is
        // printed is a word or their inner field; the other types go to the stream as they are.
        if constexpr (std::is_same_v<T, std::monostate>) out << "null";
        else if constexpr (std::is_same_v<T, Counter>) out << x.value;
        else if constexpr (std::is_same_v<T, Timestamp>) out << x.millis;
        else if constexpr (std::is_same_v<T, ByteString>) out << x.bytes;
        else out << x;
      },
      s);
  return out.str();
}

std::string dump(const Document& d) { return dump_obj(d, ROOT, 0); }

namespace {

TEST(Maps, PutGetAndKindsOfEveryScalar) {
  Document d = doc_for("alice");
  struct Case {
    std::string key;
    Scalar value;
    ValueKind kind;
  };
  // Some values sit at the edge of their type: 2^63 doesn't fit a signed integer, the string holds
  // a two-byte character, and the byte string has a NUL and a byte that isn't UTF-8. Its length of
  // 2 is given because a plain literal would end at the NUL.
  std::vector<Case> cases = {
      {"null", std::monostate{}, ValueKind::Null},
      {"bool", true, ValueKind::Bool},
      {"int", int64_t{-42}, ValueKind::Int},
      {"uint", uint64_t{1} << 63, ValueKind::Uint},
      {"float", 2.5, ValueKind::Float},
      {"counter", Counter{7}, ValueKind::Counter},
      {"time", Timestamp{1700000000000}, ValueKind::Timestamp},
      {"str", std::string("h\xc3\xa9llo"), ValueKind::Str},
      {"bytes", ByteString{std::string("\0\xff", 2)}, ValueKind::Bytes},
  };
  for (const auto& c : cases) ASSERT_OK(d.put(ROOT, c.key, c.value));
  auto m = d.put_object(ROOT, "map", ObjType::Map);
  auto l = d.put_object(ROOT, "list", ObjType::List);
  auto t = d.put_object(ROOT, "text", ObjType::Text);
  ASSERT_TRUE(m && l && t);
  for (const auto& c : cases) {
    auto v = d.get(ROOT, c.key);
    // Two layers are checked: whether the read worked, and whether the key has a value. A missing
    // key is a success without one.
    ASSERT_TRUE(v && v->has_value()) << c.key;
    EXPECT_EQ(kind_of(**v), c.kind) << c.key;
    EXPECT_EQ(*(**v).scalar(), c.value) << c.key;
  }
  EXPECT_EQ(kind_of(**d.get(ROOT, "map")), ValueKind::Map);
  EXPECT_EQ(kind_of(**d.get(ROOT, "list")), ValueKind::List);
  EXPECT_EQ(kind_of(**d.get(ROOT, "text")), ValueKind::Text);
  // object_of() gives the id only when the type matches; asking for a map where there is a text
  // gives null.
  EXPECT_EQ(*(**d.get(ROOT, "text")).object_of(ObjType::Text), *t);
  EXPECT_EQ((**d.get(ROOT, "text")).object_of(ObjType::Map), nullptr);
  EXPECT_EQ(*d.object_type(*l), ObjType::List);
  // Keys in byte order, capitals first.
  EXPECT_THAT(*d.keys(ROOT), ::testing::ElementsAre("bool", "bytes", "counter", "float", "int", "list", "map", "null",
                                                    "str", "text", "time", "uint"));
  // Nine scalars plus the map, the list and the text; the length of a map is its number of keys.
  EXPECT_EQ(*d.length(ROOT), 12u);
}

TEST(Maps, DeleteAndOverwrite) {
  Document d = doc_for("a");
  ASSERT_OK(d.put(ROOT, "k", int64_t{1}));
  ASSERT_OK(d.put(ROOT, "k", int64_t{2}));
  EXPECT_EQ((**d.get(ROOT, "k")).int64(), 2);
  // The second put was made by a document that had seen the first, so it replaces it and leaves no
  // conflict.
  EXPECT_EQ(d.get_all(ROOT, "k")->size(), 1u);
  ASSERT_OK(d.delete_key(ROOT, "k"));
  EXPECT_FALSE(d.get(ROOT, "k")->has_value());
  EXPECT_TRUE(d.keys(ROOT)->empty());
  EXPECT_OK(d.delete_key(ROOT, "never"));
  // Two puts and one delete. Deleting a key that isn't there succeeds but records no operation.
  EXPECT_EQ(d.pending_ops(), 3u);
}

// The empty key is a key like any other, also when it comes without bytes,
// and it sorts first; it survives a save and load.
TEST(Maps, TheEmptyKeyIsAKey) {
  Document d = doc_for("a");
  // A default string_view has a null data pointer and length 0, unlike "", which points at a
  // terminator. Both must name the same key, so the test writes with one and reads with the other.
  ASSERT_OK(d.put(ROOT, std::string_view(), int64_t{1}));
  ASSERT_OK(d.put(ROOT, "b", int64_t{2}));
  EXPECT_EQ((**d.get(ROOT, "")).int64(), 1);
  EXPECT_EQ(*d.keys(ROOT), (std::vector<std::string>{"", "b"}));
  d.commit();
  auto loaded = Document::load(d.save());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((**loaded->get(ROOT, std::string_view())).int64(), 1);
  ASSERT_OK(loaded->delete_key(ROOT, ""));
  EXPECT_EQ(*loaded->keys(ROOT), (std::vector<std::string>{"b"}));
}

TEST(Maps, CountersAddUp) {
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "c", Counter{10}));
  a.commit();
  Document b = a.fork();
  // The fork gets its own actor before it writes, so that its operations can't carry the same ids
  // as those of the original.
  b.set_actor(actor("b"));
  ASSERT_OK(a.increment(ROOT, "c", 5));
  ASSERT_OK(b.increment(ROOT, "c", -3));
  a.commit();
  b.commit();
  ASSERT_OK(a.merge(b));
  // 10 + 5 - 3 = 12: concurrent increments are added together, where two concurrent puts would
  // leave a winner and a conflict. Incrementing needs an existing counter, so a missing key and a
  // plain integer both fail.
  EXPECT_EQ(std::get<Counter>(*(**a.get(ROOT, "c")).scalar()).value, 12);
  EXPECT_FALSE(a.increment(ROOT, "missing", 1));
  ASSERT_OK(a.put(ROOT, "n", int64_t{1}));
  EXPECT_FALSE(a.increment(ROOT, "n", 1));
}

TEST(Maps, ConflictsListWinnerFirstOnEveryReplica) {
  Document a = doc_for("aaa");
  Document b = doc_for("bbb");
  ASSERT_OK(a.put(ROOT, "k", std::string("from a")));
  ASSERT_OK(b.put(ROOT, "k", std::string("from b")));
  a.commit();
  b.commit();
  // Taken before the merge, so b receives only what a had written itself, and the two replicas
  // reach the same order from opposite directions.
  Document a2 = a.fork();
  ASSERT_OK(a.merge(b));
  ASSERT_OK(b.merge(a2));
  auto va = *a.get_all(ROOT, "k");
  auto vb = *b.get_all(ROOT, "k");
  ASSERT_EQ(va.size(), 2u);
  ASSERT_EQ(vb.size(), 2u);
  // Same counter: the greater actor wins.
  EXPECT_EQ(*va[0].str(), "from b");
  EXPECT_EQ(*vb[0].str(), "from b");
  EXPECT_EQ(*va[1].str(), "from a");
  EXPECT_EQ(*(**a.get(ROOT, "k")).str(), "from b");
  // A later put replaces both.
  ASSERT_OK(a.put(ROOT, "k", int64_t{3}));
  EXPECT_EQ(a.get_all(ROOT, "k")->size(), 1u);
  // A concurrent delete leaves the concurrent put standing.
  a.commit();
  Document c = a.fork();
  c.set_actor(actor("ccc"));
  // A delete removes only the values its author had seen. c's put is unknown to a at this point,
  // so after the merge 4 is the value that remains.
  ASSERT_OK(a.delete_key(ROOT, "k"));
  ASSERT_OK(c.put(ROOT, "k", int64_t{4}));
  a.commit();
  c.commit();
  ASSERT_OK(a.merge(c));
  EXPECT_EQ((**a.get(ROOT, "k")).int64(), 4);
}

TEST(Maps, ErrorsAreValues) {
  Document d = doc_for("a");
  auto l = *d.put_object(ROOT, "l", ObjType::List);
  EXPECT_FALSE(d.put(l, "x", int64_t{1}));
  EXPECT_FALSE(d.get(l, "x"));
  EXPECT_FALSE(d.get_at(ROOT, 0));
  // An id that was never created in this document; reads through it must fail, not look like an
  // empty object.
  ObjId bogus{99, actor("nobody")};
  EXPECT_FALSE(d.get(bogus, "x"));
  EXPECT_FALSE(d.length(bogus));
  EXPECT_FALSE(d.put(ROOT, "s", std::string("\xff")));
  EXPECT_FALSE(d.splice_text(l, 0, 0, "x"));
  // The list is empty, so 0 is the only position for an insert.
  EXPECT_FALSE(d.insert(l, 5, int64_t{1}));
}

TEST(Transactions, ReadYourWritesCommitAndRollback) {
  Document d = doc_for("a");
  EXPECT_EQ(d.pending_ops(), 0u);
  EXPECT_FALSE(d.commit().has_value());
  ASSERT_OK(d.put(ROOT, "a", int64_t{1}));
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(d.splice_text(t, 0, 0, "hello"));
  // One put, one object creation and one operation for each of the five characters of "hello".
  EXPECT_EQ(d.pending_ops(), 7u);
  EXPECT_EQ(text_of(d, t), "hello");
  auto h = d.commit(CommitOptions{"first", 1234});
  ASSERT_TRUE(h);
  EXPECT_EQ(d.pending_ops(), 0u);
  ASSERT_OK(d.put(ROOT, "a", int64_t{2}));
  ASSERT_OK(d.splice_text(t, 5, 0, " world"));
  ASSERT_OK(d.put(ROOT, "b", true));
  EXPECT_EQ(text_of(d, t), "hello world");
  // One overwrite, six characters and one new key are undone. Only operations since the last
  // commit count, so the committed "hello" and the value 1 come back, and the heads stay at the
  // first change.
  EXPECT_EQ(d.rollback(), 8u);
  EXPECT_EQ(d.pending_ops(), 0u);
  EXPECT_EQ((**d.get(ROOT, "a")).int64(), 1);
  EXPECT_FALSE(d.get(ROOT, "b")->has_value());
  EXPECT_EQ(text_of(d, t), "hello");
  EXPECT_EQ(d.heads(), std::vector<ChangeHash>{*h});
  // The next change carries on from the committed state.
  ASSERT_OK(d.splice_text(t, 0, 1, "J"));
  auto h2 = d.commit();
  ASSERT_TRUE(h2);
  auto info = d.change_by_hash(*h2);
  ASSERT_TRUE(info);
  // The change that was rolled back used up no sequence number and left no dependency: the next
  // commit is number 2 and builds directly on the first.
  EXPECT_EQ(info->seq, 2u);
  EXPECT_EQ(info->deps, std::vector<ChangeHash>{*h});
  EXPECT_EQ(text_of(d, t), "Jello");
}

TEST(Changes, RecordsAndHashes) {
  Document d = doc_for("alice");
  ASSERT_OK(d.put(ROOT, "x", int64_t{1}));
  auto h1 = *d.commit(CommitOptions{"one", 1000});
  ASSERT_OK(d.put(ROOT, "y", int64_t{2}));
  ASSERT_OK(d.put(ROOT, "z", int64_t{3}));
  auto h2 = *d.commit();
  auto list = d.changes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].hash, h1);
  EXPECT_EQ(list[0].actor, actor("alice"));
  EXPECT_EQ(list[0].seq, 1u);
  // Operations are numbered from 1 across changes: the first change holds one, so the second
  // starts at 2 and covers 2 and 3.
  EXPECT_EQ(list[0].start_op, 1u);
  EXPECT_EQ(list[0].time_millis, 1000);
  EXPECT_EQ(list[0].message, "one");
  EXPECT_TRUE(list[0].deps.empty());
  EXPECT_EQ(list[0].op_count, 1u);
  EXPECT_EQ(list[1].hash, h2);
  EXPECT_EQ(list[1].start_op, 2u);
  EXPECT_EQ(list[1].op_count, 2u);
  EXPECT_FALSE(list[1].message.has_value());
  EXPECT_EQ(list[1].deps, std::vector<ChangeHash>{h1});
  EXPECT_EQ(h1.to_hex().size(), 64u);
  EXPECT_EQ(ChangeHash::from_hex(h1.to_hex()), h1);
  EXPECT_FALSE(ChangeHash::from_hex("12"));
  EXPECT_FALSE(d.change_by_hash(ChangeHash{}).has_value());
  // Same content, same hash: a hash depends only on the change.
  Document e = doc_for("alice");
  // Time and message are fixed because they are part of what is hashed. The document after this
  // one differs only in its message, and that alone must give another hash.
  ASSERT_OK(e.put(ROOT, "x", int64_t{1}));
  EXPECT_EQ(*e.commit(CommitOptions{"one", 1000}), h1);
  Document f = doc_for("alice");
  ASSERT_OK(f.put(ROOT, "x", int64_t{1}));
  EXPECT_NE(*f.commit(CommitOptions{"two", 1000}), h1);
}

TEST(Actors, AnyBytesAndHex) {
  // The length is given because the first byte is a NUL, which would end the string at once. Actor
  // ids are bytes, not text, so 0xfe is allowed as well.
  std::string raw("\x00\x01\xfe", 3);
  ActorId a = ActorId::from_bytes(Bytes{0, 1, 0xfe});
  EXPECT_EQ(a.bytes(), raw);
  EXPECT_EQ(a.to_hex_string(), "0001fe");
  // Hex is read in either case but written in lower case.
  EXPECT_EQ(ActorId::from_hex("0001FE"), a);
  EXPECT_FALSE(ActorId::from_hex("0g"));
  EXPECT_EQ(a.to_bytes(), (Bytes{0, 1, 0xfe}));
  // The empty actor writes too.
  Document d;
  EXPECT_EQ(d.actor().bytes(), "");
  ASSERT_OK(d.put(ROOT, "k", int64_t{1}));
  ASSERT_TRUE(d.commit());
  EXPECT_EQ(d.changes()[0].actor.bytes(), "");
  auto loaded = Document::load(d.save());
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->changes()[0].actor.bytes(), "");
}

// Changing the actor while operations are pending moves them to the new actor, so the commit holds
// one change by "second" with the earlier text in it.
TEST(Actors, SetActorWithPendingOpsMovesThem) {
  Document d = doc_for("first");
  auto t = *d.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(d.splice_text(t, 0, 0, "ab"));
  d.set_actor(actor("second"));
  // t was handed out under the first actor and is still accepted after the switch.
  ASSERT_OK(d.splice_text(t, 2, 0, "c"));
  auto h = d.commit();
  ASSERT_TRUE(h);
  // An object id contains the actor that made it, so the id is read again here; it now names the
  // second actor.
  auto t2 = get_obj(d, ROOT, "t");
  EXPECT_EQ(t2.actor, actor("second"));
  EXPECT_EQ(text_of(d, t2), "abc");
  EXPECT_EQ(d.change_by_hash(*h)->actor, actor("second"));
  auto re = Document::load(d.save());
  ASSERT_OK(re);
  // Comparing dumps after a load shows that the moved operations were saved in a consistent form,
  // not just patched in memory.
  EXPECT_EQ(dump(*re), dump(d));
}

}  // namespace
}  // namespace crdt::testing
