#pragma once
// Reading the document as the agent does: the body as a flat list of blocks,
// the paragraph addressed to the agent ("Vadade: ..."), the bookkeeping of
// paragraphs seen, settled and handled, and the block helpers the built-in
// word-processor recipes use to find bullets, images, tables and headings.
//
// Texts are UTF-8; every length and offset here counts characters.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/agent/planning/instruction_text.hpp"
#include "runtime/base/clock.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/types.hpp"

namespace vesk_agent {

// One body block of the materialised document.
struct BlockView {
  std::string id;
  std::string kind;  // "paragraph", "list_item", "image", "cell", ...
  std::string text;
  qdoc::Attrs attrs;  // copied from the block; "cell" blocks carry "table", "row", "col"
  bool operator==(const BlockView&) const = default;
};

// The body's blocks in document order (header and footer blocks are not in it;
// table cells are blocks of kind "cell" among the others).
std::vector<BlockView> collect_blocks(const qdoc::model::Materialized& doc);

// The instruction a block's text carries for the agent: the text trimmed and
// lower-cased must start with the lower-cased name and ":"; the instruction
// is the trimmed rest (possibly empty, always lower case).
std::optional<std::string> matches_instruction_prefix(std::string_view text, std::string_view name);

// The same paragraph's rest after the prefix in its own case, trimmed: what the
// planners quote from, since lower-casing loses the case of titles and names.
// None when the text is not addressed to the agent.
std::optional<std::string> original_instruction_text(std::string_view text, std::string_view name);

// Characters [start, end) of the raw text that hold the addressed prefix
// ("Vadade:" after any leading white space); none when not addressed.
std::optional<std::pair<uint64_t, uint64_t>> addressed_prefix_range(std::string_view text, std::string_view name);

struct FoundBlock {
  size_t index = 0;
  std::string instruction;
  bool operator==(const FoundBlock&) const = default;
};

// The first block of kind "paragraph" addressed to the agent.
std::optional<FoundBlock> find_instruction_block(const std::vector<BlockView>& blocks, std::string_view name);

// Why a paragraph addressed to the agent is passed over by the search.
// `handled` holds the block ids already acted on; `replies` those whose
// addressed prefix carries the agent's own "author" mark (its replies, which
// begin with its name like an instruction).
struct InstructionSkips {
  const std::set<std::string>* handled = nullptr;
  const std::set<std::string>* replies = nullptr;
};

// The first addressed paragraph that is neither handled nor a reply of the
// agent's: a reply or a handled paragraph above a new instruction never hides
// it.
std::optional<FoundBlock> find_open_instruction(const std::vector<BlockView>& blocks, std::string_view name,
                                                const InstructionSkips& skips);

// The ids of addressed paragraphs whose prefix carries the "author" mark with
// the agent's name as its value.
std::set<std::string> agent_reply_blocks(const crdt::Document& doc, const qdoc::model::Model& model,
                                         const std::vector<BlockView>& blocks, std::string_view name);

// The paragraphs of a live tree addressed to the agent, in document order,
// each with its instruction and whether it is the agent's own reply. Brought
// up to date with the blocks the tree's last update read again, so that
// looking for an instruction costs what changed rather than the document.
class AddressedParagraphs {
 public:
  // After every update of `live` (whose tree `doc` gave, opened as `model`).
  void update(const qdoc::model::LiveTree& live, const qdoc::model::Materialized& tree, const crdt::Document& doc,
              const qdoc::model::Model& model, std::string_view name);
  // What find_open_instruction gives over the tree's blocks with
  // agent_reply_blocks as the replies.
  std::optional<FoundBlock> first_open(const qdoc::model::LiveTree& live, const std::set<std::string>& handled) const;
  void clear();
  // No paragraph is addressed to the name.
  bool empty() const { return by_order_.empty(); }

 private:
  struct Entry {
    std::string instruction;
    bool reply = false;
  };
  using Key = std::pair<crdt::Bytes, std::string>;  // (order, id): document order
  void put(const qdoc::model::Block& block, const crdt::Document& doc, const qdoc::model::Model& model);
  std::map<Key, Entry> by_order_;
  // The keys of the entries that are no reply, in the same order: what
  // first_open walks, so that the agent's own replies, however many the
  // document holds, cost a tick nothing.
  std::set<Key> open_;
  std::map<std::string, crdt::Bytes, std::less<>> order_of_;
  std::string name_;
};

// An instruction the search found and the settle rule let through: what the
// agent acts on.
struct FoundInstruction {
  std::string block_id;
  size_t index = 0;  // in `blocks`
  // The rest after the prefix, trimmed: lower-cased, what the planners match
  // words on, and the same words in the paragraph's own case, what they quote
  // from (InstructionText::in_paragraph).
  InstructionText instruction;
  std::string text;               // the paragraph's text as it was read
  bool changed = false;           // something of the paragraph changed since the look before
  std::vector<BlockView> blocks;  // the body as it was read (filled when the agent acts)
};

// A look at a pending paragraph that is no new sighting of it (nothing of
// the paragraph changed since the entry was made: the tick's revisit, or an
// edit elsewhere in the document): it acts when the entry holds the same text
// and was made at least `settle` before `now`, and never stamps the entry
// anew, so that nothing but changes of the paragraph itself postpones it.
// Acting removes the entry; a zero settle time acts at once.
template <class PendingMap>
bool settle_due(PendingMap& pending, const std::string& block_id, const std::string& text, vesk::Instant now,
                vesk::Duration settle) {
  auto it = pending.find(block_id);
  const bool due = settle == vesk::Duration::zero() ||
                   (it != pending.end() && it->second.text == text && vesk::since(now, it->second.seen) >= settle);
  if (due && it != pending.end()) pending.erase(it);
  return due;
}

// The settle rule for one sighting of a paragraph. With a zero settle time it
// acts at once. Otherwise it acts when the entry for the block holds the same
// text and was made at least `settle` before `now` (a clock that went
// backwards counts as no time); every other sighting stores (text, now) as
// the entry. Acting removes the entry. The map's values have `text` and
// `seen` (the session's PendingInstruction).
template <class PendingMap>
bool settle_sighting(PendingMap& pending, const std::string& block_id, const std::string& text, vesk::Instant now,
                     vesk::Duration settle) {
  if (settle_due(pending, block_id, text, now, settle)) return true;
  auto& entry = pending[block_id];
  entry.text = text;
  entry.seen = now;
  return false;
}

// ---- block helpers of the built-in recipes ----

std::optional<size_t> first_image_index(const std::vector<BlockView>& blocks);

// The consecutive "list_item" blocks directly above the instruction (blank
// paragraphs between them and the instruction aside), top first.
std::vector<size_t> bullet_run_above(const std::vector<BlockView>& blocks, size_t instruction_index);

// The text split into cells at the first separator it holds, in this order:
// " — ", " – ", " - ", ": ", ", ". Each cell is trimmed; empty cells stay.
std::vector<std::string> split_cells(std::string_view text);

// One row per text, its cells as split_cells gives them, and the length of
// the longest row.
struct BulletRows {
  std::vector<std::vector<std::string>> rows;
  size_t widest = 0;
};
BulletRows bullet_rows(const std::vector<std::string>& texts);
// One row per text, padded with empty cells to the longest row.
std::vector<std::vector<std::string>> table_rows_from_bullets(const std::vector<std::string>& texts);

// The distinct "table" attributes of the cell blocks, in byte order.
std::vector<std::string> table_ids(const std::vector<BlockView>& blocks);

struct TableCell {
  int64_t row = 0;
  int64_t col = 0;
  std::string block_id;
  auto operator<=>(const TableCell&) const = default;
};

// The cells of one table by row, column and block id; a missing or
// non-integer row or column counts as 0.
std::vector<TableCell> table_cells(const std::vector<BlockView>& blocks, std::string_view table_id);

// Short enough for a heading (at most 60 characters and 8 words), not empty,
// and not ending like a sentence (".", "?", "!", ",").
bool looks_like_heading(std::string_view text);

struct HeadingCandidates {
  std::optional<std::string> first;   // the first non-empty block other than the instruction
  std::vector<std::string> headings;  // paragraphs that read as a heading over a longer paragraph
  bool operator==(const HeadingCandidates&) const = default;
};

HeadingCandidates heading_candidates(const std::vector<BlockView>& blocks, size_t instruction_index);

}  // namespace vesk_agent
