/*
 * Builds a word-processor document from a Markdown file and keeps it as a room participant that
 * prints it to stdout as plain text. The factory at the end imports and commits the file, wraps
 * the result in a peer and prints it once. After that, control comes through incoming frames: a
 * request is answered from the held document, and document data is merged into it. A merge that
 * moves the document's heads prints the whole text again. Printing walks the blocks in body order
 * and gathers consecutive cells of one table into a grid.
 */
#include "tools/vesk-room/document_peer.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "runtime/base/text.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/markdown.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"
#include "tools/vesk-room/held_peer.hpp"

namespace vesk_room {

namespace {

using namespace vesk_collab;

// A run of table cells as rows of aligned columns, by the cells' row and
// column.
std::string table_text(const std::vector<const qdoc::model::Block*>& cells) {
  // A position that is missing, negative or not an integer counts as 0. Cells that end up on the
  // same row and column overwrite each other in the grid, and the last one stays.
  auto index = [](const qdoc::model::Block& b, const char* key) -> size_t {
    const qdoc::AttrValue* v = b.attr(key);
    return v && v->as_int() && *v->as_int() >= 0 ? static_cast<size_t>(*v->as_int()) : 0;
  };
  // The pair key sorts by row and then column, so walking the map gives reading order whatever
  // order the cells came in.
  std::map<std::pair<size_t, size_t>, std::string> grid;
  for (const qdoc::model::Block* c : cells) {
    size_t r = index(*c, "row");
    size_t k = index(*c, "col");
    std::string text;
    for (char ch : c->text) {
      // A pipe inside a cell is escaped so that it does not look like a column edge, and a newline
      // becomes a space to keep the row on one line: "a|b" prints as "a\|b".
      if (ch == '|') text += '\\';
      text += ch == '\n' ? ' ' : ch;
    }
    grid[{r, k}] = std::move(text);
  }
  // Only the rows and columns some cell names are shown, so a malformed table
  // cannot make the print large.
  std::map<size_t, size_t> width;
  // Widths count characters, not bytes, and each is the maximum over its column, so the padding
  // subtraction below cannot go under zero. With "ab" and "c" in one column the width is 2, and
  // "c" gets one space of padding.
  for (const auto& [at, text] : grid) width[at.second] = std::max(width[at.second], vesk::text::char_count(text));
  std::string out;
  std::optional<size_t> last_row;
  for (const auto& [at, text] : grid) {
    // An empty optional differs from every row number, so the first row starts without closing an
    // earlier one.
    if (last_row != at.first) {
      if (last_row) out += "|\n";
      last_row = at.first;
    }
    out += "| " + text + std::string(width[at.second] - vesk::text::char_count(text), ' ') + " ";
  }
  if (last_row) out += "|";
  return out;
}

// The document as text, one block a paragraph, headings, list items, quotes
// and code shown the way Markdown writes them, a table as its grid; a page
// break before a block as the line "[page break]", an alignment other than
// left as "[align {value}] " before the text.
std::string as_text(const crdt::Document& doc) {
  auto model = qdoc::model::open(doc);
  if (!model) return "(not a word-processor document: " + model.error().debug() + ")\n";
  auto m = qdoc::model::materialize(doc, *model);
  if (!m) return "(the document does not read: " + m.error().display() + ")\n";
  std::string out;
  // These point into the materialized body, so they hold only while m is alive and unchanged.
  std::vector<const qdoc::model::Block*> table;
  std::string table_id;
  auto end_table = [&] {
    if (table.empty()) return;
    out += table_text(table) + "\n\n";
    table.clear();
  };
  for (const qdoc::model::Block& b : m->body) {
    if (b.kind == "cell") {
      const qdoc::AttrValue* id = b.attr("table");
      std::string this_table = id && id->as_str() ? *id->as_str() : std::string();
      // Two tables can follow each other with no block between them; the change of id is what
      // separates them.
      if (!table.empty() && this_table != table_id) end_table();
      table_id = this_table;
      table.push_back(&b);
      continue;
    }
    end_table();
    // What the text alone does not show: a page break before the block, and
    // an alignment other than the default.
    if (const qdoc::AttrValue* brk = b.attr("page_break_before"); brk && brk->as_bool() && *brk->as_bool())
      out += "[page break]\n";
    if (const qdoc::AttrValue* align = b.attr("align"); align && align->as_str() && *align->as_str() != "left")
      out += "[align " + *align->as_str() + "] ";
    auto level = [&]() -> int64_t {
      const qdoc::AttrValue* v = b.attr("level");
      return v && v->as_int() ? *v->as_int() : 0;
    };
    if (b.kind == "heading") {
      // The clamp comes before the cast, so a negative level cannot become a huge length. A
      // heading without a level reads as 0 and prints one "#"; level 9 prints six.
      out += std::string(static_cast<size_t>(std::clamp<int64_t>(level(), 1, 6)), '#') + " " + b.text;
    } else if (b.kind == "list_item") {
      const qdoc::AttrValue* ordered = b.attr("ordered");
      bool numbered = ordered && ordered->as_bool() && *ordered->as_bool();
      // Two spaces for each level, 16 levels at most: level 2 is indented by four.
      out += std::string(static_cast<size_t>(std::clamp<int64_t>(level(), 0, 16)) * 2, ' ') +
             (numbered ? "1. " : "- ") + b.text;
    } else if (b.kind == "quote") {
      out += "> " + b.text;
    } else if (b.kind == "code") {
      out += "```\n" + b.text + "\n```";
    } else if (b.kind == "paragraph") {
      out += b.text;
    } else if (b.kind == "image") {
      // The size when the block gives one, so a picture placed without it shows.
      auto dimension = [&](const char* key) {
        const qdoc::AttrValue* v = b.attr(key);
        return v && v->as_int() ? std::to_string(*v->as_int()) : std::string("?");
      };
      out += "[image";
      // With only a width of 640 this prints " 640x?".
      if (b.attr("width") || b.attr("height")) out += " " + dimension("width") + "x" + dimension("height");
      out += "] " + b.text;
    } else {
      out += "[" + b.kind + "] " + b.text;
    }
    out += "\n\n";
  }
  // A table that ends the document has no later block to flush it.
  end_table();
  return out;
}

// Holds the document and the state of its answers to each asker, which is dropped when that asker
// leaves.
class DocumentPeer final : public LocalPeer {
 public:
  DocumentPeer(crdt::Document doc, Route route) : route_(std::move(route)) { held_.document() = std::move(doc); }

  const Participant& who() const override { return who_; }
  const Route& route() const override { return route_; }
  void left(const Participant& who, const Route& home) override { answers_.forget(asker_of(who, home)); }

  void print(std::string_view why) {
    std::string text =
        "---- " + one_line(why) + " (" + route_.display() + ") ----\n" + escape_controls(as_text(held_.document()));
    // Written by length, so the text is never taken as a format string, and flushed so that a
    // reader on a pipe sees it at once.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  void deliver(const WireFrame& frame, Broker& broker) override {
    if (std::holds_alternative<RequestDocument>(frame.body)) {
      // Answered to the asking route only, as the application would.
      if (std::optional<crdt::Bytes> bytes = answers_.answer(held_.document(), asker_of(frame)))
        broker.send_from_peer(*this, DocumentData{0, std::move(*bytes)}, frame.route);
      return;
    }
    const auto* data = std::get_if<DocumentData>(&frame.body);
    if (!data) return;
    const std::string from = frame.origin ? frame.origin->id : std::string(kHolder);
    // A copy taken before the merge, to compare with afterwards.
    std::vector<crdt::ChangeHash> before = held_.document().heads();
    if (auto st = held_.take(*data, from, broker.max_frame_bytes()); !st) {
      refusal_lines().print(
          std::string("vesk-room: the document did not take ") + (data->form == 0 ? "a snapshot" : "changes") +
          " from " + (frame.origin ? frame.origin->id : std::string("the broker")) + ": " + st.error().display());
    }
    // Data that adds nothing new leaves the heads as they were and prints nothing. The check also
    // runs after a refusal, so the print follows the document's real state and not the returned
    // status.
    if (held_.document().heads() != before)
      print("after a change from " + (frame.origin ? frame.origin->id : std::string("?")));
  }

 private:
  Participant who_{"vesk-room", "app"};
  vesk_collab::HeldDocument held_{std::string(kHolder)};
  Route route_;
  DocumentAnswers answers_;
};

}  // namespace

vesk::Result<std::unique_ptr<LocalPeer>> make_document_peer(const std::string& markdown_path, const std::string& app,
                                                            const std::optional<std::string>& record,
                                                            vesk::Uuid workspace) {
  std::ifstream in(markdown_path, std::ios::binary);
  if (!in) return vesk::Error("cannot open the document " + markdown_path);
  std::ostringstream ss;
  ss << in.rdbuf();
  crdt::Document doc;
  // Set before the model is created, so that everything written here carries this actor; the chat
  // peer uses a different one.
  doc.set_actor(crdt::ActorId("vesk-room"));
  auto model = qdoc::model::create(doc);
  if (!model) return model.error().to_error().context("make the document");
  auto ids = qdoc::model::seeded_id_gen(doc, *model);
  if (!ids) return ids.error().to_error().context("make the document");
  qdoc::DocMut mut(doc, *model, std::move(ids).value());
  if (auto blocks = qdoc::MarkdownCodec::import(ss.str(), mut); !blocks)
    return std::move(blocks).error().context("import " + markdown_path);
  // Committed before the document moves into the peer, so the import is already history when the
  // first print or request comes.
  qdoc::history::commit_stamped_with_message(doc, "import markdown");
  auto peer = std::make_unique<DocumentPeer>(std::move(doc), Route{app, record, workspace});
  peer->print("the document");
  return std::unique_ptr<LocalPeer>(std::move(peer));
}

}  // namespace vesk_room
