// The readers of many objects at once read each object as the reader of one
// does: entries_of as entries() of each map, texts as text() of each text,
// and the borrowed reads of a DocView likewise (entries_kept as
// entries_unordered), the objects they hand out being those the ids name,
// for small maps and large ones, after deletes, overwrites and rollbacks,
// and in copies made by fork and load. A view fails once its document
// changed, whatever changed it.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/crdt/test_util.hpp"

namespace crdt::testing {
namespace {

struct BatchCase {
  const char* name;
  uint64_t maps;     // child maps, each with a text
  uint64_t keys;     // keys per child map (32 or more: kept by hash)
  bool deletes;      // some keys deleted and some overwritten, committed
  bool rolled_back;  // more edits pending, then rolled back
  bool pending;      // edits left pending when read
};

// What a borrowed value holds, as the scalar an owning read gives.
Scalar scalar_of(const ValueView& v) {
  switch (v.kind) {
    case ValueKind::Bool: return *v.boolean();
    case ValueKind::Int: return *v.int64();
    case ValueKind::Uint: return *v.uint64();
    case ValueKind::Float: return *v.float64();
    case ValueKind::Counter: return Counter{static_cast<int64_t>(v.bits)};
    case ValueKind::Timestamp: return Timestamp{static_cast<int64_t>(v.bits)};
    case ValueKind::Str: return std::string(*v.str());
    case ValueKind::Bytes: return ByteString{std::string(*v.byte_str())};
    default: return std::monostate{};
  }
}

// A borrowed value against an owned one: the same kind, and the same
// scalar or the object the owned one's id names.
void expect_same_value(const DocView& view, const ValueView& got, const Value& want, std::string_view where) {
  ASSERT_EQ(got.kind, kind_of(want)) << where;
  if (const ObjId* id = want.object()) {
    auto ref = view.ref(*id);
    ASSERT_OK(ref);
    EXPECT_EQ(got.obj, *ref) << where;
    return;
  }
  EXPECT_TRUE(scalar_of(got) == *want.scalar()) << where;
}

void expect_views_alike(const Document& d, const std::vector<ObjId>& maps, const std::vector<ObjId>& texts) {
  const DocView view(d);
  std::vector<ObjRef> map_refs, text_refs;
  for (const ObjId& m : maps) {
    auto r = view.ref(m);
    ASSERT_OK(r);
    map_refs.push_back(*r);
  }
  for (const ObjId& t : texts) {
    auto r = view.ref(t);
    ASSERT_OK(r);
    text_refs.push_back(*r);
  }
  // Appended after what `out` holds.
  std::vector<EntryView> out(1);
  std::vector<size_t> begin{7, 7};
  ASSERT_OK(view.entries(map_refs, out, begin));
  ASSERT_EQ(begin.size(), maps.size() + 1);
  ASSERT_EQ(begin.front(), 1u);
  ASSERT_EQ(begin.back(), out.size());
  for (size_t i = 0; i < maps.size(); ++i) {
    auto one = d.entries(maps[i]);
    ASSERT_OK(one);
    ASSERT_EQ(begin[i + 1] - begin[i], one->size()) << i;
    for (size_t k = 0; k < one->size(); ++k) {
      const EntryView& e = out[begin[i] + k];
      ASSERT_EQ(e.key, (*one)[k].first) << i;
      ASSERT_NO_FATAL_FAILURE(expect_same_value(view, e.value, (*one)[k].second, e.key));
    }
  }
  std::vector<std::string> read(texts.size(), "before ");
  std::vector<std::string*> into;
  for (std::string& s : read) into.push_back(&s);
  ASSERT_OK(view.texts(text_refs, into));
  for (size_t i = 0; i < texts.size(); ++i) {
    auto one = d.text(texts[i]);
    ASSERT_OK(one);
    ASSERT_EQ(read[i], "before " + *one) << i;
  }
}

// A map's entries_kept, in parts of `step`, against entries_unordered.
void expect_kept_alike(const Document& d, const ObjId& map, size_t step) {
  const DocView view(d);
  auto ref = view.ref(map);
  ASSERT_OK(ref);
  auto want = d.entries_unordered(map);
  ASSERT_OK(want);
  std::vector<EntryView> got;
  size_t from = 0;
  for (bool more = true; more;) {
    const size_t before = got.size();
    auto r = view.entries_kept(*ref, from, step, got);
    ASSERT_OK(r);
    more = *r;
    ASSERT_LE(got.size() - before, step);
    if (more) {
      ASSERT_EQ(got.size() - before, step);
    }
  }
  ASSERT_EQ(got.size(), want->size());
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].key, (*want)[k].first) << k;
    ASSERT_NO_FATAL_FAILURE(expect_same_value(view, got[k].value, (*want)[k].second, got[k].key));
  }
}

// Each map's entries() and each text's text(), one call each, against the
// batch readers over the same objects in the same order.
void expect_batch_reads_alike(const Document& d, const std::vector<ObjId>& maps, const std::vector<ObjId>& texts) {
  ASSERT_NO_FATAL_FAILURE(expect_views_alike(d, maps, texts));
  auto many = d.entries_of(maps);
  ASSERT_OK(many);
  ASSERT_EQ(many->begin.size(), maps.size() + 1);
  ASSERT_EQ(many->begin.front(), 0u);
  ASSERT_EQ(many->begin.back(), many->entries.size());
  for (size_t i = 0; i < maps.size(); ++i) {
    auto one = d.entries(maps[i]);
    ASSERT_OK(one);
    ASSERT_EQ(many->begin[i + 1] - many->begin[i], one->size()) << i;
    for (size_t k = 0; k < one->size(); ++k) {
      const auto& [key, value] = many->entries[many->begin[i] + k];
      ASSERT_EQ(key, (*one)[k].first) << i;
      ASSERT_TRUE(value.v == (*one)[k].second.v) << i << " " << key;
    }
  }
  auto read = d.texts(texts);
  ASSERT_OK(read);
  ASSERT_EQ(read->size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto one = d.text(texts[i]);
    ASSERT_OK(one);
    ASSERT_EQ((*read)[i], *one) << i;
  }
}

TEST(BatchRead, ManyMapsAndTextsReadAsOneByOne) {
  const BatchCase cases[] = {
      {"none", 0, 4, false, false, false},
      {"one small", 1, 4, false, false, false},
      {"many small", 300, 4, false, false, false},
      {"many small after deletes", 300, 6, true, false, false},
      {"many small after a rollback", 300, 6, true, true, false},
      {"many small with edits pending", 300, 6, true, true, true},
      {"large maps", 20, 60, false, false, false},
      {"large maps after deletes and a rollback", 20, 60, true, true, false},
      {"large maps with edits pending", 20, 60, true, false, true},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = doc_for("a");
    auto region = d.put_object(ROOT, "blocks", ObjType::Map);
    ASSERT_OK(region);
    std::vector<ObjId> maps, texts;
    for (uint64_t m = 0; m < c.maps; ++m) {
      auto map = d.put_object(*region, numbered("a2182bd52d6ecd2f-", m), ObjType::Map);
      ASSERT_OK(map);
      maps.push_back(*map);
      auto text = d.put_object(*map, "text", ObjType::Text);
      ASSERT_OK(text);
      texts.push_back(*text);
      ASSERT_OK(
          d.splice_text(*text, 0, 0, m % 2 ? "short" : "a longer text of more than one cache line, typed in runs, "));
      // Values of every kind: long and short texts and byte strings, numbers.
      for (uint64_t k = 1; k < c.keys; ++k) {
        const std::string key = k % 3 ? numbered("k", k) : numbered("a long key of its map's own ", k);
        Scalar v = k % 4 == 0   ? Scalar(ByteString{numbered("an order of many bytes, more than fit in place ", m)})
                   : k % 4 == 1 ? Scalar(int64_t(m * 100 + k))
                   : k % 4 == 2 ? Scalar(std::string("kind"))
                                : Scalar(numbered("a text value longer than fits in place ", k));
        ASSERT_OK(d.put(*map, key, std::move(v)));
      }
      if (m % 7 == 0) {
        // The other kinds a value may be.
        ASSERT_OK(d.put(*map, "yes", true));
        ASSERT_OK(d.put(*map, "no", false));
        ASSERT_OK(d.put(*map, "big", uint64_t{1} << 63));
        ASSERT_OK(d.put(*map, "half", 0.5));
        ASSERT_OK(d.put(*map, "when", Timestamp{1700000000000}));
        ASSERT_OK(d.put(*map, "none", std::monostate{}));
        ASSERT_OK(d.put(*map, "count", Counter{5}));
        ASSERT_OK(d.increment(*map, "count", -7));
        ASSERT_TRUE(d.put_object(*map, "list", ObjType::List).has_value());
      }
    }
    d.commit();
    auto edit = [&](uint64_t salt) {
      for (uint64_t m = 0; m < c.maps; m += 3) {
        ASSERT_OK(d.delete_key(maps[m], numbered("k", 1 + (m + salt) % 2)));
        ASSERT_OK(d.put(maps[m], numbered("k", 4 + salt), Scalar(std::string("overwritten"))));
        ASSERT_OK(d.splice_text(texts[m], 0, 2, "X"));
        if (m % 2 == 0) {
          ASSERT_TRUE(d.put_object(maps[m], numbered("new ", salt), ObjType::Map).has_value());
        }
      }
    };
    if (c.deletes) {
      edit(0);
      d.commit();
    }
    if (c.rolled_back) {
      edit(1);
      d.rollback();
    }
    if (c.pending) edit(2);
    ASSERT_NO_FATAL_FAILURE(expect_batch_reads_alike(d, maps, texts));
    for (size_t step : {size_t{1}, size_t{7}, size_t{1000}}) {
      ASSERT_NO_FATAL_FAILURE(expect_kept_alike(d, *region, step));
      for (size_t m = 0; m < maps.size(); m += 5) ASSERT_NO_FATAL_FAILURE(expect_kept_alike(d, maps[m], step));
    }
    // Repeated and reordered ids read as often and in the order asked.
    std::vector<ObjId> again(maps.rbegin(), maps.rend());
    again.insert(again.end(), maps.begin(), maps.end());
    std::vector<ObjId> texts_again(texts.rbegin(), texts.rend());
    ASSERT_NO_FATAL_FAILURE(expect_batch_reads_alike(d, again, texts_again));
    d.commit();
    ASSERT_NO_FATAL_FAILURE(expect_batch_reads_alike(d.fork(), maps, texts));
    auto loaded = Document::load(d.save());
    ASSERT_OK(loaded);
    ASSERT_NO_FATAL_FAILURE(expect_batch_reads_alike(*loaded, maps, texts));
    ASSERT_NO_FATAL_FAILURE(expect_kept_alike(*loaded, *region, 64));
  }
}

TEST(BatchRead, AnyObjectOfTheWrongKindOrUnknownIsAnError) {
  Document d = doc_for("a");
  auto map = d.put_object(ROOT, "m", ObjType::Map);
  ASSERT_OK(map);
  auto text = d.put_object(*map, "t", ObjType::Text);
  ASSERT_OK(text);
  auto list = d.put_object(*map, "l", ObjType::List);
  ASSERT_OK(list);
  d.commit();
  const ObjId unknown{999, actor("a")};
  const ObjId other_actor{1, actor("nobody")};
  const std::vector<std::vector<ObjId>> bad_maps = {{*text}, {*map, *list}, {*map, unknown}, {other_actor, *map}};
  for (const auto& ids : bad_maps) EXPECT_FALSE(d.entries_of(ids).has_value());
  const std::vector<std::vector<ObjId>> bad_texts = {{*map}, {*text, *list}, {*text, unknown}, {ROOT}, {other_actor}};
  for (const auto& ids : bad_texts) EXPECT_FALSE(d.texts(ids).has_value());
  // The root is a map like any other.
  auto root = d.entries_of(std::vector<ObjId>{ROOT, *map});
  ASSERT_OK(root);
  ASSERT_EQ(root->begin, (std::vector<size_t>{0, 1, 3}));
}

TEST(BatchRead, AViewFailsOnceItsDocumentChanged) {
  using Doc = Document&;
  using Peer = const Document&;
  using Id = const ObjId&;
  auto nothing = [](Doc, Id) {};
  struct Change {
    const char* name;
    std::function<void(Doc, Id map)> before;  // before the view is made
    std::function<void(Doc, Peer, Id map, Id text)> change;
  };
  const Change changes[] = {
      {"a put", nothing, [](Doc d, Peer, Id m, Id) { ASSERT_OK(d.put(m, "k", int64_t{2})); }},
      {"the same put again", nothing, [](Doc d, Peer, Id m, Id) { ASSERT_OK(d.put(m, "k", int64_t{1})); }},
      {"a delete", nothing, [](Doc d, Peer, Id m, Id) { ASSERT_OK(d.delete_key(m, "k")); }},
      {"a text deleted from", nothing, [](Doc d, Peer, Id, Id t) { ASSERT_OK(d.splice_text(t, 0, 1, "")); }},
      {"a commit", [](Doc d, Id m) { ASSERT_OK(d.put(m, "k", int64_t{3})); }, [](Doc d, Peer, Id, Id) { d.commit(); }},
      {"a rollback", [](Doc d, Id m) { ASSERT_OK(d.put(m, "k", int64_t{3})); },
       [](Doc d, Peer, Id, Id) { d.rollback(); }},
      {"a change of actor with edits pending", [](Doc d, Id m) { ASSERT_OK(d.put(m, "j", int64_t{4})); },
       [](Doc d, Peer, Id, Id) { d.set_actor(actor("c")); }},
      {"a peer's change", nothing, [](Doc d, Peer p, Id, Id) { ASSERT_OK(d.load_incremental(p.save())); }},
      {"a merge", nothing, [](Doc d, Peer p, Id, Id) { ASSERT_OK(d.merge(p)); }},
      {"another document moved onto it", nothing, [](Doc d, Peer, Id, Id) { d = doc_for("b"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Document d = doc_for("a");
    auto map = d.put_object(ROOT, "m", ObjType::Map);
    ASSERT_OK(map);
    ASSERT_OK(d.put(*map, "k", int64_t{1}));
    auto text = d.put_object(*map, "t", ObjType::Text);
    ASSERT_OK(text);
    ASSERT_OK(d.splice_text(*text, 0, 0, "abc"));
    d.commit();
    Document peer = d.fork();
    peer.set_actor(actor("p"));
    ASSERT_OK(peer.put(*map, "k", int64_t{9}));
    peer.commit();
    c.before(d, *map);
    const DocView view(d);
    ASSERT_TRUE(view.fresh());
    // Reads change nothing.
    ASSERT_OK(view.ref(*map));
    (void)d.save();
    (void)d.state_mark();
    (void)d.entries(*map);
    ASSERT_TRUE(view.fresh());
    c.change(d, peer, *map, *text);
    EXPECT_FALSE(view.fresh());
    EXPECT_FALSE(view.ref(ROOT).has_value());
    std::vector<EntryView> out;
    std::vector<size_t> begin;
    const std::vector<ObjRef> root{ObjRef{0}};
    EXPECT_FALSE(view.entries(root, out, begin).has_value());
    size_t from = 0;
    EXPECT_FALSE(view.entries_kept(ObjRef{0}, from, 10, out).has_value());
    EXPECT_TRUE(out.empty());
    // A view made now reads the document as it is.
    const DocView now(d);
    EXPECT_TRUE(now.fresh());
    EXPECT_OK(now.ref(ROOT));
  }
}

// A key a view handed out may be written under, though the write's own
// bytes (a long value) move what the view read it from: the view is good
// until the document changes, which the write itself does.
TEST(BatchRead, AKeyAViewHandedOutCanBeWrittenUnderWhileTheWriteGrowsThePool) {
  Document d = doc_for("a");
  auto map = d.put_object(ROOT, "m", ObjType::Map);
  ASSERT_OK(map);
  constexpr size_t kKeys = 40;
  for (size_t i = 0; i < kKeys; ++i) ASSERT_OK(d.put(*map, "key-" + std::to_string(i) + "-of-some-length", int64_t{1}));
  d.commit();
  const std::string big(1 << 20, 'x');
  auto write_under = [&](size_t i, bool remove) {
    const DocView view(d);
    auto ref = view.ref(*map);
    ASSERT_OK(ref);
    std::vector<EntryView> out;
    std::vector<size_t> begin;
    ASSERT_OK(view.entries(std::vector<ObjRef>{*ref}, out, begin));
    ASSERT_LT(i, out.size());
    if (remove) ASSERT_OK(d.delete_key(*map, out[i].key));
    else ASSERT_OK(d.put(*map, out[i].key, big));
  };
  for (size_t i = 0; i < kKeys; ++i) ASSERT_NO_FATAL_FAILURE(write_under(i, false));
  ASSERT_NO_FATAL_FAILURE(write_under(0, true));
  d.commit();
  auto entries = d.entries(*map);
  ASSERT_OK(entries);
  ASSERT_EQ(entries->size(), kKeys - 1);
  for (const auto& [key, value] : *entries) {
    EXPECT_TRUE(key.starts_with("key-") && key.ends_with("-of-some-length")) << key;
    ASSERT_NE(value.scalar(), nullptr) << key;
    EXPECT_EQ(*value.scalar(), Scalar(big)) << key;
  }
}

TEST(BatchRead, AViewRefusesObjectsOfTheWrongKindOrUnknown) {
  Document d = doc_for("a");
  auto map = d.put_object(ROOT, "m", ObjType::Map);
  ASSERT_OK(map);
  auto text = d.put_object(*map, "t", ObjType::Text);
  ASSERT_OK(text);
  auto list = d.put_object(*map, "l", ObjType::List);
  ASSERT_OK(list);
  d.commit();
  const DocView view(d);
  EXPECT_FALSE(view.ref(ObjId{999, actor("a")}).has_value());
  EXPECT_FALSE(view.ref(ObjId{1, actor("nobody")}).has_value());
  auto m = view.ref(*map);
  auto t = view.ref(*text);
  auto l = view.ref(*list);
  ASSERT_OK(m);
  ASSERT_OK(t);
  ASSERT_OK(l);
  const ObjRef unknown{1u << 30};
  std::vector<EntryView> out;
  std::vector<size_t> begin;
  for (const std::vector<ObjRef>& refs : std::vector<std::vector<ObjRef>>{{*t}, {*m, *l}, {*m, unknown}, {ObjRef{}}})
    EXPECT_FALSE(view.entries(refs, out, begin).has_value());
  size_t from = 0;
  for (ObjRef r : {*t, *l, unknown}) EXPECT_FALSE(view.entries_kept(r, from, 10, out).has_value());
  std::string s;
  std::vector<std::string*> one{&s};
  for (ObjRef r : {*m, *l, unknown, ObjRef{0}}) EXPECT_FALSE(view.texts(std::vector<ObjRef>{r}, one).has_value());
  // As many strings as texts.
  std::vector<std::string*> none;
  EXPECT_FALSE(view.texts(std::vector<ObjRef>{*t}, none).has_value());
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace crdt::testing
