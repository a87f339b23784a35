// Opening, creating, materialising and the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <stdexcept>

#include "runtime/base/clock.hpp"

#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/qdoc.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace qdoc {
namespace {

using testing::build_doc;
using testing::DocBuilder;

// Builds a document by raw writes as actor "peer" and commits it. It bypasses model::create, so
// the content can be anything the engine accepts.
crdt::Document doc_with(const std::function<void(crdt::Document&)>& write) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("peer"));
  write(doc);
  doc.commit();
  return doc;
}

TEST(Open, RefusesEveryDocumentWithoutTheSchema) {
  struct Case {
    const char* name;
    std::function<void(crdt::Document&)> write;
    std::string debug;
  };
  // A document without the marker gives "Load", whatever else it holds; a marker or body of the
  // wrong form gives "Invalid" with the reason. A failed ASSERT inside a writer leaves only that
  // lambda.
  const std::vector<Case> cases = {
      {"empty", [](crdt::Document&) {}, "Load"},
      {"chat",
       [](crdt::Document& d) {
         ASSERT_TRUE(d.put(crdt::ROOT, "seeded", crdt::Scalar(true)));
         ASSERT_TRUE(d.put_object(crdt::ROOT, "channels", crdt::ObjType::Map));
       },
       "Load"},
      {"photos",
       [](crdt::Document& d) {
         ASSERT_TRUE(d.put_object(crdt::ROOT, "photos_edits", crdt::ObjType::Map));
         ASSERT_TRUE(d.put(crdt::ROOT, "edits", crdt::Scalar(std::string("{}"))));
       },
       "Load"},
      {"a body but no marker",
       [](crdt::Document& d) { ASSERT_TRUE(d.put_object(crdt::ROOT, "body", crdt::ObjType::Map)); }, "Load"},
      {"marker of another kind",
       [](crdt::Document& d) { ASSERT_TRUE(d.put(crdt::ROOT, "qdoc", crdt::Scalar(std::string("1")))); },
       "Invalid(\"the schema marker is not an integer\")"},
      {"unknown version",
       [](crdt::Document& d) {
         // The body is a proper map here, so the version number is the only cause for refusal.
         ASSERT_TRUE(d.put(crdt::ROOT, "qdoc", crdt::Scalar(int64_t{2})));
         ASSERT_TRUE(d.put_object(crdt::ROOT, "body", crdt::ObjType::Map));
       },
       "Invalid(\"unknown schema version 2\")"},
      {"body is a list",
       [](crdt::Document& d) {
         // Version 1 is the accepted one, so this case gets past the marker and fails on the
         // body's type.
         ASSERT_TRUE(d.put(crdt::ROOT, "qdoc", crdt::Scalar(int64_t{1})));
         ASSERT_TRUE(d.put_object(crdt::ROOT, "body", crdt::ObjType::List));
       },
       "Invalid(\"the body is not a map\")"},
  };
  for (const Case& c : cases) {
    crdt::Document doc = doc_with(c.write);
    auto model = model::open(doc);
    // Must stop here on success, since the next line reads the error.
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error().debug(), c.debug) << c.name;
    EXPECT_EQ("the document has no qdoc schema: " + model.error().debug(),
              "the document has no qdoc schema: " + c.debug);
  }
}

TEST(Open, OpensWhatCreateMakesAndItsRootAvoidsTheOtherAppsKeys) {
  crdt::Document doc;
  doc.set_actor(crdt::ActorId("room"));
  auto made = model::create(doc);
  ASSERT_TRUE(made) << made.error().debug();
  // create commits its own writes and leaves nothing pending for the caller.
  EXPECT_EQ(doc.pending_ops(), 0u);
  auto opened = model::open(doc);
  ASSERT_TRUE(opened);
  // The body is compared as an object id: opening finds the map that create made.
  EXPECT_EQ(opened->body, made->body);
  EXPECT_TRUE(opened->header && opened->footer && opened->comment_replies);

  auto keys = doc.keys(crdt::ROOT);
  ASSERT_TRUE(keys);
  for (const std::string& key : *keys) {
    EXPECT_NE(key, "seeded");
    EXPECT_NE(key, "edits");
    EXPECT_NE(key, "photos_edits");
  }
  // The raw layout the word processor reads: "header" and "footer" are maps.
  auto header = doc.get(crdt::ROOT, "header");
  // get wraps an optional in a result: the first test is for a failed read, the second for a
  // missing key.
  ASSERT_TRUE(header && *header);
  EXPECT_EQ(crdt::kind_of(**header), crdt::ValueKind::Map);

  // A second create is refused; so is one over pending edits.
  auto again = model::create(doc);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DocModelError::Kind::Invalid);
  // This document has no schema yet, so the pending write alone causes the refusal.
  crdt::Document busy;
  ASSERT_TRUE(busy.put(crdt::ROOT, "x", crdt::Scalar(int64_t{1})));
  EXPECT_FALSE(model::create(busy));
}

TEST(Create, SeedsTheBuiltInStyles) {
  crdt::Document doc;
  auto model = model::create(doc);
  ASSERT_TRUE(model);
  auto ids = model::style_ids(doc, *model);
  ASSERT_TRUE(ids);
  // The ids come back in key order, which is also the order of this list.
  EXPECT_EQ(*ids, (std::vector<std::string>{"body", "heading1", "heading2", "heading3", "list", "quote"}));
  // Two layers are opened here as well: the reading can fail, and the style can be absent.
  auto h1 = model::style(doc, *model, "heading1");
  ASSERT_TRUE(h1 && *h1);
  EXPECT_EQ((**h1).at("bold"), AttrValue::boolean(true));
}

TEST(Materialize, ReadsBlocksInOrderWithTypedAttributes) {
  // The second block carries one attribute for each kind of value the reader tells apart; the
  // checks below look at how each is typed.
  auto d = DocBuilder()
               .heading(1, "Title")
               .paragraph("Body text", {{"align", crdt::Scalar(std::string("center"))},
                                        {"indent", crdt::Scalar(2.5)},
                                        {"page_break_before", crdt::Scalar(true)},
                                        {"raw", crdt::Scalar(crdt::ByteString{"\x01"})},
                                        {"wide", crdt::Scalar(uint64_t{7})}})
               .bullet("one")
               .header("Page header")
               .footer("Page footer")
               .build();
  auto m = d.materialize();
  ASSERT_EQ(m.body.size(), 3u);
  EXPECT_EQ(m.body[0].kind, "heading");
  EXPECT_EQ(m.body[0].text, "Title");
  EXPECT_EQ(*m.body[0].attr("level"), AttrValue::integer(1));
  const model::Block& p = m.body[1];
  EXPECT_EQ(p.id, d.id(1));
  // Attributes come in key order with their kinds.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.attrs) keys.push_back(k);
  // The expected keys are sorted, as Attrs holds them in byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"align", "indent", "page_break_before", "raw", "wide"}));
  EXPECT_EQ(p.attrs.at("align"), AttrValue::str("center"));
  EXPECT_EQ(p.attrs.at("indent"), AttrValue::float64(2.5));
  EXPECT_EQ(p.attrs.at("page_break_before"), AttrValue::boolean(true));
  // Raw bytes have no typed form and read as "other"; the attribute is kept, not dropped.
  EXPECT_TRUE(p.attrs.at("raw").is_other());
  // Stored unsigned, yet it equals the signed integer 7, so readers need not care which form a
  // writer chose.
  EXPECT_EQ(p.attrs.at("wide"), AttrValue::integer(7));
  EXPECT_EQ(m.header.size(), 1u);
  EXPECT_EQ(m.header[0].text, "Page header");
  EXPECT_EQ(m.footer[0].text, "Page footer");
  EXPECT_EQ(m.find(Region::Header, d.header[0])->text, "Page header");
  // find looks in the given region only, so a header's id is not found in the body.
  EXPECT_EQ(m.find(Region::Body, d.header[0]), nullptr);

  // The tree's top-level nodes are the body's blocks.
  auto tree = m.tree();
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[2].id, d.id(2));
  EXPECT_EQ(tree[2].text, "one");
  EXPECT_TRUE(tree[2].children.empty());

  auto order = model::blocks_in_order(d.doc, d.model);
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, d.body);
  EXPECT_EQ(*model::block_text(d.doc, d.model, d.id(1)), "Body text");
  // An unknown id is an error, which keeps it apart from a block whose text is empty.
  EXPECT_FALSE(model::block_text(d.doc, d.model, "missing"));
  EXPECT_EQ(*model::block_text_in(d.doc, d.model, Region::Footer, d.footer[0]), "Page footer");
}

TEST(Attrs, KeepsKeysInByteOrderAndTheFirstValueOfAKey) {
  // "b" is given twice, and the first value, 2, must win over 3, as with a std::map built from a
  // list.
  Attrs a{{"b", AttrValue::integer(2)}, {"a", AttrValue::integer(1)}, {"b", AttrValue::integer(3)}};
  auto keys_of = [](const Attrs& attrs) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : attrs) keys.push_back(k);
    return keys;
  };
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.at("b"), AttrValue::integer(2));

  // One emplace with the outcome it should have; the steps build on each other in the order
  // listed.
  struct Step {
    std::string key;
    AttrValue value;
    bool added;
  };
  const Step steps[] = {
      {"c", AttrValue::str("end"), true},      // after every key
      {"a", AttrValue::boolean(true), false},  // already there: kept
      {"aa", AttrValue::float64(0.5), true},   // between two keys
      {"", AttrValue::other(), true},          // before every key
  };
  for (const Step& step : steps) {
    // The iterator points at the key's entry even when nothing was added, so a caller can reach
    // the kept value.
    auto [at, added] = a.emplace(step.key, step.value);
    EXPECT_EQ(added, step.added) << step.key;
    EXPECT_EQ(at->first, step.key);
  }
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"", "a", "aa", "b", "c"}));
  // The second step offered true for "a", and the old 1 has stayed.
  EXPECT_EQ(a.at("a"), AttrValue::integer(1));
  EXPECT_EQ(a.count("aa"), 1u);
  // find gives end() for an absent key while at throws, so at suits only keys known to be there.
  EXPECT_EQ(a.find("ab"), a.end());
  EXPECT_THROW((void)a.at("ab"), std::out_of_range);

  Attrs copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_TRUE(copy["zz"].is_other());  // made on first use, as in a map
  EXPECT_EQ(copy.size(), a.size() + 1);
  EXPECT_NE(copy, a);
  // erase returns the number of entries removed, so repeating it gives 0 and does no harm.
  EXPECT_EQ(copy.erase("zz"), 1u);
  EXPECT_EQ(copy.erase("zz"), 0u);
  EXPECT_EQ(copy, a);
  // Unlike emplace, this replaces the value of a key that is already there.
  copy.insert_or_assign("a", AttrValue::integer(9));
  EXPECT_EQ(copy.at("a"), AttrValue::integer(9));
}

TEST(Materialize, PassesOverMalformedBlockMaps) {
  auto d = build_doc("a\nb\nc");
  // The block's own map is edited directly, since these broken states are made by removing keys
  // below the writer's level.
  auto bm = model::block_obj(d.doc, d.model.body, d.id(1));
  ASSERT_TRUE(bm);
  ASSERT_TRUE(d.doc.delete_key(*bm, "order"));  // no order: not a block
  auto cm = model::block_obj(d.doc, d.model.body, d.id(2));
  ASSERT_TRUE(d.doc.delete_key(*cm, "kind"));                              // no kind: a paragraph
  ASSERT_TRUE(d.doc.put(d.model.body, "junk", crdt::Scalar(int64_t{3})));  // not a map
  auto m = d.materialize();
  // "b" is passed over and so is the stray number; "a" and "c" stay, and the reading as a whole
  // succeeds.
  ASSERT_EQ(m.body.size(), 2u);
  EXPECT_EQ(m.body[0].text, "a");
  EXPECT_EQ(m.body[1].kind, "paragraph");
  EXPECT_EQ(m.body[1].text, "c");
}

// A peer's blocks may come in any order and with any order bytes: they are
// read sorted by their order's bytes (unsigned, a prefix first), then id,
// whatever order their maps were made in, and whatever else the maps hold.
TEST(Materialize, SortsBlocksByOrderBytesThenIdAsMadeInAnyOrder) {
  struct Case {
    const char* name;
    // Plain strings stand for the order bytes and are converted when written and compared.
    std::vector<std::pair<std::string, std::string>> blocks;  // id, order, in the order made
  };
  // Each case gives blocks in the order they are made. For the prefix case the result is y, z, x,
  // since "a" comes before "a" with a zero byte, and that before "ab"; the explicit length 2 keeps
  // the zero byte. High bytes give l, m, n, h, which a signed comparison would get wrong.
  const Case cases[] = {
      {"in order", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"reversed", {{"c", "3"}, {"b", "2"}, {"a", "1"}}},
      {"equal orders by id", {{"z", "5"}, {"m", "5"}, {"a", "5"}, {"q", "4"}}},
      {"a prefix first", {{"x", "ab"}, {"y", "a"}, {"z", std::string("a\0", 2)}}},
      {"high bytes after low", {{"h", "\xf0"}, {"l", "\x10"}, {"m", "\x7f"}, {"n", "\x80"}}},
      {"one out of place in a long run", {}},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.name);
    Case c = c0;
    // An empty list asks for the long run: 300 blocks in order, one stray, then 300 more.
    if (c.blocks.empty()) {
      for (int i = 0; i < 300; ++i)
        c.blocks.emplace_back("b" + std::to_string(1000 + i), "k" + std::to_string(1000 + i));
      // "k0" sorts before "k1000", so the block made 301st has to be read first of all 601.
      c.blocks.emplace_back("early", "k0");
      for (int i = 300; i < 600; ++i)
        c.blocks.emplace_back("b" + std::to_string(1000 + i), "k" + std::to_string(1000 + i));
    }
    crdt::Document doc;
    auto model = model::create(doc);
    ASSERT_TRUE(model);
    // No "kind" is written, so each block must read as a paragraph, and the "extra" key must not
    // disturb the reading.
    for (const auto& [id, order] : c.blocks) {
      auto map = doc.put_object(model->body, id, crdt::ObjType::Map);
      ASSERT_TRUE(map);
      ASSERT_TRUE(doc.put(*map, "order", crdt::Scalar(crdt::ByteString{order})));
      ASSERT_TRUE(doc.put(*map, "extra", crdt::Scalar(std::string("not read"))));
      auto text = doc.put_object(*map, "text", crdt::ObjType::Text);
      ASSERT_TRUE(text);
      ASSERT_TRUE(doc.splice_text(*text, 0, 0, "text of " + id));
    }
    auto want = c.blocks;
    // Works out the expected order separately from the reader. Bytes compare as unsigned values,
    // and the id decides between equal orders: z, m and a with order "5" become a, m, z.
    std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
      const crdt::Bytes a(x.second.begin(), x.second.end()), b(y.second.begin(), y.second.end());
      return a != b ? a < b : x.first < y.first;
    });
    // The first pass reads the blocks while still pending, the second after the commit, and both
    // must agree.
    for (bool committed : {false, true}) {
      if (committed) doc.commit();
      auto m = model::materialize(doc, *model);
      ASSERT_TRUE(m);
      ASSERT_EQ(m->body.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(m->body[i].id, want[i].first) << i;
        EXPECT_EQ(m->body[i].order, crdt::Bytes(want[i].second.begin(), want[i].second.end())) << i;
        EXPECT_EQ(m->body[i].text, "text of " + want[i].first) << i;
        EXPECT_EQ(m->body[i].kind, "paragraph");
      }
      // The id-only reader must give the same order as the full one.
      auto ids = model::blocks_in_order(doc, *model);
      ASSERT_TRUE(ids);
      ASSERT_EQ(ids->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*ids)[i], want[i].first) << i;
    }
  }
}

// An attribute of each kind the engine stores reads the same from a
// borrowed value as from an owned one.
TEST(AttrValue, ReadsEveryKindAlikeFromAViewAndAValue) {
  crdt::Document doc = doc_with([](crdt::Document& d) {
    auto map = d.put_object(crdt::ROOT, "m", crdt::ObjType::Map);
    ASSERT_TRUE(map);
    // One entry for each kind of scalar, with both truth values, a short and a long text, and an
    // unsigned number on either side of the signed limit: 1 << 63 is one more than int64_t can
    // hold.
    const std::vector<std::pair<std::string, crdt::Scalar>> values = {
        {"bool false", crdt::Scalar(false)},
        {"bool true", crdt::Scalar(true)},
        {"bytes", crdt::Scalar(crdt::ByteString{"\x01\x02"})},
        {"counter", crdt::Scalar(crdt::Counter{4})},
        {"float", crdt::Scalar(-2.5)},
        {"int", crdt::Scalar(int64_t{-3})},
        {"null", crdt::Scalar(std::monostate{})},
        {"text long", crdt::Scalar(std::string("a text longer than a short string holds"))},
        {"text short", crdt::Scalar(std::string("short"))},
        {"timestamp", crdt::Scalar(crdt::Timestamp{1700000000000})},
        {"uint fits", crdt::Scalar(uint64_t{7})},
        {"uint too large", crdt::Scalar(uint64_t{1} << 63)},
    };
    for (const auto& [key, value] : values) ASSERT_TRUE(d.put(*map, key, value));
    // A nested object is not a scalar at all, but its entry has to convert alike both ways too.
    ASSERT_TRUE(d.put_object(*map, "object", crdt::ObjType::Map));
  });
  auto map = detail::child(doc, crdt::ROOT, "m", crdt::ObjType::Map);
  ASSERT_TRUE(map && *map);
  auto owned = doc.entries(**map);
  ASSERT_TRUE(owned);
  const crdt::DocView view(doc);
  auto ref = view.ref(**map);
  ASSERT_TRUE(ref);
  std::vector<crdt::EntryView> borrowed;
  std::vector<size_t> begin;
  // The call takes a list of objects and appends their entries to one flat list; with a single
  // object asked for, that list can be compared directly with the owned one.
  ASSERT_TRUE(view.entries(std::vector<crdt::ObjRef>{*ref}, borrowed, begin));
  ASSERT_EQ(borrowed.size(), owned->size());
  // Twelve scalars and the nested map; the count guards against a kind being dropped from both
  // readings.
  ASSERT_EQ(owned->size(), 13u);
  for (size_t i = 0; i < owned->size(); ++i) {
    // Both lists have the same key order, so equal positions must hold equal keys before their
    // values are compared.
    ASSERT_EQ(borrowed[i].key, (*owned)[i].first);
    EXPECT_EQ(AttrValue::from_view(borrowed[i].value), AttrValue::from_value((*owned)[i].second))
        << borrowed[i].key << ": " << AttrValue::from_value((*owned)[i].second).debug();
  }
}

TEST(Outline, TheBuilderNotationRoundTrips) {
  // Each line is one block, except that a table row makes one block for each cell. The doubled
  // backslashes put a single one in the notation: it keeps "#" from starting a heading, and before
  // "n" it stands for a line break.
  const std::string description = "# Title\n"
                                  "## Sub\n"
                                  "- a - 1\n"
                                  "  - nested\n"
                                  "1. first\n"
                                  "> quoted\n"
                                  "![image 64x32]\n"
                                  "![image]\n"
                                  "| a | b |\n"
                                  "| c |  |\n"
                                  "\n"
                                  "[code] x = 1\n"
                                  "\\# not a heading\n"
                                  "two\\nlines\n"
                                  "Vadade: turn the bullets into a table";
  auto d = build_doc(description);
  EXPECT_EQ(d.outline(), description);
  auto m = d.materialize();
  EXPECT_EQ(m.body[8].kind, "cell");
  EXPECT_EQ(m.body[15].text, "two\nlines");
  EXPECT_EQ(m.body[14].text, "# not a heading");
  const AttrValue* blob = m.body[6].attr("blob");
  ASSERT_TRUE(blob && blob->as_str());
  // An image gets a "blob" attribute even without a size in the notation's sense of content: its
  // value must have the form of a store key.
  EXPECT_TRUE(blobstore::is_key(*blob->as_str()));
}

TEST(History, VersionsMarkTheGenesisAndEndWithTheNewestLocalCommit) {
  auto d = build_doc("hello");
  auto versions = history::versions(d.doc);
  // The builder leaves two commits: the one that made the schema, and the one with the text.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_TRUE(history::is_schema_genesis(versions[0]));
  EXPECT_FALSE(history::is_schema_genesis(versions[1]));
  EXPECT_EQ(versions[0].actor_hex, crdt::ActorId("author").to_hex_string());

  // Fixes the wall time at 1,800,000,000,000 ms while the scope lasts, so the commit's stamp can
  // be compared exactly below.
  vesk::ManualClock clock(vesk::Instant{1'000'000'000}, 1'800'000'000'000);
  vesk::ScopedClock scoped(clock);
  // A copy under another actor, so the new version can be told from the author's two.
  crdt::Document agent = testing::replica(d.doc, "Vadade");
  auto model = model::open(agent);
  ASSERT_TRUE(model);
  auto ids = model::seeded_id_gen(agent, *model);
  ASSERT_TRUE(ids);
  DocMut mut(agent, *model, std::move(ids).value());
  // "hello" has five characters, so offset 5 appends.
  ASSERT_TRUE(mut.splice_text(d.id(0), 5, 0, " world"));
  auto hash = history::commit_stamped_with_message(agent, std::string("agent-run:x"));
  ASSERT_TRUE(hash);
  // The commit above took all pending edits, so a second one has nothing to record and gives no
  // hash.
  EXPECT_FALSE(history::commit_stamped(agent));  // nothing pending
  auto after = history::versions(agent);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back().hash, *hash);
  EXPECT_EQ(after.back().hash_hex(), hash->to_hex());
  EXPECT_EQ(after.back().actor_hex, crdt::ActorId("Vadade").to_hex_string());
  EXPECT_EQ(after.back().message, std::optional<std::string>("agent-run:x"));
  EXPECT_EQ(after.back().time_millis, 1'800'000'000'000);
}

TEST(History, ConcurrentCommitsGiveTheSameVersionsOnEveryReplica) {
  auto d = build_doc("shared");
  // All three start from the same two versions and then edit without seeing each other.
  crdt::Document a = testing::replica(d.doc, "alice");
  crdt::Document b = testing::replica(d.doc, "bob");
  crdt::Document c = testing::replica(d.doc, "carol");
  // Each edit inserts a block after the same place and text at offset 0 of the same block, so the
  // replicas truly conflict. The stamped commit turns it into one version.
  auto edit = [&](crdt::Document& doc, std::string_view text) {
    auto model = model::open(doc);
    ASSERT_TRUE(model);
    DocMut mut(doc, *model, *model::seeded_id_gen(doc, *model));
    ASSERT_TRUE(mut.insert_block(d.id(0), "paragraph"));
    ASSERT_TRUE(mut.splice_text(d.id(0), 0, 0, text));
    ASSERT_TRUE(history::commit_stamped(doc));
  };
  edit(a, "a");
  edit(b, "b");
  edit(c, "c");
  // a receives b then c; c receives a then b; b receives c then a.
  ASSERT_TRUE(a.merge(b));
  // a now holds all three edits and passes them to c, and c passes them to b; b's last merge with
  // a brings nothing new.
  ASSERT_TRUE(a.merge(c));
  ASSERT_TRUE(c.merge(a));
  ASSERT_TRUE(b.merge(c));
  ASSERT_TRUE(b.merge(a));
  // The list keeps the order of the versions, so the comparison fails if replicas agree on the set
  // but not on the sequence.
  auto hashes = [](const crdt::Document& doc) {
    std::vector<std::string> out;
    for (const auto& v : history::versions(doc)) out.push_back(v.actor_hex + ":" + v.hash_hex());
    return out;
  };
  // Two versions from the builder and one for each of the three edits; merging adds none.
  EXPECT_EQ(hashes(a).size(), 5u);
  EXPECT_EQ(hashes(a), hashes(b));
  EXPECT_EQ(hashes(a), hashes(c));
  EXPECT_EQ(testing::outline_of(a), testing::outline_of(b));
  EXPECT_EQ(testing::outline_of(a), testing::outline_of(c));
}

TEST(IdGen, IdsNeverCollideEvenUnderOneActor) {
  IdGen one("5661646164");
  IdGen two("5661646164");  // another agent with the same name
  // The prefix must therefore depend on more than the actor, or two generators would mint the same
  // ids.
  EXPECT_NE(one.prefix(), two.prefix());
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // insert reports false for a value already seen, so a repeat within one generator or between
    // the two stops the test.
    ASSERT_TRUE(seen.insert(one.mint()).second);
    ASSERT_TRUE(seen.insert(two.mint()).second);
  }
  std::string id = one.mint();
  EXPECT_EQ(IdGen::prefix_of(id), one.prefix());
  // This is the generator's 1001st id, so its counter has four digits and the id 21 characters.
  EXPECT_EQ(id.size(), 16u + 1 + 4);  // prefix, "-", "1001"
  for (char c : id) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) || c == '-');
}

TEST(IdGen, SeedingPassesOverPrefixesTheDocumentUses) {
  auto d = build_doc("a\nb");
  std::string used(IdGen::prefix_of(d.id(0)));
  // The first two draws collide with a prefix in the document, so seeding has to draw a third
  // time.
  std::vector<std::string> draws = {used, used, "00000000000000aa"};
  size_t next = 0;
  // min keeps giving the last draw if more are asked for. The hook refers to local variables, so
  // it must not outlive this test.
  IdGen::set_prefix_source_for_testing([&](std::string_view) { return draws[std::min(next++, draws.size() - 1)]; });
  auto gen = model::seeded_id_gen(d.doc, d.model);
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->prefix(), "00000000000000aa");

  // With each draw already in use, seeding has to give up with an error and not loop for ever.
  IdGen::set_prefix_source_for_testing([&](std::string_view) { return used; });
  auto exhausted = model::seeded_id_gen(d.doc, d.model);
  // Removed before the assertion below can leave the test, because other generators use the same
  // hook.
  IdGen::set_prefix_source_for_testing(nullptr);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().debug(), "IdNamespaceExhausted");
}

}  // namespace
}  // namespace qdoc
