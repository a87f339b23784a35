// The columnar chunk of saved documents and incremental saves, written. The
// layout is described in docs/crdt-encoding.md.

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

// ---- columnar chunk ----

namespace {

struct ColWriters {
  RleWriter ch_actor, ch_msgflag, ch_ndeps, ch_deps, ch_ext, ch_nops;
  DeltaWriter ch_seq, ch_start, ch_time;
  Writer ch_msgtext;
  RleWriter op_action, op_obja, op_key, op_refa, op_width, op_npred, op_preda, op_vtag, op_vuint, op_textlen;
  DeltaWriter op_objc, op_refc, op_predc, op_vint;
  Writer op_vfloat, op_vbytes, op_text, op_mark, keys;
};

// A chunk's bytes around its body: magic, version, and the body itself,
// deflated when that makes it smaller.
Bytes framed(const Bytes& raw) {
  Writer out;
  out.raw(kMagic, 4);
  out.u8(kVersion);
  if (raw.size() >= kDeflateFrom) {
    Bytes z = deflate_bytes(raw);
    if (!z.empty()) {
      out.u8(kFlagDeflate);
      Writer head;
      head.uvar(raw.size());
      out.uvar(head.size() + z.size());
      out.raw(head.out().data(), head.size());
      out.raw(z.data(), z.size());
      return std::move(out.out());
    }
  }
  out.u8(0);
  out.uvar(raw.size());
  out.raw(raw.data(), raw.size());
  return std::move(out.out());
}

}  // namespace

Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to) {
  // Actors used by the chunk, in first-use order.
  std::vector<uint32_t> amap(hist.actors.size(), kNone);
  std::vector<uint32_t> used;
  auto use = [&](uint32_t a) {
    if (amap[a] == kNone) {
      amap[a] = static_cast<uint32_t>(used.size());
      used.push_back(a);
    }
    return amap[a];
  };
  auto id_actor_col = [&](PackedId id) -> uint64_t { return id_ctr(id) ? uint64_t{use(id_actor(id))} + 1 : 0; };

  ColWriters c;
  // The chunk's key numbers by the store's key ids: the store keeps each
  // distinct key once, so ids compare as their strings do.
  hist.ensure_log();
  std::vector<uint32_t> key_index(hist.key_count(), kNone);
  std::vector<std::string_view> key_list;
  std::vector<ChangeHash> ext;
  std::unordered_map<uint32_t, uint32_t> ext_index;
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
        auto [it, fresh] = ext_index.emplace(d, static_cast<uint32_t>(ext.size()));
        if (fresh) ext.push_back(hist.hashes[d]);
        c.ch_ext.put(it->second);
      }
    }
    c.ch_nops.put(ch.n_ops);
    while (ops.next(op)) {
      ++n_ops;
      c.op_action.put(op.action);
      c.op_obja.put(id_actor_col(op.obj));
      c.op_objc.put(static_cast<int64_t>(id_ctr(op.obj)));
      if (has_key(op.action)) {
        uint32_t& k = key_index[ops.key_id()];
        if (k == kNone) {
          k = static_cast<uint32_t>(key_list.size());
          key_list.push_back(hist.pooled(op.a));
        }
        c.op_key.put(k);
      }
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
  for (std::string_view k : key_list) c.keys.str(k);

  // The body: its head, then the columns, copied once into a buffer sized
  // for them all (a growing writer would copy and clear the columns again
  // each time it doubled).
  Writer top;
  top.uvar(used.size());
  for (uint32_t a : used) top.str(hist.actors[a]);
  top.uvar(to - from);
  top.uvar(n_ops);
  top.uvar(ext.size());
  for (const ChangeHash& h : ext) top.raw(h.bytes.data(), 32);
  top.uvar(key_list.size());
  // Columns a writer keeps are read in place; finished ones are kept here.
  struct Column {
    uint8_t id;
    Bytes kept;
    const Bytes* b;
    const Bytes& bytes() const { return b ? *b : kept; }
  };
  const Column cols[] = {
      {kChActor, c.ch_actor.finish(), nullptr},
      {kChSeq, c.ch_seq.finish(), nullptr},
      {kChStart, c.ch_start.finish(), nullptr},
      {kChTime, c.ch_time.finish(), nullptr},
      {kChMsgFlag, c.ch_msgflag.finish(), nullptr},
      {kChMsgText, {}, &c.ch_msgtext.out()},
      {kChNDeps, c.ch_ndeps.finish(), nullptr},
      {kChDeps, c.ch_deps.finish(), nullptr},
      {kChExt, c.ch_ext.finish(), nullptr},
      {kChNOps, c.ch_nops.finish(), nullptr},
      {kOpAction, c.op_action.finish(), nullptr},
      {kOpObjA, c.op_obja.finish(), nullptr},
      {kOpObjC, c.op_objc.finish(), nullptr},
      {kOpKey, c.op_key.finish(), nullptr},
      {kOpRefA, c.op_refa.finish(), nullptr},
      {kOpRefC, c.op_refc.finish(), nullptr},
      {kOpWidth, c.op_width.finish(), nullptr},
      {kOpNPred, c.op_npred.finish(), nullptr},
      {kOpPredA, c.op_preda.finish(), nullptr},
      {kOpPredC, c.op_predc.finish(), nullptr},
      {kOpVTag, c.op_vtag.finish(), nullptr},
      {kOpVInt, c.op_vint.finish(), nullptr},
      {kOpVUint, c.op_vuint.finish(), nullptr},
      {kOpVFloat, {}, &c.op_vfloat.out()},
      {kOpVBytes, {}, &c.op_vbytes.out()},
      {kOpTextLen, c.op_textlen.finish(), nullptr},
      {kOpText, {}, &c.op_text.out()},
      {kOpMark, {}, &c.op_mark.out()},
      {kKeys, {}, &c.keys.out()},
  };

  Writer col_head;  // a column's id and length
  size_t total = top.size();
  for (const Column& col : cols) total += 20 + col.bytes().size();
  Bytes raw;
  raw.reserve(total);
  raw.insert(raw.end(), top.out().begin(), top.out().end());
  for (const Column& col : cols) {
    const Bytes& b = col.bytes();
    if (b.empty()) continue;
    col_head.clear();
    col_head.uvar(col.id);
    col_head.uvar(b.size());
    raw.insert(raw.end(), col_head.out().begin(), col_head.out().end());
    raw.insert(raw.end(), b.begin(), b.end());
  }

  return framed(raw);
}

}  // namespace crdt::detail
