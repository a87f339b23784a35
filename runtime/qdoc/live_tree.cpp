// The kept tree (LiveTree): the materialised document kept up to date from
// what each change touched, rebuilt only in the parts it touched.

#include "runtime/qdoc/model.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

#include "runtime/base/clock.hpp"
#include "runtime/qdoc/detail.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/readers.hpp"
#include "runtime/qdoc/schema.hpp"

namespace qdoc::model {

using detail::child;
using detail::flag_at;
using detail::str_at;
using vesk::Result;
using namespace readers;

// ---- the live tree ----

namespace {

// Orders blocks by order key and breaks ties by id, so blocks sharing a key still have one fixed
// place. The binary searches and the merge below rely on the body being sorted this way.
bool block_before(const Block& a, const crdt::Bytes& order, std::string_view id) {
  if (a.order != order) return a.order < order;
  return a.id < id;
}

}  // namespace

namespace {

// Deeper than any object of the schema: a change this far down is taken as
// touching everything rather than walked further.
constexpr size_t kMaxDepth = 32;

// Reads one block of the body afresh. An absent key and a value that is not a map both give an
// empty optional, which apply() treats as a block that is no longer there; only a failed read is
// an error.
Result<std::optional<Block>> read_body_block(const crdt::Document& doc, const Model& model, const std::string& id) {
  VESK_ASSIGN_OR_RETURN(std::optional<crdt::Value> value, doc.get(model.body, id));
  if (!value) return std::optional<Block>{};
  const crdt::ObjId* map = value->object_of(crdt::ObjType::Map);
  if (!map) return std::optional<Block>{};
  return detail::read_block(doc, *map, id);
}

}  // namespace

// Sorts the touched objects by the first key on their path from the root. For the body the second
// key is kept too, so a change at whatever depth inside a block leads to that one block being read
// again; the other parts only get a flag and are reread whole. Top keys not listed here leave the
// tree as it is.
LiveTree::Dirty LiveTree::classify(const crdt::Document& doc, const std::vector<crdt::Touched>& touched) {
  Dirty d;
  for (const crdt::Touched& t : touched) {
    Result<std::optional<crdt::KeyPath>> at = doc.path_of(t, kMaxDepth);
    if (at && !*at) continue;  // gone: what made it was undone, and that is listed too
    if (!at || (*at)->size() < 2) {
      // The root itself, or too deep to place: the model may be another one.
      d.all = true;
      return d;
    }
    const crdt::KeyPath& path = **at;
    const std::optional<std::string>& top = path.front();
    if (top == schema::kBody) {
      d.body.insert(path[1].value_or(std::string()));
    } else if (top == schema::kHeader) {
      d.header = true;
    } else if (top == schema::kFooter) {
      d.footer = true;
    } else if (top == schema::kComments || top == schema::kCommentReplies || top == schema::kChanges) {
      d.review = true;
    } else if (top == schema::kNotes) {
      d.notes = true;
    } else if (top == schema::kBookmarks) {
      d.bookmarks = true;
    } else if (top == schema::kStyles || top == schema::kStyleTombstones) {
      d.styles = true;
    } else if (top == schema::kMeta) {
      d.meta = true;
    }
  }
  return d;
}

void LiveTree::clear() {
  tree_.reset();
  order_.clear();
  refs_.clear();
  changes_ = Changes{};
  reset_prefixes();
}

// Finds a block's position without scanning: order_ supplies the key the block was placed under,
// and a binary search on key and id does the rest. So order_ must agree with the body for each id
// looked up.
std::optional<size_t> LiveTree::body_index(std::string_view id) const {
  if (!tree_) return std::nullopt;
  auto it = order_.find(std::string(id));
  if (it == order_.end()) return std::nullopt;
  const std::vector<Block>& body = tree_->body;
  auto at = std::lower_bound(body.begin(), body.end(), id,
                             [&](const Block& b, std::string_view want) { return block_before(b, it->second, want); });
  if (at == body.end() || at->id != id) return std::nullopt;
  return static_cast<size_t>(at - body.begin());
}

const Block* LiveTree::body_block(std::string_view id) const {
  std::optional<size_t> i = body_index(id);
  return i ? &tree_->body[*i] : nullptr;
}

vesk::Result<const Materialized*> LiveTree::rebuild(const crdt::Document& doc, const Model& model) {
  Changes changes;
  // The old body is moved out before clear() drops the tree, so that whoever reads the changes can
  // still compare against it.
  if (tree_) changes.before_all = std::move(tree_->body);
  clear();
  // Taken before reading, so the mark never claims a state that the tree has not seen.
  const crdt::StateMark mark = doc.state_mark();
  std::set<std::string> refs;
  VESK_ASSIGN_OR_RETURN(Materialized m, materialize_all(doc, model, &refs));
  order_.reserve(m.body.size());
  for (const Block& b : m.body) order_.emplace(b.id, b.order);
  tree_ = std::move(m);
  refs_ = std::move(refs);
  model_ = model;
  mark_ = mark;
  changes.all = true;
  changes_ = std::move(changes);
  return &*tree_;
}

// Brings the tree up to date and returns a pointer into it. It falls back to a full rebuild when
// there is no tree yet, the model differs, the document cannot list what was touched since the
// mark, or classify() could not narrow the change down.
vesk::Result<const Materialized*> LiveTree::update(const crdt::Document& doc, const Model& model) {
  if (!tree_ || !(model == model_)) return rebuild(doc, model);
  std::optional<std::vector<crdt::Touched>> touched = doc.touched_since(mark_);
  if (!touched) return rebuild(doc, model);
  const crdt::StateMark mark = doc.state_mark();
  Dirty dirty = classify(doc, *touched);
  if (dirty.all) return rebuild(doc, model);
  auto read = apply(doc, model, dirty);
  if (!read) {
    // Half brought up to date is not a tree: start over next time.
    clear();
    return std::move(read).error();
  }
  mark_ = mark;
  return &*tree_;
}

vesk::Status LiveTree::apply(const crdt::Document& doc, const Model& model, const Dirty& dirty) {
  Materialized& m = *tree_;
  Changes changes;
  changes.all = false;

  // The body: each touched block read again, taken out where it stood and put
  // back where its order says.
  std::vector<std::optional<Block>> fresh;
  fresh.reserve(dirty.body.size());
  for (const std::string& id : dirty.body) {
    // All touched blocks are read before the body is altered, so the next loop works on complete
    // results.
    VESK_ASSIGN_OR_RETURN(std::optional<Block> b, read_body_block(doc, model, id));
    fresh.push_back(std::move(b));
  }
  bool review = dirty.review;
  size_t k = 0;
  std::vector<size_t> gone;     // positions taken out
  std::vector<Block> arriving;  // blocks to put in
  // Nothing is inserted into or erased from the body in this loop, so the positions collected in
  // gone all refer to the same, still sorted vector. Only the order_ entry of the block at hand
  // changes.
  for (const std::string& id : dirty.body) {
    std::optional<Block>& now = fresh[k++];
    // refs_ comes from the last review read. A touched block named there forces the comments and
    // changes to be read again even if none of them was touched.
    if (refs_.count(id)) review = true;
    BodyChange change;
    change.id = id;
    std::optional<size_t> at = body_index(id);
    // Copied now, because the block may be overwritten or erased further down.
    if (at) change.before = m.body[*at].text;
    // With the same order key the block keeps its place and is replaced where it stands. Otherwise
    // a moved block lands in both gone and arriving, a deleted one only in gone, and a new one
    // only in arriving.
    if (at && now && now->order == m.body[*at].order) {
      m.body[*at] = std::move(*now);
    } else {
      if (at) {
        gone.push_back(*at);
        order_.erase(id);
      }
      if (now) {
        order_[id] = now->order;
        arriving.push_back(std::move(*now));
      }
    }
    changes.body.push_back(std::move(change));
  }
  if (!gone.empty() || !arriving.empty()) {
    std::sort(gone.begin(), gone.end());
    std::sort(arriving.begin(), arriving.end(),
              [](const Block& a, const Block& b) { return block_before(a, b.order, b.id); });
    std::vector<Block>& body = m.body;
    // Three blocks out and five in make 8 and are shifted one by one; four out and five in make 9
    // and take the merge.
    if (gone.size() + arriving.size() <= 8) {
      // Erasing from the highest position down keeps the smaller positions valid.
      for (size_t i = gone.size(); i-- > 0;) body.erase(body.begin() + static_cast<ptrdiff_t>(gone[i]));
      for (Block& b : arriving) {
        auto at = std::lower_bound(body.begin(), body.end(), b,
                                   [](const Block& x, const Block& y) { return block_before(x, y.order, y.id); });
        body.insert(at, std::move(b));
      }
    } else {
      // Many at once: one pass instead of one shift per block.
      std::vector<Block> merged;
      merged.reserve(body.size() - gone.size() + arriving.size());
      size_t g = 0, a = 0;
      for (size_t i = 0; i < body.size(); ++i) {
        // A block taken out is skipped before arrivals are compared with it. With body A, B, D,
        // position 1 gone and C arriving, A is kept, B skipped, and C goes in before D.
        if (g < gone.size() && gone[g] == i) {
          ++g;
          continue;
        }
        while (a < arriving.size() && block_before(arriving[a], body[i].order, body[i].id))
          merged.push_back(std::move(arriving[a++]));
        merged.push_back(std::move(body[i]));
      }
      while (a < arriving.size()) merged.push_back(std::move(arriving[a++]));
      body = std::move(merged);
    }
  }

  if (dirty.header) {
    VESK_ASSIGN_OR_RETURN(m.header, materialize_region(doc, model, Region::Header));
  }
  if (dirty.footer) {
    VESK_ASSIGN_OR_RETURN(m.footer, materialize_region(doc, model, Region::Footer));
  }
  // Has to follow the body changes, since sorting the review looks up block positions through
  // body_index().
  if (review) {
    std::set<std::string> refs;
    PositionOf pos = [this](const std::string& id) { return body_index(id); };
    VESK_TRY(read_review(doc, model, m, &refs));
    sort_review(m, pos);
    refs_ = std::move(refs);
  }
  if (dirty.notes) {
    VESK_ASSIGN_OR_RETURN(m.notes, read_notes(doc, model));
  }
  if (dirty.bookmarks) {
    VESK_ASSIGN_OR_RETURN(m.bookmarks, read_bookmarks(doc, model));
  }
  if (dirty.styles) {
    VESK_ASSIGN_OR_RETURN(m.styles, read_styles(doc, model));
  }
  if (dirty.meta) {
    VESK_ASSIGN_OR_RETURN(m.meta, read_meta(doc, model));
  }
  VESK_TRY(update_prefixes(doc, model, dirty));
  // Published only after every step has succeeded; on an early return update() clears the whole
  // tree instead.
  changes_ = std::move(changes);
  return vesk::ok();
}

}  // namespace qdoc::model
