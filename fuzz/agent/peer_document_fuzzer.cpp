// A peer's document as the agent receives it, built op by op from the input:
// maps, lists and texts under the keys the rich-text schema and the other
// applications' claims read, holding values of every kind, wrong kinds
// included, ids that point at each other, concurrent edits from a second
// replica. Everything the agent does with such a document must give an answer
// or an error, never a crash: the claims, opening the model, materialising,
// the readers, the instruction search, the catalogue and its survey. The
// document must also save and load again unchanged.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/planning/discovery_tools.hpp"
#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/adapters.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/agent/session/replica.hpp"
#include "apps/word-processor/catalogue.hpp"
#include "fuzz/support/input.hpp"
#include "runtime/actions/door.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/outline.hpp"

namespace {

// The input read front to back: every choice takes one byte (so seeds are
// easy to write by hand, see make_peer_document_seeds.py), numbers take eight,
// a text its length byte and then its bytes.
using fuzz_input::Input;

constexpr std::string_view kAgent = "Vadade";

// Keys: the schema's, the attributes and style properties the word processor
// writes, the other applications' claim keys, and a few ids that the values
// below name too, so entries can point at each other (a reply under its own
// comment's id, a block anchoring itself, a list holding its owner's id).
constexpr std::string_view kKeys[] = {
    "qdoc",
    "body",
    "header",
    "footer",
    "comments",
    "comment_replies",
    "changes",
    "notes",
    "bookmarks",
    "styles",
    "style_tombstones",
    "meta",
    "blobs",
    "order",
    "text",
    "kind",
    "attrs",
    "author",
    "date",
    "blocks",
    "deleted",
    "anchor_block",
    "comment",
    "block",
    "offset",
    "marker",
    "seeded",
    "edits",
    "photos_edits",
    "align",
    "level",
    "ordered",
    "style",
    "indent",
    "table",
    "row",
    "col",
    "blob",
    "width",
    "height",
    "toc",
    "toc_level",
    "toc_heading",
    "page_break_before",
    "crop_left",
    "crop_right",
    "anchor",
    "wrap",
    "page",
    "name",
    "font",
    "size",
    "bold",
    "italic",
    "page_margin_top",
    "b1",
    "b2",
    "b3",
    "c1",
    "c2",
    "r1",
    "t1",
    "n1",
    "body",
    "heading1",
    "",
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
};

constexpr std::string_view kTexts[] = {
    "paragraph",
    "heading",
    "list_item",
    "quote",
    "code",
    "image",
    "cell",
    "insertion",
    "deletion",
    "page-number",
    "Vadade: turn the bullets into a table",
    "  VADADE:  Add a heading ",
    "vadade:",
    "Vadade",
    "Title",
    "alpha - beta - gamma",
    "k: v",
    "one, two",
    "\xEF\xBF\xBC",
    "b1",
    "b2",
    "b3",
    "c1",
    "c2",
    "r1",
    "t1",
    "n1",
    "body",
    "heading1",
    "0123456789abcdef-1",
    "https://example.org",
    "#b1",
    "mailto:a@b",
    "center",
    "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
    "\n",
    "",
    "1",
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
};

constexpr std::string_view kNamedIds[] = {"b1", "c1", "body",
                                          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};

constexpr std::string_view kMarkNames[] = {"comment", "change", "field", "author", "link", "bold", "italic", "code"};

struct Obj {
  crdt::ObjId id;
  crdt::ObjType type;
};

class Builder {
 public:
  explicit Builder(Input& in) : in_(in) {}

  std::string key() {
    if (in_.choose(16) == 0) return in_.str(24);
    return std::string(kKeys[in_.choose(std::size(kKeys))]);
  }

  std::string text() {
    if (in_.choose(8) == 0) return in_.str(64);
    return std::string(kTexts[in_.choose(std::size(kTexts))]);
  }

  int64_t number() {
    switch (in_.choose(8)) {
      case 0: return std::numeric_limits<int64_t>::min();
      case 1: return std::numeric_limits<int64_t>::max();
      case 2: return -1;
      case 3: return static_cast<int64_t>(in_.choose(9));
      case 4: return int64_t{1} << in_.choose(63);
      default: return in_.i64();
    }
  }

  crdt::Scalar scalar() {
    switch (in_.choose(11)) {
      case 0: return std::monostate{};
      case 1: return in_.flag();
      case 2:
      case 3: return number();
      case 4: return in_.flag() ? std::numeric_limits<uint64_t>::max() : in_.u64();
      case 5: {
        constexpr double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       -0.0,
                                       1e308,
                                       -1e308,
                                       0.5,
                                       9.3e18,
                                       -9.3e18};
        size_t k = in_.choose(std::size(kDoubles) + 1);
        if (k < std::size(kDoubles)) return kDoubles[k];
        return std::bit_cast<double>(in_.u64());
      }
      case 6: return crdt::Counter{number()};
      case 7: return crdt::Timestamp{number()};
      case 8: return crdt::ByteString{in_.str(24)};
      default: return text();
    }
  }

  crdt::ObjType type() { return static_cast<crdt::ObjType>(in_.choose(3)); }

  // An object of the pool: the chosen one, or with `want` the first of that
  // type from there on.
  std::optional<Obj> pick(std::optional<crdt::ObjType> want) {
    size_t at = in_.choose(pool_.size());
    if (pool_.empty()) return std::nullopt;
    if (!want) return pool_[at];
    for (size_t k = 0; k < pool_.size(); ++k) {
      const Obj& o = pool_[(at + k) % pool_.size()];
      if (o.type == *want) return o;
    }
    return std::nullopt;
  }

  void add(const crdt::ObjId& id, crdt::ObjType type) {
    if (pool_.size() < 96) pool_.push_back(Obj{id, type});
  }

  // An index into the object, one past its end or, rarely, anything.
  uint64_t position(crdt::Document& d, const crdt::ObjId& obj) {
    uint8_t how = in_.byte();
    if (how == 255) return in_.u64();
    auto len = d.length(obj);
    uint64_t n = len ? *len : 0;
    return how % (n + 2);
  }

  // A block as the schema lays it out, with a kind, a text and attributes, so
  // inputs reach the readers' deeper paths without spelling each put.
  void block(crdt::Document& d, const crdt::ObjId& region) {
    std::string id = key();
    std::string order = in_.str(16);
    std::string kind = text();
    std::string content = text();
    size_t attrs = in_.choose(4);
    auto b = d.put_object(region, id, crdt::ObjType::Map);
    if (!b) return;
    add(*b, crdt::ObjType::Map);
    (void)d.put(*b, "order", crdt::ByteString{order});
    (void)d.put(*b, "kind", kind);
    if (auto t = d.put_object(*b, "text", crdt::ObjType::Text)) {
      add(*t, crdt::ObjType::Text);
      (void)d.splice_text(*t, 0, 0, content);
    }
    if (auto a = d.put_object(*b, "attrs", crdt::ObjType::Map)) {
      add(*a, crdt::ObjType::Map);
      for (size_t k = 0; k < attrs; ++k) {
        std::string name = key();
        crdt::Scalar value = scalar();
        (void)d.put(*a, name, value);
      }
    }
  }

  void step(crdt::Document& d) {
    switch (in_.choose(16)) {
      case 0:
      case 1:
        if (auto m = pick(crdt::ObjType::Map)) {
          std::string k = key();
          crdt::Scalar v = scalar();
          (void)d.put(m->id, k, v);
        }
        break;
      case 2:
      case 3:
        if (auto m = pick(crdt::ObjType::Map)) {
          std::string k = key();
          crdt::ObjType t = type();
          if (auto o = d.put_object(m->id, k, t)) add(*o, t);
        }
        break;
      case 4:
        if (auto l = pick(crdt::ObjType::List)) {
          uint64_t at = position(d, l->id);
          crdt::Scalar v = scalar();
          (void)d.insert(l->id, at, v);
        }
        break;
      case 5:
        if (auto l = pick(crdt::ObjType::List)) {
          uint64_t at = position(d, l->id);
          crdt::ObjType t = type();
          if (auto o = d.insert_object(l->id, at, t)) add(*o, t);
        }
        break;
      case 6:
      case 7:
        if (auto t = pick(crdt::ObjType::Text)) {
          uint64_t at = position(d, t->id);
          uint64_t del = in_.choose(4);
          std::string ins = text();
          (void)d.splice_text(t->id, at, del, ins);
        }
        break;
      case 8:
        if (auto t = pick(crdt::ObjType::Text)) {
          uint64_t a = position(d, t->id);
          uint64_t b = position(d, t->id);
          std::string_view name = kMarkNames[in_.choose(std::size(kMarkNames))];
          auto expand = static_cast<crdt::ExpandMark>(in_.choose(4));
          if (in_.choose(6) == 0) {
            (void)d.unmark(t->id, a, b, name, expand);
          } else {
            crdt::Scalar v = scalar();
            (void)d.mark(t->id, a, b, name, v, expand);
          }
        }
        break;
      case 9:
        if (auto m = pick(crdt::ObjType::Map)) (void)d.delete_key(m->id, key());
        break;
      case 10:
        if (auto o = pick(std::nullopt)) {
          if (o->type == crdt::ObjType::Map) {
            std::string k = key();
            (void)d.increment(o->id, k, number());
          } else if (o->type == crdt::ObjType::List) {
            uint64_t at = position(d, o->id);
            (void)d.set_at(o->id, at, scalar());
          } else {
            (void)d.delete_at(o->id, position(d, o->id));
          }
        }
        break;
      case 11:
        if (auto m = pick(crdt::ObjType::Map)) block(d, m->id);
        break;
      case 12: {
        crdt::CommitOptions options;
        switch (in_.choose(3)) {
          case 0: options.message = "qdoc: create the document schema"; break;
          case 1: options.message = text(); break;
          default: break;
        }
        options.time_millis = number();
        d.commit(options);
        break;
      }
      default:
        // A list element removed, or a text where the schema expects anything.
        if (auto o = pick(std::nullopt)) {
          if (o->type == crdt::ObjType::List) {
            (void)d.delete_at(o->id, position(d, o->id));
          } else if (o->type == crdt::ObjType::Map) {
            std::string k = key();
            (void)d.put(o->id, k, text());
          }
        }
        break;
    }
  }

 private:
  Input& in_;
  std::vector<Obj> pool_;
};

// What the view asks for, read before the document is built and resolved
// against its blocks afterwards.
struct ViewDraw {
  int caret = -1;  // -1: none; otherwise an index into the body
  std::vector<int> targets;
  std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> spans;
  bool selection = false;
  uint64_t caret_offset = 0;
  uint8_t region = 0;
};

int block_index(Input& in) { return static_cast<int>(in.choose(8)) - 1; }

uint64_t offset(Input& in) {
  uint8_t b = in.byte();
  return b == 255 ? in.u64() : b % 48;
}

ViewDraw draw_view(Input& in) {
  ViewDraw v;
  v.caret = block_index(in);
  size_t n = in.choose(3);
  for (size_t k = 0; k < n; ++k) v.targets.push_back(block_index(in));
  n = in.choose(3);
  for (size_t k = 0; k < n; ++k) {
    int at = block_index(in);
    uint64_t a = offset(in);
    uint64_t b = offset(in);
    v.spans.push_back({at, {a, b}});
  }
  v.selection = in.flag();
  v.caret_offset = offset(in);
  v.region = static_cast<uint8_t>(in.choose(4));
  return v;
}

std::string id_at(const std::vector<qdoc::model::Block>& body, int at) {
  if (at < 0) return "no-such-block";
  if (body.empty()) return "b1";
  return body[static_cast<size_t>(at) % body.size()].id;
}

void walk(const std::vector<vesk_actions::Resource>& resources, size_t& count) {
  for (const vesk_actions::Resource& r : resources) {
    count += r.id.size() + r.actions.size();
    for (const vesk_actions::ActionSpec& a : r.actions) count += a.id.size() + a.params.size();
    walk(r.children, count);
  }
}

// What must survive a save and load: the materialised document, spelled out.
std::string summary_of(const qdoc::model::Materialized& tree) {
  std::string out;
  for (auto region : {qdoc::Region::Body, qdoc::Region::Header, qdoc::Region::Footer}) {
    out += "|";
    for (const qdoc::model::Block& b : tree.region(region))
      out += b.id + "/" + b.kind + "/" + b.text + "/" + std::to_string(b.attrs.size()) + ";";
  }
  for (const qdoc::model::Comment& c : tree.comments) out += "c:" + c.id + c.author + c.text() + ";";
  for (const qdoc::model::TrackedChange& c : tree.changes) out += "t:" + c.id + c.kind + ";";
  for (const qdoc::model::Note& n : tree.notes) out += "n:" + n.id + n.marker + ";";
  for (const qdoc::model::Bookmark& b : tree.bookmarks) out += "m:" + b.name + b.block + ";";
  for (const auto& [id, props] : tree.styles) out += "s:" + id + std::to_string(props.size()) + ";";
  for (const auto& [k, v] : tree.meta) out += "k:" + k + v + ";";
  return out;
}

std::string summary(const crdt::Document& doc) {
  auto model = qdoc::model::open(doc);
  if (!model) return "no model: " + model.error().debug();
  auto tree = qdoc::model::materialize(doc, *model);
  if (!tree) return "no tree: " + tree.error().display();
  return summary_of(*tree);
}

// Everything the agent reads of a peer's document; gives its summary, from
// the same materialised tree.
std::string read_all(const crdt::Document& doc, const ViewDraw& draw) {
  std::string shown_summary;
  for (const vesk_agent::AppAdapter& row : vesk_agent::APP_ADAPTERS) (void)row.claims(doc);
  (void)vesk_agent::AppAdapter::claiming(doc);

  std::vector<qdoc::model::Block> body;
  auto model = qdoc::model::open(doc);
  if (!model) shown_summary = "no model: " + model.error().debug();
  if (model) {
    auto tree = qdoc::model::materialize(doc, *model);
    if (!tree) shown_summary = "no tree: " + tree.error().display();
    if (tree) {
      shown_summary = summary_of(*tree);
      body = tree->body;
      (void)tree->tree();
      (void)qdoc::outline::render(*tree);
      for (auto region : {qdoc::Region::Body, qdoc::Region::Header, qdoc::Region::Footer}) {
        const std::vector<qdoc::model::Block>& blocks = tree->region(region);
        // The order reader and the materialised region agree.
        if (auto order = qdoc::model::blocks_in_order_in(doc, *model, region)) {
          if (blocks.size() != order->size()) std::abort();
          for (size_t k = 0; k < blocks.size(); ++k)
            if (blocks[k].id != (*order)[k]) std::abort();
        }
        for (const qdoc::model::Block& b : blocks) {
          (void)qdoc::model::block_text_in(doc, *model, region, b.id);
          (void)qdoc::model::block_marks(doc, *model, region, b.id);
          (void)tree->find(region, b.id);
        }
        (void)qdoc::model::region_obj(doc, *model, region);
      }
      (void)qdoc::model::blocks_in_order(doc, *model);
      for (const qdoc::model::Comment& c : tree->comments) {
        (void)qdoc::model::comment_range(doc, *model, c.id);
        (void)qdoc::model::comment_reply_ids(doc, *model, c.id);
        (void)c.text();
      }
      for (const qdoc::model::TrackedChange& c : tree->changes) (void)qdoc::model::change_range(doc, *model, c.id);
      for (const qdoc::model::Note& n : tree->notes) (void)n.text();
    }
    // Readers by ids a peer may name, present or not.
    for (std::string_view id : kNamedIds) {
      (void)qdoc::model::block_text(doc, *model, id);
      (void)qdoc::model::comment_range(doc, *model, id);
      (void)qdoc::model::comment_reply_ids(doc, *model, id);
      (void)qdoc::model::change_range(doc, *model, id);
      (void)qdoc::model::style(doc, *model, id);
      (void)qdoc::model::style_is_tombstoned(doc, *model, id);
      (void)qdoc::model::meta_str(doc, *model, id);
      (void)qdoc::model::blob_bytes(doc, *model, id);
      (void)qdoc::model::block_obj(doc, model->body, id);
    }
    if (auto styles = qdoc::model::style_ids(doc, *model))
      for (const std::string& s : *styles) (void)qdoc::model::style(doc, *model, s);
    (void)qdoc::model::change_ids(doc, *model);
    (void)qdoc::model::seeded_id_gen(doc, *model);
    (void)qdoc::history::versions(doc);
  }

  // The instruction search and the recipes' block helpers.
  qdoc::model::Materialized shown;
  shown.body = body;
  std::vector<vesk_agent::BlockView> blocks = vesk_agent::collect_blocks(shown);
  std::set<std::string> replies;
  if (model) replies = vesk_agent::agent_reply_blocks(doc, *model, blocks, kAgent);
  std::set<std::string> handled;
  if (!blocks.empty()) handled.insert(blocks.front().id);
  auto found = vesk_agent::find_open_instruction(blocks, kAgent, {&handled, &replies});
  (void)vesk_agent::find_instruction_block(blocks, kAgent);
  for (const vesk_agent::BlockView& b : blocks) {
    (void)vesk_agent::original_instruction_text(b.text, kAgent);
    (void)vesk_agent::addressed_prefix_range(b.text, kAgent);
    (void)vesk_agent::split_cells(b.text);
    (void)vesk_agent::looks_like_heading(b.text);
  }
  (void)vesk_agent::first_image_index(blocks);
  for (const std::string& t : vesk_agent::table_ids(blocks)) (void)vesk_agent::table_cells(blocks, t);
  if (found) {
    auto bullets = vesk_agent::bullet_run_above(blocks, found->index);
    std::vector<std::string> texts;
    for (size_t i : bullets) texts.push_back(blocks.at(i).text);
    (void)vesk_agent::table_rows_from_bullets(texts);
    (void)vesk_agent::heading_candidates(blocks, found->index);
  }

  // The catalogue for the view the agent would hand over, through every row.
  vesk_agent::AgentView view;
  if (draw.caret >= 0) view.caret_block = id_at(body, draw.caret);
  for (int t : draw.targets) view.target_blocks.push_back(id_at(body, t));
  for (const auto& [at, range] : draw.spans)
    view.spans.push_back(word_processor::Span{id_at(body, at), range.first, range.second});
  if (draw.selection && !draw.spans.empty()) {
    const word_processor::Span& s = view.spans.front();
    view.selection = vesk_agent::Selection{s.block, view.spans.back().block, s.start, s.end};
  }
  view.caret_offset = draw.caret_offset;
  view.region = draw.region;

  // The word processor's row builds its catalogue; search hits come only
  // from the application, so they are given here directly.
  word_processor::WordProcessorView wp = vesk_agent::wp_view_from_agent_view(view, doc);
  wp.search_hits = wp.spans;
  std::vector<vesk_actions::Resource> catalogue = word_processor::build_action_catalogue(wp, doc);
  size_t count = 0;
  walk(catalogue, count);
  (void)vesk_actions::door::survey(catalogue);
  (void)vesk_agent::collect_resources(catalogue);
  for (const vesk_agent::AppAdapter& row : vesk_agent::APP_ADAPTERS) {
    if (!row.is_document_app) (void)row.resources(view, doc);
    (void)row.content_to_open(view, doc);
  }
  return shown_summary;
}

// A fresh rich-text document, made once and forked for each input that
// starts from one: writing the schema anew took a tenth of an input's time.
struct Schema {
  crdt::Document doc;
  qdoc::model::Model model;
};

const Schema& fresh_schema() {
  static const Schema schema = [] {
    crdt::Document doc;
    doc.set_actor(crdt::ActorId("peer-a"));
    auto model = qdoc::model::create(doc);
    if (!model) std::abort();
    return Schema{std::move(doc), std::move(model).value()};
  }();
  return schema;
}

// The peer's document the input spells out: a start (a fresh rich-text
// document, a bare marker and body, or nothing), then up to 64 steps, some
// of them on a second replica that is merged in at the end. Small documents
// reach every reader's paths as well as large ones do, and many more of them
// run in the same time.
crdt::Document build(Input& in) {
  crdt::Document docs[2];
  docs[0].set_actor(crdt::ActorId("peer-a"));
  bool forked = false;
  int cur = 0;
  Builder b(in);
  b.add(crdt::ROOT, crdt::ObjType::Map);

  switch (in.choose(3)) {
    case 0: {
      const Schema& schema = fresh_schema();
      docs[0] = schema.doc.fork();
      b.add(schema.model.body, crdt::ObjType::Map);
      for (const auto& o :
           {schema.model.header, schema.model.footer, schema.model.comments, schema.model.comment_replies,
            schema.model.changes, schema.model.notes, schema.model.bookmarks, schema.model.styles,
            schema.model.style_tombstones, schema.model.meta, schema.model.blobs})
        if (o) b.add(*o, crdt::ObjType::Map);
      break;
    }
    case 1:
      (void)docs[0].put(crdt::ROOT, "qdoc", int64_t{1});
      if (auto body = docs[0].put_object(crdt::ROOT, "body", crdt::ObjType::Map)) b.add(*body, crdt::ObjType::Map);
      break;
    default: break;
  }

  for (int n = 0; n < 64 && in.remaining() > 0; ++n) {
    size_t what = in.choose(41);
    if (what == 0 && !forked) {
      docs[0].commit();
      docs[1] = docs[0].fork();
      docs[1].set_actor(crdt::ActorId("peer-b"));
      forked = true;
    } else if (what == 1 && forked) {
      cur = 1 - cur;
    } else if (what == 2 && forked) {
      docs[0].commit();
      docs[1].commit();
      if (!docs[0].merge(docs[1])) std::abort();
    } else {
      b.step(docs[cur]);
    }
  }
  if (forked) {
    docs[0].commit();
    docs[1].commit();
    if (!docs[0].merge(docs[1])) std::abort();
  }
  return std::move(docs[0]);
}

}  // namespace

// One input runs a large share of the program, tens of thousands of
// features, and libFuzzer's rare-feature bookkeeping scans its list of rare
// features for each of them while fewer than 255 inputs have hit them: in a
// short run (the test script's 4000 inputs) that bookkeeping took twice the
// time of the target itself. A lower threshold keeps it small; a threshold
// given on the command line still wins, being read after this one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char threshold[] = "-entropic_feature_frequency_threshold=8";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), threshold);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(args.size()) - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const ViewDraw draw = draw_view(in);
  crdt::Document doc = build(in);

  // Readers see the open transaction, so read once with it still open; a
  // commit changes nothing they read.
  const std::string shown = read_all(doc, draw);
  doc.commit();
  if (doc.pending_ops() != 0) std::abort();

  crdt::Bytes saved = doc.save();
  auto again = crdt::Document::load(saved);
  if (!again || again->heads() != doc.heads()) std::abort();
  if (summary(*again) != shown) std::abort();
  return 0;
}
