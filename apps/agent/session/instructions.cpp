/*
 * Finds the paragraphs in a document that address an agent by name and the blocks an instruction
 * may act on: images, bullets, table cells, likely headings. Matching rests on the lower-cased
 * "name:" prefix; other helpers map that match back to the original characters. One path scans a
 * flat list of blocks, the other keeps an ordered index that follows the changes of a live tree.
 * Both pass over paragraphs the agent wrote itself, told apart by an "author" mark on the prefix,
 * and those the caller has already handled.
 */
#include "apps/agent/session/instructions.hpp"

#include <algorithm>
#include <array>

#include "runtime/base/text.hpp"

namespace vesk_agent {

namespace txt = vesk::text;

namespace {

// Both sides of a match are lower-cased, so "Ada" and "ADA" both give "ada:".
std::string prefix_for(std::string_view name) { return txt::to_lower(name) + ":"; }

// How many leading characters of `trimmed` make up the addressed prefix: the
// shortest leading slice whose lower-cased form is the prefix. Lower-casing
// can change the number of characters ("İ" becomes two), so the slice is
// searched for rather than computed.
std::optional<uint64_t> prefix_chars(std::string_view trimmed, std::string_view prefix) {
  const uint64_t total = txt::char_count(trimmed);
  const uint64_t want = txt::char_count(prefix);
  // Caps the work on long paragraphs: for "ada:" at most 4 * 3 + 3 = 15 characters are tried.
  const uint64_t most = std::min<uint64_t>(total, want * 3 + 3);
  for (uint64_t k = 1; k <= most; ++k) {
    std::string lowered = txt::to_lower(txt::char_slice(trimmed, 0, k));
    if (lowered == prefix) return k;
    // The slice only grows, so once its lower-cased form is more than 8 bytes past the prefix the
    // search gives up.
    if (lowered.size() > prefix.size() + 8) break;
  }
  return std::nullopt;
}

// Null when the key is missing, so callers test the pointer before reading it.
const std::string* attr_text(const BlockView& b, std::string_view key) {
  auto it = b.attrs.find(std::string(key));
  return it == b.attrs.end() ? nullptr : it->second.as_str();
}

// A missing attribute and one that is not an integer both read as 0, so a cell without a "row" is
// placed in row 0.
int64_t attr_int_or_zero(const BlockView& b, std::string_view key) {
  auto it = b.attrs.find(std::string(key));
  if (it == b.attrs.end()) return 0;
  const int64_t* v = it->second.as_int();
  return v ? *v : 0;
}

bool is_blank(std::string_view text) { return txt::trim(text).empty(); }

}  // namespace

// Keeps body order and leaves no block out, so an index into the result is also an index into
// doc.body.
std::vector<BlockView> collect_blocks(const qdoc::model::Materialized& doc) {
  std::vector<BlockView> out;
  out.reserve(doc.body.size());
  for (const qdoc::model::Block& b : doc.body) out.push_back(BlockView{b.id, b.kind, b.text, b.attrs});
  return out;
}

// Returns the instruction lower-cased and trimmed: with the name "Ada", " ADA: Fix This " gives
// "fix this". A bare "Ada:" still matches and gives an empty string, which is different from no
// match.
std::optional<std::string> matches_instruction_prefix(std::string_view text, std::string_view name) {
  std::string lowered = txt::to_lower(txt::trim(text));
  std::string prefix = prefix_for(name);
  if (!std::string_view(lowered).starts_with(prefix)) return std::nullopt;
  return std::string(txt::trim(std::string_view(lowered).substr(prefix.size())));
}

// Same match as above but with the writer's own capitals: "Ada: Fix This" gives "Fix This". The
// cut is made in characters of the original text, because the lower-cased prefix may differ from
// it in byte length.
std::optional<std::string> original_instruction_text(std::string_view text, std::string_view name) {
  if (!matches_instruction_prefix(text, name)) return std::nullopt;
  std::string_view trimmed = txt::trim(text);
  auto k = prefix_chars(trimmed, prefix_for(name));
  if (!k) return std::nullopt;
  std::string_view rest = trimmed.substr(txt::byte_offset(trimmed, *k));
  return std::string(txt::trim(rest));
}

// The range is half-open and counts characters of the untrimmed text, so it can be compared with
// mark positions. For "  Ada: go" the lead is 2 and the prefix 4 characters long, giving (2, 6).
std::optional<std::pair<uint64_t, uint64_t>> addressed_prefix_range(std::string_view text, std::string_view name) {
  if (!matches_instruction_prefix(text, name)) return std::nullopt;
  std::string_view start = txt::trim_start(text);
  uint64_t lead = txt::char_count(text.substr(0, text.size() - start.size()));
  auto k = prefix_chars(txt::trim(text), prefix_for(name));
  if (!k) return std::nullopt;
  return std::make_pair(lead, lead + *k);
}

std::optional<FoundBlock> find_instruction_block(const std::vector<BlockView>& blocks, std::string_view name) {
  return find_open_instruction(blocks, name, InstructionSkips{});
}

// The first match in document order wins. Either skip set may be null, which skips nothing.
std::optional<FoundBlock> find_open_instruction(const std::vector<BlockView>& blocks, std::string_view name,
                                                const InstructionSkips& skips) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockView& b = blocks[i];
    if (b.kind != "paragraph") continue;
    auto instruction = matches_instruction_prefix(b.text, name);
    if (!instruction) continue;
    if (skips.handled && skips.handled->count(b.id)) continue;
    if (skips.replies && skips.replies->count(b.id)) continue;
    return FoundBlock{i, std::move(*instruction)};
  }
  return std::nullopt;
}

namespace {

// An addressed paragraph whose prefix carries the agent's "author" mark.
bool is_agent_reply(const crdt::Document& doc, const qdoc::model::Model& model, const std::string& id,
                    std::string_view text, std::string_view name) {
  if (name.empty()) return false;  // an agent without a name marks nothing
  auto range = addressed_prefix_range(text, name);
  if (!range) return false;
  auto marks = qdoc::model::block_marks(doc, model, qdoc::Region::Body, id);
  if (!marks) return false;
  for (const crdt::Mark& m : *marks) {
    if (m.name != "author") continue;
    const std::string* who = std::get_if<std::string>(&m.value);
    if (!who || *who != name) continue;
    // Both ranges are half-open, so one shared character is enough: for a prefix at (0, 4), a mark
    // from 3 to 9 counts and one starting at 4 does not.
    if (m.start < range->second && range->first < m.end) return true;
  }
  return false;
}

}  // namespace

std::set<std::string> agent_reply_blocks(const crdt::Document& doc, const qdoc::model::Model& model,
                                         const std::vector<BlockView>& blocks, std::string_view name) {
  std::set<std::string> out;
  for (const BlockView& b : blocks) {
    if (b.kind != "paragraph") continue;
    if (is_agent_reply(doc, model, b.id, b.text, name)) out.insert(b.id);
  }
  return out;
}

// ---- the addressed paragraphs of a live tree ----

void AddressedParagraphs::clear() {
  by_order_.clear();
  open_.clear();
  order_of_.clear();
  name_.clear();
}

// Adds a block only if it is an addressed paragraph. It does not look for an entry under an older
// order, so update() removes that first. Every key in open_ also gets an entry in by_order_, which
// first_open() relies on.
void AddressedParagraphs::put(const qdoc::model::Block& block, const crdt::Document& doc,
                              const qdoc::model::Model& model) {
  if (block.kind != "paragraph") return;
  auto instruction = matches_instruction_prefix(block.text, name_);
  if (!instruction) return;
  Entry e;
  e.instruction = std::move(*instruction);
  e.reply = is_agent_reply(doc, model, block.id, block.text, name_);
  Key key{block.order, block.id};
  if (e.reply) {
    open_.erase(key);
  } else {
    open_.insert(key);
  }
  // The key is moved from here, so open_ has to be updated before this line.
  by_order_[std::move(key)] = std::move(e);
  order_of_[block.id] = block.order;
}

void AddressedParagraphs::update(const qdoc::model::LiveTree& live, const qdoc::model::Materialized& tree,
                                 const crdt::Document& doc, const qdoc::model::Model& model, std::string_view name) {
  const qdoc::model::LiveTree::Changes& changes = live.last_changes();
  // Entries depend on the name as well as the text, so a new name forces a full rebuild just as a
  // wholesale change does. clear() also empties name_, which is why it is set again before any
  // put().
  if (changes.all || name != name_) {
    clear();
    name_ = std::string(name);
    for (const qdoc::model::Block& b : tree.body) put(b, doc, model);
    return;
  }
  for (const qdoc::model::LiveTree::BodyChange& c : changes.body) {
    // The old entry is found through the order stored for the id, since a moved block now has a
    // different order and its new key would miss it.
    if (auto it = order_of_.find(c.id); it != order_of_.end()) {
      Key key{it->second, c.id};
      by_order_.erase(key);
      open_.erase(key);
      order_of_.erase(it);
    }
    // A block that is gone from the tree, or no longer addresses the agent, simply stays out of
    // the index.
    if (const qdoc::model::Block* b = live.body_block(c.id)) put(*b, doc, model);
  }
}

std::optional<FoundBlock> AddressedParagraphs::first_open(const qdoc::model::LiveTree& live,
                                                          const std::set<std::string>& handled) const {
  for (const Key& key : open_) {
    if (handled.count(key.second)) continue;
    std::optional<size_t> index = live.body_index(key.second);
    if (!index) return std::nullopt;  // not in the tree: the index is behind it
    // The key's order only sorts the entries; the position handed back is looked up in the tree.
    return FoundBlock{*index, by_order_.at(key).instruction};
  }
  return std::nullopt;
}

std::optional<size_t> first_image_index(const std::vector<BlockView>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].kind == "image") return i;
  return std::nullopt;
}

// Gives the indexes in ascending order. With two list items, a blank paragraph and the instruction
// at index 3, the result is {0, 1}. It is empty when another kind of block, such as an image,
// comes directly above.
std::vector<size_t> bullet_run_above(const std::vector<BlockView>& blocks, size_t instruction_index) {
  size_t j = std::min(instruction_index, blocks.size());
  // Blank paragraphs between the bullets and the instruction are skipped; a
  // paragraph with text means the bullets are not directly above.
  while (j > 0 && blocks[j - 1].kind == "paragraph") {
    if (!is_blank(blocks[j - 1].text)) return {};
    --j;
  }
  size_t end = j;
  while (j > 0 && blocks[j - 1].kind == "list_item") --j;
  std::vector<size_t> out;
  for (size_t k = j; k < end; ++k) out.push_back(k);
  return out;
}

// The first separator in the list that occurs anywhere is the only one used, so "Ann - tall,
// quick" gives "Ann" and "tall, quick". Text without a separator, even empty text, gives one cell.
std::vector<std::string> split_cells(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kSeparators = {" \u2014 ", " \u2013 ", " - ", ": ", ", "};
  std::string_view t = txt::trim(text);
  for (std::string_view sep : kSeparators) {
    if (t.find(sep) == std::string_view::npos) continue;
    std::vector<std::string> cells;
    size_t from = 0;
    while (true) {
      size_t at = t.find(sep, from);
      std::string_view piece = t.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
      cells.emplace_back(txt::trim(piece));
      if (at == std::string_view::npos) break;
      from = at + sep.size();
    }
    return cells;
  }
  return {std::string(t)};
}

BulletRows bullet_rows(const std::vector<std::string>& texts) {
  BulletRows out;
  out.rows.reserve(texts.size());
  for (const std::string& t : texts) {
    out.rows.push_back(split_cells(t));
    out.widest = std::max(out.widest, out.rows.back().size());
  }
  return out;
}

std::vector<std::vector<std::string>> table_rows_from_bullets(const std::vector<std::string>& texts) {
  BulletRows table = bullet_rows(texts);
  // A table needs rows of equal length, so short ones are padded with empty cells: "a, b" and "c"
  // become {a, b} and {c, ""}.
  for (auto& row : table.rows) row.resize(table.widest);
  // A member of a local is not moved implicitly on return; without std::move the rows would be
  // copied.
  return std::move(table.rows);
}

// Each table is listed once, sorted by id and not by its place in the document.
std::vector<std::string> table_ids(const std::vector<BlockView>& blocks) {
  std::set<std::string> ids;
  for (const BlockView& b : blocks) {
    if (b.kind != "cell") continue;
    if (const std::string* t = attr_text(b, "table")) ids.insert(*t);
  }
  return {ids.begin(), ids.end()};
}

std::vector<TableCell> table_cells(const std::vector<BlockView>& blocks, std::string_view table_id) {
  std::vector<TableCell> out;
  for (const BlockView& b : blocks) {
    if (b.kind != "cell") continue;
    const std::string* t = attr_text(b, "table");
    if (!t || *t != table_id) continue;
    out.push_back(TableCell{attr_int_or_zero(b, "row"), attr_int_or_zero(b, "col"), b.id});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Limits are inclusive: 60 characters and 8 words still pass. Closing punctuation of a sentence
// rules a text out, but a colon does not.
bool looks_like_heading(std::string_view text) {
  std::string_view t = txt::trim(text);
  if (t.empty() || txt::char_count(t) > 60 || txt::words(t).size() > 8) return false;
  char last = t.back();
  return last != '.' && last != '?' && last != '!' && last != ',';
}

// The first non-blank block outside tables, whatever its kind, becomes `first` and is never listed
// as a heading. Neighbours are judged after blanks, cells and the instruction are dropped, so a
// blank line between heading and text does no harm.
HeadingCandidates heading_candidates(const std::vector<BlockView>& blocks, size_t instruction_index) {
  std::vector<const BlockView*> listed;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i == instruction_index || blocks[i].kind == "cell" || is_blank(blocks[i].text)) continue;
    listed.push_back(&blocks[i]);
  }
  HeadingCandidates out;
  if (listed.empty()) return out;
  out.first = listed.front()->id;
  // The last block has no text after it and so cannot qualify. "Costs" followed by "We spent more
  // than planned." does: the second ends in a full stop and is longer, 27 characters against 5.
  for (size_t p = 1; p + 1 < listed.size(); ++p) {
    const BlockView& b = *listed[p];
    const BlockView& next = *listed[p + 1];
    if (b.kind != "paragraph" || !looks_like_heading(b.text)) continue;
    if (next.kind != "paragraph" || looks_like_heading(next.text)) continue;
    if (txt::char_count(txt::trim(next.text)) <= txt::char_count(txt::trim(b.text))) continue;
    out.headings.push_back(b.id);
  }
  return out;
}

}  // namespace vesk_agent
