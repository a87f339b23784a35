// The columnar chunk's format, shared by its writer (chunk_write.cpp) and its
// reader (chunk_read.cpp): the header constants, the column numbers and the
// checks and helpers both sides apply to an op. docs/crdt-encoding.md has the
// layout.

#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "runtime/crdt/store.hpp"

namespace crdt::detail {

constexpr uint8_t kMagic[4] = {'v', 'k', 'c', 'd'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagDeflate = 1;
constexpr uint8_t kCanonicalFormat = 1;
constexpr size_t kDeflateFrom = 256;

enum Col : uint8_t {
  kChActor = 1,
  kChSeq,
  kChStart,
  kChTime,
  kChMsgFlag,
  kChMsgText,
  kChNDeps,
  kChDeps,
  kChExt,
  kChNOps,
  kOpAction = 16,
  kOpObjA,
  kOpObjC,
  kOpKey,
  kOpRefA,
  kOpRefC,
  kOpWidth,
  kOpNPred,
  kOpPredA,
  kOpPredC,
  kOpVTag,
  kOpVInt,
  kOpVUint,
  kOpVFloat,
  kOpVBytes,
  kOpTextLen,
  kOpText,
  kOpMark,
  kKeys = 40,
  kColMax = 41
};

// Whether a change's deps name one of the chunk's changes twice (deps
// outside the chunk are compared by hash once hashes are known). A change
// mostly has one or two, compared in place; a longer list is sorted in
// `scratch`: a hostile chunk can list millions, and comparing every pair of
// them would not finish.
inline bool repeats_a_dep(std::span<const uint32_t> deps, std::vector<uint32_t>& scratch) {
  constexpr size_t kFew = 8;
  if (deps.size() <= kFew) {
    for (size_t x = 0; x < deps.size(); ++x)
      for (size_t y = x + 1; y < deps.size(); ++y)
        if (deps[x] == deps[y] && !(deps[x] & kExternalDep)) return true;
    return false;
  }
  scratch.clear();
  for (uint32_t d : deps)
    if (!(d & kExternalDep)) scratch.push_back(d);
  std::sort(scratch.begin(), scratch.end());
  return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

inline bool has_key(uint8_t action) { return action_has_key(action); }
inline bool has_ref(uint8_t action) { return action_has_ref(action); }
inline bool has_width(uint8_t action) { return action_has_width(action); }
inline bool has_pred(uint8_t action) { return action_has_pred(action); }

// The head of a change of a run (see ChangeSink::take_run), its deps from
// the run's.
inline void set_run_head(ChangeHead& c, const RunChange& h, const uint32_t* deps) {
  c.actor = h.actor;
  c.seq = h.seq;
  c.start_op = h.start_op;
  c.atoms = h.atoms;
  c.time = h.time;
  c.has_message = h.has_message;
  c.message.assign(h.message);
  c.deps.assign(deps + h.dep_off, deps + h.dep_off + h.n_deps);
  c.n_ops = h.n_ops;
}

// The same as a change of its own, with no ops yet.
inline void set_run_head(ChangeView& c, const RunChange& h, const uint32_t* deps) {
  c.clear_ops();
  set_run_head(static_cast<ChangeHead&>(c), h, deps);
}

// One of a run's ops added to a change of its own: its preds or its mark
// move from the run's arrays to the change's.
inline void add_run_op(ChangeView& c, OpRec o, const PackedId* preds, const MarkRec* marks) {
  if (has_pred(o.action)) {
    const uint32_t off = span_off(o.b), np = span_len(o.b);
    o.b = span_pack(static_cast<uint32_t>(c.preds.size()), np);
    c.preds.insert(c.preds.end(), preds + off, preds + off + np);
  } else if (o.action == kMark) {
    c.marks.push_back(marks[o.b]);
    o.b = c.marks.size() - 1;
  }
  c.ops.push_back(o);
}

// Change k of a run as a change of its own, ops and all.
inline void set_run_change(ChangeView& c, const ChangeRun& run, size_t k) {
  const RunChange& h = run.changes[k];
  set_run_head(c, h, run.deps);
  for (uint32_t j = h.op_off; j < h.op_off + h.n_ops; ++j) add_run_op(c, run.ops[j], run.preds, run.marks);
}

inline bool has_value(uint8_t action) { return action_has_value(action); }

inline bool tag_allowed(uint8_t action, uint8_t tag) {
  if (tag >= kTagCount) return false;
  switch (action) {
    case kMapPut: return tag != kChars;
    case kSeqIns: return true;  // checked against the object when applied
    case kSeqSet: return tag != kChars;
    case kMark: return tag <= kBytes && tag != kCounter;
    default: return false;
  }
}

}  // namespace crdt::detail
