// The table family. A table is a run of body blocks of kind "cell" sharing a
// table id in "table", each with its grid position in "row" and "col".
//
// Cells are written by peers too, so their positions are judged before any
// arithmetic is done on them: an edited table must be a complete grid in
// which every position occurs exactly once. Then every index is below the
// number of cells, and nothing computed from them can overflow or point
// outside the table.

#include <limits>
#include <map>
#include <set>
#include <utility>

#include "apps/word-processor/apply_internal.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/edit_ops.hpp"

namespace word_processor::detail {

namespace {

using A = WordProcessorAction;

constexpr uint64_t kMaxTableSide = 100;

struct Cell {
  std::string id;
  uint64_t row = 0;
  uint64_t col = 0;
};

struct Table {
  std::vector<Cell> cells;  // in body order
  uint64_t rows = 0;
  uint64_t cols = 0;
  // The body block just before the first cell; none when the table starts
  // the body.
  std::optional<std::string> before;
  // Every position of rows x cols occurs exactly once.
  bool complete = false;
};

// A position attribute: a non-negative integer, anything else 0.
uint64_t position_of(const qdoc::model::Block& b, std::string_view key) {
  const auto* v = b.attr(key);
  if (!v || !v->as_int() || *v->as_int() < 0) return 0;
  return static_cast<uint64_t>(*v->as_int());
}

Table collect(const std::vector<qdoc::model::Block>& body, const std::string& table) {
  Table t;
  for (size_t i = 0; i < body.size(); ++i) {
    const auto& b = body[i];
    if (b.kind != "cell") continue;
    const auto* id = b.attr("table");
    if (!id || !id->as_str() || *id->as_str() != table) continue;
    if (t.cells.empty() && i > 0) t.before = body[i - 1].id;
    t.cells.push_back(Cell{b.id, position_of(b, "row"), position_of(b, "col")});
  }
  const uint64_t n = t.cells.size();
  if (n == 0) return t;
  uint64_t max_row = 0;
  uint64_t max_col = 0;
  for (const auto& c : t.cells) {
    // A position at or beyond the number of cells cannot belong to a full grid.
    if (c.row >= n || c.col >= n) return t;
    max_row = std::max(max_row, c.row);
    max_col = std::max(max_col, c.col);
  }
  t.rows = max_row + 1;
  t.cols = max_col + 1;
  uint64_t area = 0;
  if (__builtin_mul_overflow(t.rows, t.cols, &area) || area != n) return t;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const auto& c : t.cells)
    if (!seen.insert({c.row, c.col}).second) return t;
  t.complete = true;
  return t;
}

const Cell* last_of_row(const Table& t, uint64_t row) {
  const Cell* best = nullptr;
  for (const auto& c : t.cells)
    if (c.row == row && (!best || c.col > best->col)) best = &c;
  return best;
}

// The cell at a position and the last cell of a row, for every row at once:
// a table of thousands of rows would otherwise walk all its cells once per row.
struct CellIndex {
  std::map<std::pair<uint64_t, uint64_t>, const Cell*> at;  // the first cell at each position
  std::map<uint64_t, const Cell*> last;                     // each row's first cell of its largest column

  explicit CellIndex(const Table& t) {
    for (const auto& c : t.cells) {
      at.try_emplace({c.row, c.col}, &c);
      auto [it, added] = last.try_emplace(c.row, &c);
      if (!added && c.col > it->second->col) it->second = &c;
    }
  }
  const Cell* cell_at(uint64_t row, uint64_t col) const {
    auto it = at.find({row, col});
    return it == at.end() ? nullptr : it->second;
  }
  const Cell* last_of_row(uint64_t row) const {
    auto it = last.find(row);
    return it == last.end() ? nullptr : it->second;
  }
};

void put_position(qdoc::DocMut& mut, const std::string& cell, std::string_view key, uint64_t v) {
  put_block_attr(mut, Region::Body, cell, key, AttrValue::integer(static_cast<int64_t>(v)));
}

// A new cell is what the rest of the table hangs on: its failure passes on.
vesk::Result<std::string> insert_cell(qdoc::DocMut& mut, const std::optional<std::string>& anchor,
                                      const std::string& table, uint64_t row, uint64_t col) {
  VESK_ASSIGN_OR_RETURN(std::string made, mut.insert_block(anchor, "cell"));
  put_block_attr(mut, Region::Body, made, "table", AttrValue::str(table));
  put_position(mut, made, "row", row);
  put_position(mut, made, "col", col);
  return made;
}

vesk::Status edit_insert_table(qdoc::DocMut& mut, const A::InsertTable& a) {
  std::string table = mut.ids().mint();
  std::optional<std::string> anchor = a.after;
  for (uint64_t r = 0; r < a.rows; ++r)
    for (uint64_t c = 0; c < a.cols; ++c) {
      VESK_ASSIGN_OR_RETURN(anchor, insert_cell(mut, anchor, table, r, c));
    }
  return {};
}

void tombstone_all(qdoc::DocMut& mut, const Table& t) {
  for (const auto& c : t.cells) vesk_actions::pass_over(mut.tombstone_block_in(qdoc::Region::Body, c.id));
}

vesk::Status edit_table_edit(qdoc::DocMut& mut, const A::EditTable& a) {
  auto mat = qdoc::model::materialize(mut.doc(), mut.model());
  if (!mat) return {};
  const Table t = collect(mat->body, a.table);
  return std::visit(
      [&](const auto& e) -> vesk::Status {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TableEdit::InsertRow>) {
          std::optional<std::string> anchor;
          if (e.at == 0) {
            anchor = t.before;
          } else {
            const Cell* above = last_of_row(t, e.at - 1);
            if (!above) return {};  // never insert outside the table
            anchor = above->id;
          }
          for (const auto& c : t.cells)
            if (c.row >= e.at) put_position(mut, c.id, "row", c.row + 1);
          for (uint64_t col = 0; col < t.cols; ++col) {
            VESK_ASSIGN_OR_RETURN(anchor, insert_cell(mut, anchor, a.table, e.at, col));
          }
        } else if constexpr (std::is_same_v<E, TableEdit::InsertColumn>) {
          // Anchors come from the positions as they were before renumbering.
          std::vector<std::optional<std::string>> anchors;
          std::vector<bool> found;
          const CellIndex index(t);
          for (uint64_t r = 0; r < t.rows; ++r) {
            const Cell* anchor = nullptr;
            if (e.at > 0) anchor = index.cell_at(r, e.at - 1);
            else if (r > 0) anchor = index.last_of_row(r - 1);
            if (e.at == 0 && r == 0) {
              anchors.push_back(t.before);
              found.push_back(true);
            } else {
              anchors.push_back(anchor ? std::optional<std::string>(anchor->id) : std::nullopt);
              found.push_back(anchor != nullptr);
            }
          }
          for (const auto& c : t.cells)
            if (c.col >= e.at) put_position(mut, c.id, "col", c.col + 1);
          for (uint64_t r = 0; r < t.rows; ++r)
            if (found[r]) VESK_TRY(insert_cell(mut, anchors[r], a.table, r, e.at));
        } else if constexpr (std::is_same_v<E, TableEdit::DeleteRow> || std::is_same_v<E, TableEdit::DeleteColumn>) {
          constexpr bool rows = std::is_same_v<E, TableEdit::DeleteRow>;
          uint64_t index = 0;
          if constexpr (rows) index = e.row;
          else index = e.column;
          if ((rows ? t.rows : t.cols) <= 1) {
            tombstone_all(mut, t);
            return {};
          }
          for (const auto& c : t.cells) {
            uint64_t at = rows ? c.row : c.col;
            if (at == index) vesk_actions::pass_over(mut.tombstone_block_in(qdoc::Region::Body, c.id));
            else if (at > index) put_position(mut, c.id, rows ? "row" : "col", at - 1);
          }
        } else {
          tombstone_all(mut, t);
        }
        return {};
      },
      a.edit.v);
}

bool check_edit_table(const CheckContext& c, const A::EditTable& a) {
  if (a.table.empty()) return false;
  const Table t = collect(c.mat.body, a.table);
  if (t.cells.empty() || !t.complete) return false;
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TableEdit::InsertRow>) return t.rows < kMaxTableSide && e.at <= t.rows;
        else if constexpr (std::is_same_v<E, TableEdit::InsertColumn>) return t.cols < kMaxTableSide && e.at <= t.cols;
        else if constexpr (std::is_same_v<E, TableEdit::DeleteRow>) return e.row < t.rows;
        else if constexpr (std::is_same_v<E, TableEdit::DeleteColumn>) return e.column < t.cols;
        else return true;
      },
      a.edit.v);
}

}  // namespace

bool check_table(const CheckContext& c, const A& action) {
  return visit_family<Family::Table>(action, false,
                                     FamilyRules{
                                         [&](const A::InsertTable& a) -> bool {
                                           return block_in_region(c.mat, Region::Body, a.after) &&
                                                  in_range(a.rows, uint64_t{1}, kMaxTableSide) &&
                                                  in_range(a.cols, uint64_t{1}, kMaxTableSide);
                                         },
                                         [&](const A::EditTable& a) -> bool { return check_edit_table(c, a); },
                                     });
}

vesk::Status edit_table(qdoc::DocMut& mut, const A& action) {
  return visit_family<Family::Table>(
      action, vesk::Status{},
      FamilyRules{
          [&](const A::InsertTable& a) -> vesk::Status { return edit_insert_table(mut, a); },
          [&](const A::EditTable& a) -> vesk::Status { return edit_table_edit(mut, a); },
      });
}

}  // namespace word_processor::detail
