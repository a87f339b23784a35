/*
 * Builds rich-text test documents by sending builder calls, or lines of notation parsed into those
 * same calls, through one DocMut edit session. The typed body methods funnel into block(), which
 * inserts after the last id in out_.body, so call order is document order and the recorded ids
 * serve as anchors and index targets for later calls. Table rows read by lines() wait in
 * pending_rows_ until something else is appended. build() commits the edits and moves the result
 * out, which ends the builder's use. Errors become non-fatal test failures, so building carries on
 * after one. The rest makes replicas, picture bytes and a temporary blob folder.
 */
#include "tests/support/qdoc_builder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include "runtime/base/text.hpp"

namespace qdoc::testing {
namespace {

void fail(std::string_view what, const vesk::Error& error) {
  ADD_FAILURE() << "test document: " << what << ": " << error.display();
}

void check(const vesk::Status& s, std::string_view what) {
  if (!s) fail(what, s.error());
}

// Unwraps a result, or reports its error and hands back a default T, so T must be
// default-constructible. The caller goes on with that placeholder, for instance an empty id, and
// later calls may report follow-on failures.
template <class T>
T value_or_fail(vesk::Result<T> r, std::string_view what) {
  if (!r) {
    fail(what, r.error());
    return T{};
  }
  return std::move(r).value();
}

// Turns the two characters backslash and n into a line break. A backslash before another
// character, or at the end, stays as it is.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Needs a line that starts with "|". "| a | b |" loses its outer bars, leaving " a | b ", which
// gives "a" and "b"; the closing bar is optional, and "||" gives one empty cell.
std::vector<std::string> split_row(std::string_view line) {
  std::vector<std::string> cells;
  std::string_view rest = line.substr(1);  // after the first "|"
  if (!rest.empty() && rest.back() == '|') rest.remove_suffix(1);
  while (true) {
    size_t bar = rest.find('|');
    // Trimming comes before unescaping, so a line break written at the edge of a cell is not
    // trimmed away as white space.
    cells.push_back(unescape(vesk::text::trim(rest.substr(0, bar))));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return cells;
}

// Most significant byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
void put_u32be(crdt::Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void put_u16be(crdt::Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Writes the low `bytes` bytes of v, least significant first, and drops higher ones: 640 in 2
// bytes is 80 02.
void put_le(crdt::Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_str(crdt::Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

// ---- TestDoc ----

const std::string& TestDoc::id(size_t index) const {
  // The function returns a reference, so the out-of-range case needs an object that outlives the
  // call.
  static const std::string none;
  if (index >= body.size()) {
    ADD_FAILURE() << "test document: no body block at index " << index;
    return none;
  }
  return body[index];
}

model::Materialized TestDoc::materialize() const {
  return value_or_fail(model::materialize(doc, model), "materialize");
}

std::string TestDoc::outline(Region region) const { return outline_of(doc, region); }

// ---- DocBuilder ----

DocBuilder::DocBuilder(BuilderOptions options) : options_(std::move(options)) {
  doc_ = std::make_unique<crdt::Document>();
  doc_->set_actor(crdt::ActorId(options_.actor));
  model::CreateOptions create;
  create.builtin_styles = options_.builtin_styles;
  auto made = model::create(*doc_, create);
  if (!made) {
    // After this failure mut_ stays null, and the adding methods test for that and do nothing, so
    // one cause is reported once instead of again at each call.
    ADD_FAILURE() << "test document: create: " << made.error().debug();
    return;
  }
  model_ = *made;
  auto ids = model::seeded_id_gen(*doc_, *model_);
  // Without a seeded generator, ids are still minted from the actor's hex form, and the failure to
  // seed is not reported.
  IdGen gen = ids ? std::move(ids).value() : IdGen(doc_->actor().to_hex_string());
  mut_ = std::make_unique<DocMut>(*doc_, *model_, std::move(gen));
}

DocBuilder::~DocBuilder() = default;

DocMut& DocBuilder::mut() { return *mut_; }

// Gives 0 for an empty body as well as for a single block; id(0) tells the two apart by failing
// the test.
size_t DocBuilder::last() const { return out_.body.empty() ? 0 : out_.body.size() - 1; }

std::string DocBuilder::append(std::string_view kind) {
  // Waiting rows go in first, so the table stands before the new block. This must precede reading
  // the anchor, because the flush adds blocks to out_.body.
  table_row_flush();
  std::optional<std::string> anchor;
  if (!out_.body.empty()) anchor = out_.body.back();
  std::string id = value_or_fail(mut_->insert_block(anchor, kind), "insert a block");
  out_.body.push_back(id);
  return id;
}

DocBuilder& DocBuilder::block(std::string_view kind, std::string_view text, const Attrs& attrs) {
  if (!mut_) return *this;
  // append() uses mut_ unchecked, hence the test above. The text is written before the attributes,
  // which follow in key order because Attrs is a map.
  std::string id = append(kind);
  if (!text.empty()) check(mut_->splice_text(id, 0, 0, text), "write a block's text");
  for (const auto& [key, value] : attrs) check(mut_->set_attr(Region::Body, id, key, value), "set an attribute");
  return *this;
}

DocBuilder& DocBuilder::paragraph(std::string_view text, const Attrs& attrs) { return block("paragraph", text, attrs); }

DocBuilder& DocBuilder::heading(int64_t level, std::string_view text) {
  return block("heading", text, {{"level", crdt::Scalar(level)}});
}

DocBuilder& DocBuilder::bullet(std::string_view text, int64_t level) {
  return block("list_item", text, {{"ordered", crdt::Scalar(false)}, {"level", crdt::Scalar(level)}});
}

DocBuilder& DocBuilder::numbered(std::string_view text, int64_t level) {
  return block("list_item", text, {{"ordered", crdt::Scalar(true)}, {"level", crdt::Scalar(level)}});
}

DocBuilder& DocBuilder::quote(std::string_view text) { return block("quote", text); }

DocBuilder& DocBuilder::image(uint32_t width, uint32_t height, bool size_attrs) {
  if (!mut_) return *this;
  crdt::Bytes png = png_bytes(width, height);
  // The block holds just the reference that put_blob returns, so the picture must be stored first.
  std::string ref = value_or_fail(mut_->put_blob(png), "store an image");
  Attrs attrs{{"blob", crdt::Scalar(ref)}};
  if (size_attrs) {
    attrs["width"] = crdt::Scalar(static_cast<int64_t>(width));
    attrs["height"] = crdt::Scalar(static_cast<int64_t>(height));
  }
  return block("image", "", attrs);
}

DocBuilder& DocBuilder::table(const std::vector<std::vector<std::string>>& rows) {
  if (!mut_) return *this;
  table_row_flush();
  // One id shared by the cells is what joins them into a table; there is no block for the table
  // itself. {{"a", "b"}, {"c"}} gives cells at (0,0), (0,1) and (1,0), so rows may differ in
  // length. With no rows the id is still recorded in out_.tables.
  std::string table = mut_->ids().mint();
  out_.tables.push_back(table);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      block("cell", rows[r][c],
            {{"table", crdt::Scalar(table)},
             {"row", crdt::Scalar(static_cast<int64_t>(r))},
             {"col", crdt::Scalar(static_cast<int64_t>(c))}});
    }
  }
  return *this;
}

void DocBuilder::table_row_flush() {
  if (pending_rows_.empty()) return;
  // The rows are moved out and the member cleared before table() runs, because table() and the
  // append() under it call this method again. Finding the list empty is what stops that recursion.
  auto rows = std::move(pending_rows_);
  pending_rows_.clear();
  table(rows);
}

DocBuilder& DocBuilder::lines(std::string_view description) {
  if (!description.empty() && description.front() == '\n') description.remove_prefix(1);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);
  // The body runs at least once, so an empty description gives one empty paragraph.
  while (true) {
    size_t nl = description.find('\n');
    std::string_view line = description.substr(0, nl);
    // A row must have its bar in the first column. Rows gather here until a line of another kind,
    // even an empty one, or the end closes the table.
    if (!line.empty() && line.front() == '|') {
      pending_rows_.push_back(split_row(line));
    } else {
      table_row_flush();
      size_t indent = 0;
      while (indent < line.size() && line[indent] == ' ') ++indent;
      std::string_view item = line.substr(indent);
      // Two spaces make a level and an odd one is dropped: 3 spaces give level 1. List items alone
      // are matched after the indent; the other forms must start in the first column.
      auto level = static_cast<int64_t>(indent / 2);
      size_t hashes = 0;
      while (hashes < line.size() && line[hashes] == '#') ++hashes;
      size_t digits = 0;
      while (digits < item.size() && item[digits] >= '0' && item[digits] <= '9') ++digits;
      // Tested before the other forms, so the backslash can shield them: "\# x" becomes a
      // paragraph reading "# x".
      if (!line.empty() && line.front() == '\\') {
        paragraph(unescape(line.substr(1)));
      } else if (hashes >= 1 && hashes <= 6 && line.substr(hashes, 1) == " ") {
        // One to six hashes followed by a space reach this point. "#x" and seven hashes fall
        // through to a paragraph.
        heading(static_cast<int64_t>(hashes), unescape(line.substr(hashes + 1)));
      } else if (item == "-" || item.substr(0, 2) == "- " || item.substr(0, 2) == "* ") {
        // A bare "-" is one character long, so the offset is capped at the item's size; substr
        // would throw beyond it. The result is an empty bullet.
        bullet(unescape(item.substr(std::min<size_t>(2, item.size()))), level);
      } else if (digits > 0 && item.substr(digits, 2) == ". ") {
        // The digits just mark the item as numbered and their value is discarded: "7. x" gives the
        // same block as "1. x".
        numbered(unescape(item.substr(digits + 2)), level);
      } else if (line.substr(0, 2) == "> ") {
        quote(unescape(line.substr(2)));
      } else if (line == "![image]") {
        image(16, 16, false);
      } else if (line.substr(0, 8) == "![image " && line.back() == ']') {
        // Eight characters before the size and one after it leave 9 to take off: "![image 64x32]"
        // has 14, so 5 remain, "64x32".
        std::string_view size = line.substr(8, line.size() - 9);
        size_t x = size.find('x');
        uint32_t w = 16;
        uint32_t h = 16;
        if (x != std::string_view::npos) {
          std::string_view ws = size.substr(0, x);
          std::string_view hs = size.substr(x + 1);
          // from_chars leaves its target alone when it finds no number, so that side keeps 16:
          // "ax32" gives 16 by 32.
          std::from_chars(ws.data(), ws.data() + ws.size(), w);
          std::from_chars(hs.data(), hs.data() + hs.size(), h);
        }
        image(w, h, true);
      } else if (line.substr(0, 1) == "[" && line.find("] ") != std::string_view::npos) {
        size_t close = line.find("] ");
        // For "[code] x" the bracket closes at 5, so the kind is the 4 characters from 1, "code",
        // and the text starts at 7.
        block(line.substr(1, close - 1), unescape(line.substr(close + 2)));
      } else {
        paragraph(unescape(line));
      }
    }
    if (nl == std::string_view::npos) break;
    description.remove_prefix(nl + 1);
  }
  table_row_flush();
  return *this;
}

DocBuilder& DocBuilder::header(std::string_view text, std::string_view kind) {
  if (!mut_) return *this;
  // Header blocks chain on their own list, apart from the body, and the first has no anchor.
  // Waiting table rows are not involved.
  std::optional<std::string> anchor;
  if (!out_.header.empty()) anchor = out_.header.back();
  std::string id = value_or_fail(mut_->insert_block_in(Region::Header, anchor, kind), "insert a header block");
  out_.header.push_back(id);
  if (!text.empty()) check(mut_->splice_text_in(Region::Header, id, 0, 0, text), "write a header block");
  return *this;
}

DocBuilder& DocBuilder::footer(std::string_view text, std::string_view kind) {
  if (!mut_) return *this;
  std::optional<std::string> anchor;
  if (!out_.footer.empty()) anchor = out_.footer.back();
  std::string id = value_or_fail(mut_->insert_block_in(Region::Footer, anchor, kind), "insert a footer block");
  out_.footer.push_back(id);
  if (!text.empty()) check(mut_->splice_text_in(Region::Footer, id, 0, 0, text), "write a footer block");
  return *this;
}

DocBuilder& DocBuilder::attr(size_t index, std::string_view key, crdt::Scalar value) {
  if (mut_) check(mut_->set_attr(Region::Body, out_.id(index), key, std::move(value)), "set an attribute");
  return *this;
}

DocBuilder& DocBuilder::mark(size_t index, uint64_t start, uint64_t end, std::string_view name, crdt::Scalar value) {
  if (mut_) {
    check(mut_->put_mark(Region::Body, out_.id(index), start, end, name, std::move(value)), "set a mark");
  }
  return *this;
}

DocBuilder& DocBuilder::style(std::string_view id, const StyleValues& properties) {
  if (mut_) check(mut_->set_style(id, properties), "set a style");
  return *this;
}

DocBuilder& DocBuilder::meta(std::string_view key, std::string_view value) {
  if (mut_) check(mut_->set_meta_str(key, value), "set metadata");
  return *this;
}

DocBuilder& DocBuilder::comment(size_t index, uint64_t start, uint64_t end, std::string_view author,
                                std::string_view text) {
  if (!mut_) return *this;
  // Each step needs an id from an earlier one: the comment, then a paragraph inside it, then its
  // text, then the mark that ties it to the body block.
  std::string id = value_or_fail(mut_->insert_comment(author, options_.date), "insert a comment");
  std::string block =
      value_or_fail(mut_->insert_comment_block(id, std::nullopt, "paragraph"), "insert a comment block");
  check(mut_->splice_comment_text(id, block, 0, 0, text), "write a comment");
  check(mut_->add_comment_mark(out_.id(index), start, end, id), "anchor a comment");
  out_.comments.push_back(id);
  return *this;
}

DocBuilder& DocBuilder::reply(std::string_view author, std::string_view text) {
  if (!mut_) return *this;
  if (out_.comments.empty()) {
    ADD_FAILURE() << "test document: a reply needs a comment first";
    return *this;
  }
  // The target is the comment most recently added through comment(); replies have their own list,
  // so several in a row answer the same comment.
  out_.replies.push_back(
      value_or_fail(mut_->add_comment_reply(out_.comments.back(), author, options_.date, text), "reply"));
  return *this;
}

DocBuilder& DocBuilder::insertion(size_t index, uint64_t at, std::string_view text, std::string_view author) {
  if (!mut_) return *this;
  const std::string& block = out_.id(index);
  // The text must be in the block before the change is recorded, since the recorded range covers
  // it. The end uses char_count rather than the byte size: "abc" inserted at 3 is recorded as [3,
  // 6).
  check(mut_->splice_text(block, at, 0, text), "insert tracked text");
  uint64_t end = at + vesk::text::char_count(text);
  out_.changes.push_back(value_or_fail(mut_->insert_tracked_change(block, at, end, "insertion", author, options_.date),
                                       "record an insertion"));
  return *this;
}

DocBuilder& DocBuilder::deletion(size_t index, uint64_t start, uint64_t end, std::string_view author) {
  if (!mut_) return *this;
  // The text stays in the block; what is recorded is the proposal to delete it, so offsets used by
  // later calls do not shift.
  out_.changes.push_back(value_or_fail(
      mut_->insert_tracked_change(out_.id(index), start, end, "deletion", author, options_.date), "record a deletion"));
  return *this;
}

DocBuilder& DocBuilder::note(std::string_view marker, std::string_view text) {
  if (mut_) out_.notes.push_back(value_or_fail(mut_->insert_note(marker, text), "insert a note"));
  return *this;
}

DocBuilder& DocBuilder::bookmark(std::string_view name, size_t index, uint64_t offset) {
  if (mut_) check(mut_->set_bookmark(name, out_.id(index), offset), "set a bookmark");
  return *this;
}

TestDoc DocBuilder::build() {
  table_row_flush();
  if (mut_) {
    // The model is read while the edit session exists, and the session is dropped before the
    // document it was made on is moved away. With mut_ null, later adding calls do nothing.
    out_.model = mut_->model();
    mut_.reset();
  }
  if (doc_) {
    history::commit_stamped_with_message(*doc_, std::string("build the test document"));
    out_.doc = std::move(*doc_);
    doc_.reset();
  }
  return std::move(out_);
}

TestDoc build_doc(std::string_view description, BuilderOptions options) {
  DocBuilder b(std::move(options));
  b.lines(description);
  return b.build();
}

// ---- helpers ----

std::string outline_of(const crdt::Document& doc, Region region) {
  auto model = model::open(doc, crdt::ROOT);
  if (!model) return "<no qdoc schema: " + model.error().debug() + ">";
  auto m = model::materialize(doc, *model);
  if (!m) return "<materialize: " + m.error().display() + ">";
  return outline::render(*m, region);
}

// The fork gets its new actor before the caller can edit it, which keeps the edits of the two
// copies apart.
crdt::Document replica(const crdt::Document& doc, std::string_view actor) {
  crdt::Document copy = doc.fork();
  copy.set_actor(crdt::ActorId(std::string(actor)));
  return copy;
}

void sync(crdt::Document& a, crdt::Document& b) {
  // The order lets two merges suffice: a first takes in b's changes, then b merges an a that
  // already holds both sides.
  check(a.merge(b), "merge into the first replica");
  check(b.merge(a), "merge into the second replica");
}

void commit(crdt::Document& doc) { history::commit_stamped(doc); }

crdt::Bytes png_bytes(uint32_t width, uint32_t height) {
  crdt::Bytes b;
  put_str(b, "\x89PNG\r\n\x1a\n");
  // IHDR's data length: 4 bytes each for width and height plus the 5 that follow. Those 5 say 8
  // bits per channel, RGB, and default methods with no interlacing.
  put_u32be(b, 13);
  put_str(b, "IHDR");
  put_u32be(b, width);
  put_u32be(b, height);
  b.insert(b.end(), {8, 2, 0, 0, 0});
  put_u32be(b, 0);  // CRC, unchecked
  put_u32be(b, 0);
  put_str(b, "IEND");
  put_u32be(b, 0);
  return b;
}

// GIF stores its size in 16 bits, so a side above 65535 loses its high bits.
crdt::Bytes gif_bytes(uint32_t width, uint32_t height) {
  crdt::Bytes b;
  put_str(b, "GIF89a");
  put_le(b, width, 2);
  put_le(b, height, 2);
  b.insert(b.end(), {0, 0, 0, ';'});
  return b;
}

crdt::Bytes jpeg_bytes(uint32_t width, uint32_t height) {
  crdt::Bytes b{0xFF, 0xD8};
  // APP0 "JFIF"
  b.insert(b.end(), {0xFF, 0xE0});
  // A segment length counts its own 2 bytes: 2 + 5 for the name + 9 = 16.
  put_u16be(b, 16);
  // The explicit length keeps the terminating zero, which belongs to the identifier; a view made
  // from the plain literal would stop before it.
  put_str(b, std::string_view("JFIF\0", 5));
  b.insert(b.end(), {1, 1, 0, 0, 1, 0, 1, 0, 0});
  // SOF0 with three components
  b.insert(b.end(), {0xFF, 0xC0});
  // 2 for the length, 1 for the precision, 4 for the size, 1 for the component count and 3 for
  // each of three components make 17.
  put_u16be(b, 17);
  b.push_back(8);
  // JPEG puts the height before the width.
  put_u16be(b, height);
  put_u16be(b, width);
  b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

crdt::Bytes webp_bytes(uint32_t width, uint32_t height) {
  crdt::Bytes b;
  put_str(b, "RIFF");
  // Bytes after this field: 4 for "WEBP", 8 for the chunk's name and length, 10 for its data.
  put_le(b, 22, 4);
  put_str(b, "WEBPVP8X");
  put_le(b, 10, 4);
  b.insert(b.end(), {0, 0, 0, 0});
  // The format stores each side minus one in 3 bytes, so 64 is written as 3F 00 00. Both sides
  // must be at least 1, since 0 would wrap around.
  put_le(b, width - 1, 3);
  put_le(b, height - 1, 3);
  return b;
}

crdt::Bytes bmp_bytes(uint32_t width, uint32_t height) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const uint32_t row = (width * 3 + 3) / 4 * 4;
  const uint32_t pixels = row * height;
  crdt::Bytes b;
  put_str(b, "BM");
  // The pixels follow a 14-byte file header and a 40-byte info header, hence 54.
  put_le(b, 54 + pixels, 4);
  put_le(b, 0, 4);
  put_le(b, 54, 4);  // where the pixels start
  put_le(b, 40, 4);  // the info header
  put_le(b, width, 4);
  put_le(b, height, 4);
  put_le(b, 1, 2);   // planes
  put_le(b, 24, 2);  // bits per pixel
  for (int k = 0; k < 6; ++k) put_le(b, 0, 4);
  b.resize(b.size() + pixels, 0x80);
  return b;
}

ScopedBlobRoot::ScopedBlobRoot() {
  static std::atomic<int> n{0};
  // The process id separates test programs running at once, and the counter separates objects
  // within one of them.
  path_ = std::filesystem::temp_directory_path() /
          ("vesk-blobs-" + std::to_string(::getpid()) + "-" + std::to_string(n.fetch_add(1)));
  // A process id can recur, so a folder left by an earlier run is emptied first.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
  blobstore::set_root(path_);
}

ScopedBlobRoot::~ScopedBlobRoot() {
  // The root is let go before its folder disappears. It is reset, not put back to an earlier path,
  // so these objects should not be nested.
  blobstore::set_root(std::nullopt);
  std::error_code ec;
  // The error_code form reports failure without throwing, which matters in a destructor; a folder
  // that can't be removed is left behind.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qdoc::testing
