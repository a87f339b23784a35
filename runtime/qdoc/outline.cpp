/*
 * Builds the outline in one forward pass over the blocks, appending to a single string. Text is
 * flattened to one line, and the block's kind picks the prefix. Neighbouring cells of one table
 * are taken as a run and laid out as rows. Attributes that are missing or of another type fall
 * back to defaults.
 */
#include "runtime/qdoc/outline.hpp"

#include <algorithm>
#include <map>

namespace qdoc::outline {
namespace {

int64_t int_attr(const model::Block& b, std::string_view key, int64_t fallback) {
  const AttrValue* v = b.attr(key);
  return v && v->as_int() ? *v->as_int() : fallback;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Takes text already flattened. A leading backslash counts too, so a paragraph that really starts
// with one gets a second and stays distinct from an escaped one. Digits need a dot and a space
// after them: "12. x" matches, "1.5" does not.
bool reads_as_other_kind(std::string_view t) {
  if (t.empty()) return false;
  if (std::string_view("#->|![\\*").find(t.front()) != std::string_view::npos) return true;
  size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && t.substr(i, 2) == ". ";
}

void render_table(const std::vector<model::Block>& cells, std::string& out) {
  // The map puts rows in ascending number, whatever order the cells come in; gaps between row
  // numbers leave no empty lines.
  std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> rows;
  for (const model::Block& c : cells) {
    rows[int_attr(c, "row", 0)].emplace_back(int_attr(c, "col", 0), one_line(c.text));
  }
  bool first = true;
  for (auto& [row, row_cells] : rows) {
    // Stable, so cells that share a column number keep their document order.
    std::stable_sort(row_cells.begin(), row_cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!first) out += '\n';
    first = false;
    out += '|';
    for (const auto& [col, text] : row_cells) {
      out += ' ';
      out += text;
      out += " |";
    }
  }
}

std::string table_of(const model::Block& b) {
  const AttrValue* v = b.attr("table");
  return v && v->as_str() ? *v->as_str() : std::string();
}

}  // namespace

std::string render(const std::vector<model::Block>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += '\n';
    const model::Block& b = blocks[i];
    std::string text = one_line(b.text);
    if (b.kind == "cell") {
      std::string table = table_of(b);
      // The block at i matches itself, so j ends at least one past i, and i = j - 1 lets the
      // loop's own increment land on the first block after the run.
      size_t j = i;
      while (j < blocks.size() && blocks[j].kind == "cell" && table_of(blocks[j]) == table) ++j;
      render_table(std::vector<model::Block>(blocks.begin() + static_cast<ptrdiff_t>(i),
                                             blocks.begin() + static_cast<ptrdiff_t>(j)),
                   out);
      i = j - 1;
    } else if (b.kind == "heading") {
      // Clamping comes before the cast, since a negative level would turn into a huge length.
      out += std::string(static_cast<size_t>(std::clamp<int64_t>(int_attr(b, "level", 1), 1, 6)), '#');
      out += ' ' + text;
    } else if (b.kind == "list_item") {
      out += std::string(2 * static_cast<size_t>(std::clamp<int64_t>(int_attr(b, "level", 0), 0, 16)), ' ');
      const AttrValue* ordered = b.attr("ordered");
      out += ordered && ordered->as_bool() && *ordered->as_bool() ? "1. " : "- ";
      out += text;
    } else if (b.kind == "quote") {
      out += "> " + text;
    } else if (b.kind == "image") {
      // -1 stands for a missing size, so a stored negative size also gives the plain form.
      int64_t w = int_attr(b, "width", -1);
      int64_t h = int_attr(b, "height", -1);
      out +=
          w >= 0 && h >= 0 ? "![image " + std::to_string(w) + "x" + std::to_string(h) + "]" : std::string("![image]");
    } else if (b.kind == "paragraph") {
      if (reads_as_other_kind(text)) out += '\\';
      out += text;
    } else {
      out += "[" + b.kind + "] " + text;
    }
  }
  return out;
}

std::string render(const model::Materialized& doc, Region region) { return render(doc.region(region)); }

}  // namespace qdoc::outline
