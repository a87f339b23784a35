// The model's ids: which prefixes the document's ids use, the generators
// that avoid them, and the live tree's count of them kept up to date. The
// ids themselves are runtime/qdoc/ids.hpp's.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/model.hpp"
#include "runtime/qdoc/readers.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc::model {

using detail::child;
using detail::str_at;
using vesk::Result;

// ---- the model's ids: prefixes in use, and generators that avoid them ----

namespace {

// An id from which no prefix can be read adds nothing, so the empty string never enters the set.
void note_prefix(std::set<std::string, std::less<>>& used, std::string_view id) {
  std::string_view p = IdGen::prefix_of(id);
  if (!p.empty()) used.emplace(p);
}

// An absent map counts as holding no ids. With `with_blocks`, each entry's own block map is walked
// too; an entry without one still adds the prefix of its key.
vesk::Status note_keys(const crdt::Document& doc, const std::optional<crdt::ObjId>& map,
                       std::set<std::string, std::less<>>& used, bool with_blocks) {
  if (!map) return vesk::ok();
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(*map));
  for (const std::string& key : keys) {
    note_prefix(used, key);
    if (!with_blocks) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> entry, child(doc, *map, key, crdt::ObjType::Map));
    if (!entry) continue;
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> blocks, child(doc, *entry, schema::kBlocks, crdt::ObjType::Map));
    if (!blocks) continue;
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> block_ids, doc.keys(*blocks));
    for (const std::string& b : block_ids) note_prefix(used, b);
  }
  return vesk::ok();
}

// The prefixes of the ids outside the body: header and footer blocks,
// comments, replies and notes with their own blocks, tracked changes.
vesk::Status note_other_prefixes(const crdt::Document& doc, const Model& model,
                                 std::set<std::string, std::less<>>& used) {
  // The flag is true for the maps whose entries hold blocks of their own. Header and footer keys
  // are block ids already, so one level is enough there.
  VESK_TRY(note_keys(doc, model.header, used, false));
  VESK_TRY(note_keys(doc, model.footer, used, false));
  VESK_TRY(note_keys(doc, model.comments, used, true));
  VESK_TRY(note_keys(doc, model.comment_replies, used, true));
  VESK_TRY(note_keys(doc, model.changes, used, false));
  VESK_TRY(note_keys(doc, model.notes, used, true));
  return vesk::ok();
}

// What one body key adds: the prefix of the key and that of the table id
// its block carries (each empty when none).
Result<std::pair<std::string, std::string>> body_key_prefixes(const crdt::Document& doc, const Model& model,
                                                              const std::string& key) {
  // The key's prefix is set before anything is read, so the early returns below still give it for
  // an entry that is no map, has no attributes or names no table.
  std::pair<std::string, std::string> out{std::string(IdGen::prefix_of(key)), std::string()};
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> block, child(doc, model.body, key, crdt::ObjType::Map));
  if (!block) return out;
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::ObjId> attrs, child(doc, *block, schema::kAttrs, crdt::ObjType::Map));
  if (!attrs) return out;
  VESK_ASSIGN_OR_RETURN(std::optional<std::string> table, str_at(doc, *attrs, "table"));
  if (table) out.second = std::string(IdGen::prefix_of(*table));
  return out;
}

// Walks the whole document, reading the attributes of each body block, so the cost grows with its
// size.
Result<std::set<std::string, std::less<>>> used_prefixes(const crdt::Document& doc, const Model& model) {
  std::set<std::string, std::less<>> used;
  VESK_TRY(note_other_prefixes(doc, model, used));
  // Body blocks, and the table ids their cells carry.
  VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(model.body));
  for (const std::string& key : keys) {
    VESK_ASSIGN_OR_RETURN(auto p, body_key_prefixes(doc, model, key));
    if (!p.first.empty()) used.insert(std::move(p.first));
    if (!p.second.empty()) used.insert(std::move(p.second));
  }
  return used;
}

// When this many draws in a row are all in use, the caller gets id_namespace_exhausted instead of
// a generator.
constexpr int kPrefixDraws = 8;

// `used` answers whether a prefix is taken, as a Result<bool>; the two seeded_id_gen overloads
// differ only in how they answer it.
template <class Used>
ModelResult<IdGen> draw_unused(const crdt::Document& doc, Used&& used) {
  std::string actor_hex = doc.actor().to_hex_string();
  for (int i = 0; i < kPrefixDraws; ++i) {
    std::string prefix = IdGen::draw_prefix(actor_hex);
    auto taken = used(prefix);
    // A failed lookup ends the search at once: it must not pass for either a free or a taken
    // prefix.
    if (!taken) return DocModelError::engine(taken.error());
    if (!*taken) return IdGen::with_prefix(actor_hex, std::move(prefix));
  }
  return DocModelError::id_namespace_exhausted();
}

}  // namespace

// The document is scanned once, before the first draw; each draw then costs one set lookup.
ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model) {
  auto used = used_prefixes(doc, model);
  if (!used) return DocModelError::engine(used.error());
  return draw_unused(doc, [&](const std::string& p) -> Result<bool> { return used->count(p) > 0; });
}

// The first draw may make the tree build its prefix counts; later draws, and later generators from
// the same tree, reuse them.
ModelResult<IdGen> seeded_id_gen(const crdt::Document& doc, const Model& model, const LiveTree& tree) {
  return draw_unused(doc, [&](const std::string& p) { return tree.prefix_used(doc, model, p); });
}

// ---- the live tree's id prefixes ----

struct LiveTree::Prefixes {
  bool ready = false;
  // Remembers what each key added, so that it can be taken back after the document has changed and
  // no longer shows it.
  std::unordered_map<std::string, std::pair<std::string, std::string>> body;  // key -> its prefixes
  // Counted because keys can share a prefix: if two block ids and one table id use the same one,
  // its count is 3, and removing one of those blocks must leave it in use.
  std::map<std::string, size_t, std::less<>> body_counts;
  std::set<std::string, std::less<>> others;

  // `by` is 1 or -1. An entry is erased when it reaches zero, because prefix_used takes mere
  // presence in the map as "in use". A removal must match an earlier addition, or the count would
  // wrap.
  void add(const std::string& p, int by) {
    if (p.empty()) return;
    size_t& n = body_counts[p];
    n = static_cast<size_t>(static_cast<int64_t>(n) + by);
    if (n == 0) body_counts.erase(p);
  }
  vesk::Status set_key(const crdt::Document& doc, const Model& model, const std::string& key, bool present) {
    // The old contribution goes first, whether the key was changed or removed. This makes repeated
    // calls for one key harmless, and a block whose table id changed stops counting towards the
    // old table's prefix.
    if (auto it = body.find(key); it != body.end()) {
      add(it->second.first, -1);
      add(it->second.second, -1);
      body.erase(it);
    }
    if (!present) return vesk::ok();
    VESK_ASSIGN_OR_RETURN(auto p, body_key_prefixes(doc, model, key));
    add(p.first, 1);
    add(p.second, 1);
    body.emplace(key, std::move(p));
    return vesk::ok();
  }
};

LiveTree::LiveTree() = default;
// Drops all the counts; the next prefix_used builds them again from the document it is given.
void LiveTree::reset_prefixes() { prefixes_.reset(); }
// Created on first use, even from a const call, and starts out not ready.
LiveTree::Prefixes& LiveTree::prefixes() const {
  if (!prefixes_) prefixes_ = std::make_unique<Prefixes>();
  return *prefixes_;
}
// Defaulted here, after Prefixes is defined, since deleting one through a unique_ptr needs the
// complete type.
LiveTree::~LiveTree() = default;
LiveTree::LiveTree(LiveTree&&) noexcept = default;
LiveTree& LiveTree::operator=(LiveTree&&) noexcept = default;

vesk::Result<bool> LiveTree::prefix_used(const crdt::Document& doc, const Model& model, std::string_view prefix) const {
  Prefixes& p = prefixes();
  if (!p.ready) {
    // Worked out once, then kept up to date with each update.
    Prefixes fresh;
    // Built aside and moved in only when complete: an error on the way leaves the kept state not
    // ready, and the next call starts over.
    VESK_TRY(note_other_prefixes(doc, model, fresh.others));
    VESK_ASSIGN_OR_RETURN(std::vector<std::string> keys, doc.keys(model.body));
    for (const std::string& key : keys) VESK_TRY(fresh.set_key(doc, model, key, true));
    fresh.ready = true;
    p = std::move(fresh);
  }
  return p.others.count(prefix) > 0 || p.body_counts.count(prefix) > 0;
}

// Must follow each change to the document once the counts are built, or prefix_used answers from
// old state. Before that there is nothing to update, as the first lookup reads the document as it
// then stands.
vesk::Status LiveTree::update_prefixes(const crdt::Document& doc, const Model& model, const Dirty& dirty) {
  Prefixes& p = prefixes();
  if (!p.ready) return vesk::ok();
  for (const std::string& key : dirty.body) {
    // A dirty key may have been deleted, so the document decides whether its prefixes are added
    // again or only taken away.
    VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(model.body, key));
    VESK_TRY(p.set_key(doc, model, key, value.has_value()));
  }
  // These prefixes are kept as a plain set without counts, so a single one cannot be withdrawn: a
  // change in any of these parts collects them all again, and the old set stays until that
  // succeeds.
  if (dirty.header || dirty.footer || dirty.review || dirty.notes) {
    std::set<std::string, std::less<>> others;
    VESK_TRY(note_other_prefixes(doc, model, others));
    p.others = std::move(others);
  }
  return vesk::ok();
}

}  // namespace qdoc::model
