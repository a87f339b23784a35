#pragma once
// Rich-text documents for tests, from a compact description or a builder.
//
//   auto d = qdoc::testing::build_doc(R"(
//   # Title
//   - a - 1
//   - b
//   Vadade: turn the bullets into a table)");
//   EXPECT_EQ(d.outline(), "# Title\n- a - 1\n- b\nVadade: turn the bullets into a table");
//   d.id(3);  // the instruction paragraph's block id
//
// The description is the outline notation of runtime/qdoc/outline.hpp, one
// block per line: "# " to "###### " headings, "- " bullets and "1. " numbered
// items (two leading spaces per nesting level), "> " quotes, "![image]" or
// "![image 64x32]" images (a real PNG of that size is stored as the blob; the
// size form also writes "width" and "height"), "| a | b |" table rows
// (consecutive rows form one table), "[kind] text" for any other kind, and
// anything else a paragraph (an empty line: an empty paragraph; a leading "\"
// keeps a paragraph that would read as another kind; "\n" is a line break).
// One leading and one trailing newline of the description are dropped.
//
// DocBuilder adds what the notation cannot say: attributes, marks, header and
// footer blocks, named styles, comments with replies, tracked changes, notes,
// bookmarks and metadata. Everything lands in one commit after the schema
// genesis; the builder fails the running test on any error.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/qdoc.hpp"

namespace qdoc::testing {

using Attrs = std::map<std::string, crdt::Scalar>;

// A built document with the ids the builder made, in the order it made them.
struct TestDoc {
  crdt::Document doc;
  model::Model model;
  std::vector<std::string> body;  // body block ids in document order
  std::vector<std::string> header;
  std::vector<std::string> footer;
  std::vector<std::string> comments;
  std::vector<std::string> replies;
  std::vector<std::string> changes;
  std::vector<std::string> notes;
  std::vector<std::string> tables;

  // The body block at an index (fails the test when out of range).
  const std::string& id(size_t index) const;
  model::Materialized materialize() const;
  std::string outline(Region region = Region::Body) const;
};

struct BuilderOptions {
  std::string actor = "author";
  bool builtin_styles = false;                // `qdoc::model::create` seeds them in real documents
  std::string date = "2026-01-02T03:04:05Z";  // for comments, replies and changes
};

class DocBuilder {
 public:
  explicit DocBuilder(BuilderOptions options = {});
  ~DocBuilder();
  DocBuilder(const DocBuilder&) = delete;
  DocBuilder& operator=(const DocBuilder&) = delete;

  // Body blocks, appended in order.
  DocBuilder& lines(std::string_view description);
  DocBuilder& paragraph(std::string_view text, const Attrs& attrs = {});
  DocBuilder& heading(int64_t level, std::string_view text);
  DocBuilder& bullet(std::string_view text, int64_t level = 0);
  DocBuilder& numbered(std::string_view text, int64_t level = 0);
  DocBuilder& quote(std::string_view text);
  // An image block whose blob is a PNG of that size; `size_attrs` also writes
  // "width" and "height".
  DocBuilder& image(uint32_t width = 16, uint32_t height = 16, bool size_attrs = true);
  // Cells row by row, with one new table id.
  DocBuilder& table(const std::vector<std::vector<std::string>>& rows);
  DocBuilder& block(std::string_view kind, std::string_view text, const Attrs& attrs = {});
  DocBuilder& header(std::string_view text, std::string_view kind = "paragraph");
  DocBuilder& footer(std::string_view text, std::string_view kind = "paragraph");

  // Changes to body blocks named by index.
  DocBuilder& attr(size_t index, std::string_view key, crdt::Scalar value);
  DocBuilder& mark(size_t index, uint64_t start, uint64_t end, std::string_view name, crdt::Scalar value);

  DocBuilder& style(std::string_view id, const StyleValues& properties);
  DocBuilder& meta(std::string_view key, std::string_view value);
  // A comment anchored to [start, end) of a body block, with its text.
  DocBuilder& comment(size_t index, uint64_t start, uint64_t end, std::string_view author, std::string_view text);
  // A reply to the last comment.
  DocBuilder& reply(std::string_view author, std::string_view text);
  // Tracked changes: text inserted at `at` of a body block, or [start, end)
  // proposed for deletion.
  DocBuilder& insertion(size_t index, uint64_t at, std::string_view text, std::string_view author);
  DocBuilder& deletion(size_t index, uint64_t start, uint64_t end, std::string_view author);
  DocBuilder& note(std::string_view marker, std::string_view text);
  DocBuilder& bookmark(std::string_view name, size_t index, uint64_t offset = 0);

  // The index of the last body block added.
  size_t last() const;
  // The edit context, for anything else (its edits are part of the build).
  DocMut& mut();

  TestDoc build();

 private:
  void table_row_flush();
  std::string append(std::string_view kind);

  BuilderOptions options_;
  std::unique_ptr<crdt::Document> doc_;
  std::optional<model::Model> model_;
  std::unique_ptr<DocMut> mut_;
  TestDoc out_;
  std::vector<std::vector<std::string>> pending_rows_;
};

// The document a description describes (see above).
TestDoc build_doc(std::string_view description, BuilderOptions options = {});

// The body outline of any document: "<no qdoc schema: {}>" when the model does
// not open.
std::string outline_of(const crdt::Document& doc, Region region = Region::Body);

// Another replica of the same document writing under its own actor.
crdt::Document replica(const crdt::Document& doc, std::string_view actor);
// Merges each document into the other.
void sync(crdt::Document& a, crdt::Document& b);

// Commits the pending edits of a DocMut session (stamped, no message).
void commit(crdt::Document& doc);

// Small pictures with real headers (the pixel data is not meaningful).
crdt::Bytes png_bytes(uint32_t width, uint32_t height);
crdt::Bytes gif_bytes(uint32_t width, uint32_t height);
crdt::Bytes jpeg_bytes(uint32_t width, uint32_t height);
crdt::Bytes webp_bytes(uint32_t width, uint32_t height);
// A real (grey) BMP: a format whose size the blob store does not read.
crdt::Bytes bmp_bytes(uint32_t width, uint32_t height);

// A fresh temporary folder as the blob store for the life of the object.
class ScopedBlobRoot {
 public:
  ScopedBlobRoot();
  ~ScopedBlobRoot();
  ScopedBlobRoot(const ScopedBlobRoot&) = delete;
  ScopedBlobRoot& operator=(const ScopedBlobRoot&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qdoc::testing
