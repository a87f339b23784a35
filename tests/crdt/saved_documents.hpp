#pragma once
// Small documents made through the engine's public calls only, the same on
// every version of the engine: the fixtures in saved_before.inc are their
// saves by the engine of before deflate's effort moved (level 9 then, level
// 6 now), and saved_test.cpp makes them again to compare.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/crdt/document.hpp"

namespace crdt::testing::saved {

inline void check(bool ok) {
  if (!ok) std::abort();  // a script that no longer runs is a broken fixture
}

inline ObjId object_at(const Document& d, const ObjId& map, const std::string& key) {
  auto v = d.get(map, key);
  check(v && *v && (**v).object());
  return *(**v).object();
}

// Typing in words, with deletes, by two people at once; marks; messages,
// with and without text; characters outside ASCII. Deflated.
inline Document text() {
  Document a;
  a.set_actor(ActorId("alice"));
  auto t = a.put_object(ROOT, "text", ObjType::Text);
  check(t.has_value());
  a.commit(CommitOptions{std::string("start"), 1'000});
  const char* words[] = {"The ",   "engine ", "keeps ", "every ", "change ", "of ",    "a ",      "shared ",
                         "text, ", "café ",   "and ",   "✓ ",     "marks; ", "its ",   "saves ",  "load ",
                         "back ",  "the ",    "same ",  "heads ", "on ",     "every ", "replica."};
  int64_t time = 2'000;
  for (const char* w : words) {
    check(a.splice_text(*t, a.length(*t).value(), 0, w).has_value());
    a.commit(CommitOptions{std::nullopt, time += 250});
  }
  check(a.splice_text(*t, 4, 7, "").has_value());  // "engine " goes
  a.commit(CommitOptions{std::string(), time += 250});
  Document b = a.fork();
  b.set_actor(ActorId("bob"));
  check(b.splice_text(*t, 0, 0, "Bob: ").has_value());
  b.commit(CommitOptions{std::string("bob's turn"), time += 100});
  check(a.splice_text(*t, 0, 4, "Alice says ").has_value());
  a.commit(CommitOptions{std::nullopt, time += 100});
  check(a.mark(*t, 0, 5, "bold", true, ExpandMark::After).has_value());
  a.commit(CommitOptions{std::nullopt, time += 100});
  check(b.mark(*t, 2, 9, "link", std::string("https://example.com/é"), ExpandMark::None).has_value());
  check(b.splice_text(*t, 8, 3, "🙂").has_value());
  b.commit(CommitOptions{std::string("a link"), time += 100});
  check(a.merge(b).has_value());
  check(b.merge(a).has_value());
  check(a.unmark(*t, 1, 3, "bold", ExpandMark::Both).has_value());
  a.commit(CommitOptions{std::nullopt, time += 100});
  check(b.splice_text(*t, b.length(*t).value(), 0, " Bye.").has_value());
  b.commit(CommitOptions{std::nullopt, time += 100});
  check(a.merge(b).has_value());
  return a;
}

// Every kind of value, nested maps and lists, a counter incremented on two
// replicas, a key written on both (a conflict), deletes. Deflated.
inline Document maps() {
  Document c;
  c.set_actor(ActorId("carol"));
  check(c.put(ROOT, "null", std::monostate{}).has_value());
  check(c.put(ROOT, "yes", true).has_value());
  check(c.put(ROOT, "no", false).has_value());
  check(c.put(ROOT, "int", int64_t{-5}).has_value());
  check(c.put(ROOT, "uint", uint64_t{7}).has_value());
  check(c.put(ROOT, "float", 2.5).has_value());
  check(c.put(ROOT, "str", std::string("a string")).has_value());
  check(c.put(ROOT, "bytes", ByteString{std::string("\x00\x01\xff", 3)}).has_value());
  check(c.put(ROOT, "when", Timestamp{1'700'000'000'000}).has_value());
  check(c.put(ROOT, "count", Counter{10}).has_value());
  auto m = c.put_object(ROOT, "map", ObjType::Map);
  check(m.has_value());
  check(c.put(*m, "title", std::string("first")).has_value());
  auto l = c.put_object(*m, "list", ObjType::List);
  check(l.has_value());
  for (int64_t i = 0; i < 6; ++i) check(c.insert(*l, static_cast<uint64_t>(i), i * i).has_value());
  c.commit(CommitOptions{std::string("values"), 10'000});
  Document d = c.fork();
  d.set_actor(ActorId("dave"));
  check(c.increment(ROOT, "count", 3).has_value());
  check(c.put(*m, "title", std::string("carol's")).has_value());
  check(c.set_at(*l, 2, std::string("two")).has_value());
  check(c.delete_at(*l, 4).has_value());
  c.commit(CommitOptions{std::nullopt, 11'000});
  check(d.increment(ROOT, "count", -1).has_value());
  check(d.put(*m, "title", std::string("dave's")).has_value());
  auto entry = d.insert_object(*l, 1, ObjType::Map);
  check(entry.has_value());
  check(d.put(*entry, "inside", uint64_t{1}).has_value());
  check(d.delete_key(ROOT, "no").has_value());
  d.commit(CommitOptions{std::string(""), 11'500});
  check(c.merge(d).has_value());
  const Scalar two[] = {std::string("x"), 3.25};
  check(c.splice(*l, 0, 1, two).has_value());
  c.commit(CommitOptions{std::nullopt, 12'000});
  return c;
}

// One change of one value: a chunk too small to deflate.
inline Document tiny() {
  Document e;
  e.set_actor(ActorId("erin"));
  check(e.put(ROOT, "k", std::string("v")).has_value());
  e.commit(CommitOptions{std::nullopt, 5});
  return e;
}

// A document saved, then changed: its save, and the changes since as an
// incremental chunk (small: not deflated).
inline std::pair<Bytes, Bytes> incremental() {
  Document f;
  f.set_actor(ActorId("frank"));
  auto t = f.put_object(ROOT, "notes", ObjType::Text);
  check(t.has_value());
  check(f.splice_text(*t, 0, 0, "first line\n").has_value());
  f.commit(CommitOptions{std::nullopt, 100});
  Bytes base = f.save();
  check(f.splice_text(*t, 11, 0, "second").has_value());
  f.commit(CommitOptions{std::nullopt, 200});
  check(f.splice_text(*t, 0, 5, "1st").has_value());
  f.commit(CommitOptions{std::string("edit"), 300});
  return {std::move(base), f.save_incremental()};
}

}  // namespace crdt::testing::saved
