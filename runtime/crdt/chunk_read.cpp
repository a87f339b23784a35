// The columnar chunk of saved documents and incremental saves, read: a body
// header, its columns, and the changes and ops they hold, for a store, a sink
// or a replay. The layout is described in docs/crdt-encoding.md.

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "runtime/crdt/chunk_format.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt::detail {

// ---- decoding ----

namespace {

Error bad(const char* what) { return Error(std::string("malformed change data: ") + what); }

constexpr const char* kTooLarge = "document too large";
Error value_fault(const char* f) { return f == kTooLarge ? Error(kTooLarge) : bad(f); }

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The input asks for more than the limits allow; past_load_limits tells it
// from malformed input.
Error past(const char* what, uint64_t wanted, size_t limit) {
  return Error(fmt::format("{}: {} {}, at most {}", kPastLoadLimits, wanted, what, limit));
}

struct Cols {
  ByteView col[kColMax];
};

// Starts an op record for the action a column gave, false when no action has
// that number: both decode paths begin each op here, so they refuse the same
// actions. Field by field: a fresh record each time came out as a slow string
// store of the whole record.
bool begin_op(OpRec& o, uint64_t action) {
  if (action >= kActionCount) return false;
  o.action = static_cast<uint8_t>(action);
  o.vtag = 0;
  o.flags = 0;
  o.width = 1;
  o.obj = 0;
  o.a = 0;
  o.b = 0;
  o.val = 0;
  return true;
}

// The numbers of a store's actors by their bytes, for one decode of a whole
// input (see Totals): a chunk's actor table is matched against the store's
// actors through it, where looking through them all for each actor listed
// cost a chunk of A actors A * A / 2 comparisons (a frame can list
// millions). Open addressing over the numbers, a power of two at most half
// full, each slot keeping its actor's hash: no string is copied.
// It covers actors [0, covered_) and takes in those appended since when next
// asked; of actors with the same bytes the last is found, as a scan that
// kept the last match found it.
class ActorIndex {
 public:
  static uint32_t hash(std::string_view a) { return static_cast<uint32_t>(std::hash<std::string_view>{}(a)); }
  // The number of the actor `a`, whose hash is h, among `actors`; kNone when
  // it is not there.
  uint32_t find(const std::vector<std::string>& actors, std::string_view a, uint32_t h) {
    if (covered_ > actors.size()) {
      // Not the actors it was built from: built again.
      slots_.clear();
      covered_ = 0;
    }
    while (covered_ < actors.size()) {
      const uint32_t id = static_cast<uint32_t>(covered_++);
      const uint32_t ah = hash(actors[id]);
      if ((covered_ + 1) * 2 > slots_.size()) grow(std::max<size_t>(64, slots_.size() * 2));
      slots_[probe(actors, actors[id], ah)] = Slot{id, ah};
    }
    if (slots_.empty()) return kNone;
    return slots_[probe(actors, a, h)].id;
  }

 private:
  struct Slot {
    uint32_t id = kNone;
    uint32_t hash = 0;
  };
  // The slot holding `a`, or the free slot that ends the run it would be in.
  size_t probe(const std::vector<std::string>& actors, std::string_view a, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kNone || (s.hash == h && actors[s.id] == a)) return i;
    }
  }
  void grow(size_t n) {
    resize_slots(slots_, n, [](const Slot& s) { return s.id == kNone; });
  }
  std::vector<Slot> slots_;
  size_t covered_ = 0;
};

struct Totals {
  size_t changes = 0, ops = 0, deps = 0, preds = 0, counters = 0, inflated = 0;
  // Whether the changes so far are a whole history in order: no deps outside,
  // each actor's seqs 1, 2, 3, ...
  bool whole = true;
  std::vector<uint32_t> seqs;  // per actor of the batch: its last seq
  // The store's actors by their bytes, kept across the input's chunks: a
  // chunk repeated in one input finds its actors again in it.
  ActorIndex actors;
};

// A replay of a body decoded before (see replay_deferred): its strings are
// in the pool from `pool` on, in order, and its changes are the store's
// first, whose log entries are written now.
// With a sink, each change goes to the sink and nothing is written: the
// store is only read.
struct Replay {
  size_t pool = 0;  // where the next string starts
  ChangeSink* sink = nullptr;
};

// What a body says before its columns: its actor table (as the store's
// actors), its counts, its outside deps and its column directory.
struct BodyHeader {
  uint64_t n_actors = 0, n_changes = 0, n_ops = 0, n_ext = 0, n_keys = 0;
  std::vector<uint32_t> amap;  // the body's actors, as numbers of the store's
  uint32_t ext_base = 0;       // where its outside deps start in the store's
  Cols cols{};
};

// Reads a body's header; its actors join the store's, and (unless a
// replay, which has them already) its outside deps too.
Status read_body_header(ByteView raw, const LoadLimits& limits, Store& out, Totals& tot, bool replay, BodyHeader& h) {
  Reader r(raw);
  h.n_actors = r.uvar();
  if (!r.ok() || h.n_actors > r.remaining() || h.n_actors > kMaxActors) return bad("actor table");
  for (uint64_t i = 0; i < h.n_actors; ++i) {
    std::string_view a = r.str();
    if (!r.ok()) return bad("actor table");
    uint32_t idx = tot.actors.find(out.actors, a, ActorIndex::hash(a));
    if (idx == kNone) {
      if (out.actors.size() >= kMaxActors) return bad("too many actors");
      idx = static_cast<uint32_t>(out.actors.size());
      out.actors.emplace_back(a);
    }
    h.amap.push_back(idx);
  }
  h.n_changes = r.uvar();
  h.n_ops = r.uvar();
  if (!r.ok()) return bad("counts");
  if (h.n_changes > limits.max_changes || tot.changes + h.n_changes > limits.max_changes)
    return past("changes", sat_add(tot.changes, h.n_changes), limits.max_changes);
  if (h.n_ops > limits.max_ops || tot.ops + h.n_ops > limits.max_ops)
    return past("ops", sat_add(tot.ops, h.n_ops), limits.max_ops);
  if (!replay && out.size() + h.n_changes >= 0x80000000u) return Error("too many changes");
  h.n_ext = r.uvar();
  if (!r.ok() || h.n_ext > r.remaining() / 32) return bad("dependency table");
  h.ext_base = static_cast<uint32_t>(out.outside.size());
  if (h.ext_base + h.n_ext >= 0x80000000u) return bad("dependency table");
  for (uint64_t e = 0; e < h.n_ext && !replay; ++e) {
    ByteView b = r.take(32);
    ChangeHash hash;
    std::copy(b.begin(), b.end(), hash.bytes.begin());
    out.outside.push_back(hash);
  }
  h.n_keys = r.uvar();
  if (!r.ok() || h.n_keys > r.remaining()) return bad("key table");
  bool seen[kColMax] = {};
  while (!r.done()) {
    uint64_t id = r.uvar();
    uint64_t len = r.uvar();
    ByteView b = r.take(len);
    if (!r.ok() || id == 0 || id >= kColMax || seen[id]) return bad("column");
    seen[id] = true;
    h.cols.col[id] = b;
  }
  if (!r.ok()) return bad("columns");
  return {};
}

// A body's columns, each with its reader.
struct BodyColumns {
  explicit BodyColumns(const Cols& cols)
      : ch_actor(cols.col[kChActor]), ch_msgflag(cols.col[kChMsgFlag]), ch_ndeps(cols.col[kChNDeps]),
        ch_deps(cols.col[kChDeps]), ch_ext(cols.col[kChExt]), ch_nops(cols.col[kChNOps]), ch_seq(cols.col[kChSeq]),
        ch_start(cols.col[kChStart]), ch_time(cols.col[kChTime]), ch_msgtext(cols.col[kChMsgText]),
        op_action(cols.col[kOpAction]), op_obja(cols.col[kOpObjA]), op_key(cols.col[kOpKey]),
        op_refa(cols.col[kOpRefA]), op_width(cols.col[kOpWidth]), op_npred(cols.col[kOpNPred]),
        op_preda(cols.col[kOpPredA]), op_vtag(cols.col[kOpVTag]), op_vuint(cols.col[kOpVUint]),
        op_textlen(cols.col[kOpTextLen]), op_objc(cols.col[kOpObjC]), op_refc(cols.col[kOpRefC]),
        op_predc(cols.col[kOpPredC]), op_vint(cols.col[kOpVInt]), op_vfloat(cols.col[kOpVFloat]),
        op_vbytes(cols.col[kOpVBytes]), op_text(cols.col[kOpText]), op_mark(cols.col[kOpMark]) {}

  // Whether the change head columns read so far read well (the deps
  // column aside, checked as each dep is read).
  bool heads_ok() const { return ch_actor.ok() && ch_seq.ok() && ch_start.ok() && ch_time.ok() && ch_msgflag.ok(); }
  // The same for the op columns.
  bool ops_ok() const {
    return op_action.ok() && op_obja.ok() && op_objc.ok() && op_key.ok() && op_refa.ok() && op_refc.ok() &&
           op_width.ok() && op_npred.ok() && op_preda.ok() && op_predc.ok() && op_vtag.ok() && op_vint.ok() &&
           op_vuint.ok() && op_vfloat.ok() && op_textlen.ok();
  }
  // Every column must be used up exactly.
  bool all_used_up() const {
    return ch_actor.at_end() && ch_seq.at_end() && ch_start.at_end() && ch_time.at_end() && ch_msgflag.at_end() &&
           ch_msgtext.done() && ch_ndeps.at_end() && ch_deps.at_end() && ch_ext.at_end() && ch_nops.at_end() &&
           op_action.at_end() && op_obja.at_end() && op_objc.at_end() && op_key.at_end() && op_refa.at_end() &&
           op_refc.at_end() && op_width.at_end() && op_npred.at_end() && op_preda.at_end() && op_predc.at_end() &&
           op_vtag.at_end() && op_vint.at_end() && op_vuint.at_end() && op_vfloat.done() && op_vbytes.done() &&
           op_textlen.at_end() && op_text.done() && op_mark.done();
  }

  RleReader ch_actor, ch_msgflag, ch_ndeps, ch_deps, ch_ext, ch_nops;
  DeltaReader ch_seq, ch_start, ch_time;
  Reader ch_msgtext;
  RleReader op_action, op_obja, op_key, op_refa, op_width, op_npred, op_preda, op_vtag, op_vuint, op_textlen;
  DeltaReader op_objc, op_refc, op_predc, op_vint;
  Reader op_vfloat, op_vbytes, op_text, op_mark;
};

// Where the number values of a body's ops come from: their columns, one by
// one (EachValues), or a batch's share of each, read at once (BatchValues).
struct EachValues {
  BodyColumns& col;
  int64_t vint() { return col.op_vint.next(); }
  uint64_t vuint() { return col.op_vuint.next(); }
  uint64_t textlen() { return col.op_textlen.next(); }
};
struct BatchValues {
  const int64_t* vi;
  const uint64_t* vu;
  const uint64_t* tl;
  size_t xi = 0, xu = 0, xc = 0;
  int64_t vint() { return vi[xi++]; }
  uint64_t vuint() { return vu[xu++]; }
  uint64_t textlen() { return tl[xc++]; }
};

// One decode of a body into a store: either every change and op in turn
// (decode_each), or, for a whole history going to a sink, in batches column
// by column (decode_batched). Both read the same values for the same
// changes and ops, through the same readers of ids, values and marks, and
// refuse the same inputs (which check refuses one first may differ: the
// caller then loads the ordinary way, which names the error).
class BodyDecoder : private BodyColumns {
 public:
  BodyDecoder(ByteView raw, const LoadLimits& limits, Store& out, Totals& tot, ChangeView& c, ChangeSink* sink,
              Replay* replay, const BodyHeader& h)
      : BodyColumns(h.cols), raw_(raw), limits_(limits), out_(out), tot_(tot), c_(c), sink_(sink), replay_(replay),
        h_(h), base_(replay ? 0 : static_cast<uint32_t>(out.size())), ops_left_(h.n_ops) {}

  Status intern_keys();
  void make_room();
  Status decode_batched();
  Status decode_each();
  // The checks once every change is read.
  Status finish() {
    if (ops_left_ != 0) return bad("op count");
    if (!all_used_up()) return bad("trailing column data");
    tot_.changes += h_.n_changes;
    tot_.ops += h_.n_ops;
    return {};
  }

 private:
  struct Batch;
  // A string of the chunk into the pool (a replay: where it already is).
  [[gnu::always_inline]] bool add_str(std::string_view str, uint64_t* span) {
    if (replay_) {
      *span = span_pack(static_cast<uint32_t>(replay_->pool), static_cast<uint32_t>(str.size()));
      replay_->pool += str.size();
      return true;
    }
    if (str.size() != 1) return out_.pool_add(str, span);
    // A typed character, mostly: no copy call for one byte.
    if (out_.pool.size() >= 0xffffffffu) return false;
    *span = span_pack(static_cast<uint32_t>(out_.pool.size()), 1);
    out_.pool.push_back(str[0]);
    return true;
  }
  // An id from its actor column's value (0: none) and its counter.
  [[gnu::always_inline]] bool read_id(uint64_t a_col, int64_t ctr, PackedId* id) const {
    if (a_col == 0) {
      *id = 0;
      return true;
    }
    if (a_col > h_.n_actors || ctr <= 0 || static_cast<uint64_t>(ctr) > kMaxCounter) return false;
    *id = pack_id(static_cast<uint64_t>(ctr), h_.amap[a_col - 1]);
    return true;
  }
  // The checks of an op's ids and width that both paths make, so that they
  // refuse alike. An op's object: the root (no actor, no counter) or an id.
  [[gnu::always_inline]] bool read_obj(uint64_t a_col, int64_t ctr, PackedId* id) const {
    return a_col == 0 ? ctr == 0 : read_id(a_col, ctr, id);
  }
  // A sequence op's reference: an element, or for an insert none (the start).
  [[gnu::always_inline]] bool read_ref(uint8_t action, uint64_t a_col, int64_t ctr, PackedId* id) const {
    return read_id(a_col, ctr, id) && (a_col != 0 || action == kSeqIns);
  }
  // A sequence op's width: at least one counter, and below 2^32.
  [[gnu::always_inline]] static bool read_width(uint64_t w, uint32_t* width) {
    if (w == 0 || w > kMaxCounter || w > 0xffffffffu) return false;
    *width = static_cast<uint32_t>(w);
    return true;
  }
  // One of a mark's anchors, from the mark column.
  bool read_anchor(uint8_t* kind, PackedId* id) {
    *kind = op_mark.u8();
    if (*kind > 2) return false;
    if (*kind == 0) return true;
    const uint64_t ma = op_mark.uvar();
    const uint64_t mc = op_mark.uvar();
    return ma != 0 && mc <= static_cast<uint64_t>(INT64_MAX) && read_id(ma, static_cast<int64_t>(mc), id);
  }
  // A mark's two anchors and how it expands, from the mark column.
  bool read_mark(MarkRec* mk) {
    if (!read_anchor(&mk->start_kind, &mk->start) || !read_anchor(&mk->end_kind, &mk->end)) return false;
    mk->expand = op_mark.u8();
    return mk->expand <= 3 && op_mark.ok();
  }
  // An op's value, its tag read already: numbers from `v`, a float, bytes
  // or a string from their columns, a text from the text column, into the
  // pool (texts_from: the batch's texts are pooled at once, as they lie in
  // the column from there on, at pool_from). Then the width it allows.
  // Its fault, if any: what bad() says of it, or kTooLarge (no Status per
  // value: a replay reads millions).
  template <class Values>
  [[gnu::always_inline]] inline const char* read_value(OpRec& o, Values& v, const uint8_t* texts_from,
                                                       uint64_t pool_from);
  // A change's counters against the limits.
  bool counted(uint64_t start_op, uint64_t atoms) const {
    return atoms <= limits_.max_counters - std::min(tot_.counters, limits_.max_counters) && atoms <= kMaxCounter &&
           start_op + atoms <= kMaxCounter && atoms <= 0xffffffffu;
  }
  Error uncounted(uint64_t atoms) const {
    if (atoms > limits_.max_counters - std::min(tot_.counters, limits_.max_counters))
      return past("op counters", sat_add(tot_.counters, atoms), limits_.max_counters);
    return bad("op counters");
  }
  Error past_counters(uint64_t atoms) const {
    return past("op counters", sat_add(tot_.counters, atoms), limits_.max_counters);
  }

  // The batched path's steps.
  struct OpCounts;
  Status read_chain(Batch& b, uint64_t i0, size_t k);
  Status read_heads(Batch& b, uint64_t i0, size_t k);
  Status read_ops(Batch& b, size_t m);
  Status read_actions(Batch& b, size_t m, OpCounts& n);
  Status read_seq_ops(Batch& b, size_t m, OpCounts& n);
  Status read_objects(Batch& b, size_t m);
  Status read_keys(Batch& b, size_t m, size_t n_key);
  Status read_refs(Batch& b, size_t m, size_t n_ref);
  Status read_widths(Batch& b, size_t m, size_t n_width);
  Status read_preds(Batch& b, size_t m, size_t n_pred);
  Status read_tags(Batch& b, size_t m, OpCounts& n);
  Status read_values(Batch& b, size_t m, const OpCounts& n);
  Status read_marks(Batch& b, size_t m);
  Status take_changes(Batch& b, uint64_t i0, size_t k);
  Status log_run(const ChangeRun& run, uint32_t at, const uint32_t* key_ids);
  Status stream_change(Batch& b, RunChange& h, uint32_t at, ChangeSink& to);
  // The per-change path's steps.
  Status read_change(uint64_t i);
  Status read_op();

  ByteView raw_;
  const LoadLimits& limits_;
  Store& out_;
  Totals& tot_;
  ChangeView& c_;
  ChangeSink* sink_;
  Replay* replay_;
  const BodyHeader& h_;
  const uint32_t base_;  // the store's number of the body's first change
  uint64_t ops_left_;
  // Keys: pooled once, referenced by index; each also interned in the
  // store's key table once, so its ops need no lookup by string.
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> key_ids_;
  std::vector<uint32_t> op_keys_;      // per op of the change: its key id
  std::vector<uint32_t> dep_scratch_;  // see repeats_a_dep
  std::vector<uint32_t> big_keys_;     // a replay's: per op of a large change, its key id
  ChangeHead head_;                    // a replay's: the change whose entry is written
  OpRec op_;
  uint64_t atoms_ = 0;  // of the change being read op by op
};

Status BodyDecoder::intern_keys() {
  Reader kr(h_.cols.col[kKeys]);
  for (uint64_t i = 0; i < h_.n_keys; ++i) {
    std::string_view k = kr.str();
    if (!kr.ok()) return bad("keys");
    uint64_t span;
    if (!add_str(k, &span)) return Error("document too large");
    keys_.push_back(span);
  }
  if (!kr.done()) return bad("keys");
  key_ids_.reserve(keys_.size());
  // A replay finds its keys in the table the load made, and changes
  // nothing there: another thread may be replaying the same body.
  for (uint64_t span : keys_) key_ids_.push_back(replay_ ? out_.find_key(span) : out_.intern_key(span));
  if (replay_)
    for (uint32_t id : key_ids_)
      if (id == kNone) return bad("keys");
  return {};
}

// Room for what the chunk says it holds, as far as its bytes can hold it
// (a stated count alone sizes nothing): growing the tables as they fill
// would copy them over and over. The pool takes at most the body's bytes;
// a sink's store writes no log now.
void BodyDecoder::make_room() {
  if (replay_) return;
  const size_t cap = raw_.size();
  out_.recs.reserve(out_.recs.size() + std::min<size_t>(h_.n_changes, cap));
  out_.pool.reserve(out_.pool.size() + cap);
  if (!sink_) out_.reserve_log(std::min<size_t>(16 * h_.n_changes + 8 * h_.n_ops, 8 * cap));
  else sink_->expect(std::min<size_t>(h_.n_ops, cap), h_.cols.col[kOpText].size());
}

template <class Values>
inline const char* BodyDecoder::read_value(OpRec& o, Values& v, const uint8_t* texts_from, uint64_t pool_from) {
  if (o.action == kMapInc) {
    o.vtag = kInt;
    o.val = static_cast<uint64_t>(v.vint());
    return nullptr;
  }
  if (!has_value(o.action)) return nullptr;
  switch (o.vtag) {
    case kInt:
    case kCounter:
    case kTimestamp: o.val = static_cast<uint64_t>(v.vint()); break;
    case kUint: o.val = v.vuint(); break;
    case kFloat: {
      double d = op_vfloat.f64();
      std::memcpy(&o.val, &d, 8);
      break;
    }
    case kStr:
    case kBytes: {
      std::string_view s = op_vbytes.str();
      if (!op_vbytes.ok()) return "op value";
      // A replay reads the body its load checked: its strings are not
      // checked again.
      if (o.vtag == kStr && !replay_ && !valid_utf8(s)) return "text value";
      if (!add_str(s, &o.val)) return kTooLarge;
      break;
    }
    case kChars: {
      const uint64_t n = v.textlen();
      ByteView b = op_text.take(n);
      if (!op_text.ok() || n == 0) return "op text";
      std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
      const bool one_ascii = n == 1 && b[0] < 0x80;  // a typed character, mostly
      const bool check = !replay_;                   // as the text value above
      if (check && !one_ascii && !valid_utf8(s)) return "op text";
      if (texts_from) {
        o.val = span_pack(static_cast<uint32_t>(pool_from + static_cast<uint64_t>(b.data() - texts_from)),
                          static_cast<uint32_t>(n));
      } else if (!add_str(s, &o.val)) {
        return kTooLarge;
      }
      if (o.action != kSeqIns || (check && (one_ascii ? 1 : utf8_count(s)) != o.width)) return "op text";
      break;
    }
    default: break;
  }
  if (o.action == kSeqIns && o.vtag != kChars && o.width != 1) return "op width";
  if (o.action != kSeqIns && o.width != 1) return "op width";
  return nullptr;
}

// ---- the batched path ----

// A whole history for a sink, the load of a saved document, is read in
// batches column by column: a column's values for a batch are read at once
// (a run as one fill) and checked in a loop of their own, where reading
// change by change and op by op went through a dozen readers and their
// checks for each op. A batch's room: no larger than a small document is.
struct BodyDecoder::Batch {
  Batch(uint64_t n_changes, uint64_t n_ops)
      : batch(static_cast<size_t>(std::clamp<uint64_t>(n_changes, 1, 512))),
        slice(static_cast<size_t>(std::clamp<uint64_t>(n_ops, 1, 2048))), h_actor(batch), h_msg(batch), h_nd(batch),
        h_nops(batch), h_seq(batch), h_start(batch), h_time(batch), heads(batch), ops(slice), kid(slice), u(slice),
        s(slice), id_a(slice), id_c(slice), lens(slice), tags(slice), ints(slice), uints(slice) {}
  const size_t batch;  // changes at a time
  const size_t slice;  // ops at a time
  std::vector<uint64_t> h_actor, h_msg, h_nd, h_nops;
  std::vector<int64_t> h_seq, h_start, h_time;
  std::vector<RunChange> heads;
  std::vector<uint32_t> deps;
  bool chain = false;  // the changes are one actor's, each after the one before
  std::vector<OpRec> ops;
  std::vector<uint32_t> kid;    // a replay's: per op with a key, its id in the store's key table
  std::vector<PackedId> preds;  // of the slice's ops; op.b: its span of them
  std::vector<MarkRec> marks;   // of the slice's marks; op.b: its index
  // A slice's column values, read a column at a time into room kept from
  // one slice to the next. Each step reads what it needs, in turn:
  std::vector<uint64_t> u;      // an unsigned column: actions, objects' actors, keys, refs' actors, widths,
                                // pred counts, value tags
  std::vector<int64_t> s;       // a signed column: objects' counters, refs' counters
  std::vector<uint64_t> id_a;   // ids' actors read beside `u`: refs (inserts and deletes alone), preds
  std::vector<int64_t> id_c;    // their counters
  std::vector<uint64_t> lens;   // widths (inserts and deletes alone), then text lengths
  std::vector<uint64_t> tags;   // value tags (inserts and deletes alone)
  std::vector<int64_t> ints;    // int, counter and timestamp values, and increments
  std::vector<uint64_t> uints;  // uint values
};

// How many of a slice's ops take each column, and of the values, how many
// each value column holds.
struct BodyDecoder::OpCounts {
  size_t key = 0, ref = 0, width = 0, pred = 0, value = 0, mark = 0;
  size_t chars = 0, ints = 0, uints = 0, strs = 0;
  void add_tag(uint8_t tag) {
    chars += tag == kChars;
    ints += tag == kInt || tag == kCounter || tag == kTimestamp;
    uints += tag == kUint;
    strs += tag == kStr || tag == kBytes;
  }
};

Status BodyDecoder::decode_batched() {
  Batch b(h_.n_changes, h_.n_ops);
  for (uint64_t i0 = 0; i0 < h_.n_changes; i0 += b.batch) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(b.batch, h_.n_changes - i0));
    ch_time.take(b.h_time.data(), k);
    b.deps.clear();
    VESK_TRY(read_chain(b, i0, k));
    if (!b.chain) VESK_TRY(read_heads(b, i0, k));
    if (!heads_ok() || !ch_ndeps.ok() || !ch_deps.ok() || !ch_nops.ok()) return bad("change columns");
    VESK_TRY(take_changes(b, i0, k));
  }
  return {};
}

// Typing, mostly: one actor, seqs and starts each a step from the one
// before, no message, the change before as the only dep, as many ops each.
// Every column is then in one run for the batch's k changes, which tells
// what each change's checks would: their heads are made so (b.chain).
Status BodyDecoder::read_chain(Batch& b, uint64_t i0, size_t k) {
  b.chain = false;
  uint64_t u_actor, u_msg, u_nd, u_dep, u_nops;
  int64_t dseq, dstart;
  if (!(ch_actor.run(&u_actor) >= k && ch_msgflag.run(&u_msg) >= k && ch_ndeps.run(&u_nd) >= k &&
        ch_deps.run(&u_dep) >= k && ch_nops.run(&u_nops) >= k && ch_seq.run(&dseq) >= k && ch_start.run(&dstart) >= k &&
        u_actor < h_.n_actors && u_msg == 0 && u_nd == 1 && u_dep == 1 && i0 >= 1 && dseq == 1 && dstart >= 1 &&
        dstart <= (1 << 20) && u_nops <= 0xffffffffu && u_nops * k <= ops_left_ &&
        tot_.deps + k <= 2 * limits_.max_changes + h_.n_ext))
    return {};
  const uint32_t actor = h_.amap[u_actor];
  const int64_t seq0 = ch_seq.last(), start0 = ch_start.last();
  if (tot_.seqs.size() <= actor) tot_.seqs.resize(actor + 1, 0);
  // Starts grow by dstart: the first and the last tell for all.
  const uint64_t start_end = static_cast<uint64_t>(start0) + k * static_cast<uint64_t>(dstart);
  if (seq0 < 0 || static_cast<uint64_t>(seq0) != tot_.seqs[actor] || static_cast<uint64_t>(seq0) + k > 0xffffffffu ||
      start0 + dstart <= 0 || start0 > int64_t{1} << 50 || start_end > kMaxCounter)
    return Error("not a whole history");  // or a bad header: the ordinary load tells
  tot_.seqs[actor] += static_cast<uint32_t>(k);
  tot_.deps += k;
  ops_left_ -= u_nops * k;
  b.deps.resize(k);
  for (size_t q = 0; q < k; ++q) {
    RunChange& h = b.heads[q];
    h.actor = actor;
    h.seq = static_cast<uint32_t>(seq0 + 1 + static_cast<int64_t>(q));
    h.start_op = static_cast<uint64_t>(start0 + (static_cast<int64_t>(q) + 1) * dstart);
    h.time = b.h_time[q];
    h.has_message = false;
    h.message = {};
    h.dep_off = static_cast<uint32_t>(q);
    h.n_deps = 1;
    h.n_ops = static_cast<uint32_t>(u_nops);
    b.deps[q] = base_ + static_cast<uint32_t>(i0 + q - 1);
  }
  ch_actor.skip_run(k);
  ch_msgflag.skip_run(k);
  ch_ndeps.skip_run(k);
  ch_deps.skip_run(k);
  ch_nops.skip_run(k);
  ch_seq.skip_run(k);
  ch_start.skip_run(k);
  b.chain = true;
  return {};
}

// The heads of the batch's k changes, any changes of a whole history.
Status BodyDecoder::read_heads(Batch& b, uint64_t i0, size_t k) {
  ch_actor.take(b.h_actor.data(), k);
  ch_seq.take(b.h_seq.data(), k);
  ch_start.take(b.h_start.data(), k);
  ch_msgflag.take(b.h_msg.data(), k);
  ch_ndeps.take(b.h_nd.data(), k);
  ch_nops.take(b.h_nops.data(), k);
  if (!heads_ok() || !ch_ndeps.ok() || !ch_nops.ok()) return bad("change columns");
  for (size_t q = 0; q < k; ++q) {
    const uint64_t i = i0 + q;
    const uint64_t a = b.h_actor[q];
    const int64_t seq = b.h_seq[q], start = b.h_start[q];
    if (a >= h_.n_actors || seq <= 0 || seq > 0xffffffffLL || start <= 0 ||
        static_cast<uint64_t>(start) > kMaxCounter || b.h_msg[q] > 1)
      return bad("change header");
    RunChange& h = b.heads[q];
    h.actor = h_.amap[a];
    h.seq = static_cast<uint32_t>(seq);
    h.start_op = static_cast<uint64_t>(start);
    h.time = b.h_time[q];
    if (tot_.seqs.size() <= h.actor) tot_.seqs.resize(h.actor + 1, 0);
    if (h.seq != ++tot_.seqs[h.actor]) return Error("not a whole history");
    h.has_message = b.h_msg[q] != 0;
    h.message = {};
    if (h.has_message) {
      h.message = ch_msgtext.str();
      if (!ch_msgtext.ok() || !valid_utf8(h.message)) return bad("message");
    }
    const uint64_t nd = b.h_nd[q];
    if (nd > h_.n_changes + h_.n_ext || tot_.deps + nd > 2 * limits_.max_changes + h_.n_ext) return bad("deps");
    tot_.deps += nd;
    if (b.deps.size() + nd > 0xffffffffu) return bad("deps");
    h.dep_off = static_cast<uint32_t>(b.deps.size());
    h.n_deps = static_cast<uint32_t>(nd);
    for (uint64_t x = 0; x < nd; ++x) {
      const uint64_t v = ch_deps.next();
      if (!ch_deps.ok()) return bad("deps");
      if (v == 0) return Error("not a whole history");  // a dep outside
      if (v > i) return bad("deps");
      b.deps.push_back(base_ + static_cast<uint32_t>(i - v));
    }
    if (nd > 1 && repeats_a_dep(std::span(b.deps).subspan(h.dep_off), dep_scratch_)) return bad("repeated dep");
    const uint64_t nops = b.h_nops[q];
    if (nops > ops_left_) return bad("op count");
    ops_left_ -= nops;
    if (nops > 0xffffffffu) return bad("op count");
    h.n_ops = static_cast<uint32_t>(nops);
  }
  return {};
}

// Ops [0, m) of the slice from the op columns into b.ops, a column (or a
// few that go together) at a time.
Status BodyDecoder::read_ops(Batch& b, size_t m) {
  OpCounts n;
  VESK_TRY(read_actions(b, m, n));
  const bool seq_only = n.ref == m && n.width == m;
  if (seq_only) VESK_TRY(read_seq_ops(b, m, n));
  else VESK_TRY(read_objects(b, m));
  if (n.key) VESK_TRY(read_keys(b, m, n.key));
  if (!seq_only) {
    if (n.ref) VESK_TRY(read_refs(b, m, n.ref));
    if (n.width) VESK_TRY(read_widths(b, m, n.width));
  }
  b.preds.clear();
  if (n.pred) VESK_TRY(read_preds(b, m, n.pred));
  if (!seq_only) VESK_TRY(read_tags(b, m, n));
  if (n.value || n.ints) VESK_TRY(read_values(b, m, n));
  b.marks.clear();
  if (n.mark) VESK_TRY(read_marks(b, m));
  if (!ops_ok()) return bad("op columns");
  return {};
}

// Each op begun from its action, and how many take each column.
Status BodyDecoder::read_actions(Batch& b, size_t m, OpCounts& n) {
  op_action.take(b.u.data(), m);
  for (size_t j = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (!begin_op(o, b.u[j])) return bad("op action");
    const uint8_t ac = o.action;
    n.key += has_key(ac);
    n.ref += has_ref(ac);
    n.width += has_width(ac);
    n.pred += has_pred(ac);
    n.value += has_value(ac);
    n.mark += ac == kMark;
  }
  return {};
}

// Inserts and deletes alone (typing, mostly): their object, reference,
// width and value tag in one loop.
Status BodyDecoder::read_seq_ops(Batch& b, size_t m, OpCounts& n) {
  op_obja.take(b.u.data(), m);
  op_objc.take(b.s.data(), m);
  op_refa.take(b.id_a.data(), m);
  size_t n_rc = 0;
  for (size_t j = 0; j < m; ++j) n_rc += b.id_a[j] != 0;
  op_refc.take(b.id_c.data(), n_rc);
  op_width.take(b.lens.data(), m);
  op_vtag.take(b.tags.data(), n.value);
  for (size_t j = 0, y = 0, x = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (!read_obj(b.u[j], b.s[j], &o.obj)) return bad("op object");
    const uint64_t ra = b.id_a[j];
    if (!read_ref(o.action, ra, ra ? b.id_c[y++] : 0, &o.a)) return bad("op reference");
    if (!read_width(b.lens[j], &o.width)) return bad("op width");
    if (o.action != kSeqIns) continue;
    const uint64_t tag = b.tags[x++];
    if (!tag_allowed(o.action, static_cast<uint8_t>(std::min<uint64_t>(tag, 255)))) return bad("op value");
    o.vtag = static_cast<uint8_t>(tag);
    n.add_tag(o.vtag);
  }
  return {};
}

Status BodyDecoder::read_objects(Batch& b, size_t m) {
  op_obja.take(b.u.data(), m);
  op_objc.take(b.s.data(), m);
  for (size_t j = 0; j < m; ++j)
    if (!read_obj(b.u[j], b.s[j], &b.ops[j].obj)) return bad("op object");
  return {};
}

Status BodyDecoder::read_keys(Batch& b, size_t m, size_t n_key) {
  op_key.take(b.u.data(), n_key);
  for (size_t j = 0, x = 0; j < m; ++j) {
    if (!has_key(b.ops[j].action)) continue;
    const uint64_t ki = b.u[x++];
    if (ki >= keys_.size()) return bad("op key");
    if (replay_) {
      // The span the key table keeps, as Store::read gives it.
      b.kid[j] = key_ids_[ki];
      b.ops[j].a = out_.key_span(key_ids_[ki]);
    } else {
      b.ops[j].a = keys_[ki];
    }
  }
  return {};
}

Status BodyDecoder::read_refs(Batch& b, size_t m, size_t n_ref) {
  op_refa.take(b.u.data(), n_ref);
  size_t n_rc = 0;
  for (size_t x = 0; x < n_ref; ++x) n_rc += b.u[x] != 0;
  op_refc.take(b.s.data(), n_rc);
  for (size_t j = 0, x = 0, y = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (!has_ref(o.action)) continue;
    const uint64_t ra = b.u[x++];
    if (!read_ref(o.action, ra, ra ? b.s[y++] : 0, &o.a)) return bad("op reference");
  }
  return {};
}

Status BodyDecoder::read_widths(Batch& b, size_t m, size_t n_width) {
  op_width.take(b.u.data(), n_width);
  for (size_t j = 0, x = 0; j < m; ++j)
    if (has_width(b.ops[j].action) && !read_width(b.u[x++], &b.ops[j].width)) return bad("op width");
  return {};
}

Status BodyDecoder::read_preds(Batch& b, size_t m, size_t n_pred) {
  op_npred.take(b.u.data(), n_pred);
  for (size_t j = 0, x = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (!has_pred(o.action)) continue;
    const uint64_t np = b.u[x++];
    if (np > 0xffffffffu || tot_.preds + np > limits_.max_ops) return bad("op pred");
    tot_.preds += np;
    o.b = span_pack(static_cast<uint32_t>(b.preds.size()), static_cast<uint32_t>(np));
    // A few at a time: a count alone grows nothing past what was read.
    for (uint64_t left = np; left > 0;) {
      const size_t t = static_cast<size_t>(std::min<uint64_t>(left, b.slice));
      op_preda.take(b.id_a.data(), t);
      op_predc.take(b.id_c.data(), t);
      for (size_t p = 0; p < t; ++p) {
        PackedId pid;
        if (b.id_a[p] == 0 || !read_id(b.id_a[p], b.id_c[p], &pid)) return bad("op pred");
        b.preds.push_back(pid);
      }
      if (!op_preda.ok() || !op_predc.ok()) return bad("op pred");
      left -= t;
    }
  }
  return {};
}

// The value tags of ops other than inserts and deletes alone (whose tags
// read_seq_ops reads), and the values each value column holds for them.
Status BodyDecoder::read_tags(Batch& b, size_t m, OpCounts& n) {
  if (n.value) op_vtag.take(b.u.data(), n.value);
  for (size_t j = 0, x = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (o.action == kMapInc) ++n.ints;  // its delta
    if (!has_value(o.action)) continue;
    const uint64_t tag = b.u[x++];
    if (!tag_allowed(o.action, static_cast<uint8_t>(std::min<uint64_t>(tag, 255)))) return bad("op value");
    o.vtag = static_cast<uint8_t>(tag);
    n.add_tag(o.vtag);
  }
  return {};
}

// Each value column's share of the slice at once, then each op's value.
Status BodyDecoder::read_values(Batch& b, size_t m, const OpCounts& n) {
  op_textlen.take(b.lens.data(), n.chars);
  op_vint.take(b.ints.data(), n.ints);
  op_vuint.take(b.uints.data(), n.uints);
  BatchValues values{b.ints.data(), b.uints.data(), b.lens.data()};
  // With no other strings among them, the texts go to the pool as they
  // lie in their column, one after another: in one append.
  // (A replay's are in the pool already, from where it has got to.)
  const bool texts_at_once = n.strs == 0;
  const uint8_t* const text_from = op_text.pos();
  const uint64_t pool_from = replay_ ? replay_->pool : out_.pool.size();
  for (size_t j = 0; j < m; ++j)
    if (const char* f = read_value(b.ops[j], values, texts_at_once ? text_from : nullptr, pool_from))
      return value_fault(f);
  if (texts_at_once && n.chars > 0) {
    const auto bytes = static_cast<size_t>(op_text.pos() - text_from);
    if (pool_from + bytes > 0xffffffffu) return Error("document too large");
    if (replay_) replay_->pool += bytes;
    else out_.pool.append_str(std::string_view(reinterpret_cast<const char*>(text_from), bytes));
  }
  return {};
}

Status BodyDecoder::read_marks(Batch& b, size_t m) {
  for (size_t j = 0; j < m; ++j) {
    OpRec& o = b.ops[j];
    if (o.action != kMark) continue;
    MarkRec mk;
    if (!read_mark(&mk)) return bad("mark");
    o.b = b.marks.size();
    b.marks.push_back(mk);
  }
  return {};
}

// The batch's changes with their ops, to the sink: the changes whose ops
// fit in a slice go together; one with more, alone, its ops read a slice at
// a time.
// A replay (see Replay) goes through here too: it appends nothing to the
// store, and hands the changes to its sink or writes their log entries.
Status BodyDecoder::take_changes(Batch& b, uint64_t i0, size_t k) {
  ChangeSink* const to = replay_ ? replay_->sink : sink_;
  for (size_t q = 0; q < k;) {
    if (b.heads[q].n_ops > b.slice) {
      RunChange& h = b.heads[q];
      const uint32_t at = base_ + static_cast<uint32_t>(i0 + q);
      if (replay_ && to && to->takes_slices()) {
        VESK_TRY(stream_change(b, h, at, *to));
        ++q;
        continue;
      }
      ChangeView& c = to && to->own_view() ? *to->own_view() : c_;
      set_run_head(c, h, b.deps.data());
      big_keys_.clear();
      uint64_t atoms = 0;
      for (size_t got = 0; got < h.n_ops;) {
        const size_t m = std::min<size_t>(h.n_ops - got, b.slice);
        VESK_TRY(read_ops(b, m));
        for (size_t j = 0; j < m; ++j) {
          atoms += b.ops[j].width;
          add_run_op(c, b.ops[j], b.preds.data(), b.marks.data());
        }
        if (replay_ && !to) big_keys_.insert(big_keys_.end(), b.kid.begin(), b.kid.begin() + static_cast<ptrdiff_t>(m));
        got += m;
        if (atoms > limits_.max_counters - std::min(tot_.counters, limits_.max_counters)) return past_counters(atoms);
      }
      if (!counted(h.start_op, atoms)) return uncounted(atoms);
      h.atoms = static_cast<uint32_t>(atoms);
      tot_.counters += atoms;
      c.atoms = h.atoms;
      if (!replay_ && !out_.append_unlogged(c, c.ops.data(), c.ops.size())) return Error("document too large");
      if (to) {
        VESK_TRY(to->take(at, c));
      } else if (!out_.log_entry(at, c, c.ops.data(), c.ops.size(), c.preds.data(), c.marks.data(), big_keys_.data())) {
        return Error("document too large");
      }
      ++q;
      continue;
    }
    size_t q1 = q, m = 0;
    while (q1 < k && b.heads[q1].n_ops <= b.slice - m) m += b.heads[q1++].n_ops;
    VESK_TRY(read_ops(b, m));
    for (size_t r = q, j = 0; r < q1; ++r) {
      RunChange& h = b.heads[r];
      h.op_off = static_cast<uint32_t>(j);
      uint64_t atoms = 0;
      for (const size_t e = j + h.n_ops; j < e; ++j) atoms += b.ops[j].width;
      if (!counted(h.start_op, atoms)) return uncounted(atoms);
      h.atoms = static_cast<uint32_t>(atoms);
      tot_.counters += atoms;
    }
    ChangeRun run{b.heads.data() + q, q1 - q, b.deps.data(), b.ops.data(), b.preds.data(), b.marks.data(), b.chain};
    const uint32_t at = base_ + static_cast<uint32_t>(i0 + q);
    if (!replay_ && !out_.append_unlogged(run)) return Error("document too large");
    if (to) VESK_TRY(to->take_run(at, run));
    else VESK_TRY(log_run(run, at, b.kid.data()));
    q = q1;
  }
  return {};
}

Status BodyDecoder::log_run(const ChangeRun& run, uint32_t at, const uint32_t* key_ids) {
  ChangeHead& h = head_;
  for (size_t k = 0; k < run.size; ++k) {
    const RunChange& c = run.changes[k];
    set_run_head(h, c, run.deps);
    if (!out_.log_entry(at + static_cast<uint32_t>(k), h, run.ops + c.op_off, c.n_ops, run.preds, run.marks,
                        key_ids + c.op_off))
      return Error("document too large");
  }
  return {};
}

// A replay's change of more ops than a slice, to a sink that takes slices:
// its ops go a slice at a time, and again from the first when the sink asks
// (the columns, the replay's place in the pool and the count of preds are
// wound back to where the change began; nothing else moved).
Status BodyDecoder::stream_change(Batch& b, RunChange& h, uint32_t at, ChangeSink& to) {
  const BodyColumns from = *this;
  const size_t pool = replay_->pool;
  const size_t preds = tot_.preds;
  for (int pass = 0;; ++pass) {
    VESK_TRY(to.begin_change(at, h, b.deps.data()));
    uint64_t atoms = 0;
    for (size_t got = 0; got < h.n_ops;) {
      const size_t m = std::min<size_t>(h.n_ops - got, b.slice);
      VESK_TRY(read_ops(b, m));
      for (size_t j = 0; j < m; ++j) atoms += b.ops[j].width;
      VESK_TRY(to.take_slice(b.ops.data(), m, b.preds.data(), b.marks.data()));
      got += m;
    }
    bool again = false;
    VESK_TRY(to.end_change(&again));
    if (!again) {
      if (!counted(h.start_op, atoms)) return uncounted(atoms);
      h.atoms = static_cast<uint32_t>(atoms);
      tot_.counters += atoms;
      return {};
    }
    if (pass > 0) return Error("a change read twice asked for again");
    static_cast<BodyColumns&>(*this) = from;
    replay_->pool = pool;
    tot_.preds = preds;
  }
}

// ---- the per-change path ----

Status BodyDecoder::decode_each() {
  for (uint64_t i = 0; i < h_.n_changes; ++i) {
    VESK_TRY(read_change(i));
    if (!op_keys_.empty()) op_keys_.resize(c_.ops.size(), 0);  // none: the change has no key
    const uint32_t* keys_of = op_keys_.empty() ? nullptr : op_keys_.data();
    const uint32_t at = base_ + static_cast<uint32_t>(i);
    if (sink_ ? !out_.append_unlogged(c_, c_.ops.data(), c_.ops.size())
              : !out_.append(c_, c_.ops.data(), c_.ops.size(), c_.preds.data(), c_.marks.data(), keys_of))
      return Error("document too large");
    if (sink_) {
      if (!tot_.whole) return Error("not a whole history");
      VESK_TRY(sink_->take(at, c_));
    }
  }
  return {};
}

// Change i of the body, its head and its ops, into c_.
Status BodyDecoder::read_change(uint64_t i) {
  ChangeView& c = c_;
  c.clear_ops();
  op_keys_.clear();
  uint64_t a = ch_actor.next();
  int64_t seq = ch_seq.next();
  int64_t start = ch_start.next();
  c.time = ch_time.next();
  uint64_t has_msg = ch_msgflag.next();
  if (a >= h_.n_actors || seq <= 0 || seq > 0xffffffffLL || start <= 0 || static_cast<uint64_t>(start) > kMaxCounter ||
      has_msg > 1)
    return bad("change header");
  // Checked on locals: read back from `c`, they wait for their own stores.
  const uint32_t actor = h_.amap[a];
  const uint32_t seq32 = static_cast<uint32_t>(seq);
  c.actor = actor;
  c.seq = seq32;
  c.start_op = static_cast<uint64_t>(start);
  if (tot_.seqs.size() <= actor) tot_.seqs.resize(actor + 1, 0);
  if (seq32 != ++tot_.seqs[actor]) tot_.whole = false;
  c.has_message = has_msg != 0;
  c.message.clear();
  if (has_msg) {
    std::string_view m = ch_msgtext.str();
    if (!ch_msgtext.ok() || !valid_utf8(m)) return bad("message");
    c.message.assign(m);
  }
  uint64_t nd = ch_ndeps.next();
  if (!ch_ndeps.ok() || nd > h_.n_changes + h_.n_ext || tot_.deps + nd > 2 * limits_.max_changes + h_.n_ext)
    return bad("deps");
  tot_.deps += nd;
  // As many deps as the change before (mostly one): written over its own,
  // with no call to grow or clear the list.
  const bool same_nd = nd == c.deps.size();
  if (!same_nd) c.deps.clear();
  for (uint64_t k = 0; k < nd; ++k) {
    uint64_t v = ch_deps.next();
    if (!ch_deps.ok()) return bad("deps");
    uint32_t dep;
    if (v == 0) {
      uint64_t e = ch_ext.next();
      if (!ch_ext.ok() || e >= h_.n_ext) return bad("deps");
      dep = kExternalDep | (h_.ext_base + static_cast<uint32_t>(e));
      tot_.whole = false;
    } else {
      if (v > i) return bad("deps");
      dep = base_ + static_cast<uint32_t>(i - v);
    }
    if (same_nd) c.deps[k] = dep;
    else c.deps.push_back(dep);
  }
  if (nd > 1 && repeats_a_dep(c.deps, dep_scratch_)) return bad("repeated dep");
  uint64_t nops = ch_nops.next();
  if (!ch_nops.ok() || nops > ops_left_) return bad("op count");
  ops_left_ -= nops;
  atoms_ = 0;
  for (uint64_t k = 0; k < nops; ++k) VESK_TRY(read_op());
  if (atoms_ > kMaxCounter || c.start_op + atoms_ > kMaxCounter) return bad("op counters");
  if (atoms_ > 0xffffffffu) return bad("op counters");
  c.atoms = static_cast<uint32_t>(atoms_);
  tot_.counters += atoms_;
  if (!heads_ok()) return bad("change columns");
  return {};
}

// The next op of the change being read, into c_.
Status BodyDecoder::read_op() {
  OpRec& op = op_;
  if (!begin_op(op, op_action.next())) return bad("op action");
  uint64_t oa = op_obja.next();
  int64_t oc = op_objc.next();
  if (!read_obj(oa, oc, &op.obj)) return bad("op object");
  if (has_key(op.action)) {
    uint64_t ki = op_key.next();
    if (ki >= keys_.size()) return bad("op key");
    op.a = keys_[ki];
    op_keys_.resize(c_.ops.size() + 1, 0);
    op_keys_.back() = key_ids_[ki];
  }
  if (has_ref(op.action)) {
    uint64_t ra = op_refa.next();
    int64_t rc = ra ? op_refc.next() : 0;
    if (!read_ref(op.action, ra, rc, &op.a)) return bad("op reference");
  }
  if (has_width(op.action) && !read_width(op_width.next(), &op.width)) return bad("op width");
  if (has_pred(op.action)) {
    uint64_t np = op_npred.next();
    if (np > 0xffffffffu || tot_.preds + np > limits_.max_ops) return bad("op pred");
    tot_.preds += np;
    op.b = span_pack(static_cast<uint32_t>(c_.preds.size()), static_cast<uint32_t>(np));
    for (uint64_t p = 0; p < np; ++p) {
      uint64_t pa = op_preda.next();
      int64_t pc = op_predc.next();
      PackedId pid;
      if (pa == 0 || !read_id(pa, pc, &pid)) return bad("op pred");
      c_.preds.push_back(pid);
      if (!op_preda.ok()) return bad("op pred");
    }
  }
  if (has_value(op.action)) {
    uint64_t tag = op_vtag.next();
    if (!tag_allowed(op.action, static_cast<uint8_t>(std::min<uint64_t>(tag, 255)))) return bad("op value");
    op.vtag = static_cast<uint8_t>(tag);
  }
  EachValues values{*this};
  if (const char* f = read_value(op, values, nullptr, 0)) return value_fault(f);
  if (op.action == kMark) {
    MarkRec m;
    if (!read_mark(&m)) return bad("mark");
    op.b = c_.marks.size();
    c_.marks.push_back(m);
  }
  if (!ops_ok()) return bad("op columns");
  atoms_ += op.width;
  if (atoms_ > limits_.max_counters - std::min(tot_.counters, limits_.max_counters)) return past_counters(atoms_);
  c_.ops.push_back(op);
  return {};
}

Status decode_body(ByteView raw, const LoadLimits& limits, Store& out, Totals& tot, ChangeView& c, ChangeSink* sink,
                   Replay* replay) {
  BodyHeader h;
  VESK_TRY(read_body_header(raw, limits, out, tot, replay != nullptr, h));
  BodyDecoder d(raw, limits, out, tot, c, sink, replay, h);
  VESK_TRY(d.intern_keys());
  d.make_room();
  // A whole history (a load's, and a replay of one) goes in batches.
  VESK_TRY(sink || replay ? d.decode_batched() : d.decode_each());
  return d.finish();
}

}  // namespace

Status decode_chunks(ByteView bytes, const LoadLimits& limits, Store& out, bool* whole, ChangeSink* sink) {
  if (bytes.size() > limits.max_input_bytes) return past("input bytes", bytes.size(), limits.max_input_bytes);
  if (sink && !out.empty()) return Error("not a whole history");
  Reader r(bytes);
  Totals tot;
  tot.whole = out.empty();
  ChangeView view;
  const size_t pool_from = out.pool.size();
  std::shared_ptr<Bytes> kept;           // with a sink: the body, for the log
  std::shared_ptr<Bytes> kept_deflated;  // and as it came, if deflated
  auto failed = [&](Status st) {
    if (whole) *whole = false;
    return st;
  };
  while (!r.done()) {
    if (sink && kept) return failed(Error("not one chunk"));
    ByteView magic = r.take(4);
    if (!r.ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return bad("not a change chunk");
    uint8_t version = r.u8();
    uint8_t flags = r.u8();
    if (!r.ok()) return bad("truncated header");
    if (version != kVersion) return Error("unsupported encoding version " + std::to_string(version));
    if (flags & ~kFlagDeflate) return bad("unknown flags");
    uint64_t len = r.uvar();
    ByteView body = r.take(len);
    if (!r.ok()) return bad("truncated chunk");
    if (flags & kFlagDeflate) {
      Reader br(body);
      uint64_t raw_len = br.uvar();
      if (!br.ok()) return bad("compressed length");
      // Refused on the stated length, before anything is inflated.
      if (raw_len > limits.max_inflated_bytes - std::min(tot.inflated, limits.max_inflated_bytes))
        return past("inflated bytes", sat_add(tot.inflated, raw_len), limits.max_inflated_bytes);
      tot.inflated += raw_len;
      ByteView z = br.take(br.remaining());
      auto raw = inflate_bytes(z, static_cast<size_t>(raw_len));
      if (!raw || raw->size() != raw_len) return bad("compressed data");
      if (sink) {
        kept = std::make_shared<Bytes>(std::move(*raw));
        kept_deflated = std::make_shared<Bytes>(z.begin(), z.end());
      }
      Status st = decode_body(sink ? ByteView(*kept) : ByteView(*raw), limits, out, tot, view, sink, nullptr);
      if (!st) return failed(st);
    } else {
      if (body.size() > limits.max_inflated_bytes - std::min(tot.inflated, limits.max_inflated_bytes))
        return past("inflated bytes", tot.inflated + body.size(), limits.max_inflated_bytes);
      tot.inflated += body.size();
      if (sink) kept = std::make_shared<Bytes>(body.begin(), body.end());
      Status st = decode_body(body, limits, out, tot, view, sink, nullptr);
      if (!st) return failed(st);
    }
  }
  if (sink && tot.whole) out.defer_log(std::move(kept), pool_from, std::move(kept_deflated));
  if (whole) *whole = tot.whole;
  return {};
}

Status replay_deferred(const Store& s, ByteView body, size_t pool_from, ChangeSink* sink) {
  // Checked when loaded: limits as wide as the counts can go.
  LoadLimits wide;
  wide.max_input_bytes = wide.max_inflated_bytes = wide.max_ops = wide.max_changes = wide.max_counters =
      std::numeric_limits<size_t>::max() / 4;
  Totals tot;
  ChangeView view;
  Replay replay{pool_from, sink};
  // The cast is safe: a replay only reads the store, or (with no sink)
  // writes its mutable log, under its lock (see Store::write_deferred_log).
  return decode_body(body, wide, const_cast<Store&>(s), tot, view, nullptr, &replay);
}

bool single_chunk(ByteView bytes) {
  Reader r(bytes);
  ByteView magic = r.take(4);
  if (!r.ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return false;
  r.u8();
  r.u8();
  uint64_t len = r.uvar();
  return r.ok() && len == r.remaining();
}

Status ChangeSink::take_run(uint32_t index, const ChangeRun& run) {
  ChangeView v;
  for (size_t k = 0; k < run.size; ++k) {
    set_run_change(v, run, k);
    VESK_TRY(take(index + static_cast<uint32_t>(k), v));
  }
  return {};
}

}  // namespace crdt::detail
