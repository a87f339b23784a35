#pragma once
// Internal: the readers of the materialised document that materialize.cpp
// defines and the live tree (live_tree.cpp) and the point reads (lookups.cpp)
// share, and what the live tree hands its id prefixes (id_prefixes.cpp). Not
// for callers outside runtime/qdoc.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/qdoc/model.hpp"

namespace qdoc::model::readers {

using vesk::Result;

// Where a body block stands in document order; none outside the body.
using PositionOf = std::function<std::optional<size_t>(const std::string&)>;

// The positions of the body blocks that the review's ranges name, found in
// one walk of the body ids (`id_at(i)` for i below `n`) that stops once all
// are found. Only those few ids are kept: a map of every body block would
// cost an entry per block, for a review that names a handful or none.
template <class IdAt>
PositionOf positions_of(size_t n, IdAt&& id_at, const std::vector<Comment>& comments,
                        const std::vector<TrackedChange>& changes) {
  constexpr size_t kNone = SIZE_MAX;
  auto pos = std::make_shared<std::unordered_map<std::string, size_t>>();
  for (const Comment& c : comments)
    if (c.anchor) pos->emplace(c.anchor->block, kNone);
  for (const TrackedChange& c : changes)
    if (c.range) pos->emplace(c.range->block, kNone);
  size_t left = pos->size();
  for (size_t i = 0; i < n && left > 0; ++i) {
    auto it = pos->find(id_at(i));
    if (it != pos->end() && it->second == kNone) {
      it->second = i;
      --left;
    }
  }
  return [pos](const std::string& id) -> std::optional<size_t> {
    auto it = pos->find(id);
    if (it == pos->end() || it->second == kNone) return std::nullopt;
    return it->second;
  };
}

// The map under a key of a map that may be missing; none when either is.
Result<std::optional<crdt::ObjId>> entry_map(const crdt::Document& doc, const std::optional<crdt::ObjId>& map,
                                             std::string_view key);
// Live tracked changes by id; `sort_review` puts them in range order.
Result<std::vector<TrackedChange>> read_changes(const crdt::Document& doc, const Model& model,
                                                std::set<std::string>* refs);
// One style's properties under the styles map; none when it has none.
Result<std::optional<StyleProps>> read_style(const crdt::Document& doc, const crdt::ObjId& styles, std::string_view id);
void sort_changes(std::vector<TrackedChange>& changes, const PositionOf& pos);
Result<std::vector<Note>> read_notes(const crdt::Document& doc, const Model& model);
Result<std::vector<Bookmark>> read_bookmarks(const crdt::Document& doc, const Model& model);
// Comments and tracked changes, unsorted: `sort_review` orders them once the
// blocks their ranges name are known.
vesk::Status read_review(const crdt::Document& doc, const Model& model, Materialized& m, std::set<std::string>* refs);
void sort_review(Materialized& m, const PositionOf& pos);
Result<std::map<std::string, StyleProps>> read_styles(const crdt::Document& doc, const Model& model);
Result<std::map<std::string, std::string>> read_meta(const crdt::Document& doc, const Model& model);
// Everything; `refs` (if given) gets the body blocks the review parts read.
Result<Materialized> materialize_all(const crdt::Document& doc, const Model& model, std::set<std::string>* refs);

}  // namespace qdoc::model::readers

namespace qdoc::model {

// What a change touched, sorted by the part of the tree it belongs to.
struct LiveTree::Dirty {
  bool all = false;
  bool header = false, footer = false, review = false, notes = false, bookmarks = false, styles = false, meta = false;
  std::set<std::string> body;
};

}  // namespace qdoc::model
