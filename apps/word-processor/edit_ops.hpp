#pragma once
// The write operations apply's edit phase shares between its variants, and
// that the agent uses to mark its own text. They follow the "once checked,
// always succeeds" rule: a step that finds nothing to write (a block gone, a
// block without a text object) does nothing and reports nothing. Each writes
// values into blocks the check has read, so a failed write is passed over
// (vesk_actions::pass_over, the rule in runtime/actions/registry.hpp), except
// split_block's, which makes a block the rest of a change hangs on.
//
// All offsets count characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/word-processor/field_types.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace word_processor {

// The region's block map: the body's as the model holds it; the header's and
// footer's as the model knows them, else the map under the root keys
// "header" and "footer" (none when that is not a map).
std::optional<crdt::ObjId> region_map(const crdt::Document& doc, const qdoc::model::Model& model, Region region);

// Puts `key` = value into the block's "attrs" map as the scalar of the value's
// kind; a block without that map (or no such block) gets nothing.
void put_block_attr(qdoc::DocMut& mut, Region region, std::string_view block, std::string_view key,
                    const AttrValue& value);

// Sets the mark `name` = value over the span's characters, growing when text
// is typed at its end and not at its start.
void put_mark(qdoc::DocMut& mut, Region region, const Span& span, std::string_view name, const MarkValue& value);
// The body case with a text value, over exactly the span's characters (it
// does not grow at either end): what the agent uses to mark its own text with
// "author".
void put_text_mark(qdoc::DocMut& mut, const Span& span, std::string_view name, std::string_view value);
// Removes the mark `name` over the span's characters, whatever its value.
void remove_text_mark(qdoc::DocMut& mut, Region region, const Span& span, std::string_view name);

void set_block_kind(qdoc::DocMut& mut, Region region, std::string_view block, std::string_view kind);

// The characters of the block's current text (the empty text when it cannot
// be read).
std::string current_block_text(qdoc::DocMut& mut, Region region, std::string_view block);

// Cuts the block at `offset`: the text after it, with its marks, moves into
// a new block of `kind` right after the block (a comment or tracked change
// anchored only in the moved text moves along). The new block has no
// attributes. Gives its id, or the error that kept it from being made. With
// `through`, the new block goes after the blocks named there, as
// qdoc::DocMut's split takes them.
vesk::Result<std::string> split_block(qdoc::DocMut& mut, Region region, std::string_view block, uint64_t offset,
                                      std::string_view kind, std::span<const std::string> through = {});

// Replaces the range from `start` in `start_block` to `end` in `end_block`
// with `ins`: the blocks after the start block up to and including the end
// block go, and the end block's text after `end` follows `ins` in the start
// block.
void splice_across_blocks(qdoc::DocMut& mut, Region region, std::string_view start_block, uint64_t start,
                          std::string_view end_block, uint64_t end, std::string_view ins);

// The engine scalar of a value.
crdt::Scalar to_scalar(const AttrValue& value);
crdt::Scalar to_scalar(const MarkValue& value);

}  // namespace word_processor
