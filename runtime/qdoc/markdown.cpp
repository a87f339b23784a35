/*
 * Turns Markdown into blocks appended to the end of the document's body and returns their ids in
 * order. cmark parses the text, and a walk over its tree feeds an importer that collects one block
 * at a time: begin opens it, text, marks and attributes gather in it, and flush writes it out.
 * Nesting is flattened, so lists and quotes survive only as the kind and attributes of each block.
 * An error stops the walk at once, with the blocks flushed before it already written.
 */
#include "runtime/qdoc/markdown.hpp"

#include <cmark.h>

#include <memory>

#include "runtime/base/text.hpp"
#include "runtime/qdoc/links.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc {
namespace {

// A finished mark over the characters from start up to but not including end. In "a **bc**" the
// text becomes "a bc" and the bold run is 2 to 4.
struct MarkRun {
  std::string name;
  crdt::Scalar value;
  uint64_t start = 0;
  uint64_t end = 0;
  crdt::ExpandMark expand = crdt::ExpandMark::After;
};

struct OpenMark {
  std::string name;  // empty: a link whose target is not safe (nothing to mark)
  crdt::Scalar value;
  uint64_t start = 0;
  crdt::ExpandMark expand = crdt::ExpandMark::After;
};

struct Pending {
  bool open = false;
  std::string kind;
  std::string text;
  // Counts characters, not bytes, because mark positions are in characters: "é" adds 1 here but 2
  // to the size of the text in UTF-8. It must grow with each append.
  uint64_t chars = 0;
  StyleValues attrs;
  std::vector<MarkRun> marks;
  std::vector<OpenMark> open_marks;
};

class Importer {
 public:
  Importer(DocMut& mut, std::optional<std::string> last) : mut_(mut), last_(std::move(last)) {}

  // Starts from an empty block and drops whatever was not flushed, so flush() has to come first.
  void begin(std::string kind) {
    block_ = Pending{};
    block_.open = true;
    block_.kind = std::move(kind);
  }

  void append(std::string_view s) {
    if (!block_.open) return;
    block_.text.append(s);
    block_.chars += vesk::text::char_count(s);
  }

  void open_mark(std::string name, crdt::Scalar value, crdt::ExpandMark expand) {
    if (!block_.open) return;
    block_.open_marks.push_back(OpenMark{std::move(name), std::move(value), block_.chars, expand});
  }

  // Closes the innermost open mark, which fits because the tree's nodes nest properly. A mark
  // without a name is popped as well; otherwise the end of a refused link inside bold text would
  // close the bold. A mark that covers no characters is dropped.
  void close_mark() {
    if (!block_.open || block_.open_marks.empty()) return;
    OpenMark m = std::move(block_.open_marks.back());
    block_.open_marks.pop_back();
    if (m.name.empty() || m.start >= block_.chars) return;
    block_.marks.push_back(MarkRun{std::move(m.name), std::move(m.value), m.start, block_.chars, m.expand});
  }

  void attr(std::string key, crdt::Scalar value) {
    if (block_.open) block_.attrs[std::move(key)] = std::move(value);
  }

  vesk::Status flush() {
    if (!block_.open) return vesk::ok();
    // Moved out first, so that a failing write leaves no half-written block pending.
    Pending b = std::move(block_);
    block_ = Pending{};
    VESK_ASSIGN_OR_RETURN(std::string id, mut_.insert_block(last_, b.kind));
    // The next block goes in after this one, which keeps the blocks in source order.
    last_ = id;
    ids_.push_back(id);
    // The text goes in before the marks, whose ranges refer to its characters. An empty block is
    // still inserted, just without text.
    if (!b.text.empty()) VESK_TRY(mut_.splice_text(id, 0, 0, b.text));
    for (auto& [key, value] : b.attrs) VESK_TRY(mut_.set_attr(Region::Body, id, key, value));
    for (MarkRun& m : b.marks) {
      VESK_TRY(mut_.put_mark(Region::Body, id, m.start, m.end, m.name, std::move(m.value), m.expand));
    }
    return vesk::ok();
  }

  std::vector<std::string> take_ids() { return std::move(ids_); }

 private:
  DocMut& mut_;
  std::optional<std::string> last_;
  Pending block_;
  std::vector<std::string> ids_;
};

std::string_view literal(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

// Removes a single newline only, so a blank line at the end of a code block survives: "a\n\n"
// becomes "a\n".
std::string_view without_final_newline(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

vesk::Result<std::vector<std::string>> MarkdownCodec::import(std::string_view markdown, DocMut& mut) {
  // The option makes cmark replace invalid UTF-8 with U+FFFD, so the text reaching the blocks is
  // valid.
  std::unique_ptr<cmark_node, NodeFree> root(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_VALIDATE_UTF8));
  if (!root) return vesk::Error("parse the markdown: out of memory");
  // Declared after root and so destroyed before it, which frees the iterator while the tree it
  // walks still exists.
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(root.get()));
  if (!iter) return vesk::Error("parse the markdown: out of memory");

  VESK_ASSIGN_OR_RETURN(std::optional<std::string> last, mut.last_block_in(Region::Body));
  Importer in(mut, std::move(last));
  std::vector<bool> lists;    // ordered?, innermost last
  std::vector<size_t> items;  // list depth of each open item
  int quotes = 0;

  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    bool enter = ev == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(node)) {
      // A depth rather than a flag, so leaving an inner quote does not end the outer one.
      case CMARK_NODE_BLOCK_QUOTE: quotes += enter ? 1 : -1; break;
      case CMARK_NODE_LIST:
        if (enter) {
          lists.push_back(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST);
        } else if (!lists.empty()) {
          lists.pop_back();
        }
        break;
      case CMARK_NODE_ITEM:
        if (enter) {
          items.push_back(lists.size());
        } else if (!items.empty()) {
          items.pop_back();
        }
        break;
      case CMARK_NODE_PARAGRAPH:
        if (!enter) {
          VESK_TRY(in.flush());
        } else if (!items.empty() && items.back() > 0 && items.back() <= lists.size()) {
          size_t depth = items.back();
          in.begin("list_item");
          in.attr("ordered", crdt::Scalar(static_cast<bool>(lists[depth - 1])));
          in.attr("level", crdt::Scalar(static_cast<int64_t>(depth - 1)));
        } else {
          in.begin(quotes > 0 ? "quote" : std::string(schema::kParagraph));
        }
        break;
      case CMARK_NODE_HEADING:
        if (enter) {
          in.begin("heading");
          in.attr("level", crdt::Scalar(static_cast<int64_t>(cmark_node_get_heading_level(node))));
        } else {
          VESK_TRY(in.flush());
        }
        break;
      case CMARK_NODE_CODE_BLOCK:
        // cmark reports leaf nodes such as this one only on entry, so the block is opened, filled
        // and flushed in one go.
        in.begin("code");
        in.append(without_final_newline(literal(node)));
        VESK_TRY(in.flush());
        break;
      case CMARK_NODE_HTML_BLOCK:
        in.begin(std::string(schema::kParagraph));
        in.append(without_final_newline(literal(node)));
        VESK_TRY(in.flush());
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE: in.append(literal(node)); break;
      case CMARK_NODE_SOFTBREAK: in.append(" "); break;
      case CMARK_NODE_LINEBREAK: in.append("\n"); break;
      case CMARK_NODE_CODE:
        in.open_mark("code", crdt::Scalar(true), crdt::ExpandMark::None);
        in.append(literal(node));
        in.close_mark();
        break;
      case CMARK_NODE_EMPH:
        if (enter) {
          in.open_mark("italic", crdt::Scalar(true), crdt::ExpandMark::After);
        } else {
          in.close_mark();
        }
        break;
      case CMARK_NODE_STRONG:
        if (enter) {
          in.open_mark("bold", crdt::Scalar(true), crdt::ExpandMark::After);
        } else {
          in.close_mark();
        }
        break;
      case CMARK_NODE_LINK:
        if (enter) {
          const char* url = cmark_node_get_url(node);
          std::string target = url ? url : "";
          if (links::is_safe_link_target(target)) {
            in.open_mark("link", crdt::Scalar(std::move(target)), crdt::ExpandMark::None);
          } else {
            // The link's text stays as plain text. The unnamed mark only gives the closing event
            // something to pop.
            in.open_mark("", crdt::Scalar(std::monostate{}), crdt::ExpandMark::None);
          }
        } else {
          in.close_mark();
        }
        break;
      default: break;  // the document itself, thematic breaks, images (their text follows)
    }
  }
  // Does nothing unless a block is still open after the walk.
  VESK_TRY(in.flush());
  return in.take_ids();
}

}  // namespace qdoc
