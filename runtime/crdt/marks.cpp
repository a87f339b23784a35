// Marks over text: where their anchors are, and the winning mark of each name
// over each stretch of text.

#include "runtime/crdt/document.hpp"
#include "runtime/crdt/document_impl.hpp"

namespace crdt::detail {

uint64_t Engine::anchor_pos(uint32_t obj, uint8_t kind, PackedId at, bool is_end) const {
  const SeqTree& t = state.seq_of(obj)->tree;
  if (kind == 0) return is_end ? t.visible() : 0;
  uint32_t e = state.lookup_elem(at, obj);
  Loc l = t.find_atom(e, at, state.text_elem_leaf);
  if (l.leaf == kNone) return 0;
  uint64_t vis, tot;
  t.count_before(l.leaf, l.idx, &vis, &tot);
  const Item& it = t.item(l);
  uint64_t before = vis + (it.vis ? l.off : 0);
  if (kind == 1) return before;
  return before + (it.vis ? 1 : 0);
}

template <class Stretch>
void Engine::paint(uint32_t obj, std::vector<const std::string*>& names, Stretch&& stretch) const {
  const std::vector<MarkState>& marks = state.marks.of(obj);
  const size_t n = marks.size();
  std::vector<std::pair<uint64_t, uint64_t>> range(n);
  std::vector<uint64_t> cuts{0, state.seq_of(obj)->tree.visible()};
  std::vector<size_t> over_text;  // the marks that cover some text
  for (size_t i = 0; i < n; ++i) {
    const MarkRec& a = marks[i].anchors;
    uint64_t b = anchor_pos(obj, a.start_kind, a.start, false);
    uint64_t e = anchor_pos(obj, a.end_kind, a.end, true);
    range[i] = {b, e};
    if (b < e) {
      cuts.push_back(b);
      cuts.push_back(e);
      over_text.push_back(i);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // The id order: a mark's rank is its place in it, and the greater wins
  // (one sort of every mark, so that even equal ids fall as they always have).
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return hist.greater(marks[y].id, marks[x].id); });
  std::vector<size_t> rank(n);
  for (size_t r = 0; r < n; ++r) rank[order[r]] = r;
  // The names, each once, in byte order.
  std::vector<size_t> at = over_text;
  std::sort(at.begin(), at.end(), [&](size_t x, size_t y) { return marks[x].name < marks[y].name; });
  std::vector<size_t> name_of(n, 0);
  names.clear();
  for (size_t i : at) {
    const std::string& name = marks[i].name;
    if (names.empty() || *names.back() != name) names.push_back(&name);
    name_of[i] = names.size() - 1;
  }
  // The marks by where they start, and by where they end.
  std::vector<size_t> ends = std::move(at);
  std::sort(ends.begin(), ends.end(), [&](size_t x, size_t y) { return range[x].second < range[y].second; });
  std::vector<size_t>& starts = over_text;
  std::sort(starts.begin(), starts.end(), [&](size_t x, size_t y) { return range[x].first < range[y].first; });
  std::vector<std::vector<size_t>> over(names.size());  // by name: ranks, a max-heap
  std::vector<size_t> winner(names.size(), kNoMark);
  std::vector<char> is_touched(names.size(), 0);
  std::vector<size_t> touched;
  std::vector<Repaint> changes;
  auto touch = [&](size_t name) {
    if (!is_touched[name]) {
      is_touched[name] = 1;
      touched.push_back(name);
    }
  };
  size_t si = 0, ei = 0;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const uint64_t p = cuts[k];
    touched.clear();
    changes.clear();
    for (; ei < ends.size() && range[ends[ei]].second == p; ++ei) touch(name_of[ends[ei]]);
    for (; si < starts.size() && range[starts[si]].first == p; ++si) {
      size_t m = starts[si];
      std::vector<size_t>& h = over[name_of[m]];
      h.push_back(rank[m]);
      std::push_heap(h.begin(), h.end());
      touch(name_of[m]);
    }
    for (size_t name : touched) {
      is_touched[name] = 0;
      std::vector<size_t>& h = over[name];
      while (!h.empty() && range[order[h.front()]].second <= p) {
        std::pop_heap(h.begin(), h.end());
        h.pop_back();
      }
      size_t w = h.empty() ? kNoMark : order[h.front()];
      if (w != kNoMark && marks[w].tag == kNull) w = kNoMark;
      if (w != winner[name]) {
        winner[name] = w;
        changes.push_back(Repaint{name, w});
      }
    }
    stretch(p, cuts[k + 1], std::as_const(changes));
  }
}

}  // namespace crdt::detail

namespace crdt {

using namespace detail;

// A mark value that equals nothing, itself included (a NaN): the reads below
// compare each stretch's values with the ones before, so a span or a mark with
// one ends at every cut point.
static bool equals_nothing(const Scalar& v) {
  const double* f = std::get_if<double>(&v);
  return f && std::isnan(*f);
}

Result<std::vector<TextSpan>> Document::spans(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  const Impl& d = *impl_;
  if (d.state.objs[obj].type() != ObjType::Text) return err("not a text");
  std::string all = d.text_of(obj);
  const auto& marks = d.state.marks.of(obj);
  std::vector<TextSpan> out;
  std::vector<const std::string*> names;
  std::map<size_t, Scalar> now;  // by name: the value that wins over the stretch
  size_t odd = 0;                // of them equal to nothing
  uint64_t span_start = 0, end = 0;
  size_t byte_pos = 0;
  // The text of the last span, up to `at`.
  auto close = [&](uint64_t at) {
    size_t eb = byte_pos + utf8_offset(std::string_view(all).substr(byte_pos), at - span_start);
    out.back().text.assign(all, byte_pos, eb - byte_pos);
    byte_pos = eb;
    span_start = at;
  };
  d.paint(obj, names, [&](uint64_t b, uint64_t e, const std::vector<Impl::Repaint>& changes) {
    // A new span where the marks' values differ from the stretch before's.
    bool differs = out.empty() || odd > 0;
    for (const Impl::Repaint& c : changes) {
      auto it = now.find(c.name);
      if (it != now.end() && equals_nothing(it->second)) --odd;
      if (c.mark == Impl::kNoMark) {
        if (it != now.end()) {
          now.erase(it);
          differs = true;
        }
        continue;
      }
      const MarkState& m = marks[c.mark];
      Scalar v = d.decode_scalar(m.tag, m.num);
      if (equals_nothing(v)) ++odd;
      if (it == now.end()) {
        now.emplace(c.name, std::move(v));
        differs = true;
      } else {
        if (!(it->second == v)) differs = true;
        it->second = std::move(v);
      }
    }
    if (differs) {
      if (!out.empty()) close(b);
      TextSpan span;
      span.marks.reserve(now.size());
      for (const auto& [name, v] : now) span.marks.emplace_back(*names[name], v);
      out.push_back(std::move(span));
    }
    end = e;
  });
  if (!out.empty()) close(end);
  return out;
}

Result<std::vector<Mark>> Document::marks(const ObjId& text_obj) const {
  VESK_ASSIGN_OR_RETURN(uint32_t obj, impl_->resolve_type(text_obj, false, true));
  const Impl& d = *impl_;
  if (d.state.objs[obj].type() != ObjType::Text) return err("not a text");
  const auto& marks = d.state.marks.of(obj);
  std::vector<Mark> out;
  std::vector<const std::string*> names;
  std::vector<size_t> open;           // by name: its mark in `out` that goes on, or kNoMark
  std::vector<size_t> changed;        // by name: the last stretch (from 1) that changed it
  std::vector<size_t> odd, odd_next;  // the names whose open mark's value equals nothing
  size_t k = 0;
  uint64_t end = 0;
  d.paint(obj, names, [&](uint64_t b, uint64_t e, const std::vector<Impl::Repaint>& changes) {
    if (k++ == 0) {
      open.assign(names.size(), Impl::kNoMark);
      changed.assign(names.size(), 0);
    }
    for (const Impl::Repaint& c : changes) {
      changed[c.name] = k;
      size_t& o = open[c.name];
      Scalar v;
      if (c.mark != Impl::kNoMark) {
        const MarkState& m = marks[c.mark];
        v = d.decode_scalar(m.tag, m.num);
        // Another winner of the same value: the mark goes on.
        if (o != Impl::kNoMark && out[o].value == v) continue;
      }
      if (o != Impl::kNoMark) {
        out[o].end = b;
        o = Impl::kNoMark;
      }
      if (c.mark == Impl::kNoMark) continue;
      if (equals_nothing(v)) odd_next.push_back(c.name);
      o = out.size();
      out.push_back(Mark{*names[c.name], std::move(v), b, 0});
    }
    for (size_t name : odd) {
      if (changed[name] == k) continue;
      size_t& o = open[name];
      out[o].end = b;
      Mark again{out[o].name, out[o].value, b, 0};
      o = out.size();
      out.push_back(std::move(again));
      odd_next.push_back(name);
    }
    odd.swap(odd_next);
    odd_next.clear();
    end = e;
  });
  for (size_t o : open)
    if (o != Impl::kNoMark) out[o].end = end;
  std::stable_sort(out.begin(), out.end(), [](const Mark& x, const Mark& y) {
    if (x.start != y.start) return x.start < y.start;
    return x.name < y.name;
  });
  return out;
}

}  // namespace crdt
