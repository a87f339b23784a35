// The columnar chunk of saved documents and incremental saves, written. The
// layout is described in docs/crdt-encoding.md.

#include <fmt/format.h>
#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "runtime/crdt/chunk_format.hpp"
#include "runtime/crdt/open_index.hpp"
#include "runtime/crdt/store.hpp"

namespace crdt::detail {

// ---- columnar chunk ----

namespace {

struct ColWriters {
  RleWriter ch_actor, ch_msgflag, ch_ndeps, ch_deps, ch_ext, ch_nops;
  DeltaWriter ch_seq, ch_start, ch_time;
  Writer ch_msgtext;
  RleWriter op_action, op_obja, op_key, op_refa, op_width, op_npred, op_preda, op_vtag, op_vuint, op_textlen;
  DeltaWriter op_objc, op_refc, op_predc, op_vint;
  Writer op_vfloat, op_vbytes, op_text, op_mark, keys;

  template <class Fn>
  void each(Fn&& fn) {
    for (RleWriter* w : {&ch_actor, &ch_msgflag, &ch_ndeps, &ch_deps, &ch_ext, &ch_nops, &op_action, &op_obja, &op_key,
                         &op_refa, &op_width, &op_npred, &op_preda, &op_vtag, &op_vuint, &op_textlen})
      fn(*w);
    for (DeltaWriter* w : {&ch_seq, &ch_start, &ch_time, &op_objc, &op_refc, &op_predc, &op_vint}) fn(*w);
    for (Writer* w : {&ch_msgtext, &op_vfloat, &op_vbytes, &op_text, &op_mark, &keys}) fn(*w);
  }
};

void reset_writer(RleWriter& w) { w.reset(); }
void reset_writer(DeltaWriter& w) { w.reset(); }
void reset_writer(Writer& w) { w.clear(); }

// Numbers of the store's actors, keys or outside deps in the chunk, in the
// order of their first use: looked for among those so far while they are
// few (a chunk of a keystroke names one or two), through a table indexed
// by the store's number once they are many.
class FirstUse {
 public:
  // The chunk's number of the store's number x, given when it is new; `n`
  // is past every store number.
  uint32_t of(uint32_t x, size_t n) {
    if (table_) {
      uint32_t& k = at_[x];
      if (k == kNone) {
        k = static_cast<uint32_t>(order.size());
        order.push_back(x);
      }
      return k;
    }
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == x) return static_cast<uint32_t>(i);
    return add_few(x, n);
  }
  void reset() {
    if (table_)
      for (uint32_t x : order) at_[x] = kNone;
    table_ = false;
    order.clear();
  }
  size_t room() const { return 4 * (order.capacity() + at_.capacity()); }

  std::vector<uint32_t> order;  // the store's numbers, in first-use order

 private:
  static constexpr size_t kFew = 16;

  [[gnu::noinline]] uint32_t add_few(uint32_t x, size_t n) {
    order.push_back(x);
    if (order.size() > kFew) {
      table_ = true;
      if (at_.size() < n) at_.resize(n, kNone);
      for (size_t i = 0; i < order.size(); ++i) at_[order[i]] = static_cast<uint32_t>(i);
    }
    return static_cast<uint32_t>(order.size() - 1);
  }

  bool table_ = false;
  std::vector<uint32_t> at_;  // per store number: the chunk's, kNone if none
};

// What one encode works in: the column writers and the tables that map the
// store's actors and keys to the chunk's. A thread keeps one for the chunks
// of a few changes (an incremental save of one keystroke, mostly), which
// then allocate nothing but the chunk itself; one that grew past kKeep
// bytes goes after use.
struct Scratch {
  ColWriters c;
  FirstUse actors, keys, ext;  // store actors, key ids, outside deps (change numbers)
  Writer top, col_head;
  static constexpr size_t kKeep = size_t{256} << 10;

  size_t room() {
    size_t n = top.room() + col_head.room() + actors.room() + keys.room() + ext.room();
    c.each([&](auto& w) { n += w.room(); });
    return n;
  }
  void reset() {
    c.each([](auto& w) { reset_writer(w); });
    actors.reset();
    keys.reset();
    ext.reset();
    top.clear();
    col_head.clear();
  }
};

// A chunk's bytes around its body: magic, version, and the body itself,
// deflated (z) when that makes it smaller.
Bytes framed_deflated(size_t raw_size, const Bytes& z) {
  Writer head;
  head.uvar(raw_size);
  Writer out;
  out.raw(kMagic, 4);
  out.u8(kVersion);
  out.u8(kFlagDeflate);
  out.uvar(head.size() + z.size());
  out.raw(head.out().data(), head.size());
  out.raw(z.data(), z.size());
  return std::move(out.out());
}

Bytes framed_plain(std::span<const ByteView> parts, size_t raw_size) {
  Bytes b;
  b.reserve(raw_size + 16);
  Writer len;
  len.uvar(raw_size);
  b.insert(b.end(), kMagic, kMagic + 4);
  b.push_back(kVersion);
  b.push_back(0);
  b.insert(b.end(), len.view().begin(), len.view().end());
  for (ByteView p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A column's bytes, finished. Out of line: a copy of it inlined for each of
// the body's columns made the chunk of one keystroke slower by a tenth, its
// code no longer in the instruction cache.
template <class W>
[[gnu::noinline]] ByteView finished(W& w) {
  return w.finish_view();
}

// One chunk of a store's changes [from, to), written in a scratch: each
// change's head and ops into the columns as they are read, then the body's
// head, then the chunk around the body.
class ChunkEncoder {
 public:
  ChunkEncoder(Scratch& sc, const Store& hist, uint32_t from, uint32_t to)
      : sc_(sc), c_(sc.c), hist_(hist), from_(from), to_(to), n_actors_(hist.actors.size()) {
    // The chunk's key numbers by the store's key ids: the store keeps each
    // distinct key once, so ids compare as their strings do.
    hist.ensure_log_of(from);
    n_keys_ = hist.key_count();
  }

  Bytes encode() {
    write_changes();
    for (uint32_t k : sc_.keys.order) c_.keys.str(hist_.pooled(hist_.key_span(k)));
    write_body_head();
    return frame();
  }

 private:
  struct Column {
    uint8_t id;
    ByteView bytes;
  };

  // Actors used by the chunk, in first-use order.
  uint32_t use(uint32_t a) { return sc_.actors.of(a, n_actors_); }
  uint64_t id_actor_col(PackedId id) { return id_ctr(id) ? uint64_t{use(id_actor(id))} + 1 : 0; }

  // Each op is written as it is read: a history of one large change builds
  // no vector of all its ops.
  void write_changes() {
    ChangeHead ch;
    OpRec op;
    Store::OpCursor ops(hist_);
    for (uint32_t i = from_; i < to_; ++i) {
      ops.open(i, ch);
      write_change(i, ch);
      while (ops.next(op)) write_op(op, ops);
    }
  }

  // A change's head; a dep before the chunk goes by its hash.
  [[gnu::always_inline]] void write_change(uint32_t i, const ChangeHead& ch) {
    c_.ch_actor.put(use(ch.actor));
    c_.ch_seq.put(ch.seq);
    c_.ch_start.put(static_cast<int64_t>(ch.start_op));
    c_.ch_time.put(ch.time);
    c_.ch_msgflag.put(ch.has_message ? 1 : 0);
    if (ch.has_message) c_.ch_msgtext.str(ch.message);
    c_.ch_ndeps.put(ch.deps.size());
    for (uint32_t d : ch.deps) {
      if (d >= from_) {
        c_.ch_deps.put(i - d);
      } else {
        c_.ch_deps.put(0);
        c_.ch_ext.put(sc_.ext.of(d, from_));
      }
    }
    c_.ch_nops.put(ch.n_ops);
  }

  [[gnu::always_inline]] void write_op(const OpRec& op, const Store::OpCursor& ops) {
    ++n_ops_;
    c_.op_action.put(op.action);
    c_.op_obja.put(id_actor_col(op.obj));
    c_.op_objc.put(static_cast<int64_t>(id_ctr(op.obj)));
    if (has_key(op.action)) c_.op_key.put(sc_.keys.of(ops.key_id(), n_keys_));
    if (has_ref(op.action)) {
      c_.op_refa.put(id_actor_col(op.a));
      if (id_ctr(op.a)) c_.op_refc.put(static_cast<int64_t>(id_ctr(op.a)));
    }
    if (has_width(op.action)) c_.op_width.put(op.width);
    if (has_pred(op.action)) {
      c_.op_npred.put(span_len(op.b));
      for (uint32_t p = 0; p < span_len(op.b); ++p) {
        PackedId pid = ops.preds()[span_off(op.b) + p];
        c_.op_preda.put(id_actor_col(pid));
        c_.op_predc.put(static_cast<int64_t>(id_ctr(pid)));
      }
    }
    if (op.action == kMapInc) c_.op_vint.put(static_cast<int64_t>(op.val));
    if (has_value(op.action)) write_value(op);
    if (op.action == kMark) write_mark(ops.mark());
  }

  // An op's value: its tag, and the value in its tag's column.
  [[gnu::always_inline]] void write_value(const OpRec& op) {
    c_.op_vtag.put(op.vtag);
    switch (op.vtag) {
      case kInt:
      case kCounter:
      case kTimestamp: c_.op_vint.put(static_cast<int64_t>(op.val)); break;
      case kUint: c_.op_vuint.put(op.val); break;
      case kFloat:
        for (int b = 0; b < 8; ++b) c_.op_vfloat.u8(static_cast<uint8_t>(op.val >> (8 * b)));
        break;
      case kStr:
      case kBytes: c_.op_vbytes.str(hist_.pooled(op.val)); break;
      case kChars: {
        std::string_view t = hist_.pooled(op.val);
        c_.op_textlen.put(t.size());
        c_.op_text.raw(t.data(), t.size());
        break;
      }
      default: break;
    }
  }

  void write_mark(const MarkRec& m) {
    c_.op_mark.u8(m.start_kind);
    if (m.start_kind) {
      c_.op_mark.uvar(id_actor_col(m.start));
      c_.op_mark.uvar(id_ctr(m.start));
    }
    c_.op_mark.u8(m.end_kind);
    if (m.end_kind) {
      c_.op_mark.uvar(id_actor_col(m.end));
      c_.op_mark.uvar(id_ctr(m.end));
    }
    c_.op_mark.u8(m.expand);
  }

  // The body's head: the chunk's actors, its counts, the hashes of its deps
  // before it, and how many keys it names.
  void write_body_head() {
    Writer& top = sc_.top;
    top.uvar(sc_.actors.order.size());
    for (uint32_t a : sc_.actors.order) top.str(hist_.actors[a]);
    top.uvar(to_ - from_);
    top.uvar(n_ops_);
    top.uvar(sc_.ext.order.size());
    for (uint32_t d : sc_.ext.order) top.raw(hist_.hashes[d].bytes.data(), 32);
    top.uvar(sc_.keys.order.size());
  }

  // The columns, finished, in the body's order, framed.
  Bytes frame() {
    const Column cols[] = {
        {kChActor, finished(c_.ch_actor)},
        {kChSeq, finished(c_.ch_seq)},
        {kChStart, finished(c_.ch_start)},
        {kChTime, finished(c_.ch_time)},
        {kChMsgFlag, finished(c_.ch_msgflag)},
        {kChMsgText, c_.ch_msgtext.view()},
        {kChNDeps, finished(c_.ch_ndeps)},
        {kChDeps, finished(c_.ch_deps)},
        {kChExt, finished(c_.ch_ext)},
        {kChNOps, finished(c_.ch_nops)},
        {kOpAction, finished(c_.op_action)},
        {kOpObjA, finished(c_.op_obja)},
        {kOpObjC, finished(c_.op_objc)},
        {kOpKey, finished(c_.op_key)},
        {kOpRefA, finished(c_.op_refa)},
        {kOpRefC, finished(c_.op_refc)},
        {kOpWidth, finished(c_.op_width)},
        {kOpNPred, finished(c_.op_npred)},
        {kOpPredA, finished(c_.op_preda)},
        {kOpPredC, finished(c_.op_predc)},
        {kOpVTag, finished(c_.op_vtag)},
        {kOpVInt, finished(c_.op_vint)},
        {kOpVUint, finished(c_.op_vuint)},
        {kOpVFloat, c_.op_vfloat.view()},
        {kOpVBytes, c_.op_vbytes.view()},
        {kOpTextLen, finished(c_.op_textlen)},
        {kOpText, c_.op_text.view()},
        {kOpMark, c_.op_mark.view()},
        {kKeys, c_.keys.view()},
    };
    return frame_columns(cols);
  }

  // The body's parts in order, each column after its id and length; deflate
  // reads them one after another, as it would the body joined (a chat's is
  // tens of megabytes, never joined into one buffer when deflated).
  template <size_t kCols>
  Bytes frame_columns(const Column (&cols)[kCols]) {
    Writer& col_head = sc_.col_head;  // the columns' ids and lengths
    size_t head_at[kCols + 1];
    size_t total = sc_.top.size();
    for (size_t k = 0; k < kCols; ++k) {
      head_at[k] = col_head.size();
      if (cols[k].bytes.empty()) continue;
      col_head.uvar(cols[k].id);
      col_head.uvar(cols[k].bytes.size());
      total += cols[k].bytes.size();
    }
    head_at[kCols] = col_head.size();
    total += col_head.size();
    ByteView parts[1 + 2 * kCols];
    size_t n_parts = 0;
    parts[n_parts++] = sc_.top.view();
    for (size_t k = 0; k < kCols; ++k) {
      if (cols[k].bytes.empty()) continue;
      parts[n_parts++] = col_head.view().subspan(head_at[k], head_at[k + 1] - head_at[k]);
      parts[n_parts++] = cols[k].bytes;
    }
    const std::span<const ByteView> body(parts, n_parts);
    if (total >= kDeflateFrom) {
      Bytes z = deflate_parts(body);
      if (!z.empty()) return framed_deflated(total, z);
    }
    return framed_plain(body, total);
  }

  Scratch& sc_;
  ColWriters& c_;
  const Store& hist_;
  const uint32_t from_, to_;
  const size_t n_actors_;
  size_t n_keys_ = 0;
  uint64_t n_ops_ = 0;
};

}  // namespace

Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to) {
  // A few changes: in this thread's scratch, kept for the next.
  constexpr uint32_t kFewChanges = 64;
  if (to - from <= kFewChanges) {
    thread_local Scratch kept;
    Scratch& sc = kept;
    sc.reset();
    Bytes out = ChunkEncoder(sc, hist, from, to).encode();
    if (sc.room() > Scratch::kKeep) sc = Scratch{};
    return out;
  }
  Scratch sc;
  return ChunkEncoder(sc, hist, from, to).encode();
}

}  // namespace crdt::detail
