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

Bytes encode_into(Scratch& sc, const Store& hist, uint32_t from, uint32_t to) {
  ColWriters& c = sc.c;
  // Actors used by the chunk, in first-use order.
  const size_t n_actors = hist.actors.size();
  auto use = [&](uint32_t a) { return sc.actors.of(a, n_actors); };
  auto id_actor_col = [&](PackedId id) -> uint64_t { return id_ctr(id) ? uint64_t{use(id_actor(id))} + 1 : 0; };

  // The chunk's key numbers by the store's key ids: the store keeps each
  // distinct key once, so ids compare as their strings do.
  hist.ensure_log_of(from);
  const size_t n_keys = hist.key_count();
  uint64_t n_ops = 0;

  // Each op is written as it is read: a history of one large change builds
  // no vector of all its ops.
  ChangeHead ch;
  OpRec op;
  Store::OpCursor ops(hist);
  for (uint32_t i = from; i < to; ++i) {
    ops.open(i, ch);
    c.ch_actor.put(use(ch.actor));
    c.ch_seq.put(ch.seq);
    c.ch_start.put(static_cast<int64_t>(ch.start_op));
    c.ch_time.put(ch.time);
    c.ch_msgflag.put(ch.has_message ? 1 : 0);
    if (ch.has_message) c.ch_msgtext.str(ch.message);
    c.ch_ndeps.put(ch.deps.size());
    for (uint32_t d : ch.deps) {
      if (d >= from) {
        c.ch_deps.put(i - d);
      } else {
        c.ch_deps.put(0);
        c.ch_ext.put(sc.ext.of(d, from));
      }
    }
    c.ch_nops.put(ch.n_ops);
    while (ops.next(op)) {
      ++n_ops;
      c.op_action.put(op.action);
      c.op_obja.put(id_actor_col(op.obj));
      c.op_objc.put(static_cast<int64_t>(id_ctr(op.obj)));
      if (has_key(op.action)) c.op_key.put(sc.keys.of(ops.key_id(), n_keys));
      if (has_ref(op.action)) {
        c.op_refa.put(id_actor_col(op.a));
        if (id_ctr(op.a)) c.op_refc.put(static_cast<int64_t>(id_ctr(op.a)));
      }
      if (has_width(op.action)) c.op_width.put(op.width);
      if (has_pred(op.action)) {
        c.op_npred.put(span_len(op.b));
        for (uint32_t p = 0; p < span_len(op.b); ++p) {
          PackedId pid = ops.preds()[span_off(op.b) + p];
          c.op_preda.put(id_actor_col(pid));
          c.op_predc.put(static_cast<int64_t>(id_ctr(pid)));
        }
      }
      if (op.action == kMapInc) c.op_vint.put(static_cast<int64_t>(op.val));
      if (has_value(op.action)) {
        c.op_vtag.put(op.vtag);
        switch (op.vtag) {
          case kInt:
          case kCounter:
          case kTimestamp: c.op_vint.put(static_cast<int64_t>(op.val)); break;
          case kUint: c.op_vuint.put(op.val); break;
          case kFloat:
            for (int b = 0; b < 8; ++b) c.op_vfloat.u8(static_cast<uint8_t>(op.val >> (8 * b)));
            break;
          case kStr:
          case kBytes: c.op_vbytes.str(hist.pooled(op.val)); break;
          case kChars: {
            std::string_view t = hist.pooled(op.val);
            c.op_textlen.put(t.size());
            c.op_text.raw(t.data(), t.size());
            break;
          }
          default: break;
        }
      }
      if (op.action == kMark) {
        const MarkRec& m = ops.mark();
        c.op_mark.u8(m.start_kind);
        if (m.start_kind) {
          c.op_mark.uvar(id_actor_col(m.start));
          c.op_mark.uvar(id_ctr(m.start));
        }
        c.op_mark.u8(m.end_kind);
        if (m.end_kind) {
          c.op_mark.uvar(id_actor_col(m.end));
          c.op_mark.uvar(id_ctr(m.end));
        }
        c.op_mark.u8(m.expand);
      }
    }
  }
  for (uint32_t k : sc.keys.order) c.keys.str(hist.pooled(hist.key_span(k)));

  // The body: its head, then the columns, never joined into one buffer when
  // deflated (a chat's is tens of megabytes).
  Writer& top = sc.top;
  top.uvar(sc.actors.order.size());
  for (uint32_t a : sc.actors.order) top.str(hist.actors[a]);
  top.uvar(to - from);
  top.uvar(n_ops);
  top.uvar(sc.ext.order.size());
  for (uint32_t d : sc.ext.order) top.raw(hist.hashes[d].bytes.data(), 32);
  top.uvar(sc.keys.order.size());
  struct Column {
    uint8_t id;
    ByteView bytes;
  };
  const Column cols[] = {
      {kChActor, c.ch_actor.finish_view()},
      {kChSeq, c.ch_seq.finish_view()},
      {kChStart, c.ch_start.finish_view()},
      {kChTime, c.ch_time.finish_view()},
      {kChMsgFlag, c.ch_msgflag.finish_view()},
      {kChMsgText, c.ch_msgtext.view()},
      {kChNDeps, c.ch_ndeps.finish_view()},
      {kChDeps, c.ch_deps.finish_view()},
      {kChExt, c.ch_ext.finish_view()},
      {kChNOps, c.ch_nops.finish_view()},
      {kOpAction, c.op_action.finish_view()},
      {kOpObjA, c.op_obja.finish_view()},
      {kOpObjC, c.op_objc.finish_view()},
      {kOpKey, c.op_key.finish_view()},
      {kOpRefA, c.op_refa.finish_view()},
      {kOpRefC, c.op_refc.finish_view()},
      {kOpWidth, c.op_width.finish_view()},
      {kOpNPred, c.op_npred.finish_view()},
      {kOpPredA, c.op_preda.finish_view()},
      {kOpPredC, c.op_predc.finish_view()},
      {kOpVTag, c.op_vtag.finish_view()},
      {kOpVInt, c.op_vint.finish_view()},
      {kOpVUint, c.op_vuint.finish_view()},
      {kOpVFloat, c.op_vfloat.view()},
      {kOpVBytes, c.op_vbytes.view()},
      {kOpTextLen, c.op_textlen.finish_view()},
      {kOpText, c.op_text.view()},
      {kOpMark, c.op_mark.view()},
      {kKeys, c.keys.view()},
  };

  // The body's parts in order, each column after its id and length; deflate
  // reads them one after another, as it would the body joined.
  constexpr size_t kCols = std::size(cols);
  Writer& col_head = sc.col_head;  // the columns' ids and lengths
  size_t head_at[kCols + 1];
  size_t total = top.size();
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
  parts[n_parts++] = top.view();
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

}  // namespace

Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to) {
  // A few changes: in this thread's scratch, kept for the next.
  constexpr uint32_t kFewChanges = 64;
  if (to - from <= kFewChanges) {
    thread_local Scratch kept;
    Scratch& sc = kept;
    sc.reset();
    Bytes out = encode_into(sc, hist, from, to);
    if (sc.room() > Scratch::kKeep) sc = Scratch{};
    return out;
  }
  Scratch sc;
  return encode_into(sc, hist, from, to);
}

}  // namespace crdt::detail
