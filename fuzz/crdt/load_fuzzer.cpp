// Document::load over arbitrary bytes: an error or a document, never a crash.
// A loaded document must also hash, merge, read, save and load again the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/crdt/document.hpp"

namespace {

// Reads everything a caller could read, recursively.
void walk(const crdt::Document& d, const crdt::ObjId& obj, int depth) {
  if (depth > 8) return;
  auto type = d.object_type(obj);
  if (!type) return;
  switch (*type) {
    case crdt::ObjType::Map: {
      auto keys = d.keys(obj);
      if (!keys) return;
      for (const auto& k : *keys) {
        auto all = d.get_all(obj, k);
        if (!all) continue;
        for (const auto& v : *all)
          if (const crdt::ObjId* o = v.object()) walk(d, *o, depth + 1);
      }
      break;
    }
    case crdt::ObjType::List: {
      auto items = d.list_items(obj);
      if (!items) return;
      for (const auto& v : *items)
        if (const crdt::ObjId* o = v.object()) walk(d, *o, depth + 1);
      break;
    }
    case crdt::ObjType::Text:
      (void)d.text(obj);
      (void)d.spans(obj);
      (void)d.marks(obj);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crdt::LoadLimits limits;
  limits.max_input_bytes = 1 << 20;
  limits.max_ops = 1 << 16;
  limits.max_changes = 1 << 12;
  auto doc = crdt::Document::load(crdt::ByteView(data, size), limits);
  if (!doc) return 0;
  // A loaded history is hashed when first needed, from the body the load
  // kept: by itself (heads) and in a merge, which reads it in the same pass.
  const auto heads = doc->heads();
  {
    auto other = crdt::Document::load(crdt::ByteView(data, size), limits);
    if (!other) std::abort();
    crdt::Document into;
    into.set_actor(crdt::ActorId("load-fuzzer-merge-target"));
    (void)into.put(crdt::ROOT, "into", true);
    into.commit();
    if (into.merge(*other))
      for (const crdt::ChangeHash& h : heads)
        if (!into.change_by_hash(h)) std::abort();
  }
  walk(*doc, crdt::ROOT, 0);
  (void)doc->changes();
  (void)doc->missing_deps();
  auto again = crdt::Document::load(doc->save());
  if (!again || again->heads() != heads || doc->heads() != heads) std::abort();
  return 0;
}
