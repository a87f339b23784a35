// Block and text edits through DocMut, and how they merge.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/qdoc/qdoc.hpp"
#include "tests/qdoc/edit_session.hpp"
#include "tests/support/qdoc_builder.hpp"

namespace qdoc {
namespace {

using testing::build_doc;
using testing::DocBuilder;
using testing::outline_of;
using testing::replica;
using testing::Session;

// Lists a block's marks as "name@start-end" keys with their values, so a test can compare the
// whole set at once: bold over characters 0 to 5 becomes "bold@0-5". Results are dereferenced
// unchecked, so the document must open and the block must exist.
std::vector<std::pair<std::string, crdt::Scalar>> marks_of(const crdt::Document& doc, Region r,
                                                           const std::string& block) {
  auto model = model::open(doc);
  auto marks = model::block_marks(doc, *model, r, block);
  std::vector<std::pair<std::string, crdt::Scalar>> out;
  for (const auto& m : *marks) {
    out.emplace_back(m.name + "@" + std::to_string(m.start) + "-" + std::to_string(m.end), m.value);
  }
  // By start, then name: the engine's own order is its business.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // stoull stops at the dash, so "bold@10-12" gives 10. The start has to be compared as a
    // number: as text, 10 would sort before 6. The full key breaks ties, so marks with one start
    // come out by name.
    auto start = [](const std::string& k) { return std::stoull(k.substr(k.find('@') + 1)); };
    return std::make_pair(start(a.first), a.first) < std::make_pair(start(b.first), b.first);
  });
  return out;
}

TEST(DocMut, InsertsAfterTheAnchorOrAtTheStart) {
  auto d = build_doc("A\nB");
  Session s(d.doc);
  auto x = s.mut.insert_block(d.id(0), "paragraph");
  ASSERT_TRUE(x);
  ASSERT_TRUE(s.mut.splice_text(*x, 0, 0, "x"));
  auto top = s.mut.insert_block(std::nullopt, "heading");
  ASSERT_TRUE(top);
  ASSERT_TRUE(s.mut.splice_text(*top, 0, 0, "top"));
  // A chain after the first insert keeps its order (cells, lines, an image and its paragraph).
  std::optional<std::string> anchor = *x;
  // The anchor moves on to each new block. Were it left at x, each insert would go directly behind
  // x and the run would read 3, 2, 1.
  for (const char* t : {"1", "2", "3"}) {
    auto id = s.mut.insert_block(anchor, "paragraph");
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.mut.splice_text(*id, 0, 0, t));
    anchor = *id;
  }
  EXPECT_EQ(outline_of(d.doc), "# top\nA\nx\n1\n2\n3\nB");
  EXPECT_FALSE(s.mut.insert_block(std::string("nope"), "paragraph"));
}

TEST(DocMut, NewBlocksHoldTheRawKeysTheWordProcessorReads) {
  auto d = build_doc("A");
  Session s(d.doc);
  auto id = s.mut.insert_block_in(Region::Header, std::nullopt, "paragraph");
  ASSERT_TRUE(id);
  auto header = d.doc.get(crdt::ROOT, "header");
  const crdt::ObjId* header_map = (*header)->object_of(crdt::ObjType::Map);
  ASSERT_TRUE(header_map);
  EXPECT_EQ(*header_map, *s.model.header);
  auto block = model::block_obj(d.doc, *header_map, *id);
  ASSERT_TRUE(block);
  // Looks at the stored type of a key and not at what the model layer makes of it. The first star
  // unwraps the read result, the second the optional value, so the key has to be present.
  auto kind_of = [&](std::string_view key) { return crdt::kind_of(**d.doc.get(*block, key)); };
  EXPECT_EQ(kind_of("order"), crdt::ValueKind::Bytes);
  EXPECT_EQ(kind_of("text"), crdt::ValueKind::Text);
  EXPECT_EQ(kind_of("kind"), crdt::ValueKind::Str);
  EXPECT_EQ(kind_of("attrs"), crdt::ValueKind::Map);
}

// Attributes go into the map each block is made with. A block without one
// gets none: were each replica to make the map, two concurrent ones would
// leave one map, and the other replica's attributes would be lost.
TEST(DocMut, AnAttributeGoesOnlyIntoTheBlocksOwnMap) {
  auto d = build_doc("A\nB");
  {
    auto model = model::open(d.doc);
    ASSERT_TRUE(model);
    auto a = model::block_obj(d.doc, model->body, d.id(0));
    ASSERT_TRUE(a);
    ASSERT_TRUE(d.doc.delete_key(*a, "attrs"));
    history::commit_stamped(d.doc);
  }
  crdt::Document left = replica(d.doc, "left");
  crdt::Document right = replica(d.doc, "right");
  {
    Session s(left);
    EXPECT_FALSE(s.mut.set_attr(Region::Body, d.id(0), "align", crdt::Scalar(std::string("center"))));
    // A refused call must leave nothing behind: a stray operation would go out with the next
    // commit of this replica.
    EXPECT_EQ(left.pending_ops(), 0u);
    ASSERT_TRUE(s.mut.set_attr(Region::Body, d.id(1), "align", crdt::Scalar(std::string("center"))));
    history::commit_stamped(left);
  }
  {
    Session s(right);
    EXPECT_FALSE(s.mut.set_attr(Region::Body, d.id(0), "level", crdt::Scalar(int64_t{2})));
    // The other side sets a different key in the same map, which block B had before the replicas
    // parted, so the merge has nothing to choose between and keeps both.
    ASSERT_TRUE(s.mut.set_attr(Region::Body, d.id(1), "level", crdt::Scalar(int64_t{2})));
    history::commit_stamped(right);
  }
  testing::sync(left, right);
  for (const crdt::Document* doc : {&left, &right}) {
    auto model = model::open(*doc);
    ASSERT_TRUE(model);
    auto a = model::block_obj(*doc, model->body, d.id(0));
    ASSERT_TRUE(a);
    auto attrs = doc->get(*a, "attrs");
    ASSERT_TRUE(attrs);
    // The read succeeds and finds no value, which shows that neither replica made a map for block
    // A; a failed read would already have stopped at the assertion above.
    EXPECT_FALSE(*attrs);
    // Both replicas' attributes of the other block are there.
    auto m = *model::materialize(*doc, *model);
    EXPECT_EQ(m.body[1].attrs.at("align"), AttrValue::str("center"));
    EXPECT_EQ(m.body[1].attrs.at("level"), AttrValue::integer(2));
  }
}

TEST(DocMut, EditsReachASecondReplicaIntact) {
  auto d = build_doc("# Title\nHello wörld\nGone\n- item");
  crdt::Document agent = replica(d.doc, "Vadade");
  crdt::Document person = replica(d.doc, "person");
  {
    Session s(agent);
    // Character 6 of "Hello wörld" is the w. The five characters from there take six bytes, as ö
    // has two, so counting bytes would leave the d behind.
    ASSERT_TRUE(s.mut.splice_text(d.id(1), 6, 5, "world!"));  // characters, not bytes
    ASSERT_TRUE(s.mut.set_kind(d.id(3), "paragraph"));
    ASSERT_TRUE(s.mut.set_attr(Region::Body, d.id(0), "align", crdt::Scalar(std::string("center"))));
    ASSERT_TRUE(s.mut.tombstone_block_in(Region::Body, d.id(2)));
    ASSERT_TRUE(s.mut.put_mark(Region::Body, d.id(1), 0, 5, "bold", crdt::Scalar(true)));
    auto added = s.mut.insert_block(d.id(3), "paragraph");
    ASSERT_TRUE(added);
    ASSERT_TRUE(s.mut.splice_text(*added, 0, 0, "Vadade: done"));
    ASSERT_TRUE(s.mut.set_meta_str("page_margin_top", "72"));
    EXPECT_FALSE(s.mut.splice_text(d.id(1), 13, 0, "x"));  // past the end
    EXPECT_FALSE(s.mut.splice_text(d.id(2), 0, 0, "x"));   // tombstoned
    history::commit_stamped(agent);
  }
  ASSERT_TRUE(person.merge(agent));
  EXPECT_EQ(outline_of(person), "# Title\nHello world!\nitem\nVadade: done");
  auto m = *model::materialize(person, *model::open(person));
  EXPECT_EQ(m.body[0].attrs.at("align"), AttrValue::str("center"));
  EXPECT_EQ(m.meta.at("page_margin_top"), "72");
  EXPECT_EQ(marks_of(person, Region::Body, d.id(1)),
            (std::vector<std::pair<std::string, crdt::Scalar>>{{"bold@0-5", crdt::Scalar(true)}}));
  // The tombstoned block's entry is gone: a raw read finds no map.
  EXPECT_FALSE(model::block_obj(person, model::open(person)->body, d.id(2)));
}

TEST(DocMut, ConcurrentInsertsAtOnePlaceKeepBothInOneOrder) {
  auto d = build_doc("A\nB");
  crdt::Document left = replica(d.doc, "same-name");
  crdt::Document right = replica(d.doc, "same-name#2");
  for (auto* doc : {&left, &right}) {
    Session s(*doc);
    // Both replicas start at A without seeing each other, so two chains of three compete for the
    // same gap before B.
    std::optional<std::string> anchor = d.id(0);
    for (int i = 0; i < 3; ++i) {
      auto id = s.mut.insert_block(anchor, "paragraph");
      ASSERT_TRUE(id);
      ASSERT_TRUE(s.mut.splice_text(*id, 0, 0, (doc == &left ? "L" : "R") + std::to_string(i)));
      anchor = *id;
    }
    history::commit_stamped(*doc);
  }
  testing::sync(left, right);
  std::string merged = outline_of(left);
  EXPECT_EQ(merged, outline_of(right));
  // Each replica's run stays together and in order, between A and B.
  EXPECT_TRUE(merged == "A\nL0\nL1\nL2\nR0\nR1\nR2\nB" || merged == "A\nR0\nR1\nR2\nL0\nL1\nL2\nB") << merged;
  // And there is room to insert between blocks of the two runs afterwards.
  Session s(left);
  // A is at index 0 and the first run at 1 to 3, so order[3] is the last block of that run,
  // whichever side wrote it. M must land between it and the second run, hence the search for "2"
  // followed by M.
  auto order = *model::blocks_in_order(left, s.model);
  auto mid = s.mut.insert_block(order[3], "paragraph");
  ASSERT_TRUE(mid);
  ASSERT_TRUE(s.mut.splice_text(*mid, 0, 0, "M"));
  auto lines = outline_of(left);
  EXPECT_NE(lines.find("2\nM\n"), std::string::npos) << lines;
}

TEST(DocMut, AHundredByHundredRunOfCellsStaysInOrder) {
  auto d = build_doc("P\nQ");
  Session s(d.doc);
  std::string anchor = d.id(0);
  for (int r = 0; r < 100; ++r) {
    for (int c = 0; c < 100; ++c) {
      auto id = s.mut.insert_block(anchor, "cell");
      ASSERT_TRUE(id);
      ASSERT_TRUE(s.mut.set_attr(Region::Body, *id, "row", crdt::Scalar(int64_t{r})));
      ASSERT_TRUE(s.mut.set_attr(Region::Body, *id, "col", crdt::Scalar(int64_t{c})));
      anchor = *id;
    }
  }
  auto m = *model::materialize(d.doc, s.model);
  ASSERT_EQ(m.body.size(), 10002u);
  EXPECT_EQ(m.body.front().text, "P");
  EXPECT_EQ(m.body.back().text, "Q");
  size_t longest = 0;
  for (size_t i = 1; i + 1 < m.body.size(); ++i) {
    // With P at index 0, the cell at index i must be number i - 1 counted row by row: row 2,
    // column 5 is number 205 and sits at index 206.
    EXPECT_EQ(*m.body[i].attr("row")->as_int() * 100 + *m.body[i].attr("col")->as_int(), static_cast<int64_t>(i - 1));
    longest = std::max(longest, m.body[i].order.size());
  }
  // The cells all went into one gap between P and Q. Keys that grew by even one byte per insert
  // would end near 10,000 bytes; the limit catches such growth.
  EXPECT_LT(longest, 120u);
}

TEST(DocMut, MarksAndFields) {
  auto d = build_doc("Page of");
  Session s(d.doc);
  // The field takes up one character, so "of" moves from 5 to 6. That is why the second comment
  // below marks 6 to 8. The placeholder is three bytes in UTF-8 but counts as one character in
  // mark positions.
  ASSERT_TRUE(s.mut.insert_page_number_field(Region::Body, d.id(0), 5));
  ASSERT_TRUE(s.mut.put_mark(Region::Body, d.id(0), 0, 4, "comment", crdt::Scalar(std::string("c1"))));
  ASSERT_TRUE(s.mut.put_mark(Region::Body, d.id(0), 6, 8, "comment", crdt::Scalar(std::string("c2"))));
  ASSERT_TRUE(s.mut.remove_mark_value_in(Region::Body, d.id(0), "comment", "c1"));
  EXPECT_EQ(*model::block_text(d.doc, s.model, d.id(0)), "Page \xEF\xBF\xBCof");
  EXPECT_EQ(marks_of(d.doc, Region::Body, d.id(0)),
            (std::vector<std::pair<std::string, crdt::Scalar>>{{"field@5-6", crdt::Scalar(std::string("page-number"))},
                                                               {"comment@6-8", crdt::Scalar(std::string("c2"))}}));
  // No value is given here, so the remaining comment mark goes by name and range alone; the field
  // mark has another name and is the one left.
  ASSERT_TRUE(s.mut.remove_mark(d.id(0), 0, 8, "comment"));
  EXPECT_EQ(marks_of(d.doc, Region::Body, d.id(0)).size(), 1u);
}

TEST(DocMut, SplittingMovesTheTailWithItsMarks) {
  auto d = DocBuilder()
               .paragraph("Hello bold world")
               .mark(0, 6, 10, "bold", crdt::Scalar(true))
               .mark(0, 0, 16, "link", crdt::Scalar(std::string("#top")))
               .comment(0, 11, 16, "Ada", "only in the tail")
               .comment(0, 0, 9, "Bob", "across the cut")
               .paragraph("next")
               .build();
  Session s(d.doc);
  auto tail = s.mut.split_block_in(Region::Body, d.id(0), 8, "list_item");
  ASSERT_TRUE(tail);
  auto m = *model::materialize(d.doc, s.model);
  ASSERT_EQ(m.body.size(), 3u);
  EXPECT_EQ(m.body[0].text, "Hello bo");
  EXPECT_EQ(m.body[1].id, *tail);
  EXPECT_EQ(m.body[1].kind, "list_item");
  EXPECT_EQ(m.body[1].text, "ld world");
  EXPECT_EQ(m.body[2].text, "next");
  // Tail positions are the old ones less 8: bold at 6 to 10 is cut to 8 to 10 and becomes 0 to 2,
  // and the comment at 11 to 16 becomes 3 to 8.
  EXPECT_EQ(marks_of(d.doc, Region::Body, *tail),
            (std::vector<std::pair<std::string, crdt::Scalar>>{{"bold@0-2", crdt::Scalar(true)},
                                                               {"link@0-8", crdt::Scalar(std::string("#top"))},
                                                               {"comment@3-8", crdt::Scalar(d.comments[0])}}));
  EXPECT_EQ(*model::comment_range(d.doc, s.model, d.comments[0]), (TextRange{*tail, 3, 8}));
  // A comment across the cut stays with the head, shortened from 0-9 to 0-8. The tail gets no mark
  // for it, unlike bold and the link, so the comment keeps a single range.
  EXPECT_EQ(*model::comment_range(d.doc, s.model, d.comments[1]), (TextRange{d.id(0), 0, 8}));
  // At the end of the text the new block is empty; past it is an error.
  auto empty = s.mut.split_block_in(Region::Body, *tail, 8, "paragraph");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*model::block_text(d.doc, s.model, *empty), "");
  EXPECT_FALSE(s.mut.split_block_in(Region::Body, *tail, 9, "paragraph"));
}

TEST(DocMut, BlobsAreStoredOnceByContent) {
  auto d = build_doc("x");
  Session s(d.doc);
  crdt::Bytes png = testing::png_bytes(4, 3);
  auto ref = s.mut.put_blob(png);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, blobstore::hash_bytes(png));
  EXPECT_EQ(*s.mut.put_blob(png), *ref);
  auto back = model::blob_bytes(d.doc, s.mut.model(), *ref);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, png);
  EXPECT_FALSE(s.mut.put_blob(crdt::Bytes{}));
}

TEST(MarkdownImport, MapsTheCommonBlocks) {
  struct Case {
    std::string markdown;
    std::string outline;
  };
  // In the outline, a backslash and n stand for a line break inside one block. A plain newline in
  // markdown becomes a space, while two spaces before it keep the break. List numbers are not
  // shown as written: the second item also reads "1.". A rule gives an empty outline, and an image
  // gives its alt text.
  const Case cases[] = {
      {"# One\n\n## Two\n\ntext", "# One\n## Two\ntext"},
      {"a\nb", "a b"},
      {"a  \nb", "a\\nb"},
      {"- x\n- y\n  - z", "- x\n- y\n  - z"},
      {"1. x\n2. y", "1. x\n1. y"},
      {"> wise\n> words", "> wise words"},
      {"```\ncode\nmore\n```", "[code] code\\nmore"},
      {"---\n", ""},
      {"", ""},
      {"![alt text](https://x.example/a.png)", "alt text"},
  };
  for (const Case& c : cases) {
    DocBuilder b;
    auto r = MarkdownCodec::import(c.markdown, b.mut());
    ASSERT_TRUE(r) << c.markdown;
    auto d = b.build();
    EXPECT_EQ(d.outline(), c.outline) << c.markdown;
  }
}

TEST(MarkdownImport, InlineMarksAndOnlySafeLinks) {
  auto d = build_doc("Intro");
  Session s(d.doc);
  auto ids =
      MarkdownCodec::import("**bold** *it* `code` [site](https://example.com) [bad](javascript:alert(1))", s.mut);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  history::commit_stamped(d.doc);
  EXPECT_EQ(outline_of(d.doc), "Intro\nbold it code site bad");
  // The text reads "bold it code site bad" without the markup. The word "bad" at 18 to 21 stays as
  // text but gets no link mark, as its target is a script; the web link at 13 to 17 is kept.
  EXPECT_EQ(marks_of(d.doc, Region::Body, (*ids)[0]),
            (std::vector<std::pair<std::string, crdt::Scalar>>{
                {"bold@0-4", crdt::Scalar(true)},
                {"italic@5-7", crdt::Scalar(true)},
                {"code@8-12", crdt::Scalar(true)},
                {"link@13-17", crdt::Scalar(std::string("https://example.com"))}}));
}

TEST(MarkdownImport, SurvivesHostileInput) {
  DocBuilder b;
  // The nesting is 20,000 quotes deep, and the line after it opens thousands of brackets and stars
  // that nothing closes. Code that recursed once per level could run out of stack.
  std::string deep(20000, '>');
  deep += " x\n";
  deep += std::string(5000, '[') + std::string(5000, '*') + "\xff\xfe";
  ASSERT_TRUE(MarkdownCodec::import(deep, b.mut()));
  auto d = b.build();
  EXPECT_FALSE(d.materialize().body.empty());
}

}  // namespace
}  // namespace qdoc
