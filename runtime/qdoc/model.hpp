#pragma once
// The rich-text model over a CRDT document: opening, creating, materialising
// and reading. Edits go through `qdoc::DocMut` (runtime/qdoc/mut.hpp).
//
// The layout is documented in docs/qdoc-schema.md. In short: the root holds
// the schema marker "qdoc" (integer 1) and one map per concern; a region
// ("body", "header", "footer") maps block ids to block maps holding "order"
// (byte string), "text" (text object), "kind" (text) and "attrs" (map of
// scalars). Blocks read in order of "order", then id.
//
// Offsets and lengths count characters (Unicode scalar values), never bytes.
// Readers never change the document; they see its pending operations.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/block.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/types.hpp"

namespace qdoc::model {

// What `open` found: the ids of the root and of the maps it holds. `body` is
// always there; the others are there when the root holds a map under their
// key (a document made by `create` has all of them). `header` and `footer`
// are the very maps under the root keys "header" and "footer".
struct Model {
  crdt::ObjId root;
  crdt::ObjId body;
  std::optional<crdt::ObjId> header;
  std::optional<crdt::ObjId> footer;
  std::optional<crdt::ObjId> comment_replies;
  std::optional<crdt::ObjId> comments;
  std::optional<crdt::ObjId> changes;
  std::optional<crdt::ObjId> notes;
  std::optional<crdt::ObjId> bookmarks;
  std::optional<crdt::ObjId> styles;
  std::optional<crdt::ObjId> style_tombstones;
  std::optional<crdt::ObjId> meta;
  std::optional<crdt::ObjId> blobs;

  // The region's block map, when known.
  std::optional<crdt::ObjId> region(Region region) const;
  bool operator==(const Model&) const = default;
};

// Opens the model over the map `root` (the document root for every caller in
// this program). It opens exactly over documents whose root holds the schema
// marker with a known version and a body map; documents of other
// applications (a chat document with "seeded", a photo library with
// "photos_edits") hold no marker and get `Load`.
ModelResult<Model> open(const crdt::Document& doc, const crdt::ObjId& root = crdt::ROOT);

struct CreateOptions {
  // Seed the six built-in named styles ("body", "heading1", "heading2",
  // "heading3", "list", "quote").
  bool builtin_styles = true;
};

// Makes `doc` a fresh, empty rich-text document: writes the schema at the
// root and commits it as the schema genesis (see qdoc::history). Refused when
// the document already holds a schema marker or has pending operations.
// Used when a document is made from nothing, e.g. before importing Markdown.
ModelResult<Model> create(crdt::Document& doc, const CreateOptions& options = {});

// ---- the materialised document ----

// `Block`, one block of a region: runtime/qdoc/block.hpp.

struct Reply {
  std::string id;
  std::string author;
  std::string date;
  std::vector<Block> blocks;
  // The texts of the blocks joined with one space.
  std::string text() const;
  bool operator==(const Reply&) const = default;
};

struct Comment {
  std::string id;
  std::string author;
  std::string date;
  std::vector<Block> blocks;
  std::vector<Reply> replies;       // in the order they were added
  std::optional<TextRange> anchor;  // where its "comment" mark lies in the body
  std::string text() const;
  bool operator==(const Comment&) const = default;
};

struct TrackedChange {
  std::string id;
  std::string author;
  std::string date;
  std::string kind;  // "insertion", "deletion" or another kind
  std::optional<TextRange> range;
  bool is_insertion() const;
  bool operator==(const TrackedChange&) const = default;
};

struct Note {
  std::string id;
  std::string marker;  // the text shown before the note's text ("1", "*", ...)
  std::vector<Block> blocks;
  std::string text() const;
  bool operator==(const Note&) const = default;
};

struct Bookmark {
  std::string name;
  std::string block;
  uint64_t offset = 0;
  bool operator==(const Bookmark&) const = default;
};

using StyleProps = Attrs;

// A node of the document tree: the body's blocks are the top-level nodes, in
// document order. Blocks have no children today; walkers go depth first,
// each node before its children.
struct Node {
  std::string id;
  std::string kind;
  std::string text;
  std::vector<Node> children;
};

struct Materialized {
  std::vector<Block> body;
  std::vector<Block> header;
  std::vector<Block> footer;
  // Live comments: anchored ones in anchor order (body position, start), then
  // the others by id.
  std::vector<Comment> comments;
  // Tracked changes in the same order as comments.
  std::vector<TrackedChange> changes;
  std::vector<Note> notes;                   // by id
  std::vector<Bookmark> bookmarks;           // by name
  std::map<std::string, StyleProps> styles;  // live styles by id, byte order
  std::map<std::string, std::string> meta;   // text metadata

  const std::vector<Block>& region(Region region) const;
  // The first block of the region with this id.
  const Block* find(Region region, std::string_view id) const;
  // The document tree (see Node).
  std::vector<Node> tree() const;
  bool operator==(const Materialized&) const = default;
};

vesk::Result<Materialized> materialize(const crdt::Document& doc, const Model& model);

// A materialised tree kept from one reading of a document to the next: each
// update reads again only what the document says changed since the previous
// one (the body blocks whose map, text, marks or attributes changed, the
// other parts whole when anything under them did, the review whenever a body
// block it anchors to changed) and gives exactly what `materialize` gives.
// It reads everything when it has to: at first, for another document or
// model, after the engine rebuilt its state, or after more changes than the
// engine keeps a list of.
class LiveTree {
 public:
  // A body block that the last update read again: its id and its text
  // before (none when it was not in the body).
  struct BodyChange {
    std::string id;
    std::optional<std::string> before;
  };
  // What the last update read again: everything (`all`, with the body as it
  // was in `before_all`), or the body blocks listed.
  struct Changes {
    bool all = true;
    std::vector<BodyChange> body;
    std::vector<Block> before_all;
  };

  LiveTree();
  ~LiveTree();
  LiveTree(LiveTree&&) noexcept;
  LiveTree& operator=(LiveTree&&) noexcept;

  // Brings the tree up to date with `doc`, opened as `model`. The tree stays
  // valid until the next update or clear. On an error nothing is kept.
  vesk::Result<const Materialized*> update(const crdt::Document& doc, const Model& model);
  // The tree of the last update; none before the first one or after clear.
  const Materialized* tree() const { return tree_ ? &*tree_ : nullptr; }
  // Whether an id of the document uses this prefix, as seeded_id_gen asks:
  // worked out from the whole document the first time, then kept up to date
  // by each update. Only for the document and model of the last update, with
  // nothing changed since.
  vesk::Result<bool> prefix_used(const crdt::Document& doc, const Model& model, std::string_view prefix) const;
  const Changes& last_changes() const { return changes_; }
  // The position of a body block in the tree as it stands, found by its
  // order rather than by a scan.
  std::optional<size_t> body_index(std::string_view id) const;
  const Block* body_block(std::string_view id) const;
  void clear();

 private:
  struct Dirty;
  struct Prefixes;
  vesk::Result<const Materialized*> rebuild(const crdt::Document& doc, const Model& model);
  vesk::Status apply(const crdt::Document& doc, const Model& model, const Dirty& dirty);
  vesk::Status update_prefixes(const crdt::Document& doc, const Model& model, const Dirty& dirty);
  void reset_prefixes();
  static Dirty classify(const crdt::Document& doc, const std::vector<crdt::Touched>& touched);

  std::optional<Materialized> tree_;
  Model model_;
  crdt::StateMark mark_;
  std::unordered_map<std::string, crdt::Bytes> order_;  // body block id -> order
  std::set<std::string> refs_;                          // body blocks the review parts read
  Changes changes_;
  Prefixes& prefixes() const;  // made when first needed (also after a move)
  mutable std::unique_ptr<Prefixes> prefixes_;
};
// One region's blocks in order; empty for a region the document lacks.
vesk::Result<std::vector<Block>> materialize_region(const crdt::Document& doc, const Model& model, Region region);

// ---- readers ----

// A body block's text; an error when there is no such block.
vesk::Result<std::string> block_text(const crdt::Document& doc, const Model& model, std::string_view block);
vesk::Result<std::string> block_text_in(const crdt::Document& doc, const Model& model, Region region,
                                        std::string_view block);
// The body's block ids in document order (the order of `materialize`).
vesk::Result<std::vector<std::string>> blocks_in_order(const crdt::Document& doc, const Model& model);
vesk::Result<std::vector<std::string>> blocks_in_order_in(const crdt::Document& doc, const Model& model, Region region);
// The marks of a block's text.
vesk::Result<std::vector<crdt::Mark>> block_marks(const crdt::Document& doc, const Model& model, Region region,
                                                  std::string_view block);

// Live named styles, ids in byte order; a tombstoned style is not listed.
vesk::Result<std::vector<std::string>> style_ids(const crdt::Document& doc, const Model& model);
// Whether the style was deleted (it stays deleted; a never-made style is not).
vesk::Result<bool> style_is_tombstoned(const crdt::Document& doc, const Model& model, std::string_view style);
// A live style's properties.
vesk::Result<std::optional<StyleProps>> style(const crdt::Document& doc, const Model& model, std::string_view style);

// Tracked changes: the ids of `materialize` in the same order; the range a
// change's mark covers in its block (none once the text is gone).
vesk::Result<std::vector<std::string>> change_ids(const crdt::Document& doc, const Model& model);
vesk::Result<std::optional<TextRange>> change_range(const crdt::Document& doc, const Model& model,
                                                    std::string_view change);

// The range a comment's "comment" mark covers (none without an anchor). It is
// read from the mark, so it follows edits of the text.
vesk::Result<std::optional<TextRange>> comment_range(const crdt::Document& doc, const Model& model,
                                                     std::string_view comment);
// A comment's reply ids in the order they were added, whose entries exist.
vesk::Result<std::vector<std::string>> comment_reply_ids(const crdt::Document& doc, const Model& model,
                                                         std::string_view comment);

// A region's block map (none when the document has no such region); a block
// map in a region map (none when the entry is missing or not a map).
std::optional<crdt::ObjId> region_obj(const crdt::Document& doc, const Model& model, Region region);
std::optional<crdt::ObjId> block_obj(const crdt::Document& doc, const crdt::ObjId& region_map, std::string_view block);

vesk::Result<std::optional<std::string>> meta_str(const crdt::Document& doc, const Model& model, std::string_view key);
// The bytes of a blob the document holds, by the reference `DocMut::put_blob`
// gave.
vesk::Result<std::optional<crdt::Bytes>> blob_bytes(const crdt::Document& doc, const Model& model,
                                                    std::string_view ref);

// An id generator for the document's current actor whose prefix no id in the
// document uses. `IdNamespaceExhausted` when no such prefix could be drawn.
ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model);
// The same, asking a live tree that is up to date with the document which
// prefixes are taken instead of reading every id again.
ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model, const LiveTree& tree);

}  // namespace qdoc::model
