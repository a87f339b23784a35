// The child resources of the word processor's document resource.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/args.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "apps/word-processor/checks.hpp"
#include "apps/word-processor/operation.hpp"
#include "apps/word-processor/specs.hpp"
#include "runtime/actions/state_face.hpp"
#include "runtime/base/json.hpp"
#include "runtime/base/text.hpp"

namespace word_processor {

namespace va = vesk_actions;
namespace qm = qdoc::model;
using Action = WordProcessorAction;
using Op = WordProcessorOperation;

namespace {

// At the largest uint64_t the value stays where it is instead of wrapping to 0, so a position one
// past the last row or column can never become the first.
uint64_t saturating_inc(uint64_t v) { return v == std::numeric_limits<uint64_t>::max() ? v : v + 1; }

// An integer attribute, else none.
std::optional<int64_t> int_attr(const qm::Block& block, std::string_view key) {
  const qdoc::AttrValue* v = block.attr(key);
  if (!v || !v->as_int()) return std::nullopt;
  return *v->as_int();
}

// Null covers both a missing attribute and one that is not a string. The result is a pointer, not
// a copy, and table_resources keeps views of the text as map keys, so the block must outlive them.
const std::string* str_attr(const qm::Block& block, std::string_view key) {
  const qdoc::AttrValue* v = block.attr(key);
  return v ? v->as_str() : nullptr;
}

// A table row or column: a non-negative integer, anything else 0.
uint64_t grid_index(const qm::Block& block, std::string_view key) {
  std::optional<int64_t> v = int_attr(block, key);
  // The sign is tested before the cast, because -1 cast to uint64_t would be the largest row there
  // is and would pull the append position of its table up with it.
  return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

// A crop value: an integer clamped to 0..9500, anything else 0.
int64_t crop_value(const qm::Block& block, std::string_view key) {
  std::optional<int64_t> v = int_attr(block, key);
  // 12000 becomes 9500 and -5 becomes 0, so image_resources can add two crop values without any
  // risk of overflow.
  return v ? std::clamp<int64_t>(*v, 0, 9500) : 0;
}

va::ActionSpec navigate_to(std::string id, std::string label, std::string block, uint64_t start, uint64_t end) {
  return word_processor_operation_spec(std::move(id), std::move(label), Op::NavigateTo{std::move(block), start, end});
}

// What word_processor_action_spec builds from the action's payload `json`,
// appended to `r`'s actions and built where it stays: a spec is a large
// record, and moving a built one in costs about as much again as building it.
// The default spec holds the DocumentEdit contract, as fixed_text gives it.
void add_fixed_action(va::Resource& r, std::string id, std::string label, std::string_view json) {
  // Read before the next statement moves `id` away; asked afterwards, the test would see a
  // moved-from string.
  const bool destructive = is_destructive_action_id(id);
  // The reference is good only until another action is appended to `r`, since the vector may then
  // move its elements. The spec is therefore finished within this function.
  va::ActionSpec& spec = r.actions.emplace_back(std::move(id), std::move(label));
  spec.decoder = va::ArgDecoder::fixed_text(kActionPayloadKind, json);
  if (destructive) make_destructive(spec);
}

// The action's payload written into `scratch`, appended as add_fixed_action
// does: the resources made per block share one buffer for their JSON.
void add_block_action(va::Resource& r, std::string id, std::string label, const Action& action, std::string& scratch) {
  // Without the clear, the previous action's JSON would stand in front of this one. In practice
  // the string keeps its capacity, so later payloads of similar length need no new allocation.
  scratch.clear();
  action.write_json(scratch);
  add_fixed_action(r, std::move(id), std::move(label), scratch);
}

// `prefix` then `name`, in one allocation.
std::string joined_id(std::string_view prefix, std::string_view name) {
  std::string out;
  out.reserve(prefix.size() + name.size());
  out += prefix;
  out += name;
  return out;
}

// Identifies a hit by block and range together, so two hits that start at the same place but end
// apart stay distinct. `block` is a view into the caller's Span, which must outlive the set.
struct HitKey {
  std::string_view block;
  uint64_t start;
  uint64_t end;
  bool operator==(const HitKey&) const = default;
};
struct HitKeyHash {
  size_t operator()(const HitKey& k) const {
    // Each step mixes the hash so far back in through the shifts, so the order of the parts
    // counts: a range 3 to 7 and a range 7 to 3 do not simply cancel to the same value, as a plain
    // xor of the two numbers would.
    size_t h = std::hash<std::string_view>{}(k.block);
    h ^= std::hash<uint64_t>{}(k.start) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<uint64_t>{}(k.end) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

}  // namespace

namespace catalogue {

// The lists hold pointers into `body`, so they are valid only while that vector lives and is not
// resized. A block of any other kind goes into none of them.
BodyBlocks body_blocks(const std::vector<qm::Block>& body) {
  BodyBlocks out;
  for (const qm::Block& b : body) {
    const std::string_view kind = b.kind;
    if (kind == "heading") out.headings.push_back(&b);
    else if (kind == "image") out.images.push_back(&b);
    else if (kind == "cell") out.cells.push_back(&b);
  }
  return out;
}

va::Resource selection_resource(const ViewSelection& sel, Region region) {
  // The same four values form the id and the target of "replace", so moving either end of the
  // selection gives a resource with another id instead of changing what an existing one acts on.
  va::Resource r = new_word_processor_resource(
      fmt::format("word-processor.selection:{}:{}:{}:{}", sel.start_block, sel.start, sel.end_block, sel.end),
      "word_processor.selection", "Current selection");
  r.with_action(word_processor_args_spec(
      "replace", "Replace selection", "Replacement text for this exact selection", va::EffectClass::DocumentEdit,
      {va::ActionParam::text("text", "Replacement text", true)}, std::nullopt,
      derive_replace_selection(region, sel.start_block, sel.start, sel.end_block, sel.end)));
  return r;
}

va::Resource search_results_resource(std::span<const Span> hits, const std::vector<qm::Block>& body) {
  va::Resource r =
      new_word_processor_resource("word-processor.search-results", "word_processor.search-results", "Search results");
  // The distinct hits shown, in order.
  std::unordered_set<HitKey, HitKeyHash> seen;
  std::vector<const Span*> shown;
  for (const Span& hit : hits) {
    // The limit counts distinct hits, not hits read: 70 hits of which 10 are repeats give 60
    // children, and repeats early in the list do not push later hits out.
    if (shown.size() >= kMaxSearchHits) break;
    if (seen.insert(HitKey{hit.block, hit.start, hit.end}).second) shown.push_back(&hit);
  }
  // The first body block of each id they name, found in one pass of the body.
  std::unordered_map<std::string_view, const qm::Block*> named;
  // A null value means "not found yet". Hits in the same block share one entry, so `unfound`
  // starts as the number of distinct ids and not of hits.
  for (const Span* hit : shown) named.try_emplace(hit->block, nullptr);
  size_t unfound = named.size();
  for (const qm::Block& b : body) {
    // The pass ends once each id has its block; only an id that the body lacks makes it run to the
    // end.
    if (unfound == 0) break;
    auto it = named.find(b.id);
    // The null test keeps the first block should an id occur twice, and makes sure `unfound` goes
    // down once per id. Counting a repeat would stop the pass before other ids were found.
    if (it != named.end() && !it->second) {
      it->second = &b;
      --unfound;
    }
  }
  r.children.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const Span& hit = *shown[i];
    std::string label;
    // The lookup cannot throw, as every shown hit was entered in `named` above. Null means the
    // body has no such block; the hit then keeps its "go-to" action but is labelled by its place
    // among the shown hits, so the third is "Result 3".
    if (const qm::Block* block = named.at(hit.block)) {
      // Clamped to the text: a hit may lie beyond it after an edit.
      std::string_view text = vesk::text::char_slice(block->text, hit.start, hit.end);
      label = "Result: " + label_from_text(text, "Empty match");
    } else {
      label = fmt::format("Result {}", i + 1);
    }
    va::Resource child =
        new_word_processor_resource(fmt::format("word-processor.search-hit:{}:{}:{}", hit.block, hit.start, hit.end),
                                    "word_processor.search-hit", std::move(label));
    child.with_action(navigate_to("go-to", "Go to result", hit.block, hit.start, hit.end));
    r.with_child(std::move(child));
  }
  return r;
}

va::Resource review_resource(const qm::Materialized& doc) {
  va::Resource r = new_word_processor_resource("word-processor.review", "word_processor.review", "Review");
  if (!doc.changes.empty()) {
    // The empty optional stands for all changes at once; the actions on each change below pass
    // that change's id instead.
    r.with_action(word_processor_action_spec("accept-all", "Accept all changes", Action::AcceptChanges{std::nullopt}))
        .with_action(
            word_processor_action_spec("reject-all", "Reject all changes", Action::RejectChanges{std::nullopt}));
  }
  // Appends straight to the children, before the loop over the changes, which is what puts
  // comments first.
  comment_resources(doc.comments, r.children);
  for (const qm::TrackedChange& change : doc.changes) {
    va::Resource child =
        new_word_processor_resource(fmt::format("word-processor.change:{}", change.id), "word_processor.change",
                                    fmt::format("{} by {}", change.is_insertion() ? "Insertion" : "Deletion",
                                                label_from_text(change.author, "Unknown author")));
    child.with_action(word_processor_action_spec("accept", "Accept change", Action::AcceptChanges{change.id}))
        .with_action(word_processor_action_spec("reject", "Reject change", Action::RejectChanges{change.id}));
    r.with_child(std::move(child));
  }
  return r;
}

va::Resource revisions_resource(std::span<const crdt::ChangeInfo> history) {
  // With 100 changes `first` is 36, and positions 36 to 99 are shown. The size is compared before
  // subtracting because the unsigned difference would wrap for a short history.
  size_t first = history.size() > kMaxRevisions ? history.size() - kMaxRevisions : 0;
  return revisions_resource(history.subspan(first), first);
}

va::Resource revisions_resource(std::span<const crdt::ChangeInfo> tail, size_t first) {
  va::Resource r =
      new_word_processor_resource("word-processor.revisions", "word_processor.revisions", "Revision history");
  if (tail.size() > kMaxRevisions) {
    // `first` has to move before `tail` is cut, as both lines use the old size. A tail of 70
    // changes with `first` 30 drops 6, so the change now in front is at position 36.
    first += tail.size() - kMaxRevisions;
    tail = tail.subspan(tail.size() - kMaxRevisions);
  }
  for (size_t k = 0; k < tail.size(); ++k) {
    // `i` is the position in the whole history, counted from 0, and is what ShowRevision receives.
    // The fallback label counts from 1, so position 36 reads "Revision 37". Using `k` here would
    // open the wrong revision whenever the history was cut.
    const size_t i = first + k;
    const crdt::ChangeInfo& change = tail[k];
    std::string label =
        change.message ? label_from_text(*change.message, "Revision") : fmt::format("Revision {}", i + 1);
    // The id comes from the change's hash and not its position, so it does not shift as more
    // changes are added.
    va::Resource child = new_word_processor_resource(fmt::format("word-processor.revision:{}", change.hash.to_hex()),
                                                     "word_processor.revision", std::move(label));
    child.with_action(word_processor_operation_spec("show", "Show revision", Op::ShowRevision{i}));
    r.with_child(std::move(child));
  }
  return r;
}

va::Resource notes_resource(const std::vector<qm::Note>& notes) {
  va::Resource r = new_word_processor_resource("word-processor.notes", "word_processor.notes", "Notes");
  // Notes, like the bookmarks below, get an id and a label but no actions of their own.
  for (const qm::Note& note : notes) {
    r.with_child(
        new_word_processor_resource(fmt::format("word-processor.note:{}", note.id), "word_processor.note",
                                    fmt::format("{}: {}", note.marker, label_from_text(note.text(), "Empty note"))));
  }
  return r;
}

va::Resource bookmarks_resource(const std::vector<qm::Bookmark>& bookmarks) {
  va::Resource r = new_word_processor_resource("word-processor.bookmarks", "word_processor.bookmarks", "Bookmarks");
  for (const qm::Bookmark& b : bookmarks) {
    r.with_child(new_word_processor_resource(fmt::format("word-processor.bookmark:{}", b.name),
                                             "word_processor.bookmark", b.name));
  }
  return r;
}

va::Resource styles_resource(const qm::Materialized& doc) {
  va::Resource r = new_word_processor_resource("word-processor.styles", "word_processor.styles", "Paragraph styles");
  // The body blocks of each style that may be deleted, in body order, from
  // one pass of the body.
  std::unordered_map<std::string_view, std::vector<std::string>> blocks_of;
  // Each style that may be deleted gets an entry even if no block uses it, so the "delete" action
  // below finds an empty list. The keys are views of the ids in `doc.styles`.
  for (const auto& entry : doc.styles)
    if (!is_builtin_style(entry.first)) blocks_of.try_emplace(entry.first);
  if (!blocks_of.empty()) {
    for (const qm::Block& b : doc.body) {
      const std::string* style = str_attr(b, "style");
      // A block without a style name is skipped, and one that names a built-in or unknown style
      // finds no entry below, so neither is listed.
      if (!style) continue;
      if (auto it = blocks_of.find(*style); it != blocks_of.end()) it->second.push_back(b.id);
    }
  }
  r.children.reserve(doc.styles.size());
  // The map iterates style ids in byte order.
  for (const auto& [id, props] : doc.styles) {
    auto bold_it = props.find("bold");
    // A missing "bold", one that is not a boolean and one that is false all count as not bold.
    bool bold = bold_it != props.end() && bold_it->second.as_bool() && *bold_it->second.as_bool();
    va::Resource child =
        new_word_processor_resource(fmt::format("word-processor.style:{}", id), "word_processor.style", id);
    // The action sets the opposite of the present state, and the state face carries that same
    // target with the label of the reverse action. For a bold style the action is "Remove bold"
    // with the value false, and the face pairs false with "Make bold" and a sentence saying that
    // the style is already bold. All the parts must keep following the one `bold` flag.
    child.with_action(va::with_state_face(
        word_processor_action_spec("toggle-bold", bold ? "Remove bold" : "Make bold",
                                   Action::set_style_property(id, "bold", AttrValue::boolean(!bold))),
        {"bold", !bold, bold ? "Make bold" : "Remove bold",
         child.label + (bold ? " is already bold" : " is not bold")}));
    if (!is_builtin_style(id)) {
      // The list of blocks goes with the action, so that deleting the style can also deal with the
      // blocks that use it. It may be moved out because each id is visited once.
      child.with_action(
          word_processor_action_spec("delete", "Delete style", Action::delete_style(id, std::move(blocks_of[id]))));
    }
    r.with_child(std::move(child));
  }
  return r;
}

void table_resources(std::vector<va::Resource>& children, const std::vector<qm::Block>& body) {
  table_resources(children, body_blocks(body).cells);
}

void table_resources(std::vector<va::Resource>& children, std::span<const qm::Block* const> cells_in_body) {
  // Table ids in order of first appearance, each with its cells in body order.
  std::vector<std::pair<std::string, std::vector<const qm::Block*>>> tables;
  // Maps a table id to its place in `tables`. Places are kept rather than pointers because
  // `tables` may reallocate as it grows.
  std::unordered_map<std::string_view, size_t> index;
  for (const qm::Block* cell : cells_in_body) {
    const qm::Block& b = *cell;
    const std::string* table = str_attr(b, "table");
    // A cell that names no table cannot be grouped and appears nowhere in the result.
    if (!table) continue;
    // The size passed in is the place the new entry is about to take: the third new id is given 2
    // and then appended as element 2. A known id leaves the map as it is and yields its earlier
    // place.
    auto [it, fresh] = index.try_emplace(*table, tables.size());
    if (fresh) tables.emplace_back(*table, std::vector<const qm::Block*>{});
    tables[it->second].second.push_back(&b);
  }
  children.reserve(children.size() + tables.size());
  std::string scratch;
  for (const auto& [id, cells] : tables) {
    // An entry in `tables` is made together with its first cell, so there is always a cell to take
    // the maximum from. Rows 0, 1 and 2 give 2, and "append-row" then inserts at 3.
    uint64_t max_row = 0;
    uint64_t max_col = 0;
    for (const qm::Block* cell : cells) {
      max_row = std::max(max_row, grid_index(*cell, "row"));
      max_col = std::max(max_col, grid_index(*cell, "col"));
    }
    // The reference stays good for the whole iteration, since nothing else is added to `children`
    // until the next table.
    va::Resource& table =
        children.emplace_back(joined_id("word-processor.table:", id), "word_processor.table", "Table");
    table.actions.reserve(3);
    table.children.reserve(cells.size());
    add_block_action(table, "append-row", "Add row",
                     Action::edit_table(id, TableEdit::insert_row(saturating_inc(max_row))), scratch);
    add_block_action(table, "append-column", "Add column",
                     Action::edit_table(id, TableEdit::insert_column(saturating_inc(max_col))), scratch);
    add_block_action(table, "delete", "Delete table", Action::edit_table(id, TableEdit::delete_table()), scratch);
    for (const qm::Block* cell : cells) {
      // Payloads use the grid's count from 0 and the label counts from 1: the cell in row 0 and
      // column 2 is "Cell 1, 3", and its "delete-column" carries 2.
      uint64_t row = grid_index(*cell, "row");
      uint64_t col = grid_index(*cell, "col");
      va::Resource& c =
          table.children.emplace_back(joined_id("word-processor.cell:", cell->id), "word_processor.table-cell",
                                      fmt::format("Cell {}, {}", saturating_inc(row), saturating_inc(col)));
      c.actions.reserve(3);
      add_block_action(c, "delete-row", "Delete row", Action::edit_table(id, TableEdit::delete_row(row)), scratch);
      add_block_action(c, "delete-column", "Delete column", Action::edit_table(id, TableEdit::delete_column(col)),
                       scratch);
      // The range runs from 0 to the number of characters, not bytes, and so covers the whole text
      // of the cell; for an empty cell it is 0 to 0.
      c.with_action(navigate_to("go-to", "Go to cell", cell->id, 0, vesk::text::char_count(cell->text)));
    }
  }
}

namespace {

// The payload of an alignment of one block, as the text around the block's
// JSON string: found once from two encodings, so that a heading's payloads
// are copied together instead of encoded. `fits` is false should the
// encoding not be the same text around the block (each block is encoded then).
struct AlignmentPayload {
  // Neither part includes the quotes around the block id, because the quoted id brings its own
  // when the payload is put together.
  std::string before;
  std::string after;
  bool fits = false;
};

// Encodes the same action for an empty id and for "x" and splits where they part. If the encodings
// were [""] and ["x"], they would first differ at position 2, leaving [ as `before` and ] as
// `after`.
AlignmentPayload alignment_payload(std::string_view value) {
  std::string empty;
  align_blocks_action({std::string()}, std::string(value)).write_json(empty);
  std::string probe;
  align_blocks_action({std::string("x")}, std::string(value)).write_json(probe);
  AlignmentPayload p;
  // `empty` holds "" where `probe` holds "x": the first difference is where
  // the closing quote of the one stands against the x of the other.
  size_t at = 0;
  while (at < empty.size() && at < probe.size() && empty[at] == probe[at]) ++at;
  // Gives up, with `fits` still false, when there is no common start, when one text is only the
  // beginning of the other, or when the difference does not follow an opening quote. It also keeps
  // `at - 1` below from going under zero.
  if (at == 0 || at >= empty.size() || empty[at - 1] != '"') return p;
  p.before = empty.substr(0, at - 1);
  p.after = empty.substr(at + 1);
  // Rebuilding the probe proves the split. Should the id appear a second time in the encoding,
  // `after` would still hold an empty string there and the texts would differ.
  p.fits = probe == p.before + "\"x\"" + p.after;
  return p;
}

}  // namespace

void section_resources(std::vector<va::Resource>& children, const std::vector<qm::Block>& body) {
  section_resources(children, body_blocks(body).headings);
}

void section_resources(std::vector<va::Resource>& children, std::span<const qm::Block* const> headings) {
  AlignmentPayload payloads[kSectionAlignments];
  bool fits = true;
  for (size_t i = 0; i < kSectionAlignments; ++i) {
    payloads[i] = alignment_payload(kAlignments[i].value);
    // One alignment that does not fit sends all of them down the slower path, so the loop below
    // needs a single flag.
    fits &= payloads[i].fits;
  }
  std::string quoted;
  std::string scratch;
  for (const qm::Block* heading : headings) {
    const qm::Block& b = *heading;
    va::Resource& section = children.emplace_back(joined_id("word-processor.section:", b.id), "word_processor.section",
                                                  label_from_text(b.text, "Heading"));
    section.actions.reserve(kSectionAlignments);
    if (fits) {
      // The id is escaped once per heading and shared by its payloads.
      quoted.clear();
      vesk::json::append_string(quoted, b.id);
    }
    for (size_t i = 0; i < kSectionAlignments; ++i) {
      const Alignment& a = kAlignments[i];
      if (fits) {
        // Must yield the same text as the full encoding in the other branch; `assign` also
        // discards the previous payload.
        scratch.assign(payloads[i].before);
        scratch += quoted;
        scratch += payloads[i].after;
        add_fixed_action(section, a.id, a.label, scratch);
      } else {
        add_block_action(section, a.id, a.label, align_blocks_action({b.id}, a.value), scratch);
      }
    }
  }
}

}  // namespace catalogue

void image_resources(std::vector<va::Resource>& children, const std::vector<qm::Block>& body) {
  image_resources(children, catalogue::body_blocks(body).images);
}

void image_resources(std::vector<va::Resource>& children, std::span<const qm::Block* const> images) {
  struct Placement {
    const char* id;
    const char* label;
    const char* anchor;
    const char* wrap;
  };
  // The wrap value names the image's side and the label names the text's: "left" goes with "Wrap
  // text on right".
  static constexpr Placement kPlacements[] = {{"free-position", "Place freely on page", "page", "none"},
                                              {"flow-left", "Wrap text on right", "paragraph", "left"},
                                              {"flow-right", "Wrap text on left", "paragraph", "right"}};
  std::string scratch;
  for (const qm::Block* image_block : images) {
    const qm::Block& b = *image_block;
    int64_t left = crop_value(b, "crop_left");
    int64_t top = crop_value(b, "crop_top");
    int64_t right = crop_value(b, "crop_right");
    int64_t bottom = crop_value(b, "crop_bottom");
    va::Resource& image =
        children.emplace_back(joined_id("word-processor.image:", b.id), "word_processor.image", "Image");
    image.actions.reserve(3 + std::size(kPlacements));
    add_block_action(image, "delete", "Delete image", Action::RemoveBlocks{{b.id}}, scratch);
    // Each inset adds 250 to all four sides, so 500 to each pair of opposite sides. A pair that
    // sums to 8500 may still go to 9000, while 8501 withholds the action. Both pairs must have
    // room, as one action changes both.
    if (left + right < 8501 && top + bottom < 8501) {
      add_block_action(image, "crop-inset", "Crop image by 5%",
                       Action::set_image_crop(b.id, left + 250, top + 250, right + 250, bottom + 250), scratch);
    }
    // Tests the values after crop_value, so an image whose crop attributes are negative or not
    // integers counts as uncropped and gets no "reset-crop".
    if (left != 0 || top != 0 || right != 0 || bottom != 0)
      add_block_action(image, "reset-crop", "Reset crop", Action::set_image_crop(b.id, 0, 0, 0, 0), scratch);
    for (const Placement& p : kPlacements)
      add_block_action(image, p.id, p.label, Action::set_image_placement(b.id, p.anchor, p.wrap, 0, 0, 0), scratch);
  }
}

void comment_resources(const std::vector<qm::Comment>& comments, std::vector<va::Resource>& children) {
  for (const qm::Comment& comment : comments) {
    va::Resource r =
        new_word_processor_resource(fmt::format("word-processor.comment:{}", comment.id), "word_processor.comment",
                                    fmt::format("Comment by {}: {}", label_from_text(comment.author, "Unknown author"),
                                                label_from_text(comment.text(), "Empty comment")));
    r.with_action(word_processor_action_spec("resolve", "Resolve comment", Action::ResolveComment{comment.id}));
    // A comment without an anchor has no place to go to and does not get the action.
    if (const auto& anchor = comment.anchor)
      r.with_action(navigate_to("go-to-anchor", "Go to commented text", anchor->block, anchor->start, anchor->end));
    // The reply's words are not known when the catalogue is built, so this action takes arguments
    // instead of a fixed payload; only the comment's id is bound now.
    r.with_action(word_processor_args_spec(
        "reply", "Reply to comment", "Reply text and author, stored in the shared comment thread",
        va::EffectClass::DocumentEdit,
        {va::ActionParam::text("author", "Reply author", true), va::ActionParam::text("text", "Reply text", true),
         va::ActionParam::text("date", "ISO-8601 reply date", false)},
        std::nullopt, derive_reply_to_comment(comment.id)));
    // Keeps the first replies, unlike the revisions, which keep the last: of 70 replies, the final
    // 6 are not shown.
    size_t shown = std::min(comment.replies.size(), kMaxRepliesPerComment);
    for (size_t i = 0; i < shown; ++i) {
      const qm::Reply& reply = comment.replies[i];
      // The id joins the comment's and the reply's, so a reply id need only be unique within its
      // comment.
      r.with_child(new_word_processor_resource(
          fmt::format("word-processor.comment-reply:{}:{}", comment.id, reply.id), "word_processor.comment-reply",
          fmt::format("Reply by {}: {}", label_from_text(reply.author, "Unknown author"),
                      label_from_text(reply.text(), "Empty reply"))));
    }
    children.push_back(std::move(r));
  }
}

}  // namespace word_processor
