#pragma once
// The engine's record of changes and operations, kept as flat arrays. The same
// layout serves the document's history (deps as change indices) and decoded or
// queued batches of changes (deps as hashes).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/codec.hpp"
#include "runtime/crdt/document.hpp"
#include "runtime/crdt/seq_tree.hpp"

namespace crdt::detail {

enum Action : uint8_t {
  kMapPut = 0,  // obj, key, pred, value
  kMapDel = 1,  // obj, key, pred
  kMapInc = 2,  // obj, key, pred (the counters), value: Int delta
  kSeqIns = 3,  // obj, origin (0: the start), width elements; text: Chars, list: one value
  kSeqDel = 4,  // obj, first target, width consecutive targets
  kSeqSet = 5,  // obj, element, value (lists)
  kMark = 6,    // obj, name, value (Null: unmark), anchors
  kActionCount = 7
};

enum VTag : uint8_t {
  kNull = 0, kFalse = 1, kTrue = 2, kInt = 3, kUint = 4, kFloat = 5, kCounter = 6,
  kTimestamp = 7, kStr = 8, kBytes = 9, kMakeMap = 10, kMakeList = 11, kMakeText = 12,
  kChars = 13, kTagCount = 14
};

inline bool tag_is_pooled(uint8_t t) { return t == kStr || t == kBytes || t == kChars; }
inline bool tag_is_make(uint8_t t) { return t == kMakeMap || t == kMakeList || t == kMakeText; }

inline uint64_t span_pack(uint32_t off, uint32_t len) { return (uint64_t{off} << 32) | len; }
inline uint32_t span_off(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
inline uint32_t span_len(uint64_t s) { return static_cast<uint32_t>(s); }

constexpr uint32_t kExternalDep = 0x80000000u;

struct OpRec {
  uint8_t action = 0;
  uint8_t vtag = 0;
  uint16_t flags = 0;
  uint32_t width = 1;  // counters (atoms) the op takes
  PackedId obj = 0;    // 0: the root
  uint64_t a = 0;      // map ops and marks: key / name span; seq ops: ref id
  uint64_t b = 0;      // map ops: pred span (offset, count); marks: mark index
  uint64_t val = 0;    // number, float bits, or pooled span
};

// Mark anchors. Start: 0 the text's start, 1 before elem, 2 after elem.
// End: 0 the text's end, 1 before elem, 2 after elem.
struct MarkRec {
  PackedId start = 0;
  PackedId end = 0;
  uint8_t start_kind = 0;
  uint8_t end_kind = 0;
  uint8_t expand = 0;
};

struct ChangeMeta {
  ChangeHash hash;
  uint64_t start_op = 0;
  int64_t time = 0;
  uint32_t actor = 0;
  uint32_t seq = 0;
  uint32_t op_begin = 0;
  uint32_t op_end = 0;
  uint32_t dep_begin = 0;
  uint32_t dep_end = 0;
  uint32_t atoms = 0;
  int32_t msg = -1;
  uint64_t last_op() const { return start_op + (atoms ? atoms : 1) - 1; }
};

struct Store {
  std::vector<std::string> actors;
  std::vector<ChangeMeta> changes;
  std::vector<OpRec> ops;
  std::string pool;
  std::vector<PackedId> preds;
  std::vector<MarkRec> marks;
  std::vector<std::string> messages;
  std::vector<uint32_t> dep_idx;     // history
  std::vector<ChangeHash> dep_hash;  // batches

  std::string_view pooled(uint64_t span) const {
    return std::string_view(pool).substr(span_off(span), span_len(span));
  }
  void clear() { *this = Store{}; }
};

// The canonical bytes of one change, whose SHA-256 is the change's hash.
// `deps` must be sorted; ids inside ops use the store's actor indices.
void encode_change_canonical(const std::vector<std::string>& actors, const ChangeMeta& c,
                             const std::string* message, std::span<const ChangeHash> deps, const OpRec* ops, size_t n_ops,
                             const PackedId* preds, const MarkRec* marks, std::string_view pool,
                             Writer& w);

// Columnar chunk of changes [from, to) of a history store. Deps on changes
// before `from` are written as hashes.
Bytes encode_chunk(const Store& hist, uint32_t from, uint32_t to);

// Decodes a concatenation of chunks into a batch (deps as hashes, hashes
// computed from the canonical encoding). dep_idx keeps, per dep, the index of
// a dep inside the batch, or kExternalDep | index for one outside it.
Status decode_chunks(ByteView bytes, const LoadLimits& limits, Store& out);

}  // namespace crdt::detail
