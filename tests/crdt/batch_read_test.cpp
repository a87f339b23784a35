// The readers of many objects at once read each object as the reader of one
// does: entries_of as entries() of each map, texts as text() of each text,
// for small maps and large ones, after deletes, overwrites and rollbacks,
// and in copies made by fork and load.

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

// Each map's entries() and each text's text(), one call each, against the
// batch readers over the same objects in the same order.
void expect_batch_reads_alike(const Document& d, const std::vector<ObjId>& maps,
                              const std::vector<ObjId>& texts) {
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
      ASSERT_OK(d.splice_text(*text, 0, 0, m % 2 ? "short" : "a longer text of more than one cache line, typed in runs, "));
      // Values of every kind: long and short texts and byte strings, numbers.
      for (uint64_t k = 1; k < c.keys; ++k) {
        const std::string key = k % 3 ? numbered("k", k) : numbered("a long key of its map's own ", k);
        Scalar v = k % 4 == 0   ? Scalar(ByteString{numbered("an order of many bytes, more than fit in place ", m)})
                   : k % 4 == 1 ? Scalar(int64_t(m * 100 + k))
                   : k % 4 == 2 ? Scalar(std::string("kind"))
                                : Scalar(numbered("a text value longer than fits in place ", k));
        ASSERT_OK(d.put(*map, key, std::move(v)));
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
  const std::vector<std::vector<ObjId>> bad_maps = {
      {*text}, {*map, *list}, {*map, unknown}, {other_actor, *map}};
  for (const auto& ids : bad_maps) EXPECT_FALSE(d.entries_of(ids).has_value());
  const std::vector<std::vector<ObjId>> bad_texts = {
      {*map}, {*text, *list}, {*text, unknown}, {ROOT}, {other_actor}};
  for (const auto& ids : bad_texts) EXPECT_FALSE(d.texts(ids).has_value());
  // The root is a map like any other.
  auto root = d.entries_of(std::vector<ObjId>{ROOT, *map});
  ASSERT_OK(root);
  ASSERT_EQ(root->begin, (std::vector<size_t>{0, 1, 3}));
}

}  // namespace
}  // namespace crdt::testing
