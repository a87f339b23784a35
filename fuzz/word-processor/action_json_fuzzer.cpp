// A word-processor action payload from a peer or a model: read, written
// again and read back the same, then applied to a small document holding
// every kind of thing an action can name. The apply either succeeds or
// refuses, and a refusal leaves the document and its open transaction as
// they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "apps/word-processor/action.hpp"
#include "apps/word-processor/decoder.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/mut.hpp"

namespace {

using word_processor::WordProcessorAction;

// Id prefixes "0000000000000001", "0000000000000002", ... from the start of
// each input, so every id an apply mints is the same on every run.
uint64_t next_prefix = 0;

std::string counted_prefix(std::string_view) {
  std::string hex = "0000000000000000";
  uint64_t n = ++next_prefix;
  for (size_t i = hex.size(); i-- > 0 && n; n >>= 4) hex[i] = "0123456789abcdef"[n & 15];
  return hex;
}

void must(bool ok) {
  if (!ok) std::abort();
}

// Blocks "b-1" to "b-7" in the body (a heading, paragraphs, two bullets, an
// image, the instruction), a 2x2 table after the instruction, a comment with
// a reply, one tracked insertion and one deletion, a note, a bookmark, a
// header and a footer block with a page-number field, and the built-in styles.
crdt::Bytes fixture() {
  crdt::Document d;
  d.set_actor(crdt::ActorId("fixture"));
  auto model = qdoc::model::create(d);
  must(model.has_value());
  qdoc::DocMut mut(d, *model, qdoc::IdGen::with_prefix(d.actor().to_hex_string(), "b"));
  auto add = [&](std::optional<std::string> after, std::string_view kind, std::string_view text) {
    auto id = mut.insert_block(after, kind);
    must(id.has_value());
    must(mut.splice_text(*id, 0, 0, text).has_value());
    return *id;
  };
  std::string title = add(std::nullopt, "heading", "Quarterly report");
  must(mut.set_attr(qdoc::Region::Body, title, "level", int64_t{1}).has_value());
  std::string intro = add(title, "paragraph", "Sales grew in every region this quarter.");
  std::string one = add(intro, "list_item", "North - 12");
  std::string two = add(one, "list_item", "South - 9");
  std::string image = add(two, "image", "");
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                         'R',  0,   0,   0,   4,    0,    0,    0,    3, 8, 6, 0,  0,   0};
  auto blob = mut.put_blob(crdt::ByteView(png, sizeof png));
  must(blob.has_value());
  must(mut.set_attr(qdoc::Region::Body, image, "blob", *blob).has_value());
  must(mut.set_attr(qdoc::Region::Body, image, "width", int64_t{4}).has_value());
  must(mut.set_attr(qdoc::Region::Body, image, "height", int64_t{3}).has_value());
  std::string ask = add(image, "paragraph", "Vadade: turn the bullets into a table");
  std::string last = add(ask, "paragraph", "Thanks, everyone.");

  auto comment = mut.insert_comment("Ann", "2024-05-01");
  must(comment.has_value());
  auto cblock = mut.insert_comment_block(*comment, std::nullopt, "paragraph");
  must(cblock.has_value());
  must(mut.splice_comment_text(*comment, *cblock, 0, 0, "Which quarter?").has_value());
  must(mut.add_comment_mark(intro, 0, 5, *comment).has_value());
  must(mut.add_comment_reply(*comment, "Bo", "2024-05-02", "The third.").has_value());
  must(mut.insert_tracked_change(intro, 6, 10, "insertion", "Ann", "2024-05-01").has_value());
  must(mut.insert_tracked_change(last, 0, 7, "deletion", "Bo", "2024-05-02").has_value());
  must(mut.insert_note("1", "Figures are preliminary.").has_value());
  must(mut.set_bookmark("totals", one, 2).has_value());
  auto header = mut.insert_block_in(qdoc::Region::Header, std::nullopt, "paragraph");
  must(header.has_value());
  must(mut.splice_text_in(qdoc::Region::Header, *header, 0, 0, "Report").has_value());
  auto footer = mut.insert_block_in(qdoc::Region::Footer, std::nullopt, "paragraph");
  must(footer.has_value());
  must(mut.splice_text_in(qdoc::Region::Footer, *footer, 0, 0, "Page ").has_value());
  must(mut.insert_page_number_field(qdoc::Region::Footer, *footer, 5).has_value());
  d.commit();

  must(WordProcessorAction::insert_table(ask, 2, 2).apply(d).has_value());
  d.commit();
  return d.save();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const crdt::Bytes saved = [] {
    qdoc::IdGen::set_prefix_source_for_testing(counted_prefix);
    next_prefix = 0;
    return fixture();
  }();
  next_prefix = 0;

  std::span<const uint8_t> payload(data, size);
  auto action = WordProcessorAction::from_json(payload);
  auto decoded = word_processor::decode_word_processor_action(payload);
  if (action.has_value() != decoded.has_value()) std::abort();
  if (!action) return 0;

  // What was read writes out as a payload that reads back the same.
  std::string json = action->to_json();
  auto again = WordProcessorAction::from_json(json);
  if (!again || !(*again == *action)) std::abort();
  (void)action->debug_text();
  (void)word_processor::describe_step(*action);

  auto doc = crdt::Document::load(saved);
  if (!doc) std::abort();
  doc->set_actor(crdt::ActorId("agent"));
  const auto heads = doc->heads();
  auto applied = action->apply(*doc);
  if (!applied) {
    if (doc->pending_ops() != 0 || doc->heads() != heads) std::abort();
    return 0;
  }
  // The edited document still opens and reads, and commits as one change.
  auto model = qdoc::model::open(*doc);
  if (!model || !qdoc::model::materialize(*doc, *model)) std::abort();
  doc->commit();
  auto reloaded = crdt::Document::load(doc->save());
  if (!reloaded || reloaded->heads() != doc->heads()) std::abort();
  return 0;
}
