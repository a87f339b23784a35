#pragma once
// DocMut: the edit context of the rich-text model. Every edit writes into the
// document's open transaction; nothing here commits (see qdoc::history).
//
// Build one per edit session from the document, the opened model and an id
// generator (`qdoc::model::seeded_id_gen`), make the edits, drop it, commit.
// While it lives it assumes that it is the only writer of block order keys in
// the document: it keeps each region's order in memory so that a run of
// inserts (a 100 by 100 table) stays fast.
//
// Offsets and counts are characters (Unicode scalar values). A deletion count
// larger than what is left of a text deletes to its end. Results report what
// went wrong; callers that follow the "once checked, always succeeds" rule may
// ignore them.
//
// Block ids name blocks within their region; a body block id is what every
// body-only operation takes.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "runtime/crdt/document.hpp"
#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/types.hpp"

namespace qdoc {

// Style properties as they are written: key to scalar.
using StyleValues = std::map<std::string, crdt::Scalar>;

class DocMut {
 public:
  DocMut(crdt::Document& doc, const model::Model& model, IdGen ids);

  crdt::Document& doc() { return doc_; }
  // The model, including maps this context created on the way.
  const model::Model& model() const { return model_; }
  // The generator every id of this context comes from (tables mint theirs here).
  IdGen& ids() { return ids_; }

  // ---- blocks ----

  // A new block of `kind` right after `anchor` in the body, or at the body's
  // start without one; gives its id. The block gets an order key, an empty
  // text object, the kind and an empty attribute map. An anchor that is not a
  // body block is an error.
  vesk::Result<std::string> insert_block(const std::optional<std::string>& anchor, std::string_view kind);
  // The same in any region (a header or footer map is made when missing).
  vesk::Result<std::string> insert_block_in(Region region, const std::optional<std::string>& anchor,
                                            std::string_view kind);
  // Removes the block from its region (its entry goes; a later edit of it is
  // an error, and readers no longer see it).
  vesk::Status tombstone_block_in(Region region, std::string_view block);
  vesk::Status set_kind(std::string_view block, std::string_view kind);  // body
  vesk::Status set_kind_in(Region region, std::string_view block, std::string_view kind);
  // Puts one attribute into the block's attribute map; a block without one
  // is an error and nothing is written (a map made here could lose to a
  // peer's).
  vesk::Status set_attr(Region region, std::string_view block, std::string_view key, crdt::Scalar value);
  // Cuts a block at `at`: the text after it moves into a new block of `kind`
  // right after the block, and gives the new block's id. Marks on the moved
  // text move with it; a comment or tracked change anchored only in the moved
  // text moves too, one that also covers the first part keeps that part. The
  // new block gets no attributes. Only body comments and changes exist, so
  // this matters in the body only.
  //
  // `through` names blocks of the region made one after another right after
  // `block`, holding none of its text: the new block then goes right after
  // the last of them, and everything ends as if the text had been cut into
  // each of them in turn and cut again at the end of what that one held (a
  // comment or change anchored in one of them too stays in the first that
  // holds it). The text is copied once, not once a block.
  vesk::Result<std::string> split_block_in(Region region, std::string_view block, uint64_t at, std::string_view kind,
                                           std::span<const std::string> through = {});
  // The last block of a region in document order, if any.
  vesk::Result<std::optional<std::string>> last_block_in(Region region);

  // ---- text and marks ----

  // Deletes `del` characters at `at` and inserts `text` there (a block without
  // a text object gets one). `at` past the end of the text is an error.
  vesk::Status splice_text(std::string_view block, uint64_t at, uint64_t del, std::string_view text);
  vesk::Status splice_text_in(Region region, std::string_view block, uint64_t at, uint64_t del, std::string_view text);
  // The block's text object, for marks; an error when it has none.
  vesk::Result<crdt::ObjId> text_obj(std::string_view block);  // body
  vesk::Result<crdt::ObjId> region_text_obj(Region region, std::string_view block);
  // Sets a mark over characters [start, end) (clamped to the text).
  vesk::Status put_mark(Region region, std::string_view block, uint64_t start, uint64_t end, std::string_view name,
                        crdt::Scalar value, crdt::ExpandMark expand = crdt::ExpandMark::After);
  // Removes the mark `name` over [start, end), whatever its value, with the
  // expand-after setting.
  vesk::Status remove_mark(std::string_view block, uint64_t start, uint64_t end,
                           std::string_view name);  // body
  vesk::Status remove_mark_in(Region region, std::string_view block, uint64_t start, uint64_t end,
                              std::string_view name);
  // Removes the mark `name` only where it holds the text `value`, wherever
  // that is in the block (marks of other values stay).
  vesk::Status remove_mark_value_in(Region region, std::string_view block, std::string_view name,
                                    std::string_view value);

  // ---- metadata, styles, blobs, fields ----

  vesk::Status set_meta_str(std::string_view key, std::string_view value);
  // Creates the style when needed and puts the given properties, leaving its
  // other properties as they are.
  vesk::Status set_style(std::string_view style, const StyleValues& properties);
  // Deletes the style for good: it leaves `style_ids` and
  // `style_is_tombstoned` answers yes from then on, on every replica.
  vesk::Status tombstone_style(std::string_view style);
  // Stores the bytes in the document (once per content) and gives the
  // reference to put in an image's "blob" attribute: the bytes' SHA-256 in
  // lower-case hex, the same key `qdoc::blobstore` files them under, so a
  // reference names the same content in the document and on the machine.
  // `qdoc::model::blob_bytes` reads them back.
  // Fails for no bytes or more than `qdoc::blobstore::kMaxBlobBytes`.
  vesk::Result<std::string> put_blob(crdt::ByteView bytes);
  // A page-number field at `at`: one U+FFFC character carrying the mark
  // "field" = "page-number" (which does not grow when text is typed beside it).
  vesk::Status insert_page_number_field(Region region, std::string_view block, uint64_t at);

  // ---- tracked changes ----

  // Records that characters [start, end) of a body block are a tracked change
  // of `kind` ("insertion": the text was inserted; "deletion": the text is
  // proposed for removal and stays until accepted). Gives the change id. The
  // word processor makes these; the model only settles them.
  vesk::Result<std::string> insert_tracked_change(std::string_view block, uint64_t start, uint64_t end,
                                                  std::string_view kind, std::string_view author,
                                                  std::string_view date);
  // Accepting keeps an insertion's text and removes a deletion's; rejecting
  // does the opposite. Either way the change is gone afterwards. Another kind
  // of change only loses its mark.
  vesk::Status accept_change(std::string_view change);
  vesk::Status reject_change(std::string_view change);
  // Settles these changes as settling each in turn, in this order, would;
  // one that is not there is passed over. Gives how many were settled. Each
  // block's marks are read once for all of its changes, which a change each
  // would read again.
  vesk::Result<size_t> settle_changes(std::span<const std::string> changes, bool accept);

  // ---- comments ----

  // A new comment without text or anchor; gives its id.
  vesk::Result<std::string> insert_comment(std::string_view author, std::string_view date);
  // A block of the comment's own text (after `anchor` among the comment's
  // blocks, else first); gives its id. An error (read it as "none") when the
  // comment does not exist.
  vesk::Result<std::string> insert_comment_block(std::string_view comment, const std::optional<std::string>& anchor,
                                                 std::string_view kind);
  vesk::Status splice_comment_text(std::string_view comment, std::string_view block, uint64_t at, uint64_t del,
                                   std::string_view text);
  // Anchors the comment to characters [start, end) of a body block with the
  // mark "comment" = the comment id.
  vesk::Status add_comment_mark(std::string_view block, uint64_t start, uint64_t end, std::string_view comment);
  // A reply with one paragraph of `text`; gives the reply id.
  vesk::Result<std::string> add_comment_reply(std::string_view comment, std::string_view author, std::string_view date,
                                              std::string_view text);
  // Deletes the comment and removes its own "comment" mark (overlapping
  // comments keep theirs). Its replies stay until removed from the reply map.
  vesk::Status tombstone_comment(std::string_view comment);

  // ---- notes and bookmarks ----

  // A note with one paragraph of `text`, shown after `marker`; gives its id.
  vesk::Result<std::string> insert_note(std::string_view marker, std::string_view text);
  // Names a place in the body ("#name" links point at it).
  vesk::Status set_bookmark(std::string_view name, std::string_view block, uint64_t offset);
  vesk::Status remove_bookmark(std::string_view name);

 private:
  struct OrderCache {
    bool loaded = false;
    std::set<detail::OrderEntry> entries;
    std::string last_inserted;
    // The run of inserts each right after the previous one (order::chain_key).
    std::optional<crdt::Bytes> chain_root;
    uint64_t chain_n = 0;
  };

  vesk::Result<crdt::ObjId> ensure_map(std::optional<crdt::ObjId> model::Model::*field, std::string_view key);
  vesk::Result<crdt::ObjId> region_map(Region region, bool create);
  vesk::Result<crdt::ObjId> block_map(Region region, std::string_view block);
  vesk::Result<crdt::ObjId> live_comment(std::string_view comment);
  vesk::Result<std::string> insert_into(const crdt::ObjId& map, OrderCache& cache,
                                        const std::optional<std::string>& anchor, std::string_view kind);
  vesk::Status load(const crdt::ObjId& map, OrderCache& cache);
  vesk::Status splice_block(const crdt::ObjId& block_map, uint64_t at, uint64_t del, std::string_view text);
  vesk::Status settle_change(std::string_view change, bool accept);

  crdt::Document& doc_;
  model::Model model_;
  IdGen ids_;
  std::array<OrderCache, 3> orders_;
};

}  // namespace qdoc
