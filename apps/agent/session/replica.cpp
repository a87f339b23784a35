/*
 * Keeps one copy of a room document together with the actor the agent writes it under. Documents
 * come in by loading, by merging a snapshot that shares history with the held one, or as a batch
 * of changes that passes builds_on and is then given to take_changes. These paths finish by
 * emptying the incremental save, so what save_incremental returns afterwards is what was written
 * since. Reading goes through read, which updates one cached tree and the list of addressed
 * paragraphs; const methods share and change that cache, so the order of readings matters. After
 * an edit the authorship methods compare texts before and after and write marks over the agent's
 * part.
 */
#include "apps/agent/session/replica.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "apps/agent/session/adapter_slots.hpp"
#include "apps/agent/session/instructions.hpp"
#include "apps/word-processor/edit_ops.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/text.hpp"
#include "runtime/base/uuid.hpp"
#include "runtime/crdt/whole_batch.hpp"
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

// A peer's change that follows one of its actor's changes this replica never
// got waits for it for good, however the peer's next changes come, and every
// later load walks it again: such changes are dropped as they arrive.
void drop_waiting(crdt::Document& doc) {
  if (const size_t n = doc.waiting_changes()) {
    vesk::log::warn(kSessionTarget, "dropped a peer's changes that continue no history this replica holds",
                    {{"changes", n}});
    doc.drop_waiting();
  }
}

}  // namespace

// The limits apply while the bytes are decoded; the overload that takes a decoded document checks
// none, so its caller must have done so.
vesk::Result<Replica> Replica::load(const AppAdapter& adapter, crdt::ByteView snapshot, std::string name,
                                    std::string_view actor_text, const crdt::LoadLimits& limits) {
  auto doc = crdt::Document::load(snapshot, limits);
  if (!doc) return std::move(doc).error().context("load the document snapshot");
  return load(adapter, std::move(doc).value(), std::move(name), actor_text);
}

// The adapter is kept by pointer and has to outlive the replica. Setting the actor here, before
// anything is written, puts the agent's later changes under actor_text.
Replica Replica::load(const AppAdapter& adapter, crdt::Document doc, std::string name, std::string_view actor_text) {
  crdt::ActorId actor{std::string(actor_text)};
  Replica r;
  r.document = std::move(doc);
  r.document.set_actor(actor);
  r.name = std::move(name);
  r.actor = std::move(actor);
  r.adapter = &adapter;
  drop_waiting(r.document);
  drop_incremental(r.document);
  return r;
}

// Bytes that do not load give the same error as a document no adapter claims, so callers cannot
// tell the two apart.
vesk::Result<Replica> Replica::load_claimed(crdt::ByteView snapshot, std::string name, const crdt::LoadLimits& limits) {
  auto doc = crdt::Document::load(snapshot, limits);
  if (!doc) return vesk::Error("no app the agent speaks to claims this document");
  return load_claimed(std::move(doc).value(), std::move(name));
}

vesk::Result<Replica> Replica::load_claimed(crdt::Document doc, std::string name) {
  const AppAdapter* adapter = AppAdapter::claiming(doc);
  if (!adapter) return vesk::Error("no app the agent speaks to claims this document");
  // Made in a statement of its own because name is moved into load below; within one call the move
  // could come first.
  std::string actor = fresh_actor_text(name, *adapter);
  return load(*adapter, std::move(doc), std::move(name), actor);
}

// The name "ann" and the short name "chat" give "ann#chat#" followed by a new uuid. The uuid keeps
// two loads of one document from writing under the same actor, and the "#" right after the name is
// what written_by_agent looks for.
std::string fresh_actor_text(std::string_view name, const AppAdapter& adapter) {
  return fmt::format("{}#{}#{}", name, adapter.short_name, vesk::Uuid::new_v4().simple());
}

vesk::Result<Replica> Replica::load_for_peer_app(const AppAdapter& adapter, crdt::ByteView snapshot, std::string name,
                                                 const crdt::LoadLimits& limits) {
  std::string actor = fresh_actor_text(name, adapter);
  return load(adapter, snapshot, std::move(name), actor, limits);
}

Replica Replica::load_for_peer_app(const AppAdapter& adapter, crdt::Document doc, std::string name) {
  std::string actor = fresh_actor_text(name, adapter);
  return load(adapter, std::move(doc), std::move(name), actor);
}

// Compares whole actor ids, so another run of the agent under the same name does not count as own
// here; written_by_agent is the wider test.
bool Replica::is_own_actor(const crdt::ActorId& a) const {
  return a == actor || std::find(former_actors.begin(), former_actors.end(), a) != former_actors.end();
}

// Goes by the exact actors first, then by the name. For "ann", the actors "ann" and "ann#chat#..."
// match, but "anna#..." does not, because the byte after the first three is not "#". An empty name
// matches by exact actor alone, and text that is not a valid hex actor gives false.
bool Replica::written_by_agent(std::string_view actor_hex) const {
  std::optional<crdt::ActorId> a = crdt::ActorId::from_hex(actor_hex);
  if (!a) return false;
  if (is_own_actor(*a)) return true;
  const std::string& bytes = a->bytes();
  return !name.empty() &&
         (bytes == name || (bytes.size() > name.size() && bytes.starts_with(name) && bytes[name.size()] == '#'));
}

// A change under one of the agent's actors is foreign when the document does not hold its hash;
// the agent's own changes coming back are found and pass. Authors and hashes are parallel lists,
// so index i must mean the same change in both.
bool Replica::holds_foreign_own_change(const crdt::ChangeBatch& changes) const {
  const std::vector<crdt::ChangeBatch::Author> authors = changes.authors();
  std::vector<crdt::ChangeHash> hashes;
  for (size_t i = 0; i < authors.size(); ++i) {
    if (!is_own_actor(authors[i].actor)) continue;
    // Fetched at the first change under an own actor, so a batch without one never asks for the
    // hashes.
    if (hashes.empty()) hashes = changes.hashes();
    if (!document.change_by_hash(hashes[i])) return true;
  }
  return false;
}

// Compares counts, not hashes, for the current actor and then each former one. If the replica
// holds 5 changes of an actor, a snapshot with 6 is refused, while one with 3 is merely behind.
bool Replica::holds_foreign_own_change(const crdt::Document& incoming) const {
  // The agent's changes come one after another under each of its actors: one
  // more than the replica holds is somebody else's.
  if (incoming.changes_of(actor) > document.changes_of(actor)) return true;
  for (const crdt::ActorId& a : former_actors)
    if (incoming.changes_of(a) > document.changes_of(a)) return true;
  return false;
}

// The old actor is remembered before it is replaced, so that is_own_actor and both foreign-change
// checks go on covering what was written under it.
void Replica::take_fresh_actor() {
  former_actors.push_back(actor);
  // Without an adapter the middle part stays empty, as in "ann##" and a uuid, which still has the
  // "#" that written_by_agent expects after the name.
  actor = crdt::ActorId(adapter ? fresh_actor_text(name, *adapter)
                                : fmt::format("{}##{}", name, vesk::Uuid::new_v4().simple()));
  document.set_actor(actor);
}

bool Replica::merge_snapshot(crdt::ByteView snapshot, const crdt::LoadLimits& limits) {
  auto other = crdt::Document::load(snapshot, limits);
  return other && merge_snapshot(*other, snapshot.size());
}

// True means the merge went through, not that it brought anything new. False covers another kind
// of document, an unrelated history and a failed merge, and the caller is not told which.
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

// Differs from merge_snapshot in asking this replica's own adapter whether it claims the state, so
// a replica without an adapter takes nothing.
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

// Replaces the held document instead of merging, so changes found only in the old one are gone.
// Call it only when the newcomer has all the agent's changes: the actor is carried over, and with
// some missing its sequence numbers would be used twice. The adapter and the recorded source are
// left as they were, for the caller to update.
void Replica::load_peer_snapshot(crdt::Document other) {
  other.set_actor(actor);
  document = std::move(other);
  drop_incremental(document);
}

// Decodes, checks, then applies, stopping at the first step that fails. False therefore also
// covers a batch that holds nothing new.
bool Replica::apply_incoming_changes(crdt::ByteView changes, const crdt::LoadLimits& limits) {
  auto batch = crdt::ChangeBatch::decode(changes, limits);
  return batch && builds_on(*batch) && take_changes(std::move(batch).value());
}

bool Replica::builds_on(const crdt::ChangeBatch& changes) const {
  auto known = [&](const crdt::ChangeHash& h) { return document.change_by_hash(h).has_value(); };
  // Whole or not at all, as the room's holders take them: a change that
  // depends on a history this replica does not have, one that starts a
  // document of its own, or one after a change of its writer never seen
  // here leaves out the whole batch.
  if (crdt::why_not_whole(document, changes)) return false;
  // One unknown change is enough: a batch of three with two already held is taken, while one with
  // all three held, or an empty one, is not.
  for (const crdt::ChangeHash& h : changes.hashes())
    if (!known(h)) return true;
  return false;  // nothing new
}

// Uses up the batch, so the caller must not read it afterwards. True means the heads moved; false
// with refused filled in means the document rejected the batch, and false with it untouched means
// nothing changed. The pointer may be null.
bool Replica::take_changes(crdt::ChangeBatch&& changes, std::string* refused) {
  std::vector<crdt::ChangeHash> before = document.heads();
  if (auto st = document.load_incremental(std::move(changes)); !st) {
    if (refused) *refused = st.error().display();
    return false;
  }
  drop_waiting(document);
  drop_incremental(document);
  return document.heads() != before;
}

crdt::Bytes Replica::save() const {
  // A peer may ask for the document again and again: it is saved once per
  // change of the replica, not once per request.
  const crdt::StateMark mark = document.state_mark();
  const size_t changes = document.change_count();
  // The document's address is part of the key because a copied or moved replica carries saved_
  // along while its document lives elsewhere; such a copy saves anew.
  if (!saved_ || saved_->mark != mark || saved_->changes != changes || saved_->document != &document)
    saved_ = Saved{mark, changes, &document, document.save()};
  return saved_->bytes;
}

// Each call moves the save point, so a result that is not sent will not be returned again. Call it
// after the agent's edits and before taking in a peer's state, since those paths discard whatever
// is still unsaved.
crdt::Bytes Replica::save_incremental() { return document.save_incremental(); }

// The single way to a current tree: it updates the cached one, collects the ids of changed blocks
// and refreshes the addressed paragraphs for this reader. The returned pointer is not the caller's
// to keep; materialize makes a copy.
vesk::Result<const qdoc::model::Materialized*> Replica::read(std::string_view reader) const {
  auto model = qdoc::model::open(document);
  if (!model) {
    reading_.live.tree.clear();
    return vesk::Error("the document has no qdoc schema: " + model.error().debug());
  }
  auto tree = reading_.live.tree.update(document, *model);
  if (!tree) {
    reading_.addressed.clear();
    return std::move(tree).error().context("materialize the document");
  }
  // The blocks read again pile up until the session asks (take_changed).
  if (const qdoc::model::LiveTree::Changes& changes = reading_.live.tree.last_changes(); !changes.all)
    for (const qdoc::model::LiveTree::BodyChange& c : changes.body) reading_.changed.insert(c.id);
  // The addressed paragraphs follow every update, whoever asked for it.
  reading_.name = std::string(reader);
  // Uses the stored name, not reader: current_tree passes a view into reading_.name, which the
  // assignment above may have left dangling.
  reading_.addressed.update(reading_.live.tree, **tree, document, *model, reading_.name);
  return *tree;
}

// Reads on behalf of the last reader, so that a reading made for another purpose does not switch
// the addressed paragraphs to a different name. Before the first reading it uses the replica's own
// name.
vesk::Result<const qdoc::model::Materialized*> Replica::current_tree() const {
  return read(reading_.name.empty() ? std::string_view(name) : std::string_view(reading_.name));
}

vesk::Result<qdoc::model::Materialized> Replica::materialize() const {
  VESK_ASSIGN_OR_RETURN(const qdoc::model::Materialized* tree, current_tree());
  return *tree;
}

vesk::Result<std::optional<FoundBlock>> Replica::first_open_instruction(std::string_view reader,
                                                                        const std::set<std::string>& handled) const {
  VESK_TRY(read(reader));
  return reading_.addressed.first_open(reading_.live.tree, handled);
}

// The parameter hides the member of the same name. Asking also makes this name the reader that
// later calls of current_tree use, and a document that cannot be read counts as not addressed.
bool Replica::addresses(std::string_view name) const { return read(name).has_value() && !reading_.addressed.empty(); }

const std::vector<vesk_actions::Resource>& Replica::catalogue_resources(const AgentView& view) const {
  static const std::vector<vesk_actions::Resource> kNone;
  if (!adapter) return kNone;
  return catalogue.resources(*adapter, view, document, &reading_.live);
}

// Holds pointers into this replica, so it must not be used after the replica is moved or
// destroyed.
OfferSource Replica::offer_source() const { return {adapter, &document, &catalogue, &reading_.live}; }

// Adds the decoders to a copy, because they work from this replica's reading and the registry
// passed in may serve others.
vesk_actions::ActionRegistry Replica::live_registry(const vesk_actions::ActionRegistry& registry) const {
  vesk_actions::ActionRegistry live = registry;
  if (adapter && adapter->register_live_decoders) adapter->register_live_decoders(live, reading_.live);
  return live;
}

// Answers from the last reading and does not refresh it, so after a change to the document a
// reading has to come first.
std::optional<size_t> Replica::body_index(std::string_view block) const { return reading_.live.tree.body_index(block); }

// Clears the whole set, not just this block: asking about one block also forgets that the others
// changed.
bool Replica::take_changed(std::string_view block) const {
  const bool changed = reading_.changed.count(block) > 0;
  reading_.changed.clear();
  return changed;
}

// A failed reading gives an empty view, the same as a document without nodes.
DocumentView Replica::document_view() const {
  DocumentView view;
  auto tree = current_tree();
  if (!tree) return view;
  // Depth first, each node before its children; a later node with the same
  // id replaces the earlier text.
  std::vector<const qdoc::model::Node*> stack;
  std::vector<qdoc::model::Node> roots = (*tree)->tree();
  // Pushed in reverse so that the first is popped first: roots A (children A1, A2) and B are
  // visited as A, A1, A2, B. The stack points into roots, which must stay unchanged until the loop
  // ends.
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
  // From the newest back, a few at a time: a long history is not read whole
  // for the one version at its end.
  const size_t total = document.change_count();
  // With 10 changes the rounds ask for 4 and then 16 versions; 16 covers the whole history, so
  // finding only schema genesis there ends the search with none.
  for (size_t n = 4;; n *= 4) {
    std::vector<qdoc::history::Version> versions = qdoc::history::last_versions(document, n);
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      if (qdoc::history::is_schema_genesis(*it)) continue;
      return vesk_ui::history_source::entry_id_from_hash(it->hash);
    }
    if (n >= total) return std::nullopt;
  }
}

void Replica::set_context(std::optional<vesk_actions::ActionContext> c) { context = std::move(c); }

// Gives a half-open range in code points, not bytes, by cutting off the common start and end. From
// "ab cd" to "ab X cd" the start is 3 long and the end 2, which leaves 3 to 5, the inserted "X ".
// Text that did not grow gives none, even if it was rewritten.
std::optional<std::pair<uint64_t, uint64_t>> inserted_range(std::string_view before, std::string_view after) {
  std::u32string b = vesk::text::to_u32(before);
  std::u32string a = vesk::text::to_u32(after);
  if (a.size() <= b.size()) return std::nullopt;
  size_t p = 0;
  while (p < b.size() && a[p] == b[p]) ++p;
  // The end may use just what the start left of the old text. From "aa" to "aaa" the start takes
  // both letters, so s stays 0 and the range is 2 to 3; without the bound the same letters would
  // count twice.
  size_t s = 0;
  while (s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  size_t end = a.size() - s;
  if (end <= p) return std::nullopt;
  return std::make_pair(uint64_t{p}, uint64_t{end});
}

namespace {

// What the agent wrote into one node whose text went from `was` to `after`:
// a reply over an instruction is the agent's whole; otherwise the inserted
// part, when the text grew.
std::optional<std::pair<uint64_t, uint64_t>> authored(std::string_view was, std::string_view after,
                                                      std::string_view name) {
  // Tested before the growth check, because a reply shorter than the instruction it replaces would
  // get no range from inserted_range.
  if (was != after && matches_instruction_prefix(after, name))
    return std::make_pair(uint64_t{0}, vesk::text::char_count(after));
  return inserted_range(was, after);
}

}  // namespace

// Expects a complete view taken before the agent's edit: a node missing from it is compared with
// empty text and so marked from start to end.
void Replica::mark_authorship(const DocumentView& before) {
  if (name.empty()) return;
  std::vector<AuthoredRange> ranges;
  for (const auto& [id, after] : document_view()) {
    auto it = before.find(id);
    std::string_view was = it == before.end() ? std::string_view() : std::string_view(it->second);
    if (auto r = authored(was, after, name)) ranges.push_back({id, r->first, r->second});
  }
  write_author_marks(ranges);
}

// Does the work of mark_authorship without a saved view, using what the tree reports as changed
// since the previous reading. That reading must come just before the agent's edit: a peer's change
// in between would be marked as the agent's, and a reading after the edit would use up the
// difference.
void Replica::mark_authorship_since_reading() {
  if (name.empty()) return;
  auto tree = current_tree();
  if (!tree) return;
  const qdoc::model::LiveTree::Changes& changes = reading_.live.tree.last_changes();
  std::vector<AuthoredRange> ranges;
  if (changes.all) {
    // Everything was read again: the body as it was is all there is to compare with.
    DocumentView before;
    for (const qdoc::model::Block& b : changes.before_all) before[b.id] = b.text;
    mark_authorship(before);
    return;
  }
  // The blocks in id order, as the whole view would list them.
  std::map<std::string_view, std::string_view> was;
  // A block with no earlier text is new and compares with an empty string. The map holds views
  // into the change list, so the tree must not be read again while it is in use.
  for (const qdoc::model::LiveTree::BodyChange& c : changes.body)
    was.emplace(c.id, c.before ? std::string_view(*c.before) : std::string_view());
  for (const auto& [id, before] : was) {
    const qdoc::model::Block* now = reading_.live.tree.body_block(id);
    // The block was removed since the last reading, so there is no text left to mark.
    if (!now) continue;
    if (auto r = authored(before, now->text, name)) ranges.push_back({std::string(id), r->first, r->second});
  }
  write_author_marks(ranges);
}

// The marks are edits of the document itself, so they have to be written before the save that
// should carry them. Nothing is written when there are no ranges or the model does not open.
void Replica::write_author_marks(const std::vector<AuthoredRange>& ranges) {
  if (ranges.empty()) return;
  auto model = qdoc::model::open(document);
  if (!model) return;
  qdoc::DocMut mut(document, *model, qdoc::IdGen(document.actor().to_hex_string()));
  for (const AuthoredRange& r : ranges)
    word_processor::put_text_mark(mut, word_processor::Span{r.node, r.start, r.end}, kAuthorMark, name);
}

// Two documents are related when a change without dependencies, the start of a history, is in
// both; one common start is enough. An empty held document accepts anything, and an incoming one
// without changes counts as related.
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

// Gives 0 for an actor with no changes here. Taking the maximum makes the result independent of
// the order in which changes are listed.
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

const AppAdapter* claiming_adapter(crdt::ByteView snapshot) {
  auto doc = crdt::Document::load(snapshot);
  if (!doc) return nullptr;
  return AppAdapter::claiming(*doc);
}

// Builds the whole tree from scratch, which suits a document not held yet; for a held one
// Replica::addresses reuses the cached reading. A document that does not open or materialize
// counts as not addressed.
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
