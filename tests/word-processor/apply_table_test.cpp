// The table family: inserting tables, editing rows and columns, the grid
// rules, and a table edited on one replica read on another.

#include <gtest/gtest.h>

#include "tests/word-processor/wp_testing.hpp"

namespace word_processor {
namespace {

using namespace word_processor::testing;

// The body in order, a cell as "r,c:text", any other block as its text.
std::string body_order(const crdt::Document& doc) {
  // Unlike the outline, this shows the row and column stored in each cell, so wrong numbering
  // can't hide behind cells that merely stand in the right order.
  std::string out;
  for (const auto& b : materialize(doc).body) {
    if (!out.empty()) out += " ";
    if (b.kind == "cell") {
      auto pos = [&](const char* key) {
        const auto* v = b.attr(key);
        // A missing or non-integer position prints as "?" and so fails the comparison instead of
        // passing for 0.
        return v && v->as_int() ? std::to_string(*v->as_int()) : std::string("?");
      };
      out += pos("row") + "," + pos("col") + ":" + b.text;
    } else {
      out += b.text;
    }
  }
  return out;
}

TestDoc table_doc() {
  DocBuilder b;
  // Three rows of two columns. The unequal counts keep a mix-up of rows and columns from going
  // unnoticed.
  b.paragraph("P").table({{"a", "b"}, {"c", "d"}, {"e", "f"}}).paragraph("Q");
  return b.build();
}

TEST(InsertTable, MainPathsAndRefusals) {
  auto make = [] {
    DocBuilder b;
    b.paragraph("P").paragraph("after");
    b.header("head");
    return b.build();
  };
  // Rows come before columns, and each must lie between 1 and 100. The table goes right after the
  // block that is named.
  run_cases(make, {
                      {"2 by 2",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.id(0), 2, 2};
                       },
                       true, "P\n|  |  |\n|  |  |\nafter"},
                      {"0 rows",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.id(0), 0, 2};
                       },
                       false},
                      {"101 rows",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.id(0), 101, 2};
                       },
                       false},
                      {"0 columns",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.id(0), 1, 0};
                       },
                       false},
                      {"101 columns",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.id(0), 1, 101};
                       },
                       false},
                      {"after a header block",
                       [](const TestDoc& d) {
                         return A::InsertTable{d.header[0], 1, 1};
                       },
                       false},
                  });

  auto d = make();
  ASSERT_TRUE(applies(d.doc, A::InsertTable{d.id(0), 2, 2}));
  // Cells are laid out row by row, each carrying its own position.
  EXPECT_EQ(body_order(d.doc), "P 0,0: 0,1: 1,0: 1,1: after");
  auto m = materialize(d.doc);
  std::set<std::string> tables;
  for (const auto& b : m.body)
    if (b.kind == "cell") tables.insert(*b.attr("table")->as_str());
  // No block stands for the table as a whole: its cells belong together only through the table id
  // they share, so one insertion must give them all the same id.
  EXPECT_EQ(tables.size(), 1u);

  auto big = make();
  ASSERT_TRUE(applies(big.doc, A::InsertTable{big.id(0), 100, 100}));
  // 100 * 100 cells plus the two paragraphs, which is the largest table that can be inserted.
  EXPECT_EQ(materialize(big.doc).body.size(), 10'002u);
}

TEST(EditTable, RowsAndColumns) {
  auto table = [](const TestDoc& d) { return d.tables.at(0); };
  // The edit is copied because it is a parameter of a lambda that has returned before the case
  // runs. The table lambda lives as long as the test, so a reference to it holds.
  auto edit = [&](TableEdit e) { return [&, e](const TestDoc& d) { return A::EditTable{table(d), e}; }; };
  // An insertion may name the position just past the last one, which appends; a deletion must name
  // one that exists. With three rows, 3 is fine for insert_row and refused for delete_row, and
  // with two columns the same goes for 2.
  run_cases(
      table_doc,
      {
          {"append a row", edit(TableEdit::insert_row(3)), true, "P\n| a | b |\n| c | d |\n| e | f |\n|  |  |\nQ"},
          {"a row in the middle", edit(TableEdit::insert_row(1)), true,
           "P\n| a | b |\n|  |  |\n| c | d |\n| e | f |\nQ"},
          {"a row past the end", edit(TableEdit::insert_row(4)), false},
          {"append a column", edit(TableEdit::insert_column(2)), true,
           "P\n| a | b |  |\n| c | d |  |\n| e | f |  |\nQ"},
          {"a first column", edit(TableEdit::insert_column(0)), true, "P\n|  | a | b |\n|  | c | d |\n|  | e | f |\nQ"},
          {"a column past the end", edit(TableEdit::insert_column(3)), false},
          {"delete the middle row", edit(TableEdit::delete_row(1)), true, "P\n| a | b |\n| e | f |\nQ"},
          {"delete a row past the end", edit(TableEdit::delete_row(3)), false},
          {"delete the first column", edit(TableEdit::delete_column(0)), true, "P\n| b |\n| d |\n| f |\nQ"},
          {"delete the column count", edit(TableEdit::delete_column(2)), false},
          {"delete the table", edit(TableEdit::delete_table()), true, "P\nQ"},
          {"an unknown table",
           [](const TestDoc&) {
             return A::EditTable{"nope", TableEdit::delete_table()};
           },
           false},
          {"no table id",
           [](const TestDoc&) {
             return A::EditTable{"", TableEdit::delete_table()};
           },
           false},
      });

  // Where new cells go, and how the others are renumbered.
  struct Order {
    TableEdit edit;
    std::string body;
  };
  // Two things must agree after an edit: where the cells stand in the body and the numbers they
  // carry. Inserting row 0 moves "a" from 0,0 to 1,0, and deleting row 1 moves "e" from 2,0 up to
  // 1,0, while cells before the edited position keep their numbers.
  const Order orders[] = {
      {TableEdit::insert_row(3), "P 0,0:a 0,1:b 1,0:c 1,1:d 2,0:e 2,1:f 3,0: 3,1: Q"},
      {TableEdit::insert_row(0), "P 0,0: 0,1: 1,0:a 1,1:b 2,0:c 2,1:d 3,0:e 3,1:f Q"},
      {TableEdit::insert_column(2), "P 0,0:a 0,1:b 0,2: 1,0:c 1,1:d 1,2: 2,0:e 2,1:f 2,2: Q"},
      {TableEdit::insert_column(0), "P 0,0: 0,1:a 0,2:b 1,0: 1,1:c 1,2:d 2,0: 2,1:e 2,2:f Q"},
      {TableEdit::insert_column(1), "P 0,0:a 0,1: 0,2:b 1,0:c 1,1: 1,2:d 2,0:e 2,1: 2,2:f Q"},
      {TableEdit::delete_row(1), "P 0,0:a 0,1:b 1,0:e 1,1:f Q"},
      {TableEdit::delete_column(1), "P 0,0:a 1,0:c 2,0:e Q"},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(debug(o.edit));
    // Each edit starts from a new table, so the expected bodies do not build on one another.
    auto d = table_doc();
    ASSERT_TRUE(applies(d.doc, A::EditTable{d.tables[0], o.edit}));
    EXPECT_EQ(body_order(d.doc), o.body);
  }
}

// A column added to a table of thousands of rows: each row's anchor is found
// in one index of the cells, not by a walk of them all per row.
TEST(EditTable, AColumnInATableOfThousandsOfRows) {
  // Far more than the 100 rows InsertTable takes, which is why the table comes from the builder.
  // Adding a column is still accepted.
  constexpr uint64_t kRows = 4'000, kCols = 3;
  std::vector<std::vector<std::string>> rows(kRows);
  for (uint64_t r = 0; r < kRows; ++r)
    for (uint64_t c = 0; c < kCols; ++c) rows[r].push_back(std::to_string(r) + "." + std::to_string(c));
  DocBuilder b;
  b.paragraph("P").table(rows).paragraph("Q");
  const TestDoc made = b.build();
  // The first position, one in the middle and the append after the last column.
  for (uint64_t at : {uint64_t{0}, uint64_t{1}, kCols}) {
    SCOPED_TRACE(at);
    // Each pass edits its own replica, so the large document is built once and never changed.
    crdt::Document doc = qdoc::testing::replica(made.doc, "editor");
    ASSERT_TRUE(applies(doc, A::EditTable{made.tables[0], TableEdit::insert_column(at)}));
    std::string want = "P";
    for (uint64_t r = 0; r < kRows; ++r)
      for (uint64_t c = 0; c <= kCols; ++c) {
        want += " " + std::to_string(r) + "," + std::to_string(c) + ":";
        // The new column stays empty and the old ones after it shift by one. With at = 1, column 0
        // shows old column 0 and column 2 shows old column 1.
        if (c != at) want += rows[r][c < at ? c : c - 1];
      }
    want += " Q";
    EXPECT_EQ(body_order(doc), want);
  }
}

TEST(EditTable, TablesAtTheEdges) {
  // A table that starts the body takes a new first row with no block before it.
  DocBuilder b;
  b.table({{"a"}}).paragraph("Q");
  auto d = b.build();
  ASSERT_TRUE(applies(d.doc, A::EditTable{d.tables[0], TableEdit::insert_row(0)}));
  EXPECT_EQ(body_order(d.doc), "0,0: 1,0:a Q");
  ASSERT_TRUE(applies(d.doc, A::EditTable{d.tables[0], TableEdit::insert_column(0)}));
  // The table is now two rows of one column, so each row gets a new first cell, again with nothing
  // before the table.
  EXPECT_EQ(body_order(d.doc), "0,0: 0,1: 1,0: 1,1:a Q");

  // Deleting the only row, or the only column, removes the table.
  for (TableEdit e : {TableEdit::delete_row(0), TableEdit::delete_column(0)}) {
    DocBuilder one;
    one.paragraph("P").table({{"a", "b"}}).paragraph("Q");
    auto row = one.build();
    // Index 3 has to be the alternative that delete_column makes, as only that edit needs the
    // table with a single column. If the alternatives were reordered, the edits would meet the
    // wrong tables, a cell would remain and the outline below would not match.
    if (e.v.index() == 3) {
      DocBuilder col;
      col.paragraph("P").table({{"a"}, {"b"}}).paragraph("Q");
      row = col.build();
    }
    ASSERT_TRUE(applies(row.doc, A::EditTable{row.tables[0], e}));
    EXPECT_EQ(outline_of(row.doc), "P\nQ");
  }

  // A table of 100 rows takes no more rows; one of 100 columns no more columns.
  DocBuilder tall;
  tall.paragraph("P");
  auto t = tall.build();
  ASSERT_TRUE(applies(t.doc, A::InsertTable{t.id(0), 100, 1}));
  // The id is made by the insertion, so it is read from the first cell.
  std::string id = *materialize(t.doc).body[1].attr("table")->as_str();
  // 100 would be a valid place to append, so this is refused for the row count alone.
  EXPECT_TRUE(applies(t.doc, A::EditTable{id, TableEdit::insert_row(100)}, false));
  // The row limit does not stop a new column.
  EXPECT_TRUE(applies(t.doc, A::EditTable{id, TableEdit::insert_column(1)}));
  // The order matters here: this brings the table down to 99 rows, which makes room for the append
  // at 99 that follows.
  EXPECT_TRUE(applies(t.doc, A::EditTable{id, TableEdit::delete_row(99)}));
  EXPECT_TRUE(applies(t.doc, A::EditTable{id, TableEdit::insert_row(99)}));
}

// A table of cells with the given (row, col) attributes; a missing value
// writes no attribute.
TestDoc grid(const std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>>& cells) {
  DocBuilder b;
  b.paragraph("P");
  for (size_t i = 0; i < cells.size(); ++i) {
    // A fixed table id, so that the tests can name the table without looking it up.
    qdoc::testing::Attrs attrs{{"table", crdt::Scalar(std::string("t1"))}};
    if (cells[i].first) attrs["row"] = crdt::Scalar(*cells[i].first);
    if (cells[i].second) attrs["col"] = crdt::Scalar(*cells[i].second);
    // The texts are "a", "b" and so on in the order given, which lets a result be traced back to
    // its cell.
    b.block("cell", std::string(1, static_cast<char>('a' + i)), attrs);
  }
  b.paragraph("Q");
  return b.build();
}

TEST(EditTable, GridRules) {
  const int64_t big = INT64_MAX;
  struct Row {
    std::string name;
    std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> cells;
    bool accepted;
  };
  // The highest row and column give the size of the grid, and every position in it must be taken
  // exactly once. A count is not enough: four cells at 1,1 equal the 2 * 2 that the size asks for,
  // yet three positions are empty. Nor may the size be multiplied carelessly, since 2^32 rows by
  // 2^32 columns wraps to 0 in 64 bits. Negative and missing values are read as 0, so -5 and a
  // missing row form one full row, while -1 beside a real 0 puts two cells in one place.
  const Row rows[] = {
      {"a full 2 by 2", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, true},
      {"three cells of a 2 by 2", {{0, 0}, {0, 1}, {1, 0}}, false},
      {"a position twice", {{0, 0}, {0, 1}, {1, 0}, {1, 0}}, false},
      {"the same cell four times", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, false},
      {"a row far out", {{0, 0}, {big, 0}}, false},
      {"a column far out", {{0, 0}, {0, big}}, false},
      {"both far out", {{big, big}}, false},
      {"rows and columns whose product wraps", {{0, 0}, {(int64_t{1} << 32) - 1, (int64_t{1} << 32) - 1}}, false},
      {"negative and missing count as 0", {{-5, 0}, {std::nullopt, 1}}, true},
      {"negative row beside a real row 0", {{-1, 0}, {0, 0}}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // These positions exist in every grid marked as accepted, so a refusal comes from the grid and
    // not from the index. A broken grid can't even be deleted.
    for (TableEdit e : {TableEdit::insert_row(0), TableEdit::insert_column(1), TableEdit::delete_row(0),
                        TableEdit::delete_column(0), TableEdit::delete_table()}) {
      // Built anew for each edit, since an accepted one changes the table.
      auto d = grid(r.cells);
      EXPECT_TRUE(applies(d.doc, A::EditTable{"t1", e}, r.accepted)) << debug(e);
    }
  }
  // A cell without a row gets one when the rows below it move.
  auto d = grid({{-5, 0}, {std::nullopt, 1}});
  ASSERT_TRUE(applies(d.doc, A::EditTable{"t1", TableEdit::insert_row(0)}));
  // Both cells were read as row 0 and now carry a real 1. Had the missing row not been written,
  // "b" would print as "?,1".
  EXPECT_EQ(body_order(d.doc), "P 0,0: 0,1: 1,0:a 1,1:b Q");
}

TEST(EditTable, ATableEditedOnOneReplicaReadsTheSameOnAnother) {
  DocBuilder b;
  b.paragraph("Intro").paragraph("Outro");
  auto d = b.build();
  // Taken before the table exists, so everything the second replica knows of it arrives through
  // the sync below.
  crdt::Document other = qdoc::testing::replica(d.doc, "second");

  ASSERT_TRUE(applies(d.doc, A::InsertTable{d.id(0), 2, 3}));
  std::string table = *materialize(d.doc).body[1].attr("table")->as_str();
  // body[1] is the cell at 0,0. Its "x" makes it possible to follow that cell through the edits.
  ASSERT_TRUE(applies(d.doc, A::SpliceText{Region::Body, materialize(d.doc).body[1].id, 0, 0, "x"}));
  qdoc::testing::commit(d.doc);
  ASSERT_TRUE(applies(d.doc, A::EditTable{table, TableEdit::insert_row(1)}));
  // Moves the "x" from 0,0 to 0,1 and makes the table four columns wide.
  ASSERT_TRUE(applies(d.doc, A::EditTable{table, TableEdit::insert_column(0)}));
  qdoc::testing::commit(d.doc);
  // Takes the last column away again, which leaves three rows of three columns.
  ASSERT_TRUE(applies(d.doc, A::EditTable{table, TableEdit::delete_column(3)}));
  qdoc::testing::commit(d.doc);

  qdoc::testing::sync(d.doc, other);
  // Equal replicas could still both be wrong, so the body is also compared with a written-out
  // result below.
  EXPECT_EQ(body_order(other), body_order(d.doc));
  EXPECT_EQ(outline_of(other), outline_of(d.doc));
  EXPECT_EQ(body_order(other), "Intro 0,0: 0,1:x 0,2: 1,0: 1,1: 1,2: 2,0: 2,1: 2,2: Outro");

  // The second replica edits the merged table in turn, and the first reads it.
  ASSERT_TRUE(applies(other, A::EditTable{table, TableEdit::delete_row(0)}));
  qdoc::testing::commit(other);
  // The arguments stand as in the first sync, though the news now comes from the other side: the
  // sync carries changes both ways.
  qdoc::testing::sync(d.doc, other);
  // The row with the "x" is gone and the two rows below it have moved up to 0 and 1.
  EXPECT_EQ(body_order(d.doc), "Intro 0,0: 0,1: 0,2: 1,0: 1,1: 1,2: Outro");
  EXPECT_EQ(body_order(d.doc), body_order(other));
}

}  // namespace
}  // namespace word_processor
