// Document::load_incremental over arbitrary bytes into a document that already
// holds changes and an open transaction: on an error nothing changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/crdt/document.hpp"

namespace {

// The commit closes the transaction, so the bytes saved from this document hold a finished history
// with a marked text and a one-item list.
crdt::Document base() {
  crdt::Document d;
  d.set_actor(crdt::ActorId("base"));
  auto t = d.put_object(crdt::ROOT, "t", crdt::ObjType::Text);
  (void)d.splice_text(*t, 0, 0, "hello");
  (void)d.mark(*t, 0, 5, "b", true, crdt::ExpandMark::After);
  auto l = d.put_object(crdt::ROOT, "l", crdt::ObjType::List);
  (void)d.insert(*l, 0, int64_t{1});
  d.commit();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built and saved once per process; each run loads its own copy, so nothing one input changes
  // reaches the next.
  static const crdt::Bytes saved = base().save();
  auto d = crdt::Document::load(saved);
  if (!d) std::abort();
  // A different actor from the saved history's "base". The put after it is left uncommitted on
  // purpose: it is the one operation counted at the end.
  d->set_actor(crdt::ActorId("local"));
  (void)d->put(crdt::ROOT, "pending", true);
  auto heads = d->heads();
  crdt::LoadLimits limits;
  limits.max_input_bytes = 1 << 20;
  limits.max_ops = 1 << 16;
  limits.max_changes = 1 << 12;
  auto st = d->load_incremental(crdt::ByteView(data, size), limits);
  // Heads are compared only after an error, since a load that succeeds may move them.
  if (!st && d->heads() != heads) std::abort();
  // Checked on success as well as on error: loading must neither commit, drop nor add to the open
  // transaction.
  if (d->pending_ops() != 1) std::abort();
  (void)d->missing_deps();
  auto t = d->get(crdt::ROOT, "t");
  if (t && *t)
    if (const crdt::ObjId* o = (**t).object()) {
      (void)d->text(*o);
      (void)d->marks(*o);
    }
  (void)d->save_incremental();
  return 0;
}
