#include "apps/agent/session/replica.hpp"

#include <fmt/format.h>

#include "apps/agent/session/instructions.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/qdoc/history.hpp"
#include "runtime/qdoc/ids.hpp"
#include "runtime/qdoc/mut.hpp"
#include "runtime/ui/history_source.hpp"

namespace vesk_agent {

namespace {

constexpr std::string_view kApplyTarget = "vesk_agent::apply";
constexpr std::string_view kSessionTarget = "vesk_agent::session";

// What was received is not the agent's to send: the next incremental save
// starts after it.
void drop_incremental(crdt::Document& doc) { (void)doc.save_incremental(); }

}  // namespace

vesk::Result<Replica> Replica::load(const AppAdapter& adapter, crdt::ByteView snapshot, std::string name,
                                    std::string_view actor_text, const crdt::LoadLimits& limits) {
  auto doc = crdt::Document::load(snapshot, limits);
  if (!doc) return std::move(doc).error().context("load the document snapshot");
  return load(adapter, std::move(doc).value(), std::move(name), actor_text);
}

Replica Replica::load(const AppAdapter& adapter, crdt::Document doc, std::string name, std::string_view actor_text) {
  crdt::ActorId actor{std::string(actor_text)};
  Replica r;
  r.document = std::move(doc);
  r.document.set_actor(actor);
  r.name = std::move(name);
  r.actor = std::move(actor);
  r.adapter = &adapter;
  drop_incremental(r.document);
  return r;
}

vesk::Result<Replica> Replica::load_claimed(crdt::ByteView snapshot, std::string name,
                                            const crdt::LoadLimits& limits) {
  auto doc = crdt::Document::load(snapshot, limits);
  if (!doc) return vesk::Error("no app the agent speaks to claims this document");
  return load_claimed(std::move(doc).value(), std::move(name));
}

vesk::Result<Replica> Replica::load_claimed(crdt::Document doc, std::string name) {
  const AppAdapter* adapter = AppAdapter::claiming(doc);
  if (!adapter) return vesk::Error("no app the agent speaks to claims this document");
  std::string actor = name;
  return load(*adapter, std::move(doc), std::move(name), actor);
}

vesk::Result<Replica> Replica::load_for_peer_app(const AppAdapter& adapter, crdt::ByteView snapshot,
                                                 std::string name, const crdt::LoadLimits& limits) {
  std::string actor = fmt::format("{}#{}", name, adapter.short_name);
  return load(adapter, snapshot, std::move(name), actor, limits);
}

Replica Replica::load_for_peer_app(const AppAdapter& adapter, crdt::Document doc, std::string name) {
  std::string actor = fmt::format("{}#{}", name, adapter.short_name);
  return load(adapter, std::move(doc), std::move(name), actor);
}

bool Replica::merge_snapshot(crdt::ByteView snapshot, const crdt::LoadLimits& limits) {
  auto other = crdt::Document::load(snapshot, limits);
  return other && merge_snapshot(*other, snapshot.size());
}

bool Replica::merge_snapshot(const crdt::Document& other, size_t bytes) {
  if (!qdoc::model::open(other)) return false;  // another application's document
  if (!shares_history(document, other)) {
    vesk::log::debug(kSessionTarget, "a rich-text snapshot of another document was not merged into this one",
                     {{"bytes", bytes}});
    return false;
  }
  if (!document.merge(other)) return false;
  drop_incremental(document);
  return true;
}

bool Replica::merge_app_state(crdt::ByteView snapshot, const crdt::LoadLimits& limits) {
  auto other = crdt::Document::load(snapshot, limits);
  return other && merge_app_state(*other, snapshot.size());
}

bool Replica::merge_app_state(const crdt::Document& other, size_t bytes) {
  if (!adapter || !adapter->claims(other)) return false;
  if (!shares_history(document, other)) {
    vesk::log::debug(kSessionTarget, "a snapshot of another document of this app was not merged into its replica",
                     {{"app", adapter->short_name}, {"bytes", bytes}});
    return false;
  }
  if (auto st = document.merge(other); !st) {
    vesk::log::warn(kApplyTarget,
                    "this app's own state would not merge into the replica held for it, so the agent cannot see "
                    "what the room is doing there: " +
                        st.error().display(),
                    {{"app", adapter->short_name}, {"bytes", bytes}});
    return false;
  }
  drop_incremental(document);
  return true;
}

vesk::Status Replica::load_peer_snapshot(crdt::ByteView snapshot, const crdt::LoadLimits& limits) {
  auto doc = crdt::Document::load(snapshot, limits);
  if (!doc) return std::move(doc).error().context("load a peer snapshot");
  load_peer_snapshot(std::move(doc).value());
  return vesk::ok();
}

void Replica::load_peer_snapshot(crdt::Document other) {
  other.set_actor(actor);
  document = std::move(other);
  drop_incremental(document);
}

bool Replica::apply_incoming_changes(crdt::ByteView changes, const crdt::LoadLimits& limits) {
  auto batch = crdt::ChangeBatch::decode(changes, limits);
  return batch && builds_on(*batch) && take_changes(std::move(batch).value());
}

bool Replica::builds_on(const crdt::ChangeBatch& changes) const {
  auto known = [&](const crdt::ChangeHash& h) { return document.change_by_hash(h).has_value(); };
  for (const crdt::ChangeHash& dep : changes.outside_deps())
    if (!known(dep)) return false;  // a history this replica does not have
  // Changes that start from a root of their own are another document's,
  // unless this replica holds that root too.
  if (!document.heads().empty()) {
    for (const crdt::ChangeHash& root : changes.roots())
      if (!known(root)) return false;
  }
  for (const crdt::ChangeHash& h : changes.hashes())
    if (!known(h)) return true;
  return false;  // nothing new
}

bool Replica::take_changes(crdt::ChangeBatch&& changes) {
  std::vector<crdt::ChangeHash> before = document.heads();
  if (!document.load_incremental(std::move(changes))) return false;
  drop_incremental(document);
  return document.heads() != before;
}

crdt::Bytes Replica::save() const { return document.save(); }

crdt::Bytes Replica::save_incremental() { return document.save_incremental(); }

vesk::Result<qdoc::model::Materialized> Replica::materialize() const {
  auto model = qdoc::model::open(document);
  if (!model) return vesk::Error("the document has no qdoc schema: " + model.error().debug());
  auto tree = qdoc::model::materialize(document, *model);
  if (!tree) return std::move(tree).error().context("materialize the document");
  return std::move(tree).value();
}

DocumentView Replica::document_view() const {
  DocumentView view;
  auto tree = materialize();
  if (!tree) return view;
  // Depth first, each node before its children; a later node with the same
  // id replaces the earlier text.
  std::vector<const qdoc::model::Node*> stack;
  std::vector<qdoc::model::Node> roots = tree->tree();
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const qdoc::model::Node* n = stack.back();
    stack.pop_back();
    view[n->id] = n->text;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
  return view;
}

std::optional<std::string> Replica::latest_entry_id() const {
  std::vector<qdoc::history::Version> versions = qdoc::history::versions(document);
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (qdoc::history::is_schema_genesis(*it)) continue;
    return vesk_ui::history_source::entry_id_from_hash(it->hash);
  }
  return std::nullopt;
}

void Replica::set_context(std::optional<vesk_actions::ActionContext> c) { context = std::move(c); }

std::optional<std::pair<uint64_t, uint64_t>> inserted_range(std::string_view before, std::string_view after) {
  std::u32string b = vesk::text::to_u32(before);
  std::u32string a = vesk::text::to_u32(after);
  if (a.size() <= b.size()) return std::nullopt;
  size_t p = 0;
  while (p < b.size() && a[p] == b[p]) ++p;
  size_t s = 0;
  while (s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  size_t end = a.size() - s;
  if (end <= p) return std::nullopt;
  return std::make_pair(uint64_t{p}, uint64_t{end});
}

void Replica::mark_authorship(const DocumentView& before) {
  if (name.empty()) return;
  struct Range {
    std::string node;
    uint64_t start, end;
  };
  std::vector<Range> ranges;
  for (const auto& [id, after] : document_view()) {
    auto it = before.find(id);
    std::string_view was = it == before.end() ? std::string_view() : std::string_view(it->second);
    if (was != after && matches_instruction_prefix(after, name)) {
      // The agent's reply over an instruction: all of it is the agent's.
      ranges.push_back({id, 0, vesk::text::char_count(after)});
      continue;
    }
    if (auto r = inserted_range(was, after)) ranges.push_back({id, r->first, r->second});
  }
  if (ranges.empty()) return;
  auto model = qdoc::model::open(document);
  if (!model) return;
  qdoc::DocMut mut(document, *model, qdoc::IdGen(document.actor().to_hex_string()));
  for (const Range& r : ranges)
    word_processor::put_text_mark(mut, word_processor::Span{r.node, r.start, r.end}, kAuthorMark, name);
}

bool shares_history(const crdt::Document& held, const crdt::Document& incoming) {
  if (held.heads().empty()) return true;
  bool any_root = false;
  for (const crdt::ChangeInfo& c : incoming.changes()) {
    if (!c.deps.empty()) continue;
    any_root = true;
    if (held.change_by_hash(c.hash)) return true;
  }
  return !any_root;
}

uint64_t last_seq_of(const crdt::Document& doc, const crdt::ActorId& actor) {
  uint64_t last = 0;
  for (const crdt::ChangeInfo& c : doc.changes())
    if (c.actor == actor) last = std::max(last, c.seq);
  return last;
}

bool snapshot_is_qdoc(crdt::ByteView snapshot) {
  auto doc = crdt::Document::load(snapshot);
  return doc && qdoc_model_opens(*doc);
}

bool qdoc_model_opens(const crdt::Document& doc) { return qdoc::model::open(doc).has_value(); }

const AppAdapter* claiming_adapter(crdt::ByteView snapshot) {
  auto doc = crdt::Document::load(snapshot);
  if (!doc) return nullptr;
  return AppAdapter::claiming(*doc);
}

bool document_addresses_agent(const crdt::Document& doc, std::string_view name) {
  auto model = qdoc::model::open(doc);
  if (!model) return false;
  auto tree = qdoc::model::materialize(doc, *model);
  if (!tree) return false;
  return find_instruction_block(collect_blocks(*tree), name).has_value();
}

bool snapshot_addresses_agent(crdt::ByteView snapshot, std::string_view name) {
  auto doc = crdt::Document::load(snapshot);
  return doc && document_addresses_agent(*doc, name);
}

}  // namespace vesk_agent
