#pragma once
// Document helpers shared by the application adapters.

#include <string_view>

#include "runtime/base/error.hpp"
#include "runtime/crdt/document.hpp"

namespace vesk_ui::doc {

// Makes the text object hold exactly `new_text`, writing only what changed:
// the characters both texts share at their start and at their end stay (with
// their marks and their identity for concurrent edits), and one splice
// replaces the middle. Nothing is written when the texts are equal. Invalid
// UTF-8 in `new_text` is written as U+FFFD.
vesk::Status splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text_obj, std::string_view new_text);

}  // namespace vesk_ui::doc
