#pragma once
// The CRDT document engine: one document of maps, lists and text, edited through
// an implicit open transaction, exchanged as saved documents or change chunks.
//
// Semantics every replica relies on:
//  - An op id is (counter, actor). Changes carry actor, seq, start op, time,
//    message, deps (change hashes) and ops; a change's hash is SHA-256 of its
//    canonical encoding. Heads are the hashes with no successor, in byte order.
//  - A map key holds every value no op seen by its writer replaced (its
//    conflicts), by descending op id on every replica; a plain read gives the
//    winner, the first of that order.
//  - List and text positions are indices of visible elements; text positions
//    count Unicode scalar values.
//  - Reads see the pending operations of the open transaction.
//  - Every loader treats its bytes as hostile: bad input is an error value.
//
// Nothing in this interface throws.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Bytes, ByteView, ActorId, ChangeHash, ObjType, LoadLimits and the error
// types are the engine's vocabulary, and this interface's names for them;
// ObjId, Scalar, Value, ValueView and ChangeInfo are its values.
#include "runtime/crdt/types.hpp"
#include "runtime/crdt/values.hpp"

namespace crdt {

// How a mark grows when text is inserted at its edges.
enum class ExpandMark : uint8_t { None, Before, After, Both };

struct Mark {
  std::string name;
  Scalar value;
  uint64_t start = 0;  // characters
  uint64_t end = 0;    // exclusive
};

// A run of text whose characters all carry the same marks.
struct TextSpan {
  std::string text;
  std::vector<std::pair<std::string, Scalar>> marks;  // by name, byte order
};

struct CommitOptions {
  std::optional<std::string> message;
  std::optional<int64_t> time_millis;  // none: 0
};

// A point in the life of a document's state, to ask later what changed since
// (Document::touched_since).
struct StateMark {
  uint64_t epoch = 0;
  uint64_t seq = 0;
  auto operator<=>(const StateMark&) const = default;
};

// An object whose content changed; for a map, the key that changed.
struct Touched {
  ObjId obj;
  std::optional<std::string> key;
};

// Where an object was made: the map and key it was put under, or the list it
// was inserted into (no key).
struct Placement {
  ObjId parent;
  std::optional<std::string> key;
};

// The keys on the way from the root down to an entry (Document::path_of),
// outermost first; none for a list element.
using KeyPath = std::vector<std::optional<std::string>>;

// Whether a load failed because its input would pass its LoadLimits (rather
// than being malformed).
bool past_load_limits(const Error& error);

// The entries of many maps read at once (Document::entries_of): map i's are
// entries[begin[i]] up to entries[begin[i + 1]].
struct MapsEntries {
  std::vector<std::pair<std::string, Value>> entries;
  std::vector<size_t> begin;  // one per map, then the end
};

class Document;

// Borrowed reads, for readers that walk many objects and copy only what
// they keep: objects by ObjRef, keys and text or bytes scalars as views of
// the document's memory, nothing allocated per value. Everything a view
// hands out is valid only until the document next changes (any write,
// commit, rollback, load, merge or move onto it): each call checks that it
// has not changed and fails if it has; what was handed out before cannot be
// checked, so it must not be kept past a change.
class DocView {
 public:
  explicit DocView(const Document& doc);

  // Whether the document is as it was when the view was made.
  bool fresh() const;
  Result<ObjRef> ref(const ObjId& obj) const;
  // Each map's entries as Document::entries reads them, appended to `out`:
  // map i's from begin[i] to begin[i + 1] (begin is replaced, one more than
  // `maps`). An error when any map is unknown or not a map.
  Status entries(std::span<const ObjRef> maps, std::vector<EntryView>& out, std::vector<size_t>& begin) const;
  // A map's entries in the order entries_unordered gives them, a part at a
  // time: reads the map's kept entries from `from` on, appending each live
  // one to `out` until `max` are appended, and moves `from` past what it
  // read. Whether any are left to read.
  Result<bool> entries_kept(ObjRef map, size_t& from, size_t max, std::vector<EntryView>& out) const;
  // Each text as Document::text reads it, appended to *out[i] (as many as
  // `texts`). An error when any is unknown or not a text.
  Status texts(std::span<const ObjRef> texts, std::span<std::string* const> out) const;

 private:
  struct Stamp {
    uint64_t epoch = 0, touches = 0, pool = 0, changes = 0, pending = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stamp_now() const;
  Status check() const;
  const Document* doc_;
  Stamp stamp_;
};

namespace detail {
class Store;
struct Engine;
}  // namespace detail

// Change bytes decoded and hashed once, so that what they build on can be
// looked at before a document takes them.
class ChangeBatch {
 public:
  ChangeBatch();
  ~ChangeBatch();
  ChangeBatch(ChangeBatch&&) noexcept;
  ChangeBatch& operator=(ChangeBatch&&) noexcept;
  ChangeBatch(const ChangeBatch&) = delete;
  ChangeBatch& operator=(const ChangeBatch&) = delete;

  // The changes of saved documents or change chunks, checked as a load checks them.
  static Result<ChangeBatch> decode(ByteView bytes, const LoadLimits& limits = {});

  size_t size() const;
  // The op counters its changes take, counted as LoadLimits counts them.
  uint64_t op_counters() const;
  // Every change's hash, in the order decoded.
  std::vector<ChangeHash> hashes() const;
  // Hashes the changes depend on that are not among them (byte order, once each).
  std::vector<ChangeHash> outside_deps() const;
  // The hashes of the changes that depend on nothing: a document's first ones.
  std::vector<ChangeHash> roots() const;
  // Each change's actor and seq, in the order decoded (as hashes() gives them).
  struct Author {
    ActorId actor;
    uint64_t seq = 0;
  };
  std::vector<Author> authors() const;

 private:
  friend class Document;
  std::unique_ptr<detail::Store> store_;
};

class Document {
 public:
  Document();  // empty, with an empty actor id until set_actor
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // A saved document, or any concatenation of saved documents and change
  // chunks. Pending changes whose deps are missing stay queued.
  static Result<Document> load(ByteView bytes, const LoadLimits& limits = {});
  // An independent copy with the same history and actor.
  Document fork() const;

  void set_actor(ActorId actor);
  const ActorId& actor() const;

  // ---- reads (they see pending operations) ----
  Result<std::optional<Value>> get(const ObjId& map, std::string_view key) const;
  // Every conflicting value of a key, by descending op id: the winner (the
  // greatest op id) first, and the same order on every replica.
  Result<std::vector<Value>> get_all(const ObjId& map, std::string_view key) const;
  Result<std::vector<std::string>> keys(const ObjId& map) const;  // byte order
  // Each key with its winning value, in byte order: what keys() and a get()
  // of each key give, in one walk of the map.
  Result<std::vector<std::pair<std::string, Value>>> entries(const ObjId& map) const;
  // The same entries in no useful order (it may change with any write), for
  // readers that sort what they read themselves. A large map's entries come
  // about in the order their keys were made: for keys naming objects, the
  // order the objects sit in memory, so reading each object next is cheaper
  // than in key order.
  Result<std::vector<std::pair<std::string, Value>>> entries_unordered(const ObjId& map) const;
  // The entries of many maps, each as entries() reads it, one map after
  // another. For many maps it is cheaper than an entries() call each: each
  // map is looked up, and its memory asked for, a few maps ahead of the one
  // being read. An error when any of them is unknown or not a map.
  Result<MapsEntries> entries_of(std::span<const ObjId> maps) const;
  Result<std::optional<Value>> get_at(const ObjId& list, uint64_t index) const;
  Result<std::vector<Value>> list_items(const ObjId& list) const;
  Result<uint64_t> length(const ObjId& obj) const;  // entries, elements or characters
  Result<std::string> text(const ObjId& text_obj) const;
  // The texts of many text objects, each as text() reads it, read ahead the
  // way entries_of reads its maps. An error when any of them is unknown or
  // not a text.
  Result<std::vector<std::string>> texts(std::span<const ObjId> text_objs) const;
  Result<std::vector<TextSpan>> spans(const ObjId& text_obj) const;
  Result<std::vector<Mark>> marks(const ObjId& text_obj) const;
  Result<ObjType> object_type(const ObjId& obj) const;

  // ---- writes into the open transaction ----
  Status put(const ObjId& map, std::string_view key, Scalar value);
  Result<ObjId> put_object(const ObjId& map, std::string_view key, ObjType type);
  Status delete_key(const ObjId& map, std::string_view key);
  Status increment(const ObjId& map, std::string_view key, int64_t by);  // counters
  Status insert(const ObjId& list, uint64_t index, Scalar value);
  Result<ObjId> insert_object(const ObjId& list, uint64_t index, ObjType type);
  Status set_at(const ObjId& list, uint64_t index, Scalar value);
  Status delete_at(const ObjId& list, uint64_t index);
  // Delete `del` elements at `index`, then insert `values` there.
  Status splice(const ObjId& list, uint64_t index, uint64_t del, std::span<const Scalar> values);
  // The same for text, in characters; `text` is UTF-8.
  Status splice_text(const ObjId& text_obj, uint64_t index, uint64_t del, std::string_view text);
  // A null value removes the mark over the range.
  Status mark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name, Scalar value,
              ExpandMark expand);
  Status unmark(const ObjId& text_obj, uint64_t start, uint64_t end, std::string_view name, ExpandMark expand);

  // ---- the open transaction ----
  size_t pending_ops() const;
  // Turns the pending operations into one change; nothing when there are none.
  std::optional<ChangeHash> commit(const CommitOptions& options = {});
  // Drops the pending operations; returns how many there were.
  size_t rollback();

  // ---- history ----
  std::vector<ChangeHash> heads() const;  // byte order
  // Every applied change, in history order: causal, and for concurrent
  // branches the same order on every replica.
  std::vector<ChangeInfo> changes() const;
  // How many changes the history holds (changes().size(), without building them).
  size_t change_count() const;
  // The op counters the history's changes take, counted as LoadLimits counts
  // them (one walk of the changes' fixed records).
  uint64_t op_counters() const;
  // How many changes of `actor` the history holds: the seq of its last one.
  uint64_t changes_of(const ActorId& actor) const;
  // The last `n` of changes() (all of them when there are fewer), in the same
  // order, without building the others.
  std::vector<ChangeInfo> last_changes(size_t n) const;
  std::optional<ChangeInfo> change_by_hash(const ChangeHash& hash) const;
  // Hashes that queued changes depend on, plus those of `heads`, that this
  // document does not hold.
  std::vector<ChangeHash> missing_deps(std::span<const ChangeHash> heads = {}) const;
  // How many changes wait for changes this document does not hold: their
  // deps, or their actor's change before them (which no hash names, so
  // missing_deps cannot ask for it).
  size_t waiting_changes() const;
  // Drops the changes that wait, for a replica that takes only histories it
  // can apply whole: every later load would walk them again.
  void drop_waiting();

  // ---- what changed ----
  // Readers that keep something derived from the document ask what changed
  // since they last looked instead of reading it all again. Every change of
  // the state counts, whatever made it: local writes, rollbacks, loads,
  // merges, and pending ops given new ids.
  StateMark state_mark() const;
  // The objects (and map keys) changed since `mark`, possibly repeated, in no
  // useful order; an object made since may be listed, and one that is gone
  // again. None when the answer is "everything": the mark is of another
  // document or of a state since rebuilt, or more changed than is kept.
  std::optional<std::vector<Touched>> touched_since(const StateMark& mark) const;
  // Where an object was made; none for the root and for objects the state
  // does not hold.
  std::optional<Placement> placement(const ObjId& obj) const;
  // The way from the root down to what a touched entry names: for each object
  // on it, outermost first, the key it was put under (none for a list
  // element), then the touched key if there is one. None when the state does
  // not hold the object (one gone again, which touched_since lists too). An
  // error when more than `max_depth` objects lie on the way: a document can
  // nest without end, and readers walk every touched entry up to the root.
  Result<std::optional<KeyPath>> path_of(const Touched& touched, size_t max_depth) const;

  // ---- sync ----
  Bytes save() const;  // committed changes only
  // The changes applied since the previous save, incremental save or load,
  // from any origin.
  Bytes save_incremental();
  // Applies saved documents or change chunks; changes whose deps are missing
  // wait until they arrive. Either every change in `bytes` is taken (applied or
  // queued) or, on an error, none is.
  Status load_incremental(ByteView bytes, const LoadLimits& limits = {});
  // The same for changes decoded already.
  Status load_incremental(ChangeBatch&& batch);
  // Applies every change of `other` this document lacks.
  Status merge(const Document& other);

 private:
  friend class DocView;
  // The engine behind the interface (document_impl.hpp).
  using Impl = detail::Engine;
  std::unique_ptr<Impl> impl_;
};

}  // namespace crdt
