// What a document says changed since a mark, and where its objects were made:
// what readers that keep derived state rely on to read only what changed.

#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

using Entry = std::pair<std::string, std::string>;  // object, key ("-" for none)

std::string name_of(const ObjId& o) { return o.is_root() ? "root" : numbered(o.actor.bytes() + "@", o.counter); }

std::set<Entry> touched(const Document& d, const StateMark& mark) {
  auto t = d.touched_since(mark);
  EXPECT_TRUE(t.has_value());
  std::set<Entry> out;
  if (t)
    for (const Touched& e : *t) out.emplace(name_of(e.obj), e.key.value_or("-"));
  return out;
}

TEST(Touched, LocalWritesNameTheirObjectAndKey) {
  Document d = doc_for("a");
  auto block = d.put_object(ROOT, "block", ObjType::Map);
  ASSERT_OK(block);
  auto text = d.put_object(*block, "text", ObjType::Text);
  ASSERT_OK(text);
  d.commit();
  const StateMark mark = d.state_mark();
  EXPECT_TRUE(touched(d, mark).empty());

  ASSERT_OK(d.splice_text(*text, 0, 0, "hi"));
  ASSERT_OK(d.put(*block, "kind", Scalar(std::string("paragraph"))));
  EXPECT_THAT(touched(d, mark),
              ::testing::UnorderedElementsAre(Entry{name_of(*text), "-"}, Entry{name_of(*block), "kind"}));

  // The placement chain leads from the text back to the root.
  auto p = d.placement(*text);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->parent, *block);
  EXPECT_EQ(p->key, "text");
  auto q = d.placement(*block);
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(q->parent.is_root());
  EXPECT_EQ(q->key, "block");
  EXPECT_FALSE(d.placement(ROOT).has_value());
}

TEST(Touched, RollbackNamesWhatItTookBack) {
  Document d = doc_for("a");
  ASSERT_OK(d.put(ROOT, "kept", Scalar(int64_t{1})));
  d.commit();
  const StateMark mark = d.state_mark();
  auto made = d.put_object(ROOT, "made", ObjType::Text);
  ASSERT_OK(made);
  ASSERT_OK(d.splice_text(*made, 0, 0, "gone"));
  const StateMark before_rollback = d.state_mark();
  d.rollback();
  EXPECT_THAT(touched(d, before_rollback), ::testing::Contains(Entry{"root", "made"}));
  EXPECT_THAT(touched(d, mark), ::testing::Contains(Entry{"root", "made"}));
  EXPECT_FALSE(d.placement(*made).has_value());  // the object is gone with its transaction
}

TEST(Touched, RemoteChangesNameWhatTheyChanged) {
  Document a = doc_for("a");
  auto text = a.put_object(ROOT, "t", ObjType::Text);
  ASSERT_OK(text);
  a.commit();
  auto b = Document::load(a.save());
  ASSERT_OK(b);
  b->set_actor(actor("b"));
  const StateMark mark = b->state_mark();
  ASSERT_OK(a.splice_text(*text, 0, 0, "x"));
  a.commit();
  ASSERT_OK(b->load_incremental(a.save_incremental()));
  EXPECT_THAT(touched(*b, mark), ::testing::ElementsAre(Entry{name_of(*text), "-"}));

  // A merge too, with the pending ops taken out and put back around it.
  ASSERT_OK(b->put(ROOT, "mine", Scalar(true)));
  const StateMark before_merge = b->state_mark();
  ASSERT_OK(a.put(ROOT, "theirs", Scalar(true)));
  a.commit();
  ASSERT_OK(b->merge(a));
  auto after = touched(*b, before_merge);
  EXPECT_THAT(after, ::testing::IsSupersetOf({Entry{"root", "theirs"}, Entry{"root", "mine"}}));
}

// The way from the root to a touched entry, as readers that keep derived
// state sort what changed by where it lies.
TEST(Touched, APathLeadsFromTheRootDownToTheTouchedEntryWithinItsDepth) {
  Document d = doc_for("a");
  auto block = d.put_object(ROOT, "block", ObjType::Map);
  ASSERT_OK(block);
  auto items = d.put_object(*block, "items", ObjType::List);
  ASSERT_OK(items);
  auto item = d.insert_object(*items, 0, ObjType::Map);
  ASSERT_OK(item);
  auto text = d.put_object(*item, "text", ObjType::Text);
  ASSERT_OK(text);
  // The path, or none for an object not held; an error fails the test.
  auto path = [&](const ObjId& obj, std::optional<std::string> key, size_t depth) -> std::optional<KeyPath> {
    auto p = d.path_of(Touched{obj, std::move(key)}, depth);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : std::nullopt;
  };
  EXPECT_EQ(path(*text, std::nullopt, 4), (KeyPath{"block", "items", std::nullopt, "text"}));
  EXPECT_EQ(path(*item, "kind", 3), (KeyPath{"block", "items", std::nullopt, "kind"}));
  EXPECT_EQ(path(ROOT, "k", 0), KeyPath{"k"});
  EXPECT_EQ(path(ROOT, std::nullopt, 0), KeyPath{});
  // Deeper than asked: an error, not a path.
  auto deep = d.path_of(Touched{*text, std::nullopt}, 3);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "object nested deeper than 3");

  // Gone with its transaction: no path, and no error.
  d.rollback();
  EXPECT_EQ(path(*text, std::nullopt, 8), std::nullopt);
}

TEST(Touched, AnotherStateMeansReadEverything) {
  Document a = doc_for("a");
  ASSERT_OK(a.put(ROOT, "k", Scalar(int64_t{1})));
  a.commit();
  const StateMark mark = a.state_mark();
  auto loaded = Document::load(a.save());
  ASSERT_OK(loaded);
  EXPECT_FALSE(loaded->touched_since(mark).has_value());
  Document forked = a.fork();
  EXPECT_FALSE(forked.touched_since(mark).has_value());
  Document empty = doc_for("e");
  ASSERT_OK(empty.merge(a));
  EXPECT_FALSE(empty.touched_since(mark).has_value());

  // More than the document keeps: everything.
  for (int i = 0; i < 20000; ++i) ASSERT_OK(a.put(ROOT, numbered("k", i), Scalar(int64_t{i})));
  EXPECT_FALSE(a.touched_since(mark).has_value());
  EXPECT_TRUE(a.touched_since(a.state_mark()).has_value());

  // A mark taken shortly before the document forgets older entries still
  // gets its answer after.
  Document c = doc_for("c");
  for (int i = 0; i < 8190; ++i) ASSERT_OK(c.put(ROOT, numbered("k", i), Scalar(int64_t{i})));
  const StateMark recent = c.state_mark();
  for (int i = 0; i < 10; ++i) ASSERT_OK(c.put(ROOT, numbered("r", i), Scalar(int64_t{i})));
  auto since = c.touched_since(recent);
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ(since->size(), 10u);
}

}  // namespace
}  // namespace crdt::testing

namespace crdt::testing {
namespace {

TEST(LastChanges, AreTheEndOfTheHistoryInItsOrder) {
  Document a = doc_for("a");
  Document b = doc_for("b");
  for (int i = 0; i < 5; ++i) {
    ASSERT_OK(a.put(ROOT, numbered("a", i), Scalar(int64_t{i})));
    a.commit();
    ASSERT_OK(b.put(ROOT, numbered("b", i), Scalar(int64_t{i})));
    b.commit();
    if (i % 2) ASSERT_OK(a.merge(b));  // concurrent branches, merged now and then
  }
  ASSERT_OK(a.merge(b));
  std::vector<ChangeInfo> all = a.changes();
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, all.size(), all.size() + 4}) {
    std::vector<ChangeInfo> tail = a.last_changes(n);
    ASSERT_EQ(tail.size(), std::min(n, all.size()));
    for (size_t k = 0; k < tail.size(); ++k) EXPECT_EQ(tail[k].hash, all[all.size() - tail.size() + k].hash);
  }
}

}  // namespace
}  // namespace crdt::testing
