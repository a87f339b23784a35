#pragma once
// Markdown import (CommonMark, through libcmark) into the body.
//
// What becomes what (docs/qdoc-schema.md has the table):
//  - "# ..." to "###### ...": a "heading" block with "level" 1 to 6;
//  - a paragraph: a "paragraph" block; inside a block quote: a "quote" block;
//  - each paragraph of a list item: a "list_item" block with "ordered"
//    (boolean) and "level" (0 for a top-level item, 1 nested once, ...);
//  - a fenced or indented code block: one "code" block holding its lines;
//  - raw HTML blocks: a "paragraph" holding the HTML as plain text;
//  - thematic breaks: nothing;
//  - emphasis, strong emphasis and code spans: the marks "italic", "bold" and
//    "code" (boolean true); links: the mark "link" with the URL when it is a
//    safe link target (qdoc::links), otherwise the link text stays plain;
//    images: their description as plain text; a soft line break: a space; a
//    hard line break: "\n".
//
// Making a document from a Markdown file:
//
//   crdt::Document doc;
//   doc.set_actor(crdt::ActorId("vesk-room"));
//   auto model = qdoc::model::create(doc);          // commits the schema genesis
//   auto ids = qdoc::model::seeded_id_gen(doc, *model);
//   qdoc::DocMut mut(doc, *model, std::move(ids).value());
//   qdoc::MarkdownCodec::import(markdown, mut);
//   qdoc::history::commit_stamped_with_message(doc, "import markdown");

#include <string>
#include <string_view>
#include <vector>

#include "runtime/qdoc/mut.hpp"

namespace qdoc {

class MarkdownCodec {
 public:
  // Appends the blocks the Markdown describes after the body's last block and
  // gives their ids in order. Invalid UTF-8 is read with replacement
  // characters. Nothing is committed.
  static vesk::Result<std::vector<std::string>> import(std::string_view markdown, DocMut& mut);
};

}  // namespace qdoc
